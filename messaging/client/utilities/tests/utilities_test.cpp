// Base64, reachability statuses and notifications, the configuration file,
// images, folders and device facts.
#include <gtest/gtest.h>

#include <thread>

#include "messaging/client/utilities/local_configuration.h"
#include "messaging/client/utilities/reachability.h"
#include "messaging/client/utilities/utilities.h"
#include "messaging/client/utilities/tests/local_configuration_scope.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace utilities_test {

// Blanks and '=' are skipped wherever they stand, so "T=W=F=u==" reads as "TWFu". A foreign
// character or a single one left over fails the whole text, while an empty text is a valid empty
// result.
TEST(Utilities, Base64Decoding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"TWFu", "Man"},       {"TWE", "Ma"},          {"TQ", "M"},         {"T", std::nullopt},
      {"TW Fu\n", "Man"},    {"T=W=F=u==", "Man"},   {"\tTWE=\r\n", "Ma"}, {"*", std::nullopt},
      {"TWFu*", std::nullopt}, {"", ""},             {"TWFuTQ==", "ManM"}, {"5L2g5aW9", "你好"},
  };
  for (const auto& c : cases) EXPECT_EQ(TLUtilities::dataWithBase64EncodedString(c.text), c.bytes) << c.text;

  // The last row passes its length, or the string would end before the zero byte. Its bits ff 00
  // split into 63, 48 and 0, which are '/', 'w' and 'A', and one '=' fills the group.
  struct Enc {
    std::optional<std::string> bytes;
    std::string text;
  } enc[] = {{"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}, {std::nullopt, ""}, {std::string("\xff\x00", 2), "/wA="}};
  for (const auto& e : enc) EXPECT_EQ(TLUtilities::base64EncodedStringFrom(e.bytes), e.text) << e.text;
}

// Pins the order in which the flags are judged: cellular without reachable gives 0, and cellular
// with reachable gives 2 even when a connection and intervention are required.
TEST(Utilities, NetworkStatusOfFlags) {
  using F = plat::net::Flags;
  // Lets a table row name just the flags it changes; the others keep the defaults of the type.
  auto flags = [](auto set) {
    F f;
    set(f);
    return f;
  };
  struct Case {
    const char* what;
    F flags;
    TLNetworkStatus status;
  } cases[] = {
      {"reachable and cellular", flags([](F& f) { f.reachable = f.cellular = true; }), 2},
      {"cellular whatever else",
       flags([](F& f) { f.reachable = f.cellular = f.connection_required = f.intervention_required = true; }), 2},
      {"connection and intervention required",
       flags([](F& f) { f.reachable = f.connection_required = f.intervention_required = f.connection_on_demand = true; }), 0},
      {"on demand", flags([](F& f) { f.reachable = f.connection_required = f.connection_on_demand = true; }), 1},
      {"on traffic", flags([](F& f) { f.reachable = f.connection_required = f.connection_on_traffic = true; }), 1},
      {"required only", flags([](F& f) { f.reachable = f.connection_required = true; }), 0},
      {"reachable", flags([](F& f) { f.reachable = true; }), 1},
      {"not reachable", flags([](F& f) { f.cellular = true; }), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TLReachability::networkStatusForFlags(c.flags), c.status) << c.what;
}

// Needs the shared object to hold no file's values. That is so as long as each case that writes a
// file does it through LocalConfigurationScope, which reads the defaults again when it ends.
TEST(Utilities, ConfigurationDefaults) {
  auto& c = TLLocalConfiguration::sharedInstance();
  EXPECT_EQ(c.voiceEncodeBitRate, 5);
  EXPECT_TRUE(c.csSuspendWhenLeave);
  EXPECT_FLOAT_EQ(c.imageQuality, 0.3f);
  EXPECT_EQ(c.imageWidth, 960u);
  EXPECT_EQ(c.imageHeight, 960u);
  EXPECT_EQ(c.thumbnailWidth, 240u);
  EXPECT_EQ(c.thumbnailHeight, 240u);
  EXPECT_FLOAT_EQ(c.thumbnailQuality, 0.3f);
  EXPECT_FALSE(c.forceKeepAlive);
  EXPECT_EQ(c.maxReconnectTimer, 64u);
  EXPECT_FALSE(c.isOpenMessageReceipt);
  int64_t rates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
  for (int mode = 0; mode < 8; ++mode) EXPECT_EQ(TLLocalConfiguration::ModeForBitRate(rates[mode]), mode);
  // 12201 misses the highest rate by one: rates must match exactly and are not rounded to the
  // nearest.
  for (int64_t other : {0, 8000, 12201, -1}) EXPECT_EQ(TLLocalConfiguration::ModeForBitRate(other), 5) << other;
}

// Mixes good, unusable and missing entries in one file to show that each is judged alone, then
// changes the file to show that the shared object does not look at it again.
TEST(Utilities, ConfigurationFileIsReadOnce) {
  nlohmann::json config = {
      {"Voice", {{"AudioEncodingBitRate", 8000}}},
      {"Connection", {{"MaxReconnectTimer", 0}, {"ForceKeepAlive", true}}},
      {"CustomerService", {{"SuspendWhenLeave", false}}},
      {"Image", {{"ImageQuality", 0.8}, {"ImageWidth", 1280}, {"ThumbnailHeight", "big"}}},
      {"Message_Read_Receipt", {{"isOpenMessageReceipt", true}}},
  };
  // Writes the file before reloading the shared object. Its destructor cleans up even when an
  // ASSERT below leaves the test early.
  testsupport::LocalConfigurationScope scope(config);
  const std::string path = testsupport::LocalConfigurationScope::Path();
  auto& c = TLLocalConfiguration::sharedInstance();
  // Three entries fall back: 8000 is no mode's rate, a timer of 0 is below the least size of 1,
  // and "big" is not a number.
  EXPECT_EQ(c.voiceEncodeBitRate, 5);
  EXPECT_EQ(c.maxReconnectTimer, 64u);
  EXPECT_TRUE(c.forceKeepAlive);
  EXPECT_FALSE(c.csSuspendWhenLeave);
  EXPECT_FLOAT_EQ(c.imageQuality, 0.8f);
  EXPECT_EQ(c.imageWidth, 1280u);
  EXPECT_EQ(c.thumbnailHeight, 240u);
  EXPECT_TRUE(c.isOpenMessageReceipt);
  config["Connection"]["ForceKeepAlive"] = false;
  // Asserted, because if this write failed the old file would still say true and the check below
  // would prove nothing.
  ASSERT_TRUE(plat::plist::WriteFile(path, config, plat::plist::Format::kXml));
  EXPECT_TRUE(TLLocalConfiguration::sharedInstance().forceKeepAlive);
}

// Each fact is asked for right after its setting is changed, so a value cached from an earlier
// call would fail here. An unknown machine name, the empty one included, comes back unchanged.
TEST(Utilities, DeviceFacts) {
  struct Case {
    const char* machine;
    const char* model;
  } cases[] = {{"iPhone7,2", "iPhone 6 (A1549/A1586)"}, {"iPad2,4", "iPad 2 (A1395+New Chip)"},
               {"x86_64", "iPhone Simulator"},          {"i386", "iPhone Simulator"},
               {"iPhone99,9", "iPhone99,9"},            {"", ""}};
  for (const auto& c : cases) {
    plat::settings::Set("device.machine", c.machine);
    EXPECT_EQ(TLUtilities::currentDeviceModel(), c.model) << c.machine;
  }
  plat::settings::Set("device.carrier_mcc", "460");
  plat::settings::Set("device.carrier_mnc", "01");
  // The codes are joined as text, which keeps the leading zero of "01".
  EXPECT_EQ(TLUtilities::currentCarrier(), "46001");
  plat::settings::Set("device.system_version", "9.3");
  EXPECT_EQ(TLUtilities::currentSystemVersion(), "9.3");

  // Holds the clock still so that the text can be compared to the second. The later offset of 480
  // minutes adds eight hours, which carries the time past midnight into the next day.
  testsupport::VirtualTime time(1700000000000LL);
  plat::settings::Set("device.utc_offset_minutes", 0);
  EXPECT_EQ(TLUtilities::currentSystemTime(), "2023-11-14 22:13:20");
  plat::settings::Set("device.utc_offset_minutes", 480);
  EXPECT_EQ(TLUtilities::currentSystemTime(), "2023-11-15 06:13:20");
}

TEST(Utilities, NetworkTextAndFolders) {
  plat::net::Flags cellular;
  cellular.reachable = cellular.cellular = true;
  plat::net::SetFlags(cellular);
  EXPECT_EQ(TLUtilities::currentNetWork(), "WWAN");
  plat::net::SetFlags(plat::net::DefaultFlags());
  EXPECT_EQ(TLUtilities::currentNetWork(), "WIFI");
  // Flags with nothing set and no flags at all take different paths in the watcher but both end as
  // status 0, hence the same text.
  plat::net::SetFlags(plat::net::Flags{});
  EXPECT_EQ(TLUtilities::currentNetWork(), "TL_NotReachable");
  plat::net::SetFlags(std::nullopt);
  EXPECT_EQ(TLUtilities::currentNetWork(), "TL_NotReachable");
  // The flags are the process's: later cases start from the default.
  plat::net::SetFlags(plat::net::DefaultFlags());

  EXPECT_EQ(TLUtilities::applicationDocumentsDirectory(), plat::foundation::DocumentsDir());
  EXPECT_EQ(TLUtilities::teluImageCacheDirectory(), plat::foundation::CachesDir() + "/Teluma");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(TLUtilities::teluDocumentsDirectory().rfind(plat::foundation::DocumentsDir() + "/", 0), 0u);
  EXPECT_TRUE(TLUtilities::excludeBackupKeyForURL(plat::foundation::DocumentsDir()));
  EXPECT_FALSE(TLUtilities::excludeBackupKeyForURL(plat::foundation::DocumentsDir() + "/missing"));
}

// Takes the size in points and multiplies it by the scale for the pixels: 100 by 50 at scale 2 is
// 200 by 100 pixels. Each byte is 200, alpha included, so a drawn pixel can be told from an empty
// one by its alpha.
TLImagePtr Solid(int w, int h, double scale) {
  auto image = std::make_shared<TLImage>();
  image->width = static_cast<int>(w * scale);
  image->height = static_cast<int>(h * scale);
  image->scale = scale;
  image->rgba.assign(static_cast<size_t>(image->width) * image->height * 4, 200);
  return image;
}

// With a target of 240 by 240, the image of 480 by 960 gets the smaller of 0.5 and 0.25 and ends
// as 120 by 240. The one 240 points wide gets factor 1, yet drops from 480 by 200 pixels to 240 by
// 100 because it is redrawn at scale 1.
TEST(Utilities, ImageScalingAndCompression) {
  struct Case {
    const char* what;
    TLImagePtr image;
    int width, height;  // pixels of the JPEG
  } cases[] = {
      // Both sides smaller: the image itself, at its own pixels.
      {"smaller", Solid(100, 50, 2), 200, 100},
      // As wide as the target: scaled (to scale 1), even though no smaller.
      {"as wide", Solid(240, 100, 2), 240, 100},
      {"larger", Solid(480, 960, 1), 120, 240},
  };
  for (const auto& c : cases) {
    auto jpeg = TLUtilities::compressedImageAndScalingSizePercent(c.image, {240, 240}, 0.5f);
    ASSERT_TRUE(jpeg) << c.what;
    auto back = TLUtilities::imageWithData(*jpeg);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->width, c.width) << c.what;
    EXPECT_EQ(back->height, c.height) << c.what;
  }
  EXPECT_FALSE(TLUtilities::compressedImageAndScalingSizePercent(nullptr, {240, 240}, 0.5f));

  // The picture fits at factor 0.5 as 100 by 50, which leaves 25 empty rows above and below it.
  auto centred = TLUtilities::scaleToSize({100, 100}, Solid(200, 100, 1));
  ASSERT_TRUE(centred);
  EXPECT_EQ(centred->width, 100);
  EXPECT_EQ(centred->height, 100);
  EXPECT_EQ(centred->rgba[3], 0);                              // top row: outside the picture
  // Row 50 of 100 pixels plus column 50, at four bytes a pixel; the 3 picks the alpha byte.
  EXPECT_EQ(centred->rgba[(50 * 100 + 50) * 4 + 3], 200);  // centre: the picture
  auto doubled = TLUtilities::scaleImage(Solid(30, 20, 1), 2);
  EXPECT_EQ(doubled->width, 60);
  EXPECT_EQ(doubled->height, 40);

  // A noisy picture whose best JPEG exceeds the limit is compressed again.
  auto noisy = std::make_shared<TLImage>();
  noisy->width = noisy->height = 200;
  noisy->rgba.resize(200 * 200 * 4);
  // A fixed seed gives the same noise on every run. The shift takes the upper bits, as the low
  // bits of such a generator repeat after a few steps.
  uint32_t seed = 1;
  for (auto& b : noisy->rgba) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  auto best = TLUtilities::compressedImage(noisy, 1.0f);
  ASSERT_TRUE(best);
  // A quarter of the size forces the second pass, at a quality of about 0.25. The check asks for a
  // smaller result, not for one within the limit.
  auto limited = TLUtilities::compressedImageWithMaxDataLength(noisy, best->size() / 4);
  ASSERT_TRUE(limited);
  EXPECT_LT(limited->size(), best->size());
  // A limit just above the size returns the first pass, which has quality 1 like the one in best,
  // so the bytes are the same.
  EXPECT_EQ(TLUtilities::compressedImageWithMaxDataLength(noisy, best->size() + 1), best);
}

TEST(Reachability, PostsOnTheMainQueueUntilStopped) {
  auto reach = TLReachability::reachabilityForInternetConnection();
  ASSERT_TRUE(reach);
  // An empty host name and three bytes that form no socket address give null instead of a watcher.
  EXPECT_FALSE(TLReachability::reachabilityWithHostName(""));
  EXPECT_FALSE(TLReachability::reachabilityWithAddress({1, 2, 3}));
  EXPECT_TRUE(TLReachability::reachabilityWithHostName("im.example.com"));
  EXPECT_EQ(reach->currentReachabilityStatus(), 1);

  std::vector<std::pair<const void*, bool>> posts;
  auto token = plat::foundation::NotificationCenter::Default().AddObserver(
      kTLNetworkReachabilityChangedNotification, nullptr,
      [&](const plat::foundation::Notification& n) { posts.emplace_back(n.sender, plat::dispatch::IsMainThread()); });
  ASSERT_TRUE(reach->startNotifier());

  plat::net::Flags cellular;
  cellular.reachable = cellular.cellular = true;
  // Changed on another thread, so that a post seen on the main thread must have come through the
  // main queue.
  std::thread([&] { plat::net::SetFlags(cellular); }).join();
  EXPECT_TRUE(testsupport::Eventually([&] { return !posts.empty(); }));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first, reach.get());
  EXPECT_TRUE(posts[0].second);
  EXPECT_EQ(reach->currentReachabilityStatus(), 2);

  // Still reachable, but a connection is required and nothing brings it up, so the status falls
  // from 2 to 0. That counts as a change and posts like any other.
  plat::net::Flags required = cellular;
  required.cellular = false;
  required.connection_required = true;
  plat::net::SetFlags(required);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(posts.size(), 2u);
  EXPECT_TRUE(reach->connectionRequired());

  reach->stopNotifier();
  // The queue is drained before counting, so a post that still slipped through after the stop
  // would show up as a third.
  plat::net::SetFlags(plat::net::DefaultFlags());
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(posts.size(), 2u);
  // A stopped watcher still answers queries; without flags it reports no required connection and
  // status 0.
  plat::net::SetFlags(std::nullopt);
  EXPECT_FALSE(reach->connectionRequired());
  EXPECT_EQ(reach->currentReachabilityStatus(), 0);
  plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

}  // namespace utilities_test
