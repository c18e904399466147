/*
 * Builds parts of a conversation's settings page: a grid of member portraits with optional add and
 * delete tiles, and a row made of a label under a full-size button. The grid is its own data
 * source and delegate, and fills reused items from a member array it may share with its owner. A
 * long press turns on delete mode, in which member items show a delete badge. A badge tap travels
 * from the item through its weak delegate to the grid, which removes the member and then tells the
 * outer delegate. A tap on a member item ends delete mode or, when that is off, reports the
 * member. Create these views through their static factories, which add the subviews and wiring
 * that the constructors leave out.
 */
#include "messaging/ui/screens/conversation_setting_parts.h"

#include "messaging/client/im/im_client.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/alert.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/window.h"

using plat::ui::Rect;

namespace {
// Registration and dequeueing both use this name and must agree on it.
constexpr char kItemIdentifier[] = "TLConversationSettingTableViewHeaderItem";
constexpr double kPressSeconds = 0.28;

std::shared_ptr<plat::ui::Image> KitImage(const std::string& name) {
  return TLKitUtility::imageNamed(name, "Teluma.bundle");
}
}  // namespace

TLConversationSettingTableViewHeaderItem::TLConversationSettingTableViewHeaderItem(const Rect& frame)
    : CollectionViewCell(frame) {}

std::shared_ptr<TLConversationSettingTableViewHeaderItem> TLConversationSettingTableViewHeaderItem::initWithFrame(
    const Rect& frame) {
  auto item = plat::ui::View::Make<TLConversationSettingTableViewHeaderItem>(frame);
  // Runs after construction because build takes a weak pointer to the item, which would be empty
  // inside the constructor.
  item->build();
  return item;
}

void TLConversationSettingTableViewHeaderItem::build() {
  auto content = contentView();
  auto myView = plat::ui::View::Create();
  // Otherwise constraints derived from the view's frame would compete with the ones added below.
  myView->SetTranslatesAutoresizingMaskIntoConstraints(false);
  content->AddSubview(myView);
  // The keys are the names used in the format strings; a renamed key needs the same change there.
  const std::map<std::string, plat::ui::ViewPtr> outer = {{"myView", myView}, {"tempContentView", content}};
  for (const char* format : {"H:|[myView(==tempContentView)]|", "V:|[myView(==tempContentView)]|"})
    content->AddConstraints(plat::ui::ConstraintsWithVisualFormat(format, 0, {}, outer));

  ivAva = plat::ui::View::Make<plat::ui::URLImageView>();
  // Needed for the corner radius to cut the image as well as the background.
  ivAva->SetClipsToBounds(true);
  ivAva->layer().SetCornerRadius(6);
  ivAva->SetImage(KitImage("default_portrait_msg"));
  ivAva->SetBackgroundColor(plat::ui::Color::Gray());
  titleLabel = plat::ui::Label::Create();
  titleLabel->SetTextColor(plat::ui::Color::DarkGray());
  titleLabel->SetFont(plat::ui::Font::SystemFont(12));
  titleLabel->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  btnImg = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  btnImg->SetHidden(true);
  btnImg->SetImage(KitImage("delete_member_tip"), plat::ui::kStateNormal);
  // The item owns the button and the button owns this action, so a strong capture would keep the
  // item alive for good.
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  btnImg->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) static_cast<TLConversationSettingTableViewHeaderItem*>(self.get())->deleteItem();
      },
      plat::ui::kTouchUpInside);
  // The badge is added last so that it lies over the portrait and receives the taps there.
  for (const plat::ui::ViewPtr& v : {plat::ui::ViewPtr(ivAva), plat::ui::ViewPtr(titleLabel), plat::ui::ViewPtr(btnImg)}) {
    v->SetTranslatesAutoresizingMaskIntoConstraints(false);
    myView->AddSubview(v);
  }
  const std::map<std::string, plat::ui::ViewPtr> views = {
      {"_ivAva", ivAva}, {"_titleLabel", titleLabel}, {"_btnImg", btnImg}};
  // Portrait and label span the full width, one above the other, and the 20 x 20 badge sits in the
  // top left corner over the portrait.
  for (const char* format : {"H:|[_ivAva]|", "H:|[_titleLabel]|", "V:|[_ivAva(56)]-5-[_titleLabel(==15)]|",
                             "H:|[_btnImg(20)]", "V:|[_btnImg(20)]"})
    content->AddConstraints(plat::ui::ConstraintsWithVisualFormat(format, 0, {}, views));
}

// Extra tiles have no delegate, and a header that is gone leaves an expired one; in both cases
// nothing happens.
void TLConversationSettingTableViewHeaderItem::deleteItem() {
  if (auto d = delegate.lock()) d->deleteTipButtonClicked(*this);
}

// The width is read from the screen once, at construction; the height is fixed at 120.
TLConversationSettingTableViewHeader::TLConversationSettingTableViewHeader()
    : CollectionView(Rect{0, 0, plat::ui::MainScreenBounds().width(), 120},
                     std::make_shared<plat::ui::CollectionViewFlowLayout>()) {}

std::shared_ptr<TLConversationSettingTableViewHeader> TLConversationSettingTableViewHeader::init() {
  auto header = plat::ui::View::Make<TLConversationSettingTableViewHeader>();
  header->SetScrollEnabled(false);
  header->RegisterCell(kItemIdentifier, [] { return TLConversationSettingTableViewHeaderItem::initWithFrame(Rect{}); });
  header->SetDataSource(std::static_pointer_cast<plat::ui::CollectionViewDataSource>(header));
  header->SetCollectionDelegate(std::static_pointer_cast<plat::ui::CollectionViewDelegate>(header));
  // With inviting allowed from the start, a header without members still shows the add tile.
  header->isAllowedInviteMember = true;
  return header;
}

// Creates the array on first use, so callers never get null. Whoever keeps the returned pointer
// shares the array and sees members removed here.
const TLUserInfoArrayPtr& TLConversationSettingTableViewHeader::users() {
  if (!users_) users_ = std::make_shared<TLUserInfoArray>();
  return users_;
}

long TLConversationSettingTableViewHeader::NumberOfItems(plat::ui::CollectionView&, long) {
  const long n = static_cast<long>(users()->size());
  // Allowing deletion brings both extra tiles, whatever isAllowedInviteMember says. Three members
  // give 5 items with deletion, 4 with inviting only and 3 with neither.
  if (isAllowedDeleteMember) return n + 2;
  return isAllowedInviteMember ? n + 1 : n;
}

plat::ui::CollectionViewCellPtr TLConversationSettingTableViewHeader::CellForItem(plat::ui::CollectionView&,
                                                                                const plat::ui::IndexPath& path) {
  auto item = std::static_pointer_cast<TLConversationSettingTableViewHeaderItem>(
      DequeueReusableCell(kItemIdentifier, path));
  // Items are reused, so the recognizers are made only once; adding them on every pass would make
  // one gesture fire several times.
  if (!item->longPress) {
    std::weak_ptr<plat::ui::View> weakSelf = weak_from_this();
    std::weak_ptr<plat::ui::View> weakItem = item;
    item->longPress = plat::ui::LongPressGestureRecognizer::Create([weakSelf](plat::ui::GestureRecognizer& r) {
      auto self = weakSelf.lock();
      // A long press reports further states as the finger moves and lifts; only the first one may
      // start delete mode.
      if (self && r.state() == plat::ui::GestureRecognizerState::kBegan)
        static_cast<TLConversationSettingTableViewHeader*>(self.get())->showDeleteTipGesture();
    });
    item->longPress->SetMinimumPressDuration(kPressSeconds);
    item->AddGestureRecognizer(item->longPress);
    item->tap = plat::ui::TapGestureRecognizer::Create([weakSelf, weakItem](plat::ui::GestureRecognizer&) {
      auto self = weakSelf.lock();
      auto it = weakItem.lock();
      if (self && it)
        static_cast<TLConversationSettingTableViewHeader*>(self.get())
            ->hidesDeleteTip(static_cast<TLConversationSettingTableViewHeaderItem&>(*it));
    });
    item->AddGestureRecognizer(item->tap);
  }
  const auto& members = *users();
  const long n = static_cast<long>(members.size());
  // Members come first: with three of them, rows 0 to 2 are members, row 3 is the add tile and row
  // 4 the delete tile.
  if (path.row < n) {
    const auto& u = members[static_cast<size_t>(path.row)];
    // A null entry in the array still gets an item, with the default portrait, no name and an
    // empty userId.
    item->ivAva->SetImageWithURL(u ? u->portraitUri.value_or("") : "", KitImage("default_portrait_msg"));
    item->titleLabel->SetText(u ? u->name() : "");
    item->userId = u ? u->userId.value_or("") : "";
    item->btnImg->SetHidden(!showDeleteTip);
    item->delegate = std::static_pointer_cast<TLConversationSettingTableViewHeaderItemDelegate>(
        std::static_pointer_cast<TLConversationSettingTableViewHeader>(shared_from_this()));
    // The item may have served as an extra tile before, with its gestures switched off.
    item->longPress->SetEnabled(true);
    item->tap->SetEnabled(true);
    return item;
  }
  // From here on the item is an extra tile, and whatever it kept from use as a member has to be
  // cleared.
  item->btnImg->SetHidden(true);
  item->titleLabel->SetText("");
  item->userId.clear();
  item->delegate.reset();
  // A portrait still loading from the item's earlier use could otherwise arrive later and replace
  // the tile's picture.
  item->ivAva->CancelLoad();
  // Left on, a tap here would end delete mode or report an empty userId through hidesDeleteTip.
  item->tap->SetEnabled(false);
  // The delete item starts delete mode too; the add item does nothing here.
  item->longPress->SetEnabled(path.row > n);
  item->ivAva->SetImage(KitImage(path.row > n ? "delete_members" : "add_members"));
  return item;
}

std::optional<plat::ui::Size> TLConversationSettingTableViewHeader::SizeForItem(plat::ui::CollectionView&,
                                                                             const plat::ui::IndexPath&) {
  // Matches the item's constraints: 56 for the portrait, 5 for the gap and 15 for the label make
  // 76.
  return plat::ui::Size{56, 76};
}

std::optional<plat::ui::EdgeInsets> TLConversationSettingTableViewHeader::InsetForSection(plat::ui::CollectionView&,
                                                                                       long) {
  // The spacing is set as a side effect of being asked for the insets; a layout of another kind
  // keeps its own.
  if (auto flow = std::dynamic_pointer_cast<plat::ui::CollectionViewFlowLayout>(collectionViewLayout())) {
    flow->minimumInteritemSpacing = 5;
    flow->minimumLineSpacing = 5;
  }
  return plat::ui::EdgeInsets{10, 10, 10, 10};
}

void TLConversationSettingTableViewHeader::DidSelectItem(plat::ui::CollectionView&, const plat::ui::IndexPath& path) {
  // The path can also point at an extra tile. With three members, row 3 is add and row 4 delete,
  // so the receiver must compare the row with the array's size before indexing.
  if (auto d = settingTableViewHeaderDelegate.lock()) d->settingTableViewHeader(*this, path, users());
}

// Ignored unless deletion is allowed. The reload makes CellForItem run again, and that is where
// the badges become visible.
void TLConversationSettingTableViewHeader::showDeleteTipGesture() {
  if (!isAllowedDeleteMember) return;
  showDeleteTip = true;
  ReloadData();
}

// In delete mode the first tap only leaves the mode, whichever member it hits; a member is
// reported only by a tap outside it.
void TLConversationSettingTableViewHeader::hidesDeleteTip(TLConversationSettingTableViewHeaderItem& item) {
  if (showDeleteTip) {
    showDeleteTip = false;
    ReloadData();
    return;
  }
  if (auto d = settingTableViewHeaderDelegate.lock()) d->didTipHeaderClicked(item.userId);
}

void TLConversationSettingTableViewHeader::deleteTipButtonClicked(TLConversationSettingTableViewHeaderItem& item) {
  // An item no longer shown (or shown as an extra item) names no member.
  const std::optional<plat::ui::IndexPath> path = IndexPathForCell(&item);
  auto& members = *users();
  // With three members, rows 3 and 4 are extra tiles and end here.
  if (!path || path->row < 0 || path->row >= static_cast<long>(members.size())) return;
  const auto u = members[static_cast<size_t>(path->row)];
  auto me = TLIMClient::sharedTLIMClient().currentUserInfo();
  // Removing oneself is refused with an alert, and the array stays as it is. The comparison needs
  // both users, so it is skipped when the entry or the signed-in user is null.
  if (u && me && u->userId == me->userId) {
    plat::ui::AlertView::Create("", tlkit::Localized("CanNotRemoveSelf"), {}, tlkit::Localized("OK"))->Show();
    return;
  }
  // The array shrinks before the grid is told, because the grid's item count comes from it: with
  // deletion allowed, three members becoming two takes the count from 5 to 4, in step with the one
  // item deleted.
  members.erase(members.begin() + path->row);
  DeleteItems({*path});
  if (auto d = settingTableViewHeaderDelegate.lock()) {
    // The path is the row from before the removal; in users() that place now holds the next
    // member, or none if the last was removed.
    d->deleteTipButtonClicked(*path);
    // Comes after the delegate's call, so changes it makes to the members are drawn as well.
    ReloadData();
  }
}

TLConversationSettingClearMessageCell::TLConversationSettingClearMessageCell(const Rect& frame)
    : TableViewCell(plat::ui::TableViewCellStyle::kDefault, "") {
  SetFrame(frame);
}

std::shared_ptr<TLConversationSettingClearMessageCell> TLConversationSettingClearMessageCell::initWithFrame(
    const Rect& frame) {
  auto cell = plat::ui::View::Make<TLConversationSettingClearMessageCell>(frame);
  cell->nameLabel = plat::ui::Label::Create();
  cell->nameLabel->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  cell->touchBtn = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  // The button is added after the label, so it lies on top and takes touches across the whole row.
  for (const plat::ui::ViewPtr& v : {plat::ui::ViewPtr(cell->nameLabel), plat::ui::ViewPtr(cell->touchBtn)}) {
    v->SetTranslatesAutoresizingMaskIntoConstraints(false);
    cell->AddSubview(v);
  }
  const std::map<std::string, plat::ui::ViewPtr> views = {{"_touchBtn", cell->touchBtn}, {"_nameLabel", cell->nameLabel}};
  // The button is pinned to all four edges and is 44 high, which fixes the row's height. The label
  // gets only a height and side margins here; its vertical place comes from the constraint below.
  for (const char* format : {"V:|[_touchBtn(44)]|", "H:|[_touchBtn]|", "V:[_nameLabel(30)]", "H:|-16-[_nameLabel]-20-|"})
    cell->AddConstraints(plat::ui::ConstraintsWithVisualFormat(format, 0, {}, views));
  using plat::ui::LayoutAttribute;
  // Centres the label vertically: in a 44-point row a 30-point label starts at (44 - 30) / 2 = 7.
  cell->AddConstraint(plat::ui::LayoutConstraint::Create(cell->nameLabel.get(), LayoutAttribute::kCenterY,
                                                         plat::ui::LayoutRelation::kEqual, cell.get(),
                                                         LayoutAttribute::kCenterY, 1, 0));
  return cell;
}
