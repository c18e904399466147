// The conversation list drawn at 375 x 667: rows of each kind (pinned,
// badges, a draft, a collection row, a do-not-disturb row), the empty image
// under the network bar, the "connecting" title, and the public-service list
// in a tab container. Rows come from the reload hook; nothing connects.
#include <gtest/gtest.h>

#include <filesystem>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/public_service_chat_list_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/bundle.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

// A fixed present for the virtual clock, so the times drawn in the rows are the same on every run.
constexpr int64_t kNow = 1700000000000LL;

// Builds a row as if its text had arrived one minute before kNow. The target doubles as the
// sender, and the row is an ordinary unpinned one unless the caller says otherwise.
TLConversationModelPtr Row(uint32_t type, const std::string& target, const std::string& text, int64_t unread,
                           bool top = false, int64_t kind = TLConversationModelTypeNormal) {
  auto m = TLConversationModel::init(kind, nullptr);
  m->conversationType = type;
  m->targetId = target;
  m->senderUserId = target;
  m->lastestMessage = TLTextMessage::messageWithContent(text);
  m->lastestMessageId = 1;
  m->sentTime = kNow - 60000;
  m->sentStatus = TLSentStatusSent;
  m->unreadMessageCount = unread;
  m->isTop = top;
  return m;
}

// Shows the given rows; the rows whose target begins with "quiet" draw the
// do-not-disturb mark.
template <class Base>
class SceneList : public Base {
 public:
  using Base::Base;
  // Ignores the loaded rows and answers with the scene's own. If rows is left empty, the list has
  // nothing to show and draws its empty state.
  std::vector<TLConversationModelPtr> willReloadTableData(std::vector<TLConversationModelPtr>) override { return rows; }
  // The setting is applied per cell just before display, in both directions, so a cell reused for
  // another row does not keep the mark of the previous one.
  void willDisplayConversationTableCell(const std::shared_ptr<TLConversationBaseCell>& cell,
                                        const plat::ui::IndexPath&) override {
    auto row = std::dynamic_pointer_cast<TLConversationCell>(cell);
    // The cast gives null for a cell of another class, which has no such setting.
    if (!row || !row->model()) return;
    const bool quiet = row->model()->targetId.rfind("quiet", 0) == 0;
    // True when the cell already matches. For "quiet-bob" with notifications on it compares true
    // with false and goes on; once they are off it compares true with true and returns.
    if (quiet == !row->enableNotification()) return;
    row->setEnableNotification(!quiet);
    // Setting the same model again makes the cell redraw with the changed setting.
    row->setDataModel(row->model());
  }
  // To be filled before the list first loads, since the reload hook reads it then.
  std::vector<TLConversationModelPtr> rows;
};

// Fixes what a drawing depends on: screen size and scale, time zone, clock, images and cached
// names. Each test then sets a connection status, builds its scene and compares a snapshot with a
// stored reference.
class ConversationListRender : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    plat::settings::Set("device.screen_scale", 1);
    // Eight hours ahead of UTC, so the printed times do not depend on the machine's own zone.
    plat::settings::Set("device.utc_offset_minutes", 480);
    kittest::InstallKitResources(true);
    std::filesystem::copy_file(testsupport::RenderReferenceDir() + "/conversation_list/add.png",
                               plat::foundation::MainBundle::ResourcePath() + "/add.png",
                               std::filesystem::copy_options::overwrite_existing);
    auto& cache = TLUserInfoCacheManager::sharedManager();
    // Names are cached for the targets that should be drawn with one; "cat" and "acc" get no entry
    // here.
    cache.updateUserInfo(TLUserInfo::initWithUserId("ann", "小红 Ann", std::nullopt), "ann");
    cache.updateUserInfo(TLUserInfo::initWithUserId("quiet-bob", "Bob", std::nullopt), "quiet-bob");
    cache.updateGroupInfo(TLGroup::initWithGroupId("team", "项目组", std::nullopt), "team");
    // An empty synchronous block returns only after the updates queued before it, so the names are
    // in place before any cell asks for them.
    cache.dbQueue()->Sync([] {});
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 375, 667));
  }
  // The window goes first, releasing its hold on the screens; the drain then runs what they left
  // queued, so that it does not reach the next test.
  void TearDown() override {
    window.reset();
    Drain();
  }
  // Work on one queue can post to another, for example a load that hands its rows to the main
  // queue. One pass could therefore leave something pending, and the sequence is repeated three
  // times.
  void Drain() {
    for (int i = 0; i < 3; ++i) {
      TLIM::sharedTLIM().conversationListRefreshQueue()->Sync([] {});
      TLUserInfoCacheManager::sharedManager().dbQueue()->Sync([] {});
      plat::dispatch::RunUntilIdle();
    }
  }
  // Writes the status straight into the reporter, so no connection is needed. The tests call it
  // before they create the list.
  void Status(TLConnectionStatus s) { TLConnectionStatusReporter::shared().storeStatus(s); }
  ::testing::AssertionResult Matches(const std::string& name) {
    // Pending loads have to reach the table before layout, and layout has to be done before the
    // snapshot.
    Drain();
    window->LayoutIfNeeded();
    auto image = window->Snapshot();
    if (!image) return ::testing::AssertionFailure() << "no snapshot";
    const auto& bitmap = image->bitmap();
    // The second number grows with the picture: 375 x 667 is 250125 pixels, and a 300th of that,
    // rounded down, is 833.
    return testsupport::MatchesRenderReference(bitmap, name,
                                               {6, static_cast<size_t>(bitmap.width) * bitmap.height / 300},
                                               testsupport::RenderReferenceDir() + "/conversation_list");
  }

  // Declared before the window, so it is constructed first and destroyed last.
  testsupport::VirtualTime time{kNow};
  std::shared_ptr<plat::ui::Window> window;
};

TEST_F(ConversationListRender, Rows) {
  Status(TLConnectionStatusConnected);
  auto list = TLConversationListViewController::init<SceneList<TLConversationListViewController>>();
  list->setDisplayConversationTypes({1, 3});
  list->navigationItem().title = "会话";
  auto draft = Row(3, "team", "see you", 0);
  // The row has both a latest message and a draft, so the picture settles which of them is drawn.
  draft->draft = "明天见";
  auto collection = Row(1, "cat", "hello", 5, false, TLConversationModelTypeCollection);
  // Between them the rows cover a pin, a small badge, no badge at all and a count of 120, which
  // has three digits.
  list->rows = {Row(1, "ann", "置顶的消息", 3, true), draft, Row(1, "quiet-bob", "shh", 120), collection};
  window->SetRootViewController(plat::ui::NavigationController::Create(list));
  window->MakeKeyAndVisible();
  EXPECT_TRUE(Matches("rows"));
}

TEST_F(ConversationListRender, EmptyUnderTheNetworkBar) {
  Status(TLConnectionStatusUnconnected);
  // The scene's rows stay empty, so the empty image and the bar for the lost connection appear
  // together.
  auto list = TLConversationListViewController::init<SceneList<TLConversationListViewController>>();
  list->setDisplayConversationTypes({1});
  window->SetRootViewController(plat::ui::NavigationController::Create(list));
  window->MakeKeyAndVisible();
  EXPECT_TRUE(Matches("empty_bar"));
}

TEST_F(ConversationListRender, ConnectingTitle) {
  Status(TLConnectionStatusConnecting);
  auto list = TLConversationListViewController::init<SceneList<TLConversationListViewController>>();
  list->setDisplayConversationTypes({1});
  list->showConnectingStatusOnNavigatorBar = true;
  list->navigationItem().title = "会话";
  list->rows = {Row(1, "ann", "hi", 0)};
  // The list is not the root here: the bar is first built for a plain screen and moves to the
  // list's items on the push.
  auto nav = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
  nav->navigationBar().SetBarTintColor(plat::ui::Color::RGB255(40, 120, 220));
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  // The title view is in place when the list's appearance ends; a bar shows
  // the items of the screen it moves to, so the list is pushed after that.
  list->view();
  list->showConnectingView();
  nav->PushViewController(list, false);
  EXPECT_EQ(list->navigationItem().titleView, list->connectionStatusView());
  EXPECT_TRUE(Matches("connecting"));
}

TEST_F(ConversationListRender, PublicServiceListInATabContainer) {
  Status(TLConnectionStatusConnected);
  auto list =
      TLPublicServiceChatListViewController::init<SceneList<TLPublicServiceChatListViewController>>();
  // The hook's answer needs no stored account, so this one row is all that the list shows.
  list->rows = {Row(7, "acc", "本周活动", 2, false, TLConversationModelTypePublicService)};
  auto tab = std::make_shared<plat::ui::TabBarController>();
  tab->SetViewControllers({list});
  auto nav = plat::ui::NavigationController::Create(tab);
  nav->navigationBar().SetBarTintColor(plat::ui::Color::RGB255(40, 120, 220));
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  // The bar takes the container's items as the list's appearance set them.
  Drain();
  // Setting the same controllers again makes the bar read the container's items anew.
  nav->SetViewControllers(nav->viewControllers(), false);
  // The list sits inside the tab container, so its title has to be on the container's navigation
  // item, the one that the bar shows.
  EXPECT_EQ(tab->navigationItem().title, "公众号");
  EXPECT_TRUE(Matches("public_service_list"));
}

}  // namespace
