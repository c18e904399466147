/*
 * Turns weighted points into coloured heat-map tiles. Preparing the data makes a new record with
 * kernel, colour map, point tree and intensity maxima; the tree is filled on a background queue
 * and the record is marked built on the main queue. A tile request then finds a cached tile or
 * queues its making: points are gathered into a grid, blurred, and mapped to colours. Both steps
 * post a notification if their record is still current, and the tile has to be asked for again.
 * Each job holds its record, so replacing or clearing the data does not pull it away from a
 * running job.
 */
#include "mapkit/view/heatmap/ZMHeatMapService.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

constexpr int kHeatMapMaxRadius = 1000;

// Bytes of count elements of size each; 0 when not representable as the
// allocator's int.
int TileByteCount(int64_t count, int64_t size) {
  if (count <= 0 || count > INT_MAX / size) return 0;
  return static_cast<int>(count * size);
}

// A byte of a colour component: NaN and values out of range capped first.
int ColorByte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<int>(v * 255);
}

}  // namespace

// Tiles.

std::shared_ptr<ZMTile> ZMTile::initWithWidth(int width, int height, const ZMColorMapEntry* const* data,
                                              std::shared_ptr<const ZMColorMap> colorMap) {
  return std::make_shared<ZMTile>(width, height, data, std::move(colorMap));
}

// Copies pointers, not colours: they point into colorMap, which the tile therefore holds. Bad
// sizes or a failed allocation leave the tile without data, and toBundle then returns false.
ZMTile::ZMTile(int width, int height, const ZMColorMapEntry* const* data, std::shared_ptr<const ZMColorMap> colorMap)
    : height_(height), width_(width), colorMap_(std::move(colorMap)) {
  const int bytes = TileByteCount(static_cast<int64_t>(width) * (height > 0 ? height : 0), sizeof(void*));
  if (!data || width <= 0 || height <= 0 || bytes == 0) return;
  colorData_ = static_cast<const ZMColorMapEntry**>(_zenmo_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (!colorData_) return;
  std::copy(data, data + static_cast<int64_t>(width) * height, colorData_);
}

ZMTile::~ZMTile() { _zenmo_vi::CVMem::Deallocate(colorData_); }

bool ZMTile::toBundle(_zenmo_vi::CVBundle& bundle) const {
  if (!colorData_) return false;
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  const int bytes = TileByteCount(pixels, 4);
  if (bytes == 0) return false;
  auto* out = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (!out) return false;
  for (int64_t i = 0; i < pixels; ++i) {
    const ZMColorMapEntry* e = colorData_[i];
    uint8_t* p = out + i * 4;
    if (!e) {
      p[0] = p[1] = p[2] = p[3] = 0;
      continue;
    }
    // Colours are premultiplied by alpha in integers: with alpha 0.5, a is 127, so red 1.0 becomes
    // 255 * 127 / 255 = 127 and red 0.5 becomes 127 * 127 / 255 = 63.
    const int a = ColorByte((*e)[3]);
    p[0] = static_cast<uint8_t>(ColorByte((*e)[0]) * a / 255);
    p[1] = static_cast<uint8_t>(ColorByte((*e)[1]) * a / 255);
    p[2] = static_cast<uint8_t>(ColorByte((*e)[2]) * a / 255);
    p[3] = static_cast<uint8_t>(a);
  }
  bundle.SetInt(_zenmo_vi::CVString("image_width"), width_);
  bundle.SetInt(_zenmo_vi::CVString("image_height"), height_);
  // On success the buffer is not freed here; its address leaves with the bundle. Every failure
  // returns before the bundle is changed.
  bundle.SetHandle(_zenmo_vi::CVString("image_data"), out);
  return true;
}

// The locked dictionary. The lock is waited for, never polled.

ZMTilePtr ZMDictionary::objectForKey(const std::string& key) {
  if (key.empty()) return nullptr;
  // The tile queue stores tiles while the main thread reads them. The returned shared pointer
  // keeps a tile usable after its entry is removed.
  std::lock_guard<std::mutex> g(lock_);
  auto it = table_.find(key);
  return it == table_.end() ? nullptr : it->second;
}

void ZMDictionary::setObject(const ZMTilePtr& object, const std::string& key) {
  if (key.empty() || !object) return;
  std::lock_guard<std::mutex> g(lock_);
  table_[key] = object;
}

bool ZMDictionary::removeObjectForKey(const std::string& key) {
  if (key.empty()) return false;
  std::lock_guard<std::mutex> g(lock_);
  return table_.erase(key) != 0;
}

void ZMDictionary::removeAllObjects() {
  std::lock_guard<std::mutex> g(lock_);
  table_.clear();
}

std::vector<std::string> ZMDictionary::allKeys() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> keys;
  keys.reserve(table_.size());
  for (const auto& [k, v] : table_) keys.push_back(k);
  return keys;
}

size_t ZMDictionary::count() {
  std::lock_guard<std::mutex> g(lock_);
  return table_.size();
}

// The service.

std::shared_ptr<ZMHeatMapService> ZMHeatMapService::init() { return std::make_shared<ZMHeatMapService>(); }

ZMHeatMapService::ZMHeatMapService() : tileQueue_(plat::dispatch::CreateSerial("serialMakeTile")) {}

ZMHeatMapService::~ZMHeatMapService() = default;

const std::map<int, int64_t>& ZMHeatMapService::zoomTable() {
  // Never destroyed: tile jobs may still read it while the process exits.
  static const auto* table = [] {
    auto* t = new std::map<int, int64_t>;
    for (int z = 3; z <= 22; ++z) (*t)[z] = TileWidth(z);
    return t;
  }();
  return *table;
}

// The width halves with each zoom step: zoom 3 gives 1 << 23 = 8388608, zoom 18 gives 256 and zoom
// 22 gives 16. The 0 for other zooms makes tileGeometry refuse the tile.
int64_t ZMHeatMapService::TileWidth(int zoom) { return zoom >= 3 && zoom <= 22 ? int64_t{1} << (26 - zoom) : 0; }

std::string ZMHeatMapService::TileKey(int x, int y, int zoom) {
  char text[48];
  std::snprintf(text, sizeof text, "%d#%d#%d", x, y, zoom);
  return text;
}

// The weights are not normalised: the centre is 1, so a lone point keeps its full intensity there.
// With the sd of radius / 3 that initHeatMapData passes, both ends are exp(-4.5), about 0.011.
std::vector<double> ZMHeatMapService::generateNewKernelWithRadius(int radius, double sd) {
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  for (int k = 0; k <= 2 * radius; ++k) {
    const double d = k - radius;
    kernel[static_cast<size_t>(k)] = std::exp(-(d * d) / (2 * sd * sd));
  }
  return kernel;
}

ZMHeatMapBounds ZMHeatMapService::getBounds(const std::vector<ZMKHeatMapNode>& nodes) {
  ZMHeatMapBounds b;
  if (nodes.empty()) return b;
  b.southWest = b.northEast = ZMHeatMapCorner{nodes[0].pt.latitude, nodes[0].pt.longitude};
  for (const ZMKHeatMapNode& n : nodes) {
    b.southWest.x = std::min(b.southWest.x, n.pt.longitude);
    b.southWest.y = std::min(b.southWest.y, n.pt.latitude);
    b.northEast.x = std::max(b.northEast.x, n.pt.longitude);
    b.northEast.y = std::max(b.northEast.y, n.pt.latitude);
  }
  return b;
}

// Estimates the peak as the largest intensity sum reached in a square cell, with cells about one
// kernel diameter wide on a screen of screenDim. Radius 12 and 5120 give 5120 / 24 = 213 cells
// along the longer side of the bounds. When all points coincide the scale is 0 and one cell takes
// the whole sum.
double ZMHeatMapService::getMaxValue(const std::vector<ZMKHeatMapNode>& nodes, const ZMHeatMapBounds& bounds,
                                     int radius, int screenDim) {
  if (nodes.empty() || radius <= 0) return 0;
  const int q = screenDim / (2 * radius);
  const int n = static_cast<int>(q + 0.5);
  const double span =
      std::max(bounds.northEast.x - bounds.southWest.x, bounds.northEast.y - bounds.southWest.y);
  const double scale = span > 0 ? n / span : 0;
  // Buckets by column and row; a cell index is capped before conversion.
  auto cell = [scale](double d) {
    const double v = d * scale;
    if (!(v > 0)) return int64_t{0};
    return static_cast<int64_t>(std::min(v, 2147483647.0));
  };
  // The cells come from the app's points: a seeded hash, so that no point
  // list can put its cells in one bucket.
  std::unordered_map<int64_t, double, _zenmo_vi::VSeededHash> sums;
  sums.reserve(nodes.size());
  double best = 0;
  for (const ZMKHeatMapNode& node : nodes) {
    // Column in the high half, row in the low half; the cap at 2147483647 keeps both within their
    // halves, so different cells never share a key.
    const int64_t key = (cell(node.pt.longitude - bounds.southWest.x) << 32) | cell(node.pt.latitude - bounds.southWest.y);
    double& s = sums[key];
    s += node.intensity;
    best = std::max(best, s);
  }
  return best;
}

// Only zooms 5 to 10 are measured, with screenDim doubling from 5120 to 163840; entries below 5
// repeat the first result and those above 10 the last.
std::array<double, 22> ZMHeatMapService::getMaxIntensities(const std::vector<ZMKHeatMapNode>& nodes,
                                                           const ZMHeatMapBounds& bounds, int radius) {
  double m[11] = {};
  for (int z = 5; z <= 10; ++z) {
    const int dim = static_cast<int>(1280 * std::pow(2.0, z - 3));
    m[z] = getMaxValue(nodes, bounds, radius, dim);
  }
  std::array<double, 22> out{};
  for (int i = 0; i < 22; ++i) out[static_cast<size_t>(i)] = i <= 5 ? m[5] : i <= 10 ? m[i] : m[10];
  return out;
}

void ZMHeatMapService::initHeatMapData() {
  auto record = std::make_shared<ZMHeatMapRecord>();
  // Installed before the checks, so an early return leaves a record that is never built and yields
  // no tiles, and jobs of the previous record find themselves outdated.
  record_ = record;
  const int r = heatMapDataInfo_ ? heatMapDataInfo_->mRadius : 0;
  // A radius the map view never hands over would give no kernel or grid.
  if (r < 1 || r > kHeatMapMaxRadius) return;
  record->radius = r;
  record->kernel = generateNewKernelWithRadius(r, r / 3.0);
  auto colorMap = std::make_shared<ZMColorMap>();
  ZMKGradientPtr gradient = heatMapDataInfo_->mGradient ? heatMapDataInfo_->mGradient : ZMKGradient::init();
  gradient->generateColorMap(heatMapDataInfo_->mOpacity, *colorMap);
  record->colorMap = colorMap;
  if (heatMapDataInfo_->mData) {
    record->nodes.reserve(heatMapDataInfo_->mData->size());
    for (const ZMKHeatMapNodePtr& n : *heatMapDataInfo_->mData) {
      if (n) record->nodes.push_back(*n);
    }
  }
  record->bounds = getBounds(record->nodes);
  const ZMHeatMapBounds& b = record->bounds;
  if (b.northEast.x == 0 && b.northEast.y == 0 && b.southWest.x == 0 && b.southWest.y == 0) {
    plat::foundation::Log("_quadtreeBounds==nil");
    return;
  }
  record->quadTree = std::make_unique<ZMPointQuadTree>(b);
  // The maxima read the nodes only; computed before the build starts so
  // that nothing else touches the record while the tree fills.
  record->maxIntensities = getMaxIntensities(record->nodes, b, r);
  processWeightedData(record);
}

// weak_from_this needs the service to be owned by a shared pointer, as init makes it; otherwise
// the weak pointer is empty and the record is never marked built. The tree is filled by this one
// job and read for tiles only after built is set on the main queue.
void ZMHeatMapService::processWeightedData(const ZMHeatMapRecordPtr& record) {
  std::weak_ptr<ZMHeatMapService> weak = weak_from_this();
  plat::dispatch::Global()->Async([record, weak] {
    for (const ZMKHeatMapNode& n : record->nodes) record->quadTree->insert(n);
    plat::dispatch::Main()->Async([record, weak] {
      record->buildFinished = true;
      std::shared_ptr<ZMHeatMapService> self = weak.lock();
      if (!self || self->record_ != record) return;
      record->built = true;
      self->Notify();
    });
  });
}

void ZMHeatMapService::Notify() {
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationHeatMapUpdate, this);
}

ZMTilePtr ZMHeatMapService::getTileWithX(int x, int y, int zoom) {
  const ZMHeatMapRecordPtr record = record_;
  // Nothing is made from a tree that is not complete.
  if (!record || !record->built) return nullptr;
  const std::string key = TileKey(x, y, zoom);
  if (ZMTilePtr tile = record->tileCache.objectForKey(key)) return tile;
  // Presence alone counts, whether the value is 0 for queued or 1 for finished, so a tile that
  // came out empty is not computed again on each request. Unlike the tile cache this map has no
  // lock and belongs to the main thread.
  if (record->processKeys.count(key)) return nullptr;
  record->processKeys[key] = 0;
  ++record->tilesQueued;
  std::weak_ptr<ZMHeatMapService> weak = weak_from_this();
  tileQueue_->Async([record, weak, key, x, y, zoom] {
    if (ZMTilePtr tile = makeTileWithX(*record, x, y, zoom)) record->tileCache.setObject(tile, key);
    plat::dispatch::Main()->Async([record, weak, key] {
      ++record->tilesFinished;
      std::shared_ptr<ZMHeatMapService> self = weak.lock();
      if (!self || self->record_ != record) return;
      record->processKeys[key] = 1;
      self->Notify();
    });
  });
  return nullptr;
}

// Widens the tile by the kernel radius, so points just outside still blur into it. One cell works
// out as gw / kZMHeatMapTileSize, the width of one output pixel. If that size were 256, zoom 18
// and radius 12 would give margin 12, grid 280 and cell (256 + 24) / 280 = 1.
std::optional<ZMTileGeometry> ZMHeatMapService::tileGeometry(int x, int y, int zoom, int radius) {
  const int64_t g = TileWidth(zoom);
  if (g == 0 || x < 0 || y < 0 || radius < 1 || radius > kHeatMapMaxRadius) return std::nullopt;
  const double gw = static_cast<double>(g);
  ZMTileGeometry t;
  t.margin = gw * radius / kZMHeatMapTileSize;
  t.box.southWest = {static_cast<double>(y) * gw - t.margin, static_cast<double>(x) * gw - t.margin};
  t.box.northEast = {(static_cast<double>(y) + 1) * gw + t.margin, (static_cast<double>(x) + 1) * gw + t.margin};
  t.grid = 2 * radius + kZMHeatMapTileSize;
  t.cell = (gw + 2 * t.margin) / t.grid;
  return t;
}

// Columns count from the west edge and rows from the north, so the row subtracts the latitude from
// the top. A point on the far edge would land on index grid and is held at grid - 1.
std::pair<int, int> ZMHeatMapService::gridCell(const ZMTileGeometry& t, double px, double py) {
  const int last = t.grid - 1;
  // Capped in floating point, NaN as 0.
  auto index = [last](double c) {
    if (!(c > 0)) return 0;
    return c >= last ? last : static_cast<int>(c);
  };
  return {index((px - t.box.southWest.x) / t.cell), index((t.box.northEast.y - py) / t.cell)};
}

ZMTilePtr ZMHeatMapService::makeTileWithX(const ZMHeatMapRecord& record, int x, int y, int zoom) {
  const std::optional<ZMTileGeometry> t = tileGeometry(x, y, zoom, record.radius);
  if (!t || !record.quadTree || !record.colorMap) return nullptr;
  ZMHeatMapBounds grown = record.bounds;
  grown.southWest.x -= t->margin;
  grown.southWest.y -= t->margin;
  grown.northEast.x += t->margin;
  grown.northEast.y += t->margin;
  if (!ZMPointQuadTree::isBounds(t->box, grown)) return nullptr;
  std::optional<std::vector<ZMKHeatMapNode>> points = record.quadTree->pointsInBound(t->box);
  if (!points || points->empty()) return nullptr;
  const size_t d = static_cast<size_t>(t->grid);
  std::vector<double> grid(d * d, 0.0);
  for (const ZMKHeatMapNode& p : *points) {
    const auto [column, row] = gridCell(*t, p.pt.longitude, p.pt.latitude);
    grid[static_cast<size_t>(column) * d + static_cast<size_t>(row)] += p.intensity;
  }
  std::vector<double> result;
  convolve(grid, record.kernel, result);
  // tileGeometry admits only zooms 3 to 22, so the index runs from 2 to 21 and stays within the 22
  // maxima.
  return colorize(result, record.colorMap, record.maxIntensities[static_cast<size_t>(zoom - 1)]);
}

// Applies the kernel across columns, then along rows, which costs two passes of up to 2r + 1
// weights per cell and not (2r + 1) squared. Both grids are stored column by column. The first
// pass keeps all rows, because the second still needs the margin rows. A wrongly sized input gives
// an all-zero result.
void ZMHeatMapService::convolve(const std::vector<double>& input, const std::vector<double>& kernel,
                                std::vector<double>& result) {
  const int r = static_cast<int>(kernel.size() / 2);
  const int d = 2 * r + kZMHeatMapTileSize;
  const int last = r + kZMHeatMapTileSize - 1;
  result.assign(static_cast<size_t>(kZMHeatMapTileSize) * kZMHeatMapTileSize, 0.0);
  if (input.size() != static_cast<size_t>(d) * d) return;
  std::vector<double> inter(static_cast<size_t>(d) * d, 0.0);
  for (int x = 0; x < d; ++x) {
    const double* column = &input[static_cast<size_t>(x) * d];
    const int from = std::max(r, x - r), to = std::min(last, x + r);
    for (int y = 0; y < d; ++y) {
      const double c = column[y];
      if (c == 0) continue;
      for (int x2 = from; x2 <= to; ++x2) inter[static_cast<size_t>(x2) * d + y] += c * kernel[x2 - x + r];
    }
  }
  for (int x = r; x <= last; ++x) {
    const double* column = &inter[static_cast<size_t>(x) * d];
    double* out = &result[static_cast<size_t>(x - r) * kZMHeatMapTileSize];
    for (int y = 0; y < d; ++y) {
      const double c = column[y];
      if (c == 0) continue;
      const int from = std::max(r, y - r), to = std::min(last, y + r);
      for (int y2 = from; y2 <= to; ++y2) out[y2 - r] += c * kernel[y2 - y + r];
    }
  }
}

// Capped as a double before the cast. A maximum of 0 makes the scale infinite, and a positive
// value then takes the last entry; NaN takes entry 0.
int ZMHeatMapService::ColorIndex(double value, double scale) {
  if (!(value > 0)) return 0;
  const double i = std::floor(scale * value);
  if (!(i > 0)) return 0;
  return i >= kZMColorMapSize - 1 ? kZMColorMapSize - 1 : static_cast<int>(i);
}

ZMTilePtr ZMHeatMapService::colorize(const std::vector<double>& grid, const std::shared_ptr<const ZMColorMap>& colorMap,
                                     double maxIntensity) {
  constexpr int n = kZMHeatMapTileSize;
  if (!colorMap || colorMap->size() < static_cast<size_t>(kZMColorMapSize) || grid.size() < size_t{n} * n) {
    return nullptr;
  }
  const double scale = (kZMColorMapSize - 1) / maxIntensity;
  std::vector<const ZMColorMapEntry*> data(size_t{n} * n);
  for (int c = 0; c < n; ++c) {
    for (int w = 0; w < n; ++w) {
      // Transposes: the grid keeps cell (c, w) at c * n + w, while the tile is filled row by row
      // at w * n + c.
      data[static_cast<size_t>(w) * n + c] = &(*colorMap)[static_cast<size_t>(ColorIndex(grid[static_cast<size_t>(c) * n + w], scale))];
    }
  }
  return ZMTile::initWithWidth(n, n, data.data(), colorMap);
}

ZMTilePtr ZMHeatMapService::getTileFromCahce(const std::string& key) {
  return record_ ? record_->tileCache.objectForKey(key) : nullptr;
}

bool ZMHeatMapService::removeTileWithX(int x, int y, int zoom) {
  return record_ && record_->tileCache.removeObjectForKey(TileKey(x, y, zoom));
}

// Forgetting the keys lets tiles already handed out be made again; cached ones stay.
void ZMHeatMapService::heatMapNeedClean() {
  if (record_) record_->processKeys.clear();
}

// Jobs still running then see another record_ and post nothing.
void ZMHeatMapService::clearHeatMapData() {
  // Jobs still running hold the record and release it when they end.
  heatMapDataInfo_.reset();
  record_.reset();
}

}  // namespace _zenmo_framework
