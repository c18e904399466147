// Pieces of the conversation settings screen: the member grid over the rows
// and the clear-history row. The grid shows one item per member, then the
// add item and, when deleting is allowed, the delete item; it edits only its
// own member array (the owner's, when the owner hands its array in).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/client/model/user_objects.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/url_image_view.h"

using TLUserInfoArray = std::vector<std::shared_ptr<TLUserInfo>>;
using TLUserInfoArrayPtr = std::shared_ptr<TLUserInfoArray>;

class TLConversationSettingTableViewHeader;
class TLConversationSettingTableViewHeaderItem;

class TLConversationSettingTableViewHeaderDelegate {
 public:
  virtual ~TLConversationSettingTableViewHeaderDelegate() = default;
  virtual void settingTableViewHeader(TLConversationSettingTableViewHeader& /*header*/,
                                      const plat::ui::IndexPath& /*indexPathOfSelectedItem*/,
                                      const TLUserInfoArrayPtr& /*allTheSeletedUsers*/) {}
  virtual void deleteTipButtonClicked(const plat::ui::IndexPath& /*path*/) {}
  virtual void didTipHeaderClicked(const std::string& /*userId*/) {}
};

class TLConversationSettingTableViewHeaderItemDelegate {
 public:
  virtual ~TLConversationSettingTableViewHeaderItemDelegate() = default;
  virtual void deleteTipButtonClicked(TLConversationSettingTableViewHeaderItem& item) = 0;
};

class TLConversationSettingTableViewHeaderItem : public plat::ui::CollectionViewCell {
 public:
  explicit TLConversationSettingTableViewHeaderItem(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLConversationSettingTableViewHeaderItem> initWithFrame(const plat::ui::Rect& frame);
  std::shared_ptr<plat::ui::URLImageView> ivAva;
  std::shared_ptr<plat::ui::Label> titleLabel;
  plat::ui::ButtonPtr btnImg;
  std::string userId;
  std::weak_ptr<TLConversationSettingTableViewHeaderItemDelegate> delegate;
  void deleteItem();

  // One of each kind for the item's life: a reused item never gathers a
  // second recogniser; the grid turns them on only where they apply.
  std::shared_ptr<plat::ui::LongPressGestureRecognizer> longPress;
  std::shared_ptr<plat::ui::TapGestureRecognizer> tap;

 private:
  void build();
};

class TLConversationSettingTableViewHeader : public plat::ui::CollectionView,
                                             public plat::ui::CollectionViewDataSource,
                                             public plat::ui::CollectionViewDelegate,
                                             public TLConversationSettingTableViewHeaderItemDelegate {
 public:
  TLConversationSettingTableViewHeader();
  // At the main screen's width, 120 high, a vertical flow layout, no
  // scrolling, inviting allowed.
  static std::shared_ptr<TLConversationSettingTableViewHeader> init();

  // Made empty on first read; the setter keeps the array it is given, so an
  // owner sees the removals in its own array.
  const TLUserInfoArrayPtr& users();
  void setUsers(TLUserInfoArrayPtr users) { users_ = std::move(users); }
  bool showDeleteTip = false;
  bool isAllowedDeleteMember = false;
  bool isAllowedInviteMember = true;
  std::weak_ptr<TLConversationSettingTableViewHeaderDelegate> settingTableViewHeaderDelegate;

  using plat::ui::CollectionView::NumberOfItems;
  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  using plat::ui::CollectionView::CellForItem;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
  std::optional<plat::ui::Size> SizeForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
  std::optional<plat::ui::EdgeInsets> InsetForSection(plat::ui::CollectionView& view, long section) override;
  void DidSelectItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;

  void showDeleteTipGesture();
  void hidesDeleteTip(TLConversationSettingTableViewHeaderItem& item);
  void deleteTipButtonClicked(TLConversationSettingTableViewHeaderItem& item) override;

 private:
  TLUserInfoArrayPtr users_;
};

class TLConversationSettingClearMessageCell : public plat::ui::TableViewCell {
 public:
  explicit TLConversationSettingClearMessageCell(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLConversationSettingClearMessageCell> initWithFrame(const plat::ui::Rect& frame);
  std::shared_ptr<plat::ui::Label> nameLabel;
  plat::ui::ButtonPtr touchBtn;
};
