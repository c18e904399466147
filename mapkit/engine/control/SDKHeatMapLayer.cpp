/*
 * Turns the visible map rectangle into a list of square tile records and draws them as textured
 * quads, asking for pixels only when a tile without a texture comes up for drawing. Update
 * rebuilds the layer's own list under the model lock, copies it into the back buffer and commits
 * it; Draw walks the front buffer instead of that list. Textures are looked up by the tile's
 * x_y_zoom key, so they do not depend on the records, which are made anew for each view. Where
 * both locks are needed, the data lock is taken before the model lock.
 */
#include "mapkit/engine/control/SDKHeatMapLayer.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstdio>
#include <new>

#include "mapkit/engine/control/OverlayImage.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

namespace {

constexpr char kSDKHeatMapInterface[] = "zenmo_map_vsdkheatmaplayer_control";
constexpr int64_t kWorldLeft = -33554432;
constexpr int64_t kWorldRight = 33554432;
constexpr int64_t kWorldBottom = -33554432;
constexpr int64_t kWorldTop = 33554432;

// Down to origin plus a multiple of step.
int64_t AlignDown(int64_t v, int64_t origin, int64_t step) {
  int64_t d = v - origin;
  int64_t q = d / step;
  // Division truncates toward zero, so a negative distance with a remainder needs one step more to
  // round down.
  if (d % step != 0 && d < 0) --q;
  return origin + q * step;
}

}  // namespace

// The side halves with each zoom: 1 << 23 at zoom 3, 256 at zoom 18, 16 at zoom 22. The world
// square is 2^26 units wide, so zoom z has 2^z tiles along a side and the grid starts exactly on
// the world's edge.
int SDKHeatMapTileSize(int zoom) {
  if (zoom < 3 || zoom > 22) return 0;
  return 1 << (26 - zoom);
}

// A model frees whatever pImageData points at when it dies, so code that hands the pixels on must
// null the pointer first.
CSDKHeatMapLayerDataModel::~CSDKHeatMapLayerDataModel() { _zenmo_vi::CVMem::Deallocate(pImageData); }

// The pointer is copied as it stands, which leaves two owners until the caller clears one of them;
// SetModels does that right after the call.
void CSDKHeatMapLayerDataModel::InitFrom(const CSDKHeatMapLayerDataModel& o) {
  key = o.key;
  pImageData = o.pImageData;
  nImageWidth = o.nImageWidth;
  nImageHeight = o.nImageHeight;
  nZoom = o.nZoom;
  nTileSize = o.nTileSize;
  nTileSize2 = o.nTileSize2;
  left = o.left;
  bottom = o.bottom;
  right = o.right;
  top = o.top;
  nX = o.nX;
  nY = o.nY;
}

void CSDKHeatMapLayerData::Clear() {
  for (int i = 0; i < m_nCount; ++i) delete m_ppModels[i];
  delete[] m_ppModels;
  m_ppModels = nullptr;
  m_nCount = 0;
}

// m_nCount grows only once a copy is stored, so when memory runs out halfway the data holds a
// shorter list that Clear can still delete entry by entry.
void CSDKHeatMapLayerData::SetModels(CSDKHeatMapLayerDataModel* const* models, int count) {
  Clear();
  if (count <= 0) return;
  m_ppModels = new (std::nothrow) CSDKHeatMapLayerDataModel*[count];
  if (!m_ppModels) return;
  for (int i = 0; i < count; ++i) {
    auto* m = new (std::nothrow) CSDKHeatMapLayerDataModel;
    if (!m) break;
    m->InitFrom(*models[i]);
    // The layer's models never hold pixels; a copy must not share them.
    m->pImageData = nullptr;
    m_ppModels[m_nCount++] = m;
  }
}

CSDKHeatMapLayer::CSDKHeatMapLayer() {
  for (CSDKHeatMapLayerData& d : m_data) {
    d.m_pLayer = this;
    d.m_pOwner = this;
  }
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], nullptr);
  m_modelLock.Create(_zenmo_vi::VStr16(u"data_model_array_lock"));
  m_ppModels = new (std::nothrow) CSDKHeatMapLayerDataModel*[kSDKHeatMapModelCapacity];
  // Without the array RebuildModels returns early, so the layer lives on with no tiles.
  if (!m_ppModels) m_nCapacity = 0;
}

CSDKHeatMapLayer::~CSDKHeatMapLayer() {
  ClearData();
  {
    CVMutexGuard g(m_modelLock);
    delete[] m_ppModels;
    m_ppModels = nullptr;
  }
  for (CSDKHeatMapLayerData& d : m_data) d.Clear();
  ReleaseHeatMapTiles();
}

VRESULT CSDKHeatMapLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kSDKHeatMapInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CSDKHeatMapLayer::Release() {
  // Kept in a local because no member may be read once delete has run.
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

// Callers hold m_modelLock. The array itself stays allocated for the next rebuild.
void CSDKHeatMapLayer::DeleteModelsLocked() {
  for (int i = 0; i < m_nModelCount; ++i) delete m_ppModels[i];
  m_nModelCount = 0;
}

void CSDKHeatMapLayer::ClearData() {
  {
    CVMutexGuard g(m_modelLock);
    DeleteModelsLocked();
  }
  SetUpdateState(1);
}

void CSDKHeatMapLayer::ReleaseHeatMapTiles() {
  CVMutexGuard g(m_layerLock);
  ZeroTextureUses();
}

std::vector<std::string> CSDKHeatMapLayer::ModelKeys() {
  CVMutexGuard g(m_modelLock);
  std::vector<std::string> keys;
  for (int i = 0; i < m_nModelCount; ++i) {
    std::string k;
    // Keys consist of digits, minus signs and underscores, so narrowing each character loses
    // nothing.
    for (int c = 0; c < m_ppModels[i]->key.GetLength(); ++c) k += static_cast<char>(m_ppModels[i]->key[c]);
    keys.push_back(k);
  }
  return keys;
}

int CSDKHeatMapLayer::ModelCount() {
  CVMutexGuard g(m_modelLock);
  return m_nModelCount;
}

// Runs with m_modelLock held. An empty rectangle, one outside the world or an unsupported zoom
// returns before the delete, so the earlier models stay and Update copies them again.
void CSDKHeatMapLayer::RebuildModels(int zoom, const CVRect& rect) {
  // Map rectangles have top above bottom.
  if (rect.right <= rect.left || rect.top <= rect.bottom) return;
  if (rect.left > kWorldRight || rect.right < kWorldLeft || rect.bottom > kWorldTop || rect.top < kWorldBottom) return;
  const int64_t size = SDKHeatMapTileSize(zoom);
  // A zoom without a tile size keeps the models, as an empty view does.
  if (size == 0 || !m_ppModels) return;
  DeleteModelsLocked();
  // At zoom 18 a view from -100 to 300 gives x0 = -256 and tiles at -256, 0 and 256, with nX -1, 0
  // and 1. Clamping to the world first keeps the start from falling outside it.
  const int64_t x0 = AlignDown(std::max<int64_t>(rect.left, kWorldLeft), kWorldLeft, size);
  const int64_t y0 = AlignDown(std::max<int64_t>(rect.bottom, kWorldBottom), kWorldBottom, size);
  const int64_t x1 = std::min<int64_t>(rect.right, kWorldRight);
  const int64_t y1 = std::min<int64_t>(rect.top, kWorldTop);
  for (int64_t y = y0; y < y1; y += size) {
    for (int64_t x = x0; x < x1; x += size) {
      // Rows fill from the bottom, so what is left out lies in the rest of this row and above it.
      if (m_nModelCount >= m_nCapacity) {
        _zenmo_vi::CVLog::LogFormat(_zenmo_vi::CVLog::kLevelConsole,
                                    "sdk heat map: view needs more than %d tiles, the rest left out", m_nCapacity);
        return;
      }
      auto* m = new (std::nothrow) CSDKHeatMapLayerDataModel;
      if (!m) return;
      m->nZoom = zoom;
      m->nTileSize = m->nTileSize2 = static_cast<int32_t>(size);
      m->left = static_cast<int32_t>(x);
      m->bottom = static_cast<int32_t>(y);
      m->right = static_cast<int32_t>(x + size);
      m->top = static_cast<int32_t>(y + size);
      m->nX = static_cast<int32_t>(x / size);
      m->nY = static_cast<int32_t>(y / size);
      m->key.Format(_zenmo_vi::VStr16(u"%d_%d_%d"), m->nX, m->nY, zoom);
      m_ppModels[m_nModelCount++] = m;
    }
  }
}

int CSDKHeatMapLayer::Update(const CMapStatus& status) {
  if (GetUpdateReason(status) == 0) return 0;
  // Reset before the rebuild, so a ClearData that arrives while it runs can set the state to 1
  // again without this call wiping it out.
  SetUpdateState(0);
  CVMutexGuard g(m_dataControl.DataLock());
  auto* back = static_cast<CSDKHeatMapLayerData*>(m_dataControl.GetBuffer(1));
  if (!back) return 0;
  m_dataControl.ResetNewDataFlag();
  {
    CVMutexGuard m(m_modelLock);
    // Level 17.5 rounds to 18. The mask turns a negative level into a large number, which has no
    // tile size, so the models are kept.
    const int zoom = static_cast<int>(std::lround(status.fLevel)) & 0xFFFF;
    RebuildModels(zoom, status.mapRound.GetBound());
    back->SetModels(m_ppModels, m_nModelCount);
  }
  m_dataControl.CommitData();
  return 1;
}

int CSDKHeatMapLayer::Draw(const CMapStatus& status, int) {
  if (!IsShown()) return 0;
  int wait = 0;
  auto* front = static_cast<CSDKHeatMapLayerData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!front) return wait;
  for (int i = 0; i < front->m_nCount; ++i) DrawTile(*front->m_ppModels[i], status);
  return wait;
}

// Draws from the cached texture if there is one; otherwise asks the callback for pixels, uploads
// them and goes on to draw. Any failure on the way returns without caching a texture, so the next
// Draw asks for the tile again.
void CSDKHeatMapLayer::DrawTile(CSDKHeatMapLayerDataModel& m, const CMapStatus& status) {
  tagTextureEntry* e = FindTexture(m.key);
  if (!e || e->nTextureName == 0) {
    if (!m_callback) return;
    CVBundle request;
    request.SetInt(CVString("x"), m.nX);
    request.SetInt(CVString("y"), m.nY);
    request.SetInt(CVString("zoom"), m.nZoom);
    request.SetInt(CVString("layer_type"), kSDKHeatMapLayerType);
    int type = kSDKHeatMapLayerType;
    if (!m_callback(&request, this, &type)) return;
    auto* pixels = static_cast<uint8_t*>(request.GetHandle(CVString("image_data")));
    if (!pixels) return;
    m.pImageData = pixels;
    m.nImageWidth = request.GetInt(CVString("image_width"));
    m.nImageHeight = request.GetInt(CVString("image_height"));
    // The image step takes the pixels over (also when it refuses them).
    tagImageBits* image = MakeOverlayImage(GetStyleEngine(), m.pImageData, m.nImageWidth, m.nImageHeight, nullptr);
    // The pixels now belong to the image step; keeping the pointer would make the model's
    // destructor free them a second time.
    m.pImageData = nullptr;
    if (image && image->pBits) {
      e = FindTexture(m.key);
      if (!e || e->nTextureName == 0) {
        AddTexture(m.key, image);
        e = CreateTexture(m.key, image);
      }
    }
    delete image;
    if (!e || e->nTextureName == 0) return;
  }
  // Map units per pixel: 1 at level 18, 4 at level 16, where a tile of 1024 units comes out 256
  // pixels wide. Between whole levels the tile stretches, to about 338 pixels at level 16.4.
  const double s = std::pow(2.0, 18.0 - status.fLevel);
  const float side = static_cast<float>(m.nTileSize / s);
  // The texture can be larger than the image, so only the filled part is sampled: 200 pixels in a
  // 256 texture give u = 0.78.
  const float u = static_cast<float>(e->nWidth) / static_cast<float>(e->nTexWidth);
  const float v = static_cast<float>(e->nHeight) / static_cast<float>(e->nTexHeight);
  const float coords[8] = {0, v, 0, 0, u, 0, u, v};
  const float corners[12] = {0, 0, 0, 0, side, 0, side, side, 0, side, 0, 0};
  // The calls apply to the corners in reverse: first the shift relative to the view centre, then
  // the rotation, then the tilt, so both turns pivot on the centre.
  glPushMatrix();
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  glTranslatef(static_cast<float>((m.left - status.ptCenter.x) / s), static_cast<float>((m.bottom - status.ptCenter.y) / s),
               0);
  _zenmo_vi::BGLDrawTexturedFan(e->nTextureName, corners, coords, 4, 0, 1.0f);
  glPopMatrix();
  // The allowance grows with the window, in whole 256-pixel steps: 1080 by 1920 gives (4 * 4 + 8)
  // * (7 + 2) = 216 textures.
  const int64_t limit =
      (static_cast<int64_t>(status.winRound.Width()) / 256 * 4 + 8) * (static_cast<int64_t>(status.winRound.Height()) / 256 + 2);
  if (GetTextureCount() > limit)
    _zenmo_vi::CVMsg::PostMessage(kSDKHeatMapTooManyTextures, 0, 0, GetMapControl());
}

VRESULT CreateSDKHeatMapLayer(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CSDKHeatMapLayer>(kSDKHeatMapInterface, interfaceName, out);
}

}  // namespace _zenmo_framework
