// Digests and text encodings of the platform's foundation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::foundation {

// The MD5 digest of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::string& bytes);
// Strict: only the alphabet, a length that is a multiple of 4, padding at the
// end only. nullopt otherwise.
std::optional<std::string> Base64Decode(const std::string& text);
// Lenient: every character outside the alphabet ("=" and white space
// included) is skipped; nullopt only when one character is left over.
std::optional<std::string> Base64DecodeSkippingUnknown(const std::string& text);

// Percent-escapes UTF-8 text: every byte that may never stand in a URL
// (controls, space, non-ASCII, "<>\"\\^`{|}"), and every character of extra,
// becomes "%XX" (upper-case hexadecimal).
std::string PercentEscape(const std::string& text, const std::string& extra = "");

// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool IsUtf8(std::string_view bytes);
// The well-formed UTF-8 sequence at bytes[i] (i < size): its length, with its
// code point in *cp. A byte that starts none is one U+FFFD of length 1, so
// every reader of bad text counts its characters alike.
size_t DecodeUtf8(std::string_view bytes, size_t i, uint32_t* cp);
// Appends a code point (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace plat::foundation
