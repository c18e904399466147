// The parsed answer of server discovery.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class TLNaviDataInfo {
 public:
  bool isSuccess = false;
  int64_t responseCode = 0;
  std::string server;
  std::string uploadServer;
  std::optional<nlohmann::json> voipCallInfoList;  // an array, or none
  bool isOpenLocation = false;
  nlohmann::json locationSupportConversationTypes;  // as the answer gives it; null when absent
  int64_t locationMaxParticipant = 0;
  int64_t locationRefreshInterval = 0;
  int64_t locationDistanceFilter = 0;

  // Never none: an answer that cannot be read gives an unsuccessful one.
  static std::shared_ptr<TLNaviDataInfo> decodeWithXmlString(const std::string& xml);
  // Live-location and VoIP settings from their JSON texts.
  static void parserLocation(const std::string& json, TLNaviDataInfo& info);
  static void parserVoIPConfig(const std::string& json, TLNaviDataInfo& info);
};

namespace tlnavi {
// The fallback scans of an answer that is no well-formed XML, in bounded
// stack. Each returns the text between the tags of the first match, or none.
// "<server>" a dotted IPv4 address ":" digits "</server>":
std::optional<std::string> ScanIPv4Server(const std::string& text);
// open ".*?" close (the shortest text after the first open):
std::optional<std::string> ScanLazy(const std::string& text, const std::string& open, const std::string& close);
}  // namespace tlnavi
