// Resends a map search request whose answer said the service failed
// (message 2080) to one of four fixed service roots chosen by the failed
// URL's path, keeping its query. One shared instance per process.
#pragma once

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

extern const char* const kServerFailoverLibName;    // "zenmo_base_serverforwardfailover"
extern const char* const kServerFailoverInterface;  // "zenmo_base_serverforwardfailover_interface"

class IVServerForwardFailoverInterface : public IVInterface {
 public:
  // Listens to message 2080 on the bus. 1.
  virtual int Start() = 0;
  // Stops listening. 1.
  virtual int Stop() = 0;
  // ptr: the failed request's HTTP client; lParam: its request id. The
  // resend's result, or 0 when nothing is sent.
  virtual int OnMessage(void* ptr, unsigned msgId, int wParam, long lParam) = 0;
};

class CVServerForwardFailover : public IVServerForwardFailoverInterface, public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  CVServerForwardFailover() = default;
  ~CVServerForwardFailover() override;

  static VRESULT CreateFunc(const CVString& interfaceName, IVInterface** out);

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  // Reaching 0 also stops listening: the bus never calls a destroyed object.
  int Release() override;
  int AddRef() override;
  int Start() override;
  int Stop() override;
  int OnMessage(void* ptr, unsigned msgId, int wParam, long lParam) override;
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    return OnMessage(ptr, msgId, wParam, lParam);
  }

  // The URL a failed request goes to instead; empty when it is not resent.
  static CVString ForwardUrl(const CVString& failedUrl);

  CVRefCount m_ref;
};

}  // namespace _zenmo_framework
