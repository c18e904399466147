// District answers of large boundaries, as the service writes them: each
// "sgeo" element's "point" lists a start point and then the moves to each
// next one. For the tests and the benchmarks.
#pragma once

#include <string>

namespace searchtest {

struct DistrictShape {
  int outlines = 1;
  long long points = 1000;  // in each outline
  // The moves' digits: 1 moves of -9 to 9 metres, as the service writes a
  // boundary; more, moves of as many digits (a crafted answer whose running
  // sums, and so the reader's texts, grow long).
  int moveDigits = 1;
};

// Values of the answer as the JSON reader counts them: 13 and, for each
// outline, its object, its list and two a point.
inline long long DistrictAnswerValues(const DistrictShape& s) { return 13 + s.outlines * (2 + 2 * s.points); }

inline std::string DistrictAnswerText(const DistrictShape& s) {
  std::string text =
      R"({"result":{"type":2,"error":0},"city_result":{"content":{"city_type":2,"code":131,)"
      R"("cname":"\u5317\u4eac\u5e02","uid":"c131","geo":"1|12950000.00,4830000.00;",)"
      R"("sgeo":{"geo_elements":[)";
  text.reserve(text.size() + static_cast<size_t>(s.outlines) * static_cast<size_t>(s.points) *
                                 static_cast<size_t>(2 * s.moveDigits + 4));
  long long most = 1;
  for (int d = 0; d < s.moveDigits; ++d) most *= 10;
  --most;
  for (int o = 0; o < s.outlines; ++o) {
    text += o == 0 ? R"({"point":[)" : R"(,{"point":[)";
    for (long long i = 0; i < s.points; ++i) {
      if (i > 0) text += ',';
      if (i == 0 && s.moveDigits == 1) {
        text += std::to_string(12950000 + o) + "," + std::to_string(4830000 - o);
      } else if (s.moveDigits == 1) {
        text += std::to_string(i * 7 % 19 - 9) + "," + std::to_string(i * 3 % 19 - 9);
      } else {
        text += std::to_string(most - i % 7) + "," + std::to_string(i % 2 == 0 ? most : -most);
      }
    }
    text += "]}";
  }
  return text + "]}}}}";
}

}  // namespace searchtest
