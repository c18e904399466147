/*
 * Converts between map and view coordinates for an overlay and keeps the GL textures its lines are
 * drawn with. Conversions go through a map view that the delegate holds weakly; without one,
 * numbers pass through unchanged. A path view is converted relative to itself, other views
 * relative to where the origin of overlayRect_ falls in the map view. DrawRect uses the same
 * conversions to hand drawMapRect a map rectangle and a zoom scale. Images are scaled by cairo and
 * uploaded into slots that remember their GL context, so loading needs a current context and
 * deletion runs in the remembered one.
 */
#include "mapkit/view/overlay/ZMKOverlayView.h"

#include <GLES/gl.h>
#include <cairo.h>

#include <cmath>
#include <cstring>

#include "mapkit/view/ZMKMapView.h"
#include "platform/gl/gl.h"
#include "platform/graphics/cairo_image.h"
#include "platform/ui/image.h"

namespace _zenmo_framework {

namespace {

// Shared by all overlay views and refreshed whenever one is constructed; it is 1 until then.
int g_overlayScreenScale = 1;

// The public map view as the geometry delegate's map view.
class OverlayMapViewGeometry : public ZMKBaseView {
 public:
  explicit OverlayMapViewGeometry(const std::shared_ptr<ZMKMapView>& v) : view_(v) {}
  plat::ui::Point convertCoordinate(CLLocationCoordinate2D c, const plat::ui::View* to) override {
    // The lock keeps the map view alive for the length of the call. Once the view is gone, this
    // and the methods below answer a default value instead.
    auto v = view_.lock();
    return v ? v->convertCoordinate(c, to) : plat::ui::Point{};
  }
  CLLocationCoordinate2D convertPoint(plat::ui::Point p, const plat::ui::View* from) override {
    auto v = view_.lock();
    return v ? v->convertPoint(p, from) : CLLocationCoordinate2D{0, 0};
  }
  ZMKCoordinateRegion convertRectToRegionFromView(const plat::ui::Rect& r, const plat::ui::View* from) override {
    auto v = view_.lock();
    return v ? v->convertRectToRegionFromView(r, from) : ZMKCoordinateRegion{};
  }
  plat::ui::Rect convertMapRect(const ZMKMapRect& rect, const plat::ui::View* to) override {
    auto v = view_.lock();
    return v ? v->convertMapRect(rect, to) : plat::ui::Rect{};
  }
  ZMKMapRect convertRectToMapRectFromView(const plat::ui::Rect& r, const plat::ui::View* from) override {
    auto v = view_.lock();
    return v ? v->convertRectToMapRectFromView(r, from) : ZMKMapRectNull;
  }
  ZMMapStatus getIntenalMapStatus() override {
    auto v = view_.lock();
    return v ? v->getIntenalMapStatus() : ZMMapStatus{};
  }

 private:
  // Weak, so that an overlay does not prolong the life of the map view.
  std::weak_ptr<ZMKMapView> view_;
};

// Smallest power of two not below v: 300 gives 512, 256 stays 256, and 0 or 1 gives 1. LoadInto
// passes sides within the GL limit, so the result fits.
unsigned OverlayNextPowerOfTwo(uint64_t v) {
  uint64_t p = 1;
  while (p < v) p <<= 1;
  return static_cast<unsigned>(p);
}

}  // namespace

void ZMKOverlayTexture::Delete() {
  if (id != 0) {
    // Copied so that the deletion does not depend on the slot, whose id is cleared below. The
    // cleared id also makes a second Delete do nothing.
    const unsigned name = id;
    // Gone with its context: nothing to delete, and no other context's
    // texture of the same name may go in its place.
    plat::gl::RunInContext(context, [name] { glDeleteTextures(1, &name); });
  }
  id = 0;
  context.reset();
}

int ZMKOverlayView::screenScale() { return g_overlayScreenScale; }

// Four empty slots exist from the start, so single images can be loaded at indexes 0 to 3 before
// any list is given. The bounding rectangle is read once, here.
ZMKOverlayView::ZMKOverlayView(const std::shared_ptr<ZMKOverlay>& overlay)
    : plat::ui::View(plat::ui::Rect{}), overlay_(overlay), list_(4) {
  SetBackgroundColor(Color::Clear());
  if (overlay_) overlayRect_ = overlay_->boundingMapRect();
  g_overlayScreenScale = ZMScreenScale();
}

ZMKOverlayView::~ZMKOverlayView() {
  stroke_.Delete();
  // Every slot: a refused list may have loaded some before its count was set.
  for (ZMKOverlayTexture& t : list_) t.Delete();
}

void ZMKOverlayView::setOverlayGeometryDelegate(const std::shared_ptr<ZMKMapView>& mapView) {
  std::shared_ptr<ZMKBaseView> geometry;
  if (mapView) geometry = std::make_shared<OverlayMapViewGeometry>(mapView);
  // Must run before owned is set: it creates delegate_ when missing and resets owned. Until then
  // the local pointer alone keeps the new geometry alive, since the delegate refers to it weakly.
  setOverlayGeometryDelegate(geometry);
  // The stand-in lives as long as the delegate holds it; it holds the map
  // view weakly itself.
  delegate_->owned = geometry;
}

void ZMKOverlayView::setOverlayGeometryDelegate(const std::shared_ptr<ZMKBaseView>& mapView) {
  if (!delegate_) delegate_ = std::make_shared<ZMKOverlayViewInternal>();
  delegate_->owned.reset();
  delegate_->mapView = mapView;
}

std::shared_ptr<ZMKBaseView> ZMKOverlayView::MapView() const { return delegate_ ? delegate_->mapView.lock() : nullptr; }

plat::ui::Point ZMKOverlayView::OriginInMapView(const std::shared_ptr<ZMKBaseView>& m) {
  return m->convertCoordinate(ZMKCoordinateFromMapPoint(overlayRect_.origin), nullptr);
}

plat::ui::Point ZMKOverlayView::pointForMapPoint(ZMKMapPoint p) {
  auto m = MapView();
  if (!m) return plat::ui::Point{p.x, p.y};
  const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(p);
  if (IsPathView()) return m->convertCoordinate(c, this);
  // Both positions are taken in the map view and subtracted: a point at (130, 70) with the
  // overlay's origin at (100, 50) answers (30, 20).
  const plat::ui::Point at = m->convertCoordinate(c, nullptr), o = OriginInMapView(m);
  return plat::ui::Point{at.x - o.x, at.y - o.y};
}

ZMKMapPoint ZMKOverlayView::mapPointForPoint(plat::ui::Point p) {
  auto m = MapView();
  if (!m) return ZMKMapPoint{p.x, p.y};
  if (IsPathView()) return ZMKMapPointFromCoordinate(m->convertPoint(p, this));
  // The reverse of pointForMapPoint: the origin is added back before converting.
  const plat::ui::Point o = OriginInMapView(m);
  return ZMKMapPointFromCoordinate(m->convertPoint(plat::ui::Point{p.x + o.x, p.y + o.y}, nullptr));
}

plat::ui::Rect ZMKOverlayView::rectForMapRect(ZMKMapRect r) {
  // A point or a straight line has a bounding rectangle with a zero side; widening it to 1 keeps
  // the result from being empty. A rectangle whose origin is not finite is left as it is.
  if (std::isfinite(r.origin.x) && std::isfinite(r.origin.y)) {
    if (r.size.width == 0) r.size.width = 1;
    if (r.size.height == 0) r.size.height = 1;
  }
  auto m = MapView();
  if (!m) return plat::ui::Rect{{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
  if (IsPathView()) return m->convertMapRect(r, this);
  plat::ui::Rect out = m->convertMapRect(r, nullptr);
  const plat::ui::Point o = OriginInMapView(m);
  out.origin.x -= o.x;
  out.origin.y -= o.y;
  return out;
}

ZMKMapRect ZMKOverlayView::mapRectForRect(const plat::ui::Rect& r) {
  auto m = MapView();
  if (!m) return ZMKMapRect{{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
  if (IsPathView()) return m->convertRectToMapRectFromView(r, this);
  const plat::ui::Point o = OriginInMapView(m);
  plat::ui::Rect moved = r;
  moved.origin.x += o.x;
  moved.origin.y += o.y;
  return m->convertRectToMapRectFromView(moved, nullptr);
}

void ZMKOverlayView::setNeedsDisplayInMapRect(ZMKMapRect r) {
  const plat::ui::Rect in = rectForMapRect(r);
  needsDisplayRect_ = plat::ui::Rect{{0, 0}, {in.size.width, in.size.height}};
  // The view tree redraws whole views: the whole view is marked.
  SetNeedsDisplay();
}

void ZMKOverlayView::DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) {
  const ZMKMapRect mr = mapRectForRect(rect);
  auto m = MapView();
  const double level = m ? m->getIntenalMapStatus().fLevel : 0;
  // The fraction of the level is dropped, so the scale moves in powers of two: level 17.8 counts
  // as 17 and gives 0.5. A level that is not finite gives 0.
  const double whole = std::trunc(level);
  const float zoomScale = std::isfinite(whole) ? static_cast<float>(std::pow(2.0, whole - 18)) : 0.0f;
  drawMapRect(mr, zoomScale, ctx);
}

// ---- textures

unsigned ZMKOverlayView::LoadInto(ZMKOverlayTexture* slot, const ImagePtr& image) {
  // The old texture goes first, so a refused image leaves the slot without a texture and the
  // answer is 0.
  slot->Delete();
  if (!image) return 0;
  const plat::ui::Size size = image->size();
  // Written as a negation so that a NaN size is refused as well.
  if (!(size.width >= 1 && size.height >= 1)) return 0;
  GLint maxSide = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  // maxSide stays 0 if the query fails, which refuses the load. Bounding the size here also keeps
  // the casts to int in range.
  if (maxSide <= 0 || size.width > maxSide || size.height > maxSide) return 0;
  const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  const unsigned tw = OverlayNextPowerOfTwo(w), th = OverlayNextPowerOfTwo(h);
  // Rounding up can pass a limit that is not a power of two: 5000 fits under 6000 but becomes
  // 8192.
  if (tw > static_cast<unsigned>(maxSide) || th > static_cast<unsigned>(maxSide)) return 0;
  // The slot records the rounded size, not the image's. A 300 x 40 image fills the first 300
  // columns and 40 rows of a 512 x 64 texture, and the rest stays transparent.
  slot->width = static_cast<int>(tw);
  slot->height = static_cast<int>(th);

  // The image drawn at w x h pixels, premultiplied, rows from the top.
  cairo_surface_t* src = plat::graphics::ToSurface(image->bitmap());
  if (src == nullptr) return 0;
  cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(dst) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
    return 0;
  }
  cairo_t* cr = cairo_create(dst);
  // The bitmap may have other dimensions than the image's size: one 200 pixels wide for a width of
  // 100 is drawn at 0.5. The scale must be set before the source, which is fixed to the matrix in
  // force at that time.
  cairo_scale(cr, static_cast<double>(w) / image->bitmap().width, static_cast<double>(h) / image->bitmap().height);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(dst);
  std::vector<uint8_t> pixels(static_cast<uint64_t>(tw) * th * 4, 0);
  const uint8_t* data = cairo_image_surface_get_data(dst);
  const int stride = cairo_image_surface_get_stride(dst);
  for (int y = 0; y < h; ++y) {
    // Source rows are stride bytes apart, which may be more than w * 4, while target rows are tw *
    // 4 apart.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<int64_t>(y) * stride);
    uint8_t* out = &pixels[static_cast<uint64_t>(y) * tw * 4];
    for (int x = 0; x < w; ++x) {
      // A cairo pixel is one native 32-bit word, so shifting gives the right order on either
      // endianness: 0x80402010 is written as 40 20 10 80 in hex, red first and alpha last.
      const uint32_t p = row[x];
      out[x * 4 + 0] = (p >> 16) & 0xFF;
      out[x * 4 + 1] = (p >> 8) & 0xFF;
      out[x * 4 + 2] = p & 0xFF;
      out[x * 4 + 3] = (p >> 24) & 0xFF;
    }
  }
  cairo_surface_destroy(dst);
  cairo_surface_destroy(src);

  GLuint id = 0;
  glGenTextures(1, &id);
  // Older errors are drained so that the check after the bind sees just its own.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindTexture(GL_TEXTURE_2D, id);
  if (id == 0 || glGetError() != GL_NO_ERROR) {
    if (id != 0) glDeleteTextures(1, &id);
    return 0;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The default minifying filter expects mipmaps; as none are uploaded, the texture would be
  // incomplete and not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, pixels.data());
  slot->id = id;
  slot->context = plat::gl::CurrentContextToken();
  return id;
}

unsigned ZMKOverlayView::loadStrokeTextureImage(const ImagePtr& image) {
  if (!image) {
    stroke_.Delete();
    return 0;
  }
  const unsigned id = LoadInto(&stroke_, image);
  keepScaleFlag_ = true;
  custom_ = true;
  return id;
}

// Fills one existing slot and leaves listCount_ alone. A null image empties the slot.
unsigned ZMKOverlayView::loadStrokeTextureImages(const ImagePtr& image, int index) {
  if (index < 0 || index >= static_cast<int>(list_.size())) return 0;
  if (!image) {
    list_[index].Delete();
    return 0;
  }
  const unsigned id = LoadInto(&list_[index], image);
  keepScaleFlag_ = true;
  return id;
}

bool ZMKOverlayView::loadStrokeTextureImages(const std::vector<std::any>& images) {
  if (images.empty()) return false;
  // The textures of an earlier list go with it.
  for (ZMKOverlayTexture& t : list_) t.Delete();
  listCount_ = 0;
  list_.assign(images.size(), ZMKOverlayTexture{});
  int i = 0;
  for (const std::any& element : images) {
    // The pointer form answers null for an element of another type instead of throwing. One such
    // element, or a null image, refuses the whole list and frees what was loaded before it.
    const ImagePtr* image = std::any_cast<ImagePtr>(&element);
    if (image == nullptr || *image == nullptr) {
      for (ZMKOverlayTexture& t : list_) t.Delete();
      return false;
    }
    // The slot advances on success alone, so the list has no gaps: if the second of three images
    // fails, the third takes slot 1 and the count is 2.
    if (loadStrokeTextureImages(*image, i) != 0) ++i;
  }
  if (i < 1) return false;
  // Set last, so that a refused list leaves the count at 0 and the drawing methods treat it as
  // absent.
  listCount_ = i;
  return true;
}

// Takes over a texture made elsewhere: the view deletes it later like its own. Call it with the
// texture's context current, because that context is remembered for the deletion. Passing the id
// already held deletes nothing, and 0 is ignored.
void ZMKOverlayView::setStrokeTextureID(unsigned id) {
  if (id == 0) return;
  if (id != stroke_.id) {
    stroke_.Delete();
    stroke_.context = plat::gl::CurrentContextToken();
  }
  stroke_.id = id;
}

}  // namespace _zenmo_framework
