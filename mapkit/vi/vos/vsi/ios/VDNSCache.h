// Host names resolved off the socket thread: the resolver thread "Davur-Dns"
// answers queued requests into the process-wide cache. Answers older than
// five minutes are still used while a fresh lookup runs.
#pragma once

#include <netdb.h>

#include <atomic>
#include <sys/socket.h>

#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

struct VDNSRequest {
  char host[128];
  unsigned int firstFailTick;
  unsigned int retryWindowMs;
  int generation;
  int port;
};

// One address copied out of the cache: the cache may replace and free its
// own list at any time, so users never hold it.
struct VSockAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
};

class CVDNSParser {
 public:
  using ResolveFn = int (*)(const char* host, const char* service, const addrinfo* hints, addrinfo** out);
  using FreeFn = void (*)(addrinfo* list);

  static CVDNSParser* GetInstance();
  static void ReleaseInstance();
  // The resolver (created when needed) queues the request; 0 when there is
  // no resolver. Safe against the resolver thread ending meanwhile.
  static int QueueLookup(const VDNSRequest& request);
  // Asks a running resolver to end at its next wake-up.
  static void StopInstance();
  // The platform lookup; tests may put a stand-in in its place (null: the
  // system's getaddrinfo and freeaddrinfo).
  static void SetResolveFunction(ResolveFn resolve, FreeFn release);
  // Called on the resolver thread after each lookup that ended (answered or
  // given up): whoever waits for the answer is woken at once rather than at
  // its next look on the clock (null: nobody).
  using AnswerFn = void (*)();
  static void SetAnswerFunction(AnswerFn answered);
  static void FreeList(addrinfo* list);

  int AddRequest(const VDNSRequest& request);
  int GetQueueCount();
  bool IsPending(const char* host);

 private:
  CVDNSParser();
  ~CVDNSParser();
  static void* ThreadProc(void* arg);
  void Run();

  CVArray<VDNSRequest> m_queue;
  CVMapStringToString m_pending{10};
  std::atomic<int> m_bStop{0};
  CVThread m_thread;
  bool m_bThreadRunning = false;
  CVMutex m_lock;
};

class CVDNSCache {
 public:
  static CVDNSCache* GetInstance();
  static void ReleaseInstance();
  // The first address of the host's entry copied under the cache lock; 1 when
  // found. Safe against the resolver ending and freeing the cache meanwhile.
  static int LookupAddress(const CVString& host, VSockAddress& out);

  // 0 for an empty or unknown host; else 1 and *list points at the entry's
  // own list, valid only until the next answer for the host or the release
  // of the cache (callers on other threads use LookupAddress).
  int GetAddrInfo(const CVString& host, addrinfo** list);
  // Takes over list (freed here when not kept).
  int SetAddrInfo(const CVString& host, addrinfo* list, int port, int fromResolver, int generation);
  void RefreshAll(int generation);
  void SetCacheFile(const CVString& folder);
  const CVString& GetCacheFile() const { return m_strCacheFile; }
  int GetCount();

 private:
  struct Entry {
    int port;
    addrinfo* list;
    unsigned int resolveTick;
    int fromResolver;
  };
  CVDNSCache();
  ~CVDNSCache();
  // The entry, queueing a refresh when it is stale; call under the lock.
  Entry* Find(const CVString& host, bool* stale);

  CVString m_strCacheFile;
  CVMapStringToPtr m_entries{10};
  CVMutex m_lock;
};

}  // namespace _zenmo_vi
