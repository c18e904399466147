// Shared pieces of the components: an atomic reference count, the name test
// of QueryInterface, and the process-wide single instance that some create
// functions hand out.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"

namespace _zenmo_framework {

// A component's reference count: 0 after construction. Any thread may change
// it, so it is atomic.
class CVRefCount {
 public:
  int AddRef() { return ++m_n; }
  int Release() { return --m_n; }
  int Get() const { return m_n.load(); }
  // Adds a reference unless the count is 0 (an instance on its way out).
  bool AddRefIfAlive() {
    int n = m_n.load();
    while (n > 0) {
      if (m_n.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }

 private:
  std::atomic<int> m_n{0};
};

// QueryInterface of a component with one interface name.
inline VRESULT QueryOwnInterface(IVInterface* self, CVRefCount& ref, const char* own, const CVString& name,
                                 IVInterface** out) {
  if (out == nullptr || name.Compare(own) != 0) return VI_E_NOTIMPL;
  ref.AddRef();
  *out = self;
  return VI_S_OK;
}

// The create function of a component with one interface name and a new
// instance per call: T built and queried, destroyed again if that fails.
template <class T>
VRESULT CreateOwnInstance(const char* own, const CVString& interfaceName, IVInterface** out) {
  if (out == nullptr || interfaceName.Compare(own) != 0) return VI_E_NOTIMPL;
  T* fresh = new (std::nothrow) T();
  if (fresh == nullptr) return VI_E_NOTIMPL;
  const VRESULT r = fresh->QueryInterface(interfaceName, out);
  if (r != VI_S_OK) {
    delete fresh;
    *out = nullptr;
  }
  return r;
}

// The single instance of T. T gives a public default constructor and
// destructor, a CVRefCount m_ref, and a QueryInterface.
template <class T>
class CVSharedInstance {
 public:
  // The create-function step once the interface name and out were checked:
  // a reference to the living instance, or a new one built and queried.
  static VRESULT Create(const CVString& interfaceName, IVInterface** out) {
    std::lock_guard<std::mutex> g(Mu());
    T*& inst = Ptr();
    if (inst != nullptr && inst->m_ref.AddRefIfAlive()) {
      *out = inst;
      return VI_S_OK;
    }
    inst = nullptr;  // none yet, or its last reference is being released
    T* fresh = new (std::nothrow) T();
    if (fresh == nullptr) return VI_E_NOTIMPL;
    const VRESULT r = fresh->QueryInterface(interfaceName, out);
    if (r != VI_S_OK) {
      delete fresh;
      *out = nullptr;
      return r;
    }
    inst = fresh;
    return VI_S_OK;
  }

  // Release at 0 calls this before the instance destroys itself.
  static void Forget(T* self) {
    std::lock_guard<std::mutex> g(Mu());
    if (Ptr() == self) Ptr() = nullptr;
  }

  // The living instance, null when there is none.
  static T* Current() {
    std::lock_guard<std::mutex> g(Mu());
    return Ptr();
  }

 private:
  static std::mutex& Mu() {
    static std::mutex* m = new std::mutex;
    return *m;
  }
  static T*& Ptr() {
    static T* p = nullptr;
    return p;
  }
};

// The component side of a shared single instance: T (derived from this
// class) names its interface with a static InterfaceName(); create function,
// QueryInterface, AddRef and Release are here. Release at 0 forgets the
// instance and destroys it, so the next create builds a new one.
template <class T, class Interface>
class CVSharedComponent : public Interface {
 public:
  static VRESULT CreateFunc(const CVString& interfaceName, IVInterface** out) {
    if (out == nullptr || interfaceName.Compare(T::InterfaceName()) != 0) return VI_E_NOTIMPL;
    return CVSharedInstance<T>::Create(interfaceName, out);
  }
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, T::InterfaceName(), name, out);
  }
  int AddRef() override { return m_ref.AddRef(); }
  int Release() override {
    const int n = m_ref.Release();
    if (n == 0) {
      T* self = static_cast<T*>(this);
      CVSharedInstance<T>::Forget(self);
      delete self;
    }
    return n;
  }

  CVRefCount m_ref;
};

}  // namespace _zenmo_framework
