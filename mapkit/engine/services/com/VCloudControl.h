// The cloud-control component's two sides as the engine uses them: its
// interface (subscribe an observer to the messages of one type) and the
// observer that receives each message as a JSON text. No library of this
// name is registered by the system, so creating it fails and its users
// work without it; tests register a double.
#pragma once

#include "mapkit/engine/services/com/VComRegistry.h"

namespace _zenmo_framework {

constexpr const char* kCloudControlLibName = "zenmo_base_cloudcontrol_0";
constexpr const char* kCloudControlInterface = "zenmo_base_cloudcontrol_control";

class CCloudEventObserver {
 public:
  virtual ~CCloudEventObserver() = default;
  // One message of a subscribed type; *handled set when it was taken up.
  virtual int OnCloudEvent(const CVString& text, int* handled) = 0;
  // The component's second notification; the engine's observers answer 0.
  virtual int OnCloudNotice(int, void*) { return 0; }
};

class IVCloudControlInterface : public IVInterface {
 public:
  // Slots 3 to 5 of the component are not used by the engine.
  virtual int Reserved3() = 0;
  virtual int Reserved4() = 0;
  virtual int Reserved5() = 0;
  // Slot 6: the observer receives the messages of the type.
  virtual int Subscribe(CCloudEventObserver* observer, const CVString& type) = 0;
  // Slot 7: the observer receives no more.
  virtual int Unsubscribe(CCloudEventObserver* observer, const CVString& type) = 0;
};

}  // namespace _zenmo_framework
