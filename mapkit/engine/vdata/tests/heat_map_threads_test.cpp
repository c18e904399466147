// The heat-map paths with their calls on the threads they come from: Query
// and GetEntities on a data thread, 803 (type and uid) and 115 (a new empty
// tile image) with the store actions on another, answers streaming in from
// the map data peer on the socket thread and fed on a third. Run under
// ThreadSanitizer (HJ_SANITIZE=thread) for data races and lock-order cycles;
// in the other builds it checks that nothing crashes or deadlocks.
#include <thread>

#include "mapkit/engine/vdata/tests/heat_map_fixtures.h"
#include "platform/settings/settings.h"

namespace {

using namespace heattest;

TEST(HeatMapThreadsTest, QueriesEntitiesTypeChangesImagesAndAnswers) {
  const std::string root = MakeFolders("hemthr");
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::HeatMapService heat;
  heat.Install(peer);
  ASSERT_TRUE(peer.Start());
  for (const char* k : {"mapkit.host.open", "mapkit.client_endpoint_root"})
    plat::settings::Set(k, nlohmann::json(peer.Root()));
  // The offline part's version requests stay on loopback and are refused.
  for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
    plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
  vm::CVHttpClient::StartNetwork();
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  auto P = [&](const char* s) { return CVString((root + s).c_str()); };
  CZVDEDataCfg cfg;
  CVBuffer work;
  ASSERT_EQ(cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/")), 1);
  auto* engine = new CZVDEDataHEM();
  engine->AddRef();
  ASSERT_EQ(engine->Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P("past/"), &cfg, &work, 0, 1, 2, 2000, 2000), 1);
  CZVDHDataTMP& tmp = engine->GetDataset().GetTMP();
  const std::string image = peer_mapdata::HeatMapTilePng(9, 1, 1, 1);
  const int rounds = 40;
  std::atomic<bool> stop{false};

  std::thread data([&] {
    for (int i = 0; i < rounds; ++i) {
      // Half the view lies west of the city: empty tiles too.
      tagMapQuadrangle view = ViewOf(512 * (126 + i % 4), 512 * 316 - 1, 512 * (134 + i % 4) - 1, 512 * 314);
      CZVDBIDArray out;
      engine->Query(17, &view, &out, 1, nullptr);
      for (int k = 0; k < out.GetSize(); ++k) {
        CZVDBEntiySet* set = nullptr;
        if (engine->GetEntities(&out[k], 1, &set)) {
          EXPECT_LE(set->GetData()[0]->GetLayerCount(), 1);
        }
      }
      CZVDBEntiySet* set = nullptr;
      if (out.GetSize() > 1) engine->GetEntities(out.GetData(), out.GetSize(), &set);
    }
  });
  std::thread control([&] {
    for (int i = 0; i < rounds && !stop; ++i) {
      int type = 3 + i % 2;
      CVString uid(i % 3 ? "u1" : "u2");
      CVString* pu = &uid;
      engine->OnCommand(803, &type, &pu);
      tagZVDEDataBlock block = Block(image);
      cfg.OnCommand(115, reinterpret_cast<intptr_t>(&block), 0);
      engine->OnCommand(800, nullptr, nullptr);
      engine->OnCommand(802, nullptr, nullptr);
      if (i % 10 == 9) engine->OnCommand(801, nullptr, nullptr);
    }
  });
  std::thread socket([&] {
    CZVDBIDArray pkg;
    for (int i = 0; i < 4; ++i) pkg.Add(HemId(17, 512 * (146 + i), 512 * 330));
    std::vector<std::string> keys;
    for (int i = 0; i < pkg.GetSize(); ++i) keys.push_back(GridKey(pkg[i]));
    peer_mapdata::HeatMapScript s;
    s.byKey[keys[3]].length = 0;
    for (int i = 0; i < rounds && !stop; ++i) {
      s.version = 1 + i % 2;
      const std::string answer = peer_mapdata::HeatMapService::Answer(17, 3, keys, s);
      tmp.SetPackageForTest(pkg);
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
  // Still whole: the peer's tiles of the last view read back.
  int type = 3;
  CVString uid("u1");
  CVString* pu = &uid;
  engine->OnCommand(803, &type, &pu);
  tagMapQuadrangle view = ViewOf(512 * 146, 512 * 315 - 1, 512 * 147 - 1, 512 * 314);
  CZVDBIDArray out;
  ASSERT_EQ(engine->Query(17, &view, &out, 1, nullptr), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return tmp.IsInStore(&out[0]) && tmp.GetReqCount() == 0; }, 60000));
  CZVDBIDArray again;
  ASSERT_EQ(engine->Query(17, &view, &again, 1, nullptr), 1);
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(&again[0], 1, &set), 1);
  EXPECT_EQ(PixelsOf(set->GetData()[0]), Decoded(peer_mapdata::HeatMapTilePng(17, 146, 314, 3)));
  engine->Release();
  peer.Stop();
  std::filesystem::remove_all(root);
}

}  // namespace
