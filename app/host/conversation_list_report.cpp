// The run's conversation list: presented over the window's root once the
// bundle's chat is done, written to "conversation_list.png", each row
// printed ("conversation list row TITLE UNREAD KIND"), then dismissed.
#include <memory>
#include <string>

#include "app/host/host_support.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

namespace hejudao_host {

namespace {
// How long the list has to load and draw before it is written.
constexpr int64_t kListSettleMs = 1000;
}  // namespace

void ShowConversationList() {
  auto window = plat::ui::Application::Shared().keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  if (!root) {
    Print("conversation list: no window");
    return;
  }
  if (root->presentedViewController()) root->DismissViewController(false);
  auto list = TLConversationListViewController::initWithDisplayConversationTypes(
      {TLConversationTypePrivate, TLConversationTypeDiscussion, TLConversationTypeGroup,
       TLConversationTypeCustomerService, TLConversationTypeSystem},
      {});
  list->navigationItem().title = "会话";
  root->PresentViewController(plat::ui::NavigationController::Create(list), false);
  plat::dispatch::After(kListSettleMs, plat::dispatch::Main(), [list] {
    TLIM::sharedTLIM().conversationListRefreshQueue()->Sync([] {});
    plat::dispatch::Main()->Async([list] {
      auto& table = *list->conversationListTableView;
      table.LayoutIfNeeded();
      Print("conversation list rows " + std::to_string(list->conversationListDataSource.size()));
      for (long i = 0; i < static_cast<long>(list->conversationListDataSource.size()); ++i) {
        const auto& m = *list->conversationListDataSource[i];
        // The title the row shows (the cell writes it back); the target id
        // for rows no cell has drawn.
        const std::string title = m.conversationTitle.empty() ? m.targetId : m.conversationTitle;
        Print("conversation list row " + title + " " + std::to_string(m.unreadMessageCount) + " " +
              std::to_string(m.conversationModelType));
      }
      Snapshot("conversation_list.png");
      list->navigationController()->DismissViewController(false);
    });
  });
}

}  // namespace hejudao_host
