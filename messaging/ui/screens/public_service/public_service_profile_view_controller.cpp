/*
 * Shows one account's profile as a table with a header, a section of detail rows and a section of
 * buttons to enter, follow or unfollow. cellCollections builds the rows on first need and keeps
 * them in cells_, and the table callbacks all read from there, so changed state shows only after
 * the cache is dropped, as rebuild does. A follow or unfollow request goes to the client, its
 * answer returns to the main queue, and followingChanged then leaves the screen or rebuilds it.
 * Links tapped in the rows come back through gotoUrl. Pending answers hold the screen weakly but
 * the profile strongly.
 */
#include "messaging/ui/screens/public_service/public_service_profile_view_controller.h"

#include <algorithm>

#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/control.h"
#include "platform/ui/url_image_view.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;

namespace {

constexpr Color kEnterColor = Color::RGB255(83, 213, 105, 1);
constexpr Color kUnfollowColor = Color::RGB255(228, 54, 62, 1);

// Tests presence, not content: an empty but present text still gets its row.
bool Present(const TLText& t) { return t.has_value(); }

// The overlay stays until HideForView is called on the same table, so each path that follows a
// call to this must end in a hide.
void ShowWait(plat::ui::View& table) {
  auto hud = plat::ui::ProgressOverlay::ShowOnView(table, true);
  hud->SetLabelText(tlkit::Localized("Wait"));
}

}  // namespace

std::shared_ptr<TLPublicServiceProfileViewController> TLPublicServiceProfileViewController::init() {
  auto screen = std::make_shared<TLPublicServiceProfileViewController>();
  screen->setup();
  return screen;
}

// Needs the screen to be owned by a shared_ptr. Handlers keep this weak form, so a request under
// way does not hold a closed screen in memory.
std::weak_ptr<TLPublicServiceProfileViewController> TLPublicServiceProfileViewController::weakSelf() {
  return std::static_pointer_cast<TLPublicServiceProfileViewController>(shared_from_this());
}

void TLPublicServiceProfileViewController::setup() {
  auto table = tableView();
  table->SetSeparatorStyle(plat::ui::TableViewCellSeparatorStyle::kNone);
  table->SetBackgroundColor(Color::GroupTableViewBackground());
}

void TLPublicServiceProfileViewController::ViewWillAppear(bool animated) {
  TableViewController::ViewWillAppear(animated);
  auto table = tableView();
  // Reloads on each appearance, but the rows come from the cache, so coming back to the screen
  // does not build them again.
  table->ReloadData();
  table->SetBackgroundColor(Color::RGB255(248, 248, 248, 1));
  table->SetTableFooterView(plat::ui::View::Create());
}

// The profile is stored before the header is built, because getTableViewHeader reads it from the
// member. A null profile is accepted: it gives the placeholder portrait and empty name and title.
void TLPublicServiceProfileViewController::setServiceProfile(std::shared_ptr<TLPublicServiceProfile> profile) {
  serviceProfile = std::move(profile);
  tableView()->SetTableHeaderView(getTableViewHeader());
  navigationItem().title = serviceProfile ? serviceProfile->name.value_or("") : "";
}

plat::ui::ViewPtr TLPublicServiceProfileViewController::getTableViewHeader() {
  const double W = view()->bounds().width();
  const double tableW = tableView()->bounds().width();
  auto header = plat::ui::View::Create(Rect{0, 0, W, 92});
  header->SetBackgroundColor(Color::WhiteColor());
  const auto& p = serviceProfile;

  auto portrait = plat::ui::View::Make<plat::ui::URLImageView>(Rect{16, 16, 60, 60});
  auto placeholder = TLKitUtility::imageNamed("default_portrait", "Teluma.bundle");
  // Only web pictures load; others keep the placeholder.
  const std::string url = p ? p->portraitUrl.value_or("") : "";
  if (TLIsHttpURL(url)) portrait->SetImageWithURL(url, placeholder);
  else portrait->SetImage(placeholder);
  portrait->SetClipsToBounds(true);
  // A radius of 30 is half the 60-point side, which makes the portrait a circle; clipping has to
  // be on for the picture to follow it. Other styles stay square.
  if (portraitStyle == 0 || portraitStyle == 1) portrait->layer().SetCornerRadius(30);
  header->AddSubview(portrait);

  const double L = Font::PreferredFont(plat::ui::TextStyle::kHeadline).lineHeight();
  // The name's bottom edge is fixed at 46, the middle of the 92-high header. A larger text setting
  // makes its box grow upwards and leaves the number below at 51.
  auto name = plat::ui::Label::Create(Rect{84, 46 - L, tableW - 16 - 60, L});
  name->SetNumberOfLines(1);
  name->SetLineBreakMode(plat::ui::LineBreakMode::kTruncateTail);
  name->SetFont(Font::SystemFont(18));
  name->SetTextColor(Color::Black());
  name->SetText(p ? p->name.value_or("") : "");
  header->AddSubview(name);

  const double S = Font::PreferredFont(plat::ui::TextStyle::kSubheadline).lineHeight();
  auto number = plat::ui::Label::Create(Rect{84, 51, tableW - 16 - 60, S});
  number->SetNumberOfLines(1);
  number->SetLineBreakMode(plat::ui::LineBreakMode::kTruncateTail);
  number->SetTextColor(Color::Gray());
  number->SetFont(Font::SystemFont(14));
  // The table's text is a format: its "%@" takes the number, nothing else
  // in it is read as a directive.
  number->SetText(tlkit::FillPlaceholders(tlkit::Localized("PublicNum"), {p ? p->publicServiceId.value_or("") : ""}));
  header->AddSubview(number);
  return header;
}

// Returns the cached rows when there are any. Otherwise it builds section 0 with the details and
// section 1 with the buttons, each detail only if the profile has it. The reference points into
// cells_, so it must not be used after the cache is dropped.
const TLPublicServiceProfileViewController::RowArrays& TLPublicServiceProfileViewController::cellCollections() {
  if (cells_) return *cells_;
  // Both sections exist before the profile is checked, so without a profile the table has two
  // empty sections and indexing stays valid.
  cells_.emplace(2);
  // Cleared because the new state may have no notification row; a late status answer then finds
  // null here and is ignored.
  rcvdMsgCell.reset();
  actionCell.reset();
  const auto p = serviceProfile;
  if (!p) return *cells_;
  auto& details = (*cells_)[0];
  auto& buttons = (*cells_)[1];
  auto weak = weakSelf();
  // The shared pointer from lock lasts only for this statement, so the rows end up with a weak
  // link to the screen and do not keep it alive.
  std::weak_ptr<TLPublicServiceProfileViewUrlDelegate> urlDelegate = weak.lock();

  if (Present(p->introduction)) {
    auto row = TLPublicServiceProfilePlainCell::init();
    row->setTitle(tlkit::Localized("Introduced"), *p->introduction);
    details.push_back(row);
  }
  if (Present(p->owner)) {
    auto row = TLPublicServiceProfileOwnerCell::init();
    row->setTitle(tlkit::Localized("AccountType"), *p->owner, p->ownerUrl, urlDelegate);
    details.push_back(row);
  }
  if (Present(p->publicServiceTel)) {
    auto row = TLPublicServiceProfileTelCell::init();
    row->setTitle(tlkit::Localized("ServicePhone"), *p->publicServiceTel);
    details.push_back(row);
  }
  if (Present(p->scope) && Present(p->introduction)) {
    auto row = TLPublicServiceProfilePlainCell::init();
    row->setTitle(tlkit::Localized("BusinessScope"), *p->scope);
    details.push_back(row);
  }
  if (p->isFollowed()) {
    rcvdMsgCell = TLPublicServiceProfileRcvdMsgCell::init();
    rcvdMsgCell->setTitleText(tlkit::Localized("NewMessageNotification"));
    // The row sends nothing when its switch changes until it has this profile.
    rcvdMsgCell->serviceProfile = p;
    details.push_back(rcvdMsgCell);
    // The switch is shown in its initial state until the answer arrives, and keeps it if the query
    // fails. Status 1 turns it on and any other value turns it off.
    TLIMClient::sharedTLIMClient().getConversationNotificationStatus(
        static_cast<TLConversationType>(p->publicServiceType), p->publicServiceId,
        [weak](int status) {
          plat::dispatch::Main()->Async([weak, status] {
            auto self = weak.lock();
            // Looks up the row at the time of the answer, so after a rebuild the status goes to
            // the row now on screen and not to the one that asked.
            if (self && self->rcvdMsgCell) self->rcvdMsgCell->setOn(status == 1);
          });
        },
        [](int32_t) {});
  }
  if (Present(p->histroyMsgUrl)) {
    auto row = TLPublicServiceProfileUrlCell::init();
    row->setTitle(tlkit::Localized("ViewHistory"), p->histroyMsgUrl, urlDelegate);
    details.push_back(row);
  }

  actionCell = TLPublicServiceProfileActionCell::init();
  // A followed account that is not global gets Enter and Unfollow, a global one gets Enter alone,
  // and one that is neither gets only the follow button.
  const bool enters = p->isFollowed() || p->isGlobal();
  actionCell->setTitleText(tlkit::Localized(enters ? "EnterOfficialAccount" : "Attention"), kEnterColor);
  // The screen owns the row and the row owns this handler, so a strong pointer would be a cycle.
  // The state is read again at the press and not taken from the flag computed above.
  actionCell->onClickEvent = [weak] {
    auto self = weak.lock();
    if (!self || !self->serviceProfile) return;
    if (self->serviceProfile->isFollowed() || self->serviceProfile->isGlobal())
      self->enterPublicServiceConversation();
    else
      self->subscribePublicService();
  };
  buttons.push_back(actionCell);
  if (p->isFollowed() && !p->isGlobal()) {
    auto unfollow = TLPublicServiceProfileActionCell::init();
    unfollow->setTitleText(tlkit::Localized("Unfollow"), kUnfollowColor);
    unfollow->onClickEvent = [weak] {
      if (auto self = weak.lock()) self->unsubscribePublicService();
    };
    buttons.push_back(unfollow);
  }
  return *cells_;
}

// The order matters: the old rows have to be dropped before ReloadData, or the table would be
// handed the cached rows of the previous state.
void TLPublicServiceProfileViewController::rebuild() {
  setServiceProfile(serviceProfile);
  dropCellCollections();
  cellCollections();
  tableView()->ReloadData();
}

// The answers come on a client thread: the flag is tested and set on the
// main queue, where the screen reads it, then the screen changes and only
// then the indicator goes. A refusal only hides the indicator.
void TLPublicServiceProfileViewController::changeFollowing(bool follow) {
  // This copy is captured by the success handler, so the flag is updated on the profile even when
  // the screen has closed in the meantime.
  auto p = serviceProfile;
  if (!p) return;
  ShowWait(*tableView());
  auto weak = weakSelf();
  auto hide = [weak] {
    if (auto self = weak.lock()) plat::ui::ProgressOverlay::HideForView(*self->tableView(), true);
  };
  auto done = [weak, p, hide, follow] {
    plat::dispatch::Main()->Async([weak, p, hide, follow] {
      // Two quick presses send two requests. The first answer flips the flag and updates the
      // screen; the second finds it already as wanted and only hides the indicator.
      if (p->isFollowed() != follow) {
        p->followed = follow;
        if (auto self = weak.lock()) self->followingChanged();
      }
      hide();
    });
  };
  auto refused = [hide](int32_t) { plat::dispatch::Main()->Async(hide); };
  auto& client = TLIMClient::sharedTLIMClient();
  const auto type = static_cast<TLConversationType>(p->publicServiceType);
  // An absent account id is sent as an empty string.
  if (follow) client.subscribePublicService(type, p->publicServiceId.value_or(""), done, refused);
  else client.unsubscribePublicService(type, p->publicServiceId.value_or(""), done, refused);
}

// Unfollowed directly above a chat screen: back to the root; otherwise the
// rows of the new state.
void TLPublicServiceProfileViewController::followingChanged() {
  auto* nav = navigationController();
  if (nav && serviceProfile && !serviceProfile->isFollowed()) {
    const auto& stack = nav->viewControllers();
    auto it = std::find(stack.begin(), stack.end(), shared_from_this());
    // The position is checked before looking one place back, as the first entry has nothing below
    // it. With root, chat, profile on the stack the entry below is a chat, so the screen pops to
    // the root; with list, profile it falls through to the rebuild.
    if (stack.size() > 1 && it != stack.end() && it != stack.begin() &&
        std::dynamic_pointer_cast<TLConversationViewController>(*(it - 1))) {
      // The caller holds a locked pointer to this screen, so it outlives its own removal from the
      // stack.
      nav->PopToRootViewController(true);
      return;
    }
  }
  rebuild();
}

void TLPublicServiceProfileViewController::subscribePublicService() { changeFollowing(true); }

void TLPublicServiceProfileViewController::unsubscribePublicService() { changeFollowing(false); }

void TLPublicServiceProfileViewController::enterPublicServiceConversation() {
  auto* nav = navigationController();
  if (!nav || !serviceProfile) return;
  // The chat is already below this screen, so going back shows it; pushing would put a second one
  // on the stack.
  if (fromConversation) {
    nav->PopViewController(true);
    return;
  }
  nav->PushViewController(TLPublicServiceChatViewController::initWithConversationType(
                              serviceProfile->publicServiceType, serviceProfile->publicServiceId),
                          true);
}

void TLPublicServiceProfileViewController::gotoUrl(const std::string& url) {
  // Rows filter their links already, but this is a public delegate method, so the check is
  // repeated for other callers.
  if (!TLIsHttpURL(url)) {
    plat::foundation::Log("profile link not opened, not http(s): " + url);
    return;
  }
  auto page = TLIMClient::sharedTLIMClient().getPublicServiceWebViewController(url);
  // Without a navigation controller or a page, nothing opens.
  if (auto* nav = navigationController(); nav && page) nav->PushViewController(page, true);
}

void TLPublicServiceProfileViewController::onOptionButtonPressed() {
  auto sheet = plat::ui::View::Make<plat::ui::ActionSheet>(
      "", std::static_pointer_cast<plat::ui::ActionSheetDelegate>(weakSelf().lock()), tlkit::Localized("Cancel"),
      std::nullopt,
      std::vector<std::string>{tlkit::Localized("Share"), tlkit::Localized("Report"), tlkit::Localized("ClearHistory"),
                               tlkit::Localized("Unfollow")});
  sheet->SetActionSheetStyle(plat::ui::ActionSheetStyle::kBlackTranslucent);
  sheet->ShowInView(*view());
}

void TLPublicServiceProfileViewController::ClickedButtonAtIndex(plat::ui::ActionSheet&, long index) {
  // 3 is the place of Unfollow in the sheet's button list, counted from 0; reordering that list
  // means changing this number too.
  if (index == 3) unsubscribePublicService();
}

long TLPublicServiceProfileViewController::NumberOfSections(plat::ui::TableView&) {
  return static_cast<long>(cellCollections().size());
}

// A section outside the cached range reports no rows.
long TLPublicServiceProfileViewController::NumberOfRows(plat::ui::TableView&, long section) {
  const auto& all = cellCollections();
  return section >= 0 && section < static_cast<long>(all.size()) ? static_cast<long>(all[section].size()) : 0;
}

// Hands out the cached row objects themselves and does no reuse by identifier, so a row keeps its
// switch state and handlers while it scrolls. An index outside the cache gives null.
plat::ui::TableViewCellPtr TLPublicServiceProfileViewController::CellForRow(plat::ui::TableView&,
                                                                           const plat::ui::IndexPath& path) {
  const auto& all = cellCollections();
  if (path.section < 0 || path.section >= static_cast<long>(all.size())) return nullptr;
  const auto& rows = all[path.section];
  if (path.row < 0 || path.row >= static_cast<long>(rows.size())) return nullptr;
  rows[path.row]->SetSelectionStyle(plat::ui::TableViewCellSelectionStyle::kNone);
  return rows[path.row];
}

std::optional<double> TLPublicServiceProfileViewController::HeightForRow(plat::ui::TableView& table,
                                                                        const plat::ui::IndexPath& path) {
  auto row = CellForRow(table, path);
  // Reads the height that the row stored in its frame, with 44 as the minimum: 40 becomes 44, 58
  // stays 58, and a missing row gives 44.
  return std::max(row ? row->frame().height() : 0.0, 44.0);
}

std::optional<plat::ui::ViewPtr> TLPublicServiceProfileViewController::ViewForHeader(plat::ui::TableView&,
                                                                                    long section) {
  // The first section answers with a null view inside a present optional, which is different from
  // returning nullopt. The button section gets a label without text.
  if (section == 0) return plat::ui::ViewPtr{};
  return plat::ui::ViewPtr(plat::ui::Label::Create(Rect{0, 0, 100, 20}));
}
