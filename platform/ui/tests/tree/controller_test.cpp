/*
 * Drives view controllers and their containers through a test window and checks what users and
 * screens would notice: the order of lifecycle calls, scroll insets under the navigation bar, tab
 * switching, presentation, alerts and the image picker. Screens and delegates append short strings
 * to one global log, and a test takes the log after each action to compare it with the expected
 * order. Work put off to a later turn runs when the test pumps the main queue or advances the
 * virtual clock, so checks before and after that step tell immediate effects from delayed ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"
#include "platform/ui/alert.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace controllers {

using namespace plat::ui;

// Shared by the screens, delegates and completions, so that calls from different objects land in
// one sequence and their relative order can be compared.
std::vector<std::string> g_log;

// Logs each lifecycle call under its own name. The overrides ignore the animated flag, so the same
// strings serve for transitions with and without animation.
class Screen : public ViewController {
 public:
  // The title is set from the member because the parameter has already been moved from. The
  // navigation bar test reads this title back on the back button.
  explicit Screen(std::string name) : name_(std::move(name)) { SetTitle(name_); }
  void ViewDidLoad() override { g_log.push_back(name_ + ".didLoad"); }
  void ViewWillAppear(bool) override { g_log.push_back(name_ + ".willAppear"); }
  void ViewDidAppear(bool) override { g_log.push_back(name_ + ".didAppear"); }
  void ViewWillDisappear(bool) override { g_log.push_back(name_ + ".willDisappear"); }
  void ViewDidDisappear(bool) override { g_log.push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
};

using Log = std::vector<std::string>;

// Gives each test an empty log, a reset application, immediate animations and a new window. The
// window has no root controller and is not key until a test asks for it. Members are destroyed in
// reverse order, so the window goes before the virtual clock.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Application::Shared().Reset();
    SetAnimationMode(AnimationMode::kImmediate);
    window = Window::Create(MainScreenBounds());
  }
  // Some tests switch to clock-driven animation and don't switch back; this keeps the mode from
  // reaching whatever runs next.
  void TearDown() override { SetAnimationMode(AnimationMode::kImmediate); }
  // Hands over the log and leaves it empty, so each comparison covers what happened since the
  // previous call. Tests also call it just to drop entries they don't care about.
  Log Take() {
    Log out;
    out.swap(g_log);
    return out;
  }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
};

TEST_F(ControllerTest, TheDefaultViewCoversTheScreenAndLoadsOnce) {
  auto a = std::make_shared<Screen>("a");
  EXPECT_FALSE(a->IsViewLoaded());
  // The first call to view() creates the view and runs ViewDidLoad. The second returns the same
  // object, so one didLoad entry is expected.
  auto v = a->view();
  EXPECT_EQ(v->frame(), MainScreenBounds());
  EXPECT_EQ(a->view(), v);
  EXPECT_EQ(Take(), (Log{"a.didLoad"}));
  EXPECT_EQ(a->navigationController(), nullptr);
  EXPECT_EQ(a->tabBarController(), nullptr);
  window->SetRootViewController(a);
  window->MakeKeyAndVisible();
  // No second didLoad here: the view was loaded before the controller became the root.
  EXPECT_EQ(Take(), (Log{"a.willAppear", "a.didAppear"}));
  EXPECT_EQ(Application::Shared().keyWindow(), window);
}

TEST_F(ControllerTest, LayoutPassesTellTheController) {
  class Laid : public Screen {
   public:
    using Screen::Screen;
    void ViewWillLayoutSubviews() override { g_log.push_back("willLayout"); }
    void ViewDidLayoutSubviews() override { g_log.push_back("didLayout"); }
  };
  auto a = std::make_shared<Laid>("a");
  window->SetRootViewController(a);
  // Drops what setting the root logged, so the next comparison holds layout calls alone.
  Take();
  window->LayoutIfNeeded();
  EXPECT_EQ(Take(), (Log{"willLayout", "didLayout"}));
  window->LayoutIfNeeded();
  // Nothing was marked since the last pass, so the controller must not be told about a layout
  // again.
  EXPECT_TRUE(Take().empty());
  window->SetFrame(Rect(0, 0, 200, 200));  // the root view follows and lays out again
  // The root view's frame changes within SetFrame itself; the two layout calls come with the pass
  // that follows.
  EXPECT_EQ(a->view()->frame(), Rect(0, 0, 200, 200));
  window->LayoutIfNeeded();
  EXPECT_EQ(Take(), (Log{"willLayout", "didLayout"}));
}

// A scroll view that is a controller's view or its view's first subview is
// inset to the bottom of the navigation bar over it; content at rest at the
// top moves below the bar, other content stays; the inset goes with the bar.
TEST_F(ControllerTest, ScrollViewsUnderTheBarAreInsetToItsBottom) {
  // Builds the two arrangements the rule tells apart: the scroll view as first subview, or behind
  // a small plain view that takes the first place. ViewDidLoad may call view() because the view
  // exists by then.
  class Holder : public ViewController {
   public:
    Holder(double y, bool first) : y_(y), first_(first) {}
    void ViewDidLoad() override {
      scroll = ScrollView::Create(Rect(0, y_, view()->bounds().width(), 300));
      // Content 2000 high in a scroll view of 300 leaves room for the offset of 500 used below.
      scroll->SetContentSize({view()->bounds().width(), 2000});
      if (!first_) view()->AddSubview(View::Create(Rect(0, 0, 10, 10)));
      view()->AddSubview(scroll);
    }
    ScrollViewPtr scroll;

   private:
    double y_;
    bool first_;
  };
  struct Case {
    const char* name;
    double y;             // of the scroll view in the controller's view
    bool first;           // the view's first subview
    bool adjusts;         // the controller's switch
    const char* system;
    double start_offset;  // set before the push
    double inset, offset;
  };
  // The bar's bottom is at 64, so the expected inset is 64 less the scroll view's top: 34 for a
  // top of 30 and nothing for a top of 64. An offset of 0 becomes minus the inset, which keeps the
  // content's top visible, while an offset of 500 is left alone.
  const Case cases[] = {
      {"first subview at the top", 0, true, true, "9.0", 0, 64, -64},
      {"scrolled content stays", 0, true, true, "9.0", 500, 64, 500},
      {"partly under the bar", 30, true, true, "9.0", 0, 34, -34},
      {"below the bar", 64, true, true, "9.0", 0, 0, 0},
      {"second subview", 0, false, true, "9.0", 0, 0, 0},
      {"adjustment off", 0, true, false, "9.0", 0, 0, 0},
      {"before system 7", 0, true, true, "6.1", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the controllers are built, so the whole case runs under that system version.
    plat::settings::Set("device.system_version", c.system);
    auto nav = NavigationController::Create(std::make_shared<Screen>("a"));
    window->SetRootViewController(nav);
    window->MakeKeyAndVisible();
    auto holder = std::make_shared<Holder>(c.y, c.first);
    holder->SetAutomaticallyAdjustsScrollViewInsets(c.adjusts);
    // Loads the view early; until then scroll is null and the offset below could not be set.
    holder->view();
    holder->scroll->SetContentOffset({0, c.start_offset});
    nav->PushViewController(holder, false);
    // Checked straight after the push, before any layout, so the inset has to be applied by the
    // push itself. The scroll indicators get the same top inset as the content.
    EXPECT_EQ(holder->scroll->contentInset().top, c.inset);
    EXPECT_EQ(holder->scroll->scrollIndicatorInsets().top, c.inset);
    EXPECT_EQ(holder->scroll->contentOffset().y, c.offset);
    window->LayoutIfNeeded();  // the container's layout keeps it
    EXPECT_EQ(holder->scroll->contentInset().top, c.inset);
    EXPECT_EQ(holder->scroll->contentOffset().y, c.offset);
  }
  // The last case leaves the version at 6.1, under which nothing is inset. The table checks below
  // expect 64, so that value must not stay in force.
  plat::settings::Set("device.system_version", nullptr);

  // A table controller's table, under the bar from the window's first layout
  // on; the inset goes while the bar is hidden and comes back with it.
  auto table = std::make_shared<TableViewController>();
  auto nav = NavigationController::Create(table);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  // Here the table is the root screen and not a pushed one, so its inset arrives with the first
  // layout, which the pump runs.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(table->tableView()->contentInset(), (EdgeInsets{64, 0, 0, 0}));
  EXPECT_EQ(table->tableView()->contentOffset().y, -64);
  nav->SetNavigationBarHidden(true);
  // Hiding the bar takes back the inset and moves the offset from -64 to 0 in the same call, so
  // the first row stays at the table's visible top. Showing it reverses both.
  EXPECT_EQ(table->tableView()->contentInset().top, 0);
  EXPECT_EQ(table->tableView()->contentOffset().y, 0);
  nav->SetNavigationBarHidden(false);
  EXPECT_EQ(table->tableView()->contentInset().top, 64);
  EXPECT_EQ(table->tableView()->contentOffset().y, -64);
  // An inset of the screen's own adds to the bar's.
  table->tableView()->SetContentInset({64 + 10, 0, 0, 0});
  // The inset is 64 + 10 = 74 at this point. Hiding the bar must take away just the bar's share,
  // 64, and leave 10; resetting to zero would lose the screen's own part.
  nav->SetNavigationBarHidden(true);
  EXPECT_EQ(table->tableView()->contentInset().top, 10);

  // In a tab container the shown tab's table takes it.
  auto tabbed = std::make_shared<TableViewController>();
  auto tab = std::make_shared<TabBarController>();
  tab->SetViewControllers({tabbed});
  window->SetRootViewController(NavigationController::Create(tab));
  plat::dispatch::RunUntilIdle();
  // The navigation controller's direct child is the tab container, so the inset has to reach
  // through it to the selected tab.
  EXPECT_EQ(tabbed->tableView()->contentInset().top, 64);
}

// A table of forty rows.
class RowsScreen : public uitree::RowsController {
 public:
  RowsScreen() : RowsController(40) {}
  // Where a row's top lies on the screen.
  double RowTop(long row) {
    // Converts the row's rectangle out of the table's coordinates, which takes the scroll offset
    // into account: row 0 at an offset of -64 appears at 0 + 64 = 64. Layout runs first so that
    // the row positions are current.
    TableViewPtr t = tableView();
    t->LayoutIfNeeded();
    return t->ConvertRectToView(t->RectForRow(IndexPath::ForRow(row, 0)), nullptr).MinY();
  }
};

// A screen whose view holds a collection of forty items first.
class ItemsScreen : public ViewController, public CollectionViewDataSource {
 public:
  // The collection is added as the first subview, which is the place the inset rule looks at. The
  // controller passes itself as data source, so it must be owned by a shared pointer when its view
  // loads; the cast leads from the base pointer back to the class that has both bases.
  void ViewDidLoad() override {
    auto flow = std::make_shared<CollectionViewFlowLayout>();
    flow->itemSize = {100, 100};
    items = CollectionView::Create(view()->bounds(), flow);
    items->RegisterCell("item", [] { return View::Make<CollectionViewCell>(); });
    items->SetDataSource(std::static_pointer_cast<ItemsScreen>(shared_from_this()));
    view()->AddSubview(items);
  }
  long NumberOfItems(CollectionView&, long) override { return 40; }
  CollectionViewCellPtr CellForItem(CollectionView& v, const IndexPath& p) override {
    return v.DequeueReusableCell("item", p);
  }
  // Works like RowTop, but an item may have no layout attributes. The result is then -1, which
  // matches none of the expected positions and so fails the check.
  double ItemTop(long item) {
    items->LayoutIfNeeded();
    const auto a = items->LayoutAttributesForItem(IndexPath::ForItem(item, 0));
    return a ? items->ConvertRectToView(a->frame, nullptr).MinY() : -1;
  }
  CollectionViewPtr items;
};

// The tab a tab container switches to under a navigation bar is inset like
// a pushed screen: its first row starts below the bar, and an inset from
// before the bar hid or showed again while the tab was away is brought up
// to date.
TEST_F(ControllerTest, TheChosenTabGoesUnderTheBar) {
  auto a = std::make_shared<RowsScreen>();
  auto b = std::make_shared<RowsScreen>();
  auto tabs = std::make_shared<TabBarController>();
  tabs->SetViewControllers({a, b});
  auto nav = NavigationController::Create(tabs);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  plat::dispatch::RunUntilIdle();
  // The steps build on this starting point: tab a is selected and its first row sits right below
  // the bar.
  ASSERT_EQ(a->RowTop(0), 64);
  // One action and the state expected after it. A null shown stands for a tab that the action
  // itself creates, which has no pointer yet when the table is written.
  struct Step {
    const char* name;
    std::function<void()> act;
    RowsScreen* shown;
    double inset;
  };
  // The steps share one container and must run in this order. Tab a is inset by 64, goes away, and
  // the bar hides while b is shown, so on its return a has to drop an inset that is out of date.
  // Tab b then returns after the bar showed again and has to regain its 64.
  const Step steps[] = {
      {"switched to", [&] { tabs->SetSelectedIndex(1); }, b.get(), 64},
      {"bar hidden", [&] { nav->SetNavigationBarHidden(true); }, b.get(), 0},
      {"back to a tab inset before the bar hid", [&] { tabs->SetSelectedIndex(0); }, a.get(), 0},
      {"bar shown", [&] { nav->SetNavigationBarHidden(false); }, a.get(), 64},
      {"back to a tab that lost its inset", [&] { tabs->SetSelectedIndex(1); }, b.get(), 64},
      {"tabs set again", [&] { tabs->SetViewControllers({std::make_shared<RowsScreen>(), a}); },
       nullptr, 64},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    plat::dispatch::RunUntilIdle();
    // Looked up after the action has run, since the last step replaces the tabs. The cast holds
    // because the containers' tabs in this test are all RowsScreen objects.
    auto* shown = s.shown ? s.shown : static_cast<RowsScreen*>(tabs->selectedViewController().get());
    ASSERT_EQ(tabs->selectedViewController().get(), shown);
    EXPECT_EQ(shown->tableView()->contentInset().top, s.inset);
    // Inset, offset and row position have to agree: an inset of 64 with an offset of -64 puts row
    // 0 at 64. Checking the inset alone would miss a table whose content stayed under the bar.
    EXPECT_EQ(shown->tableView()->contentOffset().y, -s.inset);
    EXPECT_EQ(shown->RowTop(0), s.inset);
  }
}

// Scrolling a row or an item to the top puts it just below the top inset,
// whether a bar over the screen put it there or the screen itself.
TEST_F(ControllerTest, ScrollingToTheTopStopsBelowTheInset) {
  struct Case {
    const char* name;
    bool collection;
    bool bar;         // pushed under a shown navigation bar
    double own;       // the screen's own top inset
    double top;       // where the row's top lands
  };
  // The expected top is the sum of what the bar and the screen add: 64 + 10 = 74 with both, 30
  // with the screen's own inset alone.
  const Case cases[] = {
      {"row under the bar", false, true, 0, 64},
      {"row under the bar and an own inset", false, true, 10, 74},
      {"row with an own inset", false, false, 30, 30},
      {"row without insets", false, false, 0, 0},
      {"item under the bar", true, true, 0, 64},
      {"item with an own inset", true, false, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nav = NavigationController::Create(std::make_shared<Screen>("a"));
    // Decided before the push, so the screen appears with the bar already in its final state.
    nav->SetNavigationBarHidden(!c.bar);
    window->SetRootViewController(nav);
    window->MakeKeyAndVisible();
    if (c.collection) {
      auto screen = std::make_shared<ItemsScreen>();
      nav->PushViewController(screen, false);
      plat::dispatch::RunUntilIdle();
      // The bar's part must be in place before it is read, hence the pump above. The own part is
      // added to it, because setting a bare 10 would overwrite the 64.
      EdgeInsets inset = screen->items->contentInset();
      inset.top += c.own;
      screen->items->SetContentInset(inset);
      screen->items->ScrollToItem(IndexPath::ForItem(18, 0), kScrollPositionTop, false);
      EXPECT_EQ(screen->ItemTop(18), c.top);
    } else {
      auto screen = std::make_shared<RowsScreen>();
      nav->PushViewController(screen, false);
      plat::dispatch::RunUntilIdle();
      EdgeInsets inset = screen->tableView()->contentInset();
      inset.top += c.own;
      screen->tableView()->SetContentInset(inset);
      screen->tableView()->ScrollToRow(IndexPath::ForRow(10, 0), TableViewScrollPosition::kTop, false);
      EXPECT_EQ(screen->RowTop(10), c.top);
    }
  }
}

// The run loop lays out every shown window between main-queue tasks: a view
// marked in one task is laid out before the next task runs.
TEST_F(ControllerTest, WindowsAreLaidOutBetweenMainQueueTasks) {
  // Counts layout passes and does nothing else, so the number shows how often the run loop reached
  // this view.
  struct Counted : View {
    using View::View;
    void LayoutSubviews() override { ++layouts; }
    int layouts = 0;
  };
  // Three views that differ only in where they live: in the test's window, in a hidden window, and
  // in no window. The test's window is not made key here, so being laid out depends on not being
  // hidden and not on being key.
  auto shown = View::Make<Counted>(Rect(0, 0, 10, 10));
  auto hidden_window = Window::Create(MainScreenBounds());
  hidden_window->SetHidden(true);
  auto in_hidden = View::Make<Counted>(Rect(0, 0, 10, 10));
  auto outside = View::Make<Counted>(Rect(0, 0, 10, 10));
  window->AddSubview(shown);
  hidden_window->AddSubview(in_hidden);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(shown->layouts, 1);
  EXPECT_EQ(in_hidden->layouts, 0);
  EXPECT_EQ(outside->layouts, 0);

  std::vector<int> seen;
  // Two tasks are needed: the first marks the view, the second reads the count. It reads 2 only if
  // a layout pass ran between them; if layout waited for the queue to empty it would still read 1.
  plat::dispatch::Main()->Async([&] { shown->SetNeedsLayout(); });
  plat::dispatch::Main()->Async([&] { seen.push_back(shown->layouts); });
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{2}));
  EXPECT_FALSE(shown->NeedsLayout());

  // What a caller marks before pumping is laid out when the pump starts.
  shown->SetNeedsLayout();
  // The mark was made outside a task, so the pass has to come before the first task, which then
  // sees 3.
  plat::dispatch::Main()->Async([&] { seen.push_back(shown->layouts); });
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  // Explicit layout still works between pumps.
  shown->SetNeedsLayout();
  shown->LayoutIfNeeded();
  EXPECT_EQ(shown->layouts, 4);
  // The hidden window stayed out of each pump, including those that laid out its visible
  // neighbour.
  EXPECT_EQ(in_hidden->layouts, 0);
}

// Takes one pair of screens through push and pop in three ways: without animation, animated in
// immediate mode, and animated on the clock. The order of calls is the same each time; what
// changes is when the "did" half arrives.
TEST_F(ControllerTest, PushAndPopOrderImmediateAndOnTheClock) {
  auto a = std::make_shared<Screen>("a");
  auto nav = NavigationController::Create(a);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  EXPECT_EQ(Take(), (Log{"a.didLoad", "a.willAppear", "a.didAppear"}));

  // Without animation everything happens in the call.
  auto b = std::make_shared<Screen>("b");
  nav->PushViewController(b, false);
  // Loading comes first, then both "will" calls, then both "did" calls, with the leaving screen
  // ahead of the arriving one in each pair.
  EXPECT_EQ(Take(), (Log{"b.didLoad", "a.willDisappear", "b.willAppear", "a.didDisappear", "b.didAppear"}));
  EXPECT_EQ(b->navigationController(), nav.get());
  // Pop returns the screen it removed. The test holds b as well, so it can be pushed again below,
  // and its view is not loaded a second time.
  EXPECT_EQ(nav->PopViewController(false), b);
  EXPECT_EQ(Take(), (Log{"b.willDisappear", "a.willAppear", "b.didDisappear", "a.didAppear"}));

  // Animated in immediate mode: the "did" calls come on a later turn.
  nav->PushViewController(b, true);
  EXPECT_EQ(Take(), (Log{"a.willDisappear", "b.willAppear"}));
  // The transition ends in a queued task, so the "did" calls need the pump even though no time has
  // to pass.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"a.didDisappear", "b.didAppear"}));
  // Once the transition is over, the covered screen's view is out of the tree and the new one sits
  // directly in the container's view.
  EXPECT_EQ(a->view()->superview(), nullptr);
  EXPECT_EQ(b->view()->superview(), nav->view().get());

  // Animated on the clock: they come once the transition's time has passed.
  SetAnimationMode(AnimationMode::kClock);
  nav->PopViewController(true);
  EXPECT_EQ(Take(), (Log{"b.willDisappear", "a.willAppear"}));
  // Brackets the transition's length: nothing has finished after 340, and both "did" calls are
  // there after 360.
  uitree::AdvanceBy(vt, 340);
  EXPECT_TRUE(Take().empty());
  uitree::AdvanceBy(vt, 20);
  EXPECT_EQ(Take(), (Log{"b.didDisappear", "a.didAppear"}));
  EXPECT_EQ(b->navigationController(), nullptr);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // With one controller left there is nothing to pop, so the call returns null and the stack keeps
  // its root.
  EXPECT_EQ(nav->PopViewController(true), nullptr);  // the root stays
}

TEST_F(ControllerTest, PresentAndDismissWithCompletions) {
  auto a = std::make_shared<Screen>("a");
  window->SetRootViewController(a);
  window->MakeKeyAndVisible();
  Take();
  auto m = std::make_shared<Screen>("m");
  ASSERT_TRUE(a->PresentViewController(m, false, [] { g_log.push_back("presented"); }));
  // The order matches a push, and the completion runs last, after both screens have been told that
  // the change is over.
  EXPECT_EQ(Take(), (Log{"m.didLoad", "a.willDisappear", "m.willAppear", "a.didDisappear", "m.didAppear", "presented"}));
  EXPECT_EQ(a->presentedViewController(), m);
  EXPECT_EQ(m->presentingViewController(), a.get());
  // The presented view is in the presenter's window and fills it.
  EXPECT_EQ(m->view()->window(), window.get());
  EXPECT_EQ(m->view()->frame(), window->bounds());
  // A second presentation from the same controller is refused.
  EXPECT_FALSE(a->PresentViewController(std::make_shared<Screen>("x"), false));
  // Drops anything the refused attempt may have logged, so that the dismissal below starts from an
  // empty log.
  Take();

  SetAnimationMode(AnimationMode::kClock);
  // Dismissal is asked of the presented screen itself, which finds its presenter through the link
  // set up above.
  m->DismissViewController(true, [] { g_log.push_back("dismissed"); });
  EXPECT_EQ(Take(), (Log{"m.willDisappear", "a.willAppear"}));
  // Far enough on the clock for the animation to end. The completion again comes after both "did"
  // calls, and the link and the window of the dismissed view are cleared.
  uitree::AdvanceBy(vt, 400);
  EXPECT_EQ(Take(), (Log{"m.didDisappear", "a.didAppear", "dismissed"}));
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(m->view()->window(), nullptr);

  SetAnimationMode(AnimationMode::kImmediate);
  a->PresentViewController(m, true, [] { g_log.push_back("presented"); });
  // The same screen is presented a second time without another didLoad, because its view was kept.
  // The rest, completion included, waits for the pump.
  EXPECT_EQ(Take(), (Log{"a.willDisappear", "m.willAppear"}));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"a.didDisappear", "m.didAppear", "presented"}));
}

TEST_F(ControllerTest, AControllerKeptPastItsPresenterCanBePresentedAgain) {
  auto kept = std::make_shared<Screen>("kept");
  {
    auto gone = std::make_shared<Screen>("gone");
    window->SetRootViewController(gone);
    window->MakeKeyAndVisible();
    ASSERT_TRUE(gone->PresentViewController(kept, false));
    // The presenter is held by the window as root and by the local pointer. Clearing the root,
    // replacing the window and leaving the block let go of it while the presented screen lives on.
    window->SetRootViewController(nullptr);
    window = Window::Create(MainScreenBounds());
  }
  EXPECT_EQ(kept->presentingViewController(), nullptr) << "the presenter is gone";
  kept->DismissViewController(false);  // nothing to dismiss, nothing touched
  auto next = std::make_shared<Screen>("next");
  window->SetRootViewController(next);
  window->MakeKeyAndVisible();
  // The old link must be gone for this to succeed: the kept screen takes the new presenter and its
  // view moves to the new window.
  ASSERT_TRUE(next->PresentViewController(kept, false));
  EXPECT_EQ(kept->presentingViewController(), next.get());
  EXPECT_EQ(kept->view()->window(), window.get());
}

TEST_F(ControllerTest, NavigationBarItemsAndBackButton) {
  auto a = std::make_shared<Screen>("首页");
  auto nav = NavigationController::Create(a);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  NavigationBar& bar = nav->navigationBar();
  // The bar begins 20 from the top and is 44 high, which gives the bottom edge of 64 that the
  // inset tests count on.
  EXPECT_EQ(bar.frame(), Rect(0, 20, MainScreenBounds().width(), 44));
  EXPECT_EQ(bar.backButton(), nullptr);
  EXPECT_TRUE(nav->interactivePopGestureEnabled());
  nav->SetInteractivePopGestureEnabled(false);
  EXPECT_FALSE(nav->interactivePopGestureEnabled());

  auto b = std::make_shared<Screen>("b");
  int right = 0;
  // The item is set before the push, so the bar finds it when b becomes the top screen.
  b->navigationItem().rightBarButtonItem = BarButtonItem::WithTitle("完成", [&] { ++right; });
  nav->PushViewController(b, false);
  ASSERT_NE(bar.backButton(), nullptr);
  // The back button carries the title of the screen below, a, behind an arrow; the root screen had
  // no such button.
  EXPECT_EQ(bar.backButton()->currentTitle().value_or(""), "‹ 首页");
  ASSERT_NE(bar.rightView(), nullptr);
  // The buttons get their positions in layout, and the tap points below are computed from those
  // positions. Passing null converts a point to the coordinates InjectTap is given.
  window->LayoutIfNeeded();
  const Point right_centre = bar.rightView()->ConvertPointToView(bar.rightView()->bounds().Center(), nullptr);
  InjectTap(*window, right_centre);
  EXPECT_EQ(right, 1);
  const Point back_centre = bar.backButton()->ConvertPointToView(bar.backButton()->bounds().Center(), nullptr);
  // Goes through real touch handling instead of calling pop, so it also proves that the button is
  // wired to the navigation controller. The pump lets the transition finish.
  InjectTap(*window, back_centre);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(nav->topViewController(), a);

  nav->SetNavigationBarHidden(true);
  EXPECT_TRUE(bar.hidden());
  auto title_view = View::Create(Rect(0, 0, 80, 30));
  a->navigationItem().titleView = title_view;
  // The title view was given to a screen already on the stack. Setting the stack again and then
  // pushing and popping b brings a back to the top, and the bar must then hold a's own title view,
  // even while it is hidden.
  nav->SetViewControllers({a}, false);
  nav->PushViewController(b, false);
  nav->PopViewController(false);
  EXPECT_EQ(bar.titleView(), title_view.get());
}

TEST_F(ControllerTest, TheTabContainerIsThereOnlyWhenSet) {
  auto a = std::make_shared<Screen>("a");
  auto b = std::make_shared<Screen>("b");
  EXPECT_EQ(a->tabBarController(), nullptr);
  auto tabs = std::make_shared<TabBarController>();
  tabs->SetViewControllers({NavigationController::Create(a), b});
  // The screen is nested one level deeper, inside a navigation controller, so the lookup has to
  // climb more than one parent.
  EXPECT_EQ(a->tabBarController(), tabs.get());
  window->SetRootViewController(tabs);
  window->MakeKeyAndVisible();
  // Only the selected tab is loaded; b has no entry until it is chosen.
  EXPECT_EQ(Take(), (Log{"a.didLoad", "a.willAppear", "a.didAppear"}));
  tabs->SetSelectedIndex(1);
  // Switching tabs has its own order: the old screen finishes disappearing before the new one
  // starts to appear, whereas a push sends both "will" calls first.
  EXPECT_EQ(Take(), (Log{"b.didLoad", "a.willDisappear", "a.didDisappear", "b.willAppear", "b.didAppear"}));
}

// Puts the button index into each entry, so one comparison covers both the order of the three
// calls and the button they report.
class AlertLog : public AlertViewDelegate {
 public:
  void ClickedButtonAtIndex(AlertView&, long i) override { g_log.push_back("clicked" + std::to_string(i)); }
  void WillDismissWithButtonIndex(AlertView&, long i) override { g_log.push_back("will" + std::to_string(i)); }
  void DidDismissWithButtonIndex(AlertView&, long i) override { g_log.push_back("did" + std::to_string(i)); }
};

TEST_F(ControllerTest, AlertsReportTheirButtons) {
  auto delegate = std::make_shared<AlertLog>();
  auto lonely = AlertView::Create("Error", "Reader not supported by the current device", delegate, "OK");
  EXPECT_FALSE(lonely->Show());  // no key window yet
  window->SetRootViewController(std::make_shared<Screen>("a"));
  window->MakeKeyAndVisible();
  Take();
  auto alert = AlertView::Create("提示", "内容", delegate, "取消", {"确定"});
  // In an alert view the cancel button comes first, at index 0, and the others follow from 1. The
  // action sheet further down puts it last.
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
  ASSERT_TRUE(alert->Show());
  EXPECT_EQ(AlertView::VisibleAlerts().size(), 1u);
  window->LayoutIfNeeded();
  Button* ok = alert->panel->ButtonAtIndex(1);
  ASSERT_NE(ok, nullptr);
  // The tap point comes from the laid-out button, so the press takes the same way through the
  // window as a finger's would.
  InjectTap(*window, ok->ConvertPointToView(ok->bounds().Center(), nullptr));
  plat::dispatch::RunUntilIdle();
  // The click is reported first, then the start and the end of the dismissal, each with index 1.
  EXPECT_EQ(Take(), (Log{"clicked1", "will1", "did1"}));
  EXPECT_TRUE(AlertView::VisibleAlerts().empty());

  // The alert controller dismisses itself, then runs the handler.
  auto root = window->rootViewController();
  auto note = AlertController::Create("", "已保存", AlertControllerStyle::kAlert);
  note->AddAction({"确定", AlertActionStyle::kCancel, nullptr});
  // Asking for a detail screen on a plain controller ends in an ordinary presentation, which the
  // link to the presenter confirms below.
  ASSERT_TRUE(root->ShowDetailViewController(note));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(root->presentedViewController(), note);
  note->TapAction(0);  // no handler: just goes
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  Take();
  auto ac = AlertController::Create("标题", "消息", AlertControllerStyle::kAlert);
  ac->AddAction({"取消", AlertActionStyle::kCancel, [](const AlertAction& a) { g_log.push_back("handler " + a.title); }});
  ac->AddAction({"好", AlertActionStyle::kDefault, [](const AlertAction& a) { g_log.push_back("handler " + a.title); }});
  ASSERT_TRUE(root->PresentViewController(ac, true));
  plat::dispatch::RunUntilIdle();
  Take();
  ac->TapAction(1);
  // The first tap decides. The second comes before the pump, while the alert is still on its way
  // out, and must not run the cancel handler.
  ac->TapAction(0);  // once only
  // The handler does not run inside TapAction; it comes with the pump, when the alert has been
  // dismissed, and receives the action that was tapped.
  EXPECT_TRUE(Take().empty());
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Take(), (Log{"handler 好"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // The container reports the button and stays until it is closed.
  class ContainerLog : public AlertContainerViewDelegate {
   public:
    // The delegate closes the view itself. Without that call the container would stay in the
    // window after the button was reported.
    void AlertContainerViewClickedButtonAtIndex(AlertContainerView& c, long i) override {
      g_log.push_back("container" + std::to_string(i));
      c.Close();
    }
  };
  auto cdelegate = std::make_shared<ContainerLog>();
  auto container = View::Make<AlertContainerView>();
  // The container shows a view of the caller's choosing above its buttons, and the titles give the
  // indexes: 0 and 1 in the order listed.
  container->SetContainerView(View::Create(Rect(0, 0, 200, 80)));
  container->SetButtonTitles({"提交", "取消"});
  container->delegate = cdelegate;
  ASSERT_TRUE(container->Show());
  EXPECT_EQ(container->superview(), window.get());
  container->DismissWithClickedButtonIndex(1);
  EXPECT_EQ(Take(), (Log{"container1"}));
  // The view left the window within the same call, since the delegate's Close ran before the
  // dismiss call returned.
  EXPECT_EQ(container->superview(), nullptr);

  class SheetLog : public ActionSheetDelegate {
   public:
    // Reads a title from the sheet while it is being presented, which shows that the buttons
    // already exist when the delegate is told.
    void WillPresentActionSheet(ActionSheet& s) override { g_log.push_back("present" + s.ButtonTitleAtIndex(0)); }
    void ClickedButtonAtIndex(ActionSheet&, long i) override { g_log.push_back("sheet" + std::to_string(i)); }
  };
  auto sdelegate = std::make_shared<SheetLog>();
  auto sheet = View::Make<ActionSheet>("", sdelegate, "取消", std::nullopt, std::vector<std::string>{"拍照", "相册"});
  // The two other buttons take 0 and 1, so the cancel button gets index 2.
  EXPECT_EQ(sheet->cancelButtonIndex(), 2);
  ASSERT_TRUE(sheet->ShowInView(*window));
  window->LayoutIfNeeded();
  Button* album = sheet->panel->ButtonAtIndex(1);
  InjectTap(*window, album->ConvertPointToView(album->bounds().Center(), nullptr));
  EXPECT_EQ(Take(), (Log{"present拍照", "sheet1"}));
  // A press injected without touches goes the same way.
  ASSERT_TRUE(sheet->ShowInView(*window));
  // The sheet can be shown again after it was answered. Index 2 is the cancel button, which is
  // reported as a click like the others.
  sheet->TapButtonAtIndex(2);
  EXPECT_EQ(Take(), (Log{"present拍照", "sheet2"}));
}

// The picker's answers reach its delegate; without a delegate nothing is
// answered.
TEST_F(ControllerTest, TheImagePickerIsAnsweredByTheHost) {
  struct Delegate : ImagePickerControllerDelegate {
    void DidFinishPickingImage(ImagePickerController&, std::shared_ptr<Image> image, const nlohmann::json&) override {
      // Logs the bitmap's width so that the test can recognise its own picture, with 0 standing
      // for a missing image.
      g_log.push_back("image " + std::to_string(image ? image->bitmap().width : 0));
    }
    void DidCancel(ImagePickerController&) override { g_log.push_back("cancel"); }
  };
  auto picker = ImagePickerController::Create();
  EXPECT_EQ(picker->sourceType(), ImagePickerSourceType::kPhotoLibrary);
  picker->SetSourceType(ImagePickerSourceType::kCamera);
  // The result tells whether anyone received the answer; without a delegate it is false and
  // nothing is logged.
  EXPECT_FALSE(picker->AnswerCancel());
  auto delegate = std::make_shared<Delegate>();
  picker->SetDelegate(delegate);
  plat::graphics::Image bitmap;
  bitmap.width = 4;
  bitmap.height = 3;
  // Four bytes for each of the 4 x 3 pixels, 48 in all; the buffer's size has to agree with the
  // width and height set above.
  bitmap.rgba.assign(4 * 3 * 4, 255);
  EXPECT_TRUE(picker->AnswerImage(Image::FromBitmap(bitmap, 1)));
  EXPECT_TRUE(picker->AnswerCancel());
  EXPECT_EQ(Take(), (Log{"image 4", "cancel"}));
  // The test held the last owning pointer, so the picker does not keep its delegate alive.
  // Afterwards it must notice the loss and answer false instead of calling a destroyed object.
  delegate.reset();
  EXPECT_FALSE(picker->AnswerImage(nullptr));
  EXPECT_TRUE(Take().empty());
}

}  // namespace controllers
