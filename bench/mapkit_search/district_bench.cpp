// A district bundle of 10 outlines of 5,000 points (and of 500, to show the
// time grows with the points, not their square) read by the public district
// search, beside the bare conversions of the same points printed with
// "%.0f" into one reserved string. Ratios from one run (items per second).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "mapkit/app/map/searchapi/ZMKDistrictSearch.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

constexpr int kDistrictParts = 10;

std::vector<std::vector<std::pair<double, double>>> DistrictPoints(int perPart) {
  std::vector<std::vector<std::pair<double, double>>> parts(kDistrictParts);
  for (int p = 0; p < kDistrictParts; ++p)
    for (int i = 0; i < perPart; ++i) parts[p].push_back({12950000.0 + p * 1000 + i * 3.5, 4830000.0 + i * 2.25});
  return parts;
}

std::string DistrictBundleText(int perPart) {
  nlohmann::json lines = nlohmann::json::array();
  for (const auto& part : DistrictPoints(perPart)) {
    std::string text;
    for (const auto& [x, y] : part) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%.2f,%.2f", text.empty() ? "" : ",", x, y);
      text += buf;
    }
    lines.push_back(text);
  }
  return nlohmann::json({{"result_type", 10}, {"city_name", "北京市"}, {"polylines_isgeo", 0}, {"polylines", lines}})
      .dump();
}

void BM_DistrictParse(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  const int perPart = static_cast<int>(state.range(0));
  const std::string text = DistrictBundleText(perPart);
  int64_t read = 0;
  for (auto _ : state) {
    auto result = std::make_shared<ZMKDistrictResult>();
    if (HJ_TIMED(ZMKDistrictSearch::parseDistrictResult(text, result)) && result->paths().size() == kDistrictParts) ++read;
    benchmark::DoNotOptimize(result);
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("not read");
  state.SetItemsProcessed(state.iterations() * kDistrictParts * perPart);
}
BENCHMARK(BM_DistrictParse)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The text of one point converted as the district search converts it.
std::string ConvertedPointText(double x, double y) {
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
  const ZMKMapPoint mp = ZMKMapPointFromCoordinate(CLLocationCoordinate2D{ll.y, ll.x});
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f;", mp.x, mp.y);
  return buf;
}

void BM_DistrictBareConversions(benchmark::State& state) {
  const int perPart = static_cast<int>(state.range(0));
  const auto parts = DistrictPoints(perPart);
  const std::string last = ConvertedPointText(parts.back().back().first, parts.back().back().second);
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.reserve(static_cast<size_t>(kDistrictParts) * perPart * 20);
    for (const auto& part : parts) {
      for (const auto& [x, y] : part) {
        const _zenmo_vi::_VDPoint ll = HJ_TIMED(_zenmo_vi::CoordMCToLL(x, y));
        const ZMKMapPoint mp = HJ_TIMED(ZMKMapPointFromCoordinate(CLLocationCoordinate2D{ll.y, ll.x}));
        char buf[96];
        const int n = std::snprintf(buf, sizeof buf, "%.0f,%.0f;", mp.x, mp.y);
        out.append(buf, static_cast<size_t>(n));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Every point converted, the last as the district search converts it.
  if (std::count(out.begin(), out.end(), ';') != static_cast<long>(kDistrictParts) * perPart ||
      out.size() < last.size() || out.compare(out.size() - last.size(), last.size(), last) != 0) {
    state.SkipWithError("not every point was converted");
  }
  state.SetItemsProcessed(state.iterations() * kDistrictParts * perPart);
}
BENCHMARK(BM_DistrictBareConversions)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
