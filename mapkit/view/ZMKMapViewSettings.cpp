// The map view's display settings: map type and layer switches with the
// zoom cap they imply, logo corner, map padding, compass, snapshots and the
// scale bar.
#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/EAGLView.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "platform/foundation/log.h"
#include "platform/graphics/image.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"

namespace _zenmo_framework {

using plat::ui::Rect;

void ZMKMapView::setMapType(uint64_t type) {
  if (type == _staticMapType) return;
  _staticMapType = type;
  // Stored before adjustMapMaxZoomLevel, which reads _mapType to decide on the cap.
  _mapType = type;
  adjustMapMaxZoomLevel();
  bool indoor = false;
  if (m_mapView) {
    switch (type) {
      case 2:
        m_mapView->showMapLayer(true);
        m_mapView->showMapPoi(_showMapPoi);
        m_mapView->showSatellite(true);
        break;
      case 1:
        m_mapView->showMapLayer(true);
        m_mapView->showSatellite(false);
        m_mapView->showMapPoi(_showMapPoi);
        indoor = _baseIndoorMapEnabled;
        break;
      // Satellite is left as it stands here; only the map layer and its labels are switched off.
      case 0:
        m_mapView->showMapLayer(false);
        m_mapView->showMapPoi(false);
        break;
      default:
        m_mapView->showSatellite(false);
        break;
    }
  } else if (type == 1) {
    indoor = _baseIndoorMapEnabled;
  }
  // Runs for every type, so that leaving type 1 hides the indoor layer while _baseIndoorMapEnabled
  // keeps the caller's wish. The scene report follows only if indoor maps are enabled, since
  // otherwise there was nothing to enter or leave.
  showBaseIndoorMap(indoor);
  if (_baseIndoorMapEnabled) indoorMapSceneChanged(indoor);
  ZMMapViewManager::sharedInstance()->drawStart();
}

// Traffic, the hot map and type 2 limit the surface to level 20. _maxZoomLevel keeps the caller's
// value: with 22 stored, type 2 sets the surface to 20 and a later type 1 sets 22 again, if
// neither layer is on. A stored maximum of 20 or less is already within the cap.
void ZMKMapView::adjustMapMaxZoomLevel() {
  if (_maxZoomLevel <= 20) return;
  if (isTrafficEnabled_ || isHotMapEnabled_ || _mapType == 2) {
    if (!m_mapView) return;
    m_mapView->setMaxZoomLevel(20);
    // Lowering the limit is followed by an explicit move, so that a map at level 21 comes down to
    // 20.
    if (zoomLevel() > 20) {
      delegateRegionWillChangeAnimated(false);
      ZMMapStatus s = m_mapView->getMapStatus();
      s.fLevel = 20;
      m_mapView->setMapStatus(s, false);
      // The jump runs no animation, so nothing else would open the latch.
      delegateRegionDidChangeAnimated(false);
    }
    return;
  }
  if (m_mapView) m_mapView->setMaxZoomLevel(_maxZoomLevel);
}

void ZMKMapView::setBuildingsEnabled(bool e) {
  if (e == isBuildingEnabled_) return;
  isBuildingEnabled_ = e;
  if (m_mapView) m_mapView->enableBuildings(e);
}

void ZMKMapView::setShowMapPoi(bool show) {
  if (show == _showMapPoi) return;
  _showMapPoi = show;
  if (m_mapView) m_mapView->showMapPoi(show);
}

void ZMKMapView::setTrafficEnabled(bool e) {
  if (e == isTrafficEnabled_) return;
  isTrafficEnabled_ = e;
  if (m_mapView) m_mapView->showTraffic(e);
}

void ZMKMapView::setZenmoHeatMapEnabled(bool e) {
  if (e == isHotMapEnabled_) return;
  isHotMapEnabled_ = e;
  if (m_mapView) m_mapView->showHotMap(e);
}

bool ZMKMapView::isSurpportZenmoHeatMap() { return m_mapView && m_mapView->isSurpoortHeatMap(); }

void ZMKMapView::setLogoPosition(int position) {
  if (position == _logoPosition) return;
  _logoPosition = position;
  updateLogoPosition();
}

// Moves the compass, the scale bar and, if asked, the pinned screen point so that each keeps its
// relative place in the unpadded area. In a view 400 wide, going from no padding to 100 on the
// left gives kx 0.75, and x 200 moves to 100 + 0.75 * 200 = 250, again the middle.
void ZMKMapView::setMapPadding(const Insets& p) {
  const Insets& o = _mapPadding;
  if (p.top == o.top && p.left == o.left && p.bottom == o.bottom && p.right == o.right) return;
  const double w = frame().width(), h = frame().height();
  // Written so that NaN is refused as well.
  const bool valid = p.top >= 0 && p.left >= 0 && p.bottom >= 0 && p.right >= 0 && p.top + p.bottom <= h &&
                     p.left + p.right <= w;
  if (!valid) {
    plat::foundation::Log("mapPadding 不合法");
    return;
  }
  // An old padding that took a whole side leaves no room to scale from: 0,
  // as a frame change does.
  const double dx = w - o.left - o.right, dy = h - o.top - o.bottom;
  const double kx = dx == 0 ? 0 : (w - p.left - p.right) / dx;
  const double ky = dy == 0 ? 0 : (h - p.top - p.bottom) / dy;
  auto scaled = [&](Point q) { return Point{p.left + kx * (q.x - o.left), p.top + ky * (q.y - o.top)}; };
  if (_compassLay) _compassLay->setCompassPosition(scaled(_compassLay->getCompassPosition()));
  if (_scaleView) setMapScaleBarPosition(scaled(_scaleView->frame().origin));
  if (_updateTargetScreenPtWhenMapPaddingChanged) {
    std::shared_ptr<ZMKMapStatus> s = getMapStatus();
    const Point t = scaled(Point{s->targetScreenPt.x, s->targetScreenPt.y});
    s->targetScreenPt = CGPoint{t.x, t.y};
    setMapStatus(s);
  }
  // Must follow the last use of scaled: o is a reference to this field, and an earlier store would
  // replace the old padding in the formula.
  _mapPadding = p;
  updateLogoPosition();
}

ZMKMapView::Point ZMKMapView::compassPosition() const {
  return _compassLay ? _compassLay->getCompassPosition() : Point{0, 0};
}

void ZMKMapView::setCompassPosition(Point p) {
  if (_compassLay) _compassLay->setCompassPosition(p);
}

plat::ui::Size ZMKMapView::compassSize() const { return _compassLay ? _compassLay->getCompassSize() : plat::ui::Size{}; }

void ZMKMapView::setCompassImage(const std::shared_ptr<const plat::ui::Image>& image) {
  // A null image keeps the present one.
  if (image && _compassLay) _compassLay->setCompassImage(image);
}

std::shared_ptr<plat::ui::Image> ZMKMapView::takeSnapshot() {
  const Rect f = frame();
  return takeSnapshot(Rect{0, 0, f.width(), f.height()});
}

// Puts the surface's GL pixels and the views above them into one image, then cuts out r, which is
// given in this view's points. Returns null when the view is smaller than one point, no image can
// be made or r lies outside it.
std::shared_ptr<plat::ui::Image> ZMKMapView::takeSnapshot(const Rect& r) {
  const int s = static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale());
  const double vw = frame().width(), vh = frame().height();
  // The size tests are negated so that NaN is refused too.
  if (s <= 0 || !(vw >= 1) || !(vh >= 1)) return nullptr;
  // Points are cut to whole numbers before scaling: a width of 360.5 at scale 3 gives 1080 pixels.
  const int w = static_cast<int>(vw) * s, h = static_cast<int>(vh) * s;
  // The own surface's frame buffer, not whichever another map view left
  // bound.
  bool current = false;
  if (m_mapView && m_mapView->eaglmapview() && m_mapView->eaglmapview()->glcontext()) {
    m_mapView->eaglmapview()->setFramebuffer();
    current = m_mapView->eaglmapview()->glcontext()->IsCurrent();
  }
  plat::graphics::Image map;
  map.width = w;
  map.height = h;
  map.scale = s;
  // Zeroed, so that the map part stays transparent when the surface's context is not current and
  // nothing is read.
  map.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  if (current) {
    std::vector<uint8_t> read(map.rgba.size());
    // Rows of four-byte pixels are multiples of 4, so this alignment adds no padding and the row
    // size below holds.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    const size_t row = static_cast<size_t>(w) * 4;
    // GL delivers the bottom row first, an image starts at the top: with 100 rows, row 0 is taken
    // from row 99.
    for (int y = 0; y < h; ++y) {
      std::memcpy(map.rgba.data() + row * y, read.data() + row * (h - 1 - y), row);
    }
  }
  if (!plat::ui::BeginImageContextWithOptions(plat::ui::Size{vw, vh}, false, 0)) return nullptr;
  // From here to EndImageContext there must be no return, or the image context would stay open.
  plat::ui::GraphicsContext* ctx = plat::ui::GetCurrentContext();
  ctx->DrawBitmap(map, Rect{0, 0, vw, vh});
  // The container and the touch layer are drawn with the surface when they
  // are inside it: drawn again, every translucent view (the accuracy
  // circle, a bubble's shadow) would be blended twice.
  auto inSurface = [this](const plat::ui::View* v) {
    for (; v != nullptr; v = v->superview()) {
      if (v == m_mapView.get()) return true;
    }
    return false;
  };
  // Drawn from bottom to top: the pixels already placed, the surface's views, the container, the
  // touch layer.
  if (m_mapView) m_mapView->RenderInContext(*ctx);
  if (_viewContainer && !inSurface(_viewContainer.get())) _viewContainer->RenderInContext(*ctx);
  if (_tapDectectView && !inSurface(_tapDectectView.get())) _tapDectectView->RenderInContext(*ctx);
  std::shared_ptr<plat::ui::Image> whole = plat::ui::GetImageFromCurrentImageContext();
  plat::ui::EndImageContext();
  if (!whole) return nullptr;
  // Cut to the image, as the platform's crop does.
  const plat::graphics::Image& b = whole->bitmap();
  // Both edges are rounded down in pixels and held inside the image. At scale 3, x 10.5 with width
  // 20 runs from 31 to 91, which is 60 pixels.
  const double x0 = std::max(0.0, std::floor(r.x() * s)), y0 = std::max(0.0, std::floor(r.y() * s));
  const double x1 = std::min<double>(b.width, std::floor((r.x() + r.width()) * s));
  const double y1 = std::min<double>(b.height, std::floor((r.y() + r.height()) * s));
  if (!(x1 > x0) || !(y1 > y0)) return nullptr;
  plat::graphics::Image cut;
  cut.width = static_cast<int>(x1 - x0);
  cut.height = static_cast<int>(y1 - y0);
  cut.scale = b.scale;
  cut.rgba.resize(static_cast<size_t>(cut.width) * cut.height * 4);
  for (int y = 0; y < cut.height; ++y) {
    // Byte offset of the first wanted pixel in the source row; source rows are b.width pixels
    // long, not cut.width.
    const size_t from = (static_cast<size_t>(y0 + y) * b.width + static_cast<size_t>(x0)) * 4;
    std::memcpy(cut.rgba.data() + static_cast<size_t>(y) * cut.width * 4, b.rgba.data() + from,
                static_cast<size_t>(cut.width) * 4);
  }
  return plat::ui::Image::FromBitmap(std::move(cut), b.scale);
}

// The scale bar.

bool ZMKMapView::showMapScaleBar() const { return _scaleView && !_scaleView->hidden(); }

void ZMKMapView::setShowMapScaleBar(bool show) {
  // The bar is made on the first show and afterwards just hidden, so a position set by the caller
  // survives. It starts 5 from the left with 40 free below it: in a view 600 high its top is at
  // 540. Without a surface none is made.
  if (show && !_scaleView && m_mapView) {
    _scaleView = BaseMapScaleView::Create(Rect{5, viewRect.height() - 20 - 40, 50, 20}, m_mapView);
    m_mapView->AddSubview(_scaleView);
    _scaleView->setMapScaleShow(false);
    _scaleView->layer().SetOpacity(0);
    _scaleView->SetHidden(true);
  }
  if (!_scaleView) return;
  _scaleView->setMapScaleShow(show);
  _scaleView->layer().SetOpacity(show ? 1 : 0);
  _scaleView->SetHidden(!show);
}

ZMKMapView::Point ZMKMapView::mapScaleBarPosition() const {
  return _scaleView ? _scaleView->frame().origin : Point{0, 0};
}

void ZMKMapView::setMapScaleBarPosition(Point p) {
  if (!_scaleView) return;
  // Only the origin changes; the bar's size is kept.
  const Rect f = _scaleView->frame();
  _scaleView->SetFrame(Rect{p.x, p.y, f.width(), f.height()});
}

plat::ui::Size ZMKMapView::mapScaleBarSize() const {
  return _scaleView ? _scaleView->frame().size : plat::ui::Size{};
}

}  // namespace _zenmo_framework
