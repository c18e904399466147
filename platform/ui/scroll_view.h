// A scroll view: content size, offset (the bounds origin) and inset; drags
// from the touches it receives move the content, past an edge by half the
// distance when it bounces; after a drag it decelerates, snaps to pages or
// bounces back, on the clock in clock mode and at once otherwise. Two
// fingers pinch the delegate's zooming view between the zoom bounds.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/view.h"

namespace plat::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void ScrollViewDidScroll(ScrollView& /*scroll_view*/) {}
  virtual void ScrollViewWillBeginDragging(ScrollView& /*scroll_view*/) {}
  virtual void ScrollViewDidEndDragging(ScrollView& /*scroll_view*/, bool /*will_decelerate*/) {}
  virtual void ScrollViewWillBeginDecelerating(ScrollView& /*scroll_view*/) {}
  virtual void ScrollViewDidEndDecelerating(ScrollView& /*scroll_view*/) {}
  virtual void ScrollViewDidEndScrollingAnimation(ScrollView& /*scroll_view*/) {}
  virtual void ScrollViewDidZoom(ScrollView& /*scroll_view*/) {}
  // The view that zooms; none (nullopt or null) means the view does not zoom.
  virtual std::optional<View*> ViewForZoomingInScrollView(ScrollView& /*scroll_view*/) { return std::nullopt; }
};

class ScrollView : public View {
 public:
  explicit ScrollView(const Rect& frame = Rect{});
  static std::shared_ptr<ScrollView> Create(const Rect& frame = Rect{});

  std::weak_ptr<ScrollViewDelegate> delegate() const { return delegate_; }
  void SetDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }

  Size contentSize() const { return content_size_; }
  virtual void SetContentSize(Size s);
  Point contentOffset() const { return bounds().origin; }
  // Any offset is taken as given; the delegate hears did-scroll when it moved.
  void SetContentOffset(Point p);
  // Animated: moves there over 0.3 s on the clock (at once in immediate
  // mode), then did-end-scrolling-animation.
  void SetContentOffset(Point p, bool animated);
  EdgeInsets contentInset() const { return inset_; }
  void SetContentInset(EdgeInsets e) { inset_ = e; }
  EdgeInsets scrollIndicatorInsets() const { return indicator_inset_; }
  void SetScrollIndicatorInsets(EdgeInsets e) { indicator_inset_ = e; }
  // The part of the top insets that a controller's bar put there
  // (controller.h); setting it moves both top insets by the change, and
  // content that rested at the top stays at the new top.
  double automaticTopInset() const { return automatic_top_; }
  void SetAutomaticTopInset(double top);
  bool bounces() const { return bounces_; }
  void SetBounces(bool b) { bounces_ = b; }
  bool alwaysBounceVertical() const { return always_v_; }
  void SetAlwaysBounceVertical(bool b) { always_v_ = b; }
  bool alwaysBounceHorizontal() const { return always_h_; }
  void SetAlwaysBounceHorizontal(bool b) { always_h_ = b; }
  bool pagingEnabled() const { return paging_; }
  void SetPagingEnabled(bool p) { paging_ = p; }
  bool scrollEnabled() const { return scroll_enabled_; }
  void SetScrollEnabled(bool e) { scroll_enabled_ = e; }
  bool showsVerticalScrollIndicator() const { return shows_v_; }
  void SetShowsVerticalScrollIndicator(bool s) { shows_v_ = s; }
  bool showsHorizontalScrollIndicator() const { return shows_h_; }
  void SetShowsHorizontalScrollIndicator(bool s) { shows_h_ = s; }
  bool scrollsToTop() const { return scrolls_to_top_; }
  void SetScrollsToTop(bool s) { scrolls_to_top_ = s; }

  bool tracking() const { return tracking_; }
  bool dragging() const { return dragging_; }
  bool decelerating() const { return decelerating_; }

  // The offsets the content may rest at (insets included).
  Point MinimumContentOffset() const;
  Point MaximumContentOffset() const;

  // Scrolls as little as needed to show the rectangle (content coordinates).
  void ScrollRectToVisible(const Rect& rect, bool animated);

  // Zoom.
  double zoomScale() const { return zoom_; }
  double minimumZoomScale() const { return min_zoom_; }
  void SetMinimumZoomScale(double s) { min_zoom_ = s; }
  double maximumZoomScale() const { return max_zoom_; }
  void SetMaximumZoomScale(double s) { max_zoom_ = s; }
  bool zooming() const { return pinching_; }
  // Clamped into the bounds; keeps the visible centre; did-zoom.
  void SetZoomScale(double scale, bool animated = false);
  // Zooms so the rectangle (in the zooming view's coordinates) fills the
  // bounds as far as the zoom bounds allow, centred on it.
  void ZoomToRect(const Rect& rect, bool animated);

  void TouchesBegan(const TouchSet& touches, const Event& event) override;
  void TouchesMoved(const TouchSet& touches, const Event& event) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;
  void TouchesCancelled(const TouchSet& touches, const Event& event) override;

 protected:
  // Hooks for lists: the offset moved, and whether a finished drag was a
  // drag (false: it was a tap, handed on to TouchEndedWithoutDrag).
  virtual void DidScrollInternal() {}
  virtual void TouchEndedWithoutDrag(const TouchSet& touches, const Event& event);
  // A drag the scroll view does not take (a sideways drag on a list that only
  // scrolls up and down): true when a subclass takes it instead.
  virtual bool ClaimDrag(Point /*start*/, Point /*translation*/) { return false; }
  virtual void ClaimedDragMoved(Point /*translation*/) {}
  virtual void ClaimedDragEnded(Point /*translation*/) {}
  // Whether drags move the content along an axis.
  bool ScrollsHorizontally() const;
  bool ScrollsVertically() const;

 private:
  void StopAnimation();
  void AnimateOffset(Point to, double seconds, std::function<void()> done);
  void EndDrag(bool cancelled);
  Point Clamped(Point p) const;
  Point Rubber(Point raw) const;
  View* ZoomingView();
  void ApplyZoom(double scale, Point anchor_in_bounds);
  template <class F>
  void Tell(F f) {
    if (auto d = delegate_.lock()) f(*d);
  }

  std::weak_ptr<ScrollViewDelegate> delegate_;
  Size content_size_{};
  EdgeInsets inset_{};
  EdgeInsets indicator_inset_{};
  double automatic_top_ = 0;
  bool bounces_ = true, always_v_ = false, always_h_ = false, paging_ = false, scroll_enabled_ = true;
  bool shows_v_ = true, shows_h_ = true, scrolls_to_top_ = true;
  bool tracking_ = false, dragging_ = false, decelerating_ = false, claimed_ = false, pinching_ = false;
  double zoom_ = 1, min_zoom_ = 1, max_zoom_ = 1;
  std::map<int, Point> fingers_;  // finger -> window location
  int drag_finger_ = -1;
  Point drag_start_{};       // window location
  Point offset_at_start_{};
  Point velocity_{};         // points per second, content direction
  Point last_location_{};
  double last_time_ = 0;
  double pinch_distance_ = 0, pinch_zoom_ = 1;
  dispatch::TimerPtr animation_;
};
using ScrollViewPtr = std::shared_ptr<ScrollView>;

}  // namespace plat::ui
