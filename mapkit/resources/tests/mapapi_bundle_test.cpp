// The kit's resource bundle as the build makes it: every picture the map
// view looks up by name is there at the scales its lookups ask for and has
// the shape its user relies on, and the first install from it leaves the
// resource check passing with the shipped files in place.
#include <gtest/gtest.h>

#include "testing/support/test_support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mapkit/engine/control/CustomStyle.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/engine/services/datacfg/ZVDCHEMCfg.h"
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCIDRCfg.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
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
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/kit_files.h"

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

CVString Cv(const std::string& utf8) { return CVString(utf8.c_str()); }

std::string Text(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetAt(i)));
  return out;
}

// A style row as the style engine reads it: its levels, the style ids of
// every level, its records and its colour.
struct RowRead {
  size_t levels = 0;
  std::set<uint32_t> ids;  // held by every level
  size_t records = 0;
  uint32_t background = 0;  // 0xAABBGGRR back from the engine's floats
};

RowRead ReadRow(const std::string& folder, const std::string& file) {
  RowRead out;
  int row = 0;
  while (row < kStyleRowCount && file != StyleRowFileName(row)) ++row;
  EXPECT_LT(row, kStyleRowCount) << file << " is no style row";
  if (row == kStyleRowCount) return out;
  StyleSet set;
  set.styleFolder = Cv(folder);
  EXPECT_TRUE(set.LoadRow(row)) << file;
  const StyleRow& r = set.rows[row];
  out.levels = r.levels.size();
  for (size_t l = 0; l < r.levels.size(); ++l) {
    std::set<uint32_t> ids;
    for (const auto& cell : r.levels[l]) ids.insert(cell.first);
    if (l == 0) out.ids = ids;
    EXPECT_EQ(ids, out.ids) << file << " level " << l;
  }
  out.records = r.records.size();
  auto byte = [](float f) { return static_cast<uint32_t>(f * 255 + 0.5f); };
  out.background = byte(r.background.r) | byte(r.background.g) << 8 | byte(r.background.b) << 16 |
                   byte(r.background.a) << 24;
  return out;
}

// A resource pack as the style engine opens it: its entry names, and its
// style tables read.
std::set<std::string> ReadPack(const std::string& path, std::vector<int32_t>* lineIds) {
  StyleSet set;
  EXPECT_EQ(set.pack.Open(Cv(path)), CResPack::kOpened) << path;
  EXPECT_TRUE(set.LoadTables()) << path;
  for (const tagLineStyle& l : set.lineTable) lineIds->push_back(l.id);
  return std::set<std::string>(set.pack.GetNames().begin(), set.pack.GetNames().end());
}

// A configuration file is read by its holder under its installed name.
std::string InstalledCopy(const std::string& bundleFile, const std::string& name) {
  const std::string folder = testsupport::FreshDir("kit_cfg_" + name) + "/";
  std::ofstream(folder + name + ".cfg", std::ios::binary) << Read(bundleFile);
  return folder;
}

// Every file the bundle ships is read by the engine's loader of its kind,
// and what the loader read is the kit's city: its style rows and packs, its
// data configuration, its indoor files and the custom style index.
TEST_F(MapapiBundle, EveryShippedFileReadsWithTheEnginesLoader) {
  const std::string files = bundle + "files/";
  const peer_mapdata::CityStyleRow city = peer_mapdata::CityRow();
  std::set<uint32_t> cityIds;
  for (const auto& cell : city.cells) cityIds.insert(cell.styleId);
  std::set<uint32_t> trafficIds;
  for (uint32_t road = 0; road < 3; ++road)
    for (uint32_t status = 0; status < 4; ++status) trafficIds.insert(1000 + 100 * road + status);
  const std::set<uint32_t> indoorIds = {peer_mapdata::kIndoorRoomStyle, peer_mapdata::kIndoorSolidRoomStyle,
                                        peer_mapdata::kIndoorShopStyle};
  const int kit = peer_mapdata::kKitCityId;

  std::map<std::string, std::function<void(const std::string&)>> loaders;
  // Style rows: the city's cells at 21 levels (the night rows on a darker
  // ground), the traffic rows' classes and statuses, the indoor row.
  auto cityRow = [&](bool night) {
    return [&, night](const std::string& name) {
      const RowRead r = ReadRow(files, name);
      EXPECT_EQ(r.levels, 21u);
      EXPECT_EQ(r.ids, cityIds);
      EXPECT_EQ(r.records, city.records.size());
      if (night) {
        EXPECT_NE(r.background, city.background);
      } else {
        EXPECT_EQ(r.background, city.background);
      }
    };
  };
  for (const char* day : {"mapstyle.sty", "satellitestyle.sty", "mapstylepoi.sty", "mapstyleroute.sty",
                          "navdaymapstyle.sty", "navdaysatellitestyle.sty", "street.sty", "walkdaymapstyle.sty",
                          "walkdaysatellitestyle.sty", "intermapstyle.sty", "interspecialmapstyle.sty",
                          "mapfootstyle.sty", "busmapstyle.sty", "indoormap.sty"})
    loaders[day] = cityRow(false);
  for (const char* night : {"navnightmapstyle.sty", "navnightsatellitestyle.sty"}) loaders[night] = cityRow(true);
  for (const char* traffic :
       {"trafficstyle.sty", "trafficlightstyle.sty", "navdaytrafficstyle.sty", "navnighttrafficstyle.sty"}) {
    loaders[traffic] = [&](const std::string& name) {
      const RowRead r = ReadRow(files, name);
      EXPECT_EQ(r.levels, 21u);
      EXPECT_EQ(r.ids, trafficIds);
      EXPECT_EQ(r.records, trafficIds.size());
    };
  }
  loaders["indoor/baseindoormap.sty"] = [&](const std::string&) {
    const RowRead r = ReadRow(files + "indoor/", "baseindoormap.sty");
    EXPECT_EQ(r.levels, 22u);
    EXPECT_EQ(r.ids, indoorIds);
    EXPECT_EQ(r.records, 4u);
  };
  // Packs: the frame images, the shops' icon and the traffic pattern; the
  // indoor pack's veil line style.
  loaders["ResPack.rs"] = [&](const std::string& name) {
    std::vector<int32_t> lines;
    const std::set<std::string> names = ReadPack(files + name, &lines);
    for (const std::string e : {"background_grid.png", "roadhat.png", "road.png", "roadhalo.png", "roadhalohat.png",
                                "daysky.png", "nightsky.png", "trafficpattern.png", "SatEmptyMap.jpeg"})
      EXPECT_EQ(names.count(e), 1u) << e;
    EXPECT_EQ(names.count(std::string(peer_mapdata::kCityShopIcon) + ".png"), 1u);
  };
  loaders["indoor/IndoorResPack.rs"] = [&](const std::string& name) {
    std::vector<int32_t> lines;
    const std::set<std::string> names = ReadPack(files + name, &lines);
    EXPECT_EQ(names.count(std::string(peer_mapdata::kIndoorShopIcon) + ".png"), 1u);
    EXPECT_EQ(lines, (std::vector<int32_t>{60, 61, 62}));
  };
  // The data configuration, plain and "_Retina", each read under the name
  // the install gives it.
  for (const char* retina : {"", "_Retina"}) {
    const std::string r = retina;
    loaders["DVDirectory" + r + ".cfg"] = [&, kit](const std::string& name) {
      CZVDCDirectory d;
      ASSERT_EQ(d.Load(Cv(InstalledCopy(files + name, "DVDirectory"))), 1);
      EXPECT_EQ(d.GetDataVersion(), 1);
      ASSERT_EQ(d.GetCities().GetSize(), 1);
      const CZVDCDirectoryRecord& c = d.GetCities()[0];
      EXPECT_EQ(c.m_nId, kit);
      EXPECT_EQ(Text(c.m_strName), "beijing");
      EXPECT_EQ(c.m_nClass, 2);
      EXPECT_EQ(c.m_nTraffic, 1);
      EXPECT_EQ(c.m_nSatellite, 1);
      EXPECT_LT(c.m_nLeft, c.m_nX);
      EXPECT_GT(c.m_nRight, c.m_nX);
      EXPECT_LT(c.m_nBottom, c.m_nY);
      EXPECT_GT(c.m_nTop, c.m_nY);
    };
    loaders["DVSDirectory" + r + ".cfg"] = [&, kit](const std::string& name) {
      CZVDCDirectory d;
      d.Load(Cv(InstalledCopy(files + name, "DVSDirectory")));
      ASSERT_EQ(d.LoadSDirectory(), 1);
      EXPECT_EQ(d.GetSDataVersion(), 1);
      EXPECT_EQ(d.GetSCityCount(), 1);
      EXPECT_NE(d.FindSCity(kit), nullptr);
    };
    loaders["DVHotcity" + r + ".cfg"] = [&, kit](const std::string& name) {
      CZVDCHotcity h;
      ASSERT_EQ(h.Load(Cv(InstalledCopy(files + name, "DVHotcity"))), 1);
      ASSERT_EQ(h.GetCities().GetSize(), 1);
      EXPECT_EQ(h.GetCities()[0].m_nId, kit);
      EXPECT_EQ(Text(h.GetCities()[0].m_strName), "beijing");
    };
    loaders["DVVersion" + r + ".cfg"] = [&](const std::string& name) {
      CZVDCVersion v;
      ASSERT_EQ(v.Load(Cv(InstalledCopy(files + name, "DVVersion"))), 1);
      const CZVDCVersionRecord& l = v.m_local;
      EXPECT_EQ(l.maps, 1);
      EXPECT_EQ(l.itss, 1);
      EXPECT_EQ(l.v_rsc, 1);
      EXPECT_EQ(l.c, 1);
      EXPECT_EQ(l.h, 1);
      EXPECT_EQ(l.didr, 1);
      EXPECT_EQ(l.idrs, 1);
      EXPECT_EQ(l.idrresver, 1);
      EXPECT_EQ(l.idrcfgver, 1);
    };
    loaders["DVHotMap" + r + ".cfg"] = [&, kit](const std::string& name) {
      CZVDCHEMCfg m;
      ASSERT_EQ(m.Load(Cv(InstalledCopy(files + name, "DVHotMap"))), 1);
      EXPECT_EQ(m.GetVersion(), 1);
      ASSERT_EQ(m.GetRecords().GetSize(), 1);
      EXPECT_EQ(m.GetRecords()[0].m_nCityId, kit);
    };
  }
  loaders["indoor/DVIndoor.cfg"] = [&](const std::string&) {
    CZVDCIDRCfg c;
    ASSERT_EQ(c.Load(Cv(files + "indoor/")), 1);
    const peer_mapdata::IndoorCity indoor = peer_mapdata::SyntheticIndoorCity(1);
    const CVArray<CZVDCIDRCfgRecord>& all = c.SearchByName(CVString());
    ASSERT_EQ(static_cast<size_t>(all.GetSize()), indoor.buildings.size());
    for (size_t i = 0; i < indoor.buildings.size(); ++i) {
      const auto& b = indoor.buildings[i];
      EXPECT_EQ(Text(all[static_cast<int>(i)].m_strName), b.name);
      EXPECT_EQ(all[static_cast<int>(i)].m_nLeft, b.x - b.halfWidth);
      EXPECT_EQ(all[static_cast<int>(i)].m_nTop, b.y + b.halfHeight);
    }
  };
  // The custom style index: the city's area, road, building and road name
  // styles under their feature types, every type read.
  loaders["CustomIndex"] = [&](const std::string&) {
    const std::string rules = testsupport::FreshDir("kit_custom") + "/none.json";
    std::ofstream(rules) << "[]";
    CustomStyle custom;
    ASSERT_EQ(custom.Load(Cv(files), Cv(rules)), 1);
    std::map<std::string, int> read;
    for (int f = 0; f < kCustomFeatureCount; ++f)
      if (custom.MapSize(f) > 0) read[CustomStyle::FeatureName(f)] = custom.MapSize(f);
    EXPECT_EQ(read, (std::map<std::string, int>{{"land", 1}, {"building", 1}, {"local", 1}, {"roadlabel", 1}}));
  };

  std::set<std::string> shipped;
  for (const auto& e : fs::recursive_directory_iterator(files))
    if (e.is_regular_file()) shipped.insert(fs::relative(e.path(), files).generic_string());
  EXPECT_EQ(shipped.size(), peer_mapdata::KitFileNames().size());
  for (const std::string& name : shipped) {
    SCOPED_TRACE(name);
    auto loader = loaders.find(name);
    ASSERT_NE(loader, loaders.end()) << "a shipped file no loader reads";
    loader->second(name);
  }
  for (const auto& l : loaders) EXPECT_EQ(shipped.count(l.first), 1u) << l.first << " is not shipped";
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
