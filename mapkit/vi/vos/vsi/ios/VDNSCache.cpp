#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"

namespace _zenmo_vi {

namespace {

constexpr unsigned int kStaleMs = 300000;

// Guards both instance pointers, so that no thread uses a resolver or a cache
// that the resolver thread is releasing. Order: this, cache lock, resolver lock.
std::recursive_mutex& InstanceMutex() {
  static std::recursive_mutex m;
  return m;
}

CVDNSParser* g_parser = nullptr;
CVDNSCache* g_cache = nullptr;
// Atomics: the resolver thread reads them while a caller may set them.
std::atomic<CVDNSParser::ResolveFn> g_resolve{nullptr};
std::atomic<CVDNSParser::FreeFn> g_free{nullptr};
std::atomic<CVDNSParser::AnswerFn> g_answered{nullptr};

void TellAnswered() {
  if (CVDNSParser::AnswerFn f = g_answered.load()) f();
}



}  // namespace

// ---- resolver ----

CVDNSParser::CVDNSParser() { m_lock.Create(VStr16(u"dnsparse_mutex")); }

CVDNSParser::~CVDNSParser() = default;

CVDNSParser* CVDNSParser::GetInstance() {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  if (g_parser == nullptr) g_parser = new (std::nothrow) CVDNSParser();
  return g_parser;
}

void CVDNSParser::ReleaseInstance() {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  CVDNSParser* p = g_parser;
  g_parser = nullptr;
  if (p == nullptr) return;
  if (p->m_bThreadRunning) {
    // The thread still uses it: it frees the resolver itself when it ends.
    p->m_bStop = 1;
    CVEventGroup::SetEvent(CVEventGroup::kDns);
  } else {
    delete p;
  }
}

int CVDNSParser::QueueLookup(const VDNSRequest& request) {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  CVDNSParser* p = GetInstance();
  if (p == nullptr) return 0;
  p->AddRequest(request);
  return 1;
}

void CVDNSParser::StopInstance() {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  if (g_parser != nullptr) g_parser->m_bStop = 1;
}

void CVDNSParser::SetResolveFunction(ResolveFn resolve, FreeFn release) {
  g_resolve.store(resolve);
  g_free.store(release);
}

void CVDNSParser::SetAnswerFunction(AnswerFn answered) { g_answered = answered; }

void CVDNSParser::FreeList(addrinfo* list) {
  if (list == nullptr) return;
  FreeFn f = g_free.load();
  if (f != nullptr) {
    f(list);
  } else {
    freeaddrinfo(list);
  }
}

int CVDNSParser::AddRequest(const VDNSRequest& request) {
  // A stop asked for earlier is withdrawn: this request is to be answered.
  m_bStop = 0;
  if (!m_bThreadRunning) {
    if (m_thread.CreateThread(&CVDNSParser::ThreadProc, this)) m_bThreadRunning = true;
  }
  CVMutexGuard g(m_lock);
  CVString host(request.host);
  CVString existing;
  if (m_pending.Lookup(host.GetString(), existing)) return 1;
  m_pending.SetAt(host.GetString(), host);
  m_queue.Add(request);
  CVEventGroup::SetEvent(CVEventGroup::kDns);
  return 1;
}

int CVDNSParser::GetQueueCount() {
  CVMutexGuard g(m_lock);
  return m_queue.GetSize();
}

bool CVDNSParser::IsPending(const char* host) {
  CVMutexGuard g(m_lock);
  CVString key(host), value;
  return m_pending.Lookup(key.GetString(), value);
}

void* CVDNSParser::ThreadProc(void* arg) {
  static_cast<CVDNSParser*>(arg)->Run();
  return nullptr;
}

void CVDNSParser::Run() {
  CVThread::SetName("Davur-Dns");
  for (;;) {
    for (;;) {
      CVEventGroup::WaitEvent(CVEventGroup::kDns);
      if (m_bStop) break;
      unsigned int passTick = VGetTickCount();
      VDNSRequest req{};
      bool have = false;
      {
        CVMutexGuard g(m_lock);
        if (m_queue.GetSize() == 0) {
          CVEventGroup::ResetEvent(CVEventGroup::kDns);
        } else {
          req = m_queue[0];
          req.host[sizeof req.host - 1] = 0;
          have = true;
        }
      }
      if (!have || req.host[0] == 0) {
        if (have) {
          CVMutexGuard g(m_lock);
          m_queue.RemoveAt(0);
        }
        continue;
      }
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_protocol = IPPROTO_TCP;
      char service[16];
      snprintf(service, sizeof service, "%d", req.port);
      addrinfo* list = nullptr;
      ResolveFn resolve = g_resolve.load();
      int rc = resolve != nullptr ? resolve(req.host, service, &hints, &list) : getaddrinfo(req.host, service, &hints, &list);
      CVString host(req.host);
      if (rc != 0 || list == nullptr) {
        if (list != nullptr) FreeList(list);
        bool gaveUp = false;
        CVMutexGuard g(m_lock);
        if (m_queue.GetSize() > 0) {
          VDNSRequest& first = m_queue[0];
          if (req.firstFailTick == 0) first.firstFailTick = passTick;
          if (VGetTickCount() - first.firstFailTick > first.retryWindowMs) {
            m_queue.RemoveAt(0);
            m_pending.RemoveKey(host.GetString());
            gaveUp = true;
          }
        }
        if (gaveUp) TellAnswered();
        continue;
      }
      if (m_bStop) {
        FreeList(list);
        break;
      }
      {
        std::lock_guard<std::recursive_mutex> ig(InstanceMutex());
        CVDNSCache* cache = CVDNSCache::GetInstance();
        if (cache != nullptr) {
          cache->SetAddrInfo(host, list, req.port, 1, req.generation);
        } else {
          FreeList(list);
        }
      }
      {
        CVMutexGuard g(m_lock);
        if (m_queue.GetSize() > 0) m_queue.RemoveAt(0);
        m_pending.RemoveKey(host.GetString());
      }
      TellAnswered();
    }
    std::lock_guard<std::recursive_mutex> g(InstanceMutex());
    // A lookup queued after StopInstance (while this thread was still the
    // resolver) keeps it running: the lookup is not dropped.
    if (m_bStop == 0 && g_parser == this) continue;
    // Ending the resolver empties the cache; the next lookup starts afresh.
    if (g_parser == this) g_parser = nullptr;
    delete this;
    CVDNSCache::ReleaseInstance();
    return;
  }
}

// ---- cache ----

CVDNSCache::CVDNSCache() { m_lock.Create(); }

CVDNSCache::~CVDNSCache() {
  POSITION pos = m_entries.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_entries.GetNextAssoc(pos, key, value);
    Entry* e = static_cast<Entry*>(value);
    CVDNSParser::FreeList(e->list);
    VDelete(e);
  }
  m_entries.RemoveAll();
}

CVDNSCache* CVDNSCache::GetInstance() {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  if (g_cache == nullptr) g_cache = new (std::nothrow) CVDNSCache();
  return g_cache;
}

void CVDNSCache::ReleaseInstance() {
  std::lock_guard<std::recursive_mutex> g(InstanceMutex());
  delete g_cache;
  g_cache = nullptr;
}

CVDNSCache::Entry* CVDNSCache::Find(const CVString& host, bool* stale) {
  void* value = nullptr;
  if (host.IsEmpty() || !m_entries.Lookup(host.GetString(), value)) return nullptr;
  Entry* e = static_cast<Entry*>(value);
  *stale = VGetTickCount() - e->resolveTick > kStaleMs;
  return e;
}

static void QueueRefresh(const CVString& host, int port, int generation) {
  VDNSRequest req{};
  std::string bytes = VToMultiByte(host);
  snprintf(req.host, sizeof req.host, "%s", bytes.c_str());
  req.port = port;
  req.generation = generation;
  CVDNSParser::QueueLookup(req);
}

int CVDNSCache::GetAddrInfo(const CVString& host, addrinfo** list) {
  std::lock_guard<std::recursive_mutex> ig(InstanceMutex());
  bool stale = false;
  int port = 0;
  {
    CVMutexGuard g(m_lock);
    Entry* e = Find(host, &stale);
    if (e == nullptr) return 0;
    if (list != nullptr) *list = e->list;
    port = e->port;
  }
  if (stale) QueueRefresh(host, port, 0);
  return 1;
}

int CVDNSCache::LookupAddress(const CVString& host, VSockAddress& out) {
  std::lock_guard<std::recursive_mutex> ig(InstanceMutex());
  CVDNSCache* cache = GetInstance();
  if (cache == nullptr) return 0;
  bool stale = false;
  int port = 0;
  {
    CVMutexGuard g(cache->m_lock);
    Entry* e = cache->Find(host, &stale);
    if (e == nullptr || e->list == nullptr || e->list->ai_addrlen > sizeof out.addr) return 0;
    out.family = e->list->ai_family;
    out.socktype = e->list->ai_socktype;
    out.protocol = e->list->ai_protocol;
    memcpy(&out.addr, e->list->ai_addr, e->list->ai_addrlen);
    out.addrLen = e->list->ai_addrlen;
    port = e->port;
  }
  if (stale) QueueRefresh(host, port, 0);
  return 1;
}

int CVDNSCache::SetAddrInfo(const CVString& host, addrinfo* list, int port, int fromResolver, int generation) {
  std::lock_guard<std::recursive_mutex> ig(InstanceMutex());
  if (host.IsEmpty()) {
    CVDNSParser::FreeList(list);
    return 0;
  }
  CVMutexGuard g(m_lock);
  void* value = nullptr;
  unsigned int now = VGetTickCount();
  if (!m_entries.Lookup(host.GetString(), value)) {
    Entry* e = VNew<Entry>(1, __FILE__, __LINE__);
    if (e == nullptr) {
      CVDNSParser::FreeList(list);
      return 0;
    }
    *e = Entry{port, list, now, fromResolver};
    m_entries.SetAt(host.GetString(), e);
    return 1;
  }
  Entry* e = static_cast<Entry*>(value);
  if (now - e->resolveTick > kStaleMs || generation > 0 || fromResolver == 0) {
    CVDNSParser::FreeList(e->list);
    *e = Entry{port, list, now, fromResolver};
  } else {
    CVDNSParser::FreeList(list);
  }
  return 1;
}

void CVDNSCache::RefreshAll(int generation) {
  std::lock_guard<std::recursive_mutex> ig(InstanceMutex());
  CVMutexGuard g(m_lock);
  POSITION pos = m_entries.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    m_entries.GetNextAssoc(pos, key, value);
    QueueRefresh(CVString(key), static_cast<Entry*>(value)->port, generation);
  }
}

void CVDNSCache::SetCacheFile(const CVString& folder) { m_strCacheFile = folder + "/ip.dat"; }

int CVDNSCache::GetCount() {
  CVMutexGuard g(m_lock);
  return m_entries.GetCount();
}

}  // namespace _zenmo_vi
