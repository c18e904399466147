// Hot cities (DVHotcity.cfg) and the operation list (DVOperation.cfg).
#pragma once

#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"

namespace _zenmo_framework {

// Load and Update replace the list under the mutex, so a reference from GetCities can change its
// contents as soon as the caller lets go of the lock.
class CZVDCHotcity {
 public:
  CZVDCHotcity();
  virtual ~CZVDCHotcity();
  CZVDCHotcity(const CZVDCHotcity&) = delete;
  CZVDCHotcity& operator=(const CZVDCHotcity&) = delete;

  void Clear();
  int Load(const CVString& folder);
  const CVString& GetFolder() const { return m_strFolder; }
  int GetMission(CZVDBMission& mission) const;
  // Callers hold GetMutex() around the call and their copy of the list.
  CVArray<CZVDCDirectoryRecord>& GetCities() { return m_arrCities; }
  int Update();

  CVMutex& GetMutex() { return m_mutex; }
  int GetFormatVersion() const { return m_nFver; }
  int GetDataVersion() const { return m_nDver; }

 private:
  int m_nFver = 0;
  // Sent as a decimal in the mission URL; 0 after Clear, which stands for having no list yet.
  int m_nDver = 0;
  CVString m_strFolder;
  CVArray<CZVDCDirectoryRecord> m_arrCities;
  CVMutex m_mutex;
};

// Kept only when both fields could be read. IsCityOpen accepts 1 alone as open, not just any
// nonzero value.
struct CZVDCOperationRecord {
  int m_nCityId = 0;
  int m_nOpen = 0;
};

class CZVDCOperation {
 public:
  CZVDCOperation();
  virtual ~CZVDCOperation();
  CZVDCOperation(const CZVDCOperation&) = delete;
  CZVDCOperation& operator=(const CZVDCOperation&) = delete;

  void Clear();
  int Load(const CVString& folder);
  const CVString& GetFolder() const { return m_strFolder; }
  int Update();
  int GetMission(CZVDBMission& mission);
  int GetDeadTime();
  int IsCityOpen(int cityId);

  int GetFormatVersion() const { return m_nFver; }
  int GetDataVersion() const { return m_nDver; }
  int GetRecordCount() const { return m_arrRecords.GetSize(); }

 private:
  // The caller holds m_mutex and has called Clear first, because records are appended to the
  // array.
  int LoadLocked();

  int m_nFver = 0;
  int m_nDver = 0;
  CVString m_strFolder;
  CVArray<CZVDCOperationRecord> m_arrRecords;
  // Stays at 600 until a file supplies its own deadtime; GetDeadTime returns it multiplied by 60.
  int m_nDeadTime = 600;
  CVMutex m_mutex;
};

}  // namespace _zenmo_framework
