/*
 * Exercises the wrappers for bitmaps, pens, brushes, fonts and drawing contexts through their
 * return codes, the objects they hold and the pixels they draw. BmpFile builds an image in memory,
 * which goes either straight to the packed loader or through WriteTemp to the file loader.
 * Ownership runs through the tests: a wrapper deletes what it created but only lets go of what was
 * attached to it. Objects selected into a context must be swapped out again before their wrappers
 * are destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/VDrawObjects.h"
#include "testing/support/test_support.h"

namespace _zenmo_vi {
namespace {

// Widens byte by byte, which is right for ASCII paths only.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer borrows the string's buffer. A temporary argument lives until the end of the full
// expression, long enough for a call that uses the path at once.
const unsigned short* P(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

// A bitmap file: 14-byte file header, information header, bottom-up rows.
std::vector<uint8_t> BmpFile(int w, int h, int bpp, char second = 'M') {
  const int stride = GDIStride(w, bpp);
  BITMAPFILEHEADER fh{};
  // The first letter goes into the low byte: 'B' and 'M' give 0x4D42, which a little-endian
  // machine stores as "BM".
  fh.bfType = static_cast<uint16_t>('B' | (second << 8));
  // The pixels follow the 14-byte and 40-byte headers directly.
  fh.bfOffBits = 54;
  BITMAPINFOHEADER ih{};
  ih.biSize = 40;
  ih.biWidth = w;
  ih.biHeight = h;
  ih.biPlanes = 1;
  ih.biBitCount = static_cast<uint16_t>(bpp);
  std::vector<uint8_t> out(54 + static_cast<size_t>(stride) * h);
  std::memcpy(out.data(), &fh, 14);
  std::memcpy(out.data() + 14, &ih, 40);
  for (size_t i = 54; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = testsupport::FreshDir("bmp") + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty vector may have a null data pointer, so the write is skipped and a file of length
  // zero remains.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(CVBitmap, HoldsOneBitmap) {
  CVBitmap b;
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_EQ(b.GetBits(), nullptr);
  ASSERT_EQ(b.CreateCompatibleBitmap(CVSize(100, 50)), 1);
  // The size packs the width into the low 32 bits and the height into the high 32.
  EXPECT_EQ(b.GetSize() & 0xFFFFFFFFu, 100u);
  EXPECT_EQ(b.GetSize() >> 32, 50u);
  GDIBitmap* held = b.GetObject();
  uint32_t px[4] = {};
  // Calls that fail on a wrapper already holding a bitmap must leave that bitmap in place.
  EXPECT_EQ(b.CreateBitmapOnBits(2, 2, 0, 32, px), 0);
  EXPECT_EQ(b.LoadFromMemory("junk", 4), 0);
  EXPECT_EQ(b.GetObject(), held);
  EXPECT_EQ(b.Detach(), nullptr);  // owned: stays
  EXPECT_EQ(b.DeleteObject(), 1);
  EXPECT_EQ(b.GetObject(), nullptr);
}

TEST(CVBitmap, AttachedObjectsOutliveTheWrapper) {
  // The test itself owns this bitmap throughout and deletes it in the last line.
  GDIBitmap* raw = GDICreateBitmap(4, 4, 32, nullptr);
  {
    CVBitmap b;
    EXPECT_EQ(b.Attach(nullptr), 0);
    EXPECT_EQ(b.Attach(raw), 1);
    EXPECT_EQ(b.Attach(raw), 0);
    EXPECT_EQ(b.DeleteObject(), 0);  // not owned
  }
  EXPECT_EQ(raw->width, 4);  // still alive
  CVBitmap b;
  b.Attach(raw);
  EXPECT_EQ(b.Detach(), raw);
  EXPECT_EQ(b.GetObject(), nullptr);
  EXPECT_EQ(GDIDeleteBitmap(raw), 1);
}

TEST(CVBitmap, PackedAndFileImagesAreChecked) {
  auto bmp = BmpFile(3, 2, 32);
  CVBitmap a;
  // One byte short of the full pixel data is refused, and so are 10 bytes, which do not even cover
  // the file header. The failures leave the wrapper empty and ready for the good call.
  EXPECT_EQ(a.CreateFromPackedBitmap(bmp.data(), static_cast<unsigned>(bmp.size() - 1)), 0);
  EXPECT_EQ(a.CreateFromPackedBitmap(bmp.data(), 10), 0);
  ASSERT_EQ(a.CreateFromPackedBitmap(bmp.data(), static_cast<unsigned>(bmp.size())), 1);
  EXPECT_EQ(a.GetSize(), (uint64_t{2} << 32) | 3);
  // With the "BM" signature a 24-bit file is refused, with another signature it loads. The cut to
  // 30 bytes falls inside the information header.
  const struct { const char* what; std::vector<uint8_t> file; int ok; } cases[] = {
      {"32-bit BM", BmpFile(3, 2, 32), 1},
      {"24-bit BM", BmpFile(3, 2, 24), 0},
      {"24-bit other signature", BmpFile(3, 2, 24, 'A'), 1},
      {"truncated", [] { auto f = BmpFile(3, 2, 32); f.resize(f.size() - 4); return f; }(), 0},
      {"header only", [] { auto f = BmpFile(3, 2, 32); f.resize(30); return f; }(), 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    const auto path = U16(WriteTemp(c.file, "x.bmp"));
    CVBitmap b;
    EXPECT_EQ(b.LoadBitmapFile(P(path)), c.ok) << c.what;
  }
  CVBitmap missing;
  EXPECT_EQ(missing.LoadBitmapFile(P(U16("/nonexistent/file.bmp"))), 0);
  EXPECT_EQ(missing.LoadFromFile(P(U16("/nonexistent/file.png"))), 0);
}

TEST(CVDrawObjects, PenBrushFontAndContext) {
  CVPen pen;
  ASSERT_EQ(pen.CreatePen(0, 3, 0xFF0000FFu), 1);
  tagVLogPen log{};
  EXPECT_EQ(pen.GetLogPen(&log), 1);
  EXPECT_EQ(log.width, 3u);
  EXPECT_EQ(log.color, 0xFF0000FFu);
  const tagVLogPen desc{2, 1, 0xFF00FF00u};
  // Unlike the bitmap wrapper, a pen that already holds an object accepts another create call and
  // replaces it; the brush below does the same.
  ASSERT_EQ(pen.CreatePenIndirect(&desc), 1);
  EXPECT_EQ(pen.GetObject()->style, 2);
  EXPECT_EQ(pen.CreatePenIndirect(nullptr), 0);
  CVBrush brush;
  ASSERT_EQ(brush.CreateNullBrush(), 1);
  EXPECT_EQ(brush.GetObject()->style, 1);
  ASSERT_EQ(brush.CreateSolidBrush(0xFF123456u), 1);
  CVFont font;
  const unsigned short face[] = {'x', 0};
  ASSERT_EQ(font.CreateFont(0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face), 1);
  EXPECT_EQ(font.GetObject()->height, 12);
  EXPECT_EQ(font.CreateFont(1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face), 0);

  CVDC dc;
  EXPECT_EQ(dc.DeleteDC(), 1);  // empty
  ASSERT_EQ(dc.CreateDC(), 1);
  EXPECT_EQ(dc.CreateDC(), 0);
  CVBitmap target;
  target.CreateCompatibleBitmap(CVSize(20, 20));
  // Selecting returns the previous object, kept here so that it can be put back at the end.
  GDIBitmap* oldBitmap = dc.SelectBitmap(&target);
  GDIBrush* oldBrush = dc.SelectBrush(&brush);
  EXPECT_EQ(dc.SelectPen(nullptr), nullptr);
  EXPECT_EQ(dc.FillSolidRect(CVRect(0, 0, 2, 2), 0xFF0000FFu), 0xFF0000FFu);
  EXPECT_EQ(dc.GetBackColor(), 0xFFFFFFFFu);  // restored
  // Index 0 is the top left pixel, inside the filled 2 by 2 corner, so rows lie top-down in
  // memory.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(target.GetBits())[0], 0xFF0000FFu);
  EXPECT_EQ(dc.Rectangle(CVRect(5, 5, 15, 15), 255), 1);
  // Row 10, column 10 of a 20 pixel wide bitmap is index 210, well inside the rectangle and so
  // filled by the selected brush.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(target.GetBits())[10 * 20 + 10], 0xFF123456u);
  // The font was created but never selected into this context; text output then fails and the
  // extent is zero.
  EXPECT_EQ(dc.TextOut(0, 0, face, 1), 0);
  EXPECT_EQ(dc.GetTextExtent(face, 1), CVSize(0, 0));
  // Give the context its own objects back before the wrappers go.
  GDISelectBrush(dc.GetContext(), oldBrush);
  // The target is declared after the context and so destroyed before it; without this the context
  // would still refer to a deleted bitmap.
  GDISelectBitmap(dc.GetContext(), oldBitmap);
  // A context not owned is only forgotten.
  CVDC other;
  // Both wrappers now refer to one context, which the first still owns and must find intact when
  // it is destroyed.
  ASSERT_EQ(other.Attach(dc.GetContext()), 1);
  EXPECT_EQ(other.DeleteDC(), 0);
  EXPECT_FALSE(other.IsValid());
}

}  // namespace
}  // namespace _zenmo_vi
