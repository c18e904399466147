// The custom tile dataset of the SDK tile layers: tiles from the
// application's callback (kind 0) or from a URL template (kind 1), kept
// decoded in a small least-recently-used memory cache.
#pragma once

#include <memory>
#include <vector>

#include "mapkit/engine/vdata/ZVDSTDataTMP.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

using CZVDBEntiyPtr = std::shared_ptr<CZVDBEntiy>;

// The application's tile source: fills "imagedata" of the request with a
// malloc'ed 256 x 256 RGBA8 bitmap (premultiplied) and returns non-zero.
using ZVDSTTileCallback = int (*)(_zenmo_vi::CVBundle* request, void* context, int* status);

class CZVDSTCacheElement {
 public:
  virtual ~CZVDSTCacheElement() = default;
  CZVDBID m_id;
  CZVDBEntiyPtr m_pEntity;
};

// Least recently used, locked; entities are shared, so one handed out
// stays valid after its eviction or a Clear on another thread.
class CZVDSTCache {
 public:
  CZVDSTCache();
  virtual ~CZVDSTCache() = default;
  int SetMaxCount(int n);
  int Clear();
  int Add(const CZVDBID& id, CZVDBEntiyPtr entity);
  CZVDBEntiyPtr Find(const CZVDBID& id);
  int GetCount();

 private:
  int m_nMaxCount = 0;
  std::vector<CZVDSTCacheElement> m_arr;  // oldest first
  _zenmo_vi::CVMutex m_lock;
};

class CZVDSTDataSet {
 public:
  CZVDSTDataSet() = default;
  virtual ~CZVDSTDataSet() = default;
  CZVDSTDataSet(const CZVDSTDataSet&) = delete;
  CZVDSTDataSet& operator=(const CZVDSTDataSet&) = delete;

  int Init(const CVString& folder, int kind, const CVString& urlTemplate, int spare, int cacheCount, int storeMode,
           int storeParam, int tmpMax);
  void SetTileCallback(ZVDSTTileCallback callback) { m_pCallback = callback; }
  void SetTileCallbackContext(void* context) { m_pContext = context; }
  int CacheControl(int op);
  int RequestTiles(CZVDBID** ids, int count);
  int IsTileReady(const CZVDBID* id);
  CZVDBEntiyPtr GetTileData(const CZVDBID* id);
  void Release();

  CZVDSTDataTMP& GetTMP() { return m_tmp; }
  CZVDSTCache& GetCache() { return m_cache; }

 private:
  CZVDBEntiy* FromCallback(const CZVDBID& id);

  CZVDSTDataTMP m_tmp;
  CZVDSTCache m_cache;
  int m_nKind = 0;
  ZVDSTTileCallback m_pCallback = nullptr;
  void* m_pContext = nullptr;
};

// Undoes premultiplied alpha in place: colour x 255 / alpha, at most 255;
// pixels of alpha 0 stay.
void UnpremultiplyRGBA(unsigned char* pixels, int count);

}  // namespace _zenmo_framework
