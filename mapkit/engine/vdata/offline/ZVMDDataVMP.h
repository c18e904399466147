// The map engine's offline part: installed city packages answer tile
// queries through the frame loader, and the offline commands go to the
// manager behind it.
#pragma once

#include <atomic>

#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineManager.h"

namespace _zenmo_framework {

class CZVMDDataVMP : public CVHttpEventObserver {
 public:
  CZVMDDataVMP();
  ~CZVMDDataVMP() override;
  CZVMDDataVMP(const CZVMDDataVMP&) = delete;
  CZVMDDataVMP& operator=(const CZVMDDataVMP&) = delete;

  int Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
           int indexCacheCount);
  void Reset();
  int OnCommand(int code, void* arg, void* out);
  int HasOfflineData(int level, const CVRect& rect, CZVDBID* id, int hint);
  // A new entity owned by the caller, or null.
  CZVDBEntiy* GetOfflineEntity(int level, const CVRect& rect, int hint);
  int SetDataConfig(CZVDEDataCfg* cfg);
  // The configuration loop's client stays idle until that loop is built.
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  CZVMDOfflineManager& GetManager() { return m_manager; }
  CVMutex& GetFrameLock() { return m_frameLock; }
  CZVMDFrame& GetFrame() { return m_frame; }
  int GetQueryOption() const { return m_nQueryOption.load(); }

 private:
  // The first package that has the tile, asked in the package order of the
  // level band; wait: block on the locks of steps 2 and 3.
  template <class Ask>
  bool AskPackages(int level, const CVRect& rect, bool wait, Ask ask);

  CVString m_strOffline;
  CVString m_strImport;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CVBuffer* m_pWorkBuffer = nullptr;
  CVMutex m_frameLock;
  CZVMDFrame m_frame;
  CZVDBMissionQueue m_cfgQueue;
  CZVDBMission m_cfgMission;
  std::atomic<int> m_nQueryOption{1};
  IVHttpClientPoolInterface* m_pPool = nullptr;
  CVHttpClient* m_pClient = nullptr;
  CZVMDOfflineManager m_manager;
};

}  // namespace _zenmo_framework
