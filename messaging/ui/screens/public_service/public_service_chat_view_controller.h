// The chat screen of one public-service account (conversation type 7 or 8):
// it shows the unread count of its display types on its back button when it
// loads and leaves by popping itself.
#pragma once

#include <memory>

#include "messaging/ui/screens/conversation_view_controller.h"

class TLPublicServiceChatViewController : public TLConversationViewController {
 public:
  TLPublicServiceChatViewController() = default;
  static std::shared_ptr<TLPublicServiceChatViewController> initWithConversationType(uint64_t conversationType,
                                                                                     const TLText& targetId);
  void ViewDidLoad() override;
  void leftBarButtonItemPressed() override;
};
