// The first responder of the key window, and what follows a change of first
// responder: the keyboard shows while a responder that takes typed text is
// first responder and hides when none is.
#pragma once

#include "platform/ui/view.h"

namespace plat::ui {

// The key window's first responder; null when none.
Responder* KeyFirstResponder();

namespace internal {
// The window a responder belongs to: a view's, or a controller's view's.
Window* ResponderWindow(const Responder& r);
// Clears a first responder that left its window, without asking it.
void DropFirstResponder(Responder& r);
}  // namespace internal

}  // namespace plat::ui
