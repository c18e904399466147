/*
 * Exercises the image library through its public header: fitting, scaling, canvas drawing,
 * encoding and decoding of files. Pixels are generated in memory, sent through the call under
 * test, and then checked one by one through Px or, for lossy JPEG, by their mean error. The
 * generators are deterministic and the tests share no variables, so each test can run alone. Those
 * that need files write them into a directory obtained from the test support code.
 */
#include "platform/graphics/image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/test_support.h"

namespace g = plat::graphics;

namespace {

// Sizes rgba to exactly w * h * 4 bytes, which the encoders and the canvas demand. The colour is
// straight, not premultiplied.
g::Image Solid(int w, int h, uint8_t r, uint8_t gr, uint8_t b, uint8_t a = 255) {
  g::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = gr;
    img.rgba[i + 2] = b;
    img.rgba[i + 3] = a;
  }
  return img;
}

// Smooth gradients with a little noise, like a photograph.
g::Image Photo(int w, int h) {
  // Starting from Solid leaves every alpha at 255, so JPEG's multiplication by alpha does not
  // change the colours.
  g::Image img = Solid(w, h, 0, 0, 0);
  uint32_t x = 12345;
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < w; ++i) {
      // A fixed seed and wrapping unsigned arithmetic give the same noise in every run, keeping
      // the size and error comparisons repeatable.
      x = x * 1664525 + 1013904223;
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + i) * 4];
      // The top three bits add 0 to 7. At the right edge of a 320 pixel row the gradient is 254,
      // so the sum can reach 261 and needs the clamp.
      p[0] = static_cast<uint8_t>(std::min(255, i * 255 / w + static_cast<int>(x >> 29)));
      p[1] = static_cast<uint8_t>(y * 255 / h);
      // The product of sine and cosine stays within -1 to 1, so the value stays within 28 to 228
      // and fits a byte.
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05) * std::cos(y * 0.07));
    }
  }
  return img;
}

// Points into the image's own buffer, so the image must outlive the pointer; x and y are not
// range-checked.
const uint8_t* Px(const g::Image& img, int x, int y) { return &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4]; }

// Both images must have the same size and at least one pixel: b is indexed by a's length, and n
// would be 0 for an empty image.
double MeanAbsError(const g::Image& a, const g::Image& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    // Alpha is left out of the sum and the count, as it would only dilute the colour error.
    if (i % 4 == 3) continue;
    sum += std::abs(a.rgba[i] - b.rgba[i]);
    ++n;
  }
  return sum / n;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT_NE needs a function returning void, and a failure leaves only this helper, not the
  // calling test.
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ImageGeometry, AspectFitKeepsTheRatioAndEnlargesSmallImages) {
  // The smaller ratio wins: 480 x 960 in 240 x 240 takes min(0.5, 0.25) and gives 120 x 240. Sizes
  // are not rounded, hence 3.6 for the thin image.
  const struct {
    g::Size image, box, expected;
  } cases[] = {
      {{480, 960}, {240, 240}, {120, 240}},
      {{100, 50}, {240, 240}, {240, 120}},
      {{240, 240}, {240, 240}, {240, 240}},
      {{4000, 3000}, {960, 960}, {960, 720}},
      {{1000, 10}, {360, 360}, {360, 3.6}},
      {{0, 50}, {240, 240}, {0, 0}},
      {{100, 50}, {0, 240}, {0, 0}},
  };
  for (const auto& c : cases) {
    const g::Size s = g::AspectFitSize(c.image, c.box);
    EXPECT_DOUBLE_EQ(s.width, c.expected.width) << c.image.width << "x" << c.image.height;
    EXPECT_DOUBLE_EQ(s.height, c.expected.height) << c.image.width << "x" << c.image.height;
  }
}

TEST(ImageScaling, ScalesToTheExactSizeKeepingContent) {
  // Top half red, bottom half blue, 480 x 960 into 120 x 240.
  g::Image img = Solid(480, 960, 255, 0, 0);
  for (int y = 480; y < 960; ++y)
    for (int x = 0; x < 480; ++x) {
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * 480 + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  const g::Size fit = g::AspectFitSize({480, 960}, {240, 240});
  g::Image small = g::ScaleImage(img, static_cast<int>(fit.width), static_cast<int>(fit.height));
  ASSERT_EQ(small.width, 120);
  ASSERT_EQ(small.height, 240);
  EXPECT_EQ(small.scale, 1.0);
  // The colours meet at output row 120. Rows 115 and 125 keep clear of it, since filtering may
  // blend the rows next to the edge.
  for (int y : {0, 60, 115}) EXPECT_EQ(std::vector<uint8_t>(Px(small, 60, y), Px(small, 60, y) + 4),
                                       (std::vector<uint8_t>{255, 0, 0, 255})) << y;
  for (int y : {125, 180, 239}) EXPECT_EQ(std::vector<uint8_t>(Px(small, 0, y), Px(small, 0, y) + 4),
                                         (std::vector<uint8_t>{0, 0, 255, 255})) << y;

  // Enlarging 100 x 50 to 240 x 120 keeps a solid colour solid to the edges.
  g::Image big = g::ScaleImage(Solid(100, 50, 10, 200, 30), 240, 120);
  ASSERT_EQ(big.width, 240);
  ASSERT_EQ(big.height, 120);
  // The outermost rows and columns are sampled because they would turn partly transparent if
  // filtering mixed in the outside of the source.
  for (int y : {0, 60, 119})
    for (int x : {0, 120, 239})
      EXPECT_EQ(std::vector<uint8_t>(Px(big, x, y), Px(big, x, y) + 4), (std::vector<uint8_t>{10, 200, 30, 255}));

  EXPECT_EQ(g::ScaleImage(g::Image{}, 10, 10).width, 0);
  EXPECT_EQ(g::ScaleImage(img, 0, 10).width, 0);
}

TEST(ImageCanvas, CentredDrawLeavesTheRestTransparent) {
  g::Canvas canvas(240, 240);
  ASSERT_TRUE(canvas.valid());
  const g::Size fit = g::AspectFitSize({100, 50}, {240, 240});
  // The fit is 240 x 120, so x is 0 and y is 60, and the image covers rows 60 to 179. Rows 59 and
  // 180 below are the nearest ones outside it.
  const double x = std::floor((240 - fit.width) / 2), y = std::floor((240 - fit.height) / 2);
  canvas.DrawImage(Solid(100, 50, 0, 128, 255), x, y, fit.width, fit.height);
  g::Image out = canvas.ToImage();
  ASSERT_EQ(out.width, 240);
  ASSERT_EQ(out.height, 240);
  for (int row : {0, 59, 180, 239}) EXPECT_EQ(Px(out, 120, row)[3], 0) << row;
  for (int row : {60, 120, 179}) {
    EXPECT_EQ(std::vector<uint8_t>(Px(out, 0, row), Px(out, 0, row) + 4), (std::vector<uint8_t>{0, 128, 255, 255}))
        << row;
    EXPECT_EQ(Px(out, 239, row)[3], 255);
  }

  // A canvas at scale 2 has twice the pixels and says so.
  g::Canvas retina(10.5, 20, 2);
  EXPECT_EQ(retina.pixel_width(), 21);
  EXPECT_EQ(retina.pixel_height(), 40);
  g::Image r = retina.ToImage();
  EXPECT_EQ(r.scale, 2.0);
  EXPECT_DOUBLE_EQ(r.PointWidth(), 10.5);
  EXPECT_FALSE(g::Canvas(0, 10).valid());
  EXPECT_FALSE(g::Canvas(g::kMaxImageSide + 1, 1).valid());
}

TEST(ImageEncoding, JpegQualityTradesSizeAndDecodesNearTheSource) {
  const g::Image src = Photo(320, 240);
  std::vector<uint8_t> low, high;
  ASSERT_TRUE(g::EncodeJpeg(src, 0.3, &low));
  ASSERT_TRUE(g::EncodeJpeg(src, 1.0, &high));
  EXPECT_LT(low.size(), high.size());
  for (const auto* bytes : {&low, &high}) {
    g::Image back;
    ASSERT_TRUE(g::DecodeImage(bytes->data(), bytes->size(), &back));
    ASSERT_EQ(back.width, 320);
    ASSERT_EQ(back.height, 240);
    // The best quality must stay within a mean error of 2 per colour byte; quality 0.3 is allowed
    // 8.
    EXPECT_LT(MeanAbsError(src, back), bytes == &high ? 2.0 : 8.0);
  }
  std::vector<uint8_t> clamped;
  ASSERT_TRUE(g::EncodeJpeg(src, -3, &clamped));
  // -3 is clamped to quality 0, which must not take more bytes than 0.3.
  EXPECT_LE(clamped.size(), low.size());
  EXPECT_FALSE(g::EncodeJpeg(g::Image{}, 0.5, &clamped));
}

TEST(ImageEncoding, PngToMemoryRoundTripsExactly) {
  g::Image src = Photo(64, 48);
  for (size_t i = 3; i < src.rgba.size(); i += 4) src.rgba[i] = static_cast<uint8_t>(i * 7);  // every alpha
  std::vector<uint8_t> png;
  ASSERT_TRUE(g::EncodePng(src, &png));
  g::Image back;
  ASSERT_TRUE(g::DecodeImage(png.data(), png.size(), &back));
  EXPECT_EQ(back.width, 64);
  EXPECT_EQ(back.height, 48);
  // Exact equality holds even for partly transparent pixels because PNG coding stays in straight
  // RGBA; a pass through a canvas would round them.
  EXPECT_EQ(back.rgba, src.rgba);
  g::Image bad = src;
  // One byte short is enough for the size check to refuse the image.
  bad.rgba.pop_back();
  EXPECT_FALSE(g::EncodePng(bad, &png));
}

TEST(ImageFiles, DecodeAFileWithTheScaleOfItsName) {
  const std::string dir = testsupport::FreshDir("images");
  std::vector<uint8_t> png;
  ASSERT_TRUE(g::EncodePng(Solid(30, 18, 1, 2, 3), &png));
  // The suffix counts with or without an extension, and an unknown one such as @4x falls back to
  // 1. "pin@2x" also shows that the format is taken from the content, not the name.
  const struct {
    const char* name;
    double scale;
  } cases[] = {{"pin.png", 1}, {"pin@2x.png", 2}, {"pin@3x.png", 3}, {"pin@2x", 2}, {"pin@4x.png", 1}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    WriteFile(path, png);
    g::Image img;
    std::string error;
    ASSERT_TRUE(g::DecodeImageFile(path, &img, &error)) << error;
    EXPECT_EQ(img.scale, c.scale) << c.name;
    EXPECT_DOUBLE_EQ(img.PointWidth(), 30 / c.scale);
    EXPECT_EQ(img.width, 30);
  }
  // Only the part after the last slash is examined, so a suffix in a directory name has no effect.
  EXPECT_EQ(g::ScaleForFileName("/a@3x.b/c.png"), 1.0);

  g::Image img;
  std::string error;
  EXPECT_FALSE(g::DecodeImageFile(dir + "/missing.png", &img, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // Seven bytes are too few for the eight-byte PNG signature and do not start like a JPEG, so the
  // file opens but no decoder is chosen.
  WriteFile(dir + "/garbage.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_FALSE(g::DecodeImageFile(dir + "/garbage.png", &img, &error));
  EXPECT_NE(error.find("not a decodable image"), std::string::npos);
}

}  // namespace
