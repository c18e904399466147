/*
 * Puts up the photo screens' notices and handles the parts their bars share: the send count badge,
 * the pinning of bar buttons and the select bounce. The functions keep no state between calls; the
 * badge handle belongs to the caller, who passes the same one on later updates. The badge is
 * placed from the send button's frame, so the bar must be laid out before a count above zero
 * arrives.
 */
#include "messaging/ui/photos/photo_notices.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

std::shared_ptr<plat::ui::AlertView> TLShowPhotoOnCloudNotice() {
  auto alert = plat::ui::AlertView::Create(tlkit::Localized("PhotoOniCloud"), "", {}, std::nullopt);
  alert->Show();
  // cancelAlert: the timer holds the alert as its user info.
  plat::dispatch::Timer::Schedule(kTLCloudNoticeMs, false, plat::dispatch::Main(),
                                  [alert] { alert->DismissWithClickedButtonIndex(0, false); });
  return alert;
}

void TLShowPhotoAlertWithMessage(plat::ui::ViewController& presenter, const std::string& message) {
  // strtod reads the leading number, so "8.1.2" gives 8.1 and "10.3" gives 10.3, which a text
  // comparison would put before 8. Text without a number gives 0 and takes the alert view branch.
  if (std::strtod(plat::device::SystemVersion().c_str(), nullptr) >= 8.0) {
    auto alert = plat::ui::AlertController::Create("", message, plat::ui::AlertControllerStyle::kAlert);
    alert->AddAction({"确定", plat::ui::AlertActionStyle::kCancel, nullptr});
    presenter.ShowDetailViewController(alert);
  } else {
    plat::ui::AlertView::Create("", message, {}, std::string("确定"))->Show();
  }
}

void TLUpdateSendCountBadge(std::shared_ptr<plat::ui::Button>& badge, plat::ui::View& bar,
                            const plat::ui::Button& send, size_t count, const std::function<void()>& tapped) {
  if (count > 0) {
    // A badge still on the bar only gets a new title below; it keeps its place and the tapped
    // handler it was made with.
    if (!badge || badge->superview() != &bar) {
      const plat::ui::Rect f = send.frame();
      // With the send button at x 300, y 10, the badge covers x 274 to 300 and y 12 to 38,
      // touching the button's left edge.
      badge = plat::ui::Button::Create(plat::ui::ButtonType::kCustom,
                                       {f.origin.x - 26, f.origin.y + 2, 26, 26});
      badge->SetBackgroundImage(TLKitUtility::imageNamed("bubble", "Teluma.bundle"), plat::ui::kStateNormal);
      badge->AddAction([tapped](plat::ui::Control&, unsigned) { tapped(); }, plat::ui::kTouchUpInside);
      bar.AddSubview(badge);
    }
    badge->SetTitle(std::to_string(count), plat::ui::kStateNormal);
  } else if (badge) {
    badge->RemoveFromSuperview();
  }
}

void TLPinBarButton(plat::ui::View& bar, const std::shared_ptr<plat::ui::Button>& button, bool left,
                    const std::string& name) {
  using plat::ui::LayoutAttribute;
  using plat::ui::LayoutConstraint;
  using plat::ui::LayoutRelation;
  // Constraints made from the button's frame would conflict with those below, and the button must
  // be in the bar before constraints relating the two are added.
  button->SetTranslatesAutoresizingMaskIntoConstraints(false);
  bar.AddSubview(button);
  std::string error;
  bar.AddConstraints(plat::ui::ConstraintsWithVisualFormat("V:[" + name + "(30)]", 0, {}, {{name, button}}, &error));
  if (left) {
    bar.AddConstraints(plat::ui::ConstraintsWithVisualFormat("H:[" + name + "]", 0, {}, {{name, button}}, &error));
    bar.AddConstraint(LayoutConstraint::Create(button.get(), LayoutAttribute::kLeft, LayoutRelation::kEqual, &bar,
                                               LayoutAttribute::kLeft, 1, 10));
  } else {
    bar.AddConstraint(LayoutConstraint::Create(button.get(), LayoutAttribute::kRight, LayoutRelation::kEqual, &bar,
                                               LayoutAttribute::kRight, 1, -10));
  }
  bar.AddConstraint(LayoutConstraint::Create(button.get(), LayoutAttribute::kCenterY, LayoutRelation::kEqual, &bar,
                                             LayoutAttribute::kCenterY, 1, 0));
}

void TLAnimateSelectMark(plat::ui::Layer& layer) {
  std::weak_ptr<plat::ui::Layer> weak = layer.shared_from_this();
  // One step: scale over seconds from the current state (option bit 4), then next.
  struct Step {
    static void Run(std::weak_ptr<plat::ui::Layer> weak, std::vector<std::pair<double, double>> steps) {
      if (steps.empty()) return;
      // Copied, not referenced: the erase on the next line would leave a reference into the vector
      // dangling.
      const auto [scale, seconds] = steps.front();
      steps.erase(steps.begin());
      plat::ui::AnimationOptions options;
      options.duration = seconds;
      // The completion ignores its finished flag, so an interrupted step still leads on to the
      // final scale of 1.0.
      plat::ui::Animate(
          options,
          [&] {
            plat::ui::SetAnimationOptionBits(4);
            if (auto l = weak.lock()) l->SetTransform(plat::ui::Transform3D::Scale(scale, scale, 1));
          },
          [weak, steps](bool) { Run(weak, steps); });
    }
  };
  Step::Run(weak, {{0.7, 0.15}, {0.92, 0.15}, {1.0, 0.1}});
}
