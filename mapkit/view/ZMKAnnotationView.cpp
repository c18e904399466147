/*
 * Draws an annotation's image and turns taps and drags into notices for the map view. Create first
 * puts the view in a shared_ptr and then runs InitWithAnnotation, because the recognisers reach
 * back through weak_from_this. Gestures move the frame and the drag state here, while selection
 * and the annotation's coordinate are left to observers of the kit's notification centre. SetFrame
 * records each new origin, and setImage works from that record to keep the view centred when its
 * size changes.
 */
#include "mapkit/view/ZMKAnnotationView.h"

#include <cstdint>

#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/log.h"
#include "platform/ui/animation.h"
#include "platform/ui/graphics_context.h"

namespace _zenmo_framework {

using plat::ui::GestureRecognizerState;

namespace {

// Applied once when a long press begins and subtracted again in each later move, so both places
// must use the same value.
constexpr double kDragLift = 20;
constexpr double kDragPressSeconds = 1.0;
constexpr double kDragLiftSeconds = 0.3;

plat::foundation::NotificationCenter& KitCenter() {
  return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
}

// The bubble's pop: scale key frames over 0.6 s.
plat::ui::LayerAnimation PaopaoAnimation() {
  plat::ui::LayerAnimation a;
  a.keyPath = "transform.scale";
  // Times are fractions of the duration and pair with the values by index, so both lists need the
  // same length: 0.3 pairs with 1.2, the largest scale, reached after 0.18 s.
  a.keyTimes = {0, 0.2, 0.3, 0.45, 0.5, 0.65, 0.7, 0.77, 0.8, 0.91, 0.94, 1.0};
  a.values = {0, 1.15, 1.2, 0.85, 0.8, 1.05, 1.1, 0.98, 0.95, 1.02, 1.05, 1.0};
  a.duration = 0.6;
  return a;
}

}  // namespace

// The accessors dereference internal_ unchecked, so a default one exists even before
// InitWithAnnotation replaces it.
ZMKAnnotationView::ZMKAnnotationView() : internal_(std::make_unique<ZMKAnnotationViewInternal>()) {}

std::shared_ptr<ZMKAnnotationView> ZMKAnnotationView::initWithAnnotation(
    const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) {
  return Create<ZMKAnnotationView>(annotation, reuseIdentifier);
}

void ZMKAnnotationView::InitWithAnnotation(const AnnotationPtr& annotation,
                                           const std::optional<std::string>& reuseIdentifier) {
  SetFrame(Rect{0, 0, 0, 0});
  internal_ = std::make_unique<ZMKAnnotationViewInternal>();
  internal_->annotation = annotation;
  internal_->reuseIdentifier = reuseIdentifier;
  enabled3D_ = false;
  SetBackgroundColor(plat::ui::Color{1, 1, 1, 0});
  // The view owns its recognisers, so a strong pointer in their blocks would form a cycle and keep
  // the view alive.
  std::weak_ptr<View> weak = weak_from_this();
  tap_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
    if (r.state() != plat::ui::kGestureRecognized) return;
    if (auto v = std::static_pointer_cast<ZMKAnnotationView>(weak.lock())) v->handleSingleTap();
  });
  AddGestureRecognizer(tap_);
}

ZMKAnnotationView::~ZMKAnnotationView() {
  if (internal_) internal_->annotation.reset();
  internal_.reset();
  // A copy of the list, since removing a recogniser changes the view's own.
  const auto recognizers = gestureRecognizers();
  for (const auto& r : recognizers) RemoveGestureRecognizer(r.get());
}

void ZMKAnnotationView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  originCache_ = frame.origin;
}

// Keeps the view's centre while its size changes. A 40 x 40 view at (100, 100) with offset (0,
// -10) has its anchor at (120, 130); a 120 x 60 pixel image at scale 2 becomes 60 x 30 at (90,
// 105), so the centre stays at (120, 120).
void ZMKAnnotationView::setImage(const ImagePtr& image) {
  if (image) {
    const double w = image->bitmap().width, h = image->bitmap().height;
    const int s = ZMScreenScale();
    layer().SetTransform(plat::ui::Transform3D::Identity());
    const Rect f = frame();
    const Point offset = internal_->centerOffset;
    const double ax = originCache_.x + f.width() / 2 - offset.x;
    const double ay = originCache_.y + f.height() / 2 - offset.y;
    const double nw = w / s, nh = h / s;
    const float x = static_cast<float>(ax - nw / 2 + offset.x);
    const float y = static_cast<float>(ay - nh / 2 + offset.y);
    SetFrame(Rect{x, y, nw, nh});
  } else {
    // The origin is lost too: a later image is centred on (0, 0) until the view is placed again.
    SetFrame(Rect{0, 0, 0, 0});
  }
  internal_->image = image;
  // A map view placing this view in 3D keeps the size of the old image
  // otherwise, and would undo the new one every frame.
  frameSize_.reset();
  SetNeedsDisplay();
}

// Does not move the view; the notice lets a map view place it again. An equal offset posts
// nothing.
void ZMKAnnotationView::setCenterOffset(Point offset) {
  if (offset == internal_->centerOffset) return;
  internal_->centerOffset = offset;
  PostWithView(kZMKNotificationUptateAnnotationCenterOffset);
}

void ZMKAnnotationView::setCalloutOffset(Point offset) {
  const Point old = internal_->calloutOffset;
  if (offset == old) return;
  internal_->calloutOffset = offset;
  // A bubble on show moves by the difference only: from offset (0, 0) to (0, -5), a bubble at y 50
  // goes to y 45. Otherwise the offset is just stored.
  if (internal_->selected && internal_->paopaoView) {
    const Rect b = internal_->paopaoView->frame();
    internal_->paopaoView->SetFrame(
        Rect{b.x() + offset.x - old.x, b.y() + offset.y - old.y, b.width(), b.height()});
  }
}

void ZMKAnnotationView::setDraggable(bool d) {
  internal_->draggable = d;
  if (d) {
    if (drag_) return;
    std::weak_ptr<View> weak = weak_from_this();
    drag_ = plat::ui::LongPressGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
      if (auto v = std::static_pointer_cast<ZMKAnnotationView>(weak.lock())) v->handleLongpressGesture(r);
    });
    drag_->SetMinimumPressDuration(kDragPressSeconds);
    drag_->SetNumberOfTouchesRequired(1);
    AddGestureRecognizer(drag_);
  } else if (drag_) {
    RemoveGestureRecognizer(drag_.get());
    drag_.reset();
  }
}

// The image, offsets, reuse identifier and recognisers stay for the next annotation.
void ZMKAnnotationView::prepareForReuse() {
  internal_->annotation.reset();
  internal_->selected = false;
  internal_->paopaoView.reset();
}

void ZMKAnnotationView::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& rect) {
  if (internal_->image) ctx.DrawImage(*internal_->image, rect);
}

void ZMKAnnotationView::PostWithView(const char* name) {
  nlohmann::json info = nlohmann::json::object();
  // The address serves as an identity and holds no ownership; receivers compare it with the views
  // they know.
  info["view"] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  KitCenter().Post(name, nullptr, info);
}

void ZMKAnnotationView::MoveBy(double dx, double dy) {
  const Rect f = frame();
  SetFrame(Rect{f.x() + dx, f.y() + dy, f.width(), f.height()});
}

// Only asks for selection: the selected flag is not set here, and a view already selected ignores
// the tap.
void ZMKAnnotationView::handleSingleTap() {
  if (!internal_->enabled || internal_->selected) return;
  // Kept alive: the map view's answer may drop its own references.
  auto self = shared_from_this();
  PostWithView(kZMKNotificationSelectAnnotationView);
  // Read after the post, because a handler may have set the bubble through setPaopaoView.
  if (internal_->paopaoView) internal_->paopaoView->layer().AddAnimation(PaopaoAnimation(), "paopaoAnimation");
}

void ZMKAnnotationView::handleLongpressGesture(plat::ui::GestureRecognizer& recognizer) {
  if (!internal_->enabled) return;
  auto self = shared_from_this();
  ZMKAnnotationViewDragState& state = internal_->dragState;
  switch (recognizer.state()) {
    case GestureRecognizerState::kBegan: {
      // A new drag starts with no previous state; the later cases save the state they replace.
      oldDragState_ = 0;
      state = ZMKAnnotationViewDragStateStarting;
      dragStart_ = recognizer.LocationInView(this);
      plat::ui::BeginAnimations("PinDrag");
      plat::ui::SetAnimationDuration(kDragLiftSeconds);
      MoveBy(0, -kDragLift);
      plat::ui::CommitAnimations();
      KitCenter().Post(kZMKNotificationClearPaopao);
      break;
    }
    case GestureRecognizerState::kChanged:
    case GestureRecognizerState::kEnded: {
      oldDragState_ = state;
      state = recognizer.state() == GestureRecognizerState::kChanged ? ZMKAnnotationViewDragStateDragging
                                                                     : ZMKAnnotationViewDragStateEnding;
      const Point at = recognizer.LocationInView(this);
      // The location is relative to the view, which moves along, so this is the step since the
      // last move. A press at (5, 5) reads (5, 25) after the lift, and 25 - 5 - 20 gives no
      // movement while the finger rests.
      MoveBy(at.x - dragStart_.x, at.y - dragStart_.y - kDragLift);
      break;
    }
    case GestureRecognizerState::kCancelled:
      oldDragState_ = state;
      state = ZMKAnnotationViewDragStateCanceling;
      break;
    default:
      oldDragState_ = state;
      state = ZMKAnnotationViewDragStateEnding;
      break;
  }
  PostWithView(kZMKNotificationUptateAnnotationCoordinate);
}

// Unlike the long press, this leaves oldDragState_ alone and posts the coordinate notice only at
// the end.
void ZMKAnnotationView::handleSingleDrag(GestureRecognizerState s, Point* translation) {
  if (!internal_->enabled) return;
  auto self = shared_from_this();
  auto move = [&] {
    if (!translation) return;
    // The translation is zeroed after use, so each call brings only the new part: steps of 5 and 3
    // move the view 8, where a running total would give 5 + 8 = 13.
    MoveBy(translation->x, translation->y);
    *translation = Point{0, 0};
  };
  switch (s) {
    case GestureRecognizerState::kBegan:
      plat::foundation::Log("drag UIGestureRecognizerStateBegan");
      internal_->dragState = ZMKAnnotationViewDragStateStarting;
      KitCenter().Post(kZMKNotificationClearPaopao);
      break;
    case GestureRecognizerState::kChanged:
      plat::foundation::Log("drag UIGestureRecognizerStateChanged");
      internal_->dragState = ZMKAnnotationViewDragStateDragging;
      move();
      break;
    case GestureRecognizerState::kEnded:
      plat::foundation::Log("drag UIGestureRecognizerStateEnded");
      internal_->dragState = ZMKAnnotationViewDragStateEnding;
      move();
      PostWithView(kZMKNotificationUptateAnnotationCoordinate);
      break;
    case GestureRecognizerState::kCancelled:
      internal_->dragState = ZMKAnnotationViewDragStateCanceling;
      break;
    default:
      internal_->dragState = ZMKAnnotationViewDragStateEnding;
      break;
  }
}

}  // namespace _zenmo_framework
