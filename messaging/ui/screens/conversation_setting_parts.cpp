#include "messaging/ui/screens/conversation_setting_parts.h"

#include "platform/ui/window.h"

namespace {
constexpr char kMemberCell[] = "TLConversationSettingMemberCell";
}

TLConversationSettingTableViewHeader::TLConversationSettingTableViewHeader()
    : CollectionView(plat::ui::Rect{0, 0, plat::ui::MainScreenBounds().width(), 120},
                     std::make_shared<plat::ui::CollectionViewFlowLayout>()) {}

std::shared_ptr<TLConversationSettingTableViewHeader> TLConversationSettingTableViewHeader::init() {
  auto header = plat::ui::View::Make<TLConversationSettingTableViewHeader>();
  header->SetScrollEnabled(false);
  header->RegisterCell(kMemberCell, [] { return plat::ui::View::Make<plat::ui::CollectionViewCell>(); });
  header->SetDataSource(std::static_pointer_cast<plat::ui::CollectionViewDataSource>(header));
  return header;
}

long TLConversationSettingTableViewHeader::NumberOfItems(plat::ui::CollectionView&, long) {
  return static_cast<long>(users.size()) + (isAllowedInviteMember ? 1 : 0) + (isAllowedDeleteMember ? 1 : 0);
}

plat::ui::CollectionViewCellPtr TLConversationSettingTableViewHeader::CellForItem(plat::ui::CollectionView&,
                                                                                const plat::ui::IndexPath& path) {
  return DequeueReusableCell(kMemberCell, path);
}

TLConversationSettingClearMessageCell::TLConversationSettingClearMessageCell(const plat::ui::Rect& frame)
    : TableViewCell(plat::ui::TableViewCellStyle::kDefault, "") {
  SetFrame(frame);
  nameLabel = plat::ui::Label::Create(plat::ui::Rect{16, 7, 200, 30});
  nameLabel->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  touchBtn = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, plat::ui::Rect{0, 0, frame.width(), 44});
  touchBtn->SetAutoresizingMask(plat::ui::kFlexibleWidth);
  contentView()->AddSubview(nameLabel);
  contentView()->AddSubview(touchBtn);
}

std::shared_ptr<TLConversationSettingClearMessageCell> TLConversationSettingClearMessageCell::initWithFrame(
    const plat::ui::Rect& frame) {
  return plat::ui::View::Make<TLConversationSettingClearMessageCell>(frame);
}
