// Thumbnails and previews of 12-megapixel JPEGs through the asset helper,
// beside a bare libjpeg decode at the nearest DCT scale plus one cairo scale
// of the same files.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "bench/support/timed.h"
#include "messaging/ui/photos/asset_helper.h"
#include "messaging/ui/photos/asset_model.h"
#include "platform/graphics/image.h"
#include "platform/photos/photos.h"
#include "platform/settings/settings.h"
#include "platform/ui/image.h"

namespace {
constexpr int kWidth = 4000, kHeight = 3000, kFiles = 2;

struct Library {
  std::vector<std::string> files;
  std::vector<plat::photos::ObjectPtr> assets;
};

// Generated once: gradient photos with some detail, so the codec has work.
const Library& Photos() {
  // Runs once, on the first bench's call, and before its loop, so writing the files is not timed.
  // The library is kept on the heap and never deleted, so the reference stays valid until the
  // process ends.
  static Library* lib = [] {
    auto* l = new Library;
    plat::settings::Set("device.system_version", "9.0");
    plat::photos::SetAuthorizationStatus(plat::photos::kAuthorized);
    const std::string dir = plat::photos::LibraryDir() + "/smart/Camera Roll";
    std::filesystem::create_directories(dir);
    for (int f = 0; f < kFiles; ++f) {
      plat::graphics::Image img;
      img.width = kWidth;
      img.height = kHeight;
      // Four bytes a pixel make 48,000,000 bytes for one photo.
      img.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          uint8_t* p = &img.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
          // Red rises from left to right, from 0 to 254: the last column gives 3999 * 255 / 4000 =
          // 254 in whole numbers.
          p[0] = static_cast<uint8_t>(x * 255 / kWidth);
          p[1] = static_cast<uint8_t>(y * 255 / kHeight);
          // A checkerboard of 16-pixel squares in blue, 0 or 200. f swaps the squares, so pixel
          // (16, 0) is 200 in photo 0 and 0 in photo 1, and the two files differ.
          p[2] = static_cast<uint8_t>(((x / 16 + y / 16 + f) % 2) * 200);
          p[3] = 255;
        }
      }
      std::vector<uint8_t> jpeg;
      plat::graphics::EncodeJpeg(img, 0.85, &jpeg);
      const std::string path = dir + "/photo" + std::to_string(f) + ".jpg";
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the helper lists the album.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                  static_cast<std::streamsize>(jpeg.size()));
      l->files.push_back(path);
    }
    std::mutex mu;
    bool done = false;
    TLAlbumList list;
    // The callback writes to locals of this lambda by reference, so the function must not go on
    // before done is set.
    TLAssetHelper::shareAssetHelper()->getGroupsWithALAssetsGroupType(TLAssetHelper::kAllGroups, [&](TLAlbumList a) {
      std::lock_guard<std::mutex> g(mu);
      list = a;
      done = true;
    });
    // Waits without a time limit until the groups have come. The mutex covers done and list, as
    // the callback may run on another thread, and it is released before the yield so that the
    // callback can take it.
    for (;;) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (done) break;
      }
      std::this_thread::yield();
    }
    // Nothing waits for this callback, and the helper benches take an index modulo assets.size(),
    // so assets has to be filled when the call returns.
    TLAssetHelper::shareAssetHelper()->getPhotosOfGroup(list->front()->asset, [&](std::vector<TLAssetModelPtr> m) {
      for (const auto& model : m) l->assets.push_back(model->asset);
    });
    return l;
  }();
  return *lib;
}

// libjpeg at the largest 1/2^k reduction that still covers the target, then
// one cairo scale to exactly the target.
plat::graphics::Image BareDecode(const std::string& path, int target_w, int target_h) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager must be in place before the decompressor is created. The standard one prints
  // a message and ends the process on a fatal decoding error.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this memory, so bytes must stay alive and unchanged until decoding
  // has finished.
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  int denom = 1;
  // Halves as long as the next step still covers both sides, down to 1/8 at most. From 4000 x
  // 3000, a target of 178 x 178 gives 1/8 (500 x 375), and 750 x 563 gives 1/4 (1000 x 750),
  // because 500 would be narrower than 750.
  while (denom < 8 && static_cast<int>(cinfo.image_width) / (denom * 2) >= target_w &&
         static_cast<int>(cinfo.image_height) / (denom * 2) >= target_h) {
    denom *= 2;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denom);
  // Set after the header, whose reading fills in defaults, and before decompression starts. This
  // libjpeg-turbo format writes four bytes a pixel, as the image buffer expects.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  plat::graphics::Image img;
  // The scaled size is known once decompression has started, so the buffer cannot be sized
  // earlier.
  img.width = static_cast<int>(cinfo.output_width);
  img.height = static_cast<int>(cinfo.output_height);
  img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines moves output_scanline on, which both picks the next row here and ends
    // the loop.
    JSAMPROW row = &img.rgba[static_cast<size_t>(cinfo.output_scanline) * img.width * 4];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return plat::graphics::ScaleImage(img, target_w, target_h);
}

// The grid's thumbnail: (375 - 20) / 4 points at scale 2.
constexpr double kThumbPoints = (375 - 20) * 0.25;

void BM_HelperThumbnail(benchmark::State& state) {
  const Library& lib = Photos();
  size_t i = 0;
  int64_t done = 0;
  for (auto _ : state) {
    TLPhotoImagePtr image;
    const auto& asset = lib.assets[i++ % lib.assets.size()];
    HJ_TIMED(TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(asset, kThumbPoints, kThumbPoints,
                                                                      [&](TLPhotoImagePtr p) { image = p; }));
    // Looked at straight after the call, so an image counts if the helper delivered it before
    // returning.
    if (image) ++done;
    benchmark::DoNotOptimize(image);
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("no thumbnail");
}
BENCHMARK(BM_HelperThumbnail)->Unit(benchmark::kMillisecond);

void BM_HelperPreview(benchmark::State& state) {
  const Library& lib = Photos();
  size_t i = 0;
  int64_t done = 0;
  for (auto _ : state) {
    TLPhotoImagePtr image;
    const auto& asset = lib.assets[i++ % lib.assets.size()];
    HJ_TIMED(TLAssetHelper::shareAssetHelper()->getPreviewWithAsset(asset, [&](TLPhotoImagePtr p) { image = p; }));
    if (image) ++done;
    benchmark::DoNotOptimize(image);
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("no preview");
}
BENCHMARK(BM_HelperPreview)->Unit(benchmark::kMillisecond);

void BM_BareThumbnail(benchmark::State& state) {
  const Library& lib = Photos();
  // 88.75 points at scale 2 are 177.5 pixels, which lround takes up to 178.
  const int px = static_cast<int>(std::lround(kThumbPoints * 2));
  size_t i = 0;
  int64_t done = 0;
  for (auto _ : state) {
    const auto& file = lib.files[i++ % lib.files.size()];
    auto img = HJ_TIMED(BareDecode(file, px, px));
    if (!img.rgba.empty()) ++done;
    benchmark::DoNotOptimize(img.rgba.data());
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("no thumbnail");
}
BENCHMARK(BM_BareThumbnail)->Unit(benchmark::kMillisecond);

void BM_BarePreview(benchmark::State& state) {
  const Library& lib = Photos();
  size_t i = 0;
  int64_t done = 0;
  for (auto _ : state) {
    // 4000 x 3000 fitted into 750 x 1334 pixels.
    const auto& file = lib.files[i++ % lib.files.size()];
    // The width is the tighter limit: 750 / 4000 = 0.1875, and 3000 * 0.1875 = 562.5, rounded up
    // to 563.
    auto img = HJ_TIMED(BareDecode(file, 750, 563));
    if (!img.rgba.empty()) ++done;
    benchmark::DoNotOptimize(img.rgba.data());
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("no preview");
}
BENCHMARK(BM_BarePreview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
