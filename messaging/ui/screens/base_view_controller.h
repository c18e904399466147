// The base of the chat kit's full screens: a controller whose view is a
// plain view with the main screen's bounds.
#pragma once

#include <memory>

#include "platform/ui/controller.h"

class TLBaseViewController : public plat::ui::ViewController {
 public:
  void LoadView() override;
  void ViewDidLoad() override { ViewController::ViewDidLoad(); }
  void DidReceiveMemoryWarning() override { ViewController::DidReceiveMemoryWarning(); }
};
