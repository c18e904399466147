// Dragging annotation views with a long press on the clock, and the
// organisation map's road: reused pins, a tap opening a callout, a tap on
// the bubble, a pan, and clearing.
#include "mapkit/view/tests/annotation_fixture.h"

namespace view_test {
namespace {

using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TouchPhase;

class AnnotationDragTest : public AnnotationMapTest {
 protected:
  void Touch(TouchPhase phase, Point at) {
    window->SendTouches({{0, phase, at}});
    plat::dispatch::RunUntilIdle();
  }
  void Step(int64_t ms) {
    time.Advance(ms);
    plat::dispatch::RunUntilIdle();
  }
  // Until the touch layer's own long press has begun or failed: the
  // press has been held past the drag recogniser's time as well.
  bool PressDecided() {
    const auto& press = map->tapDetectView()->longPressRecognizer();
    return plat::dispatch::RunUntil([&] { return press->state() != plat::ui::GestureRecognizerState::kPossible; },
                                    10000);
  }
};

TEST_F(AnnotationDragTest, LongPressDragTimeline) {
  struct Row {
    const char* name;
    std::vector<Point> moves;  // finger offsets from where it went down
    bool cancel;
    std::vector<std::pair<unsigned, unsigned>> want;
    Point shift;  // of the anchor at the end
  } rows[] = {
      {"moves", {{10, 5}, {20, 10}, {30, 15}}, false, {{1, 0}, {2, 1}, {2, 2}, {2, 2}, {4, 2}}, {30, -5}},
      {"lift without moving", {}, false, {{1, 0}, {4, 1}}, {0, -20}},
      {"cancelled", {{10, 0}}, true, {{1, 0}, {2, 1}, {3, 2}}, {10, -20}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto a = At(150.5, 300.5);
    map->addAnnotation(a);
    auto v = map->viewForAnnotation(a);
    v->setDraggable(true);
    adel->drags.clear();
    KitNotes notes;
    const Point anchor = Anchor(*v);
    const Point down{anchor.x, anchor.y - 20};
    Touch(TouchPhase::kBegan, down);
    Step(999);
    EXPECT_TRUE(adel->drags.empty());
    Step(1);
    ASSERT_TRUE(plat::dispatch::RunUntil([&] { return v->dragState() == 1u; }, 10000));
    EXPECT_EQ(notes.Count(kZMKNotificationClearPaopao), 1);
    Point at = down;
    for (const Point& m : r.moves) {
      at = Point{down.x + m.x, down.y + m.y};
      Step(16);
      Touch(TouchPhase::kMoved, at);
    }
    Step(16);
    Touch(r.cancel ? TouchPhase::kCancelled : TouchPhase::kEnded, at);
    EXPECT_EQ(adel->drags, r.want);
    const Point now = Anchor(*v);
    if (!r.cancel) {
      // The end places the view on its new coordinate again (to the pixel).
      EXPECT_NEAR(now.x, anchor.x + r.shift.x, 1.0);
      EXPECT_NEAR(now.y, anchor.y + r.shift.y, 1.0);
      // The annotation's coordinate is that of the new anchor.
      ExpectOnCoordinate(*v);
    }
    map->removeAnnotation(a);
  }
}

TEST_F(AnnotationDragTest, NoDragWithoutTheRecogniserOrWhenDisabled) {
  struct Row {
    const char* name;
    std::vector<bool> draggable;  // the values set in turn
    bool enabled;
  } rows[] = {{"never draggable", {}, true}, {"draggable, then not", {true, false}, true}, {"disabled", {true}, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto a = At(150.5, 300.5);
    map->addAnnotation(a);
    auto v = map->viewForAnnotation(a);
    for (bool d : r.draggable) v->setDraggable(d);
    v->setEnabled(r.enabled);
    adel->drags.clear();
    const Rect before = v->frame();
    const Point down{Anchor(*v).x, Anchor(*v).y - 20};
    Touch(TouchPhase::kBegan, down);
    Step(1100);
    ASSERT_TRUE(PressDecided());
    Touch(TouchPhase::kMoved, Point{down.x + 30, down.y});
    Touch(TouchPhase::kEnded, Point{down.x + 30, down.y});
    EXPECT_TRUE(adel->drags.empty());
    EXPECT_EQ(v->dragState(), 0u);
    EXPECT_EQ(v->frame(), before);
    map->removeAnnotation(a);
  }
}

TEST_F(AnnotationDragTest, FramePassLeavesDraggedViewsUntilTheDragEnds) {
  auto a = At(150.5, 300.5);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  const Rect placed = v->frame();
  const Rect away{placed.x() + 50, placed.y() - 30, placed.width(), placed.height()};
  struct Row {
    ZMKAnnotationViewDragState state;
    Rect want;
  } rows[] = {{1, away}, {2, away}, {3, away}, {4, placed}, {0, placed}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    v->setDragState(r.state);
    v->SetFrame(away);
    map->checkAnnotationViews();
    EXPECT_EQ(v->frame(), r.want);
  }
}

TEST_F(AnnotationDragTest, PanDragMovesByTheTranslation) {
  auto a = At(150.5, 300.5);
  map->addAnnotation(a);
  auto v = map->viewForAnnotation(a);
  adel->drags.clear();
  KitNotes notes;
  const Rect start = v->frame();
  Point t{0, 0};
  v->handleSingleDrag(plat::ui::GestureRecognizerState::kBegan, &t);
  EXPECT_EQ(v->dragState(), 1u);
  EXPECT_EQ(notes.Count(kZMKNotificationClearPaopao), 1);
  t = Point{12, -8};
  v->handleSingleDrag(plat::ui::GestureRecognizerState::kChanged, &t);
  EXPECT_EQ(t, (Point{0, 0}));
  t = Point{3, 4};
  v->handleSingleDrag(plat::ui::GestureRecognizerState::kEnded, &t);
  // The end places the view on its new coordinate again (to the pixel).
  EXPECT_NEAR(v->frame().x(), start.x() + 15, 1.0);
  EXPECT_NEAR(v->frame().y(), start.y() - 4, 1.0);
  // Only the end reports; the old state is never changed by a pan.
  EXPECT_EQ(adel->drags, (std::vector<std::pair<unsigned, unsigned>>{{4, 0}}));
  ExpectOnCoordinate(*v);
  EXPECT_EQ(Lines("drag UIGestureRecognizerStateEnded"), 1);
  v->handleSingleDrag(plat::ui::GestureRecognizerState::kCancelled, &t);
  EXPECT_EQ(v->dragState(), 3u);
  v->handleSingleDrag(plat::ui::GestureRecognizerState::kFailed, &t);
  EXPECT_EQ(v->dragState(), 4u);
}

TEST_F(AnnotationDragTest, OrganisationMapRoad) {
  ReusingPins();
  const std::vector<std::shared_ptr<ZMKPointAnnotation>> orgs = {At(100.5, 200.5, "一"), At(200.5, 300.5, "二"),
                                                                At(280.5, 450.5, "三")};
  for (const auto& o : orgs) map->addAnnotation(o);
  ASSERT_EQ(adel->names.size(), 3u);
  auto second = map->viewForAnnotation(orgs[1]);
  ASSERT_EQ(adel->Name(second), "pin2");
  calls.clear();

  // A tap on the pin opens its callout; the touch layer sees the touch
  // cancelled, so no map tap closes it after the double-tap wait.
  const Point onPin{Anchor(*second).x, Anchor(*second).y - 20};
  plat::ui::InjectTap(*window, onPin);
  Step(TapDetectingView::kSingleTapDelayMs + 50);
  ASSERT_TRUE(plat::dispatch::RunUntil([&] { return !map->tapDetectView()->singleTapPending(); }, 10000));
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(second->isSelected());
  auto bubble = second->paopaoView();
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->superview(), map->tapDetectView().get());
  EXPECT_EQ(Calls({"blank"}), std::vector<std::string>{});

  // A tap on the bubble reaches the delegate with that pin.
  calls.clear();
  const Rect b = bubble->frame();
  plat::ui::InjectTap(*window, Point{b.x() + b.width() / 2, b.y() + 20});
  EXPECT_EQ(Calls({"bubble"}), (std::vector<std::string>{"bubble pin2"}));

  // After a pan every view sits on its coordinate.
  plat::ui::InjectDrag(*window, Point{300, 600}, Point{220, 520}, 6);
  Step(100);
  map->updateMap();
  for (const auto& o : orgs) {
    auto v = map->viewForAnnotation(o);
    ASSERT_NE(v, nullptr);
    const Point p = map->convertCoordinate(o->coordinate(), nullptr);
    EXPECT_NEAR(Anchor(*v).x, p.x, 1.0);
    EXPECT_NEAR(Anchor(*v).y, p.y, 1.0);
  }
  EXPECT_LT(Anchor(*second).x, 200.5 - 40);  // the map moved

  // Clearing as the organisation map does, then the next view is a
  // prepared pin.
  map->removeAnnotations(map->annotations());
  EXPECT_TRUE(map->annotations().empty());
  auto reused = map->dequeueReusableAnnotationViewWithIdentifier(std::string("A"));
  ASSERT_NE(reused, nullptr);
  EXPECT_NE(dynamic_cast<ZMKPinAnnotationView*>(reused.get()), nullptr);
  EXPECT_EQ(reused->annotation(), nullptr);
  EXPECT_FALSE(reused->isSelected());
  EXPECT_EQ(reused->paopaoView(), nullptr);
  EXPECT_EQ(reused->superview(), nullptr);
}

}  // namespace
}  // namespace view_test
