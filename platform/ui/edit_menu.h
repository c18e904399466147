// The shared edit menu: custom items (title and action name) and a target
// rectangle in a view. Shown, it offers the standard edit commands and the
// custom items that the responder chain from the key window's first
// responder can perform, and nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace plat::ui {

class View;

struct MenuItem {
  std::string title;
  std::string action;
  bool operator==(const MenuItem&) const = default;
};

class MenuController {
 public:
  static MenuController& Shared();

  const std::vector<MenuItem>& menuItems() const { return items_; }
  void SetMenuItems(std::vector<MenuItem> items) { items_ = std::move(items); }
  // The rectangle the menu points at, in a view's bounds space.
  void SetTargetRect(const Rect& rect, const std::shared_ptr<View>& view);
  Rect targetRect() const { return target_rect_; }
  std::shared_ptr<View> targetView() const { return target_view_.lock(); }

  bool menuVisible() const { return visible_; }
  // Showing needs a target view in a window and at least one item the chain
  // performs; otherwise the menu stays hidden.
  void SetMenuVisible(bool visible, bool animated = false);
  // The items on show, fixed when the menu was shown (empty when hidden).
  const std::vector<MenuItem>& visibleItems() const { return shown_; }
  // A tap on the shown item with the title: the chain's target performs the
  // action and the menu hides. False when no such item is on show.
  bool TapItem(const std::string& title);
  // Hidden with no items and no target (between tests).
  void Reset();

 private:
  std::vector<MenuItem> Performable() const;

  std::vector<MenuItem> items_;
  Rect target_rect_{};
  std::weak_ptr<View> target_view_;
  bool visible_ = false;
  std::vector<MenuItem> shown_;
};

}  // namespace plat::ui
