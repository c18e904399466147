// The public-service profile screen against the messaging peer: what each
// pair of flags shows and does, the rows of a full search result, the
// header, following and unfollowing with the wait indicator, entering the
// conversation and opening links.
#include <gtest/gtest.h>

#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/public_service/public_service_profile_view_controller.h"
#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "messaging/ui/screens/public_service_search_parts.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/graphics/image.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/control.h"
#include "platform/ui/url_image_view.h"

namespace chatscreen_test {
namespace {

using plat::ui::IndexPath;
using plat::ui::Rect;
using Screen = TLPublicServiceProfileViewController;

// An account without introduction, owner, phone, scope or history link, so the rows that appear
// come from the two flags alone. A test adds the texts it needs.
std::shared_ptr<TLPublicServiceProfile> Account(bool followed, bool global) {
  auto p = std::make_shared<TLPublicServiceProfile>();
  p->publicServiceId = "acc1";
  p->publicServiceType = TLConversationTypePublicService;
  p->name = "新闻号";
  p->followed = followed;
  p->global = global;
  return p;
}

// What a row is, by its class and title.
std::string Describe(const plat::ui::TableViewCellPtr& row) {
  // The class is part of the answer because two rows can carry text in the same way and still
  // behave differently on a tap. A class not listed here gives "?", which fails the comparison and
  // does not pass unnoticed.
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfilePlainCell>(row)) return "plain " + r->title->text();
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfileOwnerCell>(row)) return "owner " + r->title->text();
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfileTelCell>(row)) return "tel " + r->title->text();
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfileRcvdMsgCell>(row)) return "switch " + r->title->text();
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfileUrlCell>(row)) return "link " + r->title->text();
  if (auto r = std::dynamic_pointer_cast<TLPublicServiceProfileActionCell>(row))
    return "button " + r->button->TitleForState(plat::ui::kStateNormal).value_or("");
  return "?";
}

// Expected titles go through the same lookup by key as the app's own texts, so the tests don't
// depend on one language.
std::string L(const char* key) { return tlkit::Localized(key); }

// Fixture for the whole screen, connected to a peer that accepts following and unfollowing unless
// a test registers another answer.
class ProfileScreen : public ChatPhoneFixture {
 protected:
  void SetUp() override {
    ChatPhoneFixture::SetUp();
    Connect();
    // The empty answer to qryPPush counts as not blocked, which turns the notification switch on.
    for (const char* t : {"mpFollow", "mpUnFollow", "mcFollow", "mcUnFollow", "qryPPush"})
      server_.OnTopic(t, [](const peer::RequestInfo&) { return peer::Answer{}; });
  }
  // The profile pushed over a first screen (a chat screen when overChat).
  std::shared_ptr<Screen> Show(std::shared_ptr<TLPublicServiceProfile> p, bool overChat = false) {
    auto screen = Screen::init();
    // The profile goes in before the push, so the header, title and rows are ready when the screen
    // first appears.
    screen->setServiceProfile(std::move(p));
    // The casts give both branches of the choice the same pointer type.
    std::shared_ptr<plat::ui::ViewController> first =
        overChat ? std::static_pointer_cast<plat::ui::ViewController>(
                       TLConversationViewController::initWithConversationType(TLConversationTypePublicService, "acc1"))
                 : std::make_shared<plat::ui::ViewController>();
    // The first screen is the root and the profile is pushed on top, so the stack holds two
    // screens. Tests that pop rely on that count.
    nav = plat::ui::NavigationController::Create(first);
    root->PresentViewController(nav, false);
    Flush();
    nav->PushViewController(screen, false);
    Flush();
    // Lays the table out before a test reads its rows or presses its buttons.
    screen->tableView()->LayoutIfNeeded();
    return screen;
  }
  // Needed at the end of each pass of a loop: the next Show presents a new stack from the same
  // root.
  void Close() {
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
  // The count comes from the table, but each row is asked of the screen itself, so rows scrolled
  // out of view are listed as well.
  static std::vector<std::string> Rows(Screen& s, long section) {
    std::vector<std::string> out;
    auto table = s.tableView();
    for (long r = 0; r < table->NumberOfRows(section); ++r)
      out.push_back(Describe(s.CellForRow(*table, IndexPath::ForRow(r, section))));
    return out;
  }
  // The wait indicator is attached to the table view, so it has to be looked up there.
  static bool Waiting(Screen& s) { return plat::ui::ProgressOverlay::ForView(*s.tableView()) != nullptr; }
  size_t FollowRequests() { return Requests("mpFollow").size(); }
};

TEST_F(ProfileScreen, TheTwoFlagsDecideRowsButtonsAndTheFirstButtonsTap) {
  struct Row {
    bool followed, global;
    bool notificationRow;
    std::vector<std::string> buttons;
    std::string tap;  // "follow" or "enter"
  };
  // Following alone decides the notification row. A global account offers just the enter button,
  // followed or not. Otherwise an unfollowed account offers Attention, and a followed one offers
  // enter and then Unfollow.
  const Row rows[] = {
      {false, false, false, {"button " + L("Attention")}, "follow"},
      {false, true, false, {"button " + L("EnterOfficialAccount")}, "enter"},
      {true, false, true, {"button " + L("EnterOfficialAccount"), "button " + L("Unfollow")}, "enter"},
      {true, true, true, {"button " + L("EnterOfficialAccount")}, "enter"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.followed ? "followed" : "not followed") + (r.global ? ", global" : ""));
    auto s = Show(Account(r.followed, r.global));
    // The first section exists even with no rows, so the buttons are in section 1 in all four
    // cases.
    EXPECT_EQ(s->tableView()->NumberOfSections(), 2);
    EXPECT_EQ(Rows(*s, 0), r.notificationRow ? std::vector<std::string>{"switch " + L("NewMessageNotification")}
                                              : std::vector<std::string>{});
    EXPECT_EQ(Rows(*s, 1), r.buttons);
    // The screen's pointer to the switch row is null while there is no such row, so code using it
    // must check.
    EXPECT_EQ(s->rcvdMsgCell != nullptr, r.notificationRow);
    const size_t follows = FollowRequests();
    // The buttons act on touch-down; a touch-up would do nothing here.
    s->actionCell->button->SendActionsForControlEvents(plat::ui::kTouchDown);
    Flush();
    if (r.tap == "enter") {
      auto chat = std::dynamic_pointer_cast<TLPublicServiceChatViewController>(nav->topViewController());
      ASSERT_TRUE(chat);
      // 8 is the number of the public-service conversation type.
      EXPECT_EQ(chat->conversationType, 8u);
      EXPECT_EQ(chat->targetId, "acc1");
      // Entering an account must not follow it on the way, even when it is not followed yet.
      EXPECT_EQ(FollowRequests(), follows);
    } else {
      EXPECT_EQ(nav->topViewController(), s);
      // Waits for the request and for the indicator to go, so that a late answer doesn't run into
      // the next case.
      ASSERT_TRUE(Pump([&] { return FollowRequests() == follows + 1 && !Waiting(*s); }));
    }
    Close();
  }
}

// Fills in every optional text, which gives the longest list the screen shows: six rows in the
// first section and two buttons in the second.
TEST_F(ProfileScreen, AFollowedSearchResultShowsEveryRowInOrder) {
  auto p = Account(true, false);
  p->introduction = "每日新闻";
  p->owner = "某某公司";
  p->ownerUrl = "http://owner.example/";
  p->publicServiceTel = "400-800-1234";
  p->scope = "新闻";
  p->histroyMsgUrl = "http://history.example/";
  auto s = Show(p);
  EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"plain " + L("Introduced"), "owner " + L("AccountType"),
                                                   "tel " + L("ServicePhone"), "plain " + L("BusinessScope"),
                                                   "switch " + L("NewMessageNotification"), "link " + L("ViewHistory")}));
  EXPECT_EQ(Rows(*s, 1), (std::vector<std::string>{"button " + L("EnterOfficialAccount"), "button " + L("Unfollow")}));
  // The status the peer answers turns the switch on (not blocked).
  ASSERT_TRUE(Pump([&] { return s->rcvdMsgCell->switcher->on(); }));
  auto table = s->tableView();
  for (long sec = 0; sec < 2; ++sec)
    for (long r = 0; r < table->NumberOfRows(sec); ++r) {
      auto row = s->CellForRow(*table, IndexPath::ForRow(r, sec));
      // A row is shown at its own height but not below 44: a row of 39 gets 44, while a button row
      // of 58 keeps 58.
      EXPECT_EQ(*s->HeightForRow(*table, IndexPath::ForRow(r, sec)), std::max(row->frame().height(), 44.0));
      EXPECT_EQ(row->selectionStyle(), plat::ui::TableViewCellSelectionStyle::kNone);
    }
  // The link row (one line, 18 + its line) is shown at 44.
  auto link = TLPublicServiceProfileUrlCell::init();
  // A separate link row shows that its natural height is below 44. Without that, the 44 found in
  // the table would not prove that the minimum was applied.
  link->setTitle(L("ViewHistory"), p->histroyMsgUrl, {});
  EXPECT_LT(link->frame().height(), 44);
  // The link is the sixth row of the first section, so its index is 5.
  EXPECT_EQ(table->RectForRow(IndexPath::ForRow(5, 0)).height(), 44);
  EXPECT_EQ(table->RectForHeaderInSection(1).height(), 20);
  EXPECT_EQ(s->navigationItem().title, "新闻号");

  // The owner's link opens the web page screen.
  std::static_pointer_cast<TLPublicServiceProfileOwnerCell>(s->CellForRow(*table, IndexPath::ForRow(1, 0)))->onTaped();
  Flush();
  // Shows that the screen is the delegate of its owner row: the tap went through gotoUrl and
  // pushed a page.
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController()));
}

TEST_F(ProfileScreen, OptionalTextsCountWhenPresentEvenEmpty) {
  struct Row {
    const char* name;
    TLText introduction, scope;
    std::vector<std::string> rows;
  };
  // The scope row depends on the introduction: without one it is left out even when the scope has
  // text. An empty text still counts as present, so presence must not be tested by looking for
  // characters.
  const Row rows[] = {
      {"scope without introduction", std::nullopt, std::string("新闻"), {}},
      {"empty introduction", std::string(""), std::nullopt, {"plain " + L("Introduced")}},
      {"empty both", std::string(""), std::string(""), {"plain " + L("Introduced"), "plain " + L("BusinessScope")}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Neither followed nor global, so there is no notification row and the first section holds the
    // text rows alone.
    auto p = Account(false, false);
    p->introduction = r.introduction;
    p->scope = r.scope;
    auto s = Show(p);
    EXPECT_EQ(Rows(*s, 0), r.rows);
    Close();
  }
}

TEST_F(ProfileScreen, TheHeaderShowsPortraitNameAndNumber) {
  struct Row {
    int64_t style;
    double radius;
  };
  // Styles 0 and 1 round the portrait by 30, half its side of 60, which makes a circle. Style 2
  // leaves it square.
  for (const auto& r : std::vector<Row>{{0, 30}, {1, 30}, {2, 0}}) {
    SCOPED_TRACE(r.style);
    auto s = Screen::init();
    // Must come before setServiceProfile, which builds the header and with it the portrait.
    s->portraitStyle = r.style;
    auto p = Account(false, false);
    p->portraitUrl = "javascript:void(0)";
    s->setServiceProfile(p);
    auto header = s->tableView()->tableHeaderView();
    ASSERT_TRUE(header);
    // The height is the portrait of 60 with 16 above and below: 92.
    EXPECT_EQ(header->frame(), (Rect{0, 0, 375, 92}));
    // The order is portrait, name, number. The lines below pick the views by index, so the test
    // stops here if the count is wrong.
    ASSERT_EQ(header->subviews().size(), 3u);
    auto portrait = std::dynamic_pointer_cast<plat::ui::URLImageView>(header->subviews()[0]);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->frame(), (Rect{16, 16, 60, 60}));
    EXPECT_EQ(portrait->layer().cornerRadius(), r.radius);
    // A link that is no web address keeps the placeholder.
    EXPECT_EQ(portrait->url(), "");
    EXPECT_TRUE(portrait->image());
    auto name = std::dynamic_pointer_cast<plat::ui::Label>(header->subviews()[1]);
    auto number = std::dynamic_pointer_cast<plat::ui::Label>(header->subviews()[2]);
    ASSERT_TRUE(name && number);
    // Named L1 because a variable called L would hide the lookup function L used further down.
    const double L1 = plat::ui::Font::PreferredFont(plat::ui::TextStyle::kHeadline).lineHeight();
    // The name ends at 46, the middle of the header, and the number starts 5 below that, at 51.
    // The left edge is 16 + 60 + 8 = 84, just right of the portrait.
    EXPECT_EQ(name->frame(), (Rect{84, 46 - L1, 375 - 76, L1}));
    EXPECT_EQ(name->text(), "新闻号");
    EXPECT_EQ(number->frame().origin.y, 51);
    EXPECT_EQ(number->text(), tlkit::FillPlaceholders(L("PublicNum"), {"acc1"}));
    // The line above compares two results of the same formatting, so both could lack the number.
    // This one makes sure the account's id is really in the text.
    EXPECT_NE(number->text().find("acc1"), std::string::npos);
  }
  // A number with printf directives is shown as written.
  auto s = Screen::init();
  auto p = Account(false, false);
  p->publicServiceId = "%s%n%d";
  s->setServiceProfile(p);
  auto number = std::dynamic_pointer_cast<plat::ui::Label>(s->tableView()->tableHeaderView()->subviews()[2]);
  // The id must go in as plain text. Used as a format, "%s" and "%n" would read or write through
  // arguments that don't exist.
  EXPECT_NE(number->text().find("%s%n%d"), std::string::npos);
}

// Pushed under the navigation bar, over a plain screen or over the chat
// screen, the table is inset to the bar's bottom: the portrait and name lie
// below the bar and the first row below the header.
TEST_F(ProfileScreen, TheHeaderLiesBelowTheBar) {
  for (bool overChat : {false, true}) {
    SCOPED_TRACE(overChat);
    auto p = Account(true, false);
    // Gives the first section a text row at the top, which is the row measured against the header
    // below.
    p->introduction = "每日要闻";
    auto s = Show(p, overChat);
    window->LayoutIfNeeded();
    auto table = s->tableView();
    EXPECT_EQ(table->contentInset().top, 64);
    EXPECT_EQ(table->scrollIndicatorInsets().top, 64);
    // The content is scrolled to its very top: position 0 of the content is drawn at 0 + 64, right
    // under the bar.
    EXPECT_EQ(table->contentOffset().y, -64);
    auto header = table->tableHeaderView();
    ASSERT_TRUE(header);
    // With no target view the rectangle is given in window coordinates, so it can be compared with
    // the bar's bottom edge.
    EXPECT_EQ(header->ConvertRectToView(header->bounds(), nullptr), (Rect{0, 64, 375, 92}));
    auto name = header->subviews()[1];
    EXPECT_GE(name->ConvertRectToView(name->bounds(), nullptr).origin.y, 64);
    auto intro = table->CellForRow(IndexPath::ForRow(0, 0));
    ASSERT_TRUE(intro);
    // The bar's 64 and the header's 92 put the first row at 156 or lower.
    EXPECT_GE(intro->ConvertRectToView(intro->bounds(), nullptr).origin.y, 64 + 92);
    Close();
  }
}

TEST_F(ProfileScreen, FollowingWaitsThenRebuildsAndASecondAnswerOnlyHides) {
  auto p = Account(false, false);
  auto s = Show(p);
  // Rows are cached, so a different button row afterwards is the sign that the screen was rebuilt.
  auto before = s->actionCell;
  s->actionCell->button->SendActionsForControlEvents(plat::ui::kTouchDown);
  // A plain pointer, read right away: the indicator is taken down once the answer arrives.
  auto* hud = plat::ui::ProgressOverlay::ForView(*s->tableView());
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->labelText(), L("Wait"));
  ASSERT_TRUE(Pump([&] { return !Waiting(*s); }));
  // The test and the screen share one profile object, so the flag changed by following is visible
  // here.
  EXPECT_TRUE(p->isFollowed());
  EXPECT_NE(s->actionCell, before);
  EXPECT_EQ(Rows(*s, 1), (std::vector<std::string>{"button " + L("EnterOfficialAccount"), "button " + L("Unfollow")}));
  EXPECT_EQ(Rows(*s, 0), (std::vector<std::string>{"switch " + L("NewMessageNotification")}));

  // Answered once the account is followed: the indicator goes, nothing is
  // rebuilt.
  auto rebuilt = s->actionCell;
  const size_t follows = FollowRequests();
  // Called directly because the first button now enters the conversation and no longer follows.
  s->subscribePublicService();
  ASSERT_TRUE(Waiting(*s));
  ASSERT_TRUE(Pump([&] { return FollowRequests() == follows + 1 && !Waiting(*s); }));
  // The same button row as before, so an account that is already followed causes no rebuild.
  EXPECT_EQ(s->actionCell, rebuilt);

  // Refused: only the indicator goes.
  server_.OnTopic("mpFollow", [](const peer::RequestInfo&) {
    peer::Answer a;
    a.status = 3;
    return a;
  });
  // Makes the account unfollowed again by hand. The flag alone changes nothing on screen: the
  // cached rows must be dropped first, and the reload then builds new ones.
  p->followed = false;
  s->dropCellCollections();
  s->tableView()->ReloadData();
  auto unfollowed = s->actionCell;
  s->subscribePublicService();
  // Two more than the count taken before the second request, which is included in it.
  ASSERT_TRUE(Pump([&] { return FollowRequests() == follows + 2 && !Waiting(*s); }));
  // Gives a wrong late rebuild time to happen before the checks that nothing changed.
  Settle();
  Flush();
  EXPECT_FALSE(p->isFollowed());
  EXPECT_EQ(s->actionCell, unfollowed);
}

// The same unfollow ends in two ways, depending on the screen below the profile.
TEST_F(ProfileScreen, UnfollowingOverTheChatPopsToRootElseShowsAttentionAlone) {
  struct Row {
    const char* name;
    bool overChat;
  };
  for (const auto& r : std::vector<Row>{{"over the chat screen", true}, {"from search", false}}) {
    SCOPED_TRACE(r.name);
    // Followed and not global is the one combination that offers Unfollow, as the second button.
    auto p = Account(true, false);
    auto s = Show(p, r.overChat);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    const size_t before = Requests("mpUnFollow").size();
    s->CellForRow(*s->tableView(), IndexPath::ForRow(1, 1));
    std::static_pointer_cast<TLPublicServiceProfileActionCell>(s->CellForRow(*s->tableView(), IndexPath::ForRow(1, 1)))
        ->button->SendActionsForControlEvents(plat::ui::kTouchDown);
    ASSERT_TRUE(Waiting(*s));
    ASSERT_TRUE(Pump([&] { return Requests("mpUnFollow").size() == before + 1 && !Waiting(*s); }));
    EXPECT_FALSE(p->isFollowed());
    // Over the chat the stack goes from two screens to one. From search the profile stays on top
    // and is rebuilt, with the Attention button alone and no notification row.
    if (r.overChat) {
      EXPECT_EQ(nav->viewControllers().size(), 1u);
    } else {
      EXPECT_EQ(nav->topViewController(), s);
      EXPECT_EQ(Rows(*s, 1), (std::vector<std::string>{"button " + L("Attention")}));
      EXPECT_TRUE(Rows(*s, 0).empty());
    }
    Close();
  }
}

TEST_F(ProfileScreen, EnteringFromTheConversationPopsBackToIt) {
  auto s = Show(Account(true, false), true);
  // Read when the button is pressed, so setting it after the screen is shown is early enough. It
  // makes entering go back and not push a chat.
  s->fromConversation = true;
  s->actionCell->button->SendActionsForControlEvents(plat::ui::kTouchDown);
  Flush();
  // One screen left means that the existing chat was uncovered and no second one was put on top.
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<TLConversationViewController>(nav->topViewController()));
}

TEST_F(ProfileScreen, OnlyWebLinksOpenAPage) {
  auto s = Show(Account(false, false));
  // The refused addresses come first, while the profile is still on top; the accepted one below
  // covers it with a page.
  for (const std::string url : {"javascript:alert(1)", "file:///etc/passwd", ""}) {
    s->gotoUrl(url);
    Flush();
    EXPECT_EQ(nav->topViewController(), s) << url;
  }
  s->gotoUrl("https://page.example/a");
  Flush();
  EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceWebViewController>(nav->topViewController()));
}

// Pictures come from the HTTP peer; a server address of another scheme
// keeps the placeholder, in the profile's header and in the list's row.
TEST_F(ProfileScreen, OnlyWebPortraitsLoad) {
  std::vector<uint8_t> png;
  // A picture of 4 by 4 points with four bytes each, 64 bytes in all. Its width of 4 tells it
  // apart from the placeholder later on.
  plat::graphics::Image bm;
  bm.width = bm.height = 4;
  bm.rgba.assign(4 * 4 * 4, 200);
  ASSERT_TRUE(plat::graphics::EncodePng(bm, &png));
  http_.Set("/p.png", peer_http::Answer{.body = std::string(png.begin(), png.end())});
  // Loaded here as the reference for what a view shows when its address is refused.
  auto placeholder = TLKitUtility::imageNamed("default_portrait", "Teluma.bundle");
  ASSERT_TRUE(placeholder);
  struct Row {
    std::string url;
    bool loads;
  };
  for (const auto& r : std::vector<Row>{{"file:///etc/hostname", false}, {http_.Url("/p.png"), true}}) {
    SCOPED_TRACE(r.url);
    auto p = Account(false, false);
    p->portraitUrl = r.url;
    auto s = Screen::init();
    s->setServiceProfile(p);
    auto header = std::dynamic_pointer_cast<plat::ui::URLImageView>(s->tableView()->tableHeaderView()->subviews()[0]);
    auto row = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "c");
    row->setPortraitUrl(r.url);
    // The header's portrait and the list row's portrait are set by separate code, so both are put
    // through the same checks.
    for (const auto& view : {header, row->headerImageView}) {
      ASSERT_TRUE(view);
      if (r.loads) {
        ASSERT_TRUE(Pump([&] { return view->image() && view->image()->bitmap().width == 4; }));
      } else {
        // A refused address gives no event to wait for, so the test lets pending work finish and
        // then checks that the placeholder is still there and no address was taken.
        Settle();
        Flush();
        ASSERT_TRUE(view->image());
        EXPECT_EQ(view->image()->bitmap().width, placeholder->bitmap().width);
        EXPECT_EQ(view->url(), "");
      }
    }
  }
}

}  // namespace
}  // namespace chatscreen_test
