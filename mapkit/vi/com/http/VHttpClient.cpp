#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "mapkit/vi/com/http/VHttpClient.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mapkit/vi/com/http/VHttpGet.h"
#include "mapkit/vi/com/http/VHttpPost.h"
#include "mapkit/vi/com/util/gzip/GZipHelper.h"
#include "mapkit/vi/vos/VException.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "platform/settings/settings.h"

namespace _zenmo_vi {
namespace vi_map {

namespace {

constexpr int kInitialBuffer = 51200;
// For clients whose callers set no cap of their own; below where the 32-bit
// counts of a body end. Their package downloads hand parts on as they come,
// so it bounds only the window those hold.
constexpr int64_t kDefaultMaxBody = 1ll << 30;
constexpr int kMaxPiece = 102400;
// A body past the caller's cap: it ends as any buffer error does (1006),
// which every owner of a transfer handles; EndedPastCap tells it apart.
constexpr int kPastCap = -7;

std::atomic<bool> g_networkStarted{false};
std::atomic<bool> g_netUpSent{false};


CVString Decimal(long long v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%lld", v);
  return CVString(buf);
}

int IntAfter(const CVString& text, unsigned short mark) {
  int i = text.Find(mark);
  if (i < 0) return -1;
  return VWcsToInt(text.GetString() + i + 1);
}

// Whether a "Content-Range" total is a size the 32-bit counts name: none
// ("*", or no digits after the "/"), a negative one, or one past INT_MAX
// (which the parser reads modulo 2^32) leaves the parts unplaceable.
bool RangeTotalUsable(const CVHttpResponse& resp) {
  CVString value;
  if (!resp.GetHeader("content-range", value)) return false;
  const int slash = value.Find(static_cast<unsigned short>('/'));
  if (slash < 0) return false;
  const unsigned short* p = value.GetString() + slash + 1;
  if (*p < '0' || *p > '9') return false;
  int64_t total = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    total = total * 10 + (*p - '0');
    if (total > INT_MAX) return false;
  }
  return true;
}

}  // namespace

// ---- construction ----

CVHttpClient::CVHttpClient() {
  for (CVMutex* m : {&m_bufferLock, &m_urlLock, &m_headerLock, &m_formLock, &m_observerLock, &m_statsLock}) m->Create();
  m_nMaxBody = DefaultMaxBodySize();
  CVHttpSocket::GetSocketMan(true);
}

int64_t CVHttpClient::DefaultMaxBodySize() {
  const int64_t v = plat::settings::GetInt("mapkit.http_max_body", kDefaultMaxBody);
  return v < 1 ? kDefaultMaxBody : v > CVHttpResponse::kNoBodyCap ? CVHttpResponse::kNoBodyCap : v;
}

CVHttpClient::~CVHttpClient() {
  if (m_bSocketsCreated) ReleaseSockets();
  if (m_pBuffer != nullptr) CVMem::Deallocate(m_pBuffer);
  m_pBuffer = nullptr;
  m_extraHeaders.RemoveAll();
  m_formFields.RemoveAll();
  m_postParts.RemoveAll();
  m_observers.RemoveAll();
}

bool CVHttpClient::CreateSockets(int count, int blockSize) {
  if (blockSize <= 0 || count <= 0 || m_bSocketsCreated) return false;
  m_pSockets = new (std::nothrow) CVHttpSocket*[count];
  if (m_pSockets == nullptr) return false;
  int made = 0;
  for (int i = 0; i < count; ++i) {
    CVHttpSocket* r = new (std::nothrow) CVHttpSocket();
    if (r == nullptr) break;
    r->SetCallback(&CVHttpClient::OnSocketStateThunk, this);
    r->SetTimeout(m_nSocketTimeoutMs);
    r->SetKeepAlive(false);
    r->GetResponse().SetMaxBody(m_nMaxBody);
    m_pSockets[made++] = r;
  }
  m_nSocketCount = made;
  m_bSocketsCreated = true;
  // Registered only once the array is whole: from then on the socket thread
  // runs the records' steps.
  int registered = 0;
  while (registered < made && m_pSockets[registered]->Register()) ++registered;
  if (made != count || registered != made) {
    CVException::SetLastError("Error: iSocketCnt != m_iSocketCnt", "vi_map", __FILE__, __LINE__);
    ReleaseSockets();
    return false;
  }
  if (count >= 2) m_bRangeDownload = true;
  m_nRangeBlockSize = blockSize;
  ClearRangeState();
  m_recordToPart.RemoveAll();
  m_pendingStarts.RemoveAll();
  m_nRangeStart = m_nRangeEnd = 0;
  return true;
}

bool CVHttpClient::ReleaseSockets() {
  if (!m_bSocketsCreated) return false;
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->DropConnection();
  for (int i = 0; i < m_nSocketCount; ++i) delete m_pSockets[i];
  delete[] m_pSockets;
  m_pSockets = nullptr;
  m_nSocketCount = 0;
  m_bSocketsCreated = false;
  return true;
}

// ---- settings ----

void CVHttpClient::SetSocketTimeout(int ms) {
  m_nSocketTimeoutMs = ms;
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->SetTimeout(ms);
}

void CVHttpClient::SetMaxBodySize(int64_t bytes) {
  if (bytes < 1) return;
  if (bytes > CVHttpResponse::kNoBodyCap) bytes = CVHttpResponse::kNoBodyCap;
  m_nMaxBody = bytes;
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->GetResponse().SetMaxBody(bytes);
}

void CVHttpClient::SetUseServerProxy(bool on) {
  m_bUseServerProxy = on;
  if (on) {
    m_bProxyRetry = true;
    m_nProxyMode = 0;
  }
}

bool CVHttpClient::SetProxyMode(int mode) {
  if (!m_bUseServerProxy || mode < 0 || mode > 2) return false;
  m_nProxyMode = mode;
  return true;
}

int CVHttpClient::SetForcedModes(int enable, int rangeMode, int gzipMode, int reserved) {
  m_forcedModes[0] = enable;
  m_forcedModes[1] = rangeMode;
  m_forcedModes[2] = gzipMode;
  m_forcedModes[3] = reserved;
  return 1;
}

void CVHttpClient::SetSocketFlag(int flag) {
  m_nSocketFlag = flag;
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->SetSocketFlag(flag);
}

void CVHttpClient::AddHeader(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  CVMutexGuard g(m_headerLock);
  m_extraHeaders.SetAt(name.GetString(), value);
}

void CVHttpClient::ClearHeaders() {
  CVMutexGuard g(m_headerLock);
  m_extraHeaders.RemoveAll();
}

void CVHttpClient::AddPostParam(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  CVMutexGuard g(m_formLock);
  m_formFields.SetAt(name.GetString(), value);
}

void CVHttpClient::ClearPostParams() {
  CVMutexGuard g(m_formLock);
  m_formFields.RemoveAll();
}

void CVHttpClient::AddPostFile(const CVString& name, const CVString& path, const CVString& contentType) {
  if (name.IsEmpty() || path.IsEmpty()) return;
  tag_PostDataInfo info;
  info.name = name;
  info.filePath = path;
  info.contentType = contentType;
  m_postParts.Add(info);
}

void CVHttpClient::AddPostData(const CVString& name, const char* data, int len) {
  if (len <= 0 || data == nullptr || name.IsEmpty()) return;
  tag_PostDataInfo info;
  info.name = name;
  info.length = len;
  info.data = data;
  m_postParts.Add(info);
}

void CVHttpClient::ClearPostData() { m_postParts.RemoveAll(); }

// ---- observers ----

int CVHttpClient::AttachHttpEventObserver(CVHttpEventObserver* observer) {
  if (observer == nullptr) return 0;
  CVMutexGuard g(m_observerLock);
  for (int i = 0; i < m_observers.GetSize(); ++i) {
    if (m_observers[i] == observer) return 0;
  }
  m_observers.Add(observer);
  return 1;
}

int CVHttpClient::DetachHttpEventObserver(CVHttpEventObserver* observer) {
  CVMutexGuard g(m_observerLock);
  if (observer == nullptr) {
    m_observers.RemoveAll();
    return 1;
  }
  for (int i = 0; i < m_observers.GetSize(); ++i) {
    if (m_observers[i] == observer) {
      m_observers.RemoveAt(i);
      return 1;
    }
  }
  return 0;
}

void CVHttpClient::NotifyObservers(int method, int eventId, int moduleId, unsigned int requestId, void* data,
                                   int len) {
  tagHttpEventExtra extra{method, moduleId, requestId};
  CVMutexGuard g(m_observerLock);
  for (int i = 0; i < m_observers.GetSize(); ++i) {
    if (m_observers[i]->Update(this, eventId, data, len, &extra) == 1) break;
  }
}

void CVHttpClient::SetTiming(const char* key) {
  CVMutexGuard g(m_statsLock);
  char buf[24];
  snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(VGetTickCount()));
  m_timing.SetString(key, buf);
}

// ---- requests ----

void CVHttpClient::ResetBuffer() {
  CVMutexGuard g(m_bufferLock);
  m_nUnread = 0;
  m_nConsumed = 0;
  m_bStopped = false;
  if (m_nSocketCount >= 2 && m_bRangeDownload) ClearRangeState();
}

void CVHttpClient::ForgetAnswer() {
  {
    CVMutexGuard g(m_bufferLock);
    m_nUnread = 0;
    m_nConsumed = 0;
    m_bResponseGzip = false;
    ClearRangeState();
  }
  CVMutexGuard g(m_urlLock);
  m_strLastUrl.Empty();
  m_strRedirectUrl.Empty();
}

void CVHttpClient::ClearRangeState() {
  m_nRecordedStatus = 0;
  m_nRecordedTotal = 0;
  m_bFirstAnswerRecorded = false;
  m_strCheckCode.Empty();
  m_recordedHeaders.RemoveAll();
}

void CVHttpClient::BeginStatistics() {
  m_nLastActivityMs = VGetTickCount();
  m_nRepeatCount = 0;
  m_nErrorRetries = 0;
  {
    CVMutexGuard g(m_statsLock);
    m_statistics.Clear();
    m_timing.Clear();
    m_statistics.SetInt("range", m_bRangeDownload ? 1 : 0);
    m_statistics.SetInt("scnt", m_nSocketCount);
    m_statistics.SetInt("gzip", m_bUseGzip ? 1 : 0);
    m_statistics.SetInt("befReqData", CVHttpSocket::GetTotalSent());
  }
  SetTiming("socketreqtm");
}

void CVHttpClient::CheckNetwork(unsigned int requestId) {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  if (man == nullptr) return;
  // A manager made after the last one ended runs once the network is on.
  man->Start();
  int st = man->GetNetState();
  // The request is queued all the same.
  if (st != 1 && st != 2) NotifyObservers(m_nMethod, kHttpFailed, m_nModuleId, requestId, nullptr, 0);
}

int CVHttpClient::RequestGet(const CVString& url, unsigned int requestId, int getFlag, bool newRequest) {
  return QueueGet(url, requestId, getFlag, newRequest, false);
}

bool CVHttpClient::SetPending(const CVString& url, unsigned int requestId, bool ownRetry) {
  CVMutexGuard g(m_urlLock);
  if (ownRetry) {
    if (m_nCallerTurns != m_nCallerTurnsAtStart) return false;
  } else {
    ++m_nCallerTurns;
  }
  m_strPendingUrl = url;
  m_nPendingRequestId = requestId;
  return true;
}

int CVHttpClient::QueueGet(const CVString& url, unsigned int requestId, int getFlag, bool newRequest, bool ownRetry) {
  if (newRequest) {
    for (int i = 0; i < m_nSocketCount; ++i) {
      m_pSockets[i]->m_nBytesReceived = 0;
      m_pSockets[i]->m_nLastParseResult = 0;
    }
  }
  if (url.IsEmpty() || !g_networkStarted) return 0;
  if (m_forcedModes[0] != 0) {
    if (m_forcedModes[1] != -1) {
      m_nRangeBlockSize = 204800;
      if (m_forcedModes[1] == 1) {
        m_bRangeDownload = true;
        if (m_bProxyRetry) {
          m_nProxyMode = 0;
          m_bProxyRetry = true;
          m_bUseServerProxy = true;
        }
      } else {
        m_bRangeDownload = false;
        m_bUseServerProxy = false;
      }
    }
    if (m_forcedModes[2] != -1) m_bUseGzip = m_forcedModes[2] != 0;
  }
  m_nMethod = 0;
  // Observers hear 1004 before the request is queued, and never under the
  // URL lock: one that answers by taking a lock of its own, which it holds
  // elsewhere while it calls this client, would wait on us for ever.
  CheckNetwork(requestId);
  if (!SetPending(url, requestId, ownRetry)) return 0;
  ResetBuffer();
  m_nGetFlag = getFlag;
  // Counters start before the sockets see the request: its first states may
  // come at once, and a later start would wipe what they counted.
  if (newRequest) BeginStatistics();
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->Enqueue(url);
  return 1;
}

int CVHttpClient::RequestPost(const CVString& url, unsigned int requestId, bool newRequest) {
  return QueuePost(url, requestId, newRequest, false);
}

int CVHttpClient::QueuePost(const CVString& url, unsigned int requestId, bool newRequest, bool ownRetry) {
  if (url.IsEmpty() || !g_networkStarted) return 0;
  m_nMethod = 1;
  CheckNetwork(requestId);
  if (!SetPending(url, requestId, ownRetry)) return 0;
  ResetBuffer();
  if (newRequest) BeginStatistics();
  if (m_nSocketCount > 0) m_pSockets[0]->Enqueue(url);
  return 1;
}

int CVHttpClient::RepeatRequest(bool useRedirectUrl, bool keepStatistics) {
  return Repeat(useRedirectUrl, keepStatistics, false);
}

int CVHttpClient::Repeat(bool useRedirectUrl, bool keepStatistics, bool ownRetry) {
  CVString url;
  {
    CVMutexGuard g(m_urlLock);
    url = useRedirectUrl ? m_strRedirectUrl : m_strLastUrl;
  }
  if (url.IsEmpty()) return 1;
  if (m_nMethod == 1) return QueuePost(url, m_nCurrentRequestId, !keepStatistics, ownRetry);
  return QueueGet(url, m_nCurrentRequestId, m_nGetFlag, !keepStatistics, ownRetry);
}

void CVHttpClient::MarkAllCancelled() {
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->Cancel(CVString());
}

void CVHttpClient::CancelRequest() {
  MarkAllCancelled();
  {
    CVMutexGuard g(m_urlLock);
    m_strPendingUrl.Empty();
    ++m_nCallerTurns;
  }
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->Enqueue(CVHttpSocket::CancelKey());
}

void CVHttpClient::CancelStarted() {
  MarkAllCancelled();
  {
    // The running request's URL was taken when it started: one pending now
    // is a newer request, made meanwhile by another thread, and keeps its
    // URL and its queued key.
    CVMutexGuard g(m_urlLock);
    if (!m_strPendingUrl.IsEmpty()) return;
  }
  for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->Enqueue(CVHttpSocket::CancelKey());
}

void CVHttpClient::CancelAndNotify() {
  MarkAllCancelled();
  {
    CVMutexGuard g(m_urlLock);
    m_strPendingUrl.Empty();
    ++m_nCallerTurns;
  }
  Notify(kHttpCancelled);
}

void CVHttpClient::WaitIdle() {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  if (man == nullptr || man->IsSocketThread()) return;
  // A step under way at the cancel may hand a record a range part again:
  // cancel that too and wait out the pass that did it.
  for (int round = 0; round < 4; ++round) {
    man->WaitPassInProgress();
    if (!AnyRecordBusy()) return;
    MarkAllCancelled();
  }
}

bool CVHttpClient::AnyRecordBusy() {
  for (int i = 0; i < m_nSocketCount; ++i) {
    if (m_pSockets[i]->IsBusy()) return true;
  }
  return false;
}

bool CVHttpClient::IsBusy() {
  {
    CVMutexGuard g(m_urlLock);
    if (!m_strPendingUrl.IsEmpty() || m_bStarting) return true;
  }
  return AnyRecordBusy();
}

void CVHttpClient::GetRequestUrl(bool redirect, CVString& out) {
  CVMutexGuard g(m_urlLock);
  if (redirect) {
    out = m_strRedirectUrl;
  } else if (!m_strLastUrl.IsEmpty()) {
    out = m_strLastUrl;
  }
}

int CVHttpClient::GetResponseCode() {
  if (RangeMode()) return m_nRecordedStatus;
  return m_nSocketCount > 0 ? m_pSockets[0]->GetResponse().m_nStatus : 0;
}

bool CVHttpClient::GetResponseHeader(CVString& name, CVString& value) {
  name.MakeLower();
  if (RangeMode()) {
    CVMutexGuard g(m_bufferLock);
    return m_recordedHeaders.Lookup(name.GetString(), value);
  }
  return m_nSocketCount > 0 && m_pSockets[0]->GetResponse().GetHeader(name, value);
}

int CVHttpClient::GetTotalSize() {
  if (RangeMode()) return m_nRecordedTotal;
  if (m_nSocketCount == 0) return 0;
  CVHttpResponse& r = m_pSockets[0]->GetResponse();
  CVString v;
  if (r.GetHeader("content-range", v)) return r.m_nRangeTotal;
  return r.m_nReceived;
}

void CVHttpClient::GetCheckCode(CVString& out) {
  CVMutexGuard g(m_bufferLock);
  out = m_strCheckCode;
}

CVBundle CVHttpClient::GetStatistics() {
  int code = GetResponseCode();
  int size = GetTotalSize();
  CVMutexGuard g(m_statsLock);
  m_statistics.SetInt("ver", 1);
  m_statistics.SetInt("repeatcnt", m_nRepeatCount);
  m_statistics.SetInt("httpcode", code);
  m_statistics.SetInt("dosize", size);
  m_statistics.SetInt("upsize", CVHttpSocket::GetTotalSent() - m_statistics.GetInt("befReqData"));
  m_statistics.Remove("befReqData");
  m_statistics.SetInt("neterrorcode", m_nLastRecordState);
  m_statistics.SetString("logid", m_strLogId);
  m_statistics.SetBundle("progress", m_timing);
  return m_statistics;
}

CVString CVHttpClient::GetUrlSign() {
  CVString url = LastUrl();
  int i = url.Find("sign=");
  if (i < 0 || url.GetLength() < i + 5 + 32) return CVString();
  return url.Mid(i + 5, 32);
}

CVString CVHttpClient::LastUrl() {
  CVMutexGuard g(m_urlLock);
  return m_strLastUrl;
}

int CVHttpClient::ReadData(char* dst, int size) {
  if (dst == nullptr || size <= 0) return 0;
  CVMutexGuard g(m_bufferLock);
  int n = size < m_nUnread ? size : m_nUnread;
  if (n <= 0) return 0;
  memcpy(dst, m_pBuffer, static_cast<size_t>(n));
  // Range mode keeps parts ahead of the unread prefix: move the whole window.
  memmove(m_pBuffer, m_pBuffer + n, static_cast<size_t>(m_nCapacity - n));
  memset(m_pBuffer + m_nCapacity - n, 0, static_cast<size_t>(n));
  m_nUnread -= n;
  m_nConsumed += n;
  return n;
}

int CVHttpClient::PeekData(char* dst, int dstLen, int offset) {
  if (dst == nullptr || dstLen <= 0 || offset < 0) return 0;
  CVMutexGuard g(m_bufferLock);
  int n = m_nUnread - offset;
  if (n <= 0) return 0;
  if (n > dstLen) n = dstLen;
  memcpy(dst, m_pBuffer + offset, static_cast<size_t>(n));
  return n;
}

int CVHttpClient::GetReceivedBytes() {
  // 32-bit counts, as the records' own: a sum past them wraps.
  unsigned sum = 0;
  for (int i = 0; i < m_nSocketCount; ++i) sum += static_cast<unsigned>(m_pSockets[i]->m_nBytesReceived.load());
  return static_cast<int>(sum);
}

int CVHttpClient::GetParseResults() {
  int bits = 0;
  for (int i = 0; i < m_nSocketCount; ++i) bits |= m_pSockets[i]->m_nLastParseResult;
  return bits;
}

// ---- process-wide ----

int CVHttpClient::StartNetwork() {
  g_networkStarted = true;
  CVSocketMan* man = CVHttpSocket::GetSocketMan(true);
  return man == nullptr ? 0 : man->Start();
}

int CVHttpClient::StopNetwork() {
  g_networkStarted = false;
  return 1;
}

int CVHttpClient::StartNetworkWithDnsFolder(const CVString& folder) {
  g_networkStarted = true;
  CVSocketMan* man = CVHttpSocket::GetSocketMan(true);
  return man == nullptr ? 0 : man->Start(folder);
}

int CVHttpClient::SetNetworkContext(void* context) {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(true);
  if (man != nullptr) man->Init(context);
  return 1;
}

void CVHttpClient::SetProxyAddress(const CVString& address) {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(true);
  if (man != nullptr) man->SetText(address);
}

CVString CVHttpClient::GetProxyAddress() {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  return man == nullptr ? CVString() : man->GetText();
}

float CVHttpClient::SetTimeoutScale(float scale) {
  if (CVHttpSocket::GetSocketMan(false) == nullptr) return 0;
  return CVSocketMan::SetTimeoutFactor(scale);
}

int CVHttpClient::TakeTrafficCounters(int* sent, int* received) {
  CVHttpSocket::TakeTraffic(sent, received);
  return 1;
}

CVString CVHttpClient::BuildProxyUrl(const CVString& url) {
  std::string root = plat::settings::GetString("mapkit.client_endpoint_root", "http://client.map.zenmo.com");
  CVString out(root.c_str());
  out += "/?qt=rg&mmproxyver=1&url=";
  out += CVCMMap::UrlEncode(url);
  out += m_nProxyMode == 1 ? "&rc=1" : m_nProxyMode == 2 ? "&rc=2" : "&rc=0";
  m_strProxyUrl = out;
  return m_strProxyUrl;
}

// ---- building ----

void CVHttpClient::PrepareRequest(CVHttpRequestBase* request, const CVString& url, int rangeFirst, int rangeLast) {
  if (RangeMode() && m_bUseServerProxy) {
    request->SetUrl(BuildProxyUrl(url));
  } else {
    request->SetUrl(url);
  }
  if (m_bRangeInUrl) request->SetRangeInUrl(true);
  if (m_bUseGzip) request->SetHeader("Accept-Encoding", "gzip");
  if (!m_strGatewayAddress.IsEmpty()) {
    CVString scheme, host, path;
    int port = 80;
    CVHttpRequestBase::ParseUrl(url, scheme, host, path, port);
    if (port != 80) host += CVString(":") + Decimal(port);
    request->SetHeader("X-Online-Host", host);
  }
  {
    CVMutexGuard g(m_bufferLock);
    if (!m_strCheckCode.IsEmpty()) request->SetHeader("CheckCode", m_strCheckCode);
  }
  {
    CVMutexGuard g(m_headerLock);
    POSITION pos = m_extraHeaders.GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      CVString value;
      m_extraHeaders.GetNextAssoc(pos, key, value);
      request->SetHeader(key, value);
    }
  }
  if (rangeFirst != -1 && rangeLast != -1) {
    char buf[48];
    snprintf(buf, sizeof buf, "bytes=%d-%d", rangeFirst, rangeLast);
    request->SetHeader("Range", buf);
  }
  CVHttpPost* post = dynamic_cast<CVHttpPost*>(request);
  if (post != nullptr) {
    {
      CVMutexGuard g(m_formLock);
      POSITION pos = m_formFields.GetStartPosition();
      while (pos != nullptr) {
        const unsigned short* key = nullptr;
        CVString value;
        m_formFields.GetNextAssoc(pos, key, value);
        post->AddFormField(key, value);
      }
    }
    for (int i = 0; i < m_postParts.GetSize(); ++i) {
      const tag_PostDataInfo& p = m_postParts[i];
      if (p.data != nullptr) {
        post->AddDataPart(p.name, p.data, p.length);
      } else {
        post->AddFilePart(p.name, p.filePath, p.contentType);
      }
    }
  }
}

// ---- the socket thread's side ----

void CVHttpClient::OnSocketState(CVHttpSocket* record, int flag) {
  if (flag == 0) {
    StartRequest(record);
    return;
  }
  int state = record->GetState();
  m_nLastRecordState = state;
  HandleState(record, state);
}

void CVHttpClient::StartRequest(CVHttpSocket*) {
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  if (m_nSocketCount > 0 && man != nullptr) {
    if (man->GetNetState() == 2) {
      if (!g_netUpSent.exchange(true)) NotifyObservers(m_nMethod, kHttpNetworkUp, m_nModuleId, 0, nullptr, 0);
    } else {
      g_netUpSent = false;
    }
  }
  CVString url;
  {
    // Taken and cleared in one step: a request made from here on stays
    // pending for the next pass, and the cancels queued before this one
    // must not end it.
    CVMutexGuard g(m_urlLock);
    if (m_strPendingUrl.IsEmpty()) return;
    url = m_strPendingUrl;
    m_strPendingUrl.Empty();
    m_bStarting = true;
    m_nCallerTurnsAtStart = m_nCallerTurns;
    m_nCurrentRequestId = m_nPendingRequestId;
    m_bEndedPastCap = false;
    for (int i = 0; i < m_nSocketCount; ++i) m_pSockets[i]->DropCancels();
  }
  m_recordToPart.RemoveAll();
  ResetBuffer();
  if (m_nMethod == 1) {
    SendPost(url);
  } else {
    SendGet(url);
  }
  m_bStarting = false;
  SetTiming("socketreqtm");
}

void CVHttpClient::SendGet(const CVString& url) {
  MarkAllCancelled();
  {
    CVMutexGuard g(m_urlLock);
    m_strLastUrl = url;
  }
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  m_strGatewayAddress = man != nullptr ? man->GetText() : CVString();
  if (m_nSocketCount == 0) return;
  m_pSockets[0]->SetConnectAddress(m_strGatewayAddress);
  CVHttpGet get;
  if (RangeMode()) {
    CVString range;
    m_nRangeStart = m_nRangeEnd = 0;
    {
      CVMutexGuard g(m_headerLock);
      if (m_extraHeaders.Lookup(VStr16(u"Range"), range)) {
        int first = IntAfter(range, '=');
        int last = IntAfter(range, '-');
        m_nRangeStart = first < 0 ? 0 : first;
        m_nRangeEnd = last < 0 ? 0 : last;
      }
    }
    m_pendingStarts.RemoveAll();
    // The first block's last byte, kept within what the 32-bit sizes can name.
    const int64_t firstEnd = static_cast<int64_t>(m_nRangeStart) + m_nRangeBlockSize - 1;
    PrepareRequest(&get, url, m_nRangeStart, static_cast<int>(firstEnd < INT_MAX ? firstEnd : INT_MAX));
  } else {
    PrepareRequest(&get, url, -1, -1);
  }
  if (!m_pSockets[0]->SubmitRequest(&get)) {
    m_bStarting = false;  // an observer may start the next request from here
    NotifyObservers(m_nMethod, kHttpFailed, m_nModuleId, PendingRequestId(), nullptr, 0);
    return;
  }
  if (RangeMode()) m_recordToPart.SetAt(m_pSockets[0], reinterpret_cast<void*>(static_cast<intptr_t>(m_nRangeStart)));
}

void CVHttpClient::SendPost(const CVString& url) {
  MarkAllCancelled();
  {
    CVMutexGuard g(m_urlLock);
    m_strLastUrl = url;
  }
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  m_strGatewayAddress = man != nullptr ? man->GetText() : CVString();
  if (m_nSocketCount == 0) return;
  m_pSockets[0]->SetConnectAddress(m_strGatewayAddress);
  CVHttpPost post;
  PrepareRequest(&post, url, -1, -1);
  if (!m_pSockets[0]->SubmitRequest(&post)) {
    m_bStarting = false;
    NotifyObservers(m_nMethod, kHttpFailed, m_nModuleId, PendingRequestId(), nullptr, 0);
  }
}

unsigned int CVHttpClient::PendingRequestId() {
  CVMutexGuard g(m_urlLock);
  return m_nPendingRequestId;
}

void CVHttpClient::HandleState(CVHttpSocket* record, int state) {
  switch (state) {
    case CVHttpSocket::kConnected:
      SetTiming("conoktm");
      Notify(kHttpConnected);
      if (const unsigned int pending = PendingRequestId(); m_nCurrentRequestId != pending) {
        m_nCurrentRequestId = pending;
        ResetBuffer();
      }
      break;
    case CVHttpSocket::kStatusLine:
      SetTiming("resstoktm");
      m_nLastActivityMs = VGetTickCount();
      Notify(kHttpStatusLine);
      // A range download keeps the encoding its first answer's head gave: a
      // later part's status line comes before its head says anything of it.
      if (!FirstAnswerRecorded()) m_bResponseGzip = record->GetResponse().m_bGzip;
      if (RangeMode()) OnRangeStatus(record);
      break;
    case CVHttpSocket::kHeadDone: {
      SetTiming("resheadctm");
      CVString id;
      if (record->GetResponse().GetHeader("http_x_qz_logid", id)) m_strLogId = id;
      m_nLastActivityMs = VGetTickCount();
      if (RangeMode()) OnRangeHead(record);
      break;
    }
    case CVHttpSocket::kData:
      SetTiming("resdatartm");
      m_nLastActivityMs = VGetTickCount();
      // Ranges resume from their last byte, so their data is progress; a
      // plain answer, or an error answer to a range, starts again from its
      // first byte on a retry.
      if (RangeMode() && !PlannedNothing(record)) m_nErrorRetries = 0;
      if (int r = CollectData(record); r < 0) NotifyDataFailure(r);
      break;
    case CVHttpSocket::kComplete: {
      SetTiming("resdatactm");
      m_nTimeoutCount = 0;
      m_nLastActivityMs = VGetTickCount();
      int r = CollectData(record);
      Complete(record, r);
      break;
    }
    case CVHttpSocket::kConnectError:
      SetTiming("conerrtm");
      ++m_nRepeatCount;
      if (WithinRetryWindow()) {
        Retry(record);
      } else {
        CancelStarted();
        Notify(kHttpFailed);
        m_nTimeoutCount = 0;
      }
      break;
    case CVHttpSocket::kConnectTimeout:
      SetTiming("contouttm");
      TimeoutRule(record, kHttpConnectTimedOut, false);
      break;
    case CVHttpSocket::kSendError:
      SetTiming("serrtm");
      ErrorRule(record, kHttpSendFailed);
      break;
    case CVHttpSocket::kSendTimeout:
      SetTiming("stouttm");
      TimeoutRule(record, kHttpSendTimedOut, false);
      break;
    case CVHttpSocket::kRecvError:
      SetTiming("rerrtm");
      ErrorRule(record, kHttpDataError);
      break;
    case CVHttpSocket::kRecvTimeout:
      SetTiming("rtouttm");
      TimeoutRule(record, kHttpRecvTimedOut, false);
      break;
    case CVHttpSocket::kNoResolver:
      SetTiming("dnserrtm");
      ErrorRule(record, kHttpNoResolver);
      break;
    case CVHttpSocket::kResolveTimeout:
      SetTiming("dnstouttm");
      TimeoutRule(record, kHttpResolveTimedOut, true);
      break;
    case CVHttpSocket::kDataError:
      SetTiming("dataerrtm");
      ++m_nRepeatCount;
      CancelStarted();
      // The parser refuses a body past its cap as data it will not take.
      NotifyDataFailure(record->m_nLastParseResult == kPastCap ? kPastCap : -5);
      break;
    case CVHttpSocket::kNoMemory: {
      {
        CVMutexGuard g(m_statsLock);
        m_timing.SetInt("allocerrtm", static_cast<int>(VGetTickCount()));
      }
      ++m_nRepeatCount;
      CancelStarted();
      Notify(kHttpNoMemory);
      break;
    }
    case CVHttpSocket::kRangeUnsupported:
      SetTiming("nsuprangetm");
      ++m_nRepeatCount;
      CancelStarted();
      if (m_bRangeDownload && m_bUseServerProxy) {
        m_bRangeDownload = false;
        Repeat(false, true, true);
      } else {
        m_bStopped = true;
        Notify(kHttpRangeUnsupported);
      }
      break;
    case CVHttpSocket::kGzipUnsupported:
      SetTiming("nsupgziptm");
      ++m_nRepeatCount;
      CancelStarted();
      m_bUseGzip = false;
      Repeat(false, true, true);
      break;
    default:
      break;
  }
}

void CVHttpClient::ErrorRule(CVHttpSocket* record, int detailedEvent) {
  ++m_nRepeatCount;
  if (WithinRetryWindow()) {
    Retry(record);
  } else {
    FailWith(detailedEvent, false);
  }
}

bool CVHttpClient::WithinRetryWindow() {
  if (static_cast<int>(VGetTickCount() - m_nLastActivityMs) >= m_nRetryWindowMs) return false;
  return ++m_nErrorRetries <= kMaxErrorRetries;
}

void CVHttpClient::TimeoutRule(CVHttpSocket* record, int detailedEvent, bool resolution) {
  ++m_nRepeatCount;
  int c = m_nTimeoutCount;
  m_nTimeoutCount = c + 1;
  // Name resolution counts the time-outs before this one, the others this one too.
  if (resolution ? c < 2 : c + 1 < m_nMaxRetryCount) {
    Retry(record);
  } else {
    FailWith(detailedEvent, true);
  }
}

void CVHttpClient::FailWith(int detailedEvent, bool timeout) {
  CancelStarted();
  Notify(m_bDetailedErrors ? detailedEvent : timeout ? kHttpTimedOut : kHttpFailed);
  m_nTimeoutCount = 0;
}

void CVHttpClient::Retry(CVHttpSocket* record) {
  if (RangeMode()) {
    RetryPart(record);
    return;
  }
  record->Cancel(CVString());
  Repeat(false, true, true);
}

// ---- data ----

int CVHttpClient::EnsureBuffer(int64_t needed) {
  if (needed < 0) return -5;
  if (m_pBuffer == nullptr) {
    m_pBuffer = static_cast<char*>(CVMem::Allocate(kInitialBuffer, __FILE__, __LINE__));
    if (m_pBuffer == nullptr) return -1;
    memset(m_pBuffer, 0, kInitialBuffer);
    m_nCapacity = kInitialBuffer;
  }
  if (needed > m_nCapacity) {
    int64_t cap = static_cast<int64_t>(m_nCapacity) * 2;
    if (cap < needed) cap = needed;
    if (cap > 0x7fffffff) return -1;
    char* grown = static_cast<char*>(CVMem::Reallocate(m_pBuffer, static_cast<unsigned>(cap)));
    if (grown == nullptr) return -1;
    memset(grown + m_nCapacity, 0, static_cast<size_t>(cap - m_nCapacity));
    m_pBuffer = grown;
    m_nCapacity = static_cast<int>(cap);
  }
  return 0;
}

int CVHttpClient::CollectData(CVHttpSocket* record) {
  if (m_bStopped) return 0;
  if (!FirstAnswerRecorded()) m_bResponseGzip = record->GetResponse().m_bGzip;
  if (RangeMode()) return CollectRange(record);
  return CollectPlain(record);
}

int CVHttpClient::CollectPlain(CVHttpSocket* record) {
  CVHttpResponse& resp = record->GetResponse();
  int count = 0;
  {
    CVMutexGuard g(m_bufferLock);
    int r = EnsureBuffer(static_cast<int64_t>(resp.m_nReceived) - m_nConsumed);
    if (r < 0) return r;
    int room = m_nCapacity - m_nUnread;
    if (room > 0) {
      count = resp.ReadBody(m_pBuffer + m_nUnread, room);
      if (count < 0) count = 0;
    }
    m_nStoredAt = m_nUnread;
    m_nUnread += count;
  }
  DeliverData(record, count, false);
  return count;
}

int CVHttpClient::CollectRange(CVHttpSocket* record) {
  CVHttpResponse& resp = record->GetResponse();
  CVString cr;
  bool hasRange = resp.GetHeader("content-range", cr);
  if (!hasRange && (resp.m_nStatus == 206 || resp.m_nStatus == 200)) {
    CancelStarted();
    m_bStopped = true;
    Notify(kHttpRangeUnsupported);
    return 0;
  }
  if (PlannedNothing(record)) {
    // An error answer: none of its body is the resource's, so none of it
    // enters the window or moves where the download goes on. It is read off
    // the record and let go.
    char scrap[4096];
    while (resp.ReadBody(scrap, sizeof scrap) > 0) {
    }
    DeliverData(record, 0, false);
    return 0;
  }
  // The answer's range decides where its bytes go and how far the buffer
  // grows: it must be the part asked of this record before anything grows.
  if (hasRange && !MatchesPlannedPart(record)) {
    CancelStarted();
    return -5;
  }
  // What the buffer must hold with this part's bytes: from the first byte
  // not yet handed on to this part's end. Held whole (gzip, or chunks not
  // delivered), nothing is handed on and that is the body so far; parts
  // handed on as they come leave only the window.
  if (hasRange) {
    int64_t held = static_cast<int64_t>(resp.m_nRangeFirst) - m_nRangeStart + resp.m_nReceived;
    {
      CVMutexGuard g(m_bufferLock);
      held -= m_nConsumed;
    }
    if (held > CVHttpResponse::WireCap(m_nMaxBody, resp.m_bGzip)) {
      CancelStarted();
      return kPastCap;
    }
  }
  if (hasRange && resp.m_nContentLength > 0 && resp.m_nContentLength == resp.m_nRangeTotal) {
    CVMutexGuard g(m_bufferLock);
    int r = EnsureBuffer(static_cast<int64_t>(resp.m_nReceived) - m_nConsumed + (resp.m_nRangeFirst - m_nRangeStart));
    if (r < 0) return r;
    return CollectPlain(record);
  }
  int count = 0;
  bool moved = false;
  {
    CVMutexGuard g(m_bufferLock);
    int64_t f = resp.m_nRangeFirst;
    int64_t needed = static_cast<int64_t>(resp.m_nReceived) - m_nConsumed + (hasRange ? f - m_nRangeStart : 0);
    int r = EnsureBuffer(needed);
    if (r < 0) return r;
    int64_t already = static_cast<int64_t>(resp.m_nReceived) - resp.m_nUnread;
    int64_t pos, room;
    if (hasRange) {
      pos = (f - m_nRangeStart) + already - m_nConsumed;
      room = m_nRangeBlockSize - ((f - m_nRangeStart) % m_nRangeBlockSize) - already;
    } else {
      pos = static_cast<int64_t>(resp.m_nReceived) - m_nConsumed;
      room = m_nRangeBlockSize - already;
    }
    int64_t take = resp.m_nUnread < room ? resp.m_nUnread : room;
    if (take < 0) take = 0;
    if (pos + take > m_nCapacity) return -7;
    if (pos < 0 || (hasRange && resp.m_nContentLength != resp.m_nRangeLast - f + 1)) {
      CancelStarted();
      return -5;
    }
    if (take > 0) {
      count = resp.ReadBody(m_pBuffer + pos, static_cast<int>(take));
      if (count < 0) count = 0;
    }
    m_nStoredAt = static_cast<int>(pos);
    const int64_t m = ContiguousEnd(record, static_cast<int64_t>(resp.m_nReceived) - resp.m_nUnread);
    int unread = static_cast<int>(m - m_nRangeStart - m_nConsumed);
    if (unread < 0) unread = 0;
    if (unread > m_nCapacity) unread = m_nCapacity;
    moved = unread != m_nUnread;
    m_nUnread = unread;
  }
  DeliverData(record, count, moved);
  return count;
}

void CVHttpClient::DeliverData(CVHttpSocket* record, int count, bool moved) {
  if (m_bStopped) return;
  bool handedOn = false;
  if (m_bDeliverChunks && count >= 1) {
    if (m_bResponseGzip) {
      // The compressed bytes just stored (in range mode at their part's
      // place in the window), copied out: observers run without the buffer
      // lock, which a caller's RequestGet takes.
      char* block = nullptr;
      {
        CVMutexGuard g(m_bufferLock);
        if (m_nStoredAt >= 0 && m_nStoredAt + count <= m_nCapacity) {
          block = static_cast<char*>(CVMem::Allocate(count, __FILE__, __LINE__));
          if (block != nullptr) memcpy(block, m_pBuffer + m_nStoredAt, static_cast<size_t>(count));
        }
      }
      if (block != nullptr) {
        Notify(kHttpData, block, count);
        CVMem::Deallocate(block);
      }
    } else if (!RangeMode() || moved) {
      handedOn = HandOnPiece() > 0;
    }
  }
  if (!RangeMode()) return;
  const bool complete = record->GetState() == CVHttpSocket::kComplete;
  if (complete) {
    // The part is done: its record takes the next one.
    ResumeShortPart(record);
    m_recordToPart.RemoveKey(record);
    record->Cancel(CVString());
    DispatchRangeParts();
  }
  // The owner took data, or a part ended: what now fits the window goes
  // out (unless an observer ended the request meanwhile).
  if ((complete || handedOn) && RunningRequestLive()) AdvanceRangeWindow();
}

int CVHttpClient::HandOnPiece() {
  int n;
  {
    CVMutexGuard g(m_bufferLock);
    n = m_nUnread < kMaxPiece ? m_nUnread : kMaxPiece;
  }
  if (n <= 0) return 0;
  char* block = static_cast<char*>(CVMem::Allocate(n, __FILE__, __LINE__));
  if (block == nullptr) return -1;
  n = ReadData(block, n);
  Notify(kHttpData, block, n);
  CVMem::Deallocate(block);
  return n;
}

int CVHttpClient::FinishData(CVHttpSocket* record) {
  CVMutexGuard g(m_bufferLock);
  if (PlannedNothing(record)) {
    // An error answer brought nothing of the resource: nothing to decode
    // and nothing for the final event.
    m_nUnread = 0;
    return 0;
  }
  if (RangeMode()) {
    // Every part has ended, each one to its last byte (a part answered
    // short was asked again for the rest): the rest of the range is here.
    const int64_t total = static_cast<int64_t>(m_nRangeEnd) - m_nRangeStart - m_nConsumed + 1;
    m_nUnread = total < 0 ? 0 : total > m_nCapacity ? m_nCapacity : static_cast<int>(total);
  }
  if (!m_bResponseGzip || m_nUnread <= 0) return 0;
  GZipHelper helper;
  // Decoding stops at the cap: a small body that would decode past it fails
  // here, with nothing of it kept. Past the decoder's own limit, when that
  // is the lower, it fails as any body that does not decode.
  helper.SetMaxDecoded(m_nMaxBody);
  unsigned char* out = nullptr;
  unsigned int outLen = 0;
  if (!helper.Unzip(reinterpret_cast<unsigned char*>(m_pBuffer), static_cast<unsigned>(m_nUnread), &out, &outLen))
    return helper.PassedCallerMax() ? kPastCap : -2;
  // The decoded block (zeroed past the body) becomes the buffer: the body
  // is not held twice.
  CVMem::Deallocate(m_pBuffer);
  m_pBuffer = reinterpret_cast<char*>(out);
  m_nCapacity = static_cast<int>(outLen) + 1;
  m_nUnread = static_cast<int>(outLen);
  return 0;
}

void CVHttpClient::Complete(CVHttpSocket* record, int collectResult) {
  if (RangeMode()) {
    if (m_bStopped) return;
    if (m_pendingStarts.GetSize() > 0 || AnyRecordBusy()) {
      if (collectResult < 0) NotifyDataFailure(collectResult);
      return;
    }
  }
  int finish = collectResult < 0 ? 0 : FinishData(record);
  record->Enqueue(CVHttpSocket::CancelKey());
  if (collectResult < 0 || finish < 0) {
    NotifyDataFailure(collectResult < 0 ? collectResult : finish);
    return;
  }
  // A range download's code is its first answer's status, or an error
  // answer's own; it stays the code once the request is over, as a plain
  // answer's does, so that its owners see the error.
  const int code = PlannedNothing(record) ? record->GetResponse().m_nStatus : GetResponseCode();
  if (code == 404 || (!RangeMode() && record->GetResponse().m_nStatus == 404)) {
    CVMutexGuard g(m_bufferLock);
    m_nUnread = 0;
    m_nConsumed = 0;
    if (m_nSocketCount >= 2) ClearRangeState();
  }
  if (RangeMode()) {
    CVMutexGuard g(m_bufferLock);
    m_nRecordedStatus = code;
  }
  if (CheckRedirect()) return;
  // A URL still pending is a newer request, made while this one finished.
  MarkAllCancelled();
  DeliverFinal(record);
}

void CVHttpClient::NotifyDataFailure(int result) {
  m_bEndedPastCap = result == kPastCap;
  Notify(kHttpDataError);
}

bool CVHttpClient::CheckRedirect() {
  if (m_nSocketCount == 0) return false;
  CVHttpResponse& r = m_pSockets[0]->GetResponse();
  CVString location;
  if (r.m_nStatus != 302 || !r.GetHeader("location", location)) return false;
  if (location.Find("error.") >= 0) {
    Notify(kHttpDataError);
  } else if (!location.IsEmpty()) {
    {
      CVMutexGuard g(m_urlLock);
      m_strRedirectUrl = location;
    }
    Notify(kHttpRedirect);
  }
  return true;
}

void CVHttpClient::DeliverFinal(CVHttpSocket*) {
  if (m_bStopped) return;
  // The buffer leaves the client before the observers run: an observer that
  // waits for a thread inside RequestGet (which resets the buffer under the
  // buffer lock) must not find that lock held here.
  char* buffer;
  int unread;
  {
    CVMutexGuard g(m_bufferLock);
    buffer = m_pBuffer;
    unread = m_nUnread;
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    m_nUnread = 0;
  }
  if (m_bResponseGzip) {
    Notify(kHttpFinished, buffer, unread);
  } else {
    if (unread > 0) Notify(kHttpData, buffer, unread);
    Notify(kHttpFinished);
  }
  if (buffer != nullptr) CVMem::Deallocate(buffer);
}

// ---- range mode ----

int64_t CVHttpClient::BlockEnd(int64_t start) const {
  return m_nRangeStart + static_cast<int64_t>(m_nRangeBlockSize) * ((start - m_nRangeStart) / m_nRangeBlockSize + 1) - 1;
}

int CVHttpClient::PartEnd(int64_t start) const {
  const int64_t end = BlockEnd(start);
  // A block running past the last byte the 32-bit sizes can name asks up to it.
  if (m_nRangeEnd <= 0) return static_cast<int>(end < INT_MAX ? end : INT_MAX);
  return static_cast<int>(end < m_nRangeEnd ? end : m_nRangeEnd);
}

void CVHttpClient::OnRangeStatus(CVHttpSocket* record) {
  int status = record->GetResponse().m_nStatus;
  if (m_nRecordedStatus != 0 && status != m_nRecordedStatus) {
    CancelStarted();
    Notify(kHttpDataError);
  }
}

void CVHttpClient::OnRangeHead(CVHttpSocket* record) {
  CVHttpResponse& resp = record->GetResponse();
  // The status line may come before the head's encoding was read: the
  // window's cap and the parts' planning go by the first answer's head,
  // and no later part changes it.
  if (!FirstAnswerRecorded()) m_bResponseGzip = resp.m_bGzip;
  CVString code;
  bool hasCode = resp.GetHeader("checkcode", code);
  if (m_nRecordedTotal != 0) {
    CVString recorded;
    {
      CVMutexGuard g(m_bufferLock);
      recorded = m_strCheckCode;
    }
    bool sameCode = hasCode ? code.Compare(recorded) == 0 : recorded.IsEmpty();
    if (resp.m_nRangeTotal != m_nRecordedTotal || !RangeTotalUsable(resp) || !sameCode) {
      CancelStarted();
      Notify(kHttpDataError);
      Notify(kHttpPartsDiffer);
      return;
    }
  }
  // Only the first answer plans the parts; a retried first part does not.
  if (record != m_pSockets[0] || resp.m_nRangeFirst != m_nRangeStart || m_nRecordedStatus != 0) return;
  // Without a total the sizes name, the parts can be neither planned nor
  // placed: the request fails before any other part is asked.
  if (!RangeTotalUsable(resp)) {
    CancelStarted();
    NotifyDataFailure(-5);
    return;
  }
  {
    CVMutexGuard g(m_bufferLock);
    m_nRecordedStatus = resp.m_nStatus;
    m_nRecordedTotal = resp.m_nRangeTotal;
    m_bFirstAnswerRecorded = true;
    if (hasCode) m_strCheckCode = code;
    m_recordedHeaders.RemoveAll();
    POSITION pos = resp.GetHeaders().GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      CVString value;
      resp.GetHeaders().GetNextAssoc(pos, key, value);
      // Keys of one map are distinct: no chain is searched, whatever their hashes.
      m_recordedHeaders.SetAtAbsent(key, value);
      m_recordedHeaders.GrowToFit();  // only looked up by name
    }
    m_pendingStarts.RemoveAll();
  }
  if (m_nRangeEnd <= 0 || m_nRangeEnd >= m_nRecordedTotal) {
    // A negative total (none given, or one past the ints) ends where the
    // total -1 does, without wrapping below the ints.
    m_nRangeEnd = m_nRecordedTotal < 0 ? -2 : m_nRecordedTotal - 1;
  }
  // A body held whole (a gzip one is decoded at its end; without chunks
  // nothing is handed on before it) whose parts would bring more than the
  // cap: refused before any is asked. Parts handed on as they come are
  // asked only as the window has room for them (DispatchRangeParts).
  const bool heldWhole = !HandsOnAsItComes();
  if (heldWhole &&
      static_cast<int64_t>(m_nRangeEnd) - m_nRangeStart + 1 > CVHttpResponse::WireCap(m_nMaxBody, resp.m_bGzip)) {
    CancelStarted();
    NotifyDataFailure(kPastCap);
    return;
  }
  if (resp.m_nContentLength < 1 || resp.m_nContentLength != m_nRecordedTotal) {
    // Parts handed on as they come: the window holds a whole part at the
    // least, so a part longer than the cap could never go out. The first
    // is the one this answer carries (at most what was asked of it).
    if (!heldWhole) {
      const int64_t asked = std::min<int64_t>(m_nRangeBlockSize, static_cast<int64_t>(INT_MAX) - m_nRangeStart + 1);
      int64_t largest = resp.m_nContentLength >= 1 ? std::min<int64_t>(resp.m_nContentLength, asked) : asked;
      const int64_t afterFirst = static_cast<int64_t>(m_nRangeEnd) - m_nRangeStart - m_nRangeBlockSize + 1;
      if (afterFirst > 0) largest = std::max(largest, std::min<int64_t>(m_nRangeBlockSize, afterFirst));
      if (largest > RangeWindowCap()) {
        CancelStarted();
        NotifyDataFailure(kPastCap);
        return;
      }
    }
    {
      CVMutexGuard g(m_bufferLock);
      // Up to and including the last byte: a last block of one byte is a part too.
      for (int64_t s = static_cast<int64_t>(m_nRangeStart) + m_nRangeBlockSize; s <= m_nRangeEnd; s += m_nRangeBlockSize)
        m_pendingStarts.Add(s);
    }
    for (int i = 1; i < m_nSocketCount; ++i) m_pSockets[i]->Cancel(CVString());
    DispatchRangeParts();
  }
}

int64_t CVHttpClient::ContiguousEnd(CVHttpSocket* arriving, int64_t arrived) {
  int64_t m = m_nRangeEnd;
  POSITION p = m_recordToPart.GetStartPosition();
  while (p != nullptr) {
    void* key = nullptr;
    void* value = nullptr;
    m_recordToPart.GetNextAssoc(p, key, value);
    int64_t s = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    if (s > m) continue;
    m = key == arriving ? s + arrived : s;
  }
  for (int i = 0; i < m_pendingStarts.GetSize(); ++i) {
    if (m_pendingStarts[i] < m) m = m_pendingStarts[i];
  }
  return m;
}

int64_t CVHttpClient::RangeWindowCap() const { return CVHttpResponse::WireCap(m_nMaxBody, m_bResponseGzip); }

bool CVHttpClient::RunningRequestLive() {
  CVMutexGuard g(m_urlLock);
  return m_nCallerTurns == m_nCallerTurnsAtStart && m_strPendingUrl.IsEmpty();
}

int CVHttpClient::DispatchRangeParts(bool* submitFailed) {
  CVString url = LastUrl();
  if (!RangeMode() || url.IsEmpty()) return 0;
  int64_t windowStart;
  {
    CVMutexGuard g(m_bufferLock);
    windowStart = static_cast<int64_t>(m_nRangeStart) + m_nConsumed;
  }
  const int64_t cap = RangeWindowCap();
  // Before the first answer neither the encoding nor the size is known: a
  // first part asked again goes out as it did the first time.
  const bool gated = FirstAnswerRecorded();
  for (int i = 0; i < m_nSocketCount && m_pendingStarts.GetSize() > 0; ++i) {
    CVHttpSocket* r = m_pSockets[i];
    if (r->IsBusy()) continue;
    int64_t s = m_pendingStarts[0];
    // A part ending more than the cap past the first byte not yet handed on
    // waits until the owner has taken enough: the window never passes the
    // cap, however the parts before it arrive.
    if (gated && static_cast<int64_t>(PartEnd(s)) - windowStart + 1 > cap) break;
    CVHttpGet get;
    PrepareRequest(&get, url, static_cast<int>(s), PartEnd(s));
    if (!r->SubmitRequest(&get)) {
      Notify(kHttpFailed);
      if (submitFailed != nullptr) *submitFailed = true;
      break;
    }
    m_pendingStarts.RemoveAt(0);
    m_recordToPart.SetAt(r, reinterpret_cast<void*>(static_cast<intptr_t>(s)));
  }
  CVHttpSocket::WakeSocketThread();
  return 1;
}

void CVHttpClient::AdvanceRangeWindow() {
  bool submitFailed = false;
  if (m_pendingStarts.GetSize() > 0 && DispatchRangeParts(&submitFailed) == 0) return;
  // No part runs and the next one waits for room: only handing on what is
  // held makes it. With nothing left to hand on (or nothing handed on
  // before the end, held whole) that part alone passes the cap.
  while (!submitFailed && !m_bStopped && m_pendingStarts.GetSize() > 0 && !AnyRecordBusy() && RunningRequestLive()) {
    const bool streamed = HandsOnAsItComes();
    if (streamed) {
      // The contiguous end moves only as data arrives, so a part that ended
      // behind the front one is not in it yet: with no part running, all
      // before the first pending start is here.
      CVMutexGuard g(m_bufferLock);
      const int64_t unread = std::min<int64_t>(ContiguousEnd(nullptr, 0) - m_nRangeStart - m_nConsumed, m_nCapacity);
      if (unread > m_nUnread) m_nUnread = static_cast<int>(unread);
    }
    const int n = streamed ? HandOnPiece() : 0;
    if (n <= 0) {
      CancelStarted();
      NotifyDataFailure(n < 0 ? -1 : kPastCap);
      return;
    }
    if (DispatchRangeParts(&submitFailed) == 0) return;
  }
}

bool CVHttpClient::MatchesPlannedPart(CVHttpSocket* record) {
  const CVHttpResponse& resp = record->GetResponse();
  void* value = nullptr;
  if (m_nRangeBlockSize <= 0 || !m_recordToPart.Lookup(record, value)) return false;
  int64_t s = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
  const int64_t blockEnd = BlockEnd(s);
  int64_t f = resp.m_nRangeFirst, last = resp.m_nRangeLast;
  if (f != s || last < f || resp.m_nContentLength != last - f + 1) return false;
  // A first answer may hold the whole resource, beyond its block.
  return last <= blockEnd || resp.m_nContentLength == resp.m_nRangeTotal;
}

void CVHttpClient::RetryPart(CVHttpSocket* record) {
  void* value = nullptr;
  int64_t s = m_recordToPart.Lookup(record, value) ? static_cast<int64_t>(reinterpret_cast<intptr_t>(value)) : 0;
  CVHttpResponse& resp = record->GetResponse();
  int64_t resume = s + resp.m_nReceived - resp.m_nUnread;
  // The range's last byte is one to resume from too. An error answer's
  // bytes are none of the part's: it is asked again from where it started.
  if (!PlannedNothing(record) && resume <= m_nRangeEnd) s = resume;
  m_recordToPart.RemoveKey(record);
  m_pendingStarts.InsertAt(0, s);
  record->Cancel(CVString());
  AdvanceRangeWindow();
}

void CVHttpClient::ResumeShortPart(CVHttpSocket* record) {
  CVHttpResponse& resp = record->GetResponse();
  CVString range;
  void* value = nullptr;
  if (!FirstAnswerRecorded() || !resp.GetHeader("content-range", range) || !m_recordToPart.Lookup(record, value))
    return;
  const int64_t s = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
  // The answer was the part asked (MatchesPlannedPart): it brought at least
  // one byte, so asking for the rest always moves on. Once the first answer
  // is recorded the range's last byte is known, 0 for a one-byte resource
  // too (PartEnd reads 0 as "not known yet").
  const int64_t next = static_cast<int64_t>(resp.m_nRangeLast) + 1;
  if (next > std::min<int64_t>(BlockEnd(s), m_nRangeEnd)) return;
  CVMutexGuard g(m_bufferLock);
  // In order, so that the window's front part is the first pending one.
  int at = 0;
  while (at < m_pendingStarts.GetSize() && m_pendingStarts[at] < next) ++at;
  m_pendingStarts.InsertAt(at, next);
}

bool CVHttpClient::PlannedNothing(CVHttpSocket* record) {
  CVString range;
  return RangeMode() && !FirstAnswerRecorded() && !record->GetResponse().GetHeader("content-range", range);
}

bool CVHttpClient::FirstAnswerRecorded() {
  if (!RangeMode()) return false;
  CVMutexGuard g(m_bufferLock);
  return m_bFirstAnswerRecorded;
}

}  // namespace vi_map
}  // namespace _zenmo_vi
