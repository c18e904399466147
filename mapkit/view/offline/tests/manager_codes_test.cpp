// The facade's commands on the real map control: the command codes the
// offline manager's side (a recording data facade) receives for each.
#include <filesystem>
#include <functional>
#include <map>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/view/offline/tests/offline_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "testing/mapframe/mapframe.h"

namespace offline_test {
namespace {

// Checks which numbered commands LocalMap sends for its public calls. SetUp registers a recording
// facade before it takes the LocalMap instance, and installs a handler that answers record lookups
// from the fixture's own map. The test makes the map control, waits until the engines are up and
// the recording facade exists, then runs a table of calls and compares return value and recorded
// codes row by row. The handler captures the fixture, so TearDown has to drop it before the
// fixture goes away.
class ManagerCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartKit();
    if (HasFatalFailure()) return;
    ASSERT_EQ(mapframe::RecordingFacade::Register(), VI_S_OK);
    CVString documents;
    _zenmo_vi::CVDeviceAPI::GetDocumentsPath(documents);
    std::filesystem::create_directories(ZMUtf8(documents) + "cfg/a/");
    mapview_testing::WriteFramePack(ZMUtf8(documents) + "cfg/a/");
    // 201 answers the records below; every other command 1.
    mapframe::RecordingFacade::SetCommandHandler([this](int action, void* arg, void* out) {
      // Answering 1 makes a sent command count as accepted, so a false result in the table comes
      // from the facade's own decision or from the looked-up record.
      if (action != 201) return 1;
      // The caller passes the address of a pointer to its own record. The handler fills that
      // record in place, or sets the pointer to null for an unknown id.
      auto** target = static_cast<CZVDCUserdatRecord**>(out);
      auto it = records.find(*static_cast<int*>(arg));
      if (it == records.end()) {
        *target = nullptr;
        return 0;
      }
      (*target)->m_local.m_nCityId = it->first;
      (*target)->m_local.m_nStatus = it->second.first;
      (*target)->m_local.m_nRatio = it->second.second;
      return 1;
    });
    facade = LocalMap::getLocalMapInstance();
  }
  void TearDown() override {
    mapframe::RecordingFacade::SetCommandHandler(nullptr);
    facade.reset();
    LocalMap::releaseLocalMapInstance();
    testsupport::Eventually([] { return plat::dispatch::RunUntilIdle() == 0; });
  }
  // City id to status and ratio. The three records take start() down different paths after the 201
  // lookup: 32 (3, 40) leads to 204, 31 (3, 100) to 210, and 33 (4, 100) to no further command.
  std::map<int, std::pair<int, int>> records{{31, {3, 100}}, {32, {3, 40}}, {33, {4, 100}}};
  std::shared_ptr<LocalMap> facade;
};

TEST_F(ManagerCodesTest, EachCommandReachesTheManagerAsItsCode) {
  ASSERT_NE(facade->getMapControlForOffline(), nullptr);
  ASSERT_TRUE(testsupport::Eventually([] {
    return CVMapControl::GetEnginesInitialised() == 1 && mapframe::RecordingFacade::Instance();
  }));
  struct Row {
    const char* name;
    std::function<bool(LocalMap&)> call;
    bool result;
    // Expected codes in sending order. An empty list means the call is refused before any command
    // goes out, as for startAll(4).
    std::vector<std::string> codes;
  } rows[] = {
      {"add", [](LocalMap& m) { return m.add(40); }, true, {"202 40"}},
      {"start paused", [](LocalMap& m) { return m.start(32); }, true, {"201 32", "204 32"}},
      // Complete but not installed: install mode 0, damaged files deleted.
      {"start paused at 100", [](LocalMap& m) { return m.start(31); }, true, {"201 31", "210 0 1"}},
      {"start finished", [](LocalMap& m) { return m.start(33); }, false, {"201 33"}},
      {"stop paused", [](LocalMap& m) { return m.stop(32); }, true, {"201 32", "206 32"}},
      {"stop finished", [](LocalMap& m) { return m.stop(33); }, false, {"201 33"}},
      {"update", [](LocalMap& m) { return m.update(32); }, true, {"205 32"}},
      {"remove", [](LocalMap& m) { return m.remove(32); }, true, {"207 32"}},
      {"updateAll", [](LocalMap& m) { return m.updateAll(); }, true, {"213 1"}},
      {"startAll 2", [](LocalMap& m) { return m.startAll(2); }, true, {"213 2"}},
      {"startAll 4", [](LocalMap& m) { return m.startAll(4); }, false, {}},
      {"stopAll 3", [](LocalMap& m) { return m.stopAll(3); }, true, {"214 3"}},
      {"stopAll -1", [](LocalMap& m) { return m.stopAll(-1); }, false, {}},
      {"removeAll", [](LocalMap& m) { return m.removeAll(); }, true, {"209 -1"}},
  };
  mapframe::RecordingFacade* manager = mapframe::RecordingFacade::Instance();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    manager->calls.clear();
    EXPECT_EQ(r.call(*facade), r.result);
    std::vector<std::string> offline;
    // The recorder may hold other calls too, so just the entries starting with 2 are compared.
    for (const std::string& c : manager->calls)
      if (c.rfind("2", 0) == 0) offline.push_back(c);
    EXPECT_EQ(offline, r.codes);
  }
}

}  // namespace
}  // namespace offline_test
