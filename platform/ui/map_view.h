// The system map view as the Parts use it: a region (centre and span in
// degrees) set animated or not, annotations with their views from a
// delegate, reuse of annotation views by identifier, pin views and the
// callout of a selected annotation. No tiles and no network: the ground is a
// plain colour with a graticule, coordinates map linearly onto the bounds.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/location.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace plat::ui {

struct Coordinate2D {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Coordinate2D&) const = default;
};
struct CoordinateSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
  bool operator==(const CoordinateSpan&) const = default;
};
struct CoordinateRegion {
  Coordinate2D center;
  CoordinateSpan span;
  bool operator==(const CoordinateRegion&) const = default;
};

// Something shown on the map at a coordinate.
class Annotation {
 public:
  virtual ~Annotation() = default;
  virtual Coordinate2D coordinate() const = 0;
  virtual std::optional<std::string> title() const { return std::nullopt; }
  virtual std::optional<std::string> subtitle() const { return std::nullopt; }
};
using AnnotationPtr = std::shared_ptr<Annotation>;

// The view of one annotation; its bottom centre sits on the coordinate
// (shifted by centerOffset).
class AnnotationView : public View {
 public:
  explicit AnnotationView(AnnotationPtr annotation, std::string reuseIdentifier);
  const AnnotationPtr& annotation() const { return annotation_; }
  void SetAnnotation(AnnotationPtr a) { annotation_ = std::move(a); }
  const std::string& reuseIdentifier() const { return reuse_id_; }
  bool canShowCallout() const { return can_show_callout_; }
  void SetCanShowCallout(bool c) { can_show_callout_ = c; }
  bool selected() const { return selected_; }
  Point centerOffset() const { return center_offset_; }
  void SetCenterOffset(Point p) { center_offset_ = p; }
  virtual void PrepareForReuse() {}

 private:
  friend class MapView;
  AnnotationPtr annotation_;
  std::string reuse_id_;
  bool can_show_callout_ = false;
  bool selected_ = false;
  Point center_offset_{};
};
using AnnotationViewPtr = std::shared_ptr<AnnotationView>;

// A pin: colours numbered as the platform numbers them.
enum class PinAnnotationColor { kRed = 0, kGreen = 1, kPurple = 2 };

class PinAnnotationView : public AnnotationView {
 public:
  static constexpr double kWidth = 16;
  static constexpr double kHeight = 39;
  PinAnnotationView(AnnotationPtr annotation, std::string reuseIdentifier);
  PinAnnotationColor pinColor() const { return color_; }
  void SetPinColor(PinAnnotationColor c) {
    color_ = c;
    SetNeedsDisplay();
  }
  bool animatesDrop() const { return animates_drop_; }
  void SetAnimatesDrop(bool a) { animates_drop_ = a; }
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  PinAnnotationColor color_ = PinAnnotationColor::kRed;
  bool animates_drop_ = false;
};

class MapView;

class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  // The view for an annotation; null: the map's own red pin.
  virtual AnnotationViewPtr ViewForAnnotation(MapView& /*map*/, const AnnotationPtr& /*annotation*/) {
    return nullptr;
  }
  virtual void RegionDidChange(MapView& /*map*/, bool /*animated*/) {}
  virtual void DidSelectAnnotationView(MapView& /*map*/, const AnnotationViewPtr& /*view*/) {}
  virtual void DidDeselectAnnotationView(MapView& /*map*/, const AnnotationViewPtr& /*view*/) {}
};

// The bubble over a selected annotation: title and subtitle.
class CalloutView : public View {
 public:
  CalloutView();
  const std::shared_ptr<Label>& titleLabel() const { return title_; }
  const std::shared_ptr<Label>& subtitleLabel() const { return subtitle_; }
  // Sizes the bubble to the texts; its tail points at the bottom centre.
  void SetTexts(const std::string& title, const std::string& subtitle);
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;
  static constexpr double kTail = 10;

 private:
  std::shared_ptr<Label> title_, subtitle_;
};

class MapView : public View {
 public:
  explicit MapView(const Rect& frame = Rect{});

  void SetDelegate(std::weak_ptr<MapViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }

  // The default region spans the world. A span of 0 or less, or a centre
  // that is not a number or out of range, is refused (false, unchanged).
  const CoordinateRegion& region() const { return region_; }
  bool SetRegion(const CoordinateRegion& region, bool animated);
  Coordinate2D centerCoordinate() const { return region_.center; }
  bool SetCenterCoordinate(Coordinate2D c, bool animated);
  // How the last region change was asked: nullopt before any.
  std::optional<bool> lastRegionChangeAnimated() const { return last_region_animated_; }
  int regionChangeCount() const { return region_changes_; }

  // Points of the bounds space for coordinates and back (linear in degrees).
  Point ConvertCoordinateToPoint(Coordinate2D c) const;
  Coordinate2D ConvertPointToCoordinate(Point p) const;

  void AddAnnotation(const AnnotationPtr& a);
  void AddAnnotations(const std::vector<AnnotationPtr>& list);
  // Its view goes to the reuse pool of its identifier.
  void RemoveAnnotation(const AnnotationPtr& a);
  const std::vector<AnnotationPtr>& annotations() const { return annotations_; }
  // The view shown for an annotation, null when it has none.
  AnnotationViewPtr ViewForAnnotation(const AnnotationPtr& a) const;
  // A view left by a removed annotation, or null.
  AnnotationViewPtr DequeueReusableAnnotationView(const std::string& identifier);

  // Selection: one annotation at a time; a view that can show a callout
  // shows it. nullopt before any selection.
  void SelectAnnotation(const AnnotationPtr& a, bool animated);
  void DeselectAnnotation(const AnnotationPtr& a, bool animated);
  std::vector<AnnotationPtr> selectedAnnotations() const;
  std::optional<bool> lastSelectionAnimated() const { return last_select_animated_; }
  // The callout shown, or null.
  const std::shared_ptr<CalloutView>& calloutView() const { return callout_; }

  void LayoutSubviews() override;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

  // The user's position (map_view_user.cpp): while shown, the map follows the
  // fixes plat::location delivers; each change (main thread) goes to the
  // observers with the new and the old location. None before the first fix.
  bool showsUserLocation() const { return shows_user_location_; }
  void SetShowsUserLocation(bool shows);
  const std::optional<location::Location>& userLocation() const { return user_location_; }
  using UserLocationObserver =
      std::function<void(const std::optional<location::Location>& now, const std::optional<location::Location>& old)>;
  int AddUserLocationObserver(UserLocationObserver observer);
  void RemoveUserLocationObserver(int token);
  // Sets the position as a fix would (main thread).
  void SetUserLocation(std::optional<location::Location> now);

  // One finger pans: d points move the centre by d x span / size. Two pinch:
  // the span shrinks as the fingers spread. The delegate hears of the change
  // (not animated) when the fingers lift.
  void TouchesBegan(const TouchSet& touches, const Event& event) override;
  void TouchesMoved(const TouchSet& touches, const Event& event) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;
  void TouchesCancelled(const TouchSet& touches, const Event& event) override;

 private:
  void PlaceViews();
  void PlaceCallout();
  void DrawUserLocation(GraphicsContext& ctx);
  void EndGesture();
  class UserLocationFeed;
  bool shows_user_location_ = false;
  std::shared_ptr<location::LocationManager> user_manager_;
  std::shared_ptr<UserLocationFeed> user_feed_;
  std::optional<location::Location> user_location_;
  std::map<int, UserLocationObserver> user_observers_;
  int next_observer_ = 0;
  std::map<int, Point> gesture_fingers_;  // finger -> bounds location at the last step
  bool gesture_moved_ = false;

  std::weak_ptr<MapViewDelegate> delegate_;
  CoordinateRegion region_{{0, 0}, {180, 360}};
  std::optional<bool> last_region_animated_;
  int region_changes_ = 0;
  std::vector<AnnotationPtr> annotations_;
  std::map<const Annotation*, AnnotationViewPtr> views_;
  std::map<std::string, std::vector<AnnotationViewPtr>> reuse_;
  AnnotationPtr selected_;
  std::optional<bool> last_select_animated_;
  std::shared_ptr<CalloutView> callout_;
};

}  // namespace plat::ui
