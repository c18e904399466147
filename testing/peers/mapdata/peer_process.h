// For tests that run mapdata_peer as a process: the root URL it prints on
// its first line ("... http://127.0.0.1:PORT ..."), empty when absent.
#pragma once

#include <string>

namespace peer_mapdata {

inline std::string RootInFirstLine(const std::string& line) {
  const size_t at = line.find("http://");
  if (at == std::string::npos) return "";
  return line.substr(at, line.find(' ', at) - at);
}

}  // namespace peer_mapdata
