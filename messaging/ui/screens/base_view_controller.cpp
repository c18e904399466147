#include "messaging/ui/screens/base_view_controller.h"

#include "platform/ui/window.h"

void TLBaseViewController::LoadView() { SetView(plat::ui::View::Create(plat::ui::MainScreenBounds())); }
