/*
 * Runs HTTP requests for other parts of the kit and tells the registered delegates how each one
 * goes. A request becomes a job that ties an id to a pooled client, a body buffer and a private
 * copy of the request; the client's events then come back through Update, which finds the job,
 * gathers or passes on data, and reports. The job list and the delegate list have a lock each.
 * Jobs are looked up and changed under the job lock, but delegates are called and clients
 * cancelled or repeated after it is released. A job leaves the list through Cancel, whether it
 * ended by itself or was stopped.
 */
#include "mapkit/engine/services/http/HttpEngine.h"

#include <climits>
#include <cstring>
#include <new>

#include "mapkit/engine/services/net/VHttpClientPool.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::CVMem;
using _zenmo_vi::CVMutex;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;
using _zenmo_vi::vi_map::tagHttpEventExtra;

const char* const kHttpEngineLibName = "zenmo_base_httpengine_0";
const char* const kHttpEngineInterface = "zenmo_base_httpengine_interface";

namespace {

// Start stamps this on each client it borrows, and Update ignores request events that carry
// another module's number.
constexpr int kEngineModuleId = 28;
constexpr int kEngineRangeBlock = 204800;

// The most of a body the engine's client holds, and the longest body the
// engine gathers. What the engine carries is the satellite downloader's
// answers (batches of image tiles), which that downloader itself ends past
// 32 MB.
constexpr int64_t kHttpEngineMaxBody = 32ll << 20;

// The process-wide id counter, made on first use so that no other file's
// static initialiser can run before it.
struct HttpEngineIdCounter {
  CVMutex lock;
  unsigned int last = 0;
  HttpEngineIdCounter() { lock.Create(); }
};

// The counter is allocated once and never deleted, so ids can still be drawn while other static
// objects are being destroyed at exit.
HttpEngineIdCounter& HttpEngineIds() {
  static HttpEngineIdCounter* counter = new HttpEngineIdCounter;
  return *counter;
}

void CopyStringMap(const CVMapStringToString& from, CVMapStringToString& to) {
  to.RemoveAll();
  POSITION pos = from.GetStartPosition();
  while (pos != nullptr) {
    CVString key, value;
    from.GetNextAssoc(pos, key, value);
    to.SetAt(key.GetString(), value);
  }
}

// Every string value of the nested bundle under key.
void ReadBundleStrings(const CVBundle& bundle, const char* key, CVMapStringToString& to) {
  const CVBundle* nested = bundle.GetBundle(key);
  // Without a nested bundle the target map stays as it was.
  if (nested == nullptr) return;
  CVArray<CVString> keys;
  nested->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    // Keys for which the bundle gives no string are passed over.
    if (const CVString* v = nested->GetString(keys[i])) to.SetAt(keys[i].GetString(), *v);
  }
}

}  // namespace

// ---- request ----

CHttpReqProtocol::CHttpReqProtocol() = default;

// The field initialisers run first, so the response pointer is null by the time CopyFrom releases
// the old data.
CHttpReqProtocol::CHttpReqProtocol(const CHttpReqProtocol& other) { CopyFrom(other); }

CHttpReqProtocol& CHttpReqProtocol::operator=(const CHttpReqProtocol& other) {
  // Copying onto itself would empty the maps and free the response data before reading them.
  if (this != &other) CopyFrom(other);
  return *this;
}

CHttpReqProtocol::~CHttpReqProtocol() { SetResponseData(nullptr, 0); }

// Copies each field by hand and duplicates the response bytes, so the two objects never share a
// buffer. A new field needs a line here, or it is lost in the job's copy, in the delegates'
// reports and in Reset.
void CHttpReqProtocol::CopyFrom(const CHttpReqProtocol& o) {
  m_strUrl = o.m_strUrl;
  m_nReqType = o.m_nReqType;
  m_nTag = o.m_nTag;
  m_nResult = o.m_nResult;
  CopyStringMap(o.m_mapPostParams, m_mapPostParams);
  CopyStringMap(o.m_mapCustomParams, m_mapCustomParams);
  m_bUseGzip = o.m_bUseGzip;
  m_bUseServerProxy = o.m_bUseServerProxy;
  m_bSupportRange = o.m_bSupportRange;
  m_bKeepAlive = o.m_bKeepAlive;
  m_bRangeInUrl = o.m_bRangeInUrl;
  m_nTimeout = o.m_nTimeout;
  m_bDetect = o.m_bDetect;
  m_strUploadFolder = o.m_strUploadFolder;
  m_strUploadName = o.m_strUploadName;
  m_bMonitor = o.m_bMonitor;
  m_nMonitorAction = o.m_nMonitorAction;
  m_bStream = o.m_bStream;
  m_bReportRedirects = o.m_bReportRedirects;
  SetResponseData(o.m_pResponseData, o.m_nResponseLength);
  m_strRedirectUrl = o.m_strRedirectUrl;
  m_nTotalSize = o.m_nTotalSize;
}

void CHttpReqProtocol::Reset() {
  CHttpReqProtocol fresh;
  CopyFrom(fresh);
}

void CHttpReqProtocol::GetResponseData(unsigned char** data, int* length) const {
  // The pointer is lent, not given: it stays owned by the request and is valid until the data is
  // next set or the request is destroyed.
  if (data != nullptr) *data = m_pResponseData;
  if (length != nullptr) *length = m_nResponseLength;
}

// The old bytes are released before the new ones are copied, so data must not point into this
// request's own buffer. If allocation fails, the request is left with no data rather than the old
// data.
int CHttpReqProtocol::SetResponseData(const unsigned char* data, int length) {
  if (m_pResponseData != nullptr) CVMem::Deallocate(m_pResponseData);
  m_pResponseData = nullptr;
  m_nResponseLength = 0;
  if (data == nullptr || length <= 0) return 1;
  auto* copy = static_cast<unsigned char*>(CVMem::Allocate(length, __FILE__, __LINE__));
  if (copy == nullptr) return 0;
  std::memcpy(copy, data, static_cast<size_t>(length));
  m_pResponseData = copy;
  m_nResponseLength = length;
  return 1;
}

int CHttpReqProtocol::GetRedirectUrl(CVString& out) const {
  // With no redirect recorded, out keeps its value.
  if (m_strRedirectUrl.IsEmpty()) return 0;
  out = m_strRedirectUrl;
  return 1;
}

// ---- engine ----

VRESULT CHttpEngine::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(kHttpEngineInterface) != 0) return VI_E_NOTIMPL;
  auto* engine = new (std::nothrow) CHttpEngine();
  if (engine == nullptr) return VI_E_NOTIMPL;
  const VRESULT r = engine->QueryInterface(interfaceName, out);
  // Nobody else holds the engine yet when the query fails, so it is deleted directly instead of
  // through Release.
  if (r != VI_S_OK) delete engine;
  return r;
}

int CHttpEngine::NewRequestId(unsigned int* id) {
  HttpEngineIdCounter& c = HttpEngineIds();
  CVMutexGuard g(c.lock);
  // Counting and reading under one lock keep two threads from getting the same id.
  ++c.last;
  if (id != nullptr) *id = c.last;
  return 1;
}

CHttpEngine::CHttpEngine() {
  m_jobLock.Create();
  m_delegateLock.Create();
  {
    CVMutexGuard g(m_jobLock);
    m_jobs.RemoveAll();
  }
  {
    CVMutexGuard g(m_delegateLock);
    m_delegates.RemoveAll();
  }
  // The pool's factory must be registered before the next step asks for the pool by name. If that
  // creation fails, m_pPool stays null and Start refuses each request.
  CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
  IVInterface* pool = nullptr;
  if (CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &pool) == VI_S_OK)
    m_pPool = static_cast<IVHttpClientPoolInterface*>(pool);
}

CHttpEngine::~CHttpEngine() {
  // The jobs go first: an event arriving afterwards finds none and returns, and the pool is still
  // there to take the clients back.
  Cancel(-1);
  // An event already past its job lookup finishes before the engine goes.
  {
    // The wait covers events that had already copied their report and may be calling delegates.
    // Such a call is itself counted, so the last reference must be released from outside it.
    std::unique_lock<std::mutex> lock(m_inFlightLock);
    m_inFlightDone.wait(lock, [this] { return m_nInFlight == 0; });
  }
  {
    CVMutexGuard g(m_delegateLock);
    m_delegates.RemoveAll();
  }
  if (m_pPool != nullptr) m_pPool->Release();
}

VRESULT CHttpEngine::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kHttpEngineInterface, name, out);
}

int CHttpEngine::AddRef() { return m_ref.AddRef(); }

int CHttpEngine::Release() {
  // The count is kept in a local because the object no longer exists when it is returned.
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

// Adding the same delegate twice keeps one entry, so it hears each event once. The engine stores
// the bare pointer and has no call to take a single one out, so a delegate must outlive the
// engine.
int CHttpEngine::AddDelegate(Delegate* delegate) {
  CVMutexGuard g(m_delegateLock);
  for (int i = 0; i < m_delegates.GetSize(); ++i) {
    if (m_delegates[i] == delegate) return 1;
  }
  m_delegates.Add(delegate);
  return 1;
}

int CHttpEngine::AddDelegates(const CVArray<Delegate*>& delegates) {
  for (int i = 0; i < delegates.GetSize(); ++i) AddDelegate(delegates[i]);
  return 1;
}

// Translates a keyed bundle into a request and sends it the ordinary way. Stream mode and redirect
// reporting have no key here, so such requests have their body gathered whole and their redirects
// followed.
int CHttpEngine::RequestBundle(const CVBundle& b, unsigned int* requestId) {
  CHttpReqProtocol r;
  if (const CVString* url = b.GetString("url")) r.m_strUrl = *url;
  r.m_nReqType = b.GetInt("reqtype");
  if (const CVString* path = b.GetString("strpath")) {
    // One text names the file: its folder and its name.
    const int slash = path->ReverseFind(u'/') > path->ReverseFind(u'\\') ? path->ReverseFind(u'/')
                                                                          : path->ReverseFind(u'\\');
    // The last separator of either kind splits the path: "a/b\c.png" gives the folder "a/b\" and
    // the name "c.png".
    if (slash >= 0) {
      r.m_strUploadFolder = path->Left(slash + 1);
      r.m_strUploadName = path->Mid(slash + 1);
    } else {
      r.m_strUploadName = *path;
    }
  }
  ReadBundleStrings(b, "postparam", r.m_mapPostParams);
  ReadBundleStrings(b, "customparam", r.m_mapCustomParams);
  // The flags are assigned straight from the bundle, so they replace the request's own defaults,
  // unlike the timeout below.
  r.m_bUseGzip = b.GetBool("busegzip");
  r.m_bUseServerProxy = b.GetBool("busemmproxy");
  r.m_bSupportRange = b.GetBool("bsupportrange");
  r.m_bKeepAlive = b.GetBool("bkeepalive");
  r.m_bRangeInUrl = b.GetBool("brangeinurl");
  r.m_bMonitor = b.GetBool("bmonitor");
  r.m_nMonitorAction = b.GetInt("monitoraction");
  const int timeout = b.GetInt("reqtimeout");
  // A timeout of 0 counts as not given and leaves the default of 10000.
  if (timeout != 0) r.m_nTimeout = timeout;
  r.m_bDetect = b.GetBool("bdetect");
  return Request(r, requestId);
}

int CHttpEngine::Request(CHttpReqProtocol& request, unsigned int* requestId) {
  if (request.m_nReqType != 1 && request.m_nReqType != 2) return 0;
  return Start(request, requestId);
}

int CHttpEngine::Start(CHttpReqProtocol& request, unsigned int* requestId) {
  if (m_pPool == nullptr || request.m_strUrl.IsEmpty()) return 0;
  // An upload needs both folder and name; one without the other is refused before an id or a
  // client is taken.
  if (request.m_strUploadFolder.IsEmpty() != request.m_strUploadName.IsEmpty()) return 0;
  const bool post = request.m_nReqType == 2;
  if (post && !request.m_strUploadFolder.IsEmpty()) {
    // The caller's own request gets the normalised folder.
    request.m_strUploadFolder.Replace(u'\\', u'/');
    const int len = request.m_strUploadFolder.GetLength();
    // The closing slash lets folder and name simply be joined for the upload below. The folder is
    // known to be non-empty here, so len - 1 is a valid index.
    if (request.m_strUploadFolder[len - 1] != u'/') request.m_strUploadFolder += "/";
  }

  unsigned int id = 0;
  // An id drawn for a request that then fails is not given back, so ids rise but can have gaps.
  NewRequestId(&id);
  CVHttpClient* client = m_pPool->GetClient();
  if (client == nullptr) return 0;

  if (post) {
    client->ClearPostParams();
    client->ClearPostData();
  }
  // The client comes from a shared pool, so headers from an earlier use must go before this
  // request adds its own.
  client->ClearHeaders();
  client->SetModuleId(kEngineModuleId);
  client->AttachHttpEventObserver(this);
  if (!post) {
    client->SetUseGzip(request.m_bUseGzip != 0);
    client->SetUseServerProxy(request.m_bUseServerProxy != 0);
    client->SetSocketTimeout(request.m_nTimeout);
    client->SetRangeDownload(request.m_bSupportRange != 0, kEngineRangeBlock);
    client->SetKeepAlive(request.m_bKeepAlive != 0);
    client->SetRangeInUrl(request.m_bRangeInUrl != 0);
  }
  client->SetDetailedErrors(true);
  // The client gets the same limit that Gather enforces, so a body is refused at the same size
  // wherever the excess is noticed.
  client->SetMaxBodySize(kHttpEngineMaxBody);
  POSITION pos = nullptr;
  if (post) {
    pos = request.m_mapPostParams.GetStartPosition();
    while (pos != nullptr) {
      CVString k, v;
      request.m_mapPostParams.GetNextAssoc(pos, k, v);
      client->AddPostParam(k, v);
    }
  }
  pos = request.m_mapCustomParams.GetStartPosition();
  while (pos != nullptr) {
    CVString k, v;
    request.m_mapCustomParams.GetNextAssoc(pos, k, v);
    client->AddHeader(k, v);
  }
  if (post && !request.m_strUploadName.IsEmpty()) {
    client->AddPostFile(request.m_strUploadName, request.m_strUploadFolder + request.m_strUploadName,
                        "application/octet-stream");
  }

  CHttpEngineJob job;
  job.m_nRequestId = id;
  job.m_pClient = client;
  job.m_pBuffer = new (std::nothrow) CVBuffer();
  // The job keeps its own copy, so the caller may change or destroy the request once this returns.
  job.m_pRequest = new (std::nothrow) CHttpReqProtocol(request);
  bool appended = false;
  if (job.m_pBuffer != nullptr && job.m_pRequest != nullptr) {
    // The job is listed before anything is sent, because Update drops events for which it finds no
    // job.
    CVMutexGuard g(m_jobLock);
    const int before = m_jobs.GetSize();
    // A successful Add answers the index of the new entry, which equals the old size. Checking the
    // new size as well catches an array that did not grow.
    appended = m_jobs.Add(job) == before && m_jobs.GetSize() == before + 1;
  }
  if (!appended) {
    // Either pointer may be null here, which delete accepts. The client was never started, so it
    // goes back without being cancelled.
    FreeJob(job);
    m_pPool->ReleaseClient(client);
    return 0;
  }
  const int sent = post ? client->RequestPost(request.m_strUrl, id, true)
                        : client->RequestGet(request.m_strUrl, id, 1, true);
  if (!sent) {
    // The job is already listed, so Cancel does the whole clean-up: it unlists it, returns the
    // client and frees the copies.
    Cancel(static_cast<int>(id));
    return 0;
  }
  // The id is written only on success; after a failure the caller's variable is unchanged.
  if (requestId != nullptr) *requestId = id;
  return 1;
}

// Jobs are plain structs whose copies share these pointers, so only the one copy taken off the
// list, or never put on it, may be freed.
void CHttpEngine::FreeJob(CHttpEngineJob& job) {
  delete job.m_pBuffer;
  delete job.m_pRequest;
  job.m_pBuffer = nullptr;
  job.m_pRequest = nullptr;
}

// Works in two steps. Matching jobs are moved off the list under the lock, so of two threads
// cancelling the same id only one gets the job. The clients are then stopped and returned without
// the lock, because returning one waits for the socket thread, which may itself be in Update
// waiting for that lock. Answers 0 when nothing matched, so cancelling twice does no harm.
int CHttpEngine::Cancel(int requestId) {
  CVArray<CHttpEngineJob> removed;
  {
    CVMutexGuard g(m_jobLock);
    // After a removal the next job slides into position i, so i moves on only when the job stays.
    for (int i = 0; i < m_jobs.GetSize();) {
      if (requestId == -1 || m_jobs[i].m_nRequestId == static_cast<unsigned int>(requestId)) {
        removed.Add(m_jobs[i]);
        m_jobs.RemoveAt(i, 1);
      } else {
        ++i;
      }
    }
  }
  for (int i = 0; i < removed.GetSize(); ++i) {
    removed[i].m_pClient->CancelRequest();
    if (m_pPool != nullptr) m_pPool->ReleaseClient(removed[i].m_pClient);
    FreeJob(removed[i]);
  }
  return removed.GetSize() > 0 ? 1 : 0;
}

int CHttpEngine::CancelRequests(const CVArray<int>& requestIds) {
  for (int i = 0; i < requestIds.GetSize(); ++i) Cancel(requestIds[i]);
  // The answer is 1 even when some ids match no job.
  return 1;
}

bool CHttpEngine::Gather(CHttpEngineJob& job, const void* data, int len) {
  CVBuffer& b = *job.m_pBuffer;
  // Summed wide: a body the reported request cannot hold is refused.
  const int64_t total = static_cast<int64_t>(b.GetLength()) + len;
  // With 33554000 bytes held, a chunk of 1000 would make 33555000, above the limit of 33554432,
  // and is refused. A body of exactly the limit is accepted.
  if (total > kHttpEngineMaxBody) return false;
  // Grown in proportion to the body, a body sent in small chunks is copied
  // a bounded number of times, not once per chunk.
  unsigned char* at = b.GetAppendBufferGrowing(static_cast<unsigned>(len), 1024, kHttpEngineMaxBody);
  if (at == nullptr) return false;
  std::memcpy(at, data, static_cast<size_t>(len));
  // The length grows only after the bytes are in place, so a refused chunk leaves the gathered
  // body as it was.
  b.m_nLength += static_cast<unsigned>(len);
  return true;
}

void CHttpEngine::Notify(int event, CHttpReqProtocol* request, unsigned int requestId) {
  // The lock is held for the whole round, so a delegate added from another thread waits until all
  // have been called. Each delegate gets the same report object, so a change made by one is seen
  // by the next.
  CVMutexGuard g(m_delegateLock);
  for (int i = 0; i < m_delegates.GetSize(); ++i) {
    Delegate* d = m_delegates[i];
    if (d != nullptr) d->OnHttpEngineEvent(event, request, requestId);
  }
}

// Handles one client event in three stages: find the job and decide under the job lock, tell the
// delegates without it, then drop the job if it has ended. Events without a matching job are
// ignored.
int CHttpEngine::Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) {
  // Declared before any return, this guard counts the event until the function is left by
  // whichever path, including the Cancel at the end.
  struct InFlight {
    CHttpEngine* e;
    explicit InFlight(CHttpEngine* engine) : e(engine) {
      std::lock_guard<std::mutex> g(e->m_inFlightLock);
      ++e->m_nInFlight;
    }
    ~InFlight() {
      std::lock_guard<std::mutex> g(e->m_inFlightLock);
      // Notifying under the lock keeps the destructor from waking and destroying the condition
      // variable while notify_all still runs.
      if (--e->m_nInFlight == 0) e->m_inFlightDone.notify_all();
    }
  } inFlight(this);
  // The network's return concerns the client and no single job, so it is handled before the extra
  // data is looked at.
  if (eventId == _zenmo_vi::vi_map::kHttpNetworkUp) {
    if (client != nullptr) client->RepeatRequest(false, false);
    return 1;
  }
  const auto* x = static_cast<const tagHttpEventExtra*>(extra);
  if (client == nullptr || x == nullptr || x->moduleId != kEngineModuleId) return 1;
  const unsigned int id = x->requestId;

  int event = 0;            // delegate event, 0 for none
  unsigned result = 0;      // result in the reported copy
  bool remove = false;
  bool repeat = false;
  // Delegates get a copy because another thread may cancel the job and free its request once the
  // lock is released.
  CHttpReqProtocol report;  // the copy for the delegates
  {
    CVMutexGuard g(m_jobLock);
    CHttpEngineJob* job = nullptr;
    for (int i = 0; i < m_jobs.GetSize(); ++i) {
      // Both must match: clients are reused, so a late event of an earlier request can come from
      // the same client with an old id.
      if (m_jobs[i].m_pClient == client && m_jobs[i].m_nRequestId == id) {
        job = &m_jobs[i];
        break;
      }
    }
    if (job == nullptr) return 1;
    CHttpReqProtocol& req = *job->m_pRequest;
    switch (eventId) {
      case _zenmo_vi::vi_map::kHttpConnected:
      case _zenmo_vi::vi_map::kHttpStatusLine:
        if (!StartsAnswerAfresh(client, eventId)) break;
        if (job->m_bStreamed) {
          // The client asks again for an answer whose first bytes the
          // delegates already have; its repeat comes from its first byte,
          // and they cannot be told to drop what they took: the answer broke.
          event = kHttpEngineFailed;
          result = _zenmo_vi::vi_map::kHttpDataError;
          report = req;
          remove = true;
        } else if (job->m_pBuffer->GetLength() > 0) {
          // What a cut attempt gathered is none of the answer now coming.
          job->m_pBuffer->m_nLength = 0;
          req.SetTotalSize(client->GetTotalSize());
        }
        break;
      case 1002:
        // Chunks of a gzip answer are not taken here; for those, the data that comes with event
        // 1003 is used.
        if (len <= 0 || data == nullptr || client->IsGzipResponse()) break;
        req.SetTotalSize(client->GetTotalSize());
        if (req.m_bStream == 1) {
          event = kHttpEngineData;
          result = kHttpEngineData;
          report = req;
          // The chunk goes into the report only, so the job's own request never holds streamed
          // data.
          report.SetResponseData(static_cast<const unsigned char*>(data), len);
          job->m_bStreamed = true;
        } else if (!Gather(*job, data, len)) {
          event = kHttpEngineTimeout;
          result = kHttpEngineNoMemory;
          report = req;
          remove = true;
        }
        break;
      // The end of an answer always ends the job. Statuses 0, 200 and 206 count as success; any
      // other is reported as a bad status, without the body.
      case 1003: {
        req.SetTotalSize(client->GetTotalSize());
        const int status = client->GetResponseCode();
        remove = true;
        report = req;
        if (status != 0 && status != 200 && status != 206) {
          event = kHttpEngineTimeout;
          result = kHttpEngineBadStatus;
        } else if (req.m_bStream == 1) {
          event = kHttpEngineFinished;
          // In stream mode this is only the last piece, and it may be empty, since earlier chunks
          // were already handed on.
          report.SetResponseData(static_cast<const unsigned char*>(data), len);
        } else if (len > 0 && data != nullptr && !Gather(*job, data, len)) {
          event = kHttpEngineTimeout;
          result = kHttpEngineNoMemory;
        } else {
          event = kHttpEngineFinished;
          const CVBuffer& b = *job->m_pBuffer;
          // The cast to int cannot overflow, because Gather keeps the body within 32 MB.
          report.SetResponseData(b.GetData(), static_cast<int>(b.GetLength()));
        }
        break;
      }
      case 1006:
        // A body past the client's cap (the engine's own) cannot be stored,
        // as one the engine refuses while gathering.
        if (client->EndedPastCap()) {
          event = kHttpEngineTimeout;
          result = kHttpEngineNoMemory;
        } else {
          event = kHttpEngineFailed;
          result = static_cast<unsigned>(eventId);
        }
        report = req;
        remove = true;
        break;
      // For these the client's event number is passed on as the result, so delegates can tell the
      // causes apart under one event.
      case 1004: case 1005: case 1007: case 1008: case 1011: case 1015:
        event = kHttpEngineFailed;
        result = static_cast<unsigned>(eventId);
        report = req;
        remove = true;
        break;
      case 1012: case 1013: case 1014: case 1016:
        event = kHttpEngineTimeout;
        result = static_cast<unsigned>(eventId);
        report = req;
        remove = true;
        break;
      // A redirect clears what belongs to the old answer and records the target. Then it is
      // reported, followed, or refused as one too many.
      case 1120: {
        req.SetResponseData(nullptr, 0);
        req.SetTotalSize(0);
        CVString target;
        client->GetRequestUrl(true, target);
        req.SetRedirectUrl(target);
        job->m_pBuffer->m_nLength = 0;
        // The target's answer is a new one, not a repeat: the 302 page's
        // chunks handed on before it do not break it.
        job->m_bStreamed = false;
        if (req.m_bReportRedirects == 1) {
          // A reported redirect is neither followed nor ended here, so the job stays listed until
          // a later event or a Cancel removes it.
          event = kHttpEngineRedirect;
          result = 1120;
          // The count is raised before the comparison: with a limit of 5, redirects 1 to 5 are
          // followed and the sixth ends the job.
          report = req;
        } else if (++job->m_nRedirects > kMaxRedirects) {
          // A redirect loop ends the job instead of running for ever.
          event = kHttpEngineFailed;
          result = 1120;
          report = req;
          remove = true;
        } else {
          repeat = true;
        }
        break;
      }
      default:
        break;
    }
  }
  // The flag puts this call off until the job lock is released, so the client is not restarted
  // while the lock is held.
  if (repeat) client->RepeatRequest(true, false);
  if (event != 0) {
    report.m_nResult = result;
    Notify(event, &report, id);
  }
  // The job is dropped only after the delegates have heard of its end. If one of them already
  // cancelled this id, nothing is found and nothing happens.
  if (remove) Cancel(static_cast<int>(id));
  return 1;
}

}  // namespace _zenmo_framework
