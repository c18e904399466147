/*
 * Sets up a conversation screen for one account, refreshes the unread count once its view has
 * loaded and pops the screen when the left bar button is pressed. Both overrides run the base
 * class's step first.
 */
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"

#include "platform/ui/controller.h"

std::shared_ptr<TLPublicServiceChatViewController> TLPublicServiceChatViewController::initWithConversationType(
    uint64_t conversationType, const TLText& targetId) {
  auto screen = std::make_shared<TLPublicServiceChatViewController>();
  screen->conversationType = conversationType;
  screen->targetId = targetId;
  screen->registerNotification();
  return screen;
}

void TLPublicServiceChatViewController::ViewDidLoad() {
  TLConversationViewController::ViewDidLoad();
  notifyUpdateUnreadMessageCount();
}

void TLPublicServiceChatViewController::leftBarButtonItemPressed() {
  TLConversationViewController::leftBarButtonItemPressed();
  // Outside a navigation controller only the base class's handling takes place.
  if (auto* nav = navigationController()) nav->PopViewController(true);
}
