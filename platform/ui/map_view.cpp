/*
 * Draws a map as a plain ground with a degree grid and keeps annotation views placed on it by a
 * linear mapping between degrees and bounds points. SetRegion stores the region and asks for
 * redraw and layout; LayoutSubviews then runs PlaceViews, which positions the annotation views
 * first and the callout last, since the callout hangs on the selected view's frame. annotations_
 * keeps the annotations alive while views_ finds their views by raw pointer, so both must change
 * together. The view of a removed annotation goes to a pool under its reuse identifier, from which
 * a delegate can dequeue it when AddAnnotation asks for a view.
 */
#include "platform/ui/map_view.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/font.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/text.h"

namespace plat::ui {

namespace {

bool ValidCoordinate(Coordinate2D c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
         c.longitude >= -180 && c.longitude <= 180;
}

Color PinColor(PinAnnotationColor c) {
  switch (c) {
    case PinAnnotationColor::kGreen: return Color::RGB255(76, 190, 70);
    case PinAnnotationColor::kPurple: return Color::RGB255(160, 80, 200);
    // Red shares the return below with values outside the enum, so an unknown number still draws
    // as a red pin.
    case PinAnnotationColor::kRed: break;
  }
  return Color::RGB255(230, 50, 45);
}

// A round step of degrees that gives a few lines across the span.
double GraticuleStep(double span) {
  const double target = span / 4;
  // The largest power of ten not above the target: 45 gives 10, 0.3 gives 0.1. The span has to be
  // above 0 for the logarithm to be finite, which SetRegion checks.
  double step = std::pow(10.0, std::floor(std::log10(target)));
  for (double k : {2.0, 5.0, 10.0}) {
    if (step * k > target) break;
    step *= k;
  }
  return step;
}


}  // namespace

// ---- AnnotationView ----

AnnotationView::AnnotationView(AnnotationPtr annotation, std::string reuseIdentifier)
    : View(Rect{}), annotation_(std::move(annotation)), reuse_id_(std::move(reuseIdentifier)) {}

PinAnnotationView::PinAnnotationView(AnnotationPtr annotation, std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
  SetBounds(Rect(0, 0, kWidth, kHeight));
  SetBackgroundColor(std::nullopt);
}

void PinAnnotationView::DrawRect(GraphicsContext& ctx, const Rect&) {
  const double cx = kWidth / 2;
  ctx.SetStrokeColor(Color::RGB255(90, 90, 90));
  ctx.SetLineWidth(2);
  ctx.BeginPath();
  // The needle starts at y 14, where the 14-point head ends, and runs to the bottom centre, the
  // point PlaceViews puts on the coordinate.
  ctx.MoveTo({cx, 14});
  ctx.AddLineTo({cx, kHeight});
  ctx.StrokePath();
  ctx.SetFillColor(PinColor(color_));
  ctx.FillEllipseInRect(Rect(1, 0, kWidth - 2, kWidth - 2));
  ctx.SetFillColor(Color::White(1).WithAlpha(0.6));
  ctx.FillEllipseInRect(Rect(4, 3, 4, 4));
}

// ---- CalloutView ----

CalloutView::CalloutView() : View(Rect{}) {
  title_ = Label::Create();
  title_->SetFont(Font::BoldSystemFont(15));
  title_->SetTextColor(Color::Black());
  subtitle_ = Label::Create();
  subtitle_->SetFont(Font::SystemFont(12));
  subtitle_->SetTextColor(Color::Gray());
  AddSubview(title_);
  AddSubview(subtitle_);
}

void CalloutView::SetTexts(const std::string& title, const std::string& subtitle) {
  title_->SetText(title);
  subtitle_->SetText(subtitle);
  const Size t = title.empty() ? Size{} : BoundingRectWithSize(title, Size{240, 20}, 35, {.font = title_->font()}).size;
  const Size s =
      subtitle.empty() ? Size{} : BoundingRectWithSize(subtitle, Size{240, 16}, 35, {.font = subtitle_->font()}).size;
  // The wider text decides, with at least 40 points, plus 12 on each side: a title 100.3 wide over
  // a subtitle 80 wide gives 101 + 24 = 125. With a subtitle the height is 50 + kTail = 60.
  const double w = std::ceil(std::max({t.width, s.width, 40.0})) + 24;
  const double h = (subtitle.empty() ? 36 : 50);
  SetBounds(Rect(0, 0, w, h + kTail));
  title_->SetFrame(Rect(12, subtitle.empty() ? 8 : 6, w - 24, 20));
  subtitle_->SetFrame(Rect(12, 28, w - 24, 16));
  subtitle_->SetHidden(subtitle.empty());
  SetNeedsDisplay();
}

void CalloutView::DrawRect(GraphicsContext& ctx, const Rect&) {
  const Rect b = bounds();
  const double h = b.height() - kTail, mid = b.width() / 2;
  Path p;
  p.AddRoundedRect(Rect(0, 0, b.width(), h), 8);
  // The tail starts half a point inside the body so that no seam shows between the two filled
  // shapes.
  p.MoveTo({mid - kTail, h - 0.5});
  p.AddLineTo({mid, b.height()});
  p.AddLineTo({mid + kTail, h - 0.5});
  p.CloseSubpath();
  ctx.SetFillColor(Color::White(1));
  ctx.BeginPath();
  ctx.AddPath(p);
  ctx.FillPath();
  ctx.SetStrokeColor(Color::RGB255(190, 190, 190));
  ctx.SetLineWidth(0.5);
  ctx.BeginPath();
  // Inset by half the line width, so the 0.5 line falls wholly inside the bounds instead of being
  // cut at the edge.
  ctx.AddRoundedRect(Rect(0.25, 0.25, b.width() - 0.5, h - 0.5), 8);
  ctx.StrokePath();
}

// ---- MapView ----

MapView::MapView(const Rect& frame) : View(frame) {
  SetClipsToBounds(true);
  SetMultipleTouchEnabled(true);
  SetBackgroundColor(Color::RGB255(241, 238, 230));
}

bool MapView::SetRegion(const CoordinateRegion& region, bool animated) {
  RequireMainThread("MapView::SetRegion");
  // Written as "not above 0" because a comparison with NaN is false, so a NaN span is refused here
  // as well. An infinite span passes that test and is caught by isfinite.
  if (!ValidCoordinate(region.center) || !(region.span.latitudeDelta > 0) || !(region.span.longitudeDelta > 0) ||
      !std::isfinite(region.span.latitudeDelta) || !std::isfinite(region.span.longitudeDelta)) {
    return false;
  }
  region_ = region;
  last_region_animated_ = animated;
  ++region_changes_;
  SetNeedsDisplay();
  SetNeedsLayout();
  // Told last, when region_ and the counters already hold the new state. There is no test for an
  // equal region, so setting the same one again counts and notifies again.
  if (auto d = delegate()) d->RegionDidChange(*this, animated);
  return true;
}

bool MapView::SetCenterCoordinate(Coordinate2D c, bool animated) {
  return SetRegion(CoordinateRegion{c, region_.span}, animated);
}

// Offsets from the centre are scaled by points per degree. With the world region in bounds of 360
// x 180 at the origin, latitude 45 and longitude 90 land at x = 180 + 90 = 270 and y = 90 - 45 =
// 45. Latitude is subtracted because it grows upwards while y grows downwards.
Point MapView::ConvertCoordinateToPoint(Coordinate2D c) const {
  const Rect b = bounds();
  return {b.MidX() + (c.longitude - region_.center.longitude) / region_.span.longitudeDelta * b.width(),
          b.MidY() - (c.latitude - region_.center.latitude) / region_.span.latitudeDelta * b.height()};
}

Coordinate2D MapView::ConvertPointToCoordinate(Point p) const {
  const Rect b = bounds();
  // Without an area there is no scale to divide by, so the centre stands for any point.
  if (b.width() <= 0 || b.height() <= 0) return region_.center;
  return {region_.center.latitude - (p.y - b.MidY()) / b.height() * region_.span.latitudeDelta,
          region_.center.longitude + (p.x - b.MidX()) / b.width() * region_.span.longitudeDelta};
}

void MapView::AddAnnotation(const AnnotationPtr& a) {
  RequireMainThread("MapView::AddAnnotation");
  // Identity is the pointer: the same object is added once, while two objects at one coordinate
  // each get a view.
  if (!a || views_.count(a.get())) return;
  annotations_.push_back(a);
  AnnotationViewPtr view;
  if (auto d = delegate()) view = d->ViewForAnnotation(*this, a);
  if (!view) {
    // The empty identifier keeps the map's own pin out of the reuse pool when RemoveAnnotation
    // takes it back.
    auto pin = View::Make<PinAnnotationView>(a, "");
    pin->SetCanShowCallout(false);
    view = pin;
  }
  // A dequeued view comes with a null annotation, since RemoveAnnotation cleared it, so it is
  // bound again here.
  view->SetAnnotation(a);
  views_[a.get()] = view;
  AddSubview(view);
  PlaceViews();
}

void MapView::AddAnnotations(const std::vector<AnnotationPtr>& list) {
  for (const auto& a : list) AddAnnotation(a);
}

void MapView::RemoveAnnotation(const AnnotationPtr& a) {
  RequireMainThread("MapView::RemoveAnnotation");
  if (!a) return;
  // Deselected while views_ still holds the view; after the erase below, DeselectAnnotation would
  // find none and the delegate would not be told.
  if (selected_ == a) DeselectAnnotation(a, false);
  auto it = views_.find(a.get());
  if (it != views_.end()) {
    AnnotationViewPtr view = it->second;
    views_.erase(it);
    view->RemoveFromSuperview();
    view->selected_ = false;
    // A pooled view must not keep the removed annotation alive.
    view->SetAnnotation(nullptr);
    if (!view->reuseIdentifier().empty()) reuse_[view->reuseIdentifier()].push_back(view);
  }
  annotations_.erase(std::remove(annotations_.begin(), annotations_.end(), a), annotations_.end());
}

AnnotationViewPtr MapView::ViewForAnnotation(const AnnotationPtr& a) const {
  auto it = a ? views_.find(a.get()) : views_.end();
  return it == views_.end() ? nullptr : it->second;
}

AnnotationViewPtr MapView::DequeueReusableAnnotationView(const std::string& identifier) {
  auto it = reuse_.find(identifier);
  if (it == reuse_.end() || it->second.empty()) return nullptr;
  AnnotationViewPtr view = it->second.back();
  it->second.pop_back();
  // Already out of the pool at this point, so the same view cannot be handed out twice.
  view->PrepareForReuse();
  return view;
}

void MapView::SelectAnnotation(const AnnotationPtr& a, bool animated) {
  RequireMainThread("MapView::SelectAnnotation");
  auto view = ViewForAnnotation(a);
  if (!view) return;
  // Only a different selection is ended first. Selecting the current annotation again refreshes
  // the callout and tells the delegate once more.
  if (selected_ && selected_ != a) DeselectAnnotation(selected_, false);
  selected_ = a;
  view->selected_ = true;
  last_select_animated_ = animated;
  if (view->canShowCallout()) {
    // One callout serves all selections. The texts come first because they set its size, and it
    // needs a superview before PlaceCallout will move it.
    if (!callout_) callout_ = View::Make<CalloutView>();
    callout_->SetTexts(a->title().value_or(""), a->subtitle().value_or(""));
    AddSubview(callout_);
    PlaceCallout();
  }
  if (auto d = delegate()) d->DidSelectAnnotationView(*this, view);
}

void MapView::DeselectAnnotation(const AnnotationPtr& a, bool) {
  if (!a || a != selected_) return;
  // Looked up before selected_ is cleared: SelectAnnotation passes selected_ itself by reference,
  // so the argument is null from the next line on.
  auto view = ViewForAnnotation(a);
  selected_ = nullptr;
  if (callout_) callout_->RemoveFromSuperview();
  if (view) {
    view->selected_ = false;
    if (auto d = delegate()) d->DidDeselectAnnotationView(*this, view);
  }
}

std::vector<AnnotationPtr> MapView::selectedAnnotations() const {
  if (!selected_) return {};
  return {selected_};
}

void MapView::PlaceViews() {
  for (const auto& a : annotations_) {
    auto view = ViewForAnnotation(a);
    if (!view) continue;
    const Point p = ConvertCoordinateToPoint(a->coordinate());
    const Size s = view->bounds().size;
    // Lifts the centre by half the height so that the bottom edge meets the coordinate: a pin 39
    // high at y 100 gets its centre at 80.5.
    view->SetCenter({p.x + view->centerOffset().x, p.y - s.height / 2 + view->centerOffset().y});
  }
  PlaceCallout();
}

void MapView::PlaceCallout() {
  // Deselecting takes the callout out of its superview but keeps the object, so the superview
  // tells whether it is showing.
  if (!selected_ || !callout_ || !callout_->superview()) return;
  auto view = ViewForAnnotation(selected_);
  if (!view) return;
  const Rect f = view->frame();
  const Size s = callout_->bounds().size;
  // The callout's bottom, the tip of its tail, touches the top edge of the annotation view.
  callout_->SetCenter({f.MidX(), f.MinY() - s.height / 2});
  // Annotation views added after the selection would otherwise cover it.
  BringSubviewToFront(callout_.get());
}

void MapView::LayoutSubviews() {
  View::LayoutSubviews();
  PlaceViews();
}

void MapView::DrawRect(GraphicsContext& ctx, const Rect&) {
  const Rect b = bounds();
  if (b.width() <= 0 || b.height() <= 0) return;
  ctx.SetStrokeColor(Color::RGB255(214, 208, 196));
  ctx.SetLineWidth(1);
  const Coordinate2D top_left = ConvertPointToCoordinate({b.MinX(), b.MinY()});
  const Coordinate2D bottom_right = ConvertPointToCoordinate({b.MaxX(), b.MaxY()});
  const double lon_step = GraticuleStep(region_.span.longitudeDelta);
  const double lat_step = GraticuleStep(region_.span.latitudeDelta);
  ctx.BeginPath();
  // Starts at the first multiple of the step inside the view, so lines stay on fixed degrees while
  // the map pans: a left edge of -47 with step 20 gives ceil(-2.35) * 20 = -40.
  for (double lon = std::ceil(top_left.longitude / lon_step) * lon_step; lon <= bottom_right.longitude;
       lon += lon_step) {
    const double x = std::round(ConvertCoordinateToPoint({0, lon}).x) + 0.5;
    ctx.MoveTo({x, b.MinY()});
    ctx.AddLineTo({x, b.MaxY()});
  }
  // Runs from the bottom edge upwards, because the lower latitude is at the bottom.
  for (double lat = std::ceil(bottom_right.latitude / lat_step) * lat_step; lat <= top_left.latitude;
       lat += lat_step) {
    const double y = std::round(ConvertCoordinateToPoint({lat, 0}).y) + 0.5;
    ctx.MoveTo({b.MinX(), y});
    ctx.AddLineTo({b.MaxX(), y});
  }
  ctx.StrokePath();
  // Drawn last so that the grid does not cross the dot.
  DrawUserLocation(ctx);
}

}  // namespace plat::ui
