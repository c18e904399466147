/*
 * Checks a pseudo-random generator, a keyed byte cipher with its hex text form, and a salted
 * scrambler for cache strings. The cipher cases cover the raw mixing, the sealed form with four
 * check bytes and the text form, with an explicit key schedule, a process-wide one or one built
 * from settings. The scrambler's output is read back by a decoder written out here, which shares
 * just the MD5 and base64 helpers with the library. Settings are process-wide, so a case that
 * changes one clears it again for the cases after it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/uid/VRandom.h"
#include "mapkit/vi/com/util/uid/VScrambleString.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/tests/text_helpers.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using vitest::ToUtf8;

namespace {

TEST(BsdRandomTest, ReproducesTheCLibrarySequence) {
  // The seeds include zero and both sides of the sign bit, where a generator working in signed
  // arithmetic would be the first to drift from the C library.
  const uint32_t seeds[] = {0u, 1u, 42u, 1700000000u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu, 0xffffffffu};
  for (uint32_t seed : seeds) {
    std::srand(seed);
    CVBsdRandom mine(seed);
    // ASSERT stops at the first difference, because once the two states part every later step
    // would differ as well.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mine.Next(), std::rand()) << "seed " << seed << " step " << i;
  }
}

// Owns one key schedule for the length of a scope, so that a failing ASSERT, which returns early,
// still frees it. The object is not meant to be copied, since both copies would free the same
// pointer.
struct Schedule {
  explicit Schedule(const char* key) : p(fcrypt_new_key(key)) {}
  ~Schedule() { fcrypt_free_key(p); }
  // Reads the opaque schedule as an array of 16-bit units; callers keep the index within 0 to 255.
  uint16_t K(int i) const { return static_cast<const uint16_t*>(p)[i]; }
  void* p;
};

TEST(FcryptTest, EncodeDecodeRoundTrip) {
  const struct {
    uint32_t id;
    int32_t value;
    uint32_t expectId;
  } cases[] = {{0, 0, 0},
               {1, -1, 1},
               {123456789, 2147483647, 123456789},
               {4294967294u, -2147483647 - 1, 4294967294u},
               {4294967295u, 7, 0}};  // the id modulus folds the largest id to 0
  for (const auto& c : cases) {
    char text[32];
    // The 24 digits are 12 bytes in hex: 4 for the id, 4 for the value and 4 for the check.
    // Decoding therefore returns 8, the bytes left without the check.
    ASSERT_EQ(fcrypt_encode(text, sizeof(text), c.id, c.value), 24);
    ASSERT_EQ(std::strlen(text), 24u);
    for (int i = 0; i < 24; ++i) EXPECT_TRUE(std::strchr("0123456789abcdef", text[i])) << text;
    // Preset to 99, which no case expects, so a decode that reports success without writing its
    // outputs is noticed.
    uint32_t id = 99;
    int32_t value = 99;
    ASSERT_EQ(fcrypt_decode(text, &id, &value), 8) << text;
    EXPECT_EQ(id, c.expectId);
    EXPECT_EQ(value, c.value);
  }
}

TEST(FcryptTest, DamagedTextsAreRejected) {
  char text[32];
  ASSERT_EQ(fcrypt_encode(text, sizeof(text), 777, 5), 24);
  uint32_t id;
  int32_t value;
  int rejected = 0;
  for (int pos = 0; pos < 24; ++pos) {
    std::string damaged(text);
    // The replacement always differs from the old digit and is still valid hex, so a refusal here
    // comes from the contents and not from the digit parser.
    damaged[pos] = damaged[pos] == '0' ? '1' : '0';
    if (fcrypt_decode(damaged.c_str(), &id, &value) == -1) ++rejected;
  }
  EXPECT_GE(rejected, 22);  // the check may rarely still match

  std::string bad(text);
  // 'g' is the first letter past the hex digits, so this text fails before any check of its
  // contents matters.
  bad[5] = 'g';
  EXPECT_EQ(fcrypt_decode(bad.c_str(), &id, &value), -1);
  EXPECT_EQ(fcrypt_decode("", &id, &value), -1);
  // 22 digits still make whole bytes, but 11 of them where 12 are needed.
  EXPECT_EQ(fcrypt_decode(std::string(text).substr(0, 22).c_str(), &id, &value), -1);
  // A 25th digit is ignored.
  ASSERT_EQ(fcrypt_decode((std::string(text) + "7").c_str(), &id, &value), 8);
  EXPECT_EQ(id, 777u);
  EXPECT_EQ(value, 5);
  // A buffer of 23 cannot even hold the 24 digits.
  EXPECT_EQ(fcrypt_encode(text, 23, 1, 1), -1);
}

TEST(FcryptTest, SealAndOpen) {
  Schedule key("abcde.1234.56.78");
  Schedule other("zzzzz.0000.00.00");
  ASSERT_TRUE(key.p && other.p);
  // Lengths from 0 to 37 cover the empty input as well as even and odd sizes, which matters to a
  // cipher that works in two-byte units.
  for (int n = 0; n <= 37; ++n) {
    std::vector<unsigned char> plain(n);
    // The fill depends on the length too, so no two rounds seal the same leading bytes: for n = 2
    // they are 2 and 39.
    for (int i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 37 + n);
    std::vector<unsigned char> sealed(n + 4), opened(n + 4);
    ASSERT_EQ(fcrypt_seal(key.p, plain.data(), n, sealed.data(), n + 4), n + 4);
    ASSERT_EQ(fcrypt_open(key.p, sealed.data(), n + 4, opened.data(), n + 4), n);
    EXPECT_EQ(std::vector<unsigned char>(opened.begin(), opened.begin() + n), plain);
    // The wrong-key check starts at 4 bytes; shorter inputs are only tested for the round trip.
    // The result -2 means that the check failed, while -1 below means unusable arguments.
    if (n >= 4) {
      EXPECT_EQ(fcrypt_open(other.p, sealed.data(), n + 4, opened.data(), n + 4), -2) << n;
    }
  }
  unsigned char buf[16] = {0};
  // 4 bytes need 4 + 4 = 8 for the sealed form, one more than the 7 offered.
  EXPECT_EQ(fcrypt_seal(key.p, buf, 4, buf, 7), -1);
  EXPECT_EQ(fcrypt_seal(nullptr, buf, 4, buf, 16), -1);
  // A sealed text holds at least its 4 check bytes, so 3 bytes cannot be one.
  EXPECT_EQ(fcrypt_open(key.p, buf, 3, buf, 16), -1);
  // The output must have room for the whole sealed length of 8, although just 4 bytes of plain
  // text would come out. The size is tested before the check, hence -1 and not -2.
  EXPECT_EQ(fcrypt_open(key.p, buf, 8, buf, 7), -1);
}

TEST(FcryptTest, ScrambleInvertsAndUsesTheScheduleUnits) {
  Schedule key("abcde.1234.56.78");
  // Takes each length up to 40, then steps of 37: 77, 114 and so on up to 299.
  for (int n = 0; n <= 300; n += (n < 40 ? 1 : 37)) {
    std::vector<unsigned char> plain(n), mixed(n), back(n);
    for (int i = 0; i < n; ++i) plain[i] = static_cast<unsigned char>(i * 11 + 3);
    ASSERT_EQ(fcrypt_scramble(key.p, plain.data(), n, mixed.data(), n), n);
    ASSERT_EQ(fcrypt_unscramble(key.p, mixed.data(), n, back.data(), n), n);
    EXPECT_EQ(back, plain) << n;
  }
  // One byte: only the low byte of K[1].
  const unsigned char zero = 0;
  unsigned char out = 0;
  ASSERT_EQ(fcrypt_scramble(key.p, &zero, 1, &out, 1), 1);
  // XOR with a zero byte leaves the key material itself, so the output shows which schedule unit
  // was used.
  EXPECT_EQ(out, key.K(1) & 0xff);
  // Two bytes: the unit is XOR-ed with K[2], nothing else remains.
  const unsigned char two[2] = {0x34, 0x12};
  unsigned char mixed[2];
  ASSERT_EQ(fcrypt_scramble(key.p, two, 2, mixed, 2), 2);
  // Units are little-endian: the bytes 0x34, 0x12 form 0x1234.
  EXPECT_EQ(mixed[0] | mixed[1] << 8, 0x1234 ^ key.K(2));
  // Three bytes: the last unit with K[3], the first byte with K[(3 + d) mod 256].
  const unsigned char three[3] = {0x55, 0x07, 0x01};
  unsigned char m3[3];
  ASSERT_EQ(fcrypt_scramble(key.p, three, 3, m3, 3), 3);
  // With an odd length the units are counted from the end, so bytes 1 and 2 pair up and byte 0 is
  // left over. They form 0x0107.
  EXPECT_EQ(m3[1] | m3[2] << 8, 0x0107 ^ key.K(3));
  // Here d is the plain value of the last unit: 3 + 0x0107 = 0x010a, and the low byte 0x0a picks
  // K[10]. The mixing of the first byte thus depends on the data as well as on the key.
  EXPECT_EQ(m3[0], (0x55 ^ key.K((3 + 0x0107) & 0xff)) & 0xff);
  EXPECT_EQ(fcrypt_scramble(key.p, three, 3, m3, 2), -1);
  EXPECT_EQ(fcrypt_scramble(nullptr, three, 3, m3, 3), -1);
}

TEST(FcryptTest, TextLimits) {
  Schedule key("abcde.1234.56.78");
  std::vector<unsigned char> big(1025, 1);
  std::vector<char> text(4096);
  // The limit is 1024 plain bytes; one more is refused although the text buffer is large enough.
  EXPECT_EQ(fcrypt_bytes_to_text(key.p, big.data(), 1025, text.data(), 4096), -3);
  EXPECT_EQ(fcrypt_bytes_to_text(key.p, big.data(), 8, text.data(), 23), -3);
  EXPECT_EQ(fcrypt_bytes_to_text(key.p, big.data(), 8, text.data(), 24), -1);  // no room for the NUL
  // The largest text: (1024 + 4) * 2 = 2056 digits, without the NUL.
  ASSERT_EQ(fcrypt_bytes_to_text(key.p, big.data(), 1024, text.data(), 4096), 2056);
  std::vector<unsigned char> back(1100);
  EXPECT_EQ(fcrypt_text_to_bytes(key.p, text.data(), back.data(), 1100), 1024);
  // Two more digits make 2058, past the longest text accepted, and that is reported as a limit
  // (-3) and not as a bad digit (-2).
  EXPECT_EQ(fcrypt_text_to_bytes(key.p, (std::string(text.data()) + "00").c_str(), back.data(), 1100), -3);
  EXPECT_EQ(fcrypt_text_to_bytes(key.p, "zz", back.data(), 1100), -2);
  // Upper-case digits are read too.
  std::string upper(text.data());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(fcrypt_text_to_bytes(key.p, upper.c_str(), back.data(), 1100), 1024);
}

TEST(FcryptTest, GlobalScheduleFormsInAFreshProcess) {
  unsigned char data[6] = {1, 2, 3, 4, 5, 6}, out[10];
  // No process-wide schedule yet, unless an earlier case in this process made it.
  if (testsupport::FreshProcess()) {
    // The overloads without a key argument use the process-wide schedule and fail until
    // fcrypt_init_global has made one.
    EXPECT_EQ(fcrypt_seal(data, 6, out, 10), -1);
  }
  EXPECT_EQ(fcrypt_init_global(""), -1);
  ASSERT_EQ(fcrypt_init_global("abcde.1234.56.78"), 0);
  char text[64];
  ASSERT_EQ(fcrypt_pair_to_text(10, 20, text, sizeof(text)), 24);
  uint32_t a, b;
  ASSERT_EQ(fcrypt_text_to_pair(text, &a, &b), 8);
  EXPECT_EQ(a, 10u);
  EXPECT_EQ(b, 20u);
  // A text that opens to other than 8 bytes is no pair.
  ASSERT_EQ(fcrypt_bytes_to_text(data, 6, text, sizeof(text)), 20);
  // Preset to a nonzero value to show that a failed read clears both outputs.
  a = b = 5;
  EXPECT_EQ(fcrypt_text_to_pair(text, &a, &b), -1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

TEST(FcryptTest, ConstantsComeFromSettings) {
  char defaultText[32], otherText[32];
  ASSERT_EQ(fcrypt_encode(defaultText, sizeof(defaultText), 42, 1), 24);

  plat::settings::Set("mapkit.fcrypt_key", "qwert.2020.01.01");
  // The same id and value as in defaultText, so a difference between the texts comes from the key
  // setting.
  ASSERT_EQ(fcrypt_encode(otherText, sizeof(otherText), 42, 1), 24);
  EXPECT_STRNE(defaultText, otherText);
  uint32_t id;
  int32_t value;
  ASSERT_EQ(fcrypt_decode(otherText, &id, &value), 8);
  EXPECT_EQ(id, 42u);
  plat::settings::Set("mapkit.fcrypt_key", nullptr);

  plat::settings::Set("mapkit.fcrypt_id_offset", 1000);
  ASSERT_EQ(fcrypt_encode(otherText, sizeof(otherText), 42, 1), 24);
  EXPECT_STRNE(defaultText, otherText);
  plat::settings::Set("mapkit.fcrypt_id_offset", nullptr);
  // The offset does not touch the key, so the text still opens and passes its check; just the id
  // comes out changed.
  ASSERT_EQ(fcrypt_decode(otherText, &id, &value), 8);
  EXPECT_NE(id, 42u);  // read with the default offset

  plat::settings::Set("mapkit.fcrypt_base_table", nlohmann::json::array({1, 2, 3}));
  // A base table of three entries is refused, which makes the whole encode fail; the table of 150
  // entries below is accepted.
  EXPECT_EQ(fcrypt_encode(otherText, sizeof(otherText), 42, 1), -1);
  plat::settings::Set("mapkit.fcrypt_base_table", std::vector<uint32_t>(150, 7));
  ASSERT_EQ(fcrypt_encode(otherText, sizeof(otherText), 42, 1), 24);
  EXPECT_STRNE(defaultText, otherText);
  plat::settings::Set("mapkit.fcrypt_base_table", nullptr);
}

// Holds 67 different characters, the modulus of the scrambler's arithmetic. It has to include '=',
// because base64 padding is scrambled like the rest.
constexpr char kAlphabet[] = "4Z2VgKDXpoEBs-v3_q0TY1axhn8m+N5zed=kRtuCMyl9I7HQJiFAO/j6PGUbwSfWcrL";

// Undoes the scrambler with the documented steps; returns the plain bytes.
std::string Unscramble(const std::string& scrambled, const std::string& key, const std::string& alphabet) {
  // The last character is the salt, stored in the clear; its place in the alphabet is the shift
  // for all the others. The text must not be empty.
  const char salt = scrambled.back();
  const int a = static_cast<int>(alphabet.find(salt));
  char hex[33] = {0};
  const std::string salted = key + salt;
  MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(salted.data()), static_cast<unsigned>(salted.size()));
  std::string b64;
  // Written as j + 1 < size to leave out the salt.
  for (size_t j = 0; j + 1 < scrambled.size(); ++j) {
    const int q = static_cast<int>(alphabet.find(scrambled[j]));
    // The difference is negative as a rule and % keeps the sign, so 67 * 3 is added before the
    // second reduction. Example: q = 5, a = 10 and 'a' (97) give -102, then -35, then 166, and p =
    // 32. Forwards, 32 + 10 + 97 = 139 leads back to 5.
    const int p = ((q - a - hex[j % 32]) % 67 + 67 * 3) % 67;
    b64 += alphabet[p];
  }
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // enough.
  std::vector<unsigned char> out(b64.size());
  const int n = base64_decode(out.data(), b64.c_str());
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

TEST(ScrambleCacheStringTest, SaltFollowsTheSecondLikeSrandRand) {
  testsupport::VirtualTime time(1700000000000LL);
  CVString out1, out2;
  ASSERT_TRUE(ScrambleCacheString(CVString("hello world"), out1, CVString("cachekey")));
  // The start is a whole second, so 999 ms later the clock still reads the same one and the salt
  // must repeat.
  time.Advance(999);  // same second
  ASSERT_TRUE(ScrambleCacheString(CVString("hello world"), out2, CVString("cachekey")));
  EXPECT_EQ(ToUtf8(out1), ToUtf8(out2));

  // The seed is the clock in seconds: 1700000000000 ms / 1000.
  std::srand(1700000000u);
  const char salt = kAlphabet[std::rand() % 67];
  const std::string s = ToUtf8(out1);
  // Each base64 character becomes one scrambled character and the salt adds one: 16 + 1 = 17.
  ASSERT_EQ(s.size(), std::string("aGVsbG8gd29ybGQ=").size() + 1);
  EXPECT_EQ(s.back(), salt);
  EXPECT_EQ(Unscramble(s, "cachekey", kAlphabet), "hello world");

  // Later seconds pick their salt the same way.
  for (int sec = 1; sec <= 5; ++sec) {
    // The clock stands at .999 of a second, and steps of 1000 ms keep it there, so each step moves
    // the seed by exactly one.
    time.Advance(1000);
    CVString out;
    ASSERT_TRUE(ScrambleCacheString(CVString("abc"), out, CVString("k")));
    std::srand(1700000000u + sec);
    EXPECT_EQ(ToUtf8(out).back(), kAlphabet[std::rand() % 67]);
    EXPECT_EQ(Unscramble(ToUtf8(out), "k", kAlphabet), "abc");
  }
}

TEST(ScrambleCacheStringTest, FailuresAndConfiguredAlphabet) {
  CVString out("unchanged");
  EXPECT_FALSE(ScrambleCacheString(CVString(), out, CVString("k")));
  // A refused call must leave the caller's output as it was.
  EXPECT_EQ(ToUtf8(out), "unchanged");

  const std::string forward(kAlphabet);
  // Reversing keeps the same 67 characters, so base64 text can still be mapped and just the
  // positions change.
  const std::string reversed(forward.rbegin(), forward.rend());
  plat::settings::Set("mapkit.cache_scramble_alphabet", reversed);
  ASSERT_TRUE(ScrambleCacheString(CVString("payload"), out, CVString("k")));
  EXPECT_EQ(Unscramble(ToUtf8(out), "k", reversed), "payload");

  // The three are too short, of the right length but with 'r' twice and no 'L', and of the right
  // length with '!' in place of '='.
  for (const char* bad : {"short", "4Z2VgKDXpoEBs-v3_q0TY1axhn8m+N5zed=kRtuCMyl9I7HQJiFAO/j6PGUbwSfWcrr",
                          "4Z2VgKDXpoEBs-v3_q0TY1axhn8m+N5zed!kRtuCMyl9I7HQJiFAO/j6PGUbwSfWcrL"}) {
    plat::settings::Set("mapkit.cache_scramble_alphabet", bad);
    EXPECT_FALSE(ScrambleCacheString(CVString("payload"), out, CVString("k"))) << bad;
  }
  plat::settings::Set("mapkit.cache_scramble_alphabet", nullptr);
}

}  // namespace
