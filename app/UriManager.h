// The script's link module: opens a URL, and a place in a map application
// (the map kit's companion application, then Amap, then the web map page).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/script/script.h"

namespace hejudao {

class UriManager : public plat::script::NativeModule {
 public:
  std::vector<plat::script::Method> methods() override;
  // Opening URLs is the main thread's work.
  bool requiresMainQueue() const override { return true; }

  void openUri(const std::string& text);
  void openMap(const nlohmann::json& place);

  // The three links for a place, escaped, in the order they are tried.
  static std::vector<std::string> MapLinks(const nlohmann::json& place);
};

}  // namespace hejudao
