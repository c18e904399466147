/*
 * Moves drawing objects in and out of their wrappers and passes drawing work on to the GDI
 * functions. Small templates shared by the wrapper types act on two pieces of state, the held
 * pointer and the ownership flag: a borrowed object can be detached but is not deleted, an owned
 * one is deleted but cannot be detached. Bitmaps come from raw pixels, DIB data or the image
 * decoder, and those paths all end in Hold, which stores only a successful result. The device
 * context takes the raw objects out of the other wrappers and turns rectangles into polygon
 * corners or into origin and extent.
 */
#include "mapkit/vi/com/gdi/VDrawObjects.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_vi {
namespace {

// Borrows an object: the false flag keeps DeleteHeld and ReleaseOnDestroy from freeing it. A null
// object or an occupied slot is refused, so a held object is not overwritten.
template <class T>
int AttachTo(T*& slot, bool& owns, T* object) {
  if (!object || slot) return 0;
  slot = object;
  owns = false;
  return 1;
}

// Gives back only what AttachTo borrowed. An owned object yields null and stays in the slot. The
// flag returns to true because some Create methods store their object without setting it.
template <class T>
T* DetachFrom(T*& slot, bool& owns) {
  if (!slot || owns) return nullptr;
  T* object = slot;
  slot = nullptr;
  owns = true;
  return object;
}

// A borrowed object gives 0 and stays in the slot. An owned one leaves the slot whatever del
// reports, so the wrapper is then empty even if del returns 0.
template <class T>
int DeleteHeld(T*& slot, bool owns, int (*del)(T*)) {
  if (!slot || !owns) return 0;
  const int freed = del(slot);
  slot = nullptr;
  return freed;
}

template <class T>
void ReleaseOnDestroy(T*& slot, bool owns, int (*del)(T*)) {
  if (slot && owns) del(slot);
  slot = nullptr;
}

// Whole file contents; false when the file cannot be opened or read whole.
bool ReadWholeFile(const unsigned short* path, std::vector<uint8_t>* out) {
  if (!path) return false;
  int units = 0;
  while (path[units]) ++units;
  // The first call, with no buffer, only asks for the byte count. The terminator is not part of
  // units, and an empty path ends here with 0 bytes.
  const int bytes = CVCMMap::UnicodeToUtf8(path, units, nullptr, 0);
  if (bytes <= 0) return false;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  if (CVCMMap::UnicodeToUtf8(path, units, utf8.data(), bytes) != bytes) return false;
  FILE* f = std::fopen(utf8.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? std::ftell(f) : -1;
  // The upper limit keeps the size within a 32-bit int, which LoadFromFile relies on when it casts
  // the size. The position must return to the start before reading.
  ok = ok && length >= 0 && length <= 0x7FFFFFFF && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(length));
    // An empty file counts as a success with an empty vector, so callers check the size
    // themselves.
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

}  // namespace

// --- CVPen ------------------------------------------------------------------

CVPen::~CVPen() { ReleaseOnDestroy(m_pObject, m_bOwns, GDIDeletePen); }
int CVPen::Attach(GDIPen* pen) { return AttachTo(m_pObject, m_bOwns, pen); }
GDIPen* CVPen::Detach() { return DetachFrom(m_pObject, m_bOwns); }
int CVPen::DeleteObject() { return DeleteHeld(m_pObject, m_bOwns, GDIDeletePen); }

int CVPen::CreatePen(int style, int width, uint32_t color) {
  if (m_pObject) {
    GDIDeletePen(m_pObject);
    m_pObject = nullptr;
  }
  // GDICreatePen takes width, color, style, a different order from this method's own parameters.
  m_pObject = GDICreatePen(width, color, style);
  return m_pObject ? 1 : 0;
}

int CVPen::CreateNullPen() { return CreatePen(5, 1, 0); }

int CVPen::CreatePenIndirect(const tagVLogPen* desc) {
  if (!desc) return 0;
  return CreatePen(static_cast<int>(desc->style), static_cast<int>(desc->width), desc->color);
}

// On failure the record is left untouched, so check the result before reading it.
int CVPen::GetLogPen(tagVLogPen* out) const {
  if (!m_pObject || !out) return 0;
  out->style = m_pObject->style;
  out->width = m_pObject->width;
  out->color = m_pObject->color;
  return 1;
}

// --- CVBrush ----------------------------------------------------------------

CVBrush::~CVBrush() { ReleaseOnDestroy(m_pObject, m_bOwns, GDIDeleteBrush); }
int CVBrush::Attach(GDIBrush* brush) { return AttachTo(m_pObject, m_bOwns, brush); }
GDIBrush* CVBrush::Detach() { return DetachFrom(m_pObject, m_bOwns); }
int CVBrush::DeleteObject() { return DeleteHeld(m_pObject, m_bOwns, GDIDeleteBrush); }

int CVBrush::CreateSolidBrush(uint32_t color) {
  if (m_pObject) {
    GDIDeleteBrush(m_pObject);
    m_pObject = nullptr;
  }
  m_pObject = GDICreateBrush(color, 0);
  return m_pObject ? 1 : 0;
}

int CVBrush::CreateNullBrush() {
  if (m_pObject) {
    GDIDeleteBrush(m_pObject);
    m_pObject = nullptr;
  }
  // The second argument tells the two kinds apart: 1 here, 0 in CreateSolidBrush.
  m_pObject = GDICreateBrush(0, 1);
  return m_pObject ? 1 : 0;
}

// --- CVFont -----------------------------------------------------------------

CVFont::~CVFont() { ReleaseOnDestroy(m_pObject, m_bOwns, GDIDeleteFont); }
int CVFont::Attach(GDIFont* font) { return AttachTo(m_pObject, m_bOwns, font); }
GDIFont* CVFont::Detach() { return DetachFrom(m_pObject, m_bOwns); }
int CVFont::DeleteObject() { return DeleteHeld(m_pObject, m_bOwns, GDIDeleteFont); }

int CVFont::CreateFontIndirect(const tagVLogFont* desc) {
  if (!desc) return 0;
  if (m_pObject) {
    GDIDeleteFont(m_pObject);
    m_pObject = nullptr;
  }
  // The 16-bit quality is split into two values from 0 to 255: 0x0204 is passed as 4, then 2.
  // CreateFont receives the same two values as separate arguments.
  m_pObject = GDICreateFont(desc->height, desc->width, desc->quality & 0xFF, desc->quality >> 8, desc->faceName);
  return m_pObject ? 1 : 0;
}

// Refuses to replace a held font, unlike CreateFontIndirect. The unnamed parameters are accepted
// and ignored.
int CVFont::CreateFont(int height, int width, int, int, int, int, int, int, int, int, int, int value1, int value2,
                       const unsigned short* faceName) {
  if (m_pObject) return 0;
  m_pObject = GDICreateFont(height, width, value1, value2, faceName);
  return m_pObject ? 1 : 0;
}

// --- CVBitmap ---------------------------------------------------------------

CVBitmap::~CVBitmap() { ReleaseOnDestroy(m_pObject, m_bOwns, GDIDeleteBitmap); }
int CVBitmap::Attach(GDIBitmap* bitmap) { return AttachTo(m_pObject, m_bOwns, bitmap); }
GDIBitmap* CVBitmap::Detach() { return DetachFrom(m_pObject, m_bOwns); }
int CVBitmap::DeleteObject() { return DeleteHeld(m_pObject, m_bOwns, GDIDeleteBitmap); }

namespace {

// Callers must check that the slot is empty first, because it is overwritten without a delete. A
// null result changes nothing, so another create or load can be tried.
int Hold(GDIBitmap*& slot, bool& owns, GDIBitmap* made) {
  if (!made) return 0;
  slot = made;
  owns = true;
  return 1;
}

}  // namespace

int CVBitmap::CreateBitmap(int width, int height, int, int bitsPerPixel, const void* pixels) {
  if (m_pObject) return 0;
  return Hold(m_pObject, m_bOwns, GDICreateBitmap(width, height, bitsPerPixel, pixels));
}

int CVBitmap::CreateBitmapOnBits(int width, int height, int, int bitsPerPixel, void* pixels) {
  if (m_pObject) return 0;
  return Hold(m_pObject, m_bOwns, GDICreateBitmapOnBits(width, height, bitsPerPixel, pixels));
}

int CVBitmap::CreateCompatibleBitmap(const CVSize& size) {
  if (m_pObject) return 0;
  // The format is fixed at 32 bits per pixel and no initial pixels are given; no device context is
  // consulted.
  return Hold(m_pObject, m_bOwns, GDICreateBitmap(size.cx, size.cy, 32, nullptr));
}

int CVBitmap::CreateFromPackedBitmap(const void* data, unsigned length) {
  // The length check also keeps the unsigned subtraction below from wrapping. With 54 bytes, 40
  // remain for the DIB; the skipped file header is not inspected.
  if (m_pObject || !data || length < sizeof(BITMAPFILEHEADER)) return 0;
  return Hold(m_pObject, m_bOwns,
              GDICreateBitmapFromDIB(static_cast<const uint8_t*>(data) + sizeof(BITMAPFILEHEADER),
                                     length - static_cast<unsigned>(sizeof(BITMAPFILEHEADER))));
}

int CVBitmap::LoadBitmapFile(const unsigned short* path) {
  if (m_pObject) return 0;
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file)) return 0;
  // Both headers must be present before the bit count is read from inside the second one.
  if (file.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) return 0;
  const uint8_t* dib = file.data() + sizeof(BITMAPFILEHEADER);
  const unsigned dibLength = static_cast<unsigned>(file.size() - sizeof(BITMAPFILEHEADER));
  uint16_t bitCount;
  // Copied as bytes because dib starts 14 bytes into the buffer, where a BITMAPINFOHEADER would
  // not be aligned.
  std::memcpy(&bitCount, dib + offsetof(BITMAPINFOHEADER, biBitCount), 2);
  // The signature decides which depths are accepted: BE needs a bit count of at least 256, BM
  // exactly 32, so a 24-bit BM file returns 0. Other signatures pass with any bit count.
  if (file[0] == 'B' && file[1] == 'E' && bitCount <= 255) return 0;
  if (file[0] == 'B' && file[1] == 'M' && bitCount != 32) return 0;
  return Hold(m_pObject, m_bOwns, GDICreateBitmapFromDIB(dib, dibLength));
}

int CVBitmap::LoadFromFile(const unsigned short* path) {
  if (m_pObject) return 0;
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file) || file.empty()) return 0;
  int length = static_cast<int>(file.size());
  return Hold(m_pObject, m_bOwns, DecodeImageToGdiBitmap(file.data(), &length));
}

int CVBitmap::LoadFromMemory(const void* data, int length) {
  if (m_pObject || !data || length <= 0) return 0;
  // The decoder takes the length by address, so it gets a local variable.
  int len = length;
  return Hold(m_pObject, m_bOwns, DecodeImageToGdiBitmap(static_cast<const unsigned char*>(data), &len));
}

uint64_t CVBitmap::GetSize() const {
  BITMAPINFO info;
  if (!m_pObject || !GDIGetBitmapInfo(m_pObject, &info)) return 0;
  // Casting to uint32_t first stops a negative width from sign-extending into the height half. A
  // 256 by 128 bitmap gives 0x0000008000000100.
  return static_cast<uint64_t>(static_cast<uint32_t>(info.bmiHeader.biWidth)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(info.bmiHeader.biHeight)) << 32);
}

uint8_t* CVBitmap::GetBits() const { return m_pObject ? m_pObject->bits : nullptr; }
const BITMAPINFO* CVBitmap::GetBitmapInfo() const { return m_pObject ? m_pObject->info : nullptr; }

// --- CVDC ---------------------------------------------------------------------

CVDC::~CVDC() { ReleaseOnDestroy(m_pObject, m_bOwns, GDIDeleteDC); }
int CVDC::Attach(GDIContext* dc) { return AttachTo(m_pObject, m_bOwns, dc); }
GDIContext* CVDC::Detach() { return DetachFrom(m_pObject, m_bOwns); }

// Differs from DeleteHeld in two ways: an empty wrapper reports 1, and a borrowed context is
// dropped from the wrapper, though not deleted, with result 0.
int CVDC::DeleteDC() {
  if (!m_pObject) return 1;
  if (!m_bOwns) {
    m_pObject = nullptr;
    return 0;
  }
  const int result = GDIDeleteDC(m_pObject);
  m_pObject = nullptr;
  return result;
}

int CVDC::CreateDC() {
  if (m_pObject) return 0;
  m_pObject = GDICreateDC();
  // Needed because DeleteDC leaves the flag false after dropping a borrowed context; without this
  // the new context would not be freed.
  m_bOwns = true;
  return m_pObject ? 1 : 0;
}

// A null wrapper leaves the context alone, while an empty one passes a null pen on. The wrapper
// keeps its pen and its ownership flag, so it still deletes the pen later.
GDIPen* CVDC::SelectPen(CVPen* pen) { return pen ? GDISelectPen(m_pObject, pen->m_pObject) : nullptr; }
GDIBrush* CVDC::SelectBrush(CVBrush* brush) { return brush ? GDISelectBrush(m_pObject, brush->m_pObject) : nullptr; }
GDIFont* CVDC::SelectFont(CVFont* font) { return font ? GDISelectFont(m_pObject, font->m_pObject) : nullptr; }
GDIBitmap* CVDC::SelectBitmap(CVBitmap* bitmap) {
  return bitmap ? GDISelectBitmap(m_pObject, bitmap->m_pObject) : nullptr;
}

int CVDC::Rectangle(const CVPoint& a, const CVPoint& b, int alpha) {
  // Walks around the rectangle from a, so (10,20) and (40,60) give (10,20), (40,20), (40,60),
  // (10,60). The other overloads all end up here.
  const _VPoint corners[4] = {{a.x, a.y}, {b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
  return GDIPolygon(m_pObject, corners, 4, alpha);
}

int CVDC::Rectangle(const CVPoint& topLeft, const CVSize& size, int alpha) {
  // The far corner is origin plus size, with nothing subtracted: (10,20) with size 30 by 40
  // reaches (40,60).
  return Rectangle(topLeft, CVPoint(VAdd32(topLeft.x, size.cx), VAdd32(topLeft.y, size.cy)), alpha);
}

int CVDC::Rectangle(int x, int y, int width, int height, int alpha) {
  return Rectangle(CVPoint(x, y), CVSize(width, height), alpha);
}

int CVDC::Rectangle(const CVRect& rect, int alpha) {
  return Rectangle(CVPoint(rect.left, rect.top), CVPoint(rect.right, rect.bottom), alpha);
}

int CVDC::StretchBlt(const CVRect& dst, const GDIBitmap* src, const CVRect& s, uint32_t rop) {
  // Edges become origin and extent: left 10, top 20, right 110, bottom 70 is passed as 10, 20,
  // 100, 50. A reversed rectangle gives negative extents.
  return GDIStretchBlt(m_pObject, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, src, s.left, s.top,
                       s.right - s.left, s.bottom - s.top, rop);
}

int CVDC::StretchBltDC(const CVRect& dst, const CVDC* src, const CVRect& s, uint32_t rop) {
  return GDIStretchBltDC(m_pObject, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top,
                         src ? src->m_pObject : nullptr, s.left, s.top, s.right - s.left, s.bottom - s.top, rop);
}

uint32_t CVDC::FillSolidRect(const CVRect& rect, uint32_t color) {
  // The fill changes the context's back color, so the earlier value is kept and put back after the
  // fill.
  const uint32_t previous = GDISetBackColor(m_pObject, color);
  GDIFillRect(m_pObject, rect.left, rect.top, rect.right, rect.bottom, color);
  // The result comes from this restoring call, not from GDIFillRect, so it does not tell whether
  // the fill worked.
  return GDISetBackColor(m_pObject, previous);
}

}  // namespace _zenmo_vi
