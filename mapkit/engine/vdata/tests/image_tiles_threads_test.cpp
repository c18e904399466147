// The satellite and URL tile paths with their calls on the threads they come
// from: entities and requests on a data thread, actions, a new style image
// and cache clearing on another, answers streaming in on a third. Run under
// ThreadSanitizer (HJ_SANITIZE=thread) for data races and lock-order cycles;
// in the other builds it checks that nothing crashes or deadlocks.
#include <thread>

#include "mapkit/engine/vdata/ZVDSTDataSet.h"
#include "mapkit/engine/vdata/tests/image_tile_fixtures.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"

namespace {

using namespace imagetest;

// Drives the satellite tile engine and the URL tile data set from three threads at once: one
// requests and reads tiles, one sends commands, and one feeds answer bytes into the store by hand.
// The fixture's peer replies with a stalled answer, so the bytes that complete a tile come from
// the feeding thread. The data thread sets the length of a run: the test joins it first, then
// raises stop for the other two. Each engine is released only after all three joins, because the
// threads hold references into it.
class ImageTileThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("imgthr");
    peer_http::Answer stall;
    stall.stallHead = true;
    // The hook outlives SetUp, so it holds its own copy of stall rather than a reference to the
    // local.
    peer.SetHook([stall](const peer_http::Request&, peer_http::Answer& a) { a = stall; });
    ASSERT_TRUE(peer.Start());
    std::string host = peer.Url("");
    // The URL template below appends "/t/...", so a slash kept here would be doubled.
    if (host.back() == '/') host.pop_back();
    host_ = host;
    plat::settings::Set("mapkit.host.satellite", nlohmann::json(host));
    plat::settings::Set("mapkit.client_endpoint_root", nlohmann::json(host));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/")), 1);
  }
  void TearDown() override {
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  CVString P(const char* sub) const { return CVString((root + sub).c_str()); }
  void SetStyle(const std::string& bytes) {
    void* block = _zenmo_vi::CVMem::Allocate(static_cast<int>(bytes.size()), __FILE__, __LINE__);
    std::memcpy(block, bytes.data(), bytes.size());
    tagZVDEDataBlock b{block, static_cast<int32_t>(bytes.size())};
    // The command gets the address of the local b as an integer, which is good only until
    // OnCommand returns.
    cfg.OnCommand(111, reinterpret_cast<intptr_t>(&b), 0);
  }

  std::string root, host_;
  peer_http::HttpPeer peer;
  // The satellite engine takes cfg and work by address, so both must outlive it; the test releases
  // the engine before the fixture goes away.
  CZVDEDataCfg cfg;
  CVBuffer work;
};

TEST_F(ImageTileThreadsTest, SatelliteEntitiesRequestsActionsAndAnswers) {
  auto* engine = new CZVDEDataDOM();
  engine->AddRef();
  ASSERT_EQ(engine->Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, &work, 0, 1, 2, 2000, 2000), 1);
  CZVDDDataTMP& tmp = engine->GetDataset().GetTMP();
  // The corner of cell 146, 314 in steps of 512: 512 * 146 = 74752 and 512 * 314 = 160768, the
  // cell the JPEG below is made for.
  const int32_t l = 74752, b = 160768;
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(SatId(17, l + 512 * i, b));
  const std::string jpeg = peer_mapdata::SatelliteTileJpeg(17, 146, 314);
  // One answer: a JPEG for the first id and length 0 (the style image) for the rest.
  const std::string answer = Le32(40) + Le32(4) + Le32(0) + Le32(static_cast<int32_t>(jpeg.size())) + Le32(0) + Le32(0) + Le32(0) +
                             Le32(0) + Le32(0) + Le32(0) + jpeg;
  SetStyle(jpeg);
  std::atomic<bool> stop{false};
  const int rounds = 30;

  std::thread data([&] {
    // Four cells wide and one high: 4 * 512 - 1 = 2047 and 512 - 1 = 511.
    tagMapQuadrangle view = ViewOf(l, b + 511, l + 2047, b);
    for (int i = 0; i < rounds; ++i) {
      CZVDBIDArray out;
      engine->Query(17, &view, &out, 1, nullptr);
      CZVDBEntiySet* set = nullptr;
      for (CZVDBID& id : ids) engine->GetEntities(&id, 1, &set);
      CZVDBID far = SatId(17, 0, 0);
      engine->GetEntities(&far, 1, &set);  // outside coverage: the style image
      // A new view each round, so that the list is made again.
      view = ViewOf(l, b + 511 + (i % 3), l + 2047, b);
    }
  });
  std::thread control([&] {
    for (int i = 0; i < rounds && !stop; ++i) {
      engine->OnCommand(501, nullptr, nullptr);
      SetStyle(jpeg);
      engine->OnCommand(500, nullptr, nullptr);
      engine->OnCommand(502, nullptr, nullptr);
    }
  });
  std::thread socket([&] {
    CZVDBIDArray pkg;
    for (const CZVDBID& id : ids) pkg.Add(id);
    for (int i = 0; i < rounds && !stop; ++i) {
      // The package gives the identifiers in the order of the answer's length entries, so it is
      // set before the first chunk.
      tmp.SetPackageForTest(pkg);
      // Chunks of 997 bytes split the JPEG at odd places. With 2500 bytes they start at 0, 997 and
      // 1994, and only the third is flagged as last.
      for (size_t at = 0; at < answer.size(); at += 997) {
        const std::string chunk = answer.substr(at, 997);
        tmp.FeedForTest(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()),
                        at + 997 >= answer.size());
      }
    }
  });
  data.join();
  stop = true;
  control.join();
  socket.join();
  // Still whole: a stored tile reads back.
  tmp.SetPackageForTest(CZVDBIDArray());
  CZVDBIDArray pkg;
  pkg.Add(ids[0]);
  tmp.SetPackageForTest(pkg);
  // A head for one tile is four words, 16 bytes. The tile is fed anew because the control thread's
  // commands may have run after the last answer.
  const std::string one = Le32(16) + Le32(1) + Le32(0) + Le32(static_cast<int32_t>(jpeg.size())) + jpeg;
  tmp.FeedForTest(reinterpret_cast<const unsigned char*>(one.data()), static_cast<int>(one.size()), true);
  CZVDBEntiySet* set = nullptr;
  EXPECT_EQ(engine->GetEntities(&ids[0], 1, &set), 1);
  engine->Release();
}

TEST_F(ImageTileThreadsTest, UrlTilesReadsRequestsClearingAndChunks) {
  CZVDSTDataSet ds;
  const std::string tpl = host_ + "/t/{z}/{x}/{y}.png";
  ASSERT_EQ(ds.Init(P("tmp/"), 1, CVString(tpl.c_str()), 0, 1, 2, 2000, 2000), 1);
  CZVDSTDataTMP& tmp = ds.GetTMP();
  const std::string png = peer_mapdata::UrlTileService::TileBytes(7, 1, 1, peer_mapdata::UrlTileForm::kPng);
  std::vector<CZVDBID> ids;
  for (int i = 0; i < 6; ++i) {
    CZVDBID id;
    id.Init();
    id.m_cLevel = 7;
    id.m_nGridX = i;
    id.m_nGridY = 1;
    ids.push_back(id);
  }
  std::atomic<bool> stop{false};
  const int rounds = 60;
  std::thread data([&] {
    for (int i = 0; i < rounds; ++i) {
      std::vector<CZVDBID*> p;
      for (CZVDBID& id : ids) p.push_back(&id);
      tmp.RequestTiles(p.data(), static_cast<int>(p.size()));
      for (CZVDBID& id : ids) {
        if (ds.IsTileReady(&id)) {
          // The control thread may clear the cache between the ready check and this call, so a
          // null entity is allowed.
          CZVDBEntiyPtr e = ds.GetTileData(&id);
          if (e) {
            EXPECT_EQ(e->GetLayerCount(), 3);
          }
        }
      }
    }
  });
  std::thread control([&] {
    for (int i = 0; i < rounds && !stop; ++i) {
      ds.CacheControl(1);
      ds.CacheControl(0);
      ds.CacheControl(2);
    }
  });
  std::thread socket([&] {
    for (int i = 0; i < rounds && !stop; ++i) {
      for (int c = 0; c < tmp.GetClientCount(); ++c) {
        CZVDSTDataTMPClient* client = tmp.GetClient(c);
        // Events come only for a download in flight, as from the socket thread.
        if (!client || !client->IsInFlight()) continue;
        vm::tagHttpEventExtra extra{0, 2001, client->GetRequestId()};
        const size_t half = png.size() / 2;
        client->Update(client->GetHttpClient(), 1002, const_cast<char*>(png.data()), static_cast<int>(half), &extra);
        // The second part takes what is left, so an odd size loses no byte: 7 splits into 3 and 4.
        client->Update(client->GetHttpClient(), 1002, const_cast<char*>(png.data() + half),
                       static_cast<int>(png.size() - half), &extra);
        // The closing event is 1004 when i + c divides by five, for client 0 in rounds 0, 5, 10
        // and so on, and 1003 otherwise.
        client->Update(client->GetHttpClient(), (i + c) % 5 == 0 ? 1004 : 1003, nullptr, 0, &extra);
      }
    }
  });
  data.join();
  stop = true;
  control.join();
  socket.join();
  ds.Release();
}

}  // namespace
