// The data query facade end to end against the map data service peer: a
// view at level 17 over the synthetic city asked for, downloaded, read as
// entities and labels, asked again, and read back from the store after the
// memory is given back, also while another thread keeps giving it back.
#include <atomic>
#include <thread>

#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/tests/map_engine_fixtures.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace {

using namespace enginetest;

// Counts messages 65289 that carry wParam 11 and ignores the rest. The counter is atomic so that
// the test can poll it whichever thread Update runs on.
struct MapChangeObserver : vm::CVMsgObserver {
  std::atomic<int> changed{0};
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == 11) ++changed;
    return 0;
  }
};

class MapQueryE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    root = (std::filesystem::temp_directory_path() / ("mqe_" + std::to_string(::getpid()))).string() + "/";
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "past/", "import/"})
      std::filesystem::create_directories(root + d);
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    // The peer's root is in the settings before the query object is created, so its tile requests
    // go to the peer from the start.
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(peer.Root()));
    // The offline part's version requests stay on loopback and are refused.
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    // Runs before the observer is attached, so messages sent by such tasks are not counted for
    // this test.
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &observer);
    CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
    // The registry hands out a plain IVInterface. The cast gives null for another type, and the
    // reference held in q is given up in TearDown.
    q = dynamic_cast<CZVDEQuery*>(out);
    ASSERT_NE(q, nullptr);
    auto P = [this](const char* s) { return CVString((root + s).c_str()); };
    ASSERT_EQ(q->Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/"), P("past/"), P("import/"),
                      _zenmo_vi::CVSize(1242, 2208), 2, 2000, 0, 0, 0),
              1);
    // Borrowed from q: TearDown releases q alone, so map must not be used after that.
    map = dynamic_cast<CZVDEDataMap*>(q->GetMapEngine());
    ASSERT_NE(map, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT ended SetUp early, hence the tests for a null q and
    // an empty root. q goes first, while the observer, the peer and the directories it works with
    // still exist.
    if (q) q->Release();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &observer);
    peer.Stop();
    if (!root.empty()) std::filesystem::remove_all(root);
  }
  // Waits on the socket thread's work; the clock moves a little on every
  // poll, never near the client's time-outs.
  bool Await(const std::function<bool()>& pred) {
    return testsupport::Eventually([&] {
      // moved is never reset, so the clock advances by at most 3000 steps in a whole test, however
      // many waits it has. After that it stands still and polling goes on.
      if (moved < 3000) {
        clock.Advance(1);
        ++moved;
      }
      return pred();
    }, 30000);
  }
  bool Downloaded(int n) {
    // Both halves are needed: nothing is pending before the first request either, and keys are
    // logged by the service before the client has dealt with the answer.
    return Await([&] { return map->GetDataset().GetTMP().GetPendingCount() == 0 && KeysLogged() >= n; });
  }
  int KeysLogged() {
    int n = 0;
    // A key asked for twice counts twice, so the sum can exceed the number of different tiles.
    for (auto& e : service.Log()) n += static_cast<int>(e.keys.size());
    return n;
  }

  testsupport::VirtualTime clock;
  int64_t moved = 0;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService service;
  MapChangeObserver observer;
  CZVDEQuery* q = nullptr;
  CZVDEDataMap* map = nullptr;
};

TEST_F(MapQueryE2ETest, AViewIsDownloadedReadAndReadAgainFromTheStore) {
  // 9 by 9 tiles; the reference point is the first view's centre.
  tagMapQuadrangle first = View(4186, 4206, 4206, 4186);
  CZVDBIDArray warm;
  ASSERT_EQ(q->Query(1, 17, &first, &warm, 0, nullptr, 0), 1);
  // Same centre as the first view, (100 + 8292) / 2 = (4186 + 4206) / 2 = 4196, so the reference
  // point lies in the middle of this one. The nearest-first check below leans on that.
  tagMapQuadrangle v = View(100, 8292, 8292, 100);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(1, 17, &v, &ids, 1, nullptr, 0), 1);
  ASSERT_EQ(ids.GetSize(), 81);
  ASSERT_TRUE(Downloaded(81));
  ASSERT_TRUE(Await([&] { return observer.changed > 0; }));
  // Batches of 30, the nearest tile first.
  std::vector<std::vector<std::string>> batches;
  // Neighbouring log entries with the same key list are folded into one batch. The 81 tiles then
  // make 30 + 30 + 21.
  for (auto& e : service.Log())
    if (batches.empty() || batches.back() != e.keys) batches.push_back(e.keys);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 30u);
  EXPECT_EQ(batches[1].size(), 30u);
  EXPECT_EQ(batches[2].size(), 21u);
  // ids is in the same nearest-first order, so the first batch must match its first 30 entries one
  // by one.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(batches[0][static_cast<size_t>(i)], Key(ids[i])) << i;
  EXPECT_EQ(q->IsDataReady(1, &ids), 1);

  // Entities as the tile reading gives them.
  CVBuffer scratch;
  for (int i = 0; i < ids.GetSize(); ++i) {
    SCOPED_TRACE(i);
    CZVDBEntiySet* set = q->GetEntities(1, &ids[i], 1);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetData().GetSize(), 1);
    // The expected entity is built from the peer's own tile bytes, without the download or the
    // store, so a loss on that way shows up as a difference.
    CZVDBEntiyRef direct = EntityOf(
        peer_mapdata::SyntheticCityTile(peer_mapdata::VUnitService::TilePath(Key(ids[i])), 1), ids[i]);
    ASSERT_NE(direct, nullptr);
    CZVDBEntiy expect;
    expect.SetID(ids[i]);
    CZVDBGeoLayerPtrArray draw;
    direct->GetDrawLayers(draw);
    for (int k = 0; k < draw.GetSize(); ++k) expect.AddLayer(*draw[k]);
    // The sets from GetEntities are compared in their filtered form, so the expected entity has to
    // go through the same step.
    expect.FilterAndSimplify(&scratch);
    CZVDBEntiy* got = set->GetData()[0];
    // An ASSERT, since the loop below indexes both entities with the same k.
    ASSERT_EQ(got->GetLayerCount(), expect.GetLayerCount());
    for (int k = 0; k < got->GetLayerCount(); ++k) {
      EXPECT_EQ(got->GetLayers()[k]->GetType(), expect.GetLayers()[k]->GetType());
      ASSERT_EQ(got->GetLayers()[k]->m_arrSets.GetSize(), expect.GetLayers()[k]->m_arrSets.GetSize());
      for (int s = 0; s < got->GetLayers()[k]->m_arrSets.GetSize(); ++s)
        EXPECT_EQ(got->GetLayers()[k]->m_arrSets[s]->m_arrObjs.GetSize(),
                  expect.GetLayers()[k]->m_arrSets[s]->m_arrObjs.GetSize());
    }
  }

  // Labels of the view: point labels and joined road labels with names.
  CZVDBEntiySet* labels = q->GetData(1, 17, &v, 0, nullptr);
  ASSERT_NE(labels, nullptr);
  int points = 0, named = 0;
  for (int e = 0; e < labels->GetData().GetSize(); ++e) {
    CZVDBGeoLayer* l = nullptr;
    if (labels->GetData()[e]->GetLayer(kGeoPointLabel, &l) && l)
      for (int s = 0; s < l->m_arrSets.GetSize(); ++s) points += l->m_arrSets[s]->m_arrObjs.GetSize();
    // Cleared so that an entity without joined labels cannot leave the point label layer in l for
    // the next check.
    l = nullptr;
    if (labels->GetData()[e]->GetLayer(kGeoJoinedLabel, &l) && l)
      for (int s = 0; s < l->m_arrSets.GetSize(); ++s)
        for (int o = 0; o < l->m_arrSets[s]->m_arrObjs.GetSize(); ++o) {
          auto* j = dynamic_cast<CZVDBGeoMArcLable*>(l->m_arrSets[s]->m_arrObjs[o]);
          if (j && !tiletest::Field(j->m_szText).empty()) ++named;
        }
  }
  EXPECT_GT(points, 0);
  EXPECT_GT(named, 0);

  // The same view again asks for nothing.
  const unsigned serial = map->GetDataset().GetTMP().GetSerial();
  CZVDBIDArray again;
  ASSERT_EQ(q->Query(1, 17, &v, &again, 1, nullptr, 0), 1);
  EXPECT_EQ(map->GetDataset().GetTMP().GetSerial(), serial);
  EXPECT_EQ(map->GetDataset().GetTMP().GetPendingCount(), 0);

  // After the memory is given back, tiles come from the store.
  EXPECT_EQ(q->ReleaseMemory(), 1);
  // Taking the count also clears it, so this call drops the loads so far. The next read of tile 5
  // then counts 1, and the repeat, served from memory, counts 0.
  CZVMDCounters::TakeStoreLoads();
  ASSERT_NE(q->GetEntities(1, &ids[5], 1), nullptr);
  EXPECT_EQ(CZVMDCounters::TakeStoreLoads(), 1);
  ASSERT_NE(q->GetEntities(1, &ids[5], 1), nullptr);
  EXPECT_EQ(CZVMDCounters::TakeStoreLoads(), 0);
}

TEST_F(MapQueryE2ETest, MemoryGivenBackFromAnotherThreadWhileTheDataThreadReads) {
  tagMapQuadrangle v = View(100, 6244, 6244, 100);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(1, 17, &v, &ids, 1, nullptr, 0), 1);
  ASSERT_TRUE(Downloaded(ids.GetSize()));
  std::atomic<bool> stop{false};
  std::atomic<int> releases{0};
  // The lambda holds stop and releases by reference, so the thread must be joined before they go
  // out of scope. An ASSERT between here and the join would return with the thread still joinable,
  // and its destructor would end the process.
  std::thread other([&] {
    while (!stop.load()) {
      q->ReleaseMemory();
      ++releases;
    }
  });
  int read = 0;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < ids.GetSize(); ++i) {
      CZVDBEntiySet* set = q->GetEntities(1, &ids[i], 1);
      // A null set is passed over, not failed, so the check that read is above 0 is what shows
      // that reading worked at all.
      if (!set) continue;
      // The handed-out set stays readable until the next call.
      for (int e = 0; e < set->GetData().GetSize(); ++e) read += set->GetData()[e]->GetLayerCount();
    }
    if (CZVDBEntiySet* labels = q->GetData(1, 17, &v, 0, nullptr))
      for (int e = 0; e < labels->GetData().GetSize(); ++e) read += labels->GetData()[e]->GetLayerCount();
  }
  // Must come before the join, as the other thread loops until it sees the flag.
  stop = true;
  other.join();
  EXPECT_GT(read, 0);
  EXPECT_GT(releases.load(), 0);
  // The tiles still count as ready after all the releases: giving memory back must not lose
  // downloaded data.
  EXPECT_EQ(q->IsDataReady(1, &ids), 1);
}

}  // namespace
