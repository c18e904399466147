// The city directory (DVDirectory.cfg, the tree of all cities) and the list
// of cities with an offline search package (DVSDirectory.cfg).
#pragma once

#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVMapPtrToPtr;
using _zenmo_vi::CVRect;

// The data kinds of a city query.
enum { kCityKindMap = 1, kCityKindTraffic = 16, kCityKindSatellite = 256, kCityKindOther = 0x100000 };

class CZVDCDirectoryRecord {
 public:
  CZVDCDirectoryRecord() = default;
  CZVDCDirectoryRecord(const CZVDCDirectoryRecord& other);
  CZVDCDirectoryRecord& operator=(const CZVDCDirectoryRecord& other);
  virtual ~CZVDCDirectoryRecord();

  void Reset();
  // 1 when every required key was read; children that fail are dropped.
  int Parse(const _zenmo_vi::cJSON* obj);
  // Appends a copy of every record of the subtree without children.
  int CollectLeaves(CVArray<CZVDCDirectoryRecord>* out) const;

  int m_nId = 0;
  CVString m_strName;
  CVString m_strPinyin;
  CVString m_strHead;
  int m_nLevel = 0;
  int m_nX = 0;
  int m_nY = 0;
  int m_nVersion = 0;
  int m_nMapSize = -1;
  int m_nLeft = 0;
  int m_nTop = 0;
  int m_nRight = 0;
  int m_nBottom = 0;
  int m_nTraffic = 0;
  int m_nSatellite = 0;
  int m_nClass = -1;
  int m_nDataType = 0;
  int m_nSecondVersion = 0;
  int m_nSecondSize = 0;
  int m_nBackupVersion = 0;
  int m_nLabelVersion = 0;
  CVArray<CZVDCDirectoryRecord*> m_arrChildren;
};

struct CZVDCSDirectoryRecord {
  int m_nId = 0;
  int m_nVersion = 0;
  int m_nSearchSize = -1;
};

class CZVDCDirectory {
 public:
  CZVDCDirectory();
  virtual ~CZVDCDirectory();
  CZVDCDirectory(const CZVDCDirectory&) = delete;
  CZVDCDirectory& operator=(const CZVDCDirectory&) = delete;

  int Load(const CVString& folder);
  const CVString& GetFolder() const { return m_strFolder; }
  int LoadSDirectory();
  void Clear();
  void ClearSDirectory();

  int GetDirectoryMission(CZVDBMission& mission) const;
  int GetSDirectoryMission(CZVDBMission& mission) const;

  CZVDCDirectoryRecord* FindCity(int id);
  CZVDCDirectoryRecord* FindCityByName(const CVString& name);
  CZVDCSDirectoryRecord* FindSCity(int id);

  // Callers hold GetMutex() around these two and the use of their results.
  CVArray<CZVDCDirectoryRecord>& SearchCities(const CVString& text);
  int QueryCities(int kind, int level, const CVRect* rect, CVArray<CZVDCDirectoryRecord*>& out);

  int HasTraffic(int level, const CVRect* rect);
  int HasSatellite(int level, const CVRect* rect);
  int HasMapData(int level, const CVRect* rect);
  int CollectMapCities(int level, const CVRect* rect, CVArray<CZVDCDirectoryRecord*>& out);

  int UpdateDirectory();
  int UpdateSDirectory();

  CVMutex& GetMutex() { return m_mutex; }
  int GetFormatVersion() const { return m_nFver; }
  int GetDataVersion() const { return m_nDver; }
  int GetSFormatVersion() const { return m_nSFver; }
  int GetSDataVersion() const { return m_nSDver; }
  const CVArray<CZVDCDirectoryRecord>& GetCities() const { return m_arrCities; }
  int GetSCityCount() const { return static_cast<int>(m_mapSCities.GetCount()); }

 private:
  int LoadLocked();
  int LoadSDirectoryLocked();
  int Install(const char* name, bool sdir);

  int m_nFver = 0;
  int m_nDver = 0;
  CVString m_strFolder;
  CVArray<CZVDCDirectoryRecord> m_arrCities;
  int m_nSFver = 0;
  int m_nSDver = 0;
  CVMapPtrToPtr m_mapSCities;
  CVString m_strLastSearch;
  CVArray<CZVDCDirectoryRecord> m_arrSearchResult;
  CVMutex m_mutex;
};

// A city list file (DVDirectory.cfg, DVHotcity.cfg): fver, dver and cities.
// Returns 1 for a missing file, 0 for a damaged or rejected one.
int ZVDCLoadCityList(const CVString& path, int& fver, int& dver, CVArray<CZVDCDirectoryRecord>& cities);

}  // namespace _zenmo_framework
