// The chat input's text view: a text view whose edit menu can be switched
// off while the chat screen shows a message's own menu.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/text_view.h"

class TLTextView : public plat::ui::TextView {
 public:
  explicit TLTextView(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLTextView> Create(const plat::ui::Rect& frame = plat::ui::Rect{});

  bool disableActionMenu = false;

  // None while disableActionMenu; otherwise the shared menu's custom items
  // are cleared first, then the text view answers.
  bool CanPerformAction(const std::string& action, const void* sender) const override;
  // A touch clears disableActionMenu and goes no further.
  void TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
};
