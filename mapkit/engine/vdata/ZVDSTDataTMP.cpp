/*
 * Downloads tiles from a URL template through a few parallel clients and keeps their raw bytes in
 * a store, from which ReadEntity decodes them. RequestTiles queues identifiers and Dispatch hands
 * the head of the queue to idle clients. A client gathers the answer in Update, rewrites the
 * stored record with each chunk, and reports the end to OnClientResult, which commits, retries or
 * queues the tile again. The clients share the downloader's store and its lock, so they must be
 * destroyed before the store. Where locks nest, the client list comes first, then the queue, then
 * a client's own lock.
 */
#include "mapkit/engine/vdata/ZVDSTDataTMP.h"

#include <cstring>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/vdata/ZVDDDataTMP.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::VStr16;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::tagHttpEventExtra;
namespace vm = _zenmo_vi::vi_map;

namespace {

void TileLog(const char* text, const CZVDBID* id) {
  CVString line(text);
  if (id) {
    CVString tail;
    tail.Format(VStr16(u"%d_%d_%d"), id->m_cLevel, id->m_nGridX, id->m_nGridY);
    line += tail;
  }
  CAppMan::DownloaderLog(line);
}

void ReplaceEvery(CVString& text, const char16_t* placeholder, int value) {
  CVString v;
  v.Format(VStr16(u"%d"), value);
  text.ReplaceAll(VStr16(placeholder), v.GetString());
}

}  // namespace

// The template must name all three placeholders, or tiles would share an address. For example
// "t/{z}/{x}/{y}.png" with level 3, x 5, y 2 becomes "t/3/5/2.png"; repeated placeholders are
// replaced too.
int BuildUrlTileUrl(const CVString& urlTemplate, const CZVDBID& id, CVString& out) {
  if (urlTemplate.IsEmpty()) return 0;
  if (urlTemplate.Find("{x}") < 0 || urlTemplate.Find("{y}") < 0 || urlTemplate.Find("{z}") < 0) return 0;
  out = urlTemplate;
  ReplaceEvery(out, u"{x}", id.m_nGridX);
  ReplaceEvery(out, u"{y}", id.m_nGridY);
  ReplaceEvery(out, u"{z}", id.m_cLevel);
  return 1;
}

// Level, x and y alone make the key, in that order: level 12, x 3, y 4 gives "sdktile_12_3_4".
// Writing, lookup and removal all build it here, so a changed format would orphan the stored
// tiles.
void UrlTileKey(const CZVDBID& id, CVString& out) {
  out.Format(VStr16(u"sdktile_%d_%d_%d"), id.m_cLevel, id.m_nGridX, id.m_nGridY);
}

// Names the store after a hash of the template, so tiles of different templates do not answer for
// each other. The name is "sdktile" and 32 hex digits, 39 characters.
int UrlTileStoreName(const CVString& urlTemplate, CVString& out) {
  const int n = urlTemplate.GetLength();
  std::vector<unsigned char> bytes(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    const unsigned short u = urlTemplate.GetString()[i];
    // Low byte first by shifting, so the hash does not depend on the machine's byte order: u"A"
    // (0x0041) becomes 41 00.
    bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
  }
  char hex[33] = {};
  _zenmo_vi::MD5 md5;
  md5.GetMD5Hex(hex, bytes.data(), static_cast<unsigned>(bytes.size()));
  if (std::strlen(hex) != 32) return 0;
  out = "sdktile";
  out += hex;
  return 1;
}

// ---- client ----

CZVDSTDataTMPClient::CZVDSTDataTMPClient() {
  m_lock.Create();
  m_pPool = OpenHttpClientPool(&m_pClient);
}

CZVDSTDataTMPClient::~CZVDSTDataTMPClient() {
  ClosePooledClient(m_pPool, m_pClient, this);
}

// Store, lock and owner are borrowed and must outlive this client. Without an HTTP client the
// object still exists, but Request refuses every tile.
void CZVDSTDataTMPClient::Init(const CVString& urlTemplate, IVDataStorageInterface* store,
                               _zenmo_vi::CVMutex* storeLock, CZVDSTDataTMP* owner) {
  m_strTemplate = urlTemplate;
  m_pStore = store;
  m_pStoreLock = storeLock;
  m_pOwner = owner;
  if (m_pClient) {
    // Remembered so that Retry can tell whether the range setting has changed since it was last
    // given to the HTTP client.
    m_nAppliedRange = m_nRangeFlag.load();
    m_pClient->SetRangeDownload(m_nAppliedRange != 0, kUrlTileRangeBlock);
    m_pClient->SetKeepAlive(true);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetModuleId(kUrlTileModuleId);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->SetUseGzip(false);
  }
  m_nReqId = 0;
  m_bInFlight = false;
}

bool CZVDSTDataTMPClient::CurrentTile(CZVDBID* out) {
  if (!m_bInFlight.load()) return false;
  CVMutexGuard g(m_lock);
  if (out) *out = m_tile;
  return true;
}

bool CZVDSTDataTMPClient::IsSameTile(const CZVDBID& id) {
  CVMutexGuard g(m_lock);
  return m_bInFlight.load() && m_tile.m_cLevel == id.m_cLevel && m_tile.m_nGridX == id.m_nGridX &&
         m_tile.m_nGridY == id.m_nGridY;
}

// Returns 0 when the client is occupied, the template is unusable or the send fails; Dispatch then
// leaves the tile at the head of the queue.
int CZVDSTDataTMPClient::Request(const CZVDBID& id) {
  if (m_bInFlight.load() || !m_pClient || m_pClient->IsBusy()) return 0;
  CVString url;
  if (!BuildUrlTileUrl(m_strTemplate, id, url)) return 0;
  {
    CVMutexGuard g(m_lock);
    m_tile = id;
    m_buffer.clear();
    m_buffer.reserve(1024);
  }
  m_pClient->CancelRequest();
  if (m_pClient->IsBusy()) return 0;
  m_bAskAnew = false;
  // A new id makes Update ignore late events of the previous request, whose id no longer matches.
  const unsigned next = m_nReqId.load() + 1;
  // In flight before the request can deliver anything.
  m_nReqId = next;
  m_bInFlight = true;
  if (!m_pClient->RequestGet(url, next, 1, true)) {
    m_bInFlight = false;
    return 0;
  }
  CVString line("request url tile success: request url = ");
  line += url;
  CAppMan::DownloaderLog(line);
  return 1;
}

// Takes the store lock itself. Callers may hold the client's lock, as OnData does when it writes,
// but must not take the two in the opposite order.
void CZVDSTDataTMPClient::RemoveStored(const CZVDBID& tile) {
  if (!m_pStore || !m_pStoreLock) return;
  CVString key;
  UrlTileKey(tile, key);
  CVMutexGuard g(*m_pStoreLock);
  m_pStore->Remove(key);
}

// Asks for the current tile again after a failure, keeping m_tile. Whether the new attempt could
// be started ends up in m_bInFlight, so a refused one leaves the client free for Dispatch.
void CZVDSTDataTMPClient::Retry() {
  CZVDBID tile;
  {
    CVMutexGuard g(m_lock);
    tile = m_tile;
    m_buffer.clear();
  }
  // Bytes of the failed attempt would read as a whole (cut) tile.
  RemoveStored(tile);
  if (!m_pClient) {
    m_bInFlight = false;
    return;
  }
  // Only a refusal of ranges changes the setting; the client's fields are
  // not written while its socket thread may read them for nothing.
  const int range = m_nRangeFlag.load();
  if (range != m_nAppliedRange) {
    m_pClient->SetRangeDownload(range != 0, kUrlTileRangeBlock);
    m_nAppliedRange = range;
  }
  // The flag is set when EndPastCap has moved the id on. A plain repeat would reuse the old id,
  // and its events would be turned away by Update.
  if (m_bAskAnew.exchange(false)) {
    // The same last URL, as a new request under the id the ended one left.
    CVString url;
    m_pClient->GetRequestUrl(false, url);
    m_bInFlight = !url.IsEmpty() && m_pClient->RequestGet(url, m_nReqId.load(), 1, true) != 0;
    return;
  }
  m_bInFlight = m_pClient->RepeatRequest(false, false) != 0;
}

int CZVDSTDataTMPClient::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const tagHttpEventExtra*>(extra);
  // Events of another client, module or request return 0 untouched. Past this check the return is
  // 1, even for events that need no action.
  if (client != m_pClient || !x || x->moduleId != kUrlTileModuleId || x->requestId != m_nReqId.load()) return 0;
  if (StartsAnswerAfresh(client, eventId)) {
    StartAfresh();
    return 1;
  }
  switch (eventId) {
    case vm::kHttpData:
      if (OnData(data, len) == kPastCap) EndPastCap();
      break;
    case vm::kHttpFinished: {
      CZVDBID tile;
      {
        CVMutexGuard g(m_lock);
        // Copied before the in-flight flag drops, because from then on Dispatch on another thread
        // may give this client a new tile.
        tile = m_tile;
      }
      m_bInFlight = false;
      if (m_pOwner) m_pOwner->OnClientResult(true, this, tile);
      break;
    }
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpDataError:
    case vm::kHttpTimedOut:
    case vm::kHttpPartsDiffer:
      Fail(eventId);
      break;
    case vm::kHttpRangeUnsupported: {
      m_nRangeFlag = 0;
      CVMutexGuard g(m_lock);
      Retry();
      break;
    }
    default:
      break;
  }
  return 1;
}

// Removes the partial record, frees the client and only then reports, since OnClientResult may
// call Retry on this same client. The tile is passed as a copy taken under the lock.
void CZVDSTDataTMPClient::Fail(int eventId) {
  CZVDBID tile;
  {
    CVMutexGuard g(m_lock);
    tile = m_tile;
    m_buffer.clear();
  }
  TileLog(eventId == vm::kHttpPartsDiffer ? "get url tile failed -> tile server error: (zoom_x_y) = "
                                          : "get url tile failed -> network error: (zoom_x_y) = ",
          &tile);
  RemoveStored(tile);
  m_bInFlight = false;
  if (m_pOwner) m_pOwner->OnClientResult(false, this, tile);
}

void CZVDSTDataTMPClient::StartAfresh() {
  CVMutexGuard g(m_lock);
  // Nothing handed on yet (a first attempt): nothing of it is stored either.
  if (m_buffer.empty()) return;
  m_buffer.clear();
  // The cut bytes would stay the tile if the retry hands on none of its own.
  RemoveStored(m_tile);
}

void CZVDSTDataTMPClient::EndPastCap() {
  // The client may still hand out what it holds of this request (under its
  // id, which a repeat would reuse): the id moves on, so that nothing of it
  // is taken for the next download's.
  m_pClient->CancelRequest();
  // If request 7 passes the cap, the id becomes 8: leftovers of 7 are ignored, and Retry sends
  // under 8.
  m_nReqId = m_nReqId.load() + 1;
  m_bAskAnew = true;
  Fail(vm::kHttpDataError);
}

int CZVDSTDataTMPClient::OnData(const void* data, int length) {
  if (m_lock.Lock() != 1) return -1;
  if (data && length > 0) {
    // The tile is gathered whole here while a range answer's parts leave the
    // client as they come: it is held to the bound the client puts on a body
    // it holds itself (a gzip answer's chunks are its compressed bytes).
    const int64_t cap = vm::CVHttpResponse::WireCap(m_pClient->GetMaxBodySize(), m_pClient->IsGzipResponse());
    // Added in 64 bits so the sum cannot overflow. A body of exactly the cap is accepted; a chunk
    // that would pass it is not appended.
    if (static_cast<int64_t>(m_buffer.size()) + length > cap) {
      // Unlocked before returning, as the caller goes on to Fail and from there to the owner.
      m_lock.Unlock();
      return kPastCap;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    m_buffer.insert(m_buffer.end(), p, p + length);
  }
  if (!m_buffer.empty() && m_pStore && m_pStoreLock) {
    CVString key;
    UrlTileKey(m_tile, key);
    {
      // Removal and writing share one hold of the store lock, so a reader does not find the tile
      // missing in between. The record is the whole buffer so far: chunks of 1000 and 500 bytes
      // store 1000, then 1500 bytes. That is why the failure paths must remove it.
      CVMutexGuard g(*m_pStoreLock);
      if (m_pStore->Exists(key)) m_pStore->Remove(key);
      m_pStore->Put(key, m_buffer.data(), static_cast<int>(m_buffer.size()));
    }
    TileLog("get url tile data and parse success: (zoom_x_y) = ", &m_tile);
  }
  m_lock.Unlock();
  return 0;
}

// ---- downloader ----

CZVDSTDataTMP::CZVDSTDataTMP() {
  m_queueLock.Create();
  m_storeLock.Create();
  m_clientLock.Create();
  // The class has to be registered before an instance can be created by name. If creation fails
  // m_pStore stays null, which the store methods check for.
  CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kDataStorageSqliteLibName, kDataStorageSqliteInterface, &out) == VI_S_OK && out)
    m_pStore = static_cast<IVDataStorageInterface*>(out);
}

CZVDSTDataTMP::~CZVDSTDataTMP() {
  // The clients go first, since they hold pointers to the store and to its lock.
  Release();
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

// Adds a fresh set of clients to the list without emptying it, so Release must come before a
// second Init, as the dataset does. The cache is borrowed, not owned.
int CZVDSTDataTMP::Init(const CVString& folder, const CVString& urlTemplate, CZVDSTCache* cache, int storeMode,
                        int storeParam, int tmpMax) {
  if (!cache || folder.IsEmpty() || urlTemplate.IsEmpty()) return 0;
  m_strFolder = folder;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  CVString name;
  if (!UrlTileStoreName(urlTemplate, name)) return 0;
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Open(folder, name, CVString("fifo"), storeMode, storeParam, tmpMax);
  }
  m_strTemplate = urlTemplate;
  {
    CVMutexGuard g(m_clientLock);
    for (int i = 0; i < kUrlTileClients; ++i) {
      auto* c = new (std::nothrow) CZVDSTDataTMPClient();
      if (!c) continue;
      c->Init(urlTemplate, m_pStore, &m_storeLock, this);
      m_clients.Add(c);
    }
  }
  m_nFailures = 0;
  return 1;
}

void CZVDSTDataTMP::Release() {
  m_strTemplate = CVString();
  m_pCache = nullptr;
  {
    CVMutexGuard g(m_queueLock);
    m_queue.RemoveAll();
  }
  _zenmo_vi::CVArray<CZVDSTDataTMPClient*> gone;
  {
    CVMutexGuard g(m_clientLock);
    // The list is emptied under its lock, so Dispatch and RequestTiles can no longer reach a
    // client that is about to be deleted.
    gone.Copy(m_clients);
    m_clients.RemoveAll();
  }
  // Destroyed outside the list lock: each waits out the socket thread.
  for (int i = 0; i < gone.GetSize(); ++i) delete gone[i];
}

int CZVDSTDataTMP::RequestTiles(CZVDBID** ids, int count) {
  if (!ids || count < 1) return 0;
  for (int i = 0; i < count; ++i) {
    CZVDBID* id = ids[i];
    if (!id) continue;
    // One order everywhere: the client list, then the queue.
    CVMutexGuard lg(m_clientLock);
    CVMutexGuard qg(m_queueLock);
    int at = -1;
    for (int k = 0; k < m_queue.GetSize(); ++k) {
      const CZVDBID& q = m_queue[k];
      if (q.m_cLevel == id->m_cLevel && q.m_nGridX == id->m_nGridX && q.m_nGridY == id->m_nGridY) {
        at = k;
        break;
      }
    }
    if (at >= 0) {
      // The head keeps its place and the latest wish goes right behind it. With A B C queued,
      // asking for D gives A D B C, and asking for C then gives A C D B. A tile already at
      // position 0 or 1 stays there.
      if (at >= 2) {
        m_queue.RemoveAt(at, 1);
        m_queue.InsertAt(1, *id);
      }
    } else {
      bool inFlight = false;
      for (int c = 0; c < m_clients.GetSize() && !inFlight; ++c)
        if (m_clients[c] && m_clients[c]->IsSameTile(*id)) inFlight = true;
      // A tile on its way is not queued, which would download it twice.
      if (inFlight) continue;
      if (m_queue.GetSize() == 0)
        m_queue.Add(*id);
      else
        m_queue.InsertAt(1, *id);
    }
    // At most one entry was added, so dropping the last one, the longest passed over, restores the
    // limit.
    if (m_queue.GetSize() > kUrlTileQueueMax) m_queue.RemoveAt(kUrlTileQueueMax, 1);
  }
  Dispatch();
  return 1;
}

// Gives each idle client at most one tile. Holding the list lock throughout keeps Release from
// deleting a client during its Request. Returns 0 as soon as an idle client finds the queue empty.
int CZVDSTDataTMP::Dispatch() {
  CVMutexGuard lg(m_clientLock);
  for (int c = 0; c < m_clients.GetSize(); ++c) {
    CZVDSTDataTMPClient* client = m_clients[c];
    if (!client || client->IsInFlight()) continue;
    CVMutexGuard qg(m_queueLock);
    if (m_queue.GetSize() == 0) return 0;
    const CZVDBID head = m_queue[0];
    // Removed only once the request has started; a tile that was refused is offered to the next
    // idle client.
    if (client->Request(head)) m_queue.RemoveAt(0, 1);
  }
  return 1;
}

void CZVDSTDataTMP::OnClientResult(bool success, CZVDSTDataTMPClient* client, const CZVDBID& tile) {
  if (success) {
    m_nFailures = 0;
    // Commits on every third success rather than for each tile.
    if (++m_nSuccesses >= 3) {
      CommitStore();
      m_nSuccesses = 0;
    }
    CVMsg::PostMessage(65289, 2081, 0, nullptr);
    return;
  }
  // The count is shared by the clients and goes back to 0 on a success or at Init. The first two
  // failures in a row are retried at once; the third and later ones put the tile at the end of the
  // queue, or drop it when the queue is full.
  const int before = m_nFailures++;
  if (before < 2) {
    if (client) client->Retry();
    return;
  }
  CVMutexGuard g(m_queueLock);
  // The queue stays bounded.
  if (m_queue.GetSize() < kUrlTileQueueMax) m_queue.Add(tile);
}

int CZVDSTDataTMP::CommitStore() { return m_pStore ? CommitStoreWithin(m_storeLock, m_pStore, 2000) : 0; }

// Op 0 returns the store's file size, 1 empties store and memory cache, 2 commits; others return
// 0.
int CZVDSTDataTMP::CacheControl(int op) {
  switch (op) {
    case 0: {
      CVMutexGuard g(m_storeLock);
      return m_pStore ? m_pStore->GetFileSize() : 0;
    }
    case 1: {
      int r = 0;
      {
        CVMutexGuard g(m_storeLock);
        if (m_pStore) r = m_pStore->Clear();
      }
      // Emptied as well, or cleared tiles would still be served from memory. The store lock is
      // already released, so the two locks do not nest.
      if (m_pCache) m_pCache->Clear();
      return r;
    }
    case 2:
      return CommitStore();
    default:
      return 0;
  }
}

int CZVDSTDataTMP::IsInStore(const CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  UrlTileKey(*id, key);
  CVMutexGuard g(m_storeLock);
  return m_pStore && m_pStore->Exists(key) ? 1 : 0;
}

CZVDBEntiy* CZVDSTDataTMP::ReadEntity(const CZVDBID* id) {
  if (!id) return nullptr;
  CVString key;
  UrlTileKey(*id, key);
  void* v = nullptr;
  int n = 0;
  {
    CVMutexGuard g(m_storeLock);
    // Get hands over a buffer that this method frees, so the decoding below can run without the
    // store lock.
    if (!m_pStore || !m_pStore->Get(key, &v, &n) || !v) return nullptr;
  }
  const auto* b = static_cast<const unsigned char*>(v);
  unsigned char* pixels = nullptr;
  // Goes in as the number of file bytes and serves after decoding as the length of the pixels.
  int length = n, width = 0, height = 0, bpp = 0;
  // The type is taken from the leading bytes, with the length checked first so that a short record
  // is not read past its end.
  if (n >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    pixels = _zenmo_vi::DecodePngImage(b, &length, &width, &height, &bpp);
  else if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8)
    pixels = _zenmo_vi::DecodeJpegImage(b, &length, &width, &height, &bpp);
  else
    TileLog("read url tile data failed, tile image must be png or jpeg: (zoom_x_y) = ", id);
  CVMem::Deallocate(v);
  if (!pixels) {
    CVMutexGuard g(m_storeLock);
    // Bytes that do not decode are dropped; otherwise IsInStore would go on reporting the tile as
    // present.
    if (m_pStore) m_pStore->Remove(key);
    return nullptr;
  }
  CZVDBEntiy* e = NewImageTileEntity(*id, pixels, length, width, height);
  if (e) TileLog("read url tile data success: (zoom_x_y) = ", id);
  return e;
}

std::vector<CZVDBID> CZVDSTDataTMP::QueueSnapshot() {
  CVMutexGuard g(m_queueLock);
  std::vector<CZVDBID> out;
  for (int i = 0; i < m_queue.GetSize(); ++i) out.push_back(m_queue[i]);
  return out;
}

// The pointer is borrowed and outlives the lock taken here; it is valid until Release deletes the
// clients.
CZVDSTDataTMPClient* CZVDSTDataTMP::GetClient(int i) {
  CVMutexGuard g(m_clientLock);
  return i >= 0 && i < m_clients.GetSize() ? m_clients[i] : nullptr;
}

int CZVDSTDataTMP::GetClientCount() {
  CVMutexGuard g(m_clientLock);
  return m_clients.GetSize();
}

}  // namespace _zenmo_framework
