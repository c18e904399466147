// The offline commands: package records of the data configuration kept in
// step with the city directory, downloads queued on the package client, and
// every change reported as engine data message 65289.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineImport.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineNet.h"

namespace _zenmo_framework {

class CZVMDFrame;

enum OfflineCommand {
  kOfflineSearchCity = 100,
  kOfflineHotCities = 101,
  kOfflineCityRecord = 108,
  kOfflineAllPackages = 200,
  kOfflinePackage = 201,
  kOfflineAddCities = 202,
  kOfflineApplyUpdates = 203,
  kOfflineStartCity = 204,
  kOfflineUpdateCity = 205,
  kOfflinePauseCity = 206,
  kOfflineRemoveCity = 207,
  kOfflineTotalSize = 208,
  kOfflineRemoveAll = 209,
  kOfflineImport = 210,
  kOfflinePauseDownloads = 211,
  kOfflineResumeDownloads = 212,
  kOfflineStartAll = 213,
  kOfflinePauseAll = 214,
  kOfflineProgressInterval = 215,
  kOfflineQueryOption = 216,
  kOfflineSearchCityEntry = 1000,
};

enum OfflinePackageStatus {
  kPackageDownloading = 1,
  kPackageWaiting = 2,
  kPackagePaused = 3,
  kPackageFinished = 4,
  kPackageDamaged = 5,
  kPackageNetworkError = 6,
  kPackageStorageError = 7,
  kPackagePausedAll = 8,
  kPackageDownloaded = 10,
};

class CZVMDOfflineManager {
 public:
  CZVMDOfflineManager();
  virtual ~CZVMDOfflineManager();
  CZVMDOfflineManager(const CZVMDOfflineManager&) = delete;
  CZVMDOfflineManager& operator=(const CZVMDOfflineManager&) = delete;

  int Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg, CZVMDFrame* frame,
           CVMutex* frameLock);
  int OnCommand(int code, void* arg, void* out);

  int AddCities(int cityId);
  int ApplyUpdateList(const CVArray<CZVDCUserdatElement>* list);
  int StartCity(int cityId);
  int UpdateCity(int cityId);
  int PauseCity(int cityId);
  int RemoveCity(int cityId, bool message);
  int GetTotalSize();
  int RemoveAll();
  int StartAll(int selection);
  int PauseAll(int kind);
  // Copies the offer into the installed element as an update starts.
  void PromoteOffer(CZVDCUserdatRecord& record);

  CZVMDOfflineNet& GetNet() { return m_net; }
  CZVMDOfflineImport& GetImport() { return m_import; }
  IVInterface* GetProtocolEngine() { return m_pProtocol; }

 private:
  // Closes the frame loader's package when it is this one.
  void ClosePackage(const CVString& pinyin);

  CZVMDOfflineNet m_net;
  CVString m_strOffline;
  CVString m_strImport;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVMDOfflineImport m_import;
  CZVMDFrame* m_pFrame = nullptr;
  CVMutex* m_pFrameLock = nullptr;
  IVInterface* m_pProtocol = nullptr;
};

}  // namespace _zenmo_framework
