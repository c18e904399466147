/*
 * Serves bundle paths, the identifier, Info.plist and localised texts, all from the resource
 * folder and the settings. Lookups don't fail: a missing file, key or wrong type falls back to an
 * empty object, a default or the key itself.
 */
#include "platform/foundation/bundle.h"

#include <map>
#include <mutex>
#include <optional>

#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/settings.h"

namespace plat::foundation {

std::string MainBundle::Path() { return BundleResourceDir(); }

std::string MainBundle::ResourcePath() { return BundleResourceDir(); }

nlohmann::json MainBundle::InfoDictionary() {
  std::optional<nlohmann::json> info = plist::ReadFile(Path() + "/Info.plist");
  if (!info || !info->is_object()) return nlohmann::json::object();
  return *info;
}

std::string MainBundle::Identifier() { return settings::GetString("device.bundle_id", "com.hejudao.app"); }

std::string MainBundle::LocalizedString(const std::string& key, const std::string& table) {
  static std::mutex mu;
  static std::map<std::string, nlohmann::json> tables;
  // Keyed by the file: a sandbox moved elsewhere has tables of its own.
  const std::string file = Path() + "/" + (table.empty() ? "Localizable" : table) + ".strings";
  std::lock_guard<std::mutex> lock(mu);
  auto it = tables.find(file);
  // An unreadable or non-dictionary file is stored as an empty object, so it too is read once and
  // its keys come back unchanged. The lock is held across the read, so two threads can't load the
  // same table twice.
  if (it == tables.end()) {
    auto read = plist::ReadFile(file);
    it = tables.emplace(file, read && read->is_object() ? *read : nlohmann::json::object()).first;
  }
  auto found = it->second.find(key);
  return found != it->second.end() && found->is_string() ? found->get<std::string>() : key;
}

}  // namespace plat::foundation
