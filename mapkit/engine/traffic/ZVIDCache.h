// The bounded owner of the traffic entities handed out by the traffic
// dataset: newest first, at most capacity + 1 kept, the oldest dropped one per
// Add. Entities are shared: one the engine's caller still holds outlives its
// eviction.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBID.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

struct CZVIDCacheElement {
  CZVDBID m_id;
  std::shared_ptr<CZVDBEntiy> m_pEntity;
};

class CZVIDCache {
 public:
  CZVIDCache();
  virtual ~CZVIDCache();
  CZVIDCache(const CZVIDCache&) = delete;
  CZVIDCache& operator=(const CZVIDCache&) = delete;

  int SetCapacity(int capacity);
  // 1 when taken; 0 for a null entity or a capacity below 1 (the caller
  // keeps it).
  int Add(const CZVDBID& id, std::shared_ptr<CZVDBEntiy> entity);
  // The newest element's entity for the id, or null.
  std::shared_ptr<CZVDBEntiy> Find(const CZVDBID& id);
  int Contains(const CZVDBID& id);
  int Clear();

  int GetCount();
  int GetCapacity() const { return m_nCapacity; }
  _zenmo_vi::CVMutex& GetMutex() { return m_mutex; }

 private:
  int m_nCapacity = 0;
  std::list<CZVIDCacheElement> m_elements;
  _zenmo_vi::CVMutex m_mutex;
};

}  // namespace _zenmo_framework
