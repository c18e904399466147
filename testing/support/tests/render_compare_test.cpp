/*
 * Exercises the reference comparison against PNGs the cases make themselves. Each case turns on
 * update mode to store a small solid image in its own folder, turns it off, then compares images
 * with the stored one. Update mode must be off for those comparisons, since it rewrites the
 * reference and reports success whatever the pixels.
 */
#include "testing/support/render_compare.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "testing/support/test_support.h"

namespace {

plat::graphics::Image Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  plat::graphics::Image img;
  img.width = w;
  img.height = h;
  // Alpha 255 keeps the colours in play: two fully transparent pixels would match whatever their
  // colours.
  for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, 255});
  return img;
}

class RenderCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("HJ_UPDATE_RENDER_REFS");
    dir_ = testsupport::FreshDir("refs");
  }
  // An ASSERT that fails leaves the case at once, before its own unsetenv, so the variable is
  // cleared here for whatever runs next in the process.
  void TearDown() override { unsetenv("HJ_UPDATE_RENDER_REFS"); }
  std::string dir_;
};

TEST_F(RenderCompareTest, UpdateModeWritesTheReferenceThenItMatches) {
  const auto img = Solid(4, 3, 10, 20, 30);
  EXPECT_FALSE(testsupport::MatchesRenderReference(img, "solid", {}, dir_));  // none yet
  setenv("HJ_UPDATE_RENDER_REFS", "1", 1);
  ASSERT_TRUE(testsupport::MatchesRenderReference(img, "solid", {}, dir_));
  unsetenv("HJ_UPDATE_RENDER_REFS");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/solid.png"));
  EXPECT_TRUE(testsupport::MatchesRenderReference(img, "solid", {}, dir_));
}

TEST_F(RenderCompareTest, ToleranceAndPixelCapDecide) {
  setenv("HJ_UPDATE_RENDER_REFS", "1", 1);
  ASSERT_TRUE(testsupport::MatchesRenderReference(Solid(4, 4, 100, 100, 100), "grey", {}, dir_));
  unsetenv("HJ_UPDATE_RENDER_REFS");

  // Every channel off by 2: equal under the default tolerance, not under 1.
  auto near = Solid(4, 4, 102, 98, 102);
  EXPECT_TRUE(testsupport::MatchesRenderReference(near, "grey", {2, 0}, dir_));
  EXPECT_FALSE(testsupport::MatchesRenderReference(near, "grey", {1, 0}, dir_));

  // Three pixels far off: allowed with a cap of 3, not 2.
  auto off = Solid(4, 4, 100, 100, 100);
  // Pixel p starts at byte p * 4, so this changes only red, from 100 to 250, in the first, sixth
  // and last of the 16 pixels.
  for (int p : {0, 5, 15}) off.rgba[p * 4] = 250;
  EXPECT_TRUE(testsupport::MatchesRenderReference(off, "grey", {2, 3}, dir_));
  const auto result = testsupport::MatchesRenderReference(off, "grey", {2, 2}, dir_);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("3 pixels differ"), std::string::npos) << message;
  // The failure leaves the actual and the difference where it says.
  for (const char* suffix : {"grey.actual.png", "grey.diff.png"}) {
    const size_t at = message.find(suffix);
    ASSERT_NE(at, std::string::npos) << message;
    // The path is taken from after the last space before the suffix, which needs a sandbox root
    // without spaces.
    const size_t start = message.rfind(' ', at) + 1;
    const std::string path = message.substr(start, at + strlen(suffix) - start);
    plat::graphics::Image written;
    ASSERT_TRUE(plat::graphics::DecodeImageFile(path, &written)) << path;
    EXPECT_EQ(written.width, 4);
    if (std::string(suffix) == "grey.diff.png") {
      EXPECT_EQ(written.rgba[0], 255);  // a differing pixel is red
      EXPECT_EQ(written.rgba[1], 0);
      // Pixel 1 matches, so its reference grey of 100 is faded to 217 in all three colours.
      EXPECT_EQ(written.rgba[4 + 1], written.rgba[4]);  // an equal one grey
    }
  }
}

TEST_F(RenderCompareTest, SizeMismatchFailsAndNamesBothSizes) {
  setenv("HJ_UPDATE_RENDER_REFS", "1", 1);
  ASSERT_TRUE(testsupport::MatchesRenderReference(Solid(4, 4, 0, 0, 0), "sized", {}, dir_));
  unsetenv("HJ_UPDATE_RENDER_REFS");
  // The cap of 1000 exceeds the 20 pixels of this render, yet the differing width alone makes it
  // fail.
  const auto result = testsupport::MatchesRenderReference(Solid(5, 4, 0, 0, 0), "sized", {0, 1000}, dir_);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("5 x 4"), std::string::npos) << result.message();
  EXPECT_EQ(testsupport::CountDifferingPixels(Solid(5, 4, 0, 0, 0), Solid(4, 4, 0, 0, 0), 0), SIZE_MAX);
}

}  // namespace
