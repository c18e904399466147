/*
 * Checks album listing, photo listing, image sizes and data sizes of the asset helper against a
 * small library that the fixture fills with files. Most tests set a system version, which picks
 * the newer or the older path through the helper, and an authorization status before asking. Album
 * lists arrive on another thread, so AskAlbums stores the answer under a mutex and WaitAlbums
 * polls for it. Photo lists and images are expected before the call returns, so those callbacks
 * write straight to locals.
 */
#include "messaging/ui/photos/asset_helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "messaging/ui/photos/asset_model.h"
#include "messaging/ui/photos/tests/photo_library_fixture.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

namespace {
namespace ph = plat::photos;
using namespace photofixture;

// The two paths hand out different asset classes, so both are tried. Any other object becomes "?",
// which shows up in a failed comparison instead of crashing.
std::string AssetPath(const plat::photos::ObjectPtr& o) {
  if (auto a = std::dynamic_pointer_cast<ph::Asset>(o)) return std::filesystem::path(a->file().path).filename();
  if (auto a = std::dynamic_pointer_cast<ph::LibraryAsset>(o)) return std::filesystem::path(a->file().path).filename();
  return "?";
}

// Runs the album list and waits for its one answer.
struct ListAnswer {
  std::mutex mu;
  int calls = 0;
  // Starts as true so that the check for a background thread passes only if the callback has
  // stored false.
  bool on_main = true;
  TLAlbumList list;
};
// The callback shares ownership of the answer, so one that arrives after a wait has timed out
// still writes to live memory.
std::shared_ptr<ListAnswer> AskAlbums() {
  auto answer = std::make_shared<ListAnswer>();
  TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups,
                                                                   [answer](TLAlbumList list) {
                                                                     std::lock_guard<std::mutex> l(answer->mu);
                                                                     ++answer->calls;
                                                                     answer->on_main = plat::dispatch::IsMainThread();
                                                                     answer->list = std::move(list);
                                                                   });
  return answer;
}
// Polls under the lock, then checks that the callback had run just once and off the main thread. A
// null result may be a real answer, meaning access was refused, so callers test for it themselves.
TLAlbumList WaitAlbums(const std::shared_ptr<ListAnswer>& a) {
  EXPECT_TRUE(testsupport::Eventually([&] {
    std::lock_guard<std::mutex> l(a->mu);
    return a->calls > 0;
  }));
  std::lock_guard<std::mutex> l(a->mu);
  EXPECT_EQ(a->calls, 1);
  EXPECT_FALSE(a->on_main);
  return a->list;
}

// The list must not be null; it is dereferenced at once.
std::vector<std::string> Titles(const TLAlbumList& list) {
  std::vector<std::string> t;
  for (const auto& m : *list) t.push_back(m->albumName);
  return t;
}

struct PathCase {
  const char* version;
  std::vector<std::string> albums;
  std::vector<std::string> trip_photos;  // the user album's photos, in the order listed
};

class AlbumListByPath : public ::testing::TestWithParam<PathCase> {};

// One library serves both paths, so differences in the expected lists come from the helper alone.
// The empty albums "Empty" and "Blank" must appear in neither list, and the photo stream comes
// second although it is a user album.
TEST_P(AlbumListByPath, OrderFiltersAndPhotos) {
  UseSystemVersion(GetParam().version);
  ph::SetAuthorizationStatus(ph::kAuthorized);
  AddPng("smart", "Camera Roll", "r1.png", 8, 8);
  AddPng("smart", "Camera Roll", "r2.png", 8, 8);
  AddPng("smart", "Recently Deleted", "d.png", 8, 8);
  // Shares its title with a user album below. The older list shows "Videos" twice, once for each,
  // while the newer list has it once.
  AddVideo("smart", "Videos", "clip");
  AddPng("smart", "Favorites", "f.png", 8, 8);
  AlbumDir("smart", "Empty");
  AddPng("user", "Videos", "v.png", 8, 8);
  AddPng("user", "My Photo Stream", "s.png", 8, 8);
  // The later photo has the earlier name: sorting by date gives b before a, folder order gives a
  // before b, so the expected lists tell the two orders apart.
  AddPng("user", "Trip", "a.png", 8, 8, /*mtime*/ 2000);
  AddPng("user", "Trip", "b.png", 8, 8, /*mtime*/ 1000);
  AddVideo("user", "Trip", "c");
  AlbumDir("user", "Blank");

  TLAlbumList list = WaitAlbums(AskAlbums());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Titles(list), GetParam().albums);
  // The camera roll comes first and holds r1.png and r2.png.
  EXPECT_EQ(list->front()->count, 2);

  TLAlbumModelPtr trip;
  for (const auto& m : *list) {
    if (m->albumName == "Trip") trip = m;
  }
  ASSERT_NE(trip, nullptr);
  std::vector<std::string> photos;
  // The callback captures locals by reference and they are read right after the call, so the
  // helper has to answer before it returns.
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(trip->asset, [&](std::vector<TLAssetModelPtr> models) {
    for (const auto& m : models) photos.push_back(AssetPath(m->asset));
  });
  EXPECT_EQ(photos, GetParam().trip_photos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AlbumListByPath,
    ::testing::Values(
        // Newer: smart albums filtered by title, user albums sorted by creation date, videos listed.
        PathCase{"9.0", {"Camera Roll", "My Photo Stream", "Favorites", "Trip", "Videos"}, {"b.png", "c.mov", "a.png"}},
        // Older: no title filter, folder order, the all-photos filter drops videos.
        PathCase{"7.1",
                 {"Camera Roll", "My Photo Stream", "Favorites", "Recently Deleted", "Videos", "Trip", "Videos"},
                 {"a.png", "b.png"}}),
    [](const ::testing::TestParamInfo<PathCase>& i) { return i.param.version[0] == '9' ? "Newer" : "Older"; });

TEST(TLAssetHelper, PhotoStreamMetFirstOrAloneDoesNotAbort) {
  ph::SetAuthorizationStatus(ph::kAuthorized);
  // "我的照片流" sorts before "相机胶卷": the older path meets the stream first.
  AddPng("smart", "我的照片流", "s.png", 8, 8);
  AddPng("smart", "相机胶卷", "r.png", 8, 8);
  for (const char* v : {"9.0", "7.0"}) {
    SCOPED_TRACE(v);
    UseSystemVersion(v);
    // The camera roll must end up first and the stream second, whatever order they are met in.
    EXPECT_EQ(Titles(WaitAlbums(AskAlbums())), (std::vector<std::string>{"相机胶卷", "我的照片流"}));
  }
  // Empties the library so that the stream is the only album, with no camera roll to be placed
  // after.
  std::filesystem::remove_all(ph::LibraryDir());
  AddPng("user", "我的照片流", "s.png", 8, 8);
  for (const char* v : {"9.0", "7.0"}) {
    SCOPED_TRACE(v);
    UseSystemVersion(v);
    EXPECT_EQ(Titles(WaitAlbums(AskAlbums())), (std::vector<std::string>{"我的照片流"}));
  }
}

TEST(TLAssetHelper, RefusedGivesNilOnceUndecidedWaitsForTheDecision) {
  AddPng("smart", "Camera Roll", "r.png", 8, 8);
  for (const char* v : {"9.0", "7.0"}) {
    SCOPED_TRACE(v);
    UseSystemVersion(v);
    ph::SetAuthorizationStatus(ph::kDenied);
    EXPECT_FALSE(TLAssetHelper::shareAssetHelper()->hasAuthorizationStatusAuthorized());
    // Refusal is answered with a null list, which differs from an empty one, and still arrives
    // once on a background thread.
    EXPECT_EQ(WaitAlbums(AskAlbums()), nullptr);

    ph::SetAuthorizationStatus(ph::kNotDetermined);
    // No answer may come while the user has not decided. Setting the status to authorized below
    // must release this same request, so it is not asked again.
    auto pending = AskAlbums();
    {
      std::lock_guard<std::mutex> l(pending->mu);
      EXPECT_EQ(pending->calls, 0);
    }
    ph::SetAuthorizationStatus(ph::kAuthorized);
    EXPECT_TRUE(TLAssetHelper::shareAssetHelper()->hasAuthorizationStatusAuthorized());
    TLAlbumList list = WaitAlbums(pending);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Titles(list), std::vector<std::string>{"Camera Roll"});
  }
}

TEST(TLAssetHelper, SharedOnceAndOtherObjectsGiveNothing) {
  EXPECT_EQ(TLAssetHelper::shareAssetHelper(), TLAssetHelper::shareAssetHelper());
  EXPECT_NE(TLAssetHelper::shareAssetHelper()->assetLibrary, nullptr);
  // A collection at a path that does not exist stands in for an unsuitable object. The callbacks
  // must still run, with an empty list or a null image, or a caller waiting on them would hang.
  auto other = std::make_shared<ph::AssetCollection>("x", "/nowhere", 1);
  bool called = false;
  // Starts at a value other than zero, so the final 0 can only have come from the callback.
  size_t n = 99;
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(other, [&](std::vector<TLAssetModelPtr> m) {
    called = true;
    n = m.size();
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(n, 0u);
  bool image_called = false;
  TLAssetHelper::shareAssetHelper()->getPreviewWithAsset(other, [&](TLPhotoImagePtr i) {
    image_called = true;
    EXPECT_EQ(i, nullptr);
  });
  EXPECT_TRUE(image_called);
}

// The first photo of the one album, through the helper.
TLAssetModelPtr OnlyPhoto() {
  // Uses EXPECT because the ASSERT macros need a function returning void. The model stays null
  // when the album lists no photo, and the callers assert on that.
  TLAlbumList list = WaitAlbums(AskAlbums());
  EXPECT_TRUE(list && !list->empty());
  TLAssetModelPtr model;
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset, [&](std::vector<TLAssetModelPtr> m) {
    if (!m.empty()) model = m.front();
  });
  return model;
}

TEST(TLAssetHelper, ImageSizesOnEachPath) {
  ph::SetAuthorizationStatus(ph::kAuthorized);
  AddPng("smart", "Camera Roll", "p.png", 300, 200);
  struct Case {
    const char* version;
    int thumb_w, thumb_h, preview_w, preview_h;
  };
  // 375 x 667 points at scale 2: previews fit 750 x 1334 pixels.
  for (const Case& c : {Case{"9.0", 100, 60, 750, 500}, Case{"7.0", 150, 150, 750, 500}}) {
    SCOPED_TRACE(c.version);
    UseSystemVersion(c.version);
    TLAssetModelPtr model = OnlyPhoto();
    ASSERT_NE(model, nullptr);
    TLPhotoImagePtr thumb;
    TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(model->asset, 50, 30, [&](TLPhotoImagePtr i) { thumb = i; });
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->bitmap().width, c.thumb_w);
    EXPECT_EQ(thumb->bitmap().height, c.thumb_h);
    ASSERT_NE(model->previewImage(), nullptr);
    EXPECT_EQ(model->previewImage()->bitmap().width, c.preview_w);
    EXPECT_EQ(model->previewImage()->bitmap().height, c.preview_h);
    ASSERT_NE(model->originImage(), nullptr);
    // The original keeps its stored size on both paths, with no fitting to the screen.
    EXPECT_EQ(model->originImage()->bitmap().width, 300);
    EXPECT_EQ(model->originImage()->bitmap().height, 200);
    // Thumbnails are filled: the solid colour reaches the corners.
    EXPECT_EQ(thumb->bitmap().rgba[0], 200);
    ASSERT_NE(model->thumbnailImage(), nullptr);
    EXPECT_EQ(model->thumbnailImage()->bitmap().width, c.version[0] == '9' ? 178 : 150);  // (375-20)/4 x 2, rounded
  }
}

TEST(TLAssetHelper, OlderPathTurnsTheFullImageUpright) {
  ph::SetAuthorizationStatus(ph::kAuthorized);
  // EXIF 6: stored turned anticlockwise; upright it is 40 wide, 60 high,
  // with the stored left column along the top.
  AddJpegWithOrientation("smart", "Camera Roll", "o.jpg", 60, 40, 6);
  UseSystemVersion("7.0");
  TLAssetModelPtr model = OnlyPhoto();
  ASSERT_NE(model, nullptr);
  TLPhotoImagePtr full = model->originImage();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->bitmap().width, 40);
  EXPECT_EQ(full->bitmap().height, 60);
  // A pixel's offset is (row x width + column) x 4, so row 1, column 20 starts at 240. Row 58 is
  // the last but one of 60. The limits are loose because JPEG does not keep exact values.
  EXPECT_GT(full->bitmap().rgba[(1 * 40 + 20) * 4], 200);   // top row: bright
  EXPECT_LT(full->bitmap().rgba[(58 * 40 + 20) * 4], 100);  // bottom row: dark
  // The newer path hands the stored pixels.
  UseSystemVersion("9.0");
  // The model is fetched again so that listing and loading both go through the newer path.
  model = OnlyPhoto();
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->originImage(), nullptr);
  EXPECT_EQ(model->originImage()->bitmap().width, 60);
}

TEST(TLAssetHelper, UnreadablePhotosAnswerNilBeforeReturning) {
  ph::SetAuthorizationStatus(ph::kAuthorized);
  AddCloud("smart", "Camera Roll", "a-cloud.cloud", 1234);
  AddHugeHeaderPng("smart", "Camera Roll", "b-huge.png", 60000);
  for (const char* v : {"9.0", "7.0"}) {
    SCOPED_TRACE(v);
    UseSystemVersion(v);
    TLAlbumList list = WaitAlbums(AskAlbums());
    ASSERT_NE(list, nullptr);
    std::vector<TLAssetModelPtr> models;
    TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset,
                                                        [&](std::vector<TLAssetModelPtr> m) { models = m; });
    // Photos that cannot be decoded are still listed; only their images come back null.
    ASSERT_EQ(models.size(), 2u);
    for (const auto& m : models) {
      SCOPED_TRACE(AssetPath(m->asset));
      int answers = 0;
      // One counter serves the three requests for a photo, so the total of 3 must be reached by
      // the time the last call returns.
      auto count = [&](TLPhotoImagePtr i) {
        ++answers;
        EXPECT_EQ(i, nullptr);
      };
      TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(m->asset, 20, 20, count);
      TLAssetHelper::shareAssetHelper()->getPreviewWithAsset(m->asset, count);
      TLAssetHelper::shareAssetHelper()->getOriginImageWithAsset(m->asset, count);
      EXPECT_EQ(answers, 3);
    }
  }
}

TEST(TLAssetHelper, DataSizesNewerLaterOlderAtOnceGroupTotalsThem) {
  ph::SetAuthorizationStatus(ph::kAuthorized);
  uintmax_t total = 0;
  total += std::filesystem::file_size(AddPng("smart", "Camera Roll", "a.png", 30, 30));
  total += std::filesystem::file_size(AddPng("smart", "Camera Roll", "b.png", 50, 20, 1000, 10));
  // Its image cannot be loaded, yet its file size still counts towards the total.
  total += std::filesystem::file_size(AddCloud("smart", "Camera Roll", "c.cloud", 4321));

  // Older: every answer arrives before the call returns.
  UseSystemVersion("7.0");
  {
    double sum = 0;
    int answers = 0;
    TLAlbumList list = WaitAlbums(AskAlbums());
    ASSERT_NE(list, nullptr);
    TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset, [&](std::vector<TLAssetModelPtr> ms) {
      for (const auto& m : ms) {
        TLAssetHelper::shareAssetHelper()->getAssetDataSizeWithAsset(m->asset, [&](double s) {
          sum += s;
          ++answers;
        });
      }
    });
    EXPECT_EQ(answers, 3);
    // Exact comparison is fine here, since whole numbers of this size are held by a double without
    // rounding.
    EXPECT_EQ(sum, static_cast<double>(total));
  }

  // Newer: answers come later; a dispatch group totals them.
  UseSystemVersion("9.0");
  TLAlbumList list = WaitAlbums(AskAlbums());
  ASSERT_NE(list, nullptr);
  std::vector<TLAssetModelPtr> models;
  TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset,
                                                      [&](std::vector<TLAssetModelPtr> m) { models = m; });
  ASSERT_EQ(models.size(), 3u);
  // Held until the calls have returned, so no answer can come before.
  auto gate = std::make_shared<plat::dispatch::Semaphore>(0);
  std::mutex mu;
  double sum = 0;
  std::atomic<int> answered{0};
  plat::dispatch::Group group;
  for (const auto& m : models) {
    // Entered before the request, so the group cannot look finished while a request is still to be
    // made.
    group.Enter();
    TLAssetHelper::shareAssetHelper()->getAssetDataSizeWithAsset(m->asset, [&, gate](double s) {
      // Each callback takes the permit and gives it straight back, so the single Signal below lets
      // all three through one after another. Without the second line only one would pass and
      // group.Wait would not finish.
      gate->Wait();
      gate->Signal();
      {
        // The gate does not protect the sum: the next callback may pass it while this one is still
        // adding.
        std::lock_guard<std::mutex> l(mu);
        sum += s;
      }
      ++answered;
      // Comes last, because the callback uses locals of the test by reference and the test may go
      // on to finish once the group is empty.
      group.Leave();
    });
  }
  EXPECT_EQ(answered.load(), 0);
  bool other_answered = false;
  // An album is passed where a photo is expected. Unlike the photo and image requests, this one is
  // expected to give no answer at all.
  TLAssetHelper::shareAssetHelper()->getAssetDataSizeWithAsset(list->front()->asset,
                                                               [&](double) { other_answered = true; });
  gate->Signal();
  EXPECT_TRUE(group.Wait());
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(sum, static_cast<double>(total));
  EXPECT_FALSE(other_answered);
}

}  // namespace
