// The map kit's HTTP/1.1 client: requests by URL with a caller's id, run on
// the one socket thread over the client's socket records, reported to
// observers as events; plain mode on one record, or range mode that fetches
// a GET in blocks over all records and hands the data out in order.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/vi/com/http/VHttpRequestBase.h"
#include "mapkit/vi/com/http/VHttpSocket.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpClient;

enum VHttpEvent {
  kHttpConnected = 1000,
  kHttpStatusLine = 1001,
  kHttpData = 1002,
  kHttpFinished = 1003,
  kHttpFailed = 1004,
  kHttpSendFailed = 1005,
  kHttpDataError = 1006,
  kHttpNoMemory = 1007,
  kHttpRangeUnsupported = 1008,
  kHttpPartsDiffer = 1009,
  kHttpCancelled = 1010,
  kHttpTimedOut = 1011,
  kHttpConnectTimedOut = 1012,
  kHttpSendTimedOut = 1013,
  kHttpRecvTimedOut = 1014,
  kHttpNoResolver = 1015,
  kHttpResolveTimedOut = 1016,
  kHttpNetworkUp = 1100,
  kHttpRedirect = 1120,
};

struct tagHttpEventExtra {
  int method;
  int moduleId;
  unsigned int requestId;
};

class CVHttpEventObserver {
 public:
  virtual ~CVHttpEventObserver() = default;
  // 1 stops the delivery of this event to the observers after this one.
  virtual int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) = 0;
};

class CVHttpClient {
 public:
  struct tag_PostDataInfo {
    CVString name;
    CVString filePath;
    CVString contentType;
    int length = 0;
    const char* data = nullptr;
  };

  CVHttpClient();
  ~CVHttpClient();
  CVHttpClient(const CVHttpClient&) = delete;
  CVHttpClient& operator=(const CVHttpClient&) = delete;

  bool CreateSockets(int count, int blockSize);
  bool ReleaseSockets();

  void SetModuleId(int id) { m_nModuleId = id; }
  void SetMaxRetryCount(int n) {
    if (n >= 0) m_nMaxRetryCount = n;
  }
  void SetRetryWindow(int ms) { m_nRetryWindowMs = ms; }
  void SetSocketTimeout(int ms);
  // The most body bytes the client holds for a request (a gzip body counted
  // decoded): past it the transfer ends as the bytes arrive, before they are
  // stored, with 1006 (a buffer error) and nothing more delivered. A body is
  // held whole in plain mode, gzip-encoded, or with chunks not delivered; a
  // range download whose parts are handed on as they come is held only in
  // its window (the parts ahead of what was handed on), so its whole size
  // may pass the cap: a part is asked only once it fits the window, and only
  // a part longer than the cap is refused. Values below 1 are ignored. A new
  // client starts at DefaultMaxBodySize (the setting "mapkit.http_max_body").
  void SetMaxBodySize(int64_t bytes);
  int64_t GetMaxBodySize() const { return m_nMaxBody; }
  static int64_t DefaultMaxBodySize();
  // True when the last request ended with its 1006 because its body passed
  // the cap above (not for a gzip body decoded past the decoder's own lower
  // limit, nor for any other ending). Read by an observer while it handles
  // that 1006; a new request clears it when it starts.
  bool EndedPastCap() const { return m_bEndedPastCap; }
  void SetDeliverChunks(bool on) { m_bDeliverChunks = on; }
  void SetDetailedErrors(bool on) { m_bDetailedErrors = on; }
  void SetUseGzip(bool on) { m_bUseGzip = on; }
  bool GetUseGzip() const { return m_bUseGzip; }
  // Stored only: connections are not kept open for reuse.
  void SetKeepAlive(bool on) { m_bKeepAliveWanted = on; }
  void SetRangeInUrl(bool on) { m_bRangeInUrl = on; }
  void SetRangeDownload(bool on, int blockSize) {
    m_bRangeDownload = on;
    m_nRangeBlockSize = blockSize;
  }
  void SetUseServerProxy(bool on);
  void SetProxyRetry(bool on) { m_bProxyRetry = on; }
  bool SetProxyMode(int mode);
  int SetForcedModes(int enable, int rangeMode, int gzipMode, int reserved);
  void SetSocketFlag(int flag);
  void AddHeader(const CVString& name, const CVString& value);
  void ClearHeaders();
  void AddPostParam(const CVString& name, const CVString& value);
  void ClearPostParams();
  void AddPostFile(const CVString& name, const CVString& path, const CVString& contentType);
  void AddPostData(const CVString& name, const char* data, int len);
  void ClearPostData();

  int AttachHttpEventObserver(CVHttpEventObserver* observer);
  int DetachHttpEventObserver(CVHttpEventObserver* observer);

  int RequestGet(const CVString& url, unsigned int requestId, int getFlag, bool newRequest);
  int RequestPost(const CVString& url, unsigned int requestId, bool newRequest);
  int RepeatRequest(bool useRedirectUrl, bool keepStatistics);
  void CancelRequest();
  void CancelAndNotify();
  // After a cancel: returns once no step of the socket thread still runs for
  // this client's records (a step that was under way when the request was
  // cancelled may still read the settings), so that the caller may change
  // them. At once on the socket thread. The caller must hold no lock that an
  // observer takes.
  void WaitIdle();
  bool IsBusy();
  void GetRequestUrl(bool redirect, CVString& out);
  int GetResponseCode();
  bool GetResponseHeader(CVString& name, CVString& value);
  int GetTotalSize();
  bool IsGzipResponse() const { return m_bResponseGzip; }
  // Whether the request runs in range mode: a GET over two or more records
  // with range download on (the forced modes and a refusal of ranges may
  // change it). Read by an observer while it handles the request's events.
  bool IsRangeMode() const { return RangeMode(); }
  // Drops what is left of the last answer (unread bytes, whether it came
  // gzipped, the status and headers kept in range mode) and the URLs it
  // came from: a pooled client handed to its next user tells nothing of the
  // last one's answer, and a repeat or a failover of the next user's cannot
  // send the last one's request again. Only once no step of the socket
  // thread runs for the client (WaitIdle).
  void ForgetAnswer();
  void GetCheckCode(CVString& out);
  CVBundle GetStatistics();
  CVString GetUrlSign();
  int ReadData(char* dst, int size);
  int PeekData(char* dst, int dstLen, int offset);
  int GetReceivedBytes();
  int GetParseResults();
  int GetSocketCount() const { return m_nSocketCount; }
  CVHttpSocket* GetSocketRecord(int i) { return i >= 0 && i < m_nSocketCount ? m_pSockets[i] : nullptr; }

  static int StartNetwork();
  // Disables the HTTP layer: requests answer 0 until StartNetwork. 1.
  static int StopNetwork();
  static int StartNetworkWithDnsFolder(const CVString& folder);
  static int SetNetworkContext(void* context);
  static void SetProxyAddress(const CVString& address);
  static CVString GetProxyAddress();
  static float SetTimeoutScale(float scale);
  static int GetTotalSent() { return CVHttpSocket::GetTotalSent(); }
  static int GetTotalReceived() { return CVHttpSocket::GetTotalReceived(); }
  static int TakeTrafficCounters(int* sent, int* received);
  static bool ParseUrl(const CVString& url, CVString& scheme, CVString& host, CVString& path, int& port) {
    return CVHttpRequestBase::ParseUrl(url, scheme, host, path, port);
  }
  static void GetHostOfAddress(const CVString& address, CVString& host) {
    CVHttpRequestBase::GetHostOfAddress(address, host);
  }
  static int GetPortOfAddress(const CVString& address) { return CVHttpRequestBase::GetPortOfAddress(address); }

  // The map service's root used by range mode through the server proxy.
  CVString BuildProxyUrl(const CVString& url);

 private:
  static void OnSocketStateThunk(void* user, CVHttpSocket* record, int flag) {
    static_cast<CVHttpClient*>(user)->OnSocketState(record, flag);
  }
  void OnSocketState(CVHttpSocket* record, int flag);
  void StartRequest(CVHttpSocket* record);
  void HandleState(CVHttpSocket* record, int state);
  // Written by the requesting thread under the URL lock.
  unsigned int PendingRequestId();
  void PrepareRequest(CVHttpRequestBase* request, const CVString& url, int rangeFirst, int rangeLast);
  // Network-state step of a request: 1004 when the state is neither 1 nor 2.
  void CheckNetwork(unsigned int requestId);
  void SendGet(const CVString& url);
  void SendPost(const CVString& url);
  // The bodies of RequestGet, RequestPost and RepeatRequest. A retry of the
  // socket thread's own (ownRetry) is dropped once the request it repeats
  // was cancelled or a newer one was asked for.
  int QueueGet(const CVString& url, unsigned int requestId, int getFlag, bool newRequest, bool ownRetry);
  int QueuePost(const CVString& url, unsigned int requestId, bool newRequest, bool ownRetry);
  int Repeat(bool useRedirectUrl, bool keepStatistics, bool ownRetry);
  // Sets the pending URL under the URL lock; false for a retry of a request
  // cancelled or superseded since it started.
  bool SetPending(const CVString& url, unsigned int requestId, bool ownRetry);
  void NotifyObservers(int method, int eventId, int moduleId, unsigned int requestId, void* data, int len);
  void Notify(int eventId, void* data = nullptr, int len = 0) {
    NotifyObservers(m_nMethod, eventId, m_nModuleId, m_nCurrentRequestId, data, len);
  }
  void SetTiming(const char* key);
  void BeginStatistics();
  void ResetBuffer();
  bool RangeMode() const { return m_nSocketCount >= 2 && m_bRangeDownload && m_nMethod == 0; }
  void ClearRangeState();
  void ErrorRule(CVHttpSocket* record, int detailedEvent);
  bool WithinRetryWindow();
  CVString LastUrl();
  void TimeoutRule(CVHttpSocket* record, int detailedEvent, bool resolution);
  void FailWith(int detailedEvent, bool timeout);
  void Retry(CVHttpSocket* record);
  void Complete(CVHttpSocket* record, int collectResult);
  // 1006 for a collection or finish that failed with result (negative).
  void NotifyDataFailure(int result);
  int EnsureBuffer(int64_t needed);
  int CollectData(CVHttpSocket* record);
  int CollectPlain(CVHttpSocket* record);
  int CollectRange(CVHttpSocket* record);
  void DeliverData(CVHttpSocket* record, int count, bool moved);
  int FinishData(CVHttpSocket* record);
  bool CheckRedirect();
  void DeliverFinal(CVHttpSocket* record);
  void OnRangeStatus(CVHttpSocket* record);
  void OnRangeHead(CVHttpSocket* record);
  // submitFailed: set when a record would not take its part (1004 was sent).
  int DispatchRangeParts(bool* submitFailed = nullptr);
  // Once the owner took data, or a part ended: hands out the parts that now
  // fit the window. When no part runs and the next one still waits, hands
  // the held data on until it fits; with nothing left to hand on, that part
  // alone passes the cap and the transfer ends with 1006.
  void AdvanceRangeWindow();
  // The end of the window's contiguous prefix: no running part (but the
  // arriving record's, up to the `arrived` bytes it brought) or pending
  // start lies before it. Under the buffer lock.
  int64_t ContiguousEnd(CVHttpSocket* arriving, int64_t arrived);
  // Whether the body is handed on as it comes: not gzip-encoded (decoded
  // at its end) and chunks delivered. Otherwise it is held whole.
  bool HandsOnAsItComes() const { return m_bDeliverChunks && !m_bResponseGzip; }
  // The most bytes the window may reach from the first byte not handed on.
  int64_t RangeWindowCap() const;
  // Hands one piece (at most 102400 bytes) of the unread prefix to the
  // observers: its length, 0 with nothing to hand on, -1 out of memory.
  int HandOnPiece();
  // No caller cancelled or replaced the running request since it started.
  bool RunningRequestLive();
  // The last byte of the block that holds start.
  int64_t BlockEnd(int64_t start) const;
  int PartEnd(int64_t start) const;
  void RetryPart(CVHttpSocket* record);
  // A part whose answer ended before the part's end: the rest is asked
  // again from the first byte it did not bring.
  void ResumeShortPart(CVHttpSocket* record);
  // Range mode, and the first answer was recorded: its head decided the
  // encoding and the parts.
  bool FirstAnswerRecorded();
  // Range mode with the record's answer an error answer: it came before the
  // first answer was recorded and its own head has no "Content-Range"
  // (another status than 200 or 206, which end with 1008). None of its
  // body is the resource's: it is read off and let go, a drop asks its part
  // again from where the part started, and an ending gives 1003 with
  // nothing handed on and its status as the code.
  bool PlannedNothing(CVHttpSocket* record);
  // The answer's "Content-Range" and "Content-Length" are those of the part
  // handed to the record.
  bool MatchesPlannedPart(CVHttpSocket* record);
  bool AnyRecordBusy();
  void MarkAllCancelled();
  // The socket thread's cancel of the request it runs: CancelRequest but
  // for a newer request another thread issued meanwhile.
  void CancelStarted();
  void* FindPart(CVHttpSocket* record, bool* found);

  // settings
  int m_nMaxRetryCount = 3;
  int m_nRetryWindowMs = 5000;
  // Set by the client's user, read by the socket thread on passes that
  // start no request (a pooled client is set up while its old queue drains).
  std::atomic<int> m_nModuleId{-1};
  bool m_bDeliverChunks = true;
  bool m_bDetailedErrors = false;
  bool m_bUseGzip = false;
  bool m_bKeepAliveWanted = false;
  int m_nSocketTimeoutMs = 10000;
  // Read by the socket thread while a caller may set it.
  std::atomic<int64_t> m_nMaxBody{0};
  // Written by the socket thread, read by observers on any thread.
  std::atomic<bool> m_bEndedPastCap{false};
  // A caller may change range mode while the socket thread starts a request
  // given before.
  std::atomic<bool> m_bRangeInUrl{false};
  std::atomic<bool> m_bRangeDownload{false};
  std::atomic<int> m_nRangeBlockSize{0};
  bool m_bUseServerProxy = false;
  bool m_bProxyRetry = false;
  int m_nProxyMode = 0;
  int m_forcedModes[4] = {0, 0, 0, 0};
  int m_nSocketFlag = 0;

  // request state
  std::atomic<int> m_nMethod{0};
  CVString m_strPendingUrl;
  unsigned int m_nPendingRequestId = 0;
  // URL lock. The callers' cancels and requests so far, and their count when
  // the running request started: a step of the socket thread under way at a
  // cancel or a newer request may still retry, and that retry must neither
  // queue the cancelled request again (for a pooled client, after it went
  // back to the pool) nor replace the newer one.
  unsigned int m_nCallerTurns = 0;
  unsigned int m_nCallerTurnsAtStart = 0;
  // Set while the socket thread turns the pending URL into busy records, so
  // the request is never reported idle between the two.
  std::atomic<bool> m_bStarting{false};
  unsigned int m_nCurrentRequestId = 0;
  int m_nGetFlag = 0;
  CVString m_strLastUrl;      // URL lock
  CVString m_strRedirectUrl;  // URL lock
  CVString m_strGatewayAddress;
  CVString m_strCheckCode;
  CVString m_strLogId;
  // The repeat count, error retries and last activity start with each
  // request on the caller's thread while the socket thread may still be
  // ending the last one: atomics.
  std::atomic<int> m_nRepeatCount{0};
  int m_nTimeoutCount = 0;
  // Error retries since the request began (or, for ranges, since data last
  // arrived): a peer that answers the head and drops every time would
  // otherwise keep the retry window open for ever.
  std::atomic<int> m_nErrorRetries{0};
  static constexpr int kMaxErrorRetries = 10;
  std::atomic<unsigned int> m_nLastActivityMs{0};
  int m_nLastRecordState = 0;
  bool m_bResponseGzip = false;
  // Cleared by a caller's new request while the socket thread may still be
  // ending the last one.
  std::atomic<bool> m_bStopped{false};
  bool m_bSocketsCreated = false;
  CVHttpSocket** m_pSockets = nullptr;
  int m_nSocketCount = 0;

  // receive buffer
  char* m_pBuffer = nullptr;
  int m_nCapacity = 0;
  int m_nUnread = 0;
  int m_nConsumed = 0;
  int m_nStoredAt = 0;  // where the bytes of the last collection went

  CVMapStringToString m_extraHeaders{10};
  CVMapStringToString m_formFields{10};
  CVArray<tag_PostDataInfo> m_postParts;
  CVArray<CVHttpEventObserver*> m_observers;
  CVBundle m_statistics;
  CVBundle m_timing;

  // range mode
  int m_nRangeStart = 0;
  int m_nRangeEnd = 0;
  int m_nRecordedStatus = 0;
  int m_nRecordedTotal = 0;
  bool m_bFirstAnswerRecorded = false;  // buffer lock
  CVMapStringToString m_recordedHeaders{10};
  CVArray<int64_t> m_pendingStarts;
  CVMapPtrToPtr m_recordToPart{10};
  CVString m_strProxyUrl;

  CVMutex m_bufferLock, m_urlLock, m_headerLock, m_formLock, m_observerLock, m_statsLock;
};

// Where an observer that gathers a plain-mode answer starts it afresh: the
// events that begin an attempt (1000 and 1001) of a request without ranges.
// A plain request whose connection drops inside the retry window is asked
// again under the same id, and the retry's answer is handed on from its first
// byte; it may differ from the cut one (a dynamic answer, one without a
// length), so what the cut attempt handed on is dropped rather than spliced.
// The first attempt's come before any of its bytes, so dropping on each of
// them is sound. In range mode they come for every part and no byte is handed
// on twice: a part's start drops nothing.
inline bool StartsAnswerAfresh(const CVHttpClient* client, int eventId) {
  return client != nullptr && (eventId == kHttpConnected || eventId == kHttpStatusLine) && !client->IsRangeMode();
}

}  // namespace vi_map
}  // namespace _zenmo_vi
