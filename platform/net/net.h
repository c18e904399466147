// Network reachability: watchers for a host name, a socket address or the
// internet (the zero IPv4 address). The machine's link is what a host or a
// test says it is: SetFlags for every watcher, SetHostFlags for one host
// (a host name, or the numeric text of an address). A change of the flags a
// watcher sees calls its callback once on the queue it is scheduled on and
// posts one kReachabilityChangedNotification; the same flags again do
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace plat::net {

// The nine flags of a link, in the order a log line shows them.
struct Flags {
  bool cellular = false;
  bool reachable = false;
  bool transient_connection = false;
  bool connection_required = false;
  bool connection_on_traffic = false;
  bool intervention_required = false;
  bool connection_on_demand = false;
  bool local_address = false;
  bool direct = false;

  bool operator==(const Flags&) const = default;
};

// Flags of a usable non-cellular link: what watchers see until a host says
// otherwise.
Flags DefaultFlags();

// Posted on the default notification centre (on the thread that set the
// flags) once per change; user_info {"host": the host's text or null for all}.
inline constexpr char kReachabilityChangedNotification[] = "plat.net.ReachabilityChanged";

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  enum class Kind { kHostName, kAddress, kInternet };
  // Flags or none when they cannot be read.
  using Callback = std::function<void(const std::optional<Flags>&)>;

  // None for an empty name.
  static std::shared_ptr<Reachability> ForHostName(const std::string& host);
  // A socket address as bytes (IPv4: 16 bytes, family 2; IPv6: 28 bytes,
  // family 10). None when the bytes are no such address.
  static std::shared_ptr<Reachability> ForAddress(const std::vector<uint8_t>& sockaddr);
  // The zero IPv4 address.
  static std::shared_ptr<Reachability> ForInternet();
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  Kind kind() const { return kind_; }
  // The host name, or the numeric text of the address ("0.0.0.0" for the
  // internet watcher).
  const std::string& host() const { return host_; }

  // The flags now, or none when they cannot be read.
  std::optional<Flags> GetFlags() const;

  // Replaces the callback (empty removes it). Always true.
  bool SetCallback(Callback callback);
  // Delivers changes on queue from now on. False when already scheduled on
  // another queue.
  bool Schedule(dispatch::QueuePtr queue);
  // No callback starts after this returns, also none already queued.
  void Unschedule();

  // Used by the flag setters.
  void Changed(const std::optional<Flags>& now);

 private:
  struct Shared;
  Reachability(Kind kind, std::string host);
  static std::shared_ptr<Reachability> Make(Kind kind, std::string host);

  const Kind kind_;
  const std::string host_;
  std::shared_ptr<Shared> shared_;
};

// Host side. Sets the flags of every watcher without a host override (none:
// the flags cannot be read).
void SetFlags(const std::optional<Flags>& flags);
// Overrides the flags of one host; ClearHostFlags returns it to the common
// flags.
void SetHostFlags(const std::string& host, const std::optional<Flags>& flags);
void ClearHostFlags(const std::string& host);
// Back to the start: DefaultFlags for every watcher and no host overrides.
// Watchers whose flags change hear it as from SetFlags.
void ResetFlags();

}  // namespace plat::net
