/*
 * Translates incoming codes into statuses and keeps the process-wide status and its receivers.
 * Reporting and storing are separate steps: reportStatus passes on its argument without storing
 * it, while notifyWatchKit sends the stored value, so a new status has to be stored before the
 * watch can hear it.
 */
#include "messaging/client/status/connection_status.h"

#include <cstdio>

// Codes and statuses are numbered differently: code 0 gives status 1, while status 0 means
// connected. Do not map a status twice, as 1 (unavailable) would come out as 5 (WiFi).
TLConnectionStatus connectionStatusForCode(int64_t code) {
  switch (code) {
    case 0: return TLConnectionStatusNetworkUnavailable;
    case 1: return TLConnectionStatusWiFi;
    case 2: return TLConnectionStatusCellular;
    case 31010: return TLConnectionStatusKickedOffline;
    default: return TLConnectionStatusUnknown;
  }
}

TLConnectionStatusReporter& TLConnectionStatusReporter::shared() {
  // Not deleted, so code that runs during process exit can still use it.
  static TLConnectionStatusReporter* r = new TLConnectionStatusReporter();
  return *r;
}

// A refused status leaves the old one in place: after 0, storing 5 returns false and 0 remains.
bool TLConnectionStatusReporter::storeStatus(TLConnectionStatus status) {
  switch (status) {
    case TLConnectionStatusNetworkUnavailable:
    case TLConnectionStatusCellular:
    case TLConnectionStatusWiFi:
    case TLConnectionStatusTokenIncorrect:
      return false;
    default:
      last_.store(status);
      return true;
  }
}

void TLConnectionStatusReporter::setConnectionStatusDelegate(
    std::shared_ptr<TLConnectionStatusChangeDelegate> delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLConnectionStatusChangeDelegate> TLConnectionStatusReporter::connectionStatusDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return delegate_;
}

void TLConnectionStatusReporter::setWatchKitStatusDelegate(std::shared_ptr<TLWatchKitStatusDelegate> delegate) {
  std::lock_guard<std::mutex> g(mu_);
  watch_ = std::move(delegate);
}

std::shared_ptr<TLWatchKitStatusDelegate> TLConnectionStatusReporter::watchKitStatusDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return watch_;
}

void TLConnectionStatusReporter::reportStatus(TLConnectionStatus status) {
  std::fprintf(stderr, "onConnectionStatusChanged: %lld\n", static_cast<long long>(status));
  // Called outside the lock, so that a delegate may set delegates again.
  if (auto d = connectionStatusDelegate()) d->onConnectionStatusChanged(status);
}

void TLConnectionStatusReporter::notifyWatchKit() {
  // The copied pointer keeps the observer alive during the call, even if another thread replaces
  // it.
  auto w = watchKitStatusDelegate();
  if (w && w->respondsToNotifyWatchKitConnectionStatusChanged())
    w->notifyWatchKitConnectionStatusChanged(last_.load());
}

void TLConnectionStatusReporter::reset() {
  last_.store(TLConnectionStatusUnconnected);
  background_suspended_.store(false);
  std::lock_guard<std::mutex> g(mu_);
  delegate_.reset();
  watch_.reset();
}
