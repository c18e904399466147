/*
 * Gives each kind of overlay shape two ways to be drawn. On the GL route glRender passes the
 * shape's stored map points and the view's style to the inherited drawing methods. On the raster
 * route drawMapRect draws a path that createPath builds from the same points on first use and that
 * then stays cached. Changed GL style values are announced by a message carrying the view's
 * address, while the raster path view has public style fields that it reads as it draws.
 */
#include "mapkit/view/overlay/ZMKOverlayViews.h"

#include <cmath>

#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

namespace {

// Moves each edge outwards by the same amount: origin (10, 10) and size 20 x 20 grown by 2 become
// origin (8, 8) and size 24 x 24.
plat::ui::Rect OverlayGrown(plat::ui::Rect r, double by) {
  return plat::ui::Rect{{r.origin.x - by, r.origin.y - by}, {r.size.width + 2 * by, r.size.height + 2 * by}};
}

// The cast serves as a test and its result is dropped; the view is made from the original pointer.
// A null overlay fails the cast too and gives a null view.
template <class View, class Shape>
std::shared_ptr<View> OverlayChecked(const std::shared_ptr<ZMKOverlay>& overlay) {
  if (!std::dynamic_pointer_cast<Shape>(overlay)) return nullptr;
  return std::make_shared<View>(overlay);
}

}  // namespace

// ---- ZMKOverlayGLBasicView

void ZMKOverlayGLBasicView::postOverlayUpdateMessage() {
  // The address travels as a plain number, so the message does not keep the view alive.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(
      kZMKNotificationUptateOverlays, nullptr,
      nlohmann::json{{"overlayview", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))}});
}

void ZMKOverlayGLBasicView::setFillColor(const std::optional<Color>& c) {
  // Null is ignored rather than taken as "no colour", so a colour once set can be replaced here
  // but not cleared.
  if (!c || c == fillColor_) return;
  fillColor_ = c;
  postOverlayUpdateMessage();
}

void ZMKOverlayGLBasicView::setStrokeColor(const std::optional<Color>& c) {
  if (!c || c == strokeColor_) return;
  strokeColor_ = c;
  postOverlayUpdateMessage();
}

void ZMKOverlayGLBasicView::setLineWidth(double w) {
  if (w == lineWidth_) return;
  lineWidth_ = w;
  postOverlayUpdateMessage();
}

void ZMKOverlayGLBasicView::setLineDash(bool d) {
  if (d == lineDash_) return;
  lineDash_ = d;
  postOverlayUpdateMessage();
}

void ZMKOverlayGLBasicView::setTileTexture(bool t) {
  if (t == tileTexture_) return;
  tileTexture_ = t;
  postOverlayUpdateMessage();
}

void ZMKOverlayGLBasicView::setKeepScale(bool k) {
  if (k == keepScale_) return;
  keepScale_ = k;
  // The value is stored even when nothing is posted. Turning tileTexture on later posts its own
  // message, and the next drawing then reads the stored value.
  if (tileTexture_) postOverlayUpdateMessage();
}

std::optional<plat::ui::Path> ZMKOverlayGLBasicView::PathThrough(const ZMKMapPoint* points, uint64_t count,
                                                                 bool closed) {
  // The first point is read without a further check below, so an empty list has to leave here.
  if (points == nullptr || count == 0) return std::nullopt;
  plat::ui::Path path;
  // The points are converted now, so the path holds view points as they were at the time of this
  // call.
  path.MoveTo(pointForMapPoint(points[0]));
  for (uint64_t i = 1; i < count; ++i) path.AddLineTo(pointForMapPoint(points[i]));
  if (closed) path.CloseSubpath();
  return path;
}

void ZMKOverlayGLBasicView::DrawPathClipped(ZMKMapRect mapRect, plat::ui::GraphicsContext& ctx, bool fill) {
  // The path is built once and reused by later draws. createPath may leave it unset, for a shape
  // without points for instance, hence the second test.
  if (!path_) createPath();
  if (!path_) return;
  ctx.SaveGState();
  // A stroke is centred on the path and reaches half its width outwards. With a width of 4 the
  // stroke passes the shape by 2 and the clip leaves 4, so a straight edge on the border is not
  // cut.
  ctx.ClipToRect(OverlayGrown(rectForMapRect(mapRect), lineWidth_));
  if (fill) {
    ctx.BeginPath();
    ctx.AddPath(*path_);
    ctx.FillPath(true);
  }
  // The path is added afresh for the stroke instead of relying on the fill to leave it in the
  // context. Stroking after filling keeps the inner half of the outline visible.
  ctx.BeginPath();
  ctx.AddPath(*path_);
  ctx.StrokePath();
  ctx.RestoreGState();
}

// ---- ZMKPolylineView

std::shared_ptr<ZMKPolylineView> ZMKPolylineView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return OverlayChecked<ZMKPolylineView, ZMKPolyline>(overlay);
}

std::shared_ptr<ZMKPolylineView> ZMKPolylineView::initWithPolyline(const std::shared_ptr<ZMKOverlay>& polyline) {
  // Unlike initWithOverlay this does not test the shape's type. With another kind of shape
  // polyline() answers null, and glRender and createPath then do nothing.
  return std::make_shared<ZMKPolylineView>(polyline);
}

void ZMKPolylineView::setIsFocus(bool f) {
  if (f == isFocus_) return;
  isFocus_ = f;
  postOverlayUpdateMessage();
}

void ZMKPolylineView::glRender() {
  const std::shared_ptr<ZMKPolyline> line = polyline();
  if (!line) return;
  // Drawing by parts needs both lists, since each part takes its texture from the index list. That
  // route gets neither the stroke colour nor the single stroke texture; otherwise the whole line
  // is drawn with both.
  if (!line->part_points().empty() && !line->texture_indexs().empty()) {
    renderTexturedLinesWithPartPoints(line->part_points(), lineWidth_, line->texture_indexs(), isFocus_,
                                      tileTexture_, keepScale_);
    return;
  }
  renderTexturedLinesWithPoints(line->points(), line->pointCount(), lineWidth_, strokeTextureID(), strokeColor_,
                                false, tileTexture_, keepScale_);
}

void ZMKPolylineView::createPath() {
  const std::shared_ptr<ZMKPolyline> line = polyline();
  if (!line) return;
  // A line without points leaves the path unset, so the next raster draw tries to build it again.
  if (auto p = PathThrough(line->points(), line->pointCount(), false)) setPath(std::move(p));
}

void ZMKPolylineView::drawMapRect(ZMKMapRect mapRect, float, plat::ui::GraphicsContext& ctx) {
  DrawPathClipped(mapRect, ctx, false);
}

// ---- ZMKPolygonView

std::shared_ptr<ZMKPolygonView> ZMKPolygonView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return OverlayChecked<ZMKPolygonView, ZMKPolygon>(overlay);
}

std::shared_ptr<ZMKPolygonView> ZMKPolygonView::initWithPolygon(const std::shared_ptr<ZMKOverlay>& polygon) {
  return std::make_shared<ZMKPolygonView>(polygon);
}

void ZMKPolygonView::glRender() {
  const std::shared_ptr<ZMKPolygon> shape = polygon();
  if (!shape) return;
  // The area comes first so that the outline lies over its edge. The last argument turns the
  // triangle fan off: a fan from one point covers a convex outline correctly, but a polygon may be
  // concave.
  renderATRegionWithPoint(shape->points(), shape->pointCount(), fillColor_, false);
  renderTexturedLinesWithPoints(shape->points(), shape->pointCount(), lineWidth_, strokeTextureID(), strokeColor_,
                                true, tileTexture_, keepScale_);
}

// Appends to the caller's path and does not clear it. Under the even-odd fill of drawMapRect, a
// ring added inside another one cuts a hole.
void ZMKPolygonView::addPolygon(const std::shared_ptr<ZMKPolygon>& shape, plat::ui::Path* path) {
  if (!shape || shape->pointCount() == 0 || path == nullptr) return;
  const ZMKMapPoint* points = shape->points();
  path->MoveTo(pointForMapPoint(points[0]));
  for (uint64_t i = 1; i < shape->pointCount(); ++i) path->AddLineTo(pointForMapPoint(points[i]));
  path->CloseSubpath();
}

void ZMKPolygonView::createPath() {
  const std::shared_ptr<ZMKPolygon> shape = polygon();
  if (!shape || shape->pointCount() == 0) return;
  plat::ui::Path path;
  addPolygon(shape, &path);
  setPath(std::move(path));
}

void ZMKPolygonView::drawMapRect(ZMKMapRect mapRect, float, plat::ui::GraphicsContext& ctx) {
  DrawPathClipped(mapRect, ctx, true);
}

// ---- ZMKCircleView

std::shared_ptr<ZMKCircleView> ZMKCircleView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return OverlayChecked<ZMKCircleView, ZMKCircle>(overlay);
}

std::shared_ptr<ZMKCircleView> ZMKCircleView::initWithCircle(const std::shared_ptr<ZMKOverlay>& circle) {
  return std::make_shared<ZMKCircleView>(circle);
}

void ZMKCircleView::glRender() {
  const std::shared_ptr<ZMKCircle> shape = circle();
  if (!shape) return;
  // points() may rebuild the ring with another length, so the pointer is taken before pointCount()
  // is read.
  const ZMKMapPoint* points = shape->points();
  // A circle is convex, so a triangle fan can fill it.
  renderRegionWithPoints(points, shape->pointCount(), fillColor_, true);
  renderTexturedLinesWithPoints(points, shape->pointCount(), lineWidth_, strokeTextureID(), strokeColor_, true,
                                tileTexture_, keepScale_);
}

void ZMKCircleView::createPath() {
  const std::shared_ptr<ZMKCircle> shape = circle();
  if (!shape) return;
  if (auto p = PathThrough(shape->points(), shape->pointCount(), true)) setPath(std::move(p));
}

void ZMKCircleView::update3DView(float firstAngle, float overlook) {
  // The magnitudes are added so that angles of opposite sign cannot cancel out and pass for a flat
  // map.
  if (std::abs(firstAngle) + std::abs(overlook) < 1e-6f) {
    layer().SetTransform(plat::ui::Transform3D::Identity());
    return;
  }
  SetUserInteractionEnabled(true);
  // Degrees become radians with the sign turned: an overlook of 45 gives about -0.785, applied
  // about the x axis. firstAngle only takes part in the flatness test above.
  const float angle = overlook * 3.1415927f / -180.0f;
  layer().SetTransform(plat::ui::Transform3D::Rotation(angle, 1, 0, 0));
}

// ---- ZMKArclineView

std::shared_ptr<ZMKArclineView> ZMKArclineView::initWithOverlay(const std::shared_ptr<ZMKOverlay>& overlay) {
  return OverlayChecked<ZMKArclineView, ZMKArcline>(overlay);
}

std::shared_ptr<ZMKArclineView> ZMKArclineView::initWithArcline(const std::shared_ptr<ZMKOverlay>& arcline) {
  return std::make_shared<ZMKArclineView>(arcline);
}

void ZMKArclineView::glRender() {
  const std::shared_ptr<ZMKArcline> shape = arcline();
  if (!shape) return;
  renderTexturedLinesWithPoints(shape->points(), shape->pointCount(), lineWidth_, strokeTextureID(), strokeColor_,
                                false, tileTexture_, keepScale_);
}

// ---- ZMKGroundOverlayView

std::shared_ptr<ZMKGroundOverlayView> ZMKGroundOverlayView::initWithOverlay(
    const std::shared_ptr<ZMKOverlay>& overlay) {
  return OverlayChecked<ZMKGroundOverlayView, ZMKGroundOverlay>(overlay);
}

std::shared_ptr<ZMKGroundOverlayView> ZMKGroundOverlayView::initWithGroundOverlay(
    const std::shared_ptr<ZMKOverlay>& overlay) {
  return std::make_shared<ZMKGroundOverlayView>(overlay);
}

// ---- ZMKOverlayPathView

void ZMKOverlayPathView::SetFrame(const plat::ui::Rect& frame) {
  ZMKOverlayView::SetFrame(frame);
  // A frame of 100 x 50 with a line width of 5 gets bounds from (-5, -5) with size 110 x 60,
  // leaving room for the stroke. The width is read here, so a later change shows in the bounds
  // after the next SetFrame.
  SetBounds(OverlayGrown(plat::ui::Rect{{0, 0}, frame.size}, lineWidth));
}

void ZMKOverlayPathView::applyStrokePropertiesToContext(plat::ui::GraphicsContext& ctx, float) {
  if (strokeColor) ctx.SetStrokeColor(*strokeColor);
  ctx.SetLineWidth(lineWidth);
  // Values outside 0 to 2 fall back to 1, the fields' default, before the cast to the enum.
  ctx.SetLineCap(static_cast<plat::ui::LineCap>(lineCap >= 0 && lineCap <= 2 ? lineCap : 1));
  ctx.SetLineJoin(static_cast<plat::ui::LineJoin>(lineJoin >= 0 && lineJoin <= 2 ? lineJoin : 1));
  ctx.SetMiterLimit(miterLimit);
  std::vector<double> dash;
  if (lineDashPattern)
    for (double v : *lineDashPattern) dash.push_back(static_cast<float>(v));
  // Without a pattern an empty list is still set, so a dash left in the context by earlier drawing
  // does not carry over.
  ctx.SetLineDash(static_cast<float>(lineDashPhase), dash);
}

void ZMKOverlayPathView::applyFillPropertiesToContext(plat::ui::GraphicsContext& ctx, float) {
  if (fillColor) ctx.SetFillColor(*fillColor);
}

void ZMKOverlayPathView::strokePath(const plat::ui::Path& path, plat::ui::GraphicsContext& ctx) {
  // Without a colour nothing is stroked, rather than using whatever colour the context holds.
  if (!strokeColor) return;
  ctx.BeginPath();
  ctx.AddPath(path);
  ctx.StrokePath();
}

void ZMKOverlayPathView::fillPath(const plat::ui::Path& path, plat::ui::GraphicsContext& ctx) {
  if (!fillColor) return;
  ctx.BeginPath();
  ctx.AddPath(path);
  ctx.FillPath();
}

void ZMKOverlayPathView::drawMapRect(ZMKMapRect mapRect, float zoomScale, plat::ui::GraphicsContext& ctx) {
  if (!path_) createPath();
  if (!path_) return;
  ctx.SaveGState();
  // The properties are set after the state is saved, so RestoreGState takes them back together
  // with the clip.
  applyStrokePropertiesToContext(ctx, zoomScale);
  applyFillPropertiesToContext(ctx, zoomScale);
  ctx.ClipToRect(OverlayGrown(rectForMapRect(mapRect), lineWidth));
  fillPath(*path_, ctx);
  strokePath(*path_, ctx);
  ctx.RestoreGState();
}

void ZMKOverlayPathView::setNeedsDisplayInMapRect(ZMKMapRect r) {
  ZMKOverlayView::setNeedsDisplayInMapRect(r);
  // The stroke reaches a line width past the shape.
  const plat::ui::Rect in = rectForMapRect(r);
  // Marked after the base call, so this rectangle is the one that stays. It starts from the view's
  // own origin and takes just the size from the converted rectangle.
  MarkNeedsDisplay(OverlayGrown(plat::ui::Rect{{0, 0}, {in.size.width, in.size.height}}, lineWidth));
  // The next drawMapRect has to build the path again through createPath. A path given by setPath
  // is dropped as well, and the default createPath supplies no new one.
  invalidatePath();
}

}  // namespace _zenmo_framework
