// Tile layers: overlays that cover the map with 256 x 256 image tiles,
// fetched by the engine from a URL template or drawn by the application on
// request. The object only holds the settings; the GL map surface adds it
// to the engine and answers the engine's tile requests. Main thread only,
// except tileForX, which the engine's data thread calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mapkit/view/overlay/ZMKOverlayView.h"
#include "mapkit/view/overlay/ZMKShapes.h"

namespace plat::ui {
class Image;
}

namespace _zenmo_framework {

class MapView;

class ZMKTileLayer : public ZMKOverlay, public std::enable_shared_from_this<ZMKTileLayer> {
 public:
  static constexpr int64_t kMinZoom = 3;
  static constexpr int64_t kMaxZoom = 21;

  ZMKTileLayer();
  ~ZMKTileLayer() override = default;

  // Read by the engine's data thread too.
  uint64_t tileLayerID() const { return tileLayerID_.load(); }
  void setTileLayerID(uint64_t id) { tileLayerID_.store(id); }
  std::shared_ptr<MapView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<MapView>& m) { mapView_ = m; }
  int64_t minZoom() const { return minZoom_; }
  int64_t maxZoom() const { return maxZoom_; }
  // Refused values log why (none for a min outside the range) and change
  // nothing; accepted ones reach the engine at once when on a map.
  void setMaxZoom(int64_t z);
  void setMinZoom(int64_t z);
  const ZMKMapRect& visibleMapRect() const { return visibleMapRect_; }
  void setVisibleMapRect(const ZMKMapRect& rect);
  void setTileShowPara();

  virtual bool checkDataValid() { return true; }
  CLLocationCoordinate2D coordinate() const override { return CLLocationCoordinate2D{0, 0}; }
  ZMKMapRect boundingMapRect() override { return ZMKMapRect{}; }
  // A tile layer counts as visible everywhere.
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(ZMKMapRect) override { return true; }

 private:
  std::atomic<uint64_t> tileLayerID_{0};
  std::weak_ptr<MapView> mapView_;
  int64_t minZoom_ = kMinZoom;
  int64_t maxZoom_ = kMaxZoom;
  ZMKMapRect visibleMapRect_;
};

class ZMKURLTileLayer : public ZMKTileLayer {
 public:
  // An invalid template (logged) leaves URLTemplate none; the map view then
  // refuses the layer.
  explicit ZMKURLTileLayer(const std::optional<std::string>& urlTemplate);
  static std::shared_ptr<ZMKURLTileLayer> initWithURLTemplate(const std::optional<std::string>& urlTemplate) {
    return std::make_shared<ZMKURLTileLayer>(urlTemplate);
  }
  static bool checkURLTemplateValid(const std::optional<std::string>& urlTemplate);
  bool checkDataValid() override { return checkURLTemplateValid(URLTemplate_); }
  // NO off a map; else the engine's answer to emptying this layer's cache.
  bool cleanTileDataCache();
  const std::optional<std::string>& URLTemplate() const { return URLTemplate_; }

 private:
  std::optional<std::string> URLTemplate_;
};

class ZMKSyncTileLayer : public ZMKTileLayer {
 public:
  // The tile at (x, y, zoom), or none; called on the engine's data thread.
  virtual std::shared_ptr<plat::ui::Image> tileForX(int64_t x, int64_t y, int64_t zoom);
};

// The view an application answers for a tile layer; it draws nothing and,
// made as a plain view, has no overlay of its own.
class ZMKTileLayerView : public ZMKOverlayView {
 public:
  explicit ZMKTileLayerView(const std::shared_ptr<ZMKTileLayer>& tileLayer)
      : ZMKOverlayView(nullptr), tileLayer_(tileLayer) {}
  static std::shared_ptr<ZMKTileLayerView> initWithTileLayer(const std::shared_ptr<ZMKTileLayer>& tileLayer) {
    return plat::ui::View::Make<ZMKTileLayerView>(tileLayer);
  }
  const std::shared_ptr<ZMKTileLayer>& tileLayer() const { return tileLayer_; }

 private:
  std::shared_ptr<ZMKTileLayer> tileLayer_;
};

}  // namespace _zenmo_framework
