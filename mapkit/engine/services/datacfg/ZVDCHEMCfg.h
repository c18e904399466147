// The heat-map cities (DVHotMap.cfg) with the server's data block, and the
// Wi-Fi log of city ids (DVWifilog.cfg).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

class CZVDCHEMCfgRecord {
 public:
  CZVDCHEMCfgRecord() = default;
  CZVDCHEMCfgRecord(const CZVDCHEMCfgRecord&) = default;
  CZVDCHEMCfgRecord& operator=(const CZVDCHEMCfgRecord&) = default;
  virtual ~CZVDCHEMCfgRecord() = default;

  void Reset();
  int ReadJson(const _zenmo_vi::cJSON* obj);
  int NameEquals(const CVString& text) const;
  int IsId(int id) const { return m_nCityId == id ? 1 : 0; }
  int Intersects(const CVRect* rect) const;

  int m_nCityId = -1;
  CVString m_strName;
  CVRect m_rcBound;
};

class CZVDCHEMCfg {
 public:
  CZVDCHEMCfg();
  virtual ~CZVDCHEMCfg();
  CZVDCHEMCfg(const CZVDCHEMCfg&) = delete;
  CZVDCHEMCfg& operator=(const CZVDCHEMCfg&) = delete;

  // Parses data when given (length above 0) and stores it as the new file;
  // 0 when the store fails, with the parsed cities kept.
  int Load(const CVString& folder, const char* data = nullptr, int length = 0);
  // Takes over a CVMem block; a block held before is freed.
  int SetServerData(void* data, int length);
  void ReleaseData();
  // The server block as a shared copy that stays valid while a later
  // SetServerData or ReleaseData replaces it (readers on other threads);
  // null when none is held.
  std::shared_ptr<const std::vector<unsigned char>> GetImage() const;
  int HasCity(const _zenmo_vi::CVBundle* bundle);

  // Read on other threads while a Load replaces it.
  int GetVersion() const { return m_nVersion.load(); }
  CVMutex& GetMutex() { return m_mutex; }
  CVArray<CZVDCHEMCfgRecord>& GetRecords() { return m_arrRecords; }

  CVString m_strFolder;
  int m_nDataLen = 0;
  void* m_pData = nullptr;
  int m_bHasData = 0;

 private:
  std::atomic<int> m_nVersion{0};
  CVArray<CZVDCHEMCfgRecord> m_arrRecords;
  CVMutex m_mutex;
  mutable std::mutex m_imageLock;
  std::shared_ptr<const std::vector<unsigned char>> m_image;
};

struct CZVDCWifilogRecord {
  int ReadJson(const _zenmo_vi::cJSON* obj);
  CVString ToJson() const;

  int m_nCityId = 0;
};

class CZVDCWifilog {
 public:
  CZVDCWifilog() = default;
  virtual ~CZVDCWifilog();
  CZVDCWifilog(const CZVDCWifilog&) = delete;
  CZVDCWifilog& operator=(const CZVDCWifilog&) = delete;

  void Clear();
  int Load(const CVString& vmpFolder);
  int Add(int id);
  int Save();
  int Reset();

  const CVString& GetFolder() const { return m_strFolder; }
  CVArray<CZVDCWifilogRecord>& GetIds() { return m_arrIds; }

 private:
  CVString m_strFolder;
  CVArray<CZVDCWifilogRecord> m_arrIds;
};

}  // namespace _zenmo_framework
