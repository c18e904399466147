/*
 * Offers a 2D drawing context on top of cairo. Path records shapes as moves, lines, curves and
 * closes that can be replayed into a context, while GraphicsContext builds cairo's current path
 * and paints it. Colours, line width, alpha and shadow live in a stack of states that moves in
 * step with cairo's own save and restore. Fills, strokes and images pass through Draw, which adds
 * alpha and shadow by way of a group; a transparency layer takes the same route when it ends.
 * ClearRect and clipping go to cairo directly.
 */
#include "platform/ui/graphics_context.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/graphics/cairo_image.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"

namespace plat::ui {
namespace {

constexpr double kKappa = 0.5522847498307936;  // control distance of a quarter circle

// Tangent points and centre of a radius-r arc between the lines p0-p1 and
// p1-p2; false when the points are collinear or the radius is 0.
bool ArcToPointGeometry(Point p0, Point p1, Point p2, double r, Point* t1, Point* t2, Point* c, double* a1,
                        double* a2, bool* cw) {
  // Example with p0 (0,0), p1 (10,0), p2 (10,10) and r 2: the lines leave p1 along (-1,0) and
  // (0,1), so ang is 90 degrees and d is 2. The tangent points are (8,0) and (10,2), the centre is
  // (8,2), and the arc runs from -90 to 0 degrees; cross is -100, hence clockwise.
  const double v1x = p0.x - p1.x, v1y = p0.y - p1.y, v2x = p2.x - p1.x, v2y = p2.y - p1.y;
  const double l1 = std::hypot(v1x, v1y), l2 = std::hypot(v2x, v2y);
  if (r <= 0 || l1 == 0 || l2 == 0) return false;
  const double cross = v1x * v2y - v1y * v2x;
  // On one line the angle is 0 or 180 degrees, and either the tangent points run off to infinity
  // or the bisector has no length. Callers draw a plain line to p1 instead.
  if (std::fabs(cross) < 1e-12) return false;
  const double u1x = v1x / l1, u1y = v1y / l1, u2x = v2x / l2, u2y = v2y / l2;
  // Rounding can put the dot product of unit vectors just past 1, where acos gives NaN.
  const double cosang = std::clamp(u1x * u2x + u1y * u2y, -1.0, 1.0);
  const double ang = std::acos(cosang);
  const double d = r / std::tan(ang / 2);
  *t1 = {p1.x + u1x * d, p1.y + u1y * d};
  *t2 = {p1.x + u2x * d, p1.y + u2y * d};
  // The centre lies on the bisector of the two directions, r / sin(ang / 2) away from the corner.
  double bx = u1x + u2x, by = u1y + u2y;
  const double bl = std::hypot(bx, by);
  bx /= bl;
  by /= bl;
  const double dc = r / std::sin(ang / 2);
  *c = {p1.x + bx * dc, p1.y + by * dc};
  *a1 = std::atan2(t1->y - c->y, t1->x - c->x);
  *a2 = std::atan2(t2->y - c->y, t2->x - c->x);
  *cw = cross < 0;  // turning direction, y down
  return true;
}

void SetSource(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Three box-blur passes over an A8 surface approximate a Gaussian.
void BlurAlpha(cairo_surface_t* s, int radius) {
  if (radius < 1) return;
  // cairo wants pending drawing flushed before its pixels are touched, and the surface marked
  // dirty afterwards, or it may work with old data.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<unsigned char> tmp(static_cast<size_t>(std::max(w, h)));
  auto pass = [&](unsigned char* base, int n, int step) {
    // A running sum, so the cost of a pixel doesn't grow with the radius; pixels outside the row
    // count as 0. With radius 1, the row 0 0 90 0 0 becomes 0 30 30 30 0.
    int sum = 0;
    const int win = 2 * radius + 1;
    for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? base[i * step] : 0;
    for (int i = 0; i < n; ++i) {
      tmp[i] = static_cast<unsigned char>(sum / win);
      const int out = i - radius, in = i + radius + 1;
      if (out >= 0) sum -= base[out * step];
      if (in < n) sum += base[in * step];
    }
    // Written back only now, because the sum still has to subtract unblurred values from behind
    // the current pixel.
    for (int i = 0; i < n; ++i) base[i * step] = tmp[i];
  };
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < h; ++y) pass(data + static_cast<size_t>(y) * stride, w, 1);
    for (int x = 0; x < w; ++x) pass(data + x, h, stride);
  }
  cairo_surface_mark_dirty(s);
}

}  // namespace

// ---- Path ----

void Path::MoveTo(Point p) {
  elements_.push_back({Element::kMove, {p, {}, {}}});
  current_ = start_ = p;
}

void Path::AddLineTo(Point p) {
  if (elements_.empty()) return MoveTo(p);
  elements_.push_back({Element::kLine, {p, {}, {}}});
  current_ = p;
}

void Path::AddCurveTo(Point c1, Point c2, Point end) {
  if (elements_.empty()) MoveTo(c1);
  elements_.push_back({Element::kCurve, {c1, c2, end}});
  current_ = end;
}

void Path::AddQuadCurveTo(Point c, Point end) {
  const Point p0 = current_;
  // Raises the quadratic to a cubic: each control point lies two thirds of the way from its end to
  // c. From (0,0) by c (3,6) to (6,0) they are (2,4) and (4,4).
  AddCurveTo({p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y)},
             {end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)}, end);
}

void Path::AddArc(Point center, double radius, double a0, double a1, bool clockwise) {
  // Moves a1 by whole turns to the side of a0 that the direction asks for: clockwise from 3 pi / 2
  // to 0 becomes 3 pi / 2 to 2 pi, a quarter turn. With y down, growing angles turn clockwise.
  if (clockwise) {
    while (a1 < a0) a1 += 2 * M_PI;
  } else {
    while (a1 > a0) a1 -= 2 * M_PI;
  }
  const Point start{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
  if (elements_.empty()) MoveTo(start);
  else AddLineTo(start);
  const double total = a1 - a0;
  // A curve covers at most a quarter turn, where a cubic is a close fit. The 1e-9 keeps rounding
  // from adding a piece: a full circle gives 4, not 5.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(total) / (M_PI / 2) - 1e-9)));
  const double step = total / n;
  // Distance of the control points along the tangent as a share of the radius; for a quarter turn
  // it is kKappa. It takes the sign of step, so the same formulas serve both directions.
  const double k = 4.0 / 3 * std::tan(step / 4);
  double a = a0;
  for (int i = 0; i < n; ++i) {
    const double b = a + step;
    const Point p0{center.x + radius * std::cos(a), center.y + radius * std::sin(a)};
    const Point p3{center.x + radius * std::cos(b), center.y + radius * std::sin(b)};
    const Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
    const Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
    AddCurveTo(c1, c2, p3);
    a = b;
  }
}

void Path::AddArcToPoint(Point p1, Point p2, double radius) {
  if (elements_.empty()) MoveTo(p1);
  Point t1, t2, c;
  double a1, a2;
  bool cw;
  if (!ArcToPointGeometry(current_, p1, p2, radius, &t1, &t2, &c, &a1, &a2, &cw)) return AddLineTo(p1);
  AddLineTo(t1);
  AddArc(c, radius, a1, a2, cw);
}

void Path::AddRect(const Rect& r) {
  MoveTo({r.MinX(), r.MinY()});
  AddLineTo({r.MaxX(), r.MinY()});
  AddLineTo({r.MaxX(), r.MaxY()});
  AddLineTo({r.MinX(), r.MaxY()});
  CloseSubpath();
}

void Path::AddEllipseInRect(const Rect& r) {
  const double cx = r.MidX(), cy = r.MidY(), rx = r.width() / 2, ry = r.height() / 2;
  const double kx = kKappa * rx, ky = kKappa * ry;
  MoveTo({cx + rx, cy});
  AddCurveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  AddCurveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  AddCurveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  AddCurveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  CloseSubpath();
}

void Path::AddRoundedRect(const Rect& rect, double radius, unsigned corners) {
  const Rect r = rect.Standardized();
  // At most half the shorter side, so that neighbouring arcs don't overlap: a 100 x 40 rectangle
  // with radius 30 gets 20.
  const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  auto R = [&](unsigned bit) { return (corners & bit) ? rad : 0.0; };
  const double tl = R(kCornerTopLeft), tr = R(kCornerTopRight), br = R(kCornerBottomRight), bl = R(kCornerBottomLeft);
  MoveTo({r.MinX() + tl, r.MinY()});
  AddLineTo({r.MaxX() - tr, r.MinY()});
  // A square corner has no arc; the two lines meet in it because its inset is 0.
  if (tr > 0) AddArc({r.MaxX() - tr, r.MinY() + tr}, tr, -M_PI / 2, 0, true);
  AddLineTo({r.MaxX(), r.MaxY() - br});
  if (br > 0) AddArc({r.MaxX() - br, r.MaxY() - br}, br, 0, M_PI / 2, true);
  AddLineTo({r.MinX() + bl, r.MaxY()});
  if (bl > 0) AddArc({r.MinX() + bl, r.MaxY() - bl}, bl, M_PI / 2, M_PI, true);
  AddLineTo({r.MinX(), r.MinY() + tl});
  if (tl > 0) AddArc({r.MinX() + tl, r.MinY() + tl}, tl, M_PI, 3 * M_PI / 2, true);
  CloseSubpath();
}

void Path::CloseSubpath() {
  if (elements_.empty()) return;
  elements_.push_back({Element::kClose, {}});
  // After a close, drawing goes on from the start of the subpath, as it does in cairo.
  current_ = start_;
}

Rect Path::BoundingBox() const {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const Element& e : elements_) {
    // Control points count as well, so the box can be larger than the curve itself. A close has no
    // points.
    const int n = e.kind == Element::kCurve ? 3 : e.kind == Element::kClose ? 0 : 1;
    for (int i = 0; i < n; ++i) {
      const Point p = e.p[i];
      // Seeds the box with the first point; starting from zeros would always take in the origin.
      if (!any) {
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        any = true;
      }
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

Path Path::Rounded(const Rect& r, double radius, unsigned corners) {
  Path p;
  p.AddRoundedRect(r, radius, corners);
  return p;
}

Path Path::Ellipse(const Rect& r) {
  Path p;
  p.AddEllipseInRect(r);
  return p;
}

// ---- GraphicsContext ----

struct GraphicsContext::State {
  // Kept here because cairo has one source for both fill and stroke, and no alpha or shadow
  // setting that applies to a whole drawing.
  Color fill = Color::Black();
  Color stroke = Color::Black();
  double lineWidth = 1;
  double alpha = 1;
  std::optional<Shadow> shadow;
};

GraphicsContext::GraphicsContext(Bitmap& bitmap) : owns_(true), scale_(bitmap.scale()) {
  cr_ = cairo_create(bitmap.surface());
  cairo_scale(cr_, scale_, scale_);
  states_.emplace_back();
}

// The caller's context is taken as already scaled, and scale_ just describes it. The reference
// taken here is the one the destructor drops.
GraphicsContext::GraphicsContext(cairo_t* cr, double scale) : cr_(cr), owns_(false), scale_(scale) {
  cairo_reference(cr_);
  states_.emplace_back();
}

// Closes open layers, so that their groups are composited and not left on a context that the
// caller still uses.
GraphicsContext::~GraphicsContext() {
  while (!layers_.empty()) EndTransparencyLayer();
  cairo_destroy(cr_);
}

void GraphicsContext::SaveGState() {
  cairo_save(cr_);
  states_.push_back(states_.back());
}

void GraphicsContext::RestoreGState() {
  // The bottom state has to stay, as the setters and Draw rely on states_.back().
  if (states_.size() <= 1) return;  // unbalanced restore: ignored as the platform does
  cairo_restore(cr_);
  states_.pop_back();
}

void GraphicsContext::TranslateCTM(double tx, double ty) { cairo_translate(cr_, tx, ty); }
void GraphicsContext::ScaleCTM(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void GraphicsContext::RotateCTM(double radians) { cairo_rotate(cr_, radians); }

void GraphicsContext::ConcatCTM(const AffineTransform& t) {
  cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
  cairo_transform(cr_, &m);
}

AffineTransform GraphicsContext::CTM() const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // Take the base scale off: user space relative to the surface's points.
  return {m.xx / scale_, m.yx / scale_, m.xy / scale_, m.yy / scale_, m.x0 / scale_, m.y0 / scale_};
}

void GraphicsContext::SetFillColor(const Color& c) { states_.back().fill = c; }
void GraphicsContext::SetStrokeColor(const Color& c) { states_.back().stroke = c; }
const Color& GraphicsContext::fillColor() const { return states_.back().fill; }
const Color& GraphicsContext::strokeColor() const { return states_.back().stroke; }
void GraphicsContext::SetLineWidth(double w) { states_.back().lineWidth = w < 0 ? 0 : w; }
// The cast holds only while LineCap numbers its values as cairo does: butt, round, square.
void GraphicsContext::SetLineCap(LineCap cap) { cairo_set_line_cap(cr_, static_cast<cairo_line_cap_t>(cap)); }

void GraphicsContext::SetLineJoin(LineJoin join) {
  static const cairo_line_join_t map[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
  cairo_set_line_join(cr_, map[static_cast<int>(join)]);
}

void GraphicsContext::SetMiterLimit(double limit) { cairo_set_miter_limit(cr_, limit); }

void GraphicsContext::SetLineDash(double phase, const std::vector<double>& lengths) {
  double sum = 0;
  for (double l : lengths) sum += l > 0 ? l : 0;
  // cairo puts the context into an error state on a pattern of zeros; here that means a solid
  // line.
  if (lengths.empty() || sum <= 0) return cairo_set_dash(cr_, nullptr, 0, 0);
  cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void GraphicsContext::SetAlpha(double alpha) { states_.back().alpha = std::clamp(alpha, 0.0, 1.0); }

void GraphicsContext::SetShouldAntialias(bool on) {
  cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void GraphicsContext::SetShadow(std::optional<Shadow> shadow) { states_.back().shadow = shadow; }

void GraphicsContext::ApplyLineWidth() {
  // Worked out at the stroke, as a width of 0 depends on the transform then in force: under a
  // scale of 2, one device pixel is 0.5 units.
  double w = states_.back().lineWidth;
  if (w <= 0) {
    // One device pixel, whatever the transform.
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr_, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr_, w);
}

void GraphicsContext::Draw(const std::function<void()>& step) {
  // st refers into states_ while step runs, so step must not save or restore the state.
  const State& st = states_.back();
  const bool shadow = st.shadow && st.shadow->color.a > 0;
  if (!shadow && st.alpha >= 1) return step();
  if (st.alpha <= 0) {
    cairo_new_path(cr_);
    return;
  }
  // Painting into a group first lets alpha and shadow apply to the result as a whole, so
  // overlapping parts of one step don't show through each other.
  cairo_push_group(cr_);
  step();
  cairo_pattern_t* group = cairo_pop_group(cr_);
  cairo_save(cr_);
  // In device space from here: the popped group's pattern space is device
  // space once its matrix is the identity.
  cairo_identity_matrix(cr_);
  cairo_matrix_t id;
  cairo_matrix_init_identity(&id);
  cairo_pattern_set_matrix(group, &id);
  if (shadow) {
    const Shadow& sh = *st.shadow;
    // The offset and blur are in the surface's points, untouched by the CTM.
    const double ox = sh.offset.width * scale_, oy = sh.offset.height * scale_;
    // The box radius is half the blur in pixels: a blur of 8 at scale 2 gives 8.
    const int radius = static_cast<int>(std::lround(sh.blur * scale_ / 2));
    cairo_surface_t* target = cairo_get_group_target(cr_);
    // A group's surface may cover just part of the device, and its device offset maps device
    // coordinates to its pixels. The mask is drawn with that offset added and placed with it taken
    // off again.
    double dox = 0, doy = 0;
    cairo_surface_get_device_offset(target, &dox, &doy);
    // BlurAlpha needs the pixels, which an image surface gives. Another kind of target, or a
    // radius of 0, gets a sharp shadow from the group itself.
    if (radius > 0 && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
      const int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
      cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      cairo_t* c2 = cairo_create(a8);
      cairo_translate(c2, ox + dox, oy + doy);
      cairo_set_source(c2, group);
      cairo_paint(c2);
      cairo_destroy(c2);
      BlurAlpha(a8, radius);
      cairo_translate(cr_, -dox, -doy);
      // The mask paints a plain colour, so the drawing's alpha has to be multiplied in: a shadow
      // of 0.5 under an alpha of 0.5 makes 0.25.
      SetSource(cr_, sh.color.WithAlpha(sh.color.a * st.alpha));
      cairo_mask_surface(cr_, a8, 0, 0);
      cairo_translate(cr_, dox, doy);
      cairo_surface_destroy(a8);
    } else {
      cairo_translate(cr_, ox, oy);
      SetSource(cr_, sh.color.WithAlpha(sh.color.a * st.alpha));
      cairo_mask(cr_, group);
      cairo_translate(cr_, -ox, -oy);
    }
  }
  cairo_set_source(cr_, group);
  cairo_paint_with_alpha(cr_, st.alpha);
  cairo_restore(cr_);
  cairo_pattern_destroy(group);
}

void GraphicsContext::BeginPath() { cairo_new_path(cr_); }
void GraphicsContext::MoveTo(Point p) { cairo_move_to(cr_, p.x, p.y); }

void GraphicsContext::AddLineTo(Point p) {
  if (!cairo_has_current_point(cr_)) return cairo_move_to(cr_, p.x, p.y);
  cairo_line_to(cr_, p.x, p.y);
}

void GraphicsContext::AddCurveTo(Point c1, Point c2, Point e) {
  if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, c1.x, c1.y);
  cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
}

void GraphicsContext::AddQuadCurveTo(Point c, Point e) {
  // With no current point the curve starts at c, the value x0 and y0 already have.
  double x0 = c.x, y0 = c.y;
  if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &x0, &y0);
  else cairo_move_to(cr_, c.x, c.y);
  cairo_curve_to(cr_, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), e.x + 2.0 / 3 * (c.x - e.x),
                 e.y + 2.0 / 3 * (c.y - e.y), e.x, e.y);
}

void GraphicsContext::AddArc(Point c, double radius, double a0, double a1, bool clockwise) {
  // cairo_arc goes by growing angles, which is clockwise as y points down. Both calls add a line
  // from the current point, as Path::AddArc does.
  if (clockwise) cairo_arc(cr_, c.x, c.y, radius, a0, a1);
  else cairo_arc_negative(cr_, c.x, c.y, radius, a0, a1);
}

void GraphicsContext::AddArcToPoint(Point p1, Point p2, double radius) {
  if (!cairo_has_current_point(cr_)) return cairo_move_to(cr_, p1.x, p1.y);
  double x0, y0;
  cairo_get_current_point(cr_, &x0, &y0);
  Point t1, t2, c;
  double a1, a2;
  bool cw;
  if (!ArcToPointGeometry({x0, y0}, p1, p2, radius, &t1, &t2, &c, &a1, &a2, &cw)) return AddLineTo(p1);
  cairo_line_to(cr_, t1.x, t1.y);
  AddArc(c, radius, a1, a2, cw);
}

void GraphicsContext::AddRect(const Rect& r) { cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height()); }

void GraphicsContext::AddEllipseInRect(const Rect& r) { AddPath(Path::Ellipse(r)); }

void GraphicsContext::AddRoundedRect(const Rect& r, double radius, unsigned corners) {
  AddPath(Path::Rounded(r, radius, corners));
}

void GraphicsContext::AddPath(const Path& path) {
  // Adds to the current path under the current transform; it doesn't begin a new one.
  for (const Path::Element& e : path.elements()) {
    switch (e.kind) {
      case Path::Element::kMove: cairo_move_to(cr_, e.p[0].x, e.p[0].y); break;
      case Path::Element::kLine: cairo_line_to(cr_, e.p[0].x, e.p[0].y); break;
      case Path::Element::kCurve:
        cairo_curve_to(cr_, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case Path::Element::kClose: cairo_close_path(cr_); break;
    }
  }
}

void GraphicsContext::ClosePath() { cairo_close_path(cr_); }

void GraphicsContext::FillPath(bool evenOdd) { DrawPath(evenOdd ? PathDrawingMode::kEOFill : PathDrawingMode::kFill); }
void GraphicsContext::StrokePath() { DrawPath(PathDrawingMode::kStroke); }

void GraphicsContext::DrawPath(PathDrawingMode mode) {
  // Copied because cairo_fill uses the path up and the stroke needs it again. The current path is
  // emptied whatever Draw then does.
  cairo_path_t* path = cairo_copy_path(cr_);
  cairo_new_path(cr_);
  const bool fill = mode != PathDrawingMode::kStroke;
  const bool stroke = mode == PathDrawingMode::kStroke || mode == PathDrawingMode::kFillStroke ||
                      mode == PathDrawingMode::kEOFillStroke;
  const bool eo = mode == PathDrawingMode::kEOFill || mode == PathDrawingMode::kEOFillStroke;
  // Fill and stroke share one Draw, so that with an alpha below 1 the fill doesn't show through
  // the inner half of an opaque stroke.
  Draw([&] {
    if (fill) {
      cairo_append_path(cr_, path);
      cairo_set_fill_rule(cr_, eo ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      SetSource(cr_, states_.back().fill);
      cairo_fill(cr_);
    }
    if (stroke) {
      cairo_append_path(cr_, path);
      ApplyLineWidth();
      SetSource(cr_, states_.back().stroke);
      cairo_stroke(cr_);
    }
  });
  cairo_path_destroy(path);
}

void GraphicsContext::Clip(bool evenOdd) {
  cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Intersects with the clip in force and uses up the path; RestoreGState is what widens the clip
  // again.
  cairo_clip(cr_);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

void GraphicsContext::FillRect(const Rect& r) {
  BeginPath();
  AddRect(r);
  FillPath();
}

void GraphicsContext::StrokeRect(const Rect& r) {
  BeginPath();
  AddRect(r);
  StrokePath();
}

void GraphicsContext::ClearRect(const Rect& r) {
  // Erasing doesn't pass through Draw, so the state's alpha and shadow have no effect on it. The
  // save brings cairo's operator back afterwards.
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::FillEllipseInRect(const Rect& r) {
  BeginPath();
  AddEllipseInRect(r);
  FillPath();
}

void GraphicsContext::StrokeEllipseInRect(const Rect& r) {
  BeginPath();
  AddEllipseInRect(r);
  StrokePath();
}

void GraphicsContext::StrokeLineSegments(const std::vector<Point>& pts) {
  BeginPath();
  // Takes points in pairs, so the last of an odd number is left out. Adding to i and not
  // subtracting from the size keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < pts.size(); i += 2) {
    MoveTo(pts[i]);
    AddLineTo(pts[i + 1]);
  }
  StrokePath();
}

void GraphicsContext::ClipToRect(const Rect& r) {
  cairo_new_path(cr_);
  AddRect(r);
  Clip();
}

Rect GraphicsContext::ClipBoundingBox() const {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

// Draws the source rectangle (pixels) of the image surface into the
// destination rectangle (user space), stretched or tiled at the scale.
void DrawSlice(cairo_t* cr, cairo_surface_t* src, double sx, double sy, double sw, double sh, const Rect& d,
               bool tile, double scale) {
  if (sw <= 0 || sh <= 0 || d.width() <= 0 || d.height() <= 0) return;
  // The sub-surface makes repeat and pad act on the slice and not on the whole image.
  cairo_surface_t* sub = cairo_surface_create_for_rectangle(src, sx, sy, sw, sh);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(sub);
  cairo_matrix_t m;
  if (tile) {
    // Pattern space is pixels: user = origin + pixel / scale.
    cairo_matrix_init_scale(&m, scale, scale);
    cairo_matrix_translate(&m, -d.x(), -d.y());
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  } else {
    // Maps user space to slice pixels: 20 pixels over 10 points scale by 2, so 3 points past d.x()
    // falls on pixel 6.
    cairo_matrix_init_scale(&m, sw / d.width(), sh / d.height());
    cairo_matrix_translate(&m, -d.x(), -d.y());
    // Repeats the border pixels, as filtering would otherwise mix in transparency at the edges.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  }
  cairo_pattern_set_matrix(p, &m);
  cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, d.x(), d.y(), d.width(), d.height());
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_surface_destroy(sub);
}

}  // namespace

void GraphicsContext::DrawImage(const Image& image, const Rect& r) {
  const graphics::Image& bm = image.bitmap();
  if (r.IsEmpty()) return;
  cairo_surface_t* src = graphics::ToSurface(bm);
  if (!src) return;
  const double s = image.scale();
  const EdgeInsets caps = image.capInsets();
  const Rect d = r.Standardized();
  Draw([&] {
    if (!image.resizable()) {
      DrawSlice(cr_, src, 0, 0, bm.width, bm.height, d, false, s);
      return;
    }
    // Caps in pixels of the source, clamped to the image.
    double l = std::clamp(caps.left * s, 0.0, double(bm.width)), rr = std::clamp(caps.right * s, 0.0, bm.width - l);
    // The second cap of an axis gets what the first leaves: with 30 pixels and caps of 20 and 20,
    // the second becomes 10.
    double t = std::clamp(caps.top * s, 0.0, double(bm.height)), b = std::clamp(caps.bottom * s, 0.0, bm.height - t);
    // Caps in destination points, shrunk together when the rectangle is
    // smaller than they are.
    double dl = l / s, dr = rr / s, dt = t / s, db = b / s;
    // Caps of 10 and 10 in a width of 15 give a k of 0.75, so 7.5 each.
    if (dl + dr > d.width()) {
      const double k = d.width() / (dl + dr);
      dl *= k;
      dr *= k;
    }
    if (dt + db > d.height()) {
      const double k = d.height() / (dt + db);
      dt *= k;
      db *= k;
    }
    double xs[4] = {0, l, bm.width - rr, double(bm.width)};
    double ys[4] = {0, t, bm.height - b, double(bm.height)};
    const double dxs[4] = {d.MinX(), d.MinX() + dl, d.MaxX() - dr, d.MaxX()};
    const double dys[4] = {d.MinY(), d.MinY() + dt, d.MaxY() - db, d.MaxY()};
    const bool tile = image.resizingMode() == ImageResizingMode::kTile;
    // Caps that meet leave no middle to stretch: the pixel where they meet
    // stretches instead, so the rectangle has no gap.
    double sxs[4] = {xs[0], xs[1], xs[2], xs[3]}, sys[4] = {ys[0], ys[1], ys[2], ys[3]};
    // Example: 20 pixels with caps of 10 and 10, drawn 100 wide at scale 1. The middle is empty in
    // the source but 80 wide in the target, so column 10 is stretched over it. The corners go on
    // using xs.
    if (sxs[2] - sxs[1] < 1 && dxs[2] - dxs[1] > 0) {
      sxs[1] = std::clamp(std::floor(xs[1]), 0.0, bm.width - 1.0);
      sxs[2] = sxs[1] + 1;
    }
    if (sys[2] - sys[1] < 1 && dys[2] - dys[1] > 0) {
      sys[1] = std::clamp(std::floor(ys[1]), 0.0, bm.height - 1.0);
      sys[2] = sys[1] + 1;
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Corners keep their pixels; edges and middle stretch or tile.
        const bool middle = i == 1 || j == 1;
        const double sx = j == 1 ? sxs[1] : xs[j], sw = j == 1 ? sxs[2] - sxs[1] : xs[j + 1] - xs[j];
        const double sy = i == 1 ? sys[1] : ys[i], sh = i == 1 ? sys[2] - sys[1] : ys[i + 1] - ys[i];
        // DrawSlice skips empty slices, so caps of 0 need no case of their own.
        DrawSlice(cr_, src, sx, sy, sw, sh,
                  {dxs[j], dys[i], dxs[j + 1] - dxs[j], dys[i + 1] - dys[i]}, tile && middle, s);
      }
  });
  cairo_surface_destroy(src);
}

void GraphicsContext::DrawBitmap(const graphics::Image& bm, const Rect& r) {
  cairo_surface_t* src = graphics::ToSurface(bm);
  if (!src || r.IsEmpty()) {
    if (src) cairo_surface_destroy(src);
    return;
  }
  Draw([&] { DrawSlice(cr_, src, 0, 0, bm.width, bm.height, r.Standardized(), false, 1); });
  cairo_surface_destroy(src);
}

void GraphicsContext::DrawBitmapYUp(const graphics::Image& bm, const Rect& r) {
  cairo_save(cr_);
  // Flips about the middle of r, so that the bitmap stays in place: for a rectangle from 10 to 30,
  // y goes to 40 - y.
  cairo_translate(cr_, 0, r.MinY() + r.MaxY());
  cairo_scale(cr_, 1, -1);
  DrawBitmap(bm, r);
  cairo_restore(cr_);
}

void GraphicsContext::DrawTiledImage(const Image& image, const Rect& tile) {
  cairo_surface_t* src = graphics::ToSurface(image.bitmap());
  if (!src || tile.IsEmpty()) {
    if (src) cairo_surface_destroy(src);
    return;
  }
  Draw([&] {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(src);
    cairo_matrix_t m;
    // Scales one image to one tile: 20 pixels on a tile 10 wide give 2. The grid starts at the
    // tile's origin.
    cairo_matrix_init_scale(&m, image.bitmap().width / tile.width(), image.bitmap().height / tile.height());
    cairo_matrix_translate(&m, -tile.x(), -tile.y());
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr_, p);
    // Covers the whole clip region with tiles, not just the one rectangle.
    cairo_paint(cr_);
    cairo_pattern_destroy(p);
  });
  cairo_surface_destroy(src);
}

void GraphicsContext::BeginTransparencyLayer(double alpha) {
  // Alpha and shadow wait in layers_ until the layer ends. Drawings inside start with neither, or
  // both would be applied twice.
  layers_.emplace_back(std::clamp(alpha, 0.0, 1.0), states_.back().shadow);
  SaveGState();
  states_.back().shadow.reset();
  states_.back().alpha = 1;
  cairo_push_group(cr_);
}

void GraphicsContext::EndTransparencyLayer() {
  if (layers_.empty()) return;
  // Undoes the steps of BeginTransparencyLayer in reverse, since cairo's groups and saves have to
  // nest.
  cairo_pattern_t* group = cairo_pop_group(cr_);
  RestoreGState();
  auto [alpha, shadow] = layers_.back();
  layers_.pop_back();
  // A state of its own, so that the layer's alpha doesn't stick. It multiplies with the alpha
  // outside: 0.5 and 0.5 give 0.25.
  SaveGState();
  states_.back().alpha *= alpha;
  states_.back().shadow = shadow;
  Draw([&] {
    cairo_set_source(cr_, group);
    cairo_paint(cr_);
  });
  RestoreGState();
  cairo_pattern_destroy(group);
}

}  // namespace plat::ui
