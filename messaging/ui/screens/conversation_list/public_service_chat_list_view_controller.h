// The list of public-service conversations (types 7 and 8): an "add"
// button on the tab container's bar opens the public-service search, and
// tapping a row is left to the application's own subclass.
#pragma once

#include <memory>

#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "platform/ui/control.h"

class TLPublicServiceChatListViewController : public TLConversationListViewController {
 public:
  using TLConversationListViewController::TLConversationListViewController;

  // The base's creation (tlinit), then setup.
  template <class Screen = TLPublicServiceChatListViewController>
  static std::shared_ptr<Screen> init() {
    auto screen = TLConversationListViewController::init<Screen>();
    screen->setup();
    return screen;
  }

  void setup();
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void addPublicService(const void* sender);
  void onSelectedTableRow(int64_t /*modelType*/, const TLConversationModelPtr& /*model*/,
                          const plat::ui::IndexPath& /*path*/) override {}
};
