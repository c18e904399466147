// The ground layer drawn by the map control as the map view adds it: items
// through AddGroundData, UpdateGroundData and RemoveGroundData by
// "groundaddr", frames on GL ES 1.1.
#include <GLES/gl.h>

#include <algorithm>
#include <vector>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

using _zenmo_vi::CVMem;

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // pixels, right and bottom excluded; top row 0
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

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
  plat::gl::Bitmap Frame() {
    for (int i = 0; i < 8; ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
    }
    return driver->Gl().ReadPixels();
  }
  // The box of the pixels of one colour.
  static Box Find(const plat::gl::Bitmap& f, uint32_t colour) {
    Box b{f.width, f.height, 0, 0};
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (f.Pixel(x, y) == colour) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1);
          b.bottom = std::max(b.bottom, y + 1);
        }
    if (b.right == 0) return {};
    return b;
  }

  CBaseLayer* layer = nullptr;
  static constexpr uint32_t kGreen = 0xFF00FF00u;
  static constexpr uint32_t kRed = 0xFF0000FFu;
};

TEST_F(GroundRenderTest, AnchoredItemsFollowTheZoomStretchedOnesKeepTheirRectangle) {
  Add(Item(1, 1, 64, 32, kGreen, 1000, 1000, true));
  // The window is 200 pixels wide: the stretched item is 128 x 64 map units.
  Add(Item(2, 2, 8, 8, kRed, 5000 - 64, 5000 - 32, false, 128, 64));
  struct Case {
    float level;
    double cx, cy;
    uint32_t colour;
    int w, h;
  };
  const Case cases[] = {
      // The centre is right of the anchor, so the widest image fits.
      {17, 1100, 1000, kGreen, 128, 64}, {15, 1100, 1000, kGreen, 32, 16}, {16, 1100, 1000, kGreen, 64, 32},
      {18, 5000, 5000, kRed, 128, 64},   {17, 5000, 5000, kRed, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " at " << c.cx);
    Show(c.level, 0, 0, c.cx, c.cy);
    const Box b = Find(Frame(), c.colour);
    EXPECT_NEAR(b.Width(), c.w, 1);
    EXPECT_NEAR(b.Height(), c.h, 1);
  }
}

}  // namespace
}  // namespace mapframe_test
