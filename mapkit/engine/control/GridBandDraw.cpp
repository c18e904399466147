/*
 * Draws the textured line bands of a grid draw object. BeginGridBands checks the arrays and sets
 * the GL state, DrawGridBandRange draws single ranges, and EndGridBands undoes the array, blend
 * and texture state; DrawGridCasing runs the three in that order. A range counts vertices of a
 * strip under GL ES 1.1 and indices of a triangle list otherwise, so the gl11 flag must match the
 * way the arrays were built.
 */
#include "mapkit/engine/control/GridBandDraw.h"

#include <GLES/gl.h>

#include "mapkit/engine/control/BaseLayer.h"

namespace _zenmo_framework {

// Named: the library compiles its sources in shared batches.
namespace grid_band_draw {

// 16-bit indices reach this many vertices.
constexpr int kIndexedVertexLimit = 65534;

// Binds the cached buffer when it holds exactly bytes, else memory; true
// when a buffer was bound.
bool PointArray(CBaseLayer* owner, const CVString& key, const void* data, int bytes, bool vertices) {
  // Looks the buffer up by key and makes it from the data when there is none yet.
  unsigned buffer = owner ? owner->FindVertexBuffer(key) : 0;
  if (!buffer && owner) buffer = owner->AddVertexBuffer(key, data, bytes);
  const bool bound =
      buffer && owner && owner->IsVertexBufferValid(buffer, static_cast<unsigned>(bytes), __FILE__, __LINE__);
  // With buffer 0 bound, GL reads the pointer below as a memory address; with a real buffer it is
  // an offset, hence the null.
  glBindBuffer(GL_ARRAY_BUFFER, bound ? buffer : 0);
  if (vertices)
    glVertexPointer(3, GL_FLOAT, 0, bound ? nullptr : data);
  else
    glTexCoordPointer(2, GL_FLOAT, 0, bound ? nullptr : data);
  return bound;
}

}  // namespace grid_band_draw

using namespace grid_band_draw;

bool BeginGridBands(CBaseLayer* owner, GridDrawObj* obj, bool gl11, bool* boundBuffer) {
  const int vertices = obj->m_arrLineVertices.GetSize();
  // Strips are drawn without indices: the 16-bit limit holds only for the
  // indexed path.
  if (vertices == 0 || (!gl11 && vertices > kIndexedVertexLimit)) return false;
  const int texFloats = obj->m_arrLineTexCoords.GetSize();
  // A band has two texture coordinates per vertex.
  if (texFloats < 2 * vertices) return false;
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  bool bound = false;
  if (gl11) {
    // Sizes are in bytes: 10 vertices of three floats take 120, their 20 texture floats 80. The |=
    // still makes the second call when the first has bound a buffer.
    bound |= PointArray(owner, obj->m_strVertexKey, obj->m_arrLineVertices.GetData(), vertices * 12, true);
    bound |= PointArray(owner, obj->m_strTexCoordKey, obj->m_arrLineTexCoords.GetData(), texFloats * 4, false);
  } else {
    glVertexPointer(3, GL_FLOAT, 0, obj->m_arrLineVertices.GetData());
    glTexCoordPointer(2, GL_FLOAT, 0, obj->m_arrLineTexCoords.GetData());
  }
  if (boundBuffer) *boundBuffer = bound;
  return true;
}

void EndGridBands(bool boundBuffer) {
  if (boundBuffer) glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
}

void DrawGridBandRange(const GridDrawObj* obj, const tagDrawKey& key, bool gl11) {
  // Empty ranges are passed over here, and the tests below keep the draw call from reading past
  // the array it uses.
  if (key.nStart < 0 || key.nCount <= 0) return;
  if (gl11) {
    if (key.nStart + key.nCount > obj->m_arrLineVertices.GetSize()) return;
    glDrawArrays(GL_TRIANGLE_STRIP, key.nStart, key.nCount);
  } else {
    if (key.nStart + key.nCount > obj->m_arrLineIndices.GetSize()) return;
    glDrawElements(GL_TRIANGLES, key.nCount, GL_UNSIGNED_SHORT, obj->m_arrLineIndices.GetData() + key.nStart);
  }
}

void DrawGridCasing(CBaseLayer* owner, GridDrawObj* obj, uint32_t texture, bool gl11) {
  bool bound = false;
  if (!BeginGridBands(owner, obj, gl11, &bound)) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  for (int r = 0; r < obj->m_arrCasingKeys.GetSize(); ++r) {
    const tagDrawKey& key = obj->m_arrCasingKeys[r];
    glColor4f(key.fColor[0], key.fColor[1], key.fColor[2], key.fColor[3]);
    DrawGridBandRange(obj, key, gl11);
  }
  EndGridBands(bound);
}

}  // namespace _zenmo_framework
