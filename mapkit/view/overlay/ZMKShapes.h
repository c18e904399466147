// The overlay shapes an application adds to a map view: open lines (whole or
// in parts with their own texture or colour), polygons, circles, arcs through
// three points and ground images. They hold geometry only; setters that
// replace the geometry post "ZMKNotificationUptateOverlays" on the kit's
// notification centre with {"overlay": address of the shape's ZMKOverlay}.
// Non-finite coordinates, radii and map points are refused as a null list is.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/view/ZMKAnnotation.h"
#include "platform/ui/geometry.h"

namespace plat::ui {
class Image;
}

namespace _zenmo_framework {

extern const char* const kZMKNotificationUptateOverlays;
extern const char* const kZMKGroundOverlayUpdate;

// What the map view draws: every shape and tile layer.
class ZMKOverlay {
 public:
  virtual ~ZMKOverlay() = default;
  virtual CLLocationCoordinate2D coordinate() const = 0;
  virtual ZMKMapRect boundingMapRect() = 0;
  // intersectsMapRect is optional: called only when this answers true.
  virtual bool respondsToIntersectsMapRect() const { return false; }
  virtual bool intersectsMapRect(ZMKMapRect /*rect*/) { return true; }
  // The address the update notifications carry.
  uint64_t overlayAddress() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
};

// True when every component is finite.
bool ZMKMapPointsFinite(const ZMKMapPoint* points, uint64_t count);
bool ZMKCoordinatesFinite(const CLLocationCoordinate2D* coords, uint64_t count);

class ZMKMultiPoint : public ZMKShape, public ZMKOverlay {
 public:
  const ZMKMapPoint* points() const { return points_.empty() ? nullptr : points_.data(); }
  virtual uint64_t pointCount() const { return points_.size(); }
  // Copies the coordinates of the points in [location, location + length)
  // into coords, stopping at the last point.
  void getCoordinates(CLLocationCoordinate2D* coords, uint64_t location, uint64_t length) const;
  // The rectangle of the points, computed when first asked for after each
  // replacement; null without points.
  ZMKMapRect boundingMapRect() override;
  CLLocationCoordinate2D coordinate() const override { return ZMKShape::coordinate(); }

  // The initialisers: replace the points (none for a null list, a count of
  // 0 or below, or a non-finite value) and reset the rectangle; no post.
  void initWithPoints(const ZMKMapPoint* points, int64_t count);
  void initWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);

 protected:
  // Replaces the points and resets the cached rectangle.
  void ReplacePoints(std::vector<ZMKMapPoint> points);
  void PostUpdate(const char* key = "overlay");
  static std::vector<ZMKMapPoint> Convert(const CLLocationCoordinate2D* coords, uint64_t count);

  std::vector<ZMKMapPoint> points_;
  ZMKMapRect rect_ = ZMKMapRectNull;
};

class ZMKPolyline : public ZMKMultiPoint {
 public:
  using Part = std::vector<CLLocationCoordinate2D>;

  static std::shared_ptr<ZMKPolyline> polylineWithPoints(const ZMKMapPoint* points, int64_t count);
  static std::shared_ptr<ZMKPolyline> polylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);
  // Null when the index array is refused.
  static std::shared_ptr<ZMKPolyline> polylineWithPoints(const ZMKMapPoint* points, int64_t count,
                                                         const nlohmann::json& textureIndex);
  static std::shared_ptr<ZMKPolyline> polylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count,
                                                              const nlohmann::json& textureIndex);

  using ZMKMultiPoint::initWithCoordinates;
  using ZMKMultiPoint::initWithPoints;
  // Builds the parts; false (nothing changed) for an index array that is
  // null, empty or holds anything but finite numbers, or for no points.
  bool initWithPoints(const ZMKMapPoint* points, int64_t count, const nlohmann::json& textureIndex);

  bool setPolylineWithPoints(const ZMKMapPoint* points, int64_t count);
  bool setPolylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);
  bool resetPoints(const ZMKMapPoint* points, int64_t count);
  bool setPolylineWithPoints(const ZMKMapPoint* points, int64_t count, const nlohmann::json& textureIndex);
  bool setPolylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count,
                                  const nlohmann::json& textureIndex);
  // Rebuilds the parts over the current points (a null array: nothing).
  void settextureIndex(const nlohmann::json& textureIndex);
  // The plain property: rebuilds nothing.
  const nlohmann::json& textureIndex() const { return textureIndex_; }
  void setTextureIndex(const nlohmann::json& textureIndex) { textureIndex_ = textureIndex; }

  // The values kept under "part_points" and "texture_indexs".
  const std::vector<Part>& part_points() const { return partPoints_; }
  const nlohmann::json& texture_indexs() const { return textureIndexs_; }

  CLLocationCoordinate2D coordinate() const override;
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(ZMKMapRect rect) override;
  void postOverlayUpdateMessage() { PostUpdate(); }

 private:
  nlohmann::json textureIndex_ = nlohmann::json::array();
  std::vector<Part> partPoints_;
  nlohmann::json textureIndexs_ = nlohmann::json::array();
};

class ZMKPolygon : public ZMKMultiPoint {
 public:
  static std::shared_ptr<ZMKPolygon> polygonWithPoints(const ZMKMapPoint* points, int64_t count);
  static std::shared_ptr<ZMKPolygon> polygonWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);
  bool setPolygonWithPoints(const ZMKMapPoint* points, int64_t count) { return resetPoints(points, count); }
  bool setPolygonWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);
  bool resetPoints(const ZMKMapPoint* points, int64_t count);
  CLLocationCoordinate2D coordinate() const override;
  void postOverlayUpdateMessage() { PostUpdate(); }
};

class ZMKCircle : public ZMKMultiPoint {
 public:
  static std::shared_ptr<ZMKCircle> circleWithCenterCoordinate(CLLocationCoordinate2D center, double radius);
  static std::shared_ptr<ZMKCircle> circleWithMapRect(ZMKMapRect rect);
  // A non-finite input leaves a circle without points and with the null
  // rectangle.
  void initWithCenterCoordinate(CLLocationCoordinate2D center, double radius);
  void initWithMapRect(ZMKMapRect rect);
  // Rebuild, post, true; false (nothing changed) for non-finite input.
  bool setCircleWithCenterCoordinate(CLLocationCoordinate2D center, double radius);
  bool setCircleWithMapRect(ZMKMapRect rect);

  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  bool respondsToSetCoordinate() const override { return true; }
  void setCoordinate(CLLocationCoordinate2D c) override;
  double radius() const { return radius_; }
  void setRadius(double radius);
  ZMKMapRect boundingMapRect() override { return circleRect_; }
  const ZMKMapPoint* points();
  // Rebuilds the closed ring from the stored centre and radius (map units).
  void updateCircle();
  static int getStepsWithRadius(double radius);

 private:
  bool Build(CLLocationCoordinate2D center, double radius);
  bool BuildFromRect(ZMKMapRect rect);

  bool invalid_ = false;  // never set: the ring is rebuilt by the setters
  CLLocationCoordinate2D coordinate_{0, 0};
  double radius_ = 0;
  ZMKMapRect circleRect_ = ZMKMapRectNull;
};

class ZMKArcline : public ZMKMultiPoint {
 public:
  // Exactly three points (start, middle, end); an invalid input gives an arc
  // line without points. The coordinate form answers null when the sweep is
  // under one whole degree.
  static std::shared_ptr<ZMKArcline> arclineWithPoints(const ZMKMapPoint* points);
  static std::shared_ptr<ZMKArcline> arclineWithCoordinates(const CLLocationCoordinate2D* coords);
  // Fewer than three points or a null list: no points and the null
  // rectangle. The map-point form answers false for a sweep under a degree
  // (no points, null rectangle); the coordinate form's false means nil.
  bool initWithPoints(const ZMKMapPoint* points, int64_t count);
  bool initWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count);
  bool setArclineWithPoints(const ZMKMapPoint* points);
  bool setArclineWithCoordinates(const CLLocationCoordinate2D* coords);

  // Logs the first failing check.
  static bool validateInputPoints(const ZMKMapPoint* points);
  static bool validateInputCoordPoints(const CLLocationCoordinate2D* coords);
  static bool calcArcCenterWithPoints(const ZMKMapPoint* points, ZMKMapPoint* center);
  static float calcArcRadiusWithArcPoint(ZMKMapPoint point, ZMKMapPoint center);
  static float calcArcWithArcPoint(const ZMKMapPoint* points, ZMKMapPoint center, float radius);
  bool isYouArcWithArcPoint(const ZMKMapPoint* points, ZMKMapPoint center, float radius);
  bool isYouArc() const { return isYouArc_; }
  ZMKMapRect boundingMapRect() override { return arcRect_; }

 private:
  enum class Result { kArc, kStraight, kNoCentre, kOutOfBounds, kTooShort };
  // Builds the arc of three map points into pts and rect.
  Result Build(const ZMKMapPoint* p, bool straight, bool checkBounds, std::vector<ZMKMapPoint>* pts,
               ZMKMapRect* rect);
  void Clear();

  ZMKMapRect arcRect_ = ZMKMapRectNull;
  bool isYouArc_ = false;
};

class ZMKGroundOverlay : public ZMKMultiPoint {
 public:
  using ImagePtr = std::shared_ptr<plat::ui::Image>;
  static std::shared_ptr<ZMKGroundOverlay> groundOverlayWithPosition(CLLocationCoordinate2D position,
                                                                     float zoomLevel, plat::ui::Point anchor,
                                                                     const ImagePtr& icon);
  static std::shared_ptr<ZMKGroundOverlay> groundOverlayWithBounds(const ZMKCoordinateBounds& bounds,
                                                                   const ImagePtr& icon);

  CLLocationCoordinate2D pt() const { return pt_; }
  void setPt(CLLocationCoordinate2D pt) { pt_ = pt; }
  const ZMKCoordinateBounds& bound() const { return bound_; }
  void setBound(const ZMKCoordinateBounds& b) { bound_ = b; }
  plat::ui::Point anchor() const { return anchor_; }
  void setAnchor(plat::ui::Point a) { anchor_ = a; }
  const ImagePtr& icon() const { return icon_; }
  // Posts "ZMKGroundOverlayUpdate" {"groundoverlay": address} when an image
  // is replaced by another object (null included).
  void setIcon(const ImagePtr& icon);
  float zoomLevel() const { return zoomLevel_; }
  bool isCenterPt() const { return isCenterPt_; }
  float alpha() const { return alpha_; }
  void setAlpha(float alpha);
  bool respondsToIntersectsMapRect() const override { return true; }
  bool intersectsMapRect(ZMKMapRect) override { return true; }

  // Written back by the map view after it hands the overlay to the engine.
  int32_t left = 0, bottom = 0, width = 0, height = 0;

 private:
  float zoomLevel_ = 0;
  CLLocationCoordinate2D pt_{0, 0};
  ZMKCoordinateBounds bound_{};
  plat::ui::Point anchor_{};
  ImagePtr icon_;
  int32_t iconID_ = 0;
  bool isCenterPt_ = false;
  float alpha_ = 1.0f;
};

}  // namespace _zenmo_framework
