// A 12-megapixel photograph made into a sendable image: decoded, scaled into
// 960 x 960 and encoded as JPEG at 0.3 through plat::graphics, beside the
// bare libjpeg decode of the same file and encode of a 960 x 720 picture
// (sampled from it without filtering) at the same quality.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "bench/support/timed.h"
#include "platform/graphics/image.h"

namespace g = plat::graphics;

namespace {

// Makes one synthetic JPEG on first use and times the platform's image functions on it, first as a
// chain and then step by step. The single-step benchmarks prepare their input before the loop, so
// only the named step is timed. The last benchmark does a similar job with libjpeg alone, on rows
// of 3 bytes per pixel where the platform image has 4. Both chains report out_bytes, the size of
// the last JPEG written, so that their outputs can be compared.
constexpr int kWidth = 4000, kHeight = 3000;

// Gradients, waves and a little noise, so that the encoder has real work.
const std::vector<uint8_t>& SourceJpeg() {
  static const std::vector<uint8_t> jpeg = [] {
    g::Image img;
    img.width = kWidth;
    img.height = kHeight;
    img.rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    // A fixed seed gives the same noise, and so the same picture, on every run.
    uint32_t x = 1;
    for (int y = 0; y < kHeight; ++y) {
      for (int i = 0; i < kWidth; ++i) {
        x = x * 1664525 + 1013904223;
        uint8_t* p = &img.rgba[(static_cast<size_t>(y) * kWidth + i) * 4];
        // Division binds tighter than ^, so the top four bits of x (0 to 15) disturb only the low
        // four bits of the gradient. At i = 2000 the gradient is 127, and noise of 5 turns it into
        // 122.
        p[0] = static_cast<uint8_t>(i * 255 / kWidth ^ (x >> 28));
        // The product of sine and cosine lies within -1 to 1, so the value stays between 8 and 248
        // and fits a byte.
        p[1] = static_cast<uint8_t>(128 + 120 * std::sin(i * 0.01) * std::cos(y * 0.013));
        p[2] = static_cast<uint8_t>(y * 255 / kHeight);
        p[3] = 255;
      }
    }
    std::vector<uint8_t> out;
    // Without the source picture no benchmark here can run, so the process stops.
    if (!g::EncodeJpeg(img, 0.9, &out)) std::abort();
    return out;
  }();
  return jpeg;
}

void BM_PlatformDecodeScaleEncode(benchmark::State& state) {
  const auto& src = SourceJpeg();
  size_t outBytes = 0;
  int64_t encoded = 0;
  for (auto _ : state) {
    g::Image img;
    if (!HJ_TIMED(g::DecodeImage(src.data(), src.size(), &img))) {
      state.SkipWithError("decode failed");
      break;
    }
    // 4000 x 3000 fitted into 960 x 960 keeps its 4:3 shape as 960 x 720, the size the other
    // benchmarks use directly.
    const g::Size fit = g::AspectFitSize({static_cast<double>(img.width), static_cast<double>(img.height)}, {960, 960});
    g::Image small = HJ_TIMED(g::ScaleImage(img, static_cast<int>(fit.width), static_cast<int>(fit.height)));
    std::vector<uint8_t> out;
    // Only a successful, non-empty encode counts; a failure leaves the total short and is reported
    // after the loop.
    if (HJ_TIMED(g::EncodeJpeg(small, 0.3, &out)) && !out.empty()) ++encoded;
    outBytes = out.size();
  }
  if (encoded != static_cast<int64_t>(state.iterations())) state.SkipWithError("encode failed");
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}
BENCHMARK(BM_PlatformDecodeScaleEncode)->Unit(benchmark::kMillisecond);

// The three steps of the first one, each on its own.
void BM_PlatformDecodeOnly(benchmark::State& state) {
  const auto& src = SourceJpeg();
  int64_t done = 0;
  for (auto _ : state) {
    g::Image img;
    if (HJ_TIMED(g::DecodeImage(src.data(), src.size(), &img))) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("decode failed");
}
BENCHMARK(BM_PlatformDecodeOnly)->Unit(benchmark::kMillisecond);

void BM_PlatformScaleOnly(benchmark::State& state) {
  const auto& src = SourceJpeg();
  g::Image img;
  // Decoded before the loop, so that only the scaling is timed.
  g::DecodeImage(src.data(), src.size(), &img);
  int64_t done = 0;
  for (auto _ : state) {
    g::Image small = HJ_TIMED(g::ScaleImage(img, 960, 720));
    benchmark::DoNotOptimize(small.rgba.data());
    if (small.width != 960 || small.height != 720 || small.rgba.empty()) {
      state.SkipWithError("the image was not scaled");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the image was not scaled");
}
BENCHMARK(BM_PlatformScaleOnly)->Unit(benchmark::kMillisecond);

void BM_PlatformEncodeOnly(benchmark::State& state) {
  const auto& src = SourceJpeg();
  g::Image img;
  g::DecodeImage(src.data(), src.size(), &img);
  const g::Image small = g::ScaleImage(img, 960, 720);
  int64_t done = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (!HJ_TIMED(g::EncodeJpeg(small, 0.3, &out)) || out.empty()) {
      state.SkipWithError("encode failed");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("encode failed");
}
BENCHMARK(BM_PlatformEncodeOnly)->Unit(benchmark::kMillisecond);

// libjpeg's decode of the whole file to RGB rows.
struct BareRgb {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Has no error return: libjpeg's standard error handler ends the process on a fatal error.
BareRgb BareLibjpegDecodeRgb(const std::vector<uint8_t>& src) {
  jpeg_decompress_struct d;
  jpeg_error_mgr derr;
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  // libjpeg reads straight from this memory, so src must stay alive until decoding is finished.
  jpeg_mem_src(&d, src.data(), static_cast<unsigned long>(src.size()));
  jpeg_read_header(&d, TRUE);
  // Must come after jpeg_read_header, which sets the default, and before jpeg_start_decompress,
  // which fixes it along with the output size.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  BareRgb out;
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (d.output_scanline < d.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out again each
    // time; at a width of 4000, row 1 starts at byte 12,000.
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(d.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// libjpeg's encode of RGB rows at a 0-100 quality; the bytes written.
size_t BareLibjpegEncodeRgb(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
  jpeg_compress_struct e;
  jpeg_error_mgr eerr;
  e.err = jpeg_std_error(&eerr);
  jpeg_create_compress(&e);
  // Starting from null makes libjpeg allocate the buffer and enlarge it as needed.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&e, &mem, &size);
  e.image_width = static_cast<JDIMENSION>(width);
  e.image_height = static_cast<JDIMENSION>(height);
  e.input_components = 3;
  e.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and resets the other parameters, so the quality has to
  // follow it.
  jpeg_set_defaults(&e);
  jpeg_set_quality(&e, quality, TRUE);
  jpeg_start_compress(&e, TRUE);
  while (e.next_scanline < e.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(e.next_scanline) * width * 3;
    jpeg_write_scanlines(&e, &row, 1);
  }
  // Flushes the remaining data and stores the final size, so size is valid only after this call.
  jpeg_finish_compress(&e);
  jpeg_destroy_compress(&e);
  // jpeg_destroy_compress does not release the output buffer; that is left to the caller.
  std::free(mem);
  return size;
}

void BM_BareLibjpegDecodeEncode(benchmark::State& state) {
  const auto& src = SourceJpeg();
  size_t outBytes = 0;
  for (auto _ : state) {
    const BareRgb big = HJ_TIMED(BareLibjpegDecodeRgb(src));
    if (big.rgb.empty()) {
      state.SkipWithError("the file was not decoded");
      break;
    }
    const int w = big.width, h = big.height;
    constexpr int ow = 960, oh = 720;
    std::vector<uint8_t> small(static_cast<size_t>(ow) * oh * 3);
    // Takes the nearest lower source pixel: x = 1 reads column 4 and x = 959 reads column 3,995,
    // so the index stays inside the picture.
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int c = 0; c < 3; ++c)
          small[(static_cast<size_t>(y) * ow + x) * 3 + c] =
              big.rgb[(static_cast<size_t>(y * h / oh) * w + x * w / ow) * 3 + c];
    // 30 on libjpeg's scale of 0 to 100 stands beside the 0.3 given to the platform encoder.
    outBytes = HJ_TIMED(BareLibjpegEncodeRgb(small, ow, oh, 30));
  }
  if (outBytes == 0) state.SkipWithError("no JPEG was written");
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}
BENCHMARK(BM_BareLibjpegDecodeEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
