/*
 * Connects the switches and the clear button of a conversation's settings to the messaging client.
 * conversationType and targetId name the conversation and must be set before the view loads,
 * because loading already asks the client for the switch states. The notification status is read
 * and changed asynchronously, and its answers reach the screen through a weak pointer on the main
 * queue. Pinning and clearing return their outcome at once. When the client refuses a switch
 * change, the switch goes back to its earlier position.
 */
#include "messaging/ui/screens/settings/setting_view_controller.h"

#include "messaging/client/im/im_client.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/ui/image_view.h"

using plat::ui::Rect;

// Works only while a shared_ptr owns the screen; otherwise shared_from_this throws.
std::weak_ptr<TLSettingViewController> TLSettingViewController::weakSelf() {
  return std::static_pointer_cast<TLSettingViewController>(shared_from_this());
}

void TLSettingViewController::ViewDidLoad() {
  TLConversationSettingTableViewController::ViewDidLoad();
  setHeaderHidden(true);
  setSwitchState();
  if (auto* nav = navigationController()) nav->navigationBar().SetTintColor(plat::ui::Color::WhiteColor());
  navigationItem().title = tlkit::Localized("Setting");

  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect{0, 6, 87, 23});
  auto icon = plat::ui::ImageView::Create(plat::ui::Image::Named("navigator_btn_back"));
  icon->SetFrame(Rect{-10, 0, 22, 22});
  button->AddSubview(icon);
  auto label = plat::ui::Label::Create(Rect{12, 0, 85, 22});
  label->SetText(tlkit::Localized("Back"));
  label->SetFont(plat::ui::Font::SystemFont(15));
  label->SetBackgroundColor(plat::ui::Color::Clear());
  label->SetTextColor(plat::ui::Color::WhiteColor());
  button->AddSubview(label);
  auto weak = weakSelf();
  // The button ends up in this screen's own navigation item, so a strong capture would form a
  // cycle and keep the screen alive after it is popped.
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->backBarButtonItemClicked();
      },
      plat::ui::kTouchUpInside);
  navigationItem().leftBarButtonItem = plat::ui::BarButtonItem::WithCustomView(button);
}

void TLSettingViewController::setHeaderHidden(bool hidden) {
  headerHidden = hidden;
  orientChange();
}

void TLSettingViewController::backBarButtonItemClicked() {
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

void TLSettingViewController::setSwitchState() {
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(conversationType);
  auto weak = weakSelf();
  client.getConversationNotificationStatus(
      type, targetId,
      [weak](int status) {
        plat::dispatch::Main()->Async([weak, status] {
          // Status 1 means notifications are on; other values turn the switch off.
          if (auto self = weak.lock()) self->setSwitch_newMessageNotify(status == 1);
        });
      },
      [](int32_t) {});
  auto conversation = client.getConversation(type, targetId);
  // A conversation without a record has nothing pinned, so a null result shows the switch as off.
  setSwitch_isTop(conversation && conversation->isTop);
}

void TLSettingViewController::onClickNewMessageNotificationSwitch(plat::ui::Switch& swich) {
  const bool on = swich.on();
  auto weak = weakSelf();
  // The flag passed is the opposite of the switch, because the client is told whether to block:
  // switching off (on is false) sends true.
  TLIMClient::sharedTLIMClient().setConversationNotificationStatus(
      static_cast<TLConversationType>(conversationType), targetId, !on,
      [weak](int status) {
        plat::dispatch::Main()->Async([weak, status] {
          if (auto self = weak.lock()) self->setSwitch_newMessageNotify(status == 1);
        });
      },
      // A refused change is not in force: the switch goes back to where it
      // was before the tap.
      [weak, on](int32_t) {
        plat::dispatch::Main()->Async([weak, on] {
          if (auto self = weak.lock()) self->setSwitch_newMessageNotify(!on);
        });
      });
}

void TLSettingViewController::onClickIsTopSwitch(plat::ui::Switch& swich) {
  const bool on = swich.on();
  // The answer is immediate, so a refusal can be undone here without a callback.
  if (!TLIMClient::sharedTLIMClient().setConversationToTop(static_cast<TLConversationType>(conversationType), targetId,
                                                            on))
    setSwitch_isTop(!on);
}

void TLSettingViewController::onClickClearMessageHistory(plat::ui::Button&) {
  // Kept in a member so that clearMsgHistoryActionSheet can hand it out after this method returns.
  sheet_ = plat::ui::View::Make<plat::ui::ActionSheet>(
      tlkit::Localized("IsDeleteHistoryMsg"), std::static_pointer_cast<plat::ui::ActionSheetDelegate>(weakSelf().lock()),
      tlkit::Localized("Cancel"), tlkit::Localized("OK"));
  sheet_->ShowInView(*view());
}

void TLSettingViewController::ClickedButtonAtIndex(plat::ui::ActionSheet&, long index) {
  // Index 0 is the OK button; the cancel button has another index and changes nothing.
  if (index == 0) clearHistoryMessage();
}

void TLSettingViewController::clearHistoryMessage() {
  const bool cleared = TLIMClient::sharedTLIMClient().clearMessages(static_cast<TLConversationType>(conversationType),
                                                                    targetId);
  // The caller hears of failure as well as success. Calling an empty std::function would throw,
  // hence the check.
  if (clearHistoryCompletion) clearHistoryCompletion(cleared);
}
