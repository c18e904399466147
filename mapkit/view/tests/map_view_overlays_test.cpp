// The public map view's overlay list and frame pass, its ground images and
// indoor maps, on the recording map control.
#include <array>
#include <functional>
#include <map>

#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/view/GroundOverlay.h"
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "platform/ui/image.h"

namespace view_test {
namespace {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;
using plat::ui::Point;

// An overlay that answers only its rectangle.
class Box : public ZMKOverlay {
 public:
  // The rectangle is kept as given, so a default one such as ZMKMapRect{} serves tests that look
  // at the list and not at what is in sight.
  explicit Box(ZMKMapRect r) : rect(r) {}
  CLLocationCoordinate2D coordinate() const override { return {0, 0}; }
  ZMKMapRect boundingMapRect() override { return rect; }
  // Left public on purpose of use: a test moves it between frame passes, and the next pass reads
  // the new place through boundingMapRect.
  ZMKMapRect rect;
};

// Stands in for a drawn GL view. It draws nothing, so renders tells how many frame passes reached
// it since it was made.
class CountingGLView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  void glRender() override { ++renders; }
  int renders = 0;
};

// Records what the map asks and reports about overlays. Each callback is paired with a respondsTo
// method that defers to Answers, so the fixture decides which callbacks count as implemented.
class OverlayDelegate : public RecordingMapDelegate {
 public:
  using RecordingMapDelegate::RecordingMapDelegate;
  // Makes the view for an overlay. While it is empty the delegate answers nullptr, but the
  // question is still counted in asked.
  std::function<OverlayViewPtr(const std::shared_ptr<ZMKOverlay>&)> viewFor;
  // Keyed by address. Reading an overlay that was not asked about yields 0, which lets tests
  // expect 0 without a lookup first.
  std::map<const ZMKOverlay*, int> asked;
  // One entry per did-add callback, so size() counts the callbacks and each inner vector holds the
  // views reported together.
  std::vector<std::vector<OverlayViewPtr>> batches;
  bool respondsToMapViewViewForOverlay() const override { return Answers("viewForOverlay"); }
  OverlayViewPtr mapViewViewForOverlay(View*, const std::shared_ptr<ZMKOverlay>& o) override {
    // Counted before viewFor runs, so the count is right even when viewFor changes the overlay
    // list.
    ++asked[o.get()];
    return viewFor ? viewFor(o) : nullptr;
  }
  bool respondsToMapViewOnClickedZMKOverlayView() const override { return Answers("clickedOverlay"); }
  void mapViewOnClickedZMKOverlayView(View*, const OverlayViewPtr& v) override { clicked.push_back(v); }
  std::vector<OverlayViewPtr> clicked;
  bool respondsToMapViewDidAddOverlayViews() const override { return Answers("addedOverlays"); }
  void mapViewDidAddOverlayViews(View*, const std::vector<OverlayViewPtr>& views) override {
    batches.push_back(views);
  }
};

// Builds an image of w * h equal pixels at image scale 1, so its pixel size is also its size in
// points. The colour is given with straight alpha: {255, 0, 0, 128} is expected to reach the
// engine with a red of about 128.
std::shared_ptr<plat::ui::Image> Solid(int w, int h, std::array<uint8_t, 4> rgba) {
  plat::graphics::Image b;
  b.width = w;
  b.height = h;
  for (int i = 0; i < w * h; ++i) b.rgba.insert(b.rgba.end(), rgba.begin(), rgba.end());
  return plat::ui::Image::FromBitmap(std::move(b), 1);
}

// Picks the recorded sends of one call, in the order they were made. The pointers lead into
// c->sent itself, so they must not be used after that record is cleared.
std::vector<const RecordingMapControl::Sent*> SentAs(const RecordingMapControl* c, const std::string& call) {
  std::vector<const RecordingMapControl::Sent*> out;
  for (const auto& s : c->sent) {
    if (s.call == call) out.push_back(&s);
  }
  return out;
}

// Compares whole strings, arguments included: "ShowLayer ground 1" does not count as "ShowLayer
// ground 0" or as plain "ShowLayer".
int Count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

class OverlayListTest : public MapViewTest {
 protected:
  // The delegate takes its place after the base set-up and before a test makes its first map. odel
  // and del are the same object; odel only gives access to the recording members.
  void SetUp() override {
    MapViewTest::SetUp();
    odel = std::make_shared<OverlayDelegate>(&calls);
    del = odel;
  }
  // The background flag, the screen scale and the tile layer list are shared by all maps in the
  // process, so they are put back here. Otherwise a scale of 1.9 or a leftover layer would reach
  // the next test.
  void TearDown() override {
    ZMMapViewManager::sharedInstance()->setIsBackGround(false);
    plat::settings::Set("device.screen_scale", 2);
    for (const auto& l : MapView::TileLayerList()) {
      // A layer whose map is already gone answers null and needs no removal.
      if (auto m = l->mapView()) m->removeTileLayer(l);
    }
    MapViewTest::TearDown();
  }
  // A small box in the middle of what the view shows.
  static std::shared_ptr<Box> InSight(const std::shared_ptr<ZMKMapView>& v) {
    const ZMKMapRect r = v->visibleMapRect();
    // The box starts at the centre and extends 10 map units from there. With an origin of 1000 and
    // a width of 400, its x runs from 1200 to 1210.
    return std::make_shared<Box>(ZMKMapRect{{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, {10, 10}});
  }
  std::shared_ptr<OverlayDelegate> odel;
};

// Runs each list operation on a known start list, then checks the resulting order and whether the
// map was asked to draw again.
TEST_F(OverlayListTest, ListOperationsAndTheirRedrawRequests) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto a = std::make_shared<Box>(ZMKMapRect{}), b = std::make_shared<Box>(ZMKMapRect{}),
       x = std::make_shared<Box>(ZMKMapRect{});
  // The template has {x} and {y} but no {z}. The two tile layer rows below depend on this layer
  // counting as invalid.
  auto badTiles = ZMKURLTileLayer::initWithURLTemplate(std::string("http://h/{x}/{y}"));
  // One letter per overlay turns the list into a short string, so a wrong order shows up in the
  // failure text as "abx" against "axb".
  std::map<const ZMKOverlay*, char> names{{a.get(), 'a'}, {b.get(), 'b'}, {x.get(), 'x'}, {badTiles.get(), 't'}};
  auto listed = [&] {
    std::string s;
    for (const auto& o : v->overlays()) s += names[o.get()];
    return s;
  };
  using Op = std::function<void()>;
  struct Row {
    const char* name;
    std::vector<ZMKMapView::OverlayPtr> start;
    Op op;
    std::string want;
    bool redraw;
  };
  // A redraw does not prove that the list changed: a missing sibling leaves "a" as it was and
  // still asks for one. Nil arguments, an index equal to the count and a refused tile layer ask
  // for none. Only the single addOverlay checks a tile layer; addOverlays takes it as it is.
  // Inserting x above a in a, b, a uses the first a and gives a, x, b, a.
  const std::vector<Row> rows = {
      {"insert at 0 on an empty list", {}, [&] { v->insertOverlay(a, 0); }, "a", true},
      {"insert past the end appends", {a, b}, [&] { v->insertOverlay(x, 10); }, "abx", true},
      {"insert at an index", {a, b}, [&] { v->insertOverlay(x, 1); }, "axb", true},
      {"above a missing sibling", {a}, [&] { v->insertOverlayAbove(b, x); }, "a", true},
      {"below a missing sibling", {a}, [&] { v->insertOverlayBelow(b, x); }, "a", true},
      {"above the first occurrence", {a, b, a}, [&] { v->insertOverlayAbove(x, a); }, "axba", true},
      {"below a sibling", {a, b}, [&] { v->insertOverlayBelow(x, b); }, "axb", true},
      {"exchange", {a, b, x}, [&] { v->exchangeOverlayAtIndex(0, 2); }, "xba", true},
      {"exchange at the count", {a, b}, [&] { v->exchangeOverlayAtIndex(0, 2); }, "ab", false},
      {"remove every occurrence", {a, b, a}, [&] { v->removeOverlay(a); }, "b", true},
      {"remove several", {a, b, x, a}, [&] { v->removeOverlays({a, x}); }, "b", true},
      {"nil overlay", {a}, [&] { v->addOverlay(nullptr); }, "a", false},
      {"nil sibling", {a}, [&] { v->insertOverlayAbove(b, nullptr); }, "a", false},
      {"invalid tile layer refused", {}, [&] { v->addOverlay(badTiles); }, "", false},
      {"invalid tile layer taken unchecked", {}, [&] { v->addOverlays({badTiles, a}); }, "ta", true},
      {"an object twice", {}, [&] { v->addOverlays({a, a}); }, "aa", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one map, so the list is emptied and refilled first. Take then drops the calls
    // this caused, leaving those of the operation itself.
    v->removeOverlays(v->overlays());
    v->addOverlays(r.start);
    Take(c);
    r.op();
    EXPECT_EQ(listed(), r.want);
    // Only the presence of OnResume matters here, since an operation may ask more than once.
    EXPECT_EQ(Count(Take(c), "OnResume") > 0, r.redraw);
  }
}

// A map that has gone still draws again when one of its shapes gets new
// points or one of its overlay views a new style; changes to overlays of
// another map, of no map or removed ones leave it still.
TEST_F(OverlayListTest, ChangedOverlaysOfThisMapRedrawIt) {
  auto v = Shown();
  // A second live map, so that changes to its overlays can be shown to leave the first one still.
  auto other = Shown();
  RecordingMapControl* c = Control(v);
  const ZMKMapRect r = v->visibleMapRect();
  const ZMKMapPoint mid{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
  // The lines start at the centre of the shown area, so the pass finds them in sight and asks for
  // their views.
  const ZMKMapPoint pts[2] = {mid, {mid.x + 100, mid.y + 100}};
  const ZMKMapPoint moved[2] = {mid, {mid.x + 200, mid.y}};
  auto line = ZMKPolyline::polylineWithPoints(pts, 2);
  auto gone = ZMKPolyline::polylineWithPoints(pts, 2);
  auto stranger = ZMKPolyline::polylineWithPoints(pts, 2);
  auto loose = ZMKPolyline::polylineWithPoints(pts, 2);
  std::map<const ZMKOverlay*, std::shared_ptr<CountingGLView>> made;
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) {
    made[o.get()] = plat::ui::View::Make<CountingGLView>(o);
    return made[o.get()];
  };
  v->addOverlays({line, gone});
  other->addOverlay(stranger);
  v->checkOverlayViews();
  other->checkOverlayViews();
  // Three views for four lines: loose is on no map, so nobody asks for its view.
  ASSERT_EQ(made.size(), 3u);
  const auto lineView = made[line.get()];
  const auto goneView = made[gone.get()];
  const auto strangerView = made[stranger.get()];
  // Removed only after its view was made. goneView keeps that view alive, which the last row needs
  // in order to change it.
  v->removeOverlay(gone);
  struct Row {
    const char* name;
    std::function<void()> change;
    bool redraw;
  };
  // The order of the rows matters: the fourth sets the colour that the second has already set, and
  // so must change nothing.
  const Row rows[] = {
      {"points of a line replaced", [&] { EXPECT_TRUE(line->setPolylineWithPoints(moved, 2)); }, true},
      {"stroke colour of its view", [&] { lineView->setStrokeColor(plat::ui::Color::RGBA(1, 0, 0)); }, true},
      {"line width of its view", [&] { lineView->setLineWidth(6); }, true},
      {"the same colour again posts nothing", [&] { lineView->setStrokeColor(plat::ui::Color::RGBA(1, 0, 0)); },
       false},
      {"a line of another map", [&] { EXPECT_TRUE(stranger->setPolylineWithPoints(moved, 2)); }, false},
      {"a view of another map", [&] { strangerView->setLineWidth(3); }, false},
      {"a line on no map", [&] { EXPECT_TRUE(loose->setPolylineWithPoints(moved, 2)); }, false},
      {"a removed line", [&] { EXPECT_TRUE(gone->setPolylineWithPoints(moved, 2)); }, false},
      {"the view of a removed line", [&] { goneView->setLineWidth(3); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    time.Advance(100);  // past the gap after the last pass
    Take(c);
    row.change();
    // The count is exact: a change that matters asks for one redraw, not several.
    EXPECT_EQ(Count(Take(c), "OnResume"), row.redraw ? 1 : 0);
  }
}

// Follows one overlay out of sight and back, then through the background, counting the questions,
// reports and drawings along the way.
TEST_F(OverlayListTest, OverlaysLoseTheirViewOutOfSightAndAskAgainWhenBack) {
  auto v = Shown();
  auto box = InSight(v);
  std::vector<std::shared_ptr<CountingGLView>> made;
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) {
    made.push_back(plat::ui::View::Make<CountingGLView>(o));
    return made.back();
  };
  v->addOverlay(box);
  v->checkOverlayViews();
  // The second pass must reuse the first view: still one question and one report, but a second
  // drawing.
  v->checkOverlayViews();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(odel->asked[box.get()], 1);
  EXPECT_EQ(odel->batches.size(), 1u);
  EXPECT_EQ(made[0]->renders, 2);
  EXPECT_EQ(v->viewForOverlay(box), made[0]);
  EXPECT_EQ(made[0]->superview(), nullptr);  // GL views stay out of the view tree

  // The recording control's shown area stays put: the box moves away.
  const ZMKMapRect home = box->rect;
  // The box starts half a width from the left edge and ends 3.5 widths from it, well past the
  // right edge at 1.
  box->rect.origin.x += v->visibleMapRect().size.width * 3;
  v->checkOverlayViews();
  // Out of sight the map forgets the view. Only the test's own reference in made keeps it, so its
  // drawing count can still be read.
  EXPECT_EQ(v->viewForOverlay(box), nullptr);
  EXPECT_EQ(made[0]->renders, 2);

  box->rect = home;
  v->checkOverlayViews();
  // Coming back brings a fresh question and a new view; the old one is not taken up again.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(odel->asked[box.get()], 2);
  ASSERT_EQ(odel->batches.size(), 2u);
  EXPECT_EQ(odel->batches[1], std::vector<ZMKMapView::OverlayViewPtr>{made[1]});

  // In the background GL views are not drawn.
  ZMMapViewManager::sharedInstance()->setIsBackGround(true);
  v->checkOverlayViews();
  // The 1 comes from the pass that made this view. The background pass adds nothing, and the next
  // pass in the foreground makes it 2.
  EXPECT_EQ(made[1]->renders, 1);
  ZMMapViewManager::sharedInstance()->setIsBackGround(false);
  v->checkOverlayViews();
  EXPECT_EQ(made[1]->renders, 2);
}

// Covers a tile layer listed twice, which is offered to the engine once, and one the engine side
// refuses, which leaves the list altogether.
TEST_F(OverlayListTest, TileLayersAreOfferedOnceAndDroppedWhenRefused) {
  auto v = Shown();
  auto other = Shown();
  RecordingMapControl* c = Control(v);
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) -> ZMKMapView::OverlayViewPtr {
    if (auto t = std::dynamic_pointer_cast<ZMKTileLayer>(o)) return ZMKTileLayerView::initWithTileLayer(t);
    return plat::ui::View::Make<CountingGLView>(o);
  };
  // One object twice: one view, one offer.
  auto twice = std::make_shared<ZMKSyncTileLayer>();
  v->addOverlays({twice, twice});
  // Drops the calls made by adding, so the AddLayer counted below belongs to the frame pass.
  Take(c);
  v->checkOverlayViews();
  EXPECT_EQ(Count(Take(c), "AddLayer sdktile 10 180000 callback"), 1);
  EXPECT_EQ(odel->asked[twice.get()], 1);
  ASSERT_EQ(odel->batches.size(), 1u);
  EXPECT_EQ(odel->batches[0].size(), 1u);
  // Sharing one view does not merge the entries: the list keeps both.
  EXPECT_EQ(v->overlays().size(), 2u);
  EXPECT_NE(twice->tileLayerID(), 0u);

  // Already on another map: refused, every entry leaves, its view unreported.
  auto taken = std::make_shared<ZMKSyncTileLayer>();
  // Goes straight to the other map's surface and past its overlay list, so the layer already has a
  // map when this one tries to take it.
  ASSERT_TRUE(other->surface()->addTileLayer(taken));
  auto box = InSight(v);
  v->removeOverlays(v->overlays());
  EXPECT_EQ(twice->tileLayerID(), 0u);  // removal takes it off the engine
  // Cleared so that index 0 below is the report of the coming pass.
  odel->batches.clear();
  // The refused layer stands on both sides of the box. This shows that both entries go and that
  // dropping them does not make the pass skip the box between them.
  v->addOverlays({taken, box, taken});
  v->checkOverlayViews();
  ASSERT_EQ(v->overlays().size(), 1u);
  EXPECT_EQ(v->overlays()[0], box);
  EXPECT_EQ(v->viewForOverlay(taken), nullptr);
  ASSERT_EQ(odel->batches.size(), 1u);
  EXPECT_EQ(odel->batches[0], std::vector<ZMKMapView::OverlayViewPtr>{v->viewForOverlay(box)});
}

TEST_F(OverlayListTest, AGoneMapReleasesItsTileLayers) {
  odel->viewFor = [](const std::shared_ptr<ZMKOverlay>& o) -> ZMKMapView::OverlayViewPtr {
    return ZMKTileLayerView::initWithTileLayer(std::dynamic_pointer_cast<ZMKTileLayer>(o));
  };
  // Owned outside the block, so the layer outlives the map and can be examined afterwards.
  auto layer = std::make_shared<ZMKSyncTileLayer>();
  {
    auto first = Shown();
    first->addOverlay(layer);
    first->checkOverlayViews();
    ASSERT_NE(layer->tileLayerID(), 0u);
    // The map goes only when nothing holds it: it leaves its superview, the fixture's list is
    // cleared, and first ends with the block.
    first->RemoveFromSuperview();
    views.clear();
  }
  EXPECT_TRUE(MapView::TileLayerList().empty());
  EXPECT_EQ(layer->tileLayerID(), 0u);
  auto second = Shown();
  // A layer still tied to a map would be refused here, so success shows that it was really
  // released.
  EXPECT_TRUE(second->addTileLayer(layer));
}

TEST_F(OverlayListTest, PlainViewsAreFramedInTheContainerAtTheirListIndex) {
  auto v = Shown();
  auto first = InSight(v), second = InSight(v), front = InSight(v);
  // This local map hides the fixture member of the same name for the rest of the test.
  std::map<const ZMKOverlay*, std::shared_ptr<ZMKOverlayPathView>> views;
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) {
    views[o.get()] = plat::ui::View::Make<ZMKOverlayPathView>(o);
    return views[o.get()];
  };
  v->addOverlays({first, second});
  v->checkOverlayViews();
  // Added to the front after the other two already have their views. The order in the container
  // must therefore come from the list index and not from the order in which views were made.
  v->insertOverlay(front, 0);
  v->checkOverlayViews();
  const plat::ui::ViewPtr& container = v->surface()->viewContener();
  ASSERT_EQ(container->subviews().size(), 3u);
  EXPECT_EQ(container->subviews()[0], views[front.get()]);
  EXPECT_EQ(container->subviews()[1], views[first.get()]);
  EXPECT_EQ(container->subviews()[2], views[second.get()]);
  const auto& view = views[first.get()];
  // The view is given the whole-number zoom level: a map at 15.7 would hand it 15.
  EXPECT_EQ(view->delegate()->zoomLevel, static_cast<int>(v->zoomLevel()));
  EXPECT_GT(view->needsDisplayRect().size.width, 0);
  EXPECT_GT(view->frame().size.width, 0);

  // Removal takes the view out of the container.
  v->removeOverlay(first);
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_EQ(v->viewForOverlay(first), nullptr);
}

// The pass works on the overlays listed when it began. b is still asked about although the
// callback has just removed it, and x, added meanwhile, waits for the next pass.
TEST_F(OverlayListTest, ADelegateChangingTheListInItsCallbackActsFromTheNextFrame) {
  auto v = Shown();
  auto a = InSight(v), b = InSight(v), x = InSight(v);
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) -> ZMKMapView::OverlayViewPtr {
    if (o == a) {
      // x is taken out along with b before being added, so it stays listed once however often this
      // callback runs.
      v->removeOverlays({b, x});
      v->addOverlay(x);
    }
    return plat::ui::View::Make<CountingGLView>(o);
  };
  v->addOverlays({a, b});
  v->checkOverlayViews();
  EXPECT_EQ(odel->asked[a.get()], 1);
  EXPECT_EQ(odel->asked[b.get()], 1);
  EXPECT_EQ(odel->asked[x.get()], 0);
  // What remains is a and x; the view made for b does not bring b back.
  ASSERT_EQ(v->overlays().size(), 2u);
  v->checkOverlayViews();
  EXPECT_EQ(odel->asked[x.get()], 1);
}

TEST_F(OverlayListTest, ATapNearAPolylineReportsItsView) {
  auto v = Shown();
  // Turns a point on the screen into a map point, so the lines lie at known screen positions and
  // the taps can be given in points.
  auto at = [&](double x, double y) { return ZMKMapPointFromCoordinate(v->convertPoint(Point{x, y}, nullptr)); };
  const ZMKMapPoint below[] = {at(40, 400), at(300, 400)};
  const ZMKMapPoint line[] = {at(40, 300), at(300, 300)};
  auto under = ZMKPolyline::polylineWithPoints(below, 2);
  auto top = ZMKPolyline::polylineWithPoints(line, 2);
  auto box = InSight(v);
  std::map<const ZMKOverlay*, ZMKMapView::OverlayViewPtr> made;
  // Hands out a polyline view for the plain box as well, though no row expects the box to be
  // reported.
  odel->viewFor = [&](const std::shared_ptr<ZMKOverlay>& o) { return made[o.get()] = ZMKPolylineView::initWithOverlay(o); };
  v->addOverlays({top, under, box});
  v->checkOverlayViews();
  struct Row {
    Point tap;
    const ZMKOverlay* want;  // null: nothing reported
  };
  // The reach is just under 10 points: a tap at y 309 is 9 from the line at 300 and hits, one at
  // 310 is 10 away and misses. The ends are measured too, the lines starting at x 40. The last tap
  // lies 50 from both lines.
  const Row rows[] = {
      {{150, 309}, top.get()}, {{150, 291}, top.get()}, {{150, 310}, nullptr}, {{150, 391}, under.get()},
      {{32, 300}, top.get()},  // 8 points before its start
      {{29, 300}, nullptr},    // 11 before
      {{150, 350}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.tap.x << "," << r.tap.y);
    odel->clicked.clear();
    v->onSingleTapAtPoint(v->surface().get(), r.tap);
    if (r.want) {
      ASSERT_EQ(odel->clicked.size(), 1u);
      EXPECT_EQ(odel->clicked[0], made[r.want]);
    } else {
      EXPECT_TRUE(odel->clicked.empty());
    }
  }
}

// Ground images.

class GroundTest : public OverlayListTest {
 protected:
  // Setting viewFor after Shown is early enough, because the list is still empty and no overlay
  // has been asked about.
  std::shared_ptr<ZMKMapView> ShownWithGroundViews() {
    auto v = Shown();
    odel->viewFor = [](const std::shared_ptr<ZMKOverlay>& o) { return ZMKGroundOverlayView::initWithGroundOverlay(o); };
    return v;
  }
  // The overlay's address value narrowed to 32 bits. The id in the bundle is narrowed in the same
  // way, so the two can be compared directly.
  static int32_t Id(const std::shared_ptr<ZMKGroundOverlay>& g) {
    return static_cast<int32_t>(static_cast<const ZMKOverlay&>(*g).overlayAddress());
  }
};

TEST_F(GroundTest, TheGroundLayerIsMadeAtSetUpWhereAddLayerPutsIt) {
  // Make and not Shown: the layer must be there from set-up, without waiting for the map to be
  // shown or a frame pass to run.
  auto v = Make();
  RecordingMapControl* c = Control(v);
  EXPECT_EQ(Count(c->calls, "AddLayer ground 0 0"), 1);
  // rfind with position 0 tests for a prefix, so a swap with any arguments fails the test.
  for (const std::string& call : c->calls) EXPECT_EQ(call.rfind("SwapLayerOrder", 0), std::string::npos) << call;
  EXPECT_EQ(v->surface()->m_groundlayerID, reinterpret_cast<uint64_t>(c->LayerNamed("ground")));
}

TEST_F(GroundTest, ImageSizeFollowsTheIntegerScreenScale) {
  struct Row {
    double scale;
    int w, h;
  };
  // The scale is cut to a whole number, and from 2 upwards the image is doubled: 1.9 counts as 1
  // and gives 100 by 50, while 3 gives the same 200 by 100 as 2.
  const Row rows[] = {{3, 200, 100}, {2, 200, 100}, {1, 100, 50}, {1.9, 100, 50}};
  auto v = ShownWithGroundViews();
  RecordingMapControl* c = Control(v);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scale);
    plat::settings::Set("device.screen_scale", r.scale);
    // Emptied for each row, so index 0 is the send that belongs to this scale.
    c->sent.clear();
    auto g = ZMKGroundOverlay::groundOverlayWithBounds({{30.1, 120.1}, {30, 120}}, Solid(100, 50, {255, 0, 0, 128}));
    v->addOverlay(g);
    v->checkOverlayViews();
    ASSERT_EQ(SentAs(c, "AddGroundData").size(), 1u);
    const RecordingMapControl::Sent& s = *SentAs(c, "AddGroundData")[0];
    EXPECT_EQ(s.bundle.GetInt(CVString("w")), r.w);
    EXPECT_EQ(s.bundle.GetInt(CVString("h")), r.h);
    ASSERT_TRUE(s.hadPixels);
    ASSERT_EQ(s.pixels.size(), static_cast<size_t>(r.w * r.h * 4));
    // Premultiplied half-clear red.
    EXPECT_NEAR(s.pixels[0], 128, 1);
    EXPECT_EQ(s.pixels[1], 0);
    EXPECT_NEAR(s.pixels[3], 128, 1);
    v->removeOverlay(g);
  }
}

TEST_F(GroundTest, CentreModePlacesTheAnchorAndRestoresTheCamera) {
  struct Row {
    plat::ui::Point anchor;
    double dx, dy;  // from the anchor's engine point, in map units at level 18
  };
  // At screen scale 2 the image is 200 by 100 pixels. Level 16 has 4 map units a pixel, so it
  // covers 800 by 400 units. The offset to its lower left corner is -800 * anchor.x and -400 * (1
  // - anchor.y): the anchor (0.5, 0.5) gives -400 and -200, and (0, 1) gives 0 and 0.
  const Row rows[] = {{{0.5, 0.5}, -400, -200}, {{0, 1}, 0, 0}, {{1, 0}, -800, -400}};
  auto v = ShownWithGroundViews();
  RecordingMapControl* c = Control(v);
  const CLLocationCoordinate2D pt{30.25, 120.15};
  const auto mc = _zenmo_vi::CoordLLToMC(pt.longitude, pt.latitude);
  // The point is cut to whole map units before the offsets are applied, so the expected values
  // start from the same integers.
  const int32_t ptx = static_cast<int32_t>(mc.x), pty = static_cast<int32_t>(mc.y);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.anchor.x);
    // Level 18: one map unit a pixel; a tilted, turned map.
    c->status.fLevel = 18;
    // The map's centre is kept away from the anchor point, so a position worked out from the
    // centre by mistake would not match.
    c->status.ptCenter = {static_cast<double>(ptx) + 1000, static_cast<double>(pty) - 300};
    c->status.winRound = _zenmo_vi::CVRect(0, 0, 750, 1334);
    c->status.fOverlooking = -30;
    c->status.fRotation = 40;
    c->sent.clear();
    auto g = ZMKGroundOverlay::groundOverlayWithPosition(pt, 16, r.anchor, Solid(100, 50, {0, 0, 255, 255}));
    v->addOverlay(g);
    v->checkOverlayViews();
    ASSERT_EQ(SentAs(c, "AddGroundData").size(), 1u);
    const CVBundle& b = SentAs(c, "AddGroundData")[0]->bundle;
    EXPECT_TRUE(b.GetBool(CVString("center")));
    EXPECT_EQ(b.GetInt(CVString("level")), 16);
    EXPECT_DOUBLE_EQ(b.GetDouble(CVString("x")), ptx + r.dx);
    EXPECT_DOUBLE_EQ(b.GetDouble(CVString("y")), pty + r.dy);
    // The distance keys belong to images placed by bounds; here the size follows from the level
    // and the pixels.
    EXPECT_FALSE(b.ContainsKey(CVString("distancex")));
    EXPECT_EQ(b.GetInt(CVString("id")), Id(g));
    EXPECT_EQ(b.GetInt(CVString("imgindex")), Id(g));
    EXPECT_EQ(b.GetHandle(CVString("groundaddr")), c->LayerNamed("ground"));
    // The engine anchor point is written back.
    EXPECT_EQ(g->left, ptx);
    EXPECT_EQ(g->bottom, pty);
    // The camera as the map's status sets it: tilt and turn back.
    _zenmo_vi::CBGLContext want;
    const float offset[2] = {c->status.centerXoffset, c->status.centerYoffset};
    want.SetCamera(offset, 750, 1334, c->status.iExtra, c->status.iExtra2, -30, 40, 1.0f);
    // All 16 entries are compared, so a camera left flat or unturned after the placing would show.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(c->gl.modelView[i], want.modelView[i]) << i;
    v->removeOverlay(g);
  }
}

TEST_F(GroundTest, BoxedImagesGivePositiveDistancesAndOversizedOnesNoPixels) {
  auto v = ShownWithGroundViews();
  RecordingMapControl* c = Control(v);
  // The "north-east" corner lies south-west of the other.
  auto g = ZMKGroundOverlay::groundOverlayWithBounds({{30, 120}, {30.2, 120.3}}, Solid(4, 4, {9, 9, 9, 255}));
  v->addOverlay(g);
  v->checkOverlayViews();
  ASSERT_EQ(SentAs(c, "AddGroundData").size(), 1u);
  const CVBundle& b = SentAs(c, "AddGroundData")[0]->bundle;
  // CoordLLToMC takes the longitude first, while the bounds above give the latitude first.
  const auto sw = _zenmo_vi::CoordLLToMC(120.3, 30.2);
  const auto ne = _zenmo_vi::CoordLLToMC(120, 30);
  EXPECT_FALSE(b.GetBool(CVString("center")));
  EXPECT_DOUBLE_EQ(b.GetDouble(CVString("x")), sw.x);
  EXPECT_DOUBLE_EQ(b.GetDouble(CVString("y")), sw.y);
  // Taken from the corners as named, this is the x of 120.3 minus the x of 120, which is positive
  // although the corners are swapped.
  EXPECT_DOUBLE_EQ(b.GetDouble(CVString("distancex")), sw.x - ne.x);
  EXPECT_DOUBLE_EQ(b.GetDouble(CVString("distancey")), sw.y - ne.y);
  EXPECT_GT(b.GetDouble(CVString("distancex")), 0);

  // 5000 points wide at scale 2 is past the ground layer's bound.
  c->sent.clear();
  auto wide = ZMKGroundOverlay::groundOverlayWithBounds({{30.1, 120.1}, {30, 120}}, Solid(5000, 2, {1, 2, 3, 255}));
  v->addOverlay(wide);
  v->checkOverlayViews();
  ASSERT_EQ(SentAs(c, "AddGroundData").size(), 1u);
  EXPECT_FALSE(SentAs(c, "AddGroundData")[0]->hadPixels);
  // The size is still sent, 5000 * 2 = 10000, even though the pixels are left out.
  EXPECT_EQ(SentAs(c, "AddGroundData")[0]->bundle.GetInt(CVString("w")), 10000);
}

TEST_F(GroundTest, NewIconsKeepAlphaAndRemovalUsesTheSameId) {
  auto v = ShownWithGroundViews();
  RecordingMapControl* c = Control(v);
  auto g = ZMKGroundOverlay::groundOverlayWithBounds({{30.1, 120.1}, {30, 120}}, Solid(4, 4, {9, 9, 9, 255}));
  // Set before the overlay joins the map. The icon change below must carry this value along and
  // not fall back to full opacity.
  g->setAlpha(0.5f);
  v->addOverlay(g);
  v->checkOverlayViews();
  Take(c);
  c->sent.clear();
  // The update goes out at once, within setIcon, with no frame pass in between.
  g->setIcon(Solid(8, 8, {0, 255, 0, 255}));
  ASSERT_EQ(SentAs(c, "UpdateGroundData").size(), 1u);
  const RecordingMapControl::Sent& u = *SentAs(c, "UpdateGroundData")[0];
  EXPECT_FLOAT_EQ(u.bundle.GetFloat(CVString("alpha")), 0.5f);
  EXPECT_EQ(u.bundle.GetInt(CVString("id")), Id(g));
  EXPECT_TRUE(u.hadPixels);
  // The order is fixed: the new data first, then the layer is shown, then it is told to update.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"UpdateGroundData", "ShowLayer ground 1", "UpdateLayer ground"}));

  // A ground overlay not in this map's list is not this map's to update.
  auto stranger = ZMKGroundOverlay::groundOverlayWithBounds({{30.1, 120.1}, {30, 120}}, nullptr);
  stranger->setIcon(Solid(2, 2, {0, 0, 0, 255}));
  EXPECT_TRUE(Take(c).empty());

  v->removeOverlay(g);
  ASSERT_EQ(SentAs(c, "RemoveGroundData").size(), 1u);
  const CVBundle& r = SentAs(c, "RemoveGroundData")[0]->bundle;
  // Removal finds the image by the id it was added with, so the id must stay the same after an
  // icon change.
  EXPECT_EQ(r.GetInt(CVString("id")), Id(g));
  EXPECT_EQ(r.GetHandle(CVString("groundaddr")), c->LayerNamed("ground"));
  EXPECT_EQ(Count(Take(c), "UpdateLayer ground"), 1);
}

// Calls the surface directly with a hand-made item, first without an item and later without the
// layer.
TEST_F(GroundTest, TheBridgeAnswersNoWithoutItemOrLayer) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  const std::shared_ptr<MapView>& s = v->surface();
  GroundData item;
  item.img = Solid(2, 2, {1, 1, 1, 255});
  EXPECT_FALSE(s->addGroundData(nullptr, false));
  EXPECT_FALSE(s->updateGroundData(nullptr));
  // Clears the record so that the next check sees only the calls of the successful add.
  Take(c);
  EXPECT_TRUE(s->addGroundData(&item, false));
  EXPECT_EQ(Take(c), (std::vector<std::string>{"AddGroundData", "ShowLayer ground 1", "UpdateLayer ground"}));
  EXPECT_TRUE(s->removeGroundlayer());
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer ground 0", "RemoveLayer ground"}));
  // Removal sets the stored id to 0, and with that the later calls find no layer to work on.
  EXPECT_EQ(s->m_groundlayerID, 0u);
  // The removed layer is named no more.
  EXPECT_FALSE(s->addGroundData(&item, true));
  EXPECT_FALSE(s->updateGroundData(&item));
  EXPECT_FALSE(s->removeGroundData(1));
  EXPECT_FALSE(s->removeGroundlayer());
  // The refusals must happen on this side: not one call may have reached the engine.
  EXPECT_TRUE(Take(c).empty());
}

// Indoor maps.

using IndoorTest = OverlayListTest;

TEST_F(IndoorTest, FloorSwitchCodes) {
  const std::string building = R"({"focusindoorid":"b1","curfloor":"F1","floorlist":["B1","F1","F2"]})";
  struct Row {
    const char* name;
    std::optional<std::string> floor, id;
    int focused;  // 0: no building in focus
    int engineAnswer;
    int want;
    int focusAsked, switchCalls;
  };
  // The checks run in order, and focusAsked and switchCalls show how far each row gets. Missing
  // arguments give 1 before the engine is asked anything, no building in focus gives 2, and an
  // unlisted floor gives 3. After that the engine is called: 0 if it agrees, 1 if it refuses. The
  // id is not compared with the focused building, so "other" goes through.
  const Row rows[] = {
      {"nil floor", std::nullopt, "b1", 1, 1, 1, 0, 0},
      {"empty floor", "", "b1", 1, 1, 1, 0, 0},
      {"nil id", "F1", std::nullopt, 1, 1, 1, 0, 0},
      {"empty id", "F1", "", 1, 1, 1, 0, 0},
      {"no focus", "F1", "b1", 0, 1, 2, 1, 0},
      {"floor not listed", "F3", "b1", 1, 1, 3, 1, 0},
      {"switched", "F2", "b1", 1, 1, 0, 1, 1},
      {"refused", "F2", "b1", 1, 0, 1, 1, 1},
      {"id passed unchanged", "B1", "other", 1, 1, 0, 1, 1},
  };
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    c->script.focusedIndoorResult = r.focused;
    c->script.focusedIndoorJson = building;
    c->script.switchFloorResult = r.engineAnswer;
    Take(c);
    EXPECT_EQ(v->switchBaseIndoorMapFloor(r.floor, r.id), r.want);
    const std::vector<std::string> made = Take(c);
    EXPECT_EQ(Count(made, "GetFocusedIndoorInfo"), r.focusAsked);
    // Nil and empty arguments both become "" in the expected text, which is harmless because those
    // rows expect no such call.
    EXPECT_EQ(Count(made, "SwitchIndoorFloor \"" + r.floor.value_or("") + "\" \"" + r.id.value_or("") + "\""),
              r.switchCalls);
  }
  // Without a surface valid arguments find no building.
  auto bare = plat::ui::View::Make<ZMKMapView>(plat::ui::Rect{0, 0, 10, 10});
  EXPECT_EQ(bare->switchBaseIndoorMapFloor(std::string("F1"), std::string("b1")), 2);
  EXPECT_EQ(bare->getFocusedBaseIndoorMapInfo(), nullptr);
}

TEST_F(IndoorTest, EnablingShowsTheLayersAndReportsTheBuilding) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  c->script.focusedIndoorResult = 1;
  c->script.focusedIndoorJson = R"({"focusindoorid":"b7","curfloor":"F1","floorlist":["F1"]})";
  // Label switch while disabled: stored only.
  Take(c);
  // The stored value shows its effect later: enabling indoor maps sends "ShowLayer
  // poiindoormarklayer 0" because of it.
  v->setShowIndoorMapPoi(false);
  EXPECT_FALSE(v->showIndoorMapPoi());
  EXPECT_TRUE(Take(c).empty());

  v->setBaseIndoorMapEnabled(true);
  EXPECT_TRUE(v->baseIndoorMapEnabled());
  std::vector<std::string> made = Take(c);
  EXPECT_EQ(Count(made, "ShowIndoorMap 1"), 1);
  EXPECT_EQ(Count(made, "ShowLayer poiindoormarklayer 0"), 1);
  EXPECT_EQ(Count(TakeCalls(), "indoor in b7"), 1);

  v->setBaseIndoorMapEnabled(true);  // unchanged: nothing
  EXPECT_TRUE(Take(c).empty());
  v->setShowIndoorMapPoi(true);
  // With indoor maps on, the label switch reaches the engine immediately, and with this one call
  // alone.
  EXPECT_EQ(Take(c), std::vector<std::string>{"ShowLayer poiindoormarklayer 1"});

  v->setBaseIndoorMapEnabled(false);
  EXPECT_EQ(Count(Take(c), "ShowIndoorMap 0"), 1);
  EXPECT_EQ(Count(TakeCalls(), "indoor out b7"), 1);
  // No building in focus: nothing reported.
  c->script.focusedIndoorResult = 0;
  v->setBaseIndoorMapEnabled(true);
  // The prefix covers both reports, "indoor in" and "indoor out".
  for (const std::string& call : TakeCalls()) EXPECT_EQ(call.rfind("indoor", 0), std::string::npos) << call;
}

TEST_F(IndoorTest, OnASatelliteMapTheSwitchWaitsForTheStandardMap) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  c->script.focusedIndoorResult = 1;
  c->script.focusedIndoorJson = R"({"focusindoorid":"b7","curfloor":"F1","floorlist":["F1"]})";
  // Type 2 is the satellite map here and type 1 the standard one.
  v->setMapType(2);
  Take(c);
  TakeCalls();
  v->setBaseIndoorMapEnabled(true);
  // The getter answers with the wish as stored, even though the engine has not been told yet.
  EXPECT_TRUE(v->baseIndoorMapEnabled());
  EXPECT_EQ(Count(Take(c), "ShowIndoorMap 1"), 0);
  EXPECT_EQ(Count(TakeCalls(), "indoor in b7"), 0);
  // Changing back carries out the stored switch: the engine call and the report of the building
  // both come now, once each.
  v->setMapType(1);
  EXPECT_EQ(Count(Take(c), "ShowIndoorMap 1"), 1);
  EXPECT_EQ(Count(TakeCalls(), "indoor in b7"), 1);
}

}  // namespace
}  // namespace view_test
