/*
 * Gives a screen a plain view that fills the main screen, and builds a back button whose arrow and
 * text are subviews of one control, so a single action serves both.
 */
#include "messaging/ui/screens/base_view_controller.h"

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

void TLBaseViewController::LoadView() { SetView(plat::ui::View::Create(plat::ui::MainScreenBounds())); }

plat::ui::BarButtonItemPtr TLBackBarButtonItem(std::function<void()> pressed) {
  using plat::ui::Rect;
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect(0, 6, 42, 23));
  auto image = plat::ui::ImageView::Create(TLKitUtility::imageNamed("navigator_btn_back", "Teluma.bundle"));
  // The negative x hangs the arrow 10 points left of the button's frame. Its right edge, -10 + 22
  // = 12, is where the label starts.
  image->SetFrame(Rect(-10, 0, 22, 22));
  button->AddSubview(image);
  auto label = plat::ui::Label::Create(Rect(12, 0, 40, 22));
  label->SetText(tlkit::Localized("Back"));
  label->SetFont(plat::ui::Font::SystemFont(15));
  label->SetBackgroundColor(plat::ui::Color::Clear());
  label->SetTextColor(TLIM::sharedTLIM().globalNavigationBarTintColor());
  button->AddSubview(label);
  // The action takes over the callback, so whatever that captures lives as long as the action
  // does.
  button->AddAction([pressed = std::move(pressed)](plat::ui::Control&, unsigned) { pressed(); },
                    plat::ui::kTouchUpInside);
  return plat::ui::BarButtonItem::WithCustomView(button);
}
