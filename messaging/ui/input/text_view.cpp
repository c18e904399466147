/*
 * Gates the chat input's edit menu with one flag: while it is set, each action asked about is
 * refused, and the next touch on the view clears it again.
 */
#include "messaging/ui/input/text_view.h"

#include "platform/ui/edit_menu.h"

TLTextView::TLTextView(const plat::ui::Rect& frame) : plat::ui::TextView(frame) {}

std::shared_ptr<TLTextView> TLTextView::Create(const plat::ui::Rect& frame) { return Make<TLTextView>(frame); }

bool TLTextView::CanPerformAction(const std::string& action, const void* sender) const {
  if (disableActionMenu) return false;
  plat::ui::MenuController::Shared().SetMenuItems({});
  return plat::ui::TextView::CanPerformAction(action, sender);
}

void TLTextView::TouchesBegan(const plat::ui::TouchSet&, const plat::ui::Event&) { disableActionMenu = false; }
