// The heat-map tile service: turns one heat map (positions in map units)
// into coloured 256 x 256 tiles. Each preparation makes one shared record
// (kernel, colour map, bounds, maxima, point tree, tile cache, keys in
// progress); the tree fills on the global queue before the record counts
// as built, and a tile job holds the record it was queued with, so work of
// an earlier or cleared preparation fills only its own cache and tells
// nobody. Main thread apart from the tree build and the tile queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/view/heatmap/ZMKHeatMap.h"
#include "mapkit/view/heatmap/ZMPointQuadTree.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_vi {
class CVBundle;
}

namespace _zenmo_framework {

// Posted on the kit's centre, from the main queue, object the service.
extern const char* const kZMKNotificationHeatMapUpdate;

constexpr int kZMHeatMapTileSize = 256;

// A coloured tile: width x height references to colour-map entries, row by
// row from the top. It keeps the colour map it refers to alive.
class ZMTile {
 public:
  // Copies width x height references from data when both data and the
  // allocation exist; a tile without colour data writes no bundle.
  static std::shared_ptr<ZMTile> initWithWidth(int width, int height, const ZMColorMapEntry* const* data,
                                               std::shared_ptr<const ZMColorMap> colorMap);
  ZMTile(int width, int height, const ZMColorMapEntry* const* data, std::shared_ptr<const ZMColorMap> colorMap);
  ~ZMTile();
  ZMTile(const ZMTile&) = delete;
  ZMTile& operator=(const ZMTile&) = delete;

  // "image_width", "image_height" and "image_data" (width x height pixels
  // of premultiplied red, green, blue, alpha bytes, from CVMem::Allocate;
  // the taker frees them). NO, with the bundle unchanged, without colour
  // data or when the buffer cannot be made.
  bool toBundle(_zenmo_vi::CVBundle& bundle) const;

  int height() const { return height_; }
  int width() const { return width_; }
  const ZMColorMapEntry* const* colorData() const { return colorData_; }

 private:
  int height_ = 0;
  int width_ = 0;
  const ZMColorMapEntry** colorData_ = nullptr;
  std::shared_ptr<const ZMColorMap> colorMap_;
};
using ZMTilePtr = std::shared_ptr<ZMTile>;

// A dictionary of tiles under one lock. An empty key finds nothing and
// stores nothing; a null tile is not stored.
class ZMDictionary {
 public:
  ZMTilePtr objectForKey(const std::string& key);
  void setObject(const ZMTilePtr& object, const std::string& key);
  // True when the key was there.
  bool removeObjectForKey(const std::string& key);
  void removeAllObjects();
  std::vector<std::string> allKeys();
  size_t count();

 private:
  std::mutex lock_;
  std::map<std::string, ZMTilePtr> table_;
};

// What one preparation made. Kernel, colour map, bounds, maxima and nodes
// do not change after preparation; the tree changes only on the global
// queue before `built`; the keys in progress only on the main thread.
struct ZMHeatMapRecord {
  int radius = 0;
  std::vector<double> kernel;
  std::shared_ptr<const ZMColorMap> colorMap;
  ZMHeatMapBounds bounds;
  std::array<double, 22> maxIntensities{};
  std::vector<ZMKHeatMapNode> nodes;
  std::unique_ptr<ZMPointQuadTree> quadTree;
  ZMDictionary tileCache;
  std::map<std::string, int> processKeys;
  std::atomic<bool> built{false};
  // Main thread: the build's completion ran; tile jobs queued and those
  // whose completion ran.
  bool buildFinished = false;
  int tilesQueued = 0;
  int tilesFinished = 0;
};

// Where a tile's points fall: the padded tile box, the margin (the radius
// in map units), the grid side D = 2r + 256 and the cell size.
struct ZMTileGeometry {
  ZMHeatMapBounds box;
  double margin = 0;
  int grid = 0;
  double cell = 0;
};
using ZMHeatMapRecordPtr = std::shared_ptr<ZMHeatMapRecord>;

class ZMHeatMapService : public std::enable_shared_from_this<ZMHeatMapService> {
 public:
  static std::shared_ptr<ZMHeatMapService> init();
  ZMHeatMapService();
  ~ZMHeatMapService();
  ZMHeatMapService(const ZMHeatMapService&) = delete;
  ZMHeatMapService& operator=(const ZMHeatMapService&) = delete;

  const ZMKHeatMapPtr& heatMapDataInfo() const { return heatMapDataInfo_; }
  void setHeatMapDataInfo(const ZMKHeatMapPtr& info) { heatMapDataInfo_ = info; }

  // Prepares the heat map set last (main thread).
  void initHeatMapData();

  // Steps of the preparation.
  static std::vector<double> generateNewKernelWithRadius(int radius, double sd);
  // Starts filling the record's tree on the global queue.
  void processWeightedData(const ZMHeatMapRecordPtr& record);
  static ZMHeatMapBounds getBounds(const std::vector<ZMKHeatMapNode>& nodes);
  static std::array<double, 22> getMaxIntensities(const std::vector<ZMKHeatMapNode>& nodes,
                                                  const ZMHeatMapBounds& bounds, int radius);
  static double getMaxValue(const std::vector<ZMKHeatMapNode>& nodes, const ZMHeatMapBounds& bounds, int radius,
                            int screenDim);

  // The tile when ready; otherwise null after arranging for it to be made
  // (once per key until heatMapNeedClean). Main thread.
  ZMTilePtr getTileWithX(int x, int y, int zoom);

  // Steps of making a tile, on the tile queue.
  // Null for a zoom outside the table, a negative tile number or a radius
  // below 1.
  static std::optional<ZMTileGeometry> tileGeometry(int x, int y, int zoom, int radius);
  // Column and row of a point, capped to the grid (row 0 is north).
  static std::pair<int, int> gridCell(const ZMTileGeometry& geometry, double px, double py);
  static ZMTilePtr makeTileWithX(const ZMHeatMapRecord& record, int x, int y, int zoom);
  // input: D x D cells indexed [x * D + y], D = 2r + 256; result: 256 x 256
  // indexed [x * 256 + y].
  static void convolve(const std::vector<double>& input, const std::vector<double>& kernel,
                       std::vector<double>& result);
  static ZMTilePtr colorize(const std::vector<double>& grid, const std::shared_ptr<const ZMColorMap>& colorMap,
                            double maxIntensity);
  // Colour-map entry of a value; capped in floating point, NaN as 0.
  static int ColorIndex(double value, double scale);

  ZMTilePtr getTileFromCahce(const std::string& key);
  bool removeTileWithX(int x, int y, int zoom);
  void heatMapNeedClean();
  void clearHeatMapData();

  bool isDataBuildSuccess() const { return record_ && record_->built.load(); }
  const ZMPointQuadTree* quadTree() const { return record_ ? record_->quadTree.get() : nullptr; }
  ZMDictionary* heatMapTileCache() const { return record_ ? &record_->tileCache : nullptr; }
  const std::map<std::string, int>* heatMapProcessKey() const { return record_ ? &record_->processKeys : nullptr; }
  // The current preparation (null before one and after clearing).
  const ZMHeatMapRecordPtr& record() const { return record_; }

  // Zoom 3 ... 22 -> tile width in map units, 2^(26 - zoom).
  static const std::map<int, int64_t>& zoomTable();
  // Tile width of a zoom, 0 outside the table.
  static int64_t TileWidth(int zoom);
  static std::string TileKey(int x, int y, int zoom);

 private:
  void Notify();

  ZMKHeatMapPtr heatMapDataInfo_;
  ZMHeatMapRecordPtr record_;
  plat::dispatch::QueuePtr tileQueue_;
};
using ZMHeatMapServicePtr = std::shared_ptr<ZMHeatMapService>;

}  // namespace _zenmo_framework
