// Public map views in a 375 x 667 window at scale 2 on the recording map
// control, with a delegate that records its calls.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/tests/view_fixture.h"
#include "platform/ui/window.h"

namespace view_test {

// Two fingers above and below c moving apart (or together); the touch
// layer tells a pinch by the fingers' vertical moves.
inline void VerticalPinch(plat::ui::Window& window, plat::ui::Point c, double from, double to, int steps,
                          testsupport::VirtualTime& time) {
  using plat::ui::TouchPhase;
  // Gives the upper and lower finger for a distance d around c. With c at (187, 333) and d at 100
  // they are (187, 283) and (187, 383).
  auto at = [&](double d) {
    return std::pair<plat::ui::Point, plat::ui::Point>{{c.x, c.y - d / 2}, {c.x, c.y + d / 2}};
  };
  auto [a, b] = at(from);
  window.SendTouches({{0, TouchPhase::kBegan, a, 0}, {1, TouchPhase::kBegan, b, 0}});
  for (int i = 1; i <= steps; ++i) {
    // Time passes between moves, so the touches don't all carry the same moment, and the queue is
    // run so each move is handled before the next.
    time.Advance(16);
    plat::dispatch::RunUntilIdle();
    // Even steps that end exactly on the target: from 100 to 200 in 4 steps gives 125, 150, 175
    // and 200.
    std::tie(a, b) = at(from + (to - from) * i / steps);
    window.SendTouches({{0, TouchPhase::kMoved, a, 0}, {1, TouchPhase::kMoved, b, 0}});
  }
  time.Advance(16);
  plat::dispatch::RunUntilIdle();
  // Both fingers lift together where the last move left them, so the lift adds no movement.
  window.SendTouches({{0, TouchPhase::kEnded, a, 0}, {1, TouchPhase::kEnded, b, 0}});
  plat::dispatch::RunUntilIdle();
}

// Latitude first, four decimals. That is about 11 m of latitude, so two texts can match although
// the coordinates differ slightly.
inline std::string Coord(CLLocationCoordinate2D c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f,%.4f", c.latitude, c.longitude);
  return text;
}

// Answers the calls the map view's own parts make; `refused` names those
// it does not answer.
class RecordingMapDelegate : public ZMKMapViewDelegate {
 public:
  // The log is borrowed and has to outlive the delegate's last call; a null log turns the
  // recording off.
  explicit RecordingMapDelegate(std::vector<std::string>* log) : log(log) {}
  // Looks in refused on every query, so a test can change the set while a view is in use.
  bool Answers(const char* name) const { return refused.count(name) == 0; }

  bool respondsToMapViewDidFinishLoading() const override { return Answers("load"); }
  void mapViewDidFinishLoading(View*) override { Say("load"); }
  bool respondsToMapViewOnDrawMapFrame() const override { return Answers("frame"); }
  void mapViewOnDrawMapFrame(View*, const StatusPtr& s) override {
    // Statuses and POIs are kept as objects as well, because the log line holds only part of them
    // or nothing at all.
    statuses.push_back(s);
    Say("frame");
  }
  bool respondsToMapViewRegionWillChangeAnimated() const override { return Answers("will"); }
  void mapViewRegionWillChangeAnimated(View*, bool a) override { Say(std::string("will ") + (a ? "YES" : "NO")); }
  bool respondsToMapViewRegionDidChangeAnimated() const override { return Answers("did"); }
  void mapViewRegionDidChangeAnimated(View*, bool a) override { Say(std::string("did ") + (a ? "YES" : "NO")); }
  bool respondsToMapViewOnClickedMapPoi() const override { return Answers("poi"); }
  void mapViewOnClickedMapPoi(View*, const std::shared_ptr<ZMKMapPoi>& poi) override {
    pois.push_back(poi);
    Say("poi " + poi->text + " " + poi->uid);
  }
  bool respondsToMapViewOnClickedMapBlank() const override { return Answers("blank"); }
  void mapViewOnClickedMapBlank(View*, CLLocationCoordinate2D c) override { Say("blank " + Coord(c)); }
  bool respondsToMapviewOnDoubleClick() const override { return Answers("double"); }
  void mapviewOnDoubleClick(View*, CLLocationCoordinate2D c) override { Say("double " + Coord(c)); }
  bool respondsToMapviewOnLongClick() const override { return Answers("long"); }
  void mapviewOnLongClick(View*, CLLocationCoordinate2D c) override { Say("long " + Coord(c)); }
  bool respondsToMapviewOnForceTouch() const override { return Answers("force"); }
  // Shares its name with the indoor callback below; only the parameters tell the two overloads
  // apart.
  void mapview(View*, CLLocationCoordinate2D c, double force, double max) override {
    char text[64];
    std::snprintf(text, sizeof text, "force %.2f of %.2f", force, max);
    Say(text + std::string(" ") + Coord(c));
  }
  bool respondsToMapStatusDidChanged() const override { return Answers("status"); }
  void mapStatusDidChanged(View*) override { Say("status"); }
  bool respondsToMapviewBaseIndoorMapWithIn() const override { return Answers("indoor"); }
  void mapview(View*, bool in, const std::shared_ptr<ZMKBaseIndoorMapInfo>& info) override {
    Say(std::string("indoor ") + (in ? "in " : "out ") + (info ? info->strID : "none"));
  }

  void Say(const std::string& s) {
    if (log) log->push_back(s);
  }
  std::vector<std::string>* log;
  std::set<std::string> refused;
  std::vector<StatusPtr> statuses;
  std::vector<std::shared_ptr<ZMKMapPoi>> pois;
};

class MapViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Runs before any view is made, as does the creation of the window and the delegate, so Make
    // can rely on all three.
    ZMKMapView::initialize();
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 375, 667});
    del = std::make_shared<RecordingMapDelegate>(&calls);
  }
  void TearDown() override {
    // The views go first, then the window that may still hold them. The queue is run last, so work
    // queued by their teardown is done before the base fixture shuts down.
    views.clear();
    window.reset();
    plat::dispatch::RunUntilIdle();
    // Drops a version override left by a test that stopped early; otherwise later tests would get
    // null views.
    SetZMKBaseComponentVersionForTest(nullptr);
    ViewTest::TearDown();
  }

  // A view in the window with the recording delegate.
  std::shared_ptr<ZMKMapView> Make(const plat::ui::Rect& frame = plat::ui::Rect{0, 0, 375, 667}) {
    auto v = ZMKMapView::initWithFrame(frame);
    // Creation gives null when the component versions disagree; such a view is neither added to
    // the window nor listed.
    if (!v) return v;
    window->AddSubview(v);
    v->setDelegate(del);
    // A second owner beside the window. A test that wants the view destroyed has to remove it from
    // the window, clear this list and drop its own pointer.
    views.push_back(v);
    return v;
  }
  // Appeared, with the engine's first messages handled (map loaded).
  std::shared_ptr<ZMKMapView> Shown(const plat::ui::Rect& frame = plat::ui::Rect{0, 0, 375, 667}) {
    auto v = Make(frame);
    v->viewWillAppear();
    plat::dispatch::RunUntilIdle();
    // Throws away "load" and whatever else appearing caused, so a test starts with an empty log.
    calls.clear();
    return v;
  }
  static RecordingMapControl* Control(const std::shared_ptr<ZMKMapView>& v) {
    // A borrowed pointer to the recording control behind the surface; the view's controller owns
    // the link to it.
    return Rec(v->surface()->controller()->getCMapControl());
  }
  // The control's calls since the last Take.
  static std::vector<std::string> Take(RecordingMapControl* c) {
    std::vector<std::string> out;
    // Swapping hands over the calls and leaves the log empty in one step, so the next Take sees
    // only newer calls.
    out.swap(c->calls);
    return out;
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<RecordingMapDelegate> del;
  std::vector<std::string> calls;
  std::vector<std::shared_ptr<ZMKMapView>> views;
};

}  // namespace view_test
