// The cached discovery answer: kept in the standard user defaults for one app
// key and token, parsed in memory, announced to observers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/discovery/navi_data_info.h"

inline constexpr char kTLNaviXmlKey[] = "TL_NAVIDATAINFO_XML";
inline constexpr char kTLNaviAppKeyKey[] = "TL_NAVIDATAINFO_KEY";
inline constexpr char kTLNaviTokenKey[] = "TL_NAVIDATAINFO_TOKEN";
inline constexpr char kTLNaviTimestampKey[] = "TL_NAVIDATAINFO_TIMESTAMP";
inline constexpr int64_t kTLNaviMaxAgeSeconds = 7200;

class TLNaviObserver {
 public:
  virtual ~TLNaviObserver() = default;
  virtual void OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) = 0;
};

using TLServerInfo = std::vector<std::string>;  // [host, port] when available

class TLNaviDataManager {
 public:
  static TLNaviDataManager& sharedInstance();

  // Stores the answer, tells the observers (outside the lock, in order) and
  // returns whether the "cmp" server changed.
  bool saveNavi(const std::string& xml, const std::shared_ptr<TLNaviDataInfo>& navi, const std::string& key,
                const std::string& token);
  void setNaviDataOverTime();
  void clearNaviData();
  std::shared_ptr<TLNaviDataInfo> getNaviData();

  bool isServerAvailable(const std::string& kind);
  std::optional<TLServerInfo> getNaviServerInfo(const std::string& kind);
  static std::optional<TLServerInfo> getNaviServerInfo(const std::string& kind, const std::string& xml);

  std::optional<std::string> getNaviKey();
  // The stored digest of the token (the token itself is never stored).
  std::optional<std::string> getNaviToken();
  int64_t getNaviTimestamp();

  // Whether the cache belongs to token: the one comparison of tokens, by
  // digest. A stored value that is not a digest of this form never matches.
  bool isNaviToken(const std::string& token);
  // The freshness rule: the cache gives a "cmp" server, was saved for this
  // key and token and is at most 7200 s old.
  bool isNaviDataFresh(const std::string& appKey, const std::string& token);
  // SHA-256 of the token's bytes, 64 lower-case hexadecimal digits.
  static std::string tokenDigest(const std::string& token);

  void addNaviObserver(std::shared_ptr<TLNaviObserver> observer);
  void removeNaviObserver(const std::shared_ptr<TLNaviObserver>& observer);

  // Forgets the answer in memory and the observers (tests).
  void resetForTesting();

 private:
  std::mutex mu_;
  std::shared_ptr<TLNaviDataInfo> naviData_;
  std::vector<std::shared_ptr<TLNaviObserver>> observerArray_;
};
