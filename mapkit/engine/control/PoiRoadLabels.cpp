// Road label placement of the POI label data: names laid along their road,
// character by character, and shields set on the road.
#include <algorithm>
#include <cmath>
#include <new>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/DrawObj.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::_VPoint;
using _zenmo_vi::_VPoint3;
using _zenmo_vi::_VPointF3;
using _zenmo_vi::CVBuffer;

namespace {

// The process-wide scratch buffers of the data thread.
enum PoiScratch {
  // Each slot is one shared buffer, so a function must not use a slot that a caller still reads.
  // FitTextOnRun keeps its points, path and lengths in three slots while CheckAndMarkRun fills the
  // character and box slots, and the clipped line of PlaceRoadLabel stays valid below both.
  kPoiProjected,
  kPoiClipped,
  kPoiCharacters,
  kPoiUnprojected,
  kPoiPath,
  kPoiAnchor,
  kPoiBoxes,
  kPoiLengths,
  kPoiScratchCount
};

// The enum's last entry sizes the array, so new slots go in front of kPoiScratchCount.
CVBuffer& PoiScratchBuffer(int which) {
  static CVBuffer buffers[kPoiScratchCount];
  return buffers[which];
}

// Returns room for count elements and grows the slot only when its capacity is too small. The
// elements are neither constructed nor cleared, so callers write them before reading. A count of
// zero or less gives null.
template <class T>
T* PoiScratchOf(int which, int64_t count) {
  // The cap of half of INT32_MAX bytes keeps the byte count below within both unsigned and int.
  if (count <= 0 || count > (INT32_MAX / 2) / static_cast<int64_t>(sizeof(T))) return nullptr;
  CVBuffer& b = PoiScratchBuffer(which);
  const unsigned bytes = static_cast<unsigned>(count * static_cast<int64_t>(sizeof(T)));
  if (b.GetCapacity() < bytes && !b.AllocBuffer(static_cast<int>(bytes))) return nullptr;
  return reinterpret_cast<T*>(b.GetData());
}

// Clipping can cut a road into several runs in one list, and the point (-1, -1) stands between
// them. Code that joins neighbouring points has to test for it first.
bool PoiIsBreak(const _VPoint& p) { return p.x == -1 && p.y == -1; }

CVString PoiRoadText(const CZVDBGeoMArcLable& l) { return PoiText(l.m_szText, kLabelTextUnits); }

// Both tests are needed: 15.4 and 15.6 are only 0.2 apart but round to 15 and 16, and the label
// key is built from the rounded level.
bool PoiSameLevel(float a, float b) { return std::fabs(a - b) < 0.3f && std::lround(a) == std::lround(b); }

double PoiDistance(const double* a, const double* b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

}  // namespace

// The advance of one character in map units, doubling with each level below 18: size 24 gives 24
// at level 18 and 48 at level 17. A font size of zero or less gives 0, which callers must not use
// as a step.
double CPOIData::NameStep(const tagPoiLineLabel& rec, float level) {
  if (rec.nFontSize <= 0) return 0;
  return std::pow(2.0, 18.0 - level) * rec.nFontSize;
}

// Runs in two modes. With prev it tries to keep the placement an earlier data set made for the
// same key; without it, it lays the label afresh. It returns 1 only when the record went into
// m_mapRoadLabels, which then holds it together with its texture uses. A 0 is final for the update
// only when m_bSettled was set as well.
int CPOIData::PlaceRoadLabel(CPOIData* prev, CZVDBGeoMArcLable* label, const CMapStatus& status, int styleMode) {
  if (!label || !m_pGLContext || !m_pLayer) return 0;
  const CVString text = PoiRoadText(*label);
  const int n = label->GetPointCount();
  const uint32_t* raw = label->GetPoints();
  // Outcomes that hold for the whole update (the view does not change and
  // placed keys stay) settle the label for a later pass.
  auto settled = [this] {
    m_bSettled = true;
    return 0;
  };
  if (text.IsEmpty() || n <= 0 || !raw) return settled();
  // Step 2: project relative to the centre and clip to the window.
  _VPoint3* world = PoiScratchOf<_VPoint3>(kPoiAnchor, n);
  _VPoint* projected = PoiScratchOf<_VPoint>(kPoiProjected, n);
  _VPoint* clipped = PoiScratchOf<_VPoint>(kPoiClipped, 2 * static_cast<int64_t>(n));
  // A failed scratch allocation returns a plain 0 instead of settling the label, because it says
  // nothing about the view.
  if (!world || !projected || !clipped) return 0;
  for (int i = 0; i < n; ++i)
    world[i] = {static_cast<int32_t>(raw[3 * i]), static_cast<int32_t>(raw[3 * i + 1]), 0};
  const double origin[3] = {status.ptCenter.x, status.ptCenter.y, 0};
  unsigned count = static_cast<unsigned>(n);
  // Down to a tilt of -45 the points are projected one for one. Beyond it the line is projected as
  // a whole and count is passed by address, so the clipping below uses count and not n.
  if (status.fOverlooking >= -45) {
    if (!m_pGLContext->ProjectPointsF(projected, world, n, origin)) return settled();
  } else if (!m_pGLContext->ProjectPolyline(projected, world, &count, origin)) {
    return settled();
  }
  const CVRect& w = status.winRound;
  const int clippedCount = _zenmo_vi::GDIClipPolyline(_VPoint{w.left, w.top}, _VPoint{w.right, w.bottom}, projected,
                                                      clipped, static_cast<int>(count));
  if (clippedCount < 2) return settled();
  // The level in the key is rounded, so a label keeps its key while the zoom moves within one
  // whole level. A key already in the map means an equal label was placed in this data, and the
  // duplicate is dropped.
  const CVString key = RoadLabelKey(*label, static_cast<int>(std::lround(status.fLevel)), styleMode);
  void* value = nullptr;
  if (m_mapRoadLabels.Lookup(key.GetBuffer(), value)) return settled();
  const uint32_t styleId = static_cast<uint32_t>(label->m_nStyleKey);
  auto* point = static_cast<tagStyleImage*>(Style(styleId, kStylePointIcon, styleMode));
  auto* textStyle = static_cast<tagVectorTextStyle*>(Style(styleId, kStyleText, styleMode));
  const bool positions = RoadLabelPositionsEnabled && label->m_arrLabelPos.GetSize() > 0;

  // Carry-over works on a copy and leaves the record in prev as it is. A label that prev does not
  // hold returns 0 unsettled, so the later pass without prev can still lay it.
  if (prev) {
    value = nullptr;
    if (!prev->m_mapRoadLabels.Lookup(key.GetBuffer(), value) || !value) return 0;
    const auto* old = static_cast<const tagPoiLineLabel*>(value);
    const bool combined = point && point->bStretch;
    tagTextureEntry* tex = combined ? Request(old->strTextKey, textStyle, &old->strText, styleMode)
                                    : Request(old->strTextKey, nullptr, nullptr, styleMode);
    if (!tex) return 0;
    auto* rec = new (std::nothrow) tagPoiLineLabel(*old);
    if (!rec) {
      Release(old->strTextKey);
      return 0;
    }
    rec->strIconKey = CVString();  // holds a use only once requested below
    int placed = 0;
    // Character spacing and positions were computed for the old level, so a record from another
    // level is not reused and has to be laid again.
    const bool level = PoiSameLevel(old->fLevel, status.fLevel);
    if (old->strIconKey.IsEmpty()) {
      // With stored positions each run is tested on its own and those that no longer fit are
      // dropped; if one of three collides, the other two stay and the label counts as placed. A
      // kept run's slot is set to null so that the clearing in ReplaceRuns does not reach it.
      if (level && positions) {
        _zenmo_vi::CVArray<tagPoiLineSegment*> kept;
        for (int i = 0; i < rec->arrRuns.GetSize(); ++i) {
          if (CheckAndMarkRun(*rec, status, *rec->arrRuns[i])) {
            kept.Add(rec->arrRuns[i]);
            rec->arrRuns[i] = nullptr;
          }
        }
        ReplaceRuns(*rec, kept);
        placed = rec->arrRuns.GetSize() > 0;
      } else if (level && rec->arrRuns.GetSize() > 0) {
        placed = CheckAndMarkRun(*rec, status, *rec->arrRuns[0]);
      }
    } else if (tagTextureEntry* icon = Request(old->strIconKey, nullptr, nullptr, styleMode)) {
      rec->strIconKey = old->strIconKey;
      _VPoint at;
      const _VPoint3 wp = old->ptWorld;
      // The shield is projected again from its map position, since the view may have moved since
      // it was placed.
      if (level && m_pGLContext->ProjectPointsF(&at, &wp, 1, origin)) {
        float bw = static_cast<float>(icon->nWidth), bh = static_cast<float>(icon->nHeight);
        // A stretched shield is sized by its text plus a margin on both sides: a text 60 wide with
        // a stretchLeft of 8 needs 76. The margins are read as signed bytes.
        if (combined) {
          bw = static_cast<float>(tex->nWidth + 2 * static_cast<int8_t>(point->stretchLeft));
          bh = static_cast<float>(tex->nHeight + 2 * static_cast<int8_t>(point->stretchTop));
        }
        placed = PlaceShieldBox(at, bw, bh, status);
      }
    }
    // From here the map holds the record. On failure both texture uses requested above are given
    // back before the record is deleted.
    if (!placed || !m_mapRoadLabels.SetAt(key.GetBuffer(), rec)) {
      Release(rec->strIconKey);
      Release(rec->strTextKey);
      delete rec;
      return 0;
    }
    // Placed again: the fading copy an earlier carry-over made of it goes.
    value = nullptr;
    if (m_mapFadingRoads.Lookup(key.GetBuffer(), value) && value) {
      auto* fading = static_cast<tagPoiLineLabel*>(value);
      Release(fading->strTextKey);
      delete fading;
      m_mapFadingRoads.RemoveKey(key.GetBuffer());
    }
    return 1;
  }

  // Second pass: a new placement.
  if (!textStyle) return 0;
  auto* rec = new (std::nothrow) tagPoiLineLabel;
  if (!rec) return 0;
  rec->nPriority = static_cast<uint32_t>(label->m_nLabelValue);
  rec->strText = text;
  rec->nStyleID = label->m_nStyleKey;
  // The level is stored so that a later carry-over can compare it with the level of its own view.
  rec->fLevel = status.fLevel;
  rec->nFontSize = static_cast<int32_t>(textStyle->FontSize());
  const CVString textKey = TextKeyOf(*textStyle, text);
  tagTextureEntry* tex = Request(textKey, textStyle, &text, styleMode);
  // The key is stored only once the texture was obtained, so the clean-up below gives back no use
  // that was not taken.
  if (tex) rec->strTextKey = textKey;
  int placed = 0;
  tagTextureEntry* icon = nullptr;
  // A font of size 0 has no name length and no step: nothing is placed.
  if (tex && rec->nFontSize > 0) {
    CVString iconKey;
    if (point) {
      iconKey = MakeStyleTextureKey(point);
      icon = Request(iconKey, point, nullptr, styleMode);
    }
    // A style with an icon puts a shield on the road. A stretchable icon is first tried at the
    // size of its text and, if no place is free, at its own size. Without an icon the name is laid
    // along the road, at the label's stored positions when it has them.
    if (icon) {
      rec->strIconKey = iconKey;
      if (point->bStretch)
        placed = PlaceShieldAlongLine(*rec, static_cast<float>(tex->nWidth + 2 * static_cast<int8_t>(point->stretchLeft)),
                                      static_cast<float>(tex->nHeight + 2 * static_cast<int8_t>(point->stretchTop)),
                                      clipped, clippedCount, status);
      if (!placed)
        placed = PlaceShieldAlongLine(*rec, static_cast<float>(icon->nWidth), static_cast<float>(icon->nHeight),
                                      clipped, clippedCount, status);
    } else if (positions) {
      placed = PlaceTextAtPositions(*rec, *label, clipped, clippedCount, status);
    } else {
      placed = PlaceTextAlongLine(*rec, clipped, clippedCount, status);
    }
  }
  if (!placed || !m_mapRoadLabels.SetAt(key.GetBuffer(), rec)) {
    // Refused with every texture it asked for: the same candidates next time.
    m_bGridRefused = !placed && tex && rec->nFontSize > 0 && (!point || icon);
    Release(rec->strIconKey);
    Release(rec->strTextKey);
    delete rec;
    return 0;
  }
  // A new label starts invisible and is faded in. The carry-over path does not reset the alpha, so
  // a kept label does not blink.
  rec->fAlpha.Set(0);
  return 1;
}

// Tries the segments from the middle of the line outwards and takes the first free spot, so the
// shield lands near the middle of the visible road when it can.
int CPOIData::PlaceShieldAlongLine(tagPoiLineLabel& rec, float w, float h, const _VPoint* pts, int count,
                                   const CMapStatus& status) {
  // A step below one pixel would never advance.
  const double step = std::max(1.0, NameStep(rec, status.fLevel));
  const int n = count / 2;
  const double origin[3] = {status.ptCenter.x, status.ptCenter.y, 0};
  auto trySegment = [&](int a, int b) -> int {
    if (a < 0 || b >= count || PoiIsBreak(pts[a]) || PoiIsBreak(pts[b])) return 0;
    const double dx = pts[b].x - pts[a].x, dy = pts[b].y - pts[a].y;
    const double len = std::hypot(dx, dy);
    if (len < 0.01) return 0;
    // Candidates start at the segment's first point, so even a segment shorter than the step gets
    // one try. A length of 100 with a step of 48 is tried at 0, 48 and 96.
    for (double d = 0; d <= len; d += step) {
      const _VPoint at{static_cast<int32_t>(pts[a].x + dx * d / len), static_cast<int32_t>(pts[a].y + dy * d / len)};
      if (!PlaceShieldBox(at, w, h, status)) continue;
      _VPoint3 wp{0, 0, 0};
      // The map position is kept because carry-over projects it again in later views.
      if (m_pGLContext->ScreenToWorldPoints(&wp, &at, 1, origin)) rec.ptWorld = wp;
      return 1;
    }
    return 0;
  };
  // With 6 points n is 3, and the order is 2-3, 3-4, 1-2, 4-5, 0-1. Indexes that run off one end
  // are refused in trySegment while the other side goes on.
  for (int i = 0; n - i - 1 >= 0 || n + i + 1 < count; ++i) {
    if (trySegment(n - i - 1, n - i) || trySegment(n + i, n + i + 1)) return 1;
  }
  return 0;
}

// Tests the box around pt against the label grid and marks it when free. A box partly outside the
// window is cut to it, and one wholly outside is refused.
int CPOIData::PlaceShieldBox(const _VPoint& pt, float w, float h, const CMapStatus& status) {
  const int p[2] = {pt.x, pt.y};
  const float s = m_pGLContext->GetPerspectiveScale(p, status.fOverlooking) * _zenmo_vi::BGLGetDpiScale();
  const float hw = s * w / 2, hh = s * h / 2;
  CVRect box(static_cast<int32_t>(std::ceil(pt.x - hw)), static_cast<int32_t>(std::ceil(pt.y - hh)),
             static_cast<int32_t>(pt.x + hw), static_cast<int32_t>(pt.y + hh));
  const CVRect window = status.winRound;
  CVRect clipped;
  if (!clipped.IntersectRect(&box, &window)) return 0;
  // Shields never push other labels out.
  if (!CLabelGrid::IsFree(clipped)) return 0;
  // The test uses the bare box, but the marked area is larger by 4 scaled pixels on each side,
  // which keeps later labels at a distance. At scale 2 a 40 by 20 shield tests 80 by 40 and marks
  // 96 by 56.
  const int grow = static_cast<int>(4 * s);
  clipped.InflateRect(grow, grow);
  CVRect grown;
  if (!grown.IntersectRect(&clipped, &window)) return 0;
  CLabelGrid::Mark(grown);
  return 1;
}

// Above level 15 single segments are tried first, from the middle outwards, so a straight name is
// preferred to one that passes a vertex. At level 15 and below only the whole runs are tried.
int CPOIData::PlaceTextAlongLine(tagPoiLineLabel& rec, const _VPoint* pts, int count, const CMapStatus& status) {
  const double length = NameStep(rec, status.fLevel) * rec.strText.GetLength();
  if (length <= 0) return 0;
  const int n = count / 2;
  if (status.fLevel > 15) {
    for (int j = 0; n - 1 - j >= 0 || n + j + 1 < count; ++j) {
      const int segs[2][2] = {{n - 1 - j, n - j}, {n + j, n + j + 1}};
      for (const auto& sg : segs) {
        if (sg[0] < 0 || sg[1] >= count || PoiIsBreak(pts[sg[0]]) || PoiIsBreak(pts[sg[1]])) continue;
        const _VPoint two[2] = {pts[sg[0]], pts[sg[1]]};
        if (FitTextOnRun(rec, two, 2, status, length)) return 1;
      }
    }
  }
  // Every segment has been tried on its own above: on a whole run only the
  // names that pass a vertex are new.
  const int segmentsTried = status.fLevel > 15 ? 1 : 0;
  // Walks the runs between break points; end stops on a break or at the end of the list, and the
  // next run starts behind it. A run of one point has no direction and is skipped.
  for (int start = 0; start < count;) {
    int end = start;
    while (end < count && !PoiIsBreak(pts[end])) ++end;
    if (end - start >= 2 && FitTextOnRun(rec, pts + start, end - start, status, length, segmentsTried)) return 1;
    start = end + 1;
  }
  return 0;
}

// Slides the name along the run in steps of about one character and keeps the first position that
// passes the layout and the grid. On success the grid is already marked and rec holds exactly one
// run.
int CPOIData::FitTextOnRun(tagPoiLineLabel& rec, const _VPoint* run, int count, const CMapStatus& status,
                           double length, int segmentsTried) {
  const int chars = rec.strText.GetLength();
  if (count < 2 || chars <= 0 || length <= 0) return 0;
  // A step below 1 map unit would not advance at high levels.
  const double step = std::max(1.0, std::floor(NameStep(rec, status.fLevel)));
  double* raw = PoiScratchOf<double>(kPoiUnprojected, 3 * static_cast<int64_t>(count));
  double* path = PoiScratchOf<double>(kPoiPath, 2 * static_cast<int64_t>(count + 1));
  if (!raw || !path) return 0;
  // With a zero origin the points come back relative to the map centre; the centre is added again
  // below where absolute coordinates are needed.
  const double zero[3] = {0, 0, 0};
  if (!m_pGLContext->ScreenToWorldPointsD(raw, run, count, zero)) return 0;
  // Unprojected points without repeats, as x, y pairs, packed in place.
  int m = 0;
  for (int i = 0; i < count; ++i) {
    const double x = raw[3 * i], y = raw[3 * i + 1];
    // Dropping repeats leaves no segment of zero length, so the division by segLen is defined.
    // Packing pairs over triples is possible because the write position never passes entries still
    // to be read.
    if (m > 0 && raw[2 * m - 2] == x && raw[2 * m - 1] == y) continue;
    raw[2 * m] = x;
    raw[2 * m + 1] = y;
    ++m;
  }
  const double* p = raw;
  // Segment lengths, measured once for all the candidates.
  double* lengths = PoiScratchOf<double>(kPoiLengths, m);
  if (!lengths) return 0;
  for (int s = 0; s + 1 < m; ++s) lengths[s] = PoiDistance(p + 2 * s, p + 2 * s + 2);
  const int f = rec.nFontSize;
  const CVRect& window = status.winRound;
  tagPoiLineSegment candidate;
  for (int s = 0; s + 1 < m; ++s) {
    const double segLen = lengths[s];
    for (double d = 0; d < segLen; d += step) {
      const double t = d / segLen;
      double start[2] = {p[2 * s] + (p[2 * s + 2] - p[2 * s]) * t, p[2 * s + 1] + (p[2 * s + 3] - p[2 * s + 1]) * t};
      // The path of the name's length from the candidate.
      int k = 0;
      path[k++] = start[0];
      path[k++] = start[1];
      double left = length;
      const double* from = start;
      bool complete = false;
      for (int v = s + 1; v < m; ++v) {
        // Past the first vertex from is the start of segment v - 1.
        const double l = v == s + 1 ? PoiDistance(from, p + 2 * v) : lengths[v - 1];
        // The name ends on this segment, so the path is cut at the remaining length. With 192 to
        // cover and 150 used up, the end lies 42 along it.
        if (l >= left) {
          const double u = l > 0 ? left / l : 0;
          path[k++] = from[0] + (p[2 * v] - from[0]) * u;
          path[k++] = from[1] + (p[2 * v + 1] - from[1]) * u;
          complete = true;
          break;
        }
        path[k++] = p[2 * v];
        path[k++] = p[2 * v + 1];
        left -= l;
        from = p + 2 * v;
      }
      if (!complete) break;  // later candidates on this segment are shorter still
      // A name that ends on the segment it starts on was laid and refused
      // when that segment was tried on its own; the grid has not changed.
      if (segmentsTried && k == 4) continue;
      // Candidates are laid in one run whose arrays keep their memory; only
      // the one that fits is copied into a record of its own.
      candidate.nX = static_cast<int32_t>(std::lround(start[0] + status.ptCenter.x));
      candidate.nY = static_cast<int32_t>(std::lround(start[1] + status.ptCenter.y));
      // Offsets are taken from the rounded anchor, so the rounding is not lost: a start at 100.4
      // with the centre at 1000 gives the anchor 1100 and ox 100, and the remaining 0.4 goes into
      // the offsets.
      const double ox = candidate.nX - status.ptCenter.x, oy = candidate.nY - status.ptCenter.y;
      // Most candidates land on taken cells: the first character alone is
      // laid and its box looked at before the whole name. Every test of the
      // name covers that box, so a taken cell there refuses the name.
      if (!LayoutCharacters(path, k / 2, chars, candidate, length / chars, ox, oy, 1)) continue;
      const double origin[3] = {status.ptCenter.x - candidate.nX, status.ptCenter.y - candidate.nY, 0};
      _VPoint first;
      if (!m_pGLContext->ProjectPoints(&first, candidate.arrOffsets.GetData(), 1, origin)) continue;
      CVRect probe(first.x, first.y, first.x, first.y);
      probe.InflateRect(f / 2, f / 2);
      CVRect inside;
      // A first character outside the window does not decide anything here; the full check does.
      if (inside.IntersectRect(&probe, &window) && !CLabelGrid::IsFree(inside)) continue;
      // The order matters: CheckAndMarkRun reads the arrays the full layout fills, and it marks
      // the grid, so it must come last.
      if (LayoutCharacters(path, k / 2, chars, candidate, length / chars, ox, oy) &&
          CheckAndMarkRun(rec, status, candidate)) {
        auto* seg = new (std::nothrow) tagPoiLineSegment(candidate);
        if (!seg) return 0;
        rec.ClearRuns();
        rec.arrRuns.Add(seg);
        return 1;
      }
    }
  }
  return 0;
}

// Puts one character in the middle of each spacing-long cell of the path and gives it the
// direction of its segment. It returns 1 only if every character asked for found a place and no
// turn was too sharp; after a 0 the arrays may be empty or cut short.
int CPOIData::LayoutCharacters(const double* path, int pointCount, int chars, tagPoiLineSegment& run, double spacing,
                               double ox, double oy, int first) {
  // Only the first characters: laid exactly as in the whole layout.
  const int laid = first > 0 && first < chars ? first : chars;
  // A first segment of almost no length has no usable direction, so such a path is refused.
  const double firstLen = pointCount < 2 || chars <= 0 || spacing <= 0 ? 0 : PoiDistance(path, path + 2);
  if (pointCount < 2 || chars <= 0 || spacing <= 0 || firstLen < 1e-5) {
    run.arrAngles.RemoveAll();
    run.arrOffsets.RemoveAll();
    return 0;
  }
  // Sized once for every character (a run reused for many candidates keeps
  // its memory), cut to the characters laid when done.
  if (!run.arrAngles.SetSize(chars) || !run.arrOffsets.SetSize(chars)) {
    run.arrAngles.RemoveAll();
    run.arrOffsets.RemoveAll();
    return 0;
  }
  float* angles = run.arrAngles.GetData();
  _VPointF3* offsets = run.arrOffsets.GetData();
  double walked = 0;
  int k = 1;
  double prevAngle = 0;
  bool bent = false;
  for (int s = 0; s + 1 < pointCount && k <= laid; ++s) {
    const double* a = path + 2 * s;
    const double* b = a + 2;
    const double len = s == 0 ? firstLen : PoiDistance(a, b);
    if (len <= 0) continue;
    double angle = std::atan2(b[1] - a[1], b[0] - a[0]) * 180 / M_PI;
    if (angle < 0) angle += 360;
    // A straight passage gives 180 here and a turn lowers it by its angle. The formula also copes
    // with the wrap at 360: from 10 to 350 the difference is 340, which gives 160, a turn of 20
    // degrees, and passes; a turn of 30 gives 150 and fails.
    if (s > 0) {
      // The turn at the vertex must stay within 22.5 degrees.
      double between = std::fabs(180 - std::fabs(angle - prevAngle));
      between = std::fmod(between, 360);
      if (between < 157.5 || between > 202.5) {
        bent = true;
        break;
      }
    }
    prevAngle = angle;
    // Character k sits in the middle of its cell: (k - 1/2) x spacing along.
    const long reach = std::lround(spacing / 2 + walked + len);
    // Character k belongs here while its middle is not past the segment's end. With spacing 10 and
    // a first segment of 32, reach is 37: characters 1 to 3 sit at 5, 15 and 25, and the fourth
    // lands 3 into the next segment. Rounding can admit a middle slightly past the end, hence the
    // clamp.
    while (k <= laid && reach >= std::lround(k * spacing)) {
      const double at = k * spacing - spacing / 2 - walked;
      const double u = std::clamp(at / len, 0.0, 1.0);
      offsets[k - 1] = _VPointF3{static_cast<float>(a[0] + (b[0] - a[0]) * u - ox),
                                 static_cast<float>(a[1] + (b[1] - a[1]) * u - oy), 0};
      angles[k - 1] = static_cast<float>(angle);
      ++k;
    }
    walked += len;
  }
  run.arrAngles.SetSize(k - 1);
  run.arrOffsets.SetSize(k - 1);
  // k is the next character to lay, so k > laid means none was left over when the path ended.
  return !bent && k > laid ? 1 : 0;
}

// Takes all the cells of a name or none. The run's offsets are relative to its anchor, so the
// origin passed to the projection is the map centre as seen from nX, nY.
int CPOIData::CheckAndMarkRun(const tagPoiLineLabel& rec, const CMapStatus& status, const tagPoiLineSegment& run) {
  const int n = run.arrOffsets.GetSize();
  if (n <= 0 || run.arrAngles.GetSize() != n || !m_pGLContext) return 0;
  _VPoint* screen = PoiScratchOf<_VPoint>(kPoiCharacters, n);
  if (!screen) return 0;
  const double origin[3] = {status.ptCenter.x - run.nX, status.ptCenter.y - run.nY, 0};
  if (!m_pGLContext->ProjectPoints(screen, run.arrOffsets.GetData(), n, origin)) return 0;
  const int f = rec.nFontSize;
  bool axis = true;
  // If every character is within 15 degrees of a multiple of 90, one box around the whole name
  // fits closely. A slanted name would block a large empty area that way, so it gets a box per
  // character.
  for (int i = 0; i < n && axis; ++i) {
    const float a = run.arrAngles[i];
    bool near = false;
    for (int q = 0; q <= 360; q += 90) near = near || std::fabs(a - static_cast<float>(q)) <= 15;
    axis = near;
  }
  // One box per character at most: kept in a scratch of the data thread.
  CVRect* boxes = PoiScratchOf<CVRect>(kPoiBoxes, n);
  if (!boxes) return 0;
  int boxCount = 0;
  const CVRect window = status.winRound;
  // A box wholly outside the window refuses the entire name, while one partly outside is cut. The
  // margin of a quarter of the font size is part of the tested area: at size 24 a character's
  // 24-pixel box grows to 36.
  auto addBox = [&](CVRect box) -> bool {
    CVRect c;
    if (!c.IntersectRect(&box, &window)) return false;
    c.InflateRect(f / 4, f / 4);
    CVRect g;
    if (!g.IntersectRect(&c, &window)) return false;
    boxes[boxCount++] = g;
    return true;
  };
  if (axis) {
    CVRect box(screen[0].x, screen[0].y, screen[0].x, screen[0].y);
    for (int i = 1; i < n; ++i) {
      box.left = std::min(box.left, screen[i].x);
      box.top = std::min(box.top, screen[i].y);
      box.right = std::max(box.right, screen[i].x);
      box.bottom = std::max(box.bottom, screen[i].y);
    }
    box.InflateRect(f / 2, f / 2);
    if (!addBox(box)) return 0;
  } else {
    for (int i = 0; i < n; ++i) {
      CVRect box(screen[i].x, screen[i].y, screen[i].x, screen[i].y);
      box.InflateRect(f / 2, f / 2);
      if (!addBox(box)) return 0;
    }
  }
  // Road labels never push other labels out.
  for (int i = 0; i < boxCount; ++i)
    if (!CLabelGrid::IsFree(boxes[i])) return 0;
  // Marking waits until every box has been tested. Neighbouring characters overlap, so marking
  // along the way would make the name collide with itself, and a refusal halfway would leave cells
  // taken.
  for (int i = 0; i < boxCount; ++i) CLabelGrid::Mark(boxes[i]);
  return 1;
}

// Lays the name once around each stored position where it fits, so one label can end up with
// several runs. It succeeds when at least one run was kept.
int CPOIData::PlaceTextAtPositions(tagPoiLineLabel& rec, const CZVDBGeoMArcLable& label, const _VPoint* pts,
                                   int count, const CMapStatus& status) {
  const int chars = rec.strText.GetLength();
  const double length = NameStep(rec, status.fLevel) * chars;
  if (length <= 0 || chars <= 0) return 0;
  const double origin[3] = {status.ptCenter.x, status.ptCenter.y, 0};
  _zenmo_vi::CVArray<tagPoiLineSegment*> kept;
  for (int r = label.m_arrLabelPos.GetSize() - 1; r >= 0; --r) {
    const RoadLabPos& pos = label.m_arrLabelPos[r];
    const _VPoint3 wp{pos.x, pos.y, 0};
    _VPoint at;
    if (!m_pGLContext->ProjectPointsF(&at, &wp, 1, origin)) continue;
    // The position is looked up by exact pixel among the clipped points, so it must project onto a
    // vertex of the line that survived the clipping.
    int idx = -1;
    for (int i = 0; i < count && idx < 0; ++i)
      if (!PoiIsBreak(pts[i]) && pts[i] == at) idx = i;
    if (idx < 0) continue;  // cut away: this run is lost
    int first = idx, last = idx;
    while (first > 0 && !PoiIsBreak(pts[first - 1])) --first;
    while (last + 1 < count && !PoiIsBreak(pts[last + 1])) ++last;
    const int m = last - first + 1;
    if (m < 2) continue;
    _zenmo_vi::CVArray<double> world;
    if (!world.SetSize(3 * m)) continue;
    const double zero[3] = {0, 0, 0};
    if (!m_pGLContext->ScreenToWorldPointsD(world.GetData(), pts + first, m, zero)) continue;
    const int a = idx - first;
    // Back from the anchor for half the name: the start of the name.
    double back = length / 2;
    int v = a;
    double start[2] = {world[3 * a], world[3 * a + 1]};
    bool found = false;
    // Walks back so that the name is centred on the position. For a length of 100 and segments of
    // 30 and 40 before it, the first uses 30 of the 50, and the start lies 20 into the second. v
    // ends on the vertex right after the start. Too little road before the position gives up this
    // run.
    while (v > 0) {
      const double* p0 = &world[3 * (v - 1)];
      const double* p1 = &world[3 * v];
      const double pa[2] = {p0[0], p0[1]}, pb[2] = {p1[0], p1[1]};
      const double l = PoiDistance(pa, pb);
      if (l >= back) {
        const double u = l > 0 ? back / l : 0;
        start[0] = pb[0] + (pa[0] - pb[0]) * u;
        start[1] = pb[1] + (pa[1] - pb[1]) * u;
        found = true;
        break;
      }
      back -= l;
      --v;
    }
    if (!found) continue;
    // The path: the start, then the points after the last vertex passed.
    _zenmo_vi::CVArray<double> path;
    path.Add(start[0]);
    path.Add(start[1]);
    for (int i = v; i < m; ++i) {
      path.Add(world[3 * i]);
      path.Add(world[3 * i + 1]);
    }
    auto* seg = new (std::nothrow) tagPoiLineSegment;
    if (!seg) continue;
    // The anchor must be set before the fit, which computes the character offsets relative to it.
    seg->nX = pos.x;
    seg->nY = pos.y;
    // Tried from the last position to the first; kept in position order.
    if (FitTextFromAnchor(rec, *seg, path.GetData(), path.GetSize() / 2, status))
      kept.InsertAt(0, seg);
    else
      delete seg;
  }
  // Runs even when nothing was kept, so rec ends up holding just the runs laid here.
  ReplaceRuns(rec, kept);
  return rec.arrRuns.GetSize() > 0;
}

int CPOIData::FitTextFromAnchor(tagPoiLineLabel& rec, tagPoiLineSegment& run, const double* path, int pointCount,
                                const CMapStatus& status) {
  const int chars = rec.strText.GetLength();
  const double length = NameStep(rec, status.fLevel) * chars;
  if (pointCount < 2 || length <= 0) return 0;
  // Cut the path at the name's length.
  _zenmo_vi::CVArray<double> cut;
  double left = length;
  cut.Add(path[0]);
  cut.Add(path[1]);
  bool complete = false;
  for (int i = 1; i < pointCount; ++i) {
    const double l = PoiDistance(path + 2 * (i - 1), path + 2 * i);
    // For a length of 100 over segments of 70 and 50, the second is cut at 30, so u is 0.6. A path
    // that ends before the full length is refused below.
    if (l >= left) {
      const double u = l > 0 ? left / l : 0;
      cut.Add(path[2 * (i - 1)] + (path[2 * i] - path[2 * (i - 1)]) * u);
      cut.Add(path[2 * (i - 1) + 1] + (path[2 * i + 1] - path[2 * (i - 1) + 1]) * u);
      complete = true;
      break;
    }
    cut.Add(path[2 * i]);
    cut.Add(path[2 * i + 1]);
    left -= l;
  }
  if (!complete) return 0;
  const double ox = run.nX - status.ptCenter.x, oy = run.nY - status.ptCenter.y;
  return LayoutCharacters(cut.GetData(), cut.GetSize() / 2, chars, run, length / chars, ox, oy) &&
         CheckAndMarkRun(rec, status, run);
}

// Hands the runs in kept over to rec and empties kept, so a run is not held by both. Runs that
// came from rec itself must have their old slots nulled first, as the carry-over does.
void CPOIData::ReplaceRuns(tagPoiLineLabel& rec, _zenmo_vi::CVArray<tagPoiLineSegment*>& kept) {
  rec.ClearRuns();
  for (int i = 0; i < kept.GetSize(); ++i) rec.arrRuns.Add(kept[i]);
  kept.RemoveAll();
}

}  // namespace _zenmo_framework
