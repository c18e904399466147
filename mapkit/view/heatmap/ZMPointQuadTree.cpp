/*
 * Stores weighted points in a tree of quarter boxes and returns those inside a query box, with
 * longitude as x and latitude as y. An insert walks down from the root and splits a full leaf on
 * the way, but the split node keeps the points it had, so a query reads inner nodes as well as
 * leaves. Each point lies within the bound of the node that holds it, which lets pointsInBound
 * skip whole branches. There is no lock, so filling has to end before other threads query.
 */
#include "mapkit/view/heatmap/ZMPointQuadTree.h"

namespace _zenmo_framework {

namespace {

// Closed boxes that share at least a point. Pruning with this (and not the
// positive-area overlap) keeps points on a node's edge and trees of zero
// width or height answerable.
bool BoxesTouch(const ZMHeatMapBounds& a, const ZMHeatMapBounds& b) {
  return a.southWest.x <= b.northEast.x && b.southWest.x <= a.northEast.x && a.southWest.y <= b.northEast.y &&
         b.southWest.y <= a.northEast.y;
}

bool BoxContainsBox(const ZMHeatMapBounds& outer, const ZMHeatMapBounds& inner) {
  return outer.southWest.x <= inner.southWest.x && inner.northEast.x <= outer.northEast.x &&
         outer.southWest.y <= inner.southWest.y && inner.northEast.y <= outer.northEast.y;
}

}  // namespace

ZMPointQuadTree::ZMPointQuadTree(const ZMHeatMapBounds& bound) : bound_(bound) { points_.reserve(kCapacity); }

ZMPointQuadTree::~ZMPointQuadTree() {
  // Children are released level by level so that a deep tree does not
  // recurse through the destructors.
  std::vector<std::unique_ptr<ZMPointQuadTree>> pending;
  // Moving the children out first means that each node popped below is destroyed with no children
  // left.
  auto take = [&pending](ZMPointQuadTree& t) {
    for (auto* child : {&t.northWest_, &t.northEast_, &t.southWest_, &t.southEast_}) {
      if (*child) pending.push_back(std::move(*child));
    }
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<ZMPointQuadTree> t = std::move(pending.back());
    pending.pop_back();
    take(*t);
  }
}

bool ZMPointQuadTree::Contains(const ZMHeatMapBounds& b, double x, double y) {
  return b.southWest.x <= x && x <= b.northEast.x && b.southWest.y <= y && y <= b.northEast.y;
}

// Strict comparisons: x ranges 0 to 4 and 4 to 8 do not overlap here, while BoxesTouch accepts
// them.
bool ZMPointQuadTree::isBounds(const ZMHeatMapBounds& a, const ZMHeatMapBounds& b) {
  return a.southWest.x < b.northEast.x && b.southWest.x < a.northEast.x && a.southWest.y < b.northEast.y &&
         b.southWest.y < a.northEast.y;
}

// One axis is enough: x 0 to 8 with y fixed at 5 still halves at x = 4. When rounding puts both
// midpoints on an edge, the answer is false; without that stop, many points at one position would
// make insert split forever.
bool ZMPointQuadTree::CanHalve() const {
  const double midX = (bound_.southWest.x + bound_.northEast.x) / 2;
  const double midY = (bound_.southWest.y + bound_.northEast.y) / 2;
  return (bound_.southWest.x < midX && midX < bound_.northEast.x) ||
         (bound_.southWest.y < midY && midY < bound_.northEast.y);
}

void ZMPointQuadTree::subdivide() {
  if (HasChildren()) return;
  const double x0 = bound_.southWest.x, x1 = bound_.northEast.x;
  const double y0 = bound_.southWest.y, y1 = bound_.northEast.y;
  const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
  auto make = [](double sx, double sy, double nx, double ny) {
    // The bounds take the north-east corner first, and y before x within each corner.
    return std::make_unique<ZMPointQuadTree>(ZMHeatMapBounds{{ny, nx}, {sy, sx}});
  };
  northWest_ = make(x0, my, mx, y1);
  northEast_ = make(mx, my, x1, y1);
  southWest_ = make(x0, y0, mx, my);
  southEast_ = make(mx, y0, x1, my);
}

bool ZMPointQuadTree::insert(const ZMKHeatMapNode& node) {
  const double x = node.pt.longitude, y = node.pt.latitude;
  ZMPointQuadTree* t = this;
  for (;;) {
    if (!Contains(t->bound_, x, y)) return false;
    if (!t->HasChildren()) {
      // A node whose bound cannot be halved any more keeps what it gets.
      if (t->points_.size() < kCapacity || !t->CanHalve()) {
        t->points_.push_back(node);
        return true;
      }
      t->subdivide();
    }
    ZMPointQuadTree* next = nullptr;
    // Quarters share their closed edges, so a point on a midline fits more than one; the first
    // match in Children() order takes it, and it is stored once.
    for (ZMPointQuadTree* child : t->Children()) {
      if (Contains(child->bound_, x, y)) {
        next = child;
        break;
      }
    }
    if (!next) return false;
    t = next;
  }
}

std::optional<std::vector<ZMKHeatMapNode>> ZMPointQuadTree::pointsInBound(const ZMHeatMapBounds& box) const {
  // No value means the box misses the whole tree; an empty vector means it touches the tree but
  // holds no points.
  if (!BoxesTouch(box, bound_)) return std::nullopt;
  std::vector<ZMKHeatMapNode> out;
  std::vector<const ZMPointQuadTree*> stack{this};
  while (!stack.empty()) {
    const ZMPointQuadTree* t = stack.back();
    stack.pop_back();
    if (BoxContainsBox(box, t->bound_)) {
      // These points need no test of their own, since insert placed them inside this bound. The
      // children still go through the stack.
      out.insert(out.end(), t->points_.begin(), t->points_.end());
    } else {
      for (const ZMKHeatMapNode& p : t->points_) {
        if (Contains(box, p.pt.longitude, p.pt.latitude)) out.push_back(p);
      }
    }
    if (!t->HasChildren()) continue;
    // Pushed in reverse so that north-east comes off first.
    const std::array<ZMPointQuadTree*, 4> children = t->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (BoxesTouch(box, (*it)->bound_)) stack.push_back(*it);
    }
  }
  return out;
}

}  // namespace _zenmo_framework
