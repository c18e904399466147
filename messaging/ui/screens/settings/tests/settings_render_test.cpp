// The conversation settings screen and the member grid, plain and deleting,
// drawn at 320 x 300.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_setting_parts.h"
#include "messaging/ui/screens/settings/setting_view_controller.h"
#include "messaging/ui/screens/tests/screens_render_fixture.h"

namespace {

class SettingsRender : public screensrender::ScreensRender {
 protected:
  // The base fixture gets the 320 x 300 size and the name "settings" here, so both tests below
  // draw on the same window size.
  SettingsRender() : ScreensRender(320, 300, "settings") {}
};

TEST_F(SettingsRender, TheSettingsScreen) {
  auto settings = std::make_shared<TLSettingViewController>();
  settings->conversationType = 1;
  settings->targetId = std::string("u1");
  window->SetRootViewController(settings);
  Flush();
  settings->setSwitch_newMessageNotify(true);
  EXPECT_TRUE(Matches("settings"));
}

TEST_F(SettingsRender, TheMemberGridPlainAndDeleting) {
  // No controller is set in this test, so the grid goes straight into the view of the root
  // controller the window already has. The 0.95 grey behind it keeps the edges of the white grid
  // visible.
  auto host = window->rootViewController()->view();
  host->SetBackgroundColor(plat::ui::Color::White(0.95));
  auto grid = TLConversationSettingTableViewHeader::init();
  grid->isAllowedDeleteMember = true;
  auto members = std::make_shared<TLUserInfoArray>();
  // Each string serves as both user id and name, mixing Chinese and Latin text.
  for (const char* name : {"张三", "李四", "王五", "Alice"})
    members->push_back(TLUserInfo::initWithUserId(std::string(name), std::string(name), std::nullopt));
  grid->setUsers(members);
  grid->SetBackgroundColor(plat::ui::Color::WhiteColor());
  host->AddSubview(grid);
  grid->ReloadData();
  EXPECT_TRUE(Matches("grid"));
  // Deleting was already allowed in the first picture, so only this flag, applied by the reload,
  // separates the two.
  grid->showDeleteTip = true;
  grid->ReloadData();
  EXPECT_TRUE(Matches("grid_deleting"));
}

}  // namespace
