/*
 * Keeps allocation records in a growing array, in the order they were added, with running byte
 * totals. Adding and removing both search it by address; the current total follows both, while the
 * peak never falls.
 */
#include "mapkit/vi/vos/VLeakInfo.h"

#include <cstring>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

CVLeakInfoManager::~CVLeakInfoManager() { CVMem::Deallocate(m_pRecords); }

int CVLeakInfoManager::AddLeakInfo(void* address, int size, const char* file, int line) {
  if (!address) return 0;
  if (m_nCount >= m_nCapacity) {
    const int capacity = m_nCapacity + m_nGrowBy;
    auto* grown = static_cast<tagVLeakInfo*>(
        CVMem::Allocate(capacity * static_cast<int>(sizeof(tagVLeakInfo)), __FILE__, __LINE__));
    // On failure the old table is still in place and valid.
    if (!grown) return 0;
    if (m_nCount) std::memcpy(grown, m_pRecords, m_nCount * sizeof(tagVLeakInfo));
    CVMem::Deallocate(m_pRecords);
    m_pRecords = grown;
    m_nCapacity = capacity;
  }
  // A known address keeps its first record, and the new size is not counted.
  for (int i = 0; i < m_nCount; ++i)
    if (m_pRecords[i].pAddress == address) return 1;
  m_pRecords[m_nCount++] = tagVLeakInfo{address, size, file, line};
  m_nCurrentBytes += size;
  if (m_nCurrentBytes > m_nPeakBytes) m_nPeakBytes = m_nCurrentBytes;
  return 1;
}

int CVLeakInfoManager::RemoveLeakInfo(void* address) {
  if (!address) return 0;
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pRecords[i].pAddress != address) continue;
    m_nCurrentBytes -= m_pRecords[i].nSize;
    std::memmove(m_pRecords + i, m_pRecords + i + 1, (m_nCount - i - 1) * sizeof(tagVLeakInfo));
    --m_nCount;
    return 1;
  }
  return 0;
}

int CVLeakInfoManager::GetLeakInfo(tagVLeakInfo** records, int* count, int* peakBytes) {
  // Hands out the internal table itself, so the pointer lasts only until an add enlarges the table
  // or the manager is destroyed.
  if (records) *records = m_pRecords;
  if (count) *count = m_nCount;
  if (peakBytes) *peakBytes = m_nPeakBytes;
  return m_nCount > 0 && m_pRecords ? 1 : 0;
}

}  // namespace _zenmo_vi
