/*
 * Adds a title and a custom back button to the kit's chat screen. The factory stores the
 * conversation, the opener sets the module and title, and loading the view then builds the button,
 * whose tap refreshes the script's list and dismisses the screen.
 */
#include "app/ChatViewController.h"

#include "app/IMManager.h"
#include "platform/ui/image.h"

namespace hejudao {

std::shared_ptr<ChatViewController> ChatViewController::initWithConversationType(uint64_t conversationType,
                                                                                 const TLText& targetId) {
  auto screen = std::make_shared<ChatViewController>();
  screen->conversationType = conversationType;
  screen->targetId = targetId;
  return screen;
}

void ChatViewController::ViewDidLoad() {
  TLConversationViewController::ViewDidLoad();
  navigationItem().title = title();
  backButton_ = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, plat::ui::Rect(0, 0, 20, 20));
  backButton_->SetImage(plat::ui::Image::Named(kChatBackImage), plat::ui::kStateNormal);
  // The screen owns the button and the button owns its action, so a strong capture would form a
  // cycle and the screen would never be freed.
  std::weak_ptr<ChatViewController> weak = std::static_pointer_cast<ChatViewController>(shared_from_this());
  backButton_->AddAction(
      [weak](auto&&...) {
        if (auto self = weak.lock()) self->closeChat();
      },
      plat::ui::kTouchUpInside);
  navigationItem().leftBarButtonItem = plat::ui::BarButtonItem::WithCustomView(backButton_);
}

void ChatViewController::closeChat() {
  // Without a module the refresh is skipped, but the screen still closes.
  if (manage) manage->syncChatList();
  DismissViewController(true);
}

}  // namespace hejudao
