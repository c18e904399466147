// The optional companion call kit, found at run time by the class name
// "TLCall"; absent, every question answers false.
#pragma once

#include <functional>
#include <memory>

class TLMessage;

class TLCallKit {
 public:
  virtual ~TLCallKit() = default;
  virtual bool didHoldReceivedMessageForKitUpdate(const std::shared_ptr<TLMessage>&) { return false; }
  virtual bool didHoldReceivedMessageForForegroudAlert(const std::shared_ptr<TLMessage>&) { return false; }
  virtual bool didHoldReceivedMessageForBackgroudNotification(const std::shared_ptr<TLMessage>&) { return false; }
};

// Registers the class "TLCall" with its class method "sharedTLCall".
void TLRegisterCallKitClass(std::function<std::shared_ptr<TLCallKit>()> sharedTLCall);
bool isTLCallKitPresent();
// The call kit's singleton, or null when the class is absent.
std::shared_ptr<TLCallKit> sharedTLCallKit();
