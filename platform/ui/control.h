// Controls: states and events as the platform numbers them, targets and
// actions, touch tracking; buttons, switch, activity indicator, progress bar,
// page control and the progress overlay.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

namespace plat::ui {

class Label;
class ImageView;

enum ControlState : unsigned {
  kStateNormal = 0,
  kStateHighlighted = 1,
  kStateDisabled = 2,
  kStateSelected = 4,
};

enum ControlEvent : unsigned {
  kTouchDown = 1,
  kTouchDownRepeat = 2,
  kTouchDragInside = 4,
  kTouchDragOutside = 8,
  kTouchDragEnter = 16,
  kTouchDragExit = 32,
  kTouchUpInside = 64,
  kTouchUpOutside = 128,
  kTouchCancel = 256,
  kValueChanged = 4096,
  kAllTouchEvents = 0xFFF,
  kAllEvents = 0xFFFFFFFF,
};

class Control : public View {
 public:
  using Action = std::function<void(Control& sender, unsigned event)>;
  explicit Control(const Rect& frame = Rect{});

  // The action runs for each of the events while the target lives (no
  // target: always).
  void AddTarget(std::weak_ptr<void> target, Action action, unsigned events);
  void AddAction(Action action, unsigned events) { AddTarget({}, std::move(action), events); }
  // Removes the target's actions for the events.
  void RemoveTarget(const void* target, unsigned events);
  // Runs the actions registered for one event.
  void SendActionsForControlEvents(unsigned events);

  unsigned state() const;
  bool enabled() const { return enabled_; }
  virtual void SetEnabled(bool e);
  bool selected() const { return selected_; }
  virtual void SetSelected(bool s);
  bool highlighted() const { return highlighted_; }
  virtual void SetHighlighted(bool h);
  bool tracking() const { return tracking_; }
  bool touchInside() const { return inside_; }

  View* HitTest(Point p, const Event* event) override;
  void TouchesBegan(const TouchSet& touches, const Event& event) override;
  void TouchesMoved(const TouchSet& touches, const Event& event) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;
  void TouchesCancelled(const TouchSet& touches, const Event& event) override;

 protected:
  // Hooks for subclasses: a finished tap inside (switch, page control).
  virtual void TappedInside(Point /*p*/) {}
  virtual void StateChanged() { SetNeedsDisplay(); }

 private:
  struct Target {
    std::weak_ptr<void> target;
    bool has_target = false;
    Action action;
    unsigned events = 0;
  };
  std::vector<Target> targets_;
  bool enabled_ = true, selected_ = false, highlighted_ = false;
  bool tracking_ = false, inside_ = false;
};

enum class ButtonType { kCustom = 0, kSystem = 1 };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::kCustom, const Rect& frame = Rect{});
  static std::shared_ptr<Button> Create(ButtonType type = ButtonType::kCustom, const Rect& frame = Rect{});
  ButtonType buttonType() const { return type_; }

  // Per-state values; a state without one shows the normal state's.
  void SetTitle(const std::optional<std::string>& title, unsigned state);
  void SetTitleColor(std::optional<Color> color, unsigned state);
  void SetImage(std::shared_ptr<const Image> image, unsigned state);
  void SetBackgroundImage(std::shared_ptr<const Image> image, unsigned state);
  std::optional<std::string> TitleForState(unsigned state) const;
  std::optional<Color> TitleColorForState(unsigned state) const;
  std::shared_ptr<const Image> ImageForState(unsigned state) const;
  std::shared_ptr<const Image> BackgroundImageForState(unsigned state) const;
  std::optional<std::string> currentTitle() const { return TitleForState(state()); }
  std::shared_ptr<const Image> currentImage() const { return ImageForState(state()); }

  Font font() const { return font_; }
  void SetFont(const Font& f) { font_ = f; SetNeedsLayout(); }
  EdgeInsets contentEdgeInsets() const { return content_insets_; }
  void SetContentEdgeInsets(EdgeInsets e) { content_insets_ = e; SetNeedsLayout(); }
  EdgeInsets titleEdgeInsets() const { return title_insets_; }
  void SetTitleEdgeInsets(EdgeInsets e) { title_insets_ = e; SetNeedsLayout(); }
  EdgeInsets imageEdgeInsets() const { return image_insets_; }
  void SetImageEdgeInsets(EdgeInsets e) { image_insets_ = e; SetNeedsLayout(); }
  bool adjustsImageWhenHighlighted() const { return adjusts_image_; }
  void SetAdjustsImageWhenHighlighted(bool a) { adjusts_image_ = a; }

  // Where the title and the image go within the bounds: centred together,
  // image first, each moved by its insets.
  Rect TitleRectForContentRect(const Rect& content) const;
  Rect ImageRectForContentRect(const Rect& content) const;
  Rect ContentRectForBounds(const Rect& bounds) const;

  Size SizeThatFits(Size size) const override;
  Size IntrinsicContentSize() const override { return SizeThatFits({1e6, 1e6}); }
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 protected:
  void StateChanged() override { SetNeedsDisplay(); }

 private:
  Size TitleSize() const;
  Size ImageSize() const;
  ButtonType type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> title_colors_;
  std::map<unsigned, std::shared_ptr<const Image>> images_, backgrounds_;
  Font font_ = Font::SystemFont(15);
  EdgeInsets content_insets_, title_insets_, image_insets_;
  bool adjusts_image_ = true;
};
using ButtonPtr = std::shared_ptr<Button>;

// On and off; a tap flips it and sends value changed.
class Switch : public Control {
 public:
  explicit Switch(const Rect& frame = Rect{});
  bool on() const { return on_; }
  void SetOn(bool on, bool animated = false);
  std::optional<Color> onTintColor() const { return on_tint_; }
  void SetOnTintColor(std::optional<Color> c) { on_tint_ = c; }
  Size SizeThatFits(Size) const override { return {51, 31}; }
  Size IntrinsicContentSize() const override { return {51, 31}; }
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 protected:
  void TappedInside(Point p) override;

 private:
  bool on_ = false;
  std::optional<Color> on_tint_;
};

enum class ActivityIndicatorStyle { kWhiteLarge = 0, kWhite = 1, kGray = 2 };

class ActivityIndicator : public View {
 public:
  explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::kWhite);
  void StartAnimating();
  void StopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hides_; }
  void SetHidesWhenStopped(bool h);
  std::optional<Color> color() const { return color_; }
  void SetColor(std::optional<Color> c) { color_ = c; }
  ActivityIndicatorStyle style() const { return style_; }
  Size SizeThatFits(Size) const override;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  ActivityIndicatorStyle style_;
  bool animating_ = false;
  bool hides_ = true;
  std::optional<Color> color_;
  int64_t started_ms_ = 0;
};

class ProgressView : public View {
 public:
  explicit ProgressView(const Rect& frame = Rect{});
  // Clamped into 0 ... 1.
  double progress() const { return progress_; }
  void SetProgress(double p, bool animated = false);
  std::optional<Color> progressTintColor() const { return tint_; }
  void SetProgressTintColor(std::optional<Color> c) { tint_ = c; }
  std::optional<Color> trackTintColor() const { return track_; }
  void SetTrackTintColor(std::optional<Color> c) { track_ = c; }
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  double progress_ = 0;
  std::optional<Color> tint_, track_;
};

// Dots for pages; a tap right of the current dot goes one page on, left of
// it one back, each sending value changed.
class PageControl : public Control {
 public:
  explicit PageControl(const Rect& frame = Rect{});
  long numberOfPages() const { return pages_; }
  void SetNumberOfPages(long n);
  // Clamped into 0 ... pages - 1.
  long currentPage() const { return current_; }
  void SetCurrentPage(long p);
  bool hidesForSinglePage() const { return hides_single_; }
  void SetHidesForSinglePage(bool h) { hides_single_ = h; }
  std::optional<Color> pageIndicatorTintColor() const { return dot_; }
  void SetPageIndicatorTintColor(std::optional<Color> c) { dot_ = c; }
  std::optional<Color> currentPageIndicatorTintColor() const { return current_dot_; }
  void SetCurrentPageIndicatorTintColor(std::optional<Color> c) { current_dot_ = c; }
  Size SizeForNumberOfPages(long n) const;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 protected:
  void TappedInside(Point p) override;

 private:
  long pages_ = 0, current_ = 0;
  bool hides_single_ = false;
  std::optional<Color> dot_, current_dot_;
};

// A progress overlay shown over a view: a rounded dark box with an activity
// indicator and an optional text, blocking touches to the view below.
class ProgressOverlay : public View {
 public:
  explicit ProgressOverlay(const Rect& frame);
  // Shows a new overlay over the view; Hide/HideForView remove it.
  static std::shared_ptr<ProgressOverlay> ShowOnView(View& view, bool animated);
  // Hides the top-most overlay on the view; false when there is none.
  static bool HideForView(View& view, bool animated);
  static ProgressOverlay* ForView(View& view);
  void Hide(bool animated);

  const std::string& labelText() const { return text_; }
  void SetLabelText(const std::string& text);
  void LayoutSubviews() override;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  Rect BoxRect() const;
  std::string text_;
  std::shared_ptr<ActivityIndicator> spinner_;
  std::shared_ptr<Label> label_;
};

}  // namespace plat::ui
