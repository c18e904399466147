// The network bar above the rows and the "connecting" title, driven by the
// client's connection status.
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cells/attributed_label.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/control.h"
#include "platform/ui/text.h"

using plat::ui::Rect;

// Both flags must hold: one permits the bar, the other says the connection is down. The height of
// 40 matches the frame given to the bar in ViewDidLoad, and ViewForHeader must test the same
// flags.
std::optional<double> TLConversationListViewController::HeightForHeader(plat::ui::TableView&, long) {
  return isShowNetworkIndicatorView && isDisplayNetworkIndicatorView ? 40.0 : 0.0;
}

std::optional<plat::ui::ViewPtr> TLConversationListViewController::ViewForHeader(plat::ui::TableView&, long) {
  if (isShowNetworkIndicatorView && isDisplayNetworkIndicatorView)
    return std::static_pointer_cast<plat::ui::View>(networkIndicatorView);
  // An optional that holds a null view, which differs from an empty optional.
  return plat::ui::ViewPtr{};
}

// Turns the connection status into the flag the header methods read. Callers that will load the
// list anyway pass false to skip the extra reload.
void TLConversationListViewController::updateNetworkIndicator(bool reload) {
  const TLConnectionStatus status = TLIMClient::sharedTLIMClient().getConnectionStatus();
  // An attempt in progress leaves the bar as it was, shown or hidden, until the outcome is known.
  if (status == TLConnectionStatusConnecting) return;
  if (status == TLConnectionStatusUnknown || status == TLConnectionStatusNetworkUnavailable ||
      status == TLConnectionStatusUnconnected) {
    isDisplayNetworkIndicatorView = true;
  } else {
    if (networkIndicatorView) networkIndicatorView->RemoveFromSuperview();
    isDisplayNetworkIndicatorView = false;
  }
  if (reload && conversationListTableView) conversationListTableView->ReloadData();
}

void TLConversationListViewController::onConnectionStatusChangedNotification(const plat::foundation::Notification&) {
  std::weak_ptr<TLConversationListViewController> weak =
      std::static_pointer_cast<TLConversationListViewController>(weak_from_this().lock());
  // The views are touched only on the main queue, and the status is read there again rather than
  // taken from the notification.
  plat::dispatch::Main()->Async([weak] {
    auto screen = weak.lock();
    if (!screen) return;
    screen->updateConnectionStatusView();
    screen->updateNetworkIndicator(true);
  });
}

void TLConversationListViewController::updateConnectionStatusView() {
  // A collection screen leaves the title alone, as does a list with the title status switched off.
  if (isEnteredToCollectionViewController || !showConnectingStatusOnNavigatorBar) return;
  if (TLIMClient::sharedTLIMClient().getConnectionStatus() == TLConnectionStatusConnecting) showConnectingView();
  else hideConnectingView();
  updateConnectionStatusOnNavigatorBar();
}

plat::ui::NavigationItem* TLConversationListViewController::statusNavigationItem() {
  // Inside a tab bar controller the title shown is the tab's, so that item is changed instead of
  // this screen's own.
  if (auto* tab = tabBarController()) return &tab->navigationItem();
  return &navigationItem();
}

void TLConversationListViewController::showConnectingView() {
  plat::ui::NavigationItem* item = statusNavigationItem();
  if (!item) return;
  auto connecting = connectionStatusView();
  // Without this check a second call would save the connecting view as the title to restore, and
  // the real title would be lost.
  if (item->titleView == connecting) return;
  navigationTitleView = item->titleView;
  item->titleView = connecting;
}

void TLConversationListViewController::hideConnectingView() {
  if (plat::ui::NavigationItem* item = statusNavigationItem()) {
    // Restores the saved title only while the connecting view is still in place. Otherwise someone
    // has set another title, and that one is remembered.
    if (connectionStatusView_ && item->titleView == connectionStatusView_) item->titleView = navigationTitleView;
    else navigationTitleView = item->titleView;
  }
  setNavigationItemTitleView();
}

// Built once and kept, because showing and hiding compare the title with this very object.
plat::ui::ViewPtr TLConversationListViewController::connectionStatusView() {
  if (connectionStatusView_) return connectionStatusView_;
  auto container = plat::ui::View::Create(Rect(0, 0, 200, 44));
  auto spinner = plat::ui::View::Make<plat::ui::ActivityIndicator>();
  spinner->StartAnimating();
  container->AddSubview(spinner);

  const std::string text = tlkit::Localized("Connecting...");
  const plat::ui::Font font = plat::ui::Font::SystemFont(16);
  plat::ui::Size size{0, 0};
  // Empty text is not measured and keeps a zero size.
  if (!text.empty()) {
    if (TLSystemVersionBelow(7)) {
      size = plat::ui::SizeWithFont(text, font, {200, 2000}, plat::ui::LineBreakMode::kTruncateTail);
    } else {
      plat::ui::TextAttributes attributes;
      attributes.font = font;
      size = plat::ui::BoundingRectWithSize(text, {200, 2000}, 35, attributes).size;
    }
  }
  const plat::ui::Size sw = spinner->frame().size;
  const double x = (200 - (size.width + sw.width + 3)) / 2;
  // Centred vertically in the 44 high container: a spinner 20 high sits at (44 - 20) / 2 = 12.
  spinner->SetFrame(Rect(x, (44 - sw.height) / 2, sw.width, sw.height));
  auto label = plat::ui::View::Make<plat::ui::Label>(
      Rect(x + sw.width + 14, (44 - size.height) / 2, size.width, size.height));
  label->SetFont(font);
  label->SetTextColor(plat::ui::Color::WhiteColor());
  label->SetText(text);
  container->AddSubview(label);
  connectionStatusView_ = container;
  return connectionStatusView_;
}
