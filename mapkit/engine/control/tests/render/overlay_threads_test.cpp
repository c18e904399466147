// Overlay layers under three threads: ground items added, updated and
// removed and heat-map tiles released and cleared on the main thread while
// the data thread updates and another thread draws frames (real time).
#include <atomic>
#include <thread>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/vi/vos/VMem.h"

namespace mapframe_test {
namespace {

// Changes one map control from the test thread while a second thread draws frames. Ground items
// come, change and go, tiles are dropped and the centre moves, and tile requests are answered by a
// callback that counts them in an atomic. The test thread gives up the GL context before the
// drawing thread starts and takes it back after the join. Only the tile counter is read while
// frames are still being drawn.
std::atomic<int> g_tilesAsked{0};

int AnswerTile(CVBundle* request, void*, int*) {
  ++g_tilesAsked;
  auto* p = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(64 * 64 * 4, __FILE__, __LINE__));
  std::memset(p, 0x80, 64 * 64 * 4);
  request->SetHandle(CVString("image_data"), p);
  request->SetInt(CVString("image_width"), 64);
  request->SetInt(CVString("image_height"), 64);
  return 1;
}

class OverlayThreadsTest : public MapFrameTest {
 protected:
  OverlayThreadsTest() { m_virtual = false; }
};

TEST_F(OverlayThreadsTest, ItemsAndReleasesBesideUpdatesAndFrames) {
  CBaseLayer* ground = control->AddLayer(nullptr, 0, 0, CVString("ground"));
  CBaseLayer* tiles = control->AddLayer(&AnswerTile, 6, 500, CVString("tile"));
  ASSERT_TRUE(ground && tiles);
  control->ShowLayer(tiles, 1);
  Show(18, 0, 0, 0, 0);
  driver->ReleaseCurrent();
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop.load()) {
      driver->SetDrawFlag(true);
      driver->Tick();
    }
    // A GL context can be current in one thread at a time, so it is let go here for the test
    // thread's MakeCurrent after the join.
    driver->ReleaseCurrent();
  });
  auto item = [&](int id, int side) {
    CVBundle b;
    b.SetHandle(CVString("groundaddr"), ground);
    b.SetInt(CVString("id"), id);
    b.SetInt(CVString("imgindex"), id);
    auto* p = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(side * side * 4, __FILE__, __LINE__));
    std::memset(p, 0xC0, static_cast<size_t>(side) * side * 4);
    b.SetHandle(CVString("imgdata"), p);
    b.SetInt(CVString("w"), side);
    b.SetInt(CVString("h"), side);
    b.SetFloat(CVString("alpha"), 0.5f);
    b.SetInt(CVString("level"), 18);
    b.SetBool(CVString("center"), id % 2);
    b.SetDouble(CVString("distancex"), 40);
    b.SetDouble(CVString("distancey"), 40);
    return b;
  };
  for (int i = 0; i < 200; ++i) {
    const int id = 1 + i % 6;
    // Six ids against five sizes make an id return with another image size: id 1 has side 8 at i =
    // 0 and side 9 at i = 6.
    CVBundle b = item(id, 8 + i % 5);
    if (control->UpdateGroundData(b) == 0) {
      control->AddGroundData(b);
      control->ShowLayer(ground, 1);
    }
    control->UpdateLayer(ground);
    if (i % 3 == 2) {
      CVBundle r;
      r.SetHandle(CVString("groundaddr"), ground);
      // Removal walks the ids at its own pace: i = 2 removes id 1, while i = 8 removes id 3, the
      // one just updated.
      r.SetInt(CVString("id"), 1 + (i / 3) % 6);
      control->RemoveGroundData(r);
    }
    if (i % 10 == 0) control->ClearHeatMapTiles();
    if (i % 25 == 0) control->ClearLayer(tiles);
    CMapStatus s = control->GetMapStatus();
    s.ptCenter = {static_cast<double>(i % 7) * 40, 0};
    control->SetMapStatus(s, 0, 0);
    plat::dispatch::RunUntilIdle();
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return g_tilesAsked.load() > 0; }));
  stop = true;
  frames.join();
  driver->Gl().MakeCurrent();
  EXPECT_GT(driver->Frames(), 0);
  auto* g = dynamic_cast<CGroundLayer*>(ground);
  ASSERT_NE(g, nullptr);
  // Removed items must not leave their images behind.
  EXPECT_LE(g->ImageCount(), g->ItemCount());
}

}  // namespace
}  // namespace mapframe_test
