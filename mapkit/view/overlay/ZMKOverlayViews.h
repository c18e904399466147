// The concrete overlay views: the GL views of lines, polygons, circles and
// arcs with their style, the ground overlay's view (it draws nothing) and the
// raster path view that draws through a graphics context. Style setters post
// "ZMKNotificationUptateOverlays" with {"overlayview": address of the view}
// once per change.
#pragma once

#include <optional>
#include <vector>

#include "mapkit/view/overlay/ZMKOverlayView.h"
#include "platform/ui/graphics_context.h"

namespace _zenmo_framework {

class ZMKOverlayGLBasicView : public ZMKOverlayView {
 public:
  using ZMKOverlayView::ZMKOverlayView;
  bool respondsToGlRender() const override { return true; }

  const std::optional<Color>& fillColor() const { return fillColor_; }
  const std::optional<Color>& strokeColor() const { return strokeColor_; }
  double lineWidth() const { return lineWidth_; }
  bool lineDash() const { return lineDash_; }
  bool tileTexture() const { return tileTexture_; }
  bool keepScale() const { return keepScale_; }
  // A null colour or one equal to the current is ignored.
  void setFillColor(const std::optional<Color>& c);
  void setStrokeColor(const std::optional<Color>& c);
  void setLineWidth(double w);
  void setLineDash(bool d);
  void setTileTexture(bool t);
  // Posts only while tileTexture is on.
  void setKeepScale(bool k);
  void postOverlayUpdateMessage();

  const std::optional<plat::ui::Path>& path() const { return path_; }
  void setPath(std::optional<plat::ui::Path> p) { path_ = std::move(p); }
  virtual void createPath() {}

 protected:
  bool lineDashStyle() const override { return lineDash_; }
  std::optional<Color> strokeColorStyle() const override { return strokeColor_; }
  // The raster drawing of lines and areas: clipped to the rectangle grown
  // by the line width, the path filled even-odd when asked, then stroked;
  // the context's colours and width apply.
  void DrawPathClipped(ZMKMapRect mapRect, plat::ui::GraphicsContext& ctx, bool fill);
  // A path through the points, closed when asked; none without points.
  std::optional<plat::ui::Path> PathThrough(const ZMKMapPoint* points, uint64_t count, bool closed);

  std::optional<Color> fillColor_, strokeColor_;
  double lineWidth_ = 0;
  bool lineDash_ = false, tileTexture_ = false, keepScale_ = false;
  std::optional<plat::ui::Path> path_;
};

class ZMKPolylineView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  // Null for a shape that is not a polyline.
  static std::shared_ptr<ZMKPolylineView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKPolylineView> initWithPolyline(const std::shared_ptr<ZMKOverlay>& polyline);
  std::shared_ptr<ZMKPolyline> polyline() const { return std::dynamic_pointer_cast<ZMKPolyline>(overlay()); }
  bool isFocus() const { return isFocus_; }
  void setIsFocus(bool f);
  void glRender() override;
  void createPath() override;
  void drawMapRect(ZMKMapRect mapRect, float zoomScale, plat::ui::GraphicsContext& ctx) override;

 private:
  bool isFocus_ = true;
};

class ZMKPolygonView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  static std::shared_ptr<ZMKPolygonView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKPolygonView> initWithPolygon(const std::shared_ptr<ZMKOverlay>& polygon);
  std::shared_ptr<ZMKPolygon> polygon() const { return std::dynamic_pointer_cast<ZMKPolygon>(overlay()); }
  void glRender() override;
  void createPath() override;
  void drawMapRect(ZMKMapRect mapRect, float zoomScale, plat::ui::GraphicsContext& ctx) override;
  // Adds the closed ring of the polygon's points to the path.
  void addPolygon(const std::shared_ptr<ZMKPolygon>& polygon, plat::ui::Path* path);
};

class ZMKCircleView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  static std::shared_ptr<ZMKCircleView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKCircleView> initWithCircle(const std::shared_ptr<ZMKOverlay>& circle);
  std::shared_ptr<ZMKCircle> circle() const { return std::dynamic_pointer_cast<ZMKCircle>(overlay()); }
  void glRender() override;
  void createPath() override;
  void update3DView(float firstAngle, float overlook) override;
};

class ZMKArclineView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  static std::shared_ptr<ZMKArclineView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKArclineView> initWithArcline(const std::shared_ptr<ZMKOverlay>& arcline);
  std::shared_ptr<ZMKArcline> arcline() const { return std::dynamic_pointer_cast<ZMKArcline>(overlay()); }
  void glRender() override;
};

class ZMKGroundOverlayView : public ZMKOverlayView {
 public:
  using ZMKOverlayView::ZMKOverlayView;
  static std::shared_ptr<ZMKGroundOverlayView> init() { return std::make_shared<ZMKGroundOverlayView>(); }
  static std::shared_ptr<ZMKGroundOverlayView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  static std::shared_ptr<ZMKGroundOverlayView> initWithGroundOverlay(const std::shared_ptr<ZMKOverlay>& overlay);
  std::shared_ptr<ZMKGroundOverlay> groundOverlay() const {
    return std::dynamic_pointer_cast<ZMKGroundOverlay>(overlay());
  }
};

class ZMKOverlayPathView : public ZMKOverlayView {
 public:
  explicit ZMKOverlayPathView(const std::shared_ptr<ZMKOverlay>& overlay = nullptr) : ZMKOverlayView(overlay) {}
  static std::shared_ptr<ZMKOverlayPathView> init() { return std::make_shared<ZMKOverlayPathView>(); }
  static std::shared_ptr<ZMKOverlayPathView> initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
    return std::make_shared<ZMKOverlayPathView>(overlay);
  }

  std::optional<Color> fillColor, strokeColor;
  double lineWidth = 0;
  int lineJoin = 1;
  int lineCap = 1;
  double miterLimit = 10.0;
  double lineDashPhase = 0;
  std::optional<std::vector<double>> lineDashPattern;

  const std::optional<plat::ui::Path>& path() const { return path_; }
  void setPath(std::optional<plat::ui::Path> p) { path_ = std::move(p); }
  void SetFrame(const plat::ui::Rect& frame) override;
  virtual void createPath() {}
  void invalidatePath() { path_.reset(); }
  void applyStrokePropertiesToContext(plat::ui::GraphicsContext& ctx, float zoomScale);
  void applyFillPropertiesToContext(plat::ui::GraphicsContext& ctx, float zoomScale);
  void strokePath(const plat::ui::Path& path, plat::ui::GraphicsContext& ctx);
  void fillPath(const plat::ui::Path& path, plat::ui::GraphicsContext& ctx);
  void drawMapRect(ZMKMapRect mapRect, float zoomScale, plat::ui::GraphicsContext& ctx) override;
  void setNeedsDisplayInMapRect(ZMKMapRect r) override;

 protected:
  bool IsPathView() const override { return true; }

 private:
  std::optional<plat::ui::Path> path_;
};

}  // namespace _zenmo_framework
