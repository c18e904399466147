/*
 * Checks the software drawing layer pixel by pixel: bitmap creation and layout, selection into a
 * context, packed image loading, and the copy, stretch and rotate calls. Drawing tests paint onto
 * a small canvas whose bitmap is selected into its own context, then read the memory back
 * directly. Source pixels mostly carry small running numbers in the low byte, so a result shows
 * which source pixel landed where. Refused calls are checked for their return value, and in places
 * for leaving the canvas untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"

namespace _zenmo_vi {
namespace {

uint32_t Px(const GDIBitmap* b, int x, int y) {
  // The stride counts bytes, so it is applied before the cast to 32-bit pixels. Only valid for
  // 32-bit bitmaps.
  return reinterpret_cast<const uint32_t*>(b->bits + y * b->stride)[x];
}

// A context drawing into its own w x h bitmap, filled with fill.
struct Canvas {
  // Initialised before the constructor body runs, so the context exists by the time the bitmap is
  // selected into it.
  GDIContext* dc = GDICreateDC();
  GDIBitmap* bmp;
  Canvas(int w, int h, uint32_t fill = 0xFF000000u) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, fill);
    // The pixel vector ends with the constructor, so the canvas relies on the bitmap holding its
    // own copy.
    bmp = GDICreateBitmap(w, h, 32, px.data());
    GDIDeleteBitmap(GDISelectBitmap(dc, bmp));  // the default one comes back to us
  }
  ~Canvas() { GDIDeleteDC(dc); }
  uint32_t at(int x, int y) const { return Px(bmp, x, y); }
};

TEST(GDIBitmap, LayoutAndStride) {
  // Rows are rounded up to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and get 12, and
  // 5 pixels of 16 bits take 10 and also get 12.
  const struct { int w, bpp, stride; } cases[] = {{3, 24, 12}, {1, 32, 4}, {5, 16, 12}, {7, 32, 28}};
  for (const auto& c : cases) {
    GDIBitmap* b = GDICreateBitmapEx(c.w, 2, c.bpp, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stride, c.stride) << c.w << "x" << c.bpp;
    EXPECT_EQ(b->info->bmiHeader.biSizeImage, static_cast<uint32_t>(c.stride * 2));
    EXPECT_EQ(b->info->bmiHeader.biBitCount, c.bpp);
    EXPECT_EQ(b->useCount, 1);
    EXPECT_EQ(GDIDeleteBitmap(b), 1);
  }
  const uint8_t alpha[6] = {1, 2, 3, 4, 5, 6};
  GDIBitmap* b = GDICreateBitmapEx(3, 2, 32, nullptr, alpha);
  ASSERT_NE(b, nullptr);
  // The alpha plane lies directly behind the pixel rows, here at 12 * 2 = 24 bytes. It holds one
  // byte per pixel with no row padding, so 3 x 2 takes 6.
  EXPECT_EQ(b->alpha, b->bits + 12 * 2);
  EXPECT_EQ(std::memcmp(b->alpha, alpha, 6), 0);
  GDIDeleteBitmap(b);
  EXPECT_EQ(GDICreateBitmap(0, 5, 32, nullptr), nullptr);
  EXPECT_EQ(GDICreateBitmap(5, -1, 32, nullptr), nullptr);
  // 70000 does not fit in 16 bits, the limit for a width.
  EXPECT_EQ(GDICreateBitmap(70000, 1, 32, nullptr), nullptr);
  EXPECT_EQ(GDICreateBitmapEx(4, 4, 8, nullptr, nullptr), nullptr);
  // Here null is refused, because the bitmap would have no memory of its own; the creating calls
  // above accept null pixels.
  EXPECT_EQ(GDICreateBitmapOnBits(4, 4, 32, nullptr), nullptr);
  EXPECT_EQ(GDIDeleteBitmap(nullptr), 0);
}

TEST(GDIBitmap, SelectedBitmapIsNotDeleted) {
  GDIContext* dc = GDICreateDC();
  GDIBitmap* b = GDICreateBitmap(100, 50, 32, nullptr);
  GDIBitmap* previous = GDISelectBitmap(dc, b);
  // Even a new context has a bitmap selected, so the first selection already hands one back.
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(dc->clipRight, 100);
  EXPECT_EQ(dc->clipBottom, 50);
  // A bitmap in use by a context is refused with 0 and stays valid; it can be deleted once another
  // one has been selected in its place.
  EXPECT_EQ(GDIDeleteBitmap(b), 0);
  EXPECT_EQ(GDISelectBitmap(dc, previous), b);
  EXPECT_EQ(GDIDeleteBitmap(b), 1);
  // A 16-bit bitmap cannot replace the 32-bit one.
  GDIBitmap* b16 = GDICreateBitmapEx(4, 4, 16, nullptr, nullptr);
  EXPECT_EQ(GDISelectBitmap(dc, b16), nullptr);
  // The 1 is the width of the default bitmap, showing that the refused selection left both bitmap
  // and clip as they were.
  EXPECT_EQ(dc->clipRight, 1);
  GDIDeleteBitmap(b16);
  GDIDeleteDC(dc);
}

// Builds a packed image, a 40-byte header followed by the rows. The row length is passed
// separately from the dimensions so that tests can make the two disagree.
std::vector<uint8_t> Dib(int w, int h, int bpp, const void* rows, size_t rowBytes) {
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = static_cast<uint16_t>(bpp);
  // An arbitrary marker, used to show that header fields are carried over into the created bitmap.
  hd.biClrImportant = 7;
  std::vector<uint8_t> out(sizeof hd + rowBytes);
  std::memcpy(out.data(), &hd, sizeof hd);
  std::memcpy(out.data() + sizeof hd, rows, rowBytes);
  return out;
}

TEST(GDIBitmap, PackedImageRowsAndConversion) {
  // 16 bits, 2 x 2: bottom row first in the packed image.
  const uint16_t rows[4] = {0x7FFF, 0x8000, 0x001F, 0x03E0};
  auto dib = Dib(2, 2, 16, rows, sizeof rows);
  GDIBitmap* b = GDICreateBitmapFromDIB(dib.data(), static_cast<unsigned>(dib.size()));
  ASSERT_NE(b, nullptr);
  // Captures b by reference, so it reads whichever bitmap b points to at the time of the call.
  auto px16 = [&](int x, int y) { uint16_t v; std::memcpy(&v, b->bits + y * b->stride + 2 * x, 2); return v; };
  EXPECT_EQ(px16(0, 0), 0x001F);  // top row was the second packed row
  // Five bits of green become six by a shift to the left: 0x03E0 turns into 0x07C0. The lowest
  // green bit stays 0, which is why full white 0x7FFF becomes 0xFFDF and not 0xFFFF.
  EXPECT_EQ(px16(1, 0), 0x07C0);
  EXPECT_EQ(px16(0, 1), 0xFFDF);
  EXPECT_EQ(px16(1, 1), 0x0000);
  EXPECT_EQ(b->info->bmiHeader.biClrImportant, 7u);
  GDIDeleteBitmap(b);
  // 32 bits: rows only reversed.
  const uint32_t rows32[2] = {0x11111111, 0x22222222};
  auto dib32 = Dib(1, 2, 32, rows32, sizeof rows32);
  b = GDICreateBitmapFromDIB(dib32.data(), static_cast<unsigned>(dib32.size()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Px(b, 0, 0), 0x22222222u);
  GDIDeleteBitmap(b);
}

TEST(GDIBitmap, PackedImageLengthIsChecked) {
  const uint32_t rows32[4] = {1, 2, 3, 4};
  auto good = Dib(2, 2, 32, rows32, sizeof rows32);
  // A complete image here is 40 + 16 = 56 bytes. The 8-bit case has a matching length of 40 + 4 =
  // 44, so only its depth can be the reason for refusal. The last case sets the low bytes of the
  // header size to 0xFFFF, far past the end of the buffer; it edits a copy, leaving the good image
  // intact.
  const struct { const char* what; std::vector<uint8_t> dib; unsigned length; } cases[] = {
      {"short of pixels", good, static_cast<unsigned>(good.size() - 1)},
      {"short of header", good, 30},
      {"8 bits", Dib(4, 1, 8, rows32, 4), 44},
      {"width beyond 16 bits", Dib(70000, 1, 32, rows32, 16), 56},
      {"negative height", Dib(2, -2, 32, rows32, 16), 56},
      {"huge header size", [&] { auto d = good; d[0] = 0xFF; d[1] = 0xFF; return d; }(), static_cast<unsigned>(good.size())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GDICreateBitmapFromDIB(c.dib.data(), c.length), nullptr) << c.what;
  }
  EXPECT_EQ(GDICreateBitmapFromDIB(nullptr, 100), nullptr);
  // The same image, unaltered and with its full length, is accepted, so the refusals above come
  // from the changes made to it.
  GDIBitmap* b = GDICreateBitmapFromDIB(good.data(), static_cast<unsigned>(good.size()));
  EXPECT_NE(b, nullptr);
  GDIDeleteBitmap(b);
}

TEST(GDIBitBlt, ClipsCopiesAndBlends) {
  uint32_t src_px[4 * 2];
  // Numbers the pixels 1 to 4 in the top row and 5 to 8 in the bottom row.
  for (int i = 0; i < 8; ++i) src_px[i] = 0xFF000000u | (i + 1);
  GDIBitmap* src = GDICreateBitmap(4, 2, 32, src_px);
  {
    Canvas c(10, 4);
    EXPECT_EQ(GDIBitBlt(c.dc, 2, 1, 4, 2, src, 0, 0, 0x12345), 1);  // unknown operation: nothing
    EXPECT_EQ(c.at(2, 1), 0xFF000000u);
    EXPECT_EQ(GDIBitBlt(c.dc, -1, 0, 4, 2, src, 0, 0, SRCCOPY), 1);
    EXPECT_EQ(c.at(0, 0), 0xFF000002u);  // source moved by one
    // Destination column 2 comes from source column 3 once the start is cut by one, and row 1 of
    // the source ends in 8.
    EXPECT_EQ(c.at(2, 1), 0xFF000008u);
    EXPECT_EQ(c.at(3, 0), 0xFF000000u);
    // A rectangle clipped away completely returns 0, unlike the unknown operation above, which
    // returns 1 without drawing.
    EXPECT_EQ(GDIBitBlt(c.dc, 20, 0, 4, 2, src, 0, 0, SRCCOPY), 0);
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 0, 2, src, 0, 0, SRCCOPY), 0);
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 4, 2, nullptr, 0, 0, SRCCOPY), 0);
    GDIBitmap* b16 = GDICreateBitmapEx(4, 2, 16, nullptr, nullptr);
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 4, 2, b16, 0, 0, SRCCOPY), 0);
    GDIDeleteBitmap(b16);
  }
  {
    // Destination x -5: five pixels narrower, from source x + 5.
    uint32_t wide[10];
    for (int i = 0; i < 10; ++i) wide[i] = 0xFF000000u | (i + 1);
    GDIBitmap* w = GDICreateBitmap(10, 1, 32, wide);
    Canvas c(10, 1);
    EXPECT_EQ(GDIBitBlt(c.dc, -5, 0, 10, 1, w, 0, 0, SRCCOPY), 1);
    EXPECT_EQ(c.at(0, 0), 0xFF000006u);
    EXPECT_EQ(c.at(4, 0), 0xFF00000Au);
    EXPECT_EQ(c.at(5, 0), 0xFF000000u);
    GDIDeleteBitmap(w);
  }
  {
    // Alpha plane: 0 leaves, 255 copies, 128 mixes.
    const uint32_t px[3] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    const uint8_t alpha[3] = {0, 255, 128};
    GDIBitmap* a = GDICreateBitmapEx(3, 1, 32, px, alpha);
    Canvas c(3, 1, 0xFF00FF00u);
    // Plain SRCCOPY blends as soon as the source bitmap has an alpha plane; no separate operation
    // is requested.
    EXPECT_EQ(GDIBitBlt(c.dc, 0, 0, 3, 1, a, 0, 0, SRCCOPY), 1);
    EXPECT_EQ(c.at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(c.at(1, 0), 0xFF0000FFu);
    EXPECT_EQ(c.at(2, 0), 0xFF007E7Fu);  // red 128 x 255 >> 8, green 127 x 255 >> 8
    GDIDeleteBitmap(a);
  }
  GDIDeleteBitmap(src);
}

TEST(GDISetDIBitsToDevice, ImageSizeDecidesOnlyTheAlphaPlane) {
  // A 3 x 2 image of 32 bits: 24 bytes of rows, then 6 alpha bytes.
  std::vector<uint8_t> image(24 + 6);
  for (int i = 0; i < 6; ++i) {
    const uint32_t p = 0xFF000000u | static_cast<uint32_t>(0x10 * (i + 1));
    std::memcpy(image.data() + 4 * i, &p, 4);
  }
  const uint8_t alpha[6] = {0, 255, 128, 255, 255, 0};
  std::memcpy(image.data() + 24, alpha, 6);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 32;
  const uint32_t ground = 0xFF00FF00u;
  const std::vector<uint32_t> copied = {0xFF000010u, 0xFF000020u, 0xFF000030u,
                                        0xFF000040u, 0xFF000050u, 0xFF000060u};
  // Pixel 2 has alpha 128 over the ground: 128 * 0x30 >> 8 gives 0x18 in the low byte, and 127 *
  // 0xFF >> 8 gives 0x7E of the ground's green. Pixels 0 and 5 have alpha 0 and keep the ground.
  const std::vector<uint32_t> blended = {ground, 0xFF000020u, 0xFF007E18u, 0xFF000040u, 0xFF000050u, ground};
  const struct Case {
    const char* what;
    uint32_t imageSize;
    size_t length;  // of the pixel buffer, kGDIUnknownLength when not given
    std::vector<uint32_t> expect;
  } cases[] = {
      {"image size 0, as uncompressed headers have it", 0, kGDIUnknownLength, copied},
      {"image size below the rows", 20, kGDIUnknownLength, copied},
      {"image size of the rows exactly", 24, kGDIUnknownLength, copied},
      {"image size with part of a plane", 27, kGDIUnknownLength, copied},
      {"image size with the whole plane", 30, kGDIUnknownLength, blended},
      {"a plane the buffer does not hold", 30, 24, copied},
      {"a plane the buffer holds", 30, 30, blended},
      {"a buffer length larger than the plane", 30, 100, blended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.biSizeImage = c.imageSize;
    // The buffer ends where the length says, so that a read past it shows.
    const size_t have = std::min(c.length, image.size());
    const std::vector<uint8_t> buffer(image.begin(), image.begin() + static_cast<ptrdiff_t>(have));
    for (const int at : {0, 1}) {  // the whole-block way and the clipped way
      // At offset 0 the canvas is exactly as large as the image. At offset 1 it has an extra row
      // and column, and its corner pixel must keep the ground.
      Canvas dst(3 + at, 2 + at, ground);
      ASSERT_EQ(GDISetDIBitsToDevice(dst.dc, at, at, 3, 2, 0, 0, buffer.data(), &h, c.length), 1);
      // Rows are taken top first here, in contrast to the packed images, whose rows are stored
      // bottom first.
      for (int i = 0; i < 6; ++i) EXPECT_EQ(dst.at(at + i % 3, at + i / 3), c.expect[i]) << "pixel " << i;
      if (at) { EXPECT_EQ(dst.at(0, 0), ground); }
    }
  }
}

TEST(GDISetDIBitsToDevice, Refusals) {
  std::vector<uint8_t> rows(3 * 4 * 2, 0x11);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biBitCount = 32;
  Canvas dst(4, 4);
  // The rows need 3 * 4 * 2 = 24 bytes, so 23 is one short.
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, rows.data(), &h, 23), 0) << "rows cut short";
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, nullptr, &h), 0);
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, rows.data(), nullptr), 0);
  EXPECT_EQ(GDISetDIBitsToDevice(nullptr, 0, 0, 3, 2, 0, 0, rows.data(), &h), 0);
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 0, 0, 0, 2, 0, 0, rows.data(), &h), 0) << "empty size";
  // Column 4 is the first one beyond a canvas 4 wide.
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 4, 0, 3, 2, 0, 0, rows.data(), &h), 0) << "clipped away";
  // Changes the shared header for good, so checks that expect a valid depth belong above this
  // line.
  h.biBitCount = 16;
  EXPECT_EQ(GDISetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, rows.data(), &h), 0) << "other depth";
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y), 0xFF000000u);
}

TEST(GDIStretchBlt, MirrorWalk) {
  const uint32_t two[2] = {0xFF000001, 0xFF000002};
  GDIBitmap* src = GDICreateBitmap(2, 1, 32, two);
  // The expected values agree with source column i * 2 / width, rounded down. For width 5, columns
  // 0 to 2 give 0 and columns 3 and 4 give 1, hence 1, 1, 1, 2, 2.
  const struct { int width; std::vector<uint32_t> expect; } cases[] = {
      {4, {1, 1, 2, 2}}, {3, {1, 1, 2}}, {2, {1, 2}}, {1, {1}}, {5, {1, 1, 1, 2, 2}}};
  for (const auto& c : cases) {
    // One wider than the largest case, so there is always a pixel to the right that must stay
    // untouched.
    Canvas dst(6, 1);
    ASSERT_EQ(GDIStretchBlt(dst.dc, 0, 0, c.width, 1, src, 0, 0, 2, 1, SRCCOPY), 1) << c.width;
    for (int i = 0; i < c.width; ++i) EXPECT_EQ(dst.at(i, 0) & 0xFF, c.expect[i]) << c.width << " at " << i;
    EXPECT_EQ(dst.at(c.width, 0), 0xFF000000u);
  }
  Canvas dst(4, 4);
  EXPECT_EQ(GDIStretchBlt(dst.dc, 0, 0, 0, 1, src, 0, 0, 2, 1, SRCCOPY), 0);
  EXPECT_EQ(GDIStretchBlt(dst.dc, 0, 0, 4, 4, nullptr, 0, 0, 2, 1, SRCCOPY), 0);
  EXPECT_EQ(GDIStretchBlt(dst.dc, 9, 9, 4, 4, src, 0, 0, 2, 1, SRCCOPY), 0);
  // Vertical and horizontal at once: every destination row is the row.
  ASSERT_EQ(GDIStretchBlt(dst.dc, 0, 0, 4, 4, src, 0, 0, 2, 1, SRCCOPY), 1);
  EXPECT_EQ(dst.at(3, 3) & 0xFF, 2u);
  GDIDeleteBitmap(src);
}

TEST(GDIDrawBitmap, StraightAndRotated) {
  uint32_t px[4 * 2];
  for (auto& p : px) p = 0xFFFFFFFFu;
  GDIBitmap* src = GDICreateBitmap(4, 2, 32, px);
  {
    Canvas c(10, 10);
    // The given point is the centre: 5 - 4 / 2 = 3 and 5 - 2 / 2 = 4, so columns 3 to 6 and rows 4
    // to 5 are covered. The four checks take two opposite corners and two pixels just outside.
    EXPECT_EQ(GDIDrawBitmap(c.dc, 5, 5, src, 0, 255), 1);  // straight: at (3, 4)
    EXPECT_EQ(c.at(3, 4), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(6, 5), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(2, 4), 0xFF000000u);
    EXPECT_EQ(c.at(3, 6), 0xFF000000u);
  }
  {
    // 360 degrees takes the rotation path, which mixes bilinearly.
    Canvas c(10, 10);
    EXPECT_EQ(GDIDrawBitmap(c.dc, 5, 5, src, 360, 255), 1);
    EXPECT_GT(c.at(4, 4) & 0xFF, 200u);
    EXPECT_EQ(c.at(0, 0), 0xFF000000u);
  }
  {
    // 90 degrees: the 4 x 2 bitmap stands upright, 2 wide and 4 tall.
    Canvas c(20, 20);
    EXPECT_EQ(GDIDrawRotatedBitmap(c.dc, src, 10, 10, 4, 2, 90, 255), 1);
    int wide = 0, tall = 0;
    // Counts bright pixels along the row and column through the centre. The bounds leave a pixel
    // of slack because mixing at the edges produces partly bright ones.
    for (int x = 0; x < 20; ++x) wide += (c.at(x, 10) & 0xFF) > 100;
    for (int y = 0; y < 20; ++y) tall += (c.at(10, y) & 0xFF) > 100;
    EXPECT_LE(wide, 3);
    EXPECT_GE(tall, 3);
    EXPECT_GT(tall, wide);
    EXPECT_EQ(GDIDrawRotatedBitmap(c.dc, src, 100, 100, 4, 2, 45, 255), 0);  // wholly outside
  }
  GDIDeleteBitmap(src);
}

}  // namespace
}  // namespace _zenmo_vi
