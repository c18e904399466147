/*
 * Carries one HTTP exchange at a time over a socket borrowed from a shared manager. A client
 * stores a copy of its request with SubmitRequest and wakes the socket thread with Enqueue;
 * ProcessQueue, called by the manager, takes the request and connects, and OnSocketEvent then
 * moves it through sending and receiving. Progress and failures go to the client's callback, which
 * may cancel or submit anew, so Halted is checked before going on. m_lock guards the socket and
 * the queued request, m_queueLock the keys. Register must come first, as it makes the manager call
 * ProcessQueue.
 */
#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "mapkit/vi/com/http/VHttpSocket.h"

#include <cstring>
#include <mutex>

#include "mapkit/vi/vos/VException.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"

namespace _zenmo_vi {
namespace vi_map {

namespace {

constexpr int kSendSlice = 5120;
constexpr int kRecvBlock = 21504;

// Guards making and destroying the manager. The socket thread never takes
// it (it holds the manager's own locks while calling records), so records
// read the pointer without it.
std::recursive_mutex& ManMutex() {
  // Recursive because Register already holds it when GetSocketMan takes it again to make the
  // manager.
  static std::recursive_mutex m;
  return m;
}
std::atomic<CVSocketMan*> g_man{nullptr};
bool g_tableReady = false;


}  // namespace

std::atomic<int> CVHttpSocket::s_nTotalSent{0};
std::atomic<int> CVHttpSocket::s_nTotalReceived{0};

CVSocketMan* CVHttpSocket::GetSocketMan(bool create) {
  CVSocketMan* man = g_man.load();
  if (man != nullptr || !create) return man;
  std::lock_guard<std::recursive_mutex> g(ManMutex());
  // Checked again under the lock, as another thread may have made the manager since the first
  // look.
  if (g_man.load() == nullptr) g_man = new CVSocketMan();
  return g_man.load();
}

void CVHttpSocket::DestroySocketManIfUnused(CVSocketMan* man) {
  std::lock_guard<std::recursive_mutex> g(ManMutex());
  if (man == nullptr || man != g_man || man->GetCallbackCount() != 0) return;
  g_man = nullptr;
  g_tableReady = false;
  delete man;
}

void CVHttpSocket::WakeSocketThread() {
  CVEventGroup::SetEvent(CVEventGroup::kSocket);
  if (CVSocketMan* man = GetSocketMan(false)) man->Wake();
}

void CVHttpSocket::TakeTraffic(int* sent, int* received) {
  // The exchange reads and clears in one step, so bytes counted by another thread in between are
  // not lost. A counter whose pointer is null keeps running.
  if (sent != nullptr) *sent = s_nTotalSent.exchange(0);
  if (received != nullptr) *received = s_nTotalReceived.exchange(0);
}

CVHttpSocket::CVHttpSocket() {
  m_queueLock.Create(VStr16(u"action_mutex"));
  m_lock.Create();
}

CVHttpSocket::~CVHttpSocket() {
  CVSocketMan* man = GetSocketMan(false);
  // No step of this record runs once it is removed; then no socket event
  // reaches it once its socket is given back.
  if (man != nullptr && m_bRegistered) man->RemoveCallback(this);
  GiveBackSocket();
  delete m_pQueuedRequest;
  delete m_pCurrentRequest;
  if (m_pSendBuffer != nullptr) CVMem::Deallocate(m_pSendBuffer);
  if (m_pRecvBuffer != nullptr) CVMem::Deallocate(m_pRecvBuffer);
  if (m_bRegistered) DestroySocketManIfUnused(man);
}

bool CVHttpSocket::Register() {
  // Held until AddCallback is done: before that the manager may have no callbacks, and another
  // record's destructor could delete it as unused.
  std::lock_guard<std::recursive_mutex> g(ManMutex());
  CVSocketMan* man = GetSocketMan(true);
  if (man == nullptr) return false;
  if (!g_tableReady) {
    if (!man->SetMaxSockets(256)) return false;
    g_tableReady = true;
  }
  if (man->GetSocketCount() >= 256) {
    CVException::SetLastError("Error: socket counts exceeded 256", "vi_map", __FILE__, __LINE__);
    return false;
  }
  man->AddCallback(this, &CVHttpSocket::ProcessQueueThunk);
  m_bRegistered = true;
  return true;
}

// Stores a private copy, which replaces a request not yet started. It does not wake the socket
// thread; Enqueue does. Clearing the cancel flag lets ProcessQueue start the request.
bool CVHttpSocket::SubmitRequest(CVHttpRequestBase* request) {
  if (request == nullptr || request->GetHost().IsEmpty()) return false;
  CVHttpRequestBase* copy = request->Clone();
  if (copy == nullptr) return false;
  CVMutexGuard g(m_lock);
  delete m_pQueuedRequest;
  m_pQueuedRequest = copy;
  m_bCancelled = false;
  m_nState = kSubmitted;
  return true;
}

void CVHttpSocket::Enqueue(const CVString& key) {
  {
    CVMutexGuard g(m_queueLock);
    // One waiting key is enough, as a pass starts one request at most. With "a" queued, "b" is not
    // added; behind a lone cancel key it is.
    bool oneRequestWaits = m_keys.GetSize() == 1 && m_keys[0].Compare(CancelKey()) != 0;
    if (!oneRequestWaits) m_keys.Add(key);
  }
  WakeSocketThread();
}

// Socket events are ignored as soon as the flag is set. The key replaces all that were queued and
// is handled by the next ProcessQueue; with an empty key only the flag is set.
void CVHttpSocket::Cancel(const CVString& key) {
  m_bCancelled = true;
  if (key.IsEmpty()) return;
  CVMutexGuard g(m_queueLock);
  m_keys.RemoveAll();
  m_keys.Add(key);
}

void CVHttpSocket::DropCancels() {
  CVMutexGuard g(m_queueLock);
  // A cancel left in the queue would make ProcessQueue delete the newer request. The walk goes
  // backwards, so a removal does not shift the keys still to be checked.
  for (int i = m_keys.GetSize() - 1; i >= 0; --i) {
    if (m_keys[i].Compare(CancelKey()) == 0) m_keys.RemoveAt(i);
  }
}

int CVHttpSocket::GetQueueSize() {
  CVMutexGuard g(m_queueLock);
  return m_keys.GetSize();
}

bool CVHttpSocket::IsBusy() const {
  int s = m_nState;
  // The range is 1 to 7, so a complete answer still counts as busy, while kIdle and the errors,
  // from 100 up, do not.
  return !m_bCancelled && s >= kSubmitted && s <= kComplete;
}

void CVHttpSocket::GiveBackSocket() {
  CVSocket* socket;
  {
    CVMutexGuard g(m_lock);
    socket = m_pSocket;
    m_pSocket = nullptr;
  }
  // Not under the record lock: the socket thread holds the manager's lock
  // while it calls into this record.
  CVSocketMan* man = GetSocketMan(false);
  if (socket != nullptr && man != nullptr) man->ReleaseSocket(socket);
}

int CVHttpSocket::DropConnection() {
  GiveBackSocket();
  return 1;
}

int CVHttpSocket::GetSocketState() {
  CVMutexGuard g(m_lock);
  return m_pSocket == nullptr ? 0 : m_pSocket->GetState();
}

bool CVHttpSocket::Halted() {
  if (m_bCancelled) return true;
  CVMutexGuard g(m_lock);
  return m_pQueuedRequest != nullptr;
}

void CVHttpSocket::Report(int state) {
  // Stored first, so that GetState inside the callback gives the new state. Flag 1 marks a state
  // report, 0 a call made before the next request is taken.
  m_nState = state;
  if (m_pfnCallback != nullptr) m_pfnCallback(m_pUser, this, 1);
}

void CVHttpSocket::Fail(int state) {
  Report(state);
  GiveBackSocket();
}

void CVHttpSocket::ProcessQueue() {
  CVArray<CVString> keys;
  {
    CVMutexGuard g(m_queueLock);
    keys.Copy(m_keys);
    m_keys.RemoveAll();
  }
  for (int i = 0; i < keys.GetSize(); ++i) {
    // Only cancels at the front are acted on. With nothing behind them the pass ends; with a
    // cancel and then "a", the record is set back to idle and the pass goes on.
    if (keys[i].Compare(CancelKey()) != 0) break;
    {
      CVMutexGuard g(m_lock);
      if (m_pSocket != nullptr) m_pSocket->Close();
      delete m_pQueuedRequest;
      m_pQueuedRequest = nullptr;
      m_nState = kIdle;
      m_bCancelled = false;
    }
    GiveBackSocket();
    if (i == keys.GetSize() - 1) return;
  }
  // The client may submit from inside this call, which is why the queued request is looked at only
  // afterwards. An empty key list gets here too.
  if (m_pfnCallback != nullptr) m_pfnCallback(m_pUser, this, 0);

  CVSocketMan* man = GetSocketMan(false);
  {
    CVMutexGuard g(m_lock);
    if (m_pQueuedRequest == nullptr) return;
    // Cancelled after it was submitted: the client already counts the
    // record idle and may be changing its settings (a pooled client going
    // back to the pool), so it must not start now.
    if (m_bCancelled) {
      delete m_pQueuedRequest;
      m_pQueuedRequest = nullptr;
      m_nState = kIdle;
      return;
    }
    GiveBackSocket();
    CVSocket* socket = nullptr;
    if (man != nullptr && man->GetSocket(socket, m_pQueuedRequest->GetHost())) {
      m_pSocket = socket;
      m_pSocket->SetTimeout(m_nSocketTimeoutMs);
    }
    // The request becomes the current one even when no socket was got, so the client finds it
    // there when kConnectError is reported.
    delete m_pCurrentRequest;
    m_pCurrentRequest = m_pQueuedRequest;
    m_pQueuedRequest = nullptr;
    m_nBytesSent = 0;
    m_response.Reset();
    CVString host = m_pCurrentRequest->GetHost();
    int port = m_pCurrentRequest->GetPort();
    if (!m_strConnectAddress.IsEmpty()) {
      CVHttpRequestBase::GetHostOfAddress(m_strConnectAddress, host);
      port = CVHttpRequestBase::GetPortOfAddress(m_strConnectAddress);
    }
    if (m_pSocket != nullptr) {
      m_pSocket->Close();
      if (m_pSocket->SetEventCallback(0, this, &CVHttpSocket::OnSocketEventThunk)) {
        m_pSocket->Connect(host, port);
        m_nState = kConnecting;
        return;
      }
    }
  }
  Fail(kConnectError);
}

void CVHttpSocket::OnSocketEvent() {
  CVSocket* socket;
  bool waiting;
  {
    CVMutexGuard g(m_lock);
    socket = m_pSocket;
    waiting = m_pQueuedRequest != nullptr;
  }
  if (m_pfnCallback == nullptr || m_pUser == nullptr || socket == nullptr) return;
  // Once a newer request waits, events still belong to the old one and must not be reported to the
  // client.
  if (socket->IsClosing() || m_bCancelled || waiting) return;
  switch (socket->GetState()) {
    case CVSocket::kConnected:
      Report(kConnected);
      if (!Halted()) Send();
      break;
    case CVSocket::kSent:
      Send();
      break;
    case CVSocket::kReadable:
      Receive();
      break;
    case CVSocket::kError:
      Fail(kConnectError);
      break;
    case CVSocket::kConnectTimeout:
      Fail(kConnectTimeout);
      break;
    case CVSocket::kRecvFailed:
      Fail(kRecvError);
      break;
    case CVSocket::kRecvTimeout:
      Fail(kRecvTimeout);
      break;
    case CVSocket::kSendTimeout:
      Fail(kSendTimeout);
      break;
    case CVSocket::kNoResolver:
      Fail(kNoResolver);
      break;
    case CVSocket::kResolveTimeout:
      Fail(kResolveTimeout);
      break;
    default:
      break;
  }
}

int CVHttpSocket::Send() {
  if (m_pCurrentRequest == nullptr) return -3;
  if (m_nBytesSent == m_pCurrentRequest->GetLength()) {
    Receive();
    return 0;
  }
  if (m_pSendBuffer == nullptr) {
    m_pSendBuffer = static_cast<char*>(CVMem::Allocate(kSendSlice, __FILE__, __LINE__));
    if (m_pSendBuffer == nullptr) {
      Fail(kNoMemory);
      return -1;
    }
  }
  memset(m_pSendBuffer, 0, kSendSlice);
  int n = m_pCurrentRequest->Read(m_pSendBuffer, m_nBytesSent, kSendSlice);
  int sent = -1;
  if (n > 0) {
    CVMutexGuard g(m_lock);
    if (m_pSocket != nullptr) sent = m_pSocket->Send(m_pSendBuffer, n);
  }
  if (sent > 0) {
    // Advances by what the socket took, not by what was read: if 3000 of 5120 bytes go out, the
    // next slice is read from offset 3000.
    m_nBytesSent += sent;
    s_nTotalSent += sent;
    return sent;
  }
  Fail(kSendError);
  return -3;
}

int CVHttpSocket::Receive() {
  if (m_pRecvBuffer == nullptr) {
    m_pRecvBuffer = static_cast<char*>(CVMem::Allocate(kRecvBlock, __FILE__, __LINE__));
    if (m_pRecvBuffer == nullptr) {
      Fail(kNoMemory);
      return -1;
    }
  }
  memset(m_pRecvBuffer, 0, kRecvBlock);
  int n = -1;
  {
    CVMutexGuard g(m_lock);
    if (m_pSocket == nullptr) return -4;
    n = m_pSocket->Recv(m_pRecvBuffer, kRecvBlock);
  }
  // This result is not a failure: nothing is reported and the record waits for the next socket
  // event.
  if (n == -2) return 0;
  if (n < 1) {
    // A body without length or chunks ends where the peer closes.
    if (n == 0 && m_response.EndsAtClose()) {
      m_response.OnPeerClosed();
      Report(kComplete);
      GiveBackSocket();
      return 0;
    }
    Fail(kRecvError);
    return -4;
  }
  s_nTotalReceived += n;
  m_nBytesReceived += n;
  // One block can finish several stages, so each is compared with its value before Feed. A short
  // answer with a length that arrives whole reports kStatusLine, kHeadDone and kComplete, without
  // kData.
  bool statusBefore = m_response.m_bStatusLineDone;
  bool headBefore = m_response.m_bHeadDone;
  int receivedBefore = m_response.m_nReceived;
  int r = m_response.Feed(m_pRecvBuffer, n);
  // Set before Fail, so the client can read it in the failure callback.
  m_nLastParseResult = r;
  if (r < 0) {
    // A body past its cap is data the record will not take (the client
    // tells it apart by the parse result); only a failed allocation is out
    // of memory.
    Fail(r == -1 ? kNoMemory : kDataError);
    return r;
  }
  // The client may end the request from inside any report (a failure
  // event): nothing of this block is reported after that.
  if (!statusBefore && m_response.m_bStatusLineDone) {
    Report(kStatusLine);
    if (Halted()) return n;
  }
  if (!headBefore && m_response.m_bHeadDone) {
    CVString range, value;
    bool askedRange = m_pCurrentRequest != nullptr && m_pCurrentRequest->GetHeader("Range", range);
    // A 200 without content-range brings the whole resource, so its bytes must not be taken for
    // the part that was asked for.
    if (askedRange && !m_response.GetHeader("content-range", value) &&
        (m_response.m_nStatus == 200 || m_response.m_nStatus == 400)) {
      Fail(kRangeUnsupported);
      return 0;
    }
    CVString enc;
    if (!m_strConnectAddress.IsEmpty() && m_pCurrentRequest != nullptr &&
        m_pCurrentRequest->GetHeader("Accept-Encoding", enc) && enc.Find("gzip") >= 0 &&
        !m_response.GetHeader("content-encoding", value)) {
      Fail(kGzipUnsupported);
      return 0;
    }
    Report(kHeadDone);
    if (Halted()) return n;
  }
  if (!m_response.IsComplete()) {
    // A block with nothing but chunk framing adds no body bytes and so raises no kData.
    if (m_response.m_nReceived > receivedBefore) Report(kData);
    return n;
  }
  Report(kComplete);
  GiveBackSocket();
  return n;
}

}  // namespace vi_map
}  // namespace _zenmo_vi
