// The debug log panel drawn on the view tree, compared with a reference.
#include <gtest/gtest.h>

#include "mapkit/vi/tests/log_panel_reset.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"

using namespace _zenmo_vi;

namespace logpanelrender {

TEST(ZMLogServiceRender, ThePanelOverTheWindow) {
  plat::settings::Set("device.screen_width", 240);
  plat::settings::Set("device.screen_height", 320);
  plat::settings::Set("device.screen_scale", 1);
  plat::settings::Set("mapkit.log_view", true);
  auto window = plat::ui::Window::Create();
  window->SetBackgroundColor(plat::ui::Color::WhiteColor());
  window->MakeKeyAndVisible();
  ZMLogService* service = ZMLogService::sharedInstance();
  ASSERT_NE(service, nullptr);
  // The service is one shared instance, so a panel left by an earlier test in this process has to
  // go before this picture is set up.
  logpanel_reset::TakeDownLogPanel(*service);
  service->addShowButton();
  service->showLogView();
  for (const char* line : {"manager start", "瓦片请求 12/3371/1552", "style loaded: 42 rules", "下载完成"}) {
    const std::string s(line);
    // The length passed is in UTF-8 bytes, not characters: a Chinese character here takes three,
    // so the last line counts as 12.
    CVLog::LogToView(CVCMMap::Utf8ToUnicode(s.c_str(), static_cast<int>(s.size())));
  }
  auto image = window->Snapshot();
  ASSERT_TRUE(image);
  const auto& b = image->bitmap();
  // The second limit grows with the picture: 240 by 320 pixels give 76800 / 200 = 384. The cast
  // comes first, so the product is computed in size_t.
  EXPECT_TRUE(testsupport::MatchesRenderReference(b, "log_panel", {6, static_cast<size_t>(b.width) * b.height / 200}));
}

}  // namespace logpanelrender
