// Coordinate conversion of the map engine, each beside its bare part:
// 100,000 map point round trips beside the bare projection round trips, and
// the nearest point of a 1,000-point polyline beside 1,000 distance calls.
#include <vector>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "bench/support/timed.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace {

using namespace _zenmo_framework;

constexpr int kCoordRoundTrips = 100000;
constexpr unsigned kPolylinePoints = 1000;

// A grid over China's latitudes and longitudes.
const std::vector<CLLocationCoordinate2D>& CoordGrid() {
  // Built on the first call, which both benchmarks make before their timed loop.
  static const std::vector<CLLocationCoordinate2D> grid = [] {
    std::vector<CLLocationCoordinate2D> g;
    g.reserve(kCoordRoundTrips);
    for (int i = 0; i < kCoordRoundTrips; ++i) {
      CLLocationCoordinate2D c;
      // Latitude runs fastest: 400 steps from 18.0 to 53.91, then longitude moves on, 250 steps
      // from 74.0 to 133.76. Point 401, for example, is 18.09, 74.24. Changing kCoordRoundTrips
      // changes how far east the grid reaches.
      c.latitude = 18.0 + (i % 400) * 0.09;
      c.longitude = 74.0 + (i / 400) * 0.24;
      g.push_back(c);
    }
    return g;
  }();
  return grid;
}

void BM_MapPointRoundTrip(benchmark::State& state) {
  const auto& grid = CoordGrid();
  int64_t back = 0;
  for (auto _ : state) {
    double sum = 0;
    for (const CLLocationCoordinate2D& c : grid) {
      const CLLocationCoordinate2D b = HJ_TIMED(ZMKCoordinateFromMapPoint(HJ_TIMED(ZMKMapPointFromCoordinate(c))));
      sum += b.latitude;
      // The tolerance of 1e-4 degrees is about 11 metres of latitude.
      back += std::fabs(b.latitude - c.latitude) < 1e-4 ? 1 : 0;
    }
    // Using the sum keeps the compiler from dropping conversions whose results would otherwise go
    // unread.
    benchmark::DoNotOptimize(sum);
  }
  // back adds up over all passes, so it is compared with passes times grid points.
  if (back != static_cast<int64_t>(state.iterations()) * kCoordRoundTrips)
    state.SkipWithError("a coordinate did not come back");
  state.SetItemsProcessed(state.iterations() * kCoordRoundTrips);
}
BENCHMARK(BM_MapPointRoundTrip)->Unit(benchmark::kMillisecond);

void BM_BareProjectionRoundTrip(benchmark::State& state) {
  const auto& grid = CoordGrid();
  int64_t back = 0;
  for (auto _ : state) {
    double sum = 0;
    for (const CLLocationCoordinate2D& c : grid) {
      // The projection takes longitude first, the reverse of the order in which the grid is
      // filled, and gives latitude back as y. Swapped arguments would fail the check below.
      const _zenmo_vi::_VDPoint mc = HJ_TIMED(_zenmo_vi::CoordLLToMC(c.longitude, c.latitude));
      const double latitude = HJ_TIMED(_zenmo_vi::CoordMCToLL(mc)).y;
      sum += latitude;
      back += std::fabs(latitude - c.latitude) < 1e-4 ? 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (back != static_cast<int64_t>(state.iterations()) * kCoordRoundTrips)
    state.SkipWithError("a coordinate did not come back");
  state.SetItemsProcessed(state.iterations() * kCoordRoundTrips);
}
BENCHMARK(BM_BareProjectionRoundTrip)->Unit(benchmark::kMillisecond);

// A winding line of 1,000 map points near Beijing and a point beside it.
struct PolylineCase {
  std::vector<ZMKMapPoint> points;
  ZMKMapPoint probe;
};
const PolylineCase& Polyline() {
  static const PolylineCase line = [] {
    PolylineCase l;
    for (unsigned i = 0; i < kPolylinePoints; ++i) {
      CLLocationCoordinate2D c;
      c.longitude = 116.0 + i * 0.001;
      // Ten points climb and ten descend, between 39.9 and 39.905: point 9 is at 39.9045, point 10
      // at 39.905, point 19 at 39.9005 and point 20 at 39.9 again.
      c.latitude = 39.9 + ((i / 10) % 2 == 0 ? (i % 10) : 10 - (i % 10)) * 0.0005;
      l.points.push_back(ZMKMapPointFromCoordinate(c));
    }
    CLLocationCoordinate2D p;
    // Halfway along the line and 0.005 degrees north of its crests, so the probe never lies on it.
    p.longitude = 116.5;
    p.latitude = 39.91;
    l.probe = ZMKMapPointFromCoordinate(p);
    return l;
  }();
  return line;
}

void BM_NearestPointOnPolyline(benchmark::State& state) {
  const PolylineCase& line = Polyline();
  int64_t found = 0;
  for (auto _ : state) {
    const ZMKMapPoint nearest = HJ_TIMED(ZMKNearestPointOnPolyline(line.points.data(), kPolylinePoints, line.probe));
    benchmark::DoNotOptimize(nearest);
    // Only a finite point with a nonzero x counts as found; its position is not compared with an
    // expected one.
    found += std::isfinite(nearest.x) && std::isfinite(nearest.y) && nearest.x != 0 ? 1 : 0;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("no nearest point");
  // Items are polyline points, as in BM_DistanceCalls, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kPolylinePoints);
}
BENCHMARK(BM_NearestPointOnPolyline)->Unit(benchmark::kMicrosecond);

void BM_DistanceCalls(benchmark::State& state) {
  const PolylineCase& line = Polyline();
  double sum = 0;
  for (auto _ : state) {
    // Starting again from zero leaves the total of the last pass alone for the check after the
    // loop.
    sum = 0;
    for (const ZMKMapPoint& p : line.points) sum += HJ_TIMED(ZMKMetersBetweenMapPoints(line.probe, p));
    // As a const input: handed over writable, gcc lets the asm stand for a
    // store and the check after the loop read a value no call made.
    benchmark::DoNotOptimize(std::as_const(sum));
  }
  // Written as a negation so that a NaN sum fails too; sum <= 0 would let it through.
  if (!(sum > 0)) state.SkipWithError("no distance was measured");
  state.SetItemsProcessed(state.iterations() * kPolylinePoints);
}
BENCHMARK(BM_DistanceCalls)->Unit(benchmark::kMicrosecond);

}  // namespace
