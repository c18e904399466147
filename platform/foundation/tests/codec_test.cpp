/*
 * Checks the text and byte codecs (MD5, Base64, percent escapes, UTF-8) against fixed tables, then
 * the class name registry and the backup exclusion flag. The codec cases compare exact output and
 * feed malformed input to the decoders and the UTF-8 check. The last two cases change state
 * outside themselves: registered names last for the process, and the flag is kept with a file on
 * disk.
 */
#include "platform/foundation/codec.h"

#include <gtest/gtest.h>

#include "platform/foundation/backup.h"
#include "platform/foundation/classes.h"
#include "testing/support/test_support.h"

#include <fstream>

namespace {

using namespace plat::foundation;

// The two longest inputs exercise padding over a 64-byte block: 62 bytes leave no room for the end
// mark and the 8-byte length, so a second block is needed, and 80 bytes fill one block and part of
// another.
TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& v : vectors) EXPECT_EQ(Md5Hex(v.first), v.second) << v.first;
}

// The last row has an explicit length because its text begins with a zero byte. Its bits 00 FF FE
// split into the six-bit values 0, 15, 63 and 62, which are "A", "P", "/" and "+", so both special
// characters of the alphabet are covered.
TEST(Base64, EncodeAndStrictDecode) {
  const std::pair<std::string, std::string> table[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (auto& t : table) {
    EXPECT_EQ(Base64Encode(t.first), t.second);
    EXPECT_EQ(Base64Decode(t.second).value_or("<none>"), t.first) << t.second;
    EXPECT_EQ(Base64DecodeSkippingUnknown(t.second).value_or("<none>"), t.first) << t.second;
  }
  // All 256 byte values encode to 344 characters, long enough to show that the output is not
  // broken into lines.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)).value_or(""), all);
  EXPECT_EQ(Base64Encode(all).find('\n'), std::string::npos);
}

TEST(Base64, StrictRefusesWhatLenientSkips) {
  struct Case {
    std::string text;
    std::optional<std::string> strict, lenient;
  };
  // The lenient decoder drops characters outside the alphabet, and "=" wherever it stands, then
  // decodes what is left. "Zg=a" becomes "Zga", 18 bits, which give the bytes 0x66 and 0x06 with
  // two bits dropped. "Zm9vY" leaves a single character over, six bits that cannot make a byte, so
  // even this decoder refuses it.
  const Case cases[] = {
      {"Zm9v\nYmFy", std::nullopt, "foobar"},
      {" Zm9vYg== ", std::nullopt, "foob"},
      {"Zm=9v", std::nullopt, "foo"},
      {"Zm9vYmE", std::nullopt, "fooba"},  // unpadded group of three
      {"Zm9vY", std::nullopt, std::nullopt},  // one character left over
      {"Zm9v*YmFy", std::nullopt, "foobar"},
      {"Zg=a", std::nullopt, std::string("f\x06")},
      {"====", std::nullopt, ""},
      {"Zm9vYmFy", "foobar", "foobar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.strict) << c.text;
    EXPECT_EQ(Base64DecodeSkippingUnknown(c.text), c.lenient) << c.text;
  }
}

TEST(PercentEscape, ExtraCharactersAndUtf8) {
  const std::string extra = "!*'();:@&=+$,/?%#[]";
  EXPECT_EQ(PercentEscape("!*'();:@&=+$,/?%#[]", extra), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
  // Without the extra set these characters stay as they are, "%" included, so text that is already
  // escaped is not escaped twice.
  EXPECT_EQ(PercentEscape("!*'();:@&=+$,/?%#[]"), "!*'();:@&=+$,/?%#[]");
  // Blank, quotes, angle brackets and the like are escaped though the extra set does not name
  // them; "~-_." stay.
  EXPECT_EQ(PercentEscape("a b\"<>\\^`{|}~-_.", extra), "a%20b%22%3C%3E%5C%5E%60%7B%7C%7D~-_.");
  EXPECT_EQ(PercentEscape("中文", extra), "%E4%B8%AD%E6%96%87");
  EXPECT_EQ(PercentEscape("tok/en==+x", extra), "tok%2Fen%3D%3D%2Bx");
  EXPECT_EQ(PercentEscape(std::string("\x01\x7f", 2)), "%01%7F");
}

TEST(Utf8, WellFormedOnly) {
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"中文 \xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate half
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE4\xB8", false},          // cut short
      {"\x80", false},              // a trail byte alone
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

// One code point for each length from one to four bytes. U+4E2D, for example, splits into the bit
// groups 0100, 111000 and 101101, giving E4 B8 AD.
TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (uint32_t cp : {0x41u, 0xE9u, 0x4E2Du, 0x1F600u}) AppendUtf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_TRUE(IsUtf8(out));
}

TEST(Classes, OnlyRegisteredNamesExist) {
  // Registrations stay for the process: each run of the case in it takes a
  // name of its own.
  static int run = 0;
  const std::string name = "TLCall" + std::to_string(++run);
  EXPECT_FALSE(ClassExists(name));
  RegisterClassName(name);
  EXPECT_TRUE(ClassExists(name));
  EXPECT_FALSE(ClassExists(name.substr(0, name.size() - 1)));
}

// The flag belongs to one path and is not inherited: after the folder is excluded and the file's
// flag cleared, the file reads as not excluded. Setting it on a missing path reports failure.
TEST(Backup, ExclusionIsAnAttributeOfTheFile) {
  std::string dir = testsupport::FreshDir("backup");
  std::string file = dir + "/f";
  std::ofstream(file) << "x";
  EXPECT_FALSE(IsExcludedFromBackup(file));
  ASSERT_TRUE(SetExcludedFromBackup(file, true));
  EXPECT_TRUE(IsExcludedFromBackup(file));
  ASSERT_TRUE(SetExcludedFromBackup(dir, true));
  EXPECT_TRUE(IsExcludedFromBackup(dir));
  ASSERT_TRUE(SetExcludedFromBackup(file, false));
  EXPECT_FALSE(IsExcludedFromBackup(file));
  EXPECT_FALSE(SetExcludedFromBackup(dir + "/missing", true));
}

}  // namespace
