// The heat-map tile service: its tables and preparation steps, tile making,
// tiles into bundles, the locked dictionary, the request cycle and the
// separation of one preparation's work from the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapkit/view/heatmap/ZMHeatMapService.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

// Checks the heat-map tile service, from its static helpers to whole request cycles. Nodes built
// by HeatMapNodeAt, which stores y as latitude and x as longitude, go in through
// setHeatMapDataInfo; initHeatMapData then starts a fresh record whose tree is filled away from
// the main thread. Once that tree is built, getTileWithX queues a missing tile and returns null,
// and a later call returns it from the record's cache until removeTileWithX takes it out.
// Completions arrive through the main queue, so the tests wait with Eventually on the record's
// counters.
ZMKHeatMapNode HeatMapNodeAt(double x, double y, double intensity) {
  ZMKHeatMapNode n;
  n.pt.latitude = y;
  n.pt.longitude = x;
  n.intensity = intensity;
  return n;
}

class HeatMapServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zenmo_vi::CVCMMap::InitTables();
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
    service = ZMHeatMapService::init();
    // The handler compares the sender itself, so notes counts this service's notifications only.
    // It captures this and has to be removed before the fixture goes.
    token = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().AddObserver(
        kZMKNotificationHeatMapUpdate, nullptr, [this](const plat::foundation::Notification& n) {
          EXPECT_TRUE(plat::dispatch::IsMainThread());
          if (n.sender == service.get()) ++notes;
        });
  }
  void TearDown() override {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(token);
    plat::foundation::SetLogCaptureForTesting(nullptr);
  }

  // Hands nodes in map units to the service and prepares them.
  void Prepare(const std::vector<ZMKHeatMapNode>& nodes, int radius = 12) {
    auto map = std::make_shared<ZMKHeatMap>();
    map->mRadius = radius;
    map->mOpacity = 1;
    map->mData = std::make_shared<ZMKHeatMapNodeArray>();
    for (const auto& n : nodes) map->mData->push_back(std::make_shared<ZMKHeatMapNode>(n));
    // initHeatMapData takes no argument and works on the map held by the service, so the hand-over
    // has to come first.
    service->setHeatMapDataInfo(map);
    service->initHeatMapData();
  }
  void PrepareBuilt(const std::vector<ZMKHeatMapNode>& nodes, int radius = 12) {
    Prepare(nodes, radius);
    // A request made before the tree is built returns null and queues nothing, so tile tests start
    // from here.
    ASSERT_TRUE(testsupport::Eventually([&] { return service->isDataBuildSuccess(); }));
  }
  // Waits until every tile job queued for the record has reported back.
  static bool AllTilesDone(const ZMHeatMapRecordPtr& r) {
    // Zero finished equals zero queued, so this is true at once when no tile was requested; it has
    // to follow the requests.
    return testsupport::Eventually([&] { return r->tilesFinished == r->tilesQueued; });
  }

  testsupport::VirtualTime time;
  std::vector<std::string> lines;
  ZMHeatMapServicePtr service;
  plat::foundation::NotificationCenter::Token token = 0;
  int notes = 0;
};

TEST_F(HeatMapServiceTest, ZoomTableKeysAndKernel) {
  // The width in map units halves with each zoom: 8388608 at zoom 3 becomes 256 after 15 halvings
  // at zoom 18, and 16 at zoom 22. Zooms outside 3 to 22 give 0.
  int64_t want = 8388608;
  for (int z = 3; z <= 22; ++z, want /= 2) EXPECT_EQ(ZMHeatMapService::TileWidth(z), want) << z;
  EXPECT_EQ(ZMHeatMapService::TileWidth(18), 256);
  EXPECT_EQ(ZMHeatMapService::TileWidth(22), 16);
  for (int z : {0, 2, 23, -1}) EXPECT_EQ(ZMHeatMapService::TileWidth(z), 0) << z;
  EXPECT_EQ(ZMHeatMapService::zoomTable().size(), 20u);
  EXPECT_EQ(ZMHeatMapService::TileKey(13, 7, 5), "13#7#5");

  // A weight is exp(-d x d / (2 x 4 x 4)) at distance d from the centre, entry 12: entry 0 has d =
  // 12 and so -144 / 32 = -4.5. The centre weighs 1, so a lone node keeps its full intensity in
  // its own cell.
  const std::vector<double> k = ZMHeatMapService::generateNewKernelWithRadius(12, 4);
  ASSERT_EQ(k.size(), 25u);
  EXPECT_DOUBLE_EQ(k[12], 1);
  EXPECT_NEAR(k[0], std::exp(-4.5), 1e-15);
  EXPECT_NEAR(k[24], std::exp(-4.5), 1e-15);
  EXPECT_NEAR(k[8], std::exp(-0.5), 1e-15);  // one standard deviation
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(k[i], k[24 - i]) << i;
}

// The maxima as they were computed over the library's own integer table:
// the seeded table must give the same value, bit for bit.
double MaxValueOverPlainTable(const std::vector<ZMKHeatMapNode>& nodes, const ZMHeatMapBounds& bounds, int radius,
                              int screenDim) {
  if (nodes.empty() || radius <= 0) return 0;
  // The division is between integers, so 5120 with radius 12 gives 5120 / 24 = 213 cells, and the
  // added 0.5 does not change the result.
  const int n = static_cast<int>(screenDim / (2 * radius) + 0.5);
  const double span = std::max(bounds.northEast.x - bounds.southWest.x, bounds.northEast.y - bounds.southWest.y);
  const double scale = span > 0 ? n / span : 0;
  auto cell = [scale](double d) {
    const double v = d * scale;
    // Written as !(v > 0) so that NaN goes to cell 0 along with negative values. The cap comes
    // before the cast because converting a double too large for the integer type is undefined.
    if (!(v > 0)) return int64_t{0};
    return static_cast<int64_t>(std::min(v, 2147483647.0));
  };
  std::unordered_map<int64_t, double> sums;
  sums.reserve(nodes.size());
  double best = 0;
  for (const ZMKHeatMapNode& node : nodes) {
    // The column takes the high 32 bits and the row the low ones. Both are at most 2147483647, so
    // a row never spills into the column and two cells never share a key.
    double& s = sums[(cell(node.pt.longitude - bounds.southWest.x) << 32) | cell(node.pt.latitude - bounds.southWest.y)];
    s += node.intensity;
    // The maximum follows the running sum, not the final one, so node order matters once
    // intensities are negative: 2 followed by -1 in one cell gives 2.
    best = std::max(best, s);
  }
  return best;
}

// Seeded node lists (clustered, spread, repeated cells, fractional
// intensities, cells crowded into one bucket of the plain table): the same
// maxima at every zoom and radius.
TEST_F(HeatMapServiceTest, SeededMaximaMatchThePlainTable) {
  std::mt19937 rng(146);
  int compared = 0;
  for (int c = 0; c < 2000; ++c) {
    std::vector<ZMKHeatMapNode> nodes;
    const int count = static_cast<int>(rng() % 400);
    const double spread = c % 4 == 0 ? 1e-3 : c % 4 == 1 ? 1 : c % 4 == 2 ? 300 : 81920;
    std::uniform_real_distribution<double> at(0, spread);
    for (int i = 0; i < count; ++i) {
      // Intensities are thirds from 0 to 2, less 1 in every fifth case, so sums round and depend
      // on the order of addition, and a cell can fall back below an earlier peak.
      const double intensity = (rng() % 7) / 3.0 + (c % 5 == 0 ? -1 : 0);
      if (i > 0 && rng() % 4 == 0) {
        ZMKHeatMapNode again = nodes[rng() % nodes.size()];
        again.intensity = intensity;
        nodes.push_back(again);
      } else if (c % 3 == 0) {
        // Cells (col, row) whose plain key shares bucket 0 when the radius
        // makes the cell size 1 at zoom 10 (span 81920, radius 1).
        const int64_t col = 1 + rng() % 81919, buckets = 409;
        // The row makes up what (col << 32) lacks to a multiple of 409: a remainder of 400 gives
        // row 9, and the key then divides evenly. The outer % turns a row of 409 into 0 when
        // nothing is lacking.
        const int64_t row = (buckets - static_cast<int64_t>((static_cast<uint64_t>(col) << 32) % buckets)) % buckets;
        nodes.push_back(HeatMapNodeAt(col + 0.5, row + 0.5, intensity));
      } else {
        nodes.push_back(HeatMapNodeAt(at(rng), at(rng), intensity));
      }
    }
    if (c % 3 == 0) nodes.push_back(HeatMapNodeAt(81920.5, 81920.5, 1));
    const ZMHeatMapBounds b = ZMHeatMapService::getBounds(nodes);
    const int radius = c % 3 == 0 ? 1 : 1 + static_cast<int>(rng() % 60);
    const auto m = ZMHeatMapService::getMaxIntensities(nodes, b, radius);
    for (int z = 5; z <= 10; ++z) {
      const double want = MaxValueOverPlainTable(nodes, b, radius, static_cast<int>(1280 * std::pow(2.0, z - 3)));
      ASSERT_EQ(m[static_cast<size_t>(z)], want) << "case " << c << " zoom " << z;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2000 * 6);
}

TEST_F(HeatMapServiceTest, MaximumIntensities) {
  // One node: every zoom's maximum is its intensity.
  {
    std::vector<ZMKHeatMapNode> one{HeatMapNodeAt(100, 200, 5)};
    const auto m = ZMHeatMapService::getMaxIntensities(one, ZMHeatMapService::getBounds(one), 12);
    for (double v : m) EXPECT_EQ(v, 5);
  }
  // Pairs whose buckets part at different bucket counts (r 10: 256 buckets
  // at zoom 5, doubling to 8192 at zoom 10). Pair A, 1/300 apart, parts
  // from zoom 6; pair B, 1/5000 apart, parts at zoom 10.
  std::vector<ZMKHeatMapNode> nodes{HeatMapNodeAt(0, 0, 10),   HeatMapNodeAt(1 / 300.0, 0, 10), HeatMapNodeAt(0.5, 0, 7),
                                    HeatMapNodeAt(0.5002, 0, 7), HeatMapNodeAt(1, 0, 1)};
  const ZMHeatMapBounds b = ZMHeatMapService::getBounds(nodes);
  EXPECT_EQ(b.southWest.x, 0);
  EXPECT_EQ(b.northEast.x, 1);
  const auto m = ZMHeatMapService::getMaxIntensities(nodes, b, 10);
  // With 256 buckets 1/300 lands at 0.85 and shares cell 0; with 512 it lands at 1.7 and parts,
  // leaving 7 + 7 = 14. The second pair sits at 2048 and 2048.8 with 4096 buckets but at 4096 and
  // 4097.6 with 8192, leaving a single 10.
  for (int i = 0; i < 22; ++i) {
    const double want = i <= 5 ? 20 : i <= 9 ? 14 : 10;
    EXPECT_EQ(m[i], want) << "entry " << i << " (zoom " << i + 1 << ")";
  }
  struct Row {
    int dim;
    double want;
  } dims[] = {{5120, 20}, {10240, 14}, {81920, 14}, {163840, 10}};
  for (const Row& r : dims) EXPECT_EQ(ZMHeatMapService::getMaxValue(nodes, b, 10, r.dim), r.want) << r.dim;
  // A span of 0: everything in bucket (0, 0); no nodes: 0.
  std::vector<ZMKHeatMapNode> same{HeatMapNodeAt(3, 3, 2), HeatMapNodeAt(3, 3, 3)};
  EXPECT_EQ(ZMHeatMapService::getMaxValue(same, ZMHeatMapService::getBounds(same), 12, 5120), 5);
  EXPECT_EQ(ZMHeatMapService::getMaxValue({}, ZMHeatMapBounds{}, 12, 5120), 0);
}

TEST_F(HeatMapServiceTest, TileGeometryAndGridCells) {
  const auto t = ZMHeatMapService::tileGeometry(5, 3, 18, 12);
  // At zoom 18 a tile is 256 units wide, so one grid cell is one unit. The box reaches the radius
  // of 12 beyond the tile on each side, giving 256 + 24 = 280 cells, so nodes just outside still
  // colour the tile's edge.
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->margin, 12);
  EXPECT_EQ(t->grid, 280);
  EXPECT_EQ(t->cell, 1);
  EXPECT_EQ(t->box.southWest.x, 5 * 256 - 12);
  EXPECT_EQ(t->box.northEast.y, 4 * 256 + 12);
  // Columns count from the west and rows from the north, so a larger y means a smaller row. The
  // south-east corner computes to 280 and is held at 279, the last cell.
  struct Row {
    const char* name;
    double x, y;
    int column, row;
  } rows[] = {
      {"north-west corner", t->box.southWest.x, t->box.northEast.y, 0, 0},
      {"south-east corner", t->box.northEast.x, t->box.southWest.y, 279, 279},
      {"inside", t->box.southWest.x + 100.5, t->box.northEast.y - 40.25, 100, 40},
      {"NaN", std::nan(""), std::nan(""), 0, 0},
  };
  for (const Row& r : rows) {
    const auto [c, w] = ZMHeatMapService::gridCell(*t, r.x, r.y);
    EXPECT_EQ(c, r.column) << r.name;
    EXPECT_EQ(w, r.row) << r.name;
  }
  for (auto [x, y, z] : {std::tuple{0, 0, 2}, {0, 0, 23}, {-1, 0, 18}, {0, -1, 18}}) {
    EXPECT_FALSE(ZMHeatMapService::tileGeometry(x, y, z, 12).has_value()) << x << "," << y << "," << z;
  }
}

TEST_F(HeatMapServiceTest, ConvolutionEqualsPlainSum) {
  std::mt19937 rng(3);
  for (int r : {1, 3, 12}) {
    const int d = 2 * r + 256;
    std::vector<double> in(static_cast<size_t>(d) * d, 0.0);
    std::uniform_int_distribution<int> cell(0, d - 1);
    std::uniform_real_distribution<double> value(0.5, 9);
    for (int i = 0; i < 300; ++i) in[static_cast<size_t>(cell(rng)) * d + cell(rng)] += value(rng);
    const std::vector<double> k = ZMHeatMapService::generateNewKernelWithRadius(r, r / 3.0);
    std::vector<double> got;
    ZMHeatMapService::convolve(in, k, got);
    ASSERT_EQ(got.size(), 256u * 256u);
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        double want = 0;
        for (int i = x; i <= x + 2 * r; ++i) {
          // Output cell (x, y) is centred on input cell (x + r, y + r). The reference adds the
          // full square of weight products, 25 x 25 = 625 terms for r = 12.
          for (int j = y; j <= y + 2 * r; ++j) want += in[static_cast<size_t>(i) * d + j] * k[i - x] * k[j - y];
        }
        ASSERT_NEAR(got[static_cast<size_t>(x) * 256 + y], want, 1e-9) << r << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(HeatMapServiceTest, ColourIndexIsCapped) {
  // The product is cut down to a whole index, 2.5 x 100 to 250, and held within 0 to 999. NaN and
  // negatives go to 0; 1e300 x 1e300 overflows to infinity and goes to 999.
  struct Row {
    double value, scale;
    int want;
  } rows[] = {{0, 10, 0},       {-1, 10, 0},       {std::nan(""), 10, 0}, {5, 999 / 5.0, 999},
              {1e300, 1e300, 999}, {INFINITY, 1, 999}, {1, INFINITY, 999},    {2.5, 100, 250},
              {1, std::nan(""), 0}};
  for (const Row& r : rows) EXPECT_EQ(ZMHeatMapService::ColorIndex(r.value, r.scale), r.want) << r.value << " x " << r.scale;
}

TEST_F(HeatMapServiceTest, TileToBundle) {
  auto map = std::make_shared<ZMColorMap>(ZMColorMap{{1, 0.5f, 0, 0.6f}, {0, 0, 1, 1}, {2, -1, NAN, 0.5f}});
  const ZMColorMapEntry* table[6] = {&(*map)[0], &(*map)[1], &(*map)[2], &(*map)[0], &(*map)[1], &(*map)[2]};
  auto tile = ZMTile::initWithWidth(3, 2, table, map);
  CVBundle b;
  ASSERT_TRUE(tile->toBundle(b));
  EXPECT_EQ(b.GetInt(CVString("image_width")), 3);
  EXPECT_EQ(b.GetInt(CVString("image_height")), 2);
  auto* px = static_cast<uint8_t*>(b.GetHandle(CVString("image_data")));
  ASSERT_NE(px, nullptr);
  // Bytes are colour times alpha times 255, cut down: 0.5 x 0.6 x 255 = 76.5 gives 76. Components
  // are limited to 0 to 1 before the multiplication, so red 2 at alpha 0.5 gives 127 and not 255.
  // NaN becomes 0.
  const std::vector<uint8_t> want{153, 76, 0, 153, 0, 0, 255, 255, 127, 0, 0, 127};
  EXPECT_EQ(std::vector<uint8_t>(px, px + 12), want);
  EXPECT_EQ(std::vector<uint8_t>(px + 12, px + 24), want);
  // The bundle carries only the handle, so whoever takes the pixels has to free them, with CVMem.
  _zenmo_vi::CVMem::Deallocate(px);

  // Without colour data: NO and the bundle unchanged.
  for (auto empty : {ZMTile::initWithWidth(256, 256, nullptr, map), ZMTile::initWithWidth(0, 5, table, map),
                     ZMTile::initWithWidth(-3, 2, table, map)}) {
    CVBundle e;
    EXPECT_FALSE(empty->toBundle(e));
    EXPECT_FALSE(e.ContainsKey(CVString("image_data")));
    EXPECT_FALSE(e.ContainsKey(CVString("image_width")));
  }
}

TEST_F(HeatMapServiceTest, LockedDictionary) {
  ZMDictionary d;
  auto map = std::make_shared<ZMColorMap>(1000);
  const ZMColorMapEntry* one[1] = {&(*map)[0]};
  auto tile = ZMTile::initWithWidth(1, 1, one, map);
  d.setObject(tile, "");
  d.setObject(nullptr, "a");
  EXPECT_EQ(d.count(), 0u);
  d.setObject(tile, "a");
  d.setObject(tile, "b");
  EXPECT_EQ(d.objectForKey("a"), tile);
  EXPECT_EQ(d.objectForKey(""), nullptr);
  EXPECT_EQ(d.objectForKey("c"), nullptr);
  // The result tells whether something was removed, so a caller can count each tile it takes
  // exactly once.
  EXPECT_FALSE(d.removeObjectForKey("c"));
  EXPECT_FALSE(d.removeObjectForKey(""));
  EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(d.removeObjectForKey("a"));
  EXPECT_FALSE(d.removeObjectForKey("a"));
  EXPECT_EQ(d.count(), 1u);
  d.removeAllObjects();
  EXPECT_EQ(d.count(), 0u);
}

TEST_F(HeatMapServiceTest, NoNodesNeverServeATile) {
  Prepare({});
  EXPECT_EQ(lines, std::vector<std::string>{"_quadtreeBounds==nil"});
  // Lets pending completions run first, so that the checks below see a final state and not just an
  // early one.
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(service->isDataBuildSuccess());
  EXPECT_EQ(service->quadTree(), nullptr);
  EXPECT_EQ(service->getTileWithX(0, 0, 18), nullptr);
  EXPECT_EQ(service->record()->tilesQueued, 0);
  EXPECT_EQ(notes, 0);
}

TEST_F(HeatMapServiceTest, SingleNodePeakTakesTheLastColour) {
  // Tile (40000, 15000) at zoom 18 spans x 10240000 ... 10240256.
  const double x = 40000 * 256 + 100.5, y = 15000 * 256 + 50.5;
  PrepareBuilt({HeatMapNodeAt(x, y, 5)});
  EXPECT_EQ(notes, 1);
  ASSERT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  ASSERT_TRUE(AllTilesDone(service->record()));
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(service->heatMapProcessKey()->at("40000#15000#18"), 1);
  ZMTilePtr tile = service->getTileWithX(40000, 15000, 18);
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(tile->width(), 256);
  // The tile's table points into the record's colour map, so comparing addresses tells entries
  // apart even where two hold the same colour.
  const ZMColorMap& colors = *service->record()->colorMap;
  // The node sits in column 100 and row 256 + 12 - 50.5 - 12, i.e. 205.
  EXPECT_EQ(tile->colorData()[205 * 256 + 100], &colors[999]);
  // The far corner is beyond the node's radius of 12 and takes entry 0. The cell beside the node
  // takes 999 x 0.969, cut to entry 968.
  EXPECT_EQ(tile->colorData()[0], &colors[0]);
  // One cell away the kernel is exp(-1/32) in each direction.
  EXPECT_EQ(tile->colorData()[205 * 256 + 101], &colors[static_cast<int>(999 * std::exp(-1 / 32.0))]);
}

TEST_F(HeatMapServiceTest, TilesWithoutPointsAreMarkedMade) {
  const double x = 40000 * 256 + 100.5, y = 15000 * 256 + 50.5;
  PrepareBuilt({HeatMapNodeAt(x, y, 5)});
  struct Row {
    // Two zooms without a tile width, two negative indices, a tile ten columns away and the direct
    // neighbour, whose west edge lies 155.5 units from the node, well past the margin of 12.
    int x, y, zoom;
  } rows[] = {{0, 0, 2}, {0, 0, 23}, {-1, 15000, 18}, {40000, -1, 18}, {40010, 15000, 18}, {40001, 15000, 18}};
  for (const Row& r : rows) EXPECT_EQ(service->getTileWithX(r.x, r.y, r.zoom), nullptr);
  const ZMHeatMapRecordPtr rec = service->record();
  ASSERT_TRUE(AllTilesDone(rec));
  // Even impossible tiles get a job and a made mark; that mark keeps the repeated requests from
  // queuing them again.
  EXPECT_EQ(rec->tilesQueued, 6);
  for (const Row& r : rows) {
    EXPECT_EQ(rec->processKeys.at(ZMHeatMapService::TileKey(r.x, r.y, r.zoom)), 1) << r.x << "," << r.zoom;
    EXPECT_EQ(service->getTileWithX(r.x, r.y, r.zoom), nullptr);
  }
  // Asked again: no new work, nothing cached.
  EXPECT_EQ(rec->tilesQueued, 6);
  EXPECT_EQ(rec->tileCache.count(), 0u);
}

TEST_F(HeatMapServiceTest, RequestCycle) {
  PrepareBuilt({HeatMapNodeAt(40000 * 256 + 10, 15000 * 256 + 10, 3)});
  const ZMHeatMapRecordPtr rec = service->record();
  // Asked twice before it is made: made once.
  EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  EXPECT_EQ(rec->tilesQueued, 1);
  ASSERT_TRUE(AllTilesDone(rec));
  ZMTilePtr tile = service->getTileWithX(40000, 15000, 18);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(service->getTileFromCahce("40000#15000#18"), tile);
  // Taken by the layer: gone from the cache and not made again ...
  EXPECT_TRUE(service->removeTileWithX(40000, 15000, 18));
  EXPECT_FALSE(service->removeTileWithX(40000, 15000, 18));
  EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  EXPECT_EQ(rec->tilesQueued, 1);
  // ... until the table of tiles in progress is emptied.
  service->heatMapNeedClean();
  EXPECT_TRUE(service->heatMapProcessKey()->empty());
  EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  // Cleaning keeps the record and its tree: the tile is made again without another Prepare, and
  // rec goes on counting.
  EXPECT_EQ(rec->tilesQueued, 2);
  ASSERT_TRUE(AllTilesDone(rec));
  EXPECT_NE(service->getTileWithX(40000, 15000, 18), nullptr);
}

TEST_F(HeatMapServiceTest, OnlyTheLatestPreparationTurnsBuilt) {
  Prepare({HeatMapNodeAt(1000, 1000, 2), HeatMapNodeAt(2000, 3000, 2)});
  const ZMHeatMapRecordPtr first = service->record();
  // Nothing was pumped: the first build's completion is still to come.
  Prepare({HeatMapNodeAt(5000, 5000, 4)});
  const ZMHeatMapRecordPtr second = service->record();
  ASSERT_NE(first, second);
  EXPECT_NE(first->quadTree.get(), second->quadTree.get());
  // Both builds run to their end, and the replaced one still sets buildFinished; built turns true
  // only for the record the service still holds.
  ASSERT_TRUE(testsupport::Eventually([&] { return first->buildFinished && second->buildFinished; }));
  EXPECT_FALSE(first->built);
  EXPECT_TRUE(second->built);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(service->quadTree()->points().size(), 1u);
}

TEST_F(HeatMapServiceTest, WorkOfAClearedOrReplacedPreparationStaysOut) {
  struct Row {
    const char* name;
    bool replace;  // else cleared
  } rows[] = {{"cleared", false}, {"replaced", true}};
  for (const Row& row : rows) {
    PrepareBuilt({HeatMapNodeAt(40000 * 256 + 10, 15000 * 256 + 10, 3)});
    // Holding the old record keeps its counters and cache readable after the service has let go of
    // it.
    const ZMHeatMapRecordPtr old = service->record();
    notes = 0;
    EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
    // The tile may be in the making or made; its completion has not run.
    if (row.replace) {
      Prepare({HeatMapNodeAt(40000 * 256 + 10, 15000 * 256 + 10, 3)});
    } else {
      service->clearHeatMapData();
    }
    const ZMHeatMapRecordPtr now = service->record();
    ASSERT_TRUE(AllTilesDone(old)) << row.name;
    if (now) {
      ASSERT_TRUE(testsupport::Eventually([&] { return now->buildFinished; })) << row.name;
    }
    EXPECT_EQ(notes, row.replace ? 1 : 0) << row.name;  // the new tree's only
    EXPECT_EQ(old->tileCache.count(), 1u) << row.name;   // its own cache only
    EXPECT_EQ(service->getTileFromCahce("40000#15000#18"), nullptr) << row.name;
    if (now) {
      // Both preparations use the same node and the same tile key, so a stray completion would
      // show up here.
      EXPECT_TRUE(now->processKeys.empty()) << row.name;
    }
    EXPECT_EQ(service->isDataBuildSuccess(), row.replace) << row.name;
  }
}

TEST_F(HeatMapServiceTest, ManyNodesAtOnePlaceBuildAndServe) {
  // No split can separate nodes at one place, so the limit of 40 a node has to give way. Their sum
  // of 200000 is also the maximum, and the cell takes the last colour.
  std::vector<ZMKHeatMapNode> nodes(200000, HeatMapNodeAt(40000 * 256 + 128, 15000 * 256 + 128, 1));
  PrepareBuilt(nodes);
  const ZMHeatMapRecordPtr rec = service->record();
  EXPECT_EQ(service->getTileWithX(40000, 15000, 18), nullptr);
  ASSERT_TRUE(AllTilesDone(rec));
  ZMTilePtr tile = service->getTileWithX(40000, 15000, 18);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->colorData()[128 * 256 + 128], &(*rec->colorMap)[999]);
}

}  // namespace

namespace {

// Preparations, clears, requests and hand-overs on the main thread while
// trees fill and tiles are made on other threads (run under
// HJ_SANITIZE=thread as well): every job ends, and nothing of a replaced or
// cleared preparation reaches the current one.
TEST_F(HeatMapServiceTest, PreparingClearingAndTakingWhileTilesAreMade) {
  std::vector<ZMKHeatMapNode> nodes;
  for (int i = 0; i < 400; ++i) {
    // The offsets stay below 700 in x and 500 in y, inside the 768 by 512 units of the three by
    // two tiles that request asks for.
    nodes.push_back(HeatMapNodeAt(40000 * 256 + (i * 37) % 700, 15000 * 256 + (i * 53) % 500, 1 + i % 3));
  }
  std::vector<ZMHeatMapRecordPtr> records;
  int taken = 0;
  auto request = [&] {
    for (int t = 0; t < 6; ++t) service->getTileWithX(40000 + t % 3, 15000 + t / 3, 18);
  };
  auto take = [&] {
    for (int t = 0; t < 6; ++t) {
      // A tile counts only when it was both found and removed, so one that is still being made
      // adds nothing.
      if (service->getTileWithX(40000 + t % 3, 15000 + t / 3, 18)) taken += service->removeTileWithX(40000 + t % 3, 15000 + t / 3, 18);
    }
  };
  for (int round = 0; round < 23; ++round) {
    Prepare(nodes);
    records.push_back(service->record());
    if (round % 3 == 0) {
      // Built, its tiles made and taken while the next rounds race on.
      ASSERT_TRUE(testsupport::Eventually([&] { return service->isDataBuildSuccess(); }));
      request();
      ASSERT_TRUE(AllTilesDone(service->record()));
      take();
      request();
    } else {
      // The build's completion has not run yet, so these requests queue nothing. If it runs in the
      // next step, take queues the tiles and gets null for each, so such rounds add nothing to
      // taken.
      request();
      plat::dispatch::RunUntilIdle();
      take();
    }
    if (round % 4 == 1) service->clearHeatMapData();
    if (round % 5 == 2) service->heatMapNeedClean();
  }
  // The last preparation: built, tiles made; nothing of the others
  // reaches it.
  Prepare(nodes);
  const ZMHeatMapRecordPtr current = service->record();
  records.push_back(current);
  ASSERT_TRUE(testsupport::Eventually([&] { return service->isDataBuildSuccess(); }));
  request();
  // Every record is waited for, replaced and cleared ones too, so that a late job of theirs has
  // had its chance to touch the current record.
  for (const ZMHeatMapRecordPtr& r : records) {
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return (r->buildFinished || !r->quadTree) && r->tilesFinished == r->tilesQueued; }));
  }
  // The waited-for rounds are 0, 3 and so on up to 21, which makes 8, with six tiles each.
  EXPECT_EQ(taken, 8 * 6);  // every made tile of the waited-for rounds
  EXPECT_EQ(current->tilesQueued, 6);
  for (const auto& [key, state] : current->processKeys) EXPECT_EQ(state, 1) << key;
  // Its cache holds its own tiles only: each under a key it marked made.
  EXPECT_EQ(current->tileCache.count(), 6u);
  for (const std::string& key : current->tileCache.allKeys()) EXPECT_EQ(current->processKeys.count(key), 1u) << key;
}

}  // namespace
