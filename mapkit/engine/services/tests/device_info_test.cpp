/*
 * Checks the device, screen and bundle helpers against device facts written through
 * plat::settings, mostly with tables whose rows set the facts and compare the answers. The fixture
 * further down fills mapapi.bundle/images with real PNGs and unreadable files, then follows a name
 * through path lookup, decoding and cap insets to finished views and buttons. Screen scale links
 * the two halves: it shapes the reported scale and type, and also which file suffix is chosen.
 * Settings outlive a row, so a row must set what its checks read.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "platform/device/device.h"
#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace {

// Writes the five screen settings together, so a row cannot inherit a scale or idiom from the one
// before.
void Screen(double w, double h, double scale, double native = 0, const char* idiom = "phone") {
  plat::settings::Set("device.screen_width", w);
  plat::settings::Set("device.screen_height", h);
  plat::settings::Set("device.screen_scale", scale);
  plat::settings::Set("device.screen_native_scale", native);
  plat::settings::Set("device.idiom", idiom);
}

TEST(DeviceInfoTest, ModelAndDeviceCodes) {
  // Matching is case-sensitive: iPhone1,1 gives 6 but iphone1,1 gives 0, as do names without a
  // code. The isOS4 answer does not follow from the model code, since iPhone4,1 and iPhone7,2 both
  // give 0 yet differ in it.
  const struct {
    const char* machine;
    int model;
    bool os4;
  } machines[] = {{"iPhone1,1", 6, false}, {"iPhone1,2", 7, false}, {"iPhone2,1", 8, false}, {"iPhone3,1", 9, false},
                  {"iPod1,1", 2, false},   {"iPod2,1", 3, false},   {"iPod3,1", 4, false},   {"iPod4,1", 5, true},
                  {"iPad1,1", 10, false},  {"i386", 1, false},      {"x86_64", 1, false},    {"iPhone4,1", 0, true},
                  {"iPhone7,2", 0, false}, {"iphone1,1", 0, false}};
  for (const auto& m : machines) {
    plat::settings::Set("device.machine", m.machine);
    EXPECT_EQ(ZMSDKDeviceInfo::platform(), m.machine);
    EXPECT_EQ(ZMSDKDeviceInfo::detectModel(), m.model) << m.machine;
    EXPECT_EQ(ZMSDKDeviceInfo::isEmulator(), m.model == 1) << m.machine;
    EXPECT_EQ(ZMSDKDeviceInfo::isOS4(), m.os4) << m.machine;
  }

  // The machine name alone does not decide: both simulator rows use x86_64 but give 1 and 11 by
  // their model string. For a plain iPhone the machine does decide, so iPhone1,2 gives 7 and
  // iPhone7,2 gives 0.
  const struct {
    const char* model;
    const char* machine;
    unsigned device;
    bool ipod;
    const char* name;
    const char* nameFlagged;
  } devices[] = {
      {"iPhone Simulator", "x86_64", 1, false, "iPhone Simulator", "iPhone 4G"},
      {"iPad Simulator", "x86_64", 11, false, "Unknown", "Unknown"},
      {"iPad", "iPad4,1", 10, true, "Unknown", "Unknown"},
      {"iPod touch", "iPod5,1", 2, true, "iPod Touch", "iPod Touch"},
      {"iPod Touch", "iPod5,1", 2, true, "iPod Touch", "iPod Touch"},
      {"iPod", "iPod5,1", 2, true, "iPod Touch", "iPod Touch"},
      {"iPhone", "iPhone1,1", 6, false, "iPhone", "iPhone"},
      {"iPhone", "iPhone1,2", 7, false, "iPhone 3G", "iPhone 3G"},
      {"iPhone", "iPhone2,1", 8, false, "Unknown", "Unknown"},
      {"iPhone", "iPhone3,1", 9, false, "Unknown", "Unknown"},
      {"iPhone", "iPhone7,2", 0, false, "Unknown", "Unknown"},
  };
  for (const auto& d : devices) {
    plat::settings::Set("device.model", d.model);
    plat::settings::Set("device.machine", d.machine);
    EXPECT_EQ(ZMSDKDeviceInfo::detectDevice(), d.device) << d.model << " " << d.machine;
    EXPECT_EQ(ZMSDKDeviceInfo::isIPodTouch(), d.ipod) << d.model;
    EXPECT_EQ(ZMSDKDeviceInfo::returnDeviceName(false), d.name) << d.model;
    EXPECT_EQ(ZMSDKDeviceInfo::returnDeviceName(true), d.nameFlagged) << d.model;
  }
}

TEST(DeviceInfoTest, ScreenScaleTypeAndSize) {
  // On a phone a non-zero native scale adds a half, so 2 gives 2.5 and 3 gives 3.5, while the pad
  // at 2 stays at 2.0. A scale of 0 is taken as 1. The screen type does not follow from the scale
  // alone: two phone rows at scale 2 give types 2 and 3.
  const struct {
    const char* model;
    const char* idiom;
    double w, h, scale, native;
    double retina;
    int type;
  } screens[] = {
      {"iPhone", "phone", 320, 480, 1, 0, 1.0, 1},  {"iPhone", "phone", 320, 480, 2, 0, 2.0, 2},
      {"iPhone", "phone", 320, 568, 2, 2, 2.5, 3},  {"iPhone", "phone", 414, 736, 3, 3, 3.5, 3},
      {"iPhone", "phone", 320, 480, 0, 0, 1.0, 1},  {"iPad", "pad", 768, 1024, 2, 2, 2.0, 5},
      {"iPad", "pad", 768, 1024, 0, 0, 1.0, 4},     {"iPad Simulator", "pad", 768, 1024, 1, 0, 1.0, 5},
      {"iPhone", "tv", 1920, 1080, 1, 0, 1.0, 2},
  };
  for (const auto& s : screens) {
    plat::settings::Set("device.model", s.model);
    Screen(s.w, s.h, s.scale, s.native, s.idiom);
    EXPECT_DOUBLE_EQ(ZMSDKDeviceInfo::retinaScreenScale(), s.retina) << s.model << " " << s.w << "x" << s.h;
    EXPECT_EQ(UIDeviceScreen::currentScreenType(), s.type) << s.model << " " << s.w << "x" << s.h << "@" << s.scale;
  }
  // Points times scale give pixels: 375 x 2 is 750 and 667 x 2 is 1334. The last check works on
  // 2.5 x 163 = 407.5, which the cast cuts to 407.
  Screen(375, 667, 2, 2);
  const CGSize size = ZMSDKDeviceInfo::getScreenSize();
  EXPECT_EQ(size.width, 750);
  EXPECT_EQ(size.height, 1334);
  EXPECT_EQ(static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale() * 163), 407);
}

TEST(DeviceInfoTest, ChannelVersionsDatesAndBundle) {
  const std::string channel = plat::foundation::BundleResourceDir() + "/channel";
  // Has to run before the loop below creates the file. The spelling is the literal value that
  // callers receive.
  EXPECT_EQ(ZMSDKDeviceInfo::getChannelID(), "faild");  // missing
  const struct {
    // CR and LF are removed wherever they stand, not just at the end. Emptiness is judged before
    // that removal: an empty file gives the failure text, but a file holding just CR LF gives an
    // empty string. Bytes that are not valid UTF-8, such as a lone 0xFF, also count as failure.
    std::string content;
    const char* expected;
  } channels[] = {{"abc\r\n", "abc"}, {"", "faild"}, {"a\rb\nc\n", "abc"}, {"\r\n", ""},
                  {"\xe6\xb8\xa0\xe9\x81\x93", "\xe6\xb8\xa0\xe9\x81\x93"}, {"bad\xff", "faild"}};
  for (const auto& c : channels) {
    { std::ofstream(channel, std::ios::binary | std::ios::trunc) << c.content; }
    EXPECT_EQ(ZMSDKDeviceInfo::getChannelID(), c.expected) << c.content;
  }

  testsupport::VirtualTime time;
  EXPECT_EQ(ZMSDKDeviceInfo::getSystemTimeStamp(), "1700000000000.000000");
  const time_t secs = 1700000000;
  struct tm local {};
  localtime_r(&secs, &local);
  // Year, month and day are packed as decimal digits. tm_year counts from 1900 and tm_mon from 0,
  // so 123 and 10 give 202311 in front of the day. Local time is needed because the day at this
  // instant depends on the time zone.
  EXPECT_EQ(ZMSDKDeviceInfo::getSystemTime(),
            (local.tm_year + 1900) * 10000LL + (local.tm_mon + 1) * 100 + local.tm_mday);

  plat::settings::Set("device.system_version", "5.1.1");
  plat::settings::Set("device.bundle_id", "com.example.host");
  EXPECT_EQ(ZMSDKDeviceInfo::getSystemVersion(), "5.1.1");
  EXPECT_EQ(ZMSDKDeviceInfo::getBundleID(), "com.example.host");
}

TEST(DeviceInfoTest, MemoryAndDiskFiguresAndTheirFailureValues) {
  EXPECT_GT(UIDeviceHelper::availableMemory(), 0);
  // The bound sits below the failure value of 2^63, about 9.22e18, so a failed reading cannot pass
  // for a large amount of memory.
  EXPECT_LT(UIDeviceHelper::availableMemory(), 9.0e18);
  EXPECT_GT(UIDeviceHelper::availableDiskSpace(), 0);
  EXPECT_GE(UIDeviceHelper::totalDiskSpace(), static_cast<double>(UIDeviceHelper::availableDiskSpace()));

  // A process-wide switch, turned back on at the end. The checks between are EXPECT, which carry
  // on after a failure, so the restoring line is still reached. The failure values differ: 2^63
  // for memory, -1 for free disk space and 0 for the total.
  plat::device::SetMachineFactsReadable(false);
  EXPECT_EQ(UIDeviceHelper::availableMemory(), 9223372036854775808.0);
  EXPECT_EQ(UIDeviceHelper::availableMemory(), 9.223372036854776e18);
  EXPECT_EQ(UIDeviceHelper::availableDiskSpace(), -1);
  EXPECT_EQ(UIDeviceHelper::totalDiskSpace(), 0);
  plat::device::SetMachineFactsReadable(true);
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = plat::foundation::BundleResourceDir() + "/mapapi.bundle";
    ASSERT_TRUE(plat::sandbox::MakeDirs(bundle + "/images"));
  }
  // A PNG of side * side pixels.
  void Png(const std::string& file, int side) {
    std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 200);
    std::string error;
    // ASSERT leaves this helper but not the test that called it, so after a failed write the test
    // goes on without the image.
    ASSERT_TRUE(plat::graphics::WritePng(bundle + "/images/" + file, side, side, rgba.data(), &error)) << error;
  }
  void Garbage(const std::string& file) { std::ofstream(bundle + "/images/" + file) << "not an image"; }
  void Clear() {
    for (const char* f : {"pin_red.png", "pin_red@2x.png", "pin_red@3x.png"}) std::remove((bundle + "/images/" + f).c_str());
  }
  std::string bundle;
};

TEST_F(BundleTest, ScaleSpecificImagesAndPaths) {
  // Scale 3 tries the 3x file, then 2x, then the plain one, and passes over a file that exists but
  // does not decode. Scale 1 looks at the plain name alone: with just the larger files present the
  // answer is nil.
  const struct {
    double scale, native;
    std::vector<std::string> pngs, broken;
    const char* expected;  // null: nil
  } cases[] = {
      {3, 3, {"pin_red@3x.png", "pin_red@2x.png", "pin_red.png"}, {}, "pin_red@3x.png"},
      {3, 3, {"pin_red@2x.png", "pin_red.png"}, {}, "pin_red@2x.png"},
      {3, 3, {"pin_red@2x.png", "pin_red.png"}, {"pin_red@3x.png"}, "pin_red@2x.png"},
      {3, 3, {"pin_red.png"}, {"pin_red@2x.png"}, "pin_red.png"},
      {3, 3, {}, {"pin_red.png"}, nullptr},
      {3, 3, {}, {}, nullptr},
      {2, 2, {"pin_red@3x.png", "pin_red@2x.png"}, {}, "pin_red@2x.png"},
      {1, 0, {"pin_red@3x.png", "pin_red@2x.png", "pin_red.png"}, {}, "pin_red.png"},
      {1, 0, {"pin_red@3x.png", "pin_red@2x.png"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    Clear();
    Screen(375, 667, c.scale, c.native);
    for (const auto& f : c.pngs) Png(f, 4);
    for (const auto& f : c.broken) Garbage(f);
    const auto got = ZMKBundleImage("pin_red");
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.scale << " " << got.value_or("");
    } else {
      EXPECT_EQ(got, bundle + "/images/" + c.expected) << c.scale;
    }
  }
  EXPECT_FALSE(ZMKBundleImage("").has_value());

  // The 2x path on any high-resolution screen, whether or not the file exists.
  Clear();
  Screen(375, 667, 3, 3);
  EXPECT_EQ(BundleUtil::getMyBundlePath("pin_red"), bundle + "/images/pin_red@2x.png");
  EXPECT_FALSE(BundleUtil::getImageSource("pin_red").has_value());
  Png("pin_red@2x.png", 6);
  auto image = BundleUtil::getImageSource("pin_red");
  ASSERT_TRUE(image.has_value());
  // Pixels as stored, not divided by the 2x scale, unlike the stretch images below, where 40
  // pixels become 20 points.
  EXPECT_EQ(image->width, 6);
  Screen(320, 480, 1);
  EXPECT_EQ(BundleUtil::getMyBundlePath("pin_red"), bundle + "/images/pin_red.png");
  EXPECT_FALSE(BundleUtil::getMyBundlePath("").has_value());

  EXPECT_EQ(ZMKBundleResourcePath("images/icon_center_point.png"), bundle + "/images/icon_center_point.png");
  EXPECT_FALSE(ZMKBundleResourcePath("").has_value());
}

TEST_F(BundleTest, MissingBundleGivesNothing) {
  // A good image is in place first, so the empty results below come from the missing bundle folder
  // and not from a missing picture.
  Png("pin_red.png", 4);
  ASSERT_EQ(std::rename(bundle.c_str(), (bundle + ".moved").c_str()), 0);
  EXPECT_FALSE(ZMKBundleResourcePath("images/pin_red.png").has_value());
  EXPECT_FALSE(ZMKBundleImage("pin_red").has_value());
  EXPECT_FALSE(BundleUtil::getMyBundlePath("pin_red").has_value());
  EXPECT_FALSE(StretchImageUtil::getStretchImage("pin_red", CGPoint{1, 1}).has_value());
}

TEST_F(BundleTest, StretchImagesAndFrameSizes) {
  Screen(375, 667, 2, 2);
  Png("pin_red@2x.png", 40);
  // Cap insets are cut to whole numbers, 5.7 to 5 and 9.2 to 9. The size is in points, so 40
  // pixels in a 2x file give 20.
  auto s = StretchImageUtil::getStretchImage("pin_red", CGPoint{5.7, 9.2});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->path, bundle + "/images/pin_red@2x.png");
  EXPECT_EQ(s->leftCapWidth, 5);
  EXPECT_EQ(s->topCapHeight, 9);
  EXPECT_EQ(s->size.width, 20);
  EXPECT_EQ(s->size.height, 20);
  EXPECT_FALSE(StretchImageUtil::getStretchImage("", CGPoint{}).has_value());
  EXPECT_FALSE(StretchImageUtil::getStretchImage("pin_blue", CGPoint{}).has_value());

  // Width and height are settled separately: a zero or negative side takes the image's 20 and a
  // positive one stays, so {-5, 30} gives 20 x 30.
  const struct {
    CGRect rect;
    double w, h;
  } frames[] = {{{{3, 4}, {0, 0}}, 20, 20}, {{{0, 0}, {50, 0}}, 50, 20}, {{{0, 0}, {-5, 30}}, 20, 30},
                {{{0, 0}, {60, 70}}, 60, 70}};
  for (const auto& f : frames) {
    const CGSize size = StretchImageUtil::StretchFrameSize(f.rect, s->size);
    EXPECT_EQ(size.width, f.w);
    EXPECT_EQ(size.height, f.h);
  }
}

TEST_F(BundleTest, StretchImageViews) {
  Screen(375, 667, 2, 2);
  Png("pin_red@2x.png", 40);
  Png("pin_green@2x.png", 24);
  // The rectangle's origin serves as the cap insets and not as a position: {10, 3} gives caps 10
  // and 3 on a view placed at 0, 0. pin_blue has no file, so that row has no highlighted image.
  const struct {
    const char* name;
    const char* highlighted;
    CGRect rect;
    double x, y, w, h;
    bool highlight;
  } rows[] = {
      {"pin_red", "pin_green", {{10, 3}, {0, 0}}, 0, 0, 20, 20, true},
      {"pin_red", "pin_green", {{9, 0}, {50, 0}}, 0, 0, 50, 20, true},
      {"pin_red", "pin_blue", {{4, 4}, {0, 30}}, 0, 0, 20, 30, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rect.size.width);
    auto view = StretchImageUtil::getStretchImageViewWithImageName(r.name, r.highlighted, r.rect);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), (plat::ui::Rect{r.x, r.y, r.w, r.h}));
    ASSERT_NE(view->image(), nullptr);
    EXPECT_EQ(view->image()->leftCapWidth(), static_cast<int>(r.rect.origin.x));
    EXPECT_EQ(view->image()->topCapHeight(), static_cast<int>(r.rect.origin.y));
    // The image keeps its own 20 points even in the row where the view is 50 wide.
    EXPECT_EQ(view->image()->size().width, 20);
    EXPECT_EQ(view->highlightedImage() != nullptr, r.highlight);
    if (r.highlight) {
      EXPECT_EQ(view->highlightedImage()->size().width, 12);
      EXPECT_EQ(view->highlightedImage()->leftCapWidth(), static_cast<int>(r.rect.origin.x));
    }
  }
  // No image at all: an empty view of the rectangle's size.
  auto none = StretchImageUtil::getStretchImageViewWithImageName("pin_blue", "pin_blue", CGRect{{0, 0}, {30, 0}});
  EXPECT_EQ(none->image(), nullptr);
  EXPECT_EQ(none->frame().width(), 30);
}

TEST_F(BundleTest, StretchButtons) {
  Screen(375, 667, 2, 2);
  Png("pin_red@2x.png", 40);
  Png("pin_green@2x.png", 24);
  Png("pin_purple@2x.png", 16);
  // A side left at 0 is taken from the normal image, 20 points; without that image the 24-pixel
  // highlighted one gives 12, and with neither the button has no size. A given side stays, so {80,
  // 0} becomes 80 x 20.
  const struct {
    const char* normal;
    const char* highlighted;
    const char* disabled;
    CGRect rect;
    double w, h;
    bool hasNormal, hasHighlighted, hasDisabled;
  } rows[] = {
      {"pin_red", "pin_green", "pin_purple", {{6, 2}, {0, 0}}, 20, 20, true, true, true},
      {"pin_red", "pin_green", "pin_purple", {{6, 2}, {80, 0}}, 80, 20, true, true, true},
      // No normal image: the highlighted one sizes the button.
      {"pin_blue", "pin_green", "pin_blue", {{3, 3}, {0, 44}}, 12, 44, false, true, false},
      {"pin_blue", "pin_blue", "pin_blue", {{0, 0}, {0, 0}}, 0, 0, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.normal) + " " + r.highlighted + " " + std::to_string(r.rect.size.width));
    auto button = StretchImageUtil::getStretchButtonWithImageName(r.normal, r.highlighted, r.disabled, r.rect);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->buttonType(), plat::ui::ButtonType::kCustom);
    EXPECT_EQ(button->frame(), (plat::ui::Rect{0, 0, r.w, r.h}));
    const unsigned states[] = {plat::ui::kStateNormal, plat::ui::kStateHighlighted, plat::ui::kStateDisabled};
    const bool has[] = {r.hasNormal, r.hasHighlighted, r.hasDisabled};
    for (int i = 0; i < 3; ++i) {
      // A state without its own image shows the normal one: compare with it.
      auto image = button->BackgroundImageForState(states[i]);
      auto normal = button->BackgroundImageForState(plat::ui::kStateNormal);
      // Index 0 is left out because the normal state has nothing to fall back on. Where the normal
      // image is missing as well, this compares null with null.
      if (i > 0 && !has[i]) {
        EXPECT_EQ(image, normal) << i;
        continue;
      }
      ASSERT_EQ(image != nullptr, has[i]) << i;
      if (image) {
        EXPECT_EQ(image->leftCapWidth(), static_cast<int>(r.rect.origin.x));
        EXPECT_EQ(image->topCapHeight(), static_cast<int>(r.rect.origin.y));
      }
    }
  }
}

}  // namespace
