// Bands around polylines (indexed triangles and triangle strips, plain and
// patterned), region borders and the line sets of line layers.
#include <cmath>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVLog;

namespace {

constexpr float kMinLength = 0.00001f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = static_cast<float>(3.14159265358979323846 / 2);
constexpr float kThreeHalfPi = static_cast<float>(3.14159265358979323846 * 3 / 2);
constexpr float kAngleSlack = 1e-5f;

// The two overloads let one band template take float and short points. Neither scales: callers
// that need draw units convert first, as BuildBorders does.
_VPointF3 ToF(const _VPointF3& p) { return p; }
_VPointF3 ToF(const _VPointS3& p) { return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; }

struct Vec {
  float x, y;
};

// N (turned +90 degrees) and D (along) of a segment, scaled to w; the
// length is raised to a tiny minimum so that nothing divides by zero.
void SegmentVectors(const _VPointF3& a, const _VPointF3& b, float w, float length, Vec& n, Vec& d) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  // For two equal points both differences are 0, so n and d come out as zero vectors rather than
  // NaN. Example: a segment 4 long to the right with w 2 gives n (0, 2) and d (2, 0).
  const float l = length < kMinLength ? kMinLength : length;
  n = {w * -dy / l, w * dx / l};
  d = {w * dx / l, w * dy / l};
}

float Length(const _VPointF3& a, const _VPointF3& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Direction angle in [0, 2pi); the cosine is clamped so that rounding just
// past 1 cannot give NaN.
float Angle(float dx, float dy, float length) {
  float r = dx / length;
  if (r > 1.0f) r = 1.0f;
  if (r < -1.0f) r = -1.0f;
  const float a = std::acos(r);
  // acos covers only the upper half circle, so the sign of dy picks the half: straight down gives
  // acos 0 = pi/2 and then 3pi/2.
  return dy < 0 ? 2 * kPi - a : a;
}

_VPointF3 Offset(const _VPointF3& p, float sx, float sy) { return {p.x + sx, p.y + sy, p.z}; }

// The pattern builders' segment lengths: one scratch buffer per thread.
_zenmo_vi::CVBuffer& PatternScratch() {
  // The memory is reused by the next pattern line on the same thread, so a pointer into it must
  // not be kept beyond one AddPatternBand call.
  thread_local _zenmo_vi::CVBuffer buffer;
  return buffer;
}

// Appends one band to a target; a band goes in whole or not at all.
struct Band {
  // The array sizes are noted before anything is added; Finish cuts back to them when the band
  // cannot be kept.
  Band(CVVertexArrayF& v, _zenmo_vi::CVArray<float>& t, CVIndexArray* i)
      : vertices(v), tex(t), indices(i), vertexStart(v.GetSize()), texStart(t.GetSize()),
        indexStart(i ? i->GetSize() : 0) {}

  void Vertex(const _VPointF3& p, float u, float v) {
    if (!ok) return;
    const int n = vertices.GetSize();
    _VPointF3 q = p;
    vertices.Add(q);
    const int t = tex.GetSize();
    tex.Add(u);
    tex.Add(v);
    // A failed add shows only in the sizes. Once ok is false, later vertices and indices are
    // ignored and Finish removes what was already added.
    ok = vertices.GetSize() == n + 1 && tex.GetSize() == t + 2;
  }
  // A pair on the -N and +N sides; joined to the previous pair by two
  // triangles when asked (indexed form).
  void Pair(const _VPointF3& minus, const _VPointF3& plus, float v, bool join) {
    // The texture runs across the band, u 0 on the -N side and 1 on the +N side. A strip needs no
    // join, as its vertex order already links the pairs.
    const int o = vertices.GetSize();
    Vertex(minus, 0, v);
    Vertex(plus, 1, v);
    if (join && indices) {
      // With the new pair at 4 and 5 and the previous one at 2 and 3, the triangles are 3, 2, 4
      // and 3, 4, 5. In a band that grows past 16 bits these casts wrap, but Finish then drops the
      // whole band with its indices.
      const uint16_t b = static_cast<uint16_t>(o);
      Indices({static_cast<uint16_t>(b - 1), static_cast<uint16_t>(b - 2), b, static_cast<uint16_t>(b - 1), b,
               static_cast<uint16_t>(b + 1)});
    }
  }
  void Indices(std::initializer_list<uint16_t> list) {
    if (!ok) return;
    const int n = indices->GetSize();
    if (!indices->SetSize(n + static_cast<int>(list.size()), -1)) {
      ok = false;
      return;
    }
    int k = n;
    for (uint16_t x : list) (*indices)[k++] = x;
  }
  // Keeps the band, or cuts the arrays back to before it.
  bool Finish() {
    // The vertex limit applies to the indexed form only; strips may be longer.
    if (ok && (!indices || vertices.GetSize() <= kMaxIndexedVertices)) return true;
    vertices.SetSize(vertexStart, -1);
    tex.SetSize(texStart, -1);
    if (indices) indices->SetSize(indexStart, -1);
    CVLog::Log(CVLog::kLevelConsole, ok ? "grid draw: line left out (16-bit indices)" : "grid draw: line left out (memory)");
    return false;
  }

  CVVertexArrayF& vertices;
  _zenmo_vi::CVArray<float>& tex;
  CVIndexArray* indices;
  int vertexStart, texStart, indexStart;
  bool ok = true;
};

// A band without indices is a triangle strip.
template <class P>
bool ThickBand(CVVertexArrayF& vertices, _zenmo_vi::CVArray<float>& tex, CVIndexArray* indices, const P* points,
               int count, int caps, float w) {
  // A band needs at least one segment; with fewer points the arrays stay untouched.
  if (!points || count < 2) return false;
  const bool strip = indices == nullptr;
  Band band(vertices, tex, indices);

  // Built in three steps: the start with an optional cap, one join per inner point, and the end
  // with an optional cap. Here w is half the band's width. Texture v stays at 0.5 along the body
  // and rises to 1 at the outer end of a cap, so the body repeats one texture row and the caps use
  // the half beyond it.
  Vec n{}, d{};
  const _VPointF3 p0 = ToF(points[0]);
  SegmentVectors(p0, ToF(points[1]), w, Length(p0, ToF(points[1])), n, d);
  if (caps) {
    // The cap reaches w beyond the end point. For a line from (0, 0) to the right with w 2, the
    // first pair is (-2, -2) and (-2, 2), the second (0, -2) and (0, 2).
    const _VPointF3 back = Offset(p0, -d.x, -d.y);
    const int o = vertices.GetSize();
    // A strip repeats its first and its last vertex. Several bands drawn as one range are then
    // linked by triangles without area, and nothing shows between them. A capped band of two
    // points has 1 + 2 + 2 + 2 + 2 + 1 = 10 vertices; the count is even in each case, so the next
    // band keeps its winding.
    if (strip) band.Vertex(Offset(back, -n.x, -n.y), 0, 1);
    band.Pair(Offset(back, -n.x, -n.y), Offset(back, n.x, n.y), 1, false);
    band.Pair(Offset(p0, -n.x, -n.y), Offset(p0, n.x, n.y), 0.5f, false);
    if (indices) {
      // Both pairs were added unjoined, so the cap's two triangles are given here, in the same
      // order that Pair uses.
      const uint16_t b = static_cast<uint16_t>(o);
      band.Indices({static_cast<uint16_t>(b + 1), b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 1),
                    static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)});
    }
  } else {
    if (strip) band.Vertex(Offset(p0, -n.x, -n.y), 0, 0.5f);
    band.Pair(Offset(p0, -n.x, -n.y), Offset(p0, n.x, n.y), 0.5f, false);
  }

  for (int i = 1; i + 1 < count; ++i) {
    const _VPointF3 prev = ToF(points[i - 1]), p = ToF(points[i]), next = ToF(points[i + 1]);
    const float backLength = Length(prev, p), nextLength = Length(p, next);
    Vec n1{}, d1{}, n2{}, d2{};
    SegmentVectors(prev, p, w, backLength, n1, d1);
    SegmentVectors(p, next, w, nextLength, n2, d2);
    bool mitre = false;
    float a1 = 0, a2 = 0, diff = 0;
    // A zero-length segment on either side has no direction: a break.
    if (nextLength > 0 && backLength > 0) {
      // Both directions are taken outwards from p, so a line that goes straight on has a
      // difference of pi, and one that doubles back has 0 or nearly 2pi.
      a1 = Angle(prev.x - p.x, prev.y - p.y, backLength < kMinLength ? kMinLength : backLength);
      a2 = Angle(next.x - p.x, next.y - p.y, nextLength);
      diff = a2 - a1;
      // The bounds take a little rounding, so that a right angle is
      // mitred in every orientation.
      mitre = (diff >= kHalfPi - kAngleSlack && diff <= kThreeHalfPi + kAngleSlack) ||
              (diff >= -kThreeHalfPi - kAngleSlack && diff <= -kHalfPi + kAngleSlack);
    }
    if (mitre) {
      const float theta = (a1 + a2) * 0.5f;
      // The mitre follows the bisector of the two directions. The allowed turns keep the cosine's
      // size at about 0.707 or more, so the corner reaches at most about 1.41 w; sharper turns
      // would give long spikes. Example: (0, 0), (10, 0), (10, 10) has a1 = pi, a2 = pi/2, theta =
      // 3pi/4 and m = -1.41 w, so the pair is (10 + w, -w) and (10 - w, w). The sign of m keeps
      // the first point on the -N side.
      const float m = w / std::cos(kHalfPi - diff * 0.5f);
      const float mx = m * std::cos(theta), my = m * std::sin(theta);
      band.Pair(Offset(p, mx, my), Offset(p, -mx, -my), 0.5f, true);
    } else {
      // A break puts two pairs at p, square to the segment before and the one after, and the
      // triangles between them fill the turn. A zero-length segment has a zero normal, so its pair
      // falls onto p itself.
      band.Pair(Offset(p, -n1.x, -n1.y), Offset(p, n1.x, n1.y), 0.5f, true);
      band.Pair(Offset(p, -n2.x, -n2.y), Offset(p, n2.x, n2.y), 0.5f, true);
    }
  }

  const _VPointF3 pa = ToF(points[count - 2]), pn = ToF(points[count - 1]);
  // From here n and d belong to the last segment; the end cap must point along it, not along the
  // first.
  SegmentVectors(pa, pn, w, Length(pa, pn), n, d);
  band.Pair(Offset(pn, -n.x, -n.y), Offset(pn, n.x, n.y), 0.5f, true);
  if (caps) {
    const _VPointF3 ahead = Offset(pn, d.x, d.y);
    band.Pair(Offset(ahead, -n.x, -n.y), Offset(ahead, n.x, n.y), 1, true);
    if (strip) band.Vertex(Offset(ahead, n.x, n.y), 0, 1);
  } else if (strip) {
    band.Vertex(Offset(pn, n.x, n.y), 0, 0.5f);
  }
  // False means that the arrays are back at their sizes from before the call.
  return band.Finish();
}

}  // namespace

// Gives code outside this source the same band builder for arrays of its own. A null index array
// asks for a strip.
bool AppendThickBandF(CVVertexArrayF& vertices, _zenmo_vi::CVArray<float>& tex, CVIndexArray* indices,
                      const _VPointF3* points, int count, int caps, float w) {
  return ThickBand(vertices, tex, indices, points, count, caps, w);
}

template <class P>
void GridDrawObj::AddThickBand(const P* points, int count, int caps, int target, float w, bool strip) {
  // Target 0 fills the first line arrays and 1 the second; other values add nothing. The strip
  // form passes no index array, which is how ThickBand tells the two apart.
  if (target != 0 && target != 1) return;
  CVVertexArrayF& vertices = target == 0 ? m_arrLineVertices : m_arrLine2Vertices;
  _zenmo_vi::CVArray<float>& tex = target == 0 ? m_arrLineTexCoords : m_arrLine2TexCoords;
  CVIndexArray* indices = strip ? nullptr : (target == 0 ? &m_arrLineIndices : &m_arrLine2Indices);
  ThickBand(vertices, tex, indices, points, count, caps, w);
}

void GridDrawObj::AddThickLineF(const _VPointF3* points, int count, int caps, int target, float w) {
  AddThickBand(points, count, caps, target, w, false);
}
void GridDrawObj::AddThickLineS(const _VPointS3* points, int count, int caps, int target, float w) {
  AddThickBand(points, count, caps, target, w, false);
}
void GridDrawObj::AddThickLineStripF(const _VPointF3* points, int count, int caps, int target, float w) {
  AddThickBand(points, count, caps, target, w, true);
}
void GridDrawObj::AddThickLineStripS(const _VPointS3* points, int count, int caps, int target, float w) {
  AddThickBand(points, count, caps, target, w, true);
}

void GridDrawObj::AddPatternBand(const _VPointS3* points, int count, float patternLength, float w, bool strip) {
  // A pattern of no length would divide by zero.
  if (!points || count < 2 || !(patternLength > 0) || !std::isfinite(patternLength)) return;
  const int segments = count - 1;
  auto* lengths = reinterpret_cast<float*>(PatternScratch().AllocBuffer(segments * static_cast<int>(sizeof(float))));
  if (!lengths) return;
  double total = 0;
  for (int k = 0; k < segments; ++k) {
    const float dx = static_cast<float>(points[k + 1].x - points[k].x);
    const float dy = static_cast<float>(points[k + 1].y - points[k].y);
    const float l = std::sqrt(dx * dx + dy * dy);
    // The total uses the exact lengths, while the stored ones are cut to whole units: a segment of
    // 5.8 adds 5.8 here and is stored as 5.
    total += l;
    const float whole = std::trunc(l);
    // Below one unit a segment counts as (almost) nothing.
    lengths[k] = whole < 1 ? kMinLength : whole;
  }
  float vEnd = static_cast<float>(total / patternLength);
  // A last repeat that is less than half full is dropped: a total of 100 with a pattern of 30
  // gives 3.33 and ends at 3, while 3.6 stays 3.6. The fmin calls below hold v at this end value,
  // so the rest of the line keeps the last texture row.
  if (vEnd - std::floor(vEnd) < 0.5f) vEnd = std::floor(vEnd);

  Band band(m_arrLineVertices, m_arrLineTexCoords, strip ? nullptr : &m_arrLineIndices);
  auto normal = [&](int k) {
    const _VPointF3 a = ToF(points[k]), b = ToF(points[k + 1]);
    Vec n{}, d{};
    SegmentVectors(a, b, w, lengths[k], n, d);
    return n;
  };
  const _VPointF3 p0 = ToF(points[0]);
  Vec n = normal(0);
  // The doubled first and last vertices link strips, as in ThickBand; there are no caps here.
  if (strip) band.Vertex(Offset(p0, -n.x, -n.y), 0, 0);
  band.Pair(Offset(p0, -n.x, -n.y), Offset(p0, n.x, n.y), 0, false);
  float distance = 0;
  for (int i = 1; i + 1 < count; ++i) {
    distance += lengths[i - 1];
    // v grows by 1 for each pattern length along the line, so the image repeats. Both pairs at a
    // point get the same v, so the pattern does not advance within the turn; pattern lines have no
    // mitre.
    const float v = std::fmin(distance / patternLength, vEnd);
    const _VPointF3 p = ToF(points[i]);
    const Vec n1 = normal(i - 1), n2 = normal(i);
    band.Pair(Offset(p, -n1.x, -n1.y), Offset(p, n1.x, n1.y), v, true);
    band.Pair(Offset(p, -n2.x, -n2.y), Offset(p, n2.x, n2.y), v, true);
  }
  // With two points the loop above does not run, distance is 0 and the only segment gives the end
  // value.
  const float v = std::fmin((distance + lengths[segments - 1]) / patternLength, vEnd);
  const _VPointF3 pn = ToF(points[count - 1]);
  n = normal(segments - 1);
  band.Pair(Offset(pn, -n.x, -n.y), Offset(pn, n.x, n.y), v, true);
  if (strip) band.Vertex(Offset(pn, n.x, n.y), 0, v);
  // The result is not needed: a band that does not fit is already cut away, and callers see it
  // from the unchanged array sizes.
  band.Finish();
}

void GridDrawObj::AddPatternLine(const _VPointS3* points, int count, float patternLength, float w) {
  AddPatternBand(points, count, patternLength, w, false);
}
void GridDrawObj::AddPatternLineStrip(const _VPointS3* points, int count, float patternLength, float w) {
  AddPatternBand(points, count, patternLength, w, true);
}

namespace {

// Less than one draw unit from vertical (horizontal) and within one draw
// unit of the tile's left or right (bottom or top) edge.
bool OnTileBorder(const _VPointF3& start, const _VPointF3& end, const _VPointF3& at) {
  // Truncation goes towards zero, so a result of 0 means less than one unit either way. An edge
  // from (1023.5, 10) to (1024, 90) counts as border: its x differs by 0.5 and its end lies at
  // 1024.
  auto trunc = [](float v) { return static_cast<long long>(std::trunc(static_cast<double>(v))); };
  if (trunc(end.x - start.x) == 0 && (trunc(at.x) == 0 || trunc(at.x - 1024) == 0)) return true;
  return trunc(end.y - start.y) == 0 && (trunc(at.y) == 0 || trunc(at.y - 1024) == 0);
}

}  // namespace

// Outlines the polygons of each styled set but leaves out edges on the tile's sides, where the
// tile cuts the region. Each ring is split into runs of visible edges, and each run becomes one
// capped band with its own casing range.
void GridDrawObj::BuildBorders(CZVDBGeoLayer* layer, int level, int styleMode, bool strip, int dataLevel) {
  if (!layer) return;
  // Undoes the enlargement of the tile transform: for level 18 on data of level 16 it is 0.25, and
  // the transform at level 18 scales by 4, so the width stays as styled.
  const float scale = std::ldexp(1.0f, dataLevel - level);
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  std::vector<_VPointF3> ring, run;
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    auto* style = static_cast<tagVectorSurfaceStyle*>(Style(sets[s]->GetStyleID(), level, kStyleSurface, styleMode));
    if (!style || style->borderWidth == 0 || objs.GetSize() == 0) continue;
    const float w = scale * static_cast<float>(style->borderWidth / 2);
    // Strip ranges count vertices and indexed ranges count indices, the units DrawGridBandRange
    // expects.
    auto size = [&] { return strip ? m_arrLineVertices.GetSize() : m_arrLineIndices.GetSize(); };
    int start = size();
    // Ends the current run. One point makes no band, and a band that was left out does not grow
    // the arrays, so neither gets a range.
    auto emit = [&] {
      if (run.size() > 1) {
        if (strip)
          AddThickLineStripF(run.data(), static_cast<int>(run.size()), 1, 0, w);
        else
          AddThickLineF(run.data(), static_cast<int>(run.size()), 1, 0, w);
        if (size() > start) {
          tagDrawKey key;
          SetDrawKeyColor(key, static_cast<uint32_t>(style->uBorderColor));
          key.nStart = start;
          key.nCount = size() - start;
          m_arrCasingKeys.Add(key);
        }
      }
      start = size();
    };
    for (int o = 0; o < objs.GetSize(); ++o) {
      CZVDBGeoObj* obj = objs[o];
      if (!obj || (obj->m_sType != kGeoPolygon && obj->m_sType != kGeoPolygon3D)) continue;
      const auto* poly = static_cast<const CZVDBGeoBRegion2D*>(obj);
      const int n = poly->GetPointCount();
      const _VPointS3* pts = poly->GetPoints();
      if (!pts || n < 2) continue;
      ring.resize(static_cast<size_t>(n));
      // Brings x and y to draw units, 16384 to 1024, which OnTileBorder relies on.
      for (int k = 0; k < n; ++k) ring[k] = {pts[k].x * 0.0625f, pts[k].y * 0.0625f, static_cast<float>(pts[k].z)};
      run.assign(1, ring[0]);
      for (int k = 1; k < n; ++k) {
        if (OnTileBorder(ring[k - 1], ring[k], ring[k])) {
          // A border edge ends the run at its first point, and the next run begins at its second.
          emit();
          run.assign(1, ring[k]);
        } else {
          run.push_back(ring[k]);
        }
      }
      // The edge back to the first point is tested like the others. For (0, 100), (500, 100),
      // (500, 300), (0, 300) it lies on the left side, so one open run of four points remains.
      // Without border edges the run has n + 1 points and closes the ring. If a visible stretch
      // passes through the first point after an earlier break, it becomes two bands that meet
      // there.
      if (!OnTileBorder(ring[n - 1], ring[0], ring[n - 1])) run.push_back(ring[0]);
      emit();
    }
  }
}

void GridDrawObj::BuildRegionBorders(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildBorders(layer, level, styleMode, false, id.m_cDataLevel);
}

void GridDrawObj::BuildRegionBorderStrips(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int styleMode) {
  BuildBorders(layer, level, styleMode, true, id.m_cDataLevel);
}

// Builds the wide lines of each styled set: first the arrow bands, then the line in one of three
// forms chosen by the flags, namely a cased line, a plain colour line or a textured pattern. All
// of them go into the same arrays, and the key lists tell the ranges apart.
void GridDrawObj::BuildLineSets(CZVDBGeoLayer* layer, int level, int styleMode, bool strip, int dataLevel) {
  if (!layer) return;
  const float scale = std::ldexp(1.0f, dataLevel - level);
  auto size = [&] { return strip ? m_arrLineVertices.GetSize() : m_arrLineIndices.GetSize(); };
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    const uint32_t styleId = static_cast<uint32_t>(sets[s]->GetStyleID());
    auto* line = static_cast<tagVectorLineStyle*>(Style(styleId, level, kStyleLine, styleMode));
    // Width-1 lines belong to the thin-line builders.
    if (!line || line->width < 2) continue;
    // Null or too short point lists are passed on; the band builders return on them without adding
    // anything.
    auto forEachLine = [&](auto fn) {
      for (int o = 0; o < objs.GetSize(); ++o) {
        CZVDBGeoObj* obj = objs[o];
        if (!obj || obj->m_sType != kGeoLine) continue;
        const auto* arc = static_cast<const CZVDBGeoBArc*>(obj);
        fn(arc->GetPoints(), arc->GetPointCount());
      }
    };
    auto band = [&](const _VPointS3* p, int n, int caps, float w) {
      if (strip)
        AddThickLineStripS(p, n, caps, 0, w);
      else
        AddThickLineS(p, n, caps, 0, w);
    };
    auto pattern = [&](const _VPointS3* p, int n, float length, float w) {
      if (strip)
        AddPatternLineStrip(p, n, length, w);
      else
        AddPatternLine(p, n, length, w);
    };

    auto* arrow = static_cast<tagStyleImage*>(Style(styleId, level, kStyleArrowImage, styleMode));
    CVString arrowKey;
    tagTextureEntry* arrowTexture = nullptr;
    if (arrow && m_pLayer) {
      // The name under which the texture is requested differs between the two forms. The same
      // string goes into the draw key or the release call, so the three must stay equal.
      arrowKey = strip ? MakeStyleTextureKey(arrow) : arrow->strName;
      arrowTexture = m_pLayer->RequestTexture(arrowKey, arrow, nullptr, 0);
    }
    auto arrowPass = [&] {
      if (!arrowTexture) return;
      const int start = size();
      // The image's height is the repeat length along the line and half its width the half width
      // of the band: 32 wide and 64 high at scale 0.5 gives w 8 and length 32.
      const float length = scale * static_cast<float>(arrowTexture->nHeight);
      const float w = scale * static_cast<float>(arrowTexture->nWidth) * 0.5f;
      forEachLine([&](const _VPointS3* p, int n) { pattern(p, n, length, w); });
      if (size() > start) {
        tagDrawKey key;
        SetDrawKeyColor(key, static_cast<uint32_t>(arrow->uColor));
        key.nStyleID = static_cast<int32_t>(styleId);
        key.nLevel = level;
        key.nStyleMode = styleMode;
        key.strTexKey = arrowKey;
        key.nStart = start;
        key.nCount = size() - start;
        m_arrArrowKeys.Add(key);
      } else {
        // No arrow band was made, so no key will refer to the texture and the request above is
        // given back.
        m_pLayer->ReleaseTexture(arrowKey);
      }
    };
    auto addRange = [&](_zenmo_vi::CVArray<tagDrawKey>& list, uint32_t color, int start, const CVString* texKey) {
      tagDrawKey key;
      // A textured range keeps the key's zero colour; its texture key marks it instead.
      if (!texKey) SetDrawKeyColor(key, color);
      if (texKey) key.strTexKey = *texKey;
      key.nStart = start;
      key.nCount = size() - start;
      list.Add(key);
    };

    // Must come before start is read below, or the arrow bands would fall into the line's own
    // range. It also precedes the branches that leave the loop early, so each form can carry
    // arrows.
    arrowPass();
    const uint32_t fill = static_cast<uint32_t>(line->uFillColor);
    if (line->flags & 1) {
      const int start = size();
      const float w = scale * static_cast<float>(line->casingWidth) * 0.5f;
      // The builder has one switch for both ends, so either cap field at 0 gives caps at both; the
      // plain form below looks at cap1 alone.
      const int caps = line->cap1 == 0 || line->cap2 == 0;
      forEachLine([&](const _VPointS3* p, int n) { band(p, n, caps, w); });
      if (size() > start) {
        // Fill and casing share one range, so the geometry is stored once and can be drawn in each
        // colour.
        addRange(m_arrLineKeys, fill, start, nullptr);
        addRange(m_arrCasingKeys, static_cast<uint32_t>(line->uBorderColor), start, nullptr);
      }
      continue;
    }
    const float w = scale * static_cast<float>(line->width) * 0.5f;
    const int start = size();
    if (line->flags & 0x10) {
      const int caps = line->cap1 == 0;
      forEachLine([&](const _VPointS3* p, int n) { band(p, n, caps, w); });
      if (size() > start) addRange(m_arrLineKeys, fill, start, nullptr);
      continue;
    }
    // A pattern needs its texture, and only the owner layer can provide it.
    if (!m_pLayer) continue;
    tagStyleImage request;
    request.nKind = kStylePointIcon;
    request.strName = line->strTexture1;
    tagTextureEntry* texture = m_pLayer->RequestTexture(line->strTexture1, &request, nullptr, 0);
    if (!texture) continue;
    // The repeat length comes from the image, but the band keeps the style's width, unlike the
    // arrows, which take both from the image.
    const float length = scale * static_cast<float>(texture->nHeight);
    forEachLine([&](const _VPointS3* p, int n) { pattern(p, n, length, w); });
    // As with the arrows, the texture stays requested only when a range refers to it.
    if (size() > start)
      addRange(m_arrLineKeys, 0, start, &line->strTexture1);
    else
      m_pLayer->ReleaseTexture(line->strTexture1);
  }
}

void GridDrawObj::BuildLineStrips(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int, int styleMode) {
  BuildLineSets(layer, level, styleMode, true, id.m_cDataLevel);
}

void GridDrawObj::BuildLines(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int, int styleMode) {
  BuildLineSets(layer, level, styleMode, false, id.m_cDataLevel);
}

}  // namespace _zenmo_framework
