// The headless view tree: responders, layers and views.
//
// A view keeps its geometry as a centre, bounds and a transform, like the
// platform: the frame is derived from them. Its layer carries the look
// (opacity, corner radius, border, shadow, contents, sublayers, a 3-D
// transform kept as set and drawn by its affine part) and the animation
// records. Every view call checks that it runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

namespace plat::ui {

class GraphicsContext;
class View;
class Window;
class ViewController;
class LayoutConstraint;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;
using ViewPtr = std::shared_ptr<View>;


class Responder;
namespace internal {
void DropFirstResponder(Responder& r);
}  // namespace internal

// Something that answers touches; what it does not handle goes on to the next
// responder (a view's controller, else its superview). Responders also take
// part in editing (responder.cpp): a window has at most one first
// responder, and named edit actions ("copy:", "onDeleteMessage:") go to the
// first responder along the chain that can perform them.
class Responder {
 public:
  virtual ~Responder();
  virtual Responder* NextResponder() const { return nullptr; }
  virtual void TouchesBegan(const TouchSet& touches, const Event& event);
  virtual void TouchesMoved(const TouchSet& touches, const Event& event);
  virtual void TouchesEnded(const TouchSet& touches, const Event& event);
  virtual void TouchesCancelled(const TouchSet& touches, const Event& event);

  // First responder. Becoming one needs a window (a view's, or a
  // controller's view's) and resigns the window's current one first; false
  // when either is refused.
  virtual bool CanBecomeFirstResponder() const { return false; }
  virtual bool BecomeFirstResponder();
  virtual bool CanResignFirstResponder() const { return true; }
  virtual bool ResignFirstResponder();
  bool IsFirstResponder() const;
  // True for a responder that takes typed text: the keyboard shows for it.
  virtual bool TakesKeyboard() const { return false; }

  // Named actions. A responder can perform the actions it has a handler
  // for; subclasses may answer otherwise.
  void SetActionHandler(const std::string& action, std::function<void(const void* sender)> handler);
  virtual bool CanPerformAction(const std::string& action, const void* sender) const;
  // Runs the action's handler; false when it has none.
  virtual bool PerformAction(const std::string& action, const void* sender);
  // This responder or the first one after it that can perform the action.
  Responder* TargetForAction(const std::string& action, const void* sender);

 private:
  friend class Window;
  friend class View;
  friend void internal::DropFirstResponder(Responder& r);
  std::map<std::string, std::function<void(const void*)>> action_handlers_;
  Window* first_in_ = nullptr;  // the window whose first responder this is
};

class GestureRecognizer;

enum class ContentMode {
  kScaleToFill = 0,
  kScaleAspectFit = 1,
  kScaleAspectFill = 2,
  kRedraw = 3,
  kCenter = 4,
  kTop = 5,
  kBottom = 6,
  kLeft = 7,
  kRight = 8,
  kTopLeft = 9,
  kTopRight = 10,
  kBottomLeft = 11,
  kBottomRight = 12,
};

// Autoresizing bits, numbered as the platform numbers them.
enum Autoresizing : unsigned {
  kAutoresizingNone = 0,
  kFlexibleLeftMargin = 1,
  kFlexibleWidth = 2,
  kFlexibleRightMargin = 4,
  kFlexibleTopMargin = 8,
  kFlexibleHeight = 16,
  kFlexibleBottomMargin = 32,
};

// Where an image sits in a rectangle for a content mode.
Rect ContentRect(ContentMode mode, Size content, const Rect& box);

// A layer animation kept as a record: what it animates, over what time, and
// whom to tell when it stops (finished true at its end, false when removed
// before). It does not change the model value; renders ignore it.
struct LayerAnimation {
  std::string keyPath;        // "opacity", "transform", "transform.scale", ...
  std::vector<double> values;  // key-frame values where they are numbers
  std::vector<Transform3D> transforms;  // key-frame values where they are transforms
  std::vector<double> keyTimes;
  double duration = 0.25;
  double beginDelay = 0;
  bool removedOnCompletion = true;
  bool fillForwards = false;
  bool autoreverses = false;
  double repeatCount = 0;
  std::function<void(bool finished)> didStop;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static std::shared_ptr<Layer> Create();
  virtual ~Layer();

  // Geometry of a free-standing sublayer, in its superlayer's space. A view's
  // own layer takes its geometry from the view.
  Rect frame() const { return frame_; }
  void SetFrame(const Rect& frame);

  double opacity() const { return opacity_; }
  void SetOpacity(double opacity);
  bool hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  double cornerRadius() const { return corner_radius_; }
  void SetCornerRadius(double r) { corner_radius_ = r; }
  double borderWidth() const { return border_width_; }
  void SetBorderWidth(double w) { border_width_ = w; }
  Color borderColor() const { return border_color_; }
  void SetBorderColor(Color c) { border_color_ = c; }
  std::optional<Color> backgroundColor() const { return background_color_; }
  void SetBackgroundColor(std::optional<Color> c) { background_color_ = c; }
  bool masksToBounds() const { return masks_to_bounds_; }
  void SetMasksToBounds(bool m) { masks_to_bounds_ = m; }
  Color shadowColor() const { return shadow_color_; }
  void SetShadowColor(Color c) { shadow_color_ = c; }
  double shadowOpacity() const { return shadow_opacity_; }
  void SetShadowOpacity(double o) { shadow_opacity_ = o; }
  Size shadowOffset() const { return shadow_offset_; }
  void SetShadowOffset(Size s) { shadow_offset_ = s; }
  double shadowRadius() const { return shadow_radius_; }
  void SetShadowRadius(double r) { shadow_radius_ = r; }
  // Anchor point in unit coordinates of the bounds; (0.5, 0.5) by default.
  Point anchorPoint() const { return anchor_point_; }
  void SetAnchorPoint(Point p);
  // Free sublayers of a view's layer with a zPosition above 0 are drawn
  // over the view's subviews; the others under them.
  double zPosition() const { return z_position_; }
  void SetZPosition(double z) { z_position_ = z; }
  // The anchor point's place in the superlayer; setting it moves the frame.
  Point position() const {
    return {frame_.origin.x + anchor_point_.x * frame_.size.width, frame_.origin.y + anchor_point_.y * frame_.size.height};
  }
  void SetPosition(Point p) {
    SetFrame(Rect(p.x - anchor_point_.x * frame_.size.width, p.y - anchor_point_.y * frame_.size.height,
                  frame_.size.width, frame_.size.height));
  }
  // Kept exactly as set; drawing uses its affine part.
  const Transform3D& transform() const { return transform_; }
  void SetTransform(const Transform3D& t);
  // An image shown over the bounds (a view's layer draws it before its
  // subviews; a sublayer fills its frame with it).
  std::shared_ptr<const Image> contents() const { return contents_; }
  void SetContents(std::shared_ptr<const Image> image) { contents_ = std::move(image); }
  ContentMode contentsGravity() const { return contents_gravity_; }
  void SetContentsGravity(ContentMode m) { contents_gravity_ = m; }

  // A mask: drawing of this layer (background, contents, sublayers and
  // subviews) shows only inside it. A plain layer masks with its frame
  // (corner radius kept); a ShapeLayer (shape_layer.h) with its path. The
  // mask's frame is in this layer's bounds space.
  const std::shared_ptr<Layer>& mask() const { return mask_; }
  void SetMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }
  // Intersects ctx's clip with this layer used as a mask.
  virtual void ClipAsMask(GraphicsContext& ctx) const;
  // What a free-standing sublayer draws after its contents, in its own space.
  virtual void DrawContent(GraphicsContext& /*ctx*/) const {}

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  void AddSublayer(const std::shared_ptr<Layer>& layer);
  // Index clamped into 0 ... count.
  void InsertSublayer(const std::shared_ptr<Layer>& layer, long index);
  void RemoveFromSuperlayer();
  Layer* superlayer() const { return superlayer_; }
  View* ownerView() const { return view_; }

  // Animation records by key; adding under a key replaces (and stops) the
  // one there. The record stops on a later main-queue turn, or on the clock
  // in clock mode.
  void AddAnimation(LayerAnimation animation, const std::string& key);
  const LayerAnimation* AnimationForKey(const std::string& key) const;
  std::vector<std::string> AnimationKeys() const;
  void RemoveAnimationForKey(const std::string& key);
  void RemoveAllAnimations();

  // Draws the layer and its sublayers into ctx, whose origin is the top-left
  // of the layer's bounds (sublayers only; a view's layer is drawn by it).
  void RenderSublayers(GraphicsContext& ctx, Size bounds) const;
  // Only those above (zPosition > 0) or not above the subviews.
  void RenderSublayers(GraphicsContext& ctx, bool above) const;

 private:
  friend class View;
  struct Running {
    LayerAnimation animation;
    uint64_t serial = 0;
  };
  void FinishAnimation(const std::string& key, uint64_t serial);
  void RenderAsSublayer(GraphicsContext& ctx) const;

  View* view_ = nullptr;
  Layer* superlayer_ = nullptr;
  Rect frame_{};
  double opacity_ = 1;
  double z_position_ = 0;
  bool hidden_ = false;
  double corner_radius_ = 0;
  double border_width_ = 0;
  Color border_color_ = Color{0, 0, 0, 1};
  std::optional<Color> background_color_;
  bool masks_to_bounds_ = false;
  Color shadow_color_ = Color{0, 0, 0, 1};
  double shadow_opacity_ = 0;
  Size shadow_offset_ = Size{0, -3};
  double shadow_radius_ = 3;
  Point anchor_point_ = Point{0.5, 0.5};
  Transform3D transform_ = Transform3D::Identity();
  std::shared_ptr<const Image> contents_;
  ContentMode contents_gravity_ = ContentMode::kScaleToFill;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::shared_ptr<Layer> mask_;
  std::map<std::string, Running> animations_;
  uint64_t next_serial_ = 1;
};
using LayerPtr = std::shared_ptr<Layer>;

class View : public Responder, public std::enable_shared_from_this<View> {
 public:
  // Views are made through Create so that they live in a shared_ptr.
  template <class T = View, class... Args>
  static std::shared_ptr<T> Make(Args&&... args) {
    auto v = std::make_shared<T>(std::forward<Args>(args)...);
    return v;
  }
  static ViewPtr Create(const Rect& frame = Rect{}) { return Make<View>(frame); }

  explicit View(const Rect& frame = Rect{});
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry.
  Rect frame() const;
  virtual void SetFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  virtual void SetBounds(const Rect& bounds);
  Point center() const { return center_; }
  void SetCenter(Point center);
  AffineTransform transform() const;
  void SetTransform(const AffineTransform& t);

  // Tree.
  View* superview() const { return superview_; }
  ViewPtr superviewPtr() const;
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  // Adding a view into its own subtree (or itself) is refused: false, and
  // the reason goes to stderr and *error.
  bool AddSubview(const ViewPtr& view, std::string* error = nullptr);
  // Index clamped into 0 ... count.
  bool InsertSubview(const ViewPtr& view, long index, std::string* error = nullptr);
  bool InsertSubviewAbove(const ViewPtr& view, const View* sibling, std::string* error = nullptr);
  bool InsertSubviewBelow(const ViewPtr& view, const View* sibling, std::string* error = nullptr);
  void RemoveFromSuperview();
  void BringSubviewToFront(const View* view);
  void SendSubviewToBack(const View* view);
  bool IsDescendantOf(const View* view) const;
  // This view or the first of its descendants (depth first) with the tag.
  View* ViewWithTag(long tag);
  long tag() const { return tag_; }
  void SetTag(long tag) { tag_ = tag; }
  Window* window() const;

  // Look and interaction.
  bool hidden() const;
  void SetHidden(bool hidden);
  double alpha() const;
  void SetAlpha(double alpha);
  std::optional<Color> backgroundColor() const;
  void SetBackgroundColor(std::optional<Color> color);
  bool clipsToBounds() const;
  void SetClipsToBounds(bool clips);
  bool opaque() const { return opaque_; }
  void SetOpaque(bool o) { opaque_ = o; }
  bool userInteractionEnabled() const { return interaction_; }
  void SetUserInteractionEnabled(bool e) { interaction_ = e; }
  bool multipleTouchEnabled() const { return multiple_touch_; }
  void SetMultipleTouchEnabled(bool e) { multiple_touch_ = e; }
  bool exclusiveTouch() const { return exclusive_touch_; }
  void SetExclusiveTouch(bool e) { exclusive_touch_ = e; }
  ContentMode contentMode() const { return content_mode_; }
  void SetContentMode(ContentMode m) { content_mode_ = m; }
  unsigned autoresizingMask() const { return autoresizing_; }
  void SetAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
  bool autoresizesSubviews() const { return autoresizes_subviews_; }
  void SetAutoresizesSubviews(bool a) { autoresizes_subviews_ = a; }
  Color tintColor() const;
  void SetTintColor(std::optional<Color> c) { tint_ = c; }
  // Pixels per point when drawn; the screen's scale unless set.
  double contentScaleFactor() const;
  void SetContentScaleFactor(double s) { scale_ = s; }
  Layer& layer() { return *layer_; }
  const Layer& layer() const { return *layer_; }
  LayerPtr layerPtr() const { return layer_; }

  // Layout and display passes: marks are collected and run by
  // LayoutIfNeeded and by every render.
  void SetNeedsLayout();
  bool NeedsLayout() const { return needs_layout_; }
  void LayoutIfNeeded();
  virtual void LayoutSubviews();
  void SetNeedsDisplay();
  bool NeedsDisplay() const { return needs_display_; }
  virtual Size SizeThatFits(Size size) const;
  void SizeToFit();

  // Layout constraints (layout_constraint.h). A view that translates its
  // autoresizing mask keeps the frame it is given; one that does not is
  // placed by the constraints of the view holding them, at that view's
  // layout. Intrinsic sizes: kNoIntrinsicMetric on an axis without one.
  bool translatesAutoresizingMaskIntoConstraints() const { return translates_mask_; }
  void SetTranslatesAutoresizingMaskIntoConstraints(bool t);
  const std::vector<LayoutConstraintPtr>& constraints() const { return constraints_; }
  void AddConstraint(const LayoutConstraintPtr& constraint);
  void AddConstraints(const std::vector<LayoutConstraintPtr>& constraints);
  void RemoveConstraint(const LayoutConstraintPtr& constraint);
  void RemoveConstraints(const std::vector<LayoutConstraintPtr>& constraints);
  virtual Size IntrinsicContentSize() const;
  void InvalidateIntrinsicContentSize();
  // The update-constraints pass runs before layout for marked views.
  virtual void UpdateConstraints() {}
  void SetNeedsUpdateConstraints();
  bool NeedsUpdateConstraints() const { return needs_update_constraints_; }
  void UpdateConstraintsIfNeeded();
  // The smallest (or largest) size the constraints of this view and its
  // subtree allow near target, with the width and height free.
  Size SystemLayoutSizeFittingSize(Size target);

  // Tree notifications.
  virtual void WillMoveToSuperview(View* /*new_superview*/) {}
  virtual void DidMoveToSuperview() {}
  virtual void WillMoveToWindow(Window* /*new_window*/) {}
  virtual void DidMoveToWindow() {}
  virtual void DidAddSubview(View* /*subview*/) {}
  virtual void WillRemoveSubview(View* /*subview*/) {}

  // Points between this view's bounds space and another view's (null: the
  // window's).
  Point ConvertPointToView(Point p, const View* view) const;
  Point ConvertPointFromView(Point p, const View* view) const;
  Rect ConvertRectToView(const Rect& r, const View* view) const;
  Rect ConvertRectFromView(const Rect& r, const View* view) const;

  // Hit testing in this view's bounds space: hidden views, views with alpha
  // 0.01 or less and views that take no interaction are skipped; a point
  // outside this view misses its subviews too; the front-most subview wins.
  virtual View* HitTest(Point p, const Event* event);
  virtual bool PointInside(Point p, const Event* event) const;

  // Drawing: DrawRect draws the view's own content in its bounds space.
  virtual void DrawRect(GraphicsContext& ctx, const Rect& rect);
  // Draws this view and its subtree into ctx at the context's current
  // transform, as if ctx's origin were this view's bounds origin.
  void RenderInContext(GraphicsContext& ctx);
  // The view and its subtree as an image at the screen's scale.
  std::shared_ptr<Image> Snapshot(std::string* error = nullptr);

  // Responder chain: the view's controller, else its superview.
  Responder* NextResponder() const override;
  // Resigns the first responder of this view's subtree; with force even one
  // that refuses. False when one stayed.
  bool EndEditing(bool force);

  // Gesture recognizers see the touches of this view and its subviews before
  // the views do (gesture_recognizer.h).
  void AddGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void RemoveGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
  ViewController* viewController() const { return controller_; }

  // Presentation values while a clock-mode animation runs (what a render
  // shows); the model values otherwise.
  double PresentationAlpha() const;
  Point PresentationCenter() const;
  Size PresentationSize() const;
  AffineTransform PresentationTransform() const;

 protected:
  // Called when the bounds size changed: autoresizes subviews and marks the
  // view for layout.
  virtual void BoundsSizeChanged(Size old_size);

 private:
  friend class ViewController;
  friend class Window;
  bool Insert(const ViewPtr& view, long index, std::string* error);
  void SetWindowRecursive(Window* w);
  void ResizeSubviews(Size old_size);
  void LayoutTree();
  friend struct ConstraintEngine;
  void UpdateConstraintsTree();
  void ApplyConstraints();
  void Render(GraphicsContext& ctx, bool as_root);
  AffineTransform ToSuperview() const;  // own bounds space -> superview's bounds space
  AffineTransform ToWindow() const;

  // Clock-mode animation tracks on presentation values.
  struct Track {
    double from[4] = {0, 0, 0, 0};
    double to[4] = {0, 0, 0, 0};
    int64_t start_ms = 0;
    int64_t duration_ms = 0;
    int curve = 0;
  };
  std::map<int, Track> tracks_;
  double TrackValue(int what, int component, double model) const;
  void Animated(int what, const double* from, const double* to, int n);

  View* superview_ = nullptr;
  std::vector<ViewPtr> subviews_;
  Window* window_ = nullptr;
  ViewController* controller_ = nullptr;
  LayerPtr layer_;
  Point center_{};
  Rect bounds_{};
  long tag_ = 0;
  bool opaque_ = true;
  bool interaction_ = true;
  bool multiple_touch_ = false;
  bool exclusive_touch_ = false;
  ContentMode content_mode_ = ContentMode::kScaleToFill;
  unsigned autoresizing_ = kAutoresizingNone;
  bool autoresizes_subviews_ = true;
  std::optional<Color> tint_;
  double scale_ = 0;
  bool needs_layout_ = true;
  bool needs_display_ = true;
  bool translates_mask_ = true;
  bool needs_update_constraints_ = false;
  std::vector<LayoutConstraintPtr> constraints_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

}  // namespace plat::ui
