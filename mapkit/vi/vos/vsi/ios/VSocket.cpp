/*
 * Serves non-blocking sockets from one thread for each manager. Callers queue create, connect and
 * close commands on a socket; the thread takes them in a pass, polls the descriptors, moves each
 * socket to its next state and calls its callback, from which the user can go on with Send or
 * Recv. Between passes the thread sleeps in poll on the descriptors and on an eventfd that other
 * threads write to. The manager's socket lock is taken before a socket's own lock, and callbacks
 * run with the first held.
 */
#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "mapkit/vi/vos/vsi/ios/VSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

namespace _zenmo_vi {

namespace {

// Shared by all managers and multiplied with a socket's own time-out: 10000 ms at factor 1.5 gives
// 15000 for a send or receive and 7500, the half, for resolving or connecting.
std::atomic<float> g_timeoutFactor{1.0f};

// The live managers, so that a finished name lookup ends their wait: a
// socket being resolved is otherwise looked at again only when the clock
// moves, which virtual time may never do.
std::mutex& ManagersMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<CVSocketMan*>& Managers() {
  static auto* list = new std::vector<CVSocketMan*>;
  return *list;
}
// The mutex is held through the wakes: a manager's destructor leaves the list under it before
// closing its eventfd, so no write reaches a closed descriptor.
void WakeManagers() {
  std::lock_guard<std::mutex> g(ManagersMutex());
  for (CVSocketMan* m : Managers()) m->Wake();
}


void HostBytes(const CVString& host, char out[128]) {
  memset(out, 0, 128);
  std::string bytes = VToMultiByte(host);
  memcpy(out, bytes.data(), bytes.size() < 127 ? bytes.size() : 127);
}

// What the wait between passes watches a socket for: only what would change
// its state, so that an idle connection (always writable) does not end it.
short Interest(int state) {
  switch (state) {
    case CVSocket::kConnecting: return POLLIN | POLLOUT;
    case CVSocket::kWaitData: return POLLIN;
    case CVSocket::kSending: return POLLOUT;
    case CVSocket::kKeepAlive: return POLLIN;
    // Zero keeps the descriptor out of the wait altogether; poll reports POLLHUP and POLLERR even
    // for an entry without events and would end the wait over and over.
    default: return 0;
  }
}

void Prepare(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
  linger l{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// ---- socket ----

CVSocket::CVSocket() { m_lock.Create(); }

CVSocket::~CVSocket() { CloseDescriptor(); }

void CVSocket::CloseDescriptor() {
  if (m_nSock >= 0) close(m_nSock);
  m_nSock = -1;
}

// Pass calls this with the manager's socket lock held, RunCommand with the socket's lock as well.
// The callback may change the state, so a state read before the call is out of date after it.
void CVSocket::Notify() {
  if (m_pfnCallback != nullptr) m_pfnCallback(m_pUser);
}

// The socket thread sees changes made on itself when its pass ends; other
// threads end its wait.
void CVSocket::WakeOwner() {
  CVSocketMan* owner = m_pOwner.load();
  if (owner != nullptr && !owner->IsSocketThread()) owner->Wake();
}

void CVSocket::SetState(int state) {
  m_nState = state;
  WakeOwner();
}

int CVSocket::SetEventCallback(int, void* user, EventFn fn) {
  CVMutexGuard g(m_lock);
  m_pfnCallback = fn;
  m_pUser = user;
  if (m_nState != kKeepAlive) m_nState = kNone;
  m_commands.Add(kCmdCreate);
  WakeOwner();
  return 1;
}

int CVSocket::Connect(const CVString& host, int port) {
  CVMutexGuard g(m_lock);
  char bytes[128];
  HostBytes(host, bytes);
  // A kept connection is used again when host and port are the same. Anything else goes back to
  // kNone, so that the queued connect looks up the address and opens a new descriptor. The outcome
  // arrives through the callback, not the return value.
  if (m_nState != kKeepAlive || strcmp(bytes, m_szHost) != 0 || port != m_nPort) {
    m_nState = kNone;
    memcpy(m_szHost, bytes, sizeof m_szHost);
    m_nPort = static_cast<unsigned short>(port);
  }
  m_commands.Add(kCmdConnect);
  WakeOwner();
  return 0;
}

int CVSocket::SetTimeout(int ms) {
  int old = static_cast<int>(m_nTimeoutMs);
  m_nTimeoutMs = static_cast<unsigned int>(ms);
  return old;
}

// Hands over what the system takes at once, which may be less than len: with 1000 of 5000 bytes
// accepted it returns 1000, and the caller sends the rest after the pass has turned kSending into
// kSent. A second Send before that gets -1.
int CVSocket::Send(const char* data, int len) {
  if (m_nSock < 0 || m_nState == kSending || data == nullptr || len <= 0) return -1;
  m_nLastTick = VGetTickCount();
  m_nState = kSending;
  int n = static_cast<int>(send(m_nSock, data, static_cast<size_t>(len), MSG_NOSIGNAL));
  WakeOwner();
  return n;
}

int CVSocket::Recv(char* buf, int size) {
  if (m_nSock < 0 || m_nState == kWaitData || buf == nullptr || size <= 0) return -1;
  // Without a readiness report the call just asks for data: the state becomes kWaitData, and the
  // pass sets kReadable before the callback in which the next Recv reads.
  if (m_nState != kReadable) {
    m_nState = kWaitData;
    return -2;
  }
  int n = static_cast<int>(recv(m_nSock, buf, static_cast<size_t>(size), 0));
  CVSocketMan* owner = m_pOwner.load();
  const bool onThread = owner != nullptr && owner->IsSocketThread();
  // The pass uses these two after the callback to decide whether to offer more, so other threads
  // leave them alone. A 4096-byte buffer counts as filled with 4096 bytes read, not with 1000.
  if (onThread) {
    m_nLastRead = n > 0 ? n : 0;
    m_bReadFilled = n == size;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    // Readiness without data: wait for the next one.
    m_nState = kWaitData;
    m_nLastTick = VGetTickCount();
    return -2;
  }
  // A reader on another thread is seen at the next pass, as before.
  m_nState = n <= 0 ? kRecvFailed : kWaitData;
  m_nLastTick = VGetTickCount();
  return n;
}

void CVSocket::Close() {
  CVMutexGuard g(m_lock);
  m_bClosing = 1;
  // Drops what was queued, so that a connect waiting for its name cannot run after the close.
  m_commands.RemoveAll();
  m_commands.Add(kCmdClose);
  WakeOwner();
}

// ---- manager ----

CVSocketMan::CVSocketMan() {
  m_socketLock.Create();
  m_callbackLock.Create();
  m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::lock_guard<std::mutex> g(ManagersMutex());
  Managers().push_back(this);
  CVDNSParser::SetAnswerFunction(&WakeManagers);
}

CVSocketMan::~CVSocketMan() {
  {
    // Leaving the list first ends wake-ups by name lookups; Stop then waits for the thread before
    // the sockets are freed. It does not wait on the socket thread itself, so a manager has to be
    // deleted from another thread.
    std::lock_guard<std::mutex> g(ManagersMutex());
    auto& list = Managers();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  Stop();
  for (int i = 0; i < m_nCount; ++i) VDelete(m_pSockets[i]);
  if (m_pSockets != nullptr) CVMem::Deallocate(m_pSockets);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

void CVSocketMan::Wake() {
  if (m_wakeFd < 0) return;
  uint64_t one = 1;
  ssize_t r = write(m_wakeFd, &one, sizeof one);
  (void)r;  // a full counter already wakes
}

void CVSocketMan::DrainWake() {
  if (m_wakeFd < 0) return;
  uint64_t count = 0;
  ssize_t r = read(m_wakeFd, &count, sizeof count);
  (void)r;
}

int CVSocketMan::Init(void*) { return 1; }

int CVSocketMan::SetMaxSockets(int n) {
  if (n <= 0) return 0;
  CVMutexGuard g(m_socketLock);
  CVSocket** arr = static_cast<CVSocket**>(CVMem::Allocate(n * static_cast<int>(sizeof(CVSocket*)), __FILE__, __LINE__));
  if (arr == nullptr) return 0;
  for (int i = 0; i < m_nCount; ++i) VDelete(m_pSockets[i]);
  if (m_pSockets != nullptr) CVMem::Deallocate(m_pSockets);
  m_pSockets = arr;
  m_nCount = 0;
  m_nCapacity = n;
  return 1;
}

int CVSocketMan::AddSocket(CVSocket* s) {
  CVMutexGuard g(m_socketLock);
  if (s == nullptr || m_nCount >= m_nCapacity) return 0;
  // The table owns the socket from here on: SetMaxSockets and the destructor delete what is in it,
  // while RemoveSocket hands it back undeleted.
  m_pSockets[m_nCount++] = s;
  s->m_pOwner = this;
  return 1;
}

int CVSocketMan::RemoveSocket(CVSocket* s) {
  CVMutexGuard g(m_socketLock);
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pSockets[i] != s) continue;
    memmove(m_pSockets + i, m_pSockets + i + 1, sizeof(CVSocket*) * static_cast<size_t>(m_nCount - i - 1));
    --m_nCount;
    s->m_pOwner = nullptr;
    return 1;
  }
  return 0;
}

int CVSocketMan::RemoveAllSockets() {
  CVMutexGuard g(m_socketLock);
  m_nCount = 0;
  return 1;
}

int CVSocketMan::GetSocket(CVSocket*& out, const CVString& host) {
  char bytes[128];
  HostBytes(host, bytes);
  CVMutexGuard g(m_socketLock);
  // First choice is an idle kept connection to the same host. The port is not compared here;
  // Connect does that and starts afresh when it differs.
  for (int i = 0; i < m_nCount; ++i) {
    CVSocket* s = m_pSockets[i];
    if (!s->m_bInUse && s->m_nState == CVSocket::kKeepAlive && strcmp(s->m_szHost, bytes) == 0) {
      s->m_bInUse = true;
      out = s;
      return 1;
    }
  }
  // Idle kept connections to other hosts are passed over, so that they stay open for requests to
  // those hosts.
  for (int i = 0; i < m_nCount; ++i) {
    CVSocket* s = m_pSockets[i];
    if (!s->m_bInUse && s->m_nState != CVSocket::kKeepAlive) {
      s->m_bInUse = true;
      out = s;
      return 1;
    }
  }
  CVSocket* s = VNew<CVSocket>(1, __FILE__, __LINE__);
  if (s == nullptr) return 0;
  s->m_bInUse = true;
  if (!AddSocket(s)) {
    // The table is full: the socket is handed out but never served.
    s->m_pOwner = nullptr;
  }
  out = s;
  return 1;
}

int CVSocketMan::ReleaseSocket(CVSocket*& s) {
  if (s == nullptr) return 0;
  CVMutexGuard g(m_socketLock);
  for (int i = 0; i < m_nCount; ++i) {
    if (m_pSockets[i] != s) continue;
    // The close is queued, not done here, and leaves a kept connection open for the next
    // GetSocket. The callback is cleared before the socket is marked free, so the former user does
    // not get the next one's events.
    s->Close();
    {
      CVMutexGuard sg(s->m_lock);
      s->m_pfnCallback = nullptr;
      s->m_pUser = nullptr;
    }
    s->m_bInUse = false;
    return 1;
  }
  return 0;
}

int CVSocketMan::GetSocketCount() {
  CVMutexGuard g(m_socketLock);
  return m_nCount;
}

void CVSocketMan::AddCallback(void* user, StepFn fn) {
  CVMutexGuard g(m_callbackLock);
  m_steps.Add(StepEntry{user, fn});
}

void CVSocketMan::RemoveCallback(void* user) {
  // Steps run under this lock, so when this returns on another thread the removed step is not
  // running.
  CVMutexGuard g(m_callbackLock);
  for (int i = 0; i < m_steps.GetSize(); ++i) {
    if (m_steps[i].user == user) {
      m_steps.RemoveAt(i);
      return;
    }
  }
}

int CVSocketMan::GetCallbackCount() {
  CVMutexGuard g(m_callbackLock);
  return m_steps.GetSize();
}

int CVSocketMan::Start() {
  std::lock_guard<std::mutex> g(m_runMu);
  if (m_bRunning) return 1;
  m_bStop = 0;
  m_thread.Close();
  if (!m_thread.CreateThread(&CVSocketMan::ThreadProc, this)) return 0;
  // The thread clears this flag under the same mutex, so even a run that ends at once cannot clear
  // it before it is set.
  m_bRunning = true;
  return 1;
}

int CVSocketMan::Start(const CVString& dnsFolder) {
  {
    std::lock_guard<std::mutex> g(m_runMu);
    if (!m_bRunning) {
      CVDNSCache* cache = CVDNSCache::GetInstance();
      if (cache != nullptr) cache->SetCacheFile(dnsFolder);
    }
  }
  return Start();
}

void CVSocketMan::Stop() {
  {
    CVMutexGuard g(m_socketLock);
    // Under the socket lock, another thread sets the flag while no sockets are being served; the
    // checks after callbacks in Pass serve a Stop called from a callback.
    m_bStop = 1;
  }
  // The thread may be asleep on the event or in poll, so both are signalled.
  CVEventGroup::SetEvent(CVEventGroup::kSocket);
  Wake();
  std::unique_lock<std::mutex> lock(m_runMu);
  m_runCv.notify_all();
  if (IsSocketThread()) return;
  m_runCv.wait(lock, [this] { return !m_bRunning; });
}

void CVSocketMan::WaitPassInProgress() {
  if (IsSocketThread()) return;
  std::unique_lock<std::mutex> lock(m_runMu);
  // A pass begins by counting itself, so one that began before this point
  // is counted here and one that begins later runs after the caller's
  // changes.
  const unsigned begun = m_nPasses.load();
  ++m_nPassWaiters;
  // The signed difference keeps the test right when the counters wrap. With begun at 7 and 6
  // passes done the caller waits for the seventh; with 7 done no pass is running and it returns at
  // once.
  m_runCv.wait(lock, [&] { return !m_bRunning || static_cast<int>(m_nPassesDone - begun) >= 0; });
  --m_nPassWaiters;
}

int CVSocketMan::GetPassWaiters() {
  std::lock_guard<std::mutex> g(m_runMu);
  return m_nPassWaiters;
}

float CVSocketMan::SetTimeoutFactor(float factor) { return g_timeoutFactor.exchange(factor); }

float CVSocketMan::GetTimeoutFactor() { return g_timeoutFactor.load(); }

CVString CVSocketMan::GetText() {
  CVMutexGuard g(m_socketLock);
  return m_strText;
}

void CVSocketMan::SetText(const CVString& text) {
  CVMutexGuard g(m_socketLock);
  m_strText = text;
}

void* CVSocketMan::ThreadProc(void* arg) {
  static_cast<CVSocketMan*>(arg)->Run();
  return nullptr;
}

// Sleeps until a watched descriptor is ready, Wake is called or ms have passed; false means the
// manager is stopping. An interrupted poll also returns, and the next pass looks afresh.
bool CVSocketMan::Wait(std::vector<pollfd>& fds, int ms) {
  if (m_wakeFd >= 0) fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
  const int64_t deadline = plat::Clock::MonotonicMs() + ms;
  plat::ClockSleep asleep(deadline);
  for (;;) {
    if (m_bStop) return false;
    const int64_t left = deadline - plat::Clock::MonotonicMs();
    if (left <= 0) return true;
    // poll's own time-out is real time: in virtual time look at the clock
    // every couple of milliseconds.
    const int slice = plat::Clock::IsVirtual() ? 2 : static_cast<int>(std::min<int64_t>(left, 100));
    if (poll(fds.data(), fds.size(), slice) != 0) return m_bStop == 0;
  }
}

void CVSocketMan::Run() {
  m_threadId = std::this_thread::get_id();
  bool usedDns = false;
  CVEventGroup::WaitEvent(CVEventGroup::kSocket);
  while (!m_bStop) {
    // Wake-ups from here on end the wait after this pass.
    DrainWake();
    ++m_nPasses;
    PassResult r;
    const bool go = Pass(&r, &usedDns);
    {
      std::lock_guard<std::mutex> g(m_runMu);
      ++m_nPassesDone;
    }
    m_runCv.notify_all();
    if (!go) break;
    // Queued commands skip the sleep. Otherwise it lasts up to 10 ms after a pass with traffic and
    // 100 ms after a quiet one; with no descriptor open the thread waits on the event instead.
    if (r.anyFd) {
      if (!r.pending && !Wait(r.wait, r.traffic ? 10 : 100)) break;
    } else {
      CVEventGroup::ResetEvent(CVEventGroup::kSocket);
    }
    CVEventGroup::WaitEvent(CVEventGroup::kSocket);
  }
  if (usedDns) CVDNSParser::StopInstance();
  std::lock_guard<std::mutex> g(m_runMu);
  m_threadId = std::thread::id();
  m_bRunning = false;
  m_runCv.notify_all();
}

void CVSocketMan::RunCommand(CVSocket* s, int cmd, bool* usedDns) {
  switch (cmd) {
    case CVSocket::kCmdConnect: {
      if (s->m_nSock < 0) {
        s->m_nState = CVSocket::kError;
        s->Notify();
        break;
      }
      // The kept connection is already up. As kConnecting it is found writable by the poll later
      // in the pass and reported as kConnected, just like a new one.
      if (s->m_nState == CVSocket::kKeepAlive) {
        s->m_nState = CVSocket::kConnecting;
        s->m_nLastTick = VGetTickCount();
        break;
      }
      VSockAddress addr;
      CVString host(s->m_szHost);
      if (CVDNSCache::LookupAddress(host, addr)) {
        // The descriptor from kCmdCreate is IPv4; the address found may be of another family, so a
        // matching one replaces it.
        s->CloseDescriptor();
        s->m_bClosing = 0;
        s->m_nSock = socket(addr.family, addr.socktype, addr.protocol);
        if (s->m_nSock < 0) {
          s->m_nState = CVSocket::kError;
          s->Notify();
          break;
        }
        Prepare(s->m_nSock);
        if (addr.family == AF_INET) {
          reinterpret_cast<sockaddr_in*>(&addr.addr)->sin_port = htons(s->m_nPort);
        } else if (addr.family == AF_INET6) {
          reinterpret_cast<sockaddr_in6*>(&addr.addr)->sin6_port = htons(s->m_nPort);
        }
        s->m_nState = CVSocket::kConnecting;
        s->m_nLastTick = VGetTickCount();
        if (connect(s->m_nSock, reinterpret_cast<sockaddr*>(&addr.addr), addr.addrLen) != 0 && errno != EINPROGRESS) {
          s->m_nState = CVSocket::kError;
          s->Notify();
        }
        break;
      }
      *usedDns = true;
      // The clock starts on the first attempt and later attempts leave it alone, so the limit
      // below covers the whole resolution: 5000 ms for a time-out of 10000 at factor 1.
      if (s->m_nState != CVSocket::kResolving) {
        s->m_nState = CVSocket::kResolving;
        s->m_nLastTick = VGetTickCount();
      }
      if (VGetTickCount() - s->m_nLastTick > static_cast<unsigned int>(s->m_nTimeoutMs * GetTimeoutFactor() * 0.5f)) {
        s->m_nState = CVSocket::kResolveTimeout;
        s->Notify();
        break;
      }
      VDNSRequest req{};
      memcpy(req.host, s->m_szHost, sizeof req.host);
      req.port = s->m_nPort;
      if (!CVDNSParser::QueueLookup(req)) {
        s->m_nState = CVSocket::kNoResolver;
        s->Notify();
        break;
      }
      // Pass emptied the list before running its copy, so this attempt falls into the next pass,
      // which asks the cache again. Close removes it and so ends the resolving.
      s->m_commands.Add(CVSocket::kCmdConnect);
      break;
    }
    case CVSocket::kCmdCreate:
      if (s->m_nState != CVSocket::kKeepAlive) {
        s->CloseDescriptor();
        s->m_nSock = socket(AF_INET, SOCK_STREAM, 0);
        if (s->m_nSock >= 0) Prepare(s->m_nSock);
      }
      break;
    case CVSocket::kCmdClose:
      // A kept connection stays open through a close, ready to be handed out again.
      if (s->m_nState != CVSocket::kKeepAlive) {
        s->CloseDescriptor();
        s->m_nState = CVSocket::kNone;
      }
      s->m_bClosing = 0;
      break;
    default:
      break;
  }
}

// One round: the step callbacks first, under their own lock, then each socket's commands, a poll
// without waiting, the state changes and the time-outs. False means a stop was seen; otherwise out
// tells Run whether and on what to sleep.
bool CVSocketMan::Pass(PassResult* out, bool* usedDns) {
  {
    CVMutexGuard g(m_callbackLock);
    for (int i = 0; i < m_steps.GetSize(); ++i) {
      StepEntry e = m_steps[i];
      if (e.fn != nullptr && e.user != nullptr) e.fn(e.user);
    }
  }
  CVMutexGuard g(m_socketLock);
  if (m_bStop) return false;
  std::vector<pollfd> fds;
  std::vector<CVSocket*> watched;
  for (int i = 0; i < m_nCount; ++i) {
    if (m_bStop) return false;
    CVSocket* s = m_pSockets[i];
    {
      CVMutexGuard sg(s->m_lock);
      CVArray<int> cmds;
      // Works on a copy, so that commands queued by a callback meanwhile wait for the next pass.
      cmds.Copy(s->m_commands);
      s->m_commands.RemoveAll();
      for (int k = 0; k < cmds.GetSize(); ++k) {
        if (m_bStop) return false;
        RunCommand(s, cmds[k], usedDns);
      }
    }
    if (s->m_nSock >= 0) {
      fds.push_back(pollfd{s->m_nSock, POLLIN | POLLOUT, 0});
      watched.push_back(s);
    }
  }
  if (fds.empty()) return true;
  out->anyFd = true;
  bool changed = false;
  int n = poll(fds.data(), fds.size(), 0);
  if (n > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (m_bStop) return false;
      CVSocket* s = watched[i];
      // The events belong to the descriptor that was polled, so a socket that has since changed
      // its descriptor is skipped.
      if (s->m_nSock != fds[i].fd) continue;
      short ev = fds[i].revents;
      bool readable = (ev & (POLLIN | POLLHUP | POLLERR)) != 0;
      bool writable = (ev & (POLLOUT | POLLERR)) != 0;
      int st = s->m_nState;
      if (readable && st == CVSocket::kWaitData) {
        // A read that filled its buffer may have left more: offer the next
        // block at once, up to the budget, so that one socket cannot starve
        // the others and a fast one needs no pass per block.
        int got = 0;
        for (;;) {
          // Recv reads in this state alone and leaves its result in the two fields reset here.
          // With 10000 bytes waiting and a 4096-byte buffer the rounds bring 4096, 4096 and 1808,
          // and the short one ends the loop. A callback that does not read ends it too and leaves
          // kReadable.
          s->m_nState = CVSocket::kReadable;
          s->m_nLastRead = 0;
          s->m_bReadFilled = false;
          s->Notify();
          got += s->m_nLastRead;
          if (m_bStop) return false;
          if (!s->m_bReadFilled || s->m_nState != CVSocket::kWaitData || s->m_nSock != fds[i].fd ||
              got >= kPassReadBudget)
            break;
        }
        changed = true;
        continue;
      }
      if (readable && st == CVSocket::kConnecting) {
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        // Readable while connecting means either a failed attempt or a peer that has already sent
        // data. Without a peer name it failed; otherwise the writable check below decides.
        if (getpeername(s->m_nSock, reinterpret_cast<sockaddr*>(&peer), &len) != 0 && errno == ENOTCONN) {
          s->CloseDescriptor();
          s->m_nState = CVSocket::kError;
          s->Notify();
          changed = true;
          continue;
        }
      }
      if (writable && st == CVSocket::kSending) {
        s->m_nState = CVSocket::kSent;
        s->Notify();
        changed = true;
      } else if (writable && st == CVSocket::kConnecting) {
        int err = 0;
        socklen_t len = sizeof err;
        // A connect that failed also makes the descriptor writable; the pending socket error tells
        // the two apart.
        if (getsockopt(s->m_nSock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
          s->CloseDescriptor();
          s->m_nState = CVSocket::kError;
        } else {
          s->m_nState = CVSocket::kConnected;
        }
        s->Notify();
        changed = true;
      } else if (!writable && st == CVSocket::kKeepAlive) {
        // No callback here: the idle connection quietly ends and its slot can serve any host
        // again.
        s->CloseDescriptor();
        s->m_nState = CVSocket::kNone;
        changed = true;
      }
    }
  }
  const float f = GetTimeoutFactor();
  const unsigned int now = VGetTickCount();
  for (size_t i = 0; i < watched.size(); ++i) {
    if (m_bStop) return false;
    CVSocket* s = watched[i];
    if (s->m_nSock < 0) continue;
    // Unsigned subtraction stays right when the tick counter wraps: now 5 and last tick 4294967290
    // give 11.
    unsigned int elapsed = now - s->m_nLastTick;
    unsigned int full = static_cast<unsigned int>(s->m_nTimeoutMs * f);
    switch (s->m_nState) {
      case CVSocket::kConnecting:
        if (elapsed > static_cast<unsigned int>(s->m_nTimeoutMs * f * 0.5f)) {
          // Leaving kConnecting also keeps the next pass from reporting the same time-out again.
          s->m_nState = CVSocket::kConnectTimeout;
          s->Notify();
          changed = true;
        }
        break;
      case CVSocket::kReadable:
      case CVSocket::kWaitData:
        if (elapsed > full) {
          s->m_nState = CVSocket::kRecvTimeout;
          s->Notify();
          changed = true;
        }
        break;
      case CVSocket::kSending:
        if (elapsed > full) {
          s->m_nState = CVSocket::kSendTimeout;
          s->Notify();
          changed = true;
        }
        break;
      case CVSocket::kKeepAlive: {
        bool drop = elapsed > 55000;
        if (!drop && n > 0 && s->m_nSock == fds[i].fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char b;
          ssize_t r = recv(s->m_nSock, &b, 1, 0);
          // Zero bytes mean the peer has closed. The three excepted errors say just that nothing
          // can be read now, so the connection is kept.
          drop = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (drop) {
          s->CloseDescriptor();
          s->m_nState = CVSocket::kNone;
          changed = true;
        }
        break;
      }
      default:
        break;
    }
  }
  // What the wait watches, as the pass leaves the sockets. Commands queued
  // during the pass (a close from a callback) run in the next one at once;
  // a name being resolved is looked up again at the traffic pace.
  bool resolving = false;
  // Goes through the table, not the watched list, since callbacks may have added sockets during
  // the pass.
  for (int i = 0; i < m_nCount; ++i) {
    CVSocket* s = m_pSockets[i];
    const int st = s->m_nState;
    // A resolving socket has its next connect attempt queued all the time. Counted as pending it
    // would keep the thread from sleeping, so it sets the 10 ms pace instead.
    if (st == CVSocket::kResolving) {
      resolving = true;
    } else {
      CVMutexGuard sg(s->m_lock);
      if (s->m_commands.GetSize() > 0) out->pending = true;
    }
    const int fd = s->m_nSock;
    const short ev = fd >= 0 ? Interest(st) : 0;
    if (ev != 0) out->wait.push_back(pollfd{fd, ev, 0});
  }
  out->traffic = changed || resolving;
  return true;
}

}  // namespace _zenmo_vi
