// Image decoding into premultiplied RGBA buffers and software bitmaps, and
// PNG writing, on the platform's image decoder.
#pragma once

#include <memory>

#include "mapkit/vi/com/gdi/GDI.h"
#include "platform/graphics/image.h"

namespace _zenmo_vi {

class CVString;

// A bitmap context over a premultiplied RGBA buffer (8 bits per component,
// width x 4 bytes per row), preset to transparent white.
struct RGBA8Context {
  int width = 0;
  int height = 0;
  unsigned char* data = nullptr;  // CVMem block, owned until taken
  ~RGBA8Context();
};

class ImageHelper {
 public:
  // Null, with a log line, when the buffer or context cannot be made.
  static RGBA8Context* newBitmapRGBA8ContextFromImage(const plat::graphics::Image& image);
  // The image drawn (source over) into such a context; the caller owns the
  // returned buffer (CVMem::Deallocate). Null when no context could be made.
  static unsigned char* convertUIImageToBitmapRGBA8(const plat::graphics::Image& image, int* length);
  // A platform image (straight alpha) of a premultiplied buffer; the buffer
  // stays the caller's.
  static std::unique_ptr<plat::graphics::Image> convertBitmapRGBA8ToUIImage(const unsigned char* buffer,
                                                                             int width, int height);
};

// RGBA buffer (CVMem block) of the image or null. Width and height are
// written only when both pointers are given; the length becomes the
// buffer's byte length on success.
unsigned char* DecodePngImage(const unsigned char* data, int* length, int* width, int* height, int* bpp);
unsigned char* DecodeJpegImage(const unsigned char* data, int* length, int* width, int* height, int* bpp);
unsigned char* DecodeImageWithSize(const unsigned char* data, int* length, int* width, int* height, int* bpp,
                                   int* byteSize);
// A 32-bit bitmap whose alpha plane is the alpha channel of the pixels.
GDIBitmap* DecodeImageToGdiBitmap(const unsigned char* data, int* length);
// 1 when the file was written and closed; 0 for a depth other than 32 or
// any write failure (an earlier file at the path is then left as it was).
int SaveBitmapAsPng(const unsigned char* rgba, int width, int height, int bpp, const CVString& path);

struct tagDecodedImage {
  unsigned char* pixels = nullptr;
  int length = 0;

  tagDecodedImage() = default;
  // kind 2: DecodeImageWithSize; kind 1: DecodeJpegImage; other kinds leave
  // the record empty.
  tagDecodedImage(const unsigned char* data, int* dataLength, int* width, int* height, int* bpp, int kind);
  ~tagDecodedImage();
  tagDecodedImage(const tagDecodedImage&) = delete;
  tagDecodedImage& operator=(const tagDecodedImage&) = delete;
  unsigned char* GetPixels(int* outLength) const;
};

}  // namespace _zenmo_vi
