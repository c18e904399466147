/*
 * Checks how the records hit by one tap become a click event. Record makes a record whose numbers
 * follow from its kind, the tests put such records into an array in order and hand it to
 * ZMBuildClickEvent, and the checks read the dataset, the node kind and the optional traffic and
 * street parts. No map surface is needed. The time test sets the device's UTC offset, since the
 * traffic part holds local times.
 */
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/tests/view_fixture.h"

namespace view_test {
namespace {

using Records = CVArray<tag_PaoPaoAttribute, tag_PaoPaoAttribute&>;

// Kind 4 gives nIn 40 and the point (400, 4000), so a value copied from the wrong field or the
// wrong record shows at once.
tag_PaoPaoAttribute Record(int kind, const std::string& uid, const std::string& text = "") {
  tag_PaoPaoAttribute r;
  r.nType = kind;
  r.strUid = ZMFromUtf8(uid);
  r.strText = ZMFromUtf8(text);
  r.nIn = kind * 10;
  r.point = CVPoint(kind * 100, kind * 1000);
  return r;
}

// Records are taken up to and including the first whose kind is not 4, and the last one taken
// gives the node kind. So {4, 4, 17, 4} gives three elements and kind 17, and the last 4 is
// dropped. Kind 22 adds the traffic part and kind 20 the street part.
TEST(ClickEvent, ElementsStopAtTheFirstItemThatIsNotAPoi) {
  struct Row {
    std::vector<int> kinds;
    size_t elements;
    int nodeKind;
    bool its, street;
  } rows[] = {
      {{4, 4, 17, 4}, 3, 17, false, false}, {{22, 4, 4}, 1, 22, true, false}, {{20, 22}, 1, 20, false, true},
      {{4, 4}, 2, 4, false, false},         {{17}, 1, 17, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kinds.size());
    Records records;
    for (size_t i = 0; i < r.kinds.size(); ++i) {
      tag_PaoPaoAttribute rec = Record(r.kinds[i], "id" + std::to_string(i));
      records.Add(rec);
    }
    auto event = ZMBuildClickEvent(records);
    ASSERT_NE(event, nullptr);
    // Stops on a wrong size, since the loop below indexes the dataset up to it.
    ASSERT_EQ(event->dataset.size(), r.elements);
    EXPECT_EQ(event->nodeKind, r.nodeKind);
    EXPECT_EQ(event->itsEvent != nullptr, r.its);
    EXPECT_EQ(event->streetScapeEvent != nullptr, r.street);
    for (size_t i = 0; i < r.elements; ++i) {
      EXPECT_EQ(event->dataset[i]->uid, "id" + std::to_string(i));
      EXPECT_EQ(event->dataset[i]->index, r.kinds[i] * 10);
      EXPECT_DOUBLE_EQ(event->dataset[i]->pt.x, r.kinds[i] * 100);
      EXPECT_DOUBLE_EQ(event->dataset[i]->pt.y, r.kinds[i] * 1000);
    }
    if (r.its) {
      // The part points to the very object in the dataset, not to a copy of it.
      EXPECT_EQ(event->itsEvent->geo, event->dataset[0]);
    }
    if (r.street) {
      EXPECT_EQ(event->streetScapeEvent->geo, event->dataset[0]);
    }
  }
  Records none;
  // No records means no event at all, so callers have to check for null.
  EXPECT_EQ(ZMBuildClickEvent(none), nullptr);
}

TEST(ClickEvent, TrafficEventTimesAreLocal) {
  plat::settings::Set("device.utc_offset_minutes", 480);
  // 2023-11-15 00:00 UTC is 08:00 at +8; 01:30 UTC is 09:30.
  tag_PaoPaoAttribute r = Record(22, "jam");
  r.ieStartTime = 1700006400;
  // 5400 seconds are an hour and a half, which makes the end 1700011800.
  r.ieEndTime = 1700006400 + 5400;
  r.strIeDetail = ZMFromUtf8("事故");
  Records records;
  records.Add(r);
  auto event = ZMBuildClickEvent(records);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(event->itsEvent, nullptr);
  // The broken-down times are shifted by the offset of 480 minutes, while timeStart and timeEnd
  // below keep the record's own seconds.
  EXPECT_EQ(event->itsEvent->startTime.tm_hour, 8);
  EXPECT_EQ(event->itsEvent->startTime.tm_min, 0);
  EXPECT_EQ(event->itsEvent->endTime.tm_hour, 9);
  EXPECT_EQ(event->itsEvent->endTime.tm_min, 30);
  EXPECT_EQ(event->itsEvent->startTime.tm_mday, 15);
  EXPECT_EQ(event->itsEvent->timeStart, 1700006400u);
  EXPECT_EQ(event->itsEvent->timeEnd, 1700011800u);
  EXPECT_EQ(event->itsEvent->strDetail, "事故");
}

TEST(ClickEvent, StreetSceneCarriesItsDirection) {
  tag_PaoPaoAttribute r = Record(20, "scene");
  r.fMoveDir = 270.5f;
  Records records;
  records.Add(r);
  auto event = ZMBuildClickEvent(records);
  ASSERT_NE(event->streetScapeEvent, nullptr);
  EXPECT_FLOAT_EQ(event->streetScapeEvent->moveDir, 270.5f);
}

// Backslashes are taken out wherever they stand. Text with nothing left, or empty from the start,
// becomes no text and not an empty string.
TEST(ClickEvent, BackslashesLeaveTheLabelText) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  } rows[] = {{"a\\b", "ab"}, {"\\\\\\", std::nullopt}, {"", std::nullopt}, {"天\\安\\门", "天安门"}, {"plain", "plain"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    Records records;
    tag_PaoPaoAttribute rec = Record(4, "x", r.in);
    records.Add(rec);
    EXPECT_EQ(ZMBuildClickEvent(records)->dataset.at(0)->text, r.out);
  }
}

// Two builds from the same records share neither the event nor its elements, so changing one event
// leaves the other as it was.
TEST(ClickEvent, EveryTapMakesNewObjects) {
  Records records;
  tag_PaoPaoAttribute rec = Record(4, "x");
  records.Add(rec);
  auto a = ZMBuildClickEvent(records);
  auto b = ZMBuildClickEvent(records);
  EXPECT_NE(a, b);
  EXPECT_NE(a->dataset[0], b->dataset[0]);
}

}  // namespace
}  // namespace view_test
