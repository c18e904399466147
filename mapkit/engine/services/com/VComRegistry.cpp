/*
 * Keeps one table from library names to create functions, stored as void pointers and cast back
 * for the call. Init has to run first: until then the mutex is not created, no lock is held, and
 * Register and CreateInstance answer VI_E_UNEXPECTED. UnInit deletes the table but leaves the
 * mutex, so a later Init starts again with a new table.
 */
#include "mapkit/engine/services/com/VComRegistry.h"

#include <new>

#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {
namespace {

_zenmo_vi::CVMutex g_lock;  // constructed at static initialisation, created by Init
_zenmo_vi::CVMapStringToPtr* g_table = nullptr;

// Locks for the life of a scope; not held when Init never ran.
class RegistryLock {
 public:
  RegistryLock() : held_(g_lock.IsCreated() && g_lock.Lock(-1) == 1) {}
  ~RegistryLock() {
    if (held_) g_lock.Unlock();
  }
  bool Held() const { return held_; }

 private:
  bool held_;
};

}  // namespace

VRESULT CVComRegistry::Init() {
  // Must come before RegistryLock, which takes only a created mutex; a second Init keeps the mutex
  // and empties the table.
  if (!g_lock.IsCreated()) g_lock.Create();
  RegistryLock lock;
  if (g_table == nullptr) g_table = new (std::nothrow) _zenmo_vi::CVMapStringToPtr(10);
  if (g_table != nullptr) g_table->RemoveAll();
  return VI_S_OK;
}

VRESULT CVComRegistry::UnInit() {
  RegistryLock lock;
  delete g_table;
  g_table = nullptr;
  return VI_S_OK;
}

VRESULT CVComRegistry::Register(const CVString& libName, ComCreateFunc create) {
  RegistryLock lock;
  if (!lock.Held() || g_table == nullptr) return VI_E_UNEXPECTED;
  void* found = nullptr;
  if (g_table->Lookup(libName.GetString(), found)) return VI_E_UNEXPECTED;
  g_table->SetAt(libName.GetString(), reinterpret_cast<void*>(create));
  return VI_S_OK;
}

VRESULT CVComRegistry::CreateInstance(const CVString& libName, const CVString& interfaceName, IVInterface** out) {
  RegistryLock lock;
  if (!lock.Held() || g_table == nullptr) return VI_E_UNEXPECTED;
  void* found = nullptr;
  if (!g_table->Lookup(libName.GetString(), found) || found == nullptr) return VI_E_UNEXPECTED;
  return reinterpret_cast<ComCreateFunc>(found)(interfaceName, out);
}

}  // namespace _zenmo_framework
