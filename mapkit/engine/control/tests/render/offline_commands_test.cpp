// Offline city commands and the temporary-store operations as facade
// commands with their arguments.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"

namespace mapframe_test {
namespace {

using mapframe::RecordingFacade;

class OfflineCommandsTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    RecordingFacade::SetCommandHandler([this](int action, void* arg, void* out) {
      std::string s = std::to_string(action);
      if (arg) s += " " + std::to_string(*static_cast<int*>(arg));
      if (out) s += " " + std::to_string(*static_cast<int*>(out));
      seen.push_back(s);
      return answers.count(action) ? answers[action] : 0;
    });
  }
  void TearDown() override {
    RecordingFacade::SetCommandHandler(nullptr);
    MapFrameTest::TearDown();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(seen);
    return out;
  }
  std::vector<std::string> seen;
  std::map<int, int> answers;
};

TEST_F(OfflineCommandsTest, EachCommandSendsItsCodeAndArgument) {
  answers = {{202, 5}, {215, 1}, {102, 9}};
  struct Row {
    const char* name;
    std::function<int()> call;
    int result;
    std::vector<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"add", [&] { return control->OfflineAdd(131); }, 5, {"202 131"}},
      {"option 1", [&] { return control->SetOfflineOption(3) ? 1 : 0; }, 1, {"215 3"}},
      {"start one", [&] { return control->OfflineStart(131, 0, 4); }, 1, {"204 131"}},
      {"start all", [&] { return control->OfflineStart(131, 1, 4); }, 1, {"213 4"}},
      {"pause one", [&] { return control->OfflinePause(131, 0, 4); }, 1, {"206 131"}},
      {"pause all", [&] { return control->OfflinePause(131, 1, 4); }, 1, {"214 4"}},
      {"update one", [&] { return control->OfflineUpdate(131, 0); }, 1, {"205 131"}},
      {"update all", [&] { return control->OfflineUpdate(131, 7); }, 1, {"213 1"}},
      {"remove one", [&] { return control->OfflineRemove(131, 0); }, 1, {"207 131"}},
      {"remove all", [&] { return control->OfflineRemove(131, 1); }, 1, {"209 131"}},
      {"import", [&] { return control->OfflineImport(8, 2); }, 1, {"210 2 8"}},
      {"traffic", [&] { return control->StartOfflineTraffic(131); }, 9, {"102 131"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(Take(), r.sent);
  }
  answers[215] = 2;
  EXPECT_FALSE(control->SetOfflineOption(3));
}

TEST_F(OfflineCommandsTest, TemporaryStoresByDataKind) {
  answers = {{301, 10}, {500, 20}, {400, 30}, {800, 40}, {650, 50}, {660, 7}, {900, 60}};
  struct Row {
    int kind;
    int size;
    std::vector<std::string> sizeSent, clearSent;
  };
  const Row rows[] = {
      {1, 10, {"301"}, {"302"}},         {2, 20, {"500"}, {"501"}}, {3, 30, {"400"}, {"401"}},
      {6, 40, {"800"}, {"801"}},         {7, 57, {"650", "660"}, {"661", "651"}},
      {8, 60, {"900"}, {"901"}},         {5, 0, {}, {}},             {0, 0, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(control->GetDataCacheSize(r.kind), r.size);
    EXPECT_EQ(Take(), r.sizeSent);
    EXPECT_EQ(control->ClearDataCache(r.kind), 1);
    EXPECT_EQ(Take(), r.clearSent);
  }
  answers = {{502, 2}, {662, 8}};
  EXPECT_EQ(control->CommitDataCaches(), 10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"303", "502", "405", "802", "902", "652", "662"}));

  RecordingFacade* facade = RecordingFacade::Instance();
  facade->reopenResult = 3;
  EXPECT_EQ(control->CloseDataTempStores(), 1);
  EXPECT_EQ(control->ReopenDataTempStores(), 3);
  EXPECT_EQ(facade->closes, 1);
  EXPECT_EQ(facade->reopens, 1);
}

CZVDCUserdatRecord Record(int lu, int lsu, int ldt) {
  CZVDCUserdatRecord r;
  CZVDCUserdatElement& l = r.m_local;
  CZVDCUserdatElement& s = r.m_server;
  l.m_nCityId = 131;
  l.m_strName = CVString("bj");
  l.m_strPinyin = CVString("beijing");
  l.m_strHead = CVString("b");
  l.m_nMapVersion = 4;
  l.m_nMapUpdate = lu;
  l.m_nSearchUpdate = lsu;
  l.m_nDataType = ldt;
  l.m_nMapSize = 100, s.m_nMapSize = 200;
  l.m_nMapDownloadSize = 10, s.m_nMapDownloadSize = 20;
  l.m_nSearchSize = 300, s.m_nSearchSize = 400;
  l.m_nSearchDownloadSize = 30, s.m_nSearchDownloadSize = 40;
  l.m_nCombinedSize = 500, s.m_nCombinedSize = 600;
  l.m_nRatio = 55, l.m_nStatus = 3, l.m_nX = 7, l.m_nY = 8, l.m_nLevel = 12;
  s.m_nControl = 9, s.m_nNote = 6, s.m_nSearchUpdate = 0;
  return r;
}

TEST_F(OfflineCommandsTest, UserPackageRecordsBecomeBundles) {
  struct Row {
    int lu, lsu, ldt;
    int mapsize, mappatch, mapold, searchsize, searchpatch, up;
  };
  const Row rows[] = {
      {0, 0, 0, 100, 10, 100, 300, 30, 0}, {1, 0, 0, 200, 20, 100, 300, 30, 1},
      {0, 1, 0, 100, 10, 100, 400, 40, 1}, {1, 1, 1, 600, 20, 500, 0, 0, 1},
      {0, 0, 1, 500, 10, 500, 0, 0, 0},
  };
  _zenmo_vi::CVArray<CZVDCUserdatRecord> records;
  CZVDCUserdatRecord info;
  int infoAnswer = 1;
  RecordingFacade::SetCommandHandler([&](int action, void* arg, void* out) {
    if (action == 200) {
      *static_cast<_zenmo_vi::CVArray<CZVDCUserdatRecord>**>(out) = &records;
      return 1;
    }
    if (action == 201) {
      seen.push_back("201 " + std::to_string(*static_cast<int*>(arg)));
      *static_cast<CZVDCUserdatRecord*>(out) = info;
      return infoAnswer;
    }
    return 0;
  });
  for (const Row& r : rows) records.Add(Record(r.lu, r.lsu, r.ldt));
  CVBundle list;
  ASSERT_TRUE(control->GetOfflineDownloadList(list));
  const auto* items = list.GetBundleArray(CVString("dataset"));
  ASSERT_TRUE(items && items->GetSize() == 5);
  auto num = [](const CVBundle& b, const char* k) { return b.GetInt(CVString(k)); };
  for (int i = 0; i < 5; ++i) {
    const Row& r = rows[i];
    const CVBundle& b = (*items)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(num(b, "mapsize"), r.mapsize);
    EXPECT_EQ(num(b, "mappatchsize"), r.mappatch);
    EXPECT_EQ(num(b, "mapoldsize"), r.mapold);
    EXPECT_EQ(num(b, "searchsize"), r.searchsize);
    EXPECT_EQ(num(b, "searchpatchsize"), r.searchpatch);
    EXPECT_EQ(num(b, "searcholdsize"), 300);
    EXPECT_EQ(num(b, "up"), r.up);
    EXPECT_EQ(num(b, "sup"), r.lsu);
    EXPECT_EQ(num(b, "datatype"), r.ldt);
    EXPECT_EQ(num(b, "id"), 131);
    EXPECT_EQ(num(b, "control"), 9);
    EXPECT_EQ(num(b, "note"), 6);
    EXPECT_EQ(num(b, "ratio"), 55);
    EXPECT_EQ(num(b, "status"), 3);
    EXPECT_EQ(num(b, "x") * 10 + num(b, "y"), 78);
    EXPECT_EQ(num(b, "cty"), 2);
    EXPECT_EQ(num(b, "lev"), 12);
    EXPECT_EQ(*b.GetString(CVString("name")), CVString("bj"));
    EXPECT_EQ(*b.GetString(CVString("pinyin")), CVString("beijing"));
    EXPECT_FALSE(b.ContainsKey(CVString("headchar")));
  }
  // The server's search update flag makes "note" 1.
  records[0].m_server.m_nSearchUpdate = 1;
  CVBundle again;
  ASSERT_TRUE(control->GetOfflineDownloadList(again));
  EXPECT_EQ((*again.GetBundleArray(CVString("dataset")))[0].GetInt(CVString("note")), 1);
  // An empty list leaves the bundle unchanged.
  records.SetSize(0);
  CVBundle empty;
  empty.SetInt(CVString("keep"), 1);
  EXPECT_FALSE(control->GetOfflineDownloadList(empty));
  EXPECT_FALSE(empty.ContainsKey(CVString("dataset")));

  // City info writes into the bundle itself, with head characters and
  // version, without the list-only keys.
  info = Record(1, 0, 0);
  CVBundle city;
  EXPECT_TRUE(control->GetOfflineCityInfo(131, city));
  EXPECT_EQ(Take(), std::vector<std::string>{"201 131"});
  EXPECT_EQ(city.GetInt(CVString("mapsize")), 200);
  EXPECT_EQ(*city.GetString(CVString("headchar")), CVString("b"));
  EXPECT_EQ(city.GetInt(CVString("ver")), 4);
  EXPECT_FALSE(city.ContainsKey(CVString("control")));
  EXPECT_FALSE(city.ContainsKey(CVString("sup")));
  infoAnswer = 0;
  CVBundle none;
  EXPECT_FALSE(control->GetOfflineCityInfo(7, none));
  EXPECT_FALSE(none.ContainsKey(CVString("id")));
}

}  // namespace
}  // namespace mapframe_test
