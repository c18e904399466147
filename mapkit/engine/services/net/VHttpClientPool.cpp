/*
 * Lends HTTP clients from one mutex-guarded array whose entries carry a lent flag. GetClient marks
 * an idle entry and hands out its client; ReleaseClient takes the entry out, resets the client
 * without holding the lock and appends it again as idle. OpenHttpClientPool and ClosePooledClient
 * wrap that pair together with a reference on the pool itself.
 */
#include "mapkit/engine/services/net/VHttpClientPool.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

const char* const kHttpClientPoolLibName = "zenmo_base_httpclientpool_0";
const char* const kHttpClientPoolInterface = "zenmo_base_httpclientpool_control";

namespace {

constexpr int kInitialClients = 30;
constexpr int kGrowBy = 10;
constexpr int kSocketRecords = 3;
constexpr int kRangeBlock = 204800;

// Borrowers and returners run on any thread.
std::atomic<int> g_UseCnt{0};

}  // namespace

CVHttpClientPool::CVHttpClientPool() {
  m_lock.Create(_zenmo_vi::VStr16(u"HttpClientPool_Mutex"));
  CVMutexGuard g(m_lock);
  if (m_arrHttpClientPool.SetSize(kInitialClients, -1)) {
    for (int i = 0; i < m_arrHttpClientPool.GetSize(); ++i) PrepareEntry(m_arrHttpClientPool[i]);
  }
}

// Lent clients are deleted too, as their entries stay in the array: borrowers must be done before
// the last reference goes.
CVHttpClientPool::~CVHttpClientPool() {
  CVMutexGuard g(m_lock);
  for (int i = 0; i < m_arrHttpClientPool.GetSize(); ++i) {
    CVHttpClient* c = m_arrHttpClientPool[i].client;
    if (c == nullptr) continue;
    c->CancelRequest();
    delete c;
  }
  m_arrHttpClientPool.RemoveAll();
}

// Relies on a new slot arriving zeroed, as a non-null client is kept. After a failed allocation
// the client stays null and GetClient passes the slot over.
void CVHttpClientPool::PrepareEntry(tagHttpClientEntry& entry) {
  if (entry.client == nullptr) entry.client = new (std::nothrow) CVHttpClient();
  entry.inUse = 0;
  if (entry.client != nullptr) entry.client->CreateSockets(kSocketRecords, kRangeBlock);
}

CVHttpClient* CVHttpClientPool::GetClient() {
  ++g_UseCnt;
  CVMutexGuard g(m_lock);
  const int size = m_arrHttpClientPool.GetSize();
  for (int i = 0; i < size; ++i) {
    tagHttpClientEntry& e = m_arrHttpClientPool[i];
    if (e.inUse == 0 && e.client != nullptr) {
      e.inUse = 1;
      return e.client;
    }
  }
  // No idle entry: an array of 30 grows to 40, slots 30 to 39 are prepared and slot 30 is lent at
  // once.
  if (!m_arrHttpClientPool.SetSize(size + kGrowBy, -1)) return nullptr;
  for (int i = size; i < size + kGrowBy; ++i) PrepareEntry(m_arrHttpClientPool[i]);
  tagHttpClientEntry& first = m_arrHttpClientPool[size];
  if (first.inUse != 0 || first.client == nullptr) return nullptr;
  first.inUse = 1;
  return first.client;
}

int CVHttpClientPool::ReleaseClient(CVHttpClient* client) {
  if (client == nullptr) return 0;
  const int uses = --g_UseCnt;
  char text[96];
  std::snprintf(text, sizeof text, " m_arrHttpClientPool.GetSize = %d, g_UseCnt = %d", GetSize(), uses);
  _zenmo_vi::CVLog::Log(4, text);

  tagHttpClientEntry entry{nullptr, 0};
  {
    CVMutexGuard g(m_lock);
    int found = -1;
    for (int i = 0; i < m_arrHttpClientPool.GetSize(); ++i) {
      if (m_arrHttpClientPool[i].client == client) {
        found = i;
        break;
      }
    }
    if (found < 0) return 0;
    // Copied before RemoveAt ends the slot; the copy is what goes back in. Meanwhile a GetClient
    // that finds all the others lent grows the array.
    entry = m_arrHttpClientPool[found];
    m_arrHttpClientPool.RemoveAt(found, 1);
  }
  // Out of every entry while it is reset: nobody else can borrow it.
  ResetClient(client);
  entry.inUse = 0;
  CVMutexGuard g(m_lock);
  m_arrHttpClientPool.Add(entry);
  return 1;
}

// Wipes the borrower's settings, so each borrower sets what it needs after GetClient. A client
// fresh from PrepareEntry has not been through here.
void CVHttpClientPool::ResetClient(CVHttpClient* client) {
  client->CancelAndNotify();
  // The socket thread may still be in a step of the cancelled request,
  // reading the settings written below.
  client->WaitIdle();
  client->ForgetAnswer();
  client->SetRangeDownload(true, kRangeBlock);
  client->SetRangeInUrl(false);
  client->SetUseServerProxy(false);
  client->SetProxyRetry(false);
  client->SetUseGzip(false);
  client->SetKeepAlive(false);
  client->SetSocketTimeout(10000);
  client->SetMaxBodySize(CVHttpClient::DefaultMaxBodySize());
  client->DetachHttpEventObserver(nullptr);
  client->SetDetailedErrors(false);
  client->ClearHeaders();
}

int CVHttpClientPool::GetSize() {
  CVMutexGuard g(m_lock);
  return m_arrHttpClientPool.GetSize();
}

int CVHttpClientPool::GetUseCount() { return g_UseCnt.load(); }

// The pool can come back with *client null when GetClient fails; the caller still owes the pool
// reference, and ClosePooledClient copes with that.
IVHttpClientPoolInterface* OpenHttpClientPool(CVHttpClient** client) {
  *client = nullptr;
  CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out) != VI_S_OK || !out)
    return nullptr;
  auto* pool = static_cast<IVHttpClientPoolInterface*>(out);
  *client = pool->GetClient();
  return pool;
}

// The observer goes first, so it is no longer attached when the cancel and the reset run. The
// client goes back before Release, which may end the pool. A second call finds both pointers null
// and does nothing.
void ClosePooledClient(IVHttpClientPoolInterface*& pool, CVHttpClient*& client,
                       _zenmo_vi::vi_map::CVHttpEventObserver* observer) {
  if (client) {
    client->DetachHttpEventObserver(observer);
    client->CancelRequest();
  }
  if (pool) {
    if (client) pool->ReleaseClient(client);
    pool->Release();
  }
  client = nullptr;
  pool = nullptr;
}

}  // namespace _zenmo_framework
