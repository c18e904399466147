// A table of live allocations with their sizes and origins.
#pragma once

namespace _zenmo_vi {

struct tagVLeakInfo {
  void* pAddress;
  int nSize;
  const char* pszFile;
  int nLine;
};

// No lock: its owner serialises access.
class CVLeakInfoManager {
 public:
  CVLeakInfoManager() = default;
  virtual ~CVLeakInfoManager();
  CVLeakInfoManager(const CVLeakInfoManager&) = delete;
  CVLeakInfoManager& operator=(const CVLeakInfoManager&) = delete;

  // 0 for a null address; 1 when recorded or already present.
  int AddLeakInfo(void* address, int size, const char* file, int line);
  // 0 for null or an unknown address.
  int RemoveLeakInfo(void* address);
  // 1 when there are records.
  int GetLeakInfo(tagVLeakInfo** records, int* count, int* peakBytes);

 private:
  int m_nGrowBy = 64;
  tagVLeakInfo* m_pRecords = nullptr;
  int m_nCapacity = 0;
  int m_nCount = 0;
  int m_nPeakBytes = 0;
  int m_nCurrentBytes = 0;
};

}  // namespace _zenmo_vi
