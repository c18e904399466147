/*
 * Works out which grid tiles cover the view, fetches them from a dataset, turns them into draw
 * records and draws those as textured squares. Update clears the pending buffer, gets the ids from
 * CSDKTileSource, takes what it can from the tile cache, builds others from dataset entities and
 * commits; Draw works from the front buffer. Both do nothing until Configure has succeeded, and no
 * ids come out until SetRange has given a bound with an area, as the bound starts at zeros.
 * m_sourceLock guards source and cache, m_lock the range and bound; where both are held,
 * m_sourceLock is taken first.
 */
#include "mapkit/engine/control/SDKTileLayer.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "mapkit/engine/control/GridTileCache.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/vdata/ZVQSorter.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::CVRect;

namespace {

constexpr char kSDKTileInterface[] = "zenmo_map_vsdktilelayer_control";
constexpr int64_t kSDKTileWorldMin = -33554432;
constexpr int64_t kSDKTileWorldMax = 33554432;

// Row r holds level 22 - r with a span of 16 << r, finest first. SDKTileEnumerateLevelTileIds
// relies on this order: adding 1 to the row doubles the span.
const SDKTileLevelRow kSDKTileRows[kSDKTileLevelRows] = {
    {22, 1 << 4},  {21, 1 << 5},  {20, 1 << 6},  {19, 1 << 7},  {18, 1 << 8},  {17, 1 << 9},  {16, 1 << 10},
    {15, 1 << 11}, {14, 1 << 12}, {13, 1 << 13}, {12, 1 << 14}, {11, 1 << 15}, {10, 1 << 16}, {9, 1 << 17},
    {8, 1 << 18},  {7, 1 << 19},  {6, 1 << 20},  {5, 1 << 21},  {4, 1 << 22},  {3, 1 << 23},
};

// Rounds toward minus infinity, where plain division would round toward zero: with a span of 256,
// -100 gives -256 and 100 gives 0.
int64_t FloorToGrid(int64_t v, int64_t span) {
  int64_t q = v / span;
  if (v % span != 0 && v < 0) --q;
  return q * span;
}

int32_t BundleInt(const CVBundle& b, const char* key) { return b.GetInt(CVString(key)); }

// A missing key reads as an empty string, so callers need only one IsEmpty test for both cases.
CVString BundleText(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(CVString(key));
  return s ? *s : CVString();
}

}  // namespace

const SDKTileLevelRow* SDKTileLevelTable() { return kSDKTileRows; }

// Walks the grid in steps of the span from the cell holding the lower left corner. The right and
// top edges are exclusive: with a span of 256, a rectangle from 0 to 256 gives one column, from 0
// to 257 two. An unknown row or a rectangle outside the world adds nothing.
void SDKTileEnumerateTileIds(int row, int askedLevel, bool offset, const CVRect& rect, CZVDBIDArray& out) {
  if (row < 0 || row >= kSDKTileLevelRows) return;
  const int64_t span = kSDKTileRows[row].span;
  const int level = kSDKTileRows[row].level;
  if (rect.left >= kSDKTileWorldMax || rect.right <= kSDKTileWorldMin || rect.bottom >= kSDKTileWorldMax ||
      rect.top <= kSDKTileWorldMin)
    return;
  const int64_t y0 = FloorToGrid(std::max<int64_t>(rect.bottom, kSDKTileWorldMin), span);
  const int64_t y1 = std::min<int64_t>(rect.top, kSDKTileWorldMax);
  const int64_t x0 = FloorToGrid(std::max<int64_t>(rect.left, kSDKTileWorldMin), span);
  const int64_t x1 = std::min<int64_t>(rect.right, kSDKTileWorldMax);
  for (int64_t y = y0; y < y1; y += span) {
    for (int64_t x = x0; x < x1; x += span) {
      // Counts the ids that were in the array before the call as well.
      if (out.GetSize() >= kSDKTileMaxIds) return;
      CZVDBID id;
      id.m_nDataType = kSDKTileDataType;
      id.m_cLevelRow = static_cast<int8_t>(row);
      id.m_cLevel = id.m_cDataLevel = static_cast<int8_t>(level);
      id.m_cDrawLevel = static_cast<int8_t>(offset ? level : askedLevel);
      id.m_cAskedLevel = static_cast<int8_t>(level);
      // Exact, since x and y are multiples of the span; cells left of or below the origin get
      // negative numbers.
      id.m_nGridX = static_cast<int32_t>(x / span);
      id.m_nGridY = static_cast<int32_t>(y / span);
      // The arguments run left, top, right, bottom, and top is the larger y.
      id.m_rectBound = CVRect(static_cast<int32_t>(x), static_cast<int32_t>(y + span), static_cast<int32_t>(x + span),
                              static_cast<int32_t>(y));
      out.Add(id);
    }
  }
}

// Level 18 is row 4; with offset 2 it becomes row 6, level 16, whose tiles span 1024 units instead
// of 256. Level 3 is the last row, so an offset of 1 there returns false and leaves the array
// untouched.
bool SDKTileEnumerateLevelTileIds(int level, const CVRect& rect, CZVDBIDArray& out, int offset) {
  int row = -1;
  for (int r = 0; r < kSDKTileLevelRows; ++r)
    if (kSDKTileRows[r].level == level) row = r;
  if (row < 0 || offset < 0 || row + offset >= kSDKTileLevelRows) return false;
  SDKTileEnumerateTileIds(row + offset, level, offset != 0, rect, out);
  return true;
}

// ---- data ----

void CSDKTileData::Clear() {
  m_nMaxDrawLayers = 0;
  for (auto* list : {&m_arrTiles, &m_arrTiles2}) {
    for (int i = 0; i < list->GetSize(); ++i)
      if ((*list)[i]) (*list)[i]->DecRef();
    list->RemoveAll();
  }
  m_arrIds.RemoveAll();
  m_arrIds2.RemoveAll();
}

// A tile made here ends up in two places, this data's list and the layer's cache. Entities that
// yield no tile are skipped, and a missing set counts as success because nothing failed. Call it
// with the layer's source lock held, since CacheTile changes the shared cache.
bool CSDKTileData::BuildTile(CZVDBEntiySet* set) {
  if (!set || !m_pOwner) return true;
  const bool gl11 = m_pGLContext && m_pGLContext->IsGL11();
  CZVDBEntiyPtrArray& entities = set->GetData();
  for (int e = 0; e < entities.GetSize(); ++e) {
    bool outOfMemory = false;
    GridDrawLayerMan* tile = BuildGridTile(entities[e], m_pOwner, gl11, &outOfMemory);
    if (outOfMemory) return false;
    if (!tile) continue;
    // Draw passes this to the walk over the tiles, so it must cover the tile with the most draw
    // objects.
    m_nMaxDrawLayers = std::max(m_nMaxDrawLayers, tile->m_arrDrawObjs.GetSize());
    tile->IncRef();  // this data's reference
    m_pOwner->CacheTile(tile);
    m_arrTiles.Add(tile);
  }
  return true;
}

// ---- source ----

CSDKTileSource::CSDKTileSource() = default;

CSDKTileSource::~CSDKTileSource() {
  // The set holds a plain pointer to the entity that m_pHeld keeps alive, so the set is emptied
  // first.
  m_entitySet.Release();
  m_pHeld.reset();
  m_dataSet.Release();
}

void CSDKTileSource::SetCallback(LayerDataCallback callback, void* context) {
  m_dataSet.SetTileCallback(callback);
  m_dataSet.SetTileCallbackContext(context);
}

int CSDKTileSource::Init(const CVString& folder, const CVString& url, int kind, int storeMax) {
  m_nKind = kind;
  if (kind == 1 && (folder.IsEmpty() || url.IsEmpty())) return 0;
  // Forgets the last view, so ids gathered for the earlier source are not served for the new one.
  m_nLevel = 0;
  m_rectView = CVRect();
  m_arrCachedIds.RemoveAll();
  m_entitySet.Release();
  m_pHeld.reset();
  return m_dataSet.Init(folder, kind, url, 0, 1, 2, 2000, storeMax);
}

// The array must come in empty. When level and view bound match the last call the stored ids are
// copied, otherwise the tiles are enumerated, filtered and sorted anew. A result of 1 means there
// are ids, not that their tiles have arrived.
int CSDKTileSource::QueryTiles(int level, const tagMapQuadrangle& quad, CZVDBIDArray& out, int request) {
  const CVRect view = quad.GetBound();
  if (view.left >= view.right || view.bottom >= view.top) return 0;
  if (out.GetSize() != 0) return 0;
  // Only the bound is compared, not the four corners. That suffices for Update, whose quadrangle
  // is made from a rectangle.
  if (level == m_nLevel && view.left == m_rectView.left && view.top == m_rectView.top &&
      view.right == m_rectView.right && view.bottom == m_rectView.bottom) {
    // The last enumeration of this view found nothing, and repeating it would give the same
    // answer.
    if (m_arrCachedIds.GetSize() == 0) return 0;
    out.Copy(m_arrCachedIds);
  } else {
    m_nLevel = level;
    m_rectView = view;
    m_arrCachedIds.RemoveAll();
    CZVDBIDArray all;
    ++m_nEnumerations;
    if (!SDKTileEnumerateLevelTileIds(level, view, all, 0)) return 0;
    const _zenmo_vi::_VPoint polygon[4] = {{quad.lt.x, quad.lt.y}, {quad.rt.x, quad.rt.y}, {quad.rb.x, quad.rb.y},
                                            {quad.lb.x, quad.lb.y}};
    // The enumeration covers the whole bound; this drops tiles that lie in the bound's corners but
    // outside a turned quadrangle.
    for (int i = 0; i < all.GetSize(); ++i)
      if (CZVDBPolygonTest::RectHitsPolygon(all[i].m_rectBound, polygon, 4)) out.Add(all[i]);
    // Summed in 64 bits, since two large coordinates could overflow 32 before the halving.
    _zenmo_vi::_VPoint centre{static_cast<int32_t>((static_cast<int64_t>(view.left) + view.right) / 2),
                              static_cast<int32_t>((static_cast<int64_t>(view.top) + view.bottom) / 2)};
    CZVMTQSorter::QSort(out.GetData(), static_cast<unsigned>(out.GetSize()), sizeof(CZVDBID), &centre,
                        CompareTileDistance);
    if (out.GetSize() > kSDKTileMaxIds) out.SetSize(kSDKTileMaxIds);
    m_arrCachedIds.Copy(out);
  }
  if (out.GetSize() == 0) return 0;
  if (request && m_nKind == 1) {
    _zenmo_vi::CVArray<CZVDBID*> missing;
    // Going backwards lists the missing tiles from farthest to nearest. The entries point into the
    // output array, so it must not change size before the request is made.
    for (int i = out.GetSize(); i-- > 0;)
      if (!m_dataSet.IsTileReady(&out[i])) missing.Add(&out[i]);
    if (missing.GetSize() > 0) m_dataSet.RequestTiles(missing.GetData(), missing.GetSize());
  }
  return 1;
}

// Climbs one row at a time, taking along only the ids that no ready tile has covered yet. A
// missing level 18 tile at x 256 to 512, y 0 to 256 is first looked for as the level 17 tile from
// 0 to 512, then at levels 16 and 15. The search ends early once nothing is missing or the maximum
// is reached.
int CSDKTileSource::FindFallbackTiles(const CZVDBIDArray& ids, CZVDBIDArray& out) {
  constexpr int kMaxFound = 20;
  constexpr int kMaxRowsUp = 3;
  // Map rectangles: top above bottom.
  auto overlap = [](const CVRect& a, const CVRect& b) {
    return a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;
  };
  std::vector<const CZVDBID*> missing;
  for (int i = 0; i < ids.GetSize(); ++i)
    if (!m_dataSet.IsTileReady(&ids[i])) missing.push_back(&ids[i]);
  CZVDBIDArray found[kMaxRowsUp];
  int total = 0;
  for (int up = 1; up <= kMaxRowsUp && total < kMaxFound && !missing.empty(); ++up) {
    std::vector<const CZVDBID*> still;
    std::vector<bool> settled(missing.size(), false);
    for (size_t m = 0; m < missing.size() && total < kMaxFound; ++m) {
      if (settled[m]) continue;
      CZVDBIDArray covering;
      // Spans double from row to row on one grid, so this gives a single covering tile, or none
      // when the table has no row that coarse.
      SDKTileEnumerateLevelTileIds(missing[m]->m_cLevel, missing[m]->m_rectBound, covering, up);
      for (int c = 0; c < covering.GetSize() && total < kMaxFound; ++c) {
        if (!m_dataSet.IsTileReady(&covering[c])) continue;
        bool known = false;
        for (int f = 0; f < found[up - 1].GetSize() && !known; ++f) known = found[up - 1][f] == covering[c];
        if (known) continue;
        found[up - 1].Add(covering[c]);
        ++total;
        // One coarse tile can stand in for several missing ones, up to four a row higher, so they
        // are all settled at once and not looked up again. Tiles that merely share an edge do not
        // count as overlapping.
        for (size_t o = m; o < missing.size(); ++o)
          if (overlap(missing[o]->m_rectBound, covering[c].m_rectBound)) settled[o] = true;
      }
    }
    for (size_t m = 0; m < missing.size(); ++m)
      if (!settled[m]) still.push_back(missing[m]);
    missing.swap(still);
  }
  for (int up = kMaxRowsUp; up-- > 0;)
    for (int f = 0; f < found[up].GetSize(); ++f) out.Add(found[up][f]);
  return total;
}

// Holds one entity at a time, and each call drops the one before. Any count other than 1 just
// releases it, which is how BuildNewTiles lets go with a null pointer and 0.
CZVDBEntiySet* CSDKTileSource::GetEntities(const CZVDBID* ids, int count) {
  m_entitySet.Release();
  m_pHeld.reset();
  if (!ids || count != 1) return nullptr;
  m_pHeld = m_dataSet.GetTileData(ids);
  if (!m_pHeld) return nullptr;
  m_entitySet.AddEntity(m_pHeld.get());
  return &m_entitySet;
}

// ---- layer ----

CSDKTileLayer::CSDKTileLayer() {
  m_lock.Create();
  m_sourceLock.Create();
  m_source.m_pLayer = m_source.m_pLayer2 = this;
  // There is no callback yet, but the dataset gets this layer as its context from the start.
  m_source.SetCallback(nullptr, this);
  for (CSDKTileData& d : m_data) {
    d.m_pLayer = this;
    d.m_pOwner = this;
  }
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
}

CSDKTileLayer::~CSDKTileLayer() { ClearData(); }

VRESULT CSDKTileLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kSDKTileInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = static_cast<IVSDKTilelayerInterface*>(this);
  return VI_S_OK;
}

int CSDKTileLayer::Release() {
  const int left = --m_nRefCount;
  if (left == 0) delete this;
  return left;
}

void CSDKTileLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  // BuildTile reads the context from its own data to choose the GL 1.1 path, so each buffer needs
  // it.
  for (CSDKTileData& d : m_data) d.SetGLContext(context);
}

void CSDKTileLayer::SetDataCallback(LayerDataCallback callback) {
  CVMutexGuard g(m_sourceLock);
  m_callback = callback;
  m_source.SetCallback(callback, this);
}

void CSDKTileLayer::DestroyTile(GridDrawLayerMan* tile) { delete tile; }

void CSDKTileLayer::ClearData() {
  {
    CVMutexGuard g(m_sourceLock);
    // The buffers give up their references first, because Clear calls DecRef through the tile
    // pointers and the loop below deletes those tiles.
    for (CSDKTileData& d : m_data) d.Clear();
    for (int i = 0; i < m_arrCache.GetSize(); ++i) DestroyTile(m_arrCache[i]);
    m_arrCache.RemoveAll();
  }
  m_dataControl.ResetNewDataFlag();
  SetUpdateState(1);
}

// Kind 0 needs neither folder nor address; kind 1 needs both, and without them the layer becomes
// unconfigured. Any other kind changes nothing and returns the earlier result. The flag is atomic
// because Update and Draw read it without the source lock.
int CSDKTileLayer::Configure(const CVBundle& bundle) {
  const int kind = BundleInt(bundle, "datasource");
  CVMutexGuard g(m_sourceLock);
  if (kind == 0) {
    m_nConfigured.store(m_source.Init(CVString(), CVString(), 0, 0));
  } else if (kind == 1) {
    const CVString url = BundleText(bundle, "url");
    const CVString root = BundleText(bundle, "tmpdataroot");
    m_nConfigured.store(url.IsEmpty() || root.IsEmpty()
                            ? 0
                            : m_source.Init(root, url, 1, BundleInt(bundle, "sdktiletmpmax")));
  }
  return m_nConfigured.load();
}

// The two levels are taken together or not at all: 2 to 18 is refused because the minimum must be
// above 2, and so is a maximum below the minimum. The bound is replaced in either case, and the
// result is 1 even when the levels were refused.
int CSDKTileLayer::SetRange(const CVBundle& bundle) {
  const int maxLevel = BundleInt(bundle, "maxlevel");
  const int minLevel = BundleInt(bundle, "minlevel");
  CVMutexGuard g(m_lock);
  if (minLevel > 2 && maxLevel >= minLevel) {
    m_fMaxLevel = static_cast<float>(maxLevel);
    m_fMinLevel = static_cast<float>(minLevel);
  }
  m_boundLeft = BundleInt(bundle, "rectl");
  m_boundTop = BundleInt(bundle, "rectt");
  m_boundRight = BundleInt(bundle, "rectr");
  m_boundBottom = BundleInt(bundle, "rectb");
  return 1;
}

int CSDKTileLayer::ClearCache() {
  CVMutexGuard g(m_sourceLock);
  return m_source.m_dataSet.CacheControl(1);
}

void CSDKTileLayer::GetRange(float* minLevel, float* maxLevel) {
  CVMutexGuard g(m_lock);
  if (minLevel) *minLevel = m_fMinLevel;
  if (maxLevel) *maxLevel = m_fMaxLevel;
}

CVRect CSDKTileLayer::GetBound() {
  CVMutexGuard g(m_lock);
  return CVRect(m_boundLeft, m_boundTop, m_boundRight, m_boundBottom);
}

int CSDKTileLayer::GetCacheSize() {
  CVMutexGuard g(m_sourceLock);
  return m_arrCache.GetSize();
}

int CSDKTileLayer::GetEnumerations() {
  CVMutexGuard g(m_sourceLock);
  return m_source.m_nEnumerations;
}

int CSDKTileLayer::GetSourceKind() {
  CVMutexGuard g(m_sourceLock);
  return m_source.m_nKind;
}

int CSDKTileLayer::CountReadyTiles(const CZVDBIDArray& ids) {
  CVMutexGuard g(m_sourceLock);
  int n = 0;
  for (int i = 0; i < ids.GetSize(); ++i) n += m_source.m_dataSet.IsTileReady(&ids[i]) ? 1 : 0;
  return n;
}

int CSDKTileLayer::DownloadsInFlight() {
  CVMutexGuard g(m_sourceLock);
  CZVDSTDataTMP& tmp = m_source.m_dataSet.GetTMP();
  int n = 0;
  for (int c = 0; c < tmp.GetClientCount(); ++c) n += tmp.GetClient(c)->IsInFlight() ? 1 : 0;
  return n;
}

// A view that only touches the bound's edge counts as empty, as does any view against a bound of
// zeros. The rectangle is written in both cases, so it may be used only when the result is true.
bool CSDKTileLayer::ClipViewToBound(const CMapStatus& status, CVRect* out) {
  const CVRect view = status.mapRound.GetBound();
  CVMutexGuard g(m_lock);
  out->left = std::max(view.left, m_boundLeft);
  out->right = std::min(view.right, m_boundRight);
  out->bottom = std::max(view.bottom, m_boundBottom);
  out->top = std::min(view.top, m_boundTop);
  return out->left < out->right && out->bottom < out->top;
}

int CSDKTileLayer::Update(const CMapStatus& status) {
  if (!m_nConfigured.load()) return 0;
  {
    // Tested before the update state is reset, so a change asked for while the level is out of
    // range is still waiting when it comes back in.
    CVMutexGuard g(m_lock);
    if (status.fLevel < m_fMinLevel || status.fLevel > m_fMaxLevel) return 0;
  }
  if (GetUpdateReason(status) == 0) return 0;
  SetUpdateState(0);
  CVMutexGuard g(m_sourceLock);
  auto* pending = static_cast<CSDKTileData*>(m_dataControl.GetBuffer(2));
  if (!pending) return 0;
  pending->Clear();
  CVRect clip;
  // Returning here or after QueryTiles leaves the pending buffer empty and uncommitted.
  if (!ClipViewToBound(status, &clip)) return 0;
  const tagMapQuadrangle quad = tagMapQuadrangle::FromRect(clip);
  const int level = static_cast<int>(std::lround(status.fLevel));
  if (!m_source.QueryTiles(level, quad, pending->m_arrIds, 1)) return 0;
  // Set before the two steps below, because CacheTile passes it on for each tile built: 6 ids
  // allow 12 cached tiles, 10 or more allow 20.
  m_nCacheLimit = std::min(2 * pending->m_arrIds.GetSize(), kSDKTileMaxCache);
  ReuseCachedTiles(pending);
  BuildNewTiles(pending);
  m_dataControl.CommitData();
  return 1;
}

void CSDKTileLayer::ReuseCachedTiles(CSDKTileData* data) {
  data->m_nMaxDrawLayers = std::max(data->m_nMaxDrawLayers, ReuseGridTiles(m_arrCache, data->m_arrIds, data->m_arrTiles));
}

// Fetches an entity for each id left in the list. An id is removed once its entity is found, so
// those that remain are still waiting for data: of A, B and C with only B missing, B stays. The
// index moves on only past such an id, since a removal slides the next one into its place.
void CSDKTileLayer::BuildNewTiles(CSDKTileData* data) {
  for (int i = 0; i < data->m_arrIds.GetSize();) {
    // A copy, because RemoveAt below takes the element out of the array.
    const CZVDBID id = data->m_arrIds[i];
    CZVDBEntiySet* set = m_source.GetEntities(&id, 1);
    if (!set) {
      ++i;
      continue;
    }
    data->m_arrIds.RemoveAt(i);
    const bool built = set->GetData().GetSize() == 0 || data->BuildTile(set);
    m_source.GetEntities(nullptr, 0);  // lets go of the entity
    // Memory ran out, so the remaining ids are not tried; Update still commits the tiles built so
    // far.
    if (!built) break;
  }
}

void CSDKTileLayer::CacheTile(GridDrawLayerMan* tile) { CacheGridTile(m_arrCache, tile, m_nCacheLimit); }

int CSDKTileLayer::Draw(const CMapStatus& status, int) {
  if (!m_nConfigured.load() || !IsShown()) return 0;
  {
    CVMutexGuard g(m_lock);
    if (status.fLevel < m_fMinLevel || status.fLevel > m_fMaxLevel) return 0;
  }
  int wait = 0;
  auto* front = static_cast<CSDKTileData*>(m_dataControl.GetFrontData(&status, &wait));
  if (!front) return wait;
  // Applied once for all tiles, tilt outside rotation; DrawTileImages then adds and pops a shift
  // for each image.
  glRotatef(status.fOverlooking, 1, 0, 0);
  glRotatef(status.fRotation, 0, 0, 1);
  ForEachGridImageObject(front->m_arrTiles, front->m_nMaxDrawLayers,
                         [&](GridDrawLayerMan* tile, GridDrawObj* obj) { DrawTileImages(tile, obj, status); });
  return wait;
}

// The tile's lower left corner is placed relative to the view centre in pixels: at level 16 the
// scale is 4, so a tile 1024 units to the right starts 256 pixels from the centre. An image
// without a texture is skipped and the others are still drawn.
void CSDKTileLayer::DrawTileImages(GridDrawLayerMan* tile, GridDrawObj* obj, const CMapStatus& status) {
  const double scale = std::pow(2.0, 18.0 - status.fLevel);
  const CVRect& r = tile->m_id.m_rectBound;
  // 256 pixels when the view is at the tile's own level, about 362 for a level 16 tile seen at
  // 16.5.
  const float side = static_cast<float>(256.0 * std::pow(2.0, status.fLevel - tile->m_id.m_cDataLevel));
  static const float kCoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  for (int i = 0; i < obj->m_arrImages.GetSize(); ++i) {
    tagGridImage* image = obj->m_arrImages[i];
    tagTextureEntry* e = GridImageTexture(this, image);
    if (!e) continue;
    const float x = image->x;
    const float y = image->y;
    // Same corner order as kCoords, starting at the lower left. The lower corners take 1 as their
    // vertical coordinate, which puts the image's first row at the top.
    const float corners[12] = {x, y, 0, x, y + side, 0, x + side, y + side, 0, x + side, y, 0};
    glPushMatrix();
    glTranslatef(static_cast<float>((r.left - status.ptCenter.x) / scale),
                 static_cast<float>((r.bottom - status.ptCenter.y) / scale), 0);
    _zenmo_vi::BGLDrawTexturedFan(e->nTextureName, corners, kCoords, 4, 0, 1.0f);
    glPopMatrix();
  }
}

VRESULT CreateSDKTileLayer(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CSDKTileLayer>(kSDKTileInterface, interfaceName, out);
}

}  // namespace _zenmo_framework
