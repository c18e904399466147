// The base of the chat kit's full screens: a controller whose view is a
// plain view with the main screen's bounds.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controller.h"

class TLBaseViewController : public plat::ui::ViewController {
 public:
  void LoadView() override;
  void ViewDidLoad() override { ViewController::ViewDidLoad(); }
  void DidReceiveMemoryWarning() override { ViewController::DidReceiveMemoryWarning(); }
};

// The kit's back button: the "navigator_btn_back" arrow and the "Back" text
// in the navigation bar's tint, calling pressed on a tap.
plat::ui::BarButtonItemPtr TLBackBarButtonItem(std::function<void()> pressed);
