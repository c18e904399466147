/*
 * Keeps traffic entities in a list ordered newest first, under one mutex. Add puts entities at the
 * front and drops from the back, while Find walks from the front, so an id added twice yields its
 * newer entity.
 */
#include "mapkit/engine/traffic/ZVIDCache.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

CZVIDCache::CZVIDCache() { m_mutex.Create(); }

CZVIDCache::~CZVIDCache() { Clear(); }

int CZVIDCache::SetCapacity(int capacity) {
  CVMutexGuard g(m_mutex);
  m_nCapacity = capacity;
  return 1;
}

int CZVIDCache::Add(const CZVDBID& id, std::shared_ptr<CZVDBEntiy> entity) {
  CVMutexGuard g(m_mutex);
  if (!entity || m_nCapacity < 1) return 0;
  // Checked before the insertion: capacity + 1 elements stay.
  if (static_cast<int64_t>(m_elements.size()) > m_nCapacity) m_elements.pop_back();
  // With a capacity of 2 the list grows to 3; the fourth Add pops one above and ends at 3 again.
  m_elements.push_front(CZVIDCacheElement{id, std::move(entity)});
  return 1;
}

std::shared_ptr<CZVDBEntiy> CZVIDCache::Find(const CZVDBID& id) {
  CVMutexGuard g(m_mutex);
  for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
    if (!(it->m_id == id)) continue;
    if (it->m_pEntity) return it->m_pEntity;
    m_elements.erase(it);
    return nullptr;
  }
  return nullptr;
}

int CZVIDCache::Contains(const CZVDBID& id) { return Find(id) ? 1 : 0; }

int CZVIDCache::Clear() {
  CVMutexGuard g(m_mutex);
  m_elements.clear();
  return 1;
}

int CZVIDCache::GetCount() {
  CVMutexGuard g(m_mutex);
  return static_cast<int>(m_elements.size());
}

}  // namespace _zenmo_framework
