/*
 * Turns the platform's network flags into one of three statuses and signals when they change. The
 * factories pass on a null handle as a null watcher, so a caller must test what it gets. A change
 * reaches observers as a bare notification: the new flags are not passed along, and an observer
 * asks the watcher for its current status.
 */
#include "messaging/client/utilities/reachability.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {
std::shared_ptr<TLReachability> Wrap(std::shared_ptr<plat::net::Reachability> ref) {
  if (!ref) return nullptr;
  return std::make_shared<TLReachability>(std::move(ref));
}
}  // namespace

TLReachability::TLReachability(std::shared_ptr<plat::net::Reachability> ref) : ref_(std::move(ref)) {}

TLReachability::~TLReachability() { stopNotifier(); }

std::shared_ptr<TLReachability> TLReachability::reachabilityWithHostName(const std::string& host) {
  return Wrap(plat::net::Reachability::ForHostName(host));
}

std::shared_ptr<TLReachability> TLReachability::reachabilityWithAddress(const std::vector<uint8_t>& address) {
  return Wrap(plat::net::Reachability::ForAddress(address));
}

std::shared_ptr<TLReachability> TLReachability::reachabilityForInternetConnection() {
  return Wrap(plat::net::Reachability::ForInternet());
}

bool TLReachability::startNotifier() {
  // Weak, because the callback is handed to ref_, which this object owns, and a strong pointer
  // there could keep the watcher alive in a cycle. The watcher must belong to a shared_ptr, or
  // nothing is posted.
  std::weak_ptr<TLReachability> weak = weak_from_this();
  const void* sender = this;
  bool callback = ref_->SetCallback([weak, sender](const std::optional<plat::net::Flags>&) {
    if (weak.lock()) {
      plat::foundation::NotificationCenter::Default().Post(kTLNetworkReachabilityChangedNotification, sender);
    }
  });
  bool scheduled = ref_->Schedule(plat::dispatch::Main());
  return callback && scheduled;
}

void TLReachability::stopNotifier() { ref_->Unschedule(); }

TLNetworkStatus TLReachability::currentReachabilityStatus() const {
  auto flags = ref_->GetFlags();
  return flags ? networkStatusForFlags(*flags) : TLNotReachable;
}

bool TLReachability::connectionRequired() const {
  auto flags = ref_->GetFlags();
  return flags && flags->connection_required;
}

TLNetworkStatus TLReachability::networkStatusForFlags(const plat::net::Flags& f) {
  std::fprintf(stderr, "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n", f.cellular ? 'W' : '-',
               f.reachable ? 'R' : '-', f.transient_connection ? 't' : '-', f.connection_required ? 'c' : '-',
               f.connection_on_traffic ? 'C' : '-', f.intervention_required ? 'i' : '-',
               f.connection_on_demand ? 'D' : '-', f.local_address ? 'l' : '-', f.direct ? 'd' : '-',
               "networkStatusForFlags");
  if (!f.reachable) return TLNotReachable;
  // Tested before connection_required, so a cellular link gives 2 even with a connection pending.
  if (f.cellular) return TLReachableViaWWAN;
  if (!f.connection_required) return TLReachableViaWiFi;
  // A pending connection counts when it comes up by itself: on demand gives 1, but on demand with
  // intervention required gives 0.
  if ((f.connection_on_demand || f.connection_on_traffic) && !f.intervention_required) return TLReachableViaWiFi;
  return TLNotReachable;
}
