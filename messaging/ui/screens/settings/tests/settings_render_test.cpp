// The conversation settings screen and the member grid, plain and deleting,
// drawn at 320 x 300.
#include <gtest/gtest.h>

#include "messaging/ui/screens/conversation_setting_parts.h"
#include "messaging/ui/screens/settings/setting_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

class SettingsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::settings::Set("device.screen_scale", 1);
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 300);
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 300));
    window->SetRootViewController(std::make_shared<plat::ui::ViewController>());
    window->MakeKeyAndVisible();
  }
  void Flush() {
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    testsupport::Eventually([&] { return marker; });
    plat::dispatch::RunUntilIdle();
  }
  ::testing::AssertionResult Matches(const std::string& name) {
    Flush();
    auto image = window->Snapshot();
    if (!image) return ::testing::AssertionFailure() << "no snapshot";
    const auto& bitmap = image->bitmap();
    return testsupport::MatchesRenderReference(bitmap, name,
                                               {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
                                               testsupport::RenderReferenceDir() + "/settings");
  }
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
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
  auto host = window->rootViewController()->view();
  host->SetBackgroundColor(plat::ui::Color::White(0.95));
  auto grid = TLConversationSettingTableViewHeader::init();
  grid->isAllowedDeleteMember = true;
  auto members = std::make_shared<TLUserInfoArray>();
  for (const char* name : {"张三", "李四", "王五", "Alice"})
    members->push_back(TLUserInfo::initWithUserId(std::string(name), std::string(name), std::nullopt));
  grid->setUsers(members);
  grid->SetBackgroundColor(plat::ui::Color::WhiteColor());
  host->AddSubview(grid);
  grid->ReloadData();
  EXPECT_TRUE(Matches("grid"));
  grid->showDeleteTip = true;
  grid->ReloadData();
  EXPECT_TRUE(Matches("grid_deleting"));
}

}  // namespace
