/*
 * Keeps settings as one JSON object in memory and mirrors it to a file. The constructor loads the
 * file, getters answer from memory, and a change rewrites the whole file before the call returns.
 * One mutex guards the values, including during the write, so saves happen in the order of the
 * changes.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/settings/sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/foundation/paths.h"

namespace plat::foundation {

// Created on first use and never deleted, so it stays usable while other statics are destroyed at
// exit.
UserDefaults& UserDefaults::Standard() {
  static auto* d = new UserDefaults(PreferencesDir() + "/standard.json");
  return *d;
}

UserDefaults::UserDefaults(std::string file_path) : path_(std::move(file_path)) {
  std::ifstream in(path_);
  if (!in) return;
  // With exceptions off, broken text gives a discarded value, which is not an object and so leaves
  // values_ as it was.
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) values_ = std::move(parsed);
}

void UserDefaults::Set(const std::string& key, const nlohmann::json& v) {
  std::lock_guard<std::mutex> g(mu_);
  values_[key] = v;
  SaveLocked();
}

void UserDefaults::Remove(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  // Removing a key that is not there does not touch the file.
  if (values_.erase(key)) SaveLocked();
}

// The caller must hold mu_. Bytes that are not valid UTF-8 are written as replacement characters,
// since dump would otherwise throw.
bool UserDefaults::SaveLocked() const {
  std::string text = values_.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  return sandbox::WriteFileAtomically(path_, text);
}

bool UserDefaults::GetBool(const std::string& key, bool fallback) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

// Fractions are cut toward zero (2.9 gives 2) and booleans count as 1 or 0; texts and other kinds
// give the fallback.
int64_t UserDefaults::GetInt(const std::string& key, int64_t fallback) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return fallback;
}

double UserDefaults::GetDouble(const std::string& key, double fallback) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  // A stored boolean gives the fallback here, unlike in GetInt.
  if (it == values_.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

std::optional<std::string> UserDefaults::GetString(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Returns a copy of the value whatever its kind, and null when the key is missing; use Has to tell
// that from a stored null.
nlohmann::json UserDefaults::GetObject(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? nlohmann::json() : *it;
}

bool UserDefaults::Has(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  return values_.contains(key);
}

}  // namespace plat::foundation
