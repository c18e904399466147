// The satellite tile downloader: asks the map data service for the image
// tiles of the satellite engine, up to 30 keys a request, through the HTTP
// engine; stores each tile in the "DMTempdat" store as soon as its bytes have
// arrived and decodes a stored tile into an image entity.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/http/HttpEngine.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"

namespace _zenmo_framework {

class CZVDDCache;

constexpr int kSatBatchKeys = 30;
constexpr int kSatPackageMax = 500;
constexpr int kSatRequesterTag = 15;
// An answer that grows past this ends its exchange.
constexpr int64_t kSatAnswerCap = 32LL * 1024 * 1024;

// The entity of an image tile: the identifier, a type-9 layer with one image
// object (taking over the CVMem pixel block), then (by default two) empty
// type-4 layers.
CZVDBEntiy* NewImageTileEntity(const CZVDBID& id, unsigned char* pixels, int length, int width, int height,
                               int emptyLayers = 2);

// Deletes "<prefix>idx.tmp" and "<prefix>dat.tmp" in the previous temporary
// folder when it is given and differs from the current one.
void RemovePastTempFiles(const CVString& past, const CVString& root, const char* prefix);
// The store's Commit after waiting at most ms of clock time for its lock; 0
// without the lock or a store.
int CommitStoreWithin(_zenmo_vi::CVMutex& lock, IVDataStorageInterface* store, int ms);

// The bookkeeping of one request. Result i belongs to requested identifier i;
// results are kept as offsets into the receive buffer.
class CZVDDDataPackage {
 public:
  void Clear();
  // Forgets what was parsed of an answer and keeps the tiles asked for, so
  // that an answer handed on again from its first byte is read afresh.
  void RestartParse();
  // Parses what has arrived. Returns the length; sets *bad when the answer
  // can never complete (the exchange must end).
  int64_t Parse(const unsigned char* data, int64_t length, bool* bad);
  bool HasNewResults() const;
  // Results still owed: a finished answer in this state can never complete.
  bool IsIncomplete() const {
    return m_nReqCount > 0 && (m_nRstCount <= 0 || m_nCurParse < m_nRstCount);
  }
  bool ContainsRequested(const CZVDBID* id) const;
  bool ContainsReceived(const CZVDBID* id) const;
  // The frame after its first word: the count at countAt, the result pairs
  // from headSize on; a data area starting inside the head ends the exchange.
  int64_t ParseFrame(const unsigned char* data, int64_t length, int headSize, int countAt, bool* bad);

  CZVDBIDArray m_arrIds;
  int m_nReqCount = 0;
  int m_nRstCount = 0;
  int m_nCurParse = 0;
  int m_nPreParse = 0;
  int32_t m_nFlagSize = 0;
  int64_t m_nOffset[kSatPackageMax] = {};  // from the answer's start; -1: no bytes
  int32_t m_nLength[kSatPackageMax] = {};
};

class CZVDDDataTMP : public Delegate {
 public:
  CZVDDDataTMP();
  virtual ~CZVDDDataTMP();
  CZVDDDataTMP(const CZVDDDataTMP&) = delete;
  CZVDDDataTMP& operator=(const CZVDDDataTMP&) = delete;

  int Init(const CVString& tmpRoot, const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
           CZVDDCache* cache, int storeMode, int storeParam, int tmpMax);
  void Release();
  int RequestTiles(CZVDBID** ids, int count);
  int IsInStore(const CZVDBID* id);
  // A new entity owned by the caller, or null.
  CZVDBEntiy* ReadEntity(const CZVDBID* id);
  int OnHttpEngineEvent(int event, CHttpReqProtocol* request, unsigned int requestId) override;
  int OnCommand(int action);
  int ReopenStore();
  int CloseStore();

  // For tests, the fuzz target and the bench.
  unsigned GetRequestId();
  int GetReqCount();
  // Installs identifiers as the current package without a request, so that
  // answers can be fed through StoreResults.
  void SetPackageForTest(const CZVDBIDArray& ids);
  // Appends bytes to the receive buffer and stores what is complete, as a
  // chunk event does. Returns what OnData returns.
  int FeedForTest(const unsigned char* data, int length, bool finished);
  IVDataStorageInterface* GetStore() { return m_pStore; }
  _zenmo_vi::CVMutex& GetStoreLock() { return m_storeLock; }

 private:
  // Called with the package lock held: sends the list (first 30 keys).
  int SendLocked(const CZVDBIDArray& list);
  int OnDataLocked(int event, const unsigned char* data, int length);
  void StoreResultsLocked();
  void EndExchangeLocked();
  void RequestRemainingLocked();

  CVString m_strTmpRoot;
  CVString m_strTmpPastRoot;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDDCache* m_pCache = nullptr;
  CVBuffer* m_pWorkBuffer = nullptr;
  _zenmo_vi::CVMutex m_packageLock;
  IVHttpEngineInterface* m_pEngine = nullptr;
  CHttpReqProtocol m_request;
  unsigned m_nReqId = 0;
  int m_nState = -1;
  std::vector<unsigned char> m_buffer;
  CZVDDDataPackage m_package;
  _zenmo_vi::CVMutex m_storeLock;
  IVDataStorageInterface* m_pStore = nullptr;
};

}  // namespace _zenmo_framework
