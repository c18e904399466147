// The customer-service dialogs, the profile plain rows, the settings table
// and the public-service search screen, drawn in small windows.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_setting_table_view_controller.h"
#include "messaging/ui/screens/cs_dialogs.h"
#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "messaging/ui/screens/public_service_search_view_controller.h"
#include "messaging/ui/screens/tests/screens_render_fixture.h"

namespace {

// Fixes the drawing area at 320 x 300 for every picture below, so changing the size changes what
// all of them show.
class ServiceRender : public screensrender::ScreensRender {
 protected:
  ServiceRender() : ScreensRender(320, 300, "service") {}
};

TEST_F(ServiceRender, Dialogs) {
  // No delegate is given, as only the drawing counts here. Each dialog is closed before the next
  // is shown, so that a picture holds one dialog alone.
  auto warning = TLCSAlertView::initWithTitle(std::nullopt, "客服会话已结束!", {});
  ASSERT_TRUE(warning->Show());
  EXPECT_TRUE(Matches("warning"));
  warning->Close();
  auto stars = TLAdminEvaluationView::initWithDelegate({});
  // Values start at 0, so 2 means the third star.
  stars->setStarValue(2);
  ASSERT_TRUE(stars->Show());
  EXPECT_TRUE(Matches("star_dialog"));
  stars->Close();
  auto robot = TLRobotEvaluationView::initWithDelegate({});
  // The dialog starts at yes; this draws the other selection.
  robot->setIsResolved(false);
  ASSERT_TRUE(robot->Show());
  EXPECT_TRUE(Matches("robot_dialog"));
}

TEST_F(ServiceRender, PlainRowsAndSettings) {
  auto host = window->rootViewController()->view();
  host->SetBackgroundColor(plat::ui::Color::White(0.95));
  double y = 20;
  // The second title contains a line break, so the rows cover a title of one line and one of two.
  for (const auto& [title, content] : std::vector<std::pair<std::string, std::string>>{
           {"功能介绍", "提供社区服务信息、活动通知和便民查询。"}, {"客服电话\n(工作日)", "010-12345678"}}) {
    auto cell = TLPublicServiceProfilePlainCell::init();
    cell->setTitle(title, content);
    // The frame is read after setTitle, so that it reflects the text. Only y is changed, and the
    // next row follows 10 below: a first row 50 high would put the second at 20 + 50 + 10 = 80.
    plat::ui::Rect f = cell->frame();
    f.origin.y = y;
    cell->SetFrame(f);
    host->AddSubview(cell);
    y += f.height() + 10;
  }
  EXPECT_TRUE(Matches("plain_rows"));
  auto settings = std::make_shared<TLConversationSettingTableViewController>();
  // The new root replaces the host view, so the plain rows do not appear in the settings picture.
  window->SetRootViewController(settings);
  settings->setSwitch_isTop(true);
  EXPECT_TRUE(Matches("settings"));
}

TEST_F(ServiceRender, SearchTypingAndResults) {
  auto screen = TLPublicServiceSearchViewController::init();
  window->SetRootViewController(screen);
  Flush();
  // The search bar's callback is called by hand and the box is filled separately, so the screen
  // and the visible text both hold the term.
  screen->TextDidChange(*screen->mySearchBar, "abc");
  screen->mySearchBar->SetText("abc");
  EXPECT_TRUE(Matches("search_typing"));
  std::vector<std::shared_ptr<TLPublicServiceProfile>> found;
  // The term opens one name and sits inside the other, and both introductions contain it.
  for (const auto& [name, introduction] : std::vector<std::pair<std::string, std::string>>{
           {"abc 社区服务", "提供 abc 社区服务信息和便民查询。"}, {"Tabc news", "每日 abc 新闻与活动通知。"}}) {
    auto p = std::make_shared<TLPublicServiceProfile>();
    p->name = name;
    p->introduction = introduction;
    found.push_back(p);
  }
  // Results are handed over directly, so no search request has to be answered.
  screen->setSearchResults(found);
  EXPECT_TRUE(Matches("search_results"));
}

}  // namespace
