/*
 * Fetches missing tiles over HTTP in batches, cuts each answer into entries while its bytes
 * arrive, and keeps the entries as records in a key/value store that readers turn back into
 * entities. Request picks the tiles and SendBatch sends them. Update then passes each event's
 * bytes through TakeAnswer, HoldAnswer and ParseAndStore to StoreEntry, and tiles left unanswered
 * go out in a follow-up batch from a serial queue. m_requestLock guards the exchange (serial,
 * state, parser, answer bytes) and m_storeLock guards the store. Where both are held, the request
 * lock is taken first.
 */
#include "mapkit/engine/vdata/ZVMDDataTMP.h"

#include <zlib.h>

#include <atomic>
#include <cstring>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::tagHttpEventExtra;

namespace {

std::atomic<int64_t> g_offlineLoads{0};
std::atomic<int64_t> g_answerEntries{0};
std::atomic<int64_t> g_storeLoads{0};

// Writes the low byte first whatever the host's byte order: 2000 becomes D0 07 00 00.
void WriteI32(unsigned char* p, int32_t value) {
  uint32_t v;
  std::memcpy(&v, &value, 4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The checks every stored or answered record must pass before its body is
// touched: format, a decoded size under the cap, a packed size below the
// size, and a body that lies inside the record.
bool RecordSound(const unsigned char* rec, int64_t length) {
  // The head holds four 32-bit fields: version at 0, format at 4, decoded size at 8, packed size
  // at 12. The version is not judged here, because an old record can still be read.
  if (length < kTileRecordHead) return false;
  if (ZVDBReadI32(rec + 4) != kTileRecordFormat) return false;
  // Read as unsigned, so a negative size turns into a huge one and fails the cap.
  const uint32_t size = static_cast<uint32_t>(ZVDBReadI32(rec + 8));
  const int32_t packed = ZVDBReadI32(rec + 12);
  if (size == 0 || size > kTileInflateCap || packed < 0) return false;
  if (packed != 0 && static_cast<uint32_t>(packed) >= size) return false;
  // A packed size of 0 means the body is stored as it is. With size 100, packed 40 needs a record
  // of at least 56 bytes, and packed 0 needs 116.
  const int64_t body = packed != 0 ? packed : static_cast<int64_t>(size);
  return kTileRecordHead + body <= length;
}

// A single zero byte records that a tile has no data. It cannot be mistaken for a record, whose
// head alone takes 16 bytes.
bool IsNoDataMarker(const unsigned char* v, int length) { return length == 1 && v[0] == 0; }

}  // namespace

// Reading and zeroing are one atomic step, so a count added by another thread in between is not
// lost.
int64_t CZVMDCounters::TakeOfflineLoads() { return g_offlineLoads.exchange(0); }
int64_t CZVMDCounters::TakeAnswerEntries() { return g_answerEntries.exchange(0); }
int64_t CZVMDCounters::TakeStoreLoads() { return g_storeLoads.exchange(0); }
void CZVMDCounters::AddOfflineLoad() { ++g_offlineLoads; }
void CZVMDCounters::AddAnswerEntry() { ++g_answerEntries; }
void CZVMDCounters::AddStoreLoad() { ++g_storeLoads; }

// ---- answer parser ----

void CZVMDAnswerParser::Reset() {
  // m_nPending and m_arrPending are left alone: a repeated request is parsed against the same
  // batch.
  m_nEntries = -1;
  m_nComplete = 0;
  m_nProcessed = 0;
  m_bPlaced = false;
}

// Works in three stages, each resumed on a later call if bytes are short: the count, the head with
// the entry lengths, then the bodies.
int CZVMDAnswerParser::Parse(const unsigned char* data, int64_t base, int64_t end, bool* bad) {
  *bad = false;
  if (m_nEntries < 0) {
    if (base != 0 || end < 4) return m_nComplete;
    const int32_t n = ZVDBReadI32(data);
    // A count that answers nothing or more than was asked ends the exchange.
    if (n <= 0 || n > m_nPending || n > kTilePendingMax) {
      *bad = true;
      return m_nComplete;
    }
    m_nEntries = n;
  }
  // The count takes 4 bytes and each entry 8 bytes of head, whose first four are its length. Three
  // entries put the first body at 28; lengths 100, -1 and 50 then give positions 28, 128 and 128,
  // and the frame ends at 178.
  const int64_t head = 4 + 8 * static_cast<int64_t>(m_nEntries);
  if (!m_bPlaced) {
    if (base != 0 || end < head) return m_nComplete;
    int64_t pos = head;
    for (int i = 0; i < m_nEntries; ++i) {
      m_nLen[i] = ZVDBReadI32(data + 4 + 8 * i);
      m_nPos[i] = pos;
      // A zero or negative length is a code without a body and takes no room in the frame.
      if (m_nLen[i] > 0) pos += m_nLen[i];
    }
    m_bPlaced = true;
  }
  while (m_nComplete < m_nEntries) {
    const int32_t len = m_nLen[m_nComplete];
    // Only an entry with a body has to wait for bytes; one without is complete as soon as those
    // before it are.
    if (len > 0 && m_nPos[m_nComplete] + len > end) break;
    ++m_nComplete;
  }
  return m_nComplete;
}

// For the frame with lengths 100, -1 and 50, and a Parse after each piece, this asks for 4, 24,
// 100 and 50 bytes in turn, then 0.
int64_t CZVMDAnswerParser::Wanted(int64_t end) const {
  int64_t upTo;
  if (m_nEntries < 0) {
    upTo = 4;
  } else if (!m_bPlaced) {
    upTo = 4 + 8 * static_cast<int64_t>(m_nEntries);
  } else if (m_nComplete < m_nEntries) {
    upTo = m_nPos[m_nComplete] + m_nLen[m_nComplete];
  } else {
    return 0;
  }
  return upTo > end ? upTo - end : 0;
}

// ---- downloader ----

CZVMDDataTMP::CZVMDDataTMP() : m_handle(std::make_shared<Handle>()) {
  // Queued follow-ups hold the handle and not this object, so they can outlive it and find out
  // that it is gone.
  m_handle->owner = this;
  m_requestLock.Create();
  m_storeLock.Create();
  m_pStore = CreateSqliteStorage();
  m_pPool = OpenHttpClientPool(&m_pClient);
  m_nCheck = 1;
  m_nMode = 0;
}

CZVMDDataTMP::~CZVMDDataTMP() {
  {
    // A follow-up runs with this mutex held, so one in progress finishes first and a later one
    // finds no owner. The mutex is let go before the request lock is taken below, since
    // SendFollowUp takes the two in the order mutex, then request lock.
    std::lock_guard<std::mutex> g(m_handle->mu);
    m_handle->owner = nullptr;
  }
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
  }
  // Waits out an event being delivered on the socket thread.
  m_requestLock.Lock();
  m_parser.Reset();
  m_parser.m_nPending = 0;
  m_requestLock.Unlock();
  if (m_pPool) {
    if (m_pClient) m_pPool->ReleaseClient(m_pClient);
    m_pPool->Release();
  }
  m_pClient = nullptr;
  m_pPool = nullptr;
  m_strRoot = CVString();
  m_reader.Clear();
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

int CZVMDDataTMP::Init(const CVString& tmpRoot, const CVString& tmpRoot2, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer,
                       int storeMode, int storeParam, int tmpMax) {
  // Refused before any member changes, so a failed Init leaves the earlier setup in place.
  if (tmpRoot.IsEmpty() || !dataCfg || !workBuffer) return 0;
  m_strRoot = tmpRoot;
  m_strRoot2 = tmpRoot2;
  m_pDataCfg = dataCfg;
  m_pWorkBuffer = workBuffer;
  if (!CVFile::IsDirectoryExist(tmpRoot)) CVFile::CreateDirectory(tmpRoot);
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Open(tmpRoot, CVString("DTTempdat"), CVString("fifo"), storeMode, storeParam, tmpMax);
  }
  if (m_pClient) {
    m_pClient->SetKeepAlive(true);
    m_pClient->SetModuleId(14);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->SetRangeDownload(true, 20480);
    m_pClient->SetUseGzip(false);
    // The client takes the largest batch; each answer is bounded here by
    // the batch it answers, as its bytes come.
    m_pClient->SetMaxBodySize(TileAnswerBound(kTileBatchKeys));
    m_pClient->AttachHttpEventObserver(this);
  }
  CVMutexGuard g(m_requestLock);
  m_nSerial = 0;
  // -1 means no exchange, 7 that an answer is awaited, 8 that it is complete and the next batch is
  // queued.
  m_nState = -1;
  return 1;
}

int CZVMDDataTMP::SetOfflinePart(CZVMDDataVMP* vmp) {
  if (!vmp) return 0;
  m_pVMP = vmp;
  return 1;
}

void CZVMDDataTMP::Reset() {
  // The root's name is forgotten; no file is deleted.
  m_strRoot = CVString();
  // Without the work buffer, Load unpacks into a vector of its own.
  m_pWorkBuffer = nullptr;
  m_nCheck = 1;
  m_reader.Clear();
}

// Without a configuration the version is 0, and IsReady then takes every sound record whose
// version is not negative as current.
int CZVMDDataTMP::CurrentVersion() const { return m_pDataCfg ? m_pDataCfg->m_version.m_local.d : 0; }

unsigned CZVMDDataTMP::GetSerial() {
  CVMutexGuard g(m_requestLock);
  return m_nSerial;
}

int CZVMDDataTMP::GetPendingCount() {
  CVMutexGuard g(m_requestLock);
  return m_parser.m_nPending;
}

int CZVMDDataTMP::Request(CZVDBID** ids, int count) {
  if (!ids || count < 1 || m_nMode != 1) return 0;
  CVMutexGuard g(m_requestLock);
  // A new request replaces the running one, so it is worth sending only if at least one tile is
  // not already in the pending batch.
  bool fresh = false;
  for (int i = count - 1; i >= 0 && !fresh; --i) {
    if (!ids[i]) continue;
    bool pending = false;
    for (int k = 0; k < m_parser.m_nPending && k < m_parser.m_arrPending.GetSize(); ++k)
      if (ids[i]->IsSameMapTile(&m_parser.m_arrPending[k])) {
        pending = true;
        break;
      }
    if (!pending) fresh = true;
  }
  if (!fresh) return 0;
  CZVDBIDArray list;
  // Walks backwards, so the caller's last tile is asked for first. Tiles whose entries are
  // complete are left out, while those still awaited are asked for again because the old exchange
  // is given up. With A, B and C pending and A complete, a call for A, B and D sends D, B.
  for (int i = count - 1; i >= 0 && list.GetSize() < kTilePendingMax; --i) {
    if (!ids[i]) continue;
    bool answered = false;
    if (m_parser.m_nPending > 0)
      for (int k = 0; k < m_parser.m_nComplete && k < m_parser.m_arrPending.GetSize(); ++k)
        if (ids[i]->IsSameMapTile(&m_parser.m_arrPending[k])) {
          answered = true;
          break;
        }
    if (!answered) list.Add(*ids[i]);
  }
  if (list.GetSize() == 0) return 0;
  return SendBatch(list, list.GetSize());
}

// Called with the request lock held.
int CZVMDDataTMP::SendBatch(const CZVDBIDArray& tiles, int count) {
  if (!m_pClient || count < 1) return 0;
  CVString keys, versions;
  // The URL names at most 30 tiles, though all of them become pending below. If every answer is
  // full, 70 tiles go out as 30, 30 and 10.
  for (int i = 0; i < count && i < kTileBatchKeys; ++i) {
    CVString k, v;
    tiles[i].GetMapKey(k);
    tiles[i].GetVersionString(v);
    if (i > 0) {
      keys += ",";
      versions += ",";
    }
    keys += k;
    versions += v;
  }
  CVString url;
  CZVDBUrl builder;
  // Nothing has changed up to here, so a URL that cannot be built leaves the running exchange as
  // it was.
  if (!builder.GetMapUnitUrl(url, keys, versions)) return 0;
  // The serial goes out as the request id. Raising it makes Update ignore events of the request
  // this one replaces.
  ++m_nSerial;
  m_nState = 7;
  m_parser.Reset();
  // The caller must pass a list of its own: m_arrPending itself would be emptied here before it is
  // copied.
  m_parser.m_arrPending.RemoveAll();
  for (int i = 0; i < count; ++i) m_parser.m_arrPending.Add(tiles[i]);
  m_parser.m_nPending = count;
  m_nAnswerBound = TileAnswerBound(count < kTileBatchKeys ? count : kTileBatchKeys);
  DropAnswer();
  m_answer.reserve(1024);
  if (!m_pClient->RequestGet(url, m_nSerial, 1, true)) {
    m_parser.Reset();
    // With nothing pending, the next Request sees these tiles as new and can send them again.
    m_parser.m_nPending = 0;
    return 0;
  }
  return 1;
}

void CZVMDDataTMP::SendFollowUp(unsigned serial, const std::vector<CZVDBID>& tiles) {
  CVMutexGuard g(m_requestLock);
  // A Request made while this batch was queued has raised the serial, and its own list takes
  // precedence.
  if (serial != m_nSerial || m_nState != 8) return;
  CZVDBIDArray list;
  for (const CZVDBID& t : tiles) list.Add(t);
  if (!SendBatch(list, list.GetSize())) {
    // SendBatch can fail before it touches the parser, so the old batch is cleared here; otherwise
    // its tiles would count as pending with no answer to come.
    m_parser.m_nPending = 0;
    m_nState = -1;
  }
}

// The length doubles as a code: 1 or more is a record, -1 says the tile has no data, -2 keeps the
// stored record and raises its version, and anything else stores nothing. Returns 1 only if
// something was written, which decides whether Update posts its message.
int CZVMDDataTMP::StoreEntry(const CZVDBID& tile, unsigned char* body, int32_t len) {
  CVString key;
  if (!tile.GetMapStoreKey(key) || key.IsEmpty()) return 0;
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return 0;
  if (len >= 1) {
    // An unsound record is refused before the old one is removed, so the stored tile survives a
    // bad answer.
    if (!RecordSound(body, len)) return 0;
    // The answer's copy is stored and then dropped: its version is raised
    // in place.
    if (ZVDBReadI32(body) < CurrentVersion()) WriteI32(body, CurrentVersion());
    m_pStore->Remove(key);
    return m_pStore->Put(key, body, len) ? 1 : 0;
  }
  if (len == -1) {
    // The marker counts as ready in IsReady whatever the version, and Load turns it into an empty
    // entity with status 1.
    const unsigned char zero = 0;
    m_pStore->Remove(key);
    return m_pStore->Put(key, &zero, 1) ? 1 : 0;
  }
  if (len == -2) {
    void* v = nullptr;
    int n = 0;
    if (!m_pStore->Get(key, &v, &n) || !v) return 0;
    int stored = 0;
    // Only a sound record takes the new version; the no-data marker stays.
    if (RecordSound(static_cast<unsigned char*>(v), n)) {
      WriteI32(static_cast<unsigned char*>(v), CurrentVersion());
      m_pStore->Remove(key);
      stored = m_pStore->Put(key, v, n) ? 1 : 0;
    }
    CVMem::Deallocate(v);
    return stored;
  }
  return 0;
}

// Called with the request lock held.
void CZVMDDataTMP::DropAnswer() {
  // clear() would keep the capacity, which can be that of a whole entry of 16 MB.
  std::vector<unsigned char>().swap(m_answer);
  m_nAnswerBase = 0;
}

// Called with the request lock held.
void CZVMDDataTMP::EndExchange() {
  // Either value alone makes Update pass over further data of this serial. Tiles not yet stored
  // are no longer pending, so a later Request can ask for them.
  m_parser.m_nPending = 0;
  m_nState = -1;
  DropAnswer();
}

// Called with the request lock held. An answer refused here may still be
// arriving (a streamed one is bounded only by the client's window): the
// client lets it go, so nothing keeps it busy until the next request.
void CZVMDDataTMP::RefuseAnswer() {
  // The exchange is ended before the cancel, so data still delivered under this serial is ignored.
  EndExchange();
  if (m_pClient) m_pClient->CancelRequest();
}

// Called with the request lock held.
bool CZVMDDataTMP::NextWithinBound() const {
  const int64_t end = m_nAnswerBase + static_cast<int64_t>(m_answer.size());
  // The first test limits the whole answer, the second below a single entry. For one key the bound
  // is 16,777,244: an entry of the greatest length, 16,777,232, starts at 12 and just fits. With
  // 30 keys an entry of 100 MB would pass the first test, and only the second stops it.
  if (end + m_parser.Wanted(end) > m_nAnswerBound) return false;
  const int c = m_parser.m_nComplete;
  return !m_parser.m_bPlaced || c >= m_parser.m_nEntries || m_parser.m_nLen[c] <= kTileEntryMax;
}

// Called with the request lock held.
bool CZVMDDataTMP::HoldAnswer(const unsigned char* data, int64_t n) {
  const int64_t end = m_nAnswerBase + static_cast<int64_t>(m_answer.size());
  if (!NextWithinBound() || end + n > m_nAnswerBound) return false;
  if (m_parser.m_bPlaced && m_parser.m_nComplete < m_parser.m_nEntries) {
    const int c = m_parser.m_nComplete;
    const int64_t pos = m_parser.m_nPos[c];
    // Relies on ParseAndStore having run after the last piece: every entry before this one is
    // processed, so its bytes can go. In the frame with lengths 100, -1 and 50, the base moves
    // from 0 to 28 and then to 128.
    if (m_nAnswerBase < pos) {
      // The bytes before the entry are stored or carried nothing.
      const int64_t done = pos < end ? pos - m_nAnswerBase : static_cast<int64_t>(m_answer.size());
      m_answer.erase(m_answer.begin(), m_answer.begin() + done);
      m_nAnswerBase += done;
      // The length has passed NextWithinBound, so it can be reserved in one go and the buffer need
      // not grow while the entry arrives.
      m_answer.reserve(static_cast<size_t>(m_parser.m_nLen[c]));
    }
  }
  m_answer.insert(m_answer.end(), data, data + n);
  return true;
}

// Called with the request lock held.
void CZVMDDataTMP::TakeAnswer(const unsigned char* data, int64_t len, bool* stored) {
  // Taking only what the frame needs next keeps at most the head or one entry in memory, even if
  // one event brings the whole answer.
  for (;;) {
    const int64_t end = m_nAnswerBase + static_cast<int64_t>(m_answer.size());
    int64_t take = m_parser.Wanted(end);
    if (take > len) take = len;
    if (take > 0) {
      if (!HoldAnswer(data, take)) {
        RefuseAnswer();
        return;
      }
      data += take;
      len -= take;
    }
    // Runs even when no byte was taken.
    ParseAndStore(stored);
    // Bytes past the last entry are never held.
    if (m_nState != 7 || take <= 0 || len <= 0) return;
  }
}

// Called with the request lock held.
void CZVMDDataTMP::ParseAndStore(bool* stored) {
  bool bad = false;
  m_parser.Parse(m_answer.data(), m_nAnswerBase, m_nAnswerBase + static_cast<int64_t>(m_answer.size()), &bad);
  if (bad) {
    RefuseAnswer();
    return;
  }
  while (m_parser.m_nProcessed < m_parser.m_nComplete) {
    // Counted before it is stored, so an entry is handled once even if storing it fails.
    const int i = m_parser.m_nProcessed++;
    CZVMDCounters::AddAnswerEntry();
    const int32_t len = m_parser.m_nLen[i];
    // The buffer starts at m_nAnswerBase, so the frame position is shifted by it. HoldAnswer never
    // moves the base past an entry that is still to be processed.
    unsigned char* body = len > 0 ? m_answer.data() + (m_parser.m_nPos[i] - m_nAnswerBase) : nullptr;
    // Entries carry no key: the i-th entry belongs to the i-th pending tile. Parse has made sure
    // that there are no more entries than pending tiles.
    if (StoreEntry(m_parser.m_arrPending[i], body, len)) *stored = true;
  }
  if (m_parser.m_nEntries > 0 && m_parser.m_nComplete == m_parser.m_nEntries) {
    const int n = m_parser.m_nEntries;
    DropAnswer();
    if (n < m_parser.m_nPending) {
      std::vector<CZVDBID> rest;
      // The rest starts after the entries really answered, not after the keys sent. With 70
      // pending and 30 answered, 40 go on; with only 10 answered, 60 do.
      for (int i = n; i < m_parser.m_nPending && i < m_parser.m_arrPending.GetSize(); ++i)
        rest.push_back(m_parser.m_arrPending[i]);
      m_nState = 8;  // answered, the next batch on its way
      // One queue serves all instances and is created on first use.
      static plat::dispatch::QueuePtr queue = plat::dispatch::CreateSerial("map.tiles.next");
      std::shared_ptr<Handle> h = m_handle;
      const unsigned serial = m_nSerial;
      queue->Async([h, serial, rest = std::move(rest)] {
        // Held for the whole call, so the destructor cannot go on while the owner is in use.
        std::lock_guard<std::mutex> g(h->mu);
        if (h->owner) h->owner->SendFollowUp(serial, rest);
      });
    } else {
      // Everything asked was answered: no answer is expected any more.
      m_parser.m_nPending = 0;
      m_nState = -1;
    }
  } else if (!NextWithinBound()) {
    // The entry to come is longer than any sound record, or ends past the
    // batch: the exchange ends before any of it is held.
    RefuseAnswer();
  }
}

int CZVMDDataTMP::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  if (client != m_pClient || !extra) return 1;
  const unsigned requestId = static_cast<tagHttpEventExtra*>(extra)->requestId;
  CVMutexGuard g(m_requestLock);
  // Events of a replaced request may still arrive; their bytes would be parsed against the wrong
  // batch.
  if (requestId != m_nSerial) return 1;
  switch (eventId) {
    case _zenmo_vi::vi_map::kHttpData:
    case _zenmo_vi::vi_map::kHttpFinished: {
      // In state 8 the closing event of a complete answer ends here, so it does not disturb the
      // queued batch.
      if (m_nState != 7 || m_parser.m_nPending == 0) return 1;
      bool stored = false;
      TakeAnswer(static_cast<const unsigned char*>(data), data && len > 0 ? len : 0, &stored);
      // One message per event, however many entries it completed.
      if (stored) CVMsg::PostMessage(65289, 11, 1, nullptr);
      // A finished answer whose entries did not all arrive: ask again.
      if (eventId == _zenmo_vi::vi_map::kHttpFinished && m_nState == 7 && requestId == m_nSerial &&
          (m_parser.m_nEntries < 0 || m_parser.m_nComplete < m_parser.m_nEntries)) {
        EndExchange();
      }
      return 1;
    }
    case _zenmo_vi::vi_map::kHttpRangeUnsupported:
      if (!m_bRangeFallbackUsed && m_pClient) {
        // Tried once in the object's life, as the flag is not cleared again; a second refusal ends
        // the exchange.
        m_bRangeFallbackUsed = true;
        m_pClient->SetRangeInUrl(true);
        // The same batch again: its bound stays.
        DropAnswer();
        // The answer starts over from its first byte, while the serial and the pending tiles stay,
        // so its events are still accepted.
        m_parser.Reset();
        m_pClient->RepeatRequest(false, false);
        return 1;
      }
      EndExchange();
      return 1;
    case _zenmo_vi::vi_map::kHttpFailed:
    case _zenmo_vi::vi_map::kHttpSendFailed:
    case _zenmo_vi::vi_map::kHttpDataError:
    case _zenmo_vi::vi_map::kHttpNoMemory:
    case _zenmo_vi::vi_map::kHttpPartsDiffer:
    case _zenmo_vi::vi_map::kHttpCancelled:
    case _zenmo_vi::vi_map::kHttpTimedOut:
      EndExchange();
      return 1;
    default:
      return 1;
  }
}

// Returns 1 if the tile need not be requested: its record is sound and current, or it is known to
// have no data.
int CZVMDDataTMP::IsReady(CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  if (!id->GetMapStoreKey(key) || key.IsEmpty()) return 0;
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return 0;
  // With the check switched off, a key in the store is enough, whatever its record holds.
  if (m_nCheck == 0) return m_pStore->Exists(key) ? 1 : 0;
  void* v = nullptr;
  int n = 0;
  if (!m_pStore->Get(key, &v, &n) || !v) return 0;
  const auto* rec = static_cast<const unsigned char*>(v);
  int ready = 0;
  if (IsNoDataMarker(rec, n)) {
    ready = 1;
  } else if (n < kTileRecordHead || ZVDBReadI32(rec + 4) != kTileRecordFormat) {
    m_pStore->Remove(key);
  } else if (!RecordSound(rec, n)) {
    ready = 0;
  } else {
    const int32_t version = ZVDBReadI32(rec);
    if (version >= CurrentVersion()) {
      ready = 1;
    } else {
      // Reports the outdated version to the caller through the id. Load does not compare versions,
      // so the old tile can still be shown while the new one is fetched.
      id->m_nVersion = static_cast<uint32_t>(version);
    }
  }
  CVMem::Deallocate(v);
  return ready;
}

CZVDBEntiy* CZVMDDataTMP::Load(const CZVDBID& key) {
  CVString storeKey;
  if (!key.GetMapStoreKey(storeKey) || storeKey.IsEmpty()) return nullptr;
  m_reader.SetTileBound(key.m_rectBound);
  void* v = nullptr;
  int n = 0;
  {
    CVMutexGuard g(m_storeLock);
    // The lock covers only the fetch, so unpacking and reading do not hold up the store.
    if (!m_pStore || !m_pStore->Get(storeKey, &v, &n) || !v) return nullptr;
  }
  // Frees the record on every return. An unpacked body points into it, so it must live until
  // ReadMessage is done.
  std::unique_ptr<void, void (*)(void*)> hold(v, [](void* p) { CVMem::Deallocate(p); });
  const auto* rec = static_cast<const unsigned char*>(v);
  // Removes a damaged record, so that IsReady no longer finds it and the tile can be fetched anew.
  auto drop = [&]() -> CZVDBEntiy* {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Remove(storeKey);
    return nullptr;
  };
  if (IsNoDataMarker(rec, n)) {
    auto* e = new (std::nothrow) CZVDBEntiy();
    if (!e) return nullptr;
    e->SetID(key);
    e->m_nStatus = 1;
    return e;
  }
  if (n < kTileRecordHead) return drop();
  const uint32_t size = static_cast<uint32_t>(ZVDBReadI32(rec + 8));
  const int32_t packed = ZVDBReadI32(rec + 12);
  // These records are left in the store, unlike those dropped below.
  if (ZVDBReadI32(rec + 4) != kTileRecordFormat || size == 0 || (packed != 0 && static_cast<uint32_t>(packed) >= size))
    return nullptr;
  // What can still fail here is a size above the cap or a body cut short.
  if (!RecordSound(rec, n)) return drop();
  const unsigned char* body = rec + kTileRecordHead;
  std::vector<unsigned char> local;
  if (packed != 0) {
    unsigned char* out = nullptr;
    if (m_pWorkBuffer) {
      out = m_pWorkBuffer->AllocBuffer(static_cast<int>(size));
    } else {
      local.resize(size);
      out = local.data();
    }
    if (!out) return drop();
    uLongf outLen = size;
    // outLen goes in as the room available and comes back as the bytes written; anything but the
    // announced size means a damaged body.
    if (uncompress(out, &outLen, body, static_cast<uLong>(packed)) != Z_OK || outLen != size) return drop();
    body = out;
  }
  auto* e = new (std::nothrow) CZVDBEntiy();
  if (!e) return nullptr;
  e->SetID(key);
  // The reader must use up the body exactly; a shorter or failed read discards both entity and
  // record.
  if (e->ReadMessage(m_reader, body, size, kTileRecordFormat) != size) {
    delete e;
    return drop();
  }
  return e;
}

int CZVMDDataTMP::Clear() {
  {
    CVMutexGuard g(m_requestLock);
    // With nothing pending, data still arriving is ignored and cannot refill the store. The two
    // locks are taken one after the other, not nested.
    m_parser.m_nPending = 0;
  }
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Clear();
  }
  // Skipped when both roots are the same, since the files there belong to the open store.
  if (!m_strRoot2.IsEmpty() && m_strRoot2.Compare(m_strRoot) != 0) {
    for (const char* name : {"DTTempidx.tmp", "DTTempdat.tmp", "DTTempdat.sdb"}) {
      CVString path = m_strRoot2;
      // The name is appended directly, so the root must end with a separator.
      path += name;
      CVFile::Remove(path);
    }
  }
  return 1;
}

int CZVMDDataTMP::OnCommand(int action, void* arg) {
  switch (action) {
    case 300:
      if (!arg) return 0;
      m_nCheck = *static_cast<int*>(arg);
      return 1;
    case 301: {
      CVMutexGuard g(m_storeLock);
      return m_pStore ? m_pStore->GetFileSize() : 0;
    }
    case 302:
      return Clear();
    case 303: {
      // Waits for a limited time and returns 0 if the store stays busy, instead of blocking the
      // caller.
      if (m_storeLock.Lock(2000) != 1) return 0;
      const int r = m_pStore ? m_pStore->Commit() : 0;
      m_storeLock.Unlock();
      return r;
    }
    default:
      return 0;
  }
}

int CZVMDDataTMP::CloseStore() {
  // The storage object is kept, so that ReopenStore can open it again.
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Close() : 0;
}

int CZVMDDataTMP::ReopenStore() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Reopen() : 0;
}

}  // namespace _zenmo_framework
