// The heat-map layer drawn by the map control with a scripted facade:
// image records placed at their offsets in the tile's frame, tiles whose
// status is not 0 left out, level 11 as the floor.
#include "mapkit/engine/control/HeatmapLayer.h"
#include "mapkit/engine/control/tests/heatmap_support.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/control/tests/render/pixel_box.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

using heatmap_support::HeatEntity;
using heatmap_support::HeatTile;

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kRed = 0xFF0000FFu;

class HeatmapRenderTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    layer = control->AddLayer(nullptr, 10, 180000, CVString("heatmap"));
    ASSERT_NE(dynamic_cast<CHeatmapLayer*>(layer), nullptr);
    // Before any data pass has seen the layer.
    layer->SetDataEngine(&facade);
    const CZVDBID a = HeatTile(0, 0), b = HeatTile(-1, 0);
    facade.SetView({a, b});
    facade.Answer(a, HeatEntity(a, 0, 16, 8, -5, 3, kGreen));
    facade.Answer(b, HeatEntity(b, 1, 16, 8, 0, 0, kRed));
    control->ShowLayer(layer, 1);
    control->UpdateLayer(layer);
  }

  heatmap_support::ScriptedFacade facade;
  CBaseLayer* layer = nullptr;
};

TEST_F(HeatmapRenderTest, ImagesSitAtTheirOffsetsFromLevelEleven) {
  struct Case {
    float level;
    int w, h;
  };
  // The tile's data level is 18: f = 2^(L - 18).
  for (const Case& c : {Case{18, 16, 8}, Case{19, 32, 16}, Case{17, 8, 4}}) {
    SCOPED_TRACE(c.level);
    Show(c.level, 0, 0, 0, 0);
    const plat::gl::Bitmap f = Frame();
    const PixelBox g = FindColour(f, kGreen);
    EXPECT_EQ(g.left, kWidth / 2 - 5);
    EXPECT_EQ(g.bottom, kHeight / 2 - 3);
    EXPECT_EQ(g.right - g.left, c.w);
    EXPECT_EQ(g.bottom - g.top, c.h);
    EXPECT_EQ(FindColour(f, kRed).right, 0) << "a tile of status 1 is not drawn";
  }
  const size_t queries = facade.Queries().size();
  Show(10.9f, 0, 0, 0, 0);
  const plat::gl::Bitmap low = Frame();
  EXPECT_EQ(FindColour(low, kGreen).right, 0);
  EXPECT_EQ(facade.Queries().size(), queries);
  Show(11.0f, 0, 0, 0, 0);
  Frame();
  EXPECT_GT(facade.Queries().size(), queries);
}

TEST_F(HeatmapRenderTest, FrameMatchesItsReference) {
  Show(18.5f, 20, 0, 10, 10);
  const plat::gl::Bitmap f = Frame();
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{f.width, f.height, f.rgba, 1.0},
                                                  "heatmap_layer_frame", {3, 40},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));
}

}  // namespace
}  // namespace mapframe_test
