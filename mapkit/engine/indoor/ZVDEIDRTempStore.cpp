/*
 * Runs one download request at a time and puts the parts of its answer into a key/value store. A
 * subclass passes a list to SendList; the client's events then reach Update, OnData appends the
 * bytes, and ProcessAnswer gives finished parts to StorePart and asks for the rest. m_requestLock
 * guards the request id, the record and the answer, while m_storeLock guards calls on the storage.
 * Events are matched by request id, so late ones of a replaced request are ignored. Deliveries
 * must be stopped before anything they use is released.
 */
#include "mapkit/engine/indoor/ZVDEIDRTempStore.h"

#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
namespace vm = _zenmo_vi::vi_map;

// The buffer goes back to CVMem, so whatever fills data must have allocated it there.
IDRStoredValue::~IDRStoredValue() {
  if (data) _zenmo_vi::CVMem::Deallocate(data);
}

void IDRWriteI32(unsigned char* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // Shifting the unsigned copy keeps negative values well defined: 0x01020304 is written as 04 03
  // 02 01, and -1 as four FF bytes.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

CZVDEIDRTempStore::CZVDEIDRTempStore(const char* storeName, int moduleId, int requestKind,
                                     std::vector<const char*> clearFiles)
    : m_pStoreName(storeName), m_nModuleId(moduleId), m_nKind(requestKind), m_clearFiles(std::move(clearFiles)) {
  m_requestLock.Create();
  m_storeLock.Create();
  m_pStore = CreateSqliteStorage();
  // The methods below test the client, the pool and the storage for null before using them. No
  // event arrives yet, as the observer is attached in InitStore.
  m_pPool = OpenHttpClientPool(&m_pClient);
}

void CZVDEIDRTempStore::StopDeliveries() {
  // Detaching waits out an event being delivered; the pool's reset waits out
  // the socket thread's pass. Neither runs under a lock the observer takes.
  if (m_pClient) {
    // Detach comes before cancel so that events the cancel may cause no longer reach this object.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
  }
}

CZVDEIDRTempStore::~CZVDEIDRTempStore() {
  StopDeliveries();
  {
    CVMutexGuard g(m_requestLock);
    m_record.Reset();
    m_answer.clear();
  }
  if (m_pPool) {
    // The client belongs to the pool, so it is handed back before the pool itself is released.
    if (m_pClient) m_pPool->ReleaseClient(m_pClient);
    m_pPool->Release();
  }
  m_pClient = nullptr;
  m_pPool = nullptr;
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Release();
  m_pStore = nullptr;
}

// Refused arguments change nothing. A return of 1 means that they were accepted; it does not
// report whether the storage opened. folder2 may be empty, in which case Clear has no former root
// to tidy.
int CZVDEIDRTempStore::InitStore(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg,
                                 CVBuffer* buffer, CZVDEIDRCache* cache, int memoryLimit, int fileLimit, int option) {
  if (!cfg || !buffer || !cache || folder.IsEmpty()) return 0;
  m_strFolder = folder;
  m_strFolder2 = folder2;
  m_pDataCfg = cfg;
  m_pCache = cache;
  m_pBuffer = buffer;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Open(folder, CVString(m_pStoreName), CVString("fifo"), memoryLimit, fileLimit, option);
  }
  if (m_pClient) {
    m_pClient->SetKeepAlive(true);
    m_pClient->SetModuleId(m_nModuleId);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->SetUseGzip(false);
    m_pClient->SetMaxBodySize(kIDRAnswerCap);
    // Attached last, once the client is set up and the folder, cache and buffer pointers are in
    // place, because events can call Update from here on.
    m_pClient->AttachHttpEventObserver(this);
  }
  CVMutexGuard g(m_requestLock);
  m_nRequestId = 0;
  m_nRequestKind = -1;
  return 1;
}

void CZVDEIDRTempStore::DropReferences() {
  // A delivery still under way would read what is dropped here.
  StopDeliveries();
  m_strFolder = CVString();
  m_pCache = nullptr;
  m_pBuffer = nullptr;
  m_nNewData.store(0);
}

int CZVDEIDRTempStore::CurrentVersion() const { return m_pDataCfg ? m_pDataCfg->m_version.m_local.didr : 0; }

unsigned CZVDEIDRTempStore::GetRequestId() {
  CVMutexGuard g(m_requestLock);
  return m_nRequestId;
}

int CZVDEIDRTempStore::GetRequestedCount() {
  CVMutexGuard g(m_requestLock);
  return m_record.m_nRequested;
}

std::vector<CZVDBID> CZVDEIDRTempStore::GetRequested() {
  CVMutexGuard g(m_requestLock);
  std::vector<CZVDBID> out;
  // EndRequest zeroes the count but leaves the array filled, so the count decides what is still in
  // flight and an ended request gives an empty list.
  for (int i = 0; i < m_record.m_nRequested && i < m_record.m_arrRequested.GetSize(); ++i)
    out.push_back(m_record.m_arrRequested[i]);
  return out;
}

void CZVDEIDRTempStore::JoinTexts(const CZVDBIDArray& list, int (CZVDBID::*key)(CVString&) const, CVString& c,
                                  CVString& v) {
  // Both texts grow in step, so the n-th version belongs to the n-th key. Identifiers past the
  // thirtieth are left for RequestRest: a list of 45 goes out as 30 and then 15.
  for (int i = 0; i < list.GetSize() && i < kIDRKeysPerUrl; ++i) {
    CVString k, version;
    (list[i].*key)(k);
    list[i].GetVersionString(version);
    if (i > 0) {
      c += ",";
      v += ",";
    }
    c += k;
    v += version;
  }
}

int CZVDEIDRTempStore::SendList(const CZVDBIDArray& list) {
  if (list.GetSize() == 0) return 0;
  CVString url;
  // The URL is made before any state changes, so a failure here leaves the request in flight as it
  // was.
  if (!BuildUrl(list, url)) return 0;
  // A new id makes OnData and Update ignore events still arriving for the replaced request.
  ++m_nRequestId;
  m_nRequestKind = m_nKind;
  // The record is reset before the list is copied into it, so list must not be the record's own
  // array; RequestRest builds a separate one for this reason.
  m_record.Reset();
  for (int i = 0; i < list.GetSize(); ++i) m_record.m_arrRequested.Add(list[i]);
  m_record.m_nRequested = list.GetSize();
  m_answer.clear();
  m_answer.reserve(1024);
  if (!m_pClient) return 1;
  if (!m_pClient->RequestGet(url, m_nRequestId, 1, true)) {
    m_record.Reset();
    return 0;
  }
  return 1;
}

// Call with the request lock held. A requested count of 0 is the mark of a closed request, which
// OnData tests before taking more bytes.
void CZVDEIDRTempStore::EndRequest() {
  m_record.m_nRequested = 0;
  m_answer.clear();
}

int CZVDEIDRTempStore::Update(vm::CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  // The request id travels in extra, so an event without it cannot be matched and is dropped.
  if (!extra || client != m_pClient) return 1;
  const unsigned requestId = static_cast<vm::tagHttpEventExtra*>(extra)->requestId;
  switch (eventId) {
    case vm::kHttpData:
      OnData(data, len, requestId);
      return 1;
    case vm::kHttpRangeUnsupported: {
      CVMutexGuard g(m_requestLock);
      if (requestId != m_nRequestId || m_record.m_nRequested == 0) return 1;
      // The range is moved into the URL once; the flag then stays set, so a second refusal ends
      // the request instead of repeating it forever.
      if (m_nRangeFlag || !m_pClient) {
        EndRequest();
        return 1;
      }
      m_nRangeFlag = 1;
      m_pClient->SetRangeInUrl(true);
      // The answer starts again from its first byte.
      m_answer.clear();
      m_record.RestartParse();
      m_pClient->RepeatRequest(false, false);
      return 1;
    }
    // A finished answer whose parts did not all arrive ends as a failure
    // does; a served one already ended or went on with the rest.
    case vm::kHttpFinished:
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpDataError:
    case vm::kHttpNoMemory:
    case vm::kHttpPartsDiffer:
    case vm::kHttpTimedOut: {
      CVMutexGuard g(m_requestLock);
      // When RequestRest has already sent a follow-up, the id has moved on, and the end of the
      // earlier answer does not close the new request.
      if (requestId == m_nRequestId) EndRequest();
      return 1;
    }
    default:
      return 1;
  }
}

void CZVDEIDRTempStore::OnData(const void* data, int len, unsigned requestId) {
  CVMutexGuard g(m_requestLock);
  if (requestId != m_nRequestId || m_record.m_nRequested == 0) return;
  if (data && len > 0) {
    // Summed in 64 bits; an answer of exactly 67,108,864 bytes still passes, one byte more ends
    // the request.
    if (static_cast<int64_t>(m_answer.size()) + len > kIDRAnswerCap) {
      EndRequest();
      return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    // Running out of memory ends the request here, so the exception does not travel into the HTTP
    // client that made the call.
    try {
      m_answer.insert(m_answer.end(), p, p + len);
    } catch (const std::bad_alloc&) {
      EndRequest();
      return;
    }
  }
  if (m_nRequestKind == m_nKind) ProcessAnswer();
}

void CZVDEIDRTempStore::ProcessAnswer() {
  // The whole answer so far is parsed again with each delivery, because appending may have moved
  // the buffer and a part may have been cut off between two deliveries.
  m_record.Parse(m_answer.data(), static_cast<int64_t>(m_answer.size()), false);
  if (m_record.IsRefused() || m_record.IsEmptyAnswer()) {
    EndRequest();
    return;
  }
  if (!m_record.HasNewParts()) return;
  int stored = 0;
  // Takes the parts finished since the last pass: with 2 handled and 5 complete, parts 2, 3 and 4
  // are stored. A size of 0 or less has no bytes and is passed on as a code with a null part.
  for (int i = m_record.m_nHandled; i < m_record.m_nComplete && i < m_record.m_arrRequested.GetSize(); ++i) {
    const int32_t size = m_record.m_nSize[i];
    const unsigned char* part = size > 0 ? m_answer.data() + m_record.m_nOffset[i] : nullptr;
    if (StorePart(part, size, m_record.m_arrRequested[i]) > 0) stored = 1;
  }
  // Must follow the storing loop, since both branches empty m_answer, into which the part pointers
  // lead.
  if (m_record.IsComplete()) {
    if (m_record.m_nComplete < m_record.m_nRequested) {
      RequestRest();
    } else {
      EndRequest();
    }
  }
  if (stored) {
    // The flag is set before the message is posted, so a receiver that checks IsChanged finds it.
    m_nNewData.store(1);
    CVMsg::PostMessage(65289, 51, 1, nullptr);
  }
}

void CZVDEIDRTempStore::RequestRest() {
  CZVDBIDArray rest;
  for (int i = m_record.m_nComplete; i < m_record.m_nRequested && i < m_record.m_arrRequested.GetSize(); ++i)
    rest.Add(m_record.m_arrRequested[i]);
  // The range flag stays: a refusal is not repeated for the rest.
  if (!SendList(rest)) EndRequest();
}

int CZVDEIDRTempStore::GetSize() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->GetFileSize() : 0;
}

int CZVDEIDRTempStore::Clear() {
  {
    CVMutexGuard g(m_storeLock);
    if (m_pStore) m_pStore->Clear();
  }
  if (m_pCache) m_pCache->Clear();
  // Skipped when both folders are the same, as the files removed would then be those of the
  // current store. The name is appended without a separator, so the folder text must already end
  // in one unless the name begins with it.
  if (!m_strFolder2.IsEmpty() && m_strFolder2.Compare(m_strFolder) != 0) {
    for (const char* name : m_clearFiles) {
      CVString path = m_strFolder2;
      path += name;
      CVFile::Remove(path);
    }
  }
  return 1;
}

int CZVDEIDRTempStore::Commit() {
  // Locked by hand for the sake of the time limit, so every path after this line has to reach
  // Unlock.
  if (m_storeLock.Lock(2000) != 1) return 0;
  const int r = m_pStore ? m_pStore->Commit() : 0;
  m_storeLock.Unlock();
  return r;
}

// The storage object is kept after closing, which lets Reopen work on the same one.
int CZVDEIDRTempStore::Close() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Close() : 0;
}

int CZVDEIDRTempStore::Reopen() {
  CVMutexGuard g(m_storeLock);
  return m_pStore ? m_pStore->Reopen() : 0;
}

}  // namespace _zenmo_framework
