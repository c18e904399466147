// The scale bar: a distance from a fixed list of steps with a bar of the
// matching length for the current level, and the small view that shows a
// map image.
#pragma once

#include <memory>
#include <string>

#include "mapkit/view/MapView.h"

namespace _zenmo_framework {

class BaseMapScaleView;

// Its drawing asks the bar to update itself.
class MapScaleOverlay : public BaseOverlay {
 public:
  using BaseOverlay::BaseOverlay;
  void draw() override;
};

class BaseMapScaleView : public plat::ui::View, public BaseOverlayDelegate {
 public:
  explicit BaseMapScaleView(const plat::ui::Rect& frame = plat::ui::Rect{});
  ~BaseMapScaleView() override;
  // initWithFrame:andMapView:
  template <class T = BaseMapScaleView>
  static std::shared_ptr<T> Create(const plat::ui::Rect& frame, const std::shared_ptr<MapView>& map) {
    auto v = View::Make<T>(frame);
    v->initWithMapView(map);
    return v;
  }
  void initWithMapView(const std::shared_ptr<MapView>& map);

  void setMapScaleShow(bool show);
  void SetFrame(const plat::ui::Rect& frame) override;
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  void drawInContext(plat::ui::GraphicsContext& ctx);

  // The steps, by index 1 to 22; 0, "" and 0 outside.
  static int getScaleDistance(int i);
  static std::string getScaleText(int i);
  static int getScaleImageWidth(int i);
  // Metres per point at the map's centre; YES.
  virtual bool GetScaleData(double* metresPerPoint);
  void updateScale();

  bool respondsTo(const std::string& selector) const override { return selector == "updateScale"; }
  void perform(const std::string& selector, const void*) override {
    if (selector == "updateScale") updateScale();
  }

  const std::string& scaleText() const { return _scaleText; }
  const plat::ui::Rect& scaleFrame() const { return _scaleFrame; }
  double mapLevel() const { return _fMapLevel; }
  const std::shared_ptr<MapScaleOverlay>& scaleLay() const { return _scaleLay; }
  std::shared_ptr<MapView> matchInternalMap() const { return _matchInternalMap.lock(); }

 private:
  double _fMapLevel = 0;
  std::string _scaleText;
  std::shared_ptr<MapScaleOverlay> _scaleLay;
  plat::ui::Rect _scaleFrame{};
  std::weak_ptr<MapView> _matchInternalMap;
};

// Shows one map image, upright. Nothing in the kit creates it.
class ZenmoMapView : public plat::ui::View {
 public:
  using View::View;
  void setMapImage(std::shared_ptr<const plat::ui::Image> image);
  std::shared_ptr<const plat::ui::Image> getMapImage() const { return m_mapImageRef; }
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;

 private:
  std::shared_ptr<const plat::ui::Image> m_mapImageRef;
};

}  // namespace _zenmo_framework
