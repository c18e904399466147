/*
 * Checks MD5 hashing, Base64 conversion and URL query handling against fixed expected strings. The
 * one-shot hash, wrapped by Md5Hex, is first pinned to known digests and then serves as the
 * reference for the incremental stream. The query tests build on each other's rules: a signature
 * is the MD5 of the canonical query followed directly by the key. The last two tests touch shared
 * state, a setting and the conversion tables, and put it back at their end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/tests/text_helpers.h"
#include "platform/settings/settings.h"

using namespace _zenmo_vi;
using vitest::ToUtf8;

namespace {

std::string Md5Hex(const std::string& data) {
  // Room for 32 hex digits and the terminator. GetMD5Hex writes nothing for empty input, so the
  // zero fill is what makes the result an empty string in that case.
  char out[33] = {0};
  MD5 md5;
  md5.GetMD5Hex(out, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(data.size()));
  return out;
}

TEST(Md5Test, Rfc1321TestSuite) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the 56-byte padding boundary and a full block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.hex) << c.input.size() << " bytes";
}

// A body fed in seeded pieces gives, after each piece, the digest of all
// fed so far, as hashing that prefix whole does.
TEST(Md5Test, StreamReadsTheDigestOfEveryPrefix) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    // Lengths run from 0 to 2999. For length 0 the loop below is skipped and only the check after
    // Reset runs.
    std::string body(r() % 3000, '\0');
    for (char& c : body) c = static_cast<char>(r());
    MD5Stream stream;
    size_t fed = 0;
    while (fed < body.size()) {
      // About a quarter of the pieces are empty, the others 1 to 130 bytes, cut to what is left. A
      // piece can therefore end inside a 64-byte block, or complete a started block and go on past
      // the next one.
      const size_t n = std::min<size_t>(body.size() - fed, r() % 4 == 0 ? 0 : 1 + r() % 130);
      stream.Update(reinterpret_cast<const unsigned char*>(body.data() + fed), static_cast<unsigned>(n));
      fed += n;
      // Leading empty pieces leave nothing to compare: Md5Hex gives an empty string for an empty
      // prefix, not a digest.
      if (fed == 0) continue;
      char hex[33] = {};
      // The stream is read here and then fed further, so Hex must finish the digest without
      // disturbing the running state.
      stream.Hex(hex);
      ASSERT_EQ(std::string(hex), Md5Hex(body.substr(0, fed))) << fed;
    }
    // After Reset nothing of the earlier body may remain: the stream must give the plain digest of
    // "abc".
    stream.Reset();
    stream.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    char hex[33] = {};
    stream.Hex(hex);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  }
}

TEST(Md5Test, NothingWrittenForEmptyOrNullInput) {
  MD5 md5;
  char out[33];
  // The marker fill shows any write at all; the comparison covers all 33 bytes, so even a lone
  // terminator would be caught.
  std::memset(out, '#', sizeof(out));
  md5.GetMD5Hex(out, reinterpret_cast<const unsigned char*>("abc"), 0);
  md5.GetMD5Hex(out, nullptr, 3);
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(33, '#'));
  md5.GetMD5Hex(nullptr, reinterpret_cast<const unsigned char*>("abc"), 3);  // must not crash
}

TEST(Md5Test, LargeInputMatchesIncrementalBlocks) {
  // One million 'a': the well-known digest of the long test.
  std::string big(1000000, 'a');
  // 1000000 is 15625 times 64, so the data ends exactly on a block boundary and the padding takes
  // a block of its own.
  EXPECT_EQ(Md5Hex(big), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Base64Test, Rfc4648Vectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},        {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},   {"a", "YQ=="}};
  for (const auto& c : cases) {
    char out[16];
    base64_encode(out, reinterpret_cast<const unsigned char*>(c.plain), static_cast<int>(std::strlen(c.plain)));
    EXPECT_STREQ(out, c.encoded);
    unsigned char back[16] = {0};
    // The decoder reports its length as the return value, and the comparison below builds its
    // string from that count rather than from a terminator.
    const int n = base64_decode(back, c.encoded);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.plain)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(n)), c.plain);
  }
}

TEST(Base64Test, EncoderEdges) {
  char out[16];
  base64_encode(out, reinterpret_cast<const unsigned char*>("ab"), 0);  // length from the NUL
  EXPECT_STREQ(out, "YWI=");
  // The leading zero byte shows that a given length is used as it stands. The bytes 00 FF FE split
  // into the 6-bit values 0, 15, 63 and 62, which reach both special characters: "AP/+". The last
  // byte, 80, gives "gA" and two padding signs.
  const unsigned char binary[] = {0x00, 0xFF, 0xFE, 0x80};
  base64_encode(out, binary, 4);
  EXPECT_STREQ(out, "AP/+gA==");
  // A null source must leave the earlier content of the output alone.
  std::strcpy(out, "keep");
  base64_encode(out, nullptr, 3);
  EXPECT_STREQ(out, "keep");
}

TEST(Base64Test, DecoderStopsAtForeignCharacters) {
  const struct {
    const char* text;
    int bytes;
  } cases[] = {
      {"YWJj", 3},          // one full group
      {"YQ", 1},            // two characters without padding
      {"YWI", 2},           // three characters
      {"YWJjZ", 3},         // a single left-over character gives nothing
      {"YWJj\nZGVm", 3},    // a line break ends the input
      {"YQ==ZGVm", 1},      // so does the padding
      {"", 0},
  };
  for (const auto& c : cases) {
    unsigned char out[16];
    EXPECT_EQ(base64_decode(out, c.text), c.bytes) << c.text;
  }
  unsigned char out[4];
  // The two null arguments have separate error codes, both negative, so neither can be taken for
  // the 0 bytes of an empty text.
  EXPECT_EQ(base64_decode(nullptr, "YQ"), -1);
  EXPECT_EQ(base64_decode(out, nullptr), -2);
}

TEST(UrlUtilityTest, CanonicalQuery) {
  const struct {
    const char* query;
    const char* canonical;
  } cases[] = {
      {"b=2&rg_x=1&a=1", "a=1&b=2"},
      {"a=1", "a=1"},
      {"abc", ""},
      {"", ""},
      {"b=1&b=2&a=3", "a=3&b=2&b=1"},      // the exchange sort's order of equal keys
      {"flag&b=2&a=1", "a=1&flag&b=2"},    // a parameter without "=" joins the next key
      {"b=2&a=1&tail", "a=1&b=2"},         // a trailing one is dropped
      {"Rg_x=1&rg_y=2", "Rg_x=1"},         // only the exact prefix is dropped
      {"x==1&=0", "=0&x==1"},              // empty key first; value keeps its "="
      {"c=&b=v", "b=v&c="},
  };
  // In the equal-key case, the first b=1 is swapped with a=3 at the end, which leaves b=2 ahead of
  // b=1. In the "flag" case the key is "flag&b", so it sorts after "a" and moves as one unit.
  for (const auto& c : cases) {
    // The old content has to go even when the canonical query is empty, as for "abc".
    CVString out("junk");
    CVUrlUtility::CanonicalQuery(CVString(c.query), out);
    EXPECT_EQ(ToUtf8(out), c.canonical) << c.query;
  }
}

TEST(UrlUtilityTest, SignaturesWithGivenAndConfiguredKey) {
  CVString sign;
  ASSERT_EQ(CVUrlUtility::GetSign(CVString("b=2&rg_t=9&a=1"), sign, CVString("secret")), 1);
  EXPECT_EQ(ToUtf8(sign), "8dfbbaa4830e2450868f4801957fc686");  // md5("a=1&b=2secret")

  ASSERT_EQ(CVUrlUtility::GetSign(CVString("a=1&b=2"), sign, CVString()), 1);
  EXPECT_EQ(ToUtf8(sign), "697a30ea6cd7eabe4aa46b7c75507587");  // with the default signing key

  // The key is looked up on each call: the same query and arguments as above now give another
  // signature.
  plat::settings::Set("mapkit.url_sign_key", "otherkey1234567890abcdef0123");
  ASSERT_EQ(CVUrlUtility::GetSign(CVString("a=1&b=2"), sign, CVString()), 1);
  EXPECT_EQ(ToUtf8(sign), "8698e63a6f1be488446d33beb5ac5337");
  // A given key never uses the configured one.
  ASSERT_EQ(CVUrlUtility::GetSign(CVString("b=1&b=2&a=1"), sign, CVString("k")), 1);
  EXPECT_EQ(ToUtf8(sign), "47568d6df6470ac08944aefe0e681d6f");  // md5("a=1&b=2&b=1k")
  // Takes this test's key out of the shared settings, so that later signatures in the same process
  // do not depend on it.
  plat::settings::Set("mapkit.url_sign_key", nullptr);
}

TEST(UrlUtilityTest, BundleToQueryEncodesInKeyOrder) {
  // Paired with ReleaseTables at the end, so the tables are there for the text conversion and the
  // encoding in between.
  ASSERT_EQ(CVCMMap::InitTables(), 1);
  CVBundle bundle;
  bundle.SetString(CVString("q"), CVCMMap::Utf8ToUnicode("a b&c", 5));
  bundle.SetString(CVString("city"), CVString("x~y"));
  CVArray<CVString> keys;
  bundle.GetKeys(keys);
  ASSERT_EQ(keys.GetSize(), 2);

  // Each query follows the bundle's key order at the time it was written.
  auto expected = [&](bool encode) {
    CVArray<CVString> order;
    bundle.GetKeys(order);
    std::string q;
    for (int i = 0; i < order.GetSize(); ++i) {
      const std::string key = ToUtf8(order[i]);
      if (i) q += "&";
      // Encoding turns the space into %20 and the ampersand into %26, while the tilde in "x~y"
      // stays as it is.
      q += key + "=" + (key == "q" ? (encode ? "a%20b%26c" : "a b&c") : "x~y");
    }
    return q;
  };
  CVString plain;
  ASSERT_EQ(CVUrlUtility::BundleToQuery(bundle, plain, 0), 1);
  // Worked out before the encoding call, because that call rewrites the bundle and the key order
  // may differ afterwards.
  const std::string expectPlain = expected(false);
  CVString encoded;
  ASSERT_EQ(CVUrlUtility::BundleToQuery(bundle, encoded, 1), 1);

  // Read after the call for the same reason.
  const std::string expectEncoded = expected(true);
  EXPECT_EQ(ToUtf8(plain), expectPlain);
  EXPECT_EQ(ToUtf8(encoded), expectEncoded);
  // Encoding changed the bundle's values in place.
  EXPECT_EQ(ToUtf8(*bundle.GetString(CVString("q"))), "a%20b%26c");
  CVCMMap::ReleaseTables();
}

}  // namespace
