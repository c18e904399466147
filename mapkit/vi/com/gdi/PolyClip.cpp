/*
 * Computes the intersection, union, difference or exclusive-or of two polygons by moving a
 * horizontal line through their distinct vertex y values in ascending order. Prepare copies both
 * inputs into rising edge chains, groups the chains by starting y and lists the y values. Sweep
 * keeps the edges under the line ordered by x, classifies what happens at each y value and each
 * crossing, and passes it to ContourOut or StripOut. These hang partial results on the edges
 * through outp, and Emit copies them into malloc'ed arrays once the sweep is over. Prepare may
 * briefly negate vertex counts in the inputs, so they must be writable.
 */
#include "mapkit/vi/com/gdi/PolyClip.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

namespace _zenmo_vi {
namespace {

// Used as an absolute tolerance, not scaled to the coordinates, when comparing x positions, slopes
// and the denominator of a crossing.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr int kClip = 0;
constexpr int kSubj = 1;
constexpr int kAbove = 0;
constexpr int kBelow = 1;
constexpr int kLeft = 0;
constexpr int kRight = 1;

// Coincident edges act as one bundle. The last of them in the active list is the head and carries
// the combined flags; those before it are tails with both flags cleared, so the bundle is
// classified once.
enum BundleState { kUnbundled = 0, kBundleHead = 1, kBundleTail = 2 };

// Vertex classes: tr + 2 tl + 4 br + 8 bl.
enum VertexClass {
  // Each bit says that one of the four regions around a vertex lies inside the result. For example
  // 5 (tr + br) has the inside on the left of an edge that runs through, and 10 (tl + bl) has it
  // on the right.
  kNone = 0, kEmx = 1, kEli = 2, kTed = 3, kEri = 4, kRed = 5, kImm = 6, kImn = 7,
  kEmn = 8, kEmm = 9, kLed = 10, kIli = 11, kBed = 12, kIri = 13, kImx = 14, kFul = 15
};

// Horizontal states: 0 none, 1 bottom horizontal, 2 top horizontal.
constexpr int kNextHState[3][6] = {
    {1, 2, 2, 1, 0, 0},
    {0, 0, 0, 0, 2, 2},
    {0, 0, 0, 0, 1, 1},
};

struct OutVertex {
  double x, y;
  OutVertex* next;
};

// An output contour (contour output) or a strip under construction.
struct OutRec {
  int active = 0;  // contour: live flag, then vertex count; strip: vertex count
  int hole = 0;
  // Strips use both chains, indexed by kLeft and kRight.
  OutVertex* head[2] = {nullptr, nullptr};  // contour uses chain 0 only
  OutVertex* tail[2] = {nullptr, nullptr};
  OutRec* next = nullptr;
  // The record whose chain receives this contour's points. It starts as the record itself, and
  // Redirect keeps it pointing straight at the surviving record after merges, so one hop is
  // enough. Strips leave it null.
  OutRec* owner = nullptr;
};

// One non-horizontal side, with bot at the smaller y. The prev and next links order the active
// list by x, while pred and succ follow the rising chain the edge belongs to.
struct Edge {
  tagClipVertex bot, top;
  // xb and xt are the x positions at the bottom and top of the current scanbeam; dx is the change
  // of x per unit of y.
  double xb, xt, dx;
  int type;
  // A set flag means that crossing this edge from left to right flips the inside state of that
  // polygon.
  bool bundle[2][2];  // [above/below][clip/subject]
  // Inside state of each polygon immediately to the left of the edge, kept current as edges cross
  // within a scanbeam.
  int bside[2];
  int bstate[2];
  // Output record attached to the edge above and below the current boundary; null where the edge
  // does not bound the result.
  OutRec* outp[2];
  Edge* prev;
  Edge* next;
  Edge* pred;
  Edge* succ;
  Edge* next_bound;
};

// All chains that start at the same y, linked through next_bound.
struct LocalMin {
  double y;
  Edge* first_bound;
};

// A crossing inside one scanbeam. e0 is the left edge below the crossing, and y is measured from
// the bottom of the beam, not from the origin.
struct Crossing {
  Edge* e0;
  Edge* e1;
  float x, y;
};

// Node of the temporary list that BuildCrossings keeps in descending order of xt.
struct SortedEdge {
  Edge* edge;
  double xb, xt, dx;
  int prev;  // next node of the chain, -1 at its end
};

// Working memory of one clip operation.
struct Prepared {
  // lmt and the active list hold pointers into these arrays, so an inner vector must not be
  // resized once its edges are built.
  std::vector<std::vector<Edge>> blocks;  // one per polygon
  std::vector<LocalMin> lmt;              // ascending y
  std::vector<double> sbt;                // scanbeam table
};

struct BBox {
  double xmin, ymin, xmax, ymax;
};

bool HasContours(const tagClipPolygon* p) {
  return p && p->num_contours > 0 && p->contour;
}

int ContourCount(const tagClipPolygon* p) { return HasContours(p) ? p->num_contours : 0; }

bool ContourUsable(const tagClipVertexList& c) { return c.num_vertices > 0 && c.vertex; }

// An unusable contour gives an inverted box (minimum above maximum), which Overlap rejects against
// any other box. NaN coordinates fail both comparisons and leave the box as it was.
BBox ContourBox(const tagClipVertexList& c) {
  BBox b{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  if (!ContourUsable(c)) return b;
  for (int i = 0; i < c.num_vertices; ++i) {
    const tagClipVertex& v = c.vertex[i];
    b.xmin = std::min<double>(b.xmin, v.x);
    b.xmax = std::max<double>(b.xmax, v.x);
    b.ymin = std::min<double>(b.ymin, v.y);
    b.ymax = std::max<double>(b.ymax, v.y);
  }
  return b;
}

// The comparisons are strict, so boxes that merely touch, such as x ranges 0 to 1 and 1 to 2,
// count as overlapping.
bool Overlap(const BBox& s, const BBox& c) {
  return !(s.xmax < c.xmin || s.xmin > c.xmax) && !(s.ymax < c.ymin || s.ymin > c.ymax);
}

// Marks contours that cannot contribute by negating their counts; the flags
// say which ones were negated here (inputs with a negative count of their
// own are left alone and contribute nothing).
void BoundingBoxFilter(PolyClipOp op, tagClipPolygon* subj, tagClipPolygon* clip,
                       std::vector<char>& subj_excluded, std::vector<char>& clip_excluded) {
  const int ns = subj->num_contours, nc = clip->num_contours;
  std::vector<BBox> sb(ns), cb(nc);
  for (int s = 0; s < ns; ++s) sb[s] = ContourBox(subj->contour[s]);
  for (int c = 0; c < nc; ++c) cb[c] = ContourBox(clip->contour[c]);
  std::vector<char> subj_overlap(ns, 0);
  for (int c = 0; c < nc; ++c) {
    bool overlap = false;
    for (int s = 0; s < ns; ++s) {
      if (Overlap(sb[s], cb[c])) {
        overlap = true;
        subj_overlap[s] = 1;
      }
    }
    // A clip contour that meets no subject box can neither cut nor intersect anything. The test
    // for a positive count leaves zero and already negative counts untouched, so the later restore
    // does not flip them.
    if (!overlap && clip->contour[c].num_vertices > 0) {
      clip->contour[c].num_vertices = -clip->contour[c].num_vertices;
      clip_excluded[c] = 1;
    }
  }
  // A subject contour away from all clip contours is dropped for intersection only; in a
  // difference it survives whole and has to stay.
  if (op == POLYCLIP_INT) {
    for (int s = 0; s < ns; ++s) {
      if (!subj_overlap[s] && subj->contour[s].num_vertices > 0) {
        subj->contour[s].num_vertices = -subj->contour[s].num_vertices;
        subj_excluded[s] = 1;
      }
    }
  }
}

// Keeps the chains of one minimum ordered by starting x and then by dx, which is also the
// left-to-right order just above the minimum. Equal entries go after existing ones.
void InsertBound(LocalMin& node, Edge* e) {
  Edge** b = &node.first_bound;
  while (*b) {
    if (e->bot.x < (*b)->bot.x || (e->bot.x == (*b)->bot.x && e->dx < (*b)->dx)) break;
    b = &(*b)->next_bound;
  }
  e->next_bound = *b;
  *b = e;
}

// Finds the entry for y or inserts it in sorted position. The reference is valid only until the
// next insertion into lmt, so use it at once.
LocalMin& BoundList(std::vector<LocalMin>& lmt, double y) {
  auto it = std::lower_bound(lmt.begin(), lmt.end(), y,
                             [](const LocalMin& m, double v) { return m.y < v; });
  if (it != lmt.end() && it->y == y) return *it;
  return *lmt.insert(it, LocalMin{y, nullptr});
}

// Builds the edge table of one polygon and adds its local minima and
// scanbeam values.
void BuildEdgeTable(Prepared& prep, std::set<double>& sbtree, tagClipPolygon* p, int type,
                    PolyClipOp op, const std::vector<char>& excluded) {
  // Per contour: the finite vertices, then those kept (not inside a
  // horizontal run).
  std::vector<std::vector<tagClipVertex>> kept(p->num_contours);
  size_t total = 0;
  for (int c = 0; c < p->num_contours; ++c) {
    tagClipVertexList& contour = p->contour[c];
    // The edges are skipped, but the negated count is turned back here, so the caller's polygon is
    // whole again when the table is finished.
    if (excluded[c]) {
      contour.num_vertices = -contour.num_vertices;
      continue;
    }
    if (!ContourUsable(contour)) continue;
    std::vector<tagClipVertex> ring;
    ring.reserve(contour.num_vertices);
    for (int i = 0; i < contour.num_vertices; ++i) {
      const tagClipVertex& v = contour.vertex[i];
      if (std::isfinite(v.x) && std::isfinite(v.y)) ring.push_back(v);
    }
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
      const float y = ring[i].y;
      // A vertex stays if at least one neighbour has a different y. With y values 0, 0, 0, 1 the
      // middle zero goes and the two ends of the flat run remain; a completely flat contour
      // disappears.
      if (ring[(i + n - 1) % n].y != y || ring[(i + 1) % n].y != y) kept[c].push_back(ring[i]);
    }
    // Kept vertices equal the sides of the reduced ring, and a side rises in one direction only,
    // so it joins at most one chain. The total is therefore enough room for all edges.
    total += kept[c].size();
  }
  // Adding the second polygon's block may move the outer vector, but moving an inner vector keeps
  // its heap storage, so edge pointers already stored in lmt stay valid.
  prep.blocks.emplace_back(total);
  std::vector<Edge>& block = prep.blocks.back();
  size_t e_index = 0;

  // Fills num_edges consecutive edges that climb from vertex min, walking the ring forward (step
  // +1) or backward (step -1), and registers the first one under its starting y.
  auto make_bound = [&](const std::vector<tagClipVertex>& v, int min, int num_edges, int step) {
    const int n = static_cast<int>(v.size());
    Edge* e = &block[e_index];
    e_index += num_edges;
    // Nothing lies below the first edge of a chain. Later edges get their below state from Sweep
    // when they replace their predecessor.
    e[0].bstate[kBelow] = kUnbundled;
    e[0].bundle[kBelow][kClip] = false;
    e[0].bundle[kBelow][kSubj] = false;
    int idx = min;
    for (int i = 0; i < num_edges; ++i) {
      e[i].xb = v[idx].x;
      e[i].bot = v[idx];
      idx = (idx + step + n) % n;
      e[i].top = v[idx];
      // The passes below count strictly rising sides only, so the divisor is not zero.
      e[i].dx = static_cast<double>((e[i].top.x - e[i].bot.x) / (e[i].top.y - e[i].bot.y));
      e[i].type = type;
      e[i].outp[kAbove] = e[i].outp[kBelow] = nullptr;
      e[i].next = e[i].prev = nullptr;
      e[i].succ = (i < num_edges - 1) ? &e[i + 1] : nullptr;
      e[i].pred = (i > 0) ? &e[i - 1] : nullptr;
      e[i].next_bound = nullptr;
      e[i].bside[kClip] = (op == POLYCLIP_DIFF) ? 1 : 0;
      e[i].bside[kSubj] = 0;
    }
    InsertBound(BoundList(prep.lmt, v[min].y), e);
  };

  for (int c = 0; c < p->num_contours; ++c) {
    const std::vector<tagClipVertex>& v = kept[c];
    const int n = static_cast<int>(v.size());
    if (n == 0) continue;
    // The set removes duplicates and sorts, so both polygons share one list of scanbeam
    // boundaries.
    for (const tagClipVertex& vx : v) sbtree.insert(vx.y);
    auto y = [&](int i) { return v[((i % n) + n) % n].y; };
    // Forward pass.
    for (int i = 0; i < n; ++i) {
      // The two passes treat equality in mirrored ways, so a flat bottom gives one chain from each
      // end. For y values 1, 0, 0, 1 this pass starts at index 2 and the reverse pass at index 1;
      // a pointed minimum starts both chains at the same vertex.
      if (y(i - 1) >= y(i) && y(i + 1) > y(i)) {
        int num_edges = 1;
        int m = (i + 1) % n;
        while (y(m + 1) > y(m) && num_edges < n) {
          ++num_edges;
          m = (m + 1) % n;
        }
        make_bound(v, i, num_edges, +1);
      }
    }
    // Reverse pass.
    for (int i = 0; i < n; ++i) {
      if (y(i - 1) > y(i) && y(i + 1) >= y(i)) {
        int num_edges = 1;
        int m = (i - 1 + n) % n;
        while (y(m - 1) > y(m) && num_edges < n) {
          ++num_edges;
          m = (m - 1 + n) % n;
        }
        make_bound(v, i, num_edges, -1);
      }
    }
  }
}

// The preparation shared by both outputs. Returns false when the result is
// empty. Contours excluded by the box filter are restored before it returns.
bool Prepare(PolyClipOp op, tagClipPolygon* subj, tagClipPolygon* clip, Prepared& prep) {
  const int ns = ContourCount(subj), nc = ContourCount(clip);
  if (ns == 0 && nc == 0) return false;
  // Without a subject, difference and intersection are empty. An empty clip polygon empties the
  // intersection alone, since the difference is then the subject itself.
  if (ns == 0 && (op == POLYCLIP_DIFF || op == POLYCLIP_INT)) return false;
  if (nc == 0 && op == POLYCLIP_INT) return false;

  std::vector<char> subj_excluded(ns, 0), clip_excluded(nc, 0);
  // Union and exclusive-or keep contours that overlap nothing, so the box filter would lose output
  // there.
  if ((op == POLYCLIP_DIFF || op == POLYCLIP_INT) && ns > 0 && nc > 0)
    BoundingBoxFilter(op, subj, clip, subj_excluded, clip_excluded);

  std::set<double> sbtree;
  // Building a table also restores the counts negated by the filter, so no return may be placed
  // between the filter and these two calls.
  if (ns > 0) BuildEdgeTable(prep, sbtree, subj, kSubj, op, subj_excluded);
  if (nc > 0) BuildEdgeTable(prep, sbtree, clip, kClip, op, clip_excluded);
  // No minimum means that no side rises, for instance when all contours are flat or had only
  // non-finite points.
  if (prep.lmt.empty()) return false;
  prep.sbt.assign(sbtree.begin(), sbtree.end());
  return true;
}

// Inserts by x at the scanbeam bottom. Edges starting from the same point are ordered by dx, since
// the smaller slope lies further left just above; full ties go after the edges already present.
void AddEdgeToAet(Edge*& aet, Edge* edge) {
  Edge* prev = nullptr;
  Edge** link = &aet;
  while (*link) {
    Edge* cur = *link;
    if (edge->xb < cur->xb || (edge->xb == cur->xb && edge->dx < cur->dx)) break;
    prev = cur;
    link = &cur->next;
  }
  edge->prev = prev;
  edge->next = *link;
  if (*link) (*link)->prev = edge;
  *link = edge;
}

void Unlink(Edge*& aet, Edge* e) {
  if (e->prev) e->prev->next = e->next; else aet = e->next;
  if (e->next) e->next->prev = e->prev;
  e->prev = e->next = nullptr;
}

// Finds crossings with an insertion sort. Edges arrive in their order at the beam bottom and are
// placed by their x at the top, and each node that an edge has to pass is an edge it crosses
// inside the beam.
void BuildCrossings(Edge* aet, double dy, std::vector<Crossing>& it) {
  it.clear();
  size_t count = 0;
  for (Edge* e = aet; e; e = e->next) ++count;
  std::vector<SortedEdge> st;
  // The link pointer below points into elements of st while new ones are appended. Reserving room
  // for all active edges prevents a reallocation that would leave it dangling.
  st.reserve(count);
  int head = -1;
  for (Edge* edge = aet; edge; edge = edge->next) {
    // Bundle tails are skipped because they move with their head. A head whose flags cancelled out
    // is still included, since its place in the active list must change too.
    if (!(edge->bstate[kAbove] == kBundleHead || edge->bundle[kAbove][kClip] ||
          edge->bundle[kAbove][kSubj]))
      continue;
    int* link = &head;
    for (;;) {
      if (*link < 0) {
        st.push_back({edge, edge->xb, edge->xt, edge->dx, -1});
        *link = static_cast<int>(st.size()) - 1;
        break;
      }
      SortedEdge& n = st[*link];
      const double den = (n.xt - n.xb) - (edge->xt - edge->xb);
      // The edge belongs here if it does not end to the left of n. Parallel or nearly parallel
      // edges stop here as well, which keeps a tiny denominator out of the division.
      if (edge->xt >= n.xt || edge->dx == n.dx || std::fabs(den) <= kEpsilon) {
        st.push_back({edge, edge->xb, edge->xt, edge->dx, *link});
        *link = static_cast<int>(st.size()) - 1;
        break;
      }
      // r is the fraction of the beam height at which the edges meet. With n going from 0 to 4,
      // edge from 2 to 0 and dy 2, den is 6 and r is 1/3, giving x = 4/3 and y = 2/3 above the
      // beam bottom.
      const double r = (edge->xb - n.xb) / den;
      const double x = n.xb + r * (n.xt - n.xb);
      const double y = r * dy;
      it.push_back({n.edge, edge, static_cast<float>(x), static_cast<float>(y)});
      link = &n.prev;
    }
  }
  // The active list changes as crossings are handled, so they must run from bottom to top. The
  // stable sort keeps the order of discovery for equal y values.
  std::stable_sort(it.begin(), it.end(),
                   [](const Crossing& a, const Crossing& b) { return a.y < b.y; });
}

// True when e1 follows e0 in the active list with at most bundle tails (of
// e1's own bundle) between them.
bool Neighbours(const Edge* e0, const Edge* e1) {
  const Edge* e = e0->next;
  while (e && e != e1 && e->bstate[kAbove] == kBundleTail) e = e->next;
  return e == e1;
}

// The bundle that ends with e0 (e0 and the tails right before it) trades
// places with e1. When e1 heads a bundle of its own, its tails lie between
// the two and stay with e1.
void SwapBundles(Edge*& aet, Edge* e0, Edge* e1) {
  // For the order a, e0, b, e1, where a and b are tails, the result is b, e1, a, e0. Neither
  // bundle changes its internal order.
  Edge* start = e0;
  while (start->prev && start->prev->bstate[kAbove] == kBundleTail) start = start->prev;
  Edge* e = e0->next;
  while (e && e != e1) e = e->next;
  if (!e) return;  // inconsistent pair: leave the list as it is
  Edge* before = start->prev;
  Edge* after = e0->next;
  if (before) before->next = after; else aet = after;
  after->prev = before;
  Edge* follow = e1->next;
  e1->next = start;
  start->prev = e1;
  e0->next = follow;
  if (follow) follow->prev = e0;
}

// Decides from the two inside states whether a region belongs to the result. Difference shares the
// last case with intersection because its clip state starts inverted.
bool QuadrantRule(PolyClipOp op, bool c, bool s) {
  switch (op) {
    case POLYCLIP_XOR: return c ^ s;
    case POLYCLIP_UNION: return c || s;
    default: return c && s;
  }
}

// The scanbeam sweep; Out supplies the output actions.
template <class Out>
void Sweep(PolyClipOp op, Prepared& prep, Out& out) {
  // Each pass handles one boundary and the beam above it: insert starting edges, bundle coincident
  // ones, classify vertices, remove finished edges, process crossings, then turn the above state
  // into the below state of the next pass. Classification must precede removal, because an edge
  // that ends here still takes part in the vertex at its top.
  Edge* aet = nullptr;
  size_t lmt_index = 0;
  // Inside state to the left of all edges. Starting clip at 1 for a difference makes it mean
  // "outside clip", so subject minus clip becomes a plain AND.
  int parity[2] = {op == POLYCLIP_DIFF ? 1 : 0, 0};
  double yt = 0, dy = 0;
  std::vector<Crossing> it;
  const std::vector<double>& sbt = prep.sbt;

  for (size_t s = 0; s < sbt.size(); ++s) {
    const double yb = sbt[s];
    // The last y value has no beam above it; it serves to finish the edges that end there.
    const bool interior = s + 1 < sbt.size();
    if (interior) {
      yt = sbt[s + 1];
      dy = yt - yb;
    }
    // Both lists ascend and the y of each minimum is also in sbt, so one forward index and an
    // exact comparison find them all.
    if (lmt_index < prep.lmt.size() && prep.lmt[lmt_index].y == yb) {
      for (Edge* e = prep.lmt[lmt_index].first_bound; e; e = e->next_bound) AddEdgeToAet(aet, e);
      ++lmt_index;
    }
    out.BeginScanbeam();

    // Bundling.
    Edge* cand = aet;
    // cand is the nearest edge to the left that continues above the boundary. Equal x and slope
    // mean that the two edges coincide through the whole beam.
    for (Edge* e = aet; e; e = e->next) {
      e->bundle[kAbove][e->type] = (e->top.y != yb);
      e->bundle[kAbove][!e->type] = false;
      e->bstate[kAbove] = kUnbundled;
      if (e == aet) continue;
      if (e->bundle[kAbove][e->type]) {
        if (std::fabs(cand->xb - e->xb) <= kEpsilon && std::fabs(cand->dx - e->dx) <= kEpsilon &&
            cand->top.y != yb) {
          // Two coincident edges of the same polygon cancel (1 ^ 1 = 0), as crossing both changes
          // nothing. A clip and a subject edge together leave the head with both flags set.
          e->bundle[kAbove][e->type] ^= cand->bundle[kAbove][e->type];
          e->bundle[kAbove][!e->type] = cand->bundle[kAbove][!e->type];
          e->bstate[kAbove] = kBundleHead;
          cand->bundle[kAbove][kClip] = false;
          cand->bundle[kAbove][kSubj] = false;
          cand->bstate[kAbove] = kBundleTail;
        }
        cand = e;
      }
    }

    // Classification at the boundary.
    int horiz[2] = {0, 0};
    for (Edge* e = aet; e; e = e->next) {
      int exists[2];
      // Bit 1 means the edge is present above the boundary, bit 2 below it, and 3 means both. Zero
      // for both polygons marks an edge with no effect here, such as a bundle tail.
      for (int t = 0; t < 2; ++t) exists[t] = e->bundle[kAbove][t] + 2 * e->bundle[kBelow][t];
      if (!exists[kClip] && !exists[kSubj]) continue;
      e->bside[kClip] = parity[kClip];
      e->bside[kSubj] = parity[kSubj];
      const bool pC = parity[kClip], pS = parity[kSubj];
      const bool hC = horiz[kClip] != 0, hS = horiz[kSubj] != 0;
      const bool aC = e->bundle[kAbove][kClip], aS = e->bundle[kAbove][kSubj];
      const bool bC = e->bundle[kBelow][kClip], bS = e->bundle[kBelow][kSubj];
      const bool xC = exists[kClip] != 0, xS = exists[kSubj] != 0;
      bool contributing;
      // Exclusive-or uses edges of either polygon. Otherwise an edge counts where the other
      // polygon's state lets it show, where it meets a horizontal of the other polygon, or where
      // both polygons have an edge and equal parity.
      if (op == POLYCLIP_XOR) {
        contributing = xC || xS;
      } else if (op == POLYCLIP_UNION) {
        contributing = (xC && (!pS || hS)) || (xS && (!pC || hC)) || (xC && xS && pC == pS);
      } else {
        contributing = (xC && (pS || hS)) || (xS && (pC || hC)) || (xC && xS && pC == pS);
      }
      // br and bl are the regions above the boundary, left and right of the edge; tr and tl are
      // the same below it, reached by undoing any horizontal edge. For a lone subject square in a
      // union, the lower left corner has bl alone set (8, kEmn). At the lower right corner parity
      // and horizontal state are both set, which leaves br alone (4, kEri).
      const bool br = QuadrantRule(op, pC, pS);
      const bool bl = QuadrantRule(op, pC ^ aC, pS ^ aS);
      const bool tr = QuadrantRule(op, pC ^ hC, pS ^ hS);
      const bool tl = QuadrantRule(op, pC ^ hC ^ bC, pS ^ hS ^ bS);
      parity[kClip] ^= aC;
      parity[kSubj] ^= aS;
      // Horizontal sides are not stored as edges, so this table infers them. At the lower left
      // corner of a square, exists is 1 and the new parity 1, so column 1 takes state 0 to 2. At
      // the lower right corner, column 0 takes state 2 back to 0.
      for (int t = 0; t < 2; ++t)
        if (exists[t]) horiz[t] = kNextHState[horiz[t]][2 * (exists[t] - 1) + parity[t]];
      const int vclass = tr + 2 * tl + 4 * br + 8 * bl;
      if (contributing) out.Boundary(e, vclass, e->xb, yb);
    }

    // Terminating edges leave; the others get their x at the top.
    for (Edge* e = aet; e;) {
      // Read before Unlink, which clears the links of the removed edge.
      Edge* next = e->next;
      if (e->top.y == yb) {
        Edge* prev = e->prev;
        Unlink(aet, e);
        if (e->bstate[kBelow] == kBundleHead && prev && prev->bstate[kBelow] == kBundleTail) {
          prev->outp[kBelow] = e->outp[kBelow];
          prev->bstate[kBelow] = kUnbundled;
          if (prev->prev && prev->prev->bstate[kBelow] == kBundleTail)
            prev->bstate[kBelow] = kBundleHead;
        }
      } else if (e->top.y == yt) {
        // Taking the vertex itself instead of an interpolated value makes this x match the start
        // of the next edge in the chain exactly.
        e->xt = e->top.x;
      } else {
        // Computed from the lower end of the edge rather than from xb, so rounding errors do not
        // add up from beam to beam.
        e->xt = e->bot.x + e->dx * (yt - e->bot.y);
      }
      e = next;
    }

    if (!interior) continue;

    BuildCrossings(aet, dy, it);
    for (size_t i = 0; i < it.size(); ++i) {
      // Where several edges cross at one point, rounding can sort a crossing
      // before the ones that make its pair neighbours; take the first later
      // crossing whose pair is already side by side instead.
      if (!Neighbours(it[i].e0, it[i].e1)) {
        for (size_t j = i + 1; j < it.size(); ++j) {
          if (Neighbours(it[j].e0, it[j].e1)) {
            std::swap(it[i], it[j]);
            break;
          }
        }
      }
      const Crossing& c = it[i];
      Edge* e0 = c.e0;
      Edge* e1 = c.e1;
      // A bundle whose flags cancelled produces no output at a crossing, but the side updates and
      // the swap below still apply.
      const bool e0a = e0->bundle[kAbove][kClip] || e0->bundle[kAbove][kSubj];
      const bool e1a = e1->bundle[kAbove][kClip] || e1->bundle[kAbove][kSubj];
      if (e0a && e1a) {
        bool in[2];
        // in[t] is the state of the wedge between the two edges just below the crossing. If e0
        // flips polygon t it is the opposite of the state left of e0, and if e1 flips it, it is
        // the state left of e1.
        for (int t = 0; t < 2; ++t) {
          in[t] = (e0->bundle[kAbove][t] && !e0->bside[t]) || (e1->bundle[kAbove][t] && e1->bside[t]) ||
                  (!e0->bundle[kAbove][t] && !e1->bundle[kAbove][t] && e0->bside[t] && e1->bside[t]);
        }
        const bool a0C = e0->bundle[kAbove][kClip], a0S = e0->bundle[kAbove][kSubj];
        const bool a1C = e1->bundle[kAbove][kClip], a1S = e1->bundle[kAbove][kSubj];
        // Here the bits mean the regions below (tr), right (tl), left (br) and above (bl) of the
        // crossing. In an intersection with the clip interior right of e0 and the subject interior
        // left of e1, the lower wedge alone is inside, giving class 1 (kEmx), so the region ends
        // at this point.
        const bool tr = QuadrantRule(op, in[kClip], in[kSubj]);
        const bool tl = QuadrantRule(op, in[kClip] ^ a1C, in[kSubj] ^ a1S);
        const bool br = QuadrantRule(op, in[kClip] ^ a0C, in[kSubj] ^ a0S);
        const bool bl = QuadrantRule(op, in[kClip] ^ a1C ^ a0C, in[kSubj] ^ a1S ^ a0S);
        const int vclass = tr + 2 * tl + 4 * br + 8 * bl;
        // The stored y is relative to the beam, so yb is added back.
        out.Cross(e0, e1, vclass, c.x, static_cast<double>(c.y) + yb);
      }
      // The edges change places, so each one gains or loses the other on its left side and its
      // state flips for the polygons that the other edge belongs to.
      if (e0->bundle[kAbove][kClip]) e1->bside[kClip] = !e1->bside[kClip];
      if (e1->bundle[kAbove][kClip]) e0->bside[kClip] = !e0->bside[kClip];
      if (e0->bundle[kAbove][kSubj]) e1->bside[kSubj] = !e1->bside[kSubj];
      if (e1->bundle[kAbove][kSubj]) e0->bside[kSubj] = !e0->bside[kSubj];
      // Comes after the output call because StripOut searches outward from e0 to the left and from
      // e1 to the right, which relies on the order before the swap.
      SwapBundles(aet, e0, e1);
    }

    // Prepare the next scanbeam.
    for (Edge* e = aet; e;) {
      Edge* next = e->next;
      Edge* succ = e->succ;
      // The next edge of the chain takes over the list position, the flags and the output of the
      // one that ends. An edge without a successor stays until the next boundary, where its below
      // flags let the maximum be classified.
      if (e->top.y == yt && succ) {
        succ->outp[kBelow] = e->outp[kAbove];
        succ->bstate[kBelow] = e->bstate[kAbove];
        succ->bundle[kBelow][kClip] = e->bundle[kAbove][kClip];
        succ->bundle[kBelow][kSubj] = e->bundle[kAbove][kSubj];
        succ->prev = e->prev;
        succ->next = next;
        if (e->prev) e->prev->next = succ; else aet = succ;
        if (next) next->prev = succ;
      } else {
        e->outp[kBelow] = e->outp[kAbove];
        e->bstate[kBelow] = e->bstate[kAbove];
        e->bundle[kBelow][kClip] = e->bundle[kAbove][kClip];
        e->bundle[kBelow][kSubj] = e->bundle[kAbove][kSubj];
        e->xb = e->xt;
      }
      // Cleared so that a record from this beam is not mistaken for current output in the next
      // one.
      e->outp[kAbove] = nullptr;
      e = next;
    }
  }
}

// Working nodes of the output, released together at the end of a call.
struct OutStore {
  // Appending to a deque does not move existing elements, so the raw pointers between vertices and
  // records stay valid.
  std::deque<OutVertex> vertices;
  std::deque<OutRec> recs;
  OutVertex* NewVertex(double x, double y) {
    vertices.push_back(OutVertex{x, y, nullptr});
    return &vertices.back();
  }
};

// Contour output.
class ContourOut {
 public:
  // Resets px_ to a value below normal coordinates, so the first comparison on a new boundary does
  // not take its point for a repeat.
  void BeginScanbeam() { px_ = -DBL_MAX; }

  // Handles the vertices of one boundary from left to right, with cf_ carrying a contour along a
  // horizontal stretch to the edge that closes it. A unit square starts at (0,0) with kEmn, gets
  // (1,0) at the tail with kEri, (0,1) at the head with kEli and (1,1) at the head with kEmx,
  // where the chain closes on itself.
  void Boundary(Edge* e, int vclass, double x, double y) {
    OutRec*& above = e->outp[kAbove];
    OutRec*& below = e->outp[kBelow];
    switch (vclass) {
      case kEmn:
      case kImn:
        StartContour(e, x, y);
        px_ = x;
        cf_ = above;
        break;
      case kEri:
        // At a pointed minimum both edges have the same x and the point is already in the contour,
        // so only the record is handed over.
        if (x != px_) { AddRight(cf_, x, y); px_ = x; }
        above = cf_;
        cf_ = nullptr;
        break;
      case kEli:
        AddLeft(below, x, y);
        px_ = x;
        cf_ = below;
        break;
      case kEmx:
        if (x != px_) { AddLeft(cf_, x, y); px_ = x; }
        MergeRight(cf_, below);
        cf_ = nullptr;
        break;
      case kIli:
        if (x != px_) { AddLeft(cf_, x, y); px_ = x; }
        above = cf_;
        cf_ = nullptr;
        break;
      case kIri:
        AddRight(below, x, y);
        px_ = x;
        cf_ = below;
        below = nullptr;
        break;
      case kImx:
        if (x != px_) { AddRight(cf_, x, y); px_ = x; }
        MergeLeft(cf_, below);
        cf_ = nullptr;
        below = nullptr;
        break;
      case kImm:
        if (x != px_) { AddRight(cf_, x, y); px_ = x; }
        MergeLeft(cf_, below);
        below = nullptr;
        StartContour(e, x, y);
        cf_ = above;
        break;
      case kEmm:
        if (x != px_) { AddLeft(cf_, x, y); px_ = x; }
        MergeRight(cf_, below);
        below = nullptr;
        StartContour(e, x, y);
        cf_ = above;
        break;
      case kLed:
        // A point is needed only where a new edge starts. An edge that merely passes this boundary
        // keeps its contour without an extra vertex on a straight side.
        if (e->bot.y == y) AddLeft(below, x, y);
        above = below;
        px_ = x;
        break;
      case kRed:
        if (e->bot.y == y) AddRight(below, x, y);
        above = below;
        px_ = x;
        break;
      default:
        break;
    }
  }

  // Adds the crossing to the contours of the two edges and moves them to the edges that bound the
  // result above it. The null tests skip an edge that carries no contour.
  void Cross(Edge* e0, Edge* e1, int vclass, double x, double y) {
    OutRec* p = e0->outp[kAbove];
    OutRec* q = e1->outp[kAbove];
    switch (vclass) {
      case kEmn:
      case kImn:
        StartContour(e0, x, y);
        e1->outp[kAbove] = e0->outp[kAbove];
        break;
      case kEri:
        // The region left of the crossing is bounded by e0 below it and by e1 above it, so the
        // contour passes from e0 to e1.
        if (p) { AddRight(p, x, y); e1->outp[kAbove] = p; e0->outp[kAbove] = nullptr; }
        break;
      case kEli:
        if (q) { AddLeft(q, x, y); e0->outp[kAbove] = q; e1->outp[kAbove] = nullptr; }
        break;
      case kEmx:
        if (p && q) {
          AddLeft(p, x, y);
          MergeRight(p, q);
          e0->outp[kAbove] = e1->outp[kAbove] = nullptr;
        }
        break;
      case kIli:
        if (p) { AddLeft(p, x, y); e1->outp[kAbove] = p; e0->outp[kAbove] = nullptr; }
        break;
      case kIri:
        if (q) { AddRight(q, x, y); e0->outp[kAbove] = q; e1->outp[kAbove] = nullptr; }
        break;
      case kImx:
        if (p && q) {
          AddRight(p, x, y);
          MergeLeft(p, q);
          e0->outp[kAbove] = e1->outp[kAbove] = nullptr;
        }
        break;
      case kImm:
        if (p && q) {
          AddRight(p, x, y);
          MergeLeft(p, q);
          StartContour(e0, x, y);
          e1->outp[kAbove] = e0->outp[kAbove];
        }
        break;
      case kEmm:
        if (p && q) {
          AddLeft(p, x, y);
          MergeRight(p, q);
          StartContour(e0, x, y);
          e1->outp[kAbove] = e0->outp[kAbove];
        }
        break;
      default:
        break;
    }
  }

  void Emit(tagClipPolygon* result) {
    int count = 0;
    for (OutRec* p = list_; p; p = p->next) {
      // Records merged into another one have active set to 0, so a joined chain is counted once.
      // Chains of fewer than three points enclose no area and are dropped as well.
      if (!p->active) continue;
      int nv = 0;
      for (OutVertex* v = p->owner->head[0]; v; v = v->next) ++nv;
      if (nv > 2) {
        // From here on active holds the vertex count, which the second loop uses both as a filter
        // and as the array size.
        p->active = nv;
        ++count;
      } else {
        p->active = 0;
      }
    }
    result->num_contours = count;
    result->hole = nullptr;
    result->contour = nullptr;
    if (count == 0) return;
    result->hole = static_cast<int*>(std::malloc(sizeof(int) * count));
    result->contour = static_cast<tagClipVertexList*>(std::malloc(sizeof(tagClipVertexList) * count));
    int c = 0;
    for (OutRec* p = list_; p; p = p->next) {
      if (!p->active) continue;
      result->hole[c] = p->owner->hole;
      tagClipVertexList& out = result->contour[c];
      out.num_vertices = p->active;
      out.vertex = static_cast<tagClipVertex*>(std::malloc(sizeof(tagClipVertex) * p->active));
      // Filled from the last index down, so vertices come out in reverse chain order. The square
      // in the example above becomes (1,0), (0,0), (0,1), (1,1).
      int i = p->active - 1;
      for (OutVertex* v = p->owner->head[0]; v && i >= 0; v = v->next, --i)
        out.vertex[i] = {static_cast<float>(v->x), static_cast<float>(v->y)};
      ++c;
    }
  }

 private:
  // Begins a chain with one point that is both head and tail, and puts the record at the front of
  // the list, so later contours are emitted first.
  void StartContour(Edge* e, double x, double y) {
    store_.recs.emplace_back();
    OutRec* p = &store_.recs.back();
    OutVertex* v = store_.NewVertex(x, y);
    p->active = 1;
    p->owner = p;
    p->head[0] = p->tail[0] = v;
    p->next = list_;
    list_ = p;
    e->outp[kAbove] = p;
  }
  // Prepends to the chain of the owner, which after a merge may be another record than p; AddRight
  // appends in the same way.
  void AddLeft(OutRec* p, double x, double y) {
    if (!p) return;
    OutVertex* v = store_.NewVertex(x, y);
    v->next = p->owner->head[0];
    p->owner->head[0] = v;
  }
  void AddRight(OutRec* p, double x, double y) {
    if (!p) return;
    OutVertex* v = store_.NewVertex(x, y);
    p->owner->tail[0]->next = v;
    p->owner->tail[0] = v;
  }
  // Moves all records that point to target, including target itself, so no chain of owners can
  // form. It scans the whole list on each merge of two different contours.
  void Redirect(OutRec* target, OutRec* to) {
    for (OutRec* r = list_; r; r = r->next) {
      if (r->owner == target) {
        r->active = 0;
        r->owner = to;
      }
    }
  }
  // Puts the chain of p in front of the chain of q. If both already share an owner, the contour
  // has closed and just the flag changes; the last merge into an owner decides its hole flag.
  void MergeLeft(OutRec* p, OutRec* q) {
    if (!p || !q) return;
    q->owner->hole = 1;
    if (p->owner != q->owner) {
      p->owner->tail[0]->next = q->owner->head[0];
      q->owner->head[0] = p->owner->head[0];
      Redirect(p->owner, q->owner);
    }
  }
  // Counterpart of MergeLeft: the chain of p goes behind the chain of q, and the contour is marked
  // as an outer one.
  void MergeRight(OutRec* p, OutRec* q) {
    if (!p || !q) return;
    q->owner->hole = 0;
    if (p->owner != q->owner) {
      q->owner->tail[0]->next = p->owner->head[0];
      q->owner->tail[0] = p->owner->tail[0];
      Redirect(p->owner, q->owner);
    }
  }

  OutStore store_;
  OutRec* list_ = nullptr;
  OutRec* cf_ = nullptr;
  double px_ = -DBL_MAX;
};

// Triangle-strip output.
class StripOut {
 public:
  void BeginScanbeam() {}

  // Builds each strip between a left and a right edge, with cf_ as the left edge of the current
  // span and cft_ recording some of its classes. A unit square gets (0,0) and (0,1) on the left
  // chain, (1,0) and (1,1) on the right, and Emit interleaves them into two triangles.
  void Boundary(Edge* e, int vclass, double x, double y) {
    OutRec*& above = e->outp[kAbove];
    switch (vclass) {
      case kEmn:
        NewStrip(e, x, y);
        cf_ = e;
        break;
      case kEri:
        above = cf_ ? cf_->outp[kAbove] : nullptr;
        if (cf_ && x != cf_->xb) Vertex(e, kAbove, kRight, x, y);
        cf_ = nullptr;
        break;
      case kEli:
        Vertex(e, kBelow, kLeft, x, y);
        above = nullptr;
        cf_ = e;
        break;
      case kEmx:
        // The point is already in the strip when the left edge of this
        // maximum added it; an edge that started at the same x in between
        // (a minimum touching the maximum) does not count.
        if (!cf_ || x != cf_->xb || cf_->outp[kBelow] != e->outp[kBelow])
          Vertex(e, kBelow, kRight, x, y);
        above = nullptr;
        cf_ = nullptr;
        break;
      case kImn:
        // The left edge runs through without a vertex here, but the span above is split. The strip
        // below therefore gets a closing point on that edge, unless the edge starts at this y and
        // has added it already, and a new strip begins from the same point.
        if (cft_ == kLed && cf_) {
          if (cf_->bot.y != y) Vertex(cf_, kBelow, kLeft, cf_->xb, y);
          NewStrip(cf_, cf_->xb, y);
        }
        above = cf_ ? cf_->outp[kAbove] : nullptr;
        Vertex(e, kAbove, kRight, x, y);
        break;
      case kIli:
        NewStrip(e, x, y);
        cf_ = e;
        cft_ = kIli;
        break;
      case kIri:
        if (cft_ == kLed && cf_) {
          if (cf_->bot.y != y) Vertex(cf_, kBelow, kLeft, cf_->xb, y);
          NewStrip(cf_, cf_->xb, y);
        }
        Vertex(e, kBelow, kRight, x, y);
        above = nullptr;
        break;
      case kImx:
        Vertex(e, kBelow, kLeft, x, y);
        above = nullptr;
        cft_ = kImx;
        break;
      case kImm:
        Vertex(e, kBelow, kLeft, x, y);
        above = cf_ ? cf_->outp[kAbove] : nullptr;
        if (cf_ && x != cf_->xb) Vertex(cf_, kAbove, kRight, x, y);
        cf_ = e;
        break;
      case kEmm:
        Vertex(e, kBelow, kRight, x, y);
        above = nullptr;
        NewStrip(e, x, y);
        cf_ = e;
        break;
      case kLed:
        if (e->bot.y == y) Vertex(e, kBelow, kLeft, x, y);
        above = e->outp[kBelow];
        cf_ = e;
        cft_ = kLed;
        break;
      case kRed:
        // If neither side has a vertex at this y, the strip simply continues and gets no points.
        // If the right edge alone starts here, the left edge gets a matching point first, so both
        // chains advance together.
        above = cf_ ? cf_->outp[kAbove] : nullptr;
        if (cft_ == kLed && cf_) {
          if (cf_->bot.y == y) {
            Vertex(e, kBelow, kRight, x, y);
          } else if (e->bot.y == y) {
            Vertex(cf_, kBelow, kLeft, cf_->xb, y);
            Vertex(e, kBelow, kRight, x, y);
          }
        } else {
          Vertex(e, kBelow, kRight, x, y);
          Vertex(e, kAbove, kRight, x, y);
        }
        cf_ = nullptr;
        break;
      default:
        break;
    }
  }

  // A crossing touches one side of a strip, so the opposite side needs a point at the same height.
  // PrevEdge and NextEdge supply the nearest edges carrying output, together with their x at that
  // y.
  void Cross(Edge* e0, Edge* e1, int vclass, double x, double y) {
    OutRec* p = e0->outp[kAbove];
    OutRec* q = e1->outp[kAbove];
    double px = 0, nx = 0;
    Edge* pe = nullptr;
    Edge* ne = nullptr;
    if (vclass == kEri || vclass == kImn || vclass == kIri || vclass == kImx || vclass == kImm)
      pe = PrevEdge(e0, y, px);
    if (vclass == kEli || vclass == kImn || vclass == kIli || vclass == kImx || vclass == kImm)
      ne = NextEdge(e1, y, nx);
    switch (vclass) {
      case kEmn:
        NewStrip(e1, x, y);
        e0->outp[kAbove] = e1->outp[kAbove];
        break;
      case kEri:
        if (p) {
          Vertex(pe, kAbove, kLeft, px, y);
          Vertex(e0, kAbove, kRight, x, y);
          e1->outp[kAbove] = e0->outp[kAbove];
          e0->outp[kAbove] = nullptr;
        }
        break;
      case kEli:
        if (q) {
          Vertex(e1, kAbove, kLeft, x, y);
          Vertex(ne, kAbove, kRight, nx, y);
          e0->outp[kAbove] = e1->outp[kAbove];
          e1->outp[kAbove] = nullptr;
        }
        break;
      case kEmx:
        if (p && q) {
          Vertex(e0, kAbove, kLeft, x, y);
          e0->outp[kAbove] = e1->outp[kAbove] = nullptr;
        }
        break;
      case kImn:
        // A gap opens inside a strip. The old strip is ended on both sides, then one strip starts
        // between pe and e1 and another between e0 and ne, which is the left-to-right order above
        // the crossing.
        Vertex(pe, kAbove, kLeft, px, y);
        Vertex(ne, kAbove, kRight, nx, y);
        NewStrip(pe, px, y);
        e1->outp[kAbove] = pe ? pe->outp[kAbove] : nullptr;
        Vertex(e1, kAbove, kRight, x, y);
        NewStrip(e0, x, y);
        if (ne) ne->outp[kAbove] = e0->outp[kAbove];
        Vertex(ne, kAbove, kRight, nx, y);
        break;
      case kIli:
        if (p) {
          Vertex(e0, kAbove, kLeft, x, y);
          Vertex(ne, kAbove, kRight, nx, y);
          e1->outp[kAbove] = e0->outp[kAbove];
          e0->outp[kAbove] = nullptr;
        }
        break;
      case kIri:
        if (q) {
          Vertex(e1, kAbove, kRight, x, y);
          Vertex(pe, kAbove, kLeft, px, y);
          e0->outp[kAbove] = e1->outp[kAbove];
          e1->outp[kAbove] = nullptr;
        }
        break;
      case kImx:
        if (p && q) {
          // A gap closes. The strips on both sides end at the crossing and on their outer edges,
          // and one new strip starts from pe to ne. The repeated ne point goes to the old strip
          // first and to the new one after the reassignment.
          Vertex(e0, kAbove, kRight, x, y);
          Vertex(e1, kAbove, kLeft, x, y);
          e0->outp[kAbove] = e1->outp[kAbove] = nullptr;
          Vertex(pe, kAbove, kLeft, px, y);
          NewStrip(pe, px, y);
          Vertex(ne, kAbove, kRight, nx, y);
          if (ne) ne->outp[kAbove] = pe ? pe->outp[kAbove] : nullptr;
          Vertex(ne, kAbove, kRight, nx, y);
        }
        break;
      case kImm:
        if (p && q) {
          Vertex(e0, kAbove, kRight, x, y);
          Vertex(e1, kAbove, kLeft, x, y);
          Vertex(pe, kAbove, kLeft, px, y);
          NewStrip(pe, px, y);
          Vertex(ne, kAbove, kRight, nx, y);
          e1->outp[kAbove] = pe ? pe->outp[kAbove] : nullptr;
          Vertex(e1, kAbove, kRight, x, y);
          NewStrip(e0, x, y);
          if (ne) ne->outp[kAbove] = e0->outp[kAbove];
          Vertex(ne, kAbove, kRight, nx, y);
        }
        break;
      case kEmm:
        if (p && q) {
          Vertex(e0, kAbove, kLeft, x, y);
          NewStrip(e1, x, y);
          e0->outp[kAbove] = e1->outp[kAbove];
        }
        break;
      default:
        break;
    }
  }

  void Emit(tagClipTriStrip* result) {
    int count = 0;
    for (OutRec* t = list_; t; t = t->next)
      if (t->active > 2) ++count;
    result->num_strips = count;
    result->strip = nullptr;
    if (count == 0) return;
    result->strip = static_cast<tagClipVertexList*>(std::malloc(sizeof(tagClipVertexList) * count));
    int s = 0;
    for (OutRec* t = list_; t; t = t->next) {
      if (t->active <= 2) continue;
      tagClipVertexList& out = result->strip[s++];
      out.num_vertices = t->active;
      out.vertex = static_cast<tagClipVertex*>(std::malloc(sizeof(tagClipVertex) * t->active));
      int v = 0;
      OutVertex* lt = t->head[kLeft];
      OutVertex* rt = t->head[kRight];
      // Takes one point from each chain in turn, left first. When one chain runs out, the rest of
      // the other follows on its own.
      while ((lt || rt) && v < t->active) {
        if (lt) {
          out.vertex[v++] = {static_cast<float>(lt->x), static_cast<float>(lt->y)};
          lt = lt->next;
        }
        if (rt && v < t->active) {
          out.vertex[v++] = {static_cast<float>(rt->x), static_cast<float>(rt->y)};
          rt = rt->next;
        }
      }
    }
  }

 private:
  // The first point always goes on the left chain. The edge's former strip is not lost when outp
  // is replaced, as it remains linked from list_.
  void NewStrip(Edge* e, double x, double y) {
    if (!e) return;
    store_.recs.emplace_back();
    OutRec* t = &store_.recs.back();
    OutVertex* v = store_.NewVertex(x, y);
    t->active = 1;
    t->head[kLeft] = t->tail[kLeft] = v;
    if (tail_) tail_->next = t; else list_ = t;
    tail_ = t;
    e->outp[kAbove] = t;
  }
  // Does nothing for a null edge or an edge without a strip, which lets callers pass on a failed
  // neighbour search unchecked.
  void Vertex(Edge* e, int pos, int side, double x, double y) {
    if (!e || !e->outp[pos]) return;
    OutRec* t = e->outp[pos];
    OutVertex* v = store_.NewVertex(x, y);
    if (t->tail[side]) t->tail[side]->next = v; else t->head[side] = v;
    t->tail[side] = v;
    ++t->active;
  }
  // Returns the nearest edge to the left with current output and sets x to its position at height
  // y. If there is none, x stays unchanged.
  static Edge* PrevEdge(Edge* e, double y, double& x) {
    for (Edge* d = e->prev; d; d = d->prev) {
      if (d->outp[kAbove]) {
        x = d->bot.x + d->dx * (y - d->bot.y);
        return d;
      }
    }
    return nullptr;
  }
  static Edge* NextEdge(Edge* e, double y, double& x) {
    for (Edge* d = e->next; d; d = d->next) {
      if (d->outp[kAbove]) {
        x = d->bot.x + d->dx * (y - d->bot.y);
        return d;
      }
    }
    return nullptr;
  }

  OutStore store_;
  OutRec* list_ = nullptr;
  OutRec* tail_ = nullptr;
  // Unlike the member of the same name in ContourOut, this holds an edge and not an output record.
  Edge* cf_ = nullptr;
  int cft_ = kNone;
};

}  // namespace

// Releases the arrays but not the structure itself. The fields are reset, so a repeated call finds
// null pointers and has no effect.
void PolyClipFreePolygon(tagClipPolygon* polygon) {
  if (!polygon) return;
  if (polygon->contour) {
    for (int c = 0; c < polygon->num_contours; ++c) std::free(polygon->contour[c].vertex);
  }
  std::free(polygon->hole);
  std::free(polygon->contour);
  polygon->num_contours = 0;
  polygon->hole = nullptr;
  polygon->contour = nullptr;
}

// Appends a copy of the contour's vertices, so the caller keeps its own array. If the new outer
// arrays cannot be allocated, the polygon stays unchanged; if just the vertices cannot, an empty
// contour is added.
void PolyClipAddContour(tagClipPolygon* polygon, const tagClipVertexList* contour, int hole) {
  if (!polygon || !contour) return;
  const int old = std::max(polygon->num_contours, 0);
  const int n = old + 1;
  int* holes = static_cast<int*>(std::malloc(sizeof(int) * n));
  auto* lists = static_cast<tagClipVertexList*>(std::malloc(sizeof(tagClipVertexList) * n));
  if (!holes || !lists) {
    std::free(holes);
    std::free(lists);
    return;
  }
  for (int c = 0; c < old; ++c) {
    holes[c] = polygon->hole ? polygon->hole[c] : 0;
    lists[c] = polygon->contour ? polygon->contour[c] : tagClipVertexList{0, nullptr};
  }
  holes[old] = hole;
  const int nv = (contour->num_vertices > 0 && contour->vertex) ? contour->num_vertices : 0;
  lists[old].num_vertices = nv;
  lists[old].vertex = nullptr;
  if (nv > 0) {
    lists[old].vertex = static_cast<tagClipVertex*>(std::malloc(sizeof(tagClipVertex) * nv));
    if (lists[old].vertex) {
      std::memcpy(lists[old].vertex, contour->vertex, sizeof(tagClipVertex) * nv);
    } else {
      lists[old].num_vertices = 0;
    }
  }
  // Only the outer arrays are freed. The vertex pointers of the old contours were copied into the
  // new list and still belong to the polygon.
  std::free(polygon->hole);
  std::free(polygon->contour);
  polygon->hole = holes;
  polygon->contour = lists;
  polygon->num_contours = n;
}

// Writes the number of contours, then for each one its vertex count, an optional hole flag and its
// points. The reader needs the same choice for the flag, since nothing in the text records it.
void PolyClipWritePolygon(FILE* stream, int write_hole_flags, const tagClipPolygon* polygon) {
  if (!stream || !polygon) return;
  const int nc = ContourCount(polygon);
  std::fprintf(stream, "%d\n", nc);
  for (int c = 0; c < nc; ++c) {
    const tagClipVertexList& contour = polygon->contour[c];
    const int nv = ContourUsable(contour) ? contour.num_vertices : 0;
    std::fprintf(stream, "%d\n", nv);
    if (write_hole_flags) std::fprintf(stream, "%d\n", polygon->hole ? polygon->hole[c] : 0);
    for (int v = 0; v < nv; ++v) {
      std::fprintf(stream, "% .*lf % .*lf\n", 15, static_cast<double>(contour.vertex[v].x), 15,
                   static_cast<double>(contour.vertex[v].y));
    }
  }
}

// Returns 1 on success and 0 on failure, and leaves the polygon empty on failure. Arrays it held
// before are not freed, so pass in an empty or already released polygon.
int PolyClipReadPolygon(FILE* stream, int read_hole_flags, tagClipPolygon* polygon) {
  if (!polygon) return 0;
  polygon->num_contours = 0;
  polygon->hole = nullptr;
  polygon->contour = nullptr;
  if (!stream) return 0;
  int nc = 0;
  if (std::fscanf(stream, "%d", &nc) != 1 || nc < 0 || nc > kPolyClipMaxReadContours) return 0;
  // Grow as the data arrives, so a false count cannot claim memory it does
  // not back with input.
  std::vector<int> holes;
  std::vector<std::vector<tagClipVertex>> contours;
  long total = 0;
  for (int c = 0; c < nc; ++c) {
    int nv = 0;
    if (std::fscanf(stream, "%d", &nv) != 1 || nv < 0 || nv > kPolyClipMaxReadVertices) return 0;
    // The limit applies to each contour and again to the sum, so many contours cannot together
    // exceed what one alone may have.
    total += nv;
    if (total > kPolyClipMaxReadVertices) return 0;
    int hole = 0;
    if (read_hole_flags && std::fscanf(stream, "%d", &hole) != 1) return 0;
    std::vector<tagClipVertex> vertices;
    for (int v = 0; v < nv; ++v) {
      double x = 0, y = 0;
      if (std::fscanf(stream, "%lf %lf", &x, &y) != 2) return 0;
      vertices.push_back({static_cast<float>(x), static_cast<float>(y)});
    }
    holes.push_back(hole);
    contours.push_back(std::move(vertices));
  }
  if (nc == 0) return 1;
  polygon->hole = static_cast<int*>(std::malloc(sizeof(int) * nc));
  // Zeroed memory gives each contour a null vertex pointer, so the polygon can be released midway
  // through the copy loop.
  polygon->contour = static_cast<tagClipVertexList*>(std::calloc(nc, sizeof(tagClipVertexList)));
  if (!polygon->hole || !polygon->contour) {
    PolyClipFreePolygon(polygon);
    return 0;
  }
  // Set before the loop so that PolyClipFreePolygon also reaches the vertex arrays already
  // allocated if a later allocation fails.
  polygon->num_contours = nc;
  for (int c = 0; c < nc; ++c) {
    polygon->hole[c] = holes[c];
    const int nv = static_cast<int>(contours[c].size());
    if (nv == 0) continue;
    polygon->contour[c].vertex = static_cast<tagClipVertex*>(std::malloc(sizeof(tagClipVertex) * nv));
    if (!polygon->contour[c].vertex) {
      PolyClipFreePolygon(polygon);
      return 0;
    }
    std::memcpy(polygon->contour[c].vertex, contours[c].data(), sizeof(tagClipVertex) * nv);
    polygon->contour[c].num_vertices = nv;
  }
  return 1;
}

void PolyClipPolygon(PolyClipOp op, tagClipPolygon* subject, tagClipPolygon* clip,
                     tagClipPolygon* result) {
  if (!result) return;
  tagClipPolygon empty{0, nullptr, nullptr};
  if (!subject) subject = &empty;
  if (!clip) clip = &empty;
  Prepared prep;
  const bool go = Prepare(op, subject, clip, prep);
  // The result may be one of the inputs. Prepare has copied all edges by now, so the old arrays
  // can go; freeing them earlier would destroy the input. A result that is not an input is
  // overwritten without being freed.
  if (result == subject || result == clip) PolyClipFreePolygon(result);
  if (!go) {
    result->num_contours = 0;
    result->hole = nullptr;
    result->contour = nullptr;
    return;
  }
  ContourOut out;
  Sweep(op, prep, out);
  out.Emit(result);
}

// Runs the same preparation and sweep as PolyClipPolygon with the strip output. Former contents of
// result are overwritten, not freed.
void PolyClipTriStrip(PolyClipOp op, tagClipPolygon* subject, tagClipPolygon* clip,
                      tagClipTriStrip* result) {
  if (!result) return;
  tagClipPolygon empty{0, nullptr, nullptr};
  if (!subject) subject = &empty;
  if (!clip) clip = &empty;
  Prepared prep;
  if (!Prepare(op, subject, clip, prep)) {
    result->num_strips = 0;
    result->strip = nullptr;
    return;
  }
  StripOut out;
  Sweep(op, prep, out);
  out.Emit(result);
}

void PolyClipPolygonToTriStrip(tagClipPolygon* polygon, tagClipTriStrip* result) {
  tagClipPolygon empty{0, nullptr, nullptr};
  // Subtracting an empty polygon leaves the input region unchanged, so the sweep does nothing but
  // cut it into strips.
  PolyClipTriStrip(POLYCLIP_DIFF, polygon, &empty, result);
}

// Frees the vertex arrays before the list that points to them, then resets the fields; the
// structure itself stays with the caller.
void PolyClipFreeTriStrip(tagClipTriStrip* strip) {
  if (!strip) return;
  if (strip->strip) {
    for (int s = 0; s < strip->num_strips; ++s) std::free(strip->strip[s].vertex);
  }
  std::free(strip->strip);
  strip->num_strips = 0;
  strip->strip = nullptr;
}

}  // namespace _zenmo_vi
