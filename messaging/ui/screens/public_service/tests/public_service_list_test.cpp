// The list of followed public-service accounts: initials, grouping into
// sections, the screen's sections, titles and index against the store, the
// rows and a tap that opens the account's conversation.
#include <gtest/gtest.h>

#include "messaging/client/im/im_client.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/screens/public_service/public_service_chat_view_controller.h"
#include "messaging/ui/screens/public_service/public_service_list_view_controller.h"
#include "messaging/ui/screens/public_service_search_parts.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/foundation/codec.h"

namespace chatscreen_test {
namespace {

using plat::ui::IndexPath;

// The name is optional so that a row can pass an absent one. Accounts made without an id share
// ps0, so they are told apart by name.
TLPublicServiceProfilePtr Named(const std::optional<std::string>& name, int id = 0) {
  auto p = std::make_shared<TLPublicServiceProfile>();
  p->name = name;
  p->publicServiceId = "ps" + std::to_string(id);
  p->publicServiceType = TLConversationTypePublicService;
  return p;
}

TEST(PublicServiceInitials, OneCharacterPerUnitAlwaysValidText) {
  struct Row {
    const char* name;
    std::optional<std::string> in, out;
  };
  // Where the table has no entry, the expected text follows the low byte of the UTF-16 unit: ƕ is
  // U+0195, so 0x95 comes out as U+0095, the bytes C2 95. 😀 is the pair D83D DE00, whose low bytes
  // are 3D, an equals sign, and 00, which adds nothing; the lone surrogate D800 adds nothing
  // either.
  const Row rows[] = {
      {"letters", std::string("abc"), std::string("ABC")},
      {"digits and signs", std::string("1a-b"), std::string("1A-B")},
      {"Chinese", std::string("新闻"), std::string("XW")},
      {"Latin-1 letter", std::string("é"), std::string("É")},
      {"outside the table, low byte 0x80 or more", std::string("ƕ"), std::string("\xC2\x95")},
      {"invalid UTF-8", std::string("\xFF" "a"), std::string("Ý" "A")},
      {"lone surrogate", std::string("\xED\xA0\x80" "b"), std::string("B")},
      {"outside the plane: two units", std::string("😀"), std::string("=")},
      {"empty", std::string(""), std::string("")},
      {"absent", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto initials = TLPinyinInitials(r.in);
    EXPECT_EQ(initials, r.out);
    if (initials) {
      EXPECT_TRUE(plat::foundation::IsUtf8(*initials));
    }
  }
}

// Runs the grouping on a screen that is not presented, so the accounts come from the row alone.
// sortedArrayWithPinYinDic returns the groups and leaves the key order in allKeys and the accounts
// without a letter in tempOtherArr; a new screen for each row keeps these from carrying over.
TEST(PublicServiceSections, NamesGroupedByTheirFirstInitial) {
  using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;
  struct Row {
    const char* name;
    std::vector<std::optional<std::string>> names;
    Sections sections;
  };
  // The key is the first initial if that is a letter from A to Z, otherwise #. So é, with the
  // initial É, goes under # beside #tag, and 新闻, with XW, goes under X.
  const Row rows[] = {
      {"none", {}, {}},
      {"a digit first, then a letter", {std::string("1abc"), std::string("abc")}, {{"#", {"1abc"}}, {"A", {"abc"}}}},
      {"a shared initial keeps the list's order",
       {std::string("bz"), std::string("ab"), std::string("ba"), std::string("by")},
       {{"A", {"ab"}}, {"B", {"bz", "ba", "by"}}}},
      {"Chinese under its first initial", {std::string("新闻"), std::string("xyz")}, {{"X", {"新闻", "xyz"}}}},
      {"empty or absent names are in none", {std::string(""), std::nullopt, std::string("q")}, {{"Q", {"q"}}}},
      {"non-letters once each in #, first",
       {std::string("#tag"), std::string("é"), std::string("\xFF"), std::string("z")},
       {{"#", {"#tag", "é", "\xFF"}}, {"Z", {"z"}}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<TLPublicServiceProfilePtr> accounts;
    for (const auto& n : r.names) accounts.push_back(Named(n));
    auto screen = std::make_shared<TLPublicServiceListViewController>();
    const auto dictionary = screen->sortedArrayWithPinYinDic(accounts);
    ASSERT_TRUE(dictionary);
    Sections got;
    for (const auto& key : screen->allKeys) {
      std::vector<std::string> names;
      for (const auto& a : dictionary->at(key)) names.push_back(a->name.value_or("<absent>"));
      got.emplace_back(key, names);
    }
    EXPECT_EQ(got, r.sections);
    // The loop above walks allKeys, so a group missing from it would go unseen; equal sizes rule
    // that out.
    EXPECT_EQ(dictionary->size(), screen->allKeys.size());
    EXPECT_EQ(screen->tempOtherArr.size(), dictionary->count("#") ? dictionary->at("#").size() : 0u);
  }
  // No list at all gives no dictionary, unlike the empty list in the first row, which gives an
  // empty one.
  auto screen = std::make_shared<TLPublicServiceListViewController>();
  EXPECT_FALSE(screen->sortedArrayWithPinYinDic(std::nullopt));
}

class PublicServiceList : public ChatPhoneFixture {
 protected:
  void SetUp() override {
    ChatPhoneFixture::SetUp();
    Connect();
  }
  // n followed accounts, named by letters from 'a' on, with an
  // introduction.
  void Follow(int n) {
    // The first 26 accounts get a letter and so a section of their own, which lets the tests
    // expect as many sections as accounts; account 26 would be a号 again and join section A.
    for (int i = 0; i < n; ++i) {
      const std::string name(1, static_cast<char>('a' + i % 26));
      Teluma::CMessageStore::Instance().SavePublicService(("ps" + std::to_string(i)).c_str(), 8, 0,
                                                          "http://127.0.0.1:1/p.png", (name + "号").c_str(),
                                                          R"({"introduction":"介绍"})");
    }
  }
  // Fill the store before this call: the section count is what tells that the load was published.
  // A wrong count fails the expectation, but the screen is still returned, so callers assert what
  // they need before reading rows.
  std::shared_ptr<TLPublicServiceListViewController> Show(size_t expectSections) {
    auto screen = std::make_shared<TLPublicServiceListViewController>();
    Present(screen);
    // Grouped on a global queue, published with the reload on the main one.
    EXPECT_TRUE(Pump([&] { return screen->tableView()->NumberOfSections() == static_cast<long>(expectSections); }));
    Flush();
    return screen;
  }
};

TEST_F(PublicServiceList, TitlesAndIndexOnlyPastNineAccounts) {
  struct Row {
    int accounts;
    size_t sections;
    bool titles;
  };
  for (const auto& r : std::vector<Row>{{0, 0, false}, {9, 9, false}, {10, 10, true}}) {
    SCOPED_TRACE(r.accounts);
    // The store is a single instance, so accounts saved by an earlier pass would otherwise still
    // be in it.
    Teluma::CMessageStore::Instance().ClearPublicServices();
    Follow(r.accounts);
    auto s = Show(r.sections);
    auto table = s->tableView();
    ASSERT_EQ(table->NumberOfSections(), static_cast<long>(r.sections));
    EXPECT_EQ(s->friends.size(), static_cast<size_t>(r.accounts));
    EXPECT_EQ(s->hideSectionHeader, !r.titles);
    EXPECT_EQ(table->sectionIndexTitles().empty(), !r.titles);
    if (r.sections > 0) {
      EXPECT_EQ(s->TitleForHeader(*table, 0), r.titles ? std::optional<std::string>("A") : std::nullopt);
      EXPECT_EQ(table->RectForRow(IndexPath::ForRow(0, 0)).height(), 72);
    }
    if (r.titles) {
      EXPECT_EQ(table->sectionIndexTitles(), s->allKeys);
    }
    EXPECT_EQ(s->navigationItem().title, tlkit::Localized("PublicService"));
    root->DismissViewController(false);
    nav.reset();
    Flush();
  }
}

TEST_F(PublicServiceList, ALoadEndingAfterANewerGroupingLeavesThatGrouping) {
  Follow(2);
  auto s = Show(2);
  // A second load, then a grouping published on main before the load can
  // publish its own (it publishes on main too).
  s->getAllData();
  auto loaded = s->friends.at(0);
  std::vector<TLPublicServiceProfilePtr> mine;
  for (const char* name : {"x", "y", "z"}) mine.push_back(Named(std::string(name)));
  // Replacing allFriends also drops the earlier groups' references to their accounts, which the
  // count of two below depends on. The grouping has already set allKeys, so keys and groups change
  // together before the reload.
  s->allFriends = *s->sortedArrayWithPinYinDic(mine);
  s->tableView()->ReloadData();
  // The load holds its accounts until its publish has run: then only the
  // screen's list and this copy do, unless the load's grouping was shown.
  EXPECT_TRUE(Pump([&] { return loaded.use_count() == 2; }));
  Flush();
  // The load's own accounts are a号 and b号, so its grouping would have left the keys A and B and
  // two sections.
  EXPECT_EQ(s->allKeys, (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_EQ(s->tableView()->NumberOfSections(), 3);
}

TEST_F(PublicServiceList, ARowShowsTheAccountAndATapOpensItsConversation) {
  Follow(2);
  auto s = Show(2);
  auto table = s->tableView();
  auto cell = std::dynamic_pointer_cast<TLPublicServiceListViewCell>(table->CellForRow(IndexPath::ForRow(0, 1)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nameLabel->text(), "b号");
  EXPECT_EQ(cell->describeLabel->text(), "介绍");
  EXPECT_EQ(cell->headerImageView->url(), "http://127.0.0.1:1/p.png");
  EXPECT_EQ(cell->headerImageView->frame(), (plat::ui::Rect{8, 10, 50, 50}));
  EXPECT_EQ(cell->headerImageView->layer().cornerRadius(), 4);
  // The labels are placed by constraints, so their frames are checked after a layout pass; the
  // portrait has a fixed frame and needs none.
  table->LayoutIfNeeded();
  cell->LayoutIfNeeded();
  EXPECT_EQ(cell->nameLabel->frame().origin.x, 8 + 50 + 8);
  EXPECT_EQ(cell->nameLabel->frame().origin.y, 10);
  EXPECT_EQ(cell->describeLabel->frame().origin.y, cell->nameLabel->frame().MaxY() + 4);

  // Calls the handler directly in place of a touch, then expects the chat on top of the navigation
  // stack. Type 8 and the id ps1 are what Follow saved.
  s->DidSelectRow(*table, IndexPath::ForRow(0, 1));
  Flush();
  auto chat = std::dynamic_pointer_cast<TLPublicServiceChatViewController>(nav->topViewController());
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->conversationType, 8u);
  EXPECT_EQ(chat->targetId, "ps1");
  EXPECT_EQ(chat->userName, "b号");
  EXPECT_EQ(chat->navigationItem().title, "b号");
}

TEST(PublicServiceListCell, TheKeyColoursOverlappingMatchesAndNeverSplitsACharacter) {
  struct Row {
    const char* name;
    std::string text, key;
    std::vector<bool> coloured;  // per UTF-16 unit
  };
  // é is the bytes C3 A9. The key A9 is found at byte 1, where no character starts, and the key C3
  // at byte 0 but ending at byte 1, so neither colours anything. On aaa the key aa is found at 0
  // and 1, which together cover all three units.
  const Row rows[] = {
      {"aa on aaa", "aaa", "aa", {true, true, true}},
      {"a key of a lone continuation byte", "é", "\xA9", {false}},
      {"a key cut inside a character", "éa", "\xC3", {false, false}},
      {"absent", "abc", "", {false, false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto cell = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "c");
    // The key goes in before the text, because setName colours with the key the cell holds at that
    // moment.
    cell->searchKey = r.key;
    cell->setName(r.text);
    const auto& text = *cell->nameLabel->attributedText();
    ASSERT_EQ(text.length(), r.coloured.size());
    for (size_t i = 0; i < r.coloured.size(); ++i)
      EXPECT_EQ(text.AttributesAt(i).foregroundColor == kTLSearchKeyColor, r.coloured[i]) << i;
    // An absent text leaves the label as it was.
    cell->setName(std::nullopt);
    EXPECT_EQ(cell->nameLabel->text(), r.text);
  }
}

}  // namespace
}  // namespace chatscreen_test
