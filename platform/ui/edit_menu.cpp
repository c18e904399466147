/*
 * Builds the edit menu by asking the responder chain which commands it can perform, and sends the
 * tapped one back along that chain. Showing takes a snapshot in shown_ and taps are matched
 * against it, so items set while the menu is up count only from the next showing. The target view
 * has to be set and in a window before the menu is shown.
 */
#include "platform/ui/edit_menu.h"

#include "platform/ui/main_thread.h"
#include "platform/ui/responder.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

namespace plat::ui {

namespace {

// The standard commands, in the order the menu shows them.
const std::vector<MenuItem>& StandardItems() {
  static const std::vector<MenuItem> items = {
      {"Cut", kCutAction}, {"Copy", kCopyAction}, {"Paste", kPasteAction},
      {"Select All", kSelectAllAction}, {"Delete", kDeleteAction},
  };
  return items;
}

}  // namespace

MenuController& MenuController::Shared() {
  static MenuController menu;
  return menu;
}

void MenuController::SetTargetRect(const Rect& rect, const std::shared_ptr<View>& view) {
  target_rect_ = rect;
  target_view_ = view;
}

std::vector<MenuItem> MenuController::Performable() const {
  std::vector<MenuItem> out;
  Responder* first = KeyFirstResponder();
  if (!first) return out;
  // Standard items come before custom ones, and an action found in both lists is listed twice.
  for (const auto* list : {&StandardItems(), &items_}) {
    for (const MenuItem& item : *list) {
      if (first->TargetForAction(item.action, this)) out.push_back(item);
    }
  }
  return out;
}

void MenuController::SetMenuVisible(bool visible, bool) {
  RequireMainThread("MenuController::SetMenuVisible");
  shown_.clear();
  visible_ = false;
  if (!visible) return;
  auto view = target_view_.lock();
  if (!view || !view->window()) return;
  shown_ = Performable();
  visible_ = !shown_.empty();
}

bool MenuController::TapItem(const std::string& title) {
  RequireMainThread("MenuController::TapItem");
  if (!visible_) return false;
  std::string action;
  for (const MenuItem& item : shown_) {
    if (item.title == title) action = item.action;
  }
  if (action.empty()) return false;
  // Hidden before the action runs, so an action that shows the menu again leaves it shown.
  visible_ = false;
  shown_.clear();
  Responder* first = KeyFirstResponder();
  // The chain is asked again because the first responder may have changed since the showing;
  // without a target the result is false, though the menu is already hidden.
  Responder* target = first ? first->TargetForAction(action, this) : nullptr;
  return target && target->PerformAction(action, this);
}

void MenuController::Reset() {
  items_.clear();
  target_rect_ = Rect{};
  target_view_.reset();
  visible_ = false;
  shown_.clear();
}

}  // namespace plat::ui
