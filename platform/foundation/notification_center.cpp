/*
 * Keeps a list of observers behind one mutex and delivers a post in two steps: matching entries
 * are picked under the lock, then their handlers run one by one without it. Handlers may therefore
 * add, remove or post themselves. An observer added during a post waits for the next one.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>

namespace plat::foundation {

NotificationCenter& NotificationCenter::Default() {
  static auto* c = new NotificationCenter;
  return *c;
}

NotificationCenter::Token NotificationCenter::AddObserver(const std::string& name, const void* sender,
                                                          Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  auto e = std::make_shared<Entry>(Entry{next_++, name, sender, std::move(handler)});
  entries_.push_back(e);
  return e->token;
}

void NotificationCenter::RemoveObserver(Token token) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void NotificationCenter::Post(const std::string& name, const void* sender, const nlohmann::json& user_info) {
  // Shared ownership keeps an entry and its handler alive here even when RemoveObserver erases it
  // from the list while the handler runs.
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : entries_) {
      if ((e->name.empty() || e->name == name) && (!e->sender || e->sender == sender)) targets.push_back(e);
    }
  }
  Notification n{name, sender, user_info};
  for (auto& e : targets) {
    // An observer removed by an earlier handler of this same post is skipped.
    {
      std::lock_guard<std::mutex> g(mu_);
      if (e->removed) continue;
    }
    e->handler(n);
  }
}

}  // namespace plat::foundation
