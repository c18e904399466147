// A map control on real GL ES 1.1 with the frame-loop driver, the virtual
// clock, the recording data facade and the real style engine on a pack with
// the seven frame images.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/test_support.h"

namespace mapframe_test {

using namespace _zenmo_framework;
using mapframe::CountingLayer;
using mapframe::FrameDriver;

constexpr int kWidth = 200;
constexpr int kHeight = 300;
// fdpi 326 gives a DPI scale of 1.
constexpr float kFdpi = 326;

inline const std::vector<std::string>& FrameImages() {
  static const std::vector<std::string> names = {"background_grid.png", "roadhat.png", "road.png",
                                                 "roadhalo.png",        "roadhalohat.png", "daysky.png",
                                                 "nightsky.png"};
  return names;
}

// A pack with the seven images (the road ones as 8 x 16 mip atlases, the
// skies 8 x 8), leaving out the names given, with further entries (name,
// bytes).
inline void WriteFramePack(const std::string& folder, const std::vector<std::string>& without = {},
                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  peer_mapdata::PackDesc pack;
  pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                           nlohmann::json::array(), nlohmann::json::array());
  for (const std::string& name : FrameImages()) {
    bool skip = false;
    for (const std::string& w : without) skip = skip || w == name;
    if (skip) continue;
    const bool sky = name.find("sky") != std::string::npos;
    const int w = 8, h = sky ? 8 : 16;
    pack.entries.push_back({name, peer_mapdata::EncodePng(w, h, std::vector<uint8_t>(w * h * 4, 200))});
  }
  for (const auto& [name, bytes] : extra) pack.entries.push_back({name, bytes});
  std::ofstream(folder + "ResPack.rs", std::ios::binary) << peer_mapdata::WritePack(pack);
}

inline CVBundle InitBundle(const std::string& styles, float fdpi = kFdpi) {
  CVBundle b;
  b.SetString(CVString("cfgdataroot"), CVString("/cfg/"));
  b.SetString(CVString("tmpdataroot"), CVString("/tmp/"));
  b.SetString(CVString("stylerespath"), CVString(styles.c_str()));
  b.SetString(CVString("idrdataroot"), CVString((styles + "idr/").c_str()));
  b.SetInt(CVString("ndpi"), 160);
  if (fdpi > 0) b.SetFloat(CVString("fdpi"), fdpi);
  return b;
}

class MapFrameTest : public ::testing::Test {
 protected:
  // Near the start of a 32-bit tick period unless a test says otherwise.
  explicit MapFrameTest(int64_t start = 1700000000000LL) : m_start(start) {}

  void SetUp() override {
    if (m_virtual) m_time = std::make_unique<testsupport::VirtualTime>(m_start);
    ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance), VI_S_OK);
    ASSERT_EQ(mapframe::RecordingFacade::Register(), VI_S_OK);
    m_styles = testsupport::FreshDir("frame-styles") + "/";
    WriteFramePack(m_styles, m_without);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out),
              VI_S_OK);
    control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    if (m_init) control->Init(InitBundle(m_styles));
    driver = std::make_unique<FrameDriver>(control, kWidth, kHeight);
    ASSERT_TRUE(driver->Ready()) << driver->Error();
    driver->Step(16);
    driver->Take();
  }

  void TearDown() override {
    for (auto& d : m_extraDrivers) d.reset();
    driver.reset();
    for (CVMapControl* c : m_extraControls) c->Release();
    if (control) control->Release();
    plat::dispatch::RunUntilIdle();
    _zenmo_vi::CVMsg::GlobalUnInit();
    m_time.reset();
  }

  // A layer drawn in the given passes at the end of the lists.
  CountingLayer* AddLayer(CVMapControl* c, int tag, std::vector<int> passes = {0}) {
    auto* layer = new CountingLayer(tag);
    layer->AddRef();
    c->AppendLayer(layer, passes.data(), static_cast<int>(passes.size()));
    return layer;
  }

  // A second control made by the first, initialised, with its driver.
  FrameDriver* SecondControl() {
    auto* c = static_cast<CVMapControl*>(control->CreateMapControl());
    c->Init(InitBundle(m_styles));
    m_extraControls.push_back(c);
    m_extraDrivers.push_back(std::make_unique<FrameDriver>(c, kWidth, kHeight));
    return m_extraDrivers.back().get();
  }

  std::vector<FrameDriver*> Drivers() {
    std::vector<FrameDriver*> all = {driver.get()};
    for (auto& d : m_extraDrivers) all.push_back(d.get());
    return all;
  }

  // Sets a status without animation and draws the frame that applies it.
  void Show(float level, float rotation, float overlook, double x, double y) {
    CMapStatus s = control->GetMapStatus();
    s.fLevel = level;
    s.fRotation = rotation;
    s.fOverlooking = overlook;
    s.ptCenter = {x, y};
    control->SetMapStatus(s, 0, 0);
    FrameDriver::Step(Drivers(), 16);
  }

  // Eight forced frames, the queues settled after each, then the pixels.
  plat::gl::Bitmap Frame() {
    for (int i = 0; i < 8; ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
    }
    return driver->Gl().ReadPixels();
  }

  static int Count(const std::vector<FrameDriver::Message>& messages, unsigned id, int wParam = -1,
                   long lParam = -12345) {
    int n = 0;
    for (const auto& m : messages)
      n += m.id == id && (wParam == -1 || m.wParam == wParam) && (lParam == -12345 || m.lParam == lParam);
    return n;
  }

  CVMapControl* control = nullptr;
  std::unique_ptr<FrameDriver> driver;

  int64_t m_start;
  bool m_init = true;
  bool m_virtual = true;
  std::vector<std::string> m_without;
  std::string m_styles;
  std::unique_ptr<testsupport::VirtualTime> m_time;
  std::vector<CVMapControl*> m_extraControls;
  std::vector<std::unique_ptr<FrameDriver>> m_extraDrivers;
};

}  // namespace mapframe_test
