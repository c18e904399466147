// Offline city commands and the temporary-store operations as facade
// commands with their arguments.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"

namespace mapframe_test {
namespace {

using mapframe::RecordingFacade;

// Fixture for tests that compare what the control sends with the facade's log, where a call is
// text such as "204 131": the command code, then its arguments. Answer sets what a code returns,
// and Take hands over the log and empties it, so a comparison sees only the calls made since the
// last Take.
class OfflineCommandsTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    facade = RecordingFacade::Instance();
    ASSERT_NE(facade, nullptr);
    // Drops whatever the base set-up logged, which would otherwise turn up in the first Take.
    facade->calls.clear();
  }
  void Answer(std::map<int, int> answers) {
    for (auto [code, result] : answers) RecordingFacade::SetAnswer(code, result);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(facade->calls);
    return out;
  }
  RecordingFacade* facade = nullptr;
};

TEST_F(OfflineCommandsTest, EachCommandSendsItsCodeAndArgument) {
  // 5 and 9 differ from the 1 that the other rows get back, so "add" and "traffic" show that the
  // facade's answer is passed through unchanged.
  Answer({{202, 5}, {215, 1}, {102, 9}});
  struct Row {
    const char* name;
    std::function<int()> call;
    int result;
    std::vector<std::string> sent;
  };
  // For start and pause, a second argument of 0 sends the city id and 1 sends the third argument
  // under another code: OfflineStart(131, 1, 4) becomes "213 4" and drops 131. Update all shares
  // code 213 with a fixed 1, while remove all still carries the id. Import swaps its arguments:
  // (8, 2) goes out as "210 2 8".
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
  // Only an answer of 1 counts as success here; 2 is non-zero and still gives false.
  RecordingFacade::SetAnswer(215, 2);
  EXPECT_FALSE(control->SetOfflineOption(3));
}

TEST_F(OfflineCommandsTest, TemporaryStoresByDataKind) {
  Answer({{301, 10}, {500, 20}, {400, 30}, {800, 40}, {650, 50}, {660, 7}, {900, 60}});
  struct Row {
    int kind;
    int size;
    std::vector<std::string> sizeSent, clearSent;
  };
  // Kind 7 covers two stores: its size is the sum 50 + 7 = 57, and clearing goes in the opposite
  // order, 661 before 651, yet still returns 1. Kinds 5 and 0 send nothing, so their size is 0,
  // but clearing them also returns 1.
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
  // The expected 10 is made up of these two answers, 2 and 8; the other five commit commands are
  // sent without changing the result.
  Answer({{502, 2}, {662, 8}});
  EXPECT_EQ(control->CommitDataCaches(), 10);
  EXPECT_EQ(Take(), (std::vector<std::string>{"303", "502", "405", "802", "902", "652", "662"}));

  // A value other than 1 shows that the reopen result comes from the facade. Close and reopen are
  // checked through counters, not through the call log.
  facade->reopenResult = 3;
  EXPECT_EQ(control->CloseDataTempStores(), 1);
  EXPECT_EQ(control->ReopenDataTempStores(), 3);
  EXPECT_EQ(facade->closes, 1);
  EXPECT_EQ(facade->reopens, 1);
}

// One record object of the user data file: local sizes 100 (map), 10
// (patch), 300 (search), 30 (search patch), 500 (second kind); the server's
// 200, 20, 400, 40, 600.
std::string PackageJson(int id, int lu, int lsu, int ldt) {
  char buf[1024];
  // The values must follow the order of the keys in the text, where "ldt" comes before "lsu",
  // unlike the parameter order. All are ints, so a swap would still compile. The id fills both
  // "li" and "si".
  std::snprintf(buf, sizeof buf,
                "{\"li\":%d,\"ln\":\"bj\",\"lp\":\"beijing\",\"lh\":\"b\",\"ll\":12,\"lx\":7,\"ly\":8,"
                "\"lv\":4,\"ls\":100,\"lpatchs\":10,\"lr\":55,\"lu\":%d,\"ld\":3,\"ldt\":%d,\"lgs\":500,"
                "\"lss\":300,\"lspatchs\":30,\"lsu\":%d,"
                "\"si\":%d,\"scontrol\":9,\"snote\":6,\"sn\":\"bj\",\"sp\":\"beijing\",\"sh\":\"b\",\"sl\":12,"
                "\"sx\":7,\"sy\":8,\"sv\":5,\"ss\":200,\"spatchs\":20,\"sr\":0,\"su\":0,\"sd\":0,\"sgs\":600,"
                "\"sss\":400,\"sspatchs\":40,\"bl\":0,\"bt\":10,\"br\":10,\"bb\":0}",
                id, lu, ldt, lsu, id);
  return buf;
}

TEST_F(OfflineCommandsTest, UserPackageRecordsBecomeBundles) {
  struct Row {
    int lu, lsu, ldt;
    int mapsize, mappatch, mapold, searchsize, searchpatch, up;
  };
  // lu picks the server's map sizes and lsu the server's search sizes; either one sets up. With
  // ldt 1 the map size comes from the second kind and the search sizes become 0, but the patch
  // stays the map's: {1, 1, 1} gives 600 with patch 20 and old size 500.
  const Row rows[] = {
      {0, 0, 0, 100, 10, 100, 300, 30, 0}, {1, 0, 0, 200, 20, 100, 300, 30, 1},
      {0, 1, 0, 100, 10, 100, 400, 40, 1}, {1, 1, 1, 600, 20, 500, 0, 0, 1},
      {0, 0, 1, 500, 10, 500, 0, 0, 0},
  };
  // Without packages the bundle stays as it was.
  CVBundle empty;
  empty.SetInt(CVString("keep"), 1);
  EXPECT_FALSE(control->GetOfflineDownloadList(empty));
  EXPECT_FALSE(empty.ContainsKey(CVString("dataset")));

  int id = 131;
  // Ids count up from 131 in row order, which the loop below relies on when it expects 131 + i.
  for (const Row& r : rows) ASSERT_TRUE(RecordingFacade::AddPackage(PackageJson(id++, r.lu, r.lsu, r.ldt)));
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
    // The old search size stays the local 300 even in the rows where searchsize is 0.
    EXPECT_EQ(num(b, "searcholdsize"), 300);
    EXPECT_EQ(num(b, "up"), r.up);
    EXPECT_EQ(num(b, "sup"), r.lsu);
    EXPECT_EQ(num(b, "datatype"), r.ldt);
    EXPECT_EQ(num(b, "id"), 131 + i);
    EXPECT_EQ(num(b, "control"), 9);
    EXPECT_EQ(num(b, "note"), 6);
    // Ratio and status come from the local half ("lr" 55, "ld" 3); the server's "sr" and "sd" are
    // 0.
    EXPECT_EQ(num(b, "ratio"), 55);
    EXPECT_EQ(num(b, "status"), 3);
    // Checks both coordinates at once: 7 * 10 + 8 = 78.
    EXPECT_EQ(num(b, "x") * 10 + num(b, "y"), 78);
    EXPECT_EQ(num(b, "cty"), 2);
    EXPECT_EQ(num(b, "lev"), 12);
    EXPECT_EQ(*b.GetString(CVString("name")), CVString("bj"));
    EXPECT_EQ(*b.GetString(CVString("pinyin")), CVString("beijing"));
    EXPECT_FALSE(b.ContainsKey(CVString("headchar")));
    EXPECT_FALSE(b.ContainsKey(CVString("ver")));
  }

  // City info writes into the bundle itself, with head characters and
  // version, without the list-only keys.
  Take();
  CVBundle city;
  // 132 is the second row, with lu 1: the map size is the server's 200 and the old size the local
  // 100. The version is the local 4, not the server's 5.
  EXPECT_TRUE(control->GetOfflineCityInfo(132, city));
  EXPECT_EQ(Take(), std::vector<std::string>{"201 132"});
  EXPECT_EQ(city.GetInt(CVString("id")), 132);
  EXPECT_EQ(city.GetInt(CVString("mapsize")), 200);
  EXPECT_EQ(city.GetInt(CVString("mapoldsize")), 100);
  EXPECT_EQ(*city.GetString(CVString("headchar")), CVString("b"));
  EXPECT_EQ(city.GetInt(CVString("ver")), 4);
  for (const char* key : {"control", "sup", "note"}) EXPECT_FALSE(city.ContainsKey(CVString(key))) << key;
  CVBundle none;
  EXPECT_FALSE(control->GetOfflineCityInfo(7, none));
  EXPECT_FALSE(none.ContainsKey(CVString("id")));
}

// The server half's search update flag (not a key of the user data file)
// makes "note" 1.
TEST_F(OfflineCommandsTest, ServerSearchUpdateMakesNoteOne) {
  _zenmo_vi::CVArray<CZVDCUserdatRecord> records;
  CZVDCUserdatRecord r;
  // A note other than 1, so that the 1 expected at the end can only come from the flag.
  r.m_server.m_nNote = 6;
  r.m_server.m_nSearchUpdate = 1;
  records.Add(r);
  // The handler stands in for the facade's answer to the list command, 200, and fills the array
  // that the caller's pointer leads to. Other commands get 0.
  RecordingFacade::SetCommandHandler([&](int action, void*, void* out) {
    if (action != 200) return 0;
    (*static_cast<_zenmo_vi::CVArray<CZVDCUserdatRecord>**>(out))->Copy(records);
    return 1;
  });
  CVBundle list;
  ASSERT_TRUE(control->GetOfflineDownloadList(list));
  // The handler holds records by reference and is set through a static call, so it is taken out
  // while records still exists. The list is already filled by then.
  RecordingFacade::SetCommandHandler(nullptr);
  EXPECT_EQ((*list.GetBundleArray(CVString("dataset")))[0].GetInt(CVString("note")), 1);
}

}  // namespace
}  // namespace mapframe_test
