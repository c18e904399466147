// The facade: each command and what the map control got, the conversion of
// the control's answers into records, and the engine messages that become
// delegate calls.
#include <functional>
#include <sstream>

#include "mapkit/view/offline/tests/offline_fixture.h"

namespace offline_test {
namespace {

// Keeps one reference to the facade for the length of a test.
class LocalMapTest : public OfflineTest {
 protected:
  void SetUp() override {
    OfflineTest::SetUp();
    facade = LocalMap::getLocalMapInstance();
  }
  void TearDown() override {
    // This reference goes before the process-wide one, so the release below can end the facade
    // before the base fixture is torn down.
    facade.reset();
    LocalMap::releaseLocalMapInstance();
    OfflineTest::TearDown();
  }
  std::shared_ptr<LocalMap> facade;
};

// A package record as the control answers it. For id 31 the name is "c31"; the stored size is 1000
// throughout.
json Package(int id, int status, int ratio) {
  return {{"id", id}, {"name", "c" + std::to_string(id)}, {"status", status}, {"ratio", ratio}, {"mapoldsize", 1000}};
}

TEST_F(LocalMapTest, CommandsReachTheControlAsTheirOperations) {
  // Status and ratio decide what start and stop do, so these four cover paused and complete,
  // paused halfway, finished, and downloading.
  Script().cityInfo = {{31, Package(31, 3, 100)}, {32, Package(32, 3, 40)}, {33, Package(33, 4, 100)},
                       {34, Package(34, 1, 10)}};
  // controlResult is what the scripted control answers, result what the facade must return, and
  // calls the exact trace. Single commands refuse a negative id before any call, while the all
  // commands themselves pass -1 followed by 1. start and stop first read the record, hence "Info",
  // and go no further when its status does not fit. The tested range for startAll accepts 0 and 3
  // and refuses -1 and 4.
  struct Row {
    const char* name;
    std::function<bool(LocalMap&)> call;
    int controlResult;
    bool result;
    std::vector<std::string> calls;
  } rows[] = {
      {"add", [](LocalMap& m) { return m.add(31); }, 1, true, {"Add 31"}},
      {"add refused", [](LocalMap& m) { return m.add(31); }, 0, false, {"Add 31"}},
      {"add negative", [](LocalMap& m) { return m.add(-1); }, 1, false, {}},
      {"start paused", [](LocalMap& m) { return m.start(32); }, 1, true, {"Info 32", "Start 32 0 0"}},
      // Paused at 100: downloaded, not installed: install mode 0, damaged files deleted.
      {"start paused at 100", [](LocalMap& m) { return m.start(31); }, 1, true, {"Info 31", "Import 1 0"}},
      {"start finished", [](LocalMap& m) { return m.start(33); }, 1, false, {"Info 33"}},
      {"start unknown", [](LocalMap& m) { return m.start(99); }, 1, false, {"Info 99"}},
      {"start negative", [](LocalMap& m) { return m.start(-2); }, 1, false, {}},
      {"stop downloading", [](LocalMap& m) { return m.stop(34); }, 1, true, {"Info 34", "Pause 34 0 0"}},
      {"stop finished", [](LocalMap& m) { return m.stop(33); }, 1, false, {"Info 33"}},
      {"stop negative", [](LocalMap& m) { return m.stop(-1); }, 1, false, {}},
      {"update", [](LocalMap& m) { return m.update(32); }, 1, true, {"Update 32 0"}},
      {"update negative", [](LocalMap& m) { return m.update(-1); }, 1, false, {}},
      {"remove", [](LocalMap& m) { return m.remove(32); }, 1, true, {"Remove 32 0"}},
      {"remove negative", [](LocalMap& m) { return m.remove(-7); }, 1, false, {}},
      {"updateAll", [](LocalMap& m) { return m.updateAll(); }, 1, true, {"Update -1 1"}},
      {"startAll 0", [](LocalMap& m) { return m.startAll(0); }, 1, true, {"Start -1 1 0"}},
      {"startAll 3", [](LocalMap& m) { return m.startAll(3); }, 1, true, {"Start -1 1 3"}},
      {"startAll 4", [](LocalMap& m) { return m.startAll(4); }, 1, false, {}},
      {"startAll -1", [](LocalMap& m) { return m.startAll(-1); }, 1, false, {}},
      {"stopAll 2", [](LocalMap& m) { return m.stopAll(2); }, 1, true, {"Pause -1 1 2"}},
      {"stopAll 4", [](LocalMap& m) { return m.stopAll(4); }, 1, false, {}},
      {"stopAll -1", [](LocalMap& m) { return m.stopAll(-1); }, 1, false, {}},
      {"removeAll", [](LocalMap& m) { return m.removeAll(); }, 1, true, {"Remove -1 1"}},
      // The control's answer to the removal is not the result.
      {"removeAll answered 0", [](LocalMap& m) { return m.removeAll(); }, 0, true, {"Remove -1 1"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Script().result = r.controlResult;
    // Throws away calls left from before, so the trace compared below belongs to this row alone.
    OfflineControl::Take();
    EXPECT_EQ(r.call(*facade), r.result);
    EXPECT_EQ(Calls(), r.calls);
  }
}

TEST_F(LocalMapTest, WithoutAControlEverythingAnswersFalseAndArraysStayUntouched) {
  // From here on no control can be made. The answers scripted below would make most of these calls
  // succeed, so a false result can come only from the lack of a control.
  OfflineControl::Refuse() = true;
  Script().cityInfo = {{31, Package(31, 3, 40)}};
  Script().downloadList = {{"dataset", {Package(31, 3, 40)}}};
  Script().hotCities = Script().cityList = {{"dataset", {{{"id", 1}, {"name", "a"}}}}};
  for (auto& call : std::vector<std::function<bool()>>{
           [&] { return facade->add(31); }, [&] { return facade->start(31); }, [&] { return facade->stop(31); },
           [&] { return facade->update(31); }, [&] { return facade->remove(31); },
           [&] { return facade->updateAll(); }, [&] { return facade->startAll(1); },
           [&] { return facade->stopAll(1); }, [&] { return facade->removeAll(); }}) {
    EXPECT_FALSE(call());
  }
  LocalMapInfo info;
  EXPECT_FALSE(facade->getLocalMapInfo(31, &info));
  EXPECT_FALSE(info.localData);
  // An element already in the array makes a clearing or appending query visible: the size has to
  // stay 1.
  auto sentinelInfo = std::make_shared<LocalMapInfo>();
  std::vector<std::shared_ptr<LocalMapInfo>> packages{sentinelInfo};
  EXPECT_FALSE(facade->getAllDownLoadCityInfo(&packages));
  EXPECT_EQ(packages.size(), 1u);
  std::vector<std::shared_ptr<LocalCityInfo>> cities{std::make_shared<LocalCityInfo>()};
  EXPECT_FALSE(facade->getHotCityInfo(&cities));
  // The two city lists answer true for any array.
  EXPECT_TRUE(facade->getAllChineseCityInfo(&cities));
  const std::string key = "a";
  EXPECT_TRUE(facade->getSearchCitiesInfo(&cities, &key));
  EXPECT_EQ(cities.size(), 1u);
  // The centre query has no array to leave alone; it gives a null pointer instead.
  EXPECT_FALSE(facade->getMapCityInfo());
  EXPECT_TRUE(Calls().empty());
  // The one attempt to make a first control is not repeated.
  EXPECT_EQ(facade->getMapControlForOffline(), nullptr);
}

// Each null is refused without being read. The search has two pointers, so it is tried with each
// of them null in turn.
TEST_F(LocalMapTest, NullArgumentsAnswerFalse) {
  EXPECT_FALSE(facade->getLocalMapInfo(31, nullptr));
  EXPECT_FALSE(facade->getAllDownLoadCityInfo(nullptr));
  EXPECT_FALSE(facade->getAllChineseCityInfo(nullptr));
  EXPECT_FALSE(facade->getHotCityInfo(nullptr));
  std::vector<std::shared_ptr<LocalCityInfo>> cities;
  EXPECT_FALSE(facade->getSearchCitiesInfo(&cities, nullptr));
  const std::string key;
  EXPECT_FALSE(facade->getSearchCitiesInfo(nullptr, &key));
}

// ---- conversions ----

std::string Name(const std::shared_ptr<std::string>& s) { return s ? *s : "(null)"; }

// Writes a record as one line, so a failed row shows all its fields at once. The centre is cast to
// whole numbers, since a stream would print a double of this size with an exponent or rounded.
std::string Describe(const LocalMapElement& e) {
  std::ostringstream s;
  s << e.cityId << " " << Name(e.cityName) << " size " << e.dataSize << " ratio " << e.radio() << " status "
    << e.downloadStatus << " at " << static_cast<long long>(e.center.x) << "," << static_cast<long long>(e.center.y) << " up " << e.isUpdate << " server "
    << e.serverSize << " level " << e.mapLevel;
  return s.str();
}

// A missing child list prints no braces and an empty one prints " {}", so the rows can tell the
// two apart.
std::string Describe(const std::vector<std::shared_ptr<LocalCityInfo>>& cities) {
  std::ostringstream s;
  for (const auto& c : cities) {
    s << "[" << c->cityId << " " << Name(c->cityName) << " " << c->dataSize << " " << c->cityType;
    if (c->childCity) {
      s << " {";
      for (const auto& k : *c->childCity) s << k->cityId << " " << Name(k->cityName) << " " << k->dataSize << " " << k->cityType << ";";
      s << "}";
    }
    s << "]";
  }
  return s.str();
}

// Runs the same record through the single query and the download list, which treat it differently
// in two ways. The list leaves the level at 0, and it skips a record without a name, while the
// single query keeps it with a null name.
TEST_F(LocalMapTest, CityAnswersBecomeElements) {
  const json full = {{"id", 31},  {"name", "北京市"}, {"mapoldsize", 1000}, {"ratio", 37}, {"status", 3},
                     {"x", 12958000}, {"y", 4825000}, {"up", 1},   {"mapsize", 5000}, {"lev", 12}};
  json noName = full;
  noName.erase("name");
  // Only 1 means that an update is offered. With 2 the flag stays off and the server size stays 0,
  // although mapsize still says 5000.
  json notUp = full;
  notUp["up"] = 2;
  struct Row {
    const char* name;
    json answer;
    std::string info;  // getLocalMapInfo
    std::string list;  // the same record in the download list ("" when skipped)
  } rows[] = {
      {"all keys", full, "31 北京市 size 1000 ratio 37 status 3 at 12958000,4825000 up 1 server 5000 level 12",
       "31 北京市 size 1000 ratio 37 status 3 at 12958000,4825000 up 1 server 5000 level 0"},
      {"no update offered", notUp, "31 北京市 size 1000 ratio 37 status 3 at 12958000,4825000 up 0 server 0 level 12",
       "31 北京市 size 1000 ratio 37 status 3 at 12958000,4825000 up 0 server 0 level 0"},
      {"no name", noName, "31 (null) size 1000 ratio 37 status 3 at 12958000,4825000 up 1 server 5000 level 12", ""},
      {"only a name", {{"name", "x"}}, "0 x size 0 ratio 0 status 0 at 0,0 up 0 server 0 level 0",
       "0 x size 0 ratio 0 status 0 at 0,0 up 0 server 0 level 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Asked for as 5 while most of the records say 31: the id in the result comes from the answer,
    // and it is 0 when the answer has none.
    Script().cityInfo = {{5, r.answer}};
    // The second record is there to show that a skipped first one does not end the conversion.
    Script().downloadList = {{"dataset", {r.answer, {{"name", "second"}, {"id", 9}}}}};
    LocalMapInfo info;
    ASSERT_TRUE(facade->getLocalMapInfo(5, &info));
    ASSERT_TRUE(info.localData);
    EXPECT_EQ(Describe(*info.localData), r.info);
    EXPECT_FALSE(info.serverData);
    std::vector<std::shared_ptr<LocalMapInfo>> list;
    ASSERT_TRUE(facade->getAllDownLoadCityInfo(&list));
    // An empty expected text marks a record that the list skips, which leaves just the second one.
    ASSERT_EQ(list.size(), r.list.empty() ? 1u : 2u);
    if (!r.list.empty()) {
      EXPECT_EQ(Describe(*list[0]->localData), r.list);
    }
    EXPECT_EQ(list.back()->localData->cityId, 9);
  }
  // No record at all: the list answers false and appends nothing.
  Script().downloadList = nullptr;
  std::vector<std::shared_ptr<LocalMapInfo>> none;
  EXPECT_FALSE(facade->getAllDownLoadCityInfo(&none));
  EXPECT_TRUE(none.empty());
  LocalMapInfo info;
  // Nothing is scripted for city 6, so the query has no record to convert.
  EXPECT_FALSE(facade->getLocalMapInfo(6, &info));
}

// A province, type 1, with a child array gets a first child for the whole province, with the
// province's id and type 3. Its size and the province's own are the sum of the named children,
// whatever mapsize the province came with.
TEST_F(LocalMapTest, CityListsAddTheWholeProvinceEntry) {
  auto city = [](int id, const char* name, int size, int type) {
    return json{{"id", id}, {"name", name}, {"mapsize", size}, {"cty", type}};
  };
  // The 999 must not survive: the expected size is 10 + 20 = 30.
  json province = city(30, "江苏省", 999, 1);
  province["child"] = {city(31, "南京市", 10, 2), city(32, "苏州市", 20, 2)};
  // An empty child array still gets the whole-province entry, and the sum of no children turns the
  // size from 7 to 0.
  json empty = city(40, "空省", 7, 1);
  empty["child"] = json::array();
  // The child without a name is neither listed nor counted, so the size is 5 and not 105.
  json nameless = city(50, "P", 7, 1);
  nameless["child"] = {city(51, "A", 5, 2), {{"id", 52}, {"mapsize", 100}}};
  // 2000000000 twice is 4000000000, above the int32 limit of 2147483647. Without the cap the total
  // would come out negative.
  json wide = city(60, "W", 7, 1);
  wide["child"] = {city(61, "A", 2000000000, 2), city(62, "B", 2000000000, 2)};
  // With no child array there is nothing to add up, so the 77 from the control stays.
  json noChild = city(70, "N", 77, 1);
  struct Row {
    const char* name;
    json dataset;
    std::string cities;
  } rows[] = {
      {"province", json::array({province}),
       "[30 江苏省 30 1 {30 全省地图 30 3;31 南京市 10 2;32 苏州市 20 2;}]"},
      {"empty child", json::array({empty}), "[40 空省 0 1 {40 全省地图 0 3;}]"},
      {"nameless child", json::array({nameless}), "[50 P 5 1 {50 全省地图 5 3;51 A 5 2;}]"},
      // Past 2 GiB the total stays the largest positive size.
      {"past 2 GiB", json::array({wide}), "[60 W 2147483647 1 {60 全省地图 2147483647 3;61 A 2000000000 2;62 B 2000000000 2;}]"},
      {"no child", json::array({noChild}), "[70 N 77 1]"},
      {"nameless entry", {{{"id", 80}}, city(81, "上海市", 3, 2)}, "[81 上海市 3 2]"},
      {"children of a plain city", json::array({[&] { json c = city(90, "C", 9, 2); c["child"] = json::array({city(91, "D", 1, 2)}); return c; }()}),
       "[90 C 9 2]"},
  };
  // The full list and the search must give the same text for the same data. The hot list gets this
  // data as well but is checked just for having no children.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Script().cityList = {{"dataset", r.dataset}};
    Script().hotCities = {{"dataset", r.dataset}};
    std::vector<std::shared_ptr<LocalCityInfo>> all, found, hot;
    EXPECT_TRUE(facade->getAllChineseCityInfo(&all));
    const std::string key = "江";
    EXPECT_TRUE(facade->getSearchCitiesInfo(&found, &key));
    EXPECT_TRUE(facade->getHotCityInfo(&hot));
    EXPECT_EQ(Describe(all), r.cities);
    EXPECT_EQ(Describe(found), r.cities);
    // The full list and the search are the same control request with a different key; the hot list
    // has a request of its own.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Cities ''", "Cities '江'", "Hot"}));
    // Hot cities carry no children.
    for (const auto& c : hot) EXPECT_FALSE(c->childCity);
  }
  // The engine answering nothing: city lists true and empty, hot cities false.
  Script().cityList = nullptr;
  Script().hotCities = nullptr;
  std::vector<std::shared_ptr<LocalCityInfo>> all, hot;
  // The two return values differ on purpose: a caller of the city list sees an empty array as the
  // sign of no data, while the hot list reports it as false.
  EXPECT_TRUE(facade->getAllChineseCityInfo(&all));
  EXPECT_FALSE(facade->getHotCityInfo(&hot));
  EXPECT_TRUE(all.empty());
  EXPECT_TRUE(hot.empty());
}

// This answer names its fields code and level, where the city records use id and lev, so it needs
// a conversion of its own.
TEST_F(LocalMapTest, CityAtTheMapCentre) {
  Script().queryCity = {{"code", 131}, {"name", "北京市"}, {"level", 11}, {"rst", 1}};
  std::shared_ptr<ZMOfflineCityInfo> info = facade->getMapCityInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->iCityID, 131);
  EXPECT_EQ(Name(info->cityName), "北京市");
  EXPECT_EQ(info->level, 11);
  EXPECT_EQ(info->iType, -1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Query map"}));
  // A null answer gives no object at all, not one with default fields.
  Script().queryCity = nullptr;
  EXPECT_FALSE(facade->getMapCityInfo());
}

// ---- messages ----

TEST_F(LocalMapTest, EngineSubCodesBecomeDelegateCalls) {
  auto delegate = std::make_shared<FacadeRecorder>();
  facade->setDelegate(delegate);
  // 2^40 bytes, far above the limit that the "lack" rows test.
  const long long plenty = 1LL << 40;
  // Code 0 has the city id as its whole number, code 8 has it in the upper 16 bits: (1234 << 16) +
  // 57 gives 1234. Code 3 has the kind in the upper half, 1 count, 2 index and 3 compress, and a
  // value in the low 8 bits, so 300 arrives as 300 - 256 = 44. Kind 4 gives no call, and neither
  // does -1 under codes 0 and 8, though code 4 passes its -1 on.
  struct Row {
    int code;
    int lParam;
    long long free;
    int importFailures;
    std::vector<std::string> calls;
  } rows[] = {
      {0, -1, plenty, 0, {}},
      {8, -1, plenty, 0, {}},
      {0, 31, plenty, 0, {"update 31"}},
      {8, (1234 << 16) + 57, plenty, 0, {"update 1234"}},
      {0, 31, 3145727, 0, {"lack"}},
      {8, (31 << 16) + 5, 3145728, 0, {"update 31"}},
      {0, 31, -1, 0, {"lack"}},
      {3, 0, plenty, 0, {"count 0"}},
      {3, (1 << 16) + 4, plenty, 0, {"count 4"}},
      {3, (1 << 16) + 300, plenty, 0, {"count 44"}},
      {3, (2 << 16) + 2, plenty, 0, {"index 2"}},
      {3, 3 << 16, plenty, 0, {"compress 0"}},
      {3, (4 << 16) + 1, plenty, 0, {}},
      {4, -1, plenty, 0, {"version -1"}},
      {4, 2, plenty, 0, {"version 2"}},
      {6, 0, plenty, 0, {}},
      {6, 0, plenty, 2, {"import 0 2"}},
      {6, 3, plenty, 0, {"import 3 0"}},
      {6, 3, plenty, -4, {"import 3 0"}},
      {10, 0, plenty, 0, {"network"}},
      {5, 31, plenty, 0, {}},
      {9, 31, plenty, 0, {}},
      {101, 1, plenty, 0, {}},
      {102, 1, plenty, 0, {}},
      {11, 0, plenty, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.code) + " " + std::to_string(r.lParam));
    // Progress depends on the free space: 3145728 bytes, 3 MiB, still gives the update, one byte
    // less gives "lack" in its place, and so does a reading of -1.
    space = r.free;
    // The result call joins two sources: the installed count from the message and the failures
    // from the import object. With both at 0 nothing is told, and a negative failure count is
    // passed on as 0.
    facade->localMapImport()->setErrUnzipfileCount(r.importFailures);
    Post(r.code, r.lParam);
    // Take also empties the recorder, so a late or repeated call would show up in the next row.
    EXPECT_EQ(delegate->Take(), r.calls);
  }
  // A delegate that responds to nothing hears nothing.
  delegate->respondAll = false;
  // Runs all the rows again with the same messages, so the silence comes from the delegate's
  // answer and not from the codes.
  for (const Row& r : rows) Post(r.code, r.lParam);
  EXPECT_TRUE(delegate->Take().empty());
}

// The four answers reach the waiting import thread as plain states: 3 go, 4 skip, 5 delete, 6
// keep. A changed number here would break the waits in LocalMapImport.
TEST_F(LocalMapTest, ImportHandShakeSetsTheImportState) {
  const std::shared_ptr<LocalMapImport> import = facade->localMapImport();
  ASSERT_TRUE(import);
  const std::pair<std::function<bool()>, int> rows[] = {{[&] { return facade->startImportLocalMap(); }, 3},
                                                        {[&] { return facade->ingoreImportLocalMap(); }, 4},
                                                        {[&] { return facade->deleteImportFailLocalMap(); }, 5},
                                                        {[&] { return facade->noDeleteImportFailLocalMap(); }, 6}};
  for (const auto& r : rows) {
    // The result says that an import object was there to take the answer, not that a run was
    // waiting for one: none runs in this test.
    EXPECT_TRUE(r.first());
    EXPECT_EQ(import->threadState(), r.second);
  }
  // Without an import object there is no state to set, so each of the four answers false.
  facade->setLocalMapImport(nullptr);
  for (const auto& r : rows) EXPECT_FALSE(r.first());
}

TEST_F(LocalMapTest, DownloadFinishedInstallsFromTheGlobalQueue) {
  std::atomic<int> relayed{0};
  auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The observer checks that the relayed notification arrives on the main thread, although the
  // install command itself runs on a global queue.
  const auto token = center.AddObserver(kMsgMapOffUpdate, nullptr, [&](const plat::foundation::Notification&) {
    EXPECT_TRUE(plat::dispatch::IsMainThread());
    ++relayed;
  });
  auto* control = static_cast<mapview_testing::RecordingMapControl*>(facade->getMapControlForOffline());
  ASSERT_NE(control, nullptr);
  // The reference count before the message. The queued command holds a reference of its own to the
  // control, so a return to this number shows that it is done with it.
  const int refs = control->refs;
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, 12, 0, nullptr);
  std::vector<std::string> calls;
  // Until the command has run and given its reference back on main.
  ASSERT_TRUE(testsupport::Eventually([&] {
    // Take empties the trace, so what each poll finds has to be collected; otherwise a call seen
    // in one poll would be lost when the reference comes back in a later one.
    for (auto& c : OfflineControl::Take()) calls.push_back(c);
    // Waiting for the call alone would let the test end while the reference is still to be given
    // back on the main thread, and the teardown would then race with it.
    return !calls.empty() && control->refs == refs;
  }));
  center.RemoveObserver(token);
  EXPECT_EQ(relayed.load(), 1);
  // The same install mode 0 that a start of a package paused at 100 leads to.
  EXPECT_EQ(calls, (std::vector<std::string>{"Import 1 0"}));
}

// Counts what reaches it after the facade's observer.
class LaterObserver : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == kEngineDataMessage) seen.push_back(wParam);
    return 0;
  }
  // The codes that got through, in the order of their arrival.
  std::vector<int> seen;
};

TEST_F(LocalMapTest, RelayedSubCodesStopAtTheFacadeOthersGoOn) {
  LaterObserver later;
  // Attached after the facade's observer, which SetUp has already put in place, so it sees what
  // the facade lets pass.
  ASSERT_EQ(_zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, &later), 1);
  // (12 installs on the global queue; its own test follows it.)
  for (int code : {11, 0, 3, 4, 5, 6, 8, 9, 10, 13, 101, 102}) Post(code, -1);
  // The observer is a local object, so it has to be detached before it goes out of scope.
  _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, &later);
  // Of the twelve codes posted, 11 and 13 go on and the other ten stop at the facade. Some of
  // those, such as 5 and 9, stop there although they lead to no delegate call.
  EXPECT_EQ(later.seen, (std::vector<int>{11, 13}));
}

TEST_F(LocalMapTest, OneFacadeWhileAnyHolderKeepsIt) {
  // A raw pointer, kept just to compare identity; a shared one would itself keep the facade alive
  // and spoil the last part of the test.
  LocalMap* first = facade.get();
  // Drops the process-wide reference while the fixture's own still holds the facade. Making a new
  // one now would leave two facades listening to the same engine messages.
  LocalMap::releaseLocalMapInstance();
  // Still held here: the same facade comes back.
  EXPECT_EQ(LocalMap::getLocalMapInstance().get(), first);
  EXPECT_EQ(LocalMap::currentInstance().get(), first);
  // Both references have to go before the facade ends, in either order. While one was left,
  // currentInstance still found it.
  LocalMap::releaseLocalMapInstance();
  facade.reset();
  EXPECT_FALSE(LocalMap::currentInstance());
  // Without a facade the engine observer is gone: nothing stops 0 any more.
  LaterObserver later;
  ASSERT_EQ(_zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, &later), 1);
  Post(0, 1);
  _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, &later);
  // Code 0 is one of those the facade stops, so its arrival here proves that the facade's observer
  // was detached with it.
  EXPECT_EQ(later.seen, (std::vector<int>{0}));
}

// The facade makes the first map control when none exists and so has to give it back. The manager
// must know this control while the facade lives and forget it afterwards.
TEST_F(LocalMapTest, TheFirstControlItMadeIsReleasedWithTheFacade) {
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  IVMapbaseInterface* control = facade->getMapControlForOffline();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(manager->getFirstCMapControl(), control);
  // Asking again gives the same control and does not make a second one.
  EXPECT_EQ(facade->getMapControlForOffline(), control);
  facade.reset();
  LocalMap::releaseLocalMapInstance();
  EXPECT_TRUE(static_cast<mapview_testing::RecordingMapControl*>(control)->released);
  // Both the pointer and the flag are cleared. A pointer left behind would name a control already
  // released, and a flag left set would claim that a first control still exists.
  EXPECT_EQ(manager->getFirstCMapControl(), nullptr);
  EXPECT_FALSE(manager->hadCreatedFirstCMapControl());
}

}  // namespace
}  // namespace offline_test
