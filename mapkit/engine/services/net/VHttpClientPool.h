// The process-wide pool of HTTP clients: engine components borrow a client
// for a request and give it back, reset to a known configuration. Thirty
// clients at the start, ten more each time all are lent.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpClient;

extern const char* const kHttpClientPoolLibName;    // "zenmo_base_httpclientpool_0"
extern const char* const kHttpClientPoolInterface;  // "zenmo_base_httpclientpool_control"

class IVHttpClientPoolInterface : public IVInterface {
 public:
  // An idle client, now lent; null only when the pool cannot grow.
  virtual CVHttpClient* GetClient() = 0;
  // Resets the client and takes it back (1); 0 for null or a foreign client.
  virtual int ReleaseClient(CVHttpClient* client) = 0;
};

// The library's create function is CVHttpClientPool::CreateFunc.
class CVHttpClientPool : public CVSharedComponent<CVHttpClientPool, IVHttpClientPoolInterface> {
 public:
  struct tagHttpClientEntry {
    CVHttpClient* client;
    int inUse;
  };

  CVHttpClientPool();
  ~CVHttpClientPool() override;
  static const char* InterfaceName() { return kHttpClientPoolInterface; }

  CVHttpClient* GetClient() override;
  int ReleaseClient(CVHttpClient* client) override;

  // Number of entries (lent, idle and being reset ones not counted).
  int GetSize();
  // Borrows minus returns of non-null clients, over the process.
  static int GetUseCount();

 private:
  static void PrepareEntry(tagHttpClientEntry& entry);
  static void ResetClient(CVHttpClient* client);

  _zenmo_vi::CVMutex m_lock;
  _zenmo_vi::CVArray<tagHttpClientEntry> m_arrHttpClientPool;
};

// The process pool (its library registered first) with a client taken from it
// in *client; null, and no client, when the pool cannot be made.
IVHttpClientPoolInterface* OpenHttpClientPool(CVHttpClient** client);
// The other end: the observer detached, the request cancelled, the client
// given back (waiting out an event being delivered) and the pool released;
// both pointers end null.
void ClosePooledClient(IVHttpClientPoolInterface*& pool, CVHttpClient*& client,
                       _zenmo_vi::vi_map::CVHttpEventObserver* observer);

}  // namespace _zenmo_framework
