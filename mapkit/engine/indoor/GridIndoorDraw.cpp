// The indoor layer's drawing: veil, regions, region outlines and the two
// passes of the extruded rooms with their rise.
#include <GLES/gl.h>

#include <cmath>

#include "mapkit/engine/control/GridBandDraw.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

// Named: the library compiles its sources in shared batches.
namespace indoor_draw {

constexpr int kVeilLineStyle = 62;
// RaiseTile sets the start this far back, so the first frame shows rooms at 200 / 500 = 0.4 of
// their height instead of flat.
constexpr uint32_t kRiseHeadStartMs = 200;
constexpr uint32_t kRiseMs = 500;
constexpr float kRiseStep = 0.3f;

void SetColor(const tagDrawKey& key) { glColor4f(key.fColor[0], key.fColor[1], key.fColor[2], key.fColor[3]); }

// glDrawArrays in pieces of at most kIndoorDrawPiece vertices.
void DrawArraysInPieces(GLenum mode, int first, int count) {
  while (count > 0) {
    // A piece may only end between primitives, so kIndoorDrawPiece has to be a multiple of 3 for
    // triangles and of 2 for lines.
    const int n = count > kIndoorDrawPiece ? kIndoorDrawPiece : count;
    glDrawArrays(mode, first, n);
    first += n;
    count -= n;
  }
}

// glDrawElements of a range of indices in pieces.
void DrawElementsInPieces(GLenum mode, const CVIndexArray& indices, const tagDrawKey& key) {
  // A key that reaches past the index array is dropped whole; one that ends exactly at its end is
  // drawn.
  if (key.nStart < 0 || key.nCount <= 0 || key.nStart + key.nCount > indices.GetSize()) return;
  int first = key.nStart, count = key.nCount;
  while (count > 0) {
    const int n = count > kIndoorDrawPiece ? kIndoorDrawPiece : count;
    glDrawElements(mode, n, GL_UNSIGNED_SHORT, indices.GetData() + first);
    first += n;
    count -= n;
  }
}

// Each field is the end of a run of keys, not its length.
struct ThreeDRanges {
  int walls, roofs, count;
};

// The keys lie in three runs: walls, roofs, outlines. 12 keys give {4, 8, 12}, so roofs are keys 4
// to 7. With 7 keys the result is {2, 4, 7}, and the remainder falls to the outlines.
ThreeDRanges Split(const GridDrawObj* obj) {
  const int n = obj->m_arr3DKeys.GetSize();
  return {n / 3, 2 * (n / 3), n};
}

// The caller sets up the vertex array, and the colour array if wanted, before this call. A key
// outside the wall vertices is skipped and the others are still drawn.
void DrawWalls(const GridDrawObj* obj, const ThreeDRanges& r) {
  const int vertices = obj->m_arrWallVertices.GetSize();
  for (int i = 0; i < r.walls; ++i) {
    const tagDrawKey& key = obj->m_arr3DKeys[i];
    if (key.nStart < 0 || key.nCount <= 0 || key.nStart + key.nCount > vertices) continue;
    DrawArraysInPieces(GL_TRIANGLES, key.nStart, key.nCount);
  }
}

}  // namespace indoor_draw

using namespace indoor_draw;

uint32_t CGridIndoorLayer::FrameTexture(int index) {
  // The cast also yields null when there is no control, and the texture is then 0.
  auto* control = dynamic_cast<CVMapControl*>(GetMapControl());
  return control ? control->GetFrameTexture(index) : 0;
}

// Pushes a matrix that the caller must pop after drawing the tile. Only the height is scaled by
// zScale, which is how rooms rise from the ground.
void CGridIndoorLayer::PlaceTile(const CMapStatus& status, const GridDrawLayerMan* tile, float zScale) {
  const CZVDBID& id = tile->m_id;
  // Map units per pixel: level 20 gives 0.25, so a tile edge 100 units right of the centre lands
  // 400 pixels away.
  const double s = std::exp2(18.0 - status.fLevel);
  glPushMatrix();
  // The centre is subtracted in doubles before narrowing, because map coordinates run to about 20
  // million, where a float no longer holds every whole unit.
  glTranslatef(static_cast<float>((id.m_rectBound.left - status.ptCenter.x) / s),
               static_cast<float>((id.m_rectBound.bottom - status.ptCenter.y) / s), 0);
  // Stretches vertices from the tile's data level to the view's level: data of level 18 seen at
  // level 20 is scaled by 4.
  const float k = static_cast<float>(std::exp2(status.fLevel - static_cast<int>(id.m_cDataLevel)));
  glScalef(k, k, k * zScale);
}

void CGridIndoorLayer::DrawVeil(const CMapStatus& status) {
  if (!GetFocusFlag() || RoundIndoorLevel(status.fLevel) < 19) return;
  IVStyleInterface* style = GetStyleEngine();
  const tagLineStyle* line = style ? style->GetLineStyle(kVeilLineStyle) : nullptr;
  if (!line) return;
  // Alpha is the top byte and red the lowest, so 0x80000000 is black at about half strength.
  const uint32_t c = line->color;
  const float a = static_cast<float>((c >> 24) & 0xFF) / 255.0f;
  if (!(a > 0.00001f)) return;
  const float w = static_cast<float>(status.winRound.Width());
  const float h = static_cast<float>(std::abs(status.winRound.Height()));
  // The quad runs a full window size to each side of the origin, twice the window in both
  // directions. The height is taken without its sign, as the rectangle may run upwards.
  const float quad[12] = {-w, -h, 0, w, -h, 0, w, h, 0, -w, h, 0};
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
            static_cast<float>((c >> 16) & 0xFF) / 255.0f, a);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, quad);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  // Colour is sticky GL state, so white is put back for whatever draws next.
  glColor4f(1, 1, 1, 1);
}

void CGridIndoorLayer::DrawRegions(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj) {
  PlaceTile(status, tile, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, obj->m_arrRegionVerticesF.GetData());
  for (int r = 0; r < obj->m_arrFillKeys.GetSize(); ++r) {
    const tagDrawKey& key = obj->m_arrFillKeys[r];
    if (key.nStart < 0 || key.nCount <= 0 || key.nStart + key.nCount > obj->m_arrRegionIndices.GetSize()) continue;
    SetColor(key);
    glDrawElements(GL_TRIANGLES, key.nCount, GL_UNSIGNED_SHORT, obj->m_arrRegionIndices.GetData() + key.nStart);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

void CGridIndoorLayer::DrawRegionBorders(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj) {
  // Summed in a wider type so that many large counts cannot overflow. Above the limit the tile's
  // outlines are dropped entirely, before any matrix is pushed.
  long long total = 0;
  for (int r = 0; r < obj->m_arrCasingKeys.GetSize(); ++r) total += obj->m_arrCasingKeys[r].nCount;
  if (total > kIndoorMaxOutlineIndices) return;
  _zenmo_vi::CBGLContext* gl = GetGLContext();
  PlaceTile(status, tile, 1);
  DrawGridCasing(this, obj, FrameTexture(kFrameRoadHaloHat), gl && gl->IsGL11());
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

void CGridIndoorLayer::RaiseTile(GridDrawLayerMan* tile) {
  // A tile at full height is finished, and its clock is not read again.
  if (!(tile->m_fFade < 1.0f)) return;
  const uint32_t now = _zenmo_vi::VGetTickCount();
  if (tile->m_fFade == 0) tile->m_nFadeStart = static_cast<int32_t>(now - kRiseHeadStartMs);
  // Unsigned: the 32-bit tick wraps.
  const uint32_t elapsed = now - static_cast<uint32_t>(tile->m_nFadeStart);
  tile->m_fFade = elapsed <= kRiseMs ? static_cast<float>(elapsed) / kRiseMs : 1.0f;
}

void CGridIndoorLayer::Draw3DDepthPass(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj) {
  // The height moves on here, before the tile is placed, and then stays put until the colour pass
  // is done. Both passes thus draw the same shape.
  RaiseTile(tile);
  const ThreeDRanges r = Split(obj);
  PlaceTile(status, tile, tile->m_fFade);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  glEnable(GL_DEPTH_TEST);
  // Only depth and alpha are written. With the nearest surfaces known beforehand, the blended
  // colour pass does not show rooms through one another.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes walls and roofs slightly back, so that outlines along the same edges are not lost in
  // the depth test. The offset is switched off before the lines are drawn.
  glPolygonOffset(1.0f, 0.5f);
  glVertexPointer(3, GL_FLOAT, 0, obj->m_arrWallVertices.GetData());
  DrawWalls(obj, r);
  glDisable(GL_CULL_FACE);
  glVertexPointer(3, GL_FLOAT, 0, obj->m_arrRoofVertices.GetData());
  for (int i = r.walls; i < r.roofs; ++i) DrawElementsInPieces(GL_TRIANGLES, obj->m_arrRoofIndices, obj->m_arr3DKeys[i]);
  glDisable(GL_POLYGON_OFFSET_FILL);
  for (int i = r.roofs; i < r.count; ++i) {
    const tagDrawKey& key = obj->m_arr3DKeys[i];
    // Without a width of its own a key keeps the line width set last.
    if (key.fWidth > 0) glLineWidth(key.fWidth);
    DrawElementsInPieces(GL_LINES, obj->m_arrRoofIndices, key);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  // Left masked, the colours of all later drawing would not reach the screen.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glPopMatrix();
}

void CGridIndoorLayer::Draw3DColourPass(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj) {
  const ThreeDRanges r = Split(obj);
  PlaceTile(status, tile, tile->m_fFade);
  // Draw3DRegions starts at level 18, so walls are culled at that level alone; from 19 on both
  // sides are drawn.
  const bool cull = RoundIndoorLevel(status.fLevel) <= 18;
  if (cull) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
  }
  // The surfaces return at the depths stored by the first pass, so equal depth has to pass.
  // Transform and polygon offset must therefore match that pass.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 0.5f);
  const int walls = obj->m_arrWallVertices.GetSize();
  // One colour is needed per wall vertex. With fewer, GL would read past the colour array, so the
  // walls are left out.
  if (obj->m_arrWallColors.GetSize() >= walls) {
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, obj->m_arrWallVertices.GetData());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, obj->m_arrWallColors.GetData());
    DrawWalls(obj, r);
    // While the colour array is on, the constant colour set for roofs and lines would have no
    // effect.
    glDisableClientState(GL_COLOR_ARRAY);
  }
  if (cull) glDisable(GL_CULL_FACE);
  glVertexPointer(3, GL_FLOAT, 0, obj->m_arrRoofVertices.GetData());
  for (int i = r.walls; i < r.roofs; ++i) {
    SetColor(obj->m_arr3DKeys[i]);
    DrawElementsInPieces(GL_TRIANGLES, obj->m_arrRoofIndices, obj->m_arr3DKeys[i]);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  for (int i = r.roofs; i < r.count; ++i) {
    const tagDrawKey& key = obj->m_arr3DKeys[i];
    SetColor(key);
    if (key.fWidth > 0) glLineWidth(key.fWidth);
    DrawElementsInPieces(GL_LINES, obj->m_arrRoofIndices, key);
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
  // Added after drawing, for the next frame. RaiseTile recomputes a lower value from the clock, so
  // the step counts only once it reaches 1: from about 0.7 the rise jumps to its end.
  tile->m_fFade = tile->m_fFade + kRiseStep < 1.0f ? tile->m_fFade + kRiseStep : 1.0f;
}

void CGridIndoorLayer::Draw3DRegions(const CMapStatus& status, CGridIndoorData* data, int level) {
  if (level < 18) return;
  for (int i = 0; i < data->m_nMaxLayers; ++i) {
    // All tiles of a layer lay down depth before any is coloured, so rooms of neighbouring tiles
    // hide each other properly. Merging the sweeps would make the result depend on tile order.
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
        GridDrawLayerMan* tile = data->m_arrTiles[t];
        if (!tile || tile->m_nStatus != 0 || static_cast<int>(tile->m_id.m_cAskedLevel) > level) continue;
        // Tiles may hold fewer objects than the deepest one, which sets the number of layers.
        if (i >= tile->m_arrDrawObjs.GetSize()) continue;
        GridDrawObj* obj = tile->m_arrDrawObjs[i];
        if (!obj || obj->m_nSetType != 8) continue;
        if (sweep == 0)
          Draw3DDepthPass(status, tile, obj);
        else
          Draw3DColourPass(status, tile, obj);
      }
    }
  }
}

int CGridIndoorLayer::Draw(const CMapStatus& status, int) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* data = static_cast<CGridIndoorData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!data) return wait;
  const int level = RoundIndoorLevel(status.fLevel);
  if (level <= 16) {
    SetUpdateState(0);
    return 0;
  }
  // Drawn before the rotations, so that the veil stays flat on the screen however the map is
  // tilted.
  DrawVeil(status);
  // GL applies the later call to the points first: the map turns about its vertical axis and is
  // then tilted.
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  int lastRegion = -1;
  for (int i = 0; i < data->m_nMaxLayers; ++i) {
    for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = data->m_arrTiles[t];
      if (!tile || tile->m_nStatus != 0 || i >= tile->m_arrDrawObjs.GetSize()) continue;
      GridDrawObj* obj = tile->m_arrDrawObjs[i];
      if (!obj || obj->m_nSetType != 7) continue;
      const int n = obj->m_arrRegionVerticesF.GetSize();
      if (n < 1 || n > kIndoorMaxRegionVertices) continue;
      DrawRegions(status, tile, obj);
      // Layers are visited in rising order, so this ends as the highest layer whose regions were
      // drawn. Layers skipped for their vertex count do not move it.
      lastRegion = i;
    }
  }
  // Outlines are drawn for that one layer only, and not when it is layer 0.
  if (lastRegion >= 1) {
    for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = data->m_arrTiles[t];
      if (!tile || tile->m_nStatus != 0 || lastRegion >= tile->m_arrDrawObjs.GetSize()) continue;
      GridDrawObj* obj = tile->m_arrDrawObjs[lastRegion];
      if (obj && obj->m_nSetType == 7) DrawRegionBorders(status, tile, obj);
    }
  }
  // Depth left by earlier drawing must not hide the rooms, which are tested only against each
  // other.
  glClear(GL_DEPTH_BUFFER_BIT);
  Draw3DRegions(status, data, level);
  glColor4f(1, 1, 1, 1);
  return wait;
}

}  // namespace _zenmo_framework
