// The base screen of a conversation's settings: the member grid over three
// rows (set on top, new-message notification, clear history). It keeps the
// two switch states; subclasses act on the hooks.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "messaging/ui/screens/conversation_setting_parts.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/table_view.h"

class TLConversationSettingTableViewCell : public plat::ui::TableViewCell {
 public:
  explicit TLConversationSettingTableViewCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLConversationSettingTableViewCell> initWithFrame(const plat::ui::Rect& frame);
  std::shared_ptr<plat::ui::Switch> swich;
  std::shared_ptr<plat::ui::Label> label;
};

class TLConversationSettingTableViewController : public plat::ui::TableViewController,
                                                 public TLConversationSettingTableViewHeaderDelegate {
 public:
  TLConversationSettingTableViewController() = default;
  ~TLConversationSettingTableViewController() override;

  // The three rows, built once and reused (see the note in the source).
  std::vector<plat::ui::TableViewCellPtr> defaultCells();
  bool headerHidden = false;
  bool switch_isTop() const { return switch_isTop_; }
  bool switch_newMessageNotify() const { return switch_newMessageNotify_; }
  void setSwitch_isTop(bool on);
  void setSwitch_newMessageNotify(bool on);
  // The members the grid shows; the grid removes from this same array.
  TLUserInfoArrayPtr users = std::make_shared<TLUserInfoArray>();
  std::shared_ptr<TLConversationSettingTableViewHeader> header;
  plat::ui::ViewPtr headerView;
  std::shared_ptr<TLConversationSettingTableViewCell> cell_isTop;
  std::shared_ptr<TLConversationSettingTableViewCell> cell_newMessageNotify;
  std::shared_ptr<TLConversationSettingClearMessageCell> cell_clear;

  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void orientChange();
  // Null keeps the members shown.
  void inviteRemoteUsers(const std::optional<std::vector<std::shared_ptr<TLUserInfo>>>& members);
  void disableDeleteMemberEvent(bool disable);
  void disableInviteMemberEvent(bool disable);

  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  std::optional<double> HeightForRow(plat::ui::TableView&, const plat::ui::IndexPath&) override { return 44; }
  std::optional<double> HeightForHeader(plat::ui::TableView&, long) override { return 20; }
  void DidSelectRow(plat::ui::TableView&, const plat::ui::IndexPath&) override {}

  // Hooks; nothing here.
  virtual void onClickIsTopSwitch(plat::ui::Switch& /*swich*/) {}
  virtual void onClickNewMessageNotificationSwitch(plat::ui::Switch& /*swich*/) {}
  virtual void onClickClearMessageHistory(plat::ui::Button& /*button*/) {}

 private:
  void sizeHeaderView();
  bool switch_isTop_ = false;
  bool switch_newMessageNotify_ = false;
  std::optional<plat::foundation::NotificationCenter::Token> orientationObserver_;
};
