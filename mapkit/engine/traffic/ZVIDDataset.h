// The working body of the traffic data engine: turns wanted tiles into
// requests (one in flight on one pooled client), stores the answers as they
// arrive through the temporary store, retries a failed request once, asks for
// the rest of a partly answered batch, keeps the cities' traffic events, and
// reads tiles and event labels back for the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/com/VCloudControl.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/traffic/ZVIDCache.h"
#include "mapkit/engine/traffic/ZVIDDataVMP.h"
#include "mapkit/engine/traffic/ZVIDEventStore.h"
#include "mapkit/engine/traffic/ZVIDTempStore.h"
#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

constexpr int kTrafficDatasetModuleId = 18;
// A tile answer growing past this is dropped.
constexpr int64_t kTrafficAnswerCap = 16ll << 20;

// Set when the traffic layer is switched on; the next tile request over a
// traffic city reports it once.
std::atomic<int>& TrafficSwitchOnFlag();

class CZVIDDataset : public CVHttpEventObserver, public CCloudEventObserver {
 public:
  CZVIDDataset();
  ~CZVIDDataset() override;
  CZVIDDataset(const CZVIDDataset&) = delete;
  CZVIDDataset& operator=(const CZVIDDataset&) = delete;

  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot, const CVString& pastTmpRoot,
           CZVDEDataCfg* cfg, CVBuffer* buffer, int labelCapacity, int tileCapacity, int memoryLimit, int fileLimit,
           int option);
  void Reset();
  int64_t OnCommand(int action, intptr_t arg1, intptr_t arg2);
  void SetHistoryTime(int week, int hour);
  void GetHistoryTime(int* week, int* hour);

  std::unique_ptr<CZVDBEntiy> ReadTileStamps(const CZVDBID& id);
  std::shared_ptr<CZVDBEntiy> GetTileEntity(const CZVDBID& id);
  // The event labels inside the id's rectangle as a type-10 entity (shared,
  // offered to the label cache), or null; asks for cities without events
  // or with events older than the interval.
  std::shared_ptr<CZVDBEntiy> GetEventLabels(const CZVDBID& id);
  int RequestTiles(CZVDBID* const* ids, int count);

  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;
  int OnCloudEvent(const CVString& text, int* handled) override;
  int OnCloudEvent(const char* text, int* handled);
  // 0 or -1; final marks the answer's end.
  int ReceiveData(const void* data, int len, unsigned requestId, int final);

  // The flag the engine's query takes and clears in one exchange.
  int TakeChanged() { return m_nChanged.exchange(0); }
  int IsChanged() const { return m_nChanged.load(); }

  // For tests and statistics.
  unsigned GetRequestCounter();
  CZVDBMission GetCurrentMission();
  int GetPendingCount();
  int GetQueuedCount();
  std::vector<CZVDBMission> QueuedMissions() { return m_queue.Snapshot(); }
  _zenmo_vi::vi_map::CVHttpClient* GetClient() const { return m_pClient; }
  CZVIDTempStore& GetTempStore() { return m_tempStore; }
  CZVIDEventStore& GetEventStore() { return m_eventStore; }
  CZVIDDataVMP& GetOffline() { return m_offline; }
  CZVIDCache& GetTileCache() { return m_tileCache; }
  CZVIDCache& GetLabelCache() { return m_labelCache; }

 private:
  int SendNextMission();
  int RetryRequest();
  int ContinueRequest();
  // Queues the city's event mission at the end unless the same request is
  // in flight or queued; then sends what is queued.
  int RequestEvents(int city, const CVString& time);
  void ResetClient();
  void EmptyReceiveBuffer();

  CZVDEDataCfg* m_pCfg = nullptr;
  CVBuffer* m_pBuffer = nullptr;
  CZVDBMissionQueue m_queue;
  _zenmo_vi::CVMutex m_mutex;
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  unsigned m_nRequest = 0;
  CZVDBMission m_current;
  int m_nRetried = 0;
  CVBuffer m_receive;
  // The digest of m_receive's first m_nDigested bytes, carried from chunk
  // to chunk so that a check code costs each byte once.
  _zenmo_vi::MD5Stream m_receiveDigest;
  unsigned m_nDigested = 0;
  CZVIDEventStore m_eventStore;
  CZVIDTempStore m_tempStore;
  CZVIDDataVMP m_offline;
  CZVIDCache m_labelCache;
  CZVIDCache m_tileCache;
  CZVDBIDArray m_pending;
  int m_nWeek = 0;
  int m_nHour = 0;
  IVCloudControlInterface* m_pCloud = nullptr;
  CZVIDVersionTable::Handle m_versions;
  std::atomic<int> m_nChanged{0};
  // Records completed by the answer in flight: a continuation follows only
  // an answer that completed one.
  int m_nCompletedByAnswer = 0;
};

}  // namespace _zenmo_framework
