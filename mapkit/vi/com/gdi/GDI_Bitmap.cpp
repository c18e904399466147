// Bitmaps of the software drawing library and the blits between them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/GDIInternal.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

using gdi::PixelRow;

namespace {

// Builds in-memory bitmaps and copies, scales or rotates them into the bitmap held by a drawing
// context. A created bitmap is one CVMem block of header, rows and optional coverage plane, except
// where the rows stay in the caller's buffer. The straight and stretched blits compare depths,
// clip both rectangles to their bitmaps and only then touch pixels, so the row loops carry no
// bounds checks. Raw images take the same path through a temporary header. A coverage plane, used
// only at 32 bits per pixel, turns copying into mixing.
void FillInfo(GDIBitmap* b) {
  b->info = &b->infoBlock;
  BITMAPINFOHEADER& h = b->infoBlock.bmiHeader;
  std::memset(&b->infoBlock, 0, sizeof(b->infoBlock));
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = b->width;
  h.biHeight = b->height;
  h.biPlanes = 1;
  h.biBitCount = b->bitsPerPixel;
  h.biSizeImage = static_cast<uint32_t>(b->stride) * b->height;
}

// GDIBitmap keeps width, height and stride in 16-bit fields, so callers run this test before
// narrowing. At 32 bits per pixel the stride is the tighter limit: width 16383 gives 65532 bytes
// and passes, 16384 gives 65536 and fails. Zero and negative sizes fail too.
bool SizeFits(int width, int height, int bpp) {
  return width >= 1 && height >= 1 && width <= 0xFFFF && height <= 0xFFFF && bpp > 8 && bpp <= 32 &&
         GDIStride(width, bpp) <= 0xFFFF;
}

int BytesPerPixel(const GDIBitmap* b) { return b->bitsPerPixel / 8; }

// Copies rows of w pixels between two bitmaps.
void CopyRect(GDIBitmap* dst, int dx, int dy, const GDIBitmap* src, int sx, int sy, int w, int h) {
  // Both bitmaps must have the same depth and the rectangle must already be clipped, as nothing is
  // checked here.
  const int bpp = BytesPerPixel(dst);
  for (int row = 0; row < h; ++row) {
    std::memmove(dst->bits + static_cast<size_t>(dy + row) * dst->stride + static_cast<size_t>(dx) * bpp,
                 src->bits + static_cast<size_t>(sy + row) * src->stride + static_cast<size_t>(sx) * bpp,
                 static_cast<size_t>(w) * bpp);
  }
}

// Mixes a source pixel into the destination by the source's coverage byte.
inline void BlendPixel(uint32_t* d, uint32_t s, uint32_t a) {
  // Zero coverage has to skip the blend, which multiplies by 255 and shifts by 8: an old byte of
  // 200 would drop to 199. Full coverage would lose in the same way, 255 becoming 254, hence the
  // second shortcut.
  if (a == 0) return;
  // Full coverage copies the source as it is.
  if (a == 255) {
    *d = s | 0xFF000000u;
    return;
  }
  *d = gdi::Blend8(s, *d, a);
}

// Works on whole 32-bit pixels in both bitmaps. Coverage rows are width bytes long without
// padding, so they are located by width, while pixel rows are located by stride.
void BlendRect(GDIBitmap* dst, int dx, int dy, const GDIBitmap* src, int sx, int sy, int w, int h) {
  for (int row = 0; row < h; ++row) {
    uint32_t* d = PixelRow(dst, dy + row) + dx;
    const uint32_t* s = PixelRow(src, sy + row) + sx;
    const uint8_t* a = src->alpha + static_cast<size_t>(sy + row) * src->width + sx;
    for (int i = 0; i < w; ++i) BlendPixel(d + i, s[i], a[i]);
  }
}

// Straight blit of src into the context's bitmap.
int BlitBitmap(GDIContext* dc, int x, int y, int w, int h, const GDIBitmap* src, int sx, int sy, uint32_t rop) {
  // Positions are pixels of the destination bitmap; the context's origin and clip rectangle are
  // not applied.
  if (!dc || !dc->bitmap || !src || !src->bits || w <= 0 || h <= 0) return 0;
  GDIBitmap* dst = dc->bitmap;
  if (!dst->bits || dst->bitsPerPixel != src->bitsPerPixel) return 0;
  // When both bitmaps match in size and stride and are copied whole, one block move replaces
  // clipping and the row loop. A source with a coverage plane may not take this shortcut, because
  // it has to be mixed.
  if (x == 0 && y == 0 && sx == 0 && sy == 0 && w == dst->width && w == src->width && h == dst->height &&
      h == src->height && rop == SRCCOPY && !src->alpha && dst->stride == src->stride) {
    std::memmove(dst->bits, src->bits, static_cast<size_t>(dst->stride) * dst->height);
    return 1;
  }
  // The positions and sizes go in by reference and come back clipped, so the calls below must use
  // them only after this line.
  if (!GDIBlitRects(dst->width, dst->height, src->width, src->height, x, y, sx, sy, w, h)) return 0;
  if (rop != SRCCOPY) return 1;
  if (src->alpha && src->bitsPerPixel == 32) {
    BlendRect(dst, x, y, src, sx, sy, w, h);
  } else {
    CopyRect(dst, x, y, src, sx, sy, w, h);
  }
  return 1;
}

// The source index of every destination step of one axis, walked from both
// ends so that the mapping is mirror-symmetric.
std::vector<int> StretchMap(int d, int s) {
  // Picks the nearest source index by error accumulation, without interpolation. For d = 5 and s =
  // 3 the ends get 0 and 2, the next pair again 0 and 2, and the middle 1, giving 0, 0, 1, 2, 2. s
  // must be at least 1, since s - 1 is the upper bound of the clamps.
  std::vector<int> map(d);
  if (d == s) {
    for (int i = 0; i < d; ++i) map[i] = i;
    return map;
  }
  int lo = 0, hi = s - 1;
  int64_t err = 0;
  for (int i = 0; i < (d + 1) / 2; ++i) {
    map[i] = std::clamp(lo, 0, s - 1);
    // For an odd d the middle step is its own mirror, so it keeps the value from the low end.
    if (d - 1 - i != i) map[d - 1 - i] = std::clamp(hi, 0, s - 1);
    err += s;
    // Shrinking can pass several source pixels per step: d = 4 and s = 8 moves both ends by 2 and
    // gives 0, 2, 5, 7.
    while (err >= d) {
      err -= d;
      ++lo;
      --hi;
    }
  }
  return map;
}

}  // namespace

// pixels must hold stride times height bytes, row padding included: at 24 bits a width of 5 needs
// 15 bytes but takes 16 per row. alpha must hold width times height bytes. Both are copied, so the
// caller keeps its buffers; null pixels give zeroed rows.
GDIBitmap* GDICreateBitmapEx(int width, int height, int bitsPerPixel, const void* pixels, const void* alpha) {
  if (!SizeFits(width, height, bitsPerPixel)) return nullptr;
  const int stride = GDIStride(width, bitsPerPixel);
  const int64_t rows = static_cast<int64_t>(stride) * height;
  const int64_t plane = alpha ? static_cast<int64_t>(width) * height : 0;
  // The sum is made in 64 bits because the largest accepted sizes exceed the int that the
  // allocator is given.
  const int64_t total = static_cast<int64_t>(sizeof(GDIBitmap)) + rows + plane;
  if (total > 0x7FFFFFFF) return nullptr;
  auto* b = static_cast<GDIBitmap*>(CVMem::Allocate(static_cast<int>(total), __FILE__, __LINE__));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof(GDIBitmap));
  b->width = static_cast<uint16_t>(width);
  b->height = static_cast<uint16_t>(height);
  b->stride = static_cast<uint16_t>(stride);
  b->useCount = 1;
  b->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
  // The rows start right behind the structure and the coverage plane right behind the rows, so
  // freeing the one block releases everything.
  b->bits = reinterpret_cast<uint8_t*>(b + 1);
  if (pixels) std::memcpy(b->bits, pixels, static_cast<size_t>(rows));
  else std::memset(b->bits, 0, static_cast<size_t>(rows));
  if (alpha) {
    b->alpha = b->bits + rows;
    std::memcpy(b->alpha, alpha, static_cast<size_t>(plane));
  }
  FillInfo(b);
  return b;
}

// The depth argument is ignored and the bitmap always has 32 bits, so pixels must supply 4 bytes
// per pixel.
GDIBitmap* GDICreateBitmap(int width, int height, int /*bitsPerPixel*/, const void* pixels) {
  return GDICreateBitmapEx(width, height, 32, pixels, nullptr);
}

// Allocates only the header. The rows remain the caller's: they must be laid out at 4 bytes per
// pixel, outlive the bitmap and be released separately, since GDIDeleteBitmap does not free them.
GDIBitmap* GDICreateBitmapOnBits(int width, int height, int /*bitsPerPixel*/, void* pixels) {
  // Without rows there is nothing to draw into; refuse rather than build a
  // header that every blit would have to guard.
  if (!pixels || !SizeFits(width, height, 32)) return nullptr;
  auto* b = static_cast<GDIBitmap*>(CVMem::Allocate(sizeof(GDIBitmap), __FILE__, __LINE__));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof(GDIBitmap));
  b->width = static_cast<uint16_t>(width);
  b->height = static_cast<uint16_t>(height);
  b->stride = static_cast<uint16_t>(GDIStride(width, 32));
  b->useCount = 1;
  b->bitsPerPixel = 32;
  b->bits = static_cast<uint8_t*>(pixels);
  FillInfo(b);
  return b;
}

// The header is copied out first, so dib needs no particular alignment. A negative height is
// refused by SizeFits, which leaves bottom-up images as the only accepted order.
GDIBitmap* GDICreateBitmapFromDIB(const void* dib, unsigned length) {
  if (!dib || length < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > length) return nullptr;
  if (h.biBitCount <= 8 || !SizeFits(h.biWidth, h.biHeight, h.biBitCount)) return nullptr;
  const int stride = GDIStride(h.biWidth, h.biBitCount);
  const uint64_t rows = static_cast<uint64_t>(stride) * static_cast<uint64_t>(h.biHeight);
  // rows is 64 bits wide, so this sum cannot wrap and let a short buffer through.
  if (h.biSize + rows > length) return nullptr;
  const uint8_t* pixels = static_cast<const uint8_t*>(dib) + h.biSize;
  GDIBitmap* b = GDICreateBitmapEx(h.biWidth, h.biHeight, h.biBitCount, pixels, nullptr);
  if (!b) return nullptr;
  b->infoBlock.bmiHeader.biPlanes = h.biPlanes;
  b->infoBlock.bmiHeader.biClrImportant = h.biClrImportant;
  auto* temp = static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(rows), __FILE__, __LINE__));
  if (!temp) return b;
  // The rows are reversed from a copy, because writing the top row in place would destroy a row
  // still to be read.
  std::memcpy(temp, b->bits, rows);
  // Bottom-up rows become top-down; 16-bit pixels go from 5-5-5 to 5-6-5.
  for (int y = 0; y < b->height; ++y) {
    const uint8_t* in = temp + static_cast<size_t>(b->height - 1 - y) * stride;
    uint8_t* out = b->bits + static_cast<size_t>(y) * stride;
    if (b->bitsPerPixel == 16) {
      for (int x = 0; x < b->width; ++x) {
        uint16_t v;
        std::memcpy(&v, in + 2 * x, 2);
        // Red and green move up one bit to make room for the sixth green bit, which stays 0. White
        // 0x7FFF therefore becomes 0xFFDF.
        const uint16_t o = static_cast<uint16_t>((v & 0x1F) | (((v >> 5) & 0x1F) << 6) | (((v >> 10) & 0x1F) << 11));
        std::memcpy(out + 2 * x, &o, 2);
      }
    } else {
      std::memcpy(out, in, stride);
    }
  }
  CVMem::Deallocate(temp);
  return b;
}

// Creation sets the use count to 1; a bitmap with a higher count is left untouched and 0 is
// returned.
int GDIDeleteBitmap(GDIBitmap* bitmap) {
  if (!bitmap || bitmap->useCount > 1) return 0;
  CVMem::Deallocate(bitmap);
  return 1;
}

// The reported height is positive although row 0 is the top row, and the image size counts the
// rows without the coverage plane.
int GDIGetBitmapInfo(const GDIBitmap* bitmap, BITMAPINFO* out) {
  if (!bitmap || !out) return 0;
  *out = bitmap->infoBlock;
  return 1;
}

int GDIBitBlt(GDIContext* dc, int x, int y, int width, int height, const GDIBitmap* src, int sx, int sy,
              uint32_t rop) {
  return BlitBitmap(dc, x, y, width, height, src, sx, sy, rop);
}

// A source context without a bitmap is caught by the null test in BlitBitmap.
int GDIBitBltDC(GDIContext* dc, int x, int y, int width, int height, const GDIContext* src, int sx, int sy,
                uint32_t rop) {
  if (!src) return 0;
  return BlitBitmap(dc, x, y, width, height, src->bitmap, sx, sy, rop);
}

// Wraps the caller's pixels in a stack header and blits from it, so nothing is allocated or kept.
// The image depth must equal that of the destination bitmap. Without a known length the caller
// must guarantee that the rows are complete.
int GDISetDIBitsToDevice(GDIContext* dc, int x, int y, int width, int height, int sx, int sy,
                         const void* pixels, const BITMAPINFOHEADER* header, size_t length) {
  if (!dc || !dc->bitmap || !pixels || !header) return 0;
  if (!SizeFits(header->biWidth, header->biHeight, header->biBitCount)) return 0;
  // A view of the caller's image; its size field says whether an alpha
  // plane follows the rows.
  GDIBitmap view;
  // Zeroing leaves the coverage pointer null, which the blit reads as a plain copy.
  std::memset(&view, 0, sizeof view);
  view.width = static_cast<uint16_t>(header->biWidth);
  view.height = static_cast<uint16_t>(header->biHeight);
  view.bitsPerPixel = static_cast<uint8_t>(header->biBitCount);
  view.stride = static_cast<uint16_t>(GDIStride(header->biWidth, header->biBitCount));
  view.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(pixels));
  const uint64_t rows = static_cast<uint64_t>(view.stride) * view.height;
  // Uncompressed headers often leave the image size 0: the rows are copied
  // all the same. A given buffer length must hold them.
  if (length != kGDIUnknownLength && length < rows) return 0;
  // The alpha plane is read only when both the header and the buffer
  // really have room for all of it.
  const uint64_t withAlpha = rows + static_cast<uint64_t>(view.width) * view.height;
  // A 10 by 10 image at 32 bits has 400 bytes of rows, so its header must state at least 500
  // before a plane is assumed.
  if (header->biSizeImage >= withAlpha && (length == kGDIUnknownLength || length >= withAlpha))
    view.alpha = view.bits + rows;
  return BlitBitmap(dc, x, y, width, height, &view, sx, sy, SRCCOPY);
}

int GDIStretchBlt(GDIContext* dc, int x, int y, int width, int height, const GDIBitmap* src, int sx, int sy,
                  int swidth, int sheight, uint32_t rop) {
  if (!dc || !dc->bitmap || !src || !src->bits || !dc->bitmap->bits) return 0;
  if (width <= 0 || height <= 0 || swidth <= 0 || sheight <= 0) return 0;
  GDIBitmap* dst = dc->bitmap;
  if (dst->bitsPerPixel != src->bitsPerPixel) return 0;
  if (width == swidth && height == sheight && x == 0 && y == 0 && sx == 0 && sy == 0 &&
      dst->stride == src->stride && width == dst->width && width == src->width && height == dst->height &&
      height == src->height && rop == SRCCOPY && !src->alpha) {
    std::memmove(dst->bits, src->bits, static_cast<size_t>(dst->stride) * dst->height);
    return 1;
  }
  if (!GDIStretchBlitRects(dst->width, dst->height, src->width, src->height, x, y, width, height, sx, sy, swidth,
                           sheight))
    return 0;
  // Unscaled copies work at any accepted depth; scaling and mixing below need 32 bits per pixel.
  if (width == swidth && height == sheight && rop == SRCCOPY && !src->alpha) {
    CopyRect(dst, x, y, src, sx, sy, width, height);
    return 1;
  }
  if (dst->bitsPerPixel != 32) return 0;
  // The maps are built from the clipped sizes, and their entries are offsets from sx and sy.
  // Computing them once per axis keeps the error arithmetic out of the pixel loop.
  const std::vector<int> mx = StretchMap(width, swidth), my = StretchMap(height, sheight);
  for (int row = 0; row < height; ++row) {
    uint32_t* d = PixelRow(dst, y + row) + x;
    const int srow = sy + my[row];
    const uint32_t* s = PixelRow(src, srow) + sx;
    const uint8_t* a = src->alpha ? src->alpha + static_cast<size_t>(srow) * src->width + sx : nullptr;
    for (int i = 0; i < width; ++i) {
      // A plain copy keeps the source's top byte, whereas a mixed pixel gets 255 there.
      if (a) BlendPixel(d + i, s[mx[i]], a[mx[i]]);
      else d[i] = s[mx[i]];
    }
  }
  return 1;
}

int GDIStretchBltDC(GDIContext* dc, int x, int y, int width, int height, const GDIContext* src, int sx, int sy,
                    int swidth, int sheight, uint32_t rop) {
  if (!src) return 0;
  return GDIStretchBlt(dc, x, y, width, height, src->bitmap, sx, sy, swidth, sheight, rop);
}

// (x, y) is the centre of the image in both branches. An 11 pixel wide bitmap at x = 100 starts at
// column 95 when it is not rotated.
int GDIDrawBitmap(GDIContext* dc, int x, int y, const GDIBitmap* bitmap, int angle, int alpha) {
  if (!dc || !bitmap) return 0;
  if ((angle & 0xFFFF) != 0)
    return GDIDrawRotatedBitmap(dc, bitmap, x, y, bitmap->width, bitmap->height, angle, alpha);
  return GDIBitBlt(dc, x - bitmap->width / 2, y - bitmap->height / 2, bitmap->width, bitmap->height, bitmap, 0, 0,
                   SRCCOPY);
}

// Visits each destination pixel of the rotated bounding box and looks up its source position, so
// no holes appear as they would when pushing source pixels forward. angle is in degrees, and
// positive values turn clockwise on screen because y grows downwards.
int GDIDrawRotatedBitmap(GDIContext* dc, const GDIBitmap* bitmap, int x, int y, int width, int height, int angle,
                         int alpha) {
  if (!dc || !dc->bitmap || !bitmap || !bitmap->bits || bitmap->bitsPerPixel != 32 ||
      dc->bitmap->bitsPerPixel != 32)
    return 0;
  GDIBitmap* dst = dc->bitmap;
  // width and height choose the top left part of the bitmap; they do not scale it. The rotation
  // centre is the middle of that part.
  const int w = std::clamp(width, 0, static_cast<int>(bitmap->width));
  const int h = std::clamp(height, 0, static_cast<int>(bitmap->height));
  if (w == 0 || h == 0) return 0;
  const float rad = static_cast<float>(angle) * 3.1415927f / 180.0f;
  // Sine and cosine are scaled to 255, so the box below divides by 255. A 100 by 50 image at 90
  // degrees gets a box of 52 by 102.
  const int s = static_cast<int>(std::sin(rad) * 255.0f);
  const int c = static_cast<int>(std::cos(rad) * 255.0f);
  // Bounding box of the rotated rectangle, with a pixel to spare.
  const int bw = (std::abs(c) * w + std::abs(s) * h) / 255 + 2;
  const int bh = (std::abs(s) * w + std::abs(c) * h) / 255 + 2;
  const int left = x - bw / 2, top = y - bh / 2;
  if (left + bw <= 0 || top + bh <= 0 || left >= dst->width || top >= dst->height) return 0;
  const int x0 = std::max(left, 0), x1 = std::min(left + bw, static_cast<int>(dst->width));
  const int y0 = std::max(top, 0), y1 = std::min(top + bh, static_cast<int>(dst->height));
  const int alpha8 = alpha & 0xFF;
  for (int py = y0; py < y1; ++py) {
    uint32_t* drow = PixelRow(dst, py);
    for (int px = x0; px < x1; ++px) {
      const int dx = px - x, dy = py - y;
      // Inverse rotation about the bitmap's centre, 8-bit fixed point.
      const int sxf = c * dx + s * dy + (w << 7);
      const int syf = -s * dx + c * dy + (h << 7);
      // Negative positions must go before the shift, which would turn -1 into index -1.
      if (sxf < 0 || syf < 0) continue;
      const int col = sxf >> 8, row = syf >> 8;
      if (col >= w || row >= h) continue;
      const int fx = sxf & 0xFF, fy = syf & 0xFF;
      uint32_t px4[4];
      uint32_t al4[4];
      const int cols[2] = {col, col + 1}, rows[2] = {row, row + 1};
      // Bit 0 of k selects the column and bit 1 the row of the four neighbours.
      for (int k = 0; k < 4; ++k) {
        const int cc = cols[k & 1], rr = rows[k >> 1];
        // A neighbour beyond the edge contributes the destination colour with zero coverage, so
        // the right and bottom borders fade out and nothing is read outside the bitmap.
        if (cc >= w || rr >= h) {
          px4[k] = drow[px];
          al4[k] = 0;
        } else {
          px4[k] = PixelRow(bitmap, rr)[cc];
          al4[k] = bitmap->alpha ? bitmap->alpha[static_cast<size_t>(rr) * bitmap->width + cc] : 255;
        }
      }
      // The weights add up to 255 while the shift divides by 256, so four inputs of 255 come out
      // as 253.
      auto mix = [&](uint32_t a, uint32_t b, uint32_t cc, uint32_t d) {
        const uint32_t top_v = (a * (255 - fx) + b * fx) >> 8;
        const uint32_t bot_v = (cc * (255 - fx) + d * fx) >> 8;
        return (top_v * (255 - fy) + bot_v * fy) >> 8;
      };
      uint32_t mixed = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        mixed |= (mix((px4[0] >> sh) & 0xFF, (px4[1] >> sh) & 0xFF, (px4[2] >> sh) & 0xFF, (px4[3] >> sh) & 0xFF) &
                  0xFF)
                 << sh;
      }
      uint32_t a = mix(al4[0], al4[1], al4[2], al4[3]);
      // Full opacity skips this scaling, which would lower a coverage of 253 to 252.
      if (alpha8 != 255) a = (static_cast<uint32_t>(alpha8) * a) >> 8;
      if (a >= 255) {
        drow[px] = mixed | 0xFF000000u;
      } else if (a > 0) {
        uint32_t out = 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) {
          const uint32_t m = (mixed >> sh) & 0xFF, o = (drow[px] >> sh) & 0xFF;
          out |= (((a * m + (255 - a) * o) >> 8) & 0xFF) << sh;
        }
        drow[px] = out;
      }
    }
  }
  return 1;
}

}  // namespace _zenmo_vi
