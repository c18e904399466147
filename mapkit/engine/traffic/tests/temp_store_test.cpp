/*
 * Runs a store of traffic tile records, and the answer parser inside it, against answers built in
 * memory, and checks what lands in the store's two key-value stores and what can be read back. A
 * test names the expected tile ids in the parser, hands over the bytes of an answer, then reads
 * stamps or an entity for the tile. The parser must be set up before each new answer, while
 * growing prefixes of one answer share a single setup. Stored times and ages follow a virtual
 * clock that the tests advance by hand. The last test drives a parser on its own with seeded
 * random answers and compares it with a plain model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/traffic/ZVIDTempStore.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/traffic_answer.h"
#include "testing/peers/mapdata/traffic_writer.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/traffic/tests/traffic_test_util.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;
using peer_mapdata::TrafficAnswerDesc;
using peer_mapdata::TrafficArc;
using peer_mapdata::TrafficElement;
using peer_mapdata::TrafficGroup;
using peer_mapdata::TrafficRecordDesc;
using peer_mapdata::WriteTrafficAnswer;
using peer_mapdata::WriteTrafficRecord;

namespace traffic_temp_store {
namespace {

// Casts each character to char, so the result is faithful only for text whose characters fit in
// one byte.
std::string Text(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

// Tile (x, y) at base level 10 over a 100-unit square.
CZVDBID Tile(int x, int y, uint32_t gv = 0, uint32_t sv = 0) {
  CZVDBID id;
  id.m_cRowMinLevel = 10;
  id.m_cLevel = 10;
  id.m_nGridX = x;
  id.m_nGridY = y;
  // The parameters cross over: the status version goes to m_nStamp1 and the geometry version to
  // m_nStamp2. The stamp checks below rely on this, for example 6 and 5 for Record(id, 5, 6).
  id.m_nStamp1 = sv;
  id.m_nStamp2 = gv;
  // The larger y is the second argument. Tile(4, 4) spans 400 to 500 both ways and is passed as
  // (400, 500, 500, 400).
  id.m_rectBound = CVRect(x * 100, y * 100 + 100, x * 100 + 100, y * 100);
  return id;
}

std::string Key(const CZVDBID& id) {
  CVString k;
  id.GetITSTileKey(k);
  return Text(k);
}

// Three points that differ from base to base: base 10 gives (10, 10), (11, 12), (12, 14). The
// status is added to the group's style id when the entity is built.
TrafficArc Arc(int status, int16_t base) {
  TrafficArc a;
  for (int i = 0; i < 3; ++i) a.points.emplace_back(static_cast<int16_t>(base + i), static_cast<int16_t>(base + 2 * i));
  a.status = status;
  return a;
}

// A record for the tile: two elements (styles 100 and 300), interval 60 s.
TrafficRecordDesc Record(const CZVDBID& id, int gv = 5, int sv = 6) {
  TrafficRecordDesc d;
  d.geometryVersion = gv;
  d.statusVersion = sv;
  // The rectangle is copied from the id because a stored record is refused on reading when its
  // rectangle is not that of the tile asked for.
  d.left = id.m_rectBound.left;
  d.right = id.m_rectBound.right;
  d.top = id.m_rectBound.top;
  d.bottom = id.m_rectBound.bottom;
  d.interval = 60;
  // City, update time, version. The time is what a later update of the same city is compared with
  // when stamps are read.
  d.cities = {{131, 100, 0}};
  TrafficElement e0, e1;
  TrafficGroup g0;
  g0.styleId = 100;
  g0.arcs = {Arc(1, 10), Arc(2, 20)};
  TrafficGroup g1;
  g1.styleId = 300;
  g1.arcs = {Arc(3, 30)};
  e0.groups = {g0};
  e1.groups = {g1};
  d.elements = {e0, e1};
  return d;
}

using traffic_test::DataMessages;

// Gives each test a store in a fresh folder named after the test. The configuration, buffer and
// cache are passed to Init by address, so they are declared before the store and outlive it.
class TrafficTempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::FreshDir(std::string("its_tmp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    testsupport::RunLeftoverMainTasks();  // earlier cases' posts
    // Attached only after the leftover tasks have run, since Posts compares the count for equality
    // and a post from an earlier case would spoil it.
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
    cache.SetCapacity(16);
    store = std::make_unique<CZVIDTempStore>();
    ASSERT_EQ(store->Init(CVString((root + "tmp/").c_str()), CVString((root + "old/").c_str()), &cfg, &buffer,
                          &cache, 2, 2000, 0x500000),
              1);
  }
  void TearDown() override {
    // The store goes first, while its folder and the message observer still exist.
    store.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    std::filesystem::remove_all(root);
  }
  // The parser set up as a sent mission for the ids.
  void Expect(const std::vector<CZVDBID>& ids) {
    // Records are matched to these ids by position, not by content: a record built for tile (9, 9)
    // is stored under (10, 9) if that is the id named here. The requested count must agree with
    // the list, because an answer with more records than that is refused.
    CZVIDAnswerParser& p = store->GetParser();
    p.Reset();
    for (const CZVDBID& id : ids) p.m_ids.Add(id);
    p.m_nRequested = static_cast<int>(ids.size());
  }
  // Takes the answer from its first byte on, so a chunked download is imitated by passing longer
  // and longer prefixes. The result is 1 when a block was written, 0 when a status was merely
  // renewed and -1 for an unusable answer.
  int Store(const std::string& body) {
    return store->StoreAnswer(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int64_t>(body.size()));
  }
  bool Has(IVDataStorageInterface* s, const CZVDBID& id) { return s->Exists(CVString(Key(id).c_str())) != 0; }
  // The store time written into the stored record.
  int32_t StoredTime(IVDataStorageInterface* s, const CZVDBID& id) {
    // Get hands over a buffer that the caller must free through CVMem. The time sits at byte 10,
    // which is not aligned for an int32_t, hence the memcpy. A missing record gives -1.
    void* data = nullptr;
    int len = 0;
    if (!s->Get(CVString(Key(id).c_str()), &data, &len) || !data) return -1;
    int32_t t = 0;
    std::memcpy(&t, static_cast<unsigned char*>(data) + 10, 4);
    _zenmo_vi::CVMem::Deallocate(data);
    return t;
  }
  // Waits until exactly n posts arrived (posts keep their order, so a later
  // post arriving shows that no earlier one is missing).
  bool Posts(int n) { return testsupport::Eventually([&] { return messages.count.load() == n; }, 20000); }
  // Whole seconds, the unit of the stored times, so vt.Advance(10000) appears there as 10.
  int32_t Now() { return static_cast<int32_t>(plat::Clock::NowMs() / 1000); }

  testsupport::VirtualTime vt;
  std::string root;
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  CZVIDCache cache;
  std::unique_ptr<CZVIDTempStore> store;
};

// The ids kept for matching the answer and the ids named in the URL have separate limits: 401 live
// tiles keep 400 and name 30, while 100 historical ones keep and name all 100.
TEST_F(TrafficTempStore, MissionsNameNearestFirstAndKeepEveryId) {
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 401; ++i) ids.push_back(Tile(i, 7, i, 2 * i));
  std::vector<CZVDBID*> p;
  for (auto& id : ids) p.push_back(&id);
  auto items = [](const CZVDBMission& m) {
    const std::string url = Text(m.m_strUrl);
    const size_t at = url.find("idv=");
    if (at == std::string::npos) return std::string();
    // When no '&' follows, find gives npos, the length becomes huge and substr stops at the end of
    // the string, so a trailing idv is read whole.
    return url.substr(at + 4, url.find('&', at) - at - 4);
  };
  struct Row {
    const char* name;
    int count;
    bool history;
    int named;
    int kept;
  };
  for (const Row& r : {Row{"live 100", 100, false, 30, 100}, Row{"history 100", 100, true, 100, 100},
                       Row{"live 401", 401, false, 30, 400}}) {
    SCOPED_TRACE(r.name);
    CZVDBIDArray out;
    CZVDBMission m;
    const int ok = r.history ? store->BuildHistoryMission(p.data(), r.count, 3, 8, out, m)
                             : store->BuildTileMission(p.data(), r.count, out, m);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(m.m_nType, 13);
    EXPECT_EQ(Text(m.m_strName), "ITSBack");
    const std::string url = Text(m.m_strUrl);
    EXPECT_NE(url.find(r.history ? "qt=hisvtra" : "qt=vtra"), std::string::npos) << url;
    if (r.history) {
      EXPECT_NE(url.find("&week=3&hour=8"), std::string::npos) << url;
    }
    ASSERT_EQ(out.GetSize(), r.kept);
    // Nearest (last) first, in the list and in the URL.
    EXPECT_EQ(out[0].m_nGridX, r.count - 1);
    // The ids are taken from the end of the list, so the surplus is lost at its start: with 401
    // given and 400 kept, the entries run from tile 400 down to tile 1 and tile 0 is dropped.
    EXPECT_EQ(out[r.kept - 1].m_nGridX, r.count - r.kept);
    const std::string idv = items(m);
    // Items are joined by bars, so 30 items show 29 of them.
    EXPECT_EQ(static_cast<int>(std::count(idv.begin(), idv.end(), '|')) + 1, r.named) << idv;
    CVString first;
    out[0].GetITSRequestKey(first);
    // "|" may be escaped in the URL; the first item leads either way.
    EXPECT_EQ(idv.rfind(Text(first), 0), 0u) << idv;
  }
  // Null entries are skipped; nothing to take gives no mission.
  std::vector<CZVDBID*> gaps = {&ids[0], nullptr, &ids[1], nullptr};
  CZVDBIDArray out;
  CZVDBMission m;
  ASSERT_EQ(store->BuildTileMission(gaps.data(), 4, out, m), 1);
  ASSERT_EQ(out.GetSize(), 2);
  EXPECT_EQ(out[0].m_nGridX, 1);
  std::vector<CZVDBID*> none = {nullptr, nullptr};
  EXPECT_EQ(store->BuildTileMission(none.data(), 2, out, m), 0);
  EXPECT_EQ(store->BuildTileMission(p.data(), 0, out, m), 0);
  EXPECT_EQ(store->BuildTileMission(nullptr, 3, out, m), 0);
  // Continuations from an array: 30 named from its end, historical too.
  ASSERT_EQ(store->BuildTileMissionFromArray(ids.data(), 70, out, m), 1);
  EXPECT_EQ(out.GetSize(), 70);
  EXPECT_EQ(out[0].m_nGridX, 69);
  {
    const std::string idv = items(m);
    EXPECT_EQ(std::count(idv.begin(), idv.end(), '|') + 1, 30) << idv;
  }
  ASSERT_EQ(store->BuildHistoryMissionFromArray(ids.data(), 70, 1, 2, out, m), 1);
  // The array still held 70 ids from the call before; 70 again shows that a build replaces the
  // contents and does not append.
  EXPECT_EQ(out.GetSize(), 70);
  EXPECT_NE(Text(m.m_strUrl).find("&week=1&hour=2"), std::string::npos);
  {
    const std::string idv = items(m);
    EXPECT_EQ(std::count(idv.begin(), idv.end(), '|') + 1, 30) << idv;
  }
}

TEST_F(TrafficTempStore, ChunksStoreEachRecordOnceAsItsLastByteComes) {
  std::vector<CZVDBID> ids = {Tile(1, 1), Tile(2, 1), Tile(3, 1)};
  TrafficAnswerDesc a;
  for (const CZVDBID& id : ids) a.records.push_back(WriteTrafficRecord(Record(id)));
  const std::string body = WriteTrafficAnswer(a);
  std::vector<size_t> ends;
  // The answer has 38 bytes before its offset table and the table has 4 bytes for each of the
  // three records, so the first record starts at byte 50. The loop then pushes the running sum,
  // which is the end of each record.
  size_t at = 38 + 12;
  for (const std::string& r : a.records) ends.push_back(at += r.size());
  Expect(ids);
  std::vector<int32_t> storedAt(ids.size(), -1);
  int wrote = 0;
  for (size_t len = 20;; len += 20) {
    // The last step is cut to the body's size, so the final pass sees the whole answer exactly
    // once, whether or not the size is a multiple of 20.
    len = std::min(len, body.size());
    const int r = Store(body.substr(0, len));
    if (r == 1) ++wrote;
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "at " << len << " record " << i);
      EXPECT_EQ(Has(store->GetTileStore(), ids[i]), ends[i] <= len);
      EXPECT_EQ(Has(store->GetStatusStore(), ids[i]), ends[i] <= len);
      // Written once: a later pass does not stamp it again.
      if (ends[i] <= len) {
        if (storedAt[i] == -1) storedAt[i] = Now();
        EXPECT_EQ(StoredTime(store->GetStatusStore(), ids[i]), storedAt[i]);
        EXPECT_EQ(StoredTime(store->GetTileStore(), ids[i]), storedAt[i]);
      }
    }
    // Without this second between passes, a record written twice would carry the same time and the
    // check against storedAt could not notice it.
    vt.Advance(1000);
    if (len == body.size()) break;
  }
  // Counts passes, not records: it holds because no step of 20 bytes completes two records at
  // once.
  EXPECT_EQ(wrote, 3);
  EXPECT_TRUE(Posts(3));
  auto e = store->ReadTileEntity(ids[2]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetLayerCount(), 2);
}

TEST_F(TrafficTempStore, StoreRules) {
  const CZVDBID id = Tile(4, 4);
  // Both blocks, then status only, then status 0 with geometry -1.
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(Record(id, 5, 6))}})), 1);
  const int32_t first = Now();
  auto stamps = store->ReadTileStamps(id);
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->GetID().m_nVersion, static_cast<uint32_t>(first));
  EXPECT_EQ(stamps->GetID().m_nStamp1, 6u);
  EXPECT_EQ(stamps->GetID().m_nStamp2, 5u);
  EXPECT_EQ(stamps->GetID().m_nTag, 60u);

  vt.Advance(10000);
  TrafficRecordDesc statusOnly = Record(id, 5, 7);
  statusOnly.withGeometry = false;
  // A length of -1 leaves the stored block alone. The status store moves on to first + 10 while
  // the tile store keeps its first time.
  statusOnly.geometryLength = -1;
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(statusOnly)}})), 1);
  EXPECT_EQ(StoredTime(store->GetStatusStore(), id), first + 10);
  EXPECT_EQ(StoredTime(store->GetTileStore(), id), first);
  EXPECT_EQ(store->ReadTileStamps(id)->GetID().m_nStamp1, 7u);

  vt.Advance(10000);
  TrafficRecordDesc renew = Record(id);
  renew.withGeometry = renew.withStatus = false;
  renew.statusLength = 0;
  renew.geometryLength = -1;
  Expect({id});
  EXPECT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(renew)}})), 0);
  EXPECT_EQ(StoredTime(store->GetStatusStore(), id), first + 20);
  EXPECT_EQ(StoredTime(store->GetTileStore(), id), first);
  // The renewing record names status version 6, yet 7 stays: a status length of 0 refreshes the
  // stored time but not the version.
  EXPECT_EQ(store->ReadTileStamps(id)->GetID().m_nStamp1, 7u);
  EXPECT_TRUE(Posts(2));

  // Expired: older than the interval; the geometry version stays.
  vt.Advance(61000);
  // The status was last stamped at first + 20, so its age is now 61 s against an interval of 60.
  // The stamps are still returned, with the status fields zeroed.
  stamps = store->ReadTileStamps(id);
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->GetID().m_nVersion, 0u);
  EXPECT_EQ(stamps->GetID().m_nStamp1, 0u);
  EXPECT_EQ(stamps->GetID().m_nTag, 0u);
  EXPECT_EQ(stamps->GetID().m_nStamp2, 5u);
}

TEST_F(TrafficTempStore, StampsOutdatedAndEntitiesOnlyWithFreshStatus) {
  const CZVDBID id = Tile(5, 5);
  TrafficRecordDesc d = Record(id);
  // Long enough that ages of 1800 and 1801 s stay within the interval, so the entity that goes
  // missing below does so for its own age limit.
  d.interval = 7200;
  d.cities = {{131, 100, 0}};
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(d)}})), 1);
  ASSERT_TRUE(store->ReadTileEntity(id));
  EXPECT_NE(store->ReadTileStamps(id)->GetID().m_nVersion, 0u);
  // A newer city update makes the stamps absent.
  CZVIDVersionTable::UpdateTime(131, 200);
  // 200 is later than the 100 the record carries for city 131. The object is still returned; its
  // version is what turns to 0.
  EXPECT_EQ(store->ReadTileStamps(id)->GetID().m_nVersion, 0u);
  // Status older than 1800 s gives no entity, whatever the interval.
  vt.Advance(1800000);
  // At exactly 1800 s the entity is still given, and the city update above does not hold it back;
  // the next second does.
  EXPECT_TRUE(store->ReadTileEntity(id));
  vt.Advance(1000);
  EXPECT_FALSE(store->ReadTileEntity(id));

  // Geometry without status: stamps, no entity.
  const CZVDBID bare = Tile(6, 6);
  TrafficRecordDesc g = Record(bare);
  g.withStatus = false;
  g.statusLength = -1;
  Expect({bare});
  // Writing the geometry block alone is enough for a result of 1.
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(g)}})), 1);
  ASSERT_TRUE(store->ReadTileStamps(bare));
  EXPECT_EQ(store->ReadTileStamps(bare)->GetID().m_nVersion, 0u);
  EXPECT_FALSE(store->ReadTileEntity(bare));
  EXPECT_FALSE(Has(store->GetStatusStore(), bare));
}

TEST_F(TrafficTempStore, EntityCarriesLinesByStyle) {
  const CZVDBID id = Tile(8, 8);
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(Record(id, 5, 6))}})), 1);
  auto e = store->ReadTileEntity(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetID().m_nStamp2, 5u);
  EXPECT_EQ(e->GetID().m_nStamp1, 6u);
  EXPECT_EQ(e->GetID().m_nTag, 60u);
  ASSERT_EQ(e->GetLayerCount(), 2);
  std::vector<std::pair<int, int>> sets;  // (style, objects)
  for (int l = 0; l < e->GetLayerCount(); ++l) {
    CZVDBGeoLayer* layer = e->GetLayers()[l];
    EXPECT_EQ(layer->GetType(), 4);
    CZVDBGeoObjSet** s = nullptr;
    const int n = layer->GetData(&s);
    for (int k = 0; k < n; ++k) sets.emplace_back(s[k]->GetStyleID(), s[k]->m_arrObjs.GetSize());
  }
  // Style id + status value: 100+1, 100+2, 300+3.
  std::sort(sets.begin(), sets.end());
  // Group 100 yields two sets because its two arcs differ in status. The sets are sorted first so
  // that their order in the entity does not matter.
  EXPECT_EQ(sets, (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {303, 1}}));
}

TEST_F(TrafficTempStore, UnusableAnswersStoreNothing) {
  const CZVDBID id = Tile(9, 9);
  const std::string good = WriteTrafficRecord(Record(id));
  const CZVDBID other = Tile(10, 9);
  struct Row {
    const char* name;
    std::function<std::string()> body;
  };
  // Spoils the envelope around a good record, whereas the record helper below spoils the record's
  // own fields inside a good envelope.
  auto answer = [&](std::function<void(TrafficAnswerDesc&)> f) {
    TrafficAnswerDesc a;
    a.records = {good};
    f(a);
    return WriteTrafficAnswer(a);
  };
  auto record = [&](std::function<void(TrafficRecordDesc&)> f) {
    TrafficRecordDesc d = Record(id);
    f(d);
    return WriteTrafficAnswer({{WriteTrafficRecord(d)}});
  };
  // With one record the offset table covers bytes 38 to 41, so an offset of 39 points into it. A
  // count of 2 is too many because each row requests a single id.
  const std::vector<Row> rows = {
      {"magic", [&] { return answer([](TrafficAnswerDesc& a) { a.magic = "ZENMA"; }); }},
      {"format", [&] { return answer([](TrafficAnswerDesc& a) { a.format = 12; }); }},
      {"count above requested", [&] { return answer([](TrafficAnswerDesc& a) { a.count = 2; }); }},
      {"count negative", [&] { return answer([](TrafficAnswerDesc& a) { a.count = -1; }); }},
      {"offset inside the table", [&] { return answer([](TrafficAnswerDesc& a) { a.offsets = std::vector<int32_t>{39}; }); }},
      {"offset past the end", [&] { return answer([](TrafficAnswerDesc& a) { a.offsets = std::vector<int32_t>{1 << 30}; }); }},
      {"cut body", [&] { return answer([](TrafficAnswerDesc& a) { a.cut = 1; }); }},
      {"status length -100", [&] { return record([](TrafficRecordDesc& d) { d.statusLength = -100; }); }},
      {"lengths near 2^31", [&] {
         // Each length fits in 32 bits but their sum, 0xFFFFFFE0, would read as -32 there, so a
         // bounds check on a 32-bit sum would let this record through.
         return record([](TrafficRecordDesc& d) {
           d.statusLength = 0x7FFFFFF0;
           d.geometryLength = 0x7FFFFFF0;
         });
       }},
      {"empty", [] { return std::string(); }},
      {"short", [] { return std::string("ZENMO"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Expect({id});
    EXPECT_EQ(Store(r.body()), -1);
    EXPECT_FALSE(Has(store->GetTileStore(), id));
    EXPECT_FALSE(Has(store->GetStatusStore(), id));
  }
  // Another rectangle: stored, refused when read, then removed.
  Expect({other});
  ASSERT_EQ(Store(WriteTrafficAnswer({{good}})), 1);
  EXPECT_TRUE(Has(store->GetTileStore(), other));
  // The record covers x from 900 to 1000, the tile 1000 to 1100. This read is what removes the
  // record, so the check that it was stored has to come before it.
  EXPECT_FALSE(store->ReadTileStamps(other));
  EXPECT_FALSE(Has(store->GetTileStore(), other));
  // Nothing requested: nothing parsed.
  store->GetParser().Reset();
  EXPECT_EQ(Store(WriteTrafficAnswer({{good}})), -1);
}

TEST_F(TrafficTempStore, CommandsAndInit) {
  const CZVDBID id = Tile(2, 2);
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(Record(id))}})), 1);
  EXPECT_EQ(store->OnCommand(405), 1);
  EXPECT_GT(store->OnCommand(400), 0);
  EXPECT_EQ(store->OnCommand(402), 0);
  // 401 empties the tile store, not the status, and the past folder's files.
  std::filesystem::create_directories(root + "old");
  for (const char* f : {"ITTempidx.tmp", "ITTempdat.tmp", "keep.tmp"}) std::ofstream(root + "old/" + f) << "x";
  EXPECT_EQ(store->OnCommand(401), 1);
  // No ids are requested after the command, so the parser must be set up again before another
  // answer can be stored.
  EXPECT_EQ(store->GetParser().m_nRequested, 0);
  EXPECT_FALSE(Has(store->GetTileStore(), id));
  EXPECT_TRUE(Has(store->GetStatusStore(), id));
  EXPECT_FALSE(std::filesystem::exists(root + "old/ITTempidx.tmp"));
  EXPECT_FALSE(std::filesystem::exists(root + "old/ITTempdat.tmp"));
  EXPECT_TRUE(std::filesystem::exists(root + "old/keep.tmp"));

  // Past folder = folder: nothing deleted.
  CZVIDTempStore same;
  const CVString tmp((root + "tmp/").c_str());
  ASSERT_EQ(same.Init(tmp, tmp, &cfg, &buffer, &cache, 2, 2000, 0x500000), 1);
  for (const char* f : {"ITTempidx.tmp", "ITTempdat.tmp"}) std::ofstream(root + "tmp/" + f) << "x";
  EXPECT_EQ(same.OnCommand(401), 1);
  EXPECT_TRUE(std::filesystem::exists(root + "tmp/ITTempidx.tmp"));
  EXPECT_TRUE(std::filesystem::exists(root + "tmp/ITTempdat.tmp"));

  // Init refusals.
  CZVIDTempStore refused;
  // Each call spoils one argument. The closing 0 is not the cause of the refusals, as the fresh
  // store below is accepted with it.
  EXPECT_EQ(refused.Init(CVString(), tmp, &cfg, &buffer, &cache, 2, 2000, 0), 0);
  EXPECT_EQ(refused.Init(tmp, tmp, nullptr, &buffer, &cache, 2, 2000, 0), 0);
  EXPECT_EQ(refused.Init(tmp, tmp, &cfg, nullptr, &cache, 2, 2000, 0), 0);
  EXPECT_EQ(refused.Init(tmp, tmp, &cfg, &buffer, nullptr, 2, 2000, 0), 0);
  EXPECT_EQ(refused.SetOfflineReader(nullptr), 0);
  // Init makes the folder.
  CZVIDTempStore fresh;
  ASSERT_EQ(fresh.Init(CVString((root + "new/").c_str()), tmp, &cfg, &buffer, &cache, 2, 2000, 0), 1);
  EXPECT_TRUE(std::filesystem::is_directory(root + "new"));
}

// No geometry stored: the offline file of the tile's city gives it.
TEST_F(TrafficTempStore, GeometryFromTheOfflineFile) {
  peer_mapdata::TrafficModel model;
  const std::string folder = root + "vmp/";
  std::filesystem::create_directories(folder + "traffic");
  {
    // The inner block closes the stream, so the file is complete on disk before the offline reader
    // is initialised.
    std::ofstream f(folder + "traffic/131.dat_svc", std::ios::binary);
    const std::string file = peer_mapdata::WriteTrafficFile(model.CityFile(131, 1));
    f.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  CZVDCTrafficRecord r;
  r.m_nId = 131;
  r.m_nLeft = peer_mapdata::TrafficModel::kLeft;
  r.m_nBottom = peer_mapdata::TrafficModel::kBottom;
  r.m_nRight = peer_mapdata::TrafficModel::kRight;
  r.m_nTop = peer_mapdata::TrafficModel::kTop;
  r.m_nFlag = 1;
  // Differs on purpose from the 3 expected in the stamps below, which shows that the version comes
  // from the file and not from this entry.
  r.m_nGv = 2;
  cfg.m_traffic.Add(r);
  CZVIDDataVMP offline;
  ASSERT_EQ(offline.Init(CVString(folder.c_str()), &cfg), 1);
  ASSERT_EQ(store->SetOfflineReader(&offline), 1);
  // A tile of the file (level 10, 100..101 x 50..51; some have no traffic).
  CZVDBID id;
  bool found = false;
  for (int x = 100; x <= 101 && !found; ++x) {
    for (int y = 50; y <= 51 && !found; ++y) {
      // Tile supplies the level fields; grid and rectangle are replaced because the file's tiles
      // are 16384 units wide. Tile (100, 50) spans x 1638400 to 1654784 and y 819200 to 835584.
      // Both loops stop at the first tile with geometry and leave it in id.
      id = Tile(0, 0);
      id.m_nGridX = x;
      id.m_nGridY = y;
      id.m_rectBound = CVRect(x * 16384, (y + 1) * 16384, (x + 1) * 16384, y * 16384);
      found = store->ReadTileStamps(id) != nullptr;
    }
  }
  ASSERT_TRUE(found);
  auto stamps = store->ReadTileStamps(id);
  EXPECT_EQ(stamps->GetID().m_nStamp2, 3u);  // the file's geometry version
  EXPECT_EQ(stamps->GetID().m_nVersion, 0u);  // no status
  EXPECT_FALSE(store->ReadTileEntity(id));
  // Reading through the file does not copy its geometry into the tile store, so the status-only
  // answer below has to take its lines from the file again.
  EXPECT_FALSE(Has(store->GetTileStore(), id));
  // A status alone: the entity takes its lines from the file.
  TrafficRecordDesc status = model.Tile(10, id.m_nGridX, id.m_nGridY);
  status.withGeometry = false;
  status.geometryLength = -1;
  status.cities = {{131, 1000, 2}};
  Expect({id});
  ASSERT_EQ(Store(WriteTrafficAnswer({{WriteTrafficRecord(status)}})), 1);
  auto e = store->ReadTileEntity(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetLayerCount(), 4);
  EXPECT_EQ(e->GetID().m_nStamp2, 3u);
  // Another rectangle than the file's record: nothing, and the file stays.
  CZVDBID moved = id;
  moved.m_rectBound.left += 1;
  EXPECT_FALSE(store->ReadTileStamps(moved));
  EXPECT_TRUE(store->ReadTileStamps(id));
}

TEST_F(TrafficTempStore, CommitGivesUpAfterTwoSecondsOfAHeldLock) {
  const traffic_test::HeldResult r =
      traffic_test::RunWhileHeld(store->GetTileLock(), vt, [&] { return store->OnCommand(405); });
  // The same command returns 1 when the lock is free, so 0 tells the caller that the commit did
  // not happen.
  EXPECT_EQ(r.result, 0);
  EXPECT_GE(r.advancedMs, 2000);
}

// Answers in chunks of every size, one parser reset between them: each
// record completes when its last byte is in, and the version table and the
// changed offline versions end as one walk of all the city entries in
// record order gives (the latest update time of a city; its version in the
// last record that names it). Cities are fresh to the table; one answer
// names more than 8,192 of them.
TEST(TrafficAnswerParser, SeededChunkedAnswersWalkEachCityAsOneWalkWould) {
  CZVIDAnswerParser p;
  // Never reused between seeds, so times left in the static version table cannot affect a later
  // seed. At most 10,000 + 29 * 12 = 10,348 cities are drawn, which keeps the ids below 30,348 and
  // within int16_t; larger counts could overflow it.
  int nextCity = 20000;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rnd(seed);
    const int cityCount = seed == 7 ? 10000 : 1 + static_cast<int>(rnd() % 12);
    std::vector<int16_t> pool;
    for (int c = 0; c < cityCount; ++c) pool.push_back(static_cast<int16_t>(nextCity++));
    const int records = 1 + static_cast<int>(rnd() % 5);
    std::vector<CZVDBID> ids;
    TrafficAnswerDesc a;
    std::map<int16_t, std::pair<uint32_t, uint32_t>> expected;  // city: latest time, last version
    for (int r = 0; r < records; ++r) {
      ids.push_back(Tile(r, 0));
      TrafficRecordDesc d = Record(ids.back());
      d.cities.clear();
      const int named = seed == 7 && r == 0 ? cityCount : static_cast<int>(rnd() % (cityCount + 1));
      for (int c = 0; c < named; ++c) {
        // The first record of seed 7 names each city once, in order. Other records draw at random,
        // so a city may repeat within a record and across records, or a record may name none.
        const int16_t city = seed == 7 && r == 0 ? pool[static_cast<size_t>(c)] : pool[rnd() % pool.size()];
        const int32_t time = static_cast<int32_t>(1 + rnd() % 50), version = static_cast<int32_t>(rnd() % 3);
        d.cities.push_back({city, time, version});
        auto& e = expected[city];
        // The time keeps its maximum while the version is overwritten: entries (40, 2) and then
        // (30, 0) for one city leave time 40 and version 0.
        e.first = std::max(e.first, static_cast<uint32_t>(time));
        e.second = static_cast<uint32_t>(version);
      }
      a.records.push_back(WriteTrafficRecord(d));
    }
    const std::string body = WriteTrafficAnswer(a);
    p.Reset();
    for (const CZVDBID& id : ids) p.m_ids.Add(id);
    p.m_nRequested = records;
    // Every third seed uses steps of 1 to 7 bytes, which split single fields; the others use 1 to
    // 3000, which can complete several records in one pass.
    const size_t chunk = 1 + rnd() % (seed % 3 == 0 ? 7 : 3000);
    for (size_t len = chunk;; len += chunk) {
      len = std::min(len, body.size());
      p.Parse(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int64_t>(len));
      // Recomputed for each prefix: a record counts as complete once the header, the table and the
      // records up to and including it fit in len.
      size_t end = 38 + 4 * a.records.size();
      int complete = 0;
      for (const std::string& r : a.records)
        if ((end += r.size()) <= len) ++complete;
      ASSERT_EQ(p.m_nComplete, complete) << "at " << len;
      if (len == body.size()) break;
    }
    ASSERT_EQ(p.m_nCount, records);
    for (int r = 0; r < records; ++r) EXPECT_EQ(p.m_records[r].total, static_cast<int64_t>(a.records[r].size()));
    EXPECT_EQ(p.m_changed.GetCount(), static_cast<int>(expected.size()));
    for (const auto& [city, e] : expected) {
      const auto key = static_cast<uint32_t>(city);
      // Versions in the answers are 0 to 2, so 99 would reveal a lookup that reports success
      // without setting the value.
      uint32_t version = 99;
      ASSERT_TRUE(p.m_changed.Lookup(key, version)) << city;
      ASSERT_EQ(version, e.second) << city;
      ASSERT_EQ(CZVIDVersionTable::GetTime(key), e.first) << city;
    }
  }
}

}  // namespace
}  // namespace traffic_temp_store
