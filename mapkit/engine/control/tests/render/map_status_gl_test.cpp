// Map status on real GL: the limit clamp, the zoom queries, the round trips
// between screen and map points, drags, taps and touches.
#include <cmath>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "platform/settings/settings.h"

namespace mapframe_test {
namespace {

using _zenmo_vi::CVRect;

class MapStatusGLTest : public MapFrameTest {};

// One case of the clamp test: the status to set, then the values expected after it. guard2 goes
// into iExtraB; when it is not 0, a negative overlook is flattened to 0.
struct ClampRow {
  const char* name;
  float level, rotation, overlook;
  int guard2;
  float wantLevel, wantRotation, wantOverlook;
};

TEST_F(MapStatusGLTest, StatusesAreClampedToTheLimit) {
  // The expected values show the rules. Level is held to 3..21. Rotation wraps into one turn, so
  // 370 becomes 10 and -10 becomes 350. Overlook may not rise above 0, and its floor depends on
  // the level: -45 at 15, -55 at 18 and -65 at 21. That is why -60 passes at 21 but is cut at 18.
  const ClampRow rows[] = {
      {"level 25", 25, 0, 0, 0, 21, 0, 0},
      {"level 1", 1, 0, 0, 0, 3, 0, 0},
      {"rotation 370", 10, 370, 0, 0, 10, 10, 0},
      {"rotation -10", 10, -10, 0, 0, 10, 350, 0},
      {"overlook -60 at 18", 18, 0, -60, 0, 18, 0, -55},
      {"overlook -60 at 15", 15, 0, -60, 0, 15, 0, -45},
      {"overlook -60 at 21", 21, 0, -60, 0, 21, 0, -60},
      {"overlook -70 at 21", 21, 0, -70, 0, 21, 0, -65},
      {"overlook 10", 12, 0, 10, 0, 12, 0, 0},
      {"negative overlook, second guarded word set", 12, 0, -30, 1, 12, 0, 0},
      {"negative overlook, second guarded word clear", 12, 0, -30, 0, 12, 0, -30},
  };
  for (const ClampRow& row : rows) {
    // Each row starts from level 11, which no row sets or expects, so every SetMapStatus below is
    // a real change and nothing carries over from the row before.
    Show(11, 0, 0, 0, 0);
    CMapStatus s = control->GetMapStatus();
    s.fLevel = row.level;
    s.fRotation = row.rotation;
    s.fOverlooking = row.overlook;
    s.iExtraB = row.guard2;
    control->SetMapStatus(s, 0, 0);
    // SetMapStatus writes the clamped level back into the caller's struct, so s is checked as well
    // as the status read from the control.
    EXPECT_FLOAT_EQ(s.fLevel, row.wantLevel) << row.name << ": clamped in place";
    const CMapStatus now = control->GetMapStatus();
    EXPECT_FLOAT_EQ(now.fLevel, row.wantLevel) << row.name;
    EXPECT_FLOAT_EQ(now.fRotation, row.wantRotation) << row.name;
    EXPECT_FLOAT_EQ(now.fOverlooking, row.wantOverlook) << row.name;
    driver->Step(16);
  }

  // The centre. Zooming in clamps only the centre into the bound.
  const tagMapLimit limit = control->GetMapLimit();
  Show(12, 0, 0, 0, 0);
  CMapStatus in = control->GetMapStatus();
  in.fLevel = 13;
  // Map y grows upwards, so bottom minus 5e6 lies below the bound. Both coordinates are out of
  // range and must land exactly on the bound's corner.
  in.ptCenter = {limit.nBoundRight + 5e6, limit.nBoundBottom - 5e6};
  control->SetMapStatus(in, 0, 0);
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.x, limit.nBoundRight);
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.y, limit.nBoundBottom);

  // Zooming out keeps the visible quadrangle (the one the status holds)
  // inside: the centre comes in by at least its half width.
  Show(12, 0, 0, 0, 0);
  CMapStatus out = control->GetMapStatus();
  // out is a copy whose level and centre are edited by hand, so its mapRound is still the level 12
  // quadrangle. The clamp works with that one, hence the half width is taken here, before the
  // level changes.
  const CVRect quad12 = out.mapRound.GetBound();
  out.fLevel = 11;
  out.ptCenter = {limit.nBoundRight - 10.0, 0};
  control->SetMapStatus(out, 0, 0);
  // Only an upper limit is checked: the centre may come in further than half the old width, but
  // not less. The 1.0 allows for rounding to whole map units.
  EXPECT_LE(control->GetMapStatus().ptCenter.x, limit.nBoundRight - (quad12.right - quad12.left) / 2 + 1.0);
  driver->Step(16);

  // Panning at one level keeps the whole view inside, flush with the bound.
  Show(12, 0, 0, 0, 0);
  CMapStatus pan = control->GetMapStatus();
  // The centre itself is inside the bound by 10 units, so a clamp of the centre alone would leave
  // it there and the view would hang over the right and top edges.
  pan.ptCenter = {limit.nBoundRight - 10.0, limit.nBoundTop - 10.0};
  control->SetMapStatus(pan, 0, 0);
  driver->Step(16);
  const CVRect bound = control->GetMapStatus().mapRound.GetBound();
  EXPECT_NEAR(bound.right, limit.nBoundRight, 2);
  EXPECT_NEAR(bound.top, limit.nBoundTop, 2);

  // A view wider than the bound holds the bound inside the view.
  tagMapLimit small = limit;
  small.nBoundLeft = 0;
  small.nBoundRight = 1000;
  small.nBoundBottom = 0;
  small.nBoundTop = 1000;
  control->SetMapLimit(small);
  Show(10, 0, 0, 0, 0);
  CMapStatus wide = control->GetMapStatus();
  // The bound is only 1000 units wide and the asked centre is 50000, so the view cannot fit
  // inside. The rule turns round: the view's left edge must be at or before 0 and its right edge
  // at or past 1000.
  wide.ptCenter = {50000, 500};
  control->SetMapStatus(wide, 0, 0);
  driver->Step(16);
  const CVRect view = control->GetMapStatus().mapRound.GetBound();
  EXPECT_LE(view.left, small.nBoundLeft + 1);
  EXPECT_GE(view.right, small.nBoundRight);
  EXPECT_EQ(control->GetMapLimit().nBoundRight, 1000) << "the clamp wrote no limit back";
}

TEST_F(MapStatusGLTest, EqualStatusesPostNothingAndOthersAskForAFrame) {
  Show(12, 0, 0, 1000, 1000);
  // Take empties the record of delivered messages, so those caused by Show are not counted below.
  driver->Take();
  CMapStatus same = control->GetMapStatus();
  control->SetMapStatus(same, 0, 0);
  driver->Step(16);
  EXPECT_TRUE(driver->Take().empty());

  CMapStatus moved = control->GetMapStatus();
  moved.ptCenter.x += 100;
  control->SetMapStatus(moved, 0, 0);
  // Only the message queue is run here, not a frame, so the change flag below is read before the
  // new status has been drawn.
  plat::dispatch::RunUntilIdle();
  const auto seen = driver->Take();
  EXPECT_EQ(Count(seen, 41, 1, 0), 1);
  EXPECT_EQ(Count(seen, 39, 1), 1);
  EXPECT_EQ(control->GetStatusChanged(), 1);
}

TEST_F(MapStatusGLTest, SetMapModeStopsTheAnimation) {
  Show(12, 0, 0, 0, 0);
  CMapStatus target = control->GetMapStatus();
  target.fLevel = 14;
  control->SetMapStatus(target, 1, 1000);
  ASSERT_EQ(control->IsAnimationRunning(), 1);
  // No frame for a while: the loop counts as stalled and is restarted.
  FrameDriver::Pass(1500);
  // The 1500 ms are longer than the 1000 ms move, yet the animation must still count as running:
  // time passing without frames does not finish it. Only the mode change below may stop it.
  driver->Take();
  EXPECT_EQ(control->SetMapMode(1), 1) << "the same mode changes nothing";
  EXPECT_EQ(control->IsAnimationRunning(), 1);
  EXPECT_EQ(control->SetMapMode(2), 1);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  // The getter still answers 1 after SetMapMode(2) returned 1. What the call changes here is the
  // animation and the loop, which is asked to start again with 39/1/10000 because more than a
  // second passed without a frame.
  EXPECT_EQ(control->GetMapMode(), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(driver->Take(), 39, 1, 10000), 1);
}

TEST_F(MapStatusGLTest, ZoomQueries) {
  plat::settings::Set("device.screen_scale", 2);
  // Level 12 doubles as the fallback: a query that cannot compute a level answers the current one.
  // A wanted 12 below therefore means that the query gave up.
  Show(12, 0, 0, 0, 0);
  auto pt = [](int x, int y) { return CVPoint(x, y); };
  // s = 1: a quarter of the window fits at level 20.
  struct Row {
    const char* name;
    // Selects which of the three zoom queries the loop calls with a and b.
    int form;  // 0 plain, 1 margins, 2 in size 400 x 800
    CVPoint a, b;
    float want;
  };
  // Each doubling of the extent beyond what fits at level 20 costs one level, and the tighter axis
  // decides. With margins 40 x 25 fits, so 160 / 40 = 4 gives 20 - 2 = 18 and 200 / 25 = 8 gives
  // 17. In size 400 x 800 the quarter is 100 x 200, so 800 / 100 = 8 gives 17. The row beyond the
  // minimum spans 4000000000, more than a 32-bit int holds, and must still end at 3. With dx = 0
  // the first two forms give up, while the third does so only when both extents are 0.
  const Row rows[] = {
      {"quarter window", 0, pt(0, 0), pt(50, 75), 20},
      {"twice that", 0, pt(10, 10), pt(110, 160), 19},
      {"reversed corners", 0, pt(110, 160), pt(10, 10), 19},
      {"mixed extents", 0, pt(0, 0), pt(50, 150), 19},
      {"dx = 0", 0, pt(5, 0), pt(5, 100), 12},
      {"beyond the minimum", 0, pt(-2000000000, -2000000000), pt(2000000000, 2000000000), 3},
      {"margins: fits", 1, pt(0, 0), pt(40, 25), 20},
      {"margins: x halved twice", 1, pt(0, 0), pt(160, 25), 18},
      {"margins: y halved three times", 1, pt(0, 0), pt(40, 200), 17},
      {"margins: dx = 0", 1, pt(0, 0), pt(0, 25), 12},
      {"in size: fits", 2, pt(0, 0), pt(100, 200), 20},
      {"in size: x halved three times", 2, pt(0, 0), pt(800, 200), 17},
      {"in size: dx = 0 still counts", 2, pt(0, 0), pt(0, 400), 19},
      {"in size: the same point", 2, pt(7, 7), pt(7, 7), 12},
  };
  for (const Row& r : rows) {
    float got = 0;
    if (r.form == 0) got = control->GetZoomLevelToBound(r.a, r.b);
    if (r.form == 1) got = control->GetZoomLevelToBoundWithMargins(r.a, r.b);
    if (r.form == 2) got = control->GetZoomLevelToBoundInSize(r.a, r.b, 400, 800);
    EXPECT_FLOAT_EQ(got, r.want) << r.name;
  }
  // A target width of 0 makes the in-size form fall back to the current level as well.
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBoundInSize(pt(0, 0), pt(100, 200), 0, 800), 12);

  // Without a DPI scale (Init without "fdpi") nothing is divided by it.
  _zenmo_vi::BGLSetDpiScale(0);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBound(pt(0, 0), pt(50, 75)), 12);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBoundWithMargins(pt(0, 0), pt(40, 25)), 12);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBoundInSize(pt(0, 0), pt(100, 200), 400, 800), 12);
  // The scale is global. It must be back at 1 before the next checks, or their 12 would come from
  // the missing scale and not from the empty window.
  _zenmo_vi::BGLSetDpiScale(1);

  // An empty window.
  CMapStatus empty = control->GetMapStatus();
  // The plain and margin forms take the window from the status, so an empty winRound is enough to
  // make them fall back. The in-size form gets its size as arguments.
  empty.winRound = CVRect(0, 0, 0, 0);
  control->SetMapStatus(empty, 0, 0);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBound(pt(0, 0), pt(50, 75)), 12);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBoundWithMargins(pt(0, 0), pt(40, 25)), 12);
}

TEST_F(MapStatusGLTest, ScreenAndMapPointsRoundTrip) {
  struct View {
    float level, rotation, overlook;
  };
  std::vector<View> views;
  // Four levels, three rotations and two overlooks make 24 views. The three added after them use
  // -65, which the clamp allows at level 21 but not at 18, where it stops at -55.
  for (float level : {3.0f, 11.5f, 18.0f, 21.0f})
    for (float rotation : {0.0f, 45.0f, 300.0f})
      for (float overlook : {0.0f, -30.0f}) views.push_back({level, rotation, overlook});
  for (float rotation : {0.0f, 45.0f, 300.0f}) views.push_back({21, rotation, -65});

  for (const View& v : views) {
    // An integer centre: GeoToScreenInt truncates it.
    Show(v.level, v.rotation, v.overlook, 12958160, 4825923);
    const CMapStatus s = control->GetMapStatus();
    // Had the clamp changed the level, the name built below would describe a view that was not
    // tested.
    ASSERT_FLOAT_EQ(s.fLevel, v.level);
    const int sky = control->GetSkyLineHeight();
    if (v.overlook < -55) {
      EXPECT_GT(sky, 0) << "the sky shows at " << v.overlook;
    } else {
      EXPECT_EQ(sky, 0);
    }
    const std::string name = std::to_string(v.level) + "/" + std::to_string(v.rotation) + "/" +
                             std::to_string(v.overlook);
    for (int x : {5, kWidth / 2, kWidth - 5}) {
      // The samples start 20 px under the sky line because a point above it has no ground
      // position. Without sky the rows are 20, the middle and 5 px from the bottom.
      for (int y : {sky + 20, (sky + kHeight) / 2, kHeight - 5}) {
        double geo[2] = {0, 0};
        ASSERT_EQ(control->ScreenToGeo(CVPoint(x, y), geo), 1) << name << " at " << x << "," << y;
        double back[2] = {0, 0};
        ASSERT_EQ(control->GeoToScreen(back, geo[0], geo[1]), 1) << name;
        EXPECT_NEAR(back[0], x, 0.5) << name << " at " << x << "," << y;
        EXPECT_NEAR(back[1], y, 0.5) << name << " at " << x << "," << y;
        // The integer form against the float form of the same map point.
        const CVPoint mp(static_cast<int>(geo[0]), static_cast<int>(geo[1]));
        // The integer form is compared with the float form of the same truncated point, not with x
        // and y. At level 21 a pixel covers 2^(18 - 21) = 1/8 map unit, so dropping a fraction of
        // a unit can move the point by several pixels.
        int ints[2] = {0, 0};
        double floats[2] = {0, 0};
        ASSERT_EQ(control->GeoToScreenInt(mp, ints), 1) << name;
        ASSERT_EQ(control->GeoToScreen(floats, mp.x, mp.y), 1) << name;
        EXPECT_NEAR(ints[0], floats[0], 1.0) << name;
        EXPECT_NEAR(ints[1], floats[1], 1.0) << name;
      }
    }
    // The quadrangle is the window's corners on the ground.
    auto corner = [&](int x, int y, const CVPoint& got, const char* which) {
      // The quadrangle's corners are integer points while ScreenToGeo gives doubles, so up to 1.5
      // units of difference is accepted.
      double g[2] = {0, 0};
      ASSERT_EQ(control->ScreenToGeo(CVPoint(x, y), g), 1) << name << " " << which;
      EXPECT_NEAR(got.x, g[0], 1.5) << name << " " << which;
      EXPECT_NEAR(got.y, g[1], 1.5) << name << " " << which;
    };
    corner(0, kHeight, s.mapRound.lb, "lb");
    // The upper corners are taken at the sky line, not at y = 0: with sky in view the window's own
    // top corners meet no ground.
    corner(0, sky, s.mapRound.lt, "lt");
    corner(kWidth, kHeight, s.mapRound.rb, "rb");
    corner(kWidth, sky, s.mapRound.rt, "rt");

    if (v.overlook < -55) {
      // Marker values: a failed ScreenToGeo must return 0 and leave the output array as it was.
      double out[2] = {-7, -9};
      EXPECT_EQ(control->ScreenToGeo(CVPoint(kWidth / 2, 1), out), 0) << name << ": a sky point";
      EXPECT_EQ(out[0], -7);
      EXPECT_EQ(out[1], -9);
    }
  }
}

TEST_F(MapStatusGLTest, DragMovesTheGroundUnderTheFinger) {
  // A rotated and tilted view, so that the drag cannot pass by merely shifting the centre along
  // one axis.
  Show(16, 30, -20, 1e6, 2e6);
  driver->Take();
  const CVPoint from(60, 200), to(140, 120);
  // The ground point under the first position is kept. After the drag and a frame, the same point
  // must project to the second position within half a pixel.
  double ground[2];
  ASSERT_EQ(control->ScreenToGeo(from, ground), 1);
  control->DragMap(from, to, 0, 300, 0);
  plat::dispatch::RunUntilIdle();
  auto seen = driver->Take();
  EXPECT_EQ(Count(seen, 41, 1, 0), 1);
  // With the slot asleep, code 103 goes out as a start, 39/1, carrying 103 as its lParam.
  EXPECT_EQ(Count(seen, 39, 1, 103), 1) << "the loop was asleep";
  driver->Step(16);
  double screen[2];
  ASSERT_EQ(control->GeoToScreen(screen, ground[0], ground[1]), 1);
  EXPECT_NEAR(screen[0], to.x, 0.5);
  EXPECT_NEAR(screen[1], to.y, 0.5);

  // Equal points post the same and keep the centre; the third guarded word
  // is cleared.
  CMapStatus marked = control->GetMapStatus();
  marked.iExtraC = 7;
  // An equal status is dropped, so the centre is moved by one unit to make sure this one is taken.
  marked.ptCenter.x += 1;
  control->SetMapStatus(marked, 0, 0);
  driver->Step(16);
  // Proves that 7 was stored, so that the 0 found later must come from the drag.
  ASSERT_EQ(control->GetMapStatus().iExtraC, 7);
  driver->Take();
  const CMapStatus before = control->GetMapStatus();
  control->DragMap(to, to, 0, 300, 0);
  plat::dispatch::RunUntilIdle();
  seen = driver->Take();
  EXPECT_EQ(Count(seen, 41, 1, 0), 1);
  EXPECT_EQ(Count(seen, 39, 1, 103), 1);
  const CMapStatus after = control->GetMapStatus();
  EXPECT_DOUBLE_EQ(after.ptCenter.x, before.ptCenter.x);
  EXPECT_DOUBLE_EQ(after.ptCenter.y, before.ptCenter.y);
  EXPECT_EQ(after.iExtraC, 0);
  driver->Step(16);

  // A point in the sky changes nothing.
  Show(21, 0, -65, 1e6, 2e6);
  driver->Take();
  const CMapStatus high = control->GetMapStatus();
  // The drag starts in the sky, where there is no ground point to carry to the end position, so
  // the status stays and no 41 is posted.
  control->DragMap(CVPoint(kWidth / 2, 1), CVPoint(kWidth / 2, 200), 0, 300, 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(driver->Take(), 41), 0);
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.y, high.ptCenter.y);
}

TEST_F(MapStatusGLTest, DragsCanMoveEveryControlAndWaitForAnotherAnimation) {
  FrameDriver* second = SecondControl();
  CVMapControl* other = second->Control();
  Show(15, 0, 0, 5e5, 5e5);
  CMapStatus s = other->GetMapStatus();
  s.fLevel = 15;
  s.ptCenter = {7e5, 7e5};
  // The second control is set directly to another centre. The same pixel then lies over different
  // ground in each control, and each is checked against its own point, g1 or g2.
  other->SetMapStatus(s, 0, 0);
  FrameDriver::Step(Drivers(), 16);
  CountingLayer* layer = AddLayer(control, 1);
  // The layer is ready to answer a hit from the start, so the 0 during the other control's
  // animation can only mean that it was not asked.
  layer->SetHits(1, {{3, 1}});

  const CVPoint from(100, 100), to(120, 150);
  double g1[2], g2[2];
  ASSERT_EQ(control->ScreenToGeo(from, g1), 1);
  ASSERT_EQ(other->ScreenToGeo(from, g2), 1);
  // The last argument, 1, extends the drag to the second control; the other drags in this test
  // file pass 0.
  control->DragMap(from, to, 0, 300, 1);
  FrameDriver::Step(Drivers(), 16);
  double p[2];
  ASSERT_EQ(control->GeoToScreen(p, g1[0], g1[1]), 1);
  EXPECT_NEAR(p[0], to.x, 0.5);
  EXPECT_NEAR(p[1], to.y, 0.5);
  ASSERT_EQ(other->GeoToScreen(p, g2[0], g2[1]), 1);
  EXPECT_NEAR(p[0], to.x, 0.5) << "allControls moved the second control too";
  EXPECT_NEAR(p[1], to.y, 0.5);

  // While the other control animates, this one's gestures do nothing.
  CMapStatus target = other->GetMapStatus();
  target.fLevel = 17;
  other->SetMapStatus(target, 1, 1000);
  ASSERT_EQ(other->IsAnimationRunning(), 1);
  driver->Take();
  const CMapStatus before = control->GetMapStatus();
  control->DragMap(from, to, 0, 300, 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(driver->Take().empty());
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.x, before.ptCenter.x);
  CVBundle result;
  EXPECT_EQ(control->HitTest(AllLayers(), &from, &result, 10), 0);
  EXPECT_TRUE(layer->HitPoints().empty());
  control->MouseEvent(1, 2, 3);
  EXPECT_TRUE(layer->MouseEvents().empty());

  other->StopAnimation();
  // The same calls now get through, which shows that the other control's animation was what held
  // them back.
  EXPECT_EQ(control->HitTest(AllLayers(), &from, &result, 10), 1);
  control->MouseEvent(1, 2, 3);
  ASSERT_EQ(layer->MouseEvents().size(), 1u);
  // The third argument of MouseEvent reaches the layer as the event's type.
  EXPECT_EQ(layer->MouseEvents()[0].type, 3);
  layer->SetShow(0);
  control->MouseEvent(4, 5, 6);
  EXPECT_EQ(layer->MouseEvents().size(), 1u) << "hidden layers get no touches";
}

TEST_F(MapStatusGLTest, HitTestKeepsTheNearestItemOfTheLatestLayer) {
  Show(16, 0, 0, 1e6, 1e6);
  CountingLayer* a = AddLayer(control, 1);
  CountingLayer* b = AddLayer(control, 2);
  using Hits = std::vector<CountingLayer::HitItem>;
  // What one layer will reply: its return value, its items as distance and layer number, and
  // whether its bundle has a dataset at all. A missing dataset and an empty one are separate
  // cases.
  struct Layer {
    int answer;
    Hits items;
    bool dataset;
  };
  struct Row {
    const char* name;
    Layer a, b;
    int want;        // HitTest's result
    int wantLayer;   // whose bundle the result holds (0: untouched)
  };
  // A layer replaces the best so far when its nearest item is at most as far away, so 10 against
  // 10 goes to layer 2, while 4 against 10 stays with layer 1. Of the items 20 and 3, the 3 counts
  // and beats 9. The distance -1 stands for a huge one, as an unsigned number would read it, and
  // is still accepted when nothing else answers.
  const Row rows[] = {
      {"equal distances: the later layer", {1, {{10, 1}}, true}, {1, {{10, 2}}, true}, 1, 2},
      {"a nearer item wins", {1, {{4, 1}}, true}, {1, {{10, 2}}, true}, 1, 1},
      {"a nearer later item wins", {1, {{9, 1}}, true}, {1, {{20, 2}, {3, 2}}, true}, 1, 2},
      {"an answer of 0 is skipped", {1, {{9, 1}}, true}, {0, {{1, 2}}, true}, 1, 1},
      {"no dataset is skipped", {1, {{9, 1}}, true}, {1, {}, false}, 1, 1},
      {"an empty dataset is skipped", {1, {}, true}, {1, {{50, 2}}, true}, 1, 2},
      {"a huge distance still counts", {1, {{-1, 1}}, true}, {0, {}, true}, 1, 1},
      {"nobody", {0, {}, true}, {1, {}, false}, 0, 0},
  };
  const CVPoint tap(kWidth / 2, kHeight / 2);
  double g[2];
  ASSERT_EQ(control->ScreenToGeo(tap, g), 1);
  for (const Row& r : rows) {
    a->SetHits(r.a.answer, r.a.items, r.a.dataset);
    b->SetHits(r.b.answer, r.b.items, r.b.dataset);
    CVBundle result;
    // The marker tells a result left alone from one that was overwritten: it must survive when
    // nobody answers and be gone when a layer's bundle is copied in.
    result.SetInt(CVString("untouched"), 1);
    EXPECT_EQ(control->HitTest(AllLayers(), &tap, &result, 15), r.want) << r.name;
    const auto* items = result.GetBundleArray(CVString("dataset"));
    if (r.wantLayer == 0) {
      EXPECT_EQ(items, nullptr) << r.name;
      EXPECT_EQ(result.GetInt(CVString("untouched")), 1) << r.name;
    } else {
      ASSERT_NE(items, nullptr) << r.name;
      ASSERT_GT(items->GetSize(), 0) << r.name;
      EXPECT_EQ((*items)[0].GetInt(CVString("layer")), r.wantLayer) << r.name;
      EXPECT_FALSE(result.ContainsKey(CVString("untouched"))) << r.name << ": replaced by a copy";
    }
  }
  const CVPoint asked = a->HitPoints().back();
  // Layers are asked with the tap's map point cut to whole units, not with screen pixels.
  EXPECT_EQ(asked.x, static_cast<int>(g[0]));
  EXPECT_EQ(asked.y, static_cast<int>(g[1]));

  // The one-layer form answers what that layer answers.
  a->SetHits(1, {{99, 5}});
  CVBundle one;
  // The item's distance of 99 is well over the 15 passed in, yet the hit stands: this form hands
  // on the layer's answer and does not filter by distance.
  EXPECT_EQ(control->HitTest(a, &tap, &one, 15), 1);
  ASSERT_NE(one.GetBundleArray(CVString("dataset")), nullptr);
  EXPECT_EQ((*one.GetBundleArray(CVString("dataset")))[0].GetInt(CVString("dis")), 99);
  a->SetHits(0, {{99, 5}});
  EXPECT_EQ(control->HitTest(a, &tap, &one, 15), 0);

  // A point in the sky asks nobody.
  Show(21, 0, -65, 1e6, 1e6);
  // The view has changed to one with sky, and layer a would answer 1 if asked. Unchanged counts
  // therefore show that HitTest returned before reaching the layers.
  const size_t askedA = a->HitPoints().size(), askedB = b->HitPoints().size();
  a->SetHits(1, {{1, 1}});
  const CVPoint sky(kWidth / 2, 1);
  CVBundle none;
  EXPECT_EQ(control->HitTest(AllLayers(), &sky, &none, 15), 0);
  EXPECT_EQ(a->HitPoints().size(), askedA);
  EXPECT_EQ(b->HitPoints().size(), askedB);
}

TEST_F(MapStatusGLTest, HitTestGivesUpWhileAFrameHoldsTheLockForASecond) {
  Show(16, 0, 0, 1e6, 1e6);
  CountingLayer* layer = AddLayer(control, 1);
  layer->SetHits(1, {{1, 1}});
  layer->Block();
  // A GL context can be current on only one thread at a time, so the main thread gives it up
  // before the frame thread draws, and takes it back after that thread has released it and been
  // joined.
  driver->ReleaseCurrent();
  driver->SetDrawFlag(true);
  std::thread frame([&] {
    driver->Tick();
    driver->ReleaseCurrent();
  });
  // The tap may start only once the frame is stuck inside the layer's draw and holds the lock;
  // otherwise the tap could get the lock first and answer at once.
  ASSERT_TRUE(layer->WaitBlocked());

  // -1 means no answer yet, which keeps a tap still waiting apart from one that gave up with 0.
  std::atomic<int> answer{-1};
  std::thread tap([&] {
    const CVPoint p(kWidth / 2, kHeight / 2);
    CVBundle result;
    answer = control->HitTest(AllLayers(), &p, &result, 15);
  });
  // The clock is moved only after the tap has begun its wait. Moved earlier, the 999 ms would not
  // count towards the time-out and the last step of 1 ms would not complete the full second.
  ASSERT_TRUE(FrameDriver::Settle(1)) << "the tap waits on the clock";
  plat::Clock::Advance(999);
  ASSERT_TRUE(FrameDriver::Settle(1));
  EXPECT_EQ(answer.load(), -1) << "still waiting after 999 ms";
  plat::Clock::Advance(1);
  // The tap is joined before the layer is unblocked, so its 0 comes from the time-out while the
  // frame still holds the lock.
  tap.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(layer->HitPoints().empty());
  layer->Unblock();
  frame.join();
  driver->Gl().MakeCurrent();
}

}  // namespace
}  // namespace mapframe_test
