// The point index of the heat-map tile service: a quad tree of nodes in map
// units (latitude slot y, longitude slot x), at most 40 points per node
// until a node's bound can no longer be halved. Insertion and queries loop
// instead of recursing, so deep trees cannot overflow a thread's stack.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "mapkit/view/heatmap/ZMKHeatMap.h"

namespace _zenmo_framework {

// A corner as a pair y, x.
struct ZMHeatMapCorner {
  double y = 0;
  double x = 0;
};
struct ZMHeatMapBounds {
  ZMHeatMapCorner northEast;  // largest y, largest x
  ZMHeatMapCorner southWest;  // smallest y, smallest x
};

class ZMPointQuadTree {
 public:
  static constexpr size_t kCapacity = 40;

  explicit ZMPointQuadTree(const ZMHeatMapBounds& bound);
  ~ZMPointQuadTree();
  ZMPointQuadTree(const ZMPointQuadTree&) = delete;
  ZMPointQuadTree& operator=(const ZMPointQuadTree&) = delete;

  // NO for a point outside the bound (edges inside).
  bool insert(const ZMKHeatMapNode& node);
  void subdivide();
  // Null when the box misses the bound, else the points in the box (edges
  // included): this node's, then its children's in the order north-east,
  // north-west, south-east, south-west.
  std::optional<std::vector<ZMKHeatMapNode>> pointsInBound(const ZMHeatMapBounds& box) const;
  // Overlap with positive area (touching edges do not count).
  static bool isBounds(const ZMHeatMapBounds& a, const ZMHeatMapBounds& b);
  static bool Contains(const ZMHeatMapBounds& b, double x, double y);

  const ZMHeatMapBounds& bound() const { return bound_; }
  const ZMPointQuadTree* northWest() const { return northWest_.get(); }
  const ZMPointQuadTree* northEast() const { return northEast_.get(); }
  const ZMPointQuadTree* southWest() const { return southWest_.get(); }
  const ZMPointQuadTree* southEast() const { return southEast_.get(); }
  const std::vector<ZMKHeatMapNode>& points() const { return points_; }
  bool CanHalve() const;

 private:
  bool HasChildren() const { return northEast_ != nullptr; }
  // In the order insertion and queries visit them.
  std::array<ZMPointQuadTree*, 4> Children() const {
    return {northEast_.get(), northWest_.get(), southEast_.get(), southWest_.get()};
  }

  ZMHeatMapBounds bound_;
  std::unique_ptr<ZMPointQuadTree> northWest_, northEast_, southWest_, southEast_;
  std::vector<ZMKHeatMapNode> points_;
};

}  // namespace _zenmo_framework
