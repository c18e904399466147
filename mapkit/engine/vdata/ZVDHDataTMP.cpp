/*
 * Fetches heat map tiles over HTTP, files them in a temporary store and reads them back as
 * entities. RequestTiles packs ids into one package and sends it; Update takes the client's
 * events, OnDataLocked gathers the bytes, and StoreResultsLocked files finished tiles, from which
 * ReadEntity serves them. A cloud event can bring a new configuration, inline or by a link fetched
 * with the same client, and tile requests wait for it a while. The package lock covers request and
 * settings, the store lock the store; where both are held, the package lock comes first.
 */
#include "mapkit/engine/vdata/ZVDHDataTMP.h"

#include <cstring>
#include <new>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::VGetTimeSecond;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::tagHttpEventExtra;
namespace vm = _zenmo_vi::vi_map;

namespace {

// Stored as the payload of an empty tile when the configuration has no image for it; ReadEntity
// recognises these bytes. The length next to it leaves out the terminating zero.
constexpr char kHeatEmptyPayload[] = "zenmo";
constexpr int kHeatEmptyPayloadLen = 5;
// 204800 bytes are 200 * 1024, or 200 KiB for each range.
constexpr int kHeatRangeBlock = 204800;

// Lowest byte first: 0x01020304 is written as 04 03 02 01, whatever the byte order of the machine.
void PutHeatWord(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The argument tells the two cases apart: 1 after the store was cleared for a new data version, 0
// after tiles were stored.
void PostHeatStored(long lParam) { CVMsg::PostMessage(65289, 32, lParam, nullptr); }

}  // namespace

// Lays out a stored tile: version, expiry, tag and empty flag as four words, then the payload.
// ReadEntity reads them at offsets 0, 4, 8 and 12, so both sides must change together.
std::vector<unsigned char> HeatMapRecord(uint32_t version, uint32_t expiry, int empty, const unsigned char* payload,
                                         int length) {
  std::vector<unsigned char> r;
  r.reserve(kHeatMapRecordHead + (length > 0 ? length : 0));
  PutHeatWord(r, version);
  PutHeatWord(r, expiry);
  PutHeatWord(r, kHeatMapRecordTag);
  PutHeatWord(r, static_cast<uint32_t>(empty));
  // Without a payload the record is just the head, and ReadEntity refuses a record that has
  // nothing after it.
  if (payload && length > 0) r.insert(r.end(), payload, payload + length);
  return r;
}

// ---- package ----

int64_t CZVDHDataPackage::Parse(const unsigned char* data, int64_t length, bool* bad) {
  *bad = false;
  // Fewer than 12 bytes cannot hold the three words read below. Returning with bad still false
  // means "nothing yet": the caller keeps its buffer and tries again when more has arrived.
  if (!data || length < 12 || m_nReqCount <= 0) return length;
  const int32_t flagSize = ZVDBReadI32(data);
  // The data area cannot start inside the 16-byte head.
  if (flagSize < 16) {
    *bad = true;
    return length;
  }
  // The part before the data must be complete first: with a flagSize of 40 and 30 bytes received,
  // nothing is parsed until 10 more have come.
  if (flagSize > length) return length;
  m_nDataVersion = ZVDBReadI32(data + 4);
  m_nTimeToLive = ZVDBReadI32(data + 8);
  return ParseFrame(data, length, 16, 12, bad);
}

// ---- downloader ----

CZVDHDataTMP::CZVDHDataTMP() {
  m_packageLock.Create();
  m_storeLock.Create();
  m_pStore = CreateSqliteStorage();
  m_pPool = OpenHttpClientPool(&m_pClient);
  m_package.Clear();
}

CZVDHDataTMP::~CZVDHDataTMP() {
  // The two sources of callbacks, client and cloud, are given up before the store, because Update
  // leads to writes into it.
  ClosePooledClient(m_pPool, m_pClient, this);
  if (m_pCloud) {
    m_pCloud->Unsubscribe(this, CVString("heatmap"));
    m_pCloud->Release();
    m_pCloud = nullptr;
  }
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

int CZVDHDataTMP::Init(const CVString& tmpRoot, const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg,
                       CVBuffer* workBuffer, CZVDHCache* cache, int storeMode, int storeParam, int tmpMax) {
  // tmpPastRoot is not tested and may be empty.
  if (!dataCfg || !workBuffer || !cache || tmpRoot.IsEmpty()) return 0;
  {
    CVMutexGuard g(m_packageLock);
    m_strTmpRoot = tmpRoot;
    m_strTmpPastRoot = tmpPastRoot;
    m_pDataCfg = dataCfg;
    m_pWorkBuffer = workBuffer;
    m_pCache = cache;
  }
  if (!CVFile::IsDirectoryExist(tmpRoot)) CVFile::CreateDirectory(tmpRoot);
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Open(tmpRoot, CVString("HMTempdat"), CVString("fifo"), storeMode, storeParam, tmpMax);
  }
  {
    CVMutexGuard g(m_packageLock);
    if (m_pClient) {
      // The setting is remembered together with the client call, since ApplyRange later acts only
      // on a difference from m_nAppliedRange.
      m_nAppliedRange = m_nRangeFlag.load();
      m_pClient->SetRangeDownload(m_nAppliedRange != 0, kHeatRangeBlock);
      m_pClient->SetKeepAlive(true);
      m_pClient->AttachHttpEventObserver(this);
      m_pClient->SetModuleId(kHeatMapModuleId);
      m_pClient->SetSocketTimeout(10000);
      m_pClient->SetUseGzip(false);
    }
    m_nReqId = 0;
    // The state tells what the client works for: 26 is tiles, 27 the configuration, and -1
    // neither.
    m_nState = -1;
  }
  // Subscribes once; a repeated Init keeps the cloud object it already has.
  if (!m_pCloud) {
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(kCloudControlLibName, kCloudControlInterface, &out) == VI_S_OK && out) {
      m_pCloud = dynamic_cast<IVCloudControlInterface*>(out);
      if (m_pCloud)
        m_pCloud->Subscribe(this, CVString("heatmap"));
      else
        out->Release();
    }
  }
  return 1;
}

void CZVDHDataTMP::Release() {
  // The socket and cloud threads read these under the package lock.
  CVMutexGuard g(m_packageLock);
  m_strTmpRoot = CVString();
  m_pDataCfg = nullptr;
  m_pCache = nullptr;
  m_pWorkBuffer = nullptr;
}

void CZVDHDataTMP::ApplyRange(int on) {
  if (!m_pClient) return;
  // The client's fields are written only when the setting changes.
  if (on != m_nAppliedRange) {
    m_pClient->SetRangeDownload(on != 0, kHeatRangeBlock);
    m_nAppliedRange = on;
  }
}

int CZVDHDataTMP::BuildUrlLocked(const CZVDBIDArray& list, CVString& url) {
  if (list.GetSize() == 0) return 0;
  CVString keys;
  // One URL carries at most kSatBatchKeys keys, while the package may hold more ids.
  // StoreResultsLocked asks for the others once this part is answered.
  for (int i = 0; i < list.GetSize() && i < kSatBatchKeys; ++i) {
    CVString k;
    list[i].GetGridKey(k);
    if (i > 0) keys += ",";
    keys += k;
  }
  // Escaped, so that a uid cannot add request parameters.
  keys += "&uid=";
  keys += CVCMMap::UrlEncode(m_strUid);
  // The level of the last id stands for the whole batch.
  const int level = list[list.GetSize() - 1].m_cLevel;
  CZVDBUrl builder;
  return builder.GetHeatMapUrl(url, level, keys, m_nType);
}

// Package and buffer are reset together, because the offsets in the package point into the buffer.
void CZVDHDataTMP::InstallLocked(const CZVDBIDArray& list) {
  m_package.Clear();
  m_package.m_arrIds.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  m_buffer.clear();
  m_buffer.reserve(1024);
}

// Sends from inside a client callback, with the package lock held. The raised id makes data of an
// older request fail the comparison in Update.
int CZVDHDataTMP::SendLocked(const CVString& url) {
  ++m_nReqId;
  m_nState = 26;
  m_bWaiting = false;
  m_buffer.clear();
  ApplyRange(m_nRangeFlag.load());
  return m_pClient && m_pClient->RequestGet(url, m_nReqId, 1, true) ? 1 : 0;
}

int CZVDHDataTMP::RequestTiles(CZVDBID** ids, int count) {
  if (!ids || count < 1) return 0;
  CVString url;
  unsigned id = 0;
  {
    CVMutexGuard g(m_packageLock);
    // A package waiting for the configuration has not been asked yet.
    if (!m_bWaiting) {
      bool fresh = false;
      // If the current package already covers the whole batch, nothing is sent. A single id it
      // lacks is enough for a new request.
      for (int i = count - 1; i >= 0 && !fresh; --i)
        if (ids[i] && !m_package.ContainsRequested(ids[i])) fresh = true;
      if (!fresh) return 0;
    }
    CZVDBIDArray list;
    // Runs from the end, so later ids are asked first and, beyond kSatPackageMax, the front ones
    // are left out: A, B, C become C, B, A.
    for (int i = count - 1; i >= 0 && list.GetSize() < kSatPackageMax; --i) {
      if (!ids[i] || m_package.ContainsReceived(ids[i])) continue;
      list.Add(*ids[i]);
    }
    if (list.GetSize() == 0 || !BuildUrlLocked(list, url)) return 0;
    InstallLocked(list);
    // While a configuration download is younger than kHeatMapCfgWait, the package is only put in
    // place; OnDataLocked sends it once the configuration has come. After that time the tiles go
    // out without waiting.
    if (m_nState == 27 && VGetTimeSecond() - m_nCfgStart < kHeatMapCfgWait) {
      m_bWaiting = true;
      return 0;
    }
    // Id and state are set before the request leaves, so that an event coming back at once already
    // matches.
    ++m_nReqId;
    m_nState = 26;
    m_bWaiting = false;
    ApplyRange(m_nRangeFlag.load());
    id = m_nReqId;
  }
  // Sent outside the lock: the client may report a failure synchronously.
  return SendFromCaller(url, id);
}

// Must be called without the package lock: WaitIdle waits for the socket thread, which may itself
// be waiting for that lock in Update.
int CZVDHDataTMP::SendFromCaller(const CVString& url, unsigned id) {
  if (!m_pClient) return 0;
  // The new request replaces the one in flight in any case; ended first, so
  // that the socket thread is out of it before the client's state is reset.
  m_pClient->CancelRequest();
  m_pClient->WaitIdle();
  return m_pClient->RequestGet(url, id, 1, true) ? 1 : 0;
}

// A request count of 0 also makes Parse take nothing more from bytes that still arrive for this
// exchange.
void CZVDHDataTMP::EndExchangeLocked() {
  // Stored results stay; the rest is asked again by the next Query.
  m_package.m_nReqCount = 0;
  m_bWaiting = false;
}

void CZVDHDataTMP::RequestRemainingLocked() {
  CZVDBIDArray rest;
  // The ids before m_nCurParse are answered. With 30 requested and 12 parsed, entries 12 to 29
  // become the new package.
  for (int i = m_package.m_nCurParse; i < m_package.m_nReqCount && i < m_package.m_arrIds.GetSize(); ++i)
    rest.Add(m_package.m_arrIds[i]);
  CVString url;
  if (rest.GetSize() == 0 || !BuildUrlLocked(rest, url)) {
    EndExchangeLocked();
    return;
  }
  InstallLocked(rest);
  if (!SendLocked(url)) EndExchangeLocked();
}

// Returns 0 for events of other modules and 1 for its own, even when the lock cannot be had and
// the event is dropped.
int CZVDHDataTMP::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const tagHttpEventExtra*>(extra);
  if (!x || x->moduleId != kHeatMapModuleId) return 0;
  if (m_packageLock.Lock() != 1) return 1;
  if (x->requestId == m_nReqId && StartsAnswerAfresh(client, eventId)) StartAnswerAfreshLocked();
  switch (eventId) {
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpDataError:
    case vm::kHttpTimedOut:
      EndExchangeLocked();
      break;
    case vm::kHttpData:
    case vm::kHttpFinished:
      if (x->requestId == m_nReqId) OnDataLocked(eventId, static_cast<const unsigned char*>(data), len);
      break;
    case vm::kHttpRangeUnsupported:
      // Only the current tile request is asked again without ranges.
      if (x->requestId == m_nReqId && m_nState == 26) {
        // Cleared before the repeat, because SendLocked passes this flag on to the client.
        m_nRangeFlag = 0;
        RequestRemainingLocked();
      }
      break;
    default:
      break;
  }
  m_packageLock.Unlock();
  return 1;
}

void CZVDHDataTMP::StartAnswerAfreshLocked() {
  // The client's own retry hands its answer on from the first byte: what the
  // cut attempt left is none of it. Results it stored were whole; the retry's
  // answer decides alone whether the rest is asked for.
  m_buffer.clear();
  // In state 27 there is no parse position to rewind, as the bytes belong to the configuration and
  // not to tiles.
  if (m_nState == 26) m_package.RestartParse();
}

int CZVDHDataTMP::OnDataLocked(int event, const unsigned char* data, int length) {
  if (data && length > 0) {
    // Tested before the bytes are added, and in 64 bits so that the sum cannot wrap. An answer
    // over the cap ends the exchange and is thrown away.
    if (static_cast<int64_t>(m_buffer.size()) + length > kSatAnswerCap) {
      EndExchangeLocked();
      m_buffer.clear();
      return -1;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
  }
  if (m_nState == 27) {
    // The configuration is loaded only when complete, whereas tiles are stored as soon as each has
    // arrived.
    if (event != vm::kHttpFinished) return 0;
    if (!m_buffer.empty() && m_pDataCfg)
      m_pDataCfg->m_heatMap.Load(CVString(), reinterpret_cast<const char*>(m_buffer.data()),
                                 static_cast<int>(m_buffer.size()));
    // The tiles are asked for whether or not the configuration loaded; if none are left in the
    // package, this just ends the exchange.
    m_nState = 26;
    RequestRemainingLocked();
    return 0;
  }
  if (m_nState != 26) return 0;
  StoreResultsLocked();
  // A finished answer whose results did not all arrive can never complete.
  if (event == vm::kHttpFinished && m_package.IsIncomplete()) EndExchangeLocked();
  return 0;
}

void CZVDHDataTMP::StoreResultsLocked() {
  bool bad = false;
  m_package.Parse(m_buffer.data(), static_cast<int64_t>(m_buffer.size()), &bad);
  if (bad) {
    EndExchangeLocked();
    return;
  }
  // The buffer keeps growing and is handed to Parse whole each time; m_nPreParse to m_nCurParse
  // marks the results that are new in this pass.
  if (!m_package.HasNewResults()) return;
  int lastPut = -1;
  std::shared_ptr<const std::vector<unsigned char>> image;
  bool imageRead = false;
  const uint32_t version = static_cast<uint32_t>(m_package.m_nDataVersion);
  // The lifetime counts from now: 300 seconds received at second 1000 give 1300, which ReadEntity
  // compares with the same clock.
  const uint32_t expiry = VGetTimeSecond() + static_cast<uint32_t>(m_package.m_nTimeToLive);
  for (int i = m_package.m_nPreParse; i < m_package.m_nCurParse && i < m_package.m_arrIds.GetSize(); ++i) {
    const int32_t len = m_package.m_nLength[i];
    const unsigned char* payload = nullptr;
    int n = 0;
    int empty = 0;
    // A positive length is a tile with bytes. Zero means that the service has none, so the
    // configuration's image or the fixed marker takes their place. A negative length is skipped.
    if (len >= 1) {
      if (m_package.m_nOffset[i] < 0) continue;  // bytes announced without a place
      payload = m_buffer.data() + m_package.m_nOffset[i];
      n = len;
    } else if (len == 0) {
      if (!m_pDataCfg) continue;
      // A snapshot: command 115 may replace the image meanwhile.
      if (!imageRead) image = m_pDataCfg->m_heatMap.GetImage();
      // Fetched at most once per pass, so the empty tiles of one pass share one image; a null
      // result is remembered too.
      imageRead = true;
      empty = 1;
      if (image && !image->empty()) {
        payload = image->data();
        n = static_cast<int>(image->size());
      } else {
        payload = reinterpret_cast<const unsigned char*>(kHeatEmptyPayload);
        n = kHeatEmptyPayloadLen;
      }
    } else {
      continue;
    }
    CZVDBID& id = m_package.m_arrIds[i];
    id.m_nVersion = version;
    id.m_nStamp1 = expiry;
    CVString key;
    if (!id.GetHeatMapKey(key, m_nType) || key.IsEmpty()) continue;
    m_record = HeatMapRecord(version, expiry, empty, payload, n);
    CVMutexGuard g(m_storeLock);
    if (!m_pStore) continue;
    // Tiles of two data versions must not mix. The first tile of another version clears the store
    // and sets the new number, so the following tiles of this pass are added without another
    // clearing.
    if (static_cast<uint32_t>(m_nDataVersion.load()) != version) {
      m_pStore->Clear();
      m_nDataVersion = static_cast<int>(version);
      PostHeatStored(1);
    }
    if (m_pStore->Exists(key)) m_pStore->Remove(key);
    lastPut = m_pStore->Put(key, m_record.data(), static_cast<int>(m_record.size())) ? 1 : 0;
  }
  // This part of the answer is done. If 50 ids were put in the package and the URL carried 20, the
  // other 30 are asked now; with none left, the package is cleared.
  if (m_package.m_nCurParse == m_package.m_nRstCount) {
    if (m_package.m_nReqCount > m_package.m_nCurParse)
      RequestRemainingLocked();
    else if (m_package.m_nReqCount == m_package.m_nCurParse)
      m_package.Clear();
  }
  // One message for the whole pass, sent if the last Put succeeded.
  if (lastPut == 1) PostHeatStored(0);
}

int CZVDHDataTMP::IsInStore(const CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  // GetType takes the package lock and lets it go again before the store lock is taken, so the
  // order of the two locks is kept.
  id->GetHeatMapKey(key, GetType());
  CVMutexGuard g(m_storeLock);
  return m_pStore && m_pStore->Exists(key) ? 1 : 0;
}

// Reads one tile and reports on it through found and expired, which stay unwritten if there is no
// valid record, so the caller must preset them. An expired tile is still returned. With wantImage
// 0 the result is null even on success, and found tells the difference.
CZVDBEntiy* CZVDHDataTMP::ReadEntity(CZVDBID* id, int* found, int* expired, int wantImage) {
  if (!id) return nullptr;
  CVString key;
  id->GetHeatMapKey(key, GetType());
  void* v = nullptr;
  int n = 0;
  {
    CVMutexGuard g(m_storeLock);
    // The block from Get is freed here on the ways out below, which allows decoding to run without
    // the store lock.
    if (!m_pStore || !m_pStore->Get(key, &v, &n) || !v) return nullptr;
    const auto* r = static_cast<const unsigned char*>(v);
    // The length is tested first, so the tag is read only from a record longer than its head.
    if (n <= kHeatMapRecordHead || ZVDBReadU32(r + 8) != kHeatMapRecordTag) {
      CVMem::Deallocate(v);
      return nullptr;
    }
    // 0 means that the version is not known. Taking it from a stored record keeps the next answer
    // of the same version from clearing the store.
    if (m_nDataVersion.load() == 0) m_nDataVersion = ZVDBReadI32(r);
  }
  const auto* r = static_cast<const unsigned char*>(v);
  const uint32_t expiry = ZVDBReadU32(r + 4);
  if (expired) *expired = expiry < VGetTimeSecond() ? 1 : 0;
  id->m_nVersion = ZVDBReadU32(r);
  id->m_nStamp1 = expiry;
  // An empty flag of 1 marks a tile for which the service had no bytes; its id gets the type
  // 0xFFFFFFFF in place of the heat map type.
  id->m_nDataType = ZVDBReadU32(r + 12) == 1 ? 0xFFFFFFFFu : static_cast<uint32_t>(kDataEngineHeatMap);
  if (found) *found = 1;
  if (!wantImage) {
    CVMem::Deallocate(v);
    return nullptr;
  }
  const unsigned char* payload = r + kHeatMapRecordHead;
  int length = n - kHeatMapRecordHead;
  CZVDBEntiy* e = nullptr;
  if (length >= kHeatEmptyPayloadLen && std::memcmp(payload, kHeatEmptyPayload, kHeatEmptyPayloadLen) == 0) {
    // The service had no bytes for this tile: an entity without layers.
    e = new (std::nothrow) CZVDBEntiy();
    if (e) e->SetID(*id);
  } else {
    int width = 0, height = 0, bpp = 0;
    unsigned char* pixels = _zenmo_vi::DecodePngImage(payload, &length, &width, &height, &bpp);
    // A record that cannot be decoded is removed, so that IsInStore no longer reports the tile.
    // The store lock was released before decoding and is taken again for this.
    if (!pixels) {
      CVMem::Deallocate(v);
      CVMutexGuard g(m_storeLock);
      if (m_pStore) m_pStore->Remove(key);
      return nullptr;
    }
    e = NewImageTileEntity(*id, pixels, length, width, height, 0);
  }
  CVMem::Deallocate(v);
  return e;
}

int CZVDHDataTMP::OnCommand(int action, void* arg, void* out) {
  switch (action) {
    case 800: {
      // Under the lock: the socket thread writes the store meanwhile.
      CVMutexGuard g(m_storeLock);
      return m_pStore ? m_pStore->GetFileSize() : 0;
    }
    case 801: {
      CVString root, past;
      {
        // The paths are copied under the package lock, which is released before the store is
        // cleared and the files are deleted.
        CVMutexGuard g(m_packageLock);
        m_package.m_nReqCount = 0;
        root = m_strTmpRoot;
        past = m_strTmpPastRoot;
      }
      {
        CVMutexGuard g(m_storeLock);
        if (m_pStore) m_pStore->Clear();
      }
      RemovePastTempFiles(past, root, "HMTemp");
      return 1;
    }
    case 802:
      return CommitStoreWithin(m_storeLock, m_pStore, 2000);
    case 803: {
      CVMutexGuard g(m_packageLock);
      if (arg) {
        const int type = *static_cast<const int*>(arg);
        if (type != m_nType) {
          // Cached tiles belong to the former type and would be shown for the new one. The version
          // returns to 0, meaning not known.
          if (m_pCache) m_pCache->Clear();
          m_nType = type;
          CVMutexGuard sg(m_storeLock);
          m_nDataVersion = 0;
        }
      }
      // Here out carries input: the address of a CVString pointer. Null at either level leaves the
      // uid as it was.
      const CVString* uid = out ? *static_cast<CVString* const*>(out) : nullptr;
      if (uid) m_strUid = *uid;
      return 0;
    }
    default:
      return 0;
  }
}

int CZVDHDataTMP::OnCloudEvent(const CVString& text, int* handled) {
  CVBundle bundle;
  if (!bundle.InitWithString(text)) return 0;
  const CVString* type = bundle.GetString(CVString("type"));
  if (!type || type->Compare("heatmap") != 0) return 0;
  CVString url;
  unsigned id = 0;
  {
    CVMutexGuard g(m_packageLock);
    // Nonzero means that a configuration download has been started before, and later events are
    // then ignored. It returns to 0 when the request could not be sent.
    if (m_nCfgStart != 0) return 1;
    if (handled) *handled = 1;
    const CVBundle* content = bundle.GetBundle(CVString("content"));
    if (!content || !m_pDataCfg) return 1;
    const int ver = content->GetInt(CVString("ver"));
    // Only a higher version goes on: holding 5, an announced 5 stops here.
    if (m_pDataCfg->m_heatMap.GetVersion() >= ver) return 1;
    const CVString* data = content->GetString(CVString("data"));
    if (data && !data->IsEmpty()) {
      // The first call only measures; the second converts, with one byte more for the terminating
      // zero.
      const int n = CVCMMap::UnicodeToUtf8(*data, nullptr, 0);
      if (n < 1) return 1;
      std::vector<char> utf8(static_cast<size_t>(n) + 1);
      CVCMMap::UnicodeToUtf8(*data, utf8.data(), n + 1);
      m_pDataCfg->m_heatMap.Load(CVString(), utf8.data(), n);
      return 1;
    }
    const CVString* link = content->GetString(CVString("url"));
    if (!link || link->IsEmpty() || !m_pClient) return 1;
    url = *link;
    ++m_nReqId;
    m_nState = 27;
    m_buffer.clear();
    // The configuration is fetched without ranges; the next tile request applies m_nRangeFlag
    // again.
    ApplyRange(0);
    // Set before the request goes, so that tiles asked meanwhile wait.
    m_nCfgStart = VGetTimeSecond();
    // 0 stands for "not started", so a clock reading of 0 is stored as 1.
    if (m_nCfgStart == 0) m_nCfgStart = 1;
    id = m_nReqId;
  }
  if (!SendFromCaller(url, id)) {
    CVMutexGuard g(m_packageLock);
    // The lock was free during the send, so another request may have taken over; its state must
    // then stay untouched.
    if (m_nReqId == id) {
      m_nCfgStart = 0;
      m_nState = -1;
    }
    return 0;
  }
  return 1;
}

unsigned CZVDHDataTMP::GetRequestId() {
  CVMutexGuard g(m_packageLock);
  return m_nReqId;
}

int CZVDHDataTMP::GetReqCount() {
  CVMutexGuard g(m_packageLock);
  return m_package.m_nReqCount;
}

int CZVDHDataTMP::GetState() {
  CVMutexGuard g(m_packageLock);
  return m_nState;
}

int CZVDHDataTMP::GetType() {
  CVMutexGuard g(m_packageLock);
  return m_nType;
}

CVString CZVDHDataTMP::GetUid() {
  CVMutexGuard g(m_packageLock);
  return m_strUid;
}

// Puts a package in place as if its request were in flight, without sending one; FeedForTest then
// plays the part of the socket thread.
void CZVDHDataTMP::SetPackageForTest(const CZVDBIDArray& ids) {
  CVMutexGuard g(m_packageLock);
  m_nState = 26;
  CZVDBIDArray list;
  for (int i = 0; i < ids.GetSize() && i < kSatPackageMax; ++i) list.Add(ids[i]);
  InstallLocked(list);
}

int CZVDHDataTMP::FeedForTest(const unsigned char* data, int length, bool finished) {
  CVMutexGuard g(m_packageLock);
  return OnDataLocked(finished ? vm::kHttpFinished : vm::kHttpData, data, length);
}

}  // namespace _zenmo_framework
