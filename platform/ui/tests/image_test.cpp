/*
 * Checks how images are found by name, loaded from files, bitmaps or encoded data, and measured in
 * points, which are pixels divided by the scale. The lookup tests write small solid PNGs whose red
 * value differs from file to file, so the first byte of a loaded bitmap tells which file was
 * chosen. The last test needs no files and builds its bitmap in memory.
 */
#include "platform/ui/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/bundle.h"
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace plat::ui {
namespace {

// A w x h PNG of one colour.
void WriteSolid(const std::string& path, int w, int h, uint8_t red) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {red, 0, 0, 255});
  std::string error;
  ASSERT_TRUE(graphics::WritePng(path, w, h, rgba.data(), &error)) << error;
}

// The three icon files all measure 4 x 4 points at their own scales. The other two names exist at
// one scale each, which forces the lookup to fall back.
class NamedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::FreshDir("images");
    WriteSolid(dir_ + "/icon.png", 4, 4, 1);
    WriteSolid(dir_ + "/icon@2x.png", 8, 8, 2);
    WriteSolid(dir_ + "/icon@3x.png", 12, 12, 3);
    WriteSolid(dir_ + "/plain.png", 5, 3, 4);
    WriteSolid(dir_ + "/double@2x.png", 6, 6, 5);
  }
  std::string dir_;
};

TEST_F(NamedImageTest, ThePreferredScaleWinsThenOthersThenThePlainFile) {
  struct Case {
    std::string name;
    double preferred;
    uint8_t red;  // which file answered
    double scale;
    Size size;
  };
  // A fallback keeps the scale of the file found, not the one asked for: "double" at 3 loads 6
  // pixels at scale 2, giving 3 points. A name with its extension still reaches the @3x file.
  const Case cases[] = {
      {"icon", 2, 2, 2, {4, 4}},    {"icon", 3, 3, 3, {4, 4}},       {"icon", 1, 1, 1, {4, 4}},
      {"plain", 2, 4, 1, {5, 3}},   {"double", 3, 5, 2, {3, 3}},     {"double", 1, 5, 2, {3, 3}},
      {"icon.png", 3, 3, 3, {4, 4}},
  };
  for (const Case& c : cases) {
    auto image = Image::Named(c.name, dir_, c.preferred);
    ASSERT_TRUE(image) << c.name << " at " << c.preferred;
    EXPECT_EQ(image->bitmap().rgba[0], c.red) << c.name << " at " << c.preferred;
    EXPECT_EQ(image->scale(), c.scale) << c.name;
    EXPECT_EQ(image->size(), c.size) << c.name;
  }
}

TEST_F(NamedImageTest, MissingAndEscapingNamesFindNothing) {
  EXPECT_EQ(Image::Named("absent", dir_, 2), nullptr);
  EXPECT_EQ(Image::Named("", dir_, 2), nullptr);
  // This path leads back to the existing icon, so the null result shows that the name is refused,
  // not that the file is absent.
  EXPECT_EQ(Image::Named("../" + std::filesystem::path(dir_).filename().string() + "/icon", dir_, 2), nullptr);
  std::filesystem::create_directories(dir_ + "/broken");
  {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // lookup reads them.
    std::ofstream(dir_ + "/broken/bad.png") << "not a png";
  }
  EXPECT_EQ(Image::Named("bad", dir_ + "/broken", 1), nullptr);
  EXPECT_EQ(Image::WithContentsOfFile(dir_ + "/nothing.png"), nullptr);
}

TEST_F(NamedImageTest, BundleFoldersAreFoundUnderTheMainBundleAtTheScreenScale) {
  // Set before the lookup, which passes no scale and so must pick the @3x file, red 8, from the
  // screen's.
  settings::Set("device.screen_scale", nlohmann::json(3));
  const std::string bundle = foundation::MainBundle::ResourcePath() + "/Kit.bundle";
  std::filesystem::create_directories(bundle);
  WriteSolid(bundle + "/mark.png", 2, 2, 7);
  WriteSolid(bundle + "/mark@3x.png", 6, 6, 8);
  EXPECT_EQ(ScreenScale(), 3);
  auto image = Image::Named("mark", "Kit.bundle");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap().rgba[0], 8);
  // Kept for the process: the same object again.
  EXPECT_EQ(Image::Named("mark", "Kit.bundle"), image);
  WriteSolid(foundation::MainBundle::ResourcePath() + "/top.png", 1, 1, 9);
  ASSERT_TRUE(Image::Named("top"));
  EXPECT_EQ(Image::Named("top")->bitmap().rgba[0], 9);
}

TEST(ImageTest, BitmapsAndDataKeepTheirScale) {
  graphics::Image bm;
  bm.width = 4;
  bm.height = 2;
  bm.rgba.assign(32, 255);
  bm.scale = 2;
  auto a = Image::FromBitmap(bm);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), (Size{2, 1}));
  // A scale passed in overrides the bitmap's own 2: 4 x 2 pixels at 4 are 1 x 0.5 points.
  EXPECT_EQ(Image::FromBitmap(bm, 4)->size(), (Size{1, 0.5}));
  bm.rgba.pop_back();
  EXPECT_EQ(Image::FromBitmap(bm), nullptr);  // bytes do not match the size
  std::vector<uint8_t> png;
  // Puts back the byte removed above, so the 4 x 2 bitmap has its 32 bytes again before encoding.
  bm.rgba.push_back(255);
  ASSERT_TRUE(graphics::EncodePng(bm, &png));
  auto d = Image::WithData(png, 2);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), (Size{2, 1}));
  EXPECT_EQ(Image::WithData({1, 2, 3}), nullptr);
  EXPECT_FALSE(a->resizable());
  // Zero insets still count as resizable: what matters is that insets were set, not their size.
  EXPECT_TRUE(a->ResizableImage({0, 0, 0, 0}, ImageResizingMode::kStretch)->resizable());
}

}  // namespace
}  // namespace plat::ui
