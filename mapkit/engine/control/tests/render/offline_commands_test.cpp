// Offline city commands and the temporary-store operations as facade
// commands with their arguments.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"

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

}  // namespace
}  // namespace mapframe_test
