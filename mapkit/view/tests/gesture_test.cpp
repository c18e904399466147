/*
 * Sends numeric touch and gesture messages to a surface's controller and checks what arrives at a
 * recording map control behind it. The fixture creates a surface at a chosen screen scale and
 * level, then clears the recorded calls so that just the effects of the messages remain. Touch
 * points travel packed in one integer and come out in scaled pixels. Zoom, rotation and tilt are
 * read back from the control's status, while hit tests are judged by the returned value and the
 * records kept in the controller's gesture object.
 */
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/view/tests/view_fixture.h"

namespace view_test {
namespace {

// Puts x in the low 16 bits and y in the high 16: Pack(10, 20) is 20 * 65536 + 10 = 1310730. x
// must lie in 0 to 65535, or it would spill into y. The shift is done unsigned so that a y of
// 32768 or more stays well defined.
int Pack(int x, int y) { return static_cast<int>(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 16)); }

class GestureTest : public ViewTest {
 protected:
  // A controller on a recording control at this scale and level.
  void Start(double scale, float level = 12) {
    // The scale is set before the surface exists, so its controller is built under this row's
    // scale.
    plat::settings::Set("device.screen_scale", scale);
    surface = Surface("s");
    control = Rec(surface);
    CMapStatus st;
    st.fLevel = level;
    st.winRound = _zenmo_vi::CVRect(0, 0, 750, 1334);
    control->status = st;
    // Setting up the surface may itself call the control; those calls must not mix with the ones a
    // test expects.
    control->calls.clear();
  }
  int Send(int type, int lParam, int wParam) { return surface->ctrl->handleMessage(type, lParam, wParam); }

  std::shared_ptr<TestSurface> surface;
  RecordingMapControl* control = nullptr;
};

// Points are multiplied by the screen scale but the fling speed is not: 50000 is capped at 20000
// at both scales. A drag runs from the previous point, whereas a fling starts again from the down
// point, 10,20 in the third row. Moves count only between a down and an up.
TEST_F(GestureTest, DragsFlingsAndTheirEdgesAtScalesOneAndTwo) {
  struct Row {
    const char* name;
    std::vector<std::array<int, 3>> messages;  // type, lParam, wParam
    std::vector<std::string> drags[2];         // at scale 1 and 2
  } rows[] = {
      {"move after down", {{4, 0, Pack(10, 20)}, {3, 0, Pack(100, 50)}},
       {{"DragMap 10,20 100,50 0 300 0"}, {"DragMap 20,40 200,100 0 300 0"}}},
      {"two moves go on from the last point", {{4, 0, Pack(10, 20)}, {3, 0, Pack(100, 50)}, {3, 0, Pack(110, 60)}},
       {{"DragMap 10,20 100,50 0 300 0", "DragMap 100,50 110,60 0 300 0"},
        {"DragMap 20,40 200,100 0 300 0", "DragMap 200,100 220,120 0 300 0"}}},
      {"fling from the down point, speed capped",
       {{4, 0, Pack(10, 20)}, {3, 0, Pack(100, 50)}, {34, 50000, Pack(300, 60)}},
       {{"DragMap 10,20 100,50 0 300 0", "DragMap 10,20 300,60 20000 1000 0"},
        {"DragMap 20,40 200,100 0 300 0", "DragMap 20,40 600,120 20000 1000 0"}}},
      {"slow fling keeps its speed", {{4, 0, Pack(1, 1)}, {34, 1500, Pack(2, 2)}},
       {{"DragMap 1,1 2,2 1500 1000 0"}, {"DragMap 2,2 4,4 1500 1000 0"}}},
      {"move without down", {{3, 0, Pack(100, 50)}}, {{}, {}}},
      {"move after up", {{4, 0, Pack(1, 1)}, {5, 0, Pack(1, 1)}, {3, 0, Pack(100, 50)}}, {{}, {}}},
      // Packed scaling would carry 40000 x 2 into y; each coordinate scales alone.
      {"wide x stays in x", {{4, 0, Pack(40000, 10)}, {3, 0, Pack(40001, 10)}},
       {{"DragMap 40000,10 40001,10 0 300 0"}, {"DragMap 80000,20 80002,20 0 300 0"}}},
  };
  for (int scale : {1, 2}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " at scale " + std::to_string(scale));
      // A new surface for each row keeps a down point left by the row before from turning "move
      // without down" into a drag.
      Start(scale);
      for (const auto& m : r.messages) Send(m[0], m[1], m[2]);
      EXPECT_EQ(control->CallsStartingWith("DragMap"), r.drags[scale - 1]);
    }
  }
}

TEST_F(GestureTest, PinchRotateAndTilt) {
  Start(2, 12);
  Send(4, 0, Pack(1, 1));
  // 10000 units make one level, so 12 becomes 13.
  Send(8193, 3, 10000);
  EXPECT_FLOAT_EQ(control->status.fLevel, 13);
  Send(8193, 3, 5000);  // measured against the pinch's start
  EXPECT_FLOAT_EQ(control->status.fLevel, 12.5f);
  // The up ends the pinch. Without it the next value would still be measured from level 12 and not
  // from 12.5.
  Send(5, 0, Pack(1, 1));
  Send(8193, 3, -20000);  // a new pinch starts from 12.5
  EXPECT_FLOAT_EQ(control->status.fLevel, 10.5f);
  Send(5, 0, Pack(1, 1));
  // 10.5 - 20 would be -9.5, which is held at the lower limit. Further down, 21.8 + 1 = 22.8 is
  // held at 22 in the same way.
  Send(8193, 3, -200000);
  EXPECT_FLOAT_EQ(control->status.fLevel, 3);  // the minimum
  Send(5, 0, Pack(1, 1));
  control->status.fLevel = 21.8f;
  Send(8193, 3, 10000);
  EXPECT_FLOAT_EQ(control->status.fLevel, 22);

  // The step is reduced by full turns, ignored if 20 or more remain, and otherwise subtracted,
  // with the result wrapped into 0 to 360. So 370 becomes 10 and 0 turns to 350, 385 becomes 25
  // and changes nothing, and 10 - 19 = -9 gives 351.
  struct Rot {
    float from;
    int step;
    float to;
  } rots[] = {{0, 25, 0}, {0, 385, 0}, {0, 370, 350}, {355, -10, 5}, {10, 19, 351}, {0, -19, 19}, {0, 20, 0}};
  for (const Rot& r : rots) {
    SCOPED_TRACE(r.step);
    control->status.fRotation = r.from;
    Send(8193, 1, r.step);
    EXPECT_FLOAT_EQ(control->status.fRotation, r.to);
  }
  control->status.fOverlooking = 0;
  Send(1, 0, -15);
  EXPECT_FLOAT_EQ(control->status.fOverlooking, -15);
  // The tilt above has reached the control, so its calls are cleared before checking that the next
  // messages cause none.
  control->calls.clear();
  Send(8193, 2, 100);  // neither zoom nor rotation
  EXPECT_TRUE(control->CallsStartingWith("SetMapStatus").empty());
  EXPECT_EQ(Send(2, 0, 0), 0);
  EXPECT_TRUE(control->calls.empty());
}

// The radius fits 15 * scale * 2^(18 - level), cut to a whole number: scale 2 at level 16 gives 30
// * 4 = 120, and scale 1 at level 17.5 gives 15 * 1.414 = 21. The tapped point is scaled by the
// same factor.
TEST_F(GestureTest, TapHitTestRadius) {
  struct Row {
    double scale;
    float level;
    int radius;
    std::string point;
  } rows[] = {{2, 18, 30, "200,100"}, {2, 16, 120, "200,100"}, {1, 18, 15, "100,50"}, {1, 17.5f, 21, "100,50"},
              // A scale below 1 counts as 1, never 0.
              {0.5, 18, 15, "100,50"}, {0, 18, 15, "100,50"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.radius);
    Start(r.scale, r.level);
    // An lParam of 1 on the up message makes it a tap; with 0 it hit-tests nothing.
    EXPECT_EQ(Send(5, 1, Pack(100, 50)), 1);
    EXPECT_EQ(control->CallsStartingWith("HitTest"),
              std::vector<std::string>{"HitTest -1 " + r.point + " " + std::to_string(r.radius)});
  }
}

// Lets the engine's own point class write the geometry text, so the expected coordinates go
// through its format and back without a hand-written string.
std::string Geo(int x, int y) {
  _zenmo_vi::CComplexPt p(_zenmo_vi::_VPoint{x, y});
  CVString text;
  p.ToGeoString(&text);
  return ZMUtf8(text);
}

// Each dataset entry yields one record, even when keys are missing or the geometry cannot be read;
// such fields stay empty or zero. That is why six entries must give six records.
TEST_F(GestureTest, HitRecordsFromTheDataset) {
  Start(2, 18);
  const nlohmann::json dataset = {
      {{"ud", "poi1"}, {"ty", 4}, {"tx", "中关村"}, {"of", 3}, {"in", 5}, {"dir", 7}, {"geo", Geo(12958000, 4825000)}},
      {{"ud", "mark"}, {"ty", 17}, {"tx", "a\\b"}, {"geo", "not a geometry"}},
      {{"ud", "street"}, {"ty", 20}, {"MoveDir", 45.5}, {"iest", 99}},
      {{"ud", "jam"}, {"ty", 22}, {"iest", 1700000000}, {"ieend", 1700005400}, {"iedetail", "拥堵"}, {"MoveDir", 3}},
      {{"ty", 4}},
      {{"ud", "empty geo"}, {"geo", ""}},
  };
  control->script.hitJson = nlohmann::json({{"dataset", dataset}}).dump();
  ASSERT_EQ(Send(5, 1, Pack(10, 10)), 1);
  // This is a reference to the controller's own array, so the field checks have to come before the
  // next hit test replaces its contents.
  const auto& recs = surface->ctrl->gesture().m_PaopaoAtt;
  ASSERT_EQ(recs.GetSize(), 6);
  EXPECT_EQ(ZMUtf8(recs[0].strUid), "poi1");
  EXPECT_EQ(recs[0].nType, 4);
  EXPECT_EQ(ZMUtf8(recs[0].strText), "中关村");
  EXPECT_EQ(recs[0].nOf, 3);
  EXPECT_EQ(recs[0].nIn, 5);
  EXPECT_EQ(recs[0].nDirection, 7);
  EXPECT_EQ(recs[0].point.x, 12958000);
  EXPECT_EQ(recs[0].point.y, 4825000);
  EXPECT_EQ(recs[1].nType, 17);
  EXPECT_EQ(recs[1].point.x, 0);  // no point in the text
  EXPECT_EQ(recs[1].point.y, 0);
  EXPECT_FLOAT_EQ(recs[2].fMoveDir, 45.5f);
  EXPECT_EQ(recs[2].ieStartTime, 0);  // traffic keys only for kind 22
  EXPECT_EQ(recs[3].ieStartTime, 1700000000);
  EXPECT_EQ(recs[3].ieEndTime, 1700005400);
  EXPECT_EQ(ZMUtf8(recs[3].strIeDetail), "拥堵");
  EXPECT_FLOAT_EQ(recs[3].fMoveDir, 0);  // street-scene key only for kind 20
  EXPECT_EQ(ZMUtf8(recs[4].strUid), "");
  EXPECT_EQ(recs[4].nOf, 0);
  EXPECT_EQ(recs[5].point.x, 0);

  // A failed hit test, or a result without "dataset", keeps the records.
  control->script.hitResult = 0;
  // The return value 0 tells the caller that nothing was hit, while the six earlier records stay
  // available.
  EXPECT_EQ(Send(5, 1, Pack(10, 10)), 0);
  EXPECT_EQ(surface->ctrl->gesture().m_PaopaoAtt.GetSize(), 6);
  control->script.hitResult = 1;
  control->script.hitJson = R"({"other":1})";
  EXPECT_EQ(Send(5, 1, Pack(10, 10)), 0);
  EXPECT_EQ(surface->ctrl->gesture().m_PaopaoAtt.GetSize(), 6);
  // An empty dataset reports a hit and leaves no records.
  control->script.hitJson = R"({"dataset":[]})";
  EXPECT_EQ(Send(5, 1, Pack(10, 10)), 1);
  EXPECT_EQ(surface->ctrl->gesture().m_PaopaoAtt.GetSize(), 0);
  // With no records left there is nothing to build a click event from, so the result is null.
  EXPECT_EQ(surface->ctrl->handleClickEvent(), nullptr);
  // A plain up does not hit-test.
  control->calls.clear();
  EXPECT_EQ(Send(5, 0, Pack(10, 10)), 0);
  EXPECT_TRUE(control->CallsStartingWith("HitTest").empty());
}

}  // namespace
}  // namespace view_test
