// The chat screen the messaging module opens: the kit's chat screen with a
// title and a back button that refreshes the script's list and closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/ui/screens/conversation_view_controller.h"
#include "platform/ui/control.h"

namespace hejudao {

class IMManager;

inline constexpr char kChatBackImage[] = "icon_back_2.png";

class ChatViewController : public TLConversationViewController {
 public:
  static std::shared_ptr<ChatViewController> initWithConversationType(uint64_t conversationType,
                                                                      const TLText& targetId);

  // The module that opened the screen; kept alive while the screen lives.
  std::shared_ptr<IMManager> manage;

  void ViewDidLoad() override;
  void DidReceiveMemoryWarning() override { TLConversationViewController::DidReceiveMemoryWarning(); }

  // Refreshes the script's list through the module, then dismisses, animated.
  void closeChat();
  // The left bar button (null before the view loads).
  std::shared_ptr<plat::ui::Button> backButton() const { return backButton_; }

 private:
  std::shared_ptr<plat::ui::Button> backButton_;
};

}  // namespace hejudao
