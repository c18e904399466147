/*
 * Shows a conversation's settings: a member grid as the table header over three rows that are
 * built once and kept. ViewDidLoad makes the grid and its wrapper view; sizeHeaderView measures
 * the grid, and it has to run before the wrapper is handed to the table. The switch setters store
 * a state and pass it to the row if there is one, so a state may come before or after the rows
 * exist. Row events reach the hooks onClickIsTopSwitch, onClickNewMessageNotificationSwitch and
 * onClickClearMessageHistory through weak references.
 */
#include "messaging/ui/screens/conversation_setting_table_view_controller.h"

#include "messaging/ui/utility/kit_format.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/application.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/window.h"

using plat::ui::Rect;

TLConversationSettingTableViewCell::TLConversationSettingTableViewCell(const Rect& frame)
    : TableViewCell(plat::ui::TableViewCellStyle::kDefault, "") {
  SetFrame(frame);
}

std::shared_ptr<TLConversationSettingTableViewCell> TLConversationSettingTableViewCell::initWithFrame(
    const Rect& frame) {
  // The subviews are made here and not in the constructor, so a cell built with the constructor
  // alone has a null label and a null swich.
  auto cell = plat::ui::View::Make<TLConversationSettingTableViewCell>(frame);
  cell->SetSelectionStyle(plat::ui::TableViewCellSelectionStyle::kNone);
  cell->label = plat::ui::Label::Create();
  cell->label->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  cell->swich = plat::ui::View::Make<plat::ui::Switch>();
  for (const plat::ui::ViewPtr& v : {plat::ui::ViewPtr(cell->label), plat::ui::ViewPtr(cell->swich)}) {
    // Left on, the autoresizing mask would become constraints of its own and conflict with the
    // ones added below.
    v->SetTranslatesAutoresizingMaskIntoConstraints(false);
    cell->AddSubview(v);
  }
  const std::map<std::string, plat::ui::ViewPtr> views = {{"_swich", cell->swich}, {"_label", cell->label}};
  using plat::ui::LayoutAttribute;
  using plat::ui::LayoutConstraint;
  using plat::ui::LayoutRelation;
  // These formats fix the sizes and the label's left edge; the label gets no width, so its text
  // decides it. Centring on the cell cannot be written in this format language, hence the separate
  // constraints that follow.
  for (const char* format : {"V:[_swich(33)]", "H:[_swich(35)]", "V:[_label(30)]", "H:|-16-[_label]"})
    cell->AddConstraints(plat::ui::ConstraintsWithVisualFormat(format, 0, {}, views));
  cell->AddConstraint(LayoutConstraint::Create(cell->swich.get(), LayoutAttribute::kCenterY, LayoutRelation::kEqual,
                                               cell.get(), LayoutAttribute::kCenterY, 1, 0));
  // The constant is added to the cell's right edge, so it is negative to move inwards: in a cell
  // 320 wide the switch ends at 300.
  cell->AddConstraint(LayoutConstraint::Create(cell->swich.get(), LayoutAttribute::kRight, LayoutRelation::kEqual,
                                               cell.get(), LayoutAttribute::kRight, 1, -20));
  cell->AddConstraint(LayoutConstraint::Create(cell->label.get(), LayoutAttribute::kCenterY, LayoutRelation::kEqual,
                                               cell.get(), LayoutAttribute::kCenterY, 1, 0));
  return cell;
}

TLConversationSettingTableViewController::~TLConversationSettingTableViewController() {
  // The token is empty if ViewDidLoad never ran, and then there is nothing to remove.
  if (orientationObserver_) plat::foundation::NotificationCenter::Default().RemoveObserver(*orientationObserver_);
}

void TLConversationSettingTableViewController::ViewDidLoad() {
  TableViewController::ViewDidLoad();
  // The notification centre keeps the block until the destructor removes it. A strong reference in
  // it would keep the screen alive, and the destructor would then never run.
  std::weak_ptr<TLConversationSettingTableViewController> weak =
      std::static_pointer_cast<TLConversationSettingTableViewController>(shared_from_this());
  orientationObserver_ = plat::foundation::NotificationCenter::Default().AddObserver(
      plat::ui::UIDeviceOrientationDidChangeNotification, nullptr, [weak](const plat::foundation::Notification&) {
        plat::dispatch::Main()->Async([weak] {
          if (auto self = weak.lock()) self->orientChange();
        });
      });
  headerView = plat::ui::View::Create();
  header = TLConversationSettingTableViewHeader::init();
  header->settingTableViewHeaderDelegate =
      std::static_pointer_cast<TLConversationSettingTableViewHeaderDelegate>(weak.lock());
  header->SetBackgroundColor(plat::ui::Color::WhiteColor());
  header->SetTranslatesAutoresizingMaskIntoConstraints(false);
  headerView->AddSubview(header);
  const std::map<std::string, plat::ui::ViewPtr> views = {{"_header", header}};
  headerView->AddConstraints(plat::ui::ConstraintsWithVisualFormat("V:|-10-[_header]|", 0, {}, views));
  headerView->AddConstraints(plat::ui::ConstraintsWithVisualFormat("H:|[_header]|", 0, {}, views));
  tableView()->SetTableFooterView(plat::ui::View::Create());
}

void TLConversationSettingTableViewController::sizeHeaderView() {
  // The content size is a result of the layout pass, so the pass is run again first: the member
  // count or the screen width may have changed since the last one.
  header->collectionViewLayout()->PrepareLayout();
  const double h = header->collectionViewLayout()->CollectionViewContentSize().height;
  headerView->SetFrame(Rect{0, 0, plat::ui::MainScreenBounds().width(), h});
}

void TLConversationSettingTableViewController::ViewWillAppear(bool animated) {
  TableViewController::ViewWillAppear(animated);
  orientChange();
}

void TLConversationSettingTableViewController::orientChange() {
  if (!headerView) return;
  sizeHeaderView();
  // The header is assigned again after its frame changed, so that the table takes up the new
  // height. headerHidden is read here, so a change to it shows at the next orientChange.
  tableView()->SetTableHeaderView(headerView);
  if (headerHidden) tableView()->SetTableHeaderView(nullptr);
}

void TLConversationSettingTableViewController::inviteRemoteUsers(
    const std::optional<std::vector<std::shared_ptr<TLUserInfo>>>& members) {
  // An empty list is not the same as null: it passes this test and leaves the grid without
  // members. Before ViewDidLoad there is no header and the call does nothing.
  if (!members || !header) return;
  // The new array is shared by the screen and the grid, so a removal in the grid shows in users
  // too, while the caller's vector keeps its entries. The user objects themselves are shared, not
  // copied.
  users = std::make_shared<TLUserInfoArray>(*members);
  header->setUsers(users);
  sizeHeaderView();
  tableView()->SetTableHeaderView(headerView);
  header->ReloadSections({0});
  header->ReloadData();
}

void TLConversationSettingTableViewController::disableDeleteMemberEvent(bool disable) {
  if (header) header->isAllowedDeleteMember = !disable;
}

void TLConversationSettingTableViewController::disableInviteMemberEvent(bool disable) {
  if (header) header->isAllowedInviteMember = !disable;
}

void TLConversationSettingTableViewController::setSwitch_isTop(bool on) {
  // Without a row the state is just stored; defaultCells copies it to the switch when it builds
  // the row.
  if (cell_isTop) cell_isTop->swich->SetOn(on);
  switch_isTop_ = on;
}

void TLConversationSettingTableViewController::setSwitch_newMessageNotify(bool on) {
  if (cell_newMessageNotify) cell_newMessageNotify->swich->SetOn(on);
  switch_newMessageNotify_ = on;
}

// Built on the first read and reused: cells made anew on every read would
// leave cell_isTop and cell_newMessageNotify pointing at rows not shown, so a
// state set later (the server's answer) would never show.
std::vector<plat::ui::TableViewCellPtr> TLConversationSettingTableViewController::defaultCells() {
  // One test stands for the three rows because they are built together; setting cell_isTop
  // elsewhere would leave the other two null.
  if (!cell_isTop) {
    std::weak_ptr<TLConversationSettingTableViewController> weak =
        std::static_pointer_cast<TLConversationSettingTableViewController>(shared_from_this());
    cell_isTop = TLConversationSettingTableViewCell::initWithFrame(Rect{});
    cell_isTop->label->SetText(tlkit::Localized("SetToTop"));
    // The screen owns the cell and the cell owns this action, so a strong reference to the screen
    // would close a cycle and neither would be freed.
    cell_isTop->swich->AddAction(
        [weak](plat::ui::Control& c, unsigned) {
          if (auto self = weak.lock()) self->onClickIsTopSwitch(static_cast<plat::ui::Switch&>(c));
        },
        plat::ui::kValueChanged);
    cell_newMessageNotify = TLConversationSettingTableViewCell::initWithFrame(Rect{});
    cell_newMessageNotify->label->SetText(tlkit::Localized("NewMsgNotification"));
    cell_newMessageNotify->swich->AddAction(
        [weak](plat::ui::Control& c, unsigned) {
          if (auto self = weak.lock()) self->onClickNewMessageNotificationSwitch(static_cast<plat::ui::Switch&>(c));
        },
        plat::ui::kValueChanged);
    cell_clear = TLConversationSettingClearMessageCell::initWithFrame(Rect{});
    cell_clear->nameLabel->SetText(tlkit::Localized("ClearRecord"));
    cell_clear->touchBtn->AddAction(
        [weak](plat::ui::Control& c, unsigned) {
          if (auto self = weak.lock()) self->onClickClearMessageHistory(static_cast<plat::ui::Button&>(c));
        },
        plat::ui::kTouchUpInside);
    // Later states come through the setters; the user's flips stay shown.
    cell_isTop->swich->SetOn(switch_isTop_);
    cell_newMessageNotify->swich->SetOn(switch_newMessageNotify_);
  }
  return {cell_isTop, cell_newMessageNotify, cell_clear};
}

long TLConversationSettingTableViewController::NumberOfRows(plat::ui::TableView&, long) {
  // The count comes from the same vector that CellForRow indexes, so a row added in defaultCells
  // needs no change here.
  return static_cast<long>(defaultCells().size());
}

plat::ui::TableViewCellPtr TLConversationSettingTableViewController::CellForRow(plat::ui::TableView&,
                                                                               const plat::ui::IndexPath& path) {
  auto cells = defaultCells();
  return path.row >= 0 && path.row < static_cast<long>(cells.size()) ? cells[path.row] : nullptr;
}
