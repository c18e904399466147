// The traffic dataset against the map data service peer on loopback (virtual
// clock, main queue pumped, SQLite on disk with option 0x500000, a generated
// configuration with city 131 offering traffic and events): missions,
// continuations, chunks, check codes, failures, statistics, events, commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/traffic/tests/traffic_test_util.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;
using peer_mapdata::TrafficEvent;
using peer_mapdata::TrafficEventScript;
using peer_mapdata::TrafficTileAnswerScript;

namespace traffic_dataset {
namespace {

constexpr int kUnit = 16384;  // a level-10 traffic tile

CZVDBID Tile(int x, int y) {
  CZVDBID id;
  id.m_cRowMinLevel = 10;
  id.m_cLevel = 10;
  id.m_cDrawLevel = 10;
  id.m_nGridX = x;
  id.m_nGridY = y;
  // The second argument is the larger y and the fourth the smaller, so y grows upwards. Tile(100,
  // 50) gives 1638400, 835584, 1654784, 819200.
  id.m_rectBound = CVRect(x * kUnit, (y + 1) * kUnit, (x + 1) * kUnit, y * kUnit);
  return id;
}

// n tiles, ten to a row, from (x0, y0).
std::vector<CZVDBID> Ids(int n, int x0 = 100, int y0 = 50) {
  std::vector<CZVDBID> ids;
  // i % 10 walks along the row and i / 10 picks it: with the defaults id 0 is (100, 50), id 99 is
  // (109, 59) and id 400 is (100, 90). The expected first items below rest on this.
  for (int i = 0; i < n; ++i) ids.push_back(Tile(x0 + i % 10, y0 + i / 10));
  return ids;
}

// "x_y_level,..." -> the store key "level_x_y".
std::string KeyOfItem(const std::string& item) {
  int x = 0, y = 0, level = 0;
  // Text after the third number is ignored, so the whole item can be passed in. "109_59_10,..."
  // becomes "10_109_59".
  std::sscanf(item.c_str(), "%d_%d_%d", &x, &y, &level);
  return std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y);
}

// A SQLite store that counts its puts per key.
struct CountingStore : CVDataStorage {
  CountingStore() {
    SetEngine(CVString("sqlite"));
    // The constructor takes a reference for the new object. The chunk test hands the raw pointers
    // to SetStores and does not delete them itself.
    AddRef();
  }
  int Put(const CVString& key, const void* data, int length) override {
    {
      // The lock covers the counter and is let go before the base class writes, so a reader of the
      // counts does not wait for SQLite. The count goes up before the write and so includes puts
      // that fail.
      std::lock_guard<std::mutex> g(mu);
      ++puts[cfgfix::U8(key)];
    }
    return CVDataStorage::Put(key, data, length);
  }
  int Count(const std::string& key) {
    std::lock_guard<std::mutex> g(mu);
    auto it = puts.find(key);
    // find instead of operator[], so that asking for a key that was never put leaves no entry
    // behind.
    return it == puts.end() ? 0 : it->second;
  }
  int Total() {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& [k, v] : puts) n += v;
    return n;
  }
  std::mutex mu;
  std::map<std::string, int> puts;
};

using traffic_test::DataMessages;

class TrafficDataset : public ::testing::Test {
 protected:
  // The order matters: the service is installed before the peer starts, the configuration is on
  // disk before cfg reads it, and the dataset comes last because its Init takes cfg. A failed
  // ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    // The folder carries the test's name, so tests do not share stores. The slash is part of root
    // because file names are appended to it directly.
    root = testsupport::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    service.Install(peer);
    ASSERT_TRUE(traffic_test::StartOnPeer(peer, messages));
    // 131 and 289 offer traffic and events, 134 events only, 340 lies
    // across x = 0 and y = 0.
    auto city = [](int id, const char* name, int x0, int y0, int its) {
      return traffic_test::CityJson(id, name, x0, y0, its, kUnit);
    };
    cfgfix::Write(root + "DVDirectory.cfg",
                  cfgfix::Cp0(cfgfix::CityList(1, 1, city(131, "a", 100, 50, 3) + "," + city(289, "b", 120, 50, 3) +
                                                         "," + city(134, "c", 140, 50, 2) + "," +
                                                         city(340, "d", -5, -5, 3))));
    const CVString folder(root.c_str());
    ASSERT_EQ(cfg.Init(folder, folder, folder, folder, folder), 1);
    Make();
  }
  // The dataset goes first, while the observer, the configuration, the buffer and the peer it was
  // set up with still exist. The folder goes last, once the stores in it have been let go.
  void TearDown() override {
    set.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  // A fresh dataset; with counting stores when given.
  void Make(const std::string& tmp = "tmp/", CountingStore* status = nullptr, CountingStore* tiles = nullptr) {
    // The old dataset is destroyed before the new one is built, so two datasets never hold the
    // same store folder at once.
    set.reset();
    set = std::make_unique<CZVIDDataset>();
    ASSERT_NE(set->GetClient(), nullptr);
    // The stores are given as a pair: only status is tested, and tiles goes along with it. This
    // has to come before Init, which opens whatever stores are set by then.
    if (status) set->GetTempStore().SetStores(status, tiles);
    const CVString folder(root.c_str());
    // Only the third folder depends on tmp. A caller that passes a name of its own gets empty
    // stores, while the configuration next to them stays shared.
    ASSERT_EQ(set->Init(folder, folder, CVString((root + tmp).c_str()), folder, &cfg, &buffer, 0, 16, 2, 2000,
                        0x500000),
              1);
  }
  void Script(const TrafficTileAnswerScript& s) { service.SetAnswerScript(s); }
  std::vector<peer_mapdata::TrafficTileLogEntry> Log() { return service.TileLog(); }
  std::vector<peer_mapdata::TrafficEventLogEntry> Events() { return service.EventLog(); }
  // RequestTiles takes an array of pointers, so one is built over the caller's ids. The array
  // lives for this call only; the ids stay with the caller.
  int Request(std::vector<CZVDBID>& ids) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    return set->RequestTiles(p.data(), static_cast<int>(p.size()));
  }
  bool Idle() {
    // Both conditions are needed: the client can be free while a mission still waits in the queue,
    // and the queue is empty while the last mission runs.
    return traffic_test::QuietAcrossAPass([&] { return !set->GetClient()->IsBusy() && set->GetQueuedCount() == 0; });
  }
  // n counts from the start of the test, so later steps pass the size before the request plus one.
  // Waiting for idle afterwards lets a follow-up request reach the log before the caller compares
  // its exact size.
  bool Asked(size_t n) { return testsupport::Eventually([&] { return Log().size() >= n; }, 60000) && Idle(); }
  int Stored(const std::vector<CZVDBID>& ids) {
    int n = 0;
    // Goes through the dataset's own read, not the stores, so a tile counts once an entity can be
    // built for it.
    for (const CZVDBID& id : ids) n += set->GetTileEntity(id) != nullptr;
    return n;
  }
  // Waits for exactly n, not for at least n: a count that has already run past n fails. Posts that
  // come after the return are not seen here.
  bool Posts(int n) { return testsupport::Eventually([&] { return messages.count.load() == n; }, 20000); }

  // Declared first, so the virtual clock is in place before the other members are built and is
  // destroyed after them.
  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficLiveService service;
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  std::unique_ptr<CZVIDDataset> set;
};

// Sends the same kinds of request through one dataset and compares what the service logged: which
// ids were named, in what order, and with which query fields.
TEST_F(TrafficDataset, MissionsTable) {
  // Answers without records: one GET per mission, no continuation.
  TrafficTileAnswerScript none;
  none.perAnswer = 0;
  Script(none);
  // One more than kTrafficMissionMax. The list is walked from its end, so ids 400 down to 1 make
  // up the mission and ids[0] is left out.
  std::vector<CZVDBID> ids = Ids(401);
  struct Row {
    const char* name;
    std::vector<CZVDBID*> ids;
    int week, hour;
    int result;
    const char* qt;
    size_t named;
    int pending;
    std::string first;  // the first item's tile
  };
  std::vector<CZVDBID*> hundred, withNulls, all, nulls = {nullptr, nullptr};
  for (int i = 0; i < 100; ++i) hundred.push_back(&ids[i]);
  withNulls = {&ids[0], nullptr, &ids[1], nullptr, &ids[2]};
  for (auto& id : ids) all.push_back(&id);
  // The live request names at most 30 ids while the mission stands for more, hence 30 named and
  // 100 pending; the history request names its 100 at once. The first item is the last id given:
  // id 99 is (109, 59), id 400 is (100, 90).
  const std::vector<Row> rows = {
      {"live 100", hundred, 0, 0, 1, "vtra", 30, 100, "109_59_10,"},
      {"history 100", hundred, 3, 8, 1, "hisvtra", 100, 100, "109_59_10,"},
      {"null ids skipped", withNulls, 0, 0, 1, "vtra", 3, 3, "102_50_10,"},
      {"401 ids", all, 0, 0, 1, "vtra", 30, 400, "100_90_10,"},
      {"only nulls", nulls, 0, 0, 0, "", 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    set->SetHistoryTime(r.week, r.hour);
    const size_t before = Log().size();
    EXPECT_EQ(set->RequestTiles(r.ids.data(), static_cast<int>(r.ids.size())), r.result);
    // A refused request sends nothing, so there is no log entry to wait for.
    if (r.result == 0) continue;
    // Pending counts the ids the mission stands for, not those in the URL: 400 for the list of
    // 401, though 30 are named.
    EXPECT_EQ(set->GetPendingCount(), r.pending);
    ASSERT_TRUE(Asked(before + 1));
    const auto log = Log();
    ASSERT_EQ(log.size(), before + 1);
    const auto& e = log.back();
    EXPECT_EQ(e.qt, r.qt);
    EXPECT_EQ(e.items.size(), r.named);
    EXPECT_EQ(e.fv, "13");
    EXPECT_FALSE(e.gzip);
    ASSERT_FALSE(e.items.empty());
    // rfind from position 0 is a prefix test. The comma that ends the expected text makes sure the
    // level is exactly 10 and not the start of a longer number.
    EXPECT_EQ(e.items[0].rfind(r.first, 0), 0u) << e.items[0];
    EXPECT_EQ(e.week, r.week ? std::to_string(r.week) : "");
    EXPECT_EQ(e.hour, r.hour ? std::to_string(r.hour) : "");
    EXPECT_EQ(e.stat, "");
  }
  EXPECT_EQ(set->RequestTiles(hundred.data(), 0), 0);
  EXPECT_EQ(set->RequestTiles(nullptr, 3), 0);
  int w = -1, h = -1;
  set->GetHistoryTime(&w, &h);
  // The start values would give -101, so 0 shows that both were written. The last row had set week
  // and hour to 0.
  EXPECT_EQ(w * 100 + h, 0);
}

TEST_F(TrafficDataset, SameUrlInFlightQueuesNothing) {
  TrafficTileAnswerScript stall;
  stall.stall = true;
  Script(stall);
  std::vector<CZVDBID> ids = Ids(5);
  ASSERT_EQ(Request(ids), 1);
  // The log entry shows that the request reached the service, the busy client that it is still in
  // flight; the second request has to meet it in that state.
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == 1 && set->GetClient()->IsBusy(); }, 60000));
  // The URL carries the clock, which stands still.
  ASSERT_EQ(Request(ids), 1);
  // The second call still returns 1, but it adds no mission and spends no request number.
  EXPECT_EQ(set->GetQueuedCount(), 0);
  EXPECT_EQ(set->GetRequestCounter(), 1u);
}

TEST_F(TrafficDataset, PartAnswersContinueAtOnceUntilAllAreStored) {
  std::vector<CZVDBID> ids = Ids(100);
  ASSERT_EQ(Request(ids), 1);
  // 100 ids at 30 a request take four: 30, 30, 30 and 10.
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() >= 4 && Stored(ids) == 100; }, 60000));
  ASSERT_TRUE(Idle());
  const auto log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].items.size(), 30u);
  // 30 answered: the other 70, named 30 from the end of the list (the
  // farthest id is the list's last).
  EXPECT_EQ(log[1].items.size(), 30u);
  // The first request began with id 99 at (109, 59); the continuation begins at the other end,
  // with id 0 at (100, 50).
  EXPECT_EQ(log[1].items[0].rfind("100_50_10,", 0), 0u) << log[1].items[0];
  EXPECT_EQ(log[2].items.size(), 30u);
  EXPECT_EQ(log[3].items.size(), 10u);
  // No retry, so no request number was spent twice.
  EXPECT_EQ(set->GetRequestCounter(), 4u);
  // Reading the flag clears it, and the four answers leave one flag, not four.
  EXPECT_EQ(set->TakeChanged(), 1);
  EXPECT_EQ(set->TakeChanged(), 0);
  // At least four: an answer that arrives in several pieces posts once for each pass that stored
  // something, so the exact number depends on how the bytes are split.
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.count >= 4; }, 20000));
}

TEST_F(TrafficDataset, AnswerWithoutRecordsIsNotAskedAgain) {
  TrafficTileAnswerScript none;
  none.perAnswer = 0;
  Script(none);
  std::vector<CZVDBID> ids = Ids(10);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Asked(1));
  EXPECT_EQ(Log().size(), 1u);
  // The next query asks again, and then it completes.
  Script(TrafficTileAnswerScript());
  // The ids of the empty answer are not blocked: the same list goes out again, and its 10 ids fit
  // into one request, which makes two in the log.
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 10; }, 60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(TrafficDataset, CheckCodeOverTheNetwork) {
  TrafficTileAnswerScript wrong;
  wrong.checkCode = TrafficTileAnswerScript::Check::kWrong;
  Script(wrong);
  std::vector<CZVDBID> ids = Ids(100);
  ASSERT_EQ(Request(ids), 1);
  // Waits until the client is idle, so that the zero counts below are final and not just early.
  ASSERT_TRUE(Asked(1));
  // Refused: nothing stored and no continuation.
  EXPECT_EQ(Stored(ids), 0);
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(set->TakeChanged(), 0);
  TrafficTileAnswerScript right;
  right.checkCode = TrafficTileAnswerScript::Check::kRight;
  Script(right);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 100; }, 60000));
  ASSERT_TRUE(Idle());
  // One refused request, then the four that 100 ids need.
  EXPECT_EQ(Log().size(), 5u);
}

// Answers fed to ReceiveData in 20-byte chunks while the real answer is held
// back: each record is written once, when its last byte comes.
TEST_F(TrafficDataset, ChunksStoreRecordsAsTheyComplete) {
  using Check = TrafficTileAnswerScript::Check;
  struct Row {
    const char* name;
    int records;
    Check check;
  };
  int row = 0;
  for (const Row& r : {Row{"3 records", 3, Check::kNone}, Row{"30 records", 30, Check::kNone},
                       Row{"right check code", 3, Check::kRight}, Row{"wrong check code", 3, Check::kWrong}}) {
    SCOPED_TRACE(r.name);
    auto* status = new CountingStore;
    auto* tiles = new CountingStore;
    // New stores in a folder of their own let the counts start at 0 in every row. row is raised
    // here, so the tiles below start at x = 110, 120, 130 and 140 and no row repeats the tiles of
    // another.
    Make("tmp" + std::to_string(row++) + "/", status, tiles);
    TrafficTileAnswerScript s;
    s.stall = true;
    s.checkCode = r.check;
    Script(s);
    std::vector<CZVDBID> ids = Ids(r.records, 100 + 10 * row);
    const size_t before = Log().size();
    ASSERT_EQ(Request(ids), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == before + 1 && set->GetClient()->IsBusy(); },
                                        60000));
    // The client must hold the check code before the first chunk is fed; otherwise the answer
    // would be handled as one without a code, and records would be stored early.
    if (r.check != Check::kNone) {
      ASSERT_TRUE(testsupport::Eventually([&] {
        CVString c;
        set->GetClient()->GetCheckCode(c);
        return !c.IsEmpty();
      }, 60000));
    }
    const std::vector<std::string> items = Log().back().items;
    ASSERT_EQ(static_cast<int>(items.size()), r.records);
    // Built from the items the request named, so it is the body the service is holding back.
    const std::string body = service.TileAnswer(items);
    std::vector<size_t> ends;
    for (int i = 0; i < r.records; ++i) {
      int32_t next = static_cast<int32_t>(body.size());
      // Behind the 38-byte header stands one 4-byte offset per record, and a record ends where the
      // next begins: the end of record 0 is read at byte 42. The last record has no successor and
      // ends with the body. memcpy is used because these positions are not aligned.
      if (i + 1 < r.records) std::memcpy(&next, body.data() + 38 + 4 * (i + 1), 4);
      ends.push_back(static_cast<size_t>(next));
    }
    // Chunks are accepted only under the number of the current request, so it is read after the
    // request has gone out.
    const unsigned request = set->GetRequestCounter();
    const int posts = messages.count.load();
    int passes = 0;
    int total = 0;
    for (size_t fed = 0; fed < body.size();) {
      // 20 bytes are less than the header, so the first call brings an incomplete header and the
      // second, at 40 bytes, completes it.
      const size_t n = std::min<size_t>(20, body.size() - fed);
      set->ReceiveData(body.data() + fed, static_cast<int>(n), request, 0);
      fed += n;
      for (int i = 0; i < r.records; ++i) {
        // Without a check code a record is due as soon as its end is reached. With one, nothing
        // may be stored before the last byte, because the code covers the whole body; if it is
        // wrong, nothing is stored at all.
        const bool complete = r.check == Check::kNone ? ends[i] <= fed
                              : r.check == Check::kRight ? fed == body.size()
                                                          : false;
        const std::string key = KeyOfItem(items[i]);
        // Checked for every record after every chunk: the parser runs over the grown body again
        // each time, and a record stored earlier must stay at one put.
        ASSERT_EQ(status->Count(key), complete ? 1 : 0) << "record " << i << " at " << fed;
        ASSERT_EQ(tiles->Count(key), complete ? 1 : 0) << "record " << i << " at " << fed;
      }
      const int now = status->Total() + tiles->Total();
      // Counts the chunks that caused a put, however many puts there were. The expected value
      // below equals the number of records only because no two records end within the same 20
      // bytes.
      if (now > total) ++passes;
      total = now;
    }
    EXPECT_EQ(passes, r.check == Check::kNone ? r.records : r.check == Check::kRight ? 1 : 0);
    // One post per pass that stored something, not one per record: the right check code stores
    // three records and posts once.
    EXPECT_TRUE(Posts(posts + passes));
    // A chunk of an older request is not used.
    const int puts = status->Total() + tiles->Total();
    EXPECT_EQ(set->ReceiveData(body.data(), 20, request - 1, 0), -1);
    EXPECT_EQ(status->Total() + tiles->Total(), puts);
    if (r.check == Check::kWrong) {
      EXPECT_EQ(Stored(ids), 0);
    } else {
      EXPECT_EQ(Stored(ids), r.records);
    }
  }
}

TEST_F(TrafficDataset, UnchangedBlocksOnlyRenewTheStatus) {
  // One update time for the city in every record: none outdates another.
  TrafficTileAnswerScript one;
  one.cities = {{131, 1000, 2}};
  Script(one);
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 3; }, 60000));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(Posts(1));
  // m_nVersion of the stamps is the store time in seconds, which the renewal below has to move
  // forward.
  const uint32_t first = set->ReadTileStamps(ids[0])->GetID().m_nVersion;
  ASSERT_NE(first, 0u);
  // The ids now carry the stored versions: the service sends empty blocks.
  for (CZVDBID& id : ids) {
    // Copying both stamps into the id tells the service which versions are already held. Without
    // them it would send full blocks again and the test would not reach the renewal.
    auto stamps = set->ReadTileStamps(id);
    id.m_nStamp1 = stamps->GetID().m_nStamp1;
    id.m_nStamp2 = stamps->GetID().m_nStamp2;
  }
  // 10000 ms on the virtual clock, which must show up as first + 10 in the store time.
  vt.Advance(10000);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Asked(2));
  // The client is idle a moment before its last chunk is handed over.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return set->ReadTileStamps(ids[0])->GetID().m_nVersion == first + 10; }, 20000));
  EXPECT_EQ(Stored(ids), 3);
  // Renewals post nothing.
  EXPECT_FALSE(testsupport::Eventually([&] { return messages.count.load() > 1; }, 300));
}

TEST_F(TrafficDataset, FailuresRetryOnce) {
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 3; }, 60000));
  ASSERT_TRUE(Idle());
  // The request number is filled in for each event. The second value decides whether the event is
  // taken: 18 is accepted here, while the same call with 19 returns 0 below.
  vm::tagHttpEventExtra x{0, 18, 0};
  for (int event : {1004, 1005, 1006, 1011, 1009}) {
    SCOPED_TRACE(event);
    const unsigned before = set->GetRequestCounter();
    const size_t served = Log().size();
    x.requestId = before;
    EXPECT_EQ(set->Update(set->GetClient(), event, nullptr, 0, &x), 1);
    // The first failure of a mission sends it again; later ones do not.
    if (event == 1004) {
      ASSERT_TRUE(Asked(served + 1));
    }
    ASSERT_TRUE(Idle());
    EXPECT_EQ(set->GetRequestCounter(), event == 1004 ? before + 1 : before);
  }
  vm::tagHttpEventExtra other{0, 19, 0};
  EXPECT_EQ(set->Update(set->GetClient(), 1004, nullptr, 0, &other), 0);
  EXPECT_EQ(set->Update(set->GetClient(), 1004, nullptr, 0, nullptr), 0);

  // A connection the service drops after some bytes: the client resumes
  // it with ranges itself, so the mission completes without a retry of the
  // dataset.
  TrafficTileAnswerScript drop;
  drop.dropAfter = 400;
  Script(drop);
  std::vector<CZVDBID> more = Ids(3, 200);
  unsigned counter = set->GetRequestCounter();
  ASSERT_EQ(Request(more), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(more) == 3; }, 60000));
  ASSERT_TRUE(Idle());
  // One number for the mission itself. A retry by the dataset would have made it two.
  EXPECT_EQ(set->GetRequestCounter(), counter + 1);
  EXPECT_GT(Log().size(), 2u);

  // The ids of the failed mission: the next request asks for them again.
  Script(TrafficTileAnswerScript());
  const size_t asked = Log().size();
  // These tiles are already stored, yet they are asked for again: what is in the stores does not
  // shorten a request.
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Asked(asked + 1));
  EXPECT_EQ(Log().size(), asked + 1);
  EXPECT_EQ(Log().back().items.size(), 3u);
}

TEST_F(TrafficDataset, AnswerAboveTheCapIsDropped) {
  TrafficTileAnswerScript stall;
  stall.stall = true;
  Script(stall);
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == 1; }, 60000));
  const unsigned id = set->GetRequestCounter();
  std::string chunk(1 << 20, '\0');
  // 16 chunks of 1 MiB reach 16777216 bytes and are still taken; one byte more is refused.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(set->ReceiveData(chunk.data(), static_cast<int>(chunk.size()), id, 0), 0);
  EXPECT_EQ(set->ReceiveData("x", 1, id, 0), -1);
  // Going over the cap drops the mission as well as the bytes: the parser is reset and the current
  // mission is no longer valid.
  EXPECT_EQ(set->GetTempStore().GetParser().m_nRequested, 0);
  EXPECT_EQ(set->GetCurrentMission().IsValid(), 0);
}

TEST_F(TrafficDataset, SwitchOnStatisticsOnceOverATrafficCity) {
  // The flag lies outside the dataset and is shared, so the test sets it itself instead of relying
  // on its state.
  TrafficSwitchOnFlag().store(1);
  // 134 offers events only: the flag stays.
  std::vector<CZVDBID> events = Ids(3, 140);
  ASSERT_EQ(Request(events), 1);
  ASSERT_TRUE(Asked(1));
  EXPECT_EQ(Log()[0].stat, "");
  EXPECT_EQ(TrafficSwitchOnFlag().load(), 1);
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(Asked(2));
  EXPECT_EQ(Log()[1].stat, "1");
  EXPECT_EQ(Log()[1].c, "131");
  EXPECT_EQ(TrafficSwitchOnFlag().load(), 0);
  // Still tiles of city 131, so the cleared flag is the reason that neither the statistics mark
  // nor the city is sent.
  std::vector<CZVDBID> again = Ids(3, 103);
  ASSERT_EQ(Request(again), 1);
  ASSERT_TRUE(Asked(3));
  EXPECT_EQ(Log()[2].stat, "");
  EXPECT_EQ(Log()[2].c, "");
}

// Labels of a tile's entity, as (x, y).
std::vector<std::pair<int, int>> Labels(const std::shared_ptr<CZVDBEntiy>& e) {
  std::vector<std::pair<int, int>> out;
  // A null entity gives an empty list, so callers can compare the result without a test of their
  // own.
  if (!e) return out;
  for (int l = 0; l < e->GetLayerCount(); ++l) {
    CZVDBGeoLayer* layer = e->GetLayers()[l];
    // The casts below rely on layers and sets of type 10, so the type is checked on the way.
    EXPECT_EQ(layer->GetType(), 10);
    CZVDBGeoObjSet** sets = nullptr;
    const int n = layer->GetData(&sets);
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(sets[k]->GetType(), 10);
      for (int i = 0; i < sets[k]->m_arrObjs.GetSize(); ++i) {
        const auto* label = static_cast<const CZVDBGeoMEventLable*>(sets[k]->m_arrObjs[i]);
        out.emplace_back(label->m_nX, label->m_nY);
      }
    }
  }
  // Sorted by x and then y, so the comparisons do not depend on the order in which the labels are
  // kept.
  std::sort(out.begin(), out.end());
  return out;
}

TrafficEvent At(double x, double y) {
  TrafficEvent e;
  e.x = x;
  e.y = y;
  return e;
}

TEST_F(TrafficDataset, EventsFromTheService) {
  TrafficEventScript s;
  s.time = 1000;
  s.interval = "10";
  const CZVDBID tile = Tile(100, 50);
  // Both events lie in city 131, but only the first is inside the tile; the second sits three
  // tiles further on and must be left out of its labels.
  s.events = {At(100 * kUnit + 5, 50 * kUnit + 5), At(103 * kUnit, 53 * kUnit)};
  service.SetCity(131, s);
  // No events yet: asked without a time, nothing given.
  EXPECT_EQ(set->GetEventLabels(tile), nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return Events().size() == 1 && messages.count == 1; }, 60000))
      << Events().size() << " posts " << messages.count << " cities " << set->GetEventStore().GetCities().size()
      << " busy " << set->GetClient()->IsBusy() << " current " << cfgfix::U8(set->GetCurrentMission().m_strUrl);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events()[0].city, "131");
  EXPECT_FALSE(Events()[0].time.has_value());
  EXPECT_TRUE(Events()[0].gzip);
  // The answer came compressed and was decoded whole.
  EXPECT_TRUE(set->GetClient()->IsGzipResponse());
  EXPECT_EQ(set->GetEventStore().GetCities(), (std::vector<int>{131}));
  // The labels inside the tile.
  auto e = set->GetEventLabels(tile);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Labels(e), (std::vector<std::pair<int, int>>{{100 * kUnit + 5, 50 * kUnit + 5}}));
  // The answer's interval "10" is in minutes, the command's result in seconds. So 599000 ms is one
  // second short of the next request, and the further 1000 ms reach it.
  EXPECT_EQ(set->OnCommand(404, 0, 0), 600);
  // Within the interval nothing is asked.
  vt.Advance(599000);
  EXPECT_NE(set->GetEventLabels(tile), nullptr);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events().size(), 1u);
  // After it: asked with the last time; "1" renews; labels still given.
  vt.Advance(1000);
  EXPECT_NE(set->GetEventLabels(tile), nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return Events().size() == 2; }, 60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events()[1].time.value_or(""), "1000");
  EXPECT_EQ(Events()[1].result, "1");
  // The "1" answer starts the interval anew, so 599 s after it nothing is asked, although the
  // events themselves are much older.
  vt.Advance(599000);
  EXPECT_NE(set->GetEventLabels(tile), nullptr);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events().size(), 2u);
  // A tile without labels of its own gives null, and asks nothing.
  EXPECT_EQ(set->GetEventLabels(Tile(105, 55)), nullptr);
  // Command 402 finds a label by its id text.
  CZVDBGeoMEventLable* found = nullptr;
  // The tile has exactly one label, as compared above, so the first object of the first set is the
  // one to look for.
  const std::string id = static_cast<const CZVDBGeoMEventLable*>(
                             e->GetLayers()[0]->m_arrSets[0]->m_arrObjs[0])->m_szID;
  EXPECT_EQ(set->OnCommand(402, reinterpret_cast<intptr_t>(id.c_str()), reinterpret_cast<intptr_t>(&found)), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->m_nX, 100 * kUnit + 5);
  // Capacity 0: events of 289 leave only 289.
  service.SetCity(289, s);
  EXPECT_EQ(set->GetEventLabels(Tile(120, 50)), nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return set->GetEventStore().GetCities() == std::vector<int>{289}; },
                                      60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events().size(), 3u);
  // Outside every events city: nothing.
  EXPECT_EQ(set->GetEventLabels(Tile(500, 500)), nullptr);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(TrafficDataset, LabelsOnTheEdgeAndAcrossZero) {
  TrafficEventScript s;
  // 340 spans -5..5 tiles; the rectangle spans -1..1.
  s.events = {At(-kUnit, 0),     At(kUnit, kUnit),   At(0, -kUnit),  At(-3, 7),
              At(-kUnit - 1, 0), At(0, kUnit + 1),   At(kUnit + 1, 0), At(5, -kUnit - 1)};
  const std::string text = peer_mapdata::TrafficLiveService::EventAnswer(s, 340, std::nullopt);
  // Fed straight into the event store, so the labels are there without a request, and the empty
  // event log at the end shows that none was made.
  ASSERT_EQ(set->GetEventStore().ReceiveEvents(CVString("340"), text.c_str(), static_cast<int>(text.size()), nullptr),
            0);
  CZVDBID across = Tile(-1, -1);
  // Tile(-1, -1) alone would end at 0, so its rectangle is widened to two tiles each way to cross
  // both axes.
  across.m_rectBound = CVRect(-kUnit, kUnit, kUnit, -kUnit);
  EXPECT_EQ(Labels(set->GetEventLabels(across)),
            (std::vector<std::pair<int, int>>{{-kUnit, 0}, {-3, 7}, {0, -kUnit}, {kUnit, kUnit}}));
  // Fresh events: nothing asked.
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Events().empty());
}

TEST_F(TrafficDataset, EventMissionsAreDroppedByTheNextTileRequest) {
  TrafficTileAnswerScript stall;
  stall.stall = true;
  Script(stall);
  std::vector<CZVDBID> ids = Ids(3);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Log().size() == 1 && set->GetClient()->IsBusy(); }, 60000));
  // The client is busy: the event mission waits in the queue, once.
  EXPECT_EQ(set->GetEventLabels(Tile(100, 50)), nullptr);
  // Another tile of the same city: the city is already waiting, so no second mission is added.
  EXPECT_EQ(set->GetEventLabels(Tile(101, 50)), nullptr);
  auto queued = set->QueuedMissions();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].m_nType, 12);
  EXPECT_EQ(cfgfix::U8(queued[0].m_strName), "131");
  std::vector<CZVDBID> other = Ids(3, 103);
  ASSERT_EQ(Request(other), 1);
  queued = set->QueuedMissions();
  ASSERT_EQ(queued.size(), 1u);
  // The mission in flight goes on, so the new tile mission waits in the queue, where it has
  // replaced the event mission.
  EXPECT_EQ(queued[0].m_nType, 13);
}

TEST_F(TrafficDataset, CommandsAndInit) {
  std::vector<CZVDBID> ids = Ids(2);
  ASSERT_EQ(Request(ids), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Stored(ids) == 2; }, 60000));
  ASSERT_TRUE(Idle());
  // Clears the flag left by the stored tiles, so that the 1 read after command 401 comes from that
  // command.
  set->TakeChanged();
  EXPECT_GT(set->OnCommand(400, 0, 0), 0);
  // No event answer has come yet, so this is the value without one; an answer with interval "10"
  // makes it 600.
  EXPECT_EQ(set->OnCommand(404, 0, 0), 300);
  CZVDBGeoMEventLable* found = nullptr;
  const std::string none = "131_" + std::string(32, 'a');
  EXPECT_EQ(set->OnCommand(402, reinterpret_cast<intptr_t>(none.c_str()), reinterpret_cast<intptr_t>(&found)), 0);
  EXPECT_EQ(set->OnCommand(405, 0, 0), 1);
  // 401 empties the tile store (not the status), marks the data changed
  // and reaches the offline component, which drops its cities.
  cfgfix::Write(root + "traffic/131.dat_svc", "old");
  CZVDCTrafficRecord r;
  r.m_nId = 131;
  r.m_strName = cfgfix::W("a");
  cfg.m_traffic.Add(r);
  CVString key;
  ids[0].GetITSTileKey(key);
  EXPECT_EQ(set->OnCommand(401, 0, 0), 1);
  EXPECT_EQ(set->TakeChanged(), 1);
  EXPECT_FALSE(set->GetTempStore().GetTileStore()->Exists(key));
  EXPECT_TRUE(set->GetTempStore().GetStatusStore()->Exists(key));
  EXPECT_FALSE(cfgfix::Exists(root + "traffic/131.dat_svc"));
  EXPECT_EQ(cfg.m_traffic.FindById(131), nullptr);
  // Offline commands: a city without traffic is not asked for; 213 and 214
  // act for 2.
  EXPECT_EQ(set->OnCommand(102, 134, 0), 0);
  EXPECT_EQ(set->OnCommand(214, 2, 0), 1);
  EXPECT_EQ(set->GetOffline().IsEnabled(), 0);
  EXPECT_EQ(set->OnCommand(213, 1, 0), 0);
  EXPECT_EQ(set->OnCommand(999, 0, 0), 0);
  EXPECT_EQ(set->OnCommand(403, 0, 0), 0);

  // 405 with the tile store's lock held: 0 after 2000 ms.
  const traffic_test::HeldResult held =
      traffic_test::RunWhileHeld(set->GetTempStore().GetTileLock(), vt, [&] { return set->OnCommand(405, 0, 0); });
  EXPECT_EQ(held.result, 0);
  EXPECT_GE(held.advancedMs, 2000);

  // Init refusals.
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

TEST_F(TrafficDataset, CloudMessages) {
  struct Row {
    const char* text;
    int result;
    int handled;
    bool posts;
  };
  const int before = messages.count;
  // The first row brings a new time for 131, and the repeat changes nothing. Entries with a
  // missing field or a text id are skipped, but the message counts as handled. Result and handled
  // are separate: content that is no list gives 0 and 1, text that is no JSON gives 1 and 0.
  for (const Row& r : {Row{R"({"type":"cctc","content":[{"cid":131,"upts":5}]})", 1, 1, true},
                       Row{R"({"type":"cctc","content":[{"cid":131,"upts":5}]})", 1, 1, false},
                       Row{R"({"type":"other","content":[]})", 0, 0, false},
                       Row{R"({"type":"cctc","content":[{"cid":132},{"upts":9},{"cid":"133","upts":9}]})", 1, 1, false},
                       Row{R"({"type":"cctc","content":5})", 0, 1, false}, Row{"not json", 1, 0, false}}) {
    SCOPED_TRACE(r.text);
    // Clears the flag, so that each row shows only its own change.
    set->TakeChanged();
    int handled = 0;
    EXPECT_EQ(set->OnCloudEvent(r.text, &handled), r.result);
    EXPECT_EQ(handled, r.handled);
    EXPECT_EQ(set->TakeChanged(), r.posts ? 1 : 0);
  }
  EXPECT_EQ(CZVIDVersionTable::GetTime(131), 5u);
  EXPECT_EQ(CZVIDVersionTable::GetTime(132), 0u);
  EXPECT_TRUE(Posts(before + 1));
}

// Answers streaming in on the socket thread beside stamps, entities, labels
// and commands on two threads.
TEST_F(TrafficDataset, AnswersBesideReadsAndCommands) {
  // Fresh events for the whole run: label queries read without asking.
  TrafficEventScript s;
  s.events = {At(100 * kUnit + 5, 50 * kUnit + 5)};
  // 100 minutes are 6000 s, while the three rounds move the clock by 183 s, so the events do not
  // come due and the log holds tile requests only.
  s.interval = "100";
  const std::string text = peer_mapdata::TrafficLiveService::EventAnswer(s, 131, std::nullopt);
  ASSERT_EQ(set->GetEventStore().ReceiveEvents(CVString("131"), text.c_str(), static_cast<int>(text.size()), nullptr),
            0);
  std::vector<CZVDBID> ids = Ids(40);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The results are dropped; the reads are there to run beside the writes of the arriving
    // answers.
    while (!done) {
      for (const CZVDBID& id : ids) {
        set->ReadTileStamps(id);
        set->GetTileEntity(id);
      }
      set->GetEventLabels(ids[0]);
      set->TakeChanged();
    }
  });
  std::thread commands([&] {
    while (!done) {
      set->OnCommand(400, 0, 0);
      set->OnCommand(404, 0, 0);
      set->OnCommand(405, 0, 0);
      set->SetHistoryTime(0, 0);
      CZVDBGeoMEventLable* found = nullptr;
      const std::string id = "131_" + std::string(32, 'a');
      set->OnCommand(402, reinterpret_cast<intptr_t>(id.c_str()), reinterpret_cast<intptr_t>(&found));
    }
  });
  // Failures are kept in a flag instead of an ASSERT, which would return while both threads are
  // running; destroying a joinable std::thread ends the process.
  bool ok = true;
  for (int round = 0; round < 3 && ok; ++round) {
    ok = Request(ids) == 1;
    // Each round: 30 named, then the other 10.
    ok = ok && testsupport::Eventually([&] { return Log().size() >= 2u * (round + 1) && Stored(ids) == 40; },
                                       60000) &&
         Idle();
    vt.Advance(61000);
  }
  // Set after a failed round too. Both threads are joined before the first ASSERT and before the
  // dataset they use is torn down.
  done = true;
  reader.join();
  commands.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(Stored(ids), 40);
}

}  // namespace
}  // namespace traffic_dataset
