/*
 * Keeps the call kit's factory behind a mutex and its presence in the runtime's class-name
 * registry; a lookup checks the name first, then runs the factory.
 */
#include "messaging/ui/facade/call_kit.h"

#include <mutex>

#include "platform/foundation/classes.h"

namespace {
std::mutex mu;
std::function<std::shared_ptr<TLCallKit>()>& ClassMethod() {
  static auto* method = new std::function<std::shared_ptr<TLCallKit>()>();
  return *method;
}
}  // namespace

void TLRegisterCallKitClass(std::function<std::shared_ptr<TLCallKit>()> sharedTLCall) {
  {
    std::lock_guard<std::mutex> g(mu);
    ClassMethod() = std::move(sharedTLCall);
  }
  plat::foundation::RegisterClassName("TLCall");
}

void TLUnregisterCallKitClassForTesting() {
  {
    std::lock_guard<std::mutex> g(mu);
    ClassMethod() = nullptr;
  }
  plat::foundation::UnregisterClassName("TLCall");
}

bool isTLCallKitPresent() { return plat::foundation::ClassExists("TLCall"); }

std::shared_ptr<TLCallKit> sharedTLCallKit() {
  if (!isTLCallKitPresent()) return nullptr;
  std::function<std::shared_ptr<TLCallKit>()> method;
  {
    // Copied under the lock but called after its release, so a factory that comes back into these
    // functions can't deadlock on mu.
    std::lock_guard<std::mutex> g(mu);
    method = ClassMethod();
  }
  return method ? method() : nullptr;
}
