/*
 * Turns a block of premultiplied RGBA pixels into an image record of texture size. Sizes are
 * checked before a pixel is touched, then the colours are made straight in place, and at the end
 * the block either becomes the record's own or is copied into a larger one and freed.
 */
#include "mapkit/engine/control/OverlayImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMem;

namespace {

bool SideOk(int v) { return v >= 1 && v <= kOverlayImageMaxSide; }

// Channels above their alpha (pixels that were not premultiplied) clamp
// instead of wrapping.
void Straighten(uint8_t* px, int64_t count, bool scaleAlpha, float opacity) {
  for (int64_t i = 0; i < count; ++i, px += 4) {
    const unsigned a = px[3];
    if (a == 0) continue;
    // Divides by the alpha read before any scaling: a channel of 64 at alpha 128 gives 64 * 255 /
    // 128 = 127. Alpha 0 was skipped above because it cannot divide.
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::min(255u, px[c] * 255u / a));
    if (scaleAlpha) px[3] = static_cast<uint8_t>(opacity * static_cast<float>(a));
  }
}

}  // namespace

tagImageBits* MakeOverlayImage(IVStyleInterface* style, uint8_t* pixels, int width, int height,
                               const float* opacity) {
  if (!pixels) return nullptr;
  int tw = 0, th = 0;
  if (style && SideOk(width) && SideOk(height)) style->GetPowerOfTwoSize(width, height, &tw, &th);
  // Without a style engine tw and th stay 0, so this test refuses that case as well.
  if (!SideOk(width) || !SideOk(height) || tw < width || th < height || tw > 2 * kOverlayImageMaxSide ||
      th > 2 * kOverlayImageMaxSide) {
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  auto* image = new (std::nothrow) tagImageBits;
  if (!image) {
    CVMem::Deallocate(pixels);
    return nullptr;
  }
  float o = 1.0f;
  // std::clamp would let a NaN through, and converting one to a byte is undefined.
  if (opacity) o = std::isnan(*opacity) ? 0.0f : std::clamp(*opacity, 0.0f, 1.0f);
  const int64_t count = static_cast<int64_t>(width) * height;
  Straighten(pixels, count, opacity != nullptr, o);
  image->nWidth = width;
  image->nHeight = height;
  image->nTexWidth = tw;
  image->nTexHeight = th;
  image->nBitsPerPixel = 32;
  if (tw == width && th == height) {
    image->pBits = pixels;
    return image;
  }
  const int64_t bytes = static_cast<int64_t>(tw) * th * 4;
  auto* padded = bytes <= 0x7FFFFFFF ? static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__))
                                     : nullptr;
  if (padded) {
    std::memset(padded, 0, static_cast<size_t>(bytes));
    const size_t row = static_cast<size_t>(width) * 4;
    // Rows move to a wider stride: with width 100 and tw 128, row 1 goes from byte 400 to byte
    // 512.
    for (int y = 0; y < height; ++y)
      std::memcpy(padded + static_cast<size_t>(y) * tw * 4, pixels + static_cast<size_t>(y) * row, row);
  }
  CVMem::Deallocate(pixels);
  image->pBits = padded;
  return image;
}

}  // namespace _zenmo_framework
