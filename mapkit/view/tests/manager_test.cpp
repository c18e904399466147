/*
 * Checks how the view manager builds init bundles, hands out map controls, copes with refused or
 * failed ones and installs its resource files. The first surface gets a control created directly;
 * later surfaces get controls derived from it, and the recording controls keep the parent and init
 * text that show which path was taken. Tests that need a manager not yet used in the process skip
 * themselves otherwise, and the install cases run in child processes. The documents folder on disk
 * is shared state, so tests that depend on its contents prepare them first.
 */
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/config/systemConfigModel.h"
#include "mapkit/view/tests/view_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/foundation/backup.h"
#include "platform/plist/plist.h"

namespace view_test {
namespace {

using ManagerTest = ViewTest;

// The returned path ends in a slash, and callers append names such as "cfg/" straight to it.
std::string Documents() {
  CVString path;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(path);
  return ZMUtf8(path);
}
std::string Caches() {
  CVString path;
  _zenmo_vi::CVDeviceAPI::GetCachesPath(path);
  return ZMUtf8(path);
}

// Goes through the bundle's own serialisation, so the checks see the same text form that the
// controls record at Init. Text that is not valid JSON makes the parser throw and fails the test.
nlohmann::json BundleJson(const CVBundle& b) {
  CVString text;
  b.SerializeToString(text);
  return nlohmann::json::parse(ZMUtf8(text));
}

// Collecting the keys as a set allows an exact comparison, which catches an unexpected extra key
// as well as a missing one.
std::set<std::string> Keys(const nlohmann::json& j) {
  std::set<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  return keys;
}

// The view size is the screen less 20 points of height, times the scale, cut to whole pixels: 414
// x 736 at 3.1 gives 1283 and 716 * 3.1 = 2219. ndpi is 163 * scale, cut likewise, so 3.1 gives
// 505. fdpi moves in steps instead: 320 at both 2 and 3.0, but 401 at 3.1. Scale 1 uses the "l/"
// folders and the larger scales "h/".
TEST_F(ManagerTest, InitBundlesByScaleScreenAndControl) {
  struct Row {
    double scale, width, height;
    bool first;
    const char* cls;
    int cx, cy, ndpi;
    double fdpi;
  } rows[] = {
      {1, 375, 667, true, "l/", 375, 647, 163, 160},   {2, 320, 480, true, "h/", 640, 920, 326, 320},
      {3.0, 375, 667, true, "h/", 1125, 1941, 489, 320}, {3.1, 414, 736, true, "h/", 1283, 2219, 505, 401},
      {2, 375, 667, false, "h/", 750, 1294, 326, 320},
  };
  const std::string d = Documents(), c = Caches();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scale);
    plat::settings::Set("device.screen_scale", r.scale);
    plat::settings::Set("device.screen_width", r.width);
    plat::settings::Set("device.screen_height", r.height);
    const nlohmann::json j = BundleJson(ZMMapViewManager::MapControlInitBundle(r.first, ""));
    std::set<std::string> want = {"cfgdataroot", "vmpdataroot", "tmpdataroot", "tmpdatapast", "importroot",
                                  "stylerespath", "viewsize", "ndpi", "fdpi", "maptmpmax", "domtmpmax",
                                  "itstmpmax", "ssgtmpmax"};
    // Only the bundle for a first control names this folder; later tests use the key to tell a
    // first control from a derived one.
    if (r.first) want.insert("idrdataroot");
    // The style path passed in was empty, so this exact match also shows that no custom style key
    // is added.
    EXPECT_EQ(Keys(j), want);
    EXPECT_EQ(j["cfgdataroot"], d + "cfg/" + r.cls);
    if (r.first) {
      EXPECT_EQ(j["idrdataroot"], d + "cfg/idrres/");
    }
    EXPECT_EQ(j["vmpdataroot"], d + "vmp/" + r.cls);
    // Downloaded map data and its older location lie under the caches folder, while the other
    // roots lie under documents.
    EXPECT_EQ(j["tmpdataroot"], c + "OnlineMapCache/");
    EXPECT_EQ(j["tmpdatapast"], c + "vmp/" + r.cls);
    EXPECT_EQ(j["importroot"], d + "ZenmoMap/vmp/" + r.cls);
    EXPECT_EQ(j["stylerespath"], d + "cfg/a/");
    EXPECT_EQ(j["viewsize"]["cx"], r.cx);
    EXPECT_EQ(j["viewsize"]["cy"], r.cy);
    EXPECT_EQ(j["ndpi"], r.ndpi);
    EXPECT_DOUBLE_EQ(j["fdpi"].get<double>(), r.fdpi);
    EXPECT_EQ(j["maptmpmax"], 20971520);
    EXPECT_EQ(j["domtmpmax"], 52428800);
    EXPECT_EQ(j["itstmpmax"], 5242880);
    EXPECT_EQ(j["ssgtmpmax"], 52428800);
  }
}

// An existing file goes into the bundle, an empty path is left out silently, and a path to a
// missing file is left out with one log line.
TEST_F(ManagerTest, CustomStylePathInTheInitBundle) {
  // The space and the non-ASCII letters in the name show that the path survives conversion to the
  // engine's string type and back.
  const std::string existing = testsupport::FreshDir("style") + "/custom 样式.json";
  std::ofstream(existing) << "{}";
  const std::string missing = testsupport::FreshDir("nostyle") + "/gone.json";
  struct Row {
    std::string path;
    bool present;
    bool logged;
  } rows[] = {{existing, true, false}, {"", false, false}, {missing, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // The log line is counted per row, so lines from earlier rows have to go.
    lines.clear();
    const nlohmann::json j = BundleJson(ZMMapViewManager::MapControlInitBundle(true, r.path));
    EXPECT_EQ(j.contains("customconfigfilepath"), r.present);
    if (r.present) {
      EXPECT_EQ(j["customconfigfilepath"], r.path);
    }
    EXPECT_EQ(Lines("文件不存在：" + r.path), r.logged ? 1 : 0);
  }
  // Unset on the manager: a derived control's bundle has none either.
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto s1 = Surface("s1");
  auto s2 = Surface("s2");
  EXPECT_EQ(nlohmann::json::parse(Rec(s2)->initJson.at(0)).contains("customconfigfilepath"), false);
  // The manager's path is read when a control is created, so s3 gets it although s2, made just
  // before, did not.
  m->setCustomMapStyleJsonFilePath(existing);
  auto s3 = Surface("s3");
  EXPECT_EQ(nlohmann::json::parse(Rec(s3)->initJson.at(0))["customconfigfilepath"], existing);
}

TEST_F(ManagerTest, FirstControlMarksDataFoldersExcludedFromBackup) {
  const std::string d = Documents();
  // The folders must be there before the surface is created, because creating the first control is
  // what marks them.
  for (const char* f : {"cfg", "vmp", "ZenmoMap"}) std::filesystem::create_directories(d + f);
  auto s1 = Surface("s1");
  ASSERT_NE(s1->ctrl->getCMapControl(), nullptr);
  for (const char* f : {"cfg", "vmp", "ZenmoMap"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(plat::foundation::IsExcludedFromBackup(d + f));
  }
}

// Follows the controls through a full life: first, derived, asked for again, all surfaces removed,
// and a new first one after the old is released. Made() lists the controls in order of creation,
// so its size shows whether a call created one.
TEST_F(ManagerTest, HandsOutFirstDerivedAndRepeatedControls) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  EXPECT_FALSE(m->hadCreatedFirstCMapControl());
  auto s1 = Surface("s1");
  ASSERT_EQ(RecordingMapControl::Made().size(), 1u);
  RecordingMapControl* first = RecordingMapControl::Made()[0];
  EXPECT_EQ(s1->ctrl->getCMapControl(), first);
  EXPECT_EQ(m->getFirstCMapControl(), first);
  EXPECT_TRUE(m->hadCreatedFirstCMapControl());
  EXPECT_EQ(first->CallsStartingWith("Init").size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(first->initJson[0]).contains("idrdataroot"));
  // Kept for comparison: the manager goes on using this one observer for derived controls and even
  // for the later replacement of the first control.
  const auto* relay = m->mapMsgObserver();
  ASSERT_NE(relay, nullptr);

  // Second surface: a control of its own, derived from the first.
  auto s2 = Surface("s2");
  ASSERT_EQ(RecordingMapControl::Made().size(), 2u);
  RecordingMapControl* second = RecordingMapControl::Made()[1];
  EXPECT_EQ(s2->ctrl->getCMapControl(), second);
  EXPECT_EQ(second->parent, first);
  EXPECT_EQ(first->CallsStartingWith("CreateMapControl").size(), 1u);
  ASSERT_EQ(second->initJson.size(), 1u);
  EXPECT_FALSE(nlohmann::json::parse(second->initJson[0]).contains("idrdataroot"));
  EXPECT_EQ(m->mapMsgObserver(), relay);

  // Asking again: the same controls, no Init.
  EXPECT_EQ(m->getCMapControlWithMapView(s1), first);
  EXPECT_EQ(m->getCMapControlWithMapView(s2), second);
  EXPECT_EQ(first->initJson.size(), 1u);
  EXPECT_EQ(second->initJson.size(), 1u);
  EXPECT_EQ(RecordingMapControl::Made().size(), 2u);
  EXPECT_EQ(m->getmapViewList().size(), 2u);
  EXPECT_FALSE(m->addMapViewInManager(s1));

  // All surfaces gone while the first control lives: the next is derived.
  EXPECT_TRUE(m->removeMapViewInManager(s1));
  EXPECT_TRUE(m->removeMapViewInManager(s2));
  EXPECT_FALSE(m->removeMapViewInManager(s2));
  auto s3 = Surface("s3");
  ASSERT_EQ(RecordingMapControl::Made().size(), 3u);
  EXPECT_EQ(RecordingMapControl::Made()[2]->parent, first);
  EXPECT_EQ(first->CallsStartingWith("CreateMapControl").size(), 2u);

  // The first control's last reference goes: the flag clears and the next
  // surface (with none listed) gets a new first control.
  EXPECT_TRUE(m->removeMapViewInManager(s3));
  // The controller held the last reference to the first control, so it is released here even
  // though derived controls are still alive. The manager must then forget its pointer, or s4 would
  // be derived from a released control.
  s1->ctrl.reset();
  EXPECT_TRUE(first->released);
  EXPECT_FALSE(m->hadCreatedFirstCMapControl());
  EXPECT_EQ(m->getFirstCMapControl(), nullptr);
  s2->ctrl.reset();
  EXPECT_TRUE(second->released);
  s3->ctrl.reset();
  auto s4 = Surface("s4");
  ASSERT_EQ(RecordingMapControl::Made().size(), 4u);
  RecordingMapControl* again = RecordingMapControl::Made()[3];
  // No parent and an "idrdataroot" key together show that s4 took the path for a first control.
  EXPECT_EQ(again->parent, nullptr);
  EXPECT_EQ(s4->ctrl->getCMapControl(), again);
  EXPECT_TRUE(nlohmann::json::parse(again->initJson.at(0)).contains("idrdataroot"));
  EXPECT_EQ(m->mapMsgObserver(), relay);
}

// A stand-in identity for a public map view (the class comes later).
std::shared_ptr<ZMKMapView> PublicView(const std::shared_ptr<int>& owner) {
  // The aliasing constructor shares the owner's lifetime but stores the cast pointer. Two calls
  // with the same owner therefore compare equal, which is all the lookup needs. The pointer must
  // never be dereferenced, as an int lies behind it.
  return std::shared_ptr<ZMKMapView>(owner, reinterpret_cast<ZMKMapView*>(owner.get()));
}

TEST_F(ManagerTest, FindsTheControlOfAPublicMapView) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto o1 = std::make_shared<int>(1), o2 = std::make_shared<int>(2), o3 = std::make_shared<int>(3);
  auto s1 = Surface("s1");
  auto s2 = Surface("s2");
  s1->publicView = PublicView(o1);
  s2->publicView = PublicView(o2);
  // A new pointer is made from the same owner, so the match rests on the address and not on one
  // particular shared_ptr.
  EXPECT_EQ(m->getCMapControlWithZMKMapView(PublicView(o2)), s2->ctrl->getCMapControl());
  EXPECT_EQ(m->getCMapControlWithZMKMapView(PublicView(o1)), s1->ctrl->getCMapControl());
  EXPECT_EQ(m->getCMapControlWithZMKMapView(PublicView(o3)), nullptr);
  // A null view must not match a surface; it yields no control.
  EXPECT_EQ(m->getCMapControlWithZMKMapView(nullptr), nullptr);
}

TEST_F(ManagerTest, RefusingRegistryHandsOutNothingInAFreshProcess) {
  if (!testsupport::FreshProcess()) GTEST_SKIP() << "the manager keeps the message observer of its first control";
  RecordingMapControl::SetRefuse(true);
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  // The surface is built by hand so that the test itself makes the request that is refused.
  auto s = std::make_shared<TestSurface>("s", &log);
  EXPECT_EQ(m->getCMapControlWithMapView(s), nullptr);
  EXPECT_EQ(m->creatFirstMapControl(), nullptr);
  // A refused request must not leave its surface listed; otherwise the manager would hold a view
  // without a control.
  EXPECT_TRUE(m->getmapViewList().empty());
  EXPECT_FALSE(m->hadCreatedFirstCMapControl());
  EXPECT_EQ(m->mapMsgObserver(), nullptr);
  // A surface whose controller got nothing does nothing.
  auto c = std::make_shared<MapController>();
  // A controller without a control stays usable: drawing returns false and calls nothing.
  c->initMapControl(s);
  EXPECT_EQ(c->getCMapControl(), nullptr);
  EXPECT_FALSE(c->draw());
}

TEST_F(ManagerTest, FailedInitIsLoggedAndMarkedWithoutHarmingOthers) {
  // Set before the surface is created, because Init runs during creation and takes its result from
  // this script.
  RecordingMapControl::NextScript().initResult = 0;
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto s1 = Surface("s1");
  EXPECT_EQ(Lines("引擎初始化失败"), 1);
  RecordingMapControl* first = Rec(s1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(m->isMapControlFailed(first));
  // A control that failed to initialise is still handed out and its surface stays listed; the
  // failed mark is what holds back later work.
  EXPECT_EQ(m->getmapViewList().size(), 1u);
  // From here on, sizing, status, drawing, zoom and gesture calls are tried in turn. None may
  // reach the failed control, as the empty call lists below confirm.
  s1->ctrl->initMapControlWithSize(CGSize{375, 667});
  ZMMapStatus z = s1->ctrl->getMapStatus();
  z.fLevel = 15;
  s1->ctrl->setMapStatus(z);
  EXPECT_FALSE(s1->ctrl->draw());
  EXPECT_FALSE(s1->ctrl->zoomIn());
  EXPECT_EQ(s1->ctrl->handleMessage(MapGestureZoomRotate, kGestureZoom, 10000), 0);
  EXPECT_TRUE(first->CallsStartingWith("SetMapStatus").empty());
  EXPECT_TRUE(first->CallsStartingWith("Draw").empty());
  EXPECT_TRUE(first->CallsStartingWith("AddLayer").empty());

  // A derived control that initialises draws and takes statuses.
  first->script.initResult = 1;
  auto s2 = Surface("s2");
  RecordingMapControl* second = Rec(s2);
  EXPECT_FALSE(m->isMapControlFailed(second));
  // The count is still 1, so the second control logged no failure of its own.
  EXPECT_EQ(Lines("引擎初始化失败"), 1);
  s2->ctrl->initMapControlWithSize(CGSize{375, 667});
  EXPECT_TRUE(s2->ctrl->draw());
  EXPECT_EQ(second->CallsStartingWith("SetMapStatus").size(), 1u);
  EXPECT_EQ(second->CallsStartingWith("Draw").size(), 1u);
}

// Writes the resource files into the documents folder: "complete", one
// "empty" file, one starting with a "zero" unit, or one "missing".
void WriteResources(const std::string& kind) {
  // All eight files are first written afresh, which undoes damage left by an earlier row. Then one
  // file is spoiled, enough to make the whole set incomplete.
  const std::string d = Documents();
  std::filesystem::create_directories(d + "cfg/a");
  std::filesystem::create_directories(d + "cfg/h");
  const std::vector<std::string> files = {"cfg/a/ResPack.rs",    "cfg/a/mapstyle.sty",  "cfg/a/satellitestyle.sty",
                                          "cfg/a/trafficstyle.sty", "cfg/h/DVDirectory.cfg", "cfg/h/DVHotcity.cfg",
                                          "cfg/h/DVVersion.cfg", "cfg/h/DVHotMap.cfg"};
  for (const std::string& f : files) std::ofstream(d + f, std::ios::binary) << "data";
  const std::string victim = d + "cfg/h/DVVersion.cfg";
  if (kind == "empty") std::ofstream(victim, std::ios::binary | std::ios::trunc);
  // The explicit length of 6 is needed: built from the literal alone, the string would end at its
  // first zero byte and the file would be empty, repeating the "empty" case.
  if (kind == "zero") std::ofstream(victim, std::ios::binary | std::ios::trunc) << std::string("\0\0more", 6);
  if (kind == "missing") std::filesystem::remove(victim);
}

TEST(ManagerResources, InstallByCompletenessAndStoredVersionInAFreshProcess) {
  // Each row runs in a child process: the class initialisation runs once.
  // The children fork from this one, which must not have run it yet.
  if (!testsupport::FreshProcess()) GTEST_SKIP() << "the manager's class initialisation runs once in a process";
  // Resources are installed unless the set is complete and the stored version is already 1.700000.
  // An incomplete set is installed in every case, and the new version is stored even then.
  struct Row {
    const char* files;
    const char* stored;  // "" none
    bool installs;
  } rows[] = {
      {"complete", "", true},  {"complete", "1.600000", true},  {"complete", "1.700000", false},
      {"empty", "", true},     {"empty", "1.600000", true},     {"empty", "1.700000", true},
      {"zero", "", true},      {"zero", "1.600000", true},      {"zero", "1.700000", true},
      {"missing", "", true},   {"missing", "1.600000", true},   {"missing", "1.700000", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.files) + " " + r.stored);
    // The child's memory is separate but its files are not, so it clears what earlier rows left on
    // disk. Removing "cfg/idrres" makes its later presence proof of an install. The configuration
    // is initialised again after its file is deleted, so that no old version remains loaded.
    EXPECT_EXIT(
        {
          testsupport::VirtualTime t;
          plat::settings::Set("device.screen_scale", 2);
          std::vector<std::string> logged;
          plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { logged.push_back(l); });
          WriteResources(r.files);
          const std::string d = Documents();
          std::filesystem::remove_all(d + "cfg/idrres");
          auto config = systemConfigModel::getInstance();
          config->init();
          std::filesystem::remove(config->path());  // an earlier row's version
          config->init();
          if (*r.stored) config->setStringValue(r.stored, "respackversion");
          ZMMapViewManager::sharedInstance();
          const bool installed = std::filesystem::exists(d + "cfg/idrres");
          const nlohmann::json stored = plat::plist::ReadFile(config->path()).value_or(nlohmann::json());
          const bool complete = std::string(r.files) == "complete";
          int incomplete = 0;
          for (const std::string& l : logged) {
            // Counted before checkMapResouce is called again below, so a line logged by that call
            // cannot disturb the expected count of one or none.
            incomplete += l == "地图所需资源文件不完整，请根据开发指南正确添加mapapi.bundle文件" ? 1 : 0;
          }
          const bool ok = installed == r.installs &&
                          (r.installs ? stored.value("respackversion", "") == "1.700000" : true) &&
                          incomplete == (complete ? 0 : 1) && ZMMapViewManager::checkMapResouce() == complete;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A file counts as empty when its path is empty, when it is missing, a directory or of zero
// length, or when its first two bytes are both zero. A single byte of content is enough to count
// as filled.
TEST(ManagerFiles, EmptyFileCheck) {
  const std::string dir = testsupport::FreshDir("files") + "/";
  std::ofstream(dir + "one", std::ios::binary) << "x";
  std::ofstream(dir + "text", std::ios::binary) << "ab";
  std::ofstream(dir + "zero", std::ios::binary) << std::string("\0\0ab", 4);
  // One zero byte followed by a letter is not empty, so both bytes have to be tested together. The
  // length is given because the string starts with a zero byte.
  std::ofstream(dir + "highzero", std::ios::binary) << std::string("\0a", 2);
  std::ofstream(dir + "empty", std::ios::binary);
  struct Row {
    std::string path;
    bool empty;
  } rows[] = {{"", true},          {dir + "none", true}, {dir + "empty", true},    {dir + "zero", true},
              {dir + "one", false}, {dir + "text", false}, {dir + "highzero", false}, {dir, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(ZMMapViewManager::checkFileIsEmpty(ZMFromUtf8(r.path)), r.empty);
  }
}

}  // namespace
}  // namespace view_test
