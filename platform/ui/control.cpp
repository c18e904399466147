/*
 * Turns touches into control events and draws the stock controls, the progress views and a
 * modal-style progress box. Touch handlers in Control track one press, update the highlight, call
 * the TappedInside hook and then send events to the registered targets; the switch and the page
 * control change their value in that hook and report it as kValueChanged. Setters store state and
 * in many cases request a redraw, and the DrawRect methods paint from that state alone, apart from
 * the spinner, which also reads the clock. The progress overlay is built from the spinner and a
 * label, placed around a box it computes on demand.
 */
#include "platform/ui/control.h"

#include <algorithm>
#include <cmath>

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

// ---- Control ----

Control::Control(const Rect& frame) : View(frame) {}

// Registrations are appended without merging, so adding the same action twice for an event makes
// it fire twice.
void Control::AddTarget(std::weak_ptr<void> target, Action action, unsigned events) {
  RequireMainThread("Control::AddTarget");
  Target t;
  // Has to be read before the move below empties the pointer. False means the action was added
  // without a live target and is sent unconditionally; true ties the action to the target's
  // lifetime.
  t.has_target = !target.expired();
  t.target = std::move(target);
  t.action = std::move(action);
  t.events = events;
  targets_.push_back(std::move(t));
}

// Clears event bits and drops a registration once none are left: one made for touch down and touch
// up inside survives the removal of touch down alone. A null target matches every registration,
// including those whose target has died.
void Control::RemoveTarget(const void* target, unsigned events) {
  RequireMainThread("Control::RemoveTarget");
  for (auto& t : targets_) {
    auto locked = t.target.lock();
    if (!target || locked.get() == target) t.events &= ~events;
  }
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Target& t) { return t.events == 0; }),
                 targets_.end());
}

// Sends one call per event bit, lowest bit first, and in order of registration within a bit. The
// control must be owned by a shared_ptr, or shared_from_this throws.
void Control::SendActionsForControlEvents(unsigned events) {
  RequireMainThread("Control::SendActionsForControlEvents");
  // An action may release the last outside reference to this control; this one keeps it alive
  // until the loop ends.
  auto keep = shared_from_this();
  // Iterates over a copy because actions may add or remove targets. Such changes count from the
  // next send, so a registration removed by an earlier action is still called in this one.
  auto targets = targets_;
  // The test against 0 ends the loop when the highest bit is set: the shift then overflows to 0,
  // which would stay <= events forever.
  for (unsigned bit = 1; bit != 0 && bit <= events; bit <<= 1) {
    if (!(events & bit)) continue;
    for (auto& t : targets) {
      if (!(t.events & bit) || !t.action) continue;
      // Checked right before each call, so a target destroyed by an earlier action of the same
      // send is skipped.
      if (t.has_target && t.target.expired()) continue;
      t.action(*this, bit);
    }
  }
}

unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

void Control::SetEnabled(bool e) {
  RequireMainThread("Control::SetEnabled");
  // Lets StateChanged run for real changes only; TouchesMoved relies on this, since it sets the
  // highlight on every move.
  if (enabled_ == e) return;
  enabled_ = e;
  StateChanged();
}
void Control::SetSelected(bool s) {
  RequireMainThread("Control::SetSelected");
  if (selected_ == s) return;
  selected_ = s;
  StateChanged();
}
void Control::SetHighlighted(bool h) {
  RequireMainThread("Control::SetHighlighted");
  if (highlighted_ == h) return;
  highlighted_ = h;
  StateChanged();
}

View* Control::HitTest(Point p, const Event* event) {
  // Returning here also skips the search through subviews, so nothing inside a disabled control
  // can be hit.
  if (!enabled_) return nullptr;
  return View::HitTest(p, event);
}

// Opens the tracking that the other touch handlers require; without it they return at once. A
// repeated tap sends touch down and the repeat event as two separate calls.
void Control::TouchesBegan(const TouchSet& touches, const Event&) {
  if (touches.empty()) return;
  tracking_ = true;
  inside_ = true;
  SetHighlighted(true);
  unsigned events = kTouchDown;
  if (touches.front()->tapCount() > 1) events |= kTouchDownRepeat;
  SendActionsForControlEvents(events);
}

// Compares the new position with the last one to tell crossings from plain drags. After a press,
// moves that land in, out, out, in send drag inside, exit, outside, enter.
void Control::TouchesMoved(const TouchSet& touches, const Event&) {
  if (!tracking_ || touches.empty()) return;
  const bool inside = PointInside(touches.front()->LocationInView(this), nullptr);
  unsigned event;
  if (inside && !inside_) {
    event = kTouchDragEnter;
  } else if (!inside && inside_) {
    event = kTouchDragExit;
  } else {
    event = inside ? kTouchDragInside : kTouchDragOutside;
  }
  inside_ = inside;
  SetHighlighted(inside);
  SendActionsForControlEvents(event);
}

void Control::TouchesEnded(const TouchSet& touches, const Event&) {
  if (!tracking_ || touches.empty()) return;
  const Point p = touches.front()->LocationInView(this);
  const bool inside = PointInside(p, nullptr);
  // Tracking and highlight are reset before the hook and the actions run, so they see the control
  // at rest. The hook comes first: a tapped switch sends kValueChanged before kTouchUpInside.
  tracking_ = false;
  inside_ = false;
  SetHighlighted(false);
  if (inside) TappedInside(p);
  SendActionsForControlEvents(inside ? kTouchUpInside : kTouchUpOutside);
}

// Ends the press without calling TappedInside, so a cancelled touch leaves the value of a switch
// or page control as it was.
void Control::TouchesCancelled(const TouchSet&, const Event&) {
  if (!tracking_) return;
  tracking_ = false;
  inside_ = false;
  SetHighlighted(false);
  SendActionsForControlEvents(kTouchCancel);
}

// ---- Button ----

Button::Button(ButtonType type, const Rect& frame) : Control(frame), type_(type) {
  // Gives system buttons a normal title colour of their own; without an entry here DrawRect would
  // fall back to white.
  if (type == ButtonType::kSystem) title_colors_[kStateNormal] = tintColor();
}

ButtonPtr Button::Create(ButtonType type, const Rect& frame) { return View::Make<Button>(type, frame); }

namespace {
// The platform's fallback: a state without a value shows the normal one.
template <class Map>
auto Lookup(const Map& m, unsigned state) -> const typename Map::mapped_type* {
  // Tries the exact state, then selected when both selected and highlighted are set, then normal.
  // With images for normal and selected only, pressing a selected button keeps the selected image,
  // while selected plus disabled goes to normal. The result points into the map, so it lasts only
  // as long as that entry; null means not even a normal value exists.
  auto it = m.find(state);
  if (it == m.end() && (state & kStateSelected) && (state & kStateHighlighted)) it = m.find(kStateSelected);
  if (it == m.end()) it = m.find(kStateNormal);
  return it == m.end() ? nullptr : &it->second;
}
}  // namespace

void Button::SetTitle(const std::optional<std::string>& title, unsigned state) {
  RequireMainThread("Button::SetTitle");
  // No value erases the entry, which brings back the fallback to the normal title. An empty string
  // is stored instead and shows no title in that state.
  if (title) {
    titles_[state] = *title;
  } else {
    titles_.erase(state);
  }
  SetNeedsLayout();
  SetNeedsDisplay();
}
void Button::SetTitleColor(std::optional<Color> color, unsigned state) {
  RequireMainThread("Button::SetTitleColor");
  if (color) {
    title_colors_[state] = *color;
  } else {
    title_colors_.erase(state);
  }
}
void Button::SetImage(std::shared_ptr<const Image> image, unsigned state) {
  RequireMainThread("Button::SetImage");
  if (image) {
    images_[state] = std::move(image);
  } else {
    images_.erase(state);
  }
}
void Button::SetBackgroundImage(std::shared_ptr<const Image> image, unsigned state) {
  RequireMainThread("Button::SetBackgroundImage");
  if (image) {
    backgrounds_[state] = std::move(image);
  } else {
    backgrounds_.erase(state);
  }
}

std::optional<std::string> Button::TitleForState(unsigned state) const {
  if (auto* t = Lookup(titles_, state)) return *t;
  return std::nullopt;
}
std::optional<Color> Button::TitleColorForState(unsigned state) const {
  if (auto* c = Lookup(title_colors_, state)) return *c;
  return std::nullopt;
}
std::shared_ptr<const Image> Button::ImageForState(unsigned state) const {
  if (auto* i = Lookup(images_, state)) return *i;
  return nullptr;
}
std::shared_ptr<const Image> Button::BackgroundImageForState(unsigned state) const {
  if (auto* i = Lookup(backgrounds_, state)) return *i;
  return nullptr;
}

Size Button::TitleSize() const {
  auto title = currentTitle();
  if (!title || title->empty()) return {};
  return SizeWithFont(*title, font_);
}

Size Button::ImageSize() const {
  auto image = currentImage();
  return image ? image->size() : Size{};
}

Rect Button::ContentRectForBounds(const Rect& b) const { return InsetRect(b, content_insets_); }

// Centres image and title as one block, image first. In a content rect 100 wide, a 20 wide image
// and a 40 wide title total 60, so the image starts at 20 and the title at 40. Insets are applied
// after centring, so they move or shrink one piece without shifting the other.
Rect Button::ImageRectForContentRect(const Rect& c) const {
  const Size is = ImageSize(), ts = TitleSize();
  const double total = is.width + ts.width;
  const double x = c.x() + (c.width() - total) / 2;
  const Rect r(x, c.y() + (c.height() - is.height) / 2, is.width, is.height);
  return InsetRect(r, image_insets_);
}

// Uses the same total as the image rect plus the image width as offset; change both formulas
// together or the pieces overlap or drift apart.
Rect Button::TitleRectForContentRect(const Rect& c) const {
  const Size is = ImageSize(), ts = TitleSize();
  const double total = is.width + ts.width;
  const double x = c.x() + (c.width() - total) / 2 + is.width;
  const Rect r(x, c.y() + (c.height() - ts.height) / 2, ts.width, ts.height);
  return InsetRect(r, title_insets_);
}

// Ignores the offered size. The background image sets a minimum before the content insets are
// added, so a 100 wide background with insets of 10 on each side yields at least 120. The 30 point
// minimum height applies to system buttons with a title, not to those with just an image.
Size Button::SizeThatFits(Size) const {
  const Size is = ImageSize(), ts = TitleSize();
  Size s{is.width + ts.width, std::max(is.height, ts.height)};
  if (auto bg = BackgroundImageForState(state())) {
    s.width = std::max(s.width, bg->size().width);
    s.height = std::max(s.height, bg->size().height);
  }
  s.width += content_insets_.left + content_insets_.right;
  s.height += content_insets_.top + content_insets_.bottom;
  if (type_ == ButtonType::kSystem && s.height < 30 && ts.height > 0) s.height = 30;
  return s;
}

void Button::DrawRect(GraphicsContext& ctx, const Rect& rect) {
  const unsigned st = state();
  if (auto bg = BackgroundImageForState(st)) ctx.DrawImage(*bg, rect);
  const Rect content = ContentRectForBounds(rect);
  const bool dim = highlighted() && adjusts_image_;
  if (auto image = currentImage()) {
    // Saving and restoring the state confines the half alpha to the image; the title drawn next
    // has its own dimming.
    ctx.SaveGState();
    if (dim || !enabled()) ctx.SetAlpha(0.5);
    ctx.DrawImage(*image, ImageRectForContentRect(content));
    ctx.RestoreGState();
  }
  if (auto title = currentTitle(); title && !title->empty()) {
    Color color = TitleColorForState(st).value_or(Color::WhiteColor());
    // Dims only when this exact state has no colour of its own, so a registered highlight colour
    // is drawn unchanged. Highlight wins over disabled: an opaque title drops to alpha 0.2, or to
    // 0.35 if merely disabled.
    if (type_ == ButtonType::kSystem && (highlighted() || !enabled()) && !title_colors_.count(st)) {
      color = color.WithAlpha(color.a * (highlighted() ? 0.2 : 0.35));
    }
    const Rect tr = TitleRectForContentRect(content);
    DrawTextInRect(ctx, *title, tr, font_, color, LineBreakMode::kTruncateMiddle, TextAlignment::kCenter);
  }
}

// ---- Switch ----

Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, Size{51, 31})) {}

// Sends no event, unlike a tap, so code may set the value from within a kValueChanged action
// without triggering it again.
void Switch::SetOn(bool on, bool) {
  RequireMainThread("Switch::SetOn");
  on_ = on;
  SetNeedsDisplay();
}

void Switch::TappedInside(Point) {
  // Flipped before the event goes out, so actions read the new value.
  on_ = !on_;
  SetNeedsDisplay();
  SendActionsForControlEvents(kValueChanged);
}

void Switch::DrawRect(GraphicsContext& ctx, const Rect& r) {
  const double h = r.height();
  ctx.SetFillColor(on_ ? on_tint_.value_or(Color::RGB255(76, 217, 100)) : Color::White(0.9));
  ctx.BeginPath();
  ctx.AddRoundedRect(r, h / 2);
  ctx.FillPath();
  // The knob keeps a margin of 2 on every side: at 51 by 31 it is 27 across and sits at x 2 when
  // off, 51 - 2 - 27 = 22 when on.
  const double d = h - 4;
  const double x = on_ ? r.x() + r.width() - 2 - d : r.x() + 2;
  ctx.SetFillColor(Color::WhiteColor());
  ctx.FillEllipseInRect(Rect(x, r.y() + 2, d, d));
}

// ---- ActivityIndicator ----

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style) : style_(style) {
  const Size s = SizeThatFits({});
  SetFrame(Rect(0, 0, s.width, s.height));
  // Starts hidden whatever hides_ says; StartAnimating or SetHidesWhenStopped(false) shows it.
  SetHidden(true);
  SetUserInteractionEnabled(false);
}

Size ActivityIndicator::SizeThatFits(Size) const {
  return style_ == ActivityIndicatorStyle::kWhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicator::StartAnimating() {
  RequireMainThread("ActivityIndicator::StartAnimating");
  // A second start keeps the original start time, so the rotation does not jump back to the first
  // spoke.
  if (animating_) return;
  animating_ = true;
  started_ms_ = Clock::MonotonicMs();
  SetHidden(false);
}

void ActivityIndicator::StopAnimating() {
  RequireMainThread("ActivityIndicator::StopAnimating");
  animating_ = false;
  if (hides_) SetHidden(true);
}

void ActivityIndicator::SetHidesWhenStopped(bool h) {
  hides_ = h;
  // While animating the setting is only recorded, and StopAnimating applies it.
  if (!animating_) SetHidden(h);
}

void ActivityIndicator::DrawRect(GraphicsContext& ctx, const Rect& r) {
  const Color base = color_.value_or(style_ == ActivityIndicatorStyle::kGray ? Color::Gray() : Color::WhiteColor());
  // Twelve spokes; the bright one turns once a second while animating.
  const int lead = animating_ ? static_cast<int>(((Clock::MonotonicMs() - started_ms_) / 83) % 12) : 0;
  const Point c = r.Center();
  const double outer = std::min(r.width(), r.height()) / 2, inner = outer * 0.5;
  ctx.SetLineWidth(std::max(1.5, outer / 5));
  ctx.SetLineCap(LineCap::kRound);
  for (int i = 0; i < 12; ++i) {
    // Spokes are 30 degrees apart; the quarter turn subtracted puts spoke 0 at the top.
    const double a = i * M_PI / 6 - M_PI / 2;
    // Counts how many steps a spoke trails the bright one; adding 12 keeps the remainder from
    // going negative. With lead 2, spoke 11 has age 3 and alpha 11/14 of the base. The oldest, age
    // 11, still keeps 3/14, so no spoke vanishes.
    const int age = (lead - i + 12) % 12;
    ctx.SetStrokeColor(base.WithAlpha(base.a * (1.0 - age / 14.0)));
    ctx.BeginPath();
    ctx.MoveTo({c.x + inner * std::cos(a), c.y + inner * std::sin(a)});
    ctx.AddLineTo({c.x + (outer - 1) * std::cos(a), c.y + (outer - 1) * std::sin(a)});
    ctx.StrokePath();
  }
}

// ---- ProgressView ----

ProgressView::ProgressView(const Rect& frame) : View(Rect(frame.origin, Size{frame.width(), 2})) {}

void ProgressView::SetProgress(double p, bool) {
  RequireMainThread("ProgressView::SetProgress");
  // NaN is tested first because clamp would pass it through, and it would end up in the width of
  // the filled bar.
  progress_ = std::isnan(p) ? 0 : std::clamp(p, 0.0, 1.0);
  SetNeedsDisplay();
}

void ProgressView::DrawRect(GraphicsContext& ctx, const Rect& r) {
  ctx.SetFillColor(track_.value_or(Color::White(0.72)));
  ctx.FillRect(r);
  ctx.SetFillColor(tint_.value_or(tintColor()));
  ctx.FillRect(Rect(r.x(), r.y(), r.width() * progress_, r.height()));
}

// ---- PageControl ----

namespace {
constexpr double kDot = 7, kDotGap = 9;
}

PageControl::PageControl(const Rect& frame) : Control(frame) {}

void PageControl::SetNumberOfPages(long n) {
  RequireMainThread("PageControl::SetNumberOfPages");
  pages_ = std::max(0L, n);
  // Pulls the current page into the new range: page 4 of 5 becomes 2 when the count drops to 3.
  // The inner max keeps the upper bound at 0 for an empty control, as clamp is undefined when it
  // lies below the lower one.
  current_ = std::clamp(current_, 0L, std::max(0L, pages_ - 1));
  SetNeedsDisplay();
}

void PageControl::SetCurrentPage(long p) {
  RequireMainThread("PageControl::SetCurrentPage");
  current_ = std::clamp(p, 0L, std::max(0L, pages_ - 1));
  SetNeedsDisplay();
}

Size PageControl::SizeForNumberOfPages(long n) const {
  // Without this case the formula would give a width of -9 for zero pages. Three pages take 3 * 7
  // + 2 * 9 = 39.
  if (n <= 0) return {0, 37};
  return {n * kDot + (n - 1) * kDotGap, 37};
}

// The right half steps forward, the left half back, and the exact middle does nothing. A tap at
// either end of the range changes nothing and sends no kValueChanged.
void PageControl::TappedInside(Point p) {
  const double mid = bounds().MidX();
  const long before = current_;
  if (p.x > mid && current_ < pages_ - 1) ++current_;
  if (p.x < mid && current_ > 0) --current_;
  if (current_ != before) {
    SetNeedsDisplay();
    SendActionsForControlEvents(kValueChanged);
  }
}

void PageControl::DrawRect(GraphicsContext& ctx, const Rect& r) {
  if (pages_ == 0 || (pages_ == 1 && hides_single_)) return;
  const Size s = SizeForNumberOfPages(pages_);
  // Centres the row: three dots in a width of 100 start at 30.5, 46.5 and 62.5. A row wider than
  // the view spills over equally on both sides.
  double x = r.x() + (r.width() - s.width) / 2;
  const double y = r.y() + (r.height() - kDot) / 2;
  for (long i = 0; i < pages_; ++i, x += kDot + kDotGap) {
    ctx.SetFillColor(i == current_ ? current_dot_.value_or(Color::WhiteColor())
                                   : dot_.value_or(Color::White(1, 0.2)));
    ctx.FillEllipseInRect(Rect(x, y, kDot, kDot));
  }
}

// ---- ProgressOverlay ----

ProgressOverlay::ProgressOverlay(const Rect& frame) : View(frame) {
  SetBackgroundColor(std::nullopt);
  SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  spinner_ = View::Make<ActivityIndicator>(ActivityIndicatorStyle::kWhiteLarge);
  // The spinner is hidden until started, so without this call the box would appear without it.
  spinner_->StartAnimating();
  AddSubview(spinner_);
  label_ = Label::Create();
  label_->SetFont(Font::BoldSystemFont(16));
  label_->SetTextColor(Color::WhiteColor());
  label_->SetTextAlignment(TextAlignment::kCenter);
  label_->SetBackgroundColor(std::nullopt);
  AddSubview(label_);
}

// Adds a new overlay even if the view already has one. The view holds a reference too, so the
// caller may ignore the result and use HideForView later.
std::shared_ptr<ProgressOverlay> ProgressOverlay::ShowOnView(View& view, bool animated) {
  RequireMainThread("ProgressOverlay::ShowOnView");
  auto overlay = View::Make<ProgressOverlay>(view.bounds());
  view.AddSubview(overlay);
  if (animated) {
    overlay->SetAlpha(0);
    Animate({0.3, 0, AnimationCurve::kEaseInOut, "ProgressOverlayShow"}, [&] { overlay->SetAlpha(1); });
  }
  return overlay;
}

// Searches direct subviews from the end of the list, so the frontmost of several overlays is
// found. The pointer does not own the overlay.
ProgressOverlay* ProgressOverlay::ForView(View& view) {
  const auto& subs = view.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto* o = dynamic_cast<ProgressOverlay*>(it->get())) return o;
  }
  return nullptr;
}

bool ProgressOverlay::HideForView(View& view, bool animated) {
  RequireMainThread("ProgressOverlay::HideForView");
  ProgressOverlay* o = ForView(view);
  if (!o) return false;
  o->Hide(animated);
  // True means an overlay was found, not that it is gone: with animation it stays a subview until
  // the fade completes.
  return true;
}

void ProgressOverlay::Hide(bool animated) {
  RequireMainThread("ProgressOverlay::Hide");
  // Removal may drop the superview's last reference while this method is still running. The
  // completion captures the same pointer, so the overlay also lives through the fade.
  auto self = shared_from_this();
  if (!animated) {
    RemoveFromSuperview();
    return;
  }
  Animate({0.3, 0, AnimationCurve::kEaseInOut, "ProgressOverlayHide"}, [&] { SetAlpha(0); },
          [self](bool) { self->RemoveFromSuperview(); });
}

void ProgressOverlay::SetLabelText(const std::string& text) {
  RequireMainThread("ProgressOverlay::SetLabelText");
  text_ = text;
  label_->SetText(text);
  SetNeedsLayout();
}

// Shared by layout and drawing, which keeps the spinner and label inside the painted box. Text 150
// wide and 19 high in a view 320 wide gives 182 by 119. The cap of view width minus 40 is applied
// last, so a long text, or a view under 140 wide, is held to it even below the usual 100.
Rect ProgressOverlay::BoxRect() const {
  const Rect b = bounds();
  double w = 100, h = 100;
  if (!text_.empty()) {
    const Size ts = SizeWithFont(text_, label_->font());
    w = std::min(b.width() - 40, std::max(w, ts.width + 32));
    h += ts.height;
  }
  return Rect(b.MidX() - w / 2, b.MidY() - h / 2, w, h);
}

void ProgressOverlay::LayoutSubviews() {
  const Rect box = BoxRect();
  const Rect s = spinner_->frame();
  spinner_->SetFrame(Rect(box.MidX() - s.width() / 2, box.y() + 24, s.width(), s.height()));
  label_->SetHidden(text_.empty());
  // The label starts 24 + 37 + 12 = 73 below the top of the box. It is 16 narrower than the box,
  // while the box allows 32 beyond the text, so uncapped text has room to spare.
  label_->SetFrame(Rect(box.x() + 8, box.y() + 24 + s.height() + 12, box.width() - 16, label_->font().lineHeight()));
}

void ProgressOverlay::DrawRect(GraphicsContext& ctx, const Rect&) {
  ctx.SetFillColor(Color::White(0, 0.8));
  ctx.BeginPath();
  ctx.AddRoundedRect(BoxRect(), 10);
  ctx.FillPath();
}

}  // namespace plat::ui
