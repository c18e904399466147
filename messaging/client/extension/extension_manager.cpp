/*
 * Builds extension models from factories registered by name and passes client events on to them.
 * Two stores are involved, each with its own mutex: the process-wide registry of factories, and
 * the manager's list of built models. A factory has to be registered before loadAllExtensionModels
 * runs to have a part in it; the notify methods then walk a copy of the list.
 */
#include "messaging/client/extension/extension_manager.h"

#include <map>

#include "platform/foundation/classes.h"

namespace {

std::mutex g_registry_mu;
// Callers hold g_registry_mu. The map is never destroyed, so it outlives other static objects that
// may still use it at exit.
std::map<std::string, TLExtensionModelFactory>& Registry() {
  static auto* r = new std::map<std::string, TLExtensionModelFactory>();
  return *r;
}

// Hands back a copy, so the factory runs after g_registry_mu is released and may itself register
// classes.
TLExtensionModelFactory Lookup(const std::string& name) {
  std::lock_guard<std::mutex> g(g_registry_mu);
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace

TeluIMLibExtensionManager& TeluIMLibExtensionManager::sharedManager() {
  static auto* m = new TeluIMLibExtensionManager();
  return *m;
}

void TeluIMLibExtensionManager::registerExtensionModelClass(const std::string& className,
                                                            TLExtensionModelFactory initModel) {
  std::lock_guard<std::mutex> g(g_registry_mu);
  Registry()[className] = std::move(initModel);
  plat::foundation::RegisterClassName(className);
}

void TeluIMLibExtensionManager::unregisterExtensionModelClass(const std::string& className) {
  std::lock_guard<std::mutex> g(g_registry_mu);
  Registry().erase(className);
}

void TeluIMLibExtensionManager::loadAllExtensionModels() {
  // Split at commas: for "a,b" the first pass takes "a" and sets b to 2, the second finds no
  // comma, takes "b" and stops. A single name is taken whole in one pass.
  const std::string names = "TLCallExtensionModel";
  size_t b = 0;
  for (;;) {
    size_t e = names.find(',', b);
    std::string name = names.substr(b, e == std::string::npos ? std::string::npos : e - b);
    if (auto initModel = Lookup(name)) {
      if (auto model = initModel()) {
        // Locked just for the append, after the factory has returned. Each load appends again
        // without looking for earlier models.
        std::lock_guard<std::mutex> g(mu_);
        modelList_.push_back(std::move(model));
      }
    }
    if (e == std::string::npos) break;
    b = e + 1;
  }
}

// The copy lets a model call back into the manager during a notification without deadlock, and
// keeps the models alive meanwhile.
std::vector<std::shared_ptr<TLExtensionModel>> TeluIMLibExtensionManager::modelList() const {
  std::lock_guard<std::mutex> g(mu_);
  return modelList_;
}

void TeluIMLibExtensionManager::notifyAppKey(const std::string& appKey) {
  for (const auto& m : modelList()) m->setAppKey(appKey);
}
void TeluIMLibExtensionManager::notifyConfiguration(const std::shared_ptr<TLNaviDataInfo>& configuration) {
  for (const auto& m : modelList()) m->setConfiguration(configuration);
}
void TeluIMLibExtensionManager::notifyCurrentToken(const std::string& token) {
  for (const auto& m : modelList()) m->setCurrentToken(token);
}
void TeluIMLibExtensionManager::notifyUserId(const std::string& userId) {
  for (const auto& m : modelList()) m->setUserId(userId);
}
void TeluIMLibExtensionManager::notifyLogoutEvent() {
  for (const auto& m : modelList()) m->notifyLogoutEvent();
}
bool TeluIMLibExtensionManager::didHoldReceivedMessage(const std::shared_ptr<TLMessage>& message, bool isOffline) {
  // The first model to return true ends the walk; those after it are not asked.
  for (const auto& m : modelList())
    if (m->didHoldReceivedMessage(message, isOffline)) return true;
  return false;
}

void TeluIMLibExtensionManager::resetForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  modelList_.clear();
}
