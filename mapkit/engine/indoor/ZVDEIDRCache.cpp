/*
 * Keeps shared objects in one array ordered from oldest to newest use. Put appends, Get moves a
 * hit to the end, and eviction searches from the front, so position alone records age.
 */
#include "mapkit/engine/indoor/ZVDEIDRCache.h"

namespace _zenmo_framework {

CZVDEIDRCache::CZVDEIDRCache() { m_arrElements.SetSize(0, 16); }

CZVDEIDRCache::~CZVDEIDRCache() { Clear(); }

int CZVDEIDRCache::GetCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_arrElements.GetSize();
}

int CZVDEIDRCache::Init(int capacity) {
  // Clear takes m_lock itself and std::mutex does not nest, so this must come before the guard
  // below.
  Clear();
  std::lock_guard<std::mutex> g(m_lock);
  m_nCapacity = capacity;
  return 1;
}

int CZVDEIDRCache::Clear() {
  // Objects die outside the lock.
  _zenmo_vi::CVArray<CZVDEIDRCacheElement> dropped;
  // Declared after dropped, so the lock is released before the copies are destroyed.
  std::lock_guard<std::mutex> g(m_lock);
  dropped.Copy(m_arrElements);
  m_arrElements.SetSize(0, 16);
  return 1;
}

std::shared_ptr<CZVDBBase> CZVDEIDRCache::Get(const CZVDBID* key) {
  if (!key) return nullptr;
  std::lock_guard<std::mutex> g(m_lock);
  const int n = m_arrElements.GetSize();
  // Put does not look for an older entry under the same key; searching from the end finds the
  // latest one.
  for (int i = n - 1; i >= 0; --i) {
    if (!(m_arrElements[i].m_id == *key)) continue;
    std::shared_ptr<CZVDBBase> obj = m_arrElements[i].m_pObj;
    if (i != n - 1) {
      CZVDEIDRCacheElement moved = m_arrElements[i];
      m_arrElements.RemoveAt(i);
      m_arrElements.Add(moved);
    }
    return obj;
  }
  return nullptr;
}

int CZVDEIDRCache::Put(const CZVDBID* key, std::shared_ptr<CZVDBBase> obj) {
  if (!key || !obj) return 0;
  std::shared_ptr<CZVDBBase> evicted;  // dies after the lock is released
  std::lock_guard<std::mutex> g(m_lock);
  if (m_nCapacity < 1) return 0;
  CZVDEIDRCacheElement e;
  e.m_id = *key;
  e.m_pObj = obj;
  const int before = m_arrElements.GetSize();
  m_arrElements.Add(e);
  if (m_arrElements.GetSize() == before) return 0;
  if (m_arrElements.GetSize() > m_nCapacity) {
    for (int i = 0; i < m_arrElements.GetSize(); ++i) {
      const std::shared_ptr<CZVDBBase>& o = m_arrElements[i].m_pObj;
      // Passes over the object just added, even under another key, so Put does not evict what it
      // was given.
      if (o && o != obj) {
        evicted = o;
        m_arrElements.RemoveAt(i);
        break;
      }
    }
  }
  return 1;
}

}  // namespace _zenmo_framework
