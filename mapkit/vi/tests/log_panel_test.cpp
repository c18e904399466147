/*
 * One case drives the process-wide log panel from switch-on to trimming. Lines enter through
 * CVLog::LogToView, on the main thread or a worker, or straight through log(), and text() reads
 * them back. Taps injected into the window show and hide the panel. The service keeps its state
 * from step to step, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mapkit/vi/tests/log_panel_reset.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace logpanel {

CVString Text(const std::string& utf8) { return CVCMMap::Utf8ToUnicode(utf8.c_str(), static_cast<int>(utf8.size())); }

TEST(ZMLogServiceTest, ThePanelTextFollowsLogToViewAndSavesAndClears) {
  // Set before sharedInstance() is asked for: log_test.cpp, which leaves this setting alone,
  // expects null from it.
  plat::settings::Set("mapkit.log_view", true);
  ZMLogService* service = ZMLogService::sharedInstance();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ZMLogService::sharedInstance(), service);
  logpanel_reset::TakeDownLogPanel(*service);
  auto window = plat::ui::Window::Create();
  window->MakeKeyAndVisible();
  service->addShowButton();
  ASSERT_TRUE(service->logButton);
  EXPECT_EQ(service->logButton->superview(), window.get());

  CVLog::LogToView(Text("地图引擎 started"));
  CVLog::LogToView(Text("tile 12/3371/1552"));
  EXPECT_EQ(service->text(), "地图引擎 started\ntile 12/3371/1552\n");
  // From an engine thread the line arrives through the main queue.
  plat::dispatch::Global()->Sync([] { CVLog::LogToView(Text("from a worker")); });
  // Sync returns once the worker's call is over; the append it queued runs here, before the
  // compare.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(service->text(), "地图引擎 started\ntile 12/3371/1552\nfrom a worker\n");

  // The button shows and hides the panel.
  window->LayoutIfNeeded();
  const auto centre = service->logButton->ConvertPointToView(service->logButton->bounds().Center(), nullptr);
  plat::ui::InjectTap(*window, centre);
  ASSERT_TRUE(service->logView);
  EXPECT_EQ(service->logView->superview(), window.get());
  EXPECT_EQ(service->logTextView->superview(), service->logView.get());

  ASSERT_TRUE(service->save());
  std::ifstream in(plat::foundation::DocumentsDir() + "/ZMLog.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), service->text());
  service->clear();
  EXPECT_EQ(service->text(), "");

  plat::ui::InjectTap(*window, centre);
  // Hiding detaches the panel but keeps it: logView still points to it.
  EXPECT_EQ(service->logView->superview(), nullptr);

  // Old lines go first once the text passes its cap.
  const std::string line(1000, 'x');
  for (int i = 0; i < 100; ++i) service->log(line);
  EXPECT_LE(service->text().size(), ZMLogService::kMaxTextBytes);
  // Each line takes 1001 bytes with its newline and the text was cleared above, so a remainder of
  // 0 means trimming drops whole lines.
  EXPECT_EQ(service->text().size() % (line.size() + 1), 0u);

  // Off this case's window for the next.
  logpanel_reset::TakeDownLogPanel(*service);
}

}  // namespace logpanel
