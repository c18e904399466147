/*
 * Draws the raster images and the background of a tile, and the sky band. Tile objects shift the
 * matrix to the tile's corner without scaling it, so sizes are worked out in screen points at the
 * current level before the vertices are written. Image pixels become a texture during Draw, when
 * the entry has no texture name yet, and are freed right after. The layer pointer has to be set
 * before Draw, which otherwise does nothing.
 */
#include "mapkit/engine/control/GridImageDrawObj.h"

#include <GLES/gl.h>

#include <cmath>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"

namespace _zenmo_framework {

namespace {

constexpr int kImageGrowth = 1024;

}  // namespace

// The count is fixed at four, and a fan needs the corners in order around the quad. GL reads the
// arrays during the draw call, so callers can pass local arrays.
void DrawFan(const float* vertices, const float* texCoords) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices);
  if (texCoords) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
  }
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  if (texCoords) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void PushTileOrigin(const CZVDBID& id, const CMapStatus& status) {
  // Map units per screen point: 1 at level 18, 4 at level 16. A tile whose left edge lies 512
  // units right of the centre then starts 128 points to the right. The caller owes the matching
  // glPopMatrix.
  const double unit = std::exp2(18.0 - status.fLevel);
  glPushMatrix();
  glTranslatef(static_cast<float>((id.m_rectBound.left - status.ptCenter.x) / unit),
               static_cast<float>((id.m_rectBound.bottom - status.ptCenter.y) / unit), 0);
}

CGridImageDrawObj::CGridImageDrawObj() { m_arrImages.SetSize(0, kImageGrowth); }

CGridImageDrawObj::~CGridImageDrawObj() { ReleaseGridImages(m_pLayer, m_arrImages); }

void CGridImageDrawObj::Build(const CZVDBID& id, CZVDBGeoLayer* layer, int, int, int, float order) {
  m_id = id;
  m_fOrder = order;
  BuildGridImages(id, layer, m_pLayer, m_arrImages);
}

void CGridImageDrawObj::Draw(const CMapStatus& status) {
  if (!m_pLayer) return;
  // Scale from the image's own level to the view's: data of level 15 seen at level 16 gives 2, so
  // a picture 256 wide covers 512 points.
  const float s = static_cast<float>(std::exp2(status.fLevel - m_id.m_cDataLevel));
  for (int i = 0; i < m_arrImages.GetSize(); ++i) {
    tagGridImage* image = m_arrImages[i];
    tagTextureEntry* e = m_pLayer->FindTexture(image->strKey);
    if (!e) continue;
    if (e->nTextureName == 0) {
      // Pixels are gone after the first upload: a dropped texture stays
      // undrawn until the tile is built again.
      if (!image->bits.pBits) continue;
      e = m_pLayer->CreateTexture(image->strKey, &image->bits);
      if (!e) continue;
      _zenmo_vi::CVMem::Deallocate(image->bits.pBits);
      // The null pointer is what tells later frames that there is nothing left to upload.
      image->bits.pBits = nullptr;
    }
    glColor4f(1, 1, 1, 1);
    PushTileOrigin(m_id, status);
    const float x = image->x, y = image->y;
    const float w = s * static_cast<float>(e->nWidth), h = s * static_cast<float>(e->nHeight);
    const float vertices[12] = {x, y, 0, x, y + h, 0, x + w, y + h, 0, x + w, y, 0};
    // The image fills the top-left part of a padded texture.
    const float u = e->nTexWidth > 0 ? static_cast<float>(e->nWidth) / static_cast<float>(e->nTexWidth) : 1.0f;
    const float v = e->nTexHeight > 0 ? static_cast<float>(e->nHeight) / static_cast<float>(e->nTexHeight) : 1.0f;
    // Texture row 0 is the top of the picture, so the lower corners get v. A 100 by 100 picture in
    // a 128 by 128 texture gives u = v = 0.78, which keeps the padding out of the quad.
    const float texCoords[8] = {0, v, 0, 0, u, 0, u, v};
    _zenmo_vi::BGLDrawTexturedFan(e->nTextureName, vertices, texCoords, 4, 0, 1.0f);
    glPopMatrix();
  }
}

float BackgroundGridCell(float level) {
  // The cell shrinks as the level grows: 32 at 16.0 and about 22.6 at 16.5. Above a fraction of
  // 0.95 it jumps back to 32, whereas GridPatternStep holds its value there.
  float f = level - std::floor(level);
  if (f > 0.95f) f = 0;
  return 32.0f / std::exp2(f);
}

void CGridBackGroundDrawObj::Draw(const CMapStatus& status) {
  if (!m_pLayer) return;
  PushTileOrigin(m_id, status);
  const double k = 1.0 / std::exp2(18.0 - status.fLevel);
  const float w = static_cast<float>(k * m_id.m_rectBound.Width());
  const float h = static_cast<float>(k * std::abs(m_id.m_rectBound.Height()));
  const float vertices[12] = {0, 0, 0, 0, h, 0, w, h, 0, w, 0, 0};
  if (m_nTextured) {
    const float cell = BackgroundGridCell(status.fLevel);
    // Whole repeats let the pattern meet at tile borders: 250 points with a cell of 32 are 7.8
    // cells and become 8.
    const float u = std::round(w / cell), v = std::round(h / cell);
    const float texCoords[8] = {0, v, 0, 0, u, 0, u, v};
    IDrawObjOwner* owner = DrawObjOwner(m_pLayer);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glBindTexture(GL_TEXTURE_2D, owner ? owner->GetFrameTexture(kFrameBackgroundGrid) : 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    DrawFan(vertices, texCoords);
    glDisable(GL_TEXTURE_2D);
  } else if (IVStyleInterface* style = m_pLayer->GetStyleEngine()) {
    const tagStyleColor c = style->GetBackgroundColor(m_nBackgroundRow);
    if (c.a > 1e-5f) {
      glColor4f(c.r, c.g, c.b, c.a);
      DrawFan(vertices, nullptr);
      // The current colour outlives this call and would tint textured quads drawn later.
      glColor4f(1, 1, 1, 1);
    }
  }
  glPopMatrix();
}

void SkyBandQuad(int windowWidth, int windowHeight, uint32_t skyImageHeight, int32_t skyLineHeight,
                 float vertices[12], float texCoords[8]) {
  // The origin is the window's centre. For a 1080 by 1920 window, a sky line of 181 and an image
  // 512 high, l is 256: the quad spans y 704 to 960 and shows the image from v 0.5 down to 1.
  const float halfW = static_cast<float>(windowWidth) / 2;
  const float top = static_cast<float>(windowHeight / 2);
  const float l = static_cast<float>(skyLineHeight + 75);
  const float v = skyImageHeight ? 1.0f - l / static_cast<float>(skyImageHeight) : 0.0f;
  const float quad[12] = {-halfW, top - l, 0, -halfW, top, 0, halfW, top, 0, halfW, top - l, 0};
  const float tex[8] = {0, 1, 0, v, static_cast<float>(windowWidth), v, static_cast<float>(windowWidth), 1};
  for (int i = 0; i < 12; ++i) vertices[i] = quad[i];
  for (int i = 0; i < 8; ++i) texCoords[i] = tex[i];
}

void CSkyDrawObj::Draw(const CMapStatus& status) {
  if (!m_pLayer || !m_pLayer->GetMapControl()) return;
  IDrawObjOwner* owner = DrawObjOwner(m_pLayer);
  _zenmo_vi::CBGLContext* gl = m_pLayer->GetGLContext();
  if (!owner || !gl) return;
  const uint32_t a = owner->GetSkyTextureHeight();
  const int32_t b = owner->GetSkyLineHeight();
  // A height of 0 means there is no sky to draw. Each early return comes before the matrix push,
  // so push and pop stay paired.
  if (a == 0 || b == 0) return;
  float vertices[12], texCoords[8];
  SkyBandQuad(status.winRound.Width(), std::abs(status.winRound.Height()), a, b, vertices, texCoords);
  gl->PushScreenMatrix();
  glColor4f(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glBindTexture(GL_TEXTURE_2D, owner->GetFrameTexture(kFrameDaySky));
  DrawFan(vertices, texCoords);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  gl->PopMatrix();
}

}  // namespace _zenmo_framework
