/*
 * Downloads the packages of offline cities one at a time over one HTTP client, and keeps their
 * user data records in step with each transfer. StartNext pops a mission, finds its resume point
 * on disk and sends the request; Update takes the client's events, ReceiveData stores the bytes,
 * and the end of one request starts the next. Each request gets a new m_nRequestId, so raising the
 * id makes late events of an older request drop out. m_lock guards the mission and its flags;
 * where both locks are held, it is taken before the user data mutex. WaitIdle is called without
 * m_lock, since event handling needs that lock.
 */
#include "mapkit/engine/vdata/offline/ZVMDOfflineNet.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "mapkit/vi/com/http/VHttpSocket.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
namespace vm = _zenmo_vi::vi_map;

// The meaning of second depends on subCode: 0 and 10 carry a city id, 8 carries the city id and
// ratio packed by ReportProgress, and 12 and -1 carry 0.
void PostEngineData(int subCode, long second) { CVMsg::PostMessage(kEngineDataMsg, subCode, second, nullptr); }

namespace {

// Only these two types have a user data record to update; a mission of another type is sent and
// ended without any status change.
bool OfflineNetIsPackage(int type) { return type == kMissionOfflineMap || type == kMissionOfflineSearch; }

// Builds an open-ended range: offset 1000 gives "bytes=1000-", offset 0 asks for the whole file.
// The longest int still fits in the 32 bytes.
CVString OfflineNetRangeFrom(int offset) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "bytes=%d-", offset);
  return CVString(buf);
}


// The package fields a mission of this type fills.
int& OfflineNetDownloadSizeOf(CZVDCUserdatElement& e, int type) {
  // A reference is returned so that callers can assign through it as well as compare. Every type
  // other than search maps to the map fields.
  return type == kMissionOfflineSearch ? e.m_nSearchDownloadSize : e.m_nMapDownloadSize;
}
int& OfflineNetDownloadedOf(CZVDCUserdatElement& e, int type) {
  return type == kMissionOfflineSearch ? e.m_nSearchDownloaded : e.m_nMapDownloaded;
}

}  // namespace

// A failure event is acted on from this queue: the client reports a content
// change between range parts as a data error followed at once by 1009, and
// only the second decides what happens.
struct CZVMDOfflineNet::Handle {
  // Held while a queued block runs. The destructor takes it to clear owner, so it waits for a
  // running block, and a block that comes later finds null and does nothing.
  std::mutex mu;
  CZVMDOfflineNet* owner = nullptr;
};

namespace {

// One serial queue, created on first use and shared by all instances. Blocks run in the order they
// were posted and off the socket thread, which is what allows them to call WaitIdle.
plat::dispatch::QueuePtr OfflineFailureQueue() {
  static plat::dispatch::QueuePtr queue = plat::dispatch::CreateSerial("map.offline.failure");
  return queue;
}

}  // namespace

// The pool hands the client out through m_pClient. If that stays null, StartNext and
// RestartMission return 0 and no request is sent.
CZVMDOfflineNet::CZVMDOfflineNet() : m_handle(std::make_shared<Handle>()) {
  m_handle->owner = this;
  m_lock.Create();
  m_nInterval = 0;
  m_nLastSave = 0;
  m_bSaveNow = 1;
  m_mission.Init();
  m_pPool = OpenHttpClientPool(&m_pClient);
}

// The order matters: queued failure blocks are cut off first, then the observer is detached and
// the client drained, and only then does the client go back to the pool. Releasing it earlier
// could let an event reach a half-destroyed object.
CZVMDOfflineNet::~CZVMDOfflineNet() {
  {
    std::lock_guard<std::mutex> g(m_handle->mu);
    m_handle->owner = nullptr;
  }
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    // Waits out an event being delivered on the socket thread.
    m_pClient->WaitIdle();
  }
  if (m_pPool) {
    if (m_pClient) m_pPool->ReleaseClient(m_pClient);
    m_pPool->Release();
  }
  m_pClient = nullptr;
  m_pPool = nullptr;
  m_strFolder = CVString();
  m_pDataCfg = nullptr;
}

// Returns 0 and changes nothing when the folder is empty or there is no data configuration. It
// succeeds even without a client.
int CZVMDOfflineNet::Init(const CVString& offlineFolder, CZVDEDataCfg* dataCfg, CZVMDOfflineImport* importWorker) {
  if (offlineFolder.IsEmpty() || !dataCfg) return 0;
  m_strFolder = offlineFolder;
  m_pDataCfg = dataCfg;
  m_pImport = importWorker;
  if (m_pClient) {
    m_pClient->SetKeepAlive(true);
    // Detaching first keeps a repeated Init from attaching this observer a second time.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetModuleId(kOfflineModuleId);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->SetMaxRetryCount(10);
    m_pClient->SetRangeInUrl(true);
  }
  CVMutexGuard g(m_lock);
  m_nRequestId = 0;
  m_mission.Init();
  m_bRunning = 0;
  return 1;
}

// Returns a copy made under the lock, because the socket thread changes m_mission while data
// arrives.
CZVDBMission CZVMDOfflineNet::GetCurrentMission() {
  CVMutexGuard g(m_lock);
  return m_mission;
}

// Compares the name only, so it answers 1 for a running map or search mission of that city.
int CZVMDOfflineNet::IsDownloading(const CVString& name) {
  CVMutexGuard g(m_lock);
  return m_bRunning && OfflineNetIsPackage(m_mission.m_nType) && m_mission.m_strName == name ? 1 : 0;
}

// Gives 0 when there is no user data or no record of that name. It takes the user data mutex
// itself; ReceiveData calls it with m_lock already held.
int CZVMDOfflineNet::DataTypeOf(const CVString& name) {
  CZVDCUserdat* ud = Userdat();
  if (!ud) return 0;
  CZVDBMutexGuard u(ud->GetMutex());
  const CZVDCUserdatRecord* r = ud->FindByName(name);
  return r ? r->m_local.m_nDataType : 0;
}

// Returns the result of the save, so 0 can mean no record or a failed write. cityId is filled in
// whenever the record was found, which lets a caller tell the two apart. The message goes out
// after the mutex is released, and also when the save failed.
int CZVMDOfflineNet::SetStatusByName(const CVString& name, int status, int subCode, int* cityId) {
  CZVDCUserdat* ud = Userdat();
  if (!ud) return 0;
  int id = 0;
  int saved = 0;
  {
    CZVDBMutexGuard u(ud->GetMutex());
    CZVDCUserdatRecord* r = ud->FindByName(name);
    if (!r) return 0;
    r->m_local.m_nStatus = status;
    id = r->m_local.m_nCityId;
    saved = ud->Save();
  }
  if (cityId) *cityId = id;
  if (subCode != kNoMessage) PostEngineData(subCode, id);
  return saved;
}

// Must be called without m_lock: WaitIdle waits for an event in delivery, and that event may
// itself be waiting for m_lock in ReceiveData.
void CZVMDOfflineNet::CancelClient() {
  if (!m_pClient) return;
  m_pClient->CancelRequest();
  // A command may send the next request at once: the cancel must have
  // reached the socket thread first.
  m_pClient->WaitIdle();
}

// ---- starting ----

int CZVMDOfflineNet::StartNextMission() { return StartNext(false); }

// Loops until a request is out or the queue is empty, since a mission may turn out to be complete,
// paused or refused by the client. afterEvent is set when called from Update, where the client
// still counts as busy with the request that has just ended. Returns 1 if this call sent a
// request.
int CZVMDOfflineNet::StartNext(bool afterEvent) {
  if (!m_pClient) return 0;
  CZVDCUserdat* ud = Userdat();
  bool first = true;
  int sent = 0;
  for (;;) {
    CZVDBMission mission;
    unsigned id = 0;
    {
      CVMutexGuard g(m_lock);
      if (m_bBusy) {
        // The start under way looks again before it lets go: the request it
        // just sent may have ended already.
        m_bStartAgain = 1;
        return 0;
      }
      // The client reports idle for a moment while it takes up a request and
      // while it hands over the last bytes: a request sent then would replace
      // ours unseen, so our own running flag counts as well.
      if (first && !afterEvent && (m_bRunning || m_pClient->IsBusy())) return 0;
      first = false;
      if (!m_queue.Pop(mission)) return sent;
      if (!mission.IsValid()) continue;
      // From here until m_bBusy is cleared, other threads cannot pop a second mission. Every path
      // below has to clear it, or no mission would start again.
      m_bBusy = 1;
      m_bStartAgain = 0;
      m_bRestart = 0;
      m_nDeferredFail = 0;
      // The new id makes remaining events of the previous request stale, and m_bRunning stays 0
      // until the request is about to be sent.
      id = ++m_nRequestId;
      m_mission = mission;
      m_bRunning = 0;
      m_recvBuffer.AllocBuffer(1024);
    }
    m_pClient->ClearHeaders();
    const bool package = OfflineNetIsPackage(mission.m_nType);
    bool finishedAtStart = false;
    int cityId = 0;
    if (package && ud) {
      CZVDBMutexGuard u(ud->GetMutex());
      CZVDCUserdatRecord* r = ud->FindByName(mission.m_strName);
      const int dataType = r ? r->m_local.m_nDataType : 0;
      // The resume point is the piece on disk, none when there is no piece.
      mission.m_nSize = 0;
      mission.GetSegmentSize(m_strFolder, dataType);
      // The piece already has its full length: with a download size of 5000 and 5000 bytes on disk
      // there is nothing left to fetch. SaveSegment with no data and the last flag set then closes
      // the file, and the loop goes on without a request.
      if (r && mission.m_nSize == OfflineNetDownloadSizeOf(r->m_local, mission.m_nType)) {
        if (mission.SaveSegment(m_strFolder, nullptr, 0, 1, dataType)) {
          OfflineNetDownloadedOf(r->m_local, mission.m_nType) = OfflineNetDownloadSizeOf(r->m_local, mission.m_nType);
          r->m_local.m_nRatio = 100;
          r->m_local.m_nStatus = 10;
          ud->Save();
          cityId = r->m_local.m_nCityId;
          finishedAtStart = true;
        }
      }
    }
    {
      CVMutexGuard g(m_lock);
      if (id == m_nRequestId) m_mission.m_nSize = mission.m_nSize;
      if (finishedAtStart) m_bBusy = 0;
    }
    if (finishedAtStart) {
      PostEngineData(12, 0);
      PostEngineData(0, cityId);
      continue;
    }
    // The record goes to 1 and is saved before its request goes out: a
    // failure event of the request then always finds it in 1, and a record
    // that cannot be saved (or was paused meanwhile) gets no request.
    if (package && ud) {
      bool saveFailed = false;
      bool skip = false;
      {
        CZVDBMutexGuard u(ud->GetMutex());
        CZVDCUserdatRecord* r = ud->FindByName(mission.m_strName);
        // The record may have been removed or paused after its mission was popped; the mission is
        // then dropped.
        if (!r || r->m_local.m_nStatus == 3) {
          skip = true;
        } else {
          r->m_local.m_nStatus = 1;
          if (!ud->Save()) {
            // The unsaved 1 is taken back in memory, so the record does not claim a download that
            // never starts.
            r->m_local.m_nStatus = 3;
            cityId = r->m_local.m_nCityId;
            saveFailed = true;
            skip = true;
          }
        }
      }
      if (skip) {
        {
          CVMutexGuard g(m_lock);
          m_bBusy = 0;
        }
        if (saveFailed) PostEngineData(0, cityId);
        continue;
      }
    }
    m_pClient->AddHeader(CVString("Range"), OfflineNetRangeFrom(mission.m_nSize));
    m_pClient->SetRangeDownload(true, 204800);
    m_pClient->SetUseGzip(false);
    if (mission.m_nType == kMissionOfflineSearch) m_pClient->SetRangeInUrl(true);
    {
      CVMutexGuard g(m_lock);
      // Set before RequestGet, because events can arrive on the socket thread before that call
      // returns, and ReceiveData ignores them while m_bRunning is 0.
      if (id == m_nRequestId) m_bRunning = 1;
    }
    if (!m_pClient->RequestGet(mission.m_strUrl, id, 1, true)) {
      // Nothing runs for the record: it is reported failed and the queue
      // goes on.
      {
        CVMutexGuard g(m_lock);
        if (id == m_nRequestId) m_bRunning = 0;
        m_bBusy = 0;
      }
      if (package) SetStatusByName(mission.m_strName, 6, 10, nullptr);
      continue;
    }
    sent = 1;
    {
      CVMutexGuard g(m_lock);
      m_bSaveNow = 1;
      m_bBusy = 0;
      // Nobody asked for a start meanwhile, or ours still runs: done.
      if (!m_bStartAgain || m_bRunning) return 1;
      // Example: the request ends while RequestGet is returning. Update calls StartNext, which
      // finds m_bBusy set, notes m_bStartAgain and returns 0. m_bRunning is 0 here, so this loop
      // takes the next mission in its place; otherwise the queue would stand still.
      m_bStartAgain = 0;
    }
  }
}

// Sends the current mission again from byte 0 under a new id. m_bRestart allows this once per
// mission; StartNext clears it when it takes up the next one. The caller must have removed the old
// piece, since new data is added to what is on disk.
int CZVMDOfflineNet::RestartMission() {
  if (!m_pClient) return 0;
  CZVDBMission mission;
  unsigned id = 0;
  {
    CVMutexGuard g(m_lock);
    if (!m_mission.IsValid() || m_bRestart) return 0;
    m_bRestart = 1;
    m_recvBuffer.AllocBuffer(1024);
    id = ++m_nRequestId;
    m_mission.m_nSize = 0;
    m_bRunning = 1;
    mission = m_mission;
  }
  m_pClient->ClearHeaders();
  m_pClient->AddHeader(CVString("Range"), OfflineNetRangeFrom(0));
  if (!m_pClient->RequestGet(mission.m_strUrl, id, 1, true)) {
    CVMutexGuard g(m_lock);
    if (id == m_nRequestId) m_bRunning = 0;
    return 0;
  }
  CZVDCUserdat* ud = Userdat();
  if (OfflineNetIsPackage(mission.m_nType) && ud) {
    bool saved = true;
    {
      CZVDBMutexGuard u(ud->GetMutex());
      CZVDCUserdatRecord* r = ud->FindByName(mission.m_strName);
      if (r) {
        r->m_local.m_nStatus = 1;
        saved = ud->Save() != 0;
      }
    }
    if (!saved) m_pClient->CancelRequest();
    CVMutexGuard g(m_lock);
    m_bSaveNow = 1;
  }
  return 1;
}

// ---- queue ----

int CZVMDOfflineNet::QueueCityMissions(const CZVDCUserdatRecord& record, int head) {
  const CZVDCUserdatElement& e = record.m_local;
  CZVDBMission m;
  if (e.m_nMapDownloadSize > 0 && e.m_nMapDownloadSize != e.m_nMapDownloaded &&
      record.GetMapMission(m, record.m_nFormat, 1)) {
    AddMission(m, head);
    return 1;
  }
  if (e.m_nSearchDownloadSize > 0 && e.m_nSearchDownloadSize != e.m_nSearchDownloaded && record.GetSearchMission(m)) {
    AddMission(m, head);
    return 1;
  }
  return 0;
}

void CZVMDOfflineNet::AddMission(const CZVDBMission& mission, int head) {
  bool cancel = false;
  {
    CVMutexGuard g(m_lock);
    // A running request for the same name is given up whichever of the two types it has. Raising
    // the id first means that events still on their way are ignored.
    if (m_bRunning && OfflineNetIsPackage(m_mission.m_nType) && m_mission.m_strName == mission.m_strName) {
      cancel = true;
      ++m_nRequestId;
      m_bRunning = 0;
      m_mission.Init();
    }
  }
  if (cancel) CancelClient();
  // A mission queued twice would fetch a finished package again.
  m_queue.Remove(mission.m_strName, mission.m_nType);
  if (head) {
    m_queue.PushFront(mission);
  } else {
    m_queue.Push(mission);
  }
}

// Does nothing unless the named city is being fetched. Otherwise the client is free afterwards, so
// the next queued mission is started at once.
void CZVMDOfflineNet::CancelIfCurrent(const CVString& name) {
  bool cancel = false;
  {
    CVMutexGuard g(m_lock);
    if (m_bRunning && OfflineNetIsPackage(m_mission.m_nType) && m_mission.m_strName == name) {
      cancel = true;
      ++m_nRequestId;
      m_bRunning = 0;
      m_mission.Init();
    }
  }
  if (!cancel) return;
  CancelClient();
  StartNext(false);
}

void CZVMDOfflineNet::RemoveCityMissions(const CZVDCUserdatRecord& record) {
  if (record.m_nFormat != kUserdatFormat) return;
  // The queue is cleared before the running request is cancelled, because CancelIfCurrent starts
  // the next mission and could otherwise pick this city again.
  m_queue.Remove(record.m_local.m_strPinyin, kMissionOfflineMap);
  m_queue.Remove(record.m_local.m_strPinyin, kMissionOfflineSearch);
  CancelIfCurrent(record.m_local.m_strPinyin);
}

void CZVMDOfflineNet::RemoveCityMissions(const CZVDCDirectoryRecord& record) {
  m_queue.Remove(record.m_strPinyin, kMissionOfflineMap);
  m_queue.Remove(record.m_strPinyin, kMissionOfflineSearch);
  CancelIfCurrent(record.m_strPinyin);
}

// Unlike CancelIfCurrent, this starts nothing afterwards; missions of other types stay queued
// until the next start.
void CZVMDOfflineNet::RemovePackageMissions() {
  m_queue.RemoveType(kMissionOfflineMap);
  m_queue.RemoveType(kMissionOfflineSearch);
  bool cancel = false;
  {
    CVMutexGuard g(m_lock);
    if (m_bRunning && OfflineNetIsPackage(m_mission.m_nType)) {
      cancel = true;
      ++m_nRequestId;
      m_bRunning = 0;
      m_mission.Init();
    }
  }
  if (cancel) CancelClient();
}

int CZVMDOfflineNet::PauseDownloads() {
  // Set before the cancel and the StartNext below, so it already applies when the next mission is
  // chosen. ResumeDownloads puts it back to -1.
  m_queue.SetRunningType(kMissionOfflineMap);
  CZVDBMission current;
  bool cancel = false;
  {
    CVMutexGuard g(m_lock);
    if (m_bRunning && OfflineNetIsPackage(m_mission.m_nType)) {
      cancel = true;
      current = m_mission;
      ++m_nRequestId;
      m_bRunning = 0;
      m_mission.Init();
    }
  }
  if (cancel) {
    CancelClient();
    int cityId = 0;
    // The message is held back here and sent only after the mission is in the queue again, so
    // whoever handles it finds the queue up to date.
    if (SetStatusByName(current.m_strName, 3, kNoMessage, &cityId)) {
      m_queue.PushFront(current);
      PostEngineData(0, cityId);
    }
  }
  StartNext(false);
  return 1;
}

int CZVMDOfflineNet::ResumeDownloads() {
  m_queue.SetRunningType(-1);
  StartNext(false);
  return 1;
}

// With 0, every change of ratio is posted and ReportProgress makes no saves of its own.
int CZVMDOfflineNet::SetProgressInterval(int ms) {
  CVMutexGuard g(m_lock);
  m_nInterval = ms;
  return 1;
}

// ---- events ----

int CZVMDOfflineNet::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  const auto* x = static_cast<const vm::tagHttpEventExtra*>(extra);
  if (!x || x->moduleId != kOfflineModuleId) return 0;
  if (client != m_pClient) return 1;
  const unsigned requestId = x->requestId;
  switch (eventId) {
    case vm::kHttpData:
      if (!client->IsGzipResponse() && ReceiveData(eventId, data, len, requestId) == kReceiveEnded) StartNext(true);
      break;
    case vm::kHttpFinished: {
      // An ignored event belongs to a cancelled or replaced request, whose successor was already
      // taken care of by whoever replaced it.
      if (ReceiveData(eventId, data, len, requestId) == kReceiveIgnored) break;
      const CZVDBMission mission = GetCurrentMission();
      CZVDCUserdat* ud = Userdat();
      if (mission.m_nType == kMissionOfflineMap && ud && ud->GetMutex().Lock(0) == 1) {
        const bool none = ud->FindByName(mission.m_strName) == nullptr;
        ud->GetMutex().Unlock();
        if (none) break;
      }
      StartNext(true);
      break;
    }
    case vm::kHttpDataError: {
      {
        CVMutexGuard g(m_lock);
        if (requestId != m_nRequestId || !m_bRunning) break;
        // m_bRunning stays set, so that Fail still accepts this request when the queued block
        // runs. A 1009 for the same request clears m_nDeferredFail and the block then does
        // nothing.
        m_nDeferredFail = requestId;
      }
      std::shared_ptr<Handle> h = m_handle;
      // The block captures the handle and not this, because it may run after the object is gone.
      OfflineFailureQueue()->Async([h, requestId] {
        std::lock_guard<std::mutex> g(h->mu);
        if (h->owner) h->owner->OnDeferredFailure(requestId);
      });
      break;
    }
    case vm::kHttpFailed:
    case vm::kHttpSendFailed:
    case vm::kHttpRangeUnsupported:
    case vm::kHttpTimedOut:
      if (Fail(requestId)) StartNext(true);
      break;
    case vm::kHttpPartsDiffer: {
      {
        CVMutexGuard g(m_lock);
        if (requestId != m_nRequestId || !OfflineNetIsPackage(m_mission.m_nType) || m_nDiffered == requestId) break;
        // Other parts of the same request may report the change again.
        m_nDiffered = requestId;
        m_nDeferredFail = 0;
        // Stops ReceiveData from adding more bytes to a piece that OnPartsDiffer is about to
        // delete.
        m_bRunning = 0;
      }
      std::shared_ptr<Handle> h = m_handle;
      OfflineFailureQueue()->Async([h, requestId] {
        std::lock_guard<std::mutex> g(h->mu);
        if (h->owner) h->owner->OnPartsDiffer(requestId);
      });
      break;
    }
    default:
      break;
  }
  return 1;
}

// Only the first failure of the current running request counts; a repeated or late one returns 0,
// so the caller does not start a mission twice.
int CZVMDOfflineNet::Fail(unsigned requestId) {
  CZVDBMission mission;
  {
    CVMutexGuard g(m_lock);
    if (requestId != m_nRequestId || !m_bRunning) return 0;
    m_bRunning = 0;
    mission = m_mission;
  }
  if (OfflineNetIsPackage(mission.m_nType)) SetStatusByName(mission.m_strName, 6, 10, nullptr);
  return 1;
}

void CZVMDOfflineNet::OnDeferredFailure(unsigned requestId) {
  // The socket thread's pass that reported the error may still report 1009.
  if (m_pClient) m_pClient->WaitIdle();
  {
    CVMutexGuard g(m_lock);
    if (m_nDeferredFail != requestId) return;
    m_nDeferredFail = 0;
  }
  if (!Fail(requestId)) return;
  StartNext(false);
}

// The bytes on disk come from the earlier content and cannot be continued with the new one, so the
// piece is deleted and the mission restarted from 0. Runs on the failure queue, where waiting for
// the client does not block its own event.
void CZVMDOfflineNet::OnPartsDiffer(unsigned requestId) {
  // The old request's parts are gone before the mission is sent again.
  if (m_pClient) m_pClient->WaitIdle();
  CZVDBMission mission;
  bool again = false;
  {
    CVMutexGuard g(m_lock);
    if (requestId != m_nRequestId) return;
    mission = m_mission;
    again = m_bRestart != 0;
  }
  mission.RemoveSegment(m_strFolder, DataTypeOf(mission.m_strName));
  // A second change of the same mission fails it like the network.
  if (!again && RestartMission()) return;
  {
    CVMutexGuard g(m_lock);
    // Reached when no restart was sent. If RestartMission got as far as taking a new id, that id
    // is left alone.
    if (requestId == m_nRequestId) ++m_nRequestId;
  }
  SetStatusByName(mission.m_strName, 6, 10, nullptr);
  StartNext(false);
}

// Stores one block or the end of the current request and tells Update how to go on: ignored for a
// stale event, go on while data is expected, ended once the request is over. m_lock is held
// throughout, so a cancel from another thread cannot fall between the id check and the write.
int CZVMDOfflineNet::ReceiveData(int event, const void* data, int len, unsigned requestId) {
  CVMutexGuard g(m_lock);
  if (requestId != m_nRequestId || !m_bRunning) return kReceiveIgnored;
  if (len < 0) len = 0;
  unsigned char* buf = m_recvBuffer.AllocBuffer(len + 1024);
  if (!buf) return kReceiveIgnored;
  if (data && len > 0) std::memcpy(buf, data, static_cast<size_t>(len));
  int status = m_pClient->GetResponseCode();
  // In range mode the client reports 0 until a ranged head was recorded;
  // an answer without ranges (an error page) then shows its own status, so
  // that it is not stored as the package.
  if (status == 0 && m_pClient->GetSocketCount() > 0) status = m_pClient->GetSocketRecord(0)->GetResponse().m_nStatus;
  const int total = m_pClient->GetTotalSize();
  // A reported total this small is treated as a failed answer: 120 bytes become status 500 and the
  // record goes to 6. A total of 0 passes, and progress is computed only above 256.
  if (total >= 1 && total <= 255) status = 500;
  if (status == 204) {
    // Nothing to store; the request is over all the same once it ends.
    if (event != vm::kHttpFinished) return kReceiveGoOn;
    m_bRunning = 0;
    return kReceiveEnded;
  }
  CZVDCUserdat* ud = Userdat();
  const CVString name = m_mission.m_strName;
  const int type = m_mission.m_nType;
  // Cancels without WaitIdle: this runs inside the client's own event with m_lock held, so waiting
  // here would never end.
  auto endRequest = [&]() {
    ++m_nRequestId;
    m_bRunning = 0;
    m_pClient->CancelRequest();
  };
  if (status != 0 && status != 200 && status != 206) {
    endRequest();
    SetStatusByName(name, 6, 10, nullptr);
    return kReceiveEnded;
  }
  auto storageError = [&]() {
    endRequest();
    int cityId = 0;
    // A known city id is enough for the messages, because the same storage trouble can also make
    // the save of the record fail.
    if (SetStatusByName(name, 7, kNoMessage, &cityId) || cityId != 0) {
      PostEngineData(0, cityId);
      PostEngineData(-1, 0);
    }
    return kReceiveEnded;
  };
  if (event == vm::kHttpData) {
    if (len < 1) return kReceiveGoOn;
    if (!m_mission.SaveSegment(m_strFolder, buf, len, 0, DataTypeOf(name))) return storageError();
    m_mission.m_nSize += len;
    // If the mutex is not obtained, only the progress update is skipped. The bytes are already
    // counted in m_mission, so the next block catches up.
    if (!ud || ud->GetMutex().Lock(0) != 1) return kReceiveGoOn;
    CZVDCUserdatRecord* r = ud->FindByName(name);
    if (!r) {
      ud->GetMutex().Unlock();
      return kReceiveGoOn;
    }
    const int before = r->m_local.m_nRatio;
    if (total > 256) r->UpdateProgress(m_mission, total);
    const int ratio = r->m_local.m_nRatio;
    const int cityId = r->m_local.m_nCityId;
    // Released before ReportProgress, which may take the same mutex again to save and does its
    // posting without it.
    ud->GetMutex().Unlock();
    if (ratio != before) ReportProgress(ratio, cityId);
    return kReceiveGoOn;
  }
  // Finished.
  if (!ud) {
    if (!m_mission.SaveSegment(m_strFolder, buf, len, 1, 0)) return storageError();
    m_mission.m_nSize += len;
    m_bRunning = 0;
    return kReceiveEnded;
  }
  enum { kWriteFailed, kNoRecord, kSaveFailed, kSearchNext, kDone } outcome = kDone;
  CZVDCUserdatRecord copy;
  int cityId = 0;
  {
    // The finished file appears under the user data lock together with its
    // record's sizes and status: the import worker, which takes this lock
    // before it touches the record, never finds the file beside the record
    // of a running download, and its unpack is not undone by this step.
    CZVDBMutexGuard u(ud->GetMutex());
    CZVDCUserdatRecord* r = ud->FindByName(name);
    if (!m_mission.SaveSegment(m_strFolder, buf, len, 1, r ? r->m_local.m_nDataType : 0)) {
      outcome = kWriteFailed;
    } else {
      m_mission.m_nSize += len;
      m_bRunning = 0;
      if (!r) outcome = kNoRecord;
    }
    if (outcome == kDone) {
      if (total > 256) r->UpdateProgress(m_mission, total);
      // Set equal to the full size whatever the progress figures gave, because QueueCityMissions
      // compares the two to decide whether the package is still to be fetched.
      OfflineNetDownloadedOf(r->m_local, type) = OfflineNetDownloadSizeOf(r->m_local, type);
      CZVDBMission search;
      const CZVDCUserdatElement& e = r->m_local;
      // With a search package still to come, the city is not finished: its status and ratio stay
      // as they are and only the search mission's end sets 10 and 100.
      const bool searchNext = type == kMissionOfflineMap && e.m_nSearchDownloadSize > 0 &&
                              e.m_nSearchDownloadSize != e.m_nSearchDownloaded && r->GetSearchMission(search);
      if (!searchNext) {
        r->m_local.m_nStatus = 10;
        r->m_local.m_nRatio = 100;
      }
      cityId = r->m_local.m_nCityId;
      if (!ud->Save()) {
        r->m_local.m_nStatus = 3;
        outcome = kSaveFailed;
      } else {
        // The record pointer holds only under the mutex, so the queue step below works on a copy.
        copy = *r;
        if (searchNext) outcome = kSearchNext;
      }
    }
  }
  switch (outcome) {
    case kWriteFailed:
      return storageError();
    case kNoRecord:
      return kReceiveEnded;
    case kSaveFailed:
      ++m_nRequestId;
      m_pClient->CancelRequest();
      PostEngineData(0, cityId);
      return kReceiveEnded;
    case kSearchNext:
      // m_bRunning is already 0, so AddMission does not cancel or wait here. It does take m_lock
      // again on this thread, so that lock has to allow re-entry.
      QueueCityMissions(copy, 1);
      return kReceiveEnded;
    case kDone:
      break;
  }
  PostEngineData(12, 0);
  PostEngineData(0, cityId);
  return kReceiveEnded;
}

// Called with m_lock held, which also guards the tick fields. City 131 at 42 percent is sent as
// 131 * 65536 + 42 = 8585258; only the low 16 bits of the city id survive the shift.
void CZVMDOfflineNet::ReportProgress(int ratio, int cityId) {
  const long second = static_cast<long>((static_cast<uint32_t>(cityId) << 16) | (static_cast<uint32_t>(ratio) & 0xFFFFu));
  if (m_nInterval == 0) {
    PostEngineData(8, second);
    return;
  }
  const uint32_t t = _zenmo_vi::VGetTickCount();
  const uint32_t interval = static_cast<uint32_t>(m_nInterval);
  // The unsigned difference stays right when the tick counter wraps. A ratio of 100 is posted at
  // once so that the last step is not lost to the interval.
  if (ratio == 100 || t - m_nLastProgress >= interval) {
    PostEngineData(8, second);
    m_nLastProgress = t;
  }
  // The first progress of a request saves at once, later ones at most every three intervals: with
  // 200 set, every 600 ticks.
  if (m_bSaveNow || t - m_nLastSave >= 3u * interval) {
    if (CZVDCUserdat* ud = Userdat()) {
      CZVDBMutexGuard u(ud->GetMutex());
      ud->Save();
    }
    m_nLastSave = t;
    m_bSaveNow = 0;
  }
}

}  // namespace _zenmo_framework
