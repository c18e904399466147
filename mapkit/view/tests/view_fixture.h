// The map view tests' set-up: virtual time, the bus and the registry with the
// recording map control, captured console lines, and surfaces that record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/test_support.h"

namespace view_test {

using namespace _zenmo_framework;
using mapview_testing::RecordingMapControl;

// A surface that records ticks and render switches into a shared log.
class TestSurface : public MapView {
 public:
  TestSurface(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
  std::shared_ptr<MapController> controller() override { return ctrl; }
  std::shared_ptr<ZMKMapView> delegate() override { return publicView; }
  CGRect frame() override { return frameRect; }
  bool isMapLoadFinish() override { return loadFinished; }
  void drawFrame() override {
    ++frames;
    if (log) log->push_back(name + " frame");
  }
  void stopRender() override {
    if (log) log->push_back(name + " stop");
  }
  void startRender() override {
    if (log) log->push_back(name + " start");
  }

  std::string name;
  std::vector<std::string>* log;
  std::shared_ptr<MapController> ctrl;
  std::shared_ptr<ZMKMapView> publicView;
  CGRect frameRect{{0, 0}, {375, 667}};
  bool loadFinished = true;
  int frames = 0;
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::settings::Set("device.machine", "iPhone10,1");
    ASSERT_TRUE(mapview_testing::SetUpRecordedPhone(375, 667));
    plat::foundation::SetLogCaptureForTesting([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override {
    plat::foundation::SetLogCaptureForTesting(nullptr);
    // The manager lives on with the process: the surfaces of this case (which
    // log into it) and its first control leave with the case.
    ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
    const std::vector<std::shared_ptr<MapView>> surfaces = manager->mapViewList();
    for (const std::shared_ptr<MapView>& s : surfaces) manager->removeMapViewInManager(s);
    manager->drawStop();
    manager->setIsBackGround(false);
    manager->setHadCreatedFirstCMapControl(false);
    manager->setCustomMapStyleJsonFilePath("");
  }

  // A surface with a controller on the control the manager hands it.
  std::shared_ptr<TestSurface> Surface(const std::string& name) {
    auto s = std::make_shared<TestSurface>(name, &log);
    s->ctrl = std::make_shared<MapController>();
    s->ctrl->initMapControl(s);
    return s;
  }
  static RecordingMapControl* Rec(IVMapbaseInterface* control) { return static_cast<RecordingMapControl*>(control); }
  static RecordingMapControl* Rec(const std::shared_ptr<TestSurface>& s) {
    return Rec(s->ctrl->getCMapControl());
  }
  int Lines(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines) n += l == text ? 1 : 0;
    return n;
  }

  testsupport::VirtualTime time;
  std::vector<std::string> lines;
  std::vector<std::string> log;
};

}  // namespace view_test
