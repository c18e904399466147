/*
 * Turns encoded images into CVMem-allocated RGBA buffers and bitmaps, and writes RGBA buffers out
 * as PNG files. Decoding runs through Decode, which has the platform decoder produce an image and
 * ImageHelper composite it over transparent white; the public decode functions differ mainly in
 * which results they hand back. Saving goes the other way: colours are divided by alpha before the
 * PNG writer sees them. A buffer returned by a decode function belongs to the caller, while
 * tagDecodedImage keeps its own and frees it on destruction.
 */
#include "mapkit/vi/com/gdi/VImageDecoder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {
namespace {

void LogLine(const char* text) { std::fputs(text, stderr); }

struct Decoded {
  unsigned char* buffer = nullptr;
  int length = 0;
  int width = 0;
  int height = 0;
};

// On failure out is left untouched; on success its buffer passes to the caller, who must release
// it with CVMem::Deallocate.
bool Decode(const unsigned char* data, int length, Decoded* out) {
  if (!data || length <= 0) return false;
  plat::graphics::Image image;
  if (!plat::graphics::DecodeImage(data, static_cast<size_t>(length), &image)) return false;
  int bytes = 0;
  unsigned char* buffer = ImageHelper::convertUIImageToBitmapRGBA8(image, &bytes);
  if (!buffer) return false;
  out->buffer = buffer;
  out->length = bytes;
  out->width = image.width;
  out->height = image.height;
  return true;
}

}  // namespace

RGBA8Context::~RGBA8Context() {
  if (data) CVMem::Deallocate(data);
}

RGBA8Context* ImageHelper::newBitmapRGBA8ContextFromImage(const plat::graphics::Image& image) {
  // The size is worked out in 64 bits because it must fit the int lengths used everywhere else:
  // 30000 x 30000 needs 3,600,000,000 bytes and is refused instead of wrapping.
  const int64_t bytes = static_cast<int64_t>(image.width) * 4 * image.height;
  if (image.width <= 0 || image.height <= 0 || bytes > 0x7FFFFFFF) {
    LogLine("Error allocating memory for bitmap\n");
    return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!buffer) {
    LogLine("Error allocating memory for bitmap\n");
    return nullptr;
  }
  auto* context = new (std::nothrow) RGBA8Context;
  if (!context) {
    // No context owns the block yet, so it has to be freed by hand here.
    CVMem::Deallocate(buffer);
    LogLine("Bitmap context not created");
    return nullptr;
  }
  for (int64_t i = 0; i < bytes; i += 4) {
    buffer[i] = buffer[i + 1] = buffer[i + 2] = 255;
    buffer[i + 3] = 0;
  }
  context->width = image.width;
  context->height = image.height;
  context->data = buffer;
  return context;
}

unsigned char* ImageHelper::convertUIImageToBitmapRGBA8(const plat::graphics::Image& image, int* length) {
  RGBA8Context* context = newBitmapRGBA8ContextFromImage(image);
  if (!context) return nullptr;
  const size_t count = static_cast<size_t>(image.width) * image.height;
  // The loop below reads four bytes for each pixel, so a shorter source is refused first. Deleting
  // the context also frees its block.
  if (image.rgba.size() < count * 4) {
    delete context;
    return nullptr;
  }
  // Source over: premultiply the pixel and let the preset show through.
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* s = &image.rgba[4 * i];
    unsigned char* d = context->data + 4 * i;
    const unsigned a = s[3];
    for (int c = 0; c < 3; ++c) {
      // Adding 127 before dividing by 255 rounds to nearest. A component of 200 at alpha 128 gives
      // 100, the white preset adds 127, and 227 is stored. The two terms are at most a and 255 -
      // a, so the sum fits a byte.
      const unsigned p = (s[c] * a + 127) / 255;
      d[c] = static_cast<unsigned char>(p + (d[c] * (255 - a) + 127) / 255);
    }
    d[3] = static_cast<unsigned char>(a + (d[3] * (255 - a) + 127) / 255);
  }
  unsigned char* buffer = context->data;
  // Detaching the block keeps the context's destructor from freeing what is about to be returned.
  context->data = nullptr;
  if (length) *length = image.height * image.width * 4;
  delete context;
  return buffer;
}

// The buffer's size is not passed in, so the caller must guarantee width x height x 4 readable
// bytes.
std::unique_ptr<plat::graphics::Image> ImageHelper::convertBitmapRGBA8ToUIImage(const unsigned char* buffer,
                                                                                int width, int height) {
  if (!buffer || width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > (int64_t{1} << 28)) {
    LogLine("Error context not created");
    return nullptr;
  }
  auto image = std::make_unique<plat::graphics::Image>();
  image->width = width;
  image->height = height;
  image->rgba.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    const unsigned a = buffer[i + 3];
    for (int c = 0; c < 3; ++c) {
      // Undoes the premultiplication, rounding by half of alpha: 100 at alpha 128 gives 199. Alpha
      // 0 yields black, avoiding a division by zero. Colour may exceed alpha after compositing
      // over white, so 227 at alpha 128 gives 452 and is clamped to 255.
      const unsigned v = a ? (buffer[i + c] * 255u + a / 2) / a : 0;
      image->rgba[i + c] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
    image->rgba[i + 3] = static_cast<unsigned char>(a);
  }
  return image;
}

// On entry *length is the encoded size; it is overwritten only on success, so a failed call leaves
// it intact.
unsigned char* DecodePngImage(const unsigned char* data, int* length, int* width, int* height, int* bpp) {
  if (!data || !length) return nullptr;
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  if (width && height) {
    *width = d.width;
    *height = d.height;
  }
  if (bpp) *bpp = 32;
  *length = d.length;
  return d.buffer;
}

// Takes the same path as DecodePngImage, with no check of the format here, but writes width and
// height independently of each other.
unsigned char* DecodeJpegImage(const unsigned char* data, int* length, int* width, int* height, int* bpp) {
  if (!data || !length) return nullptr;
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  if (width) *width = d.width;
  if (height) *height = d.height;
  if (bpp) *bpp = 32;
  *length = d.length;
  return d.buffer;
}

unsigned char* DecodeImageWithSize(const unsigned char* data, int* length, int* width, int* height, int* bpp,
                                   int* byteSize) {
  unsigned char* buffer = DecodeJpegImage(data, length, width, height, bpp);
  // The size is computed from the caller's own width and height, so byteSize stays unwritten if
  // either pointer is null.
  if (buffer && byteSize && width && height) *byteSize = *height * *width * 4;
  return buffer;
}

GDIBitmap* DecodeImageToGdiBitmap(const unsigned char* data, int* length) {
  if (!data || !length) return nullptr;
  Decoded d;
  if (!Decode(data, *length, &d)) return nullptr;
  // The alpha plane comes from the pixels themselves: the decoded buffer
  // holds nothing behind its rows.
  const size_t count = static_cast<size_t>(d.width) * d.height;
  std::vector<unsigned char> plane(count);
  for (size_t i = 0; i < count; ++i) plane[i] = d.buffer[4 * i + 3];
  GDIBitmap* bitmap = GDICreateBitmapEx(d.width, d.height, 32, d.buffer, plane.data());
  // The pixels are freed here and the plane at return, so the bitmap must not depend on either
  // afterwards.
  CVMem::Deallocate(d.buffer);
  if (bitmap) *length = d.length;
  return bitmap;
}

int SaveBitmapAsPng(const unsigned char* rgba, int width, int height, int bpp, const CVString& path) {
  if (bpp != 32 || !rgba) return 0;
  auto image = ImageHelper::convertBitmapRGBA8ToUIImage(rgba, width, height);
  if (!image) return 0;
  const int units = path.GetLength();
  // The first call, with no destination, only measures; the second must fill exactly that many
  // bytes or the save is abandoned. An empty path also returns 0.
  const int bytes = CVCMMap::UnicodeToUtf8(path.GetBuffer(0), units, nullptr, 0);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0 && CVCMMap::UnicodeToUtf8(path.GetBuffer(0), units, utf8.data(), bytes) != bytes) return 0;
  if (utf8.empty()) return 0;
  std::string error;
  return plat::graphics::WritePng(utf8, width, height, image->rgba.data(), &error) ? 1 : 0;
}

tagDecodedImage::tagDecodedImage(const unsigned char* data, int* dataLength, int* width, int* height, int* bpp,
                                 int kind) {
  if (kind == 2) {
    int size = 0;
    pixels = DecodeImageWithSize(data, dataLength, width, height, bpp, &size);
    if (pixels) length = size;
  } else if (kind == 1) {
    // Locals let the length be computed even when the caller passes null pointers: 10 x 10 at 32
    // bits gives 400 bytes.
    int w = 0, h = 0, b = 0;
    pixels = DecodeJpegImage(data, dataLength, &w, &h, &b);
    if (pixels) {
      length = w * h * (b / 8);
      if (width) *width = w;
      if (height) *height = h;
      if (bpp) *bpp = b;
    }
  }
}

tagDecodedImage::~tagDecodedImage() {
  if (pixels) CVMem::Deallocate(pixels);
  pixels = nullptr;
  length = 0;
}

// The record keeps ownership: the pointer is valid only while it lives, and is null with length 0
// if nothing was decoded.
unsigned char* tagDecodedImage::GetPixels(int* outLength) const {
  if (outLength) *outLength = length;
  return pixels;
}

}  // namespace _zenmo_vi
