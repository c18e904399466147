// The indoor layer made by the map control for its tag, on the control's
// data thread and frames (frame driver, virtual clock, recording facade):
// a building comes into focus at 19 (message 50, scene and limit), the
// control's indoor slots answer, a floor switch reloads, a pan off the
// building drops the focus.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "platform/clock/clock.h"

namespace indoor_control_tests {

using namespace mapframe_test;
using indoor_layer_support::Unit;
using mapframe::FacadeScript;
using mapframe::RecordingFacade;

constexpr double kX = 200000, kY = 300000;
const char* const kBuilding = "A0000000000000000001";

class IndoorControlTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    script = std::make_shared<FacadeScript>();
    CZVDBID unit = Unit(kBuilding, "F1", 0);
    unit.m_rectBound = CVRect(static_cast<int>(kX) - 512, static_cast<int>(kY) + 512, static_cast<int>(kX) + 512,
                              static_cast<int>(kY) - 512);
    script->listed = {unit};
    script->tiles[FacadeScript::TileKey(unit)] = "";
    RecordingFacade::SetScript(script);
    RecordingFacade::SetCommandHandler([this](int action, void* arg, void*) {
      std::lock_guard<std::mutex> g(mu);
      commands.push_back(action);
      auto* des = static_cast<CZVDEBaseIDRDes*>(arg);
      if (action == 642 && des) switchedTo = indoor_layer_support::Utf8(des->m_strCurrentFloor);
      if (action != 643 || !des) return 0;
      if (des->m_strBuildingID.Compare(kBuilding) != 0) return -1;
      des->m_dX = kX;
      des->m_dY = kY;
      des->m_strCurrentFloor = CVString(switchedTo.c_str());
      des->m_arrOutline.RemoveAll();
      for (const _zenmo_vi::_VDPoint& p : {_zenmo_vi::_VDPoint{kX - 300, kY - 300}, _zenmo_vi::_VDPoint{kX + 300, kY - 300},
                                           _zenmo_vi::_VDPoint{kX + 300, kY + 300},
                                           _zenmo_vi::_VDPoint{kX - 300, kY + 300}}) {
        _zenmo_vi::_VDPoint q = p;
        des->m_arrOutline.Add(q);
      }
      des->m_arrFloorNames.RemoveAll();
      for (const char* f : {"F1", "F2"}) {
        CVString name(f);
        des->m_arrFloorNames.Add(name);
      }
      return 0;
    });
    indoor = dynamic_cast<CGridIndoorLayer*>(control->AddLayer(nullptr, 6, 500, CVString("indoor")));
    indoorPoi = dynamic_cast<CPoiIndoorMarkLayer*>(control->AddLayer(nullptr, 0, 100, CVString("poiindoormarklayer")));
  }
  void TearDown() override {
    // A view change's pass may still sleep 100 ms on the clock inside the
    // control's data pass, which the control's release waits for.
    plat::Clock::Advance(200);
    RecordingFacade::SetCommandHandler(nullptr);
    RecordingFacade::SetScript(nullptr);
    MapFrameTest::TearDown();
  }
  // Frames until pred holds (at most n); the driver's messages collected.
  bool StepUntil(const std::function<bool()>& pred, int n = 200) {
    for (int i = 0; i < n; ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
      for (const auto& m : driver->Take()) messages.push_back(m);
      if (pred()) return true;
    }
    return false;
  }
  int Focus(int code) { return Count(messages, kIndoorFocusMessage, code); }
  bool Asked(int action) {
    std::lock_guard<std::mutex> g(mu);
    for (int a : commands)
      if (a == action) return true;
    return false;
  }

  std::shared_ptr<FacadeScript> script;
  CGridIndoorLayer* indoor = nullptr;
  CPoiIndoorMarkLayer* indoorPoi = nullptr;
  std::vector<FrameDriver::Message> messages;
  std::mutex mu;
  std::vector<int> commands;
  std::string switchedTo = "F1";
};

TEST_F(IndoorControlTest, FocusSlotsFloorSwitchAndPanOff) {
  ASSERT_NE(indoor, nullptr);
  ASSERT_NE(indoorPoi, nullptr);
  EXPECT_EQ(indoor->IsShown(), 1);
  EXPECT_EQ(indoorPoi->GetPickable(), 1);
  // At 19 over the building: message 50 code 1 once, scene 5, limit 22.
  Show(19, 0, 0, kX, kY);
  ASSERT_TRUE(StepUntil([&] { return Focus(1) > 0; }));
  EXPECT_EQ(control->HasFocusIndoorBuilding(), 1);
  EXPECT_TRUE(StepUntil([&] { return control->GetMapLimit().fMaxLevel == 22; }));
  EXPECT_EQ(control->GetMapScene(), 5);
  EXPECT_EQ(control->IsPointInFocusIndoorBuilding(CVPoint(static_cast<int>(kX), static_cast<int>(kY))), 1);
  EXPECT_EQ(control->IsPointInFocusIndoorBuilding(CVPoint(static_cast<int>(kX) + 400, static_cast<int>(kY))), 0);
  CVBundle info;
  ASSERT_EQ(control->GetFocusedIndoorInfo(&info), 1);
  EXPECT_EQ(indoor_layer_support::Utf8(*info.GetString(CVString("focusindoorid"))), kBuilding);
  // A floor switch goes to the engine and reloads with the request flag.
  script->Take();
  ASSERT_EQ(control->SwitchIndoorFloor(CVString("F2"), CVString("")), 1);
  EXPECT_TRUE(Asked(642));
  EXPECT_TRUE(StepUntil([&] {
    std::lock_guard<std::mutex> g(script->mu);
    for (const std::string& c : script->calls)
      if (c == "Query 4112 19 1") return true;
    return false;
  }));
  CVBundle after;
  ASSERT_EQ(control->GetFocusedIndoorInfo(&after), 1);
  EXPECT_EQ(indoor_layer_support::Utf8(*after.GetString(CVString("curfloor"))), "F2");
  EXPECT_EQ(Focus(1), 1);
  // A pan off the buildings: message 50 code 0 once, scene 1, limit 21.
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->listed.clear();
  }
  Show(19, 0, 0, kX + 50000, kY);
  ASSERT_TRUE(StepUntil([&] { return Focus(0) > 0; }));
  EXPECT_TRUE(StepUntil([&] { return control->GetMapLimit().fMaxLevel == 21; }));
  EXPECT_EQ(control->GetMapScene(), 1);
  EXPECT_EQ(control->HasFocusIndoorBuilding(), 0);
  StepUntil([] { return false; }, 10);
  EXPECT_EQ(Focus(0), 1);
  EXPECT_EQ(Focus(1), 1);
}

}  // namespace indoor_control_tests
