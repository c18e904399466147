// The client's image road on a decoded 4000x3000 photo (scaled into the
// 960 box at 0.3, the 240 thumbnail at 0.3 and its Base64 in the content
// JSON) beside bare libjpeg encoding the same pre-scaled pixels; the upload's
// multipart body of a 300 KB JPEG beside one copy of its bytes into a sized
// buffer.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/media.h"
#include "messaging/client/utilities/utilities.h"

namespace {

// One shared image of 48,000,000 bytes, built on the first call. Every caller gets a pointer to
// the same pixels, so a benchmark that changed them would change the input of those after it.
TLImagePtr Photo() {
  static const TLImagePtr photo = [] {
    auto image = std::make_shared<TLImage>();
    image->width = 4000;
    image->height = 3000;
    image->rgba.resize(size_t{4000} * 3000 * 4);
    // The fixed seed gives the same pixels in every run, and unsigned arithmetic makes the
    // overflow in the generator well defined.
    uint32_t noise = 12345;
    for (int y = 0; y < 3000; ++y) {
      for (int x = 0; x < 4000; ++x) {
        noise = noise * 1103515245u + 12345u;
        uint8_t* p = &image->rgba[(size_t{static_cast<size_t>(y)} * 4000 + x) * 4];
        // A left-to-right ramp plus 0 to 15 of noise from the top four bits. Near the right edge
        // the sum can pass 255 and the cast wraps it: 254 + 15 is stored as 13.
        p[0] = static_cast<uint8_t>(x * 255 / 4000 + (noise >> 28));
        p[1] = static_cast<uint8_t>(y * 255 / 3000 + ((noise >> 20) & 7));
        p[2] = static_cast<uint8_t>((x + y) & 0xff);
        p[3] = 255;
      }
    }
    return image;
  }();
  return photo;
}

// Bare libjpeg: RGBA rows to RGB scanlines at a 0-100 quality.
size_t BareJpeg(const TLImage& image, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_compress, which already reports
  // through it. The standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null pointer with size 0 makes jpeg_mem_dest allocate and grow the buffer itself; it then
  // belongs to this function, which frees it at the end.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Reads in_color_space, so that must be set before, and it resets the quantization tables, so
  // jpeg_set_quality must come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter. The row buffer can
  // be reused because each line is consumed during the call.
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = &image.rgba[static_cast<size_t>(c.next_scanline) * image.width * 4];
    for (int x = 0; x < image.width; ++x) {
      row[x * 3] = src[x * 4];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Flushes the remaining data and stores the final length in size; reading size earlier would
  // give a wrong value.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::free(out);
  return size;
}

void BM_ClientImageRoad(benchmark::State& state) {
  TLImagePtr photo = Photo();
  int64_t done = 0;
  for (auto _ : state) {
    // Scales and compresses for the upload; the message content below starts again from the full
    // photo for its own thumbnail, so an iteration holds two scalings and two encodings.
    auto upload = HJ_TIMED(TLUtilities::compressedImageAndScalingSizePercent(photo, {960, 960}, 0.3f));
    // The content made and encoded: its thumbnail and the JSON.
    auto json = HJ_TIMED(TLImageMessage::messageWithImage(photo)->encode());
    benchmark::DoNotOptimize(upload);
    benchmark::DoNotOptimize(json);
    if (!upload || upload->empty() || !json) {
      state.SkipWithError("the photo was not compressed and encoded");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the photo was not compressed and encoded");
}
BENCHMARK(BM_ClientImageRoad)->Unit(benchmark::kMillisecond);

void BM_BareLibjpegOfPrescaledPixels(benchmark::State& state) {
  TLImagePtr photo = Photo();
  // Both scalings are done before the loop, leaving only the two libjpeg encodings inside it. The
  // quality of 30 on libjpeg's scale stands against the client's 0.3.
  auto box = TLUtilities::imageByScalingAndCropSize(photo, {960, 960});
  auto thumb = TLUtilities::imageByScalingAndCropSize(photo, {240, 240});
  int64_t done = 0;
  for (auto _ : state) {
    const size_t a = HJ_TIMED(BareJpeg(*box, 30)), b = HJ_TIMED(BareJpeg(*thumb, 30));
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (a == 0 || b == 0) {
      state.SkipWithError("no JPEG was written");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("no JPEG was written");
}
BENCHMARK(BM_BareLibjpegOfPrescaledPixels)->Unit(benchmark::kMillisecond);

// Where the road's time goes: the two scalings alone.
void BM_ScalingOnly(benchmark::State& state) {
  TLImagePtr photo = Photo();
  int64_t done = 0;
  for (auto _ : state) {
    auto box = HJ_TIMED(TLUtilities::imageByScalingAndCropSize(photo, {960, 960}));
    auto thumb = HJ_TIMED(TLUtilities::imageByScalingAndCropSize(photo, {240, 240}));
    benchmark::DoNotOptimize(box);
    benchmark::DoNotOptimize(thumb);
    if (!box || !thumb) {
      state.SkipWithError("the photo was not scaled");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the photo was not scaled");
}
BENCHMARK(BM_ScalingOnly)->Unit(benchmark::kMillisecond);

// 307,200 patterned bytes, not a decodable JPEG; only length and content are used here. The first
// byte is zero, so the data must be passed on by size and not as a C string.
const std::string& Jpeg300K() {
  static const std::string bytes = [] {
    std::string s(300 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return s;
  }();
  return bytes;
}

void BM_MultipartBody300K(benchmark::State& state) {
  const std::string& data = Jpeg300K();
  int64_t done = 0;
  for (auto _ : state) {
    std::string body = HJ_TIMED(TLUpload::MultipartBody("token-0123456789", "image_jpeg__TL-2023-11-14_417_1700000000",
                                                        "image_jpeg", data));
    benchmark::DoNotOptimize(body);
    // The token, the names and the part headers come on top of the data, so a body no longer than
    // the data has lost something.
    if (body.size() <= data.size()) {
      state.SkipWithError("the body does not hold the data");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the body does not hold the data");
  // Counts the payload without the multipart framing, the same basis as the plain copy below, so
  // the two rates can be set side by side.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_MultipartBody300K);

void BM_OneCopyIntoSizedBuffer300K(benchmark::State& state) {
  const std::string& data = Jpeg300K();
  int64_t done = 0;
  for (auto _ : state) {
    std::string buffer;
    // Reserving 307,712 bytes up front lets append copy once without growing the string. The
    // buffer is new in each pass, so its allocation is part of the iteration.
    buffer.reserve(data.size() + 512);
    HJ_TIMED(buffer.append(data));
    benchmark::DoNotOptimize(buffer);
    if (buffer.size() != data.size()) {
      state.SkipWithError("the copy is short");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the copy is short");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OneCopyIntoSizedBuffer300K);

}  // namespace

BENCHMARK_MAIN();
