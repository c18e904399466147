#include "mapkit/engine/indoor/ZVDEIDRCache.h"

namespace _zenmo_framework {

CZVDEIDRCache::CZVDEIDRCache() { m_arrElements.SetSize(0, 16); }

CZVDEIDRCache::~CZVDEIDRCache() { Clear(); }

int CZVDEIDRCache::Init(int capacity) {
  Clear();
  m_nCapacity = capacity;
  return 1;
}

int CZVDEIDRCache::Clear() {
  m_arrElements.SetSize(0, 16);
  return 1;
}

std::shared_ptr<CZVDBBase> CZVDEIDRCache::Get(const CZVDBID* key) {
  if (!key) return nullptr;
  const int n = m_arrElements.GetSize();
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
  if (!key || !obj || m_nCapacity < 1) return 0;
  CZVDEIDRCacheElement e;
  e.m_id = *key;
  e.m_pObj = obj;
  const int before = m_arrElements.GetSize();
  m_arrElements.Add(e);
  if (m_arrElements.GetSize() == before) return 0;
  if (m_arrElements.GetSize() > m_nCapacity) {
    for (int i = 0; i < m_arrElements.GetSize(); ++i) {
      const std::shared_ptr<CZVDBBase>& o = m_arrElements[i].m_pObj;
      if (o && o != obj) {
        m_arrElements.RemoveAt(i);
        break;
      }
    }
  }
  return 1;
}

}  // namespace _zenmo_framework
