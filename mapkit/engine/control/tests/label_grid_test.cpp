// The label grid: eviction by priority, owners that refuse, registration,
// reset and resizing, and rectangles partly outside the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "mapkit/engine/control/LabelGrid.h"

namespace {

using namespace _zenmo_framework;

struct LabelData : CBaseLayerData {
  void Clear() override {}
  std::set<std::string> placed;
  int asked = 0;
};

std::string Text(const CVString& s) {
  std::string t;
  for (int i = 0; i < s.GetLength(); ++i) t.push_back(static_cast<char>(s.GetBuffer()[i]));
  return t;
}

// Refuses while its data is in front or when the key is not its own.
int RemoveOwnLabel(CBaseLayerData* owner, const CVString& key) {
  auto* d = static_cast<LabelData*>(owner);
  ++d->asked;
  if (d->GetState() == kLayerDataInFront || !d->placed.erase(Text(key))) return 0;
  return 1;
}

class LabelGridTest : public ::testing::Test {
 protected:
  void SetUp() override { CLabelGrid::Reset(CVRect(0, 0, 100, 50)); }
  void TearDown() override { CLabelGrid::Reset(CVRect(0, 0, 100, 50)); }
  void Place(LabelData& d, const char* key, uint32_t priority, const CVRect& r) {
    d.placed.insert(key);
    ASSERT_EQ(CLabelGrid::RegisterLabel(CVString(key), RemoveOwnLabel, &d, priority, r), 1);
  }
  int Taken(const CVRect& r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += CLabelGrid::GetCells()[y * CLabelGrid::GetColumns() + x];
    return n;
  }
  LabelData low, high;
};

TEST_F(LabelGridTest, ResetSizesTheGridAndEmptiesIt) {
  EXPECT_EQ(CLabelGrid::GetColumns(), 101);
  EXPECT_EQ(CLabelGrid::GetRows(), 51);
  Place(low, "a", 1, CVRect(1, 1, 5, 5));
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(2, 2, 3, 3)), 0);
  CLabelGrid::Reset(CVRect(0, 0, 200, 10));
  EXPECT_EQ(CLabelGrid::GetColumns(), 201);
  EXPECT_EQ(CLabelGrid::GetRows(), 11);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 0);
  EXPECT_EQ(Taken(CVRect(0, 0, 201, 11)), 0);
  Place(low, "b", 1, CVRect(1, 1, 5, 5));
  CLabelGrid::Reset(CVRect(0, 0, 200, 10));  // same size: cleared in place
  EXPECT_EQ(Taken(CVRect(0, 0, 201, 11)), 0);
  EXPECT_EQ(CLabelGrid::FindPlaced(CVString("b")), nullptr);
}

TEST_F(LabelGridTest, EqualPriorityBlocksAndTouchingEdgesDoNotOverlap) {
  Place(low, "low", 3, CVRect(10, 10, 20, 20));
  Place(high, "equal", 5, CVRect(15, 15, 25, 25));
  // An overlapping label of equal priority: nothing removed, not even the lower one.
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(5, CVRect(12, 12, 18, 18)), 0);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 2);
  EXPECT_EQ(low.asked, 0);
  EXPECT_EQ(Taken(CVRect(10, 10, 20, 20)), 100);
  // Sharing an edge is no overlap.
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(9, CVRect(25, 10, 40, 30)), 0);
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(9, CVRect(0, 0, 10, 10)), 0);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 2);
}

TEST_F(LabelGridTest, LowerLabelsAreEvictedUnlessTheirOwnerIsInFront) {
  Place(low, "l1", 2, CVRect(10, 10, 20, 20));
  Place(low, "l2", 1, CVRect(18, 10, 30, 20));
  Place(high, "h", 2, CVRect(60, 10, 70, 20));
  // The owner's data is in front: it refuses, cells and record stay.
  low.SetState(kLayerDataInFront);
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(4, CVRect(15, 12, 25, 14)), 1);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 3);
  EXPECT_EQ(Taken(CVRect(10, 10, 30, 20)), 200);
  // Off front: both are removed, their cells freed.
  low.SetState(kLayerDataOffFront);
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(4, CVRect(15, 12, 25, 14)), 1);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 1);
  EXPECT_TRUE(low.placed.empty());
  EXPECT_EQ(Taken(CVRect(10, 10, 30, 20)), 0);
  EXPECT_EQ(Taken(CVRect(60, 10, 70, 20)), 100);
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(10, 10, 30, 20)), 1);
  // RemoveLabels empties the keys; unknown keys and refusals are skipped.
  _zenmo_vi::CVArray<CVString> keys;
  keys.Add(CVString("h"));
  keys.Add(CVString("unknown"));
  high.placed.clear();  // the owner no longer knows it: refuses
  CLabelGrid::RemoveLabels(keys);
  EXPECT_EQ(keys.GetSize(), 0);
  EXPECT_NE(CLabelGrid::FindPlaced(CVString("h")), nullptr);
}

TEST_F(LabelGridTest, RectanglesPartlyOutsideTheWindowAreClipped) {
  Place(low, "corner", 1, CVRect(-5, -5, 10, 10));
  Place(low, "edge", 1, CVRect(95, 45, 130, 80));
  Place(low, "outside", 1, CVRect(-50, -50, -10, -10));
  EXPECT_EQ(Taken(CVRect(0, 0, 10, 10)), 100);
  EXPECT_EQ(Taken(CVRect(95, 45, 101, 51)), 36);
  EXPECT_EQ(Taken(CVRect(0, 0, 101, 51)), 136);
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(-20, -20, -1, -1)), 1);
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(90, 40, 200, 200)), 0);
  EXPECT_EQ(CLabelGrid::EvictLowerPriority(2, CVRect(-100, -100, 300, 300)), 1);
  EXPECT_EQ(CLabelGrid::GetPlacedCount(), 0);
  EXPECT_EQ(Taken(CVRect(0, 0, 101, 51)), 0);
}

// IsFree against a plain scan of the cells, on a grid wider than one
// word of bits per row, while labels come and go: labels that share a
// stretch of a row with a removed one stay found, freed cells do not.
TEST_F(LabelGridTest, IsFreeMatchesTheCellsWhileLabelsComeAndGo) {
  CLabelGrid::Reset(CVRect(0, 0, 2500, 40));
  const int cols = CLabelGrid::GetColumns(), rows = CLabelGrid::GetRows();
  auto anyTaken = [&](const CVRect& r) {
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, rows); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, cols); ++x)
        if (CLabelGrid::GetCells()[y * cols + x]) return true;
    return false;
  };
  // Side by side next to a word boundary of the bits (cell 2048).
  Place(low, "left", 1, CVRect(2040, 5, 2045, 9));
  Place(low, "right", 1, CVRect(2047, 7, 2050, 12));
  Place(low, "far", 1, CVRect(10, 30, 12, 31));
  const struct {
    CVRect rect;
    int free;
  } cases[] = {
      {CVRect(2000, 0, 2100, 40), 0},
      {CVRect(2044, 8, 2046, 9), 0},   // the last cell of "left"
      {CVRect(2045, 0, 2047, 40), 1},  // the gap between the two
      {CVRect(0, 31, 2501, 41), 1},
      {CVRect(-50, 20, 3000, 35), 0},  // clipped to the grid
      {CVRect(2048, 11, 2048, 12), 1}, // empty
  };
  for (const auto& c : cases) EXPECT_EQ(CLabelGrid::IsFree(c.rect), c.free);
  _zenmo_vi::CVArray<CVString> keys;
  keys.Add(CVString("left"));
  CLabelGrid::RemoveLabels(keys);
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(2040, 5, 2047, 9)), 1);
  EXPECT_EQ(CLabelGrid::IsFree(CVRect(2040, 5, 2048, 9)), 0);

  // Random marks, removals and probes.
  std::mt19937 rng(11);
  auto rect = [&](int maxSide) {
    const int l = static_cast<int>(rng() % (cols + 40)) - 20, t = static_cast<int>(rng() % (rows + 10)) - 5;
    return CVRect(l, t, l + 1 + static_cast<int>(rng() % maxSide), t + 1 + static_cast<int>(rng() % 8));
  };
  for (int round = 0; round < 300; ++round) {
    const std::string key = "k" + std::to_string(round);
    Place(low, key.c_str(), 1, rect(90));
    if (round % 3 == 2) {
      keys.Add(CVString(("k" + std::to_string(rng() % round)).c_str()));
      CLabelGrid::RemoveLabels(keys);
    }
    for (int probe = 0; probe < 20; ++probe) {
      const CVRect r = rect(400);
      ASSERT_EQ(CLabelGrid::IsFree(r), anyTaken(r) ? 0 : 1) << round;
    }
  }
}

}  // namespace
