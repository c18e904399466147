// The heat-map tile downloader: asks the map data service for the heat-map
// tiles of a type and user, up to 30 keys a request, on a pooled HTTP
// client; keeps each tile as a record with data version and expiry in the
// "HMTempdat" store as soon as its bytes have arrived, empties the store when
// the service's data version changes, and decodes a stored PNG into an image
// entity. A cloud-control component, when one exists, may push a heat-map
// configuration first.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "mapkit/engine/services/com/VCloudControl.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/vdata/ZVDDDataTMP.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"

namespace _zenmo_framework {

using CZVDHCache = CZVDSTCache;
using CZVDHCacheElement = CZVDSTCacheElement;

constexpr int kHeatMapModuleId = 16;
constexpr uint32_t kHeatMapRecordTag = 0x02223344;
constexpr int kHeatMapRecordHead = 16;
// How long tile requests wait for a configuration download (seconds).
constexpr unsigned kHeatMapCfgWait = 10;

// The stored record of a tile: {version, expiry, tag, empty flag} and the
// payload (PNG bytes, the configuration's image or "zenmo").
std::vector<unsigned char> HeatMapRecord(uint32_t version, uint32_t expiry, int empty, const unsigned char* payload,
                                         int length);

// The satellite package with the answer's data version and time to live,
// which a Clear keeps.
class CZVDHDataPackage : public CZVDDDataPackage {
 public:
  int64_t Parse(const unsigned char* data, int64_t length, bool* bad);

  int32_t m_nDataVersion = 0;
  int32_t m_nTimeToLive = 0;
};

class CZVDHDataTMP : public _zenmo_vi::vi_map::CVHttpEventObserver, public CCloudEventObserver {
 public:
  CZVDHDataTMP();
  ~CZVDHDataTMP() override;
  CZVDHDataTMP(const CZVDHDataTMP&) = delete;
  CZVDHDataTMP& operator=(const CZVDHDataTMP&) = delete;

  int Init(const CVString& tmpRoot, const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
           CZVDHCache* cache, int storeMode, int storeParam, int tmpMax);
  void Release();
  int RequestTiles(CZVDBID** ids, int count);
  int IsInStore(const CZVDBID* id);
  // Fills version, expiry and data type of the identifier when the store
  // has it (found = 1, expired when its expiry has passed); the entity, a
  // new one owned by the caller, only with wantImage.
  CZVDBEntiy* ReadEntity(CZVDBID* id, int* found, int* expired, int wantImage);
  int OnCommand(int action, void* arg, void* out);
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;
  int OnCloudEvent(const CVString& text, int* handled) override;

  // For tests, the fuzz target and the bench.
  unsigned GetRequestId();
  int GetReqCount();
  int GetState();
  int GetType();
  CVString GetUid();
  int GetDataVersion() const { return m_nDataVersion.load(); }
  int GetRangeFlag() const { return m_nRangeFlag.load(); }
  // Installs identifiers as the current package without a request, so that
  // answers can be fed through the store pass.
  void SetPackageForTest(const CZVDBIDArray& ids);
  // Appends bytes as a data event (finished: then a finished event) does.
  int FeedForTest(const unsigned char* data, int length, bool finished);
  IVDataStorageInterface* GetStore() { return m_pStore; }
  _zenmo_vi::CVMutex& GetStoreLock() { return m_storeLock; }
  _zenmo_vi::vi_map::CVHttpClient* GetHttpClient() { return m_pClient; }
  IVCloudControlInterface* GetCloudControl() { return m_pCloud; }

 private:
  // Called with the package lock held.
  int BuildUrlLocked(const CZVDBIDArray& list, CVString& url);
  int SendLocked(const CVString& url);
  // Sends from a caller's thread (not the socket thread), no lock held.
  int SendFromCaller(const CVString& url, unsigned id);
  void InstallLocked(const CZVDBIDArray& list);
  int OnDataLocked(int event, const unsigned char* data, int length);
  void StartAnswerAfreshLocked();
  void StoreResultsLocked();
  void EndExchangeLocked();
  void RequestRemainingLocked();
  void ApplyRange(int on);

  CVString m_strTmpRoot;
  CVString m_strTmpPastRoot;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDHCache* m_pCache = nullptr;
  CVBuffer* m_pWorkBuffer = nullptr;
  _zenmo_vi::CVMutex m_packageLock;
  int m_nType = 0;    // under the package lock
  CVString m_strUid;  // under the package lock
  IVCloudControlInterface* m_pCloud = nullptr;
  std::vector<unsigned char> m_record;  // under the package lock
  unsigned m_nCfgStart = 0;             // under the package lock
  std::atomic<int> m_nDataVersion{0};   // changed under the store lock
  std::atomic<int> m_nRangeFlag{1};
  int m_nAppliedRange = 1;  // under the package lock
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  unsigned m_nReqId = 0;
  int m_nState = -1;
  bool m_bWaiting = false;  // the package waits for the configuration
  std::vector<unsigned char> m_buffer;
  CZVDHDataPackage m_package;
  _zenmo_vi::CVMutex m_storeLock;
  IVDataStorageInterface* m_pStore = nullptr;
};

}  // namespace _zenmo_framework
