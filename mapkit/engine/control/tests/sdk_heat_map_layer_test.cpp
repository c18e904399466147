// The SDK heat-map layer's tile models without GL: the grid over the view,
// the world box, zooms without a tile size, the table's capacity.
#include <gtest/gtest.h>

#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

class SDKHeatMapModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IVInterface* out = nullptr;
    ASSERT_EQ(CreateSDKHeatMapLayer(CVString("zenmo_map_vsdkheatmaplayer_control"), &out), VI_S_OK);
    layer = static_cast<CSDKHeatMapLayer*>(static_cast<IVSDKHeatmaplayerInterface*>(out));
    layer->SetUpdateFlags(6, 500);
  }
  void TearDown() override { layer->Release(); }
  // A forced pass over the rectangle (left, bottom)-(right, top).
  int Pass(float level, int64_t l, int64_t b, int64_t r, int64_t t) {
    CMapStatus s;
    s.fLevel = level;
    s.mapRound = tagMapQuadrangle::FromRect(CVRect(static_cast<int32_t>(l), static_cast<int32_t>(t),
                                                   static_cast<int32_t>(r), static_cast<int32_t>(b)));
    layer->MarkForReload();
    return layer->Update(s);
  }
  CSDKHeatMapLayerData* Back() { return static_cast<CSDKHeatMapLayerData*>(layer->m_dataControl.GetBuffer(1)); }

  testsupport::VirtualTime time{1700000000000LL};
  CSDKHeatMapLayer* layer = nullptr;
};

TEST_F(SDKHeatMapModelsTest, TileSizesByZoom) {
  EXPECT_EQ(SDKHeatMapTileSize(3), 8388608);
  EXPECT_EQ(SDKHeatMapTileSize(18), 256);
  EXPECT_EQ(SDKHeatMapTileSize(22), 16);
  for (int z : {-1, 0, 2, 23, 0xFFFF}) EXPECT_EQ(SDKHeatMapTileSize(z), 0) << z;
}

TEST_F(SDKHeatMapModelsTest, GridOverTheView) {
  ASSERT_EQ(Pass(18, 100, 100, 700, 400), 1);
  const std::vector<std::string> six = {"0_0_18", "1_0_18", "2_0_18", "0_1_18", "1_1_18", "2_1_18"};
  EXPECT_EQ(layer->ModelKeys(), six);
  ASSERT_EQ(Back()->m_nCount, 6);
  const CSDKHeatMapLayerDataModel& m = *Back()->m_ppModels[4];
  EXPECT_EQ(m.left, 256);
  EXPECT_EQ(m.bottom, 256);
  EXPECT_EQ(m.right, 512);
  EXPECT_EQ(m.top, 512);
  EXPECT_EQ(m.nTileSize, 256);
  EXPECT_EQ(m.nZoom, 18);
  EXPECT_EQ(m.pImageData, nullptr);

  // Negative corners step down to the grid; 17.5 rounds to 18.
  Pass(17.5f, -300, -10, 10, 10);
  EXPECT_EQ(layer->ModelKeys(), (std::vector<std::string>{"-2_-1_18", "-1_-1_18", "0_-1_18", "-2_0_18", "-1_0_18",
                                                           "0_0_18"}));
}

TEST_F(SDKHeatMapModelsTest, WorldBoxZoomAndCapacity) {
  const int64_t w = 33554432;
  // Beyond the world box on the right and top: cut at it.
  Pass(3, w - 100, w - 100, w + 5000000, w + 5000000);
  EXPECT_EQ(layer->ModelKeys(), std::vector<std::string>{"3_3_3"});
  struct Keep {
    const char* name;
    float level;
    int64_t l, b, r, t;
  };
  const Keep keep[] = {
      {"outside the world", 18, w + 10, 0, w + 500, 100},
      {"empty", 18, 100, 100, 100, 400},
      {"zoom 2", 2.0f, 0, 0, 100, 100},
      {"zoom 23", 23.0f, 0, 0, 100, 100},
  };
  for (const Keep& k : keep) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Pass(k.level, k.l, k.b, k.r, k.t), 1);
    EXPECT_EQ(layer->ModelKeys(), std::vector<std::string>{"3_3_3"});
  }
  // 16-unit tiles over 2,000 x 1,000 units: 125 x 63 would pass the table.
  Pass(22, 0, 0, 2000, 1000);
  EXPECT_EQ(layer->ModelCount(), kSDKHeatMapModelCapacity);
  EXPECT_EQ(Back()->m_nCount, kSDKHeatMapModelCapacity);
  layer->ClearData();
  EXPECT_EQ(layer->ModelCount(), 0);
  EXPECT_EQ(layer->GetUpdateState(), 1);
}

}  // namespace
