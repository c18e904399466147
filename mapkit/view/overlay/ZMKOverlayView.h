// The view of one overlay shape: geometry conversions through its map view,
// stroke textures in the map's GL context and the GL drawing methods that
// turn the shape's points into vertex arrays every frame. Main thread only,
// with the map's GL context current while textures load or the view draws.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace _zenmo_framework {

class ZMKMapView;

// What an overlay view needs of its map view: conversions and the status.
// A null view means the map view itself.
class ZMKBaseView {
 public:
  virtual ~ZMKBaseView() = default;
  virtual plat::ui::Point convertCoordinate(CLLocationCoordinate2D c, const plat::ui::View* to) = 0;
  virtual CLLocationCoordinate2D convertPoint(plat::ui::Point p, const plat::ui::View* from) = 0;
  virtual ZMKCoordinateRegion convertRectToRegionFromView(const plat::ui::Rect& r, const plat::ui::View* from) = 0;
  virtual plat::ui::Rect convertMapRect(const ZMKMapRect& rect, const plat::ui::View* to) = 0;
  virtual ZMKMapRect convertRectToMapRectFromView(const plat::ui::Rect& r, const plat::ui::View* from) = 0;
  virtual ZMMapStatus getIntenalMapStatus() = 0;
};

// The geometry delegate: the map view, held weakly.
class ZMKOverlayViewInternal {
 public:
  int zoomLevel = 0;
  std::weak_ptr<ZMKBaseView> mapView;
  // Keeps the stand-in for a public map view alive with the delegate.
  std::shared_ptr<ZMKBaseView> owned;
};

// The stroke texture kept by a view: deleted in the context that made it,
// and only while that context exists.
struct ZMKOverlayTexture {
  unsigned id = 0;
  int width = 0;
  int height = 0;
  std::weak_ptr<const void> context;
  void Delete();
};

class ZMKOverlayView : public plat::ui::View {
 public:
  using Color = plat::ui::Color;
  using ImagePtr = std::shared_ptr<plat::ui::Image>;

  explicit ZMKOverlayView(const std::shared_ptr<ZMKOverlay>& overlay = nullptr);
  ~ZMKOverlayView() override;

  const std::shared_ptr<ZMKOverlay>& overlay() const { return overlay_; }
  void setOverlayGeometryDelegate(const std::shared_ptr<ZMKMapView>& mapView);
  void setOverlayGeometryDelegate(const std::shared_ptr<ZMKBaseView>& mapView);
  const std::shared_ptr<ZMKOverlayViewInternal>& delegate() const { return delegate_; }

  // Textures (the GL context current). An index outside the lists answers
  // 0 and changes nothing; an image with a side of 0 or above the GL limit
  // gives id 0.
  unsigned loadStrokeTextureImage(const ImagePtr& image);
  unsigned loadStrokeTextureImages(const ImagePtr& image, int index);
  // Each element an image (std::shared_ptr<plat::ui::Image>); anything else
  // refuses the whole list.
  bool loadStrokeTextureImages(const std::vector<std::any>& images);
  void setStrokeTextureID(unsigned id);
  unsigned strokeTextureID() const { return stroke_.id; }
  int strokeTextureWidth() const { return stroke_.width; }
  int strokeTextureHeight() const { return stroke_.height; }
  int listTextureCount() const { return listCount_; }
  // Slot i of the list (4 slots after creation, as many as images after a
  // list load).
  const std::vector<ZMKOverlayTexture>& listTextures() const { return list_; }
  bool keepScaleFlag() const { return keepScaleFlag_; }
  bool customTexture() const { return custom_; }

  const std::vector<Color>& colors() const { return colors_; }
  void setColors(std::vector<Color> colors) { colors_ = std::move(colors); }

  // Conversions between map points and this view's points.
  virtual plat::ui::Point pointForMapPoint(ZMKMapPoint p);
  virtual ZMKMapPoint mapPointForPoint(plat::ui::Point p);
  virtual plat::ui::Rect rectForMapRect(ZMKMapRect r);
  virtual ZMKMapRect mapRectForRect(const plat::ui::Rect& r);

  // Raster hooks.
  virtual bool canDrawMapRect(ZMKMapRect, float) { return true; }
  virtual void drawMapRect(ZMKMapRect, float, plat::ui::GraphicsContext&) {}
  virtual void update3DView(float, float) {}
  virtual void setNeedsDisplayInMapRect(ZMKMapRect r);
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  // The rectangle the last setNeedsDisplayInMapRect marked.
  const plat::ui::Rect& needsDisplayRect() const { return needsDisplayRect_; }

  // Drawn every frame by the map view; only views that answer
  // respondsToGlRender draw with GL (others are framed as UIKit views).
  virtual void glRender() {}
  virtual bool respondsToGlRender() const { return false; }

  // The GL drawing methods.
  void renderTexturedLinesWithPoints(const ZMKMapPoint* points, uint64_t count, double lineWidth, unsigned textureID,
                                     const std::optional<Color>& strokeColor, bool looped, bool tileTexture,
                                     bool keepScale);
  void renderTexturedLinesWithPartPoints(const std::vector<ZMKPolyline::Part>& parts, double lineWidth,
                                         const nlohmann::json& textureIndexs, bool isFocus, bool tileTexture,
                                         bool keepScale);
  void renderTexturedLinesWithPartPoints(const std::vector<ZMKPolyline::Part>& parts, double lineWidth,
                                         const nlohmann::json& textureIndexs, bool isFocus);
  void renderLinesWithPoints(const ZMKMapPoint* points, uint64_t count, const std::optional<Color>& strokeColor,
                             double lineWidth, bool looped);
  void renderLinesWithPoints(const ZMKMapPoint* points, uint64_t count, const std::optional<Color>& strokeColor,
                             double lineWidth, bool looped, bool lineDash);
  void renderTexturedLinesWithPoints(const ZMKMapPoint* points, uint64_t count, double lineWidth, unsigned textureID,
                                     bool looped);
  void renderRoundHatWithPoints(const ZMKMapPoint* points, uint64_t count, const std::optional<Color>& strokeColor,
                                double lineWidth);
  void renderRegionWithPoints(const ZMKMapPoint* points, uint64_t count, const std::optional<Color>& fillColor,
                              bool usingTriangleFan);
  void renderATRegionWithPoint(const ZMKMapPoint* points, uint64_t count, const std::optional<Color>& fillColor,
                               bool usingTriangleFan);
  void renderLinesWithPointsInner(const ZMKMapPoint*, uint64_t, const std::optional<Color>&, double, bool, bool,
                                  unsigned) {}

  // The process-wide screen scale the renderer multiplies widths by.
  static int screenScale();

 protected:
  // The style the drawing methods read of GL views (none for others).
  virtual bool lineDashStyle() const { return false; }
  virtual std::optional<Color> strokeColorStyle() const { return std::nullopt; }

  // The origin point (in the map view) of the shape's rectangle at creation.
  plat::ui::Point OriginInMapView(const std::shared_ptr<ZMKBaseView>& m);
  std::shared_ptr<ZMKBaseView> MapView() const;
  virtual bool IsPathView() const { return false; }
  void MarkNeedsDisplay(const plat::ui::Rect& r) { needsDisplayRect_ = r; }

 private:
  friend struct OverlayRenderer;
  unsigned LoadInto(ZMKOverlayTexture* slot, const ImagePtr& image);
  // Loads a built-in image of the kit's bundle as the stroke texture (not
  // custom).
  void LoadBuiltIn(const char* name);

  std::shared_ptr<ZMKOverlay> overlay_;
  ZMKMapRect overlayRect_ = ZMKMapRectNull;
  std::shared_ptr<ZMKOverlayViewInternal> delegate_;
  bool keepScaleFlag_ = false;
  ZMKOverlayTexture stroke_;
  std::vector<ZMKOverlayTexture> list_;
  int listCount_ = 0;
  bool custom_ = false;
  std::vector<Color> colors_;
  plat::ui::Rect needsDisplayRect_{};
};

}  // namespace _zenmo_framework
