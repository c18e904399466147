// The public offline map: adding or resuming, the records it hands out, the
// mapping of the facade's events onto one callback, its version check and
// the sharing of the one facade between objects.
#include <functional>

#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/view/offline/tests/offline_fixture.h"
#include "platform/net/net.h"

namespace offline_test {
namespace {

class OfflineMapTest : public OfflineTest {
 protected:
  void SetUp() override {
    OfflineTest::SetUp();
    // Comes after the base SetUp, which registers the scripted control that the object's calls end
    // up at.
    map = ZMKOfflineMap::Create();
    ASSERT_TRUE(map);
    map->setDelegate(recorder);
  }
  void TearDown() override {
    // The object goes before the base drains the queues and removes the seams. Host flags and the
    // version override are set through free functions, not on the object, so they are undone here
    // and do not carry over into the next case.
    map.reset();
    plat::net::ClearHostFlags("client.map.zenmo.com");
    SetZMKBaseComponentVersionForTest(nullptr);
    OfflineTest::TearDown();
  }
  static json Package(int id, int status, int ratio, int up = 0) {
    // The two sizes tell results apart: mapoldsize is the 1000 the records scale by the ratio,
    // mapsize the 4000 they give as the server size.
    return {{"id", id}, {"name", "c" + std::to_string(id)}, {"status", status}, {"ratio", ratio},
            {"mapoldsize", 1000}, {"up", up}, {"mapsize", 4000}, {"x", 12958000}, {"y", 4825000}};
  }
  void Packages(const std::vector<json>& list) {
    // The same JSON answers both queries, the list and the per-city one. Old city entries are
    // cleared, so an id from an earlier call is unknown again.
    Script().downloadList = {{"dataset", list}};
    Script().cityInfo.clear();
    for (const json& p : list) Script().cityInfo[p["id"].get<int>()] = p;
  }
  static void Reach(bool reachable) {
    plat::net::Flags f = plat::net::DefaultFlags();
    f.reachable = reachable;
    plat::net::SetHostFlags("client.map.zenmo.com", f);
  }

  std::shared_ptr<PublicRecorder> recorder = std::make_shared<PublicRecorder>();
  std::shared_ptr<ZMKOfflineMap> map;
};

TEST_F(OfflineMapTest, StartAddsOrResumesByThePackageState) {
  // One package per state the rows name: status 3 is paused, 6 network error, 1 downloading, 2
  // waiting and 4 finished. The control only logs commands, so no row changes the package state
  // the next one sees.
  Packages({Package(31, 3, 40), Package(32, 3, 100), Package(33, 6, 20), Package(34, 1, 20), Package(35, 2, 0),
            Package(36, 4, 100)});
  struct Row {
    const char* name;
    int city;
    // The setting outlasts its row: the three rows after "host unreachable" still run with the
    // host down.
    int reachable;  // -1: leave the link as it is
    bool result;
    // The log shows how far start got: a refusal stops after "List", a city without a package goes
    // on to "Add", and a paused one at ratio 100 is imported instead of downloaded further.
    std::vector<std::string> calls;
  } rows[] = {
      {"no package", 50, -1, true, {"List", "Add 50"}},
      {"paused", 31, -1, true, {"List", "Info 31", "Start 31 0 0"}},
      {"paused, complete", 32, -1, true, {"List", "Info 32", "Import 1 0"}},
      {"network error, host reachable", 33, 1, true, {"List", "Info 33", "Start 33 0 0"}},
      {"network error, host unreachable", 33, 0, false, {"List"}},
      {"downloading", 34, -1, false, {"List"}},
      {"waiting", 35, -1, false, {"List"}},
      {"finished", 36, -1, false, {"List"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.reachable >= 0) Reach(r.reachable == 1);
    // Drops whatever the set-up and the row before logged, so the comparison covers this start
    // alone.
    OfflineControl::Take();
    EXPECT_EQ(map->start(r.city), r.result);
    EXPECT_EQ(Calls(), r.calls);
  }
}

TEST_F(OfflineMapTest, TheReferenceHostComesFromTheSettings) {
  Packages({Package(33, 6, 20)});
  // The host is cut out of this root: scheme, port and path are dropped, so the flags set for the
  // bare name decide and start refuses.
  plat::settings::Set("mapkit.client_endpoint_root", "http://maps.example.test:8080/root");
  plat::net::Flags down = plat::net::DefaultFlags();
  down.reachable = false;
  plat::net::SetHostFlags("maps.example.test", down);
  EXPECT_FALSE(map->start(33));
  // The direct host setting takes precedence over the root. No flags were set for this host, and
  // the same package now starts.
  plat::settings::Set("mapkit.offline_reach_host", "other.example.test");
  EXPECT_TRUE(map->start(33));
  // TearDown clears just the usual host, so this one is cleared here.
  plat::net::ClearHostFlags("maps.example.test");
}

TEST_F(OfflineMapTest, RecordsOfPackagesAndCities) {
  json p = Package(31, 3, 37, 1);
  p["name"] = "北京市";
  Packages({p});
  // The single record scales the size by the ratio: 1000 * 37 / 100 = 370.
  std::shared_ptr<ZMKOLUpdateElement> one = map->getUpdateInfo(31);
  ASSERT_TRUE(one);
  // The part downloaded so far here, the whole package in the list.
  EXPECT_EQ(one->size, 370);
  std::shared_ptr<ZMKOfflineMap::UpdateList> all = map->getAllUpdateInfo();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  const ZMKOLUpdateElement& e = *all->front();
  EXPECT_EQ(e.size, 1000);
  EXPECT_EQ(*e.cityName, "北京市");
  EXPECT_EQ(e.cityID, 31);
  EXPECT_EQ(e.serversize, 4000);
  EXPECT_TRUE(e.update);
  EXPECT_EQ(e.ratio, 37);
  EXPECT_EQ(e.status, 3);
  // The script holds projected coordinates; x becomes the longitude and y the latitude.
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(12958000, 4825000);
  EXPECT_DOUBLE_EQ(e.pt.latitude, ll.y);
  EXPECT_DOUBLE_EQ(e.pt.longitude, ll.x);
  // The expected point comes from the same conversion, so these bounds are what would catch one
  // that yields zeros.
  EXPECT_GT(e.pt.latitude, 30);
  EXPECT_GT(e.pt.longitude, 100);
  EXPECT_EQ(one->pt.latitude, e.pt.latitude);
  // Neither id has a scripted city entry, so the query fails and no record is made.
  EXPECT_FALSE(map->getUpdateInfo(-1));
  EXPECT_FALSE(map->getUpdateInfo(99));
  // No package at all: null, not an empty array.
  Script().downloadList = nullptr;
  EXPECT_FALSE(map->getAllUpdateInfo());

  // The province's own mapsize is 1 and its only child's is 10. The record is expected to show 10,
  // so its size comes from the child and not from the province's field.
  json province = {{"id", 30}, {"name", "江苏省"}, {"mapsize", 1}, {"cty", 1},
                   {"child", {{{"id", 31}, {"name", "南京市"}, {"mapsize", 10}, {"cty", 2}}}}};
  Script().cityList = {{"dataset", {province}}};
  Script().hotCities = {{"dataset", {{{"id", 131}, {"name", "北京市"}, {"mapsize", 7}, {"cty", 2}}}}};
  const std::string empty;
  // An empty key finds the same as the full list, while the null key further down yields no list
  // at all.
  for (auto list : {map->searchCity(&empty), map->getOfflineCityList()}) {
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const ZMKOLSearchRecord& r = *list->front();
    EXPECT_EQ(*r.cityName, "江苏省");
    EXPECT_EQ(r.size, 10);
    EXPECT_EQ(r.cityType, 1);
    ASSERT_TRUE(r.childCities);
    // One scripted child becomes two: an entry for the whole province is put in front, with the
    // province's id 30 and type 3, and the real city 31 follows.
    ASSERT_EQ(r.childCities->size(), 2u);
    EXPECT_EQ(*(*r.childCities)[0]->cityName, "全省地图");
    EXPECT_EQ((*r.childCities)[0]->cityID, 30);
    EXPECT_EQ((*r.childCities)[0]->cityType, 3);
    EXPECT_EQ((*r.childCities)[1]->cityID, 31);
    EXPECT_FALSE((*r.childCities)[1]->childCities);
  }
  EXPECT_FALSE(map->searchCity(nullptr));
  auto hot = map->getHotCityList();
  ASSERT_TRUE(hot);
  ASSERT_EQ(hot->size(), 1u);
  EXPECT_EQ(hot->front()->cityID, 131);
  EXPECT_FALSE(hot->front()->childCities);
  // The engine answering nothing: empty city lists, no hot list.
  Script().cityList = nullptr;
  Script().hotCities = nullptr;
  ASSERT_TRUE(map->getOfflineCityList());
  EXPECT_TRUE(map->getOfflineCityList()->empty());
  EXPECT_FALSE(map->getHotCityList());
  for (bool b : {true, false}) EXPECT_FALSE(map->scan(b));
}

TEST_F(OfflineMapTest, FacadeEventsBecomeTypedCallbacks) {
  struct Row {
    const char* name;
    std::vector<json> packages;
    int code;
    // For codes 8 and 3 two values share one number, in the high and low 16 bits. (31 << 16) + 40
    // carries 31 and 40, of which only 31 is passed on; (1 << 16) + 4 arrives as "1 4".
    int lParam;
    // Of several flagged packages the last in the list is reported, once: with 31 and 32 flagged
    // and 33 between them, just "4 32" arrives.
    std::vector<std::string> calls;
    int importState;  // -1: not looked at
  } rows[] = {
      {"progress", {}, 8, (31 << 16) + 40, {"0 31"}, -1},
      {"zips found", {}, 3, (1 << 16) + 4, {"1 4"}, 3},
      {"no zip", {}, 3, 0, {"1 0"}, -1},
      {"unpacking", {}, 3, (2 << 16) + 2, {"2 2"}, -1},
      {"unpacked", {}, 3, 3 << 16, {}, -1},
      {"space lack", {}, 0, 31, {}, -1},
      {"network error", {}, 10, 0, {}, -1},
      {"version -1", {Package(31, 4, 100, 1)}, 4, -1, {}, -1},
      {"version, no flags", {Package(31, 4, 100), Package(32, 4, 100)}, 4, 0, {}, -1},
      {"version, A then B", {Package(31, 4, 100, 1), Package(33, 4, 100), Package(32, 4, 100, 1)}, 4, 0, {"4 32"}, -1},
      {"import 0 and 0", {}, 6, 0, {}, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With only 100 free, code 0 gives no callback, where it otherwise gives "0" and the id.
    space = std::string(r.name) == "space lack" ? 100 : 1LL << 40;
    Packages(r.packages);
    // Puts the state back to 0, so the row that expects 3 sees its own answer and not one left by
    // an earlier row.
    LocalMap::currentInstance()->localMapImport()->setThreadState(0);
    Post(r.code, r.lParam);
    EXPECT_EQ(recorder->Take(), r.calls);
    if (r.importState >= 0) {
      EXPECT_EQ(LocalMap::currentInstance()->localMapImport()->threadState(), r.importState);
    }
  }
}

TEST_F(OfflineMapTest, ImportResultKeepsTheFailedZipsThenReportsBoth) {
  const std::shared_ptr<LocalMapImport> import = LocalMap::currentInstance()->localMapImport();
  import->setErrUnzipfileCount(1);
  // Code 6 leads to two callbacks in a fixed order: type 3 with the count of failed zips, then
  // type 5 with the message's own number, here 2.
  Post(6, 2);
  EXPECT_EQ(import->threadState(), LocalMapImport::kKeep);
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"3 1", "5 2"}));
  // Nothing failed: no hand-shake answer, both types still sent.
  import->setThreadState(0);
  import->setErrUnzipfileCount(0);
  Post(6, 2);
  EXPECT_EQ(import->threadState(), 0);
  EXPECT_EQ(recorder->Take(), (std::vector<std::string>{"3 0", "5 2"}));
}

TEST_F(OfflineMapTest, TheLatestObjectHearsAndTheFacadeOutlivesAnyOneObject) {
  // Only the address is kept. Holding the pointer itself would keep the facade alive and defeat
  // the last check, that it goes with the last object.
  LocalMap* facade = LocalMap::currentInstance().get();
  auto second = ZMKOfflineMap::Create();
  auto secondRecorder = std::make_shared<PublicRecorder>();
  second->setDelegate(secondRecorder);
  Post(0, 7);
  // Creating the second object moved the facade's events to it, though the first still exists with
  // its delegate.
  EXPECT_TRUE(recorder->Take().empty());
  EXPECT_EQ(secondRecorder->Take(), (std::vector<std::string>{"0 7"}));
  // The older object going leaves the facade and its listener in place.
  map.reset();
  EXPECT_EQ(LocalMap::currentInstance().get(), facade);
  Post(0, 8);
  EXPECT_EQ(secondRecorder->Take(), (std::vector<std::string>{"0 8"}));
  auto third = ZMKOfflineMap::Create();
  EXPECT_EQ(LocalMap::currentInstance().get(), facade);
  third.reset();
  // The newest went; the facade has no listener left, nothing is called.
  Post(0, 9);
  // The listener's role does not fall back to second when third goes, although second is alive and
  // still keeps the facade.
  EXPECT_TRUE(secondRecorder->Take().empty());
  second.reset();
  EXPECT_FALSE(LocalMap::currentInstance());
}

TEST_F(OfflineMapTest, AMismatchedBaseVersionMakesNoObject) {
  SetZMKBaseComponentVersionForTest("2.9.0");
  EXPECT_FALSE(ZMKOfflineMap::Create());
  // The two reminder lines have to be the last ones logged; others may come before them, hence the
  // indexes counted from the end.
  const std::vector<std::string> l = Lines();
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[l.size() - 2], "/****** ZenmoMapAPI 重要提醒 ******/");
  EXPECT_EQ(l.back(), "map组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
}

}  // namespace
}  // namespace offline_test
