// The heat-map point tree against a plain box filter on random clouds, its
// node capacity, its overlap test and very dense clouds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mapkit/view/heatmap/ZMPointQuadTree.h"

namespace {

using namespace _zenmo_framework;

// The point's number travels in intensity, so a query result can be matched to the inserted points
// by id alone.
ZMKHeatMapNode TreeNode(double x, double y, double id) {
  ZMKHeatMapNode n;
  n.pt.latitude = y;
  n.pt.longitude = x;
  n.intensity = id;
  return n;
}

// The larger corner comes first and y precedes x, since the bounds hold latitude before longitude.
// Swapping either pair would turn the box inside out.
ZMHeatMapBounds TreeBox(double x0, double y0, double x1, double y1) { return ZMHeatMapBounds{{y1, x1}, {y0, x0}}; }

// Sorting makes the comparison independent of the order in which the tree is walked. Duplicates
// are kept, so a point returned twice shows up as a mismatch.
std::vector<double> TreeIds(const std::vector<ZMKHeatMapNode>& nodes) {
  std::vector<double> ids;
  for (const auto& n : nodes) ids.push_back(n.intensity);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Largest point count of a node that can still be halved, and the depth.
void TreeWalk(const ZMPointQuadTree* t, int depth, size_t& fullest, int& deepest) {
  if (!t) return;
  // Nodes that can't be halved any more are left out, because points at one place can't be
  // separated and may pile up beyond the capacity there.
  if (t->CanHalve()) fullest = std::max(fullest, t->points().size());
  deepest = std::max(deepest, depth);
  for (const ZMPointQuadTree* c : {t->northEast(), t->northWest(), t->southEast(), t->southWest()}) {
    TreeWalk(c, depth + 1, fullest, deepest);
  }
}

TEST(HeatMapQuadTreeTest, QueriesEqualABoxFilterOnRandomClouds) {
  std::mt19937 rng(7);
  for (int cloud = 0; cloud < 6; ++cloud) {
    // Coarse coordinates so that points share edges with nodes and boxes.
    const double size = 1000;
    // Odd clouds use a 17 by 17 grid with a step of 62.5. That is only 289 places, so the 1200
    // points of cloud 1 must include duplicates.
    std::uniform_int_distribution<int> coord(0, cloud % 2 ? 16 : 1000);
    const double step = size / (cloud % 2 ? 16 : 1000);
    const ZMHeatMapBounds bound = TreeBox(0, 0, size, size);
    ZMPointQuadTree tree(bound);
    std::vector<ZMKHeatMapNode> all;
    const int n = 500 + cloud * 700;
    for (int i = 0; i < n; ++i) {
      all.push_back(TreeNode(coord(rng) * step, coord(rng) * step, i));
      ASSERT_TRUE(tree.insert(all.back()));
    }
    size_t fullest = 0;
    int deepest = 0;
    TreeWalk(&tree, 0, fullest, deepest);
    EXPECT_LE(fullest, ZMPointQuadTree::kCapacity) << cloud;
    for (int q = 0; q < 200; ++q) {
      double x0 = coord(rng) * step, x1 = coord(rng) * step, y0 = coord(rng) * step, y1 = coord(rng) * step;
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      // Every third box reaches 50 further left, which takes it past the bound's edge when x0 is
      // below 50. The two x values may also be equal, giving a box without width.
      const ZMHeatMapBounds box = TreeBox(x0 - (q % 3 == 0 ? 50 : 0), y0, x1, y1);
      std::vector<ZMKHeatMapNode> want;
      for (const auto& p : all) {
        // The expected list uses the tree's own edge rule, so the comparison tests the descent and
        // the splitting, not the rule itself.
        if (ZMPointQuadTree::Contains(box, p.pt.longitude, p.pt.latitude)) want.push_back(p);
      }
      auto got = tree.pointsInBound(box);
      ASSERT_TRUE(got.has_value()) << cloud << " " << q;
      ASSERT_EQ(TreeIds(*got), TreeIds(want)) << cloud << " box " << x0 << "," << y0 << " " << x1 << "," << y1;
    }
    // A box beside the bound answers nil.
    EXPECT_FALSE(tree.pointsInBound(TreeBox(size + 1, 0, size + 5, size)).has_value());
  }
}

TEST(HeatMapQuadTreeTest, InsertRefusesPointsOutsideTheBound) {
  ZMPointQuadTree tree(TreeBox(0, 0, 10, 10));
  // Points on the edges and corners belong to the bound. NaN compares false with everything and
  // has to be refused too.
  struct Row {
    double x, y;
    bool accepted;
  } rows[] = {{0, 0, true}, {10, 10, true}, {5, 10, true}, {-0.1, 5, false}, {5, 10.1, false}, {std::nan(""), 1, false}};
  for (const Row& r : rows) EXPECT_EQ(tree.insert(TreeNode(r.x, r.y, 1)), r.accepted) << r.x << "," << r.y;
}

TEST(HeatMapQuadTreeTest, OverlapNeedsPositiveArea) {
  const ZMHeatMapBounds a = TreeBox(0, 0, 10, 10);
  struct Row {
    const char* name;
    ZMHeatMapBounds b;
    bool overlaps;
  } rows[] = {
      {"inside", TreeBox(2, 2, 3, 3), true},       {"crossing", TreeBox(5, 5, 15, 15), true},
      {"touching east", TreeBox(10, 0, 20, 10), false}, {"touching north", TreeBox(0, 10, 10, 20), false},
      {"touching corner", TreeBox(10, 10, 20, 20), false}, {"apart", TreeBox(11, 0, 20, 10), false},
      {"same", TreeBox(0, 0, 10, 10), true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ZMPointQuadTree::isBounds(a, r.b), r.overlaps) << r.name;
    // Swapping the arguments must not change the answer. Boxes that share just an edge don't
    // overlap, although a point on that edge is accepted by insert.
    EXPECT_EQ(ZMPointQuadTree::isBounds(r.b, a), r.overlaps) << r.name;
  }
}

TEST(HeatMapQuadTreeTest, DenseCloudsBuildAndServe) {
  struct Row {
    const char* name;
    ZMHeatMapBounds bound;
    double x, y;
  } rows[] = {
      // The data bounds of a heat map whose points all lie at one place.
      {"bound of one point", TreeBox(12958162, 4825907, 12958162, 4825907), 12958162, 4825907},
      // A wide bound: halving goes on until it collapses onto the place.
      {"wide bound", TreeBox(0, 0, 20000000, 20000000), 12958162.25, 4825907.5},
  };
  for (const Row& r : rows) {
    ZMPointQuadTree tree(r.bound);
    // All points share one place, so no number of splits can bring a node down to the capacity by
    // separating them.
    const int n = 200000;
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tree.insert(TreeNode(r.x, r.y, i))) << r.name;
    size_t fullest = 0;
    int deepest = 0;
    TreeWalk(&tree, 0, fullest, deepest);
    EXPECT_LE(fullest, ZMPointQuadTree::kCapacity) << r.name;
    // Near 12958162 neighbouring doubles are 2^-29 apart, so a width of 20000000 shrinks to that
    // spacing after about 54 halvings, well under the limit.
    EXPECT_LT(deepest, 200) << r.name;
    auto got = tree.pointsInBound(TreeBox(r.x - 1, r.y - 1, r.x + 1, r.y + 1));
    ASSERT_TRUE(got.has_value()) << r.name;
    EXPECT_EQ(got->size(), size_t{n}) << r.name;
    // Nil and an empty list both pass, as the box may lie outside the bound or merely in an empty
    // part of it.
    EXPECT_TRUE(tree.pointsInBound(TreeBox(r.x + 2, r.y + 2, r.x + 3, r.y + 3)).value_or(std::vector<ZMKHeatMapNode>{}).empty())
        << r.name;
  }
}

}  // namespace
