// The temporary tile downloader: asks the map data service for missing
// vector tiles in batches, keeps the answers in a key/value store on disk
// and reads them back as entities.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/com/http/VHttpClient.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpEventObserver;

constexpr int kTileRecordFormat = 2000;
constexpr int kTileRecordHead = 16;
constexpr int kTileBatchKeys = 30;
constexpr int kTilePendingMax = 500;
// A record whose decoded size is above this is refused as bad.
constexpr uint32_t kTileInflateCap = 16u * 1024u * 1024u;
// The longest answer entry a sound record needs: its head and a body at the
// cap (a packed body is shorter than its size).
constexpr int64_t kTileEntryMax = kTileRecordHead + static_cast<int64_t>(kTileInflateCap);

// The most an answer to a request of `keys` keys may hold: its head and one
// record at the cap per key. 30 keys: 503,317,204 bytes.
constexpr int64_t TileAnswerBound(int keys) { return 4 + (8 + kTileEntryMax) * static_cast<int64_t>(keys); }

class CZVMDDataVMP;

// The answer frame of one tile request, parsed as its bytes arrive.
class CZVMDAnswerParser {
 public:
  void Reset();
  // Parses what the buffer holds: data is the answer from position base on,
  // end the position one past its last byte (the count and the head are
  // read while base is 0). Returns the index one past the last complete
  // entry. Sets *bad when the frame can never be processed.
  int Parse(const unsigned char* data, int64_t base, int64_t end, bool* bad);
  // The bytes the frame needs next, when end bytes are in: the rest of the
  // count, of the head, or of the first entry not complete; 0 once every
  // entry is complete.
  int64_t Wanted(int64_t end) const;

  CZVDBIDArray m_arrPending;
  int m_nPending = 0;
  int m_nEntries = -1;  // -1 until the count is read
  int m_nComplete = 0;
  int m_nProcessed = 0;
  int64_t m_nPos[kTilePendingMax] = {};
  int32_t m_nLen[kTilePendingMax] = {};
  bool m_bPlaced = false;
};

// Process-wide counters read and zeroed by the frame statistics.
struct CZVMDCounters {
  static int64_t TakeOfflineLoads();
  static int64_t TakeAnswerEntries();
  static int64_t TakeStoreLoads();
  static void AddOfflineLoad();
  static void AddAnswerEntry();
  static void AddStoreLoad();
};

class CZVMDDataTMP : public CVHttpEventObserver {
 public:
  CZVMDDataTMP();
  ~CZVMDDataTMP() override;
  CZVMDDataTMP(const CZVMDDataTMP&) = delete;
  CZVMDDataTMP& operator=(const CZVMDDataTMP&) = delete;

  int Init(const CVString& tmpRoot, const CVString& tmpRoot2, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
           int storeMode, int storeParam, int tmpMax);
  int SetOfflinePart(CZVMDDataVMP* vmp);
  void Reset();
  int Request(CZVDBID** ids, int count);
  int IsReady(CZVDBID* id);
  // A new entity, or null.
  CZVDBEntiy* Load(const CZVDBID& key);
  int OnCommand(int action, void* arg);
  int CloseStore();
  int ReopenStore();
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;

  int m_nMode = 0;
  // For tests and the run: the serial of the request in flight.
  unsigned GetSerial();
  int GetPendingCount();
  _zenmo_vi::vi_map::CVHttpClient* GetClient() { return m_pClient; }

 private:
  int SendBatch(const CZVDBIDArray& tiles, int count);
  // The next batch, unless a newer request replaced the answered one.
  void SendFollowUp(unsigned serial, const std::vector<CZVDBID>& tiles);
  // Takes an event's bytes into the answer a piece at a time, each piece
  // only what the frame needs next, parsing and storing after each.
  void TakeAnswer(const unsigned char* data, int64_t len, bool* stored);
  // Holds n more bytes of the answer: false, holding nothing, when they
  // would pass the request's bound or the entry they belong to is longer
  // than any sound record (NextWithinBound).
  bool HoldAnswer(const unsigned char* data, int64_t n);
  // Whether what the frame needs next (the count, the head or the entry to
  // come) lies within the request's bound and the entry within the longest
  // sound record.
  bool NextWithinBound() const;
  void ParseAndStore(bool* stored);
  // Forgets the answer and frees its buffer.
  void DropAnswer();
  // Ends the exchange: no answer is expected any more.
  void EndExchange();
  void RefuseAnswer();
  int StoreEntry(const CZVDBID& tile, unsigned char* body, int32_t len);
  int Clear();
  int CurrentVersion() const;

  CVString m_strRoot;
  CVString m_strRoot2;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVMDDataVMP* m_pVMP = nullptr;
  int m_nCheck = 1;
  _zenmo_vi::CVMutex m_requestLock;
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  unsigned m_nSerial = 0;
  int m_nState = -1;
  // The answer's bytes from position m_nAnswerBase on: the head while it is
  // read, then only the entry being received (entries stored are dropped).
  std::vector<unsigned char> m_answer;
  int64_t m_nAnswerBase = 0;
  // The most the answer to the request in flight may hold.
  int64_t m_nAnswerBound = 0;
  CZVMDAnswerParser m_parser;
  bool m_bRangeFallbackUsed = false;
  _zenmo_vi::CVMutex m_storeLock;
  IVDataStorageInterface* m_pStore = nullptr;
  CZVDBMessageReader m_reader;
  // The client cannot start a request inside its own delivery: the next
  // batch leaves from a queue of its own, through a handle the destructor
  // clears.
  struct Handle {
    std::mutex mu;
    CZVMDDataTMP* owner = nullptr;
  };
  std::shared_ptr<Handle> m_handle;
};

}  // namespace _zenmo_framework
