// Named settings. Every value has its default in the code that asks for it;
// a host overrides it in "settings.json" at the sandbox root, a test with Set.
// Values read here may be secrets: nothing in this module logs them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace plat::settings {

std::string GetString(const std::string& name, const std::string& fallback);
int64_t GetInt(const std::string& name, int64_t fallback);
double GetDouble(const std::string& name, double fallback);
bool GetBool(const std::string& name, bool fallback);
// The raw value, or null when the setting is not given.
nlohmann::json GetJson(const std::string& name);

// Overrides a setting in this process (null removes the override).
void Set(const std::string& name, const nlohmann::json& value);
// Reads settings.json again (after the sandbox root changed, say).
void Reload();
// Drops every override made with Set and reads settings.json again: the
// settings a fresh process has. For test binaries that run many cases in one
// process.
void ResetForTesting();

}  // namespace plat::settings
