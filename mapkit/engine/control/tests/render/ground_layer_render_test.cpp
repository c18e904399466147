// The ground layer drawn by the map control as the map view adds it: items
// through AddGroundData, UpdateGroundData and RemoveGroundData by
// "groundaddr", frames on GL ES 1.1.
#include <GLES/gl.h>

#include <algorithm>
#include <vector>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/control/tests/render/pixel_box.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

using _zenmo_vi::CVMem;

class GroundRenderTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    layer = control->AddLayer(nullptr, 0, 0, CVString("ground"));
    ASSERT_NE(dynamic_cast<CGroundLayer*>(layer), nullptr);
  }

  // An opaque item of one colour; anchored items use w x h pixels at the
  // level, stretched ones cover dx x dy map units from (x, y).
  CVBundle Item(int id, int index, int w, int h, uint32_t rgba, double x, double y, bool center, double dx = 0,
                double dy = 0) {
    CVBundle b;
    b.SetHandle(CVString("groundaddr"), layer);
    b.SetInt(CVString("id"), id);
    b.SetInt(CVString("imgindex"), index);
    const size_t n = static_cast<size_t>(w) * h;
    auto* p = static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(n * 4), __FILE__, __LINE__));
    for (size_t i = 0; i < n; ++i) std::memcpy(p + i * 4, &rgba, 4);
    b.SetHandle(CVString("imgdata"), p);
    b.SetInt(CVString("w"), w);
    b.SetInt(CVString("h"), h);
    b.SetFloat(CVString("alpha"), 1.0f);
    b.SetInt(CVString("level"), 16);
    b.SetDouble(CVString("x"), x);
    b.SetDouble(CVString("y"), y);
    b.SetDouble(CVString("distancex"), dx);
    b.SetDouble(CVString("distancey"), dy);
    b.SetBool(CVString("center"), center);
    return b;
  }
  // As the map view: add, show, reload.
  void Add(const CVBundle& b) {
    EXPECT_EQ(control->AddGroundData(b), 1);
    control->ShowLayer(layer, 1);
    control->UpdateLayer(layer);
  }
  CBaseLayer* layer = nullptr;
  static constexpr uint32_t kGreen = 0xFF00FF00u;
  static constexpr uint32_t kRed = 0xFF0000FFu;
  static constexpr uint32_t kYellow = 0xFF00FFFFu;
};

TEST_F(GroundRenderTest, AnchoredItemsFollowTheZoomStretchedOnesKeepTheirRectangle) {
  Add(Item(1, 1, 64, 32, kGreen, 1000, 1000, true));
  // The window is 200 pixels wide: the stretched item is 128 x 64 map units.
  Add(Item(2, 2, 8, 8, kRed, 5000 - 64, 5000 - 32, false, 128, 64));
  // Padded into 128 x 64: its coordinates stop at 100/128 and 50/64.
  Add(Item(3, 3, 100, 50, kYellow, 3000, 3000, true));
  struct Case {
    float level;
    double cx, cy;
    uint32_t colour;
    int w, h;
  };
  const Case cases[] = {
      // The centre is right of the anchor, so the widest image fits.
      {17, 1100, 1000, kGreen, 128, 64}, {15, 1100, 1000, kGreen, 32, 16}, {16, 1100, 1000, kGreen, 64, 32},
      {18, 5000, 5000, kRed, 128, 64},   {17, 5000, 5000, kRed, 64, 32},    {16, 3100, 3048, kYellow, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " at " << c.cx);
    Show(c.level, 0, 0, c.cx, c.cy);
    const PixelBox b = FindColour(Frame(), c.colour);
    EXPECT_NEAR(b.Width(), c.w, 1);
    EXPECT_NEAR(b.Height(), c.h, 1);
  }
}

TEST_F(GroundRenderTest, OneIndexTwoItemsUpdateAndRemove) {
  // Ids double as image indexes, as the map view gives them.
  Add(Item(1, 1, 8, 8, kGreen, 1000, 1000, true));
  Add(Item(2, 1, 8, 8, kRed, 1000, 1100, true));
  Show(16, 0, 0, 1000, 1000);
  plat::gl::Bitmap f = Frame();
  EXPECT_EQ(FindColour(f, kGreen).Width(), 8);
  EXPECT_EQ(FindColour(f, kRed).Width(), 0) << "the second item of an index has no image";

  tagTextureEntry* e = layer->FindTexture(CVString("1"));
  ASSERT_NE(e, nullptr);
  const GLuint old = e->nTextureName;
  ASSERT_TRUE(glIsTexture(old));
  // An update swaps image and rectangle.
  CVBundle update = Item(1, 1, 16, 4, kRed, 1000 - 64, 1000, true);
  EXPECT_EQ(control->UpdateGroundData(update), 1);
  control->UpdateLayer(layer);
  f = Frame();
  EXPECT_FALSE(glIsTexture(old));
  PixelBox red = FindColour(f, kRed);
  EXPECT_EQ(red.Width(), 16);
  EXPECT_EQ(red.Height(), 4);
  EXPECT_EQ(red.left, kWidth / 2 - 16) << "64 map units left of the centre at level 16";
  EXPECT_EQ(FindColour(f, kGreen).Width(), 0);

  // Unknown ids change nothing.
  CVBundle unknown;
  unknown.SetHandle(CVString("groundaddr"), layer);
  unknown.SetInt(CVString("id"), 9);
  EXPECT_EQ(control->UpdateGroundData(unknown), 0);
  EXPECT_EQ(control->RemoveGroundData(unknown), 0);

  // Removing one of two keeps the other shown; the last hides the layer.
  Add(Item(3, 3, 8, 8, kGreen, 1000, 1000 + 4 * 20, true));
  f = Frame();
  EXPECT_EQ(FindColour(f, kGreen).Width(), 8);
  CVBundle first;
  first.SetHandle(CVString("groundaddr"), layer);
  first.SetInt(CVString("id"), 1);
  EXPECT_EQ(control->RemoveGroundData(first), 1);
  control->UpdateLayer(layer);
  EXPECT_EQ(control->IsLayerShown(layer), 1);
  f = Frame();
  EXPECT_EQ(FindColour(f, kRed).Width(), 0);
  EXPECT_EQ(FindColour(f, kGreen).Width(), 8);
  for (int id : {2, 3}) {
    CVBundle b;
    b.SetHandle(CVString("groundaddr"), layer);
    b.SetInt(CVString("id"), id);
    EXPECT_EQ(control->RemoveGroundData(b), 1);
  }
  EXPECT_EQ(control->IsLayerShown(layer), 0);
  f = Frame();
  EXPECT_EQ(FindColour(f, kGreen).Width(), 0);
}

TEST_F(GroundRenderTest, FrameMatchesItsReference) {
  // A translucent gradient anchored item over a stretched one, turned.
  Add(Item(1, 1, 8, 8, kRed, 1000 - 80, 1000 - 80, false, 160, 120));
  CVBundle b = Item(2, 2, 32, 32, 0, 1000 - 20, 1000 - 20, true);
  auto* p = static_cast<uint8_t*>(b.GetHandle(CVString("imgdata")));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* px = p + (y * 32 + x) * 4;
      const int a = 255 - y * 4;
      px[0] = static_cast<uint8_t>(x * 8 * a / 255);
      px[1] = static_cast<uint8_t>(y * 8 * a / 255);
      px[2] = static_cast<uint8_t>(128 * a / 255);
      px[3] = static_cast<uint8_t>(a);
    }
  b.SetFloat(CVString("alpha"), 0.8f);
  Add(b);
  Show(17, 30, 0, 1000, 1000);
  const plat::gl::Bitmap f = Frame();
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{f.width, f.height, f.rgba, 1.0},
                                                  "ground_layer_frame", {3, 40},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));
}

}  // namespace
}  // namespace mapframe_test
