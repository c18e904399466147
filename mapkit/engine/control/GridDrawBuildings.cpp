// 3-D buildings of extruded polygon layers: walls, roofs and roof outlines,
// one range per styled set in each third of the 3-D range list.
#include <vector>

#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVLog;

namespace {

// Below this level no 3-D geometry is built.
constexpr unsigned kFirst3DLevel = 18;
// A raw tile side is 16384, which the factor 0.0625 turns into 1024 draw units.
constexpr int kRawTileSide = 16384;

// True for an edge that runs along a tile side: both ends share an x (or a y) of 0 or 16384. One
// end on the side is not enough.
bool OnRawBorder(const _VPointS3& a, const _VPointS3& b) {
  if (a.x == b.x && (a.x == 0 || a.x == kRawTileSide)) return true;
  return a.y == b.y && (a.y == 0 || a.y == kRawTileSide);
}

}  // namespace

// Goes over the sets three times: walls, roofs, outlines. The three passes use the same tests for
// a set, so they add equally many ranges in the same order: with two styled sets, ranges 0 and 1
// are walls, 2 and 3 roofs, 4 and 5 outlines.
void GridDrawObj::BuildExtrudedRegions(CZVDBGeoLayer* layer, unsigned level, int styleMode, int) {
  if (!layer || level < kFirst3DLevel) return;
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  std::vector<_VPointF3> points;
  auto convert = [&](const _VPointS3* raw, int n) {
    points.resize(static_cast<size_t>(n));
    // Only x and y are scaled; z stays raw because the wall and roof builders are given the height
    // factor themselves.
    for (int k = 0; k < n; ++k) points[k] = {raw[k].x * 0.0625f, raw[k].y * 0.0625f, static_cast<float>(raw[k].z)};
  };
  // Calls fn(style, points, count, range) for the polygons of every styled
  // set; each such set adds its range, geometry or not.
  auto pass = [&](auto setup, auto start, auto count, auto fn) {
    for (int s = 0; s < setCount; ++s) {
      if (!sets[s]) continue;
      CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
      auto* style = static_cast<tagVectorBuildingStyle*>(
          Style(static_cast<uint32_t>(sets[s]->GetStyleID()), static_cast<int>(level), kStyleBuilding, styleMode));
      if (!style || objs.GetSize() == 0) continue;
      tagDrawKey key;
      setup(key, *style);
      key.nStart = start();
      for (int o = 0; o < objs.GetSize(); ++o) {
        CZVDBGeoObj* obj = objs[o];
        if (!obj || (obj->m_sType != kGeoPolygon && obj->m_sType != kGeoPolygon3D)) continue;
        const auto* poly = static_cast<const CZVDBGeoBRegion2D*>(obj);
        if (!poly->GetPoints() || poly->GetPointCount() == 0) continue;
        fn(*style, poly->GetPoints(), poly->GetPointCount(), key);
      }
      // May be 0. The range is still added, since leaving it out would shift the later ones and
      // break the match between the thirds.
      key.nCount = count() - key.nStart;
      m_arr3DKeys.Add(key);
    }
  };
  auto wallCount = [&] { return m_arrWallVertices.GetSize(); };
  auto roofIndexCount = [&] { return m_arrRoofIndices.GetSize(); };

  // Walls have no index array, so their ranges count vertices; the two passes below count roof
  // indices.
  pass([](tagDrawKey& k, const tagVectorBuildingStyle& st) { SetDrawKeyColor(k, static_cast<uint32_t>(st.uWallColor)); }, wallCount, wallCount,
       [&](const tagVectorBuildingStyle& st, const _VPointS3* raw, int n, tagDrawKey&) {
         convert(raw, n);
         _zenmo_vi::BGLBuildWallsF(m_arrWallVertices, m_arrWallColors, points.data(), static_cast<unsigned>(n),
                                   static_cast<unsigned>(st.uWallColor), st.minHeight, st.fHeightFactor);
       });

  pass([](tagDrawKey& k, const tagVectorBuildingStyle& st) { SetDrawKeyColor(k, static_cast<uint32_t>(st.uFillColor)); }, roofIndexCount,
       roofIndexCount, [&](const tagVectorBuildingStyle& st, const _VPointS3* raw, int n, tagDrawKey&) {
         convert(raw, n);
         // The triangles go to temporary arrays first, so that a polygon beyond the index limit
         // leaves the shared roof arrays to AppendTriangulated's decision.
         CVVertexArrayF v;
         CVIndexArray i;
         _zenmo_vi::BGLTriangulatePolygonF(v, i, points.data(), static_cast<unsigned>(n), st.minHeight,
                                           st.fHeightFactor);
         if (i.GetSize() != 0 && !AppendTriangulated(m_arrRoofVertices, m_arrRoofIndices, v, i))
           CVLog::LogFormat(CVLog::kLevelConsole, "grid draw: roof of %d points left out (16-bit indices)", n);
       });

  pass(
      [](tagDrawKey& k, const tagVectorBuildingStyle& st) {
        SetDrawKeyColor(k, static_cast<uint32_t>(st.uBorderColor));
        k.fWidth = static_cast<float>(st.byte1);
      },
      roofIndexCount, roofIndexCount, [&](const tagVectorBuildingStyle& st, const _VPointS3* raw, int n, tagDrawKey&) {
         // Only the first point's height is tested, as a whole number; a polygon that starts below
         // the style's minimum gets no outline.
         if (static_cast<int>(raw[0].z) < static_cast<int>(st.minHeight)) return;
         const int base = m_arrRoofVertices.GetSize();
         const int firstIndex = m_arrRoofIndices.GetSize();
         bool ok = base + n <= kMaxIndexedVertices && m_arrRoofVertices.SetSize(base + n, -1);
         ok = ok && m_arrRoofIndices.SetSize(firstIndex + 2 * n, -1);
         if (!ok) {
           // Takes back the vertices that may have been added before the index array failed to
           // grow, so that no unused points stay behind.
           m_arrRoofVertices.SetSize(base, -1);
           CVLog::LogFormat(CVLog::kLevelConsole, "grid draw: outline of %d points left out (16-bit indices)", n);
           return;
         }
         for (int k = 0; k < n; ++k)
           m_arrRoofVertices[base + k] = {raw[k].x * 0.0625f, raw[k].y * 0.0625f, raw[k].z * st.fHeightFactor};
         uint16_t* out = m_arrRoofIndices.GetData() + firstIndex;
         for (int k = 0; k < n; ++k) {
           // The last point joins back to the first: with base 100 and n 4 the pairs are 100-101,
           // 101-102, 102-103 and 103-100.
           const int next = k + 1 < n ? k + 1 : 0;
           if (OnRawBorder(raw[k], raw[next])) {
             // An edge on the tile side is where the tile cuts the building, not a real wall edge.
             // Its pair joins vertex 0 to itself, which keeps two indices per edge and the slots
             // of the others in place.
             out[2 * k] = 0;
             out[2 * k + 1] = 0;
           } else {
             out[2 * k] = static_cast<uint16_t>(base + k);
             out[2 * k + 1] = static_cast<uint16_t>(base + next);
           }
         }
       });
}

}  // namespace _zenmo_framework
