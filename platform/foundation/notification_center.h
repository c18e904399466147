// Notifications posted by name, delivered on the posting thread to every
// observer of that name (and of that sender, when the observer named one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plat::foundation {

struct Notification {
  std::string name;
  const void* sender = nullptr;
  nlohmann::json user_info;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& Default();

  // Observes name (every name when empty) from sender (every sender when
  // null). The token removes the observer.
  Token AddObserver(const std::string& name, const void* sender, Handler handler);
  void RemoveObserver(Token token);

  void Post(const std::string& name, const void* sender = nullptr,
            const nlohmann::json& user_info = nullptr);

 private:
  struct Entry {
    Token token;
    std::string name;
    const void* sender;
    Handler handler;
    bool removed = false;  // guarded by mu_
  };
  std::mutex mu_;
  Token next_ = 1;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace plat::foundation
