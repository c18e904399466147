// The map view's annotations on the recording control: default and
// delegate views, placing, reuse, selection and bubbles, drags, framing and
// the notices that reach only the map whose touch layer holds the view.
#include <cmath>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/view/tests/annotation_fixture.h"
#include "platform/ui/animation.h"

namespace view_test {
namespace {

using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TouchPhase;

// An annotation whose hash the test sets.
class KeyedAnnotation : public ZMKPointAnnotation {
 public:
  using ZMKPointAnnotation::ZMKPointAnnotation;
  // The map finds an annotation's view by this key. Changing the key of an added annotation
  // therefore cuts it off from its view, and the next pass finds it without one.
  uintptr_t hash() const override { return key; }
  uintptr_t key = 1;
};

class MapAnnotationsTest : public AnnotationMapTest {
 protected:
  // Subviews run from back to front, so a larger index is nearer the viewer. A view that is not a
  // direct child of the touch layer gives -1.
  long IndexInTouchLayer(const plat::ui::View* v) {
    const auto& subs = map->tapDetectView()->subviews();
    for (size_t i = 0; i < subs.size(); ++i)
      if (subs[i].get() == v) return static_cast<long>(i);
    return -1;
  }
};

TEST_F(MapAnnotationsTest, DefaultViewIsARedPinStandingOnTheCoordinate) {
  // With this call refused the map gets no view from the delegate and has to make its own, under
  // the annotation's hash key as reuse identifier.
  adel->refused = {"viewFor"};
  auto a = At(120.5, 300.5);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->reuseIdentifier(), a->hashKey());
  EXPECT_EQ(v->annotation(), a);
  EXPECT_EQ(v->frame().size, (plat::ui::Size{30, 45}));
  // Half the picture's height of 45, upwards. The view's centre goes 22.5 above the point, which
  // brings the bottom edge down to the point itself.
  EXPECT_EQ(v->centerOffset(), (Point{0, -22.5}));
  EXPECT_EQ(v->superview(), map->tapDetectView().get());
  // The bottom middle of the picture on the coordinate's point.
  const Point p = map->convertCoordinate(a->coordinate(), nullptr);
  const Rect f = v->frame();
  // One point of slack, because a frame is placed on whole pixels while the converted point keeps
  // its fraction.
  EXPECT_NEAR(f.x() + f.width() / 2, p.x, 1.0);
  EXPECT_NEAR(f.y() + f.height(), p.y, 1.0);
  // One add: one report of one view; a pass without new views: none.
  EXPECT_EQ(Calls({"added"}), (std::vector<std::string>{"added 1"}));
  // Reading the calls above also used them up, so whatever is found after this pass was reported
  // by the pass alone.
  map->checkAnnotationViews();
  EXPECT_TRUE(Calls({"added"}).empty());
}

TEST_F(MapAnnotationsTest, PassMakesViewsForAnnotationsWithoutOneAndReportsThemOnce) {
  auto a = std::make_shared<KeyedAnnotation>(map->convertPoint(Point{100, 100}, nullptr));
  auto b = std::make_shared<KeyedAnnotation>(map->convertPoint(Point{200, 200}, nullptr));
  // Both start with key 1. They need different keys here, as a shared key would lead both to the
  // same view.
  b->key = 2;
  map->addAnnotations({a, b});
  // Adding a list reports each annotation's view by itself, giving two reports of one. The pass
  // further down collects what it made into a single report of two.
  EXPECT_EQ(Calls({"added"}), (std::vector<std::string>{"added 1", "added 1"}));
  auto old = map->viewForAnnotation(b);
  // New keys: the pass finds both without a view.
  a->key = 11;
  b->key = 12;
  map->checkAnnotationViews();
  EXPECT_EQ(Calls({"added"}), (std::vector<std::string>{"added 2"}));
  ASSERT_NE(map->viewForAnnotation(b), nullptr);
  EXPECT_NE(map->viewForAnnotation(b), old);
  ExpectOnCoordinate(*map->viewForAnnotation(b));
  // Delegate that does not want the views: nothing told.
  adel->refused = {"added"};
  // A third key leaves this annotation without a view again, so the pass has something it could
  // report and the silence comes from the refusal.
  a->key = 21;
  map->checkAnnotationViews();
  EXPECT_TRUE(Calls({"added"}).empty());
}

TEST_F(MapAnnotationsTest, ViewsGoIntoTheTouchLayerAtTheirListIndex) {
  auto a = At(100, 100), b = At(150, 150), c = At(200, 200);
  map->addAnnotation(a);
  map->addAnnotation(b);
  map->addAnnotation(c);
  // The list index is also the subview index, so views added later lie in front of earlier ones.
  // No bubble is shown here that could shift the count.
  EXPECT_EQ(IndexInTouchLayer(map->viewForAnnotation(a).get()), 0);
  EXPECT_EQ(IndexInTouchLayer(map->viewForAnnotation(b).get()), 1);
  EXPECT_EQ(IndexInTouchLayer(map->viewForAnnotation(c).get()), 2);
  EXPECT_EQ(map->annotations(), (std::vector<ZMKMapView::AnnotationPtr>{a, b, c}));
}

// The list keeps duplicates but the view is found by key, so two entries lead to one view. One
// removal takes out both entries and the view with them.
TEST_F(MapAnnotationsTest, TwiceAddedAnnotationSharesOneView) {
  auto a = At(100, 100);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  map->addAnnotation(a);
  EXPECT_EQ(map->annotations().size(), 2u);
  EXPECT_EQ(map->viewForAnnotation(a), v);
  int inLayer = 0;
  // Counts appearances instead of testing for presence, since a second insertion of the same view
  // is what has to be ruled out.
  for (const auto& s : map->tapDetectView()->subviews()) inLayer += s == v ? 1 : 0;
  EXPECT_EQ(inLayer, 1);
  map->removeAnnotation(a);
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_EQ(map->viewForAnnotation(a), nullptr);
  EXPECT_EQ(v->superview(), nullptr);
}

TEST_F(MapAnnotationsTest, RemovedViewsWaitForReuseOnePerIdentifier) {
  std::vector<std::shared_ptr<ZMKAnnotationView>> made;
  adel->viewFor = [&](const std::shared_ptr<ZMKAnnotation>&) {
    // Made without an annotation, as a delegate may do. Both views share the identifier "A", so
    // that they compete for the one place kept under it.
    made.push_back(ZMKAnnotationView::initWithAnnotation(nullptr, std::string("A")));
    return made.back();
  };
  auto a = At(100, 100), b = At(200, 200);
  map->addAnnotations({a, b});
  ASSERT_EQ(made.size(), 2u);
  // Selected first, so that the removal has a selection to clear as well as an annotation and a
  // superview.
  map->selectAnnotation(a, false);
  ASSERT_TRUE(made[0]->isSelected());
  map->removeAnnotation(a);
  EXPECT_FALSE(made[0]->isSelected());
  EXPECT_EQ(made[0]->annotation(), nullptr);
  EXPECT_EQ(made[0]->superview(), nullptr);
  // Parked once; a second view under "A" replaces it.
  map->removeAnnotations({b});
  // The view removed last holds the place under "A". Dequeuing hands it out and empties the place,
  // so the same request straight after finds nothing, as do a missing identifier and an unknown
  // one.
  EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::string("A")), made[1]);
  EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::string("A")), nullptr);
  EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::nullopt), nullptr);
  EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::string("B")), nullptr);
  // Removing what is not there, or nothing, changes nothing.
  map->removeAnnotation(nullptr);
  map->removeAnnotation(a);
  map->addAnnotation(nullptr);
  EXPECT_TRUE(map->annotations().empty());
}

TEST_F(MapAnnotationsTest, DequeuedViewIsPreparedForReuse) {
  ReusingPins();
  auto a = At(100, 100);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  // Gives the view a selection and a bubble to lose. Deselecting alone keeps a bubble for the next
  // showing, but a dequeued view must come back without one, or it would carry the texts of its
  // former annotation.
  map->selectAnnotation(a, false);
  ASSERT_NE(v->paopaoView(), nullptr);
  map->removeAnnotation(a);
  auto again = map->dequeueReusableAnnotationViewWithIdentifier(std::string("A"));
  ASSERT_EQ(again, v);
  EXPECT_EQ(again->annotation(), nullptr);
  EXPECT_FALSE(again->isSelected());
  EXPECT_EQ(again->paopaoView(), nullptr);
}

// The rows of this test run in order on one map, each starting from the selection the row before
// left behind. Moving or dropping a row changes what the next ones report.
TEST_F(MapAnnotationsTest, Selection) {
  auto titled = At(100, 200, "Title", "Sub");
  auto untitled = At(200, 300, std::nullopt);
  auto bare = std::make_shared<BareAnnotation>(map->convertPoint(Point{250, 350}, nullptr));
  auto other = At(150, 400, "Other");
  // Never added, so it has no view. Selecting it does nothing at all and leaves the titled view
  // selected, which is why the row after it still reports "deselect titled".
  auto viewless = At(10, 10);
  map->addAnnotations({titled, untitled, bare, other});
  auto tv = map->viewForAnnotation(titled), uv = map->viewForAnnotation(untitled);
  auto bv = map->viewForAnnotation(bare), ov = map->viewForAnnotation(other);
  // The log names views through this table, which is keyed by the view's address. It can be filled
  // only once the views exist, and the log is cleared afterwards.
  adel->names = {{tv.get(), "titled"}, {uv.get(), "untitled"}, {bv.get(), "bare"}, {ov.get(), "other"}};
  tv->setCalloutOffset(Point{3, -4});
  calls.clear();

  struct Row {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> want;
  } rows[] = {
      {"titled", [&] { map->selectAnnotation(titled, true); }, {"select titled"}},
      {"titled again", [&] { map->selectAnnotation(titled, false); }, {}},
      {"viewless", [&] { map->selectAnnotation(viewless, false); }, {}},
      {"untitled: selected, no bubble, no notice", [&] { map->selectAnnotation(untitled, false); },
       {"deselect titled"}},
      {"bare answers no title", [&] { map->selectAnnotation(bare, false); }, {"deselect untitled"}},
      {"other deselects bare", [&] { map->selectAnnotation(other, false); }, {"deselect bare", "select other"}},
      {"deselect", [&] { map->deselectAnnotation(other, false); }, {"deselect other"}},
      {"deselect again", [&] { map->deselectAnnotation(other, false); }, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An untitled view is selected without a "select" report. That it was selected shows one row
    // later, when choosing the bare one reports "deselect untitled".
    r.act();
    EXPECT_EQ(Calls({"select", "deselect"}), r.want);
  }
  EXPECT_EQ(uv->paopaoView(), nullptr);
  EXPECT_EQ(bv->paopaoView(), nullptr);
  // The titled view's bubble: anchored at (x + w/2 + cx', y + cy'), the
  // texts of the annotation, kept while deselected and shown again.
  map->selectAnnotation(titled, false);
  auto bubble = tv->paopaoView();
  ASSERT_NE(bubble, nullptr);
  const Rect f = tv->frame(), b = bubble->frame();
  // With the view at x 85 and 30 wide, the anchor is 85 + 15 + 3 = 103. The bubble is as wide as
  // its texts need, and half of an odd width is rounded down: a width of 101 puts its left edge at
  // 53.
  EXPECT_EQ(b.x() + std::floor(b.width() / 2), f.x() + f.width() / 2 + 3);
  // The bubble's bottom edge lies at the view's top plus the callout offset, so -4 leaves a gap of
  // four points above the picture.
  EXPECT_EQ(b.y() + b.height(), f.y() - 4);
  EXPECT_EQ(bubble->paopaoButton()->label()->text(), "Title");
  EXPECT_EQ(bubble->paopaoButton()->detailLabel()->text(), "Sub");
  EXPECT_EQ(bubble->superview(), map->tapDetectView().get());
  EXPECT_EQ(bubble->delegate().get(), static_cast<ZMKActionPaopaoViewDelegate*>(map.get()));
  EXPECT_TRUE(map->paoPaoViewShown());
  // Returns the view whose bubble was taken down, and null when none was showing, as the second
  // call checks. The bubble leaves the touch layer but stays with its view.
  EXPECT_EQ(map->clearPaopao(), tv);
  EXPECT_EQ(bubble->superview(), nullptr);
  EXPECT_FALSE(map->paoPaoViewShown());
  EXPECT_EQ(tv->paopaoView(), bubble);
  EXPECT_EQ(map->clearPaopao(), nullptr);
  // New texts are laid out again on the kept bubble.
  titled->setTitle("Longer title for the bubble");
  // Without a subtitle the detail label is hidden and stays on the kept bubble, ready for a later
  // text.
  titled->setSubtitle(std::nullopt);
  map->selectAnnotation(titled, false);
  EXPECT_EQ(tv->paopaoView(), bubble);
  EXPECT_EQ(bubble->paopaoButton()->label()->text(), "Longer title for the bubble");
  EXPECT_TRUE(bubble->paopaoButton()->detailLabel()->hidden());
  // Removing the selected annotation deselects it.
  calls.clear();
  map->removeAnnotation(titled);
  EXPECT_EQ(Calls({"select", "deselect"}), (std::vector<std::string>{"deselect titled"}));
  EXPECT_EQ(bubble->superview(), nullptr);
}

TEST_F(MapAnnotationsTest, NoCalloutViewIsSelectedAndReported) {
  auto a = At(100, 200);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  adel->names[v.get()] = "v";
  // A view that may not show a callout is still reported as selected. This differs from an
  // untitled view that may show one, which is selected without a report.
  v->setCanShowCallout(false);
  calls.clear();
  map->selectAnnotation(a, false);
  EXPECT_TRUE(v->isSelected());
  EXPECT_EQ(v->paopaoView(), nullptr);
  EXPECT_EQ(Calls({"select"}), (std::vector<std::string>{"select v"}));
}

TEST_F(MapAnnotationsTest, CustomBubbleShowsAtTheViewsCentre) {
  auto a = At(100, 200);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  auto custom = plat::ui::View::Create(Rect{0, 0, 80, 30});
  auto bubble = ZMKActionPaopaoView::initWithCustomView(custom);
  v->setPaopaoView(bubble);
  v->setCalloutOffset(Point{2, 6});
  map->selectAnnotation(a, false);
  const Rect b = bubble->frame();
  // A custom bubble is centred on the view's centre plus the callout offset. It is 80 wide, so a
  // centre at x 100 puts its left edge at 100 + 2 - 40 = 62.
  EXPECT_EQ(b.x() + 40, v->center().x + 2);
  // The bubble's bottom edge is the view's top plus 6. A positive offset lowers the bubble, so
  // here it overlaps the picture by six points.
  EXPECT_EQ(b.y() + 30, v->frame().y() + 6);
  EXPECT_EQ(bubble->superview(), map->tapDetectView().get());
  // Its tap reaches the map's delegate with the selected view.
  adel->names[v.get()] = "v";
  calls.clear();
  plat::ui::InjectTap(*window, Point{b.x() + 40, b.y() + 15});
  EXPECT_EQ(Calls({"bubble"}), (std::vector<std::string>{"bubble v"}));
}

TEST_F(MapAnnotationsTest, BubbleFollowsItsViewEveryFrame) {
  auto a = At(150, 300);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  map->selectAnnotation(a, false);
  auto bubble = v->paopaoView();
  ASSERT_NE(bubble, nullptr);
  const Point before{bubble->frame().x(), bubble->frame().y()};
  const Rect vf = v->frame();
  // A new centre offset moves the view and its bubble with it.
  v->setCenterOffset(Point{10, -12.5});
  EXPECT_EQ(v->frame().x(), vf.x() + 10);
  EXPECT_EQ(v->frame().y(), vf.y() + 10);
  EXPECT_EQ(bubble->frame().x(), before.x + 10);
  EXPECT_EQ(bubble->frame().y(), before.y + 10);
  // The map moves: the next pass places both again.
  ASSERT_NE(Control(map), nullptr);
  // Moves the map by writing the control's status directly, so nothing but the pass below can
  // place the views. The distance is 80 units at level 18 and doubles with each level further out,
  // making 160 at level 17. It comes to 40 points on the screen at every level.
  Control(map)->status.ptCenter.x += 80 * std::pow(2.0, 18.0 - Control(map)->status.fLevel);
  map->checkAnnotationViews();
  // The centre went right, so the views go left by 40, on top of the 10 gained from the new centre
  // offset.
  EXPECT_NEAR(v->frame().x(), vf.x() + 10 - 40, 1.0);
  EXPECT_NEAR(bubble->frame().x(), before.x + 10 - 40, 1.0);
  ExpectOnCoordinate(*v);
}

TEST_F(MapAnnotationsTest, SelectedViewComesToTheFrontWhenAsked) {
  auto a = At(100, 100), b = At(110, 110);
  map->addAnnotations({a, b});
  auto av = map->viewForAnnotation(a);
  map->selectAnnotation(a, false);
  // Added first, the selected view stays behind the other one as long as the front setting is off.
  // Selection alone does not change the order.
  map->checkAnnotationViews();
  EXPECT_LT(IndexInTouchLayer(av.get()), IndexInTouchLayer(map->viewForAnnotation(b).get()));
  // The bubble is in front of every view.
  EXPECT_EQ(map->tapDetectView()->subviews().back(), av->paopaoView());
  map->setIsSelectedAnnotationViewFront(true);
  map->checkAnnotationViews();
  EXPECT_GT(IndexInTouchLayer(av.get()), IndexInTouchLayer(map->viewForAnnotation(b).get()));
  EXPECT_EQ(map->tapDetectView()->subviews().back(), av->paopaoView());
}

TEST_F(MapAnnotationsTest, TapOnAViewSelectsItWithThePoppingBubble) {
  // On the clock the pop lasts its 0.6 s, so it can be read after the tap.
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  auto a = At(150.5, 300.5, "Tapped");
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  adel->names[v.get()] = "v";
  KitNotes notes;
  calls.clear();
  const Point on{Anchor(*v).x, Anchor(*v).y - 20};  // on the picture, above the tip
  plat::ui::InjectTap(*window, on);
  EXPECT_EQ(notes.Count(kZMKNotificationSelectAnnotationView), 1);
  // The notice carries the view's address as a number, and it is by this number that a map
  // recognises one of its own views.
  EXPECT_EQ(notes.infos[0]["view"], Address(v.get()));
  EXPECT_TRUE(v->isSelected());
  ASSERT_NE(v->paopaoView(), nullptr);
  const plat::ui::LayerAnimation* pop = v->paopaoView()->layer().AnimationForKey("paopaoAnimation");
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(pop->keyPath, "transform.scale");
  EXPECT_EQ(pop->duration, 0.6);
  // Times are fractions of the duration and pair with the values by position, twelve of each. The
  // third pair, 0.3 and 1.2, means the bubble is at its largest after 0.18 s.
  EXPECT_EQ(pop->keyTimes,
            (std::vector<double>{0, 0.2, 0.3, 0.45, 0.5, 0.65, 0.7, 0.77, 0.8, 0.91, 0.94, 1.0}));
  EXPECT_EQ(pop->values, (std::vector<double>{0, 1.15, 1.2, 0.85, 0.8, 1.05, 1.1, 0.98, 0.95, 1.02, 1.05, 1.0}));
  EXPECT_EQ(Calls({"select"}), (std::vector<std::string>{"select v"}));
  // Selected, then disabled: taps post nothing and start nothing.
  struct Row {
    const char* name;
    bool selected, enabled;
  } rows[] = {{"selected", true, true}, {"disabled", false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Deselecting takes the bubble down but leaves it with the view, so the layer can still be
    // reached in the disabled row.
    if (!r.selected) map->deselectAnnotation(a, false);
    v->setEnabled(r.enabled);
    // The pop of the first tap is still attached, as the clock has not moved. Left there, it would
    // look like a new one started by this tap.
    v->paopaoView()->layer().RemoveAllAnimations();
    notes.Clear();
    plat::ui::InjectTap(*window, on);
    EXPECT_EQ(notes.Count(kZMKNotificationSelectAnnotationView), 0);
    EXPECT_EQ(v->paopaoView()->layer().AnimationForKey("paopaoAnimation"), nullptr);
    EXPECT_EQ(v->isSelected(), r.selected);
  }
  // The mode is set by a free function and not on this map, so the test puts it back itself.
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
}

// Both maps listen on the same notification centre, so each hears every notice and has to decide
// whether the view in it is its own.
TEST_F(MapAnnotationsTest, NoticesReachOnlyTheMapHoldingTheView) {
  auto second = Make(Rect{0, 0, 375, 667});
  second->viewWillAppear();
  plat::dispatch::RunUntilIdle();
  auto a = At(100, 100);
  auto b = At(200, 200);
  map->addAnnotation(a);
  second->addAnnotation(b);
  auto av = map->viewForAnnotation(a), bv = second->viewForAnnotation(b);
  // A tap on the first map's view selects nothing on the second.
  av->handleSingleTap();
  EXPECT_TRUE(av->isSelected());
  EXPECT_FALSE(bv->isSelected());
  // A point annotation moved re-places every map's views.
  const CLLocationCoordinate2D to = second->convertPoint(Point{300, 400}, nullptr);
  // Setting the coordinate is enough to move the view. No pass is asked for before its place is
  // checked.
  b->setCoordinate(to);
  const Point p = second->convertCoordinate(to, nullptr);
  EXPECT_NEAR(Anchor(*bv).x, p.x, 1.0);
  EXPECT_NEAR(Anchor(*bv).y, p.y, 1.0);
  // An address that is no view of this map is never followed.
  nlohmann::json info = {{"view", Address(bv.get())}};
  // Sent by hand with the second map's view: the second map selects it, while the first finds no
  // such view in its touch layer and keeps its own selection.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationSelectAnnotationView,
                                                                          nullptr, info);
  EXPECT_TRUE(bv->isSelected());
  EXPECT_TRUE(av->isSelected());  // the second map's selection clears only its own
  // 12345 matches no view, and the string further down is not an address at all. Both notices must
  // leave selection and places as they were.
  info = {{"view", 12345}};
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationSelectAnnotationView,
                                                                          nullptr, info);
  info = {{"view", "not a number"}};
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationUptateAnnotationCenterOffset,
                                                                          nullptr, info);
  // Neither map acted on them.
  EXPECT_TRUE(av->isSelected());
  EXPECT_TRUE(bv->isSelected());
  EXPECT_NEAR(Anchor(*bv).x, p.x, 1.0);
}

TEST_F(MapAnnotationsTest, ShowAnnotationsFramesThem) {
  auto control = Control(map);
  const auto one = At(300, 500);
  map->showAnnotations({one}, false);
  const Point c = map->convertCoordinate(one->coordinate(), nullptr);
  // The middle of a map 375 wide and 667 high. One annotation is simply centred.
  EXPECT_NEAR(c.x, 187.5, 1.0);
  EXPECT_NEAR(c.y, 333.5, 1.0);
  // Two at one point: a 1 x 1 rectangle there, the map at its closest.
  const auto p = At(100, 100), q = At(100, 100);
  // Empties the control's record, so that the calls counted below come from this framing only.
  Take(control);
  map->showAnnotations({p, q}, false);
  const Point pc = map->convertCoordinate(p->coordinate(), nullptr);
  EXPECT_NEAR(pc.x, 187.5, 1.0);
  EXPECT_NEAR(pc.y, 333.5, 1.0);
  int bounds = 0;
  for (const std::string& call : Take(control)) {
    long long x1, y1, x2, y2;
    // The record holds other calls too. One that does not yield all four numbers is not a bounds
    // question and is skipped.
    if (std::sscanf(call.c_str(), "GetZoomLevelToBound %lld,%lld %lld,%lld", &x1, &y1, &x2, &y2) != 4) continue;
    ++bounds;
    EXPECT_EQ(x2 - x1, 1);
    EXPECT_EQ(y2 - y1, 1);
  }
  // The level must be asked for exactly once. Without this count the loop would also pass if no
  // such call had been made.
  EXPECT_EQ(bounds, 1);
  // Nothing framed for an empty list.
  Take(control);
  // An empty list returns before anything reaches the control, so the map keeps its place and
  // level.
  map->showAnnotations({}, false);
  EXPECT_TRUE(Take(control).empty());
}

TEST_F(MapAnnotationsTest, AnnotationsInBoundsIncludeTheEdges) {
  // The first two sit exactly on opposite corners and the third in the middle. The fourth passes
  // the upper edge of 40 by 0.0001, and the last falls short of 110 by 0.1. Matches come back in
  // the order they were added.
  auto a = Marker(30, 110), b = Marker(40, 120), c = Marker(35, 115), d = Marker(40.0001, 115), e = Marker(35, 109.9);
  map->addAnnotations({a, b, c, d, e});
  const ZMKCoordinateBounds bounds{{40, 120}, {30, 110}};
  EXPECT_EQ(map->annotationsInCoordinateBounds(bounds), (std::vector<ZMKMapView::AnnotationPtr>{a, b, c}));
  EXPECT_TRUE(map->annotationsInCoordinateBounds(ZMKCoordinateBounds{{0, 0}, {1, 1}}).empty());
}

TEST_F(MapAnnotationsTest, PinsDropFromTheTopOnTheClock) {
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kClock);
  adel->viewFor = [](const std::shared_ptr<ZMKAnnotation>&) {
    auto pin = ZMKPinAnnotationView::initWithAnnotation(nullptr, std::string("A"));
    // Set before the view is handed over, since the drop starts when the map places it.
    pin->setAnimatesDrop(true);
    return pin;
  };
  struct Row {
    const char* name;
    double top;      // where the pin's picture starts
    int64_t ms;      // how long it falls; 0: it does not
  } rows[] = {
      {"y 100", 100.5, 500}, {"y 300", 300.5, 1000}, {"y 150", 150.5, 750},
      {"y 0", 0.5, 0},       {"above", -30.5, 0},    {"at the bottom", 667.5, 0},
  };
  // The times fit 5 ms for each point of height, with 1000 ms as the longest: 100 gives 500, 150
  // gives 750, and 300 would give 1500 but is held at 1000. A pin starting at the top edge, above
  // it or below the map does not fall.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The pin's top is the point less its height (45).
    auto a = At(100.5, r.top + 45);
    map->addAnnotation(a);
    auto v = map->viewForAnnotation(a);
    // The view's own centre already holds the final place. Only the presentation centre travels
    // during the fall.
    const double y = v->center().y;
    if (r.ms == 0) {
      EXPECT_EQ(v->PresentationCenter().y, y);
    } else {
      // Half the height of 45, which means the picture's top edge starts level with the top of the
      // map.
      EXPECT_EQ(v->PresentationCenter().y, 22.5);  // starts at the top
      // Stops 20 ms short to show the pin still above its place. The remaining 20 ms must then
      // bring it there exactly, which fixes the duration from both sides.
      time.Advance(r.ms - 20);
      EXPECT_LT(v->PresentationCenter().y, y - 0.01);
      time.Advance(20);
      EXPECT_EQ(v->PresentationCenter().y, y);
    }
    map->removeAnnotation(a);
  }
  plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
}

TEST_F(MapAnnotationsTest, ThreeDimensionalViewTakesANewImageSize) {
  auto a = At(150.5, 300.5);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  v->setEnabled3D(true);
  map->checkAnnotationViews();
  // In three dimensions the view remembers the size of its picture apart from its frame. A new
  // image has to replace that remembered size too.
  ASSERT_TRUE(v->annotationViewFrameSize().has_value());
  EXPECT_EQ(v->annotationViewFrameSize()->width, 30);
  EXPECT_EQ(v->frame().size, (plat::ui::Size{30, 45}));
  plat::graphics::Image bitmap;
  // 40 pixels make 20 points, so the frame is expected to shrink from 30 x 45 to 20 x 20.
  bitmap.width = bitmap.height = 40;
  bitmap.rgba.assign(40 * 40 * 4, 0xFF);
  v->setImage(plat::ui::Image::FromBitmap(std::move(bitmap)));
  map->checkAnnotationViews();
  map->checkAnnotationViews();
  EXPECT_EQ(v->frame().size, (plat::ui::Size{20, 20}));
  // Without rotation or overlook it stands where a flat view stands.
  const Point p = map->convertCoordinate(a->coordinate(), nullptr);
  EXPECT_EQ(v->frame().x(), std::trunc(p.x - 10));
  // The centre offset is still the pin's -22.5, although the picture is now only 20 high. For a
  // point at (150.6, 300.6) the frame starts at 140.6 and 268.1, cut to 140 and 268, so the
  // picture floats above the point instead of standing on it.
  EXPECT_EQ(v->frame().y(), std::trunc(p.y - 10 - 22.5));
}

}  // namespace
}  // namespace view_test
