// The annotation view on its own: sizing round the anchor, offsets and the
// notices they post, reuse, the pin colours and the models.
#include "mapkit/view/tests/annotation_fixture.h"
#include "platform/settings/settings.h"

namespace view_test {
namespace {

using plat::ui::Point;
using plat::ui::Rect;

// Makes an opaque white picture of w by h pixels, four bytes to a pixel. The cast comes before the
// multiplication, so the byte count is worked out in size_t and not in int.
std::shared_ptr<const plat::ui::Image> Pixels(int w, int h, double scale = 1) {
  plat::graphics::Image bitmap;
  bitmap.width = w;
  bitmap.height = h;
  bitmap.rgba.assign(static_cast<size_t>(w) * h * 4, 0xFF);
  return plat::ui::Image::FromBitmap(std::move(bitmap), scale);
}

TEST_F(AnnotationTest, ImageSizesTheViewRoundItsAnchor) {
  struct Row {
    const char* name;
    double nativeScale;  // 0: none, the screen's plain scale 2
    std::shared_ptr<const plat::ui::Image> image;
    Point offset;
    Rect want;
  } rows[] = {
      // Anchor (105, 205): frame (100, 200, 10, 10) less offset (0, 0).
      {"scale 2", 0, Pixels(60, 90), {0, 0}, {90, 182.5, 30, 45}},
      // The image's own scale does not count: its pixels over the screen's.
      {"image at 3x", 0, Pixels(60, 90, 3), {0, 0}, {90, 182.5, 30, 45}},
      {"scale 2.6 counts 2", 2.1, Pixels(60, 90), {0, 0}, {90, 182.5, 30, 45}},
      // Anchor (105, 215) with offset (0, -10): the new frame keeps it.
      {"with offset", 0, Pixels(60, 90), {0, -10}, {90, 182.5, 30, 45}},
      {"odd pixels", 0, Pixels(31, 45), {3, 0}, {97.25, 193.75, 15.5, 22.5}},
      {"none", 0, nullptr, {0, 0}, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The setting is written in each row, 0 included, so that a native scale from one row does not
    // carry over to the next.
    plat::settings::Set("device.screen_native_scale", r.nativeScale);
    auto v = ZMKAnnotationView::initWithAnnotation(nullptr, "A");
    // The offset goes in before the frame: SetFrame then fixes the frame outright, and setImage
    // starts from known values for both.
    v->setCenterOffset(r.offset);
    v->SetFrame(Rect{100, 200, 10, 10});
    v->setImage(r.image);
    // A null image gives the empty rectangle, origin included, so the anchor is not kept in that
    // case.
    EXPECT_EQ(v->frame(), r.want);
    EXPECT_EQ(v->image(), r.image);
  }
}

// Sets down the state that the other tests start from. A view without a picture has no size, and
// its background is white with alpha 0, which is clear.
TEST_F(AnnotationTest, NewViewDefaults) {
  auto a = Marker(1, 2);
  auto v = ZMKAnnotationView::initWithAnnotation(a, "A");
  EXPECT_EQ(v->frame(), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(v->annotation(), a);
  EXPECT_EQ(v->reuseIdentifier(), "A");
  EXPECT_TRUE(v->isEnabled());
  EXPECT_TRUE(v->canShowCallout());
  EXPECT_FALSE(v->isSelected());
  EXPECT_FALSE(v->isDraggable());
  EXPECT_FALSE(v->enabled3D());
  EXPECT_EQ(v->dragState(), 0u);
  EXPECT_EQ(v->backgroundColor(), (plat::ui::Color{1, 1, 1, 0}));
  EXPECT_NE(v->tapRecognizer(), nullptr);
  // The long press recogniser comes with setDraggable(true), unlike the tap recogniser, which is
  // there from the start.
  EXPECT_EQ(v->dragRecognizer(), nullptr);
}

// The rows share one view and build on each other: the third row expects no notice because the
// second has already set (0, -5). Changing their order changes the expected counts.
TEST_F(AnnotationTest, OffsetsPostOnlyWhenTheyChange) {
  KitNotes notes;
  auto v = ZMKAnnotationView::initWithAnnotation(nullptr, "A");
  struct Row {
    const char* name;
    std::function<void()> change;
    int centreNotes;
  } rows[] = {
      {"centre unchanged", [&] { v->setCenterOffset(Point{0, 0}); }, 0},
      {"centre changed", [&] { v->setCenterOffset(Point{0, -5}); }, 1},
      {"centre set again", [&] { v->setCenterOffset(Point{0, -5}); }, 0},
      {"callout unchanged", [&] { v->setCalloutOffset(Point{0, 0}); }, 0},
      {"callout changed", [&] { v->setCalloutOffset(Point{3, 3}); }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Drops the notices of the row before, so that the size below counts this row's change alone.
    notes.Clear();
    r.change();
    // Counts the recorded notices whatever their names, so a callout offset that posted something
    // under another name would fail here too.
    EXPECT_EQ(static_cast<int>(notes.seen.size()), r.centreNotes);
    if (r.centreNotes == 1) {
      EXPECT_EQ(notes.seen[0], kZMKNotificationUptateAnnotationCenterOffset);
      // The notice names its view by address in the info, not by the notice's name alone.
      EXPECT_EQ(notes.infos[0]["view"], Address(v.get()));
    }
  }
}

// The callout offset shifts a bubble that is already up, but not before the view is selected.
TEST_F(AnnotationTest, CalloutOffsetMovesTheShownBubble) {
  auto v = ZMKAnnotationView::initWithAnnotation(nullptr, "A");
  auto bubble = ZMKActionPaopaoView::init();
  bubble->setText("Title", std::nullopt);
  bubble->showAtPoint(Point{100, 100});
  // The place before an offset is applied; the later frames are measured from it.
  const Rect at0 = bubble->frame();
  v->setPaopaoView(bubble);
  // Not selected: the bubble stays.
  v->setCalloutOffset(Point{4, 4});
  EXPECT_EQ(bubble->frame(), at0);
  // Puts the offset back to zero while the view is still unselected, so that the moves after the
  // selection start from at0.
  v->setCalloutOffset(Point{0, 0});
  v->setSelected(true);
  v->setCalloutOffset(Point{5, 5});
  v->setCalloutOffset(Point{10, 10});
  // Two moves to 5 and then 10 end at 10, not at 15: a new offset replaces the old one and does
  // not add to it.
  EXPECT_EQ(bubble->frame(), (Rect{at0.x() + 10, at0.y() + 10, at0.width(), at0.height()}));
}

// Reuse drops what belongs to one annotation and keeps how the view was set up, so a caller that
// reuses a view must itself reset a picture, offset or callout switch it does not want.
TEST_F(AnnotationTest, PrepareForReuseClearsOnlyTheModelSelectionAndBubble) {
  KitNotes notes;
  auto v = ZMKAnnotationView::initWithAnnotation(Marker(1, 2), "A");
  v->setImage(Pixels(60, 90));
  v->setCenterOffset(Point{0, -22.5});
  v->setSelected(true);
  v->setPaopaoView(ZMKActionPaopaoView::init());
  // False is not the default, so a reset to the defaults would show in the last check.
  v->setCanShowCallout(false);
  // The set-up changed the centre offset, which posts a notice. Clearing here leaves the list to
  // prepareForReuse alone.
  notes.Clear();
  v->prepareForReuse();
  EXPECT_EQ(v->annotation(), nullptr);
  EXPECT_FALSE(v->isSelected());
  EXPECT_EQ(v->paopaoView(), nullptr);
  EXPECT_TRUE(notes.seen.empty());
  EXPECT_NE(v->image(), nullptr);
  EXPECT_EQ(v->centerOffset(), (Point{0, -22.5}));
  EXPECT_FALSE(v->canShowCallout());
}

TEST_F(AnnotationTest, DraggableKeepsAtMostOneRecogniser) {
  auto v = ZMKAnnotationView::initWithAnnotation(nullptr, "A");
  // Counts the long press recognisers by type, since the view's list can hold others, such as its
  // tap recogniser.
  auto count = [&] {
    int n = 0;
    for (const auto& r : v->gestureRecognizers())
      n += dynamic_cast<plat::ui::LongPressGestureRecognizer*>(r.get()) ? 1 : 0;
    return n;
  };
  v->setDraggable(true);
  // Setting the same value twice must not add a second recogniser, or one press would be reported
  // twice.
  v->setDraggable(true);
  EXPECT_EQ(count(), 1);
  // A drag starts after a press of one second.
  EXPECT_EQ(v->dragRecognizer()->minimumPressDuration(), 1.0);
  v->setDraggable(false);
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(v->isDraggable());
}

// The stored size was taken for the old picture, so a new picture must empty it; a kept 30 x 45
// would not fit the 40 x 40 pixels set here.
TEST_F(AnnotationTest, NewImageDropsTheStoredThreeDimensionalSize) {
  auto v = ZMKAnnotationView::initWithAnnotation(nullptr, "A");
  v->setAnnotationViewFrameSize(ZMKAnnotationView::FrameSize{30, 45});
  v->setImage(Pixels(40, 40));
  EXPECT_FALSE(v->annotationViewFrameSize().has_value());
}

// A change of pin colour swaps the picture and must leave size, offset and anchor as they were, or
// the pin would jump on the map.
TEST_F(AnnotationTest, PinColours) {
  const plat::ui::Size pin{30, 45};  // 60 x 90 pixels at scale 2
  auto p = ZMKPinAnnotationView::initWithAnnotation(nullptr, "P");
  EXPECT_EQ(p->frame().size, pin);
  // Half the height of 45, upwards: this puts the middle of the picture's bottom edge on the
  // coordinate.
  EXPECT_EQ(p->centerOffset(), (Point{0, -22.5}));
  EXPECT_EQ(p->pinColor(), 0u);
  EXPECT_FALSE(p->animatesDrop());
  // Moves the pin away from the origin, so that an anchor lost on a colour change cannot pass by
  // being near zero. The centre (115, 222.5) less the offset (0, -22.5) is (115, 245).
  p->SetFrame(Rect{100, 200, 30, 45});
  const Point anchor = Anchor(*p);
  // The row for 3 comes right after the row for 1 and still expects 1, so a colour outside 0 to 2
  // does not show up as the pin's colour.
  struct Row {
    ZMKPinAnnotationColor colour;
    ZMKPinAnnotationColor want;
    int image;  // which pin's picture shows
  } rows[] = {{1, 1, 1}, {3, 1, 1}, {2, 2, 2}, {0, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.colour);
    p->setPinColor(r.colour);
    EXPECT_EQ(p->pinColor(), r.want);
    // Stops the test here when there is no picture, as the lines below read its bitmap.
    ASSERT_NE(p->image(), nullptr);
    // The picture's tip pixel tells which one shows.
    const plat::graphics::Image& b = p->image()->bitmap();
    // Row 89 is the last of 90 and column 30 the middle of 60. With a width of 60 the index is (89
    // x 60 + 30) x 4 = 21480.
    const size_t tip = (static_cast<size_t>(89) * b.width + 30) * 4;
    const uint32_t c = mapview_testing::PinColour(r.image).tip;
    // The expected colour is packed with its first channel in the low byte, so the bytes are taken
    // by shifts of 0, 8 and 16 bits.
    EXPECT_EQ(b.rgba[tip], c & 0xFF);
    EXPECT_EQ(b.rgba[tip + 1], (c >> 8) & 0xFF);
    EXPECT_EQ(b.rgba[tip + 2], (c >> 16) & 0xFF);
    EXPECT_EQ(p->frame().size, pin);
    EXPECT_EQ(Anchor(*p), anchor);
    EXPECT_EQ(p->centerOffset(), (Point{0, -22.5}));
  }
}

TEST_F(AnnotationTest, Models) {
  ZMKShape shape;
  // The plain shape ignores the call: both values stay 0. The marker below does take a new
  // coordinate, and says so through respondsToSetCoordinate.
  shape.setCoordinate(CLLocationCoordinate2D{10, 20});
  EXPECT_EQ(shape.coordinate().latitude, 0);
  EXPECT_EQ(shape.coordinate().longitude, 0);
  EXPECT_FALSE(shape.title().has_value());

  KitNotes notes;
  auto a = Marker(39.9, 116.4);
  EXPECT_TRUE(a->respondsToSetCoordinate());
  // The rows go on from the marker's own start (39.9, 116.4), so the first one is no change. A
  // change in longitude alone or latitude alone is enough for a notice, and the same coordinate
  // again posts none.
  struct Row {
    CLLocationCoordinate2D to;
    int posted;
  } rows[] = {{{39.9, 116.4}, 0}, {{39.9, 116.5}, 1}, {{40.0, 116.5}, 1}, {{40.0, 116.5}, 0}};
  for (const Row& r : rows) {
    notes.Clear();
    a->setCoordinate(r.to);
    EXPECT_EQ(notes.Count(kZMKNotificationUptateAnnotationCoordinate), r.posted);
    if (r.posted) {
      // Unlike the centre offset notice, this one carries no info.
      EXPECT_TRUE(notes.infos[0].is_null());
    }
    EXPECT_EQ(a->coordinate().longitude, r.to.longitude);
  }
  // Room for the address in decimal: 64 bits need at most 20 digits and the closing zero.
  char key[32];
  std::snprintf(key, sizeof key, "%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a.get())));
  // The key is the object's own address, so two markers alive at the same time have different keys
  // even at one coordinate.
  EXPECT_EQ(a->hashKey(), key);
}

}  // namespace
}  // namespace view_test
