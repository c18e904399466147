#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/gl/gl.h"

using namespace _zenmo_vi;

namespace {

// A frame of size x size pixels with one GL unit per pixel, origin at the
// bottom left (read-back rows are top first).
class TextureTest : public ::testing::Test {
 protected:
  void Open(int size) {
    size_ = size;
    std::string error;
    gl_ = plat::gl::Context::Create(size, size, &error);
    ASSERT_TRUE(gl_) << error;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, size, 0, size, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void SetUp() override { Open(64); }

  void Quad(unsigned tex, float x0, float y0, float x1, float y1, unsigned tint = 0, float alpha = 1) {
    const float v[] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    const float t[] = {0, 0, 1, 0, 1, 1, 0, 1};
    BGLDrawTexturedFan(tex, v, t, 4, tint, alpha);
  }
  // Pixel at GL coordinates (x, y from the bottom).
  uint32_t At(int x, int y) { return gl_->ReadPixels().Pixel(x, size_ - 1 - y); }
  static void ExpectNear(uint32_t got, uint32_t want, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8)
      EXPECT_LE(std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)),
                tolerance)
          << std::hex << got << " vs " << want;
  }

  int size_ = 0;
  std::unique_ptr<plat::gl::Context> gl_;
};

TEST_F(TextureTest, CreateRefusesNullPixelsWithoutUsingAName) {
  unsigned name = 77;
  EXPECT_EQ(BGLCreateTexture(&name, GL_RGBA, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr), 0u);
  EXPECT_EQ(name, 0u);
  const uint32_t px[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  const unsigned made = BGLCreateTexture(&name, GL_RGBA, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(made, 1u) << "the first name of a fresh context: none was used before";
  EXPECT_EQ(name, made);
  EXPECT_TRUE(glIsTexture(name));
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &filter);
  EXPECT_EQ(filter, GL_CLAMP_TO_EDGE);

  BGLDeleteTexture(&name);
  EXPECT_EQ(name, 0u);
  EXPECT_FALSE(glIsTexture(made));
  BGLDeleteTexture(&name);
  EXPECT_EQ(name, 0u);
}

TEST_F(TextureTest, BitmapsOfEveryDepthWithOddWidths) {
  // 3 x 2 texels; rows tightly packed (a 24-bit row is 9 bytes).
  const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 255};
  const uint16_t rgb565[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0x07FF, 0xF81F};
  const uint32_t rgba[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  const uint32_t expect[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  struct Case {
    int bits;
    const void* pixels;
  } cases[] = {{24, rgb}, {16, rgb565}, {32, rgba}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned name = 0;
    ASSERT_NE(BGLCreateTextureFromBitmap(&name, 3, 2, c.bits, c.pixels), 0u);
    Quad(name, 0, 0, 33, 22);  // 11 pixels a texel: pixel 5 + 11k samples a texel centre
    // The first row of the image lies at the bottom (t = 0).
    for (int k = 0; k < 6; ++k) ExpectNear(At(5 + (k % 3) * 11, 5 + (k / 3) * 11), expect[k]);
    BGLDeleteTexture(&name);
  }
  unsigned name = 0;
  const unsigned eight = BGLCreateTextureFromBitmap(&name, 3, 2, 8, rgb);
  EXPECT_NE(eight, 0u);
  EXPECT_TRUE(glIsTexture(eight));
  EXPECT_EQ(BGLCreateTextureFromBitmap(&name, 3, 2, 8, nullptr), 0u);
  GLint align = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  EXPECT_EQ(align, 4) << "the row alignment is given back";
}

TEST_F(TextureTest, MipmapTextureIsCompleteWhenMinified) {
  std::vector<uint32_t> checker(8 * 8);
  for (int k = 0; k < 64; ++k) checker[k] = ((k / 8 + k % 8) % 2) ? 0xFF0000FFu : 0xFFFF0000u;
  unsigned name = 0;
  ASSERT_NE(BGLCreateMipmapTexture(&name, GL_RGBA, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, checker.data()), 0u);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR_MIPMAP_LINEAR);
  Quad(name, 10, 10, 11, 11);  // one pixel: the 1 x 1 level, half red, half blue
  ExpectNear(At(10, 10), 0xFF800080u, 3);
}

TEST_F(TextureTest, LevelsComeFromTheirAtlasRows) {
  Open(256);
  // 256 x 512 atlas: level i is 256 >> i wide, 256 >> i high, stacked.
  const uint32_t colors[9] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFFFF00,
                              0xFFFF00FF, 0xFF808080, 0xFF204060, 0xFF604020};
  std::vector<uint32_t> atlas(256 * 512, 0xFFFFFFFF);
  int row = 0;
  for (int i = 0; i < 9; ++i) {
    const int w = 256 >> i, h = 512 >> (i + 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) atlas[(row + y) * 256 + x] = colors[i];
    row += h;
  }
  EXPECT_EQ(row, 511);
  unsigned name = 0;
  ASSERT_NE(BGLCreateTextureLevels(&name, 256, 512, 32, atlas.data()), 0u);
  struct Case {
    int size, level;
  } cases[] = {{256, 0}, {64, 2}, {16, 4}, {1, 8}};
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    Quad(name, 0, 0, c.size, c.size);
    ExpectNear(At(c.size / 2, c.size / 2), colors[c.level], 6);
  }
  EXPECT_EQ(BGLCreateTextureLevels(&name, 256, 512, 32, nullptr), 0u);
  EXPECT_EQ(name, 0u);
  // Width 0: a name without an image.
  EXPECT_NE(BGLCreateTextureLevels(&name, 0, 0, 32, atlas.data()), 0u);
}

TEST_F(TextureTest, LevelChainIsCompleteForEveryPowerOfTwoWidth) {
  // An all-red atlas of W x 2W (16 bits a pixel) for each power of two up to
  // 8192 (the largest a test can afford: 256 MB). A chain that stops one
  // level short leaves the texture incomplete, and it draws untextured white.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  ASSERT_GE(maxSize, 8192);
  constexpr int kWidest = 8192;
  // One all-red buffer serves every width: any prefix of it is an atlas.
  // Filled a row at a time, an element-wise fill is slow under the sanitizer.
  const size_t rowPixels = kWidest, rows = 2 * kWidest;
  const std::unique_ptr<uint16_t[]> atlas(new uint16_t[rowPixels * rows]);
  for (size_t x = 0; x < rowPixels; ++x) atlas[x] = 0xF800;
  for (size_t y = 1; y < rows; ++y) std::memcpy(&atlas[y * rowPixels], &atlas[0], rowPixels * sizeof(uint16_t));
  for (int width = 1; width <= kWidest; width *= 2) {
    SCOPED_TRACE(width);
    unsigned name = 0;
    ASSERT_NE(BGLCreateTextureLevels(&name, width, 2 * width, 16, atlas.get()), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glColor4f(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Quad(name, 0, 0, 4, 4);  // minified: the smallest levels are sampled
    ExpectNear(At(2, 2), 0xFF0000FFu);
    BGLDeleteTexture(&name);
  }
}

TEST_F(TextureTest, TexturedFanAlphaAndTint) {
  const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  unsigned name = 0;
  ASSERT_NE(BGLCreateTexture(&name, GL_RGBA, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, white), 0u);
  float color[4];

  // Alpha 1 and no tint: the current colour is not touched.
  glColor4f(0.2f, 0.4f, 0.6f, 1.0f);
  Quad(name, 0, 0, 10, 10);
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_FLOAT_EQ(color[0], 0.2f);
  ExpectNear(At(5, 5), 0xFF996633u);  // the colour modulates the texture
  glColor4f(1, 1, 1, 1);

  Quad(name, 20, 0, 30, 10, 0, 0.5f);  // half over opaque black
  ExpectNear(At(25, 5), 0xBF808080u);
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(color[3], 1.0f) << "restored after the draw";

  Quad(name, 40, 0, 50, 10, 0xFF0000FFu, 0.25f);  // the tint's own alpha wins
  ExpectNear(At(45, 5), 0xFF0000FFu);
  glGetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(color[1], 1.0f);

  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));

  // Nothing for a name that is not a texture.
  const unsigned gone = name;
  BGLDeleteTexture(&name);
  Quad(gone, 0, 20, 10, 30);
  Quad(0, 0, 20, 10, 30);
  EXPECT_EQ(At(5, 25), 0xFF000000u);
}

TEST_F(TextureTest, ClearGlErrorsDrainsEveryPendingError) {
  glEnable(0x1234);
  glBindTexture(0x5678, 1);
  EXPECT_EQ(BGLClearGLErrors(), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(BGLClearGLErrors(), 0);
  void* block = CVMem::Allocate(64, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  BGLFreeBuffer(block);
  BGLFreeBuffer(nullptr);
}

}  // namespace
