// User defaults: typed values by key, kept in one JSON file in the sandbox's
// preferences folder. Each change is written at once, atomically (temporary
// file, then rename); a new instance reads what the last one wrote. A file
// that cannot be read counts as empty.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plat::foundation {

class UserDefaults {
 public:
  // The process's standard defaults, in <preferences>/standard.json.
  static UserDefaults& Standard();

  explicit UserDefaults(std::string file_path);

  void SetBool(const std::string& key, bool v) { Set(key, v); }
  void SetInt(const std::string& key, int64_t v) { Set(key, v); }
  void SetDouble(const std::string& key, double v) { Set(key, v); }
  void SetString(const std::string& key, const std::string& v) { Set(key, v); }
  // Dictionaries, arrays and anything else JSON holds.
  void SetObject(const std::string& key, const nlohmann::json& v) { Set(key, v); }
  void Remove(const std::string& key);

  bool GetBool(const std::string& key, bool fallback = false) const;
  int64_t GetInt(const std::string& key, int64_t fallback = 0) const;
  double GetDouble(const std::string& key, double fallback = 0) const;
  std::optional<std::string> GetString(const std::string& key) const;
  nlohmann::json GetObject(const std::string& key) const;  // null when absent
  bool Has(const std::string& key) const;

  const std::string& path() const { return path_; }

 private:
  void Set(const std::string& key, const nlohmann::json& v);
  bool SaveLocked() const;

  std::string path_;
  mutable std::mutex mu_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace plat::foundation
