/*
 * Serves decoded tiles from a small memory cache and, on a miss, from the source chosen at Init:
 * the application's callback for kind 0, the downloader's store for kind 1. GetTileData starts no
 * download, so for kind 1 RequestTiles must have brought the bytes into the store beforehand. A
 * tile found there is decoded, cached and shared with the caller. Init has to come first, because
 * the cache holds nothing until it has a maximum count.
 */
#include "mapkit/engine/vdata/ZVDSTDataSet.h"

#include <cstdlib>
#include <cstring>

#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/vdata/ZVDDDataTMP.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::VStr16;

namespace {

constexpr int kTileSide = 256;
constexpr int kTileBytes = kTileSide * kTileSide * 4;

void SyncLog(const char* text, const CZVDBID& id) {
  CVString line(text);
  CVString tail;
  tail.Format(VStr16(u"%d_%d_%d"), id.m_cLevel, id.m_nGridX, id.m_nGridY);
  line += tail;
  CAppMan::DownloaderLog(line);
}

}  // namespace

void UnpremultiplyRGBA(unsigned char* pixels, int count) {
  if (!pixels) return;
  for (int i = 0; i < count; ++i) {
    unsigned char* p = pixels + 4 * i;
    const unsigned a = p[3];
    // Alpha 0 has no colour to recover and would divide by zero.
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      // The division rounds down: colour 64 at alpha 128 gives 16320 / 128 = 127. A colour above
      // its alpha would overflow the byte, so 200 at alpha 100 gives 510 and is held at 255.
      const unsigned v = p[c] * 255u / a;
      p[c] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
}

// ---- memory cache ----

CZVDSTCache::CZVDSTCache() { m_lock.Create(); }

int CZVDSTCache::SetMaxCount(int n) {
  CVMutexGuard g(m_lock);
  m_arr.clear();
  m_nMaxCount = n;
  return 1;
}

int CZVDSTCache::Clear() {
  CVMutexGuard g(m_lock);
  m_arr.clear();
  return 1;
}

// Does not look for an entry of the same id; Find searches from the newest end, so the later entry
// wins. With a maximum below 1 nothing is kept, and the caller's entity stays usable.
int CZVDSTCache::Add(const CZVDBID& id, CZVDBEntiyPtr entity) {
  if (!entity) return 0;
  CVMutexGuard g(m_lock);
  if (m_nMaxCount < 1) return 0;
  m_arr.push_back(CZVDSTCacheElement());
  m_arr.back().m_id = id;
  m_arr.back().m_pEntity = entity;
  // One entry came in, so dropping one restores the limit. The search runs from the oldest and
  // passes over entries that share the new entity.
  if (static_cast<int>(m_arr.size()) > m_nMaxCount) {
    for (size_t i = 0; i + 1 < m_arr.size(); ++i) {
      if (m_arr[i].m_pEntity && m_arr[i].m_pEntity != entity) {
        m_arr.erase(m_arr.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return 1;
}

CZVDBEntiyPtr CZVDSTCache::Find(const CZVDBID& id) {
  CVMutexGuard g(m_lock);
  for (size_t i = m_arr.size(); i-- > 0;) {
    if (!(m_arr[i].m_id == id)) continue;
    CZVDBEntiyPtr e = m_arr[i].m_pEntity;
    // A hit moves to the newest end, which makes the front of the array the next to be evicted.
    // The element is copied before the erase, as erasing shifts the array.
    if (i + 1 != m_arr.size()) {
      CZVDSTCacheElement moved = m_arr[i];
      m_arr.erase(m_arr.begin() + static_cast<std::ptrdiff_t>(i));
      m_arr.push_back(moved);
    }
    return e;
  }
  return nullptr;
}

int CZVDSTCache::GetCount() {
  CVMutexGuard g(m_lock);
  return static_cast<int>(m_arr.size());
}

// ---- dataset ----

int CZVDSTDataSet::Init(const CVString& folder, int kind, const CVString& urlTemplate, int spare, int cacheCount,
                        int storeMode, int storeParam, int tmpMax) {
  if (kind == 1 && folder.IsEmpty()) return 0;
  if (spare < 0 || cacheCount < 0) return 0;
  // The old downloader stops before the cache is emptied and resized, so a repeated Init starts
  // without the previous source's tiles.
  m_tmp.Release();
  m_cache.Clear();
  m_cache.SetMaxCount(cacheCount);
  m_nKind = kind;
  if (kind != 1) return 1;
  if (!m_tmp.Init(folder, urlTemplate, &m_cache, storeMode, storeParam, tmpMax)) {
    m_tmp.Release();
    m_cache.Clear();
    return 0;
  }
  return 1;
}

int CZVDSTDataSet::CacheControl(int op) { return m_nKind == 1 ? m_tmp.CacheControl(op) : 0; }

int CZVDSTDataSet::RequestTiles(CZVDBID** ids, int count) { return m_tmp.RequestTiles(ids, count); }

int CZVDSTDataSet::IsTileReady(const CZVDBID* id) {
  if (!id) return 0;
  // The lookup also counts as a use and renews the tile's place in the cache.
  if (m_cache.Find(*id)) return 1;
  return m_nKind == 1 ? m_tmp.IsInStore(id) : 0;
}

CZVDBEntiyPtr CZVDSTDataSet::GetTileData(const CZVDBID* id) {
  if (!id) return nullptr;
  if (CZVDBEntiyPtr e = m_cache.Find(*id)) return e;
  CZVDBEntiy* raw = nullptr;
  if (m_nKind == 0)
    raw = FromCallback(*id);
  else if (m_nKind == 1)
    raw = m_tmp.ReadEntity(id);
  if (!raw) return nullptr;
  CZVDBEntiyPtr e(raw);
  m_cache.Add(*id, e);
  return e;
}

CZVDBEntiy* CZVDSTDataSet::FromCallback(const CZVDBID& id) {
  if (!m_pCallback) return nullptr;
  SyncLog("get sync tile data begin: (zoom_x_y) = ", id);
  CVBundle request;
  request.SetInt(CVString("x"), id.m_nGridX);
  request.SetInt(CVString("y"), id.m_nGridY);
  request.SetInt(CVString("zoom"), id.m_cLevel);
  int status = 23;
  const int answered = m_pCallback(&request, m_pContext, &status);
  auto* given = static_cast<unsigned char*>(request.GetHandle(CVString("imagedata")));
  if (!answered) {
    // A buffer handed over with a refusal is still the dataset's to free.
    std::free(given);
    return nullptr;
  }
  if (!given) {
    SyncLog("get sync tile data failed: (zoom_x_y) = ", id);
    return nullptr;
  }
  // The callback's buffer comes from malloc; the entity keeps a CVMem block.
  auto* pixels = static_cast<unsigned char*>(CVMem::Allocate(kTileBytes, __FILE__, __LINE__));
  if (!pixels) {
    std::free(given);
    return nullptr;
  }
  // The callback's bitmap must hold at least 256 x 256 x 4 = 262144 bytes; its size is not passed
  // along.
  std::memcpy(pixels, given, kTileBytes);
  std::free(given);
  UnpremultiplyRGBA(pixels, kTileSide * kTileSide);
  CZVDBEntiy* e = NewImageTileEntity(id, pixels, kTileBytes, kTileSide, kTileSide);
  if (e) SyncLog("get sync tile data success: (zoom_x_y) = ", id);
  return e;
}

void CZVDSTDataSet::Release() {
  m_tmp.Release();
  m_cache.Clear();
}

}  // namespace _zenmo_framework
