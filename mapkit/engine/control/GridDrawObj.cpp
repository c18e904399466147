/*
 * Turns the polygons and images of a map tile into index and vertex arrays, draw ranges and padded
 * texture buffers, and hands back the texture and vertex-buffer uses tied to them. Region building
 * looks up a style per object set, triangulates each polygon into scratch arrays and appends the
 * result to shared arrays that the draw ranges index into. Image building copies pixels, names
 * them after the tile and registers them with the layer. m_pLayer links these steps: it must be
 * set before building, because styles come through it, and must still be valid or null when
 * Release runs.
 */
#include "mapkit/engine/control/GridDrawObj.h"

#include <cstring>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVLog;
using _zenmo_vi::CVMem;
using _zenmo_vi::VStr16;

namespace {

constexpr int kGeometryGrowth = 1024;
constexpr int kRangeGrowth = 20;
// A power of two itself, so rounding a permitted side up never yields a texture side above this
// limit.
constexpr uint32_t kMaxImageSide = 4096;

// Doubles from 1 until v is reached: 300 gives 512, 256 stays 256, and 0 or 1 gives 1. The loop
// needs v to be at most 2^31, since p would otherwise shift out to 0; the caller has already
// capped v at 4096.
uint32_t NextPowerOfTwo(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Each range can name two textures, and both uses go back before the ranges are dropped. With no
// layer the ranges are simply discarded. It is a template because the house ranges have their own
// element type.
template <class Keys>
void ReleaseKeys(CBaseLayer* layer, Keys& keys) {
  if (layer) {
    for (int i = 0; i < keys.GetSize(); ++i) {
      layer->ReleaseTexture(keys[i].strTexKey);
      layer->ReleaseTexture(keys[i].strTexKey2);
    }
  }
  keys.RemoveAll();
}

}  // namespace

bool MakeImageTextureBits(tagImageBits& bits, const unsigned char* pixels, uint32_t length, uint32_t width,
                          uint32_t height, uint32_t bpp) {
  if (!pixels || width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
  if (bpp != 16 && bpp != 24 && bpp != 32) return false;
  const uint64_t pixel = bpp / 8;
  const uint64_t row = width * pixel;
  // Calculated in 64 bits so the product cannot wrap. An image of 300 x 200 at 24 bits has rows of
  // 900 bytes and needs 180,000; a longer input is accepted and its tail ignored.
  if (static_cast<uint64_t>(length) < row * height) return false;
  const uint32_t texWidth = NextPowerOfTwo(width);
  const uint32_t texHeight = NextPowerOfTwo(height);
  // At most 4096 x 4096 x 4 bytes: fits an int.
  const uint64_t size = static_cast<uint64_t>(texWidth) * texHeight * pixel;
  auto* buffer = static_cast<unsigned char*>(CVMem::Allocate(static_cast<int>(size), __FILE__, __LINE__));
  if (!buffer) return false;
  if (texWidth == width && texHeight == height) {
    std::memcpy(buffer, pixels, static_cast<size_t>(size));
  } else {
    std::memset(buffer, 0, static_cast<size_t>(size));
    // Source rows are packed while texture rows are wider, so each row is copied separately. At
    // 300 x 200 and 24 bits the texture is 512 x 256, so row y starts at y * 1536 and the 636
    // bytes after its 900 stay zero.
    const uint64_t stride = texWidth * pixel;
    for (uint32_t y = 0; y < height; ++y) std::memcpy(buffer + y * stride, pixels + y * row, static_cast<size_t>(row));
  }
  // The former buffer goes only after the new one is filled, because every failure return above
  // has to leave bits usable as it was.
  CVMem::Deallocate(bits.pBits);
  bits.pBits = buffer;
  // Both sizes are kept because the image fills only part of a padded texture: 300 of 512 columns,
  // for example.
  bits.nWidth = static_cast<int32_t>(width);
  bits.nHeight = static_cast<int32_t>(height);
  bits.nTexWidth = static_cast<int32_t>(texWidth);
  bits.nTexHeight = static_cast<int32_t>(texHeight);
  bits.nBitsPerPixel = static_cast<int32_t>(bpp);
  return true;
}

GridDrawObj::GridDrawObj() {
  m_arrRegionVertices.SetSize(0, kGeometryGrowth);
  m_arrRegionIndices.SetSize(0, kGeometryGrowth);
  m_arrOutlineVertices.SetSize(0, kGeometryGrowth);
  m_arrOutlineIndices.SetSize(0, kGeometryGrowth);
  m_arrLine2Vertices.SetSize(0, kGeometryGrowth);
  m_arrLine2Indices.SetSize(0, kGeometryGrowth);
  m_arrRegionVerticesF.SetSize(0, kGeometryGrowth);
  m_arrLine2TexCoords.SetSize(0, kGeometryGrowth);
  m_arrHouseVertices.SetSize(0, kGeometryGrowth);
  m_arrWallVertices.SetSize(0, kGeometryGrowth);
  m_arrWallColors.SetSize(0, kGeometryGrowth);
  m_arrRoofVertices.SetSize(0, kGeometryGrowth);
  m_arrRoofIndices.SetSize(0, kGeometryGrowth);
  m_arrLineVertices.SetSize(0, kGeometryGrowth);
  m_arrLineTexCoords.SetSize(0, kGeometryGrowth);
  m_arrLineIndices.SetSize(0, kGeometryGrowth);
  m_arrHouseKeys.SetSize(0, kRangeGrowth);
  m_arrFillKeys.SetSize(0, kRangeGrowth);
  m_arrLabelIconKeys.SetSize(0, kRangeGrowth);
  m_arrThinLineKeys.SetSize(0, kRangeGrowth);
  m_arrLineKeys.SetSize(0, kRangeGrowth);
  m_arrCasingKeys.SetSize(0, kRangeGrowth);
  m_arrArrowKeys.SetSize(0, kRangeGrowth);
}

// Release calls through m_pLayer, so the layer must outlive this object unless the pointer is
// null.
GridDrawObj::~GridDrawObj() { Release(); }

// Texture keys are read from the ranges and images before those are removed, so each use is
// returned to the layer. Everything is left empty, which makes a second call, such as the
// destructor's after an explicit one, release nothing twice.
void GridDrawObj::Release() {
  m_arrRegionVertices.RemoveAll();
  m_arrRegionIndices.RemoveAll();
  m_arrOutlineVertices.RemoveAll();
  m_arrOutlineIndices.RemoveAll();
  m_arrLine2Vertices.RemoveAll();
  m_arrLine2Indices.RemoveAll();
  m_arrRegionVerticesF.RemoveAll();
  m_arrLine2TexCoords.RemoveAll();
  m_arrHouseVertices.RemoveAll();
  m_arrWallVertices.RemoveAll();
  m_arrWallColors.RemoveAll();
  m_arrRoofVertices.RemoveAll();
  m_arrRoofIndices.RemoveAll();
  m_arrLineVertices.RemoveAll();
  m_arrLineTexCoords.RemoveAll();
  m_arrLineIndices.RemoveAll();
  m_arrLabelTexts.RemoveAll();
  m_arrLabels.RemoveAll();
  ReleaseGridImages(m_pLayer, m_arrImages);
  ReleaseKeys(m_pLayer, m_arrFillKeys);
  ReleaseKeys(m_pLayer, m_arrLabelIconKeys);
  ReleaseKeys(m_pLayer, m_arrLineKeys);
  ReleaseKeys(m_pLayer, m_arrCasingKeys);
  ReleaseKeys(m_pLayer, m_arr3DKeys);
  ReleaseKeys(m_pLayer, m_arrHouseKeys);
  ReleaseKeys(m_pLayer, m_arrArrowKeys);
  m_arrThinLineKeys.RemoveAll();
  // An empty key means there is no buffer to give back. Clearing the key afterwards keeps a later
  // Release from returning the same use again.
  for (CVString* key : {&m_strVertexKey, &m_strTexCoordKey, &m_strThirdKey}) {
    if (key->IsEmpty()) continue;
    if (m_pLayer) m_pLayer->ReleaseVertexBuffer(*key);
    key->Empty();
  }
}

// Returns null when there is no layer, no style engine, no style, or a style of another kind. The
// kind check is what lets callers cast the result to the concrete style type.
tagStyleBase* GridDrawObj::Style(uint32_t id, int level, int kind, int styleMode) {
  IVStyleInterface* engine = m_pLayer ? m_pLayer->GetStyleEngine() : nullptr;
  if (!engine) return nullptr;
  // The style mode goes in the row place; the last argument is 0.
  tagStyleBase* style = engine->GetStyle(id, level, kind, styleMode, 0);
  return style && style->nKind == kind ? style : nullptr;
}

// The three keys share nine numbers and differ in their ending, so the buffers of one object set
// stay distinct. Levels 17, 17 and 16, set 0, type 1 and bounds 0, 1024, 0, 1024 give
// 17_17_16_0_1_0_1024_0_1024_F3 for the first.
void GridDrawObj::BuildBufferKeys(const CZVDBID& id, int setIndex) {
  const CVRect& b = id.m_rectBound;
  const int values[9] = {id.m_cDrawLevel, id.m_cAskedLevel, id.m_cDataLevel, setIndex,
                         static_cast<int>(id.m_nDataType), b.left, b.right, b.top, b.bottom};
  const char16_t* formats[3] = {u"%d_%d_%d_%d_%d_%d_%d_%d_%d_F3", u"%d_%d_%d_%d_%d_%d_%d_%d_%d_Tex",
                                u"%d_%d_%d_%d_%d_%d_%d_%d_%d_S3"};
  CVString* keys[3] = {&m_strVertexKey, &m_strTexCoordKey, &m_strThirdKey};
  // Unit and floor are added only when both are present; one alone leaves the key unchanged.
  const bool suffix = !id.m_strUnitID.IsEmpty() && !id.m_strFloor.IsEmpty();
  for (int k = 0; k < 3; ++k) {
    keys[k]->Format(VStr16(formats[k]), values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                    values[7], values[8]);
    if (suffix) {
      *keys[k] += id.m_strUnitID;
      *keys[k] += id.m_strFloor;
    }
  }
}

// The key is made from the tile id alone, so several images in one layer share it while each takes
// its own use. Releasing must therefore go image by image, not once per distinct key.
void BuildGridImages(const CZVDBID& id, CZVDBGeoLayer* layer, CBaseLayer* owner,
                     _zenmo_vi::CVArray<tagGridImage*>& images) {
  if (!layer) return;
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    for (int o = 0; o < objs.GetSize(); ++o) {
      // The type test must come before the cast below, as a set may hold other kinds of object.
      if (!objs[o] || objs[o]->m_sType != kGeoImage) continue;
      const auto* obj = static_cast<const CZVDBGeoImage*>(objs[o]);
      uint32_t width = 0, height = 0, bpp = 0;
      const unsigned char* pixels = obj->GetImageData(&width, &height, &bpp);
      if (!pixels) continue;
      tagGridImage* image = _zenmo_vi::VNew<tagGridImage>(1, __FILE__, __LINE__);
      if (!image) continue;
      // An image the texture cannot take is skipped like one without data.
      if (!MakeImageTextureBits(image->bits, pixels, obj->GetImageLength(), width, height, bpp)) {
        _zenmo_vi::VDelete(image);
        continue;
      }
      image->x = obj->m_sValueA;
      image->y = obj->m_sValueB;
      // This data type is told apart by grid position and name; the others are told apart by their
      // bounds.
      if (id.m_nDataType == 65537) {
        image->strKey.Format(VStr16(u"%d_%d_%d_%d_"), id.m_cDataLevel, static_cast<int>(id.m_nDataType),
                             id.m_nGridX, id.m_nGridY);
        image->strKey += id.m_strName1;
      } else {
        const CVRect& b = id.m_rectBound;
        image->strKey.Format(VStr16(u"%d_%d_%d_%d_%d_%d"), id.m_cDataLevel, static_cast<int>(id.m_nDataType), b.left,
                             b.right, b.top, b.bottom);
      }
      // Kept only with its use registered, so that releasing gives back
      // exactly the uses taken.
      if (owner && !owner->AddTexture(image->strKey, &image->bits)) {
        _zenmo_vi::VDelete(image);
        continue;
      }
      // A failed Add shows only as an unchanged size. The texture use just taken is then returned
      // before the image is freed, since the key lives inside the image.
      const int before = images.GetSize();
      images.Add(image);
      if (images.GetSize() == before) {
        if (owner) owner->ReleaseTexture(image->strKey);
        _zenmo_vi::VDelete(image);
      }
    }
  }
}

// Pass the same owner that was given to BuildGridImages, or uses would be returned to a layer that
// never took them.
void ReleaseGridImages(CBaseLayer* owner, _zenmo_vi::CVArray<tagGridImage*>& images) {
  for (int i = 0; i < images.GetSize(); ++i) {
    tagGridImage* image = images[i];
    if (!image) continue;
    if (owner) owner->ReleaseTexture(image->strKey);
    _zenmo_vi::VDelete(image);
  }
  images.RemoveAll();
}

void GridDrawObj::BuildImageTextures(const CZVDBID& id, CZVDBGeoLayer* layer) {
  BuildGridImages(id, layer, m_pLayer, m_arrImages);
}

// Produces at most one fill range per object set, so all polygons of a set are drawn with the one
// colour of its style. Sets without a surface style are skipped.
void GridDrawObj::BuildRegions(const CZVDBID&, CZVDBGeoLayer* layer, int level, int styleMode) {
  if (!layer) return;
  CZVDBGeoObjSet** sets = nullptr;
  const int setCount = layer->GetData(&sets);
  for (int s = 0; s < setCount; ++s) {
    if (!sets[s]) continue;
    CZVDBGeoObjPtrArray& objs = sets[s]->GetData();
    auto* style = static_cast<tagVectorSurfaceStyle*>(Style(sets[s]->GetStyleID(), level, kStyleSurface, styleMode));
    if (!style || objs.GetSize() == 0) continue;
    tagDrawKey key;
    SetDrawKeyColor(key, static_cast<uint32_t>(style->uFillColor));
    // The range covers whatever this set appends. With 30 indices already stored and two polygons
    // adding 6 and 9, it starts at 30 and counts 15. A rejected polygon appends nothing, so the
    // range stays contiguous.
    key.nStart = m_arrRegionIndices.GetSize();
    for (int o = 0; o < objs.GetSize(); ++o) {
      CZVDBGeoObj* obj = objs[o];
      if (!obj || (obj->m_sType != kGeoPolygon && obj->m_sType != kGeoPolygon3D)) continue;
      const auto* poly = static_cast<const CZVDBGeoBRegion2D*>(obj);
      // Into scratch first: the triangulator's indices would wrap past
      // 65,535 vertices, so the polygon goes in rebased or not at all.
      CVVertexArrayS v;
      CVIndexArray i;
      _zenmo_vi::BGLTriangulatePolygonS(v, i, poly->GetPoints(), static_cast<unsigned>(poly->GetPointCount()), 0, 1.0f);
      if (i.GetSize() == 0) continue;
      if (!AppendTriangulated(m_arrRegionVertices, m_arrRegionIndices, v, i))
        CVLog::LogFormat(CVLog::kLevelConsole, "grid draw: region of %d points left out (16-bit indices)",
                         poly->GetPointCount());
    }
    key.nCount = m_arrRegionIndices.GetSize() - key.nStart;
    if (key.nCount != 0) m_arrFillKeys.Add(key);
  }
  const int n = m_arrRegionVertices.GetSize();
  const int base = m_arrRegionVerticesF.GetSize();
  if (n == 0 || !m_arrRegionVerticesF.SetSize(base + n, -1)) return;
  for (int k = 0; k < n; ++k) {
    const _VPointS3& p = m_arrRegionVertices[k];
    // Short coordinates are sixteenths of a draw unit: 16384 becomes 1024.0, the full tile width.
    m_arrRegionVerticesF[base + k] = {p.x * 0.0625f, p.y * 0.0625f, p.z * 0.0625f};
  }
}

// All checks run before anything changes, then vertices grow, then indices. A failure at either
// growth step cuts the vertices back to their old size, so the two arrays never disagree.
template <class VArray>
bool AppendTriangulatedT(VArray& vertices, CVIndexArray& indices, const VArray& newVertices,
                         const CVIndexArray& newIndices) {
  const int nv = newVertices.GetSize();
  const int base = vertices.GetSize();
  const int oldIndices = indices.GetSize();
  // With 65,530 vertices stored, 6 more fit and the last gets index 65,535; a seventh would not be
  // addressable.
  if (base + nv > kMaxIndexedVertices) return false;
  for (int k = 0; k < newIndices.GetSize(); ++k)
    if (newIndices[k] >= nv) return false;
  if (vertices.Append(newVertices.GetData(), nv) != base || vertices.GetSize() != base + nv) {
    vertices.SetSize(base, -1);
    return false;
  }
  if (!indices.SetSize(oldIndices + newIndices.GetSize(), -1)) {
    vertices.SetSize(base, -1);
    return false;
  }
  // Scratch indices count from 0, so they are shifted past the vertices already stored: with base
  // 100, index 2 becomes 102. The limit checked above keeps the cast from losing bits.
  for (int k = 0; k < newIndices.GetSize(); ++k)
    indices[oldIndices + k] = static_cast<uint16_t>(newIndices[k] + base);
  return true;
}

bool AppendTriangulated(CVVertexArrayS& vertices, CVIndexArray& indices, const CVVertexArrayS& newVertices,
                        const CVIndexArray& newIndices) {
  return AppendTriangulatedT(vertices, indices, newVertices, newIndices);
}

bool AppendTriangulated(CVVertexArrayF& vertices, CVIndexArray& indices, const CVVertexArrayF& newVertices,
                        const CVIndexArray& newIndices) {
  return AppendTriangulatedT(vertices, indices, newVertices, newIndices);
}

GridDrawLayerMan::GridDrawLayerMan() = default;

// Owns the objects in both lists. Deleting a GridDrawObj releases its textures and buffers through
// its layer, so that layer must still exist. The reference count is not consulted here; whoever
// deletes this record must have checked it.
GridDrawLayerMan::~GridDrawLayerMan() {
  for (int i = 0; i < m_arrDrawObjs.GetSize(); ++i) _zenmo_vi::VDelete(m_arrDrawObjs[i]);
  m_arrDrawObjs.RemoveAll();
  for (int i = 0; i < m_arrShapeObjs.GetSize(); ++i) _zenmo_vi::VDelete(m_arrShapeObjs[i]);
  m_arrShapeObjs.RemoveAll();
}

}  // namespace _zenmo_framework
