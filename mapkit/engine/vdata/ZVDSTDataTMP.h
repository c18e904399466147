// The URL tile downloader of custom tile layers: a bounded queue of tiles,
// four clients that fetch them in parallel from the application's URL
// template, a fifo store per template ("sdktile" + MD5) written while the
// bytes arrive, retries, and the decoding of a stored PNG or JPEG tile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/com/http/VHttpClient.h"

namespace _zenmo_framework {

class CZVDSTCache;
class CZVDSTDataTMP;

constexpr int kUrlTileQueueMax = 80;
constexpr int kUrlTileClients = 4;
constexpr int kUrlTileModuleId = 2001;
constexpr int kUrlTileRangeBlock = 204800;

// "{x}", "{y}", "{z}" of the template replaced by grid x, grid y and level;
// 0 when the template is empty or lacks one of them.
int BuildUrlTileUrl(const CVString& urlTemplate, const CZVDBID& id, CVString& out);
// "sdktile_<level>_<x>_<y>"
void UrlTileKey(const CZVDBID& id, CVString& out);
// "sdktile" + MD5 hex of the template's UTF-16 units (little-endian).
int UrlTileStoreName(const CVString& urlTemplate, CVString& out);

class CZVDSTDataTMPClient : public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  CZVDSTDataTMPClient();
  ~CZVDSTDataTMPClient() override;
  CZVDSTDataTMPClient(const CZVDSTDataTMPClient&) = delete;
  CZVDSTDataTMPClient& operator=(const CZVDSTDataTMPClient&) = delete;

  void Init(const CVString& urlTemplate, IVDataStorageInterface* store, _zenmo_vi::CVMutex* storeLock,
            CZVDSTDataTMP* owner);
  int Request(const CZVDBID& id);
  // Repeats the request; after a tile this client ended past its cap the
  // request is asked anew under the next id.
  void Retry();
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  bool IsInFlight() const { return m_bInFlight.load(); }
  // The tile being fetched, when in flight.
  bool CurrentTile(CZVDBID* out);
  bool IsSameTile(const CZVDBID& id);
  int GetRangeFlag() const { return m_nRangeFlag.load(); }
  _zenmo_vi::vi_map::CVHttpClient* GetHttpClient() { return m_pClient; }
  unsigned GetRequestId() const { return m_nReqId.load(); }

 private:
  // 0 gathered (and stored), kPastCap when the chunk would take the tile
  // past the client's cap (nothing of it gathered), -1 not locked.
  int OnData(const void* data, int length);
  // The failure of a download (1004, 1005, 1006, 1009, 1011): its bytes
  // removed, the owner told.
  void Fail(int eventId);
  // The client's own retry of a plain answer begins: the cut attempt's bytes
  // (gathered and stored) are dropped.
  void StartAfresh();
  // Ends a tile gathered past the cap as the client's 1006 would.
  void EndPastCap();
  void RemoveStored(const CZVDBID& tile);

  static constexpr int kPastCap = 1;

  CVString m_strTemplate;
  std::atomic<unsigned> m_nReqId{0};
  CZVDBID m_tile;  // under the client lock
  std::atomic<bool> m_bInFlight{false};
  CZVDSTDataTMP* m_pOwner = nullptr;
  _zenmo_vi::CVMutex m_lock;
  std::atomic<int> m_nRangeFlag{1};
  // Set when this client ended its request past the cap: a repeat cannot
  // reuse that request's id, whose late events are ignored.
  std::atomic<bool> m_bAskAnew{false};
  int m_nAppliedRange = 1;  // under the client lock or on the socket thread
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  std::vector<unsigned char> m_buffer;
  _zenmo_vi::CVMutex* m_pStoreLock = nullptr;
  IVDataStorageInterface* m_pStore = nullptr;
};

class CZVDSTDataTMP {
 public:
  CZVDSTDataTMP();
  virtual ~CZVDSTDataTMP();
  CZVDSTDataTMP(const CZVDSTDataTMP&) = delete;
  CZVDSTDataTMP& operator=(const CZVDSTDataTMP&) = delete;

  int Init(const CVString& folder, const CVString& urlTemplate, CZVDSTCache* cache, int storeMode, int storeParam,
           int tmpMax);
  void Release();
  int RequestTiles(CZVDBID** ids, int count);
  int Dispatch();
  // The tile is the client's, taken before the client went idle.
  void OnClientResult(bool success, CZVDSTDataTMPClient* client, const CZVDBID& tile);
  int CommitStore();
  int CacheControl(int op);
  int IsInStore(const CZVDBID* id);
  // A new entity owned by the caller, or null.
  CZVDBEntiy* ReadEntity(const CZVDBID* id);

  // For tests and the bench.
  std::vector<CZVDBID> QueueSnapshot();
  CZVDSTDataTMPClient* GetClient(int i);
  int GetClientCount();
  int GetFailures() const { return m_nFailures.load(); }

 private:
  CVString m_strTemplate;
  CVString m_strFolder;
  CZVDSTCache* m_pCache = nullptr;
  _zenmo_vi::CVMutex m_queueLock;
  CZVDBIDArray m_queue;
  _zenmo_vi::CVMutex m_storeLock;
  IVDataStorageInterface* m_pStore = nullptr;
  _zenmo_vi::CVArray<CZVDSTDataTMPClient*> m_clients;
  _zenmo_vi::CVMutex m_clientLock;
  std::atomic<int> m_nFailures{0};
  std::atomic<int> m_nSuccesses{0};
};

}  // namespace _zenmo_framework
