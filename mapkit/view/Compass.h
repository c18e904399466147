// The compass: a needle over a disc near the map's top-left corner, shown
// while the map is rotated or tilted, following it every frame, fading out
// when it is north-up and flat again; a tap brings the map back.
#pragma once

#include <memory>

#include "mapkit/view/MapView.h"
#include "platform/ui/image_view.h"

namespace _zenmo_framework {

class CompassOverlay;

// Posted on the kit's notification centre when the compass is tapped.
extern const char* const kZMKNotificationClickCompass;

class CompassView : public plat::ui::View {
 public:
  CompassView();
  // Builds the view and adds it to the touch view (set first).
  void init();
  void setCompassImage(std::shared_ptr<const plat::ui::Image> image);
  void update();
  void hideCompassAnimation();
  void hideCompassAnimationDidStop(bool finished);
  void onClickCompass();
  void TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;

  std::shared_ptr<TapDetectingView> tapDetectingView() const { return _tapDetectingView; }
  void setTapDetectingView(const std::shared_ptr<TapDetectingView>& v) { _tapDetectingView = v; }
  std::shared_ptr<CompassOverlay> compassLay() const { return _compassLay.lock(); }
  void setCompassLay(const std::shared_ptr<CompassOverlay>& o) { _compassLay = o; }
  std::shared_ptr<MapView> matchInternalMap() const { return _matchInternalMap.lock(); }
  void setMatchInternalMap(const std::shared_ptr<MapView>& m) { _matchInternalMap = m; }
  const std::shared_ptr<plat::ui::ImageView>& needle() const { return _compassView; }
  const std::shared_ptr<plat::ui::ImageView>& background() const { return _compassBackGroundView; }

 private:
  std::shared_ptr<TapDetectingView> _tapDetectingView;
  std::shared_ptr<plat::ui::ImageView> _compassView;
  std::shared_ptr<plat::ui::ImageView> _compassBackGroundView;
  std::weak_ptr<CompassOverlay> _compassLay;
  std::weak_ptr<MapView> _matchInternalMap;
};

class CompassOverlay : public BaseOverlay, public std::enable_shared_from_this<CompassOverlay> {
 public:
  explicit CompassOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {}
  ~CompassOverlay() override;
  // initWithMapView: the overlay and its view.
  static std::shared_ptr<CompassOverlay> Create(const std::shared_ptr<MapView>& mapView);

  void setCompassPosition(plat::ui::Point p);
  plat::ui::Point getCompassPosition() const;
  plat::ui::Size getCompassSize() const;
  void setCompassImage(std::shared_ptr<const plat::ui::Image> image);
  void showCompassView(bool show);
  void draw() override;
  const std::shared_ptr<CompassView>& compass() const { return _compass; }

 private:
  std::shared_ptr<CompassView> _compass;
};

}  // namespace _zenmo_framework
