// A district bundle of 10 outlines of 5,000 points (and of 500, to show the
// time grows with the points, not their square) read by the public district
// search, beside the bare conversions of the same points printed with
// "%.0f" into one reserved string. Ratios from one run (items per second).
// And the peak memory of the district path on the largest answers it takes
// and on its costliest shapes: the answer through the search control's
// Update, the bridge's text and the public district search.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/mapkit_search/search_components.h"
#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/search/tests/district_shapes.h"
#include "mapkit/app/map/searchapi/ZMKDistrictSearch.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/common_tool_service.h"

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

// ---- peak memory of the district path ----

// What the public district search hands its delegate.
class DistrictOutcome : public ZMKDistrictSearchDelegate {
 public:
  bool respondsToOnGetDistrictResult() const override { return true; }
  void onGetDistrictResult(const std::shared_ptr<ZMKDistrictSearch>&, const std::shared_ptr<ZMKDistrictResult>& r,
                           ZMKSearchResultCode code) override {
    ++calls;
    last = code;
    paths = r != nullptr ? static_cast<long long>(r->paths().size()) : -1;
    points = 0;
    if (r != nullptr)
      for (const std::string& p : r->paths()) points += 1 + std::count(p.begin(), p.end(), ';');
  }
  int calls = 0;
  int last = -1;
  long long paths = -1;
  long long points = 0;
};

// A Searcher whose control is fed the answers (the network is off: a
// request only sets what the control expects), with the public district
// search among its observers.
struct DistrictPath {
  std::unique_ptr<Searcher> searcher;
  std::shared_ptr<ZMKDistrictSearch> search;
  std::shared_ptr<DistrictOutcome> outcome = std::make_shared<DistrictOutcome>();
  DistrictPath() {
    searchbench::RegisterSearchComponents();
    plat::settings::Set("mapkit.host.search_api", "http://127.0.0.1:9");
    searcher = std::make_unique<Searcher>();
    searcher->init();
    search = ZMKDistrictSearch::create();
    if (search != nullptr) {
      search->setDelegate(outcome);
      searcher->addObserver(search);
    }
  }
  ~DistrictPath() {
    searcher.reset();
    search.reset();
    plat::dispatch::RunUntilIdle();
  }
  CSearchControl* Control() const { return static_cast<CSearchControl*>(searcher->search()); }
  void Feed(const std::string& body) { searchbench::FeedMainAnswer(Control(), body); }
};

constexpr size_t kDistrictAnswerCap = 16u << 20;

// The follow-up answer of a district request whose answer had no boundary:
// one geometry text.
std::string GeometryAnswer(const std::string& geo) {
  return nlohmann::json({{"result", {{"type", 10}, {"error", 0}}}, {"content", {{"geo", geo}, {"uid", "c131"}}}}).dump();
}

// The district answer without boundary that asks for the follow-up.
std::string NoBoundaryAnswer(const std::string& name) {
  return nlohmann::json({{"result", {{"type", 2}, {"error", 0}}},
                         {"city_result", {{"content", {{"code", 16}, {"cname", name}, {"uid", "c131"}}}}}})
      .dump(-1, ' ', true);
}

// Geometry parts of `per` points each, as many as fill about `bytes`.
std::string GeometryText(size_t bytes, int per) {
  const size_t partBytes = 14 + 8 * static_cast<size_t>(per - 1);
  std::vector<std::vector<std::pair<int32_t, int32_t>>> parts((bytes - 64) / partBytes);
  for (size_t i = 0; i < parts.size(); ++i)
    for (int k = 0; k < per; ++k)
      parts[i].push_back({1294000000 + static_cast<int32_t>(i % 1000) * 100 + k * 7, 482000000 + k * 5});
  return peer_mapdata::GeoShapeText(parts);
}

struct DistrictCase {
  const char* name;
  // The answers of the request: a follow-up's first answer, then the one
  // measured.
  std::string first;
  std::string answer;
  bool read;       // read, or refused
  long long paths;
  long long points;
};

DistrictCase MakeDistrictCase(int shape) {
  const long long bound = CSearchControl::AnswerParseBound(kSearchDistrict);
  // Outlines, each with its object and list and 2 values a point, and the
  // answer's 13 other values.
  const auto fitting = [&](int outlines) { return ((bound - 13) / outlines - 2) / 2; };
  switch (shape) {
    case 0: {
      const searchtest::DistrictShape s{1, 1000000, 1};
      return {"one outline of 1,000,000 points, moves of a metre", "", searchtest::DistrictAnswerText(s), true, 1,
              s.points};
    }
    case 1: {
      const searchtest::DistrictShape s{1, fitting(1), 1};
      return {"one outline at the bound, moves of a metre", "", searchtest::DistrictAnswerText(s), true, 1, s.points};
    }
    case 2: {
      const searchtest::DistrictShape s{1, fitting(1), 6};
      return {"one outline at the bound, moves of six digits", "", searchtest::DistrictAnswerText(s), true, 1,
              s.points};
    }
    case 3: {
      // Outlines of one point: four values each.
      const int outlines = static_cast<int>((bound - 13) / 4);
      const searchtest::DistrictShape s{outlines, 1, 1};
      return {"outlines of one point at the bound", "", searchtest::DistrictAnswerText(s), true, outlines, outlines};
    }
    case 4: {
      const searchtest::DistrictShape s{1, fitting(1) + 1, 1};
      return {"one outline a point past the bound", "", searchtest::DistrictAnswerText(s), false, -1, 0};
    }
    case 5: {
      // 16 MB of one-point outlines: past the bound, refused by the parse.
      const searchtest::DistrictShape s{static_cast<int>((kDistrictAnswerCap - 256) / 31), 1, 1};
      return {"16 MB of one-point outlines", "", searchtest::DistrictAnswerText(s), false, -1, 0};
    }
    case 6: {
      const std::string geo = GeometryText(kDistrictAnswerCap - 256, 2000);
      const size_t parts = (kDistrictAnswerCap - 256 - 64) / (14 + 8 * 1999);
      return {"follow-up geometry, 16 MB of parts of 2,000 points", NoBoundaryAnswer("北京市"), GeometryAnswer(geo),
              true, static_cast<long long>(parts), static_cast<long long>(parts) * 2000};
    }
    case 7: {
      const std::string geo = GeometryText(kDistrictAnswerCap - 256, 1);
      const size_t parts = (kDistrictAnswerCap - 256 - 64) / 14;
      return {"follow-up geometry, 16 MB of one-point parts", NoBoundaryAnswer("北京市"), GeometryAnswer(geo), true,
              static_cast<long long>(parts), static_cast<long long>(parts)};
    }
    default: {
      // The "|" form a short province name takes: its third piece a list of
      // Mercator texts, here of one point each.
      const size_t n = (kDistrictAnswerCap - 256) / 18;
      std::string geo = "13300000,3000000|13310000,3010000|";
      geo.reserve(n * 18 + 64);
      for (size_t i = 0; i < n; ++i) geo += (i > 0 ? ";" : "") + std::to_string(13300000 + i % 1000) + ",3000000";
      return {"follow-up \"|\" form, 16 MB of one-point outlines", NoBoundaryAnswer("福建"), GeometryAnswer(geo), true,
              static_cast<long long>(n), static_cast<long long>(n)};
    }
  }
}

constexpr int kDistrictCases = 9;

void BM_DistrictAnswerPeak(benchmark::State& state) {
  const DistrictCase c = MakeDistrictCase(static_cast<int>(state.range(0)));
  int64_t grew = -1;
  bool expected = false;
  for (auto _ : state) {
    bench_memory::PeakMemory peak;
    DistrictPath path;
    if (path.search == nullptr || path.Control() == nullptr) break;
    auto option = std::make_shared<ZMKDistrictSearchOption>();
    option->setCity(std::string("北京"));
    path.searcher->districtSearch(option->city(), option->district());
    if (!c.first.empty()) path.Feed(c.first);  // the follow-up goes out under the same id
    if (!peak.Reset()) break;
    HJ_TIMED(path.Feed(c.answer));
    grew = peak.GrowthBytes();
    const DistrictOutcome& o = *path.outcome;
    expected = o.calls == 1 && (c.read ? o.last == ZMKSearchNoError && o.paths == c.paths && o.points == c.points
                                       : o.last == ZMKSearchNotFound && o.paths < 0);
  }
  state.SetLabel(std::string(c.name) + (c.read ? " read" : " refused"));
  if (grew < 0) {
    state.SkipWithError("the peak could not be measured");
    return;
  }
  if (!expected) {
    state.SkipWithError(c.read ? "the answer was not read whole" : "the answer was not refused");
    return;
  }
  state.counters["peak_MB"] = static_cast<double>(grew) / (1 << 20);
  state.counters["input_MB"] = static_cast<double>(c.answer.size()) / (1 << 20);
  state.counters["ratio"] = static_cast<double>(grew) / static_cast<double>(c.answer.size());
}
BENCHMARK(BM_DistrictAnswerPeak)->DenseRange(0, kDistrictCases - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
