// The multi-part answer as its bytes arrive, in both forms: counts refused,
// entries placed once the head is in, parts completing in order, codes
// complete at once, and the requested, answered and empty-part questions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/indoor/ZVDEIDRAnswer.h"
#include "testing/peers/mapdata/indoor_service.h"

namespace idranswertest {

using namespace _zenmo_framework;
using peer_mapdata::IndoorMultiPart;

// What a record reports after a single parse. The part count stays 0 when the count is refused or
// cannot be read yet.
struct Outcome {
  bool refused;
  bool empty;
  int parts;
  int complete;
};

// One row of the table: the bytes, how many of them have arrived, and how many identifiers were
// requested.
struct Case {
  const char* name;
  bool itemForm;
  int requested;
  std::string bytes;
  int64_t length;  // -1: all of the bytes
  Outcome expect;
};

// Units differ only in their fourth index, so a lookup that ignored it would confuse them.
CZVDBID Unit(int i) {
  CZVDBID id;
  id.m_nIndex4 = static_cast<uint32_t>(i);
  id.m_strUnitID = "12345678901234567890";
  id.m_strFloor = "F1";
  return id;
}

// Each pair is a length or code and its body. An explicit count lets the head claim a number of
// parts that differs from what follows.
std::string Parts(std::vector<std::pair<int32_t, std::string>> parts, std::optional<int32_t> count = std::nullopt) {
  return IndoorMultiPart(parts, count);
}

Outcome ParseCase(const Case& c) {
  AnswerRecord r;
  for (int i = 0; i < c.requested; ++i) r.m_arrRequested.Add(Unit(i));
  // The count is set by hand beside the array because the record keeps the two separately.
  r.m_nRequested = c.requested;
  // An exact heap copy: a read past the length is seen by AddressSanitizer.
  const int64_t n = c.length < 0 ? static_cast<int64_t>(c.bytes.size()) : c.length;
  std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.begin() + n);
  // Parse is expected to return the full length in every case, including refused and incomplete
  // answers.
  EXPECT_EQ(r.Parse(exact.empty() ? nullptr : exact.data(), n, c.itemForm), n);
  return {r.IsRefused(), r.IsEmptyAnswer(), r.m_nParts, r.m_nComplete};
}

TEST(IndoorAnswerRecord, ParseTableInBothForms) {
  // With three parts the head takes 28 bytes, 4 for the count and 8 per part. The first body ends
  // at 31 and the last at 36, which explains the cut lengths below. At 31 two parts are complete,
  // because the code in second place needs no bytes of its own.
  const std::string three = Parts({{3, "abc"}, {-1, ""}, {5, "defgh"}});
  const std::vector<Case> cases = {
      {"count -1 answer", false, 3, Parts({{-1, ""}}, -1), -1, {true, false, 0, 0}},
      {"count -1 item", true, 0, Parts({{-1, ""}}, -1), -1, {true, false, 0, 0}},
      {"count 0 answer", false, 3, Parts({}) + "x", -1, {false, true, 0, 0}},
      {"count 0 item", true, 0, Parts({}) + "x", -1, {false, true, 0, 0}},
      {"above requested, answer", false, 1, Parts({{-1, ""}, {-1, ""}}), -1, {true, false, 0, 0}},
      {"above requested, item", true, 1, Parts({{-1, ""}, {-1, ""}}), -1, {false, false, 2, 2}},
      {"above 500, answer", false, 256, Parts({{-1, ""}}, 501), -1, {true, false, 0, 0}},
      {"above 500, item", true, 0, Parts({{-1, ""}}, 501), -1, {true, false, 0, 0}},
      {"500 in an item, head past the bytes", true, 0, Parts({{-1, ""}}, 500), -1, {false, false, 500, 0}},
      {"huge count, head past the bytes", true, 0, Parts({{-1, ""}}, 0x7fffffff), -1, {true, false, 0, 0}},
      {"under 5 bytes", false, 3, three, 4, {false, false, 0, 0}},
      {"no requested identifiers", false, 0, three, -1, {false, false, 0, 0}},
      {"head cut", false, 3, three, 20, {false, false, 3, 0}},
      {"head only", false, 3, three, 28, {false, false, 3, 0}},
      {"first part in", false, 3, three, 31, {false, false, 3, 2}},
      {"last part one short", false, 3, three, 35, {false, false, 3, 2}},
      {"all in", false, 3, three, -1, {false, false, 3, 3}},
      {"trailing bytes", false, 3, three + "zz", -1, {false, false, 3, 3}},
      {"codes complete at once", false, 4, Parts({{0, ""}, {-1, ""}, {-2, ""}, {-7, ""}}), -1, {false, false, 4, 4}},
      {"a code after a cut part waits", false, 3, Parts({{4, "abcd"}, {-1, ""}, {-2, ""}}), 30,
       {false, false, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = ParseCase(c);
    EXPECT_EQ(o.refused, c.expect.refused);
    EXPECT_EQ(o.empty, c.expect.empty);
    EXPECT_EQ(o.parts, c.expect.parts);
    EXPECT_EQ(o.complete, c.expect.complete);
  }
}

TEST(IndoorAnswerRecord, PartsCompleteInOrderAndTheCountNeverFalls) {
  const std::string a = Parts({{3, "abc"}, {-1, ""}, {5, "defgh"}, {2, "ij"}});
  AnswerRecord r;
  for (int i = 0; i < 4; ++i) r.m_arrRequested.Add(Unit(i));
  r.m_nRequested = 4;
  std::vector<int> completes;
  std::vector<int> newParts;
  // Every prefix goes to the same record, one byte longer each time, so each possible cut is
  // tried, including those inside the head and inside a body.
  for (size_t n = 1; n <= a.size(); ++n) {
    r.Parse(reinterpret_cast<const unsigned char*>(a.data()), static_cast<int64_t>(n), false);
    completes.push_back(r.m_nComplete);
    newParts.push_back(r.HasNewParts());
  }
  for (size_t i = 1; i < completes.size(); ++i) EXPECT_GE(completes[i], completes[i - 1]);
  EXPECT_EQ(completes.back(), 4);
  // Offsets of the positive parts, past the 36-byte head, codes taking none.
  EXPECT_EQ(r.m_nOffset[0], 36);
  // Part 2 starts at 36 + 3 = 39 and part 3 at 39 + 5 = 44, since the code between them adds
  // nothing.
  EXPECT_EQ(r.m_nOffset[2], 39);
  EXPECT_EQ(r.m_nOffset[3], 44);
  // New parts are reported once, on the byte that completes them.
  int reported = 0;
  // Summing the answers over all prefixes exposes a part that is reported twice or missed.
  for (int v : newParts) reported += v;
  EXPECT_EQ(reported, 3);  // at 39 (parts 0 and 1), 44 and 46 bytes
  // A shorter parse later does not take parts back.
  r.Parse(reinterpret_cast<const unsigned char*>(a.data()), 10, false);
  // Ten bytes do not even hold the 36-byte head, yet the four completed parts stay counted.
  EXPECT_EQ(r.m_nComplete, 4);
  EXPECT_EQ(r.HasNewParts(), 0);
  // The part with code -1 counts as empty.
  EXPECT_EQ(r.HasEmptyPart(), 1);
}

TEST(IndoorAnswerRecord, RequestedAnsweredAndEmptyParts) {
  AnswerRecord r;
  for (int i = 0; i < 3; ++i) r.m_arrRequested.Add(Unit(i));
  r.m_nRequested = 3;
  const std::string a = Parts({{2, "ab"}, {1, "c"}, {1, "d"}});
  // The head ends at 28 and the first body at 30, so the other two parts are still to come.
  r.Parse(reinterpret_cast<const unsigned char*>(a.data()), 30, false);  // part 0 only
  EXPECT_EQ(r.IsRequested(Unit(2)), 1);
  EXPECT_EQ(r.IsRequested(Unit(3)), 0);
  EXPECT_EQ(r.IsAnswered(Unit(0)), 1);
  // Requested units match parts by position: unit 1 is asked for, but its part has not arrived.
  EXPECT_EQ(r.IsAnswered(Unit(1)), 0);
  EXPECT_EQ(r.HasEmptyPart(), 0);
  // Same index and unit id on another floor is a different unit.
  CZVDBID otherFloor = Unit(0);
  otherFloor.m_strFloor = "F2";
  EXPECT_EQ(r.IsRequested(otherFloor), 0);
  // An ended request names nothing in flight, nothing answered.
  r.m_nRequested = 0;
  // The array still holds three units here, so it is the count that decides both lookups.
  EXPECT_EQ(r.IsRequested(Unit(0)), 0);
  EXPECT_EQ(r.IsAnswered(Unit(0)), 0);
  r.Reset();
  // Reset empties the array as well, along with the completed count.
  EXPECT_EQ(r.m_arrRequested.GetSize(), 0);
  EXPECT_EQ(r.m_nComplete, 0);
  EXPECT_FALSE(r.IsRefused());
}

}  // namespace idranswertest
