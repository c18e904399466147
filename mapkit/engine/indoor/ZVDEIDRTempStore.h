// What the two indoor downloaders share: a key/value store of the temporary
// root, a client of the HTTP client pool, the request in flight with its
// multi-part answer as it arrives, follow-up requests of at most 30
// identifiers until the request is served, and the new-data flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "mapkit/engine/indoor/ZVDEIDRAnswer.h"
#include "mapkit/engine/indoor/ZVDEIDRCache.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::vi_map::CVHttpEventObserver;

// Identifiers named in one request URL, and in one request in all.
constexpr int kIDRKeysPerUrl = 30;
constexpr int kIDRRequestMax = 256;
// An answer growing past this ends its request (as a failed one).
constexpr int64_t kIDRAnswerCap = 64ll << 20;

// A value handed out by the storage, freed on every path.
struct IDRStoredValue {
  IDRStoredValue() = default;
  IDRStoredValue(const IDRStoredValue&) = delete;
  IDRStoredValue& operator=(const IDRStoredValue&) = delete;
  ~IDRStoredValue();
  unsigned char* bytes() const { return static_cast<unsigned char*>(data); }
  void* data = nullptr;
  int length = 0;
};

// Little-endian int32 into four bytes.
void IDRWriteI32(unsigned char* p, int32_t value);

class CZVDEIDRTempStore : public CVHttpEventObserver {
 public:
  ~CZVDEIDRTempStore() override;
  CZVDEIDRTempStore(const CZVDEIDRTempStore&) = delete;
  CZVDEIDRTempStore& operator=(const CZVDEIDRTempStore&) = delete;

  // The HTTP observer: always 1.
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) final;

  // The storage's file size, 0 without storage.
  int GetSize();
  // Empties the store and the cache and deletes the former root's store
  // files; 1.
  int Clear();
  // The storage's commit, 0 without storage or when the storage lock is not
  // had within 2000 ms.
  int Commit();
  int Close();
  int Reopen();

  // 1 once an answer stored data, until ClearChanged.
  int IsChanged() const { return m_nNewData.load(); }
  void ClearChanged() { m_nNewData.store(0); }

  // The request in flight (tests and the run's diagnostics).
  unsigned GetRequestId();
  // Identifiers the open request stands for; 0 once it ended.
  int GetRequestedCount();
  // Those identifiers, in the order asked.
  std::vector<CZVDBID> GetRequested();
  _zenmo_vi::vi_map::CVHttpClient* GetClient() const { return m_pClient; }
  IVDataStorageInterface* GetStorage() const { return m_pStore; }
  _zenmo_vi::CVMutex& GetStorageLock() { return m_storeLock; }

 protected:
  // storeName is the storage's name; clearFiles the store files of a
  // former root.
  CZVDEIDRTempStore(const char* storeName, int moduleId, int requestKind, std::vector<const char*> clearFiles);
  // Detaches from the client (waiting out an event being delivered) and
  // cancels its request. Each subclass calls it first in its destructor: a
  // delivery must not reach StorePart while the subclass is being destroyed.
  void StopDeliveries();

  int InitStore(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg, CVBuffer* buffer,
                CZVDEIDRCache* cache, int memoryLimit, int fileLimit, int option);
  void DropReferences();
  // "didr" of DVVersion.cfg.
  int CurrentVersion() const;

  // The c= and v= texts of the first 30 identifiers: key of each (one of
  // CZVDBID's key forms) and its version text, joined by ",".
  static void JoinTexts(const CZVDBIDArray& list, int (CZVDBID::*key)(CVString&) const, CVString& c, CVString& v);

  // Takes a list made by the subclass: a new request of it, replacing the
  // one in flight. Request lock held. 1 when the client took it.
  int SendList(const CZVDBIDArray& list);

  // The c= and v= texts of the first 30 identifiers and the URL; 0 when it
  // cannot be made.
  virtual int BuildUrl(const CZVDBIDArray& list, CVString& url) = 0;
  // Stores answer part i (size and bytes, null for codes) for the requested
  // identifier; 1 when something was put.
  virtual int StorePart(const unsigned char* part, int32_t size, const CZVDBID& requested) = 0;

  CVString m_strFolder;
  CVString m_strFolder2;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDEIDRCache* m_pCache = nullptr;
  CVBuffer* m_pBuffer = nullptr;
  _zenmo_vi::CVMutex m_requestLock;
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  unsigned m_nRequestId = 0;
  int m_nRequestKind = -1;
  int m_nRangeFlag = 0;
  std::vector<unsigned char> m_answer;
  AnswerRecord m_record;
  _zenmo_vi::CVMutex m_storeLock;
  IVDataStorageInterface* m_pStore = nullptr;
  std::atomic<int> m_nNewData{0};

 private:
  void OnData(const void* data, int len, unsigned requestId);
  void ProcessAnswer();
  void RequestRest();
  // The request is over: its identifiers are no longer in flight.
  void EndRequest();

  const char* m_pStoreName;
  const int m_nModuleId;
  const int m_nKind;
  std::vector<const char*> m_clearFiles;
};

}  // namespace _zenmo_framework
