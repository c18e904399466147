/*
 * Checks the common memory cache, which keeps start-up parameters by key and turns them into URL
 * text, a parameter bundle and a scrambled phone-info token. SetUp creates the cache through the
 * component registry; Init loads parameters, setters mark the built URL forms stale, and the next
 * build makes them anew, which RebuildCount reveals. Device settings and a virtual clock keep the
 * expected texts fixed, so the settings must be in place before StartUpBundle reads them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/device/keychain.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;
using namespace svcfixture;

namespace {

class CommonMemCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDeviceSettings();

    // Registration must come after Init and before CreateInstance, which finds the factory by
    // library name. If an ASSERT fails here, cache stays null, and TearDown allows for that.
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out), VI_S_OK);
    cache = static_cast<CVCommonMemCacheEngine*>(out);
  }
  void TearDown() override {
    if (cache) cache->Release();
  }

  // The non-empty start value shows up in a comparison if a call reports success but writes
  // nothing.
  std::string Build(bool encoded, bool shortForm, bool withToken) {
    CVString out("untouched");
    EXPECT_TRUE(cache->BuildUrlParams(out, encoded, shortForm, withToken));
    return U8(out);
  }

  // Holds the clock behind ctm still: it reads 1700000000.000000 until a test calls Advance.
  testsupport::VirtualTime time;
  CVCommonMemCacheEngine* cache = nullptr;
};

TEST_F(CommonMemCacheTest, UrlTextsByteForByte) {
  cache->Init(StartUpBundle());
  const std::string c = std::string("cuid=") + kC;
  EXPECT_EQ(Build(false, false, false), Replace(kFullPlain, "cuid=C", c) + "&ctm=1700000000.000000");
  EXPECT_EQ(Build(true, false, false), Replace(kFullEncoded, "cuid=C", c) + "&ctm=1700000000.000000");
  // Advance counts milliseconds: 123 moves ctm from .000000 to .123000. ctm is added at each call,
  // so a new time needs no rebuild.
  time.Advance(123);
  EXPECT_EQ(Build(false, true, false), Replace(kShort, "cuid=C", c) + "&ctm=1700000000.123000");
  EXPECT_EQ(Build(true, true, false), Replace(kShort, "cuid=C", c) + "&ctm=1700000000.123000");
  // Nothing was rebuilt after the first call.
  EXPECT_EQ(cache->RebuildCount(), 1);

  // The token goes only into the full forms, and only when asked for.
  cache->SetString("token", "t k/1");
  // The token is percent-encoded even in the plain form: the space becomes %20 and the slash %2F.
  // It sits between the built form and ctm.
  EXPECT_EQ(Build(false, false, true), Replace(kFullPlain, "cuid=C", c) + "&token=t%20k%2F1&ctm=1700000000.123000");
  EXPECT_EQ(Build(true, false, true), Replace(kFullEncoded, "cuid=C", c) + "&token=t%20k%2F1&ctm=1700000000.123000");
  EXPECT_EQ(Build(false, false, false).find("&token="), std::string::npos);
  EXPECT_EQ(Build(true, true, true).find("&token="), std::string::npos);
  EXPECT_EQ(Build(false, true, true).find("&token="), std::string::npos);
  EXPECT_EQ(cache->RebuildCount(), 2);

  // Any setter rebuilds every form at the next call.
  cache->SetString("net", "1");
  // Three setters in a row cost one rebuild, since they only mark the forms stale: the count goes
  // from 2 to 3.
  cache->SetString("appid", "app 1");
  cache->SetString("duid", "d");
  EXPECT_NE(Build(true, true, false).find("&net=1&"), std::string::npos);
  EXPECT_EQ(cache->RebuildCount(), 3);
  // The full form was renewed together with the short one above, so the count stays at 3.
  const std::string full = Build(false, false, false);
  EXPECT_NE(full.find("&net=1&"), std::string::npos);
  // appid and duid appear after pcn once they are set; the plain form keeps the space in appid.
  EXPECT_NE(full.find("&pcn=com.example.host&appid=app 1&duid=d&ctm="), std::string::npos);
  EXPECT_NE(Build(true, false, false).find("&ver=1&pcn=com.example.host&appid=app%201&duid=d&ctm="),
            std::string::npos);
  EXPECT_EQ(cache->RebuildCount(), 3);
  cache->SetInt("screen_x", 100);
  EXPECT_NE(Build(false, false, false).find("&screen=(100,1334)"), std::string::npos);
  EXPECT_EQ(cache->RebuildCount(), 4);
}

TEST_F(CommonMemCacheTest, StoredValuesAndDefaults) {
  // Only mb is supplied, so the sizes and os below are the cache's own defaults from the device
  // settings: 375 by 667 at scale 2 gives 750 by 1334.
  CVBundle b;
  b.SetString("mb", "iPhone7,2");
  cache->Init(b);
  int v = -1;
  cache->GetInt("screen_x", v);
  EXPECT_EQ(v, 750);
  cache->GetInt("screen_y", v);
  EXPECT_EQ(v, 1334);
  cache->GetInt("dpi_x", v);
  EXPECT_EQ(v, 2);  // the screen's scale, as the kit's start-up never leaves it unset
  // An absent key sets the int to 0, whereas GetString leaves its argument alone.
  cache->GetInt("absent", v);
  EXPECT_EQ(v, 0);
  CVString s("kept");
  // There is no iphone prefix here, because StartUpBundle is what adds it to the os text.
  cache->GetString("os", s);
  EXPECT_EQ(U8(s), "9.3");
  cache->GetString("im", s);
  EXPECT_EQ(U8(s), "");
  s = "kept";
  cache->GetString("absent", s);
  EXPECT_EQ(U8(s), "kept");
  cache->GetString("screen_x", s);  // a number, not a text
  EXPECT_EQ(U8(s), "kept");

  // Empty keys and empty texts change nothing.
  const int builds = (Build(false, false, false), cache->RebuildCount());
  cache->SetString("", "x");
  cache->SetInt("", 1);
  cache->SetString("mb", "");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Build(false, false, false).rfind("&mb=iPhone7,2&", 0), 0u);
  EXPECT_EQ(cache->RebuildCount(), builds);

  // Setters of every kind replace what the key held.
  cache->SetUInt("k", 7);
  cache->GetInt("k", v);
  EXPECT_EQ(v, 7);
  cache->SetLong("k", -8);
  cache->GetInt("k", v);
  EXPECT_EQ(v, -8);
  // Fractions are cut toward zero: 2.9 reads as 2 and the later -3.5 as -3.
  cache->SetDouble("k", 2.9);
  cache->GetInt("k", v);
  EXPECT_EQ(v, 2);
  cache->SetFloat("k", -3.5f);
  cache->GetInt("k", v);
  EXPECT_EQ(v, -3);
  cache->SetString("k", "text");
  cache->GetInt("k", v);
  EXPECT_EQ(v, 0);
  CVBundle inner, got;
  inner.SetString("a", "b");
  cache->SetBundle("k", inner);
  // Changed after SetBundle to prove that the cache holds a copy of its own.
  inner.SetString("a", "changed");
  cache->GetBundle("k", got);
  ASSERT_NE(got.GetString("a"), nullptr);
  EXPECT_EQ(U8(*got.GetString("a")), "b");
}

TEST_F(CommonMemCacheTest, ParameterBundle) {
  CVBundle params = StartUpBundle();
  params.SetString("qzuid", "q z");
  cache->Init(params);
  CVBundle full, shortB;
  // The flags follow BuildUrlParams: first encoded, then short. The value q z therefore comes back
  // as q%20z in full and unchanged in shortB.
  EXPECT_EQ(cache->GetParamBundle(full, true, false), 1);
  EXPECT_EQ(cache->GetParamBundle(shortB, false, true), 1);
  const struct {
    CVBundle* b;
    const char* key;
    const char* value;
  } expected[] = {{&full, "screen", "%28750%2C1334%29"},
                  {&full, "dpi", "%28407%2C407%29"},
                  {&full, "ver", "1"},
                  {&full, "mb", "iPhone7%2C2"},
                  {&full, "cpu", "ARMv7"},
                  {&full, "glv", "OpenGLES"},
                  {&full, "oem", ""},
                  {&full, "qzuid", "q%20z"},
                  {&full, "ctm", "1700000000.000000"},
                  {&shortB, "ver", "1"},
                  {&shortB, "os", "iphone9.3"},
                  {&shortB, "qzuid", "q z"},
                  {&shortB, "cuid", kC},
                  {&shortB, "ctm", "1700000000.000000"}};
  for (const auto& e : expected) {
    // Guards the dereference below, and tells a key that is present but empty, such as oem, from a
    // missing one.
    ASSERT_NE(e.b->GetString(e.key), nullptr) << e.key;
    EXPECT_EQ(U8(*e.b->GetString(e.key)), e.value) << e.key;
  }
  EXPECT_FALSE(shortB.ContainsKey("mb"));
  EXPECT_FALSE(shortB.ContainsKey("screen"));
}

// Undoes the scramble: letters change case back, digits go through the
// inverse table.
std::string Unscramble(const std::string& token, const std::string& table) {
  // With the table 9876543210, a 9 in the token is found at index 0 and turns back into 0. The
  // table must hold each digit that occurs; other base64 signs pass through.
  std::string out = token;
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    else if (ch >= '0' && ch <= '9') ch = static_cast<char>('0' + table.find(ch));
  }
  return out;
}

// Builds the token as it is before scrambling: the base64 of the text, then ten MD5 digits, the
// sixth to the fifteenth.
std::string Expected(const std::string& text) {
  // Base64 makes four characters of every three bytes, so twice the length plus 8 is enough, and
  // the zero fill ends the string.
  std::vector<char> b64(text.size() * 2 + 8, 0);
  _zenmo_vi::base64_encode(b64.data(), reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size()));
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned>(text.size()));
  return std::string(b64.data()) + std::string(hex + 5, 10);
}

TEST_F(CommonMemCacheTest, PhoneInfoToken) {
  const std::string table = "9876543210";
  plat::settings::Set("mapkit.phoneinfo_digit_table", table);
  CVString out;
  // An empty bundle still gives a token of the four labels.
  ASSERT_TRUE(cache->BuildPhoneInfo(out, false, 0, 0));
  EXPECT_EQ(Unscramble(U8(out), table), Expected("mb:|os:|sv:|cuid:"));

  cache->Init(StartUpBundle());
  ASSERT_TRUE(cache->BuildPhoneInfo(out, false, 0, 0));
  // Values go in percent-encoded: the comma of iPhone7,2 becomes %2C, and the location below turns
  // (10,-20) into %2810%2C-20%29.
  const std::string text = std::string("mb:iPhone7%2C2|os:iphone9.3|sv:3.0.0|cuid:") + kC;
  EXPECT_EQ(Unscramble(U8(out), table), Expected(text));
  EXPECT_NE(U8(out), Expected(text));
  ASSERT_TRUE(cache->BuildPhoneInfo(out, true, 10, -20));
  EXPECT_EQ(Unscramble(U8(out), table), Expected(text + "|loc=%2810%2C-20%29"));

  // The default table is a permutation too, and the token follows it.
  plat::settings::Set("mapkit.phoneinfo_digit_table", nullptr);
  // The default digits are not assumed here. Scrambling swaps characters one for one, so the
  // length can still be compared.
  CVString withDefault;
  ASSERT_TRUE(cache->BuildPhoneInfo(withDefault, false, 0, 0));
  EXPECT_EQ(U8(withDefault).size(), Expected(text).size());

  // A table must hold each digit exactly once. The cases include nine digits, an extra letter, a
  // second 8 in place of the 9 and an x in place of the 5. A refused table leaves the output as it
  // was.
  for (const char* bad : {"012345678", "0123456789a", "0123456788", "01234x6789", ""}) {
    plat::settings::Set("mapkit.phoneinfo_digit_table", bad);
    CVString kept("kept");
    EXPECT_FALSE(cache->BuildPhoneInfo(kept, false, 0, 0)) << bad;
    EXPECT_EQ(U8(kept), "kept");
  }
}

TEST_F(CommonMemCacheTest, EncipheredQzuidAndItsKey) {
  CVBundle params = StartUpBundle();
  params.SetString("qzuid", "12345");
  cache->Init(params);
  const std::string url = Build(false, false, false);
  const size_t at = url.find("&qzuid=");
  ASSERT_NE(at, std::string::npos);
  // 7 is the length of &qzuid=, so this cuts out the value up to &channel=. The URL forms carry it
  // enciphered, while GetParamBundle gives it readable.
  const std::string q = url.substr(at + 7, url.find("&channel=") - at - 7);
  EXPECT_FALSE(q.empty());
  EXPECT_NE(q, "12345");

  CVString direct;
  EXPECT_TRUE(cache->EncryptString("12345", direct));
  EXPECT_FALSE(cache->EncryptString("", direct));
  // A key is 32 lowercase hexadecimal digits; these cases break that by upper case, by length and
  // by a g.
  for (const char* bad : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef", "0123456789abcdef0123456789abcdeg"}) {
    plat::settings::Set("mapkit.phoneinfo_cipher_key", bad);
    CVString kept("kept");
    EXPECT_FALSE(cache->EncryptString("12345", kept)) << bad;
    // Forms that are still fresh would be handed out without using the key, so the setter forces
    // the rebuild that has to fail.
    cache->SetString("net", "2");  // stale again
    EXPECT_FALSE(cache->BuildUrlParams(kept, false, false, false)) << bad;
    EXPECT_EQ(U8(kept), "kept");
  }
  plat::settings::Set("mapkit.phoneinfo_cipher_key", "ffffffffffffffffffffffffffffffff");
  // No setter runs after the good key is set: a failed build leaves the forms stale, so this call
  // tries again.
  EXPECT_NE(Build(false, true, false).find("&net=2&"), std::string::npos);
}

TEST_F(CommonMemCacheTest, BuildersSeeOnlyWholeFormsWhileAParameterChanges) {
  cache->Init(StartUpBundle());
  std::set<std::string> whole;
  // These are the start value and the values the setter thread writes, so a text outside the set
  // would mix two states.
  for (const char* net : {"0", "1", "2"}) {
    const std::string form = Replace(Replace(kShort, "cuid=C", std::string("cuid=") + kC), "net=0", std::string("net=") + net);
    whole.insert(form + "&ctm=1700000000.000000");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> builders;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while earlier threads already run.
    builders.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        CVString out;
        // Both values of the encoded flag are used, as the short form reads the same either way.
        // Failures are counted here and checked once on the main thread.
        if (!cache->BuildUrlParams(out, t % 2 == 0, true, false) || whole.count(U8(out)) == 0) ++bad;
      }
    });
  }
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) cache->SetString("net", i % 3 == 0 ? "0" : i % 3 == 1 ? "1" : "2");
  });
  // The builders are joined before stop is set, so net keeps changing for as long as they run.
  for (auto& b : builders) b.join();
  stop = true;
  setter.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
