// The settings of one conversation: pin to top, new-message notifications
// and clearing the history, connected to the messaging client. The member
// grid of the base is hidden here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "messaging/client/model/user_objects.h"
#include "messaging/ui/screens/conversation_setting_table_view_controller.h"
#include "platform/ui/alert.h"

class TLSettingViewController : public TLConversationSettingTableViewController,
                                public plat::ui::ActionSheetDelegate {
 public:
  TLText targetId;
  uint64_t conversationType = 0;
  // Told whether the stored history was cleared; may be empty.
  std::function<void(bool)> clearHistoryCompletion;
  const std::shared_ptr<plat::ui::ActionSheet>& clearMsgHistoryActionSheet() const { return sheet_; }

  void ViewDidLoad() override;
  void setHeaderHidden(bool hidden);
  void setSwitchState();
  void backBarButtonItemClicked();
  void onClickNewMessageNotificationSwitch(plat::ui::Switch& swich) override;
  void onClickIsTopSwitch(plat::ui::Switch& swich) override;
  void onClickClearMessageHistory(plat::ui::Button& button) override;
  void ClickedButtonAtIndex(plat::ui::ActionSheet& sheet, long index) override;
  void clearHistoryMessage();

 private:
  std::weak_ptr<TLSettingViewController> weakSelf();
  std::shared_ptr<plat::ui::ActionSheet> sheet_;
};
