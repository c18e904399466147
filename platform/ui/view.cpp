/*
 * Implements the view tree and the layers that draw it: child order, geometry, layout, hit
 * testing, animation tracks and rendering. A view owns one layer for opacity, transform,
 * background and border, but keeps bounds and center itself and derives its frame from them.
 * Animatable setters store the final value at once and offer a track that starts from the value
 * now shown; the Presentation methods blend the two while drawing and when points are mapped
 * between views. Rendering lays out the whole tree first and then draws it back to front.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/controller.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_context.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/responder.h"
#include "platform/ui/window.h"

namespace plat::ui {

// ---- Responder ----

void Responder::TouchesBegan(const TouchSet& t, const Event& e) {
  // A responder that does not override a touch method passes the touches up the chain. They are
  // dropped where NextResponder is null.
  if (Responder* n = NextResponder()) n->TouchesBegan(t, e);
}
void Responder::TouchesMoved(const TouchSet& t, const Event& e) {
  if (Responder* n = NextResponder()) n->TouchesMoved(t, e);
}
void Responder::TouchesEnded(const TouchSet& t, const Event& e) {
  if (Responder* n = NextResponder()) n->TouchesEnded(t, e);
}
void Responder::TouchesCancelled(const TouchSet& t, const Event& e) {
  if (Responder* n = NextResponder()) n->TouchesCancelled(t, e);
}

// ---- Content modes ----

Rect ContentRect(ContentMode mode, Size content, const Rect& box) {
  const double bw = box.width(), bh = box.height();
  const double cw = content.width, ch = content.height;
  switch (mode) {
    case ContentMode::kScaleToFill:
    case ContentMode::kRedraw:
      return box;
    case ContentMode::kScaleAspectFit:
    case ContentMode::kScaleAspectFill: {
      // An empty content size would divide by zero below, so the box itself is used.
      if (cw <= 0 || ch <= 0) return box;
      const double sx = bw / cw, sy = bh / ch;
      // For 100x50 content in a 50x50 box the factors are 0.5 and 1. Fit takes 0.5 and gives
      // 50x25, centred at y 12.5; fill takes 1 and gives 100x50 from x -25, overhanging the box on
      // both sides.
      const double s = mode == ContentMode::kScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      const double w = cw * s, h = ch * s;
      return Rect(box.x() + (bw - w) / 2, box.y() + (bh - h) / 2, w, h);
    }
    default:
      break;
  }
  // The remaining modes keep the content's own size. Both axes start centred and a mode overrides
  // only the axis it pins, so kTop stays centred in x.
  double x = box.x() + (bw - cw) / 2, y = box.y() + (bh - ch) / 2;
  switch (mode) {
    case ContentMode::kTop: y = box.y(); break;
    case ContentMode::kBottom: y = box.y() + bh - ch; break;
    case ContentMode::kLeft: x = box.x(); break;
    case ContentMode::kRight: x = box.x() + bw - cw; break;
    case ContentMode::kTopLeft: x = box.x(); y = box.y(); break;
    case ContentMode::kTopRight: x = box.x() + bw - cw; y = box.y(); break;
    case ContentMode::kBottomLeft: x = box.x(); y = box.y() + bh - ch; break;
    case ContentMode::kBottomRight: x = box.x() + bw - cw; y = box.y() + bh - ch; break;
    default: break;
  }
  return Rect(x, y, cw, ch);
}

namespace {

// How many times the duration is played: a repeat count of 0 or less counts as one, and
// autoreverses doubles it, so 3 repeats become 6. An infinite count stays infinite, which
// AddAnimation tests for.
double RepeatFactor(const LayerAnimation& a) {
  double f = a.repeatCount > 0 ? a.repeatCount : 1;
  if (a.autoreverses) f *= 2;
  return f;
}

void FillBackground(GraphicsContext& ctx, const Rect& b, double radius, const Color& color) {
  if (color.IsClear()) return;
  ctx.SetFillColor(color);
  if (radius > 0) {
    ctx.BeginPath();
    ctx.AddRoundedRect(b, radius);
    ctx.FillPath();
  } else {
    ctx.FillRect(b);
  }
}

void StrokeBorder(GraphicsContext& ctx, const Rect& b, double radius, double width, const Color& color) {
  if (width <= 0 || color.IsClear()) return;
  ctx.SetStrokeColor(color);
  ctx.SetLineWidth(width);
  // A stroke lies half on each side of its path, so the path moves in by half the width to keep
  // the border inside the bounds. A width of 4 with radius 10 gives an inset of 2 and a radius of
  // 8, which keeps the outer corner at 10.
  const Rect inner = b.Inset(width / 2, width / 2);
  ctx.BeginPath();
  if (radius > 0) {
    ctx.AddRoundedRect(inner, std::max(0.0, radius - width / 2));
  } else {
    ctx.AddRect(inner);
  }
  ctx.StrokePath();
}

// Narrows the clip and leaves it so: the caller must have saved the graphics state and must
// restore it to draw outside again.
void ClipTo(GraphicsContext& ctx, const Rect& b, double radius) {
  ctx.BeginPath();
  if (radius > 0) {
    ctx.AddRoundedRect(b, radius);
  } else {
    ctx.AddRect(b);
  }
  ctx.Clip();
}

// Casts the layer's shadow and applies its alpha around the drawing of its
// content, as one composited group.
class Group {
 public:
  Group(GraphicsContext& ctx, const Layer& layer, double alpha) : ctx_(ctx) {
    // A layer that masks to its bounds clips its own shadow away, as on the platform.
    const bool shadow = layer.shadowOpacity() > 0 && !layer.shadowColor().IsClear() && !layer.masksToBounds();
    active_ = shadow || alpha < 1;
    if (!active_) return;
    if (shadow) {
      Shadow s;
      s.offset = layer.shadowOffset();
      s.blur = layer.shadowRadius();
      // The opacity scales the colour's own alpha: 0.5 in both gives 0.25.
      s.color = layer.shadowColor().WithAlpha(layer.shadowColor().a * layer.shadowOpacity());
      ctx_.SetShadow(s);
    }
    // The shadow is set before the group opens so that the composited result casts it once. It is
    // cleared inside, or the shapes drawn there would cast shadows of their own.
    ctx_.BeginTransparencyLayer(alpha);
    ctx_.SetShadow(std::nullopt);
  }
  ~Group() {
    // Closes the group at the end of the scope. Callers put the Group in an inner block so that
    // this runs before their last RestoreGState.
    if (active_) ctx_.EndTransparencyLayer();
  }

 private:
  GraphicsContext& ctx_;
  bool active_ = false;
};

}  // namespace

// ---- Layer ----

std::shared_ptr<Layer> Layer::Create() { return std::make_shared<Layer>(); }

Layer::~Layer() = default;

void Layer::SetFrame(const Rect& frame) { frame_ = frame; }
void Layer::SetOpacity(double opacity) { opacity_ = std::clamp(opacity, 0.0, 1.0); }
void Layer::SetAnchorPoint(Point p) { anchor_point_ = p; }
void Layer::SetTransform(const Transform3D& t) { transform_ = t; }

void Layer::AddSublayer(const std::shared_ptr<Layer>& layer) { InsertSublayer(layer, static_cast<long>(sublayers_.size())); }

void Layer::InsertSublayer(const std::shared_ptr<Layer>& layer, long index) {
  if (!layer || layer.get() == this) return;
  // Walks up from here to the root; finding the layer on the way means that adding it would close
  // a cycle.
  for (Layer* l = this; l; l = l->superlayer_) {
    if (l == layer.get()) {
      std::fprintf(stderr, "plat::ui: InsertSublayer: a layer cannot be added into its own subtree\n");
      return;
    }
  }
  // The argument may refer to the very pointer that the old parent's list holds, so a copy keeps
  // the layer alive once it is erased there.
  auto keep = layer;
  layer->RemoveFromSuperlayer();
  // Clamped only after the removal, since a layer moved within the same parent shortens the list.
  // With 3 sublayers, adding one of them again asks for index 3 and gets 2, the end.
  index = std::clamp<long>(index, 0, static_cast<long>(sublayers_.size()));
  sublayers_.insert(sublayers_.begin() + index, keep);
  keep->superlayer_ = this;
}

void Layer::RemoveFromSuperlayer() {
  if (!superlayer_) return;
  auto& list = superlayer_->sublayers_;
  list.erase(std::remove_if(list.begin(), list.end(), [this](const LayerPtr& l) { return l.get() == this; }),
             list.end());
  superlayer_ = nullptr;
}

void Layer::AddAnimation(LayerAnimation animation, const std::string& key) {
  RequireMainThread("Layer::AddAnimation");
  RemoveAnimationForKey(key);
  // The serial ties the timer to this one animation, so a timer left from an earlier animation
  // under the same key cannot finish its successor.
  const uint64_t serial = next_serial_++;
  // A delay of 0.1 and a duration of 0.5 with 2 repeats and autoreverses give 0.1 + 0.5 * 4 = 2.1
  // seconds. It is worked out before the animation is moved into the map.
  const double total = animation.beginDelay + animation.duration * RepeatFactor(animation);
  animations_[key] = Running{std::move(animation), serial};
  if (!std::isfinite(total)) return;  // repeats for ever: stops only when removed
  std::weak_ptr<Layer> weak = weak_from_this();
  AfterAnimation(total, [weak, key, serial] {
    if (auto self = weak.lock()) self->FinishAnimation(key, serial);
  });
}

void Layer::FinishAnimation(const std::string& key, uint64_t serial) {
  auto it = animations_.find(key);
  if (it == animations_.end() || it->second.serial != serial) return;
  // Copied out first because the erase destroys the entry. The callback runs last, when the map is
  // settled, so it may add or remove animations itself.
  auto stop = it->second.animation.didStop;
  if (it->second.animation.removedOnCompletion) animations_.erase(it);
  if (stop) stop(true);
}

// The pointer refers into the stored entry, so it must not be kept past the removal or replacement
// of that animation.
const LayerAnimation* Layer::AnimationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : &it->second.animation;
}

std::vector<std::string> Layer::AnimationKeys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : animations_) keys.push_back(k);
  return keys;
}

void Layer::RemoveAnimationForKey(const std::string& key) {
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  auto stop = it->second.animation.didStop;
  // The key may be a reference to this entry's own key, as it is when RemoveAllAnimations calls,
  // so it must not be used after this line.
  animations_.erase(it);
  if (stop) stop(false);
}

// Looks up the first key afresh each round, because a didStop callback may change the map in
// between.
void Layer::RemoveAllAnimations() {
  while (!animations_.empty()) RemoveAnimationForKey(animations_.begin()->first);
}

void Layer::RenderSublayers(GraphicsContext& ctx, Size) const {
  for (const auto& l : sublayers_) l->RenderAsSublayer(ctx);
}

// Splits the sublayers for a view, which draws z positions of 0 or less beneath its subviews and
// the others over them. Within each half the list order counts, not the z value: 5 before 1 in the
// list is drawn first.
void Layer::RenderSublayers(GraphicsContext& ctx, bool above) const {
  for (const auto& l : sublayers_) {
    if ((l->z_position_ > 0) == above) l->RenderAsSublayer(ctx);
  }
}

// A mask acts only through its frame and corner radius; its contents, colour and opacity are not
// read.
void Layer::ClipAsMask(GraphicsContext& ctx) const { ClipTo(ctx, frame_, corner_radius_); }

void Layer::RenderAsSublayer(GraphicsContext& ctx) const {
  if (hidden_ || opacity_ <= 0) return;
  const Size size = frame_.size;
  // The anchor's place in the parent. A frame at (10, 20) of 100x50 with anchor (0.5, 0.5) gives
  // (60, 45). The matrix then moves the anchor to the origin, transforms about it and moves it
  // here, so without a transform the corner lands back on (10, 20).
  const Point pos{frame_.x() + anchor_point_.x * size.width, frame_.y() + anchor_point_.y * size.height};
  const AffineTransform m = AffineTransform::Translation(-anchor_point_.x * size.width, -anchor_point_.y * size.height)
                                .Concat(transform_.Affine())
                                .Concat(AffineTransform::Translation(pos.x, pos.y));
  ctx.SaveGState();
  ctx.ConcatCTM(m);
  // Clipped in the layer's own space and before the group opens, so the mask holds for the
  // composited group as a whole.
  if (mask_) mask_->ClipAsMask(ctx);
  {
    Group group(ctx, *this, opacity_);
    const Rect b(0, 0, size.width, size.height);
    if (background_color_) FillBackground(ctx, b, corner_radius_, *background_color_);
    if (masks_to_bounds_) {
      ctx.SaveGState();
      ClipTo(ctx, b, corner_radius_);
    }
    if (contents_) ctx.DrawImage(*contents_, ContentRect(contents_gravity_, contents_->size(), b));
    DrawContent(ctx);
    RenderSublayers(ctx, size);
    // The content clip ends before the border is stroked, so the border lies over the content and
    // the sublayers without being cut by it.
    if (masks_to_bounds_) ctx.RestoreGState();
    StrokeBorder(ctx, b, corner_radius_, border_width_, border_color_);
  }
  ctx.RestoreGState();
}

// ---- View ----

View::View(const Rect& frame) : layer_(Layer::Create()) {
  RequireMainThread("View::View");
  layer_->view_ = this;
  bounds_ = Rect(0, 0, frame.width(), frame.height());
  // Size and position are kept apart: a frame at (10, 20) of 100x50 becomes bounds of 100x50 at
  // zero and a center of (60, 45).
  center_ = Point{frame.x() + frame.width() / 2, frame.y() + frame.height() / 2};
}

View::~View() {
  // The layer is shared and may outlive the view, so its raw back pointer must be cleared.
  layer_->view_ = nullptr;
  for (auto& c : constraints_) c->holder_ = nullptr;  // a constraint kept elsewhere outlives its holder
  for (auto& v : subviews_) {
    v->superview_ = nullptr;
    // A count of 1 means only this list holds the child, which then dies with it. One held
    // elsewhere must be told that it has left the window.
    if (v.use_count() > 1) v->SetWindowRecursive(nullptr);  // it outlives this tree
  }
}

// Maps this view's bounds space to its superview's, using the values shown at this moment of an
// animation. The bounds origin is taken off first, which is what scrolls content: with origin y
// 100, height 50, anchor 0.5 and center y 25, content y 130 comes out at 130 - 100 - 25 + 25 = 30.
AffineTransform View::ToSuperview() const {
  const Point a = layer_->anchorPoint();
  const Size s = PresentationSize();
  const Point c = PresentationCenter();
  return AffineTransform::Translation(-bounds_.x() - a.x * s.width, -bounds_.y() - a.y * s.height)
      .Concat(PresentationTransform())
      .Concat(AffineTransform::Translation(c.x, c.y));
}

AffineTransform View::ToWindow() const {
  AffineTransform m = AffineTransform::Identity();
  const View* v = this;
  while (v->superview_) {
    m = m.Concat(v->ToSuperview());
    v = v->superview_;
  }
  // The topmost view adds only its bounds origin; its center and transform play no part, as its
  // own visible area is the window space.
  return m.Concat(AffineTransform::Translation(-v->bounds_.x(), -v->bounds_.y()));
}

// Built from the stored values, not the animated ones, so during an animation it already gives the
// final place. With a transform it is the transformed rectangle: a scale of 2 about the middle
// turns 100x50 into 200x100.
Rect View::frame() const {
  const Point a = layer_->anchorPoint();
  const Size s = bounds_.size;
  const AffineTransform m = AffineTransform::Translation(-a.x * s.width, -a.y * s.height)
                                .Concat(transform())
                                .Concat(AffineTransform::Translation(center_.x, center_.y));
  return m.Apply(Rect(0, 0, s.width, s.height));
}

void View::SetFrame(const Rect& f) {
  RequireMainThread("View::SetFrame");
  const Rect r = f.Standardized();
  const Point a = layer_->anchorPoint();
  // Keeps the bounds origin, so setting a frame does not lose the scroll offset.
  SetBounds(Rect(bounds_.origin, r.size));
  SetCenter(Point{r.x() + a.x * r.width(), r.y() + a.y * r.height()});
}

void View::SetBounds(const Rect& b) {
  RequireMainThread("View::SetBounds");
  const Size old = bounds_.size;
  // Read before the new bounds are stored, so that a change made in mid-animation starts from what
  // is on screen and does not jump.
  const Size shown = PresentationSize();
  bounds_ = b.Standardized();
  // A new origin alone, as in scrolling, ends here: it starts no animation and asks for no layout.
  if (old == bounds_.size) return;
  const double from[2] = {shown.width, shown.height};
  const double to[2] = {bounds_.width(), bounds_.height()};
  Animated(2, from, to, 2);
  BoundsSizeChanged(old);
}

void View::SetCenter(Point c) {
  RequireMainThread("View::SetCenter");
  const Point shown = PresentationCenter();
  center_ = c;
  const double from[2] = {shown.x, shown.y};
  const double to[2] = {c.x, c.y};
  Animated(1, from, to, 2);
}

AffineTransform View::transform() const { return layer_->transform().Affine(); }

void View::SetTransform(const AffineTransform& t) {
  RequireMainThread("View::SetTransform");
  const AffineTransform shown = PresentationTransform();
  layer_->SetTransform(Transform3D::FromAffine(t));
  const double from[6] = {shown.a, shown.b, shown.c, shown.d, shown.tx, shown.ty};
  const double to[6] = {t.a, t.b, t.c, t.d, t.tx, t.ty};
  Animated(3, from, to, 6);
}

// Offers a change to the animation system under a track number: 0 alpha, 1 center, 2 size, 3
// transform. The getters use the same numbers, and n is at most the 6 components of a transform.
void View::Animated(int what, const double* from, const double* to, int n) {
  // Empty until a shared_ptr owns the view, so changes made during construction leave no track.
  std::weak_ptr<View> weak = weak_from_this();
  Track t;
  std::copy(from, from + n, t.from);
  std::copy(to, to + n, t.to);
  internal::RecordChange([weak, what, t](int64_t start, int64_t duration, AnimationCurve curve) mutable {
    auto self = weak.lock();
    if (!self || duration <= 0) return;
    t.start_ms = start;
    t.duration_ms = duration;
    t.curve = static_cast<int>(curve);
    // A new track takes the place of a running one with the same number.
    self->tracks_[what] = t;
  });
}

// Gives the shown value of one component. From 0 to 100 over 200 ms, 50 ms in, the curve is asked
// for 0.25; if it answers 0.25 the result is 25. Before the start the old value holds. From the
// end on the stored value is returned, so finished tracks may stay in the map.
double View::TrackValue(int what, int component, double model) const {
  auto it = tracks_.find(what);
  if (it == tracks_.end()) return model;
  const Track& t = it->second;
  const int64_t now = Clock::MonotonicMs();
  if (now >= t.start_ms + t.duration_ms) return model;
  if (now <= t.start_ms) return t.from[component];
  const double p = CurveValue(static_cast<AnimationCurve>(t.curve),
                              static_cast<double>(now - t.start_ms) / static_cast<double>(t.duration_ms));
  return t.from[component] + (t.to[component] - t.from[component]) * p;
}

double View::PresentationAlpha() const { return TrackValue(0, 0, layer_->opacity()); }
Point View::PresentationCenter() const { return {TrackValue(1, 0, center_.x), TrackValue(1, 1, center_.y)}; }
Size View::PresentationSize() const {
  return {TrackValue(2, 0, bounds_.width()), TrackValue(2, 1, bounds_.height())};
}
AffineTransform View::PresentationTransform() const {
  const AffineTransform m = transform();
  if (!tracks_.count(3)) return m;
  return {TrackValue(3, 0, m.a), TrackValue(3, 1, m.b), TrackValue(3, 2, m.c),
          TrackValue(3, 3, m.d), TrackValue(3, 4, m.tx), TrackValue(3, 5, m.ty)};
}

ViewPtr View::superviewPtr() const { return superview_ ? superview_->shared_from_this() : nullptr; }

bool View::AddSubview(const ViewPtr& view, std::string* error) {
  RequireMainThread("View::AddSubview");
  // A view already in this list is taken out before it goes back in, so its last index is one
  // lower: 2 in a list of 3.
  return Insert(view, static_cast<long>(subviews_.size()) + (view && view->superview_ == this ? -1 : 0), error);
}

bool View::InsertSubview(const ViewPtr& view, long index, std::string* error) {
  RequireMainThread("View::InsertSubview");
  return Insert(view, index, error);
}

bool View::InsertSubviewAbove(const ViewPtr& view, const View* sibling, std::string* error) {
  RequireMainThread("View::InsertSubviewAbove");
  if (view && sibling == view.get()) return true;
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  // An unknown sibling puts the view on top here, and at the bottom in InsertSubviewBelow.
  if (it == subviews_.end()) return AddSubview(view, error);
  long index = it - subviews_.begin() + 1;
  if (view && view->superview_ == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), view);
    // The index must count the list without the view itself. Putting A above B in [A, B, C] starts
    // from index 2; A sits before that, so it drops to 1 and the result is [B, A, C].
    if (own - subviews_.begin() < index) --index;
  }
  return Insert(view, index, error);
}

bool View::InsertSubviewBelow(const ViewPtr& view, const View* sibling, std::string* error) {
  RequireMainThread("View::InsertSubviewBelow");
  if (view && sibling == view.get()) return true;
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == sibling; });
  if (it == subviews_.end()) return Insert(view, 0, error);
  long index = it - subviews_.begin();
  if (view && view->superview_ == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), view);
    if (own - subviews_.begin() < index) --index;
  }
  return Insert(view, index, error);
}

// The common path of the insert methods. It either refuses with a message, reorders a view that is
// already a child, or moves the view here from its old parent.
bool View::Insert(const ViewPtr& view, long index, std::string* error) {
  auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "plat::ui: %s\n", why.c_str());
    if (error) *error = why;
    return false;
  };
  if (!view) return refuse("AddSubview: no view given");
  if (view.get() == this || IsDescendantOf(view.get())) {
    return refuse("AddSubview: a view cannot be added into its own subtree");
  }
  // Reordering keeps the superview and window, so none of the move hooks run.
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    index = std::clamp<long>(index, 0, static_cast<long>(subviews_.size()));
    subviews_.insert(subviews_.begin() + index, view);
    return true;
  }
  ViewPtr keep = view;
  keep->RemoveFromSuperview();
  keep->WillMoveToSuperview(this);
  // Clamped only now, since the removal and the hooks above may have changed this list.
  index = std::clamp<long>(index, 0, static_cast<long>(subviews_.size()));
  subviews_.insert(subviews_.begin() + index, keep);
  // The superview is set before the window is passed down, so the window hooks and the Did hooks
  // find the view in its new place.
  keep->superview_ = this;
  keep->SetWindowRecursive(window_);
  keep->DidMoveToSuperview();
  DidAddSubview(keep.get());
  SetNeedsLayout();
  return true;
}

void View::RemoveFromSuperview() {
  RequireMainThread("View::RemoveFromSuperview");
  View* parent = superview_;
  if (!parent) return;
  // Erasing the parent's pointer may drop the last other reference; this one keeps the view alive
  // to the end of the method. It requires a view owned by a shared_ptr.
  ViewPtr keep = shared_from_this();
  parent->WillRemoveSubview(this);
  WillMoveToSuperview(nullptr);
  // The window goes while the superview is still set, so window hooks and a resigning first
  // responder still see the old chain.
  SetWindowRecursive(nullptr);
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), keep), list.end());
  superview_ = nullptr;
  DidMoveToSuperview();
  parent->SetNeedsLayout();
}

void View::BringSubviewToFront(const View* view) {
  RequireMainThread("View::BringSubviewToFront");
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr keep = *it;
  subviews_.erase(it);
  // The last subview is drawn last and hit-tested first.
  subviews_.push_back(keep);
}

void View::SendSubviewToBack(const View* view) {
  RequireMainThread("View::SendSubviewToBack");
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

// A view counts as its own descendant, which Insert's cycle check allows for.
bool View::IsDescendantOf(const View* view) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

View* View::ViewWithTag(long tag) {
  RequireMainThread("View::ViewWithTag");
  if (tag_ == tag) return this;
  for (auto& v : subviews_) {
    if (View* found = v->ViewWithTag(tag)) return found;
  }
  return nullptr;
}

Window* View::window() const { return window_; }

void View::SetWindowRecursive(Window* w) {
  // Stopping here relies on a rule of the tree: subviews have the same window as their superview.
  if (window_ == w) return;
  // A first responder that leaves its window stops being one.
  if (first_in_ && first_in_ == window_) internal::DropFirstResponder(*this);
  // The Will hook runs from the top down, while the Did hook runs for the subviews before this
  // view.
  WillMoveToWindow(w);
  window_ = w;
  for (auto& v : subviews_) v->SetWindowRecursive(w);
  DidMoveToWindow();
}

bool View::hidden() const { return layer_->hidden(); }
void View::SetHidden(bool hidden) {
  RequireMainThread("View::SetHidden");
  layer_->SetHidden(hidden);
}
double View::alpha() const { return layer_->opacity(); }
void View::SetAlpha(double alpha) {
  RequireMainThread("View::SetAlpha");
  const double from = PresentationAlpha();
  layer_->SetOpacity(alpha);
  // Read back because the layer clamps it: an alpha of 1.5 animates to 1.
  const double to = layer_->opacity();
  Animated(0, &from, &to, 1);
}
std::optional<Color> View::backgroundColor() const { return layer_->backgroundColor(); }
void View::SetBackgroundColor(std::optional<Color> color) {
  RequireMainThread("View::SetBackgroundColor");
  layer_->SetBackgroundColor(color);
  SetNeedsDisplay();
}
bool View::clipsToBounds() const { return layer_->masksToBounds(); }
void View::SetClipsToBounds(bool clips) { layer_->SetMasksToBounds(clips); }

Color View::tintColor() const {
  if (tint_) return *tint_;
  if (superview_) return superview_->tintColor();
  return Color::RGB255(0, 122, 255);
}

double View::contentScaleFactor() const { return scale_ > 0 ? scale_ : ScreenScale(); }

void View::SetNeedsLayout() { needs_layout_ = true; }

void View::LayoutIfNeeded() {
  RequireMainThread("View::LayoutIfNeeded");
  LayoutTree();
}

void View::LayoutTree() {
  UpdateConstraintsTree();
  if (needs_layout_) {
    // Cleared before the callbacks, so a SetNeedsLayout made during layout is kept for the next
    // pass.
    needs_layout_ = false;
    if (controller_) controller_->ViewWillLayoutSubviews();
    // Constraints come before LayoutSubviews, so an override sees the frames they set and has the
    // last word.
    if (!constraints_.empty()) ApplyConstraints();
    LayoutSubviews();
    if (controller_) controller_->ViewDidLayoutSubviews();
  }
  // A copy: layout may add or remove subviews.
  auto subs = subviews_;
  // Visited even when this view needed no layout, because SetNeedsLayout marks one view and not
  // its ancestors. Parents come first, so a child resized by its parent is laid out in the same
  // pass.
  for (auto& v : subs) v->LayoutTree();
}

void View::LayoutSubviews() {}

void View::SetNeedsDisplay() { needs_display_ = true; }

Size View::SizeThatFits(Size) const { return bounds_.size; }

void View::SizeToFit() {
  RequireMainThread("View::SizeToFit");
  const Size s = SizeThatFits(bounds_.size);
  // The corner of the frame stays in place and the center moves with the new size.
  const Rect f = frame();
  SetFrame(Rect(f.origin, s));
}

void View::BoundsSizeChanged(Size old_size) {
  // The bounds already hold the new size, so the old one has to be passed along to work out the
  // margins.
  if (autoresizes_subviews_) ResizeSubviews(old_size);
  SetNeedsLayout();
  SetNeedsDisplay();
}

namespace {
// Shares delta between the flexible parts of one axis in proportion to their
// sizes (equally when they are all zero).
void Share(double delta, bool flex[3], double part[3]) {
  double total = 0;
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (flex[i]) {
      total += part[i];
      ++n;
    }
  }
  if (n == 0) return;
  for (int i = 0; i < 3; ++i) {
    if (!flex[i]) continue;
    // With flexible parts of 10 and 30 and a delta of 20, the shares are 5 and 15, giving 15 and
    // 45. The total is summed beforehand, so parts already changed do not skew the others.
    part[i] += total > 0 ? delta * part[i] / total : delta / n;
  }
}
}  // namespace

void View::ResizeSubviews(Size old) {
  const Size now = bounds_.size;
  for (auto& v : subviews_) {
    const unsigned m = v->autoresizing_;
    if (m == kAutoresizingNone) continue;
    Rect f = v->frame();
    bool fx[3] = {(m & kFlexibleLeftMargin) != 0, (m & kFlexibleWidth) != 0, (m & kFlexibleRightMargin) != 0};
    // Left margin, width and right margin add up to the old width. If it grows from 100 to 200, a
    // subview at x 10, 80 wide and with only its width flexible, becomes 180 wide and keeps both
    // margins of 10.
    double px[3] = {f.x(), f.width(), old.width - f.x() - f.width()};
    Share(now.width - old.width, fx, px);
    bool fy[3] = {(m & kFlexibleTopMargin) != 0, (m & kFlexibleHeight) != 0, (m & kFlexibleBottomMargin) != 0};
    double py[3] = {f.y(), f.height(), old.height - f.y() - f.height()};
    Share(now.height - old.height, fy, py);
    // Shrinking may push a size below zero, so it stops there. SetFrame in turn resizes the
    // subview's own subviews.
    v->SetFrame(Rect(px[0], py[0], std::max(0.0, px[1]), std::max(0.0, py[1])));
  }
}

Point View::ConvertPointToView(Point p, const View* view) const {
  const Point w = ToWindow().Apply(p);
  // A null view stands for window space, here and in the other conversions.
  return view ? view->ToWindow().Inverted().Apply(w) : w;
}

Point View::ConvertPointFromView(Point p, const View* view) const {
  const Point w = view ? view->ToWindow().Apply(p) : p;
  return ToWindow().Inverted().Apply(w);
}

Rect View::ConvertRectToView(const Rect& r, const View* view) const {
  AffineTransform m = ToWindow();
  // The matrices are joined before the rectangle is mapped, so a rotated one is boxed once and not
  // enlarged again by a second boxing.
  if (view) m = m.Concat(view->ToWindow().Inverted());
  return m.Apply(r);
}

Rect View::ConvertRectFromView(const Rect& r, const View* view) const {
  AffineTransform m = view ? view->ToWindow() : AffineTransform::Identity();
  m = m.Concat(ToWindow().Inverted());
  return m.Apply(r);
}

bool View::PointInside(Point p, const Event*) const { return bounds_.Contains(p); }

View* View::HitTest(Point p, const Event* event) {
  RequireMainThread("View::HitTest");
  // Tests the stored alpha, so a view fading out to 0 stops taking touches as soon as the fade is
  // set.
  if (hidden() || !interaction_ || alpha() <= 0.01) return nullptr;
  // A point outside also rules out the subviews, even those that stick out of these bounds.
  if (!PointInside(p, event)) return nullptr;
  // From the last subview to the first, so the one drawn on top gets the point.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* sub = it->get();
    // Undoes the drawing transform, animation and scroll offset included, so a moving view is hit
    // where it is shown.
    const Point q = sub->ToSuperview().Inverted().Apply(p);
    if (View* hit = sub->HitTest(q, event)) return hit;
  }
  return this;
}

Responder* View::NextResponder() const {
  // A view with a controller hands on to it and not straight to the superview.
  if (controller_) return controller_;
  return superview_;
}

void View::DrawRect(GraphicsContext&, const Rect&) {}

void View::RenderInContext(GraphicsContext& ctx) {
  RequireMainThread("View::RenderInContext");
  LayoutTree();
  Render(ctx, true);
}

void View::Render(GraphicsContext& ctx, bool as_root) {
  // The root is drawn even when hidden, and below also without its own alpha, center and
  // transform, so a view can be rendered by itself.
  if (!as_root && (hidden() || PresentationAlpha() <= 0)) return;
  ctx.SaveGState();
  if (as_root) {
    ctx.TranslateCTM(-bounds_.x(), -bounds_.y());
  } else {
    ctx.ConcatCTM(ToSuperview());
  }
  // The mask's frame is in the bounds space, as the layer's sublayers are.
  if (const auto& mask = layer_->mask()) mask->ClipAsMask(ctx);
  {
    Group group(ctx, *layer_, as_root ? 1.0 : PresentationAlpha());
    const Size size = PresentationSize();
    const Rect b(bounds_.origin, size);
    const double radius = layer_->cornerRadius();
    if (auto bg = layer_->backgroundColor()) FillBackground(ctx, b, radius, *bg);
    const bool clip = layer_->masksToBounds();
    if (clip) {
      ctx.SaveGState();
      ClipTo(ctx, b, radius);
    }
    if (auto contents = layer_->contents()) {
      ctx.DrawImage(*contents, ContentRect(layer_->contentsGravity(), contents->size(), b));
    }
    // Clip, colour or matrix changes made by a DrawRect override end with this pair and do not
    // reach the subviews.
    ctx.SaveGState();
    PushContext(&ctx);
    DrawRect(ctx, b);
    PopContext();
    ctx.RestoreGState();
    needs_display_ = false;
    ctx.SaveGState();
    ctx.TranslateCTM(b.x(), b.y());
    layer_->RenderSublayers(ctx, false);
    ctx.RestoreGState();
    // A copy holds the subviews while they draw, even if drawing changes the list.
    auto subs = subviews_;
    for (auto& v : subs) v->Render(ctx, false);
    ctx.SaveGState();
    ctx.TranslateCTM(b.x(), b.y());
    layer_->RenderSublayers(ctx, true);
    ctx.RestoreGState();
    // The clip ends first, so the border is stroked whole and over the subviews.
    if (clip) ctx.RestoreGState();
    StrokeBorder(ctx, b, radius, layer_->borderWidth(), layer_->borderColor());
  }
  ctx.RestoreGState();
}

std::shared_ptr<Image> View::Snapshot(std::string* error) {
  RequireMainThread("View::Snapshot");
  const double scale = contentScaleFactor();
  auto bitmap = Bitmap::ForPoints(bounds_.size, scale, error);
  if (!bitmap) return nullptr;
  {
    // The context lives in its own block, so it is gone before the bitmap is turned into an image.
    GraphicsContext ctx(*bitmap);
    RenderInContext(ctx);
  }
  return Image::FromBitmap(bitmap->ToImage(), scale);
}

}  // namespace plat::ui
