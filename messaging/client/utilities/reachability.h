// Watches whether the network can be reached and over which kind of link;
// posts kTLNetworkReachabilityChangedNotification on every change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/net.h"

inline constexpr char kTLNetworkReachabilityChangedNotification[] = "kTLNetworkReachabilityChangedNotification";

// 0 not reachable, 1 reachable over another link (Wi-Fi), 2 over cellular.
using TLNetworkStatus = int64_t;
inline constexpr TLNetworkStatus TLNotReachable = 0;
inline constexpr TLNetworkStatus TLReachableViaWiFi = 1;
inline constexpr TLNetworkStatus TLReachableViaWWAN = 2;

class TLReachability : public std::enable_shared_from_this<TLReachability> {
 public:
  static std::shared_ptr<TLReachability> reachabilityWithHostName(const std::string& host);
  // A socket address as bytes (16 bytes of family 2, or 28 of family 10).
  static std::shared_ptr<TLReachability> reachabilityWithAddress(const std::vector<uint8_t>& address);
  // The zero IPv4 address.
  static std::shared_ptr<TLReachability> reachabilityForInternetConnection();
  ~TLReachability();

  // Changes post the notification, with this watcher as sender, on the main
  // queue. True when the callback and the schedule both took.
  bool startNotifier();
  void stopNotifier();

  TLNetworkStatus currentReachabilityStatus() const;
  bool connectionRequired() const;
  static TLNetworkStatus networkStatusForFlags(const plat::net::Flags& flags);

  explicit TLReachability(std::shared_ptr<plat::net::Reachability> ref);

 private:
  std::shared_ptr<plat::net::Reachability> ref_;
};
