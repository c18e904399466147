/*
 * Answers reachability queries from flags set through the functions below, not by probing the
 * network: one common value and overrides by host. A setter changes the registry under its mutex,
 * collects the watchers whose own answer changed, and announces them after letting the lock go.
 * Each watcher's callback then runs on the queue it is scheduled on, if it has one, and one
 * notification is posted for the whole change, even when no watcher was affected.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/foundation/notification_center.h"

namespace plat::net {
namespace {

// The pointer doesn't own the watcher. It stays valid because the destructor removes the entry
// under the registry's mutex.
struct Entry {
  Reachability* watcher;
  std::optional<Flags> seen;  // what the watcher last saw
};

struct Registry {
  std::mutex mu;
  std::optional<Flags> common = DefaultFlags();
  // An override may itself hold nullopt. For then returns nullopt and doesn't fall back on common,
  // which only a missing key does.
  std::map<std::string, std::optional<Flags>> overrides;
  std::vector<Entry> entries;

  std::optional<Flags> For(const std::string& host) const {
    auto it = overrides.find(host);
    return it != overrides.end() ? it->second : common;
  }
};

// Never destroyed, so a watcher that dies during process exit can still remove its entry.
Registry& R() {
  static auto* r = new Registry;
  return *r;
}

using Change = std::pair<std::shared_ptr<Reachability>, std::optional<Flags>>;

// Under R().mu: the watchers whose flags differ from what they last saw.
std::vector<Change> CollectChanges(Registry& r) {
  std::vector<Change> out;
  for (auto& e : r.entries) {
    const std::optional<Flags> now = r.For(e.watcher->host());
    if (now == e.seen) continue;
    e.seen = now;
    // The lock fails for a watcher already being destroyed. Otherwise the result may become its
    // last owner, so it must not be released under R().mu, which the destructor locks as well.
    if (auto sp = e.watcher->weak_from_this().lock()) out.emplace_back(std::move(sp), now);
  }
  return out;
}

// Call without R().mu held. A null host, used when the change isn't tied to one host, becomes a
// JSON null in the notification.
void Announce(std::vector<Change> changes, const std::string* host) {
  for (auto& [w, flags] : changes) w->Changed(flags);
  foundation::NotificationCenter::Default().Post(kReachabilityChangedNotification, nullptr,
                                                 {{"host", host ? nlohmann::json(*host) : nlohmann::json()}});
}

}  // namespace

Flags DefaultFlags() {
  Flags f;
  f.reachable = true;
  return f;
}

// Held by the watcher and by its queued blocks, so a block that runs after the watcher is gone
// still finds its mutex.
struct Reachability::Shared {
  std::mutex mu;
  Callback callback;
  dispatch::QueuePtr queue;
  uint64_t generation = 0;  // moves on with every unschedule
};

Reachability::Reachability(Kind kind, std::string host)
    : kind_(kind), host_(std::move(host)), shared_(std::make_shared<Shared>()) {}

std::shared_ptr<Reachability> Reachability::Make(Kind kind, std::string host) {
  std::shared_ptr<Reachability> w(new Reachability(kind, std::move(host)));
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  // Starts from the current flags, so a new watcher hears only of later changes.
  r.entries.push_back(Entry{w.get(), r.For(w->host_)});
  return w;
}

Reachability::~Reachability() {
  Unschedule();
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(), [&](const Entry& e) { return e.watcher == this; }),
                  r.entries.end());
}

std::shared_ptr<Reachability> Reachability::ForHostName(const std::string& host) {
  if (host.empty()) return nullptr;
  return Make(Kind::kHostName, host);
}

// Only the IP address counts, not the port. Its text form becomes the host name looked up in the
// overrides. The bytes are copied into the structs because the vector's data need not be aligned
// for them.
std::shared_ptr<Reachability> Reachability::ForAddress(const std::vector<uint8_t>& sockaddr) {
  if (sockaddr.size() < sizeof(sa_family_t)) return nullptr;
  sa_family_t family;
  std::memcpy(&family, sockaddr.data(), sizeof family);
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_INET && sockaddr.size() >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, sockaddr.data(), sizeof in);
    if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return nullptr;
  } else if (family == AF_INET6 && sockaddr.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sockaddr.data(), sizeof in6);
    if (!inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) return nullptr;
  } else {
    return nullptr;
  }
  return Make(Kind::kAddress, text);
}

std::shared_ptr<Reachability> Reachability::ForInternet() { return Make(Kind::kInternet, "0.0.0.0"); }

std::optional<Flags> Reachability::GetFlags() const {
  Registry& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  return r.For(host_);
}

bool Reachability::SetCallback(Callback callback) {
  std::lock_guard<std::mutex> g(shared_->mu);
  shared_->callback = std::move(callback);
  return true;
}

bool Reachability::Schedule(dispatch::QueuePtr queue) {
  if (!queue) return false;
  std::lock_guard<std::mutex> g(shared_->mu);
  // Scheduling again on the same queue succeeds; moving to another needs an Unschedule first.
  if (shared_->queue && shared_->queue != queue) return false;
  shared_->queue = std::move(queue);
  return true;
}

void Reachability::Unschedule() {
  std::lock_guard<std::mutex> g(shared_->mu);
  shared_->queue.reset();
  ++shared_->generation;
}

void Reachability::Changed(const std::optional<Flags>& now) {
  std::lock_guard<std::mutex> g(shared_->mu);
  if (!shared_->queue) return;
  const uint64_t generation = shared_->generation;
  // A block queued at generation 0 does nothing after an Unschedule made it 1, even if the watcher
  // has been scheduled again. The callback is fetched when the block runs, so a replaced one takes
  // effect, and it's called outside the mutex so that it may call back into the watcher.
  shared_->queue->Async([shared = shared_, generation, now] {
    Callback cb;
    {
      std::lock_guard<std::mutex> g(shared->mu);
      if (shared->generation != generation || !shared->queue) return;
      cb = shared->callback;
    }
    if (cb) cb(now);
  });
}

void SetFlags(const std::optional<Flags>& flags) {
  Registry& r = R();
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (r.common == flags) return;
    r.common = flags;
    changes = CollectChanges(r);
  }
  Announce(std::move(changes), nullptr);
}

void SetHostFlags(const std::string& host, const std::optional<Flags>& flags) {
  Registry& r = R();
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> g(r.mu);
    const std::optional<Flags> before = r.For(host);
    // Stored even when the host's answer stays the same, since from now on it shields the host
    // from changes to common.
    r.overrides[host] = flags;
    if (before == flags) return;
    changes = CollectChanges(r);
  }
  Announce(std::move(changes), &host);
}

void ClearHostFlags(const std::string& host) {
  Registry& r = R();
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> g(r.mu);
    const std::optional<Flags> before = r.For(host);
    // Removing an override equal to the common flags changes no answer, so nothing is announced.
    if (r.overrides.erase(host) == 0 || before == r.common) return;
    changes = CollectChanges(r);
  }
  Announce(std::move(changes), &host);
}

void ResetFlags() {
  Registry& r = R();
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> g(r.mu);
    if (r.common == DefaultFlags() && r.overrides.empty()) return;
    r.common = DefaultFlags();
    r.overrides.clear();
    changes = CollectChanges(r);
  }
  Announce(std::move(changes), nullptr);
}

}  // namespace plat::net
