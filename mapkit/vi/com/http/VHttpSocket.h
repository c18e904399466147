// Binds one request of an HTTP client to one connection of the socket
// manager: takes keys from the client, connects, sends the request in
// slices, feeds the answer to its parser and reports every state change.
#pragma once

#include <atomic>

#include "mapkit/vi/com/http/VHttpRequestBase.h"
#include "mapkit/vi/com/http/VHttpResponse.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vsi/ios/VSocket.h"

namespace _zenmo_vi {
namespace vi_map {

class CVHttpSocket {
 public:
  using StateFn = void (*)(void* user, CVHttpSocket* record, int flag);
  enum {
    kIdle = 0, kSubmitted = 1, kConnecting = 2, kConnected = 3, kStatusLine = 4, kHeadDone = 5, kData = 6,
    kComplete = 7, kConnectError = 100, kConnectTimeout = 101, kSendError = 102, kSendTimeout = 103,
    kRecvError = 104, kRecvTimeout = 105, kNoResolver = 106, kResolveTimeout = 107, kDataError = 108,
    kNoMemory = 109, kRangeUnsupported = 110, kGzipUnsupported = 111,
  };
  static const char* CancelKey() { return "default_cancel_key"; }

  CVHttpSocket();
  ~CVHttpSocket();
  CVHttpSocket(const CVHttpSocket&) = delete;
  CVHttpSocket& operator=(const CVHttpSocket&) = delete;

  bool Register();
  void SetCallback(StateFn fn, void* user) {
    m_pfnCallback = fn;
    m_pUser = user;
  }
  void SetTimeout(int ms) { m_nSocketTimeoutMs = ms; }
  bool SubmitRequest(CVHttpRequestBase* request);
  void Enqueue(const CVString& key);
  void Cancel(const CVString& key);
  // Forgets the cancels still queued: a request taken after them supersedes them.
  void DropCancels();
  bool IsBusy() const;
  int DropConnection();
  int GetSocketState();
  int GetQueueSize();

  int GetState() const { return m_nState; }
  bool IsCancelled() const { return m_bCancelled; }
  CVHttpResponse& GetResponse() { return m_response; }
  CVHttpRequestBase* GetCurrentRequest() { return m_pCurrentRequest; }
  void SetConnectAddress(const CVString& address) { m_strConnectAddress = address; }
  void SetKeepAlive(bool on) { m_bKeepAlive = on; }
  void SetSocketFlag(int flag) { m_nSocketFlag = flag; }

  std::atomic<int> m_nBytesReceived{0};
  std::atomic<int> m_nLastParseResult{0};

  // The process-wide socket manager: made on demand, destroyed with the last
  // registered record.
  static CVSocketMan* GetSocketMan(bool create);
  static int GetTotalSent() { return s_nTotalSent.load(); }
  static int GetTotalReceived() { return s_nTotalReceived.load(); }
  static void TakeTraffic(int* sent, int* received);
  // Sets event 201 and ends the socket thread's wait between passes: a
  // request or a key was queued.
  static void WakeSocketThread();

 private:
  static void ProcessQueueThunk(void* user) { static_cast<CVHttpSocket*>(user)->ProcessQueue(); }
  static void OnSocketEventThunk(void* user) { static_cast<CVHttpSocket*>(user)->OnSocketEvent(); }
  void ProcessQueue();
  void OnSocketEvent();
  int Send();
  int Receive();
  void Report(int state);
  // Cancelled, or a new request waits: the current one reports nothing more.
  bool Halted();
  void Fail(int state);
  void GiveBackSocket();
  static void DestroySocketManIfUnused(CVSocketMan* man);

  std::atomic<int> m_nState{0};
  CVMutex m_lock;
  CVSocket* m_pSocket = nullptr;
  int m_nSocketTimeoutMs = 10000;
  CVString m_strConnectAddress;
  StateFn m_pfnCallback = nullptr;
  void* m_pUser = nullptr;
  CVHttpRequestBase* m_pQueuedRequest = nullptr;
  std::atomic<bool> m_bCancelled{false};
  CVHttpRequestBase* m_pCurrentRequest = nullptr;
  char* m_pSendBuffer = nullptr;
  int m_nBytesSent = 0;
  CVHttpResponse m_response;
  char* m_pRecvBuffer = nullptr;
  CVArray<CVString> m_keys;
  CVMutex m_queueLock;
  bool m_bKeepAlive = false;
  int m_nSocketFlag = 0;
  bool m_bRegistered = false;

  static std::atomic<int> s_nTotalSent;
  static std::atomic<int> s_nTotalReceived;
};

}  // namespace vi_map
}  // namespace _zenmo_vi
