/*
 * Builds small PNG and JPEG images in memory, decodes them through the mapkit entry points and
 * checks sizes, pixels, alpha and failure behaviour. The length argument works both ways: it goes
 * in as the encoded byte count and, after a successful decode, comes back as the decoded byte
 * count, so the tests set it again before reusing it. Decoded buffers are handed back with
 * CVMem::Deallocate, bitmaps with GDIDeleteBitmap. Saving is tested for its failure cases and in a
 * round trip of decoding, drawing, saving and decoding again.
 */
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <zlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/VDrawObjects.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "platform/graphics/image.h"
#include "testing/support/test_support.h"

namespace _zenmo_vi {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so a test that compares two
// reads must first know that the file exists.
std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG bytes of straight RGBA pixels.
std::vector<unsigned char> Png(int w, int h, const std::vector<unsigned char>& rgba) {
  // WritePng writes to a path, so the bytes take a detour through a file. EXPECT is used because
  // the fatal ASSERT macros only compile in functions returning void.
  const std::string path = testsupport::FreshDir("png") + "/img.png";
  std::string error;
  EXPECT_TRUE(plat::graphics::WritePng(path, w, h, rgba.data(), &error)) << error;
  return ReadFile(path);
}

// Every sample has the same grey value and the quality is 100, so the decoded pixels stay within a
// small tolerance of it. libjpeg's standard error handler exits the process, so no return codes
// are checked here.
std::vector<unsigned char> Jpeg(int w, int h, unsigned char grey) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer and may replace it while it grows; pointer and size are final
  // only after jpeg_finish_compress. The bytes are therefore copied out after that call, and the
  // buffer is released with free.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults are chosen from in_color_space, so that must be set first; the quality comes
  // later because this call would reset it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 3, grey);
  while (c.next_scanline < c.image_height) {
    // One row buffer serves for the whole image; jpeg_write_scanlines advances next_scanline,
    // which ends the loop.
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<unsigned char> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// A w x h JPEG of one four-channel colour, stored as CMYK or YCCK; libjpeg
// writes an Adobe marker with these unless told not to.
std::vector<unsigned char> FourChannelJpeg(int w, int h, const unsigned char (&stored)[4], J_COLOR_SPACE space,
                                           bool adobeMarker) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  // This call sets write_Adobe_marker itself for CMYK and YCCK, so the caller's choice has to be
  // stored after it. For YCCK, libjpeg converts the CMYK rows while compressing, so the values in
  // stored mean the same for both colour spaces.
  jpeg_set_colorspace(&c, space);
  c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), stored, stored + 4);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<unsigned char> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

TEST(ImageDecoder, CmykAndYcckJpegsBecomeRgb) {
  // With the marker each channel is ink * black / 255: 200 * 200 / 255 gives 157, 100 gives 78 and
  // 50 gives 39. Without it both factors are inverted first: ink 127 and black 0 give 128 * 255 /
  // 255 = 128.
  const struct {
    const char* what;
    unsigned char stored[4];
    J_COLOR_SPACE space;
    bool adobe;
    unsigned char rgb[3];
  } cases[] = {
      // Under an Adobe marker the stored values are inverted: 255 is no ink.
      {"Adobe CMYK", {255, 128, 0, 255}, JCS_CMYK, true, {255, 128, 0}},
      {"Adobe CMYK with black", {255, 255, 255, 128}, JCS_CMYK, true, {128, 128, 128}},
      {"Adobe CMYK, every ink", {200, 100, 50, 200}, JCS_CMYK, true, {157, 78, 39}},
      {"plain CMYK", {0, 127, 255, 0}, JCS_CMYK, false, {255, 128, 0}},
      {"plain CMYK with black", {0, 0, 0, 127}, JCS_CMYK, false, {128, 128, 128}},
      {"YCCK", {200, 100, 50, 200}, JCS_YCCK, true, {157, 78, 39}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto jpg = FourChannelJpeg(5, 3, c.stored, c.space, c.adobe);
    int len = static_cast<int>(jpg.size()), w = 0, h = 0, bpp = 0;
    unsigned char* buf = DecodeJpegImage(jpg.data(), &len, &w, &h, &bpp);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(len, 5 * 3 * 4);
    // First, middle and last of the 15 pixels; the tolerance of 3 allows for JPEG loss and
    // rounding.
    for (int i : {0, 7, 14}) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(buf[4 * i + k], c.rgb[k], 3) << "pixel " << i << " channel " << k;
      EXPECT_EQ(buf[4 * i + 3], 255);
    }
    CVMem::Deallocate(buf);
    // The first decode left 60, the decoded size, in len; the encoded size must be put back before
    // the same data is decoded again.
    len = static_cast<int>(jpg.size());
    GDIBitmap* b = DecodeImageToGdiBitmap(jpg.data(), &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 5);
    GDIDeleteBitmap(b);
  }
}

// A 3 x 2 opaque image with distinct pixels.
std::vector<unsigned char> Opaque3x2() {
  // Pixel i is {40 * i, 200, 255 - 30 * i, 255}, from {0, 200, 255} to {200, 200, 105}, so no
  // value overflows a byte. Full alpha keeps the colours free of blending, which lets tests
  // compare them exactly.
  std::vector<unsigned char> px;
  for (int i = 0; i < 6; ++i) px.insert(px.end(), {static_cast<unsigned char>(40 * i), 200, static_cast<unsigned char>(255 - 30 * i), 255});
  return px;
}

TEST(ImageDecoder, OutputsAndArguments) {
  const auto png = Png(3, 2, Opaque3x2());
  int w = -1, h = -1, bpp = -1;
  // Without a length pointer the decode fails before anything is written, so w keeps its -1.
  EXPECT_EQ(DecodePngImage(png.data(), nullptr, &w, &h, &bpp), nullptr);
  EXPECT_EQ(w, -1);
  int len = static_cast<int>(png.size());
  unsigned char* buf = DecodePngImage(png.data(), &len, nullptr, &h, &bpp);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 24);
  EXPECT_EQ(h, -1);  // width pointer missing: neither is written
  EXPECT_EQ(bpp, 32);
  // Red of the second pixel, 40 * 1; the bytes run red, green, blue, alpha without padding between
  // pixels.
  EXPECT_EQ(buf[4], 40);
  EXPECT_EQ(buf[7], 255);
  CVMem::Deallocate(buf);
  // A JPEG through the PNG entry decodes as well.
  const auto jpg = Jpeg(4, 5, 128);
  len = static_cast<int>(jpg.size());
  buf = DecodePngImage(jpg.data(), &len, &w, &h, &bpp);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 5);
  EXPECT_EQ(len, 80);
  EXPECT_NEAR(buf[0], 128, 2);
  // JPEG carries no alpha, so the decoder fills in full opacity.
  EXPECT_EQ(buf[3], 255);
  CVMem::Deallocate(buf);
  int size = 0;
  len = static_cast<int>(jpg.size());
  // The extra output repeats the decoded byte count, 4 * 5 * 4 = 80.
  buf = DecodeImageWithSize(jpg.data(), &len, &w, &h, &bpp, &size);
  EXPECT_EQ(size, 80);
  CVMem::Deallocate(buf);
}

TEST(ImageDecoder, TransparencyBecomesTransparentWhite) {
  std::vector<unsigned char> px = {10, 20, 30, 0, 200, 100, 50, 128};
  const auto png = Png(2, 1, px);
  int len = static_cast<int>(png.size()), w = 0, h = 0, bpp = 0;
  unsigned char* buf = DecodePngImage(png.data(), &len, &w, &h, &bpp);
  ASSERT_NE(buf, nullptr);
  // A fully transparent pixel loses its own colour {10, 20, 30} and becomes white with alpha 0.
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{255, 255, 255, 0}));
  // Half alpha: premultiplied colour plus the white behind it.
  EXPECT_NEAR(buf[4], 200 * 128 / 255 + 127, 1);
  // The alpha survives although white is already mixed into the colour: red 200 becomes 100 + 127
  // = 227, yet alpha stays 128.
  EXPECT_EQ(buf[7], 128);
  CVMem::Deallocate(buf);
}

TEST(ImageDecoder, BadDataLeavesOutputsAlone) {
  const auto png = Png(3, 2, Opaque3x2());
  // No bytes, a cut signature, half a PNG, a JPEG that stops inside its first segment, and bytes
  // of neither format.
  const std::vector<std::vector<unsigned char>> bad = {
      {}, {0x89, 'P', 'N', 'G'}, std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2),
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, std::vector<unsigned char>(100, 0xAB)};
  for (const auto& data : bad) {
    int len = static_cast<int>(data.size()), w = -7, h = -7, bpp = -7;
    // data() of an empty vector may be null, so a valid pointer is passed with length 0 to test
    // the length alone.
    const unsigned char* p = data.empty() ? png.data() : data.data();
    if (data.empty()) len = 0;
    EXPECT_EQ(DecodePngImage(p, &len, &w, &h, &bpp), nullptr);
    EXPECT_EQ(DecodeJpegImage(p, &len, &w, &h, &bpp), nullptr);
    // A failed decode leaves len as it was, which is why the three calls can share it without a
    // reset.
    EXPECT_EQ(len, static_cast<int>(data.size()));
    EXPECT_EQ(w, -7);
    EXPECT_EQ(DecodeImageToGdiBitmap(p, &len), nullptr);
  }
}

// The image with the size in its header (JPEG frame or PNG IHDR) replaced;
// the PNG chunk's CRC is made to match.
std::vector<unsigned char> WithClaimedSize(std::vector<unsigned char> img, uint32_t w, uint32_t h) {
  if (img[0] == 0xFF) {
    // Searches the bytes after the start marker for the first FF C0, the baseline frame header.
    // Behind it come two length bytes and one precision byte, then the height and the width, so
    // the height sits at i + 5 and the width at i + 7, high byte first. 16000 is stored as 3E 80.
    for (size_t i = 2; i + 9 < img.size(); ++i) {
      if (img[i] == 0xFF && img[i + 1] == 0xC0) {
        img[i + 5] = static_cast<unsigned char>(h >> 8), img[i + 6] = static_cast<unsigned char>(h);
        img[i + 7] = static_cast<unsigned char>(w >> 8), img[i + 8] = static_cast<unsigned char>(w);
        return img;
      }
    }
    ADD_FAILURE() << "no frame header";
    return img;
  }
  const unsigned char size[8] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                 static_cast<unsigned char>(w >> 8),  static_cast<unsigned char>(w),
                                 static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
                                 static_cast<unsigned char>(h >> 8),  static_cast<unsigned char>(h)};
  std::copy(size, size + 8, img.begin() + 16);  // IHDR data starts after signature, length and type
  // The CRC covers the chunk type and its 13 data bytes, 17 in all from offset 12, but not the
  // length field; it is stored right behind them at 29, high byte first. With a stale CRC the
  // image could be refused for that reason and not for its size.
  const uLong crc = crc32(0, img.data() + 12, 17);
  for (int k = 0; k < 4; ++k) img[29 + k] = static_cast<unsigned char>(crc >> (24 - 8 * k));
  return img;
}

// A few bytes that claim a huge image are refused without decoding (or
// allocating) the claimed size; data that stops before the last row is
// refused rather than filled in.
TEST(ImageDecoder, ClaimsBeyondTheDataAreRefused) {
  const auto jpg = Jpeg(16, 16, 90);
  const auto png = Png(3, 2, Opaque3x2());
  const struct {
    const char* what;
    std::vector<unsigned char> data;
    bool decodes;
  } cases[] = {
      {"whole JPEG", jpg, true},
      {"JPEG without its end marker", std::vector<unsigned char>(jpg.begin(), jpg.end() - 2), true},
      {"JPEG claiming more rows than its scan", WithClaimedSize(jpg, 16, 64), false},
      {"JPEG claiming 16000 x 16000", WithClaimedSize(jpg, 16000, 16000), false},
      {"whole PNG", png, true},
      {"PNG claiming 16384 x 16384", WithClaimedSize(png, 16384, 16384), false},
  };
  for (const auto& c : cases) {
    plat::graphics::Image image;
    // Both the platform decoder and the bitmap path on top must give the same verdict for each
    // case.
    EXPECT_EQ(plat::graphics::DecodeImage(c.data.data(), c.data.size(), &image), c.decodes) << c.what;
    int len = static_cast<int>(c.data.size());
    GDIBitmap* b = DecodeImageToGdiBitmap(c.data.data(), &len);
    EXPECT_EQ(b != nullptr, c.decodes) << c.what;
    if (b) GDIDeleteBitmap(b);
  }
}

TEST(ImageDecoder, BitmapAlphaPlaneComesFromThePixels) {
  std::vector<unsigned char> px = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 77};
  const auto png = Png(3, 1, px);
  int len = static_cast<int>(png.size());
  GDIBitmap* b = DecodeImageToGdiBitmap(png.data(), &len);
  ASSERT_NE(b, nullptr);
  // Three pixels of four bytes; the separate alpha plane, one byte per pixel, is not counted.
  EXPECT_EQ(len, 12);
  ASSERT_NE(b->alpha, nullptr);
  EXPECT_EQ(b->alpha[0], 255);
  EXPECT_EQ(b->alpha[1], 0);
  EXPECT_EQ(b->alpha[2], 77);
  GDIDeleteBitmap(b);
}

TEST(ImageDecoder, DecodedImageRecord) {
  tagDecodedImage empty;
  int len = 5;
  // A record without pixels also resets the caller's length, here from 5 to 0.
  EXPECT_EQ(empty.GetPixels(&len), nullptr);
  EXPECT_EQ(len, 0);
  const auto jpg = Jpeg(2, 3, 40);
  int dl = static_cast<int>(jpg.size()), w = 0, h = 0, bpp = 0;
  // The last argument selects the decoder: 1 and 2 both read this JPEG into 2 * 3 * 4 = 24 bytes,
  // while 3 leaves the record without pixels.
  tagDecodedImage one(jpg.data(), &dl, &w, &h, &bpp, 1);
  EXPECT_EQ(one.length, 24);
  dl = static_cast<int>(jpg.size());
  tagDecodedImage two(jpg.data(), &dl, &w, &h, &bpp, 2);
  EXPECT_EQ(two.length, 24);
  dl = static_cast<int>(jpg.size());
  tagDecodedImage other(jpg.data(), &dl, &w, &h, &bpp, 3);
  EXPECT_EQ(other.pixels, nullptr);
}

TEST(ImageDecoder, SaveReportsFailures) {
  const std::string dir = testsupport::FreshDir("save");
  std::vector<unsigned char> buf(2 * 2 * 4, 255);
  // The result is 1 for success and 0 for failure. A depth of 24 is refused, and the stat below
  // checks that no file was left behind.
  EXPECT_EQ(SaveBitmapAsPng(buf.data(), 2, 2, 24, CVString((dir + "/a.png").c_str())), 0);
  struct stat st;
  EXPECT_NE(stat((dir + "/a.png").c_str(), &st), 0);
  EXPECT_EQ(SaveBitmapAsPng(buf.data(), 2, 2, 32, CVString((dir + "/missing/b.png").c_str())), 0);
  // A directory in the way: the rename fails, and is reported.
  ASSERT_EQ(mkdir((dir + "/c.png").c_str(), 0700), 0);
  EXPECT_EQ(SaveBitmapAsPng(buf.data(), 2, 2, 32, CVString((dir + "/c.png").c_str())), 0);
  // An earlier file survives a failed write untouched.
  ASSERT_EQ(SaveBitmapAsPng(buf.data(), 2, 2, 32, CVString((dir + "/d.png").c_str())), 1);
  const auto before = ReadFile(dir + "/d.png");
  // A width of 0 is refused, and the good file already at that path must keep its bytes.
  EXPECT_EQ(SaveBitmapAsPng(buf.data(), 0, 2, 32, CVString((dir + "/d.png").c_str())), 0);
  EXPECT_EQ(ReadFile(dir + "/d.png"), before);
}

TEST(ImageDecoder, DecodeDrawSaveDecodeKeepsPixels) {
  const auto original = Opaque3x2();
  const auto png = Png(3, 2, original);
  CVBitmap bitmap;
  ASSERT_EQ(bitmap.LoadFromMemory(png.data(), static_cast<int>(png.size())), 1);
  // The size is packed with the height in the upper 32 bits and the width in the lower.
  EXPECT_EQ(bitmap.GetSize(), (uint64_t{2} << 32) | 3);
  CVDC dc;
  ASSERT_EQ(dc.CreateDC(), 1);
  CVBitmap target;
  ASSERT_EQ(target.CreateCompatibleBitmap(CVSize(5, 4)), 1);
  GDIBitmap* previous = dc.SelectBitmap(&target);
  EXPECT_EQ(dc.BitBlt(1, 1, 3, 2, bitmap.GetObject(), 0, 0, SRCCOPY), 1);
  // Save the target's rows 1-2, columns 1-3 as their own image.
  std::vector<unsigned char> crop;
  // A target row is 5 * 4 = 20 bytes, so the pixel drawn at (1, 1) starts at byte 24.
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 3; ++x)
      for (int c = 0; c < 4; ++c) crop.push_back(target.GetBits()[y * 20 + x * 4 + c]);
  const std::string path = testsupport::FreshDir("roundtrip") + "/out.png";
  ASSERT_EQ(SaveBitmapAsPng(crop.data(), 3, 2, 32, CVString(path.c_str())), 1);
  const auto saved = ReadFile(path);
  int len = static_cast<int>(saved.size()), w = 0, h = 0, bpp = 0;
  unsigned char* again = DecodePngImage(saved.data(), &len, &w, &h, &bpp);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(again, again + 24), original);
  CVMem::Deallocate(again);
  // target is declared after dc and so is destroyed first; selecting the previous bitmap back
  // keeps the context from still holding it then.
  GDISelectBitmap(dc.GetContext(), previous);  // the target goes with its wrapper
}

}  // namespace
}  // namespace _zenmo_vi
