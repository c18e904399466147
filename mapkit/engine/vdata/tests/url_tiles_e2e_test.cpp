// The URL tile downloader against the map data service peer's tile path:
// URLs and store names, the pending queue, four clients at once, commits
// every third tile, decoding by content, retries and failures, ranges.
#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "platform/settings/settings.h"

namespace {

using namespace imagetest;

std::string Md5Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

TEST(UrlTiles, UrlsAndStoreNames) {
  CVString url;
  ASSERT_EQ(BuildUrlTileUrl(CVString("http://h/tile/{z}/{x}/{y}.png"), Tile(7, 3, 5), url), 1);
  EXPECT_EQ(KeyText(url), "http://h/tile/7/3/5.png");
  ASSERT_EQ(BuildUrlTileUrl(CVString("http://h/{z}/{x}/{y}?x={x}&z={z}"), Tile(12, -1, 40), url), 1);
  EXPECT_EQ(KeyText(url), "http://h/12/-1/40?x=-1&z=12");
  EXPECT_EQ(BuildUrlTileUrl(CVString("http://h/{x}/{y}.png"), Tile(7, 3, 5), url), 0);
  EXPECT_EQ(BuildUrlTileUrl(CVString(), Tile(7, 3, 5), url), 0);
  CVString key;
  UrlTileKey(Tile(7, 3, 5), key);
  EXPECT_EQ(KeyText(key), "sdktile_7_3_5");

  // "sdktile" + the MD5 of the template's UTF-16 units, little-endian.
  const std::u16string text = u"http://h/瓦片/{z}/{x}/{y}.png";
  CVString tpl(reinterpret_cast<const unsigned short*>(text.c_str()));
  std::string units;
  for (char16_t u : text) {
    units.push_back(static_cast<char>(u & 0xFF));
    units.push_back(static_cast<char>(u >> 8));
  }
  CVString name;
  ASSERT_EQ(UrlTileStoreName(tpl, name), 1);
  EXPECT_EQ(KeyText(name), "sdktile" + Md5Hex(units));
  CVString upper, lower;
  ASSERT_EQ(UrlTileStoreName(CVString("http://H/{z}/{x}/{y}"), upper), 1);
  ASSERT_EQ(UrlTileStoreName(CVString("http://h/{z}/{x}/{y}"), lower), 1);
  EXPECT_NE(KeyText(upper), KeyText(lower));
}

// The queue without dispatch: a template without "{z}" lets no client start.
TEST(UrlTiles, QueueOrderAndBound) {
  const std::string root = MakeFolders("urlq");
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  CZVDSTDataSet ds;
  ASSERT_EQ(ds.Init(CVString((root + "tmp/").c_str()), 1, CVString("http://127.0.0.1:9/{x}/{y}.png"), 0, 1, 2, 2000,
                    0),
            1);
  CZVDSTDataTMP& tmp = ds.GetTMP();
  ASSERT_EQ(tmp.GetClientCount(), 4);
  auto ask = [&](int x) {
    CZVDBID id = Tile(9, x, 0);
    CZVDBID* p = &id;
    return tmp.RequestTiles(&p, 1);
  };
  auto xs = [&] {
    std::vector<int> out;
    for (const CZVDBID& id : tmp.QueueSnapshot()) out.push_back(id.m_nGridX);
    return out;
  };
  struct Row {
    int x;
    std::vector<int> queue;
  };
  const Row rows[] = {
      {1, {1}},           {1, {1}},           {2, {1, 2}},        {2, {1, 2}},          {1, {1, 2}},
      {3, {1, 3, 2}},     {4, {1, 4, 3, 2}},  {5, {1, 5, 4, 3, 2}}, {2, {1, 2, 5, 4, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    ASSERT_EQ(ask(r.x), 1);
    EXPECT_EQ(xs(), r.queue);
  }
  for (int i = tmp.QueueSnapshot().size(); i < 80; ++i) ask(100 + i);
  ASSERT_EQ(tmp.QueueSnapshot().size(), 80u);
  const int last = tmp.QueueSnapshot().back().m_nGridX;
  ask(1000);
  const std::vector<int> q = xs();
  ASSERT_EQ(q.size(), 80u);
  EXPECT_EQ(q[1], 1000);
  EXPECT_EQ(std::count(q.begin(), q.end(), last), 0);
  EXPECT_EQ(tmp.RequestTiles(nullptr, 1), 0);
  for (int c = 0; c < 4; ++c) EXPECT_FALSE(tmp.GetClient(c)->IsInFlight());  // nothing asked
  ds.Release();
  std::filesystem::remove_all(root);
}

class UrlTilesE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("urle2e");
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &posts);
    tpl = peer.Root() + "/tile/{z}/{x}/{y}.png";
  }
  void TearDown() override {
    ds.reset();
    _zenmo_framework::ZMKMapManager::logEnable(false, 0);
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &posts);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  void Open(int tmpMax = 2000) {
    ds = std::make_unique<CZVDSTDataSet>();
    ASSERT_EQ(ds->Init(CVString((root + "tmp/").c_str()), 1, CVString(tpl.c_str()), 0, 1, 2, 2000, tmpMax), 1);
  }
  CZVDSTDataTMP& Tmp() { return ds->GetTMP(); }
  int Ask(std::vector<CZVDBID> ids) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    return Tmp().RequestTiles(p.data(), static_cast<int>(p.size()));
  }
  bool Stored(const CZVDBID& id) {
    return testsupport::Eventually([&] { return Tmp().IsInStore(&id) == 1; }, 60000);
  }
  // Moves the clock in steps (the peer's delay) until pred holds.
  bool AdvanceUntil(const std::function<bool()>& pred) {
    for (int64_t moved = 0; moved <= 60000; moved += 100) {
      if (testsupport::Eventually(pred, 20)) return true;
      vt.Advance(100);
    }
    return false;
  }
  int InFlight() {
    int n = 0;
    for (int c = 0; c < Tmp().GetClientCount(); ++c) n += Tmp().GetClient(c)->IsInFlight() ? 1 : 0;
    return n;
  }
  bool Idle() {
    return testsupport::Eventually([&] { return InFlight() == 0; }, 60000);
  }
  // Rows of the store's table as another sqlite3 connection sees them.
  int CommittedRows() {
    CVString name;
    UrlTileStoreName(CVString(tpl.c_str()), name);
    const std::string path = root + "tmp/" + KeyText(name) + ".sdb";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return -1;
    }
    sqlite3_stmt* st = nullptr;
    int rows = -1;
    const std::string sql = "SELECT COUNT(*) FROM " + KeyText(name);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      rows = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // Tile answers dropped after k body bytes: the next `times` of them, or
  // every one when times < 0; then answered in the shape given.
  void DropAnswers(int64_t k, int times, const peer_http::Answer& then = peer_http::Answer()) {
    peer_http::Answer cut;
    cut.dropAfter = k;
    service.SetAnswerShape(cut);
    auto seen = std::make_shared<std::atomic<int>>(0);
    peer.OnRequest([this, times, seen, then](const peer_mapdata::ServiceRequest&) {
      // Runs before this answer goes out: the client's retry finds the next shape.
      if (++*seen == times) service.SetAnswerShape(then);
    });
  }
  // Ranges refused once to each client: all four ask without them from then on.
  void GoPlain() {
    peer_http::Answer noRanges;
    noRanges.ranges = false;
    service.SetAnswerShape(noRanges);
    std::vector<CZVDBID> tiles;
    for (int i = 0; i < 4; ++i) tiles.push_back(Tile(9, 60 + i, 60));
    const int posted = posts.count;
    ASSERT_EQ(Ask(tiles), 1);
    for (const CZVDBID& t : tiles) ASSERT_TRUE(Stored(t));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == posted + 4; }, 60000));
    for (int c = 0; c < 4; ++c) ASSERT_EQ(Tmp().GetClient(c)->GetRangeFlag(), 0) << c;
    service.SetAnswerShape(peer_http::Answer());
  }
  // The stored bytes of a tile, committed and read as another sqlite3
  // connection sees them ("" when none).
  std::string StoredOf(const CZVDBID& id) {
    if (ds->CacheControl(2) != 1) return "";
    CVString name, key;
    UrlTileStoreName(CVString(tpl.c_str()), name);
    UrlTileKey(id, key);
    const std::string path = root + "tmp/" + KeyText(name) + ".sdb";
    sqlite3* db = nullptr;
    std::string out;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT value FROM " + KeyText(name) + " WHERE key = ?";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, KeyText(key).c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  static std::string Served(const CZVDBID& id) {
    return peer_mapdata::UrlTileService::TileBytes(id.m_cLevel, id.m_nGridX, id.m_nGridY,
                                                   peer_mapdata::UrlTileForm::kPng);
  }

  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::UrlTileService service;
  DataMessages posts{2081};
  std::string tpl;
  std::unique_ptr<CZVDSTDataSet> ds;
};

TEST_F(UrlTilesE2ETest, FourAtOnceTheFifthAtTheNextRequest) {
  Open();
  peer_http::Answer slow;
  slow.delayMs = 1000;
  service.SetAnswerShape(slow);
  std::vector<CZVDBID> tiles;
  for (int i = 0; i < 5; ++i) tiles.push_back(Tile(7, i, 5));
  ASSERT_EQ(Ask(tiles), 1);
  EXPECT_EQ(InFlight(), 4);
  // Each request goes right behind the head: the second tile waits.
  ASSERT_EQ(Tmp().QueueSnapshot().size(), 1u);
  EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return service.Log().size() == 4; }, 60000));
  // A tile in flight is not queued again.
  ASSERT_EQ(Ask({tiles[4]}), 1);
  EXPECT_EQ(Tmp().QueueSnapshot().size(), 1u);
  ASSERT_TRUE(AdvanceUntil([&] { return InFlight() == 0; }));
  ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == 4; }, 60000));
  EXPECT_EQ(service.Log().size(), 4u);
  EXPECT_EQ(Tmp().QueueSnapshot().size(), 1u);
  ASSERT_EQ(Ask({tiles[1]}), 1);  // at the head already: dispatched, nothing added
  EXPECT_TRUE(Tmp().QueueSnapshot().empty());
  ASSERT_TRUE(AdvanceUntil([&] { return InFlight() == 0; }));
  for (const CZVDBID& t : tiles) ASSERT_TRUE(Stored(t));
  ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == 5; }, 60000));
  EXPECT_EQ(service.Log().size(), 5u);
  const std::string last = service.Log().back().path;
  EXPECT_EQ(last.substr(last.size() - 10), "/7/1/5.png");
}

TEST_F(UrlTilesE2ETest, EveryThirdTileIsCommitted) {
  Open();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CZVDBID t = Tile(8, i, 1);
    ASSERT_EQ(Ask({t}), 1);
    ASSERT_TRUE(Stored(t));
    ASSERT_TRUE(Idle());
    ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == i + 1; }, 60000));
    EXPECT_EQ(CommittedRows(), i < 2 ? 0 : 3);
  }
  EXPECT_GT(ds->CacheControl(0), 0);
  EXPECT_EQ(ds->CacheControl(2), 1);
}

TEST_F(UrlTilesE2ETest, DecodedByContentGifAndErrorPagesRemoved) {
  Open();
  service.SetForm("7/1/1", peer_mapdata::UrlTileForm::kJpeg);
  service.SetForm("7/2/1", peer_mapdata::UrlTileForm::kGif);
  service.SetForm("7/3/1", peer_mapdata::UrlTileForm::kNotFound);
  std::vector<CZVDBID> tiles;
  for (int i = 0; i < 4; ++i) tiles.push_back(Tile(7, i, 1));
  ASSERT_EQ(Ask(tiles), 1);
  // The error page (a 404 in ranges) hands on nothing, so nothing of it is kept.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Stored(tiles[i]));
  ASSERT_TRUE(Idle());
  _zenmo_framework::ZMKMapManager::logEnable(true, 0);
  ::testing::internal::CaptureStdout();
  CZVDBEntiyPtr png = ds->GetTileData(&tiles[0]);
  CZVDBEntiyPtr jpeg = ds->GetTileData(&tiles[1]);
  CZVDBEntiyPtr gif = ds->GetTileData(&tiles[2]);
  CZVDBEntiyPtr missing = ds->GetTileData(&tiles[3]);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(png, nullptr);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(gif, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(Tmp().IsInStore(&tiles[2]), 0);
  EXPECT_EQ(Tmp().IsInStore(&tiles[3]), 0);
  EXPECT_NE(out.find("read url tile data success: (zoom_x_y) = 7_0_1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("read url tile data failed, tile image must be png or jpeg: (zoom_x_y) = 7_2_1\n"),
            std::string::npos)
      << out;
  // PNG is exact; JPEG within its tolerance.
  const std::vector<uint8_t> truth0 = peer_mapdata::TilePixels(7, 0, 1), truth1 = peer_mapdata::TilePixels(7, 1, 1);
  for (auto [e, truth, tol] : {std::make_tuple(png, &truth0, 0), std::make_tuple(jpeg, &truth1, 16)}) {
    CZVDBGeoImage* image = ImageOf(e.get());
    ASSERT_NE(image, nullptr);
    uint32_t w, h, bpp;
    const unsigned char* px = image->GetImageData(&w, &h, &bpp);
    ASSERT_EQ(w * h, 65536u);
    for (int p : {0, 1000, 40000, 65535})
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(px[p * 4 + k], (*truth)[p * 4 + k], tol) << p;
  }
}

TEST_F(UrlTilesE2ETest, TwoFailuresRepeatTheThirdGoesToTheQueueEnd) {
  peer_http::Answer stall;
  stall.stall = true;
  service.SetAnswerShape(stall);
  Open();
  const CZVDBID a = Tile(9, 1, 1), b = Tile(9, 2, 2);
  ASSERT_EQ(Ask({a}), 1);
  ASSERT_EQ(InFlight(), 1);
  CZVDSTDataTMPClient* client = nullptr;
  for (int c = 0; c < 4; ++c)
    if (Tmp().GetClient(c)->IsInFlight()) client = Tmp().GetClient(c);
  ASSERT_NE(client, nullptr);
  auto event = [&](int id, const std::string& bytes = "") {
    vm::tagHttpEventExtra extra{0, 2001, client->GetRequestId()};
    return client->Update(client->GetHttpClient(), id, bytes.empty() ? nullptr : const_cast<char*>(bytes.data()),
                          static_cast<int>(bytes.size()), &extra);
  };
  // Another module's or request's events are not this client's.
  vm::tagHttpEventExtra other{0, 14, client->GetRequestId()};
  EXPECT_EQ(client->Update(client->GetHttpClient(), 1004, nullptr, 0, &other), 0);
  for (int failure : {1004, 1011}) {
    SCOPED_TRACE(failure);
    // Part of the tile arrived and was stored; the failure removes it.
    ASSERT_EQ(event(1002, "\x89PNG partial"), 1);
    EXPECT_EQ(Tmp().IsInStore(&a), 1);
    ASSERT_EQ(event(failure), 1);
    EXPECT_EQ(Tmp().IsInStore(&a), 0);
    EXPECT_TRUE(client->IsInFlight());  // repeated
    EXPECT_TRUE(Tmp().QueueSnapshot().empty());
  }
  ASSERT_EQ(event(1009), 1);
  EXPECT_FALSE(client->IsInFlight());
  ASSERT_EQ(Tmp().QueueSnapshot().size(), 1u);
  EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, 1);
  EXPECT_EQ(Tmp().GetFailures(), 3);
  // A finished download resets the count.
  ASSERT_EQ(Ask({b}), 1);
  ASSERT_EQ(InFlight(), 2);
  ASSERT_EQ(event(1003), 1);
  EXPECT_EQ(Tmp().GetFailures(), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == 1; }, 60000));
}

// A tile past the clients' cap ends with a data error: repeated twice, then
// put back at the end of the queue with its client free; with the cap back
// it arrives at the next request.
TEST_F(UrlTilesE2ETest, ATilePastTheCapIsRepeatedTwiceThenQueuedAndItsClientFreed) {
  Open();
  for (int c = 0; c < Tmp().GetClientCount(); ++c) Tmp().GetClient(c)->GetHttpClient()->SetMaxBodySize(64);
  const CZVDBID a = Tile(9, 3, 3), b = Tile(9, 4, 4);
  ASSERT_EQ(Ask({a}), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Tmp().QueueSnapshot().size() == 1 && InFlight() == 0; }, 60000));
  EXPECT_EQ(service.Log().size(), 3u);
  EXPECT_EQ(Tmp().GetFailures(), 3);
  EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, 3);
  EXPECT_EQ(Tmp().IsInStore(&a), 0);
  int pastCap = 0;
  for (int c = 0; c < Tmp().GetClientCount(); ++c) pastCap += Tmp().GetClient(c)->GetHttpClient()->EndedPastCap();
  EXPECT_EQ(pastCap, 1);
  for (int c = 0; c < Tmp().GetClientCount(); ++c)
    Tmp().GetClient(c)->GetHttpClient()->SetMaxBodySize(vm::CVHttpClient::DefaultMaxBodySize());
  ASSERT_EQ(Ask({b}), 1);
  ASSERT_TRUE(Stored(a));
  ASSERT_TRUE(Stored(b));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Tmp().GetFailures(), 0);
}

// A tile larger than a range part comes in parts the client hands on as
// they come, so the client holds only its window: the tile gathered whole
// is held to the client's cap by the downloader. One byte past it the
// download ends as a data error does (repeated twice, then queued with its
// client free; nothing stored) while the client's own window never passed
// the cap; at the cap it is stored and decodes.
TEST_F(UrlTilesE2ETest, ATileStreamedPastTheCapFailsAndOneAtTheCapIsStored) {
  service.SetDefaultForm(peer_mapdata::UrlTileForm::kLargePng);
  Open();
  struct Case {
    CZVDBID tile;
    int64_t over;  // the cap's distance below the tile's size
  };
  const Case cases[] = {{Tile(9, 5, 5), 0}, {Tile(9, 6, 6), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    const std::string bytes =
        peer_mapdata::UrlTileService::TileBytes(9, c.tile.m_nGridX, c.tile.m_nGridY, peer_mapdata::UrlTileForm::kLargePng);
    ASSERT_GT(bytes.size(), static_cast<size_t>(kUrlTileRangeBlock));
    for (int i = 0; i < Tmp().GetClientCount(); ++i)
      Tmp().GetClient(i)->GetHttpClient()->SetMaxBodySize(static_cast<int64_t>(bytes.size()) - c.over);
    const size_t asked = service.Log().size();
    ASSERT_EQ(Ask({c.tile}), 1);
    if (c.over == 0) {
      ASSERT_TRUE(Stored(c.tile));
      ASSERT_TRUE(Idle());
      EXPECT_EQ(Tmp().GetFailures(), 0);
      EXPECT_NE(ds->GetTileData(&c.tile), nullptr);
      continue;
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return Tmp().QueueSnapshot().size() == 1 && InFlight() == 0; }, 60000));
    EXPECT_EQ(Tmp().GetFailures(), 3);
    EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, c.tile.m_nGridX);
    EXPECT_EQ(Tmp().IsInStore(&c.tile), 0);
    // Three downloads from their first byte, each in parts.
    int firsts = 0;
    for (size_t i = asked; i < service.Log().size(); ++i) firsts += service.Log()[i].rangeFirst <= 0 ? 1 : 0;
    EXPECT_EQ(firsts, 3);
    EXPECT_GT(service.Log().size() - asked, 3u);
    for (int i = 0; i < Tmp().GetClientCount(); ++i) EXPECT_FALSE(Tmp().GetClient(i)->GetHttpClient()->EndedPastCap());
  }
}

// The same bound driven event by event: up to the cap the chunks are stored;
// the chunk that would pass it cancels the request, and the repeat goes out
// under the next request id, so that what the client still hands out of the
// ended request (a last chunk, its end) is not taken for the repeat's.
TEST_F(UrlTilesE2ETest, AChunkPastTheCapEndsTheRequestAndItsLateEventsAreIgnored) {
  // The peer answers nothing: the only events are the test's.
  peer_http::Answer stall;
  stall.stallHead = true;
  service.SetAnswerShape(stall);
  Open();
  const CZVDBID a = Tile(9, 7, 7);
  ASSERT_EQ(Ask({a}), 1);
  CZVDSTDataTMPClient* client = nullptr;
  for (int c = 0; c < 4; ++c)
    if (Tmp().GetClient(c)->IsInFlight()) client = Tmp().GetClient(c);
  ASSERT_NE(client, nullptr);
  client->GetHttpClient()->SetMaxBodySize(16);
  ASSERT_TRUE(testsupport::Eventually([&] { return service.Log().size() == 1; }, 60000));
  auto event = [&](unsigned id, int eventId, const std::string& bytes = "") {
    vm::tagHttpEventExtra extra{0, 2001, id};
    return client->Update(client->GetHttpClient(), eventId,
                          bytes.empty() ? nullptr : const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()),
                          &extra);
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const unsigned id = client->GetRequestId();
    ASSERT_EQ(event(id, 1002, "\x89PNG-01234"), 1);
    ASSERT_EQ(event(id, 1002, "456789"), 1);  // 16 bytes: at the cap
    EXPECT_EQ(Tmp().IsInStore(&a), 1);
    EXPECT_EQ(Tmp().GetFailures(), round - 1);
    ASSERT_EQ(event(id, 1002, "!"), 1);
    EXPECT_EQ(Tmp().IsInStore(&a), 0);
    EXPECT_EQ(Tmp().GetFailures(), round);
    EXPECT_EQ(client->GetRequestId(), id + 1);
    // The ended request's last chunk and end are not this download's.
    EXPECT_EQ(event(id, 1002, "tail"), 0);
    EXPECT_EQ(event(id, 1003), 0);
    EXPECT_EQ(Tmp().IsInStore(&a), 0);
    EXPECT_EQ(Tmp().GetFailures(), round);
    if (round < 3) {
      // Repeated: the same URL asked again from its first byte.
      EXPECT_TRUE(client->IsInFlight());
      ASSERT_TRUE(testsupport::Eventually([&] { return service.Log().size() == static_cast<size_t>(round) + 1; },
                                          60000));
      EXPECT_EQ(service.Log().back().path, service.Log().front().path);
      EXPECT_TRUE(Tmp().QueueSnapshot().empty());
    }
  }
  // The third goes to the queue's end and frees the client.
  EXPECT_FALSE(client->IsInFlight());
  ASSERT_EQ(Tmp().QueueSnapshot().size(), 1u);
  EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, 7);
  EXPECT_EQ(posts.count, 0);
}

TEST_F(UrlTilesE2ETest, RangesRefusedAreDroppedAndTheTileStillArrives) {
  peer_http::Answer noRanges;
  noRanges.ranges = false;
  service.SetAnswerShape(noRanges);
  Open();
  const CZVDBID t = Tile(10, 7, 7);
  ASSERT_EQ(Ask({t}), 1);
  ASSERT_TRUE(Stored(t));
  ASSERT_TRUE(Idle());
  int off = 0;
  for (int c = 0; c < 4; ++c) off += Tmp().GetClient(c)->GetRangeFlag() == 0 ? 1 : 0;
  EXPECT_EQ(off, 1);
  EXPECT_NE(ds->GetTileData(&t), nullptr);
}

// Without ranges a tile cut after K bytes is asked again by the client
// itself and handed on again from its first byte: the tile stored is the
// retry's alone, byte for byte, and while the retry's answer is awaited the
// cut bytes are not kept as the tile.
TEST_F(UrlTilesE2ETest, APlainTileCutOnceIsStoredAsTheRetryAlone) {
  Open();
  ASSERT_NO_FATAL_FAILURE(GoPlain());
  struct Row {
    int cut;  // 0: after one byte, 1: half, 2: all but one
    bool slowRetry;
  };
  const Row rows[] = {{0, false}, {1, false}, {2, false}, {1, true}};
  int x = 20;
  int done = posts.count;
  for (const Row& row : rows) {
    SCOPED_TRACE("cut " + std::to_string(row.cut) + (row.slowRetry ? " slow retry" : ""));
    const CZVDBID t = Tile(9, x++, 20);
    const std::string served = Served(t);
    const int64_t size = static_cast<int64_t>(served.size());
    peer_http::Answer then;
    if (row.slowRetry) then.delayMs = 5000;
    DropAnswers(row.cut == 0 ? 1 : row.cut == 1 ? size / 2 : size - 1, 1, then);
    const size_t asked = service.Log().size();
    ASSERT_EQ(Ask({t}), 1);
    if (row.slowRetry) {
      ASSERT_TRUE(testsupport::Eventually([&] { return service.Log().size() == asked + 2; }, 60000));
      EXPECT_TRUE(testsupport::Eventually([&] { return Tmp().IsInStore(&t) == 0; }, 20000));
      ASSERT_TRUE(AdvanceUntil([&] { return InFlight() == 0; }));
      service.SetAnswerShape(peer_http::Answer());
    }
    ASSERT_TRUE(Idle());
    EXPECT_EQ(service.Log().size() - asked, 2u);
    EXPECT_TRUE(StoredOf(t) == served) << StoredOf(t).size() << " bytes stored of " << served.size();
    EXPECT_EQ(Tmp().GetFailures(), 0);
    EXPECT_TRUE(Tmp().QueueSnapshot().empty());
    EXPECT_NE(ds->GetTileData(&t), nullptr);
    ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == done + 1; }, 60000));
    ++done;
  }
}

// Every attempt cut: each download fails as it does today (its bytes
// removed), twice repeated and then queued; with ranges a cut part is asked
// again from where it stopped and the tile still arrives whole.
TEST_F(UrlTilesE2ETest, EveryAttemptCutFailsAndACutRangePartStillArrives) {
  Open();
  const CZVDBID ranged = Tile(9, 30, 30);
  DropAnswers(static_cast<int64_t>(Served(ranged).size()) / 2, 1);
  const int posted = posts.count;
  ASSERT_EQ(Ask({ranged}), 1);
  ASSERT_TRUE(Stored(ranged));
  ASSERT_TRUE(Idle());
  // Its message in before the next tiles are counted.
  ASSERT_TRUE(testsupport::Eventually([&] { return posts.count == posted + 1; }, 60000));
  EXPECT_TRUE(StoredOf(ranged) == Served(ranged)) << StoredOf(ranged).size() << " bytes";
  ASSERT_EQ(service.Log().size(), 2u);
  EXPECT_GT(service.Log()[1].rangeFirst, 0);  // the rest of the part
  EXPECT_EQ(Tmp().GetFailures(), 0);

  ASSERT_NO_FATAL_FAILURE(GoPlain());
  const CZVDBID t = Tile(9, 31, 31);
  DropAnswers(static_cast<int64_t>(Served(t).size()) / 2, -1);
  const size_t asked = service.Log().size();
  ASSERT_EQ(Ask({t}), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Tmp().QueueSnapshot().size() == 1 && InFlight() == 0; }, 60000));
  EXPECT_EQ(service.Log().size() - asked, 33u);  // three downloads of eleven attempts each
  EXPECT_EQ(Tmp().GetFailures(), 3);
  EXPECT_EQ(Tmp().QueueSnapshot()[0].m_nGridX, 31);
  EXPECT_EQ(Tmp().IsInStore(&t), 0);
}

}  // namespace
