/*
 * Turns polygon outlines into drawable geometry: flat faces at the height of the first point,
 * shaded walls from z 0 up to each point's height, and lists of convex pieces. The face builders
 * share one path, from x, y pairs through the clipper's triangle strips to vertices and 16-bit
 * indices appended to the caller's arrays. The wall builders append six vertices and six colours
 * per edge, which keeps both arrays parallel. The decomposition works on lists of point indices,
 * cutting at a reflex vertex until no cut is found; it expects outlines that run counter-clockwise
 * with y up, and its result is released with BGLFreeConvexPieces.
 */
#include "mapkit/vi/com/gdi/BGLPolygon.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "mapkit/vi/com/gdi/PolyClip.h"

namespace _zenmo_vi {
namespace {

// Float to integer truncating toward zero, wrapping like the 32-bit
// conversion instead of leaving the result undefined out of range.
int32_t TruncInt(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(v);
  if (t >= -2147483648.0 && t <= 2147483647.0) return static_cast<int32_t>(t);
  // The remainder keeps the low 32 bits: 4294967301 gives 5, and 3000000000 gives -1294967296
  // after the signed cast.
  const double m = std::fmod(t, 4294967296.0);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(m)));
}

// Keeps the low 16 bits of the truncated value, so 40000 becomes -25536.
short TruncShort(double v) { return static_cast<short>(TruncInt(v)); }

// A factor of 0, 1, below 0 or NaN leaves heights unscaled.
bool FactorApplies(float factor) { return factor > 0 && factor != 1.0f; }

// A minimum of 0 switches the height filter off.
bool BelowMinimum(unsigned height, unsigned minHeight) { return minHeight != 0 && height < minHeight; }

// Negative heights and NaN count as 0 and large ones are clamped, because casting them directly
// would be undefined. The limit rounds to 2^32 as a float, so whatever gets past it fits an
// unsigned.
unsigned FloatHeightAsUnsigned(float z) {
  if (!(z > 0)) return 0;
  if (z >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<unsigned>(z);
}

// Triangulates count points (x, y pairs) and hands each strip to emit.
template <class Emit>
void TriangulateXY(tagClipVertex* xy, unsigned count, Emit emit) {
  // The contour only borrows xy, which therefore has to outlive the clipper call. The strips are
  // released after the loop, so emit must copy what it needs.
  tagClipVertexList contour{static_cast<int>(count), xy};
  int hole = 0;
  tagClipPolygon polygon{1, &hole, &contour};
  tagClipTriStrip strips{0, nullptr};
  PolyClipPolygonToTriStrip(&polygon, &strips);
  for (int s = 0; s < strips.num_strips; ++s) emit(strips.strip[s]);
  PolyClipFreeTriStrip(&strips);
}

// Unrolls a strip of n vertices into n - 2 separate triangles, where base is the array index of
// its first vertex. Base 10 and n 4 give 10, 11, 12 and 11, 12, 13. Vertices are not reordered for
// odd triangles, so the winding alternates as it does in the strip.
void AppendStripIndices(CVIndexArray& indices, int base, int n) {
  if (n < 3) return;
  const int old = indices.GetSize();
  if (!indices.SetSize(old + 3 * (n - 2), -1)) return;
  unsigned short* out = indices.GetData() + old;
  for (int k = 0; k + 2 < n; ++k) {
    *out++ = static_cast<unsigned short>(base + k);
    *out++ = static_cast<unsigned short>(base + k + 1);
    *out++ = static_cast<unsigned short>(base + k + 2);
  }
}

// Converts one strip with make and appends it. h is untyped and must point to what make reads: a
// float for MakeF, a short for MakeS.
template <class VArray, class Point>
void AppendStrip(VArray& vertices, CVIndexArray& indices, const tagClipVertexList& strip,
                 Point (*make)(const tagClipVertex&, const void*), const void* h) {
  const int n = strip.num_vertices;
  const int base = vertices.GetSize();
  std::vector<Point> pts(n);
  for (int k = 0; k < n; ++k) pts[k] = make(strip.vertex[k], h);
  // Indices are added only if the whole strip landed at base; otherwise they would refer to
  // missing or wrong vertices.
  if (vertices.Append(pts.data(), n) != base || vertices.GetSize() != base + n) return;
  AppendStripIndices(indices, base, n);
}

_VPointF3 MakeF(const tagClipVertex& v, const void* h) {
  return {v.x, v.y, *static_cast<const float*>(h)};
}

_VPointS3 MakeS(const tagClipVertex& v, const void* h) {
  return {TruncShort(v.x), TruncShort(v.y), *static_cast<const short*>(h)};
}

// The scratch buffers are per thread so that tiles may be built on several
// threads at once.
CVBuffer& ScratchF() {
  thread_local CVBuffer buffer;
  return buffer;
}

CVBuffer& ScratchS() {
  thread_local CVBuffer buffer;
  return buffer;
}

bool OnBorder(int a, int b) { return a == b && (a == 0 || a == 1024); }

// The float form allows less than one unit of difference: 1023.4 and 1024.2 differ by 0.8 and the
// first is 0.6 from 1024, so both truncate to 0 and the edge counts as border.
bool OnBorderF(float a, float b) {
  return TruncInt(static_cast<double>(a) - b) == 0 &&
         (TruncInt(a) == 0 || TruncInt(static_cast<double>(a) - 1024) == 0);
}

// One colour for each of the six vertices of a wall.
void AppendColours(CVColorArray& colours, unsigned c) {
  unsigned six[6] = {c, c, c, c, c, c};
  colours.Append(six, 6);
}

}  // namespace

// The first point alone supplies the height of the whole face, and it is compared with minHeight
// before scaling. Outlines under three points add nothing.
void BGLTriangulatePolygonF(CVVertexArrayF& vertices, CVIndexArray& indices, const _VPointF3* points,
                            unsigned count, unsigned minHeight, float heightFactor) {
  // The upper limit keeps count * 8, the bytes for one pair of floats per point, within an int.
  if (!points || count < 3 || count > 0x7FFFFFFFu / 8) return;
  if (BelowMinimum(FloatHeightAsUnsigned(points[0].z), minHeight)) return;
  CVBuffer& scratch = ScratchF();
  auto* xy = reinterpret_cast<tagClipVertex*>(scratch.AllocBuffer(static_cast<int>(count * 8)));
  if (!xy) return;
  for (unsigned i = 0; i < count; ++i) xy[i] = {points[i].x, points[i].y};
  const float h = FactorApplies(heightFactor) ? points[0].z * heightFactor : points[0].z;
  TriangulateXY(xy, count, [&](const tagClipVertexList& strip) {
    AppendStrip<CVVertexArrayF, _VPointF3>(vertices, indices, strip, MakeF, &h);
  });
}

void BGLTriangulatePolygonS(CVVertexArrayS& vertices, CVIndexArray& indices, const _VPointS3* points,
                            unsigned count, unsigned minHeight, float heightFactor) {
  if (!points || count < 3 || count > 0x7FFFFFFFu / 8) return;
  if (BelowMinimum(static_cast<unsigned>(static_cast<int>(points[0].z)), minHeight)) return;
  CVBuffer& scratch = ScratchS();
  auto* xy = reinterpret_cast<tagClipVertex*>(scratch.AllocBuffer(static_cast<int>(count * 8)));
  if (!xy) return;
  for (unsigned i = 0; i < count; ++i) xy[i] = {static_cast<float>(points[i].x), static_cast<float>(points[i].y)};
  // The scaled height is cut to a whole number: 101 with factor 0.5 gives 50.
  const short h = FactorApplies(heightFactor) ? TruncShort(points[0].z * heightFactor) : points[0].z;
  TriangulateXY(xy, count, [&](const tagClipVertexList& strip) {
    AppendStrip<CVVertexArrayS, _VPointS3>(vertices, indices, strip, MakeS, &h);
  });
}

// Integer points produce float vertices, but the scaled height is still truncated to a whole
// number. The pairs live in a block of their own here rather than in a thread's scratch buffer.
void BGLTriangulatePolygonI(CVVertexArrayF& vertices, CVIndexArray& indices, const _VPoint3* points,
                            unsigned count, unsigned minHeight, float heightFactor) {
  if (!points || count < 3 || count > 0x7FFFFFFFu / 8) return;
  if (BelowMinimum(static_cast<unsigned>(points[0].z), minHeight)) return;
  auto* xy = static_cast<tagClipVertex*>(CVMem::Allocate(static_cast<int>(count * 8), __FILE__, __LINE__));
  if (!xy) return;
  for (unsigned i = 0; i < count; ++i) xy[i] = {static_cast<float>(points[i].x), static_cast<float>(points[i].y)};
  const float h = FactorApplies(heightFactor)
                      ? static_cast<float>(TruncInt(static_cast<double>(points[0].z) * heightFactor))
                      : static_cast<float>(points[0].z);
  TriangulateXY(xy, count, [&](const tagClipVertexList& strip) {
    AppendStrip<CVVertexArrayF, _VPointF3>(vertices, indices, strip, MakeF, &h);
  });
  // Nothing returns between the allocation check and this release, and an exit added there would
  // have to free xy as well.
  CVMem::Deallocate(xy);
}

// Scales the low three colour bytes by the absolute cosine between the edge and a direction at 30
// degrees, and keeps the top byte. An edge along +x gets 0.866, so a byte of 200 becomes 173; an
// edge at 120 degrees falls to floor. An edge and its reverse shade alike. floor should not exceed
// 1, or the bytes could wrap.
unsigned BGLShadeColor(unsigned colour, const _VPointS3* from, const _VPointS3* to, float floor) {
  const double angle = std::atan2(static_cast<double>(to->y - from->y), static_cast<double>(to->x - from->x));
  const float a = static_cast<float>(angle) - 0.5235988f;
  float s = std::fabs(std::cos(a));
  if (s < floor) s = floor;
  const unsigned r = static_cast<unsigned>((colour & 0xFF) * s) & 0xFF;
  const unsigned g = static_cast<unsigned>(((colour >> 8) & 0xFF) * s) & 0xFF;
  const unsigned b = static_cast<unsigned>(((colour >> 16) & 0xFF) * s) & 0xFF;
  return (colour & 0xFF000000u) | (b << 16) | (g << 8) | r;
}

void BGLBuildWallsS(CVVertexArrayS& vertices, CVColorArray& colours, const _VPointS3* points,
                    unsigned count, unsigned colour, unsigned minHeight, float heightFactor) {
  if (!points || count < 3) return;
  // Only the first point's unscaled height decides whether the walls are built at all.
  if (BelowMinimum(static_cast<unsigned>(static_cast<int>(points[0].z)), minHeight)) return;
  const bool factor = FactorApplies(heightFactor);
  for (unsigned i = 0; i < count; ++i) {
    const _VPointS3& a = points[i];
    // The modulo joins the last point to the first, so the outline need not repeat its start.
    const _VPointS3& b = points[(i + 1) % count];
    if (OnBorder(a.x, b.x) || OnBorder(a.y, b.y)) continue;
    const short ha = factor ? TruncShort(a.z * heightFactor) : a.z;
    const short hb = factor ? TruncShort(b.z * heightFactor) : b.z;
    // Two triangles without indices: bottom a, bottom b, top a, then top b, top a, bottom b. Each
    // end uses its own height, so the top edge may slope.
    _VPointS3 six[6] = {{a.x, a.y, 0}, {b.x, b.y, 0}, {a.x, a.y, ha},
                        {b.x, b.y, hb}, {a.x, a.y, ha}, {b.x, b.y, 0}};
    vertices.Append(six, 6);
    AppendColours(colours, BGLShadeColor(colour, &a, &b, 0.8f));
  }
}

// Works like the 16-bit form, but the wall is grey and only the top byte of colour is used.
void BGLBuildWallsF(CVVertexArrayF& vertices, CVColorArray& colours, const _VPointF3* points,
                    unsigned count, unsigned colour, unsigned minHeight, float heightFactor) {
  if (!points || count < 3) return;
  if (BelowMinimum(FloatHeightAsUnsigned(points[0].z), minHeight)) return;
  const bool factor = FactorApplies(heightFactor);
  for (unsigned i = 0; i < count; ++i) {
    const bool closing = i + 1 == count;
    const _VPointF3& a = points[i];
    const _VPointF3& b = points[closing ? 0 : i + 1];
    if (OnBorderF(a.x, b.x) || OnBorderF(a.y, b.y)) continue;
    const float ha = factor ? a.z * heightFactor : a.z;
    const float hb = factor ? b.z * heightFactor : b.z;
    _VPointF3 six[6] = {{a.x, a.y, 0}, {b.x, b.y, 0}, {a.x, a.y, ha},
                        {b.x, b.y, hb}, {a.x, a.y, ha}, {b.x, b.y, 0}};
    vertices.Append(six, 6);
    // The closing edge takes its direction from the first point to the last.
    double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    // Reversing the direction turns the angle by half a circle, which the absolute cosine below
    // cancels apart from rounding.
    if (closing) {
      dx = -dx;
      dy = -dy;
    }
    const float angle = static_cast<float>(std::atan2(dy, dx)) - 0.5235988f;
    // The grey runs from 100 to 200: an edge along +x gives 0.866 * 200, cut to 173, while one at
    // 120 degrees gives about 0 and is raised to 100.
    int g = TruncInt(std::fabs(std::cos(angle) * 200.0f));
    if (g < 100) g = 100;
    const unsigned grey = static_cast<unsigned>(g);
    AppendColours(colours, (colour & 0xFF000000u) | (grey << 16) | (grey << 8) | grey);
  }
}

// --- Convex decomposition ----------------------------------------------------

namespace {

// Also brings negative positions into range: -1 with n 5 gives 4. n must be above 0.
int Wrap(int i, int n) { return ((i % n) + n) % n; }

// pos is a place in the list, not a point number, and wraps round, so -1 means the last entry. The
// decomposition functions all pass such places.
const _VPointS3& At(const _VPointS3* points, const tagPolyIndex& list, int pos) {
  return points[static_cast<unsigned short>(list[Wrap(pos, list.GetSize())])];
}

}  // namespace

// Positive when the path a, b, c turns left with y up: (0, 0), (10, 0), (10, 10) gives 100. The
// products are formed in 64 bits because differences of shorts can overflow an int; the low 32
// bits are returned.
int BGLCross(const _VPointS3& a, const _VPointS3& b, const _VPointS3& c) {
  const int64_t v = static_cast<int64_t>(b.x - a.x) * (c.y - b.y) - static_cast<int64_t>(b.y - a.y) * (c.x - b.x);
  return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

int BGLCrossAt(const _VPointS3* points, const tagPolyIndex& list, int ia, int ib, int ic) {
  return BGLCross(At(points, list, ia), At(points, list, ib), At(points, list, ic));
}

// Returns the first place where the outline turns right, or -1. Straight points, with a cross
// product of 0, do not count, and a triangle never needs splitting.
int BGLFindReflexVertex(const _VPointS3* points, const tagPolyIndex& list) {
  const int n = list.GetSize();
  if (n <= 3) return -1;
  for (int i = 0; i < n; ++i)
    if (BGLCrossAt(points, list, i - 1, i, i + 1) < 0) return i;
  return -1;
}

// Solves a + t * d1 = c + u * d2; the segments meet when t and u both lie in 0 to 1, ends
// included. For (0, 0)-(10, 0) and (5, -5)-(5, 5), k is 100 and both come out as 0.5.
bool BGLSegmentsCross(const _VPointS3& a, const _VPointS3& b, const _VPointS3& c, const _VPointS3& d) {
  const short d1x = static_cast<short>(b.x - a.x), d1y = static_cast<short>(b.y - a.y);
  const short d2x = static_cast<short>(d.x - c.x), d2y = static_cast<short>(d.y - c.y);
  const short wx = static_cast<short>(c.x - a.x), wy = static_cast<short>(c.y - a.y);
  const float k = static_cast<float>(d1x * d2y - d1y * d2x);
  const float l1 = static_cast<float>(d1x * d1x + d1y * d1y);
  const float l2 = static_cast<float>(d2x * d2x + d2y * d2y);
  // k squared over l1 * l2 is the squared sine of the angle between the segments. Below about 5.7
  // degrees they count as parallel and not crossing, which also catches zero lengths before the
  // division by k.
  if (k * k <= 0.01f * l1 * l2) return false;
  const float t = static_cast<float>(wx * d2y - wy * d2x) / k;
  const float u = static_cast<float>(wx * d1y - wy * d1x) / k;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

bool BGLIsDiagonalClear(const _VPointS3* points, const tagPolyIndex& list, int r, int p) {
  const int n = list.GetSize();
  r = Wrap(r, n);
  p = Wrap(p, n);
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    // Edges that share an end with the diagonal always touch it, so testing them would reject
    // every diagonal.
    if (i == r || i == p || j == r || j == p) continue;
    if (BGLSegmentsCross(At(points, list, r), At(points, list, p), At(points, list, i), At(points, list, j)))
      return false;
  }
  return true;
}

void BGLFilterVisible(const _VPointS3* points, const tagPolyIndex& list, int r,
                      const CVArray<int, int>& candidates, CVArray<int, int>& visible) {
  for (int i = 0; i < candidates.GetSize(); ++i)
    if (BGLIsDiagonalClear(points, list, r, candidates[i])) visible.SetAtGrow(visible.GetSize(), candidates[i]);
}

// Lists of fewer than four entries report true, unlike in BGLFindReflexVertex; BGLFindSplitPartner
// turns those away before it gets here.
bool BGLIsReflexAt(const _VPointS3* points, const tagPolyIndex& list, int p) {
  return list.GetSize() < 4 || BGLCrossAt(points, list, p - 1, p, p + 1) < 0;
}

void BGLPartitionByReflex(const _VPointS3* points, const tagPolyIndex& list,
                          const CVArray<int, int>& candidates, CVArray<int, int>& reflex,
                          CVArray<int, int>& convex) {
  for (int i = 0; i < candidates.GetSize(); ++i) {
    CVArray<int, int>& to = BGLIsReflexAt(points, list, candidates[i]) ? reflex : convex;
    to.SetAtGrow(to.GetSize(), candidates[i]);
  }
}

// Picks the candidate whose diagonal lies closest to the line of the incoming edge, by absolute
// cosine. With an incoming edge of (10, 0), a diagonal of (10, 2) scores 0.98 and beats (10, 10)
// with 0.71. The first one wins a tie, and an empty list gives -1.
int BGLPickPartner(const _VPointS3* points, const tagPolyIndex& list, int r,
                   const CVArray<int, int>& candidates) {
  const _VPointS3& prev = At(points, list, r - 1);
  const _VPointS3& cur = At(points, list, r);
  const double ix = cur.x - prev.x, iy = cur.y - prev.y;
  const double il = std::sqrt(ix * ix + iy * iy);
  int best = -1;
  // Starting below 0 lets a candidate with cosine 0, such as one at the same position as the
  // vertex, still be chosen.
  double best_cos = -1;
  for (int i = 0; i < candidates.GetSize(); ++i) {
    const _VPointS3& c = At(points, list, candidates[i]);
    const double cx = c.x - cur.x, cy = c.y - cur.y;
    const double cl = std::sqrt(cx * cx + cy * cy);
    const double cosv = (il > 0 && cl > 0) ? std::fabs((ix * cx + iy * cy) / (il * cl)) : 0;
    if (cosv > best_cos) {
      best_cos = cosv;
      best = candidates[i];
    }
  }
  return best;
}

// Chooses the other end of a cut from reflex vertex r, or -1 if there is none. Candidates are
// sorted by their side of the incoming edge (f) and of the outgoing edge (g), since these signs
// tell whether each half will be convex at r.
int BGLFindSplitPartner(const _VPointS3* points, const tagPolyIndex& list, int r) {
  const int n = list.GetSize();
  if (n < 4) return -1;
  r = Wrap(r, n);
  const _VPointS3& prev = At(points, list, r - 1);
  const _VPointS3& cur = At(points, list, r);
  const _VPointS3& next = At(points, list, r + 1);
  CVArray<int, int> g1, g2, g3;
  for (int k = 1; k < n; ++k) {
    const int p = (r + k) % n;
    const _VPointS3& v = At(points, list, p);
    const int f = BGLCross(prev, cur, v);
    const int g = BGLCross(cur, next, v);
    // To the left of both edges, one cut makes both halves convex at r. In g2 only the half
    // starting at r becomes so, in g3 only the half ending at r.
    if (f > 0 && g > 0) g1.SetAtGrow(g1.GetSize(), p);
    else if (f <= 0 && g > 0) g2.SetAtGrow(g2.GetSize(), p);
    else if (f > 0 && g <= 0) g3.SetAtGrow(g3.GetSize(), p);
  }
  CVArray<int, int> v1, v3;
  BGLFilterVisible(points, list, r, g1, v1);
  BGLFilterVisible(points, list, r, g3, v3);
  int partner = -1;
  if (v1.GetSize() > 0) {
    CVArray<int, int> reflex, convex;
    BGLPartitionByReflex(points, list, v1, reflex, convex);
    // A partner that is itself reflex is preferred, because the same cut can also reduce its
    // angle.
    partner = BGLPickPartner(points, list, r, reflex.GetSize() > 0 ? reflex : convex);
  } else if (g2.GetSize() > 0) {
    partner = g2[g2.GetSize() - 1];
    if (v3.GetSize() > 0) {
      CVArray<int, int> two;
      two.SetAtGrow(0, partner);
      two.SetAtGrow(1, v3[0]);
      partner = BGLPickPartner(points, list, r, two);
    }
  } else if (v3.GetSize() > 0) {
    partner = v3[0];
  }
  if (partner < 0 || partner >= n) return -1;
  // A partner next to r would make the cut an existing edge and leave a piece of two points.
  if (Wrap(partner - r, n) < 2 || Wrap(r - partner, n) < 2) return -1;
  return partner;
}

// Walks the ring twice, and both halves keep r and partner. With n 6, r 2 and partner 5 they are
// 5, 0, 1, 2 and 2, 3, 4, 5. Both positions must lie in 0 to n - 1, or the loops never reach their
// end.
bool BGLSplitIndexList(const tagPolyIndex& list, int r, int partner, tagPolyIndex*& first,
                       tagPolyIndex*& second) {
  first = second = nullptr;
  const int n = list.GetSize();
  auto* a = new (std::nothrow) tagPolyIndex;
  auto* b = new (std::nothrow) tagPolyIndex;
  if (!a || !b) {
    delete a;
    delete b;
    return false;
  }
  for (int i = partner;; i = (i + 1) % n) {
    a->SetAtGrow(a->GetSize(), list[i]);
    if (i == r) break;
  }
  for (int i = r;; i = (i + 1) % n) {
    b->SetAtGrow(b->GetSize(), list[i]);
    if (i == partner) break;
  }
  first = a;
  second = b;
  return true;
}

// Takes ownership of list, which ends up in result or is deleted. Each half is shorter than the
// list it came from, so the loop ends.
void BGLDecomposeIndexList(const _VPointS3* points, CVPolyIndexArray& result, tagPolyIndex* list) {
  // Depth first, first half first; an explicit stack keeps deep splits off
  // the call stack.
  std::vector<tagPolyIndex*> stack{list};
  while (!stack.empty()) {
    tagPolyIndex* cur = stack.back();
    stack.pop_back();
    if (!cur) continue;
    const int r = BGLFindReflexVertex(points, *cur);
    const int partner = r < 0 ? -1 : BGLFindSplitPartner(points, *cur, r);
    // A list without a reflex vertex, or without a usable partner for it, is kept as it is, so a
    // piece can still be concave.
    if (partner < 0) {
      result.SetAtGrow(result.GetSize(), cur);
      continue;
    }
    tagPolyIndex* first = nullptr;
    tagPolyIndex* second = nullptr;
    const bool split = BGLSplitIndexList(*cur, r, partner, first, second);
    delete cur;
    if (!split) continue;
    // The second half goes on the stack first so that the first half is taken off next.
    stack.push_back(second);
    stack.push_back(first);
  }
}

// Returns a new array of index lists that the caller owns. It is null for null points, too many
// points or a failed allocation of the array; if the first index list cannot be made, the array
// comes back empty.
CVPolyIndexArray* BGLDecomposeConvex(const _VPointS3* points, unsigned count) {
  if (!points) return nullptr;
  unsigned n = count;
  // A last point that repeats the first in x and y is dropped, so five points closing a square
  // give the indices 0 to 3.
  if (n > 1 && points[n - 1].x == points[0].x && points[n - 1].y == points[0].y) --n;
  // The lists store indices as shorts.
  if (n > 0x7FFF) return nullptr;
  auto* result = new (std::nothrow) CVPolyIndexArray;
  if (!result) return nullptr;
  auto* list = new (std::nothrow) tagPolyIndex;
  if (!list || (n > 0 && !list->SetSize(static_cast<int>(n), -1))) {
    delete list;
    return result;
  }
  for (unsigned i = 0; i < n; ++i) (*list)[static_cast<int>(i)] = static_cast<short>(i);
  BGLDecomposeIndexList(points, *result, list);
  return result;
}

// The array holds plain pointers, so each piece has to be deleted before the array itself.
void BGLFreeConvexPieces(CVPolyIndexArray* result) {
  if (!result) return;
  for (int i = 0; i < result->GetSize(); ++i) delete (*result)[i];
  delete result;
}

void BGLNormalizeS(short& x, short& y) {
  const double len = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
  // A zero vector stays unchanged, as there is no length to divide by.
  if (len == 0) return;
  x = static_cast<short>(TruncInt(x / len));
  y = static_cast<short>(TruncInt(y / len));
}

int BGLDotS(short ax, short ay, short bx, short by) { return ax * bx + ay * by; }

// Writes one shade per edge, including the closing one, so shades needs count entries. The quarter
// turn added to the edge's direction gives its left-hand normal, which is compared with the light
// angle.
void BGLEdgeShades(const _VPointS3* points, unsigned char* shades, unsigned count, int lightAngleDeg) {
  if (!points || !shades || count < 2) return;
  const float light = static_cast<float>(lightAngleDeg) * 3.1415927f / 180.0f;
  for (unsigned i = 0; i < count; ++i) {
    const _VPointS3& a = points[i];
    const _VPointS3& b = points[(i + 1) % count];
    const float angle = static_cast<float>(std::atan2(static_cast<double>(b.y - a.y), static_cast<double>(b.x - a.x))) +
                        1.5707964f - light;
    const int d = TruncInt(std::cos(angle) * 255.0);
    // Edges whose normal points along the light angle reach 204 and those pointing the opposite
    // way 102, with 0 at right angles. At 90 degrees of light, an edge along +x gives d = 255 and
    // shade 204, its reverse d = -255 and shade 102.
    shades[i] = static_cast<unsigned char>(d <= 0 ? TruncInt(-d * 0.4) : TruncInt(d * 0.8));
  }
}

}  // namespace _zenmo_vi
