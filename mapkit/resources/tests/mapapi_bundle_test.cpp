// The kit's resource bundle as the build makes it: every picture the map
// view looks up by name is there at the scales its lookups ask for and has
// the shape its user relies on, and the first install from it leaves the
// resource check passing with the shipped files in place.
#include <gtest/gtest.h>

#include "testing/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/engine/services/config/systemConfigModel.h"
#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/log.h"
#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapview/kit_bundle.h"

using namespace _zenmo_framework;

namespace mapapi_bundle {
namespace {

namespace fs = std::filesystem;

// The names the map view's pictures are looked up by through the scale
// rules (pins, callout halves, compass, logo, location pictures).
const char* const kScaledImages[] = {
    "pin_red",         "pin_green",     "pin_purple",
    "icon_paopao_middle_left", "icon_paopao_middle_left_highlighted", "icon_paopao_middle_right",
    "icon_paopao_middle_right_highlighted", "icon_compass", "icon_compass_background",
    "zenmomap_logo",   "icon_center_point", "kvela_icon_location_fixed",
    "icon_cellphone",  "icon_cellphone2",   "direction_wheel",
};
// The pictures looked up by their plain file only (location marker, line
// textures).
const char* const kPlainFiles[] = {"images/icon_center_point.png", "images/kvela_icon_location_fixed.png",
                                   "images/line_texture.png",      "images/lineDashTexture.png",
                                   "images/icon_line_nofocus.png"};

plat::graphics::Image Load(const std::string& path) {
  plat::graphics::Image image;
  std::string error;
  EXPECT_TRUE(plat::graphics::DecodeImageFile(path, &image, &error)) << path << ": " << error;
  return image;
}

uint8_t Alpha(const plat::graphics::Image& i, int x, int y) {
  return i.rgba[(static_cast<size_t>(y) * i.width + x) * 4 + 3];
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MapapiBundle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(mapview_testing::InstallKitBundle(&error)) << error;
    bundle = plat::foundation::BundleResourceDir() + "/mapapi.bundle/";
  }
  std::string bundle;
};

TEST_F(MapapiBundle, EveryPictureIsFoundAtTheScaleItsLookupAsks) {
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    plat::settings::Set("device.screen_scale", scale);
    // A 3x screen reports 3.5 and finds no 3x picture: the 2x one serves.
    const std::string suffix = scale == 1 ? ".png" : "@2x.png";
    for (const char* name : kScaledImages) {
      const auto path = ZMKBundleImage(name);
      ASSERT_TRUE(path.has_value()) << name;
      EXPECT_EQ(*path, bundle + "images/" + name + suffix);
      const auto compass = BundleUtil::getMyBundlePath(name);
      ASSERT_TRUE(compass.has_value()) << name;
      EXPECT_TRUE(fs::is_regular_file(*compass)) << *compass;
    }
  }
  for (const char* file : kPlainFiles) {
    const auto path = ZMKBundleResourcePath(file);
    ASSERT_TRUE(path.has_value()) << file;
    EXPECT_GT(Load(*path).width, 0) << file;
  }
  // Each 2x picture is the 1x one at twice the pixels.
  for (const char* name : kScaledImages) {
    const auto one = Load(bundle + "images/" + name + ".png");
    const auto two = Load(bundle + "images/" + name + "@2x.png");
    EXPECT_EQ(two.width, one.width * 2) << name;
    EXPECT_EQ(two.height, one.height * 2) << name;
  }
}

TEST_F(MapapiBundle, PinsEndInATipAtTheBottomMiddle) {
  for (const char* pin : {"pin_red", "pin_green", "pin_purple"}) {
    for (const char* suffix : {".png", "@2x.png"}) {
      SCOPED_TRACE(std::string(pin) + suffix);
      const auto i = Load(bundle + "images/" + pin + suffix);
      ASSERT_GT(i.width, 8);
      const int mid = i.width / 2, bottom = i.height - 1;
      // Something is drawn next to the middle in the last rows...
      int tip = 0;
      for (int y = bottom - 1; y <= bottom; ++y)
        for (int x = mid - 1; x <= mid; ++x) tip = std::max<int>(tip, Alpha(i, x, y));
      EXPECT_GT(tip, 40);
      // ...and nothing at the sides there: the picture narrows to its tip.
      for (int x : {0, 1, i.width / 4, i.width - 1 - i.width / 4, i.width - 2, i.width - 1})
        EXPECT_EQ(Alpha(i, x, bottom), 0) << x;
      // The head is opaque in the upper third.
      EXPECT_EQ(Alpha(i, mid, i.height / 4), 255);
    }
  }
}

TEST_F(MapapiBundle, LineTexturesLieAcrossAndAlongTheLine) {
  const auto solid = Load(bundle + "images/line_texture.png");
  const auto dash = Load(bundle + "images/lineDashTexture.png");
  const auto nofocus = Load(bundle + "images/icon_line_nofocus.png");
  for (const auto* t : {&solid, &dash, &nofocus}) {
    // Opaque across the middle, softer at the two sides (u 0 and 1).
    EXPECT_EQ(Alpha(*t, t->width / 2, 0), 255);
    EXPECT_LT(Alpha(*t, 0, 0), 255);
    EXPECT_LT(Alpha(*t, t->width - 1, 0), 255);
  }
  // Along the line the dash is drawn for its first half and clear after.
  EXPECT_EQ(Alpha(dash, dash.width / 2, dash.height / 4), 255);
  EXPECT_EQ(Alpha(dash, dash.width / 2, dash.height * 3 / 4), 0);
  EXPECT_EQ(Alpha(solid, solid.width / 2, solid.height - 1), 255);
  // The built-in textures are tinted by the line's colour: white; the
  // unfocused one is grey.
  EXPECT_EQ(solid.rgba[(solid.width / 2) * 4], 255);
  EXPECT_LT(nofocus.rgba[(nofocus.width / 2) * 4], 200);
}

// A standard bubble over the bundle's halves: as high as the halves, its
// picture stretched to the text's width, the pointer's tip at the middle of
// its bottom edge and the body filled across the whole width.
TEST_F(MapapiBundle, CalloutHalvesStretchToTheBubbleAndPointAtItsAnchor) {
  plat::settings::Set("device.screen_scale", 2);
  auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 400, 200});
  window->MakeKeyAndVisible();
  for (const std::string title : {"x", "一个相当长的机构名称在这里显示"}) {
    SCOPED_TRACE(title);
    auto bubble = ZMKActionPaopaoView::init();
    bubble->setText(title, std::nullopt);
    window->AddSubview(bubble);
    bubble->showAtPoint(plat::ui::Point{200, 120});
    const plat::ui::Rect f = bubble->frame();
    EXPECT_EQ(f.height(), 49);
    EXPECT_GE(f.width(), 86);
    auto shot = bubble->Snapshot();
    ASSERT_NE(shot, nullptr);
    const plat::graphics::Image& px = shot->bitmap();
    const int w = px.width, h = px.height;
    ASSERT_EQ(h, 98);
    // The body is opaque from end to end at mid-height.
    for (int x = 4; x < w - 4; x += 3) EXPECT_EQ(Alpha(px, x, 40), 255) << x;
    // Below the body only the pointer: its tip at the middle, clear at the sides.
    EXPECT_GT(Alpha(px, w / 2, h - 4), 100);
    EXPECT_EQ(Alpha(px, 8, h - 4), 0);
    EXPECT_EQ(Alpha(px, w - 8, h - 4), 0);
    bubble->RemoveFromSuperview();
  }
}

// The first map view's set-up installs the bundle's shipped files: the
// resource check passes and says nothing, on both screen classes.
class MapapiInstall : public MapapiBundle, public ::testing::WithParamInterface<int> {};

TEST_P(MapapiInstall, TheResourceCheckPassesAfterTheFirstInstallInAFreshProcess) {
  if (!testsupport::FreshProcess()) GTEST_SKIP() << "the map view manager installs the resources at its creation, once in a process";
  const int scale = GetParam();
  plat::settings::Set("device.screen_scale", scale);
  ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
  std::vector<std::string> logged;
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { logged.push_back(l); });
  const std::string docs = plat::foundation::DocumentsDir() + "/";
  EXPECT_FALSE(ZMMapViewManager::checkMapResouce());
  ZMMapViewManager::sharedInstance();
  plat::foundation::SetLogCaptureForTesting(nullptr);
  EXPECT_TRUE(ZMMapViewManager::checkMapResouce());
  for (const std::string& l : logged) EXPECT_EQ(l.find("资源文件不完整"), std::string::npos) << l;

  const std::string files = bundle + "files/";
  const std::string cls = scale > 1 ? "h/" : "l/";
  const std::string retina = scale > 1 ? "_Retina" : "";
  struct Installed {
    std::string source, target;
  };
  std::vector<Installed> installed = {{"ResPack.rs", "a/ResPack.rs"},
                                      {"mapstyle.sty", "a/mapstyle.sty"},
                                      {"satellitestyle.sty", "a/satellitestyle.sty"},
                                      {"trafficstyle.sty", "a/trafficstyle.sty"},
                                      {"indoor/baseindoormap.sty", "idrres/baseindoormap.sty"},
                                      {"indoor/DVIndoor.cfg", "idrres/DVIndoor.cfg"},
                                      {"indoor/IndoorResPack.rs", "idrres/ResPackIndoorMap.rs"},
                                      {"CustomIndex", "a/CustomIndex"}};
  for (const char* c : {"DVSDirectory", "DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"})
    installed.push_back({std::string(c) + retina + ".cfg", cls + c + ".cfg"});
  for (const Installed& i : installed) {
    const std::string shipped = Read(files + i.source);
    EXPECT_GT(shipped.size(), 1u) << i.source;
    EXPECT_EQ(Read(docs + "cfg/" + i.target), shipped) << i.target;
  }
  EXPECT_EQ(systemConfigModel::getInstance()->getStringValuebyKey("respackversion"), 1.7f);
}

INSTANTIATE_TEST_SUITE_P(ScreenClasses, MapapiInstall, ::testing::Values(1, 2));

}  // namespace
}  // namespace mapapi_bundle
