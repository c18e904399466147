// The engine's component model: every component answers IVInterface, and
// component libraries are created by name through one process-wide registry.
#pragma once

#include <cstdint>

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

// 32-bit result codes of the component calls.
using VRESULT = uint32_t;
constexpr VRESULT VI_S_OK = 0;
// The library is not registered, is registered already, or there is no table.
constexpr VRESULT VI_E_UNEXPECTED = 0x8000FFFF;
// The interface is not served, the out pointer is null, or allocation failed.
constexpr VRESULT VI_E_NOTIMPL = 0x80004001;

class IVInterface {
 public:
  // Adds a reference and stores the object when the name is its interface's.
  virtual VRESULT QueryInterface(const CVString& name, IVInterface** out) = 0;
  // The new reference count; at 0 the object is gone.
  virtual int Release() = 0;
  virtual int AddRef() = 0;

 protected:
  virtual ~IVInterface() = default;
};

// A library's create function: a referenced interface through out, or a
// failure code with out left null.
using ComCreateFunc = VRESULT (*)(const CVString& interfaceName, IVInterface** out);

class CVComRegistry {
 public:
  CVComRegistry() = delete;

  // Makes the (empty) table; registrations made before are lost. 0.
  static VRESULT Init();
  // Forgets every registration. 0.
  static VRESULT UnInit();
  // 0 when added; VI_E_UNEXPECTED when the name is taken or there is no table.
  static VRESULT Register(const CVString& libName, ComCreateFunc create);
  // The create function's result; VI_E_UNEXPECTED when the library is not
  // registered (out untouched). Runs the create function under the registry's
  // recursive lock, so it may register and create in turn.
  static VRESULT CreateInstance(const CVString& libName, const CVString& interfaceName, IVInterface** out);
};

}  // namespace _zenmo_framework
