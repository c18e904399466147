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

// The library's create function is CVServerForwardFailover::CreateFunc.
class CVServerForwardFailover : public CVSharedComponent<CVServerForwardFailover, IVServerForwardFailoverInterface>,
                                public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  CVServerForwardFailover() = default;
  // Stops listening, so the last Release never leaves the bus calling a
  // destroyed object.
  ~CVServerForwardFailover() override;
  static const char* InterfaceName() { return kServerFailoverInterface; }

  int Start() override;
  int Stop() override;
  int OnMessage(void* ptr, unsigned msgId, int wParam, long lParam) override;
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    return OnMessage(ptr, msgId, wParam, lParam);
  }

  // The URL a failed request goes to instead; empty when it is not resent.
  static CVString ForwardUrl(const CVString& failedUrl);
};

}  // namespace _zenmo_framework
