// Stands in for the offline import worker until it is built: Init and the
// install command keep their arguments and answer 1; nothing is installed.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CZVDEDataCfg;
class CZVMDFrame;
class CZVMDOfflineManager;

class CZVMDOfflineImport {
 public:
  CZVMDOfflineImport() = default;
  virtual ~CZVMDOfflineImport() = default;
  CZVMDOfflineImport(const CZVMDOfflineImport&) = delete;
  CZVMDOfflineImport& operator=(const CZVMDOfflineImport&) = delete;

  int Init(const _zenmo_vi::CVString& offlineFolder, const _zenmo_vi::CVString& importFolder, CZVDEDataCfg* dataCfg,
           CZVMDOfflineManager* manager, CZVMDFrame* frame, _zenmo_vi::CVMutex* frameLock) {
    m_strOffline = offlineFolder;
    m_strImport = importFolder;
    m_pDataCfg = dataCfg;
    m_pManager = manager;
    m_pFrame = frame;
    m_pFrameLock = frameLock;
    return 1;
  }
  // Command 210: the install mode and the caller's flag, kept.
  int Import(int mode, int deleteDamaged) {
    m_nMode = mode;
    m_nDeleteDamaged = deleteDamaged;
    ++m_nImportCalls;
    return 1;
  }

  _zenmo_vi::CVString m_strOffline;
  _zenmo_vi::CVString m_strImport;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVMDOfflineManager* m_pManager = nullptr;
  CZVMDFrame* m_pFrame = nullptr;
  _zenmo_vi::CVMutex* m_pFrameLock = nullptr;
  int m_nMode = -1;
  int m_nDeleteDamaged = -1;
  int m_nImportCalls = 0;
};

}  // namespace _zenmo_framework
