// Non-blocking TCP sockets driven by the one socket thread of the socket
// manager: it opens, connects and closes descriptors, watches them with
// poll, enforces the time-outs and reports state changes through each
// socket's event function. Between passes the thread waits in poll, outside
// the socket lock, for a descriptor to become ready or for a wake-up.
#pragma once

#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

class CVSocketMan;

class CVSocket {
 public:
  using EventFn = void (*)(void* user);
  enum {
    kCmdClose = 1, kCmdCreate = 2, kCmdConnect = 3,
  };
  enum {
    kNone = 0, kConnecting = 4, kConnected = 5, kReadable = 6, kWaitData = 7, kSent = 8, kSending = 9,
    kError = 10, kConnectTimeout = 11, kRecvFailed = 12, kRecvTimeout = 13, kSendTimeout = 15,
    kNoResolver = 16, kResolveTimeout = 17, kKeepAlive = 18, kResolving = 19,
  };

  CVSocket();
  virtual ~CVSocket();
  CVSocket(const CVSocket&) = delete;
  CVSocket& operator=(const CVSocket&) = delete;

  int SetEventCallback(int unused, void* user, EventFn fn);
  int Connect(const CVString& host, int port);
  int SetTimeout(int ms);
  int Send(const char* data, int len);
  int Recv(char* buf, int size);
  int GetState() const { return m_nState; }
  void SetState(int state);
  void Close();

  bool IsInUse() const { return m_bInUse; }
  int GetDescriptor() const { return m_nSock; }
  bool IsClosing() const { return m_bClosing != 0; }

 private:
  friend class CVSocketMan;
  void CloseDescriptor();
  void Notify();
  // Ends the socket thread's wait when called on another thread.
  void WakeOwner();

  EventFn m_pfnCallback = nullptr;
  void* m_pUser = nullptr;
  CVArray<int> m_commands;
  char m_szHost[128] = {};
  unsigned short m_nPort = 0;
  std::atomic<int> m_bClosing{0};
  std::atomic<int> m_nSock{-1};
  CVMutex m_lock;
  std::atomic<int> m_nState{0};
  bool m_bInUse = false;
  std::atomic<unsigned int> m_nTimeoutMs{10000};
  std::atomic<unsigned int> m_nLastTick{0};
  std::atomic<CVSocketMan*> m_pOwner{nullptr};
  // Bytes of the last Recv and whether they filled the caller's buffer:
  // the socket thread offers a full read another turn within its pass.
  int m_nLastRead = 0;
  bool m_bReadFilled = false;
};

class CVSocketMan {
 public:
  using StepFn = void (*)(void* user);

  CVSocketMan();
  virtual ~CVSocketMan();
  CVSocketMan(const CVSocketMan&) = delete;
  CVSocketMan& operator=(const CVSocketMan&) = delete;

  int Init(void* context);
  int SetMaxSockets(int n);
  int AddSocket(CVSocket* s);
  int RemoveSocket(CVSocket* s);
  int RemoveAllSockets();
  int GetSocket(CVSocket*& out, const CVString& host);
  // Closes the socket and takes it back; its event function is cleared, so
  // the caller may go away at once.
  int ReleaseSocket(CVSocket*& s);
  int GetSocketCount();
  void AddCallback(void* user, StepFn fn);
  void RemoveCallback(void* user);
  int GetCallbackCount();
  int Start();
  int Start(const CVString& dnsFolder);
  // Ends the socket thread and waits for it (unless called on it).
  void Stop();
  static float SetTimeoutFactor(float factor);
  static float GetTimeoutFactor();
  int GetNetState() { return 2; }
  CVString GetText();
  void SetText(const CVString& text);
  bool IsSocketThread() const { return std::this_thread::get_id() == m_threadId.load(); }
  // Ends the socket thread's wait at once: new requests or commands.
  void Wake();
  // Passes the socket thread has made (for measuring its pace).
  unsigned GetPassCount() const { return m_nPasses.load(); }
  // Returns once the pass running at the call (if any) has ended, so that
  // no step that began before the call still runs; at once on the socket
  // thread itself or when the thread is not running. The caller must hold
  // no lock that a step may wait for.
  void WaitPassInProgress();
  // Threads inside WaitPassInProgress now (for tests).
  int GetPassWaiters();
  // Bytes one socket may read within one pass before the others' turn.
  static constexpr int kPassReadBudget = 256 * 1024;

 private:
  struct StepEntry {
    void* user;
    StepFn fn;
  };
  struct PassResult {
    bool anyFd = false;    // a descriptor was open
    bool traffic = false;  // something changed, or a name is being resolved
    bool pending = false;  // commands were queued during the pass
    std::vector<pollfd> wait;  // what the wait after the pass watches
  };
  static void* ThreadProc(void* arg);
  void Run();
  // One pass over the sockets; false when the thread must end.
  bool Pass(PassResult* result, bool* usedDns);
  void RunCommand(CVSocket* s, int cmd, bool* usedDns);
  // Waits up to ms of clock time for a watched descriptor or a wake-up;
  // false when the thread must end.
  bool Wait(std::vector<pollfd>& fds, int ms);
  void DrainWake();

  CVSocket** m_pSockets = nullptr;
  int m_nCount = 0;
  int m_nCapacity = 0;
  CVString m_strText;
  CVMutex m_socketLock;
  CVThread m_thread;
  std::atomic<int> m_bStop{0};
  CVArray<StepEntry> m_steps;
  CVMutex m_callbackLock;
  std::mutex m_runMu;
  plat::CondVar m_runCv;
  bool m_bRunning = false;
  std::atomic<std::thread::id> m_threadId{};
  int m_wakeFd = -1;
  std::atomic<unsigned> m_nPasses{0};
  unsigned m_nPassesDone = 0;  // under m_runMu
  int m_nPassWaiters = 0;      // under m_runMu
};

}  // namespace _zenmo_vi
