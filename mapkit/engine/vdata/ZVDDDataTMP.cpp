/*
 * Downloads satellite tiles in batches, keeps their bytes in a local store and builds image
 * entities from them. RequestTiles chooses what is still lacking and SendLocked asks the engine
 * for it; each data event then extends one buffer, which is parsed again from its start so that
 * tiles are stored as soon as they are whole. ReadEntity works apart from this, from the store or
 * the satellite style's image. Request id, package and buffer belong to m_packageLock and the
 * store to m_storeLock; where both are held, the package lock is taken first. Methods ending in
 * Locked expect the caller to hold m_packageLock.
 */
#include "mapkit/engine/vdata/ZVDDDataTMP.h"

#include <cstring>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

namespace {

int32_t ReadLE32(const unsigned char* p) { return ZVDBReadI32(p); }

}  // namespace

// Takes over pixels: the caller must not free them afterwards, even when null comes back.
CZVDBEntiy* NewImageTileEntity(const CZVDBID& id, unsigned char* pixels, int length, int width, int height,
                               int emptyLayers) {
  auto* e = new (std::nothrow) CZVDBEntiy();
  auto* image = new (std::nothrow) CZVDBGeoImage();
  if (!e || !image) {
    // Either allocation may have failed; deleting a null pointer does nothing, so one path serves
    // both cases.
    delete e;
    delete image;
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  image->SetImageData(pixels, static_cast<uint32_t>(length), static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), 32);
  e->SetID(id);
  CZVDBGeoLayer layer;
  layer.m_nType = kGeoImage;
  e->AddLayer(layer);
  CZVDBGeoLayer empty;
  empty.m_nType = 4;
  for (int i = 0; i < emptyLayers; ++i) e->AddLayer(empty);
  CZVDBGeoObjSet** sets = nullptr;
  if (e->GetLayerCount() != 1 + emptyLayers || !e->GetLayers()[0]->AttachObject(kGeoImage, 0, image) ||
      e->GetLayers()[0]->GetData(&sets) < 1 || !sets || !sets[0]) {
    // Until the Add below the set does not own the image, so image and entity are deleted
    // separately. After it, deleting the image here would free it twice.
    delete image;
    delete e;
    return nullptr;
  }
  // Attached without a copy of the pixels; the set owns it from here.
  sets[0]->m_arrAdded.Add(image);
  return e;
}

void RemovePastTempFiles(const CVString& past, const CVString& root, const char* prefix) {
  // When both roots are the same text, these names would be the temporary files of the root now in
  // use.
  if (past.IsEmpty() || past.Compare(root) == 0) return;
  for (const char* kind : {"idx.tmp", "dat.tmp"}) {
    CVString path = past;
    path += prefix;
    path += kind;
    CVFile::Remove(path);
  }
}

int CommitStoreWithin(_zenmo_vi::CVMutex& lock, IVDataStorageInterface* store, int ms) {
  // The wait is limited so that a busy store cannot hold the caller up. A lock not obtained
  // answers 0, just like a commit that failed.
  if (lock.Lock(ms) != 1) return 0;
  const int r = store ? store->Commit() : 0;
  lock.Unlock();
  return r;
}

// ---- package ----

void CZVDDDataPackage::Clear() {
  m_arrIds.RemoveAll();
  m_nReqCount = 0;
  RestartParse();
}

// Keeps the identifiers and m_nReqCount, so an answer to the same request can be parsed from the
// beginning.
void CZVDDDataPackage::RestartParse() {
  m_nRstCount = 0;
  m_nCurParse = 0;
  m_nPreParse = 0;
  m_nFlagSize = 0;
  std::memset(m_nOffset, 0, sizeof m_nOffset);
  std::memset(m_nLength, 0, sizeof m_nLength);
}

// The answer starts with two 32-bit numbers, the start of the data area at 0 and the result count
// at 4. A table follows with 8 bytes for each result, offset then length.
int64_t CZVDDDataPackage::Parse(const unsigned char* data, int64_t length, bool* bad) {
  return ParseFrame(data, length, 8, 4, bad);
}

int64_t CZVDDDataPackage::ParseFrame(const unsigned char* data, int64_t length, int headSize, int countAt,
                                     bool* bad) {
  *bad = false;
  if (!data || length < countAt + 4 || m_nReqCount <= 0) return length;
  const int32_t flagSize = ReadLE32(data);
  // A data area that starts inside the head can never be read.
  if (flagSize < headSize) {
    *bad = true;
    return length;
  }
  // Nothing more is read until everything before the data area has arrived. This is waiting, not
  // an error, so bad stays false.
  if (flagSize > length) return length;
  if (m_nRstCount <= 0) {
    const int32_t count = ReadLE32(data + countAt);
    // Nothing answered, or more than was asked: it can never complete.
    if (count <= 0 || count > m_nReqCount || count > kSatPackageMax) {
      *bad = true;
      return length;
    }
    // The count is taken once and kept for later calls on the growing buffer. The checks above
    // keep it within the request and within kSatPackageMax, which bounds the loops below.
    m_nRstCount = count;
  }
  m_nFlagSize = flagSize;
  // With a head of 8 bytes and 3 results the table ends at 8 + 24 = 32, and all of it must be
  // there before it is read.
  if (headSize + 8 * static_cast<int64_t>(m_nRstCount) > length) return length;
  for (int i = 0; i < m_nRstCount; ++i) {
    const int32_t offset = ReadLE32(data + headSize + 8 * i);
    m_nLength[i] = ReadLE32(data + headSize + 4 + 8 * i);
    // Offsets count from the data area: a start of 32 and an offset of 100 give place 132. The
    // mark -1 stands for a negative offset, which StoreResultsLocked skips when bytes were
    // announced.
    m_nOffset[i] = offset < 0 ? -1 : static_cast<int64_t>(flagSize) + offset;
  }
  // The former end becomes the new beginning, so m_nPreParse up to m_nCurParse covers just the
  // results completed by this call.
  m_nPreParse = m_nCurParse;
  int n = 0;
  // Stops at the first result still lacking bytes, even if a later one is whole. With places 32,
  // 132, 132, lengths 100, 0, 50 and 150 bytes arrived, the first two pass and the third needs
  // 182, so m_nCurParse becomes 2.
  while (n < m_nRstCount) {
    const int32_t len = m_nLength[n];
    // Sums in 64 bits against what has arrived: nothing outside is read.
    if (len >= 1 && m_nOffset[n] >= 0 && m_nOffset[n] + static_cast<int64_t>(len) > length) break;
    ++n;
  }
  m_nCurParse = n;
  return length;
}

bool CZVDDDataPackage::HasNewResults() const {
  return m_nReqCount > 0 && m_nRstCount >= 1 && m_nPreParse < m_nCurParse;
}

bool CZVDDDataPackage::ContainsRequested(const CZVDBID* id) const {
  for (int i = 0; i < m_nReqCount && i < m_arrIds.GetSize(); ++i)
    if (m_arrIds[i].IsSameGridTile(id)) return true;
  return false;
}

// Results are matched by position: result i belongs to identifier i, so the first m_nCurParse
// identifiers are the ones already dealt with.
bool CZVDDDataPackage::ContainsReceived(const CZVDBID* id) const {
  if (m_nReqCount <= 0) return false;
  for (int i = 0; i < m_nCurParse && i < m_arrIds.GetSize(); ++i)
    if (m_arrIds[i].IsSameGridTile(id)) return true;
  return false;
}

// ---- downloader ----

CZVDDDataTMP::CZVDDDataTMP() {
  // Both locks must exist before AddDelegate below, from which point the engine can deliver events
  // that use them.
  m_packageLock.Create();
  m_storeLock.Create();
  m_pStore = CreateSqliteStorage();
  CVComRegistry::Register(kHttpEngineLibName, CHttpEngine::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kHttpEngineLibName, kHttpEngineInterface, &out) == VI_S_OK && out) {
    m_pEngine = static_cast<IVHttpEngineInterface*>(out);
    m_pEngine->AddDelegate(this);
  }
  m_request.m_nReqType = 1;
  m_request.m_nTag = kSatRequesterTag;
  m_request.m_bKeepAlive = 1;
  m_request.m_nTimeout = 10000;
  m_request.m_bUseGzip = 0;
  m_request.m_bUseServerProxy = 0;
  m_request.m_bStream = 1;
  m_package.Clear();
}

CZVDDDataTMP::~CZVDDDataTMP() {
  // The engine waits out an event being delivered before it goes.
  if (m_pEngine) m_pEngine->Release();
  m_pEngine = nullptr;
  // The store goes after the engine, because events delivered by the engine write to it.
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

int CZVDDDataTMP::Init(const CVString& tmpRoot, const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg,
                       CVBuffer* workBuffer, CZVDDCache* cache, int storeMode, int storeParam, int tmpMax) {
  // Nothing has been changed yet when this refuses. The three objects are kept as plain pointers,
  // so they must outlive their use here or be dropped with Release.
  if (!cache || !workBuffer || !dataCfg || tmpRoot.IsEmpty()) return 0;
  m_strTmpRoot = tmpRoot;
  m_strTmpPastRoot = tmpPastRoot;
  m_pDataCfg = dataCfg;
  m_pWorkBuffer = workBuffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(tmpRoot)) CVFile::CreateDirectory(tmpRoot);
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Open(tmpRoot, CVString("DMTempdat"), CVString("fifo"), storeMode, storeParam, tmpMax);
  }
  CVMutexGuard g(m_packageLock);
  m_nReqId = 0;
  // Arriving bytes are parsed only in state 11, which SendLocked sets.
  m_nState = -1;
  return 1;
}

void CZVDDDataTMP::Release() {
  m_strTmpRoot = CVString();
  // The objects belong to the caller, so the pointers are forgotten and nothing is deleted.
  m_pDataCfg = nullptr;
  m_pCache = nullptr;
  m_pWorkBuffer = nullptr;
}

int CZVDDDataTMP::RequestTiles(CZVDBID** ids, int count) {
  if (!ids || count < 1) return 0;
  CZVDBIDArray list;
  unsigned previous = 0;
  {
    CVMutexGuard g(m_packageLock);
    bool fresh = false;
    for (int i = count - 1; i >= 0 && !fresh; --i)
      if (ids[i] && !m_package.ContainsRequested(ids[i])) fresh = true;
    // When each tile is already part of the running request, that request is left to go on instead
    // of being started over.
    if (!fresh) return 0;
    // Taken from the end, so the last identifiers win when there are more than kSatPackageMax.
    // Tiles requested but not yet received are taken again, because their request is about to be
    // cancelled.
    for (int i = count - 1; i >= 0 && list.GetSize() < kSatPackageMax; --i) {
      if (!ids[i] || m_package.ContainsReceived(ids[i])) continue;
      list.Add(*ids[i]);
    }
    if (list.GetSize() == 0) return 0;
    previous = m_nReqId;
  }
  // Called without the package lock, so an event handler waiting for that lock can still finish.
  if (m_pEngine && previous != 0) m_pEngine->Cancel(static_cast<int>(previous));
  CVMutexGuard g(m_packageLock);
  return SendLocked(list);
}

int CZVDDDataTMP::SendLocked(const CZVDBIDArray& list) {
  if (!m_pEngine || list.GetSize() == 0) return 0;
  CVString keys;
  for (int i = 0; i < list.GetSize() && i < kSatBatchKeys; ++i) {
    CVString k;
    list[i].GetGridKey(k);
    if (i > 0) keys += ",";
    keys += k;
  }
  // The level of the last identifier taken.
  const int level = list[list.GetSize() - 1].m_cLevel;
  CVString url;
  CZVDBUrl builder;
  // Nothing has been altered up to here, so a URL that cannot be built leaves the current package
  // as it was.
  if (!builder.GetSatelliteUrl(url, level, keys)) return 0;
  m_nState = 11;
  m_package.Clear();
  m_package.m_arrIds.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  // Offsets are counted from the start of an answer, so bytes of the previous one must be gone
  // before the first new piece.
  m_buffer.clear();
  m_buffer.reserve(1024);
  m_request.m_strUrl = url;
  m_request.m_nTag = kSatRequesterTag;
  m_nReqId = 0;
  unsigned id = 0;
  // Sent with the lock held, so that the new request's first events wait
  // for its id instead of being taken for a superseded request's. The old
  // request was cancelled before (the engine then delivers none of its
  // events), and on the socket thread no other event can come meanwhile.
  if (!m_pEngine->Request(m_request, &id)) {
    // Otherwise ContainsRequested would report tiles that were not sent, and RequestTiles would
    // not ask for them again.
    m_package.Clear();
    return 0;
  }
  m_nReqId = id;
  return 1;
}

void CZVDDDataTMP::EndExchangeLocked() {
  // Stored results stay; the rest is asked again by the next Query.
  m_package.m_nReqCount = 0;
}

// Used when an answer holds fewer results than were asked: with 10 asked and 6 answered,
// identifiers 6 to 9 go out as a new request. An answer without results is rejected by ParseFrame,
// so the remainder shrinks each time.
void CZVDDDataTMP::RequestRemainingLocked() {
  CZVDBIDArray rest;
  for (int i = m_package.m_nCurParse; i < m_package.m_nReqCount && i < m_package.m_arrIds.GetSize(); ++i)
    rest.Add(m_package.m_arrIds[i]);
  // rest is a separate copy because SendLocked clears the package it was taken from.
  if (rest.GetSize() == 0 || !SendLocked(rest)) EndExchangeLocked();
}

int CZVDDDataTMP::OnHttpEngineEvent(int event, CHttpReqProtocol* request, unsigned int requestId) {
  if (!request || request->m_nTag != kSatRequesterTag) return 0;
  if (m_packageLock.Lock() != 1) return 0;
  int handled = 0;
  // While no request is out m_nReqId is 0, so an event carrying id 0 must not match it.
  if (requestId == m_nReqId && requestId != 0) {
    handled = 1;
    if (event == kHttpEngineTimeout || event == kHttpEngineFailed) {
      EndExchangeLocked();
    } else if (event == kHttpEngineData || event == kHttpEngineFinished) {
      unsigned char* data = nullptr;
      int length = 0;
      request->GetResponseData(&data, &length);
      OnDataLocked(event, data, length);
    }
  }
  m_packageLock.Unlock();
  return handled;
}

int CZVDDDataTMP::OnDataLocked(int event, const unsigned char* data, int length) {
  if (data && length > 0) {
    // The sum is made in 64 bits before anything is appended. An answer past the cap ends the
    // exchange, while tiles already stored from it stay.
    if (static_cast<int64_t>(m_buffer.size()) + length > kSatAnswerCap) {
      EndExchangeLocked();
      m_buffer.clear();
      return -1;
    }
    // Growing may move the buffer, so pointers into it are formed anew after each append, in
    // StoreResultsLocked.
    m_buffer.insert(m_buffer.end(), data, data + length);
  }
  if (m_nState == 11) StoreResultsLocked();
  // A finished answer whose results did not all arrive can never complete.
  if (event == kHttpEngineFinished && m_package.IsIncomplete()) EndExchangeLocked();
  return 0;
}

void CZVDDDataTMP::StoreResultsLocked() {
  bool bad = false;
  m_package.Parse(m_buffer.data(), static_cast<int64_t>(m_buffer.size()), &bad);
  if (bad) {
    EndExchangeLocked();
    return;
  }
  if (!m_package.HasNewResults()) return;
  int lastPut = -1;
  std::shared_ptr<const std::vector<unsigned char>> style;
  bool styleRead = false;
  // Starts at m_nPreParse, so results stored by an earlier event are not written again.
  for (int i = m_package.m_nPreParse; i < m_package.m_nCurParse && i < m_package.m_arrIds.GetSize(); ++i) {
    const int32_t len = m_package.m_nLength[i];
    CVString key;
    if (!m_package.m_arrIds[i].GetLevelGridKey(key) || key.IsEmpty()) continue;
    const unsigned char* bytes = nullptr;
    int n = 0;
    if (len >= 1) {
      if (m_package.m_nOffset[i] < 0) continue;  // bytes announced without a place
      bytes = m_buffer.data() + m_package.m_nOffset[i];
      n = len;
    } else if (len == 0) {
      // A length of 0 is answered with the satellite style's image, stored under the tile's key.
      // It is fetched once for the batch, and the shared pointer keeps it alive through the loop.
      if (!styleRead && m_pDataCfg) style = m_pDataCfg->m_satelliteStyle.GetImage();
      styleRead = true;
      if (!style || style->empty()) continue;
      bytes = style->data();
      n = static_cast<int>(style->size());
    } else {
      continue;
    }
    // Taken for one tile at a time, which lets readers of the store in between two writes.
    CVMutexGuard g(m_storeLock);
    if (!m_pStore) continue;
    if (m_pStore->Exists(key)) m_pStore->Remove(key);
    lastPut = m_pStore->Put(key, bytes, n) ? 1 : 0;
  }
  const bool allIn = m_package.m_nCurParse == m_package.m_nRstCount;
  if (allIn && m_package.m_nReqCount > m_package.m_nCurParse) {
    // Must follow the loop, since SendLocked clears both the package and the buffer the loop reads
    // from.
    RequestRemainingLocked();
  } else if (allIn) {
    // Everything asked was answered.
    m_package.m_nReqCount = 0;
  }
  // Posted once for the batch instead of once for each tile, provided the last Put succeeded.
  if (lastPut == 1) CVMsg::PostMessage(65289, 31, 0, nullptr);
}

int CZVDDDataTMP::IsInStore(const CZVDBID* id) {
  if (!id) return 0;
  CVString key;
  // The store uses the level grid key, not the plain grid key that SendLocked puts in the URL;
  // reading and writing must agree on it.
  id->GetLevelGridKey(key);
  CVMutexGuard g(m_storeLock);
  return m_pStore && m_pStore->Exists(key) ? 1 : 0;
}

CZVDBEntiy* CZVDDDataTMP::ReadEntity(const CZVDBID* id) {
  if (!id) return nullptr;
  CVString key;
  id->GetLevelGridKey(key);
  const int level = id->m_cAskedLevel;
  CVRect bound = id->m_rectBound;
  // Coverage is asked for m_cAskedLevel and the tile's bounds. Outside it the store is not
  // consulted and the satellite style's image is shown instead.
  const bool covered = m_pDataCfg && m_pDataCfg->m_directory.HasSatellite(level, &bound);
  int length = 0, width = 0, height = 0, bpp = 0;
  unsigned char* pixels = nullptr;
  if (covered) {
    void* v = nullptr;
    int n = 0;
    {
      CVMutexGuard g(m_storeLock);
      if (!m_pStore || !m_pStore->Get(key, &v, &n) || !v) return nullptr;
    }
    length = n;
    // Decoded after the store lock is released, so a slow decode does not hold up other users of
    // the store.
    pixels = n > 0 ? _zenmo_vi::DecodeJpegImage(static_cast<const unsigned char*>(v), &length, &width, &height, &bpp)
                   : nullptr;
    CVMem::Deallocate(v);
    if (!pixels) {
      CVMutexGuard g(m_storeLock);
      // Bytes that do not decode are dropped, so that IsInStore reports the tile as absent and it
      // can be downloaded again.
      if (m_pStore) m_pStore->Remove(key);
      return nullptr;
    }
  } else {
    std::shared_ptr<const std::vector<unsigned char>> style =
        m_pDataCfg ? m_pDataCfg->m_satelliteStyle.GetImage() : nullptr;
    if (!style || style->empty()) return nullptr;
    length = static_cast<int>(style->size());
    pixels = _zenmo_vi::DecodeJpegImage(style->data(), &length, &width, &height, &bpp);
    if (!pixels) return nullptr;
  }
  return NewImageTileEntity(*id, pixels, length, width, height);
}

int CZVDDDataTMP::OnCommand(int action) {
  switch (action) {
    case 500: {
      CVMutexGuard g(m_storeLock);
      return m_pStore ? m_pStore->GetFileSize() : 0;
    }
    case 501: {
      {
        CVMutexGuard g(m_packageLock);
        // Ends the running exchange before the store is emptied; otherwise an answer still
        // arriving could put its tiles back.
        m_package.m_nReqCount = 0;
      }
      {
        CVMutexGuard g(m_storeLock);
        if (m_pStore) m_pStore->Clear();
      }
      // Outside the store lock: readers take the cache mutex, then it.
      if (m_pCache) m_pCache->Clear();
      RemovePastTempFiles(m_strTmpPastRoot, m_strTmpRoot, "DMTemp");
      return 1;
    }
    case 502:
      return CommitStoreWithin(m_storeLock, m_pStore, 2000);
    default:
      return 0;
  }
}

int CZVDDDataTMP::ReopenStore() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Reopen() : 0;
}

int CZVDDDataTMP::CloseStore() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Close() : 0;
}

unsigned CZVDDDataTMP::GetRequestId() {
  CVMutexGuard g(m_packageLock);
  // The id stays set after an exchange has ended; GetReqCount falling to 0 is what shows the end.
  return m_nReqId;
}

int CZVDDDataTMP::GetReqCount() {
  CVMutexGuard g(m_packageLock);
  return m_package.m_nReqCount;
}

// Leaves the package as SendLocked would after a successful send, but contacts no engine and
// leaves m_nReqId alone.
void CZVDDDataTMP::SetPackageForTest(const CZVDBIDArray& ids) {
  CVMutexGuard g(m_packageLock);
  m_nState = 11;
  m_package.Clear();
  m_package.m_arrIds.Copy(ids);
  m_package.m_nReqCount = ids.GetSize() > kSatPackageMax ? kSatPackageMax : ids.GetSize();
  m_buffer.clear();
}

int CZVDDDataTMP::FeedForTest(const unsigned char* data, int length, bool finished) {
  CVMutexGuard g(m_packageLock);
  // Follows the same path as an engine event, past the checks of tag and request id.
  return OnDataLocked(finished ? kHttpEngineFinished : kHttpEngineData, data, length);
}

}  // namespace _zenmo_framework
