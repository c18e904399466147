/*
 * Caches one discovery answer in the user defaults as four entries: its XML text, the app key, a
 * digest of the token and a timestamp. Server lookups and the freshness rule read those stored
 * entries again on each call, while getNaviData prefers the parsed copy in memory. saveNavi writes
 * both and then tells the observers. The mutex guards just the parsed copy and the observer list,
 * so clearing the defaults leaves the copy in memory as it was.
 */
#include "messaging/client/discovery/navi_data_manager.h"

#include <algorithm>
#include <cstdio>

#include <openssl/evp.h>

#include "platform/clock/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/user_defaults.h"

namespace {

plat::foundation::UserDefaults& Defaults() { return plat::foundation::UserDefaults::Standard(); }

std::optional<std::string> NonEmpty(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Keeps empty parts and has at least one part: "a:b:c" gives three, a text without a colon gives
// one. Callers tell a host and port pair by a size of 2.
TLServerInfo Split(const std::string& text) {
  TLServerInfo parts;
  size_t b = 0;
  for (;;) {
    size_t e = text.find(':', b);
    parts.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return parts;
}

int64_t NowSeconds() { return plat::Clock::NowMs() / 1000; }
int64_t GmtOffsetSeconds(int64_t unix_seconds) {
  return static_cast<int64_t>(plat::foundation::UtcOffsetMinutes(static_cast<double>(unix_seconds))) * 60;
}

bool IsDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

TLNaviDataManager& TLNaviDataManager::sharedInstance() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static TLNaviDataManager* m = new TLNaviDataManager();
  return *m;
}

std::string TLNaviDataManager::tokenDigest(const std::string& token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High half of the byte first: the 32 bytes of SHA-256 give 64 digits, the length IsDigest
    // asks for.
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::optional<TLServerInfo> TLNaviDataManager::getNaviServerInfo(const std::string& kind, const std::string& xml) {
  if (xml.empty()) return std::nullopt;
  // Other kinds are turned away before the XML is parsed, so below this line a kind that is not
  // "cmp" means "upload".
  if (kind != "cmp" && kind != "upload") return std::nullopt;
  auto info = TLNaviDataInfo::decodeWithXmlString(xml);
  const std::string& text = kind == "cmp" ? info->server : info->uploadServer;
  if (text.empty()) return std::nullopt;
  return Split(text);
}

std::optional<TLServerInfo> TLNaviDataManager::getNaviServerInfo(const std::string& kind) {
  auto xml = Defaults().GetString(kTLNaviXmlKey);
  return getNaviServerInfo(kind, xml.value_or(""));
}

bool TLNaviDataManager::isServerAvailable(const std::string& kind) {
  auto info = getNaviServerInfo(kind);
  return info && info->size() == 2;
}

bool TLNaviDataManager::saveNavi(const std::string& xml, const std::shared_ptr<TLNaviDataInfo>& navi,
                                 const std::string& key, const std::string& token) {
  auto fresh = getNaviServerInfo("cmp", xml);
  // Must be read before the new XML is written below, or the answer would be compared with itself
  // and never count as changed.
  auto stored = getNaviServerInfo("cmp");
  bool changed = !stored || fresh != stored;
  auto& d = Defaults();
  d.SetString(kTLNaviXmlKey, xml);
  d.SetString(kTLNaviAppKeyKey, key);
  d.SetString(kTLNaviTokenKey, tokenDigest(token));
  int64_t now = NowSeconds();
  // The stored value is the current time minus the local UTC offset. At 1700000000 with an offset
  // of 480 minutes it is 1700000000 - 28800 = 1699971200. isNaviDataFresh takes the same offset
  // into account.
  d.SetInt(kTLNaviTimestampKey, now - GmtOffsetSeconds(now));
  std::vector<std::shared_ptr<TLNaviObserver>> observers;
  {
    std::lock_guard<std::mutex> g(mu_);
    naviData_ = navi;
    // Copied so that the calls run without the lock: an observer may add or remove observers or
    // call getNaviData without blocking on mu_.
    observers = observerArray_;
  }
  for (const auto& o : observers) o->OnNaviDataRefresh(navi);
  return changed;
}

void TLNaviDataManager::setNaviDataOverTime() {
  int64_t ts = getNaviTimestamp();
  // Smaller timestamps stay as they are, so the result is never negative; exactly 7200 becomes 0,
  // which the freshness rule reads as no timestamp.
  if (ts >= kTLNaviMaxAgeSeconds) Defaults().SetInt(kTLNaviTimestampKey, ts - kTLNaviMaxAgeSeconds);
}

void TLNaviDataManager::clearNaviData() {
  auto& d = Defaults();
  for (const char* k : {kTLNaviXmlKey, kTLNaviAppKeyKey, kTLNaviTokenKey, kTLNaviTimestampKey}) d.Remove(k);
}

std::shared_ptr<TLNaviDataInfo> TLNaviDataManager::getNaviData() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (naviData_) return naviData_;
  }
  auto xml = Defaults().GetString(kTLNaviXmlKey);
  if (!xml || xml->empty()) return nullptr;
  auto parsed = TLNaviDataInfo::decodeWithXmlString(*xml);
  std::lock_guard<std::mutex> g(mu_);
  // Parsing ran without the lock, so another caller may have set the answer meanwhile. The one
  // already there wins, and both callers share one object.
  if (!naviData_) naviData_ = parsed;
  return naviData_;
}

std::optional<std::string> TLNaviDataManager::getNaviKey() { return NonEmpty(Defaults().GetString(kTLNaviAppKeyKey)); }
std::optional<std::string> TLNaviDataManager::getNaviToken() { return NonEmpty(Defaults().GetString(kTLNaviTokenKey)); }
int64_t TLNaviDataManager::getNaviTimestamp() { return Defaults().GetInt(kTLNaviTimestampKey, 0); }

bool TLNaviDataManager::isNaviToken(const std::string& token) {
  auto stored = getNaviToken();
  return stored && IsDigest(*stored) && *stored == tokenDigest(token);
}

bool TLNaviDataManager::isNaviDataFresh(const std::string& appKey, const std::string& token) {
  if (!getNaviServerInfo("cmp")) return false;
  int64_t ts = getNaviTimestamp();
  auto key = getNaviKey();
  if (ts == 0 || !key || !getNaviToken()) return false;
  int64_t now = NowSeconds();
  // With 1699971200 stored and an offset of 28800, a clock of 1700007200 gives an age of 7200,
  // still fresh; one second more is stale.
  if (now - ts - GmtOffsetSeconds(now) > kTLNaviMaxAgeSeconds) return false;
  return *key == appKey && isNaviToken(token);
}

void TLNaviDataManager::addNaviObserver(std::shared_ptr<TLNaviObserver> observer) {
  // A null entry would be dereferenced when saveNavi tells the observers.
  if (!observer) return;
  std::lock_guard<std::mutex> g(mu_);
  observerArray_.push_back(std::move(observer));
}

void TLNaviDataManager::removeNaviObserver(const std::shared_ptr<TLNaviObserver>& observer) {
  std::lock_guard<std::mutex> g(mu_);
  observerArray_.erase(std::remove(observerArray_.begin(), observerArray_.end(), observer), observerArray_.end());
}

void TLNaviDataManager::resetForTesting() {
  std::lock_guard<std::mutex> g(mu_);
  naviData_.reset();
  observerArray_.clear();
}
