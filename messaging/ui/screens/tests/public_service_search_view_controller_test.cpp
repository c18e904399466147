// The public-service search screen against the messaging peer: typing shows
// the "搜索: " row, a search sends kind 1 with the key and lists what the
// peer found, a refusal only removes the progress, selecting an account
// opens its profile.
#include "messaging/ui/screens/public_service_search_view_controller.h"

#include <chrono>
#include <future>

#include "messaging/core/account_commands.h"
#include "messaging/ui/screens/setting_view_controller.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/ui/control.h"
#include "platform/ui/responder.h"

namespace chatscreen_test {
namespace {

using plat::ui::IndexPath;
using Screen = TLPublicServiceSearchViewController;

// kNone is a successful answer without entries, kRefuse an answer with status 7. The table looks
// the same after both, but just the first leaves a result list, an empty one.
enum class Peer { kThree, kNone, kRefuse, kTwelve };
enum class Trigger { kHeaderTap, kSearchKey };

// Serve() installs the peer's answer, OpenScreen() and BeginEditing() bring the screen to the
// point of typing, Trig() starts the search and SearchesSent() reads back what reached the peer. A
// gated answer must be let go with Release() before a test waits for results.
class SearchScreen : public ChatPhoneFixture {
 protected:
  void TearDown() override {
    // Comes before the base class's teardown because a handler may still be waiting on the gate
    // and would hold things up until its own time limit.
    Release();
    ChatPhoneFixture::TearDown();
  }
  // The peer answers every search alike; gated, only once Release() is
  // called, so that the searching state can be seen whatever a tap pumps.
  void Serve(Peer peer, bool gated = false) {
    // Opens the gate of an earlier Serve(), so that no handler stays blocked on a promise about to
    // be replaced.
    Release();
    gate_ = std::make_shared<std::promise<void>>();
    // A shared future can be waited on by any number of requests, and the handler's copy stays
    // valid after the promise is dropped.
    std::shared_future<void> opened = gate_->get_future().share();
    if (!gated) Release();
    Teluma::PbMessage found = service_->New("PullMpOutput");
    if (peer == Peer::kThree || peer == Peer::kTwelve) {
      // Numbering starts at 1, so row r shows account r + 1. The introductions grow by 20 letters
      // each, which makes later rows at least as high as earlier ones.
      for (int i = 1; i <= (peer == Peer::kThree ? 3 : 12); ++i) {
        Teluma::PbMessage e = found.AddEntry("info");
        e.SetString("type", "mp");
        e.SetString("mpid", "m" + std::to_string(i));
        e.SetString("name", "abc shop " + std::to_string(i));
        e.SetString("portraitUrl", "http://127.0.0.1:1/p" + std::to_string(i));
        e.SetString("extra", R"({"introduction":"sells abc and more abc, a long line that wraps on a phone )" +
                                 std::string(static_cast<size_t>(i) * 20, 'x') + R"("})");
      }
    }
    // The answer is serialized now and copied into the handler, which therefore needs neither the
    // message nor the fixture when a request comes.
    server_.OnTopic("schMp", [peer, opened, payload = found.Serialize()](const peer::RequestInfo&) {
      // The wait is bounded, so a test that never opens the gate ends in a failure and not in a
      // hang.
      opened.wait_for(std::chrono::seconds(20));
      if (peer == Peer::kRefuse) return peer::Answer{.status = 7};
      return peer::Answer{.payload = payload};
    });
  }
  // Dropping the promise after use makes a second call do nothing; setting the same promise twice
  // would throw.
  void Release() {
    if (gate_) gate_->set_value();
    gate_.reset();
  }
  std::shared_ptr<std::promise<void>> gate_;
  // With the bar hidden (under a shown bar: TheResultsEndAtTheScreensBottom).
  std::shared_ptr<Screen> OpenScreen() {
    auto screen = Present(Screen::init(), true);
    Flush();
    return screen;
  }
  plat::ui::TableView& Results(Screen& s) { return *s.searchResultsTableView; }
  void BeginEditing(Screen& s) {
    Tap(*s.mySearchBar);
    ASSERT_TRUE(plat::ui::Keyboard::Shared().visible());
  }
  // The keys of the searches the peer got, from the n-th on.
  std::vector<std::string> SearchesSent(size_t from = 0) {
    std::vector<std::string> out;
    const auto requests = Requests("schMp");
    for (size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      auto in = service_->Parse("DownUserExtendOutput", r.payload.data(), r.payload.size());
      EXPECT_EQ(in.GetInt("nothing"), Teluma::SearchCode(0, 1));
      out.push_back(in.GetString("info"));
    }
    return out;
  }
  // The keyboard's key acts on the search bar being edited, so BeginEditing() has to come first.
  // The header is tapped at its centre through the window, as a finger would.
  void Trig(Screen& s, Trigger t) {
    if (t == Trigger::kSearchKey) {
      plat::ui::Keyboard::Shared().TapReturn();
    } else {
      auto header = Results(s).HeaderViewForSection(0);
      ASSERT_TRUE(header);
      plat::ui::InjectTap(*window, Centre(*header));
    }
  }
};

TEST_F(SearchScreen, BeforeTypingNothingShowsAndTheSearchKeyDoesNothing) {
  Connect();
  Serve(Peer::kThree);
  auto s = OpenScreen();
  EXPECT_EQ(s->title(), tlkit::Localized("SearchPublicService"));
  EXPECT_EQ(s->tableView()->tableHeaderView(), s->mySearchBar);
  EXPECT_EQ(s->mySearchBar->autocapitalizationType(), plat::ui::AutocapitalizationType::kNone);
  EXPECT_EQ(s->tableView()->NumberOfSections(), 0);
  EXPECT_EQ(Results(*s).NumberOfSections(), 0);
  EXPECT_EQ(Results(*s).separatorStyle(), plat::ui::TableViewCellSeparatorStyle::kNone);
  BeginEditing(*s);
  // The key is unset, which differs from empty: text typed and deleted again leaves an empty key,
  // and that is searched for, as the next test shows.
  EXPECT_FALSE(s->searchKey);
  // The key is nil: no progress, nothing sent.
  plat::ui::Keyboard::Shared().TapReturn();
  EXPECT_FALSE(plat::ui::ProgressOverlay::ForView(*s->tableView()));
  s->onSearchItemTapped();
  EXPECT_FALSE(plat::ui::ProgressOverlay::ForView(*s->tableView()));
  // A later search is the only one the peer sees.
  plat::ui::Keyboard::Shared().Type("q");
  Flush();
  s->startSearch();
  ASSERT_TRUE(Pump([&] { return s->searchResults().has_value(); }));
  // The list holds every search of this test, so it also proves that the two attempts without a
  // key sent nothing.
  EXPECT_EQ(SearchesSent(), std::vector<std::string>{"q"});
  // Ending the search puts a bar taken out of the table back.
  s->mySearchBar->RemoveFromSuperview();
  s->DidEndSearch(*s->mySearchDisplayController);
  EXPECT_EQ(s->mySearchBar->superview(), s->tableView().get());
}

TEST_F(SearchScreen, TypingThenSearching) {
  // The last two fields describe the table after the answer. Found accounts take a row each and
  // the header shrinks to 0; with nothing found or a refusal, the single row and the 50-point
  // header stay.
  struct Case {
    const char* name;
    Peer peer;
    std::string typed;
    int deletes;
    Trigger trigger;
    std::string sent;
    long rows;
    double headerHeight;
  };
  const Case cases[] = {
      {"three accounts by the header", Peer::kThree, "abc", 0, Trigger::kHeaderTap, "abc", 3, 0},
      {"three accounts by the search key", Peer::kThree, "abc", 0, Trigger::kSearchKey, "abc", 3, 0},
      {"nothing found", Peer::kNone, "zzz", 0, Trigger::kHeaderTap, "zzz", 1, 50},
      {"refused", Peer::kRefuse, "abc", 0, Trigger::kSearchKey, "abc", 1, 50},
      {"all text deleted searches the empty key", Peer::kNone, "ab", 2, Trigger::kHeaderTap, "", 1, 50},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Searches of the earlier cases are still on the peer's record, so this count marks where the
    // present case begins.
    const size_t before = Requests("schMp").size();
    Serve(c.peer, true);
    auto s = OpenScreen();
    BeginEditing(*s);
    plat::ui::Keyboard::Shared().Type(c.typed);
    for (int i = 0; i < c.deletes; ++i) plat::ui::Keyboard::Shared().TapDelete();
    Flush();
    // Cutting bytes matches deleting characters because the typed texts are plain ASCII; "ab" with
    // two deletions leaves the empty key.
    const std::string key = c.typed.substr(0, c.typed.size() - static_cast<size_t>(c.deletes));
    ASSERT_EQ(s->searchKey, key);
    // Typing: one section, its header the "搜索: " row with the key in green,
    // one row of no height.
    auto& results = Results(*s);
    ASSERT_EQ(results.NumberOfSections(), 1);
    ASSERT_EQ(results.NumberOfRows(0), 1);
    EXPECT_EQ(results.RectForRow(IndexPath::ForRow(0, 0)).size.height, 0);
    EXPECT_EQ(results.RectForHeaderInSection(0).size.height, 50);
    auto header = std::dynamic_pointer_cast<TLSearchItemView>(results.HeaderViewForSection(0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header, s->searchItem);
    auto keyLabel = header->keyLabel.lock();
    ASSERT_TRUE(keyLabel && keyLabel->attributedText());
    EXPECT_EQ(keyLabel->attributedText()->text(), key);
    // An empty text has no first character whose colour could be asked for.
    if (!key.empty()) {
      EXPECT_EQ(keyLabel->attributedText()->AttributesAt(0).foregroundColor, kTLSearchKeyColor);
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<TLPublicServiceSearchHintCell>(s->CellForRow(results, IndexPath::ForRow(0, 0))));

    Trig(*s, c.trigger);
    // Searching: the progress over the table, the row hidden, the keyboard
    // gone (the answer lands only through the main queue, not yet run).
    auto* overlay = plat::ui::ProgressOverlay::ForView(*s->tableView());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->labelText(), tlkit::Localized("Searching"));
    EXPECT_TRUE(s->searchItem->hidden());
    EXPECT_NE(plat::ui::KeyFirstResponder(), s->mySearchBar.get());
    Release();

    ASSERT_TRUE(Pump([&] { return !plat::ui::ProgressOverlay::ForView(*s->tableView()); }));
    EXPECT_EQ(SearchesSent(before), std::vector<std::string>{c.sent});
    EXPECT_EQ(results.NumberOfRows(0), c.rows);
    EXPECT_EQ(results.RectForHeaderInSection(0).size.height, c.headerHeight);
    // This tells a refusal from an empty result, which the row count and the header's height
    // cannot do.
    EXPECT_EQ(s->searchResults().has_value(), c.peer != Peer::kRefuse);
    // No results: the header keeps its place, the row stays hidden.
    EXPECT_TRUE(s->searchItem->hidden());
    if (c.rows == 3) {
      for (long r = 0; r < 3; ++r) {
        auto cell = std::dynamic_pointer_cast<TLPublicServiceListViewCell>(results.CellForRow(IndexPath::ForRow(r, 0)));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->nameLabel->text(), "abc shop " + std::to_string(r + 1));
        EXPECT_EQ(cell->searchKey, "abc");
        EXPECT_EQ(cell->headerImageView->url(), "http://127.0.0.1:1/p" + std::to_string(r + 1));
        // The row is its content's fitting height at the table's width
        // plus 19.
        const double h = results.RectForRow(IndexPath::ForRow(r, 0)).size.height;
        ASSERT_TRUE(s->offscreenCells()[Screen::kListCellIdentifier]);
        // A second cell, filled the same way as the listed one, gives the expected height
        // independently. Its width must be set before the layout, because the introduction wraps
        // to that width and so decides the height.
        auto fresh = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, {});
        fresh->searchKey = "abc";
        fresh->setName(s->searchResults()->at(static_cast<size_t>(r))->name);
        fresh->setDescription(s->searchResults()->at(static_cast<size_t>(r))->introduction);
        fresh->UpdateConstraintsIfNeeded();
        fresh->SetBounds({0, 0, results.bounds().size.width, fresh->bounds().size.height});
        fresh->LayoutIfNeeded();
        const double fit =
            fresh->contentView()->SystemLayoutSizeFittingSize(plat::ui::kLayoutFittingCompressedSize).height;
        EXPECT_GT(fit, 0);
        EXPECT_DOUBLE_EQ(h, fit + 19);
      }
      // The first introduction is padded with 20 letters and the third with 60, so the first row
      // cannot be the higher one.
      EXPECT_LE(results.RectForRow(IndexPath::ForRow(0, 0)).size.height,
                results.RectForRow(IndexPath::ForRow(2, 0)).size.height);
    }
    // Editing again clears the results and shows the row again.
    BeginEditing(*s);
    EXPECT_FALSE(s->searchResults());
    EXPECT_EQ(results.NumberOfRows(0), 1);
    EXPECT_FALSE(s->searchItem->hidden());
    root->DismissViewController(false);
    nav.reset();
    Flush();
    // The keyboard is shared by all the screens, so each case resets it and the next starts
    // without text or focus from this one.
    plat::ui::Keyboard::Shared().Reset();
  }
}

TEST_F(SearchScreen, ARefusalKeepsTheAccountsShown) {
  Connect();
  Serve(Peer::kThree);
  auto s = OpenScreen();
  BeginEditing(*s);
  plat::ui::Keyboard::Shared().Type("abc");
  plat::ui::Keyboard::Shared().TapReturn();
  ASSERT_TRUE(Pump([&] { return s->searchResults().has_value(); }));
  // Replaces the peer's answer while the three accounts are on screen; the search below reuses the
  // key already typed.
  Serve(Peer::kRefuse);
  s->startSearch();
  // The progress must be seen first: the wait on the next line is for its absence and would
  // succeed at once if the search had never begun.
  ASSERT_TRUE(plat::ui::ProgressOverlay::ForView(*s->tableView()));
  ASSERT_TRUE(Pump([&] { return !plat::ui::ProgressOverlay::ForView(*s->tableView()); }));
  EXPECT_EQ(SearchesSent().size(), 2u);
  ASSERT_TRUE(s->searchResults());
  EXPECT_EQ(s->searchResults()->size(), 3u);
  EXPECT_EQ(Results(*s).NumberOfRows(0), 3);
}

TEST_F(SearchScreen, SelectingAnAccountOpensItsProfile) {
  Connect();
  Serve(Peer::kThree);
  auto s = OpenScreen();
  BeginEditing(*s);
  plat::ui::Keyboard::Shared().Type("abc");
  Flush();
  // With no results a selection does nothing.
  s->DidSelectRow(Results(*s), IndexPath::ForRow(0, 0));
  Flush();
  EXPECT_EQ(nav->topViewController(), s);
  plat::ui::Keyboard::Shared().TapReturn();
  ASSERT_TRUE(Pump([&] { return s->searchResults().has_value(); }));
  Flush();
  // Row 1 is the second account, so the profile must carry "m2"; opening the first account
  // whatever was tapped would be caught.
  auto cell = Results(*s).CellForRow(IndexPath::ForRow(1, 0));
  ASSERT_TRUE(cell);
  Tap(*cell);
  ASSERT_TRUE(Pump([&] { return nav->topViewController() != s; }));
  auto profile = std::dynamic_pointer_cast<TLPublicServiceProfileViewController>(nav->topViewController());
  ASSERT_TRUE(profile);
  ASSERT_TRUE(profile->serviceProfile);
  EXPECT_EQ(profile->serviceProfile->publicServiceId, "m2");
  EXPECT_EQ(profile->serviceProfile->name, "abc shop 2");
}

// However the screen comes under the navigation bar (pushed by the
// public-service list, as the navigation's root, the bar shown or hidden
// later, chosen in a tab container), the results run from below the search
// bar to the screen's bottom: the last account can be seen and tapped.
TEST_F(SearchScreen, TheResultsEndAtTheScreensBottom) {
  enum class Open { kPushed, kRoot, kBarShownLater, kBarHiddenLater, kChosenTab };
  const struct {
    const char* name;
    Open open;
    double barBottom;  // 0: no bar over the screen
  } cases[] = {
      {"pushed by the list", Open::kPushed, 64},
      {"the navigation's root", Open::kRoot, 64},
      {"the bar shown later", Open::kBarShownLater, 64},
      {"the bar hidden later", Open::kBarHiddenLater, 0},
      {"chosen in a tab container", Open::kChosenTab, 64},
  };
  Connect();
  Serve(Peer::kTwelve);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Screen> s;
    switch (c.open) {
      case Open::kPushed:
        s = Present(Screen::init(), false, true);
        break;
      case Open::kRoot:
        s = Present(Screen::init());
        break;
      case Open::kBarShownLater:
        s = Present(Screen::init(), true);
        nav->SetNavigationBarHidden(false);
        break;
      case Open::kBarHiddenLater:
        s = Present(Screen::init());
        nav->SetNavigationBarHidden(true);
        break;
      case Open::kChosenTab: {
        // The screen is the second tab and another is selected when the container is presented, so
        // it comes under the bar later, when its tab is chosen.
        s = Screen::init();
        auto tabs = std::make_shared<plat::ui::TabBarController>();
        tabs->SetViewControllers({std::make_shared<plat::ui::TableViewController>(), s});
        Present(std::static_pointer_cast<plat::ui::ViewController>(tabs));
        tabs->SetSelectedIndex(1);
        break;
      }
    }
    Flush();
    BeginEditing(*s);
    plat::ui::Keyboard::Shared().Type("abc");
    plat::ui::Keyboard::Shared().TapReturn();
    ASSERT_TRUE(Pump([&] { return s->searchResults().has_value(); }));
    Flush();
    auto& results = Results(*s);
    ASSERT_EQ(results.NumberOfRows(0), 12);
    // Converted to window coordinates, so that the edges can be compared with the bar and the
    // screen. Under a 64-point bar, a search bar 44 high would put the top at 108.
    const plat::ui::Rect shown = results.ConvertRectToView(results.bounds(), nullptr);
    EXPECT_EQ(shown.MinY(), c.barBottom + s->mySearchBar->frame().size.height);
    EXPECT_EQ(shown.MaxY(), window->bounds().MaxY());
    // Scrolled to its end, the last account ends at the screen's bottom and
    // a tap on it opens its profile.
    const auto last = IndexPath::ForRow(11, 0);
    // Not animated, so the offset is final when the row's position is read.
    results.ScrollToRow(last, plat::ui::TableViewScrollPosition::kBottom, false);
    Flush();
    EXPECT_EQ(results.ConvertRectToView(results.RectForRow(last), nullptr).MaxY(), window->bounds().MaxY());
    auto cell = results.CellForRow(last);
    ASSERT_TRUE(cell);
    Tap(*cell);
    ASSERT_TRUE(Pump([&] { return std::dynamic_pointer_cast<TLPublicServiceProfileViewController>(nav->topViewController()) != nullptr; }));
    auto profile = std::dynamic_pointer_cast<TLPublicServiceProfileViewController>(nav->topViewController());
    ASSERT_TRUE(profile && profile->serviceProfile);
    EXPECT_EQ(profile->serviceProfile->name, "abc shop 12");
    root->DismissViewController(false);
    nav.reset();
    Flush();
    plat::ui::Keyboard::Shared().Reset();
  }
}

TEST_F(SearchScreen, AnAnswerAfterTheScreenClosedIsLeftAlone) {
  Connect();
  Serve(Peer::kThree, true);
  std::weak_ptr<Screen> weak;
  {
    auto s = OpenScreen();
    weak = s;
    BeginEditing(*s);
    plat::ui::Keyboard::Shared().Type("abc");
    plat::ui::Keyboard::Shared().TapReturn();
    ASSERT_TRUE(plat::ui::ProgressOverlay::ForView(*s->tableView()));
    root->DismissViewController(false);
    nav.reset();
  }
  plat::ui::Keyboard::Shared().Reset();
  // The gate is still closed, so the screen has to go while its search is unanswered: the pending
  // search must not own it.
  ASSERT_TRUE(Pump([&] { return weak.expired(); }));
  Release();
  // One request on record and nothing left running means the late answer has been dealt with, not
  // merely sent.
  ASSERT_TRUE(Pump([&] { return Requests("schMp").size() == 1 && Quiet(); }));
  Flush();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace chatscreen_test
