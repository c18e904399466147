// The view standing for one annotation on the map: it draws its image around
// an anchor point, keeps its offsets, selection and drag state, and asks the
// map view for selection and coordinate updates through the kit's
// notification centre (the view's address under "view"). The pin view
// derives from it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/view/ZMKAnnotation.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/view.h"

namespace _zenmo_framework {

class ZMKActionPaopaoView;

// 0 none, 1 starting, 2 dragging, 3 canceling, 4 ending.
using ZMKAnnotationViewDragState = unsigned long;
inline constexpr ZMKAnnotationViewDragState ZMKAnnotationViewDragStateNone = 0;
inline constexpr ZMKAnnotationViewDragState ZMKAnnotationViewDragStateStarting = 1;
inline constexpr ZMKAnnotationViewDragState ZMKAnnotationViewDragStateDragging = 2;
inline constexpr ZMKAnnotationViewDragState ZMKAnnotationViewDragStateCanceling = 3;
inline constexpr ZMKAnnotationViewDragState ZMKAnnotationViewDragStateEnding = 4;

// Everything the view's public properties keep.
struct ZMKAnnotationViewInternal {
  std::optional<std::string> reuseIdentifier;
  std::shared_ptr<const plat::ui::Image> image;
  plat::ui::Point centerOffset{0, 0};
  plat::ui::Point calloutOffset{0, 0};
  bool enabled = true;
  bool highlighted = false;
  bool selected = false;
  bool canShowCallout = true;
  plat::ui::ViewPtr leftCalloutAccessoryView;
  plat::ui::ViewPtr rightCalloutAccessoryView;
  std::shared_ptr<ZMKActionPaopaoView> paopaoView;
  bool singleTap = false;
  bool draggable = false;
  ZMKAnnotationViewDragState dragState = 0;
  std::shared_ptr<ZMKAnnotation> annotation;
};

class ZMKAnnotationView : public plat::ui::View {
 public:
  using Point = plat::ui::Point;
  using Rect = plat::ui::Rect;
  using ImagePtr = std::shared_ptr<const plat::ui::Image>;
  using AnnotationPtr = std::shared_ptr<ZMKAnnotation>;

  static std::shared_ptr<ZMKAnnotationView> initWithAnnotation(const AnnotationPtr& annotation,
                                                               const std::optional<std::string>& reuseIdentifier);
  ZMKAnnotationView();
  ~ZMKAnnotationView() override;

  const std::optional<std::string>& reuseIdentifier() const { return internal_->reuseIdentifier; }
  const AnnotationPtr& annotation() const { return internal_->annotation; }
  void setAnnotation(const AnnotationPtr& a) { internal_->annotation = a; }
  const ImagePtr& image() const { return internal_->image; }
  // Sizes the view to the image round its anchor point.
  virtual void setImage(const ImagePtr& image);
  Point centerOffset() const { return internal_->centerOffset; }
  void setCenterOffset(Point offset);
  Point calloutOffset() const { return internal_->calloutOffset; }
  void setCalloutOffset(Point offset);
  bool isEnabled() const { return internal_->enabled; }
  void setEnabled(bool e) { internal_->enabled = e; }
  bool isHighlighted() const { return internal_->highlighted; }
  void setHighlighted(bool h) { internal_->highlighted = h; }
  bool isSelected() const { return internal_->selected; }
  void setSelected(bool s) { internal_->selected = s; }
  void setSelected(bool s, bool /*animated*/) { internal_->selected = s; }
  bool canShowCallout() const { return internal_->canShowCallout; }
  void setCanShowCallout(bool c) { internal_->canShowCallout = c; }
  const plat::ui::ViewPtr& leftCalloutAccessoryView() const { return internal_->leftCalloutAccessoryView; }
  void setLeftCalloutAccessoryView(const plat::ui::ViewPtr& v) { internal_->leftCalloutAccessoryView = v; }
  const plat::ui::ViewPtr& rightCalloutAccessoryView() const { return internal_->rightCalloutAccessoryView; }
  void setRightCalloutAccessoryView(const plat::ui::ViewPtr& v) { internal_->rightCalloutAccessoryView = v; }
  const std::shared_ptr<ZMKActionPaopaoView>& paopaoView() const { return internal_->paopaoView; }
  void setPaopaoView(const std::shared_ptr<ZMKActionPaopaoView>& v) { internal_->paopaoView = v; }
  bool singleTap() const { return internal_->singleTap; }
  void setSingleTap(bool s) { internal_->singleTap = s; }
  bool isDraggable() const { return internal_->draggable; }
  // YES installs the long-press drag recogniser (at most one), NO removes it.
  void setDraggable(bool d);
  ZMKAnnotationViewDragState dragState() const { return internal_->dragState; }
  void setDragState(ZMKAnnotationViewDragState s) { internal_->dragState = s; }
  void setDragState(ZMKAnnotationViewDragState s, bool /*animated*/) { internal_->dragState = s; }
  bool enabled3D() const { return enabled3D_; }
  void setEnabled3D(bool e) { enabled3D_ = e; }
  ZMKAnnotationViewDragState oldDragState() const { return oldDragState_; }
  void setOldDragState(ZMKAnnotationViewDragState s) { oldDragState_ = s; }

  // Clears the annotation, the selection (without notice) and the bubble.
  virtual void prepareForReuse();
  void SetFrame(const Rect& frame) override;
  void DrawRect(plat::ui::GraphicsContext& ctx, const Rect& rect) override;

  // Gesture actions.
  void handleSingleTap();
  void handleLongpressGesture(plat::ui::GestureRecognizer& recognizer);
  // A pan's action: the state and the recogniser's translation in its view,
  // which is reset to zero after a move.
  void handleSingleDrag(plat::ui::GestureRecognizerState state, Point* translation);
  // The tilt with the map's rotation and overlook (degrees).
  virtual void update3DView(float rotation, float overlook);

  // The unrotated size a map view keeps for a view with enabled3D, made
  // from the frame at its first placement; a new image drops it.
  struct FrameSize {
    int width = 0;
    int height = 0;
  };
  const std::optional<FrameSize>& annotationViewFrameSize() const { return frameSize_; }
  void setAnnotationViewFrameSize(std::optional<FrameSize> s) { frameSize_ = s; }

  const std::shared_ptr<plat::ui::TapGestureRecognizer>& tapRecognizer() const { return tap_; }
  const std::shared_ptr<plat::ui::LongPressGestureRecognizer>& dragRecognizer() const { return drag_; }
  Point dragStartPoint() const { return dragStart_; }

 protected:
  // The initialiser's work, once the view is held by a shared_ptr.
  virtual void InitWithAnnotation(const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier);
  template <class T>
  static std::shared_ptr<T> Create(const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) {
    auto v = View::Make<T>();
    static_cast<ZMKAnnotationView&>(*v).InitWithAnnotation(annotation, reuseIdentifier);
    return v;
  }

 private:
  void PostWithView(const char* name);
  void MoveBy(double dx, double dy);

  std::unique_ptr<ZMKAnnotationViewInternal> internal_;
  bool enabled3D_ = false;
  Point originCache_{0, 0};
  Point dragStart_{0, 0};
  ZMKAnnotationViewDragState oldDragState_ = 0;
  std::optional<FrameSize> frameSize_;
  std::shared_ptr<plat::ui::TapGestureRecognizer> tap_;
  std::shared_ptr<plat::ui::LongPressGestureRecognizer> drag_;
};

}  // namespace _zenmo_framework
