// The public map view's region-change latch and delegate calls, from
// touches injected through the window and from the engine's messages.
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "mapkit/view/tests/map_view_fixture.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/app/app.h"
#include "platform/ui/touch.h"

namespace view_test {
namespace {

using plat::ui::Point;

// Formats engine map coordinates as the geo text a scripted hit result carries. The tap test
// builds its POI from the same integers it later converts with CoordMCToLL, so both sides start
// from one point.
std::string PoiGeo(int x, int y) {
  _zenmo_vi::CComplexPt p(_zenmo_vi::_VPoint{x, y});
  CVString text;
  p.ToGeoString(&text);
  return ZMUtf8(text);
}

// The helpers here split time from work: moving the virtual clock only makes a timer due, and
// running the main queue lets it fire. A test that needs a timer has to do both, in that order.
class MapViewEventsTest : public MapViewTest {
 protected:
  void PostEngine(const std::shared_ptr<ZMKMapView>& v, uint32_t id, uint32_t w) {
    // The message carries the view's own control as its source, cast to the interface type first
    // because the field holds that base pointer. p is a local, so its address is good only until
    // Post returns.
    _MsgParam_t p{static_cast<IVMapbaseInterface*>(Control(v)), id, w, 0};
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKBasemapEngineMessage, &p);
  }
  // Past the wait for a second tap, once the tap's timer has fired.
  void AfterTap() {
    // The extra 50 ms puts the clock clearly past the single-tap delay instead of right on it.
    time.Advance(TapDetectingView::kSingleTapDelayMs + 50);
    // Looks at every view the fixture still lists, not just the tapped one. A failed ASSERT leaves
    // only this helper, so the calling test goes on.
    ASSERT_TRUE(plat::dispatch::RunUntil(
        [&] {
          for (const auto& v : views)
            if (v->tapDetectView()->singleTapPending()) return false;
          return true;
        },
        10000));
    // Runs whatever the fired timer queued in turn, so the delegate's log is complete when the
    // caller reads it.
    plat::dispatch::RunUntilIdle();
  }
  // Until the delegate has been told something starting with prefix.
  bool WaitFor(const std::string& prefix) {
    // Only looks at the log and leaves it in place, so the caller can still compare the whole list
    // with TakeCalls afterwards.
    return plat::dispatch::RunUntil(
        [&] {
          for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) return true;
          return false;
        },
        10000);
  }
  // The latch and the region calls only.
  std::vector<std::string> Region() {
    // Empties the whole log, not just the region calls: a "blank" or "frame" recorded before this
    // point is lost. A test that needs those must use TakeCalls instead.
    std::vector<std::string> out;
    for (const std::string& c : TakeCalls())
      if (c.rfind("will", 0) == 0 || c.rfind("did", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(MapViewEventsTest, GesturesOpenAndCloseTheLatch) {
  auto v = Shown();
  struct Row {
    const char* name;
    std::function<void()> gesture;
    std::vector<std::string> want;
  } rows[] = {
      {"pan", [&] { plat::ui::InjectDrag(*window, Point{100, 300}, Point{200, 300}, 10); },
       {"will NO", "did NO"}},
      {"still tap", [&] { plat::ui::InjectTap(*window, Point{100, 300}); AfterTap(); }, {}},
      {"pinch", [&] { VerticalPinch(*window, Point{187, 333}, 100, 200, 4, time); }, {"will NO", "did NO"}},
      {"centre", [&] { v->setCenterCoordinate(CLLocationCoordinate2D{39.9, 116.4}); }, {"will NO", "did NO"}},
  };
  // All rows run on one view, so each gesture must leave the latch closed; an open one would
  // swallow the next row's will-change.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    calls.clear();
    r.gesture();
    EXPECT_EQ(Region(), r.want);
    EXPECT_FALSE(v->isRegionChanging());
  }
}

TEST_F(MapViewEventsTest, AnAnimatedChangeEndsWithTheEngineAnimation) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // The second argument asks for animation, so only will-change is told here; did-change has to
  // wait for the end of the animation.
  v->setCenterCoordinate(CLLocationCoordinate2D{39.9, 116.4}, true);
  EXPECT_EQ(Region(), (std::vector<std::string>{"will YES"}));
  // Touches during the animation do not repeat will-change.
  plat::ui::InjectDrag(*window, Point{100, 300}, Point{150, 300}, 10);
  // The drag cuts the animated change short: the one did-change carries the drag's NO, although
  // the change was opened with YES.
  EXPECT_EQ(Region(), (std::vector<std::string>{"did NO"}));
  v->setCenterCoordinate(CLLocationCoordinate2D{39.8, 116.4}, true);
  time.Advance(300);
  // Plays the engine reporting that its animation is over, which lets the latch close with the
  // same YES it opened with.
  c->EndAnimation();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Region(), (std::vector<std::string>{"will YES", "did YES"}));
}

TEST_F(MapViewEventsTest, ChangesWithoutAnAnimationStillEndTheChange) {
  // Each leaves no animation running: did-change follows at once.
  struct Row {
    const char* name;
    // Picks Shown(), where the map has appeared and loaded, or Make(), where the view has neither
    // appeared nor handled the engine's first messages.
    bool loaded;
    std::function<void(ZMKMapView&)> change;
    std::vector<std::string> want;
  } rows[] = {
      {"zoomIn at the maximum", true,
       [](ZMKMapView& v) {
         // Going to 22 is an animated change of its own and gives the first will/did pair of the
         // expected four calls. It has to be ended before zoomIn is tried, or the second
         // will-change would not be told.
         v.setZoomLevel(22);
         // Control takes a shared pointer to the map view, so the reference is turned back into
         // one through shared_from_this.
         Control(std::static_pointer_cast<ZMKMapView>(v.shared_from_this()))->EndAnimation();
         plat::dispatch::RunUntilIdle();
         EXPECT_FALSE(v.zoomIn());
       },
       {"will YES", "did YES", "will YES", "did YES"}},
      {"zoomOut at the minimum", true,
       [](ZMKMapView& v) {
         // A shown view stands at level 11, so this minimum leaves zoomOut no room. It returns
         // false and must still close the change it opened.
         v.setMinZoomLevel(11);
         EXPECT_FALSE(v.zoomOut());
       },
       {"will YES", "did YES"}},
      {"animated status before loading", false,
       [](ZMKMapView& v) {
         auto st = std::make_shared<ZMKMapStatus>();
         st->fLevel = 15;
         v.setMapStatus(st, true);
         // Without a loaded map the level is there at once, with nothing left to animate, even
         // though animation was asked for.
         EXPECT_EQ(v.zoomLevel(), 15);
       },
       {"will YES", "did YES"}},
      {"satellite above level 20", true,
       [](ZMKMapView& v) {
         v.setMaxZoomLevel(22);
         // Written straight into the recording control, so that reaching 21.5 causes no region
         // calls of its own and the log shows only what setMapType does.
         Control(std::static_pointer_cast<ZMKMapView>(v.shared_from_this()))->status.fLevel = 21.5;
         v.setMapType(2);
         EXPECT_EQ(v.zoomLevel(), 20);
       },
       {"will NO", "did NO"}},
      {"double tap before loading", false,
       [this](ZMKMapView&) {
         plat::ui::InjectTap(*window, Point{100, 300}, 2);
         plat::dispatch::RunUntilIdle();
       },
       {"will YES", "did YES"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = r.loaded ? Shown() : Make();
    // Needed for the views from Make, which keeps what was logged during creation; Shown has
    // already cleared the log.
    calls.clear();
    r.change(*v);
    EXPECT_EQ(Region(), r.want);
    EXPECT_FALSE(v->isRegionChanging());
    // The latch is open again: a pan is reported in full.
    plat::ui::InjectDrag(*window, Point{100, 300}, Point{200, 300}, 10);
    EXPECT_EQ(Region(), (std::vector<std::string>{"will NO", "did NO"}));
    // The rows share one window and touch the same points, so the old view has to go before the
    // next row injects its touches.
    v->RemoveFromSuperview();
    views.clear();
  }
}

TEST_F(MapViewEventsTest, TapsReachTheDelegate) {
  del->refused = {"frame"};  // the display link runs meanwhile
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // A POI under the tap.
  const ZMPoint poiAt{12958000, 4825000};
  // "ud" comes back as the POI's uid and "tx" as its text, as checked below.
  nlohmann::json poi = {{"ud", "u1"}, {"ty", 17}, {"tx", "中关村"}, {"geo", PoiGeo(12958000, 4825000)}};
  c->script.hitJson = nlohmann::json({{"dataset", nlohmann::json::array({poi})}}).dump();
  // Empties the control's own call log, which is separate from the delegate's.
  Take(c);
  plat::ui::InjectTap(*window, Point{100, 300});
  AfterTap();
  // The converted point has longitude in x and latitude in y. The checks below compare exactly, so
  // the geo text must carry 12958000 and 4825000 without loss.
  const auto ll = _zenmo_vi::CoordMCToLL(poiAt.x, poiAt.y);
  ASSERT_EQ(del->pois.size(), 1u);
  EXPECT_EQ(del->pois[0]->text, "中关村");
  EXPECT_EQ(del->pois[0]->uid, "u1");
  EXPECT_EQ(del->pois[0]->pt.latitude, ll.y);
  EXPECT_EQ(del->pois[0]->pt.longitude, ll.x);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"poi 中关村 u1"}));

  // Nothing under the tap: the coordinate of the point.
  c->script.hitResult = 0;
  const std::string blank = Coord(v->convertPoint(Point{100, 300}, nullptr));
  Take(c);
  plat::ui::InjectTap(*window, Point{100, 300});
  AfterTap();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"blank " + blank}));

  // A double tap: the delegate's call, then a zoom round the point.
  const float level = v->zoomLevel();
  // Read before the tap, because the zoom moves the map and the same screen point would then stand
  // for other ground.
  const std::string at = Coord(v->convertPoint(Point{100, 300}, nullptr));
  // The surface centres the ground under the tap as it finds it on whole
  // points: half a point off the view's middle.
  const std::string centred = Coord(v->convertPoint(Point{100.5, 300.5}, nullptr));
  plat::ui::InjectTap(*window, Point{100, 300}, 2);
  // The order matters: the delegate hears of the double tap before the region starts to change.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"double " + at, "will YES"}));
  // The control already holds the new level while the animation is still open; only did-change
  // waits for EndAnimation.
  EXPECT_EQ(v->zoomLevel(), level + 1);
  EXPECT_EQ(Coord(v->centerCoordinate()), centred);
  c->EndAnimation();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"did YES"}));

  // A long press.
  const std::string held = Coord(v->convertPoint(Point{50, 60}, nullptr));
  // Held until the recogniser's timer has fired, then lifted.
  window->SendTouches({{0, plat::ui::TouchPhase::kBegan, Point{50, 60}, 0}});
  time.Advance(1100);
  // The finger stays down until the delegate has been told; lifting it earlier would end the touch
  // before the recogniser's timer had run.
  ASSERT_TRUE(WaitFor("long"));
  window->SendTouches({{0, plat::ui::TouchPhase::kEnded, Point{50, 60}, 0}});
  AfterTap();
  // Each action of the recogniser (began, ended) is told; the lift is a tap.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"long " + held, "long " + held, "blank " + held}));
}

TEST_F(MapViewEventsTest, ForceTouchNeedsTheSwitchAndForce) {
  auto v = Shown();
  // One press without any movement, so it can't turn into a pan. Only the moved phase carries the
  // force; began and ended send 0.
  auto press = [&](double force) {
    window->SendTouches({{0, plat::ui::TouchPhase::kBegan, Point{80, 90}, 0}});
    window->SendTouches({{0, plat::ui::TouchPhase::kMoved, Point{80, 90}, force}});
    window->SendTouches({{0, plat::ui::TouchPhase::kEnded, Point{80, 90}, 0}});
    // Lets the wait for a second tap run out, so that two presses in a row are not taken for a
    // double tap.
    AfterTap();
  };
  press(2);
  // The lift may still be told as a tap, so only calls that start with "force" are ruled out.
  for (const auto& c : TakeCalls()) EXPECT_NE(c.rfind("force", 0), 0u) << c;
  v->setForceTouchEnabled(true);
  const std::string at = Coord(v->convertPoint(Point{80, 90}, nullptr));
  press(2);
  std::vector<std::string> forces;
  for (const auto& c : TakeCalls())
    if (c.rfind("force", 0) == 0) forces.push_back(c);
  ASSERT_FALSE(forces.empty());
  // One press may be told more than once, so the test fixes only the first call. Both numbers are
  // rounded to two decimals by the recording delegate.
  EXPECT_EQ(forces.front(), "force 2.00 of 6.67 " + at);
  // The switch is still on here, which shows that a touch without force is not told either.
  press(0);
  for (const auto& c : TakeCalls()) EXPECT_NE(c.rfind("force", 0), 0u) << c;
}

TEST_F(MapViewEventsTest, LoadingIsToldOnce) {
  // Make and an explicit viewWillAppear instead of Shown, because Shown clears the log and with it
  // the "load" call this test is about.
  auto v = Make();
  v->viewWillAppear();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"load"}));
  PostEngine(v, 39, 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(TakeCalls().empty());  // loading is told once

}

TEST_F(MapViewEventsTest, IndoorAndStatusCallsInOrder) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // The control now answers that an indoor building is in focus; setting the result back to 0
  // further down takes the focus away.
  c->script.focusedIndoorResult = 1;
  c->script.focusedIndoorJson = R"({"uid":"b1","curfloor":"F1","floorlist":"F1,F2"})";
  PostEngine(v, 41, 0);
  PostEngine(v, 50, 1);
  c->script.focusedIndoorResult = 0;
  PostEngine(v, 50, 1);
  PostEngine(v, 50, 0);
  PostEngine(v, 999, 0);
  const std::vector<std::string> got = TakeCalls();
  // Five messages lead to three calls, so repeats and the 999 message must not add any.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "status");
  EXPECT_EQ(got[1].rfind("indoor in ", 0), 0u);
  // "none" is what the recording delegate writes for a null info: leaving a building hands over no
  // building.
  EXPECT_EQ(got[2], "indoor out none");
}

TEST_F(MapViewEventsTest, FramesAreToldPerDrawnFrameButNotInTheBackground) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  Take(c);
  // Display refreshes until two frames were drawn.
  for (int i = 0; i < 2; ++i) {
    time.Advance(17);
    // Advancing the clock alone draws nothing; the queue has to run until the count has passed i,
    // so the second round waits for a second draw.
    ASSERT_TRUE(plat::dispatch::RunUntil([&] { return c->CallsStartingWith("Draw").size() > size_t(i); }, 10000));
  }
  plat::dispatch::RunUntilIdle();
  // Counted after the queue has drained, because further frames may have been drawn by then. The
  // number of statuses is compared with this count, not with a fixed two.
  const int draws = static_cast<int>(c->CallsStartingWith("Draw").size());
  EXPECT_GE(draws, 2);
  EXPECT_EQ(static_cast<int>(del->statuses.size()), draws);
  EXPECT_EQ(del->statuses.back()->fLevel, v->zoomLevel());
  calls.clear();
  plat::app::SetState(plat::app::State::kBackground);
  // Calls the frame pass directly, so the silence can't be put down to a stopped display link.
  v->onDrawFrame();
  time.Advance(50);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(calls.empty());
  // The application state outlives this view, so it is put back for the tests that follow.
  plat::app::SetState(plat::app::State::kActive);
}

TEST_F(MapViewEventsTest, AnotherViewsCallbacksAreIgnored) {
  // 187 and 188 points side by side fill the window's 375. Both views report to the same delegate,
  // so a call let through by the wrong one would show up in the log.
  auto a = Shown(plat::ui::Rect{0, 0, 187, 667});
  auto b = Shown(plat::ui::Rect{187, 0, 188, 667});
  MapView* other = b->surface().get();
  auto element = std::make_shared<ZMGeoElement>();
  element->uid = "x";
  a->onClickMapMark(other, element);
  a->onClickMapBlank(other, Point{1, 1});
  a->delegateOnMapStatusDidChanged(other);
  a->onBaseIndoorMapMode(other, false, nullptr);
  a->onDoubleTapAtPoint(other, Point{1, 1});
  a->onSingleTapAtPoint(other, Point{1, 1});
  a->onForceTouch(other, plat::ui::Touch());
  EXPECT_TRUE(calls.empty());
  // A double tap that was let through would also have opened the latch, which the log alone might
  // not show.
  EXPECT_FALSE(a->isRegionChanging());
  // A paint notification names its view: only that one runs its pass.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationMainMapPaint, b.get());
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"frame"}));
  EXPECT_EQ(del->statuses.back()->fLevel, b->zoomLevel());
  // The same calls from its own surface are told.
  a->onClickMapBlank(a->surface().get(), Point{1, 1});
  EXPECT_EQ(TakeCalls().size(), 1u);
}

TEST_F(MapViewEventsTest, APaintFromAnotherThreadRunsThePassOnTheMainThread) {
  auto v = Shown();
  // Atomic because the poster thread writes it while the main thread polls it.
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationMainMapPaint, v.get());
    posted = true;
  });
  // The poster waits until the main queue has run the pass.
  ASSERT_TRUE(plat::dispatch::RunUntil([&] { return posted.load(); }, 10000));
  poster.join();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"frame"}));
}

TEST_F(MapViewEventsTest, ADelegateThatAnswersNothingIsSkipped) {
  auto v = Shown();
  del->refused = {"will", "did", "blank", "double", "long", "poi", "frame"};
  plat::ui::InjectDrag(*window, Point{100, 300}, Point{200, 300}, 10);
  plat::ui::InjectTap(*window, Point{100, 300});
  AfterTap();
  plat::ui::InjectTap(*window, Point{100, 300}, 2);
  // Ends the zoom animation from the double tap, so that the latch can close.
  Control(v)->EndAnimation();
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(calls.empty());
  // The latch follows the change itself, not whether the delegate was told about it.
  EXPECT_FALSE(v->isRegionChanging());
  // Without the double-tap call the surface still zooms.
  EXPECT_EQ(v->zoomLevel(), 12);
}

}  // namespace
}  // namespace view_test
