// The overlay image step (straighten and pad) and the ground layer's item
// and image bookkeeping, without GL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/OverlayImage.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVMem;

// The tests feed small pixel buffers to MakeOverlayImage and to the ground layer, then look at the
// bytes, sizes and counts that come out. Pixels allocates a buffer with CVMem and repeats one
// four-byte colour through it; MakeOverlayImage takes that buffer over, even when it refuses the
// image. The ground fixture extends the image fixture because its layer needs the style engine
// made there, and it passes its buffers inside bundles, under the imgdata handle.
uint8_t* Pixels(int w, int h, std::vector<uint8_t> rgba) {
  const size_t n = static_cast<size_t>(w) * h * 4;
  auto* p = static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(n), __FILE__, __LINE__));
  for (size_t i = 0; i < n; ++i) p[i] = rgba[i % 4];
  return p;
}

class OverlayImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
    style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  }
  void TearDown() override {
    // Teardown mirrors SetUp: the style goes first, while the message system it was created under
    // is still up.
    style->Release();
    _zenmo_vi::CVMsg::GlobalUnInit();
  }
  CVStyle* style = nullptr;
};

TEST_F(OverlayImageTest, StraightensClampsAndPads) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    float opacity;
    bool scaleAlpha;
    std::vector<uint8_t> out;
  };
  // Colours are divided by alpha and cut to whole numbers: 80 * 255 / 128 is 159.4, stored as 159,
  // and 200 * 255 / 100 is 510, clamped to 255. Opacity then scales alpha alone, so 128 at 0.5
  // becomes 64. A pixel with alpha 0 has nothing to divide by and passes through as it is.
  const Case cases[] = {
      {"half opacity", {80, 40, 20, 128}, 0.5f, true, {159, 79, 39, 64}},
      {"alpha 0 unchanged", {10, 20, 30, 0}, 0.5f, true, {10, 20, 30, 0}},
      {"channel above alpha clamps", {200, 0, 0, 100}, 1.0f, true, {255, 0, 0, 100}},
      {"opacity above 1 is 1", {100, 100, 100, 200}, 1.5f, true, {127, 127, 127, 200}},
      {"opacity below 0 is 0", {100, 100, 100, 200}, -2.0f, true, {127, 127, 127, 0}},
      {"alpha kept without opacity", {50, 50, 50, 100}, 0.0f, false, {127, 127, 127, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null opacity pointer leaves alpha alone, which differs from an opacity of 0: the last row
    // carries 0.0f but keeps its alpha of 100.
    tagImageBits* image = MakeOverlayImage(style, Pixels(2, 2, c.in), 2, 2, c.scaleAlpha ? &c.opacity : nullptr);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->pBits, nullptr);
    EXPECT_EQ(image->nTexWidth, 2);
    // A side of 2 is already a power of two, so there is no padding and the 16 bytes are the four
    // pixels in a row.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(image->pBits[i], c.out[i % 4]) << i;
    delete image;
  }
}

TEST_F(OverlayImageTest, PadsIntoThePowerOfTwoTexture) {
  // Opaque white at full opacity comes through straightening unchanged, so every zero byte found
  // below is padding.
  const float opacity = 1.0f;
  tagImageBits* image = MakeOverlayImage(style, Pixels(100, 50, {255, 255, 255, 255}), 100, 50, &opacity);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->nWidth, 100);
  EXPECT_EQ(image->nHeight, 50);
  EXPECT_EQ(image->nTexWidth, 128);
  EXPECT_EQ(image->nTexHeight, 64);
  EXPECT_EQ(image->nBitsPerPixel, 32);
  size_t white = 0, zero = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128 * 4; ++x) {
      // Rows are 128 * 4 = 512 bytes apart in the padded texture, not the 400 bytes of the source
      // row.
      const uint8_t v = image->pBits[y * 128 * 4 + x];
      const bool inside = y < 50 && x < 100 * 4;
      EXPECT_EQ(v, inside ? 255 : 0) << x << "," << y;
      (inside ? white : zero) += 1;
      // The break leaves just the inner loop, but HasFailure stays true, so each later row stops
      // after one byte and the log stays short.
      if (::testing::Test::HasFailure()) break;
    }
  EXPECT_EQ(white, 100u * 50 * 4);
  delete image;
}

TEST_F(OverlayImageTest, RefusesSizesItCannotTrust) {
  const float opacity = 1.0f;
  // Each side must lie in 1 to 8192. The buffer holds a single pixel, so a refusal has to come
  // before pixels are read at the claimed size.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 4}, {4, 0}, {-1, 4}, {4, -1}, {8193, 1}, {1, 8193}}) {
    // The buffer is freed either way (the leak check would catch it).
    EXPECT_EQ(MakeOverlayImage(style, Pixels(1, 1, {1, 1, 1, 1}), w, h, &opacity), nullptr) << w << "x" << h;
  }
  EXPECT_EQ(MakeOverlayImage(style, nullptr, 4, 4, &opacity), nullptr);
  EXPECT_EQ(MakeOverlayImage(nullptr, Pixels(1, 1, {1, 1, 1, 1}), 1, 1, &opacity), nullptr);
  // 8192 is the largest side accepted and is itself a power of two, so the texture is no wider
  // than the image.
  tagImageBits* edge = MakeOverlayImage(style, Pixels(8192, 1, {1, 1, 1, 1}), 8192, 1, &opacity);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->nTexWidth, 8192);
  delete edge;
}

// The ground layer's items and images as the map view hands them over.
class GroundItemsTest : public OverlayImageTest {
 protected:
  void SetUp() override {
    OverlayImageTest::SetUp();
    IVInterface* out = nullptr;
    ASSERT_EQ(CreateGroundLayer(CVString("zenmo_map_vgroundlayer_control"), &out), VI_S_OK);
    layer = static_cast<CGroundLayer*>(static_cast<IVGroundlayerInterface*>(out));
    layer->SetStyleEngine(style);
  }
  void TearDown() override {
    // The layer was given the style engine, so it is released before the base class releases the
    // style.
    layer->Release();
    OverlayImageTest::TearDown();
  }
  // The bundle carries w and h as given, but a side outside 1 to 99 counts as 1 when the buffer is
  // made. A height of 8193 with width 4 therefore comes with only 16 bytes of pixels.
  static CVBundle Item(int id, int index, int w, int h, bool pixels = true) {
    CVBundle b;
    b.SetInt(CVString("id"), id);
    b.SetInt(CVString("imgindex"), index);
    if (pixels) b.SetHandle(CVString("imgdata"), Pixels(w > 0 && w < 100 ? w : 1, h > 0 && h < 100 ? h : 1, {9, 9, 9, 255}));
    b.SetInt(CVString("w"), w);
    b.SetInt(CVString("h"), h);
    b.SetFloat(CVString("alpha"), 1.0f);
    b.SetInt(CVString("level"), 16);
    return b;
  }
  CGroundLayer* layer = nullptr;
};

TEST_F(GroundItemsTest, ItemsWithoutAnImageAreKept) {
  EXPECT_EQ(layer->IsShown(), 0);
  EXPECT_EQ(layer->GetUpdateFlags(), 0);
  IVInterface* again = nullptr;
  EXPECT_EQ(layer->QueryInterface(CVString("zenmo_map_vgroundlayer_control"), &again), VI_S_OK);
  // Gives back the reference that the successful query added.
  layer->Release();
  EXPECT_EQ(layer->QueryInterface(CVString("other"), &again), static_cast<VRESULT>(VI_E_NOTIMPL));

  struct Case {
    const char* name;
    CVBundle bundle;
    int images;
  };
  const Case cases[] = {
      {"first image", Item(1, 1, 4, 4), 1},
      {"index 0", Item(2, 0, 4, 4), 1},
      {"repeated index", Item(3, 1, 4, 4), 1},
      {"no pixels", Item(4, 4, 4, 4, false), 1},
      {"width 0", Item(5, 5, 0, 4), 1},
      {"width -1", Item(6, 6, -1, 4), 1},
      {"height 8193", Item(7, 7, 4, 8193), 1},
      {"second image", Item(8, 8, 2, 2), 2},
  };
  int items = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The item is kept in every row, while the image count grows only for a nonzero, unused index
    // that comes with pixels and sides in range.
    EXPECT_EQ(layer->AddGroundData(c.bundle), 1);
    EXPECT_EQ(layer->ItemCount(), ++items);
    EXPECT_EQ(layer->ImageCount(), c.images);
  }
}

TEST_F(GroundItemsTest, RemoveAndUpdateByIdHideOnlyWithTheLastItem) {
  // The layer starts hidden, so it is shown first; otherwise the hiding at the end could not be
  // seen.
  layer->SetShow(1);
  EXPECT_EQ(layer->AddGroundData(Item(1, 1, 4, 4)), 1);
  EXPECT_EQ(layer->AddGroundData(Item(2, 2, 4, 4)), 1);
  EXPECT_EQ(layer->RemoveGroundData(Item(9, 9, 4, 4, false)), 0);
  EXPECT_EQ(layer->UpdateGroundData(Item(9, 9, 4, 4, false)), 0);
  EXPECT_EQ(layer->ItemCount(), 2);

  // Same id and same image index: the 8 x 8 image replaces the 4 x 4 one, so neither count
  // changes.
  EXPECT_EQ(layer->UpdateGroundData(Item(1, 1, 8, 8)), 1);
  EXPECT_EQ(layer->ItemCount(), 2);
  EXPECT_EQ(layer->ImageCount(), 2);
  {
    // The image pointer is used only while m_layerLock is held, and the block ends the guard
    // before the next layer call.
    _zenmo_vi::CVMutexGuard g(layer->m_layerLock);
    ASSERT_NE(layer->ImageLocked(1), nullptr);
    EXPECT_EQ(layer->ImageLocked(1)->nWidth, 8);
  }

  EXPECT_EQ(layer->RemoveGroundData(Item(1, 1, 4, 4, false)), 1);
  EXPECT_EQ(layer->IsShown(), 1) << "the other overlay stays";
  EXPECT_EQ(layer->ImageCount(), 1);
  EXPECT_EQ(layer->RemoveGroundData(Item(2, 2, 4, 4, false)), 1);
  EXPECT_EQ(layer->IsShown(), 0);
  EXPECT_EQ(layer->ItemCount(), 0);
  EXPECT_EQ(layer->ImageCount(), 0);
}

}  // namespace
