#include "messaging/ui/screens/conversation_list/public_service_chat_list_view_controller.h"

#include "messaging/client/model/message.h"
#include "messaging/ui/screens/public_service_search_view_controller.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"

using plat::ui::Rect;

void TLPublicServiceChatListViewController::setup() {
  setDisplayConversationTypes({TLConversationTypeAppPublicService, TLConversationTypePublicService});
}

void TLPublicServiceChatListViewController::ViewDidLoad() {
  TLConversationListViewController::ViewDidLoad();
  conversationListTableView->SetTableFooterView(plat::ui::View::Create());
  conversationListTableView->SetTableHeaderView(
      plat::ui::View::Create(Rect(0, 0, plat::ui::MainScreenBounds().width(), 12)));
}

void TLPublicServiceChatListViewController::ViewWillAppear(bool animated) {
  TLConversationListViewController::ViewWillAppear(animated);
  auto* tab = tabBarController();
  if (!tab) return;
  plat::ui::NavigationItem& item = tab->navigationItem();
  item.title = tlkit::Localized("OfficialAccounts");
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect(0, 0, 19, 19));
  button->SetImage(plat::ui::Image::Named("add"), plat::ui::kStateNormal);
  button->SetTintColor(plat::ui::Color::WhiteColor());
  std::weak_ptr<TLPublicServiceChatListViewController> weak =
      std::static_pointer_cast<TLPublicServiceChatListViewController>(weak_from_this().lock());
  button->AddAction(
      [weak](plat::ui::Control& sender, unsigned) {
        if (auto screen = weak.lock()) screen->addPublicService(&sender);
      },
      plat::ui::kTouchUpInside);
  item.rightBarButtonItem = plat::ui::BarButtonItem::WithCustomView(button);
}

void TLPublicServiceChatListViewController::addPublicService(const void*) {
  if (auto* nav = navigationController()) nav->PushViewController(TLPublicServiceSearchViewController::init(), true);
}
