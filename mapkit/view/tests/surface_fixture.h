// Surfaces of the map view tests: a surface whose touch messages are
// recorded, and a delegate that records its calls and answers chosen ones.
#pragma once

#include <set>

#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/tests/view_fixture.h"
#include "platform/ui/window.h"

namespace view_test {

// One recorded handleMessage call, its fields in the order of that method's arguments.
struct Msg {
  int type, lParam, wParam;
  bool operator==(const Msg&) const = default;
};
// Lets gtest print both messages when a comparison fails.
inline std::ostream& operator<<(std::ostream& o, const Msg& m) {
  return o << "{" << m.type << ", " << m.lParam << ", " << m.wParam << "}";
}

// Records each message before anything else happens to it, and answers with hit whatever the real
// surface would say.
class RelaySurface : public MapView {
 public:
  using MapView::MapView;
  int handleMessage(int type, int lParam, int wParam) override {
    msgs.push_back({type, lParam, wParam});
    if (log) log->push_back("msg " + std::to_string(type));
    // The base's answer is dropped; forwarding is for its effects on the control.
    if (forward) MapView::handleMessage(type, lParam, wParam);
    return hit;
  }
  std::vector<Msg> msgs;
  // Usually the same list the delegate writes to, so one sequence shows the order of messages and
  // delegate calls. Null records into msgs only.
  std::vector<std::string>* log = nullptr;
  int hit = 0;
  bool forward = false;
};

// Turns each call into a short word in the log. Two flags are written as digits:
// animationStatus(false, true) gives "animationStatus 01".
class RecordingDelegate : public MapViewDelegate {
 public:
  explicit RecordingDelegate(std::vector<std::string>* log) : log(log) {}
  // Everything is answered by default; a call put into refused should then not be sent at all.
  bool responds(Call c) const override { return refused.count(c) == 0; }
  void onDrawFrame() override { Say("onDrawFrame"); }
  void onMapLoadFinish(MapView*) override { Say("onMapLoadFinish"); }
  void delegateOnMapStatusDidChanged(MapView*) override { Say("statusChanged"); }
  void animationStatus(bool a, bool b) override { Say("animationStatus " + std::to_string(a) + std::to_string(b)); }
  void onBaseIndoorMapMode(MapView*, bool in, const std::shared_ptr<ZMKBaseIndoorMapInfo>&) override {
    Say("indoor " + std::to_string(in));
  }
  void onHeatMapNeedClean(MapView*) override { Say("heatMapClean"); }
  void onSingleTapAtPoint(MapView*, plat::ui::Point) override { Say("singleTap"); }
  bool isProcessDoubleClickSelf() override { return processSelf; }
  void onProcessDoubleClickSelf(plat::ui::Point) override { Say("processDoubleSelf"); }
  void onDoubleTapAtPoint(MapView*, plat::ui::Point) override { Say("doubleTap"); }
  void onTwoFingerTapAtPoint(MapView*, plat::ui::Point) override { Say("twoFingerTap"); }
  void onLongTouchMapPress(plat::ui::Point) override { Say("longPress"); }
  void onForceTouch(MapView*, const plat::ui::Touch&) override { Say("force"); }
  void onTouchMapBegan() override { Say("began"); }
  void onTouchMapMoved() override { Say("moved"); }
  void onTouchMapEnd() override { Say("end"); }
  void onDoubleTouchBegan() override { Say("doubleBegan"); }
  void onDoubleTouchMoved() override { Say("doubleMoved"); }
  void onDoubleTouchEnd() override { Say("doubleEnd"); }
  void onClickMapMark(MapView*, const std::shared_ptr<ZMGeoElement>&) override { Say("mark"); }
  void onClickStreetScape(const std::shared_ptr<ZMStreetScapeEvent>&) override { Say("streetScape"); }
  void onClickMapBlank(MapView*, plat::ui::Point) override { Say("blank"); }
  void Say(const std::string& s) {
    if (log) log->push_back(s);
  }
  // Borrowed: the list has to outlive the delegate.
  std::vector<std::string>* log;
  std::set<Call> refused;
  bool processSelf = false;
};

// The surface starts outside the window, so tests that need frames add it themselves.
class SurfaceTest : public ViewTest {
 protected:
  void SetUp() override {
    // The base set-up runs first here and its teardown last, so the surface lives wholly inside
    // it.
    ViewTest::SetUp();
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 320, 480});
    surface = MapView::Create<RelaySurface>(plat::ui::Rect{0, 0, 320, 480});
    surface->log = &log;
    del = std::make_shared<RecordingDelegate>(&log);
    surface->setDelegate(del);
    control = Rec(surface->controller()->getCMapControl());
  }
  // The view is deleted before it is released, and work still queued runs before the base tears
  // down.
  void TearDown() override {
    if (surface) {
      surface->deleteMapView();
      surface->RemoveFromSuperview();
    }
    surface.reset();
    plat::dispatch::RunUntilIdle();
    ViewTest::TearDown();
  }
  // The sender is how a surface tells its own control's messages from others. The parameter block
  // lives only for this call, so observers have to read it before Post returns.
  void PostEngine(const void* sender, uint32_t id, uint32_t w) {
    _MsgParam_t p{const_cast<void*>(sender), id, w, 0};
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKBasemapEngineMessage, &p);
  }
  // x goes in the low 16 bits and y in the high ones: (10, 20) gives 1310730. Pass x from 0 to
  // 65535, since a negative x would overwrite y.
  static int Pack(int x, int y) { return x | (y << 16); }

  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<RelaySurface> surface;
  std::shared_ptr<RecordingDelegate> del;
  RecordingMapControl* control = nullptr;
};

}  // namespace view_test
