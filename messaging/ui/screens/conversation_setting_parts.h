// Pieces of the conversation settings screen: the member grid over the rows
// and the clear-history row. The grid shows one item per member plus the add
// and delete items when allowed.
#pragma once

#include <memory>
#include <vector>

#include "messaging/client/model/user_objects.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

class TLConversationSettingTableViewHeader;
class TLConversationSettingTableViewHeaderDelegate {
 public:
  virtual ~TLConversationSettingTableViewHeaderDelegate() = default;
  virtual void settingTableViewHeader(TLConversationSettingTableViewHeader& /*header*/,
                                      const plat::ui::IndexPath& /*indexPathOfSelectedItem*/,
                                      const std::vector<std::shared_ptr<TLUserInfo>>& /*allTheSeletedUsers*/) {}
  virtual void deleteTipButtonClicked(const plat::ui::IndexPath& /*path*/) {}
  virtual void didTipHeaderClicked(const std::string& /*userId*/) {}
};

class TLConversationSettingTableViewHeader : public plat::ui::CollectionView,
                                             public plat::ui::CollectionViewDataSource {
 public:
  TLConversationSettingTableViewHeader();
  // At the main screen's width, 120 high, a vertical flow layout, no
  // scrolling, inviting allowed.
  static std::shared_ptr<TLConversationSettingTableViewHeader> init();
  std::vector<std::shared_ptr<TLUserInfo>> users;
  bool isAllowedDeleteMember = false;
  bool isAllowedInviteMember = true;
  std::weak_ptr<TLConversationSettingTableViewHeaderDelegate> settingTableViewHeaderDelegate;

  using plat::ui::CollectionView::NumberOfItems;
  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
};

class TLConversationSettingClearMessageCell : public plat::ui::TableViewCell {
 public:
  explicit TLConversationSettingClearMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLConversationSettingClearMessageCell> initWithFrame(const plat::ui::Rect& frame);
  std::shared_ptr<plat::ui::Label> nameLabel;
  plat::ui::ButtonPtr touchBtn;
};
