/*
 * Converts bytes to and from text: MD5 in hex, Base64, percent escapes and UTF-8. Both Base64
 * decoders reduce their input to alphabet characters and share DecodeDigits; they differ in
 * whether a foreign character fails the call or is dropped. IsUtf8 is built on DecodeUtf8, which
 * reports a bad byte as a length of 1 so that a caller can step on.
 */
#include "platform/foundation/codec.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace plat::foundation {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet, with -1 for every byte outside it. Built once, on first use.
const std::array<int8_t, 256>& DecodeTable() {
  static const std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

// Decodes alphabet characters only; a final group of 1 is invalid.
std::optional<std::string> DecodeDigits(const std::string& digits) {
  // One left-over character carries 6 bits, too few for a byte.
  if (digits.size() % 4 == 1) return std::nullopt;
  const auto& t = DecodeTable();
  std::string out;
  out.reserve(digits.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : digits) {
    // "TWE" gives 19, 22 and 4. After two characters 12 bits hold 1238, and 1238 >> 4 is 77, 'M';
    // the third yields 97, 'a', and the last 2 bits are dropped. Bytes already written may
    // overflow out of the top of acc, as the mask ignores them.
    acc = (acc << 6) | static_cast<uint32_t>(t[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: a lone 'M' (77) gives 19 and 16, so "TQ==".
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two '=' are taken off the end. One anywhere else is not in the alphabet and fails the
  // check below.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string digits = text.substr(0, text.size() - pad);
  const auto& t = DecodeTable();
  for (char c : digits) {
    if (t[static_cast<unsigned char>(c)] < 0) return std::nullopt;
  }
  return DecodeDigits(digits);
}

std::optional<std::string> Base64DecodeSkippingUnknown(const std::string& text) {
  const auto& t = DecodeTable();
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    // Padding is dropped like any other foreign character, so digits after a '=' still count. Only
    // a remainder of one digit can make the result empty.
    if (t[static_cast<unsigned char>(c)] >= 0) digits += c;
  }
  return DecodeDigits(digits);
}

std::string PercentEscape(const std::string& text, const std::string& extra) {
  // '%' is kept, so existing escapes pass through unchanged unless extra names it.
  static const char kAllowed[] = "-_.~!*'();:@&=+$,/?#[]%";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // strchr also matches the terminating zero, so a NUL byte must be ruled out separately. Bytes
    // from 0x80 up are escaped one by one: C3 A9 becomes %C3%A9.
    bool keep = c < 0x80 && (std::isalnum(c) || std::strchr(kAllowed, ch)) && c != 0 &&
                extra.find(ch) == std::string::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Needs i < bytes.size(). Malformed input sets *cp to U+FFFD and returns 1, so decoding resumes at
// the next byte.
size_t DecodeUtf8(std::string_view bytes, size_t i, uint32_t* cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char c = s[i];
  *cp = c;
  if (c < 0x80) return 1;
  *cp = 0xFFFD;
  size_t len;
  uint32_t v;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
  } else {
    return 1;
  }
  // Compared by subtraction, so that i + len can't overflow.
  if (len > bytes.size() - i) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return 1;
    v = (v << 6) | (s[i + k] & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. E0 80 80, for instance, has the
  // right shape but gives 0, below 0x800.
  if ((len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)))
    return 1;
  *cp = v;
  return len;
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp;
    const size_t len = DecodeUtf8(bytes, i, &cp);
    // Length 1 on a non-ASCII byte marks an error. Testing cp for U+FFFD would also reject that
    // character when it is properly encoded in three bytes.
    if (len == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    i += len;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 0x20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace plat::foundation
