/*
 * Turns a tile's polygons into flat surfaces and extruded buildings, and draws them with
 * fixed-function OpenGL ES. Build looks up one style per object set, appends the geometry to
 * arrays shared by the whole object and records a colour key for each range; Draw replays those
 * keys. Indices have 16 bits, so the indexed arrays are cut into batches, and a key carries its
 * batch's first vertex in nReserved. Buildings need two draws per frame, depth first and colour
 * second; DrawLayers switches between them through m_nPass.
 */
#include "mapkit/engine/control/SurfaceDrawObj.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVLog;

namespace {

constexpr int kAreaGrowth = 1024;
constexpr int kFirstBuildingLevel = 18;
// Divisible by both 3 and 2, so cutting a range into chunks never splits a triangle or a line.
constexpr int kHouseChunk = 30000;
constexpr float kHouseTileSide = 1024.0f;

// Callers downcast the result with static_cast. The check of nKind is what makes that cast valid,
// so a record of another kind is answered with null, as are a missing layer or engine.
tagStyleBase* LayerStyle(CBaseLayer* layer, uint32_t id, int level, int kind, int row, int styleMode) {
  IVStyleInterface* engine = layer ? layer->GetStyleEngine() : nullptr;
  tagStyleBase* r = engine ? engine->GetStyle(id, level, kind, row, styleMode) : nullptr;
  return r && r->nKind == kind ? r : nullptr;
}

// Appends triangulated or outline pieces in batches to one indexed array
// pair and keeps the ranges of one set (split where a batch opens).
struct BatchedRanges {
  // The batch is held by reference: each set makes its own BatchedRanges, but the base vertex
  // carries over, so small sets can share one batch.
  BatchedRanges(CVVertexArrayF& v, CVIndexArray& i, CDrawKeyArray& k, int& b) : vertices(v), indices(i), keys(k), batch(b) {}

  void Open(uint64_t color) {
    SetDrawKeyColor(key, static_cast<uint32_t>(color));
    key.fWidth = 1.0f;
    key.nStart = indices.GetSize();
    key.nReserved = batch;
  }
  // With always set, a range without indices is recorded too, so that a styled set leaves at least
  // one key.
  void Close(bool always) {
    key.nCount = indices.GetSize() - key.nStart;
    if (always || key.nCount > 0) keys.Add(key);
  }
  // Appends the vertices and the indices (relative to the piece's first
  // vertex); false when the piece cannot be taken.
  bool Append(const _VPointF3* v, int n, const uint16_t* idx, int count, const char* what) {
    const int base = BatchBaseFor(batch, vertices.GetSize(), n);
    if (base < 0) {
      CVLog::LogFormat(CVLog::kLevelConsole, "draw objects: %s of %d vertices left out (16-bit indices)", what, n);
      return false;
    }
    // The open range ends at the indices so far, and the same key goes on with its colour under
    // the new base. A range that is still empty is not recorded.
    if (base != batch) {
      Close(false);
      batch = base;
      key.nStart = indices.GetSize();
      key.nReserved = batch;
    }
    const int first = vertices.GetSize();
    const int firstIndex = indices.GetSize();
    // If any of the three arrays' steps fails, both arrays go back to their former sizes, so no
    // vertices stay without indices and later ranges still start where expected.
    if (vertices.Append(v, n) != first || vertices.GetSize() != first + n ||
        !indices.SetSize(firstIndex + count, -1)) {
      vertices.SetSize(first, -1);
      indices.SetSize(firstIndex, -1);
      return false;
    }
    // Rebases from the piece to the batch: with the batch at vertex 65000 and the piece starting
    // at 70000, the piece's index 2 is stored as 5002, which fits 16 bits.
    for (int k = 0; k < count; ++k) indices[firstIndex + k] = static_cast<uint16_t>(idx[k] + first - batch);
    return true;
  }

  CVVertexArrayF& vertices;
  CVIndexArray& indices;
  CDrawKeyArray& keys;
  int& batch;
  tagDrawKey key;
};

// One vector serves all objects, so the pointer given to fn holds only during that call. Objects
// without points are skipped, which lets fn read its first point unchecked.
template <class Fn>
void ForEachPolygon(CZVDBGeoObjSet* set, Fn fn) {
  std::vector<_VPointF3> pts;
  CZVDBGeoObjPtrArray& objs = set->GetData();
  for (int o = 0; o < objs.GetSize(); ++o) {
    CollectPolygonPoints(objs[o], pts);
    if (!pts.empty()) fn(pts.data(), static_cast<int>(pts.size()));
  }
}

void DrawIndexedChunks(GLenum mode, const tagDrawKey& k, const void* base, const CVIndexArray& indices, int step) {
  // A vertex is three floats, 12 bytes. Moving the pointer to the batch's first vertex matches the
  // indices, which count from there: base 5000 starts 60000 bytes in.
  glVertexPointer(3, GL_FLOAT, 0, BufferOffset(base, static_cast<size_t>(k.nReserved) * 12));
  // A count of 70000 with a step of 30000 gives calls of 30000, 30000 and 10000. A count of 0
  // draws nothing, even when the step is 0 as well.
  for (int done = 0; done < k.nCount; done += step)
    glDrawElements(mode, std::min(step, k.nCount - done), GL_UNSIGNED_SHORT, indices.GetData() + k.nStart + done);
}

// True only for an edge that runs along a side of the tile; an edge that merely touches a side
// with one end, or crosses a corner, does not count. The comparison is exact, so a coordinate of
// 1023.9 is not on the border.
bool OnTileBorder(const _VPointF3& a, const _VPointF3& b) {
  if (a.x == b.x && (a.x == 0 || a.x == kHouseTileSide)) return true;
  return a.y == b.y && (a.y == 0 || a.y == kHouseTileSide);
}

}  // namespace

CSurfaceDrawObj::CSurfaceDrawObj() {
  m_arrVertices.SetSize(0, kAreaGrowth);
  m_arrIndices.SetSize(0, kAreaGrowth);
  m_arrKeys.SetSize(0, kAreaGrowth);
}

CSurfaceDrawObj::~CSurfaceDrawObj() { Clear(); }

// Emptying the key after the release keeps a second Clear, such as the destructor's, from
// releasing the same buffer again.
void CSurfaceDrawObj::Clear() {
  m_arrVertices.RemoveAll();
  m_arrIndices.RemoveAll();
  if (!m_strVertexKey.IsEmpty() && m_pLayer) m_pLayer->ReleaseVertexBuffer(m_strVertexKey);
  m_strVertexKey.Empty();
  m_arrKeys.RemoveAll();
}

// Appends to what the arrays already hold and does not clear them first. The buffer key is set
// even without a layer.
void CSurfaceDrawObj::Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode,
                            float order) {
  m_id = id;
  m_fOrder = order;
  m_strVertexKey = MakeDrawObjBufferKey(id, level, order, u"surface_pt");
  if (!layer) return;
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  // Lives outside the loop so that consecutive sets continue the same batch.
  int batch = m_arrVertices.GetSize();
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    auto* r = static_cast<tagVectorSurfaceStyle*>(
        LayerStyle(m_pLayer, static_cast<uint32_t>(sets[s]->GetStyleID()), level, kStyleSurface, row, styleMode));
    if (!r) continue;
    BatchedRanges ranges(m_arrVertices, m_arrIndices, m_arrKeys, batch);
    ranges.Open(r->uFillColor);
    ForEachPolygon(sets[s], [&](const _VPointF3* p, int n) {
      CVVertexArrayF v;
      CVIndexArray i;
      _zenmo_vi::BGLTriangulatePolygonF(v, i, p, static_cast<unsigned>(n), 0, 1.0f);
      // A polygon that yields no triangles is left out entirely, so its vertices do not use up
      // room in the batch.
      if (i.GetSize() > 0) ranges.Append(v.GetData(), v.GetSize(), i.GetData(), i.GetSize(), "surface");
    });
    ranges.Close(false);
  }
}

void CSurfaceDrawObj::Draw(const CMapStatus& status) {
  const int n = m_arrVertices.GetSize();
  // Leaves before any GL state is touched; past this point the pushed matrix and the enabled
  // states must be undone at the end.
  if (n == 0 || m_arrKeys.GetSize() == 0) return;
  PushTileTransform(m_id, status, true);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const void* base = BindArrayBuffer(m_pLayer, m_strVertexKey, m_arrVertices.GetData(), n * 12);
  for (int i = 0; i < m_arrKeys.GetSize(); ++i) {
    const tagDrawKey& k = m_arrKeys[i];
    glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]);
    // The step is the whole count, so each range is one call. Build records no empty ranges here.
    DrawIndexedChunks(GL_TRIANGLES, k, base, m_arrIndices, k.nCount);
  }
  // With a buffer still bound, GL would read the client-memory pointers of later drawing as
  // offsets into it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisable(GL_BLEND);
  glDisableClientState(GL_VERTEX_ARRAY);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

CHouseDrawObj::CHouseDrawObj() {
  m_arrWallColors.SetSize(0, kAreaGrowth);
  m_arrRoofVertices.SetSize(0, kAreaGrowth);
  m_arrWallVertices.SetSize(0, kAreaGrowth);
  m_arrOutlineVertices.SetSize(0, kAreaGrowth);
  m_arrOutlineIndices.SetSize(0, kAreaGrowth);
  m_arrRoofIndices.SetSize(0, kAreaGrowth);
  m_arrWallKeys.SetSize(0, kAreaGrowth);
  m_arrRoofKeys.SetSize(0, kAreaGrowth);
  m_arrOutlineKeys.SetSize(0, kAreaGrowth);
}

CHouseDrawObj::~CHouseDrawObj() { Clear(); }

// There is no vertex buffer to release, because buildings are drawn straight from these arrays.
// The rise and the pass number stay as they are.
void CHouseDrawObj::Clear() {
  m_arrWallColors.RemoveAll();
  m_arrRoofVertices.RemoveAll();
  m_arrWallVertices.RemoveAll();
  m_arrOutlineVertices.RemoveAll();
  m_arrOutlineIndices.RemoveAll();
  m_arrRoofIndices.RemoveAll();
  m_arrWallKeys.RemoveAll();
  m_arrRoofKeys.RemoveAll();
  m_arrOutlineKeys.RemoveAll();
}

void CHouseDrawObj::Build(const CZVDBID& id, CZVDBGeoLayer* layer, int level, int row, int styleMode, float order) {
  m_id = id;
  m_fOrder = order;
  if (!layer || level < kFirstBuildingLevel) return;
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  // The style record is shared with the drawing thread and other readers:
  // the walls' height factor 1.0 stays local.
  constexpr float kFactor = 1.0f;
  // Walls, roofs and outlines each run through this same filter, so the three groups cover the
  // same sets in the same order.
  auto forEachStyled = [&](auto fn) {
    for (int s = 0; s < setCount; ++s) {
      if (!sets[s] || sets[s]->GetData().GetSize() == 0) continue;
      auto* r = static_cast<tagVectorBuildingStyle*>(
          LayerStyle(m_pLayer, static_cast<uint32_t>(sets[s]->GetStyleID()), level, kStyleBuilding, row, styleMode));
      if (r) fn(sets[s], *r);
    }
  };

  forEachStyled([&](CZVDBGeoObjSet* set, const tagVectorBuildingStyle& r) {
    tagDrawKey key;
    SetDrawKeyColor(key, static_cast<uint32_t>(r.uWallColor));
    key.nStart = m_arrWallVertices.GetSize();
    ForEachPolygon(set, [&](const _VPointF3* p, int n) {
      // Walls are not indexed: colours are produced along with the vertices, and the key counts
      // vertices, not indices.
      _zenmo_vi::BGLBuildWallsF(m_arrWallVertices, m_arrWallColors, p, static_cast<unsigned>(n),
                                static_cast<unsigned>(r.uWallColor), r.minHeight, kFactor);
    });
    key.nCount = m_arrWallVertices.GetSize() - key.nStart;
    m_arrWallKeys.Add(key);
  });

  int roofBatch = m_arrRoofVertices.GetSize();
  forEachStyled([&](CZVDBGeoObjSet* set, const tagVectorBuildingStyle& r) {
    BatchedRanges ranges(m_arrRoofVertices, m_arrRoofIndices, m_arrRoofKeys, roofBatch);
    ranges.Open(r.uFillColor);
    ForEachPolygon(set, [&](const _VPointF3* p, int n) {
      CVVertexArrayF v;
      CVIndexArray i;
      _zenmo_vi::BGLTriangulatePolygonF(v, i, p, static_cast<unsigned>(n), r.minHeight, kFactor);
      if (i.GetSize() > 0) ranges.Append(v.GetData(), v.GetSize(), i.GetData(), i.GetSize(), "roof");
    });
    ranges.Close(true);
  });

  int outlineBatch = m_arrOutlineVertices.GetSize();
  std::vector<uint16_t> pairs;
  forEachStyled([&](CZVDBGeoObjSet* set, const tagVectorBuildingStyle& r) {
    BatchedRanges ranges(m_arrOutlineVertices, m_arrOutlineIndices, m_arrOutlineKeys, outlineBatch);
    ranges.Open(r.uBorderColor);
    ForEachPolygon(set, [&](const _VPointF3* p, int n) {
      // Only the first point's height is tested; a polygon that starts below the style's minimum
      // height gets no outline.
      if (p[0].z < static_cast<float>(r.minHeight)) return;
      // Pairs relative to the polygon's first vertex; (0, 0) for a border
      // edge is rebased below to the batch's first vertex.
      pairs.assign(static_cast<size_t>(2 * n), 0);
      std::vector<bool> border(static_cast<size_t>(n));
      for (int k = 0; k < n; ++k) {
        // The last point joins the first, so four points give the pairs 0-1, 1-2, 2-3 and 3-0: two
        // indices per point.
        const int next = k + 1 < n ? k + 1 : 0;
        border[k] = OnTileBorder(p[k], p[next]);
        pairs[2 * k] = static_cast<uint16_t>(k);
        pairs[2 * k + 1] = static_cast<uint16_t>(next);
      }
      // Stays right when Append opens a new batch, because that closes a range but adds no
      // indices.
      const int firstIndex = m_arrOutlineIndices.GetSize();
      if (!ranges.Append(p, n, pairs.data(), 2 * n, "outline")) return;
      for (int k = 0; k < n; ++k) {
        if (!border[k]) continue;
        // Both ends now name the batch's first vertex, a line of no length. The polygon keeps its
        // 2n indices, so the pairs after it stay aligned.
        m_arrOutlineIndices[firstIndex + 2 * k] = 0;
        m_arrOutlineIndices[firstIndex + 2 * k + 1] = 0;
      }
    });
    ranges.Close(true);
  });
}

// A rise of exactly 0 marks a fresh start. The start is set 200 ticks back, so the first frame
// shows 200 / 500 = 0.4 of the height, and full height comes 300 ticks later. Once at 1, it stays
// until DrawPass resets it.
void CHouseDrawObj::UpdateRise() {
  if (m_fRise >= 1.0f) return;
  const uint32_t now = _zenmo_vi::VGetTickCount();
  if (m_fRise == 0) m_nRiseStart = now - 200;
  // Unsigned differences stay right across the 32-bit tick wrap.
  const uint32_t elapsed = now - m_nRiseStart;
  m_fRise = elapsed > 500 ? 1.0f : static_cast<float>(elapsed) / 500.0f;
}

void CHouseDrawObj::Draw(const CMapStatus& status) {
  if (status.fLevel < kFirstBuildingLevel) return;
  if (m_arrWallKeys.GetSize() + m_arrRoofKeys.GetSize() + m_arrOutlineKeys.GetSize() == 0) return;
  DrawPass(status, m_nPass == 1);
}

void CHouseDrawObj::DrawPass(const CMapStatus& status, bool depth) {
  IDrawObjOwner* owner = DrawObjOwner(m_pLayer);
  // Walls need a tilted view; seen straight from above, the building is drawn flat.
  const bool walls = owner && owner->GetBuildingsShown() && std::fabs(status.fOverlooking) >= 1e-4f;
  // Heights follow the zoom: a tile of data level 18 shown at level 19 gets 2 to the power of 1,
  // twice the height.
  const float tileScale = static_cast<float>(std::exp2(status.fLevel - m_id.m_cDataLevel));
  PushTileTransform(m_id, status, false);
  // Draw has already turned away levels below 18, so the colour pass culls only at exactly 18.
  const bool cull = depth || status.fLevel <= kFirstBuildingLevel;
  if (cull) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
  }
  if (depth) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  } else {
    // The colour pass redraws the geometry of the depth pass, so its nearest fragments have equal
    // depth; a strict less-than test would reject them.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glEnable(GL_DEPTH_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes the filled faces slightly back, so that outlines on the same edges are not hidden by
  // them. It is switched off again before the lines.
  glPolygonOffset(1.0f, 0.5f);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (walls) {
    // The height moves on only in the depth pass. If it changed between the passes, the colour
    // pass would no longer match the stored depths.
    if (depth) UpdateRise();
    glScalef(1, 1, tileScale * m_fRise);
    if (!depth) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, m_arrWallColors.GetData());
    }
    glVertexPointer(3, GL_FLOAT, 0, m_arrWallVertices.GetData());
    for (int i = 0; i < m_arrWallKeys.GetSize(); ++i) {
      const tagDrawKey& k = m_arrWallKeys[i];
      for (int done = 0; done < k.nCount; done += kHouseChunk)
        glDrawArrays(GL_TRIANGLES, k.nStart + done, std::min(kHouseChunk, k.nCount - done));
    }
    if (!depth) glDisableClientState(GL_COLOR_ARRAY);
  } else {
    // Without walls the roofs and outlines are flattened to the ground, and the reset makes the
    // buildings rise anew when the walls return.
    m_fRise = 0;
    glScalef(1, 1, 0);
  }
  if (cull) glDisable(GL_CULL_FACE);
  for (int i = 0; i < m_arrRoofKeys.GetSize(); ++i) {
    const tagDrawKey& k = m_arrRoofKeys[i];
    if (!depth) glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]);
    DrawIndexedChunks(GL_TRIANGLES, k, m_arrRoofVertices.GetData(), m_arrRoofIndices, kHouseChunk);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  glLineWidth(1.0f);
  for (int i = 0; i < m_arrOutlineKeys.GetSize(); ++i) {
    const tagDrawKey& k = m_arrOutlineKeys[i];
    if (!depth) glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]);
    DrawIndexedChunks(GL_LINES, k, m_arrOutlineVertices.GetData(), m_arrOutlineIndices, kHouseChunk);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  if (depth)
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  else
    glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glPopMatrix();
}

// Draws each object once, in list order. For layer types 4 and 8 a second sweep then draws lines
// and buildings with pass 0. It starts only after the layer's first sweep, so the depth of all its
// buildings is in place before any building gets colour. The pass goes back to 1 so that the next
// frame begins with depth again.
void DrawLayers(CDrawObjLayerList& list, const CMapStatus& status) {
  for (int i = 0; i < list.GetSize(); ++i) {
    CDrawObjLayer* layer = list[i];
    for (int k = 0; k < layer->arrObjs.GetSize(); ++k) layer->arrObjs[k]->Draw(status);
    if (layer->nObjType != 4 && layer->nObjType != 8) continue;
    for (int k = 0; k < layer->arrObjs.GetSize(); ++k) {
      CDrawObj* obj = layer->arrObjs[k];
      int32_t* pass = nullptr;
      if (auto* line = dynamic_cast<CLineDrawObj*>(obj)) pass = &line->m_nPass;
      if (auto* house = dynamic_cast<CHouseDrawObj*>(obj)) pass = &house->m_nPass;
      if (!pass) continue;
      *pass = 0;
      obj->Draw(status);
      *pass = 1;
    }
  }
}

}  // namespace _zenmo_framework
