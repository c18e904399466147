#include "platform/graphics/image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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
    std::vector<uint8_t> pixels;
  };
  const auto buffers = std::make_unique<Buffers>();
  std::vector<uint8_t>& pixels = buffers->pixels;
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
  info.out_color_space = JCS_EXT_RGBA;  // straight into the output, alpha 255
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  const size_t stride = static_cast<size_t>(w) * 4;
  // Rows are added as they are decoded, so that data which ends early fails
  // before memory for the whole claimed size is taken.
  pixels.clear();
  // Real photographs hold a few pixels per byte; memory for those is taken
  // at once instead of growing row by row.
  constexpr uint64_t kReservePixelsPerByte = 16;
  if (PlausibleSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h), length, kReservePixelsPerByte))
    pixels.reserve(stride * h);
  while (info.output_scanline < info.output_height) {
    const size_t y = info.output_scanline;
    const size_t batch = std::min<size_t>(16, static_cast<size_t>(h) - y);
    pixels.resize((y + batch) * stride);
    JSAMPROW rows[16];
    for (size_t i = 0; i < batch; ++i) rows[i] = pixels.data() + (y + i) * stride;
    if (jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(batch)) == 0) break;
  }
  // Rows never decoded read as opaque white.
  const size_t done = static_cast<size_t>(info.output_scanline) * stride;
  pixels.resize(stride * h);
  std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(done), pixels.end(), 255);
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

namespace plat::graphics {
namespace {

bool ValidImage(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width <= kMaxImageSide && image.height <= kMaxImageSide &&
         image.rgba.size() == static_cast<size_t>(image.width) * image.height * 4;
}

}  // namespace

double ScaleForFileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
  };
  if (endsWith("@3x")) return 3.0;
  if (endsWith("@2x")) return 2.0;
  return 1.0;
}

bool DecodeImageFile(const std::string& path, Image* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!out) return fail("no output");
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail("cannot open " + path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (bytes.size() + n > kMaxImageFileBytes) {
      std::fclose(file);
      return fail("file too large: " + path);
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) return fail("read failed: " + path);
  Image image;
  if (!DecodeImage(bytes.data(), bytes.size(), &image)) return fail("not a decodable image: " + path);
  image.scale = ScaleForFileName(path);
  *out = std::move(image);
  return true;
}

Size AspectFitSize(Size image, Size box) {
  if (!(image.width > 0 && image.height > 0 && box.width > 0 && box.height > 0)) return {};
  const double s = std::min(box.width / image.width, box.height / image.height);
  return {image.width * s, image.height * s};
}

bool EncodeJpeg(const Image& image, double quality, std::vector<uint8_t>* out) {
  if (!out || !ValidImage(image)) return false;
  // Kept on the heap, like everything the error jump must not clobber.
  struct Buffers {
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    int quality = 0;
    std::vector<uint8_t> row;
    ~Buffers() { std::free(mem); }
  };
  jpeg_compress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.output_message = JpegSilent;
  const auto buffers = std::make_unique<Buffers>();
  // 0..1 (NaN as 0) onto libjpeg's 0..100.
  buffers->quality = static_cast<int>(std::lround((quality >= 0 ? std::min(quality, 1.0) : 0.0) * 100));
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffers->mem, &buffers->size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, buffers->quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  buffers->row.resize(static_cast<size_t>(image.width) * 3);
  while (info.next_scanline < info.image_height) {
    const uint8_t* src = image.rgba.data() + static_cast<size_t>(info.next_scanline) * image.width * 4;
    uint8_t* dst = buffers->row.data();
    for (int x = 0; x < image.width; ++x, src += 4, dst += 3) {
      const unsigned a = src[3];
      dst[0] = static_cast<uint8_t>((src[0] * a + 127) / 255);
      dst[1] = static_cast<uint8_t>((src[1] * a + 127) / 255);
      dst[2] = static_cast<uint8_t>((src[2] * a + 127) / 255);
    }
    JSAMPROW rows[1] = {buffers->row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out->assign(buffers->mem, buffers->mem + buffers->size);
  return true;
}

bool EncodePng(const Image& image, std::vector<uint8_t>* out) {
  if (!out || !ValidImage(image)) return false;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return false;
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) return false;
  bytes.resize(size);
  *out = std::move(bytes);
  return true;
}

}  // namespace plat::graphics
