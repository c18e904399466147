/*
 * Lays out a traffic tile answer as little-endian bytes, header first, then the offset table and
 * the records, with each field taken from the description or worked out where it is unset.
 */
#include "testing/peers/mapdata/traffic_answer.h"

#include <algorithm>

namespace peer_mapdata {
namespace {

void AnswerPut16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void AnswerPut32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string WriteTrafficAnswer(const TrafficAnswerDesc& d) {
  std::string s(32, '\0');
  // A shorter magic stays padded with zeros; a longer one is cut at 32 bytes.
  std::copy_n(d.magic.begin(), std::min<size_t>(d.magic.size(), 32), s.begin());
  AnswerPut16(s, d.format.value_or(13));
  AnswerPut16(s, static_cast<uint16_t>(d.kept));
  AnswerPut16(s, static_cast<uint16_t>(d.count.value_or(static_cast<int16_t>(d.records.size()))));
  if (d.offsets) {
    for (int32_t o : *d.offsets) AnswerPut32(s, static_cast<uint32_t>(o));
  } else {
    // 38 is the 32-byte magic plus three 16-bit fields. Two records of 10 and 20 bytes start at 46
    // and 56.
    uint32_t at = static_cast<uint32_t>(38 + 4 * d.records.size());
    for (const std::string& r : d.records) {
      AnswerPut32(s, at);
      at += static_cast<uint32_t>(r.size());
    }
  }
  for (const std::string& r : d.records) s += r;
  s.resize(s.size() - std::min(s.size(), d.cut));
  return s;
}

}  // namespace peer_mapdata
