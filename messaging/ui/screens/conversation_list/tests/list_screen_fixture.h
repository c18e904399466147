// The conversation list against the messaging peer through the client and
// the facade, on virtual time with the main queue pumped: a 375 x 667
// screen, the kit signed in as "me", the screen in a navigation controller
// presented on the window, and a subclass that records its hooks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/settings/settings.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"

namespace listscreen_test {

using plat::ui::IndexPath;

// Records the hooks; the counters are read from the test thread while the
// socket thread and the refresh queue write them.
class RecordingList : public TLConversationListViewController {
 public:
  using TLConversationListViewController::TLConversationListViewController;

  // Counts the load, then hands the rows back unchanged unless a test has set replaceRows to
  // substitute its own.
  std::vector<TLConversationModelPtr> willReloadTableData(std::vector<TLConversationModelPtr> rows) override {
    loads++;
    // The counter is shared, so a test holding its own reference can still read it, and see late
    // loads, once the list is gone.
    if (loadProbe) (*loadProbe)++;
    // Stays 0 as long as the rows are prepared on the refresh queue.
    if (!Kit().conversationListRefreshQueue()->IsCurrent()) loadsOffQueue++;
    if (replaceRows) return replaceRows(std::move(rows));
    return rows;
  }
  void notifyUpdateUnreadMessageCount() override {
    notifies++;
    // Where the bursts stand when the count is asked for.
    std::lock_guard<std::mutex> g(mu);
    // Two equal numbers in a row mean that no load began between the two notifications.
    notifyLoads.push_back(loads.load());
  }
  void didDeleteConversationCell(const TLConversationModelPtr& m) override { Add("deleted " + m->targetId); }
  void onSelectedTableRow(int64_t kind, const TLConversationModelPtr& m, const IndexPath& path) override {
    Add("selected " + std::to_string(kind) + " " + m->targetId + " @" + std::to_string(path.row));
    // Runs after Add has released the lock, so a callback may call Events() without deadlocking.
    if (onSelect) onSelect(m);
  }
  void didTapCellPortrait(const TLConversationModelPtr& m) override { Add("tap " + m->targetId); }
  void didLongPressCellPortrait(const TLConversationModelPtr& m) override { Add("long " + m->targetId); }
  std::shared_ptr<TLConversationBaseCell> tlConversationListTableViewCellForRowAtIndexPath(
      plat::ui::TableView& table, const IndexPath& path) override {
    // Without a test's factory this returns null, which means no custom cell is supplied.
    return customCell ? customCell(table, path) : nullptr;
  }
  void tlConversationListTableView(plat::ui::TableView&, plat::ui::TableViewCellEditingStyle style,
                                   const IndexPath& path) override {
    Add("custom delete " + std::to_string(static_cast<int>(style)) + " @" + std::to_string(path.row));
  }
  // This hook and the next only record the call; the base versions are not run.
  void setNavigationItemTitleView() override { Add("title hook"); }
  void updateConnectionStatusOnNavigatorBar() override { Add("status hook"); }
  // Lets a test take the navigation item away from the screen at run time; otherwise the base
  // class chooses it.
  plat::ui::NavigationItem* statusNavigationItem() override {
    return noNavigationItem ? nullptr : TLConversationListViewController::statusNavigationItem();
  }

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on adding
  // events.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  std::vector<int> NotifyLoads() {
    std::lock_guard<std::mutex> g(mu);
    return notifyLoads;
  }
  static TLIM& Kit() { return TLIM::sharedTLIM(); }

  std::atomic<int> loads{0}, loadsOffQueue{0}, notifies{0};
  // Outlives the screen.
  std::shared_ptr<std::atomic<int>> loadProbe;
  std::function<std::vector<TLConversationModelPtr>(std::vector<TLConversationModelPtr>)> replaceRows;
  std::function<std::shared_ptr<TLConversationBaseCell>(plat::ui::TableView&, const IndexPath&)> customCell;
  std::function<void(const TLConversationModelPtr&)> onSelect;
  bool noNavigationItem = false;
  // Guards events and notifyLoads; the atomic counters do without it. It is not recursive, so Add
  // must not be called with it held.
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<int> notifyLoads;
};

// Owns the window and whatever Show presents on it. SetUp neither starts nor connects the kit on
// its own account: a test calls InitKit or Connect first, then MakeList and Show.
class ListScreenFixture : public tlim_test::Facade {
 protected:
  void SetUp() override {
    Facade::SetUp();
    // The screen size is set before the window is created, so that the window and the views laid
    // out in it see 375 x 667.
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    plat::settings::Set("device.screen_scale", 1);
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    // A non-null nav means a screen is still presented. Tests that dismiss it themselves reset
    // nav, which skips this step.
    if (nav) root->DismissViewController(false);
    nav.reset();
    tab.reset();
    window.reset();
    // Refresh work still queued runs here, while the facade it uses is still up.
    DrainRefresh();
    Facade::TearDown();
  }
  void Connect() {
    InitKit();
    KitConnectAndSettle();
  }
  // A message from the peer, waited for in the store.
  void Deliver(const std::string& from, int type, const std::string& uid, int64_t at,
               const std::string& object = "TL:TxtMsg", const std::optional<std::string>& content = std::nullopt) {
    // Counted before the push; a message posted quickly would otherwise be in the count already,
    // and the wait would need another one.
    const size_t before = Delivered();
    // The default body carries the uid as its text, so "a1" gives {"content":"a1"}. The uid goes
    // in unescaped and must not contain quotes or backslashes.
    Push(from, type, uid, at, object, content.value_or(R"({"content":")" + uid + R"("})"));
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(Pump([&] { return Delivered() > before; })) << uid;
  }
  // Messages the facade has posted so far.
  size_t Delivered() {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that adds 1 or 0.
    for (const auto& e : app_->Events()) n += e.rfind("posted:", 0) == 0;
    return n;
  }
  // Types 2, 3 and 4 are addressed by a target of their own, the others by the sender: type 2 from
  // "ann" gives "grp-ann", type 1 gives "ann".
  static std::string Target(int type, const std::string& from) {
    return type == 2 || type == 3 || type == 4 ? "grp-" + from : from;
  }
  // Goes through the screen's own factory with the recording subclass as its type, so the hooks
  // are recorded from the start.
  std::shared_ptr<RecordingList> MakeList(std::vector<int64_t> display, std::vector<int64_t> collection = {}) {
    return TLConversationListViewController::initWithDisplayConversationTypes<RecordingList>(std::move(display),
                                                                                            std::move(collection));
  }
  // Presents the screen in a navigation controller (inside a tab container
  // when asked) and lets its first load land.
  template <class Screen>
  std::shared_ptr<Screen> Show(std::shared_ptr<Screen> screen, bool inTab = false) {
    if (inTab) {
      tab = std::make_shared<plat::ui::TabBarController>();
      tab->SetViewControllers({screen});
      nav = plat::ui::NavigationController::Create(tab);
    } else {
      nav = plat::ui::NavigationController::Create(screen);
    }
    root->PresentViewController(nav, false);
    Land();
    return screen;
  }
  // What the refresh queue holds now runs, then the main queue.
  void DrainRefresh() {
    // The empty block waits behind the work already queued, so Sync returns once that work is
    // done; Flush then runs what it sent to the main queue.
    TLIM::sharedTLIM().conversationListRefreshQueue()->Sync([] {});
    Flush();
  }
  // The order follows a load: main-queue work may start a refresh, the refresh may leave cache
  // work, and the results come back to the main queue, hence the second Flush.
  void Land() {
    Flush();
    DrainRefresh();
    DrainCache();
    Flush();
  }
  // "type:target:kind" of each row, as the table shows them.
  static std::vector<std::string> Rows(TLConversationListViewController& s) {
    std::vector<std::string> out;
    auto& table = *s.conversationListTableView;
    for (long i = 0; i < table.NumberOfRows(0); ++i) {
      auto cell = std::dynamic_pointer_cast<TLConversationBaseCell>(table.CellForRow(IndexPath::ForRow(i, 0)));
      if (!cell || !cell->model()) {
        // A missing cell still takes up a place, so positions in the result match the table's
        // rows.
        out.push_back("<no cell>");
        continue;
      }
      const auto& m = *cell->model();
      // A row of type 8 for target acc8 with model kind 4 reads "8:acc8:4".
      out.push_back(std::to_string(m.conversationType) + ":" + m.targetId + ":" +
                    std::to_string(m.conversationModelType));
    }
    return out;
  }
  // The model rows, without the table.
  static std::vector<std::string> Models(const std::vector<TLConversationModelPtr>& rows) {
    std::vector<std::string> out;
    for (const auto& m : rows)
      out.push_back(std::to_string(m->conversationType) + ":" + m->targetId + ":" +
                    std::to_string(m->conversationModelType));
    return out;
  }
  // Built without a conversation behind it, so a test can rely only on the fields set here.
  static TLConversationModelPtr Model(uint32_t type, const std::string& target, bool top = false,
                                      int64_t unread = 0) {
    auto m = TLConversationModel::init(TLConversationModelTypeNormal, nullptr);
    m->conversationType = type;
    m->targetId = target;
    m->isTop = top;
    m->unreadMessageCount = unread;
    return m;
  }
  plat::ui::Point Centre(const plat::ui::View& view) {
    // The bounds are converted out of the view's own coordinates first. A rectangle at (10, 20) of
    // 40 x 30 then gives the point (30, 35).
    const plat::ui::Rect r = view.ConvertRectToView(view.bounds(), nullptr);
    return plat::ui::Point{r.origin.x + r.width() / 2, r.origin.y + r.height() / 2};
  }

  std::shared_ptr<plat::ui::Window> window;
  plat::ui::ViewControllerPtr root;
  // Set by Show and kept until the test or TearDown resets it.
  std::shared_ptr<plat::ui::NavigationController> nav;
  std::shared_ptr<plat::ui::TabBarController> tab;
};

}  // namespace listscreen_test
