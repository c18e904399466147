/*
 * Presents the location viewer and checks that a valid coordinate sets the map's region and gives
 * a selected pin with its callout, that an invalid one leaves the map alone and writes one log
 * line, and that the back button dismisses the screen. The fixture builds a window with an empty
 * root controller. Open() gives the viewer its place and title before presenting it, then runs the
 * queued work so that the map can be read at once. Log lines are collected in a vector the tests
 * compare, and time is virtual, so a test has to advance it.
 */
#include "messaging/ui/screens/location_view_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace locationviewer_test {

using plat::ui::Rect;

class Viewer : public ::testing::Test {
 protected:
  Viewer() {
    kittest::InstallKitResources(true);
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) { logs.push_back(line); });
    window = plat::ui::Window::Create();
    root = std::make_shared<plat::ui::ViewController>();
    window->SetRootViewController(root);
    window->MakeKeyAndVisible();
  }
  // The capture function holds this object and writes to its vector, so it is removed before the
  // members are destroyed; a later log line would otherwise reach freed memory.
  ~Viewer() override { plat::foundation::SetLogCaptureForTesting({}); }

  // The marker is queued behind what is already waiting on the main queue, so once it has run that
  // work has run too. The idle run afterwards picks up whatever this work queued in turn.
  void Settle() {
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    testsupport::Eventually([&] { return marker; });
    plat::dispatch::RunUntilIdle();
  }
  // Presented in a navigation controller, as the chat screen does.
  std::shared_ptr<TLLocationViewController> Open(double lat, double lon, const std::string& title = "") {
    auto viewer = std::make_shared<TLLocationViewController>();
    viewer->setLocation({lat, lon});
    viewer->setLocationName("人民广场 People's Square");
    if (!title.empty()) viewer->SetTitle(title);
    nav = plat::ui::NavigationController::Create(viewer);
    root->PresentViewController(nav, true);
    Settle();
    return viewer;
  }

  // Declared before the window and the controllers, so virtual time is in force when they are made
  // and is given up after they are gone.
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  plat::ui::ViewControllerPtr root;
  std::shared_ptr<plat::ui::NavigationController> nav;
  std::vector<std::string> logs;
};

TEST_F(Viewer, ShowsThePlaceWithAGreenPinAndItsCallout) {
  // Latitude 90 and longitude -180 are the ends of their ranges and must still count as valid.
  auto viewer = Open(90, -180);
  auto& map = *viewer->mapView();
  EXPECT_EQ(map.frame(), viewer->view()->bounds());
  EXPECT_EQ(map.region(), (plat::ui::CoordinateRegion{{90, -180}, {0.01, 0.01}}));
  EXPECT_EQ(map.lastRegionChangeAnimated(), false);
  EXPECT_EQ(map.lastSelectionAnimated(), true);
  ASSERT_EQ(map.selectedAnnotations().size(), 1u);
  EXPECT_EQ(map.selectedAnnotations()[0], viewer->annotation());
  auto pin = std::dynamic_pointer_cast<plat::ui::PinAnnotationView>(map.ViewForAnnotation(viewer->annotation()));
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->pinColor(), plat::ui::PinAnnotationColor::kGreen);
  EXPECT_TRUE(pin->canShowCallout());
  EXPECT_EQ(pin->reuseIdentifier(), kTLPinAnnotationIdentifier);
  ASSERT_TRUE(map.calloutView());
  EXPECT_EQ(map.calloutView()->titleLabel()->text(), "人民广场 People's Square");
  EXPECT_FALSE(viewer->annotation()->subtitle());
  EXPECT_TRUE(logs.empty());

  // Titles: the localized "LocationInformation" when none was set.
  EXPECT_EQ(viewer->title(), tlkit::Localized("LocationInformation"));
  EXPECT_EQ(viewer->navigationItem().title, viewer->title());

  // The pin view is reused through its identifier.
  map.RemoveAnnotation(viewer->annotation());
  auto again = TLLocationViewControllerAnnotation::initWithLocation({1, 2}, "b");
  map.AddAnnotation(again);
  EXPECT_EQ(map.ViewForAnnotation(again), pin);
}

TEST_F(Viewer, InvalidCoordinatesOnlyLog) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each limit is passed by a little on its own, then both lower limits together. NaN needs its
  // own rows because every ordered comparison with it is false, so a check such as "latitude > 90"
  // would let it through.
  const std::pair<double, double> places[] = {{90.0001, 0}, {0, 180.0001}, {nan, 0}, {0, nan}, {-90.5, -181}};
  for (const auto& [lat, lon] : places) {
    SCOPED_TRACE(std::to_string(lat) + "," + std::to_string(lon));
    // Cleared for each place, so the comparison below demands exactly one line per viewer.
    logs.clear();
    auto viewer = Open(lat, lon, "我的位置");
    EXPECT_EQ(logs, (std::vector<std::string>{kTLInvalidCoordinateLog}));
    EXPECT_EQ(viewer->mapView()->regionChangeCount(), 0);
    EXPECT_TRUE(viewer->mapView()->selectedAnnotations().empty());
    EXPECT_EQ(viewer->title(), "我的位置");  // a preset title is kept
    root->DismissViewController(false);
    Settle();
  }
}

TEST_F(Viewer, TheBackButtonDismisses) {
  auto viewer = Open(31.2304, 121.4737);
  auto item = viewer->navigationItem().leftBarButtonItem;
  ASSERT_TRUE(item);
  auto button = std::dynamic_pointer_cast<plat::ui::Button>(item->customView());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->frame().size, (plat::ui::Size{42, 23}));
  // The order matters to the checks that follow: the arrow's view is first and the label second.
  ASSERT_EQ(button->subviews().size(), 2u);
  EXPECT_EQ(button->subviews()[0]->frame(), Rect(-10, 0, 22, 22));
  auto label = std::dynamic_pointer_cast<plat::ui::Label>(button->subviews()[1]);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->frame(), Rect(12, 0, 40, 22));
  EXPECT_EQ(label->text(), tlkit::Localized("Back"));
  EXPECT_EQ(label->font().pointSize(), 15);
  EXPECT_EQ(label->textColor(), TLIM::sharedTLIM().globalNavigationBarTintColor());
  EXPECT_EQ(root->presentedViewController(), nav);
  button->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  // Time does not pass by itself here, so an animated dismissal needs it advanced before the
  // presented controller is read.
  time.Advance(400);
  Settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

}  // namespace locationviewer_test
