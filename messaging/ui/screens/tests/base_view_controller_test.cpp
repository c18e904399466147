/*
 * Checks that a screen's view is created on first request, plain and the size of the main screen,
 * then kept: later requests and a memory warning neither replace nor unload it.
 */
#include "messaging/ui/screens/base_view_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace {

class Screen : public TLBaseViewController {
 public:
  void ViewDidLoad() override {
    TLBaseViewController::ViewDidLoad();
    ++loads;
  }
  int loads = 0;
};

TEST(TLBaseViewController, PlainViewOverTheMainScreenLoadedOnce) {
  auto screen = std::make_shared<Screen>();
  // Asking whether the view is loaded must not load it.
  EXPECT_FALSE(screen->IsViewLoaded());
  auto view = screen->view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->frame(), plat::ui::MainScreenBounds());
  EXPECT_TRUE(view->subviews().empty());
  EXPECT_EQ(screen->view(), view);
  EXPECT_EQ(screen->loads, 1);
  screen->DidReceiveMemoryWarning();
  EXPECT_TRUE(screen->IsViewLoaded());
}

}  // namespace
