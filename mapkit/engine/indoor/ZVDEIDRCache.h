// The small least-recently-used cache of the indoor data side, keyed by
// tile identifiers. Objects are shared: one a caller still holds outlives
// its eviction or Clear; one nobody holds dies then. Every operation takes
// the cache's lock: the data thread reads while commands clear from others.
#pragma once

#include <memory>
#include <mutex>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/engine/vdata/ZVDBID.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

class CZVDEIDRCacheElement {
 public:
  CZVDEIDRCacheElement() = default;
  CZVDEIDRCacheElement(const CZVDEIDRCacheElement&) = default;
  CZVDEIDRCacheElement& operator=(const CZVDEIDRCacheElement&) = default;
  virtual ~CZVDEIDRCacheElement() = default;

  CZVDBID m_id;
  std::shared_ptr<CZVDBBase> m_pObj;
};

class CZVDEIDRCache {
 public:
  CZVDEIDRCache();
  CZVDEIDRCache(const CZVDEIDRCache&) = delete;
  CZVDEIDRCache& operator=(const CZVDEIDRCache&) = delete;
  virtual ~CZVDEIDRCache();

  // Clear, then set the capacity; 1.
  int Init(int capacity);
  // Drops every element; 1.
  int Clear();
  // Newest to oldest; a hit becomes the newest. Null when absent.
  std::shared_ptr<CZVDBBase> Get(const CZVDBID* key);
  // Appends as the newest, then evicts the oldest other object when over
  // capacity. 0 for a null key or object or a capacity below 1.
  int Put(const CZVDBID* key, std::shared_ptr<CZVDBBase> obj);
  int GetCount() const;
  int GetCapacity() const { return m_nCapacity; }

 private:
  mutable std::mutex m_lock;
  int m_nCapacity = 0;
  _zenmo_vi::CVArray<CZVDEIDRCacheElement> m_arrElements;
};

}  // namespace _zenmo_framework
