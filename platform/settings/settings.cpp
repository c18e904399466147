/*
 * Looks a named setting up in two JSON objects, first the overrides made in this process and then
 * the contents of settings.json; the typed getters return the caller's fallback when the value
 * found is missing or of another kind. The file is read on the first lookup and again only on
 * request. One mutex guards both objects, and the typed getters take it through GetJson.
 */
#include "platform/settings/settings.h"

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/settings/sandbox.h"
#include "platform/settings/settings_for_tests.h"

namespace plat::settings {
namespace {

struct State {
  std::mutex mu;
  bool loaded = false;
  nlohmann::json file = nlohmann::json::object();
  nlohmann::json overrides = nlohmann::json::object();
};

State& S() {
  // Allocated once and never deleted, so settings can still be read while static objects are
  // destroyed at exit.
  static State* s = new State;
  return *s;
}

void LoadLocked(State& s) {
  // The caller holds mu. Marking the state loaded even when the file is missing keeps later
  // lookups from trying to open it again.
  s.loaded = true;
  s.file = nlohmann::json::object();
  std::ifstream in(sandbox::Root() + "/settings.json");
  if (!in) return;
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  // A broken settings file counts as empty: every setting keeps its default.
  if (parsed.is_object()) s.file = std::move(parsed);
}

}  // namespace

nlohmann::json GetJson(const std::string& name) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  if (!s.loaded) LoadLocked(s);
  if (auto it = s.overrides.find(name); it != s.overrides.end()) return *it;
  if (auto it = s.file.find(name); it != s.file.end()) return *it;
  return nullptr;
}

std::string GetString(const std::string& name, const std::string& fallback) {
  auto v = GetJson(name);
  return v.is_string() ? v.get<std::string>() : fallback;
}

int64_t GetInt(const std::string& name, int64_t fallback) {
  auto v = GetJson(name);
  if (v.is_number_integer()) return v.get<int64_t>();
  // The cast drops the fraction: 7.9 gives 7 and -7.9 gives -7.
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return fallback;
}

double GetDouble(const std::string& name, double fallback) {
  auto v = GetJson(name);
  return v.is_number() ? v.get<double>() : fallback;
}

bool GetBool(const std::string& name, bool fallback) {
  auto v = GetJson(name);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

void Set(const std::string& name, const nlohmann::json& value) {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  // Null is not stored as an override, so the file's value shows through again.
  if (value.is_null()) s.overrides.erase(name);
  else s.overrides[name] = value;
}

void Reload() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  LoadLocked(s);
}

void ClearOverrides() {
  auto& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.overrides = nlohmann::json::object();
  LoadLocked(s);
}

}  // namespace plat::settings
