/*
 * Draws lines, labels and capsules into a 256 x 256 off-screen frame and checks single pixels
 * against colours worked out from the geometry. The fixture sets up a straight-down camera and
 * calls BeginFrame, which clears to the background colour and loads the world matrix. A test then
 * draws, copies the result into frame_ with ReadPixels and samples it, either directly or through
 * AtWorld. Sample points keep a few pixels away from edges, so rasterization details do not decide
 * the result.
 */
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLLine.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/gl/gl.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace {

constexpr int kSize = 256;
// The colour BeginFrame clears to, packed with red in the lowest byte.
constexpr uint32_t kBackground = 0xFF000000u | (240u << 16) | (242u << 8) | 245u;
constexpr uint32_t kRed = 0xFF0000FFu;

// Compares byte by byte, because a difference of the packed values would weigh the channels
// unequally.
bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// A map control's frame: camera straight down, one world unit per pixel.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSize, kSize, &error);
    ASSERT_TRUE(gl_) << error;
    BGLSetDpiScale(1.0f);
    ctx_.InitGL();
    ctx_.SetViewport(kSize, kSize);
    ctx_.ClearInitFlag();
    const float offset[2] = {0, 0};
    ctx_.SetCamera(offset, kSize, kSize, 0, 0, 0, 0, 1);
    int data = 1;
    ctx_.BeginFrame(&data);
  }
  // Screen pixel of a world point relative to the map centre.
  uint32_t AtWorld(float x, float y) {
    // Reads frame_, so ReadPixels must have been stored there after the drawing. The position is
    // truncated to the pixel that contains it.
    float sx, sy;
    EXPECT_EQ(ctx_.WorldToScreenFF(x, y, 0, &sx, &sy), 1);
    return frame_.Pixel(static_cast<int>(sx), static_cast<int>(sy));
  }

  std::unique_ptr<plat::gl::Context> gl_;
  CBGLContext ctx_;
  plat::gl::Bitmap frame_;
};

TEST_F(DrawTest, ThickLineCoversItsBandAndNothingElse) {
  // Map points far from 0: the builder keeps them relative to its origin.
  const int cx = 4000000, cy = 3000000;
  const _VPoint3 pts[] = {{cx - 80, cy - 60, 0}, {cx, cy + 40, 0}, {cx + 80, cy - 60, 0}};
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray idx;
  BGLBuildTexturedLine(v, t, idx, pts, 3, -1, 1, 16);
  ASSERT_GT(idx.GetSize(), 0);

  glPushMatrix();
  // v[0] holds the origin that the drawn vertices are relative to. Subtracting the map centre
  // brings the line to world 0, where the camera looks.
  glTranslatef(v[0].x - cx, v[0].y - cy, 0);
  glColor4f(1, 0, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, v.GetData());
  glDrawElements(GL_TRIANGLES, idx.GetSize(), GL_UNSIGNED_SHORT, idx.GetData());
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopMatrix();
  frame_ = gl_->ReadPixels();

  const float seg[2][4] = {{-80, -60, 0, 40}, {0, 40, 80, -60}};
  for (const auto& s : seg) {
    const float dx = s[2] - s[0], dy = s[3] - s[1];
    const float len = std::hypot(dx, dy);
    // Unit normal of the segment. The line is 16 wide, 8 to each side, so 5 along the normal is
    // inside and 12 is outside.
    const float nx = -dy / len, ny = dx / len;
    for (float f : {0.2f, 0.5f, 0.8f}) {
      const float x = s[0] + dx * f, y = s[1] + dy * f;
      EXPECT_EQ(AtWorld(x, y), kRed) << f;
      EXPECT_EQ(AtWorld(x + nx * 5, y + ny * 5), kRed) << f;
      EXPECT_EQ(AtWorld(x - nx * 5, y - ny * 5), kRed) << f;
      EXPECT_EQ(AtWorld(x + nx * 12, y + ny * 12), kBackground) << f;
      EXPECT_EQ(AtWorld(x - nx * 12, y - ny * 12), kBackground) << f;
    }
  }
  // Square caps reach half a width past the ends.
  const float d0x = -80.0f / std::hypot(80.0f, 100.0f), d0y = -100.0f / std::hypot(80.0f, 100.0f);
  EXPECT_EQ(AtWorld(-80 + d0x * 5, -60 + d0y * 5), kRed);
  EXPECT_EQ(AtWorld(-80 + d0x * 12, -60 + d0y * 12), kBackground);
  // The apex is a sharp turn: the bridge closes the outside of the turn up to
  // the chord between the two offset corners (y 45), with no mitre spike.
  EXPECT_EQ(AtWorld(0, 43), kRed);
  // The normals have a y part of 0.625, so the chord lies at 40 + 8 * 0.625 = 45. A mitre would
  // reach 40 + 8 / 0.625 = 52.8 and colour this pixel.
  EXPECT_EQ(AtWorld(0, 50), kBackground);
  // Far corners are untouched.
  EXPECT_EQ(frame_.Pixel(2, 2), kBackground);
  EXPECT_EQ(frame_.Pixel(kSize - 3, kSize - 3), kBackground);
}

TEST_F(DrawTest, LabelTextureAppearsWhereItsBitmapHasInk) {
  const std::u16string label = u"地图 Map";
  std::vector<unsigned short> text(label.begin(), label.end());
  text.push_back(0);
  int tw, th, w, h;
  // Starts at 0 because the create call returns what the slot holds, even if nothing was rendered;
  // 0 then means failure.
  unsigned name = 0;
  const unsigned made =
      BGLCreateTextTexture(&name, text.data(), 24, 1, &tw, &th, &w, &h, 0xFF0000FFu, 0xFFFFFFFFu, 0, 2);
  ASSERT_NE(made, 0u);
  EXPECT_EQ(made, name);
  EXPECT_TRUE(glIsTexture(name));
  ASSERT_LE(w, kSize);
  ASSERT_LE(h, kSize);

  ctx_.PushScreenMatrix();
  // Centred on the origin at the bitmap's own size, so under the screen matrix one texel covers
  // one pixel.
  const float x0 = -w / 2.0f, x1 = w / 2.0f, y0 = -h / 2.0f, y1 = h / 2.0f;
  const float verts[] = {x0, y1, 0, x1, y1, 0, x1, y0, 0, x0, y0, 0};
  const float tex[] = {0, 0, 1, 0, 1, 1, 0, 1};  // the bitmap's first row is the top
  BGLDrawTexturedFan(name, verts, tex, 4, 0, 1.0f);
  ctx_.PopMatrix();
  frame_ = gl_->ReadPixels();
  ASSERT_TRUE(frame_.WritePng(testsupport::FreshDir("label") + "/label.png"));

  int tw2, th2, w2, h2;
  // The same arguments as for the texture, to get the reference pixels. The caller owns this
  // buffer and frees it with CVMem::Deallocate.
  unsigned char* bitmap =
      BGLCreateTextBitmap(text.data(), 24, 1, &tw2, &th2, &w2, &h2, 0xFF0000FFu, 0xFFFFFFFFu, 0, 2);
  ASSERT_NE(bitmap, nullptr);
  auto texel = [&](int x, int y) { return bitmap + (static_cast<size_t>(y) * w + x) * 4; };
  // Needs a full 3 x 3 red block: with an odd width the quad starts on a half pixel, so a sample
  // can fall between two texels, and at glyph edges it would mix colours.
  auto solidRed = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const unsigned char* p = texel(x + dx, y + dy);
        if (p[0] != 255 || p[1] != 0 || p[3] != 255) return false;
      }
    return true;
  };
  int checked = 0;
  const int left = kSize / 2 - w / 2, top = kSize / 2 - h / 2;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x)
      if (solidRed(x, y)) {
        EXPECT_TRUE(Near(frame_.Pixel(left + x, top + y), kRed, 2)) << x << "," << y;
        ++checked;
      }
  // Keeps the loop from passing on a bitmap with no solid ink, where nothing would be compared.
  EXPECT_GT(checked, 10);
  // Where the bitmap is untouched, the label shows the background (white
  // with alpha 0 blends to nothing).
  EXPECT_EQ(frame_.Pixel(left + w - 2, top + h - 2), kBackground);
  EXPECT_EQ(frame_.Pixel(left - 3, top + h / 2), kBackground);
  CVMem::Deallocate(bitmap);

  // An empty text touches nothing; a text that renders nothing leaves the slot.
  unsigned slot = 99;
  const unsigned short empty[] = {0};
  EXPECT_EQ(BGLCreateTextTexture(&slot, empty, 24, 0, &tw, &th, &w, &h, 0xFF000000u, 0, 0, 0), 0u);
  EXPECT_EQ(slot, 99u);
  EXPECT_EQ(BGLRenderTextTexture(&slot, text.data(), 0, 0, &tw, &th, &w, &h, 0xFF000000u, 0, 0, 0), -1);
  // Size 0 renders nothing, so the slot keeps 99 and that value is returned. The empty text above
  // returns 0 instead.
  EXPECT_EQ(BGLCreateTextTexture(&slot, text.data(), 0, 0, &tw, &th, &w, &h, 0xFF000000u, 0, 0, 0), 99u);
  BGLDeleteTexture(&name);
}

TEST_F(DrawTest, CapsuleLineDrawsTheRingOnly) {
  const uint32_t blue = 0xFFFF0000u;
  ctx_.PushScreenMatrix();
  // The repeated first point makes a segment of zero length, which has no direction and must not
  // disturb the outline.
  const _VPointS3 pts[] = {{-60, 0, 0}, {-60, 0, 0}, {60, 0, 0}};
  // 20 and 40 are full widths, so the ring runs from 10 to 20 pixels off the axis: 15 is blue, 25
  // is background.
  BGLDrawCapsuleLine(pts, 3, 20, 40, blue, blue, blue, blue);
  ctx_.PopMatrix();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  frame_ = gl_->ReadPixels();
  const int c = kSize / 2;
  // Screen y grows downwards in the frame.
  EXPECT_EQ(frame_.Pixel(c, c - 1), kBackground) << "inside the inner outline";
  EXPECT_EQ(frame_.Pixel(c, c - 15), blue);
  EXPECT_EQ(frame_.Pixel(c, c + 14), blue);
  EXPECT_EQ(frame_.Pixel(c, c - 25), kBackground);
  // The caps are round the ends at x -60 and 60, so 14 further out is again between 10 and 20.
  EXPECT_EQ(frame_.Pixel(c - 60 - 14, c - 1), blue) << "start cap";
  EXPECT_EQ(frame_.Pixel(c + 60 + 14, c - 1), blue) << "end cap";
  EXPECT_EQ(frame_.Pixel(c + 60 + 25, c - 1), kBackground);
}

}  // namespace
