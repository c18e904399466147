// The heat map's preparation and tile costs, each pair alternating in one
// benchmark so that the "ratio" counter shares the machine's load: the
// maxima of 100,000 nodes beside a bare sum into integer-keyed buckets; the
// point tree of 100,000 nodes beside a bare sort of them; a tile at radius
// 50 (grid 356, kernel 101) with colouring and bundle beside one bare pass
// over the same cells; the locked tile dictionary's get and put beside an
// unordered_map under a mutex.
#include <benchmark/benchmark.h>

#include "bench/mapkit_map_view/ratio_counters.h"
#include "bench/support/timed.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <unordered_map>

#include "mapkit/view/heatmap/ZMHeatMapService.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;
using HeatClock = std::chrono::steady_clock;

double HeatSeconds(HeatClock::time_point a, HeatClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// 100,000 nodes in map units over a few zoom-18 tiles around tile
// (40000, 15000), denser towards the middle.
const std::vector<ZMKHeatMapNode>& HeatNodes() {
  static const std::vector<ZMKHeatMapNode> nodes = [] {
    std::mt19937 rng(11);
    std::normal_distribution<double> d(0, 300);
    std::vector<ZMKHeatMapNode> out(100000);
    for (ZMKHeatMapNode& n : out) {
      n.pt.longitude = 40000 * 256 + 128 + d(rng);
      n.pt.latitude = 15000 * 256 + 128 + d(rng);
      n.intensity = 1 + (rng() % 4);
    }
    return out;
  }();
  return nodes;
}

void SetCounters(benchmark::State& state, double heat, double bare) {
  map_view_bench::SetRatioCounters(state, "heat", heat, bare, "us");
}

void BM_HeatMapMaximaRatio(benchmark::State& state) {
  const auto& nodes = HeatNodes();
  const ZMHeatMapBounds b = ZMHeatMapService::getBounds(nodes);
  double heat = 0, bare = 0;
  int64_t maxima = 0, summed = 0;
  for (auto _ : state) {
    const auto t0 = HeatClock::now();
    auto m = HJ_TIMED(ZMHeatMapService::getMaxIntensities(nodes, b, 12));
    benchmark::DoNotOptimize(m);
    maxima += !m.empty() && *std::max_element(m.begin(), m.end()) > 0 ? 1 : 0;
    const auto t1 = HeatClock::now();
    // One bucket count's bare sum (the maxima make six).
    std::unordered_map<int64_t, double> sums;
    const double scale = 213 / std::max(b.northEast.x - b.southWest.x, b.northEast.y - b.southWest.y);
    for (const ZMKHeatMapNode& n : nodes) {
      const auto cx = static_cast<int64_t>((n.pt.longitude - b.southWest.x) * scale);
      const auto cy = static_cast<int64_t>((n.pt.latitude - b.southWest.y) * scale);
      HJ_TIMED(sums[cx << 32 | cy]) += n.intensity;
    }
    benchmark::DoNotOptimize(sums);
    summed += sums.empty() ? 0 : 1;
    const auto t2 = HeatClock::now();
    heat += HeatSeconds(t0, t1);
    bare += HeatSeconds(t1, t2);
  }
  if (maxima != static_cast<int64_t>(state.iterations())) state.SkipWithError("no maximum intensity");
  if (summed != static_cast<int64_t>(state.iterations())) state.SkipWithError("a bare sum was not made");
  SetCounters(state, heat, bare);
}
BENCHMARK(BM_HeatMapMaximaRatio)->Unit(benchmark::kMillisecond);

void BM_HeatMapTreeRatio(benchmark::State& state) {
  const auto& nodes = HeatNodes();
  const ZMHeatMapBounds b = ZMHeatMapService::getBounds(nodes);
  double heat = 0, bare = 0;
  size_t held = 0, ordered = 0;
  // The ends a sort by longitude puts first and last.
  const auto [west, east] = std::minmax_element(
      nodes.begin(), nodes.end(),
      [](const ZMKHeatMapNode& a, const ZMKHeatMapNode& c) { return a.pt.longitude < c.pt.longitude; });
  for (auto _ : state) {
    const auto t0 = HeatClock::now();
    {
      ZMPointQuadTree tree(b);
      for (const ZMKHeatMapNode& n : nodes) held += HJ_TIMED(tree.insert(n)) ? 1 : 0;
      benchmark::DoNotOptimize(tree.points().data());
    }
    const auto t1 = HeatClock::now();
    std::vector<ZMKHeatMapNode> sorted = nodes;
    HJ_TIMED(std::sort(sorted.begin(), sorted.end(), [](const ZMKHeatMapNode& a, const ZMKHeatMapNode& c) {
      return a.pt.longitude < c.pt.longitude;
    }));
    benchmark::DoNotOptimize(sorted.data());
    const auto t2 = HeatClock::now();
    ordered += sorted.front().pt.longitude == west->pt.longitude && sorted.back().pt.longitude == east->pt.longitude
                   ? sorted.size()
                   : 0;
    heat += HeatSeconds(t0, t1);
    bare += HeatSeconds(t1, t2);
  }
  if (held != state.iterations() * nodes.size()) state.SkipWithError("not every node went into the tree");
  if (ordered != state.iterations() * nodes.size()) state.SkipWithError("the bare sort lost a node");
  SetCounters(state, heat, bare);
}
BENCHMARK(BM_HeatMapTreeRatio)->Unit(benchmark::kMillisecond);

void BM_HeatMapTileRatio(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  const auto& nodes = HeatNodes();
  ZMHeatMapRecord record;
  record.radius = 50;
  record.kernel = ZMHeatMapService::generateNewKernelWithRadius(50, 50 / 3.0);
  auto colors = std::make_shared<ZMColorMap>();
  ZMKGradient::init()->generateColorMap(0.6, *colors);
  record.colorMap = colors;
  record.bounds = ZMHeatMapService::getBounds(nodes);
  record.quadTree = std::make_unique<ZMPointQuadTree>(record.bounds);
  for (const ZMKHeatMapNode& n : nodes) record.quadTree->insert(n);
  record.maxIntensities = ZMHeatMapService::getMaxIntensities(nodes, record.bounds, 50);
  const size_t cells = 356 * 356;
  std::vector<double> grid(cells, 1.0);
  double heat = 0, bare = 0;
  int64_t tiles = 0;
  double summed = 0;
  for (auto _ : state) {
    const auto t0 = HeatClock::now();
    ZMTilePtr tile = HJ_TIMED(ZMHeatMapService::makeTileWithX(record, 40000, 15000, 18));
    _zenmo_vi::CVBundle bundle;
    if (!tile || !HJ_TIMED(tile->toBundle(bundle))) {
      state.SkipWithError("no tile");
      return;
    }
    _zenmo_vi::CVMem::Deallocate(bundle.GetHandle(_zenmo_vi::CVString("image_data")));
    ++tiles;
    const auto t1 = HeatClock::now();
    double sum = 0;
    for (size_t i = 0; i < cells; ++i) sum += HJ_TIMED(grid[i]);
    benchmark::DoNotOptimize(sum);
    summed += sum;
    const auto t2 = HeatClock::now();
    heat += HeatSeconds(t0, t1);
    bare += HeatSeconds(t1, t2);
  }
  if (tiles != static_cast<int64_t>(state.iterations())) state.SkipWithError("no tile");
  if (summed != static_cast<double>(state.iterations()) * cells) state.SkipWithError("the bare pass missed a cell");
  SetCounters(state, heat, bare);
}
BENCHMARK(BM_HeatMapTileRatio)->Unit(benchmark::kMillisecond);

void BM_HeatMapDictionaryRatio(benchmark::State& state) {
  auto colors = std::make_shared<ZMColorMap>(1000);
  const ZMColorMapEntry* one[1] = {&(*colors)[0]};
  ZMTilePtr tile = ZMTile::initWithWidth(1, 1, one, colors);
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(ZMHeatMapService::TileKey(40000 + i % 8, 15000 + i / 8, 18));
  ZMDictionary dict;
  std::unordered_map<std::string, ZMTilePtr> plain;
  std::mutex mu;
  size_t k = 0;
  double heat = 0, bare = 0;
  int64_t hits = 0, bareHits = 0;
  for (auto _ : state) {
    const std::string& key = keys[k++ % keys.size()];
    const auto t0 = HeatClock::now();
    HJ_TIMED(dict.setObject(tile, key));
    const ZMTilePtr found = HJ_TIMED(dict.objectForKey(key));
    hits += found == tile ? 1 : 0;
    benchmark::DoNotOptimize(found);
    const auto t1 = HeatClock::now();
    {
      std::lock_guard<std::mutex> g(mu);
      HJ_TIMED(plain[key]) = tile;
    }
    {
      std::lock_guard<std::mutex> g(mu);
      const auto got = HJ_TIMED(plain.find(key));
      benchmark::DoNotOptimize(got);
      bareHits += got != plain.end() && got->second == tile ? 1 : 0;
    }
    const auto t2 = HeatClock::now();
    heat += HeatSeconds(t0, t1);
    bare += HeatSeconds(t1, t2);
  }
  if (hits != static_cast<int64_t>(state.iterations())) state.SkipWithError("a stored tile was not found");
  if (bareHits != static_cast<int64_t>(state.iterations())) state.SkipWithError("a bare stored tile was not found");
  SetCounters(state, heat, bare);
}
BENCHMARK(BM_HeatMapDictionaryRatio);

}  // namespace

// The maxima of count nodes, each in a cell of its own at zoom 10 (radius 1,
// 81,920 cells a side): plain cells spread over the side, or cells whose key lands in
// bucket 0 of a std::unordered_map<int64_t, double> reserved for the count
// (the library's integer hash is the key itself, so a node list could aim
// at it). Arguments: node count, and 1 for the one-bucket cells.
namespace heat_keys {

constexpr int64_t kSide = 81920;

std::vector<ZMKHeatMapNode> Cells(int count, bool oneBucket) {
  std::vector<ZMKHeatMapNode> out;
  auto add = [&out](int64_t col, int64_t row, double intensity) {
    ZMKHeatMapNode n;
    n.pt.longitude = static_cast<double>(col) + 0.5;
    n.pt.latitude = static_cast<double>(row) + 0.5;
    n.intensity = intensity;
    out.push_back(n);
  };
  // The corners fix the bounds at (0.5, 0.5)..(side + 0.5, side + 0.5).
  add(0, 0, 1);
  add(kSide, kSide, 1);
  if (!oneBucket) {
    // Spread over the whole side as the one-bucket cells are (one a column).
    for (int64_t i = 0; static_cast<int>(out.size()) < count + 2; ++i)
      add(1 + i % (kSide - 1), 1 + (i * 7919) % (kSide - 1), 1 + i % 3);
    return out;
  }
  std::unordered_map<int64_t, double> sized;
  sized.reserve(static_cast<size_t>(count) + 2);
  const int64_t buckets = static_cast<int64_t>(sized.bucket_count());
  for (int64_t col = 1; col < kSide && static_cast<int>(out.size()) < count + 2; ++col) {
    // (col << 32 | row) % buckets == 0
    const int64_t first = (buckets - static_cast<int64_t>((static_cast<uint64_t>(col) << 32) % buckets)) % buckets;
    for (int64_t row = first; row < kSide && static_cast<int>(out.size()) < count + 2; row += buckets)
      if (row > 0) add(col, row, 1 + row % 3);
  }
  return out;
}

void BM_HeatMapMaximaCells(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<ZMKHeatMapNode> nodes = Cells(count, state.range(1) != 0);
  if (static_cast<int>(nodes.size()) != count + 2) {
    state.SkipWithError("not enough cells");
    return;
  }
  const ZMHeatMapBounds b = ZMHeatMapService::getBounds(nodes);
  int64_t right = 0;
  for (auto _ : state) {
    const std::array<double, 22> m = HJ_TIMED(ZMHeatMapService::getMaxIntensities(nodes, b, 1));
    // Every node has a cell of its own at zoom 10: the maximum is the
    // largest intensity, 3.
    if (m[10] == 3) ++right;
  }
  if (right != static_cast<int64_t>(state.iterations())) state.SkipWithError("wrong maximum");
  state.counters["nodes"] = count;
}
BENCHMARK(BM_HeatMapMaximaCells)
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Args({40000, 0})
    ->Args({40000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

}  // namespace heat_keys
