// Commands from a background queue while main makes and destroys map views,
// an import waits for its answers and the global queue installs: meant to
// run clean under ThreadSanitizer, and every command holds a control that
// main may let go meanwhile.
#include <filesystem>
#include <thread>

#include "mapkit/view/MapController.h"
#include "mapkit/view/offline/tests/offline_fixture.h"
#include "platform/foundation/paths.h"
#include "testing/peers/mapdata/zip_writer.h"

namespace offline_test {
namespace {

class Surface : public MapView {
 public:
  std::shared_ptr<MapController> controller() override { return ctrl; }
  CGRect frame() override { return CGRect{{0, 0}, {100, 100}}; }
  bool isMapLoadFinish() override { return true; }
  std::shared_ptr<MapController> ctrl;
};

class OfflineThreadsTest : public OfflineTest {};

TEST_F(OfflineThreadsTest, CommandsViewsImportAndInstallsTogether) {
  json packages = json::array();
  for (int id = 1; id <= 4; ++id)
    packages.push_back({{"id", id}, {"name", "c"}, {"status", id == 1 ? 3 : 1}, {"ratio", 40}, {"mapoldsize", 10}});
  Script().downloadList = {{"dataset", packages}};
  for (const json& p : packages) Script().cityInfo[p["id"].get<int>()] = p;
  Script().cityList = {{"dataset", {{{"id", 1}, {"name", "c"}, {"cty", 1}, {"child", packages}}}}};
  Script().importPosts = {{101, 0}, {6, 1}};
  auto map = ZMKOfflineMap::Create();
  ASSERT_TRUE(map);
  auto recorder = std::make_shared<PublicRecorder>();
  map->setDelegate(recorder);

  const std::string docs = plat::foundation::DocumentsDir() + "/";
  std::filesystem::create_directories(docs);
  for (const char* z : {"a.zip", "b.zip"})
    ASSERT_TRUE(peer_mapdata::WriteZipFile(docs + z, {{std::string("ZenmoMap/vmp/h/") + z + ".dat_svc", "data"}}));

  std::atomic<int> commandsDone{0};
  auto queue = plat::dispatch::CreateSerial("offline.commands");
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    queue->Async([map, i, &commandsDone] {
      const int id = 1 + i % 4;
      map->start(id);
      map->pause(id);
      map->getAllUpdateInfo();
      map->getUpdateInfo(id);
      map->getOfflineCityList();
      ++commandsDone;
    });
  }
  std::atomic<bool> importDone{false};
  std::thread importer([&] {
    LocalMap::currentInstance()->localMapImport()->importLocalMap();
    importDone = true;
  });
  // Main: views come and go, and downloads finish now and then.
  std::vector<std::shared_ptr<Surface>> views;
  int round = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    if (round % 3 == 0) _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, 12, 0, nullptr);
    if (round % 2 == 0) {
      auto s = std::make_shared<Surface>();
      s->ctrl = std::make_shared<MapController>();
      s->ctrl->initMapControl(s);
      views.push_back(s);
    } else if (!views.empty()) {
      ZMMapViewManager::sharedInstance()->removeMapViewInManager(views.front());
      views.front()->ctrl.reset();
      views.erase(views.begin());
    }
    ++round;
    plat::dispatch::RunUntilIdle();
    return commandsDone.load() == kRounds && importDone.load() && round > 20;
  }, 60000));
  importer.join();
  // The import ran to its end with the public object's answers.
  EXPECT_EQ(LocalMap::currentInstance()->localMapImport()->threadState(), 0);
  std::vector<std::string> seen = recorder->Seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "1 2");
  int installs = 0;
  for (const std::string& c : OfflineControl::Take()) installs += c == "Import 1 0";
  EXPECT_GT(installs, 0);
  for (auto& v : views) {
    ZMMapViewManager::sharedInstance()->removeMapViewInManager(v);
    v->ctrl.reset();
  }
  queue.reset();
}

}  // namespace
}  // namespace offline_test
