#include "platform/graphics/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace plat::graphics {
namespace {

bool IsPng(const uint8_t* d, size_t n) { return n >= 8 && png_sig_cmp(d, 0, 8) == 0; }
bool IsJpeg(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// A few header bytes may claim a huge image; refuse before taking memory for
// it when the data could not hold that many pixels even at the format's best
// compression. PNG: deflate packs at most 1032 bytes into one and a pixel
// takes at least one bit. JPEG (progressive or arithmetic-coded, whose
// decoder keeps the whole image): a generous bound, far beyond real images.
constexpr uint64_t kPngMaxPixelsPerByte = 1032 * 8;
constexpr uint64_t kJpegMaxPixelsPerByte = 4096;

bool PlausibleSize(uint64_t width, uint64_t height, size_t length, uint64_t pixelsPerByte) {
  return width * height <= (static_cast<uint64_t>(length) + 64) * pixelsPerByte;
}

bool DecodePng(const uint8_t* data, size_t length, Image* out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, length)) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide ||
      !PlausibleSize(image.width, image.height, length, kPngMaxPixelsPerByte)) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->rgba = std::move(pixels);
  return true;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(err->jump, 1);
}

void JpegSilent(j_common_ptr) {}

// Warnings go on, except coded data that runs out (at the end of the input
// or at a marker) before the last row: the rest would be made up, so the
// image counts as truncated. The end of the input alone is no fault: the
// decoder reads ahead, and a missing end marker after the last row is fine.
void JpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) JpegFail(info);
}

bool DecodeJpeg(const uint8_t* data, size_t length, Image* out) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.output_message = JpegSilent;
  err.mgr.emit_message = JpegMessage;
  // What changes after setjmp lives on the heap, out of the jump's reach.
  struct Buffers {
    std::vector<uint8_t> pixels, row;
  };
  const auto buffers = std::make_unique<Buffers>();
  std::vector<uint8_t>& pixels = buffers->pixels;
  std::vector<uint8_t>& row = buffers->row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
      info.image_height > kMaxImageSide ||
      ((info.progressive_mode || info.arith_code) &&
       !PlausibleSize(info.image_width, info.image_height, length, kJpegMaxPixelsPerByte))) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The library gives four-channel images only as CMYK; they become RGB below.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // Adobe's writers store CMYK inverted (0 is full ink) and say so by their marker.
  const bool inverted = info.saw_Adobe_marker;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  // Rows are added as they are decoded, so that data which ends early fails
  // before memory for the whole claimed size is taken.
  pixels.clear();
  row.resize(static_cast<size_t>(w) * info.output_components);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    pixels.resize(static_cast<size_t>(y + 1) * w * 4, 255);
    uint8_t* dst = pixels.data() + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      if (cmyk && info.output_components == 4) {
        // Each channel is the light its ink and the black ink let through.
        const uint8_t* p = row.data() + 4 * x;
        const int black = inverted ? p[3] : 255 - p[3];
        for (int c = 0; c < 3; ++c) {
          const int light = inverted ? p[c] : 255 - p[c];
          dst[4 * x + c] = static_cast<uint8_t>((light * black + 127) / 255);
        }
      } else if (info.output_components == 3) {
        std::memcpy(dst + 4 * x, row.data() + 3 * x, 3);
      } else {
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = row[x];
      }
    }
  }
  pixels.resize(static_cast<size_t>(w) * h * 4, 255);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out->width = w;
  out->height = h;
  out->rgba = std::move(pixels);
  return true;
}

}  // namespace

bool DecodeImage(const uint8_t* data, size_t length, Image* out) {
  if (!data || length == 0 || !out) return false;
  if (IsPng(data, length)) return DecodePng(data, length, out);
  if (IsJpeg(data, length)) return DecodeJpeg(data, length, out);
  return false;
}

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!rgba || width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
    return fail("bad image");
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) return fail("cannot create " + temp);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  const bool written = png_image_write_to_stdio(&image, file, 0, rgba, 0, nullptr) != 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    std::remove(temp.c_str());
    return fail(!written ? std::string("png encoding failed: ") + image.message : "write or close failed");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return fail("cannot rename to " + path);
  }
  return true;
}

}  // namespace plat::graphics
