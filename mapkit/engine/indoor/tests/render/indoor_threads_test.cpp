// Both indoor layers with their three callers at once: the data thread
// updates them, a render thread draws them on its own GL context, and the
// main thread switches floors, asks for the focus building and taps, under
// the locks the map control holds for each. Run under ThreadSanitizer
// (HJ_SANITIZE=thread) it must report nothing.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace indoor_threads_tests {

using namespace indoor_layer_support;

// Runs a data thread, a render thread and the main thread for 60 rounds each against one
// CGridIndoorLayer and one CPoiIndoorMarkLayer. Data passes hold updateLock, while frames and taps
// hold frameLock, so a pass and a frame can overlap and the layers must guard what the two share.
// Floor switches and focus queries take neither lock. Counters checked after the joins show that
// no call was turned down.
constexpr int kSide = 200;
constexpr int kRounds = 60;
constexpr double kX = 1500, kY = 500;

// The style table answers from two threads.
class SharedStyle : public TableStyle {
 public:
  tagStyleBase* GetStyle(uint32_t id, int level, int kind, int row, int mode) override {
    std::lock_guard<std::mutex> g(mu);
    return TableStyle::GetStyle(id, level, kind, row, mode);
  }
  int LoadStyleImage(tagStyleImage* record, int mode) override {
    std::lock_guard<std::mutex> g(mu);
    return TableStyle::LoadStyleImage(record, mode);
  }
  std::mutex mu;
};

TEST(IndoorThreadsTest, UpdatesAndFramesWhileTheMainThreadAsks) {
  std::string error;
  auto setupGl = plat::gl::Context::Create(kSide, kSide, &error);
  ASSERT_TRUE(setupGl) << error;
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  _zenmo_vi::BGLSetDpiScale(1.0f);
  _zenmo_vi::CVMsg::GlobalInit();
  SharedStyle style;
  style.Surface(1)->uFillColor = 0xFF0000FF;
  auto* icon = style.Add<tagStyleImage>(5, kStylePointIcon);
  icon->strName = "pin";
  style.Image("pin", 16, 16);
  style.Add<tagVectorTextStyle>(5, kStyleText)->uStyle = 10;
  _zenmo_vi::CBGLContext ctx;
  ctx.InitGL();
  ctx.SetViewport(kSide, kSide);
  const float offset[2] = {0, 0};
  ctx.SetCamera(offset, kSide, kSide, 0, 0, 0, 0, 1.0f);
  // A GL context is current on one thread at a time. The main thread lets go of its own here, and
  // the render thread creates another for its frames.
  setupGl->ReleaseCurrent();

  IndoorFacade facade;
  // The building is centred on the point that the main thread asks about, so
  // IsPointInFocusBuilding has to answer 1 in each round.
  facade.buildings = {{"A0000000000000000001", Square(kX, kY, 400)}};
  facade.ids = {Unit("A0000000000000000001", "F1", 1), Unit("A0000000000000000001", "F1", 2)};
  facade.regionLayers = {{"A0000000000000000001/1", 1}, {"A0000000000000000001/2", 1}};
  // Labels round the centre.
  CZVDBEntiySet labels;
  CZVDBEntiy entity;
  entity.SetID(facade.ids[0]);
  CZVDBGeoLayer layer;
  layer.m_nType = 3;
  for (int i = 0; i < 4; ++i) {
    CZVDBGeoMPointLable l;
    l.m_nX = static_cast<int32_t>((kX + 30 * i) * 16);
    l.m_nY = static_cast<int32_t>(kY * 16);
    l.m_nStyleID = 5;
    l.m_nPriority = static_cast<uint16_t>(i);
    l.m_nPoiIDLow = 10 + i;
    l.m_szText[0] = static_cast<uint16_t>('A' + i);
    layer.AddObject(3, 5, &l);
  }
  entity.AddLayer(layer);
  labels.AddEntity(&entity);
  labels.UnionBound(CVRect(0, 1 << 20, 1 << 20, 0));
  facade.labels = &labels;

  auto* control = new mapframe::RecordingMapControl;
  auto* indoor = new Scripted<CGridIndoorLayer>;
  indoor->AddRef();
  IVInterface* out = nullptr;
  ASSERT_EQ(CPoiIndoorMarkLayer::CreateInstance(CVString(kIndoorPoiLayerInterface), &out), VI_S_OK);
  auto* poi = static_cast<CPoiIndoorMarkLayer*>(out);
  for (CBaseLayer* l : {static_cast<CBaseLayer*>(indoor), static_cast<CBaseLayer*>(poi)}) {
    l->SetDataEngine(&facade);
    l->SetStyleEngine(&style);
    l->SetGLContext(&ctx);
    l->SetMapControl(control);
  }
  poi->SetPickable(1);
  const CMapStatus status = [] {
    CMapStatus s = StatusAt(19, kX, kY);
    s.winRound = CVRect(0, 0, kSide, kSide);
    return s;
  }();
  // The first pass sets the focus before the main thread asks.
  indoor->reason = kLayerUpdateForced;
  // Without this pass there would be no focus building until the data thread got its first turn,
  // and the early floor switches and queries could fail, spoiling the exact counts below.
  ASSERT_EQ(indoor->Update(status), 1);
  ASSERT_EQ(indoor->HasFocusBuilding(), 1);

  // The map control's update lock (data passes) and frame lock (frames and
  // hit tests).
  std::mutex updateLock, frameLock;
  std::atomic<int> frames{0}, passes{0};
  std::thread data([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<std::mutex> g(updateLock);
      // Forces rounds 0, 3, 6 and so on, 20 of the 60; the others run with reason 0, so both kinds
      // of pass meet frames and floor switches.
      indoor->reason = i % 3 == 0 ? kLayerUpdateForced : 0;
      indoor->Update(status);
      CLabelGrid::Reset(status.winRound);
      poi->UpdateLabels(status, nullptr, 1);
      poi->CommitLabels();
      ++passes;
    }
  });
  std::thread render([&] {
    std::string e;
    auto gl = plat::gl::Context::Create(kSide, kSide, &e);
    // A failed context ends the thread quietly, and frames then stays at 0, which the check after
    // the joins reports.
    if (!gl) return;
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<std::mutex> g(frameLock);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glLoadIdentity();
      indoor->Draw(status, 0);
      poi->Draw(status, 1);
      ++frames;
    }
  });
  int switched = 0, described = 0, inside = 0;
  const double centre[2] = {kX, kY};
  for (int i = 0; i < kRounds; ++i) {
    // Even rounds ask for F2 and odd ones for F1, so each call after the first changes the floor.
    switched += indoor->SwitchFloor(CVString(i % 2 ? "F1" : "F2"), CVString());
    CVBundle info;
    described += indoor->GetFocusedInfo(&info);
    inside += indoor->IsPointInFocusBuilding(centre);
    // Taken only now, so that the three calls above run without the map control's locks and rely
    // on the layer's own.
    std::lock_guard<std::mutex> g(frameLock);
    CVBundle tap;
    poi->Pick(tap, centre, 10);
  }
  // Both threads use locals of this function by reference, so they must be joined before the
  // counters are read and the layers released.
  data.join();
  render.join();
  EXPECT_EQ(passes.load(), kRounds);
  EXPECT_EQ(frames.load(), kRounds);
  EXPECT_EQ(switched, kRounds);
  EXPECT_EQ(described, kRounds);
  EXPECT_EQ(inside, kRounds);
  EXPECT_EQ(static_cast<int>(facade.floorSwitches.size()), kRounds);

  // Releasing the layers may delete GL objects, which needs a current context on this thread.
  setupGl->MakeCurrent();
  poi->Release();
  indoor->Release();
  delete control;
}

}  // namespace indoor_threads_tests
