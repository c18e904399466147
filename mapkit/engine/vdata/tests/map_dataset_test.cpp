// Block cache, dataset and temporary downloader: answers fed to the
// downloader's event slot under the serial of a request the stalled peer
// never answers, and the store read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

CZVDBID MapTile(int i, int level = 18) {
  CZVDBID id;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = 2;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_nIndex1 = 1;
  id.m_nIndex2 = 2;
  id.m_nIndex3 = 3;
  id.m_nIndex4 = static_cast<uint32_t>(i);
  id.m_rectBound = CVRect(1024 * i, 2048, 1024 * i + 1024, 1024);
  return id;
}

TEST(MapCacheTest, CapacityEvictionAndSharedKeys) {
  CZVMDCache c;
  c.SetCapacity(36);
  std::shared_ptr<CZVDBEntiy> first = std::make_shared<CZVDBEntiy>();
  std::weak_ptr<CZVDBEntiy> firstWeak = first;
  ASSERT_EQ(c.Add(CZVMDCache::LookupKey(MapTile(0)), first), 1);
  for (int i = 1; i < 37; ++i) c.Add(CZVMDCache::LookupKey(MapTile(i)), std::make_shared<CZVDBEntiy>());
  EXPECT_EQ(c.GetCount(), 37);
  // A hit does not save the oldest.
  EXPECT_EQ(c.Get(CZVMDCache::LookupKey(MapTile(0))), first);
  first.reset();
  c.Add(CZVMDCache::LookupKey(MapTile(37)), std::make_shared<CZVDBEntiy>());
  EXPECT_EQ(c.GetCount(), 37);
  EXPECT_EQ(c.Find(CZVMDCache::LookupKey(MapTile(0))), 0);
  EXPECT_TRUE(firstWeak.expired());
  // Levels 16 and 19 share an element.
  EXPECT_EQ(c.Get(CZVMDCache::LookupKey(MapTile(5, 16))), c.Get(CZVMDCache::LookupKey(MapTile(5, 19))));
  EXPECT_NE(c.Get(CZVMDCache::LookupKey(MapTile(5, 16))), nullptr);
  // An entity handed out outlives RemoveAll.
  std::shared_ptr<CZVDBEntiy> held = c.Get(CZVMDCache::LookupKey(MapTile(6)));
  ASSERT_NE(held, nullptr);
  c.RemoveAll();
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(held.use_count(), 1);
  // Capacity 0 refuses; a null entity is refused.
  c.SetCapacity(0);
  EXPECT_EQ(c.Add(CZVMDCache::LookupKey(MapTile(1)), std::make_shared<CZVDBEntiy>()), 0);
  c.SetCapacity(4);
  EXPECT_EQ(c.Add(CZVMDCache::LookupKey(MapTile(1)), nullptr), 0);
  // An element without entity is dropped on the way.
}

// A body record: version, 2000, size, packed size, then the body.
std::string Record(int version, const std::string& body, bool pack, int format = 2000) {
  std::string rec(16, '\0');
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(version));
  put(4, static_cast<uint32_t>(format));
  put(8, static_cast<uint32_t>(body.size()));
  if (pack) {
    uLongf n = compressBound(body.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size());
    z.resize(n);
    put(12, static_cast<uint32_t>(z.size()));
    rec += z;
  } else {
    rec += body;
  }
  return rec;
}

void PutLE(std::string& s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
}

// The answer frame of the given entries (length overrides where given).
std::string Frame(const std::vector<std::string>& bodies, const std::vector<int32_t>& lengths) {
  std::string f;
  PutLE(f, static_cast<int32_t>(lengths.size()));
  for (int32_t l : lengths) {
    PutLE(f, l);
    PutLE(f, 0x5A5A5A5A);
  }
  for (auto& b : bodies) f += b;
  return f;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (std::filesystem::temp_directory_path() / ("dt_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(root + "pack/h/");
    peer_http::Answer stall;
    stall.stallHead = true;
    peer.SetHook([stall](const peer_http::Request&, peer_http::Answer& a) { a = stall; });
    ASSERT_TRUE(peer.Start());
    std::string host = peer.Url("");
    if (host.back() == '/') host.pop_back();
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(host));
    // Version requests to the other hosts stay on loopback and are refused.
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    vm::CVHttpClient::StartNetwork();
    cfg.m_version.m_local.d = 6;
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    dsp = std::make_unique<CZVMDDataset>();
    ASSERT_EQ(dsp->Init(CVString(root.c_str()), CVString((root + "pack/h/").c_str()), CVString((root + "tmp/").c_str()),
                      CVString((root + "tmp/").c_str()), CVString((root + "past/").c_str()), &cfg, &work, 16, 36, 500,
                      2000, 2000),
              1);
    tile = peer_mapdata::WriteProtobufTile(peer_mapdata::SyntheticCityTile("17/1234/567", 3), tiletest::Schema());
    {
      CZVDBEntiy e;
      CZVDBMessageReader reader;
      ASSERT_EQ(e.ReadMessage(reader, tiletest::U(tile), static_cast<unsigned>(tile.size()), 2000), tile.size());
      tileLayers = e.GetLayerCount();
    }
    for (int i = 0; i < 45; ++i) ids.push_back(MapTile(i));
    for (auto& id : ids) ptrs.push_back(&id);
  }
  void TearDown() override {
    dsp.reset();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  void Feed(const std::string& bytes, int event = vm::kHttpData, unsigned serial = 0) {
    vm::tagHttpEventExtra extra{0, 14, serial ? serial : tmp().GetSerial()};
    tmp().Update(tmp().GetClient(), event, const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), &extra);
  }
  CZVMDDataTMP& tmp() { return dsp->GetTMP(); }

  std::string root;
  peer_http::HttpPeer peer;
  CZVDEDataCfg cfg;
  CVBuffer work;
  std::unique_ptr<CZVMDDataset> dsp;
  std::string tile;
  int tileLayers = 0;
  std::vector<CZVDBID> ids;
  std::vector<CZVDBID*> ptrs;
};

TEST_F(DownloaderTest, BatchesOfThirtyThenTheRestStoredAndReadBack) {
  ASSERT_EQ(dsp->RequestMissing(ptrs.data(), 45, 1), 1);
  EXPECT_EQ(dsp->RequestMissing(ptrs.data(), 45, 2), 0);
  EXPECT_EQ(tmp().GetPendingCount(), 45);
  const unsigned first = tmp().GetSerial();
  // All pending: nothing is sent.
  EXPECT_EQ(dsp->RequestMissing(ptrs.data(), 45, 1), 0);
  EXPECT_EQ(tmp().GetSerial(), first);
  std::vector<std::string> bodies(30, Record(5, tile, true));
  Feed(Frame(bodies, std::vector<int32_t>(30, static_cast<int32_t>(bodies[0].size()))));
  // The second batch goes out.
  ASSERT_TRUE(testsupport::Eventually([&] { return tmp().GetSerial() == first + 1; }, 20000));
  EXPECT_EQ(tmp().GetPendingCount(), 15);
  std::vector<std::string> rest(15, Record(6, tile, false));
  const std::string f = Frame(rest, std::vector<int32_t>(15, static_cast<int32_t>(rest[0].size())));
  // Byte by byte: the same result.
  for (char ch : f) Feed(std::string(1, ch));
  EXPECT_EQ(tmp().GetPendingCount(), 0);
  CZVMDCounters::TakeStoreLoads();
  for (int i = 0; i < 45; ++i) {
    CZVDBID id = MapTile(44 - i);  // last id first
    EXPECT_EQ(dsp->IsReady(&id, 0, 0), 1) << i;
    auto e = dsp->GetEntity(&id, 0, 0);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->GetLayerCount(), tileLayers);
    EXPECT_EQ(dsp->GetEntity(&id, 0, 0), e);
  }
  EXPECT_EQ(CZVMDCounters::TakeStoreLoads(), 45);
  // Old serial chunks after a newer request are ignored.
  CZVDBID extra = MapTile(99);
  CZVDBID* one = &extra;
  ASSERT_EQ(dsp->RequestMissing(&one, 1, 1), 1);
  Feed(Frame({}, {-1}), vm::kHttpData, first);
  EXPECT_EQ(dsp->IsReady(&extra, 0, 0), 0);
}

TEST_F(DownloaderTest, EntryKindsAndBadRecords) {
  struct Case {
    const char* name;
    std::string entry;
    int32_t length;
    int ready;
    bool entity;
  };
  const std::string good = Record(6, tile, true);
  std::string cutPacked = good;
  cutPacked[12] = static_cast<char>(static_cast<unsigned char>(cutPacked[12]) + 5);  // packed size past the entry
  std::string huge = Record(6, tile, false);
  huge[8] = 0, huge[9] = 0, huge[10] = 0, huge[11] = 0x7F;  // 2 GiB decoded size
  std::string wrongLen = Record(6, tile + "x", true);
  wrongLen[8] = static_cast<char>(wrongLen[8] - 1);  // inflates to one byte more
  std::string garbage = Record(6, "\x01\x02\x03garbage", false);
  const Case cases[] = {
      {"no data", "", -1, 1, true},          {"current", "", -2, 0, false},   {"zero", "", 0, 0, false},
      {"minus3", "", -3, 0, false},          {"good", good, 0, 1, true},      {"format", Record(6, tile, true, 1000), 0, 0, false},
      {"cut packed", cutPacked, 0, 0, false}, {"huge", huge, 0, 0, false},    {"short", std::string(9, 'x'), 0, 0, false},
      {"wrong length", wrongLen, 0, 1, false}, {"garbage", garbage, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZVDBID id = MapTile(7);
    CZVDBID* p = &id;
    tmp().OnCommand(302, nullptr);
    dsp->GetCache().RemoveAll();
    ASSERT_EQ(dsp->RequestMissing(&p, 1, 1), 1);
    const int32_t len = c.entry.empty() ? c.length : static_cast<int32_t>(c.entry.size());
    Feed(Frame({c.entry}, {len}) + "trailing");
    EXPECT_EQ(tmp().GetPendingCount(), 0);
    EXPECT_EQ(dsp->IsReady(&id, 0, 0), c.ready);
    auto e = dsp->GetEntity(&id, 0, 0);
    EXPECT_EQ(e != nullptr, c.entity);
    if (e && c.length == -1) {
      EXPECT_EQ(e->m_nStatus, 1);
      EXPECT_EQ(e->GetLayerCount(), 0);
    }
    // A record that could not be read is gone: the tile is asked again.
    if (c.ready && !c.entity) {
      EXPECT_EQ(dsp->IsReady(&id, 0, 0), 0);
    }
  }
  // "-2" keeps the no-data marker valid and raises a stored record's version.
  CZVDBID id = MapTile(8);
  CZVDBID* p = &id;
  cfg.m_version.m_local.d = 5;
  ASSERT_EQ(dsp->RequestMissing(&p, 1, 1), 1);
  Feed(Frame({Record(5, tile, true)}, {static_cast<int32_t>(Record(5, tile, true).size())}));
  cfg.m_version.m_local.d = 6;
  EXPECT_EQ(dsp->IsReady(&id, 0, 0), 0);
  EXPECT_EQ(id.m_nVersion, 5u);
  ASSERT_EQ(dsp->RequestMissing(&p, 1, 1), 1);
  Feed(Frame({}, {-2}));
  EXPECT_EQ(dsp->IsReady(&id, 0, 0), 1);
}

TEST_F(DownloaderTest, BadCountsAndFailuresEndTheExchange) {
  struct Case {
    const char* name;
    std::string bytes;
    int event;
  };
  std::string neg, zero, above;
  PutLE(neg, -1);
  PutLE(zero, 0);
  PutLE(above, 3);
  const std::string cut = Frame({Record(6, tile, true)}, {static_cast<int32_t>(Record(6, tile, true).size())});
  const Case cases[] = {
      {"negative", neg, vm::kHttpFinished},
      {"zero", zero, vm::kHttpFinished},
      {"above pending", above, vm::kHttpData},
      {"cut body", cut.substr(0, cut.size() - 3), vm::kHttpFinished},
      {"failed", "", vm::kHttpFailed},
      {"timed out", "", vm::kHttpTimedOut},
      {"no memory", "", vm::kHttpNoMemory},
      {"parts differ", "", vm::kHttpPartsDiffer},
  };
  CZVDBID a = MapTile(1), b = MapTile(2);
  CZVDBID* pair[2] = {&a, &b};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(dsp->RequestMissing(pair, 2, 1), 1);
    Feed(c.bytes, c.event);
    EXPECT_EQ(tmp().GetPendingCount(), 0);
    EXPECT_EQ(dsp->IsReady(&a, 0, 0), 0);
  }
  // Range refusal: one repeat, then the exchange ends.
  ASSERT_EQ(dsp->RequestMissing(pair, 2, 1), 1);
  Feed("", vm::kHttpRangeUnsupported);
  EXPECT_EQ(tmp().GetPendingCount(), 2);
  Feed("", vm::kHttpRangeUnsupported);
  EXPECT_EQ(tmp().GetPendingCount(), 0);
}

// A plain record of a body of n zero bytes: sound, though no tile.
std::string ZeroRecord(int version, int64_t n) {
  std::string rec = Record(version, "", false);
  for (int i = 0; i < 4; ++i) rec[8 + i] = static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
  rec.resize(static_cast<size_t>(16 + n), '\0');
  return rec;
}

// An answer holds at most the batch it asked for: no entry longer than a
// record at the tile cap, no more than the head and one such record per key
// asked. Past either, the exchange ends before the entry's bytes are held,
// the entries before it stay stored, and the next Request asks again.
TEST_F(DownloaderTest, AnswerPastItsBatchEndsTheExchange) {
  const std::string good = Record(6, tile, true);
  const int32_t g = static_cast<int32_t>(good.size());
  const std::string block(100000, '\0');
  // The client hands out an answer in pieces of at most 100 KB.
  auto feedZeros = [&](int64_t n) {
    for (; n > 0; n -= static_cast<int64_t>(block.size()))
      Feed(block.substr(0, static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(block.size())))));
  };
  {  // One entry past the cap, after a good one: ends before its bytes.
    CZVDBID a = MapTile(1), b = MapTile(2);
    CZVDBID* pair[2] = {&a, &b};
    for (int32_t len : {static_cast<int32_t>(kTileEntryMax) + 1, INT32_MAX}) {
      SCOPED_TRACE(len);
      tmp().OnCommand(302, nullptr);
      ASSERT_EQ(dsp->RequestMissing(pair, 2, 1), 1);
      const unsigned serial = tmp().GetSerial();
      Feed(Frame({good}, {g, len}));
      EXPECT_EQ(tmp().GetPendingCount(), 0);
      // The stalled request of the refused answer is let go.
      EXPECT_TRUE(testsupport::Eventually([&] { return !tmp().GetClient()->IsBusy(); }, 20000));
      Feed("x");
      EXPECT_EQ(dsp->IsReady(&b, 0, 0), 1);  // the last tile is asked first
      EXPECT_EQ(dsp->IsReady(&a, 0, 0), 0);
      ASSERT_EQ(dsp->RequestMissing(pair, 2, 1), 1);
      EXPECT_EQ(tmp().GetSerial(), serial + 1);
      EXPECT_EQ(tmp().GetPendingCount(), 2);
    }
    // A record at the cap is read whole, also when the answer starts again
    // after a range refusal (the same batch, the same bound).
    tmp().OnCommand(302, nullptr);
    ASSERT_EQ(dsp->RequestMissing(pair, 2, 1), 1);
    const std::string atCap = ZeroRecord(6, kTileInflateCap);
    ASSERT_EQ(static_cast<int64_t>(atCap.size()), kTileEntryMax);
    const std::string head = Frame({good}, {g, static_cast<int32_t>(atCap.size())});
    Feed(head.substr(0, 12));
    Feed("", vm::kHttpRangeUnsupported);
    EXPECT_EQ(tmp().GetPendingCount(), 2);
    Feed(head);
    for (size_t at = 0; at < atCap.size(); at += block.size()) Feed(atCap.substr(at, block.size()));
    EXPECT_EQ(tmp().GetPendingCount(), 0);
    EXPECT_EQ(dsp->IsReady(&a, 0, 0), 1);
  }
  // A follow-up batch of 45 pending (75 asked, 30 answered with no data),
  // 30 keys asked: an answer of 31 entries whose last ends one byte past
  // the bound of 30 keys, and one whose last ends at it.
  std::vector<CZVDBID> many;
  for (int i = 0; i < 75; ++i) many.push_back(MapTile(100 + i));
  std::vector<CZVDBID*> manyPtrs;
  for (auto& id : many) manyPtrs.push_back(&id);
  const int64_t bound = TileAnswerBound(kTileBatchKeys);
  const int64_t lastAt = 4 + 8 * 31 + g + 29 * kTileEntryMax;
  for (int64_t past : {1, 0}) {
    SCOPED_TRACE(past);
    tmp().OnCommand(302, nullptr);
    ASSERT_EQ(dsp->RequestMissing(manyPtrs.data(), 75, 1), 1);
    const unsigned first = tmp().GetSerial();
    Feed(Frame({}, std::vector<int32_t>(30, -1)));
    ASSERT_TRUE(testsupport::Eventually([&] { return tmp().GetSerial() == first + 1; }, 20000));
    ASSERT_EQ(tmp().GetPendingCount(), 45);
    std::vector<int32_t> lengths(31, static_cast<int32_t>(kTileEntryMax));
    lengths[0] = g;
    lengths[30] = static_cast<int32_t>(bound - lastAt + past);
    ASSERT_LE(lengths[30], kTileEntryMax);
    Feed(Frame({good}, lengths));
    feedZeros(29 * kTileEntryMax);
    EXPECT_EQ(dsp->IsReady(&many[44], 0, 0), 1);  // the first of the follow-up
    const std::string last = ZeroRecord(6, lengths[30] - 16);
    if (past) {
      // Ended once the entries before the last were in.
      EXPECT_EQ(tmp().GetPendingCount(), 0);
      Feed(last.substr(0, block.size()));
      EXPECT_EQ(dsp->IsReady(&many[14], 0, 0), 0);
      ASSERT_EQ(dsp->RequestMissing(manyPtrs.data(), 75, 1), 1);
      EXPECT_EQ(tmp().GetSerial(), first + 2);
    } else {
      EXPECT_EQ(tmp().GetPendingCount(), 45);
      for (size_t at = 0; at < last.size(); at += block.size()) Feed(last.substr(at, block.size()));
      EXPECT_EQ(dsp->IsReady(&many[14], 0, 0), 1);
      // The 14 tiles not answered go out as the next batch.
      EXPECT_TRUE(testsupport::Eventually([&] { return tmp().GetSerial() == first + 2; }, 20000));
      EXPECT_EQ(tmp().GetPendingCount(), 14);
    }
  }
}

TEST_F(DownloaderTest, CommandsAndInitRows) {
  int on = 0;
  EXPECT_EQ(dsp->OnCommand(300, &on, nullptr), 1);
  EXPECT_EQ(dsp->OnCommand(300, nullptr, nullptr), 0);
  EXPECT_EQ(dsp->OnCommand(303, nullptr, nullptr), 1);
  EXPECT_EQ(dsp->OnCommand(302, nullptr, nullptr), 1);
  EXPECT_EQ(dsp->OnCommand(304, nullptr, nullptr), 0);
  EXPECT_EQ(dsp->OnCommand(200, nullptr, nullptr), 0);
  EXPECT_EQ(tmp().CloseStore(), 1);
  EXPECT_EQ(tmp().ReopenStore(), 1);

  CZVMDDataset other;
  const CVString r(root.c_str()), pack((root + "pack/h/").c_str()), t((root + "t2/").c_str());
  EXPECT_EQ(other.Init(CVString(), pack, t, t, r, &cfg, &work, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, CVString(), t, t, r, &cfg, &work, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, CVString(), t, r, &cfg, &work, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, t, t, CVString(), &cfg, &work, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, t, t, r, nullptr, &work, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, t, t, r, &cfg, nullptr, 1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, t, t, r, &cfg, &work, -1, 1, 1, 1, 0), 0);
  EXPECT_EQ(other.Init(r, pack, t, t, r, &cfg, &work, 1, 1, 1, 1, 0), 1);

  // cacheOnly reads neither offline part nor store.
  CZVDBID id = MapTile(3);
  CZVDBID* p = &id;
  ASSERT_EQ(dsp->RequestMissing(&p, 1, 1), 1);
  Feed(Frame({}, {-1}));
  EXPECT_EQ(dsp->IsReady(&id, 0, 1), 0);
  EXPECT_EQ(dsp->GetEntity(&id, 0, 1), nullptr);
  EXPECT_EQ(dsp->IsReady(&id, 0, 0), 1);

  // Clear deletes the second root's three files.
  std::filesystem::create_directories(root + "second/");
  for (const char* f : {"DTTempidx.tmp", "DTTempdat.tmp", "DTTempdat.sdb"}) std::ofstream(root + "second/" + f) << "x";
  CZVMDDataset third;
  ASSERT_EQ(third.Init(r, pack, t, CVString((root + "second/").c_str()), r, &cfg, &work, 1, 1, 1, 1, 0), 1);
  EXPECT_EQ(third.OnCommand(302, nullptr, nullptr), 1);
  for (const char* f : {"DTTempidx.tmp", "DTTempdat.tmp", "DTTempdat.sdb"})
    EXPECT_FALSE(std::filesystem::exists(root + "second/" + f)) << f;
}

// Loads and cache reads on the data thread, RemoveAll on another, answers
// streaming in on this one (the thread sanitizer build checks it).
TEST_F(DownloaderTest, LoadsRemoveAllAndAnswersOverlap) {
  const std::string rec = Record(6, tile, true);
  std::atomic<bool> done{false};
  std::atomic<int> loads{0};
  std::thread data([&] {
    while (!done) {
      for (int i = 0; i < 10; ++i) {
        CZVDBID id = MapTile(i);
        if (auto e = dsp->GetEntity(&id, 0, 0)) loads += e->GetLayerCount() == tileLayers;
      }
    }
  });
  std::thread release([&] {
    while (!done) dsp->GetCache().RemoveAll();
  });
  for (int round = 0; round < 20; ++round) {
    std::vector<CZVDBID> batch;
    for (int i = 0; i < 10; ++i) batch.push_back(MapTile(i));
    std::vector<CZVDBID*> p;
    for (auto& id : batch) p.push_back(&id);
    tmp().OnCommand(302, nullptr);
    ASSERT_EQ(dsp->RequestMissing(p.data(), 10, 1), 1);
    const std::string f = Frame(std::vector<std::string>(10, rec), std::vector<int32_t>(10, static_cast<int32_t>(rec.size())));
    for (size_t at = 0; at < f.size(); at += 97) Feed(f.substr(at, 97));
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return loads > 0; }, 20000));
  done = true;
  data.join();
  release.join();
}

}  // namespace
