// The map engine's offline part: installed city packages answer tile
// queries through the frame loader, the offline commands go to the manager
// behind it, and a loop of its own keeps the data configuration (city
// directory, hot cities, indoor list, styles and resource packs) current.
#pragma once

#include <atomic>
#include <string>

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
  // Hands the configuration over: the update check is queued, and started
  // when Init has already run.
  int SetDataConfig(CZVDEDataCfg* cfg);
  void CheckUpdates(CZVDEDataCfg* dataCfg);
  int StartNextMission();
  int RestartMission();
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;
  // 0 go on, 1 the mission failed (a write), -1 not the current request,
  // kReceivePastCap the answer would pass the client's cap (nothing of the
  // chunk gathered; a running transfer cancelled).
  static constexpr int kReceivePastCap = 2;
  int ReceiveData(int event, const void* data, int len, unsigned requestId);

  CZVMDOfflineManager& GetManager() { return m_manager; }
  CVMutex& GetFrameLock() { return m_frameLock; }
  CZVMDFrame& GetFrame() { return m_frame; }
  int GetQueryOption() const { return m_nQueryOption.load(); }
  CZVDBMissionQueue& GetConfigQueue() { return m_cfgQueue; }
  // No mission running or queued.
  bool IsConfigIdle();
  // The loop's state in one line, for a wait that ran out.
  std::string DescribeConfig();
  int GetPending() const { return m_nPending; }
  CVHttpClient* GetClient() { return m_pClient; }
  int GetIndoorPending() const { return m_nIndoorPending; }

 private:
  // The first package that has the tile, asked in the package order of the
  // level band; wait: block on the locks of steps 2 and 3.
  // afterEvent: called from a terminal event of the request landed (0:
  // none).
  int StartNext(bool afterEvent, unsigned landed);
  // The folder of a mission type's files (the indoor one read under its
  // lock); empty for a type this loop does not write.
  CVString FolderOf(int type);
  // Ends the current mission as failed (a piece deleted) and starts the
  // next.
  void FailMission(unsigned requestId);
  void QueueHead(const CZVDBMission& mission, bool removeSegment);
  void InstallVersionAnswer(const char* data, int len);
  void InstallFileVersionAnswer(const char* data, int len);
  void InstallCityVersionAnswer(const char* data, int len);
  // A style or pack download installed: its version recorded and its
  // counter lowered.
  void InstalledEntry(int type);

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
  CVMutex m_cfgLock;
  unsigned m_nRequestId = 0;
  int m_bBusy = 0;
  int m_bRestart = 0;
  int m_bStartAgain = 0;  // a terminal event's start found the flag above held
  int m_bFailed = 0;  // the current mission's write failed: it ends here
  unsigned m_nInFlight = 0;  // the request whose terminal event is awaited
  std::string m_recv;  // the answer so far (a pack: the chunk)
  int m_nPending = 0;
  int m_nIndoorPending = 0;
  int m_bInitDone = 0;
  std::atomic<int> m_nQueryOption{1};
  IVHttpClientPoolInterface* m_pPool = nullptr;
  CVHttpClient* m_pClient = nullptr;
  CZVMDOfflineManager m_manager;
};

}  // namespace _zenmo_framework
