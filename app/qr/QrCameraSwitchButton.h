// The scanner's camera-switch button, drawn in code: a camera with a lens,
// a mount on its top and an arrow at each side, edged white and filled dark
// gray (black while highlighted).
#pragma once

#include <memory>

#include "platform/ui/control.h"

namespace hejudao {

class QrCameraSwitchButton : public plat::ui::Button {
 public:
  explicit QrCameraSwitchButton(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<QrCameraSwitchButton> Create(const plat::ui::Rect& frame = plat::ui::Rect{});

  plat::ui::Color edgeColor() const;
  plat::ui::Color fillColor() const;

  // Each phase redraws after the base handling, whether or not the state
  // changed.
  void TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesMoved(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesEnded(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesCancelled(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
};

}  // namespace hejudao
