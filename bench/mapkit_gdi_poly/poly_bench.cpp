// Triangulation of a tile's building footprints, and how the clipper's
// sweep grows with the vertex count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/vi/com/gdi/BGLPolygon.h"

namespace {

using _zenmo_vi::_VPointS3;

// A footprint of n vertices: a rotated rectangle whose sides are cut into
// n / 4 pieces with small jitter and a notch, as traced building outlines
// are.
std::vector<_VPointS3> Footprint(std::mt19937& rng, int n, short height) {
  std::uniform_real_distribution<double> pos(40, 984), size(8, 36), angle(0, 3.14159265), jitter(-0.6, 0.6);
  const double cx = pos(rng), cy = pos(rng), w = size(rng), h = size(rng), a = angle(rng);
  const int per_side = std::max(1, n / 4);
  std::vector<_VPointS3> pts;
  const double corners[5][2] = {{-w, -h}, {w, -h}, {w, h}, {-w, h}, {-w, -h}};
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < per_side; ++k) {
      const double t = static_cast<double>(k) / per_side;
      double x = corners[s][0] + t * (corners[s + 1][0] - corners[s][0]);
      double y = corners[s][1] + t * (corners[s + 1][1] - corners[s][1]);
      if (k > 0) {
        x += jitter(rng);
        y += jitter(rng);
      }
      if (s == 2 && k == per_side / 2 && per_side > 2) y -= h / 2;  // a notch
      const double rx = cx + x * std::cos(a) - y * std::sin(a);
      const double ry = cy + x * std::sin(a) + y * std::cos(a);
      pts.push_back({static_cast<short>(rx), static_cast<short>(ry), height});
    }
  }
  return pts;
}

std::vector<std::vector<_VPointS3>> Tile(int verticesPerFootprint) {
  std::mt19937 rng(2024);
  std::vector<std::vector<_VPointS3>> tile;
  for (int i = 0; i < 1000; ++i) tile.push_back(Footprint(rng, verticesPerFootprint, static_cast<short>(10 + i % 40)));
  return tile;
}

// 1,000 footprints into one vertex and index array, as a tile is built.
void BM_TileOfFootprints(benchmark::State& state) {
  const auto tile = Tile(static_cast<int>(state.range(0)));
  int64_t vertices = 0;
  for (const auto& f : tile) vertices += static_cast<int64_t>(f.size());
  int triangles = 0;
  for (auto _ : state) {
    _zenmo_vi::CVVertexArrayS out;
    _zenmo_vi::CVIndexArray idx;
    for (const auto& f : tile)
      HJ_TIMED(_zenmo_vi::BGLTriangulatePolygonS(out, idx, f.data(), static_cast<unsigned>(f.size()), 0, 0));
    benchmark::DoNotOptimize(idx.GetData());
    triangles = idx.GetSize() / 3;
  }
  if (triangles < static_cast<int>(tile.size())) state.SkipWithError("a footprint was not triangulated");
  state.counters["footprints/s"] = benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["input_vertices"] = static_cast<double>(vertices);
  state.SetComplexityN(vertices);
}
BENCHMARK(BM_TileOfFootprints)->RangeMultiplier(2)->Range(4, 128)->Unit(benchmark::kMillisecond)->Complexity();

// Walls of the same tile.
void BM_TileWalls(benchmark::State& state) {
  const auto tile = Tile(static_cast<int>(state.range(0)));
  int walls = 0;
  for (auto _ : state) {
    _zenmo_vi::CVVertexArrayS out;
    _zenmo_vi::CVColorArray colours;
    for (const auto& f : tile)
      HJ_TIMED(_zenmo_vi::BGLBuildWallsS(out, colours, f.data(), static_cast<unsigned>(f.size()), 0xFF8899AA, 0, 0));
    benchmark::DoNotOptimize(colours.GetData());
    walls = out.GetSize();
  }
  if (walls == 0) state.SkipWithError("no wall was built");
}
BENCHMARK(BM_TileWalls)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// One footprint of n vertices: the growth of the sweep itself.
void BM_OneFootprint(benchmark::State& state) {
  std::mt19937 rng(7);
  auto f = Footprint(rng, static_cast<int>(state.range(0)), 20);
  // Spread it over the tile so that the vertices stay distinct.
  for (size_t i = 0; i < f.size(); ++i) {
    const double a = 2 * 3.14159265 * static_cast<double>(i) / static_cast<double>(f.size());
    const double r = 300 + (i % 2 ? 150 : 0);
    f[i] = {static_cast<short>(512 + r * std::cos(a)), static_cast<short>(512 + r * std::sin(a)), 20};
  }
  int triangles = 0;
  for (auto _ : state) {
    _zenmo_vi::CVVertexArrayS out;
    _zenmo_vi::CVIndexArray idx;
    HJ_TIMED(_zenmo_vi::BGLTriangulatePolygonS(out, idx, f.data(), static_cast<unsigned>(f.size()), 0, 0));
    benchmark::DoNotOptimize(idx.GetData());
    triangles = idx.GetSize() / 3;
  }
  // Vertices that round onto each other are merged, so large footprints make
  // fewer triangles than n - 2.
  if (triangles == 0) state.SkipWithError("the footprint was not triangulated");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OneFootprint)->RangeMultiplier(4)->Range(16, 4096)->Complexity();

}  // namespace

BENCHMARK_MAIN();
