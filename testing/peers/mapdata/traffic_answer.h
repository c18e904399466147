// Writes the traffic tile answer: a 32-byte magic, the format, a kept int16,
// the record count, the record offsets and the records. Fields marked
// "breaks" write what a test asks instead of the right value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer_mapdata {

struct TrafficAnswerDesc {
  std::vector<std::string> records;
  int16_t kept = 0;
  // Breaks.
  std::string magic = "ZENMO";
  std::optional<uint16_t> format;
  std::optional<int16_t> count;
  // Offsets written as given instead of the records' places.
  std::optional<std::vector<int32_t>> offsets;
  // Bytes cut from the end of the answer.
  size_t cut = 0;
};

std::string WriteTrafficAnswer(const TrafficAnswerDesc& desc);

}  // namespace peer_mapdata
