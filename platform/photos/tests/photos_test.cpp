#include "platform/photos/photos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
namespace ph = plat::photos;

// A 3 x 2 image whose pixel (x, y) has red 10 x (y x 3 + x).
plat::graphics::Image Numbered() {
  plat::graphics::Image img;
  img.width = 3;
  img.height = 2;
  img.rgba.resize(3 * 2 * 4, 255);
  for (int i = 0; i < 6; ++i) img.rgba[i * 4] = static_cast<uint8_t>(10 * i);
  return img;
}

TEST(PlatPhotos, OrientedImageTurnsEachOrientationUpright) {
  struct Case {
    int orientation;
    int width, height;
    std::vector<int> stored_index_by_row;  // the stored pixel shown at each place, rows from the top
  };
  // Stored:  0 1 2
  //          3 4 5
  const Case cases[] = {
      {ph::kOrientationUp, 3, 2, {0, 1, 2, 3, 4, 5}},
      {ph::kOrientationDown, 3, 2, {5, 4, 3, 2, 1, 0}},
      {ph::kOrientationLeft, 2, 3, {2, 5, 1, 4, 0, 3}},   // turned anticlockwise to show
      {ph::kOrientationRight, 2, 3, {3, 0, 4, 1, 5, 2}},  // turned clockwise to show
      {ph::kOrientationUpMirrored, 3, 2, {2, 1, 0, 5, 4, 3}},
      {ph::kOrientationDownMirrored, 3, 2, {3, 4, 5, 0, 1, 2}},
      {ph::kOrientationLeftMirrored, 2, 3, {0, 3, 1, 4, 2, 5}},   // transposed
      {ph::kOrientationRightMirrored, 2, 3, {5, 2, 4, 1, 3, 0}},  // transversed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    plat::graphics::Image out = ph::OrientedImage(Numbered(), c.orientation);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    for (size_t i = 0; i < c.stored_index_by_row.size(); ++i) {
      EXPECT_EQ(out.rgba[i * 4], 10 * c.stored_index_by_row[i]) << i;
    }
  }
}

TEST(PlatPhotos, FilesBecomeAssetsByKind) {
  const std::string dir = ph::LibraryDir() + "/user/Mixed";
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> png;
  plat::graphics::EncodePng(Numbered(), &png);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("a.png", png);
  write("b.mov", {1, 2, 3});
  write("b.png", png);  // the video's still
  write("c.cloud", std::vector<uint8_t>(77, 0));
  write("d.txt", {1});      // not an asset
  write(".hidden.png", png);  // not an asset
  write("e.jpg", {0xFF, 0xD8, 0xFF});  // truncated: an asset without an image

  auto collections = ph::FetchAssetCollections(ph::kCollectionAlbum, 0);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]->localizedTitle(), "Mixed");
  EXPECT_TRUE(ph::FetchAssetCollections(ph::kCollectionSmartAlbum, 0).empty());
  auto fetch = ph::FetchAssets(collections[0], nullptr);
  ASSERT_EQ(fetch->count(), 4);
  const auto& a = fetch->assets();
  EXPECT_EQ(a[1]->mediaType(), ph::MediaType::kVideo);
  EXPECT_TRUE(a[2]->file().cloud);

  ph::ImageRequestOptions sync;
  sync.synchronous = true;
  struct Expect {
    size_t index;
    bool image;
  };
  for (const Expect& e : {Expect{0, true}, Expect{1, true}, Expect{2, false}, Expect{3, false}}) {
    SCOPED_TRACE(e.index);
    int answers = 0;
    ph::ImageManager::DefaultManager().RequestImage(a[e.index], ph::kMaximumSize, ph::kMaximumSize, ph::kAspectFit,
                                                    &sync, [&](std::optional<plat::graphics::Image> img) {
                                                      ++answers;
                                                      EXPECT_EQ(img.has_value(), e.image);
                                                    });
    EXPECT_EQ(answers, 1);
  }

  // The older interface: the all-photos filter leaves the video out.
  auto group = std::make_shared<ph::AssetsGroup>("Mixed", ph::kGroupAlbum,
                                                 std::vector<ph::AssetFile>{a[0]->file(), a[1]->file(), a[2]->file()});
  EXPECT_EQ(group->numberOfAssets(), 3);
  group->setAssetsFilter(ph::AssetsFilter::kAllPhotos);
  EXPECT_EQ(group->numberOfAssets(), 2);
  EXPECT_EQ(ph::LibraryAsset(a[2]->file()).defaultRepresentation().size(), 77);
  ASSERT_TRUE(group->posterImage().has_value());
  EXPECT_EQ(group->posterImage()->width, ph::LibraryAsset::kThumbnailPixels);
}

}  // namespace
