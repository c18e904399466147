// The user's offline city packages (DVUserdat.cfg): one record per city with
// a local and a server half, the package files that belong to it, loading
// with its two recovery paths, progress and download missions.
#pragma once

#include <string>

#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"

namespace _zenmo_framework {

class CZVDCUserdatElement {
 public:
  CZVDCUserdatElement() = default;
  CZVDCUserdatElement(const CZVDCUserdatElement&) = default;
  CZVDCUserdatElement& operator=(const CZVDCUserdatElement&) = default;
  virtual ~CZVDCUserdatElement() = default;

  int m_nCityId = 0;
  int m_nControl = 0;
  int m_nForce = 0;
  int m_nNote = 0;
  int m_nSubnote = 0;
  CVString m_strName;
  CVString m_strPinyin;
  CVString m_strHead;
  int m_nLevel = 0;
  int m_nX = 0;
  int m_nY = 0;
  int m_nMapVersion = 0;
  int m_nMapSize = 0;
  int m_nMapDownloadSize = 0;
  int m_nMapDownloaded = 0;
  int m_nRatio = 0;
  int m_nMapUpdate = 0;
  int m_nStatus = -1;
  int m_nDataType = 0;
  int m_nCombinedVersion = 0;
  int m_nCombinedSize = 0;
  CVString m_strCombinedFolder;
  int m_nSearchVersion = 0;
  int m_nSearchSize = 0;
  int m_nSearchDownloadSize = 0;
  int m_nSearchDownloaded = 0;
  int m_nSearchUpdate = 0;
};

enum { kUserdatFormat = 2000 };

class CZVDCUserdatRecord {
 public:
  CZVDCUserdatRecord() = default;
  CZVDCUserdatRecord(const CZVDCUserdatRecord&) = default;
  CZVDCUserdatRecord& operator=(const CZVDCUserdatRecord&) = default;
  virtual ~CZVDCUserdatRecord() = default;

  // 1 when every required key was there with its type and the local pinyin
  // is a plain file name.
  int ReadJson(const _zenmo_vi::cJSON* obj);
  // Appends the record text (code page 0); returns its length, 0 for a
  // format other than 2000 (such records are left out of the file).
  int WriteJson(std::string& out) const;
  void UpdateProgress(const CZVDBMission& mission, int total);
  int GetMapMission(CZVDBMission& mission, int format, int kind) const;
  int GetSearchMission(CZVDBMission& mission) const;
  int RefreshState();
  int RemoveFiles(const CVString& folder, int format) const;
  void GetUpdateSize(int& total, int& downloadSize) const;
  int GetMapUpdateMission(CVArray<CZVDBMission>& missions) const;

  CZVDCUserdatElement m_local;
  CZVDCUserdatElement m_server;
  CVRect m_rcBound;
  int m_nFormat = kUserdatFormat;
  int m_nSearchFormat = 0;
};

// Whether a pinyin can name files: not empty, no "/", "\" or NUL, not "."
// or "..".
bool ZVDCIsPlainFileName(const CVString& name);

class CZVDCUserdat {
 public:
  CZVDCUserdat();
  virtual ~CZVDCUserdat();
  CZVDCUserdat(const CZVDCUserdat&) = delete;
  CZVDCUserdat& operator=(const CZVDCUserdat&) = delete;

  int Load(const CVString& vmpFolder, const CVString& cfgFolder);
  int Save();
  CZVDCUserdatRecord* FindById(int cityId);
  CZVDCUserdatRecord* FindByName(const CVString& name);
  int Remove(int cityId, int deleteFiles);
  int RemoveByName(const CVString& pinyin, int deleteFiles);
  int RemoveAll();
  void Clear();
  int PauseAll();
  int GetTotalSize() const;
  int GetCityIdLists(CVString& ids, CVString& versions, CVString& searchVersions, CVString& dataTypes) const;
  int QueryCitiesInRect(unsigned level, const CVRect* rect, int kind, CVArray<CVString>& names) const;
  void MoveFromOldFolder(const CVString& oldFolder);
  int RebuildFromPackages(const CVString& cfgFolder);

  CVMutex& GetMutex() { return m_mutex; }
  const CVString& GetFolder() const { return m_strFolder; }
  CVArray<CZVDCUserdatRecord>& GetRecords() { return m_arrRecords; }

 private:
  int RemoveAt(int index, int deleteFiles);

  CVMutex m_mutex;
  CVString m_strFolder;
  CVArray<CZVDCUserdatRecord> m_arrRecords;
};

// The digest a package header names: MD5 of the body from byte 32, or of
// three 204,800-byte samples for a body above 1 MiB. Empty on a short read.
std::string ZVDCPackageDigest(const CVString& path);

}  // namespace _zenmo_framework
