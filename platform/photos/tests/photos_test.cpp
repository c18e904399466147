// The photo library over the sandbox's Photos/ folder (orientations, files by
// kind, the older group filter) and saving to the album: a PNG in the camera
// roll on success; an error and no file for no image or an armed failure;
// answers on the main queue.
#include "platform/photos/photos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "testing/support/test_support.h"

namespace {
namespace ph = plat::photos;
namespace fs = std::filesystem;

// The library is the sandbox's Photos folder: every case starts with an
// empty one, as a fresh process does.
[[maybe_unused]] const bool kFreshLibrary = (testsupport::ResetBeforeEachTest(&testsupport::UseFreshSandbox), true);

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

size_t Files() {
  std::error_code ec;
  if (!fs::exists(plat::photos::CameraRollDir(), ec)) return 0;
  size_t n = 0;
  for (auto it = fs::directory_iterator(plat::photos::CameraRollDir(), ec); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::shared_ptr<plat::ui::Image> Picture() {
  plat::graphics::Image bm;
  bm.width = 3;
  bm.height = 2;
  bm.rgba.assign(3 * 2 * 4, 200);
  return plat::ui::Image::FromBitmap(bm, 1);
}

TEST(Photos, SaveWritesOrAnswersAnError) {
  testsupport::VirtualTime time;
  struct Case {
    const char* what;
    std::shared_ptr<plat::ui::Image> image;
    bool armed;
    bool ok;
  } cases[] = {
      {"an image", Picture(), false, true},
      {"no image", nullptr, false, false},
      {"an armed failure", Picture(), true, false},
      {"another image", Picture(), false, true},
  };
  size_t expected = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::photos::ArmSaveFailure(c.armed);
    bool answered = false, onMain = false;
    std::optional<std::string> error;
    plat::photos::SaveImageToSavedPhotosAlbum(c.image, [&](std::optional<std::string> e) {
      answered = true;
      onMain = plat::dispatch::IsMainThread();
      error = e;
    });
    EXPECT_FALSE(answered);  // later, on the main queue
    testsupport::Eventually([&] { return answered; });
    ASSERT_TRUE(answered);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(!error.has_value(), c.ok);
    if (c.ok) ++expected;
    EXPECT_EQ(Files(), expected);
  }
  plat::photos::ArmSaveFailure(false);
  // What was written is a PNG of the image.
  for (const auto& entry : fs::directory_iterator(plat::photos::CameraRollDir())) {
    plat::graphics::Image read;
    ASSERT_TRUE(plat::graphics::DecodeImageFile(entry.path().string(), &read));
    EXPECT_EQ(read.width, 3);
    EXPECT_EQ(read.height, 2);
  }
  // The library lists the saved photos in its smart "Camera Roll" album.
  auto smart = ph::FetchAssetCollections(ph::kCollectionSmartAlbum, 0);
  ASSERT_EQ(smart.size(), 1u);
  EXPECT_EQ(smart[0]->localizedTitle(), "Camera Roll");
  auto saved = ph::FetchAssets(smart[0], nullptr);
  EXPECT_EQ(static_cast<size_t>(saved->count()), expected);
  for (const auto& asset : saved->assets()) EXPECT_EQ(asset->mediaType(), ph::MediaType::kImage);
}

}  // namespace
