// The network client of the offline city packages: one queue of package
// missions fetched one at a time on a pooled HTTP client, resumed from the
// piece on disk with a range request, with the package record's progress
// and status kept up to date and reported as engine data messages.
#pragma once

#include <cstdint>
#include <memory>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpEventObserver;

class CZVMDOfflineImport;

constexpr int kOfflineModuleId = 13;
constexpr unsigned kEngineDataMsg = 65289;
// A status change that posts nothing.
constexpr int kNoMessage = 0x7fffffff;

// Engine data message 65289 to the main thread.
void PostEngineData(int subCode, long second);

class CZVMDOfflineNet : public CVHttpEventObserver {
 public:
  CZVMDOfflineNet();
  ~CZVMDOfflineNet() override;
  CZVMDOfflineNet(const CZVMDOfflineNet&) = delete;
  CZVMDOfflineNet& operator=(const CZVMDOfflineNet&) = delete;

  int Init(const CVString& offlineFolder, CZVDEDataCfg* dataCfg, CZVMDOfflineImport* importWorker);
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  // 1 when a request went out.
  int StartNextMission();
  int RestartMission();
  // Queues the record's next mission (map package first, then search).
  int QueueCityMissions(const CZVDCUserdatRecord& record, int head);
  void AddMission(const CZVDBMission& mission, int head);
  void RemoveCityMissions(const CZVDCUserdatRecord& record);
  void RemoveCityMissions(const CZVDCDirectoryRecord& record);
  void RemovePackageMissions();
  int PauseDownloads();
  int ResumeDownloads();
  int SetProgressInterval(int ms);

  // For tests and the owner.
  CZVDBMissionQueue& GetQueue() { return m_queue; }
  CZVDBMission GetCurrentMission();
  // 1 while a package request of this name is out.
  int IsDownloading(const CVString& name);
  CVHttpClient* GetClient() { return m_pClient; }
  CZVMDOfflineImport* GetImportWorker() { return m_pImport; }

 private:
  struct Handle;
  // kReceiveEnded: the request is over (finished, failed or cancelled) and
  // the next mission may start.
  enum ReceiveResult { kReceiveGoOn = 0, kReceiveEnded = 1, kReceiveIgnored = -1 };
  // afterEvent: called from a terminal event of the client's own request,
  // whose records may still hold their cancel keys.
  int StartNext(bool afterEvent);
  int ReceiveData(int event, const void* data, int len, unsigned requestId);
  void ReportProgress(int ratio, int cityId);
  // Network failure of the running request: status 6 and sub-code 10; 0 for
  // an event of an older request.
  int Fail(unsigned requestId);
  void OnDeferredFailure(unsigned requestId);
  // A content change between range parts: the mission is sent again from
  // byte 0 once, a second change fails it.
  void OnPartsDiffer(unsigned requestId);
  // Cancels the client's request and waits until the socket thread saw it.
  void CancelClient();
  // The running package mission, when it is one, is cancelled.
  void CancelIfCurrent(const CVString& name);
  // Status, save and message of a record by name; 1 when it was saved.
  int SetStatusByName(const CVString& name, int status, int subCode, int* cityId);
  int DataTypeOf(const CVString& name);
  CZVDCUserdat* Userdat() { return m_pDataCfg ? &m_pDataCfg->m_userdat : nullptr; }

  CVString m_strFolder;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  _zenmo_vi::CVMutex m_lock;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  CVHttpClient* m_pClient = nullptr;
  unsigned m_nRequestId = 0;
  CZVDBMission m_mission;
  CZVDBMissionQueue m_queue;
  int m_bBusy = 0;
  int m_bStartAgain = 0;  // a start was asked for while one was under way
  int m_bRunning = 0;  // the current mission's request is out
  unsigned m_nDeferredFail = 0;
  unsigned m_nDiffered = 0;
  int m_bRestart = 0;
  _zenmo_vi::CVBuffer m_recvBuffer;
  uint32_t m_nLastProgress = 0;
  int m_nInterval = 0;
  uint32_t m_nLastSave = 0;
  int m_bSaveNow = 1;
  CZVMDOfflineImport* m_pImport = nullptr;
  std::shared_ptr<Handle> m_handle;
};

}  // namespace _zenmo_framework
