#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_answer.h"
#include "testing/peers/mapdata/traffic_writer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace traffic_dataset {
namespace {

std::string Text(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

CZVDBID Tile(int x, int y) {
  CZVDBID id;
  id.m_cRowMinLevel = 10;
  id.m_cLevel = 10;
  id.m_cDrawLevel = 10;
  id.m_nGridX = x;
  id.m_nGridY = y;
  id.m_rectBound = CVRect(x * 100, y * 100 + 100, x * 100 + 100, y * 100);
  return id;
}

peer_mapdata::TrafficRecordDesc Record(int x, int y) {
  peer_mapdata::TrafficRecordDesc d;
  d.left = x * 100;
  d.right = x * 100 + 100;
  d.bottom = y * 100;
  d.top = y * 100 + 100;
  d.interval = 60;
  peer_mapdata::TrafficArc a;
  a.points = {{1, 2}, {3, 4}};
  a.status = 1;
  peer_mapdata::TrafficGroup g;
  g.styleId = 100;
  g.arcs = {a};
  peer_mapdata::TrafficElement e;
  e.groups = {g};
  d.elements = {e};
  return d;
}

struct Seen {
  std::string qt;
  std::vector<std::string> items;
  std::string week, hour, stat, c;
};

struct DataMessages : vm::CVMsgObserver {
  std::atomic<int> count{0};
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == 21) ++count;
    return 0;
  }
};

class TrafficDataset : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    for (const char* qt : {"vtra", "hisvtra"}) {
      peer.Route(qt, [this](const peer_mapdata::ServiceRequest& req, peer_http::Answer& a) { Serve(req, a); });
    }
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.traffic", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
    cfgfix::Write(root + "DVDirectory.cfg", cfgfix::Cp0(cfgfix::CityList(1, 1, cfgfix::C(131, "北京", "beijing", "bj").Json())));
    const CVString folder(root.c_str());
    ASSERT_EQ(cfg.Init(folder, folder, folder, folder, folder), 1);
    set = std::make_unique<CZVIDDataset>();
    ASSERT_NE(set->GetClient(), nullptr);
    ASSERT_EQ(set->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 16, 2, 2000,
                        0x500000),
              1);
  }
  void TearDown() override {
    set.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  // A record per named item, at most perAnswer of them.
  void Serve(const peer_mapdata::ServiceRequest& req, peer_http::Answer& a) {
    Seen s;
    s.qt = req.qt;
    auto param = [&](const char* k) {
      auto it = req.params.find(k);
      return it == req.params.end() ? std::string() : it->second;
    };
    std::stringstream idv(param("idv"));
    for (std::string item; std::getline(idv, item, '|');) s.items.push_back(item);
    s.week = param("week");
    s.hour = param("hour");
    s.stat = param("stat");
    s.c = param("c");
    peer_mapdata::TrafficAnswerDesc d;
    for (const std::string& item : s.items) {
      if (static_cast<int>(d.records.size()) >= perAnswer) break;
      int x = 0, y = 0;
      std::sscanf(item.c_str(), "%d_%d", &x, &y);
      d.records.push_back(peer_mapdata::WriteTrafficRecord(Record(x, y)));
    }
    a.status = 200;
    a.body = peer_mapdata::WriteTrafficAnswer(d);
    if (stall) a.stall = true;
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  }
  std::vector<Seen> Log() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  int Request(std::vector<CZVDBID>& ids) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    return set->RequestTiles(p.data(), static_cast<int>(p.size()));
  }
  bool Idle() {
    return testsupport::Eventually([&] { return !set->GetClient()->IsBusy() && set->GetQueuedCount() == 0; }, 60000);
  }
  int Stored(const std::vector<CZVDBID>& ids) {
    int n = 0;
    for (const CZVDBID& id : ids) n += set->GetTileEntity(id) != nullptr;
    return n;
  }

  std::string root;
  peer_mapdata::MapDataPeer peer;
  std::mutex mu;
  std::vector<Seen> seen;
  std::atomic<int> perAnswer{1000};
  std::atomic<bool> stall{false};
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  std::unique_ptr<CZVIDDataset> set;
};

std::vector<CZVDBID> Ids(int n) {
  std::vector<CZVDBID> ids;
  for (int i = 0; i < n; ++i) ids.push_back(Tile(i, 3));
  return ids;
}

TEST_F(TrafficDataset, LiveMissionNamesThirtyAndContinuesUntilAllAreStored) {
  perAnswer = 1000;
  std::vector<CZVDBID> ids = Ids(100);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() >= 4 && Stored(ids) == 100; }, 60000));
  ASSERT_TRUE(Idle());
  const std::vector<Seen> log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].qt, "vtra");
  EXPECT_EQ(log[0].items.size(), 30u);
  // Nearest (last) first.
  EXPECT_EQ(log[0].items[0].rfind("99_3_", 0), 0u) << log[0].items[0];
  // The continuation names 30 from the end of the rest.
  EXPECT_EQ(log[1].items.size(), 30u);
  EXPECT_EQ(log[1].items[0].rfind("0_3_", 0), 0u) << log[1].items[0];
  EXPECT_EQ(log[3].items.size(), 10u);
  EXPECT_EQ(set->TakeChanged(), 1);
  EXPECT_EQ(set->TakeChanged(), 0);
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.count >= 4; }, 20000));
}

TEST_F(TrafficDataset, HistoryNamesEveryId) {
  set->SetHistoryTime(3, 8);
  int w = 0, h = 0;
  set->GetHistoryTime(&w, &h);
  EXPECT_EQ(w * 100 + h, 308);
  std::vector<CZVDBID> ids = Ids(100);
  ASSERT_EQ(Request(ids), 1);
  EXPECT_EQ(set->GetPendingCount(), 100);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 100; }, 60000));
  ASSERT_TRUE(Idle());
  const std::vector<Seen> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].qt, "hisvtra");
  EXPECT_EQ(log[0].week, "3");
  EXPECT_EQ(log[0].hour, "8");
  EXPECT_EQ(log[0].items.size(), 100u);
}

TEST_F(TrafficDataset, AnswerWithoutRecordsIsNotAskedAgain) {
  perAnswer = 0;
  std::vector<CZVDBID> ids = Ids(10);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() >= 1; }, 60000));
  ASSERT_TRUE(Idle());
  // Then one that completes: the next query asks again, once.
  perAnswer = 1000;
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 10; }, 60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(TrafficDataset, SameUrlInFlightQueuesNothing) {
  // The URL carries the clock; a still clock keeps it the same.
  testsupport::VirtualTime vt;
  stall = true;
  std::vector<CZVDBID> ids = Ids(5);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == 1 && set->GetClient()->IsBusy(); }, 60000));
  ASSERT_EQ(Request(ids), 1);
  EXPECT_EQ(set->GetQueuedCount(), 0);
  EXPECT_EQ(set->GetRequestCounter(), 1u);
}

TEST_F(TrafficDataset, FailuresRetryOnceAndStaleChunksAreIgnored) {
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 3; }, 60000));
  ASSERT_TRUE(Idle());
  const unsigned first = set->GetRequestCounter();
  vm::tagHttpEventExtra x{0, 18, first};
  for (int event : {1004, 1005, 1006, 1011, 1009}) {
    SCOPED_TRACE(event);
    const unsigned before = set->GetRequestCounter();
    const size_t served = Log().size();
    x.requestId = before;
    EXPECT_EQ(set->Update(set->GetClient(), event, nullptr, 0, &x), 1);
    if (event == 1004) {
      ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == served + 1; }, 60000));
    }
    ASSERT_TRUE(Idle());
    // The first failure of a mission sends it again; later ones do not.
    EXPECT_EQ(set->GetRequestCounter(), event == 1004 ? before + 1 : before);
  }
  vm::tagHttpEventExtra other{0, 19, first};
  EXPECT_EQ(set->Update(set->GetClient(), 1004, nullptr, 0, &other), 0);
  // A chunk of an older request is not used.
  EXPECT_EQ(set->ReceiveData("ZENMO", 5, first - 1, 0), -1);
  // The next request asks again.
  const size_t asked = Log().size();
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == asked + 1; }, 60000));
}

TEST_F(TrafficDataset, AnswerAboveTheCapIsDropped) {
  stall = true;
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == 1; }, 60000));
  const unsigned id = set->GetRequestCounter();
  std::string chunk(1 << 20, '\0');
  for (int i = 0; i < 16; ++i) EXPECT_EQ(set->ReceiveData(chunk.data(), static_cast<int>(chunk.size()), id, 0), 0);
  EXPECT_EQ(set->ReceiveData("x", 1, id, 0), -1);
  EXPECT_EQ(set->GetTempStore().GetParser().m_nRequested, 0);
}

TEST_F(TrafficDataset, CommandsAndCloudMessages) {
  EXPECT_EQ(set->OnCommand(401, 0, 0), 1);
  EXPECT_EQ(set->TakeChanged(), 1);
  EXPECT_EQ(set->OnCommand(405, 0, 0), 1);
  EXPECT_EQ(set->OnCommand(999, 0, 0), 0);
  struct Row {
    const char* text;
    int result;
    int handled;
    bool posts;
  };
  const int before = messages.count;
  for (const Row& r : {Row{R"({"type":"cctc","content":[{"cid":131,"upts":5}]})", 1, 1, true},
                       Row{R"({"type":"cctc","content":[{"cid":131,"upts":5}]})", 1, 1, false},
                       Row{R"({"type":"other","content":[]})", 0, 0, false},
                       Row{R"({"type":"cctc","content":[{"cid":132},{"upts":9},{"cid":"133","upts":9}]})", 1, 1, false},
                       Row{R"({"type":"cctc","content":5})", 0, 1, false}, Row{"not json", 1, 0, false}}) {
    SCOPED_TRACE(r.text);
    set->TakeChanged();
    int handled = 0;
    EXPECT_EQ(set->OnCloudEvent(r.text, &handled), r.result);
    EXPECT_EQ(handled, r.handled);
    EXPECT_EQ(set->TakeChanged(), r.posts ? 1 : 0);
  }
  EXPECT_EQ(CZVIDVersionTable::GetTime(131), 5u);
  EXPECT_EQ(CZVIDVersionTable::GetTime(132), 0u);
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.count == before + 1; }, 20000));
}

TEST_F(TrafficDataset, InitRefusals) {
  CZVIDDataset d;
  const CVString f(root.c_str());
  EXPECT_EQ(d.Init(CVString(), f, f, f, &cfg, &buffer, 0, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, CVString(), f, f, &cfg, &buffer, 0, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, CVString(), f, &cfg, &buffer, 0, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, f, f, &cfg, &buffer, -1, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, f, f, &cfg, &buffer, 0, -1, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, f, f, nullptr, &buffer, 0, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, f, f, &cfg, nullptr, 0, 16, 2, 2000, 0), 0);
  EXPECT_EQ(d.Init(f, f, f, f, &cfg, &buffer, 0, 16, 2, 2000, 0), 1);
}

}  // namespace
}  // namespace traffic_dataset
