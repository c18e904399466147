// Owner wrappers of the software drawing library's objects. Each holds one
// object and whether it owns it; an owned object is deleted with the
// wrapper.
#pragma once

#include <cstdint>

#include "mapkit/vi/com/gdi/GDI.h"

namespace _zenmo_vi {

// A declaration is enough, since the text methods below take it by reference and never look
// inside.
class CVString;

// GetLogPen fills this record and CreatePenIndirect reads it, so a pen's settings can be carried
// from one wrapper to another.
struct tagVLogPen {
  uint32_t style;
  uint32_t width;
  uint32_t color;
};

// Input of CVFont::CreateFontIndirect, which uses the height, width, quality and face name.
struct tagVLogFont {
  int32_t height;
  int32_t width;
  // CreateFontIndirect does not read this field or the orientation and weight after it.
  int32_t escapement;
  int32_t orientation;
  int32_t weight;
  uint16_t quality;  // low and high byte go to the font as two values
  // Handed to GDICreateFont as a bare pointer, without a length.
  unsigned short faceName[32];
};

// Either empty, owning a pen made by a Create method, or borrowing one given to Attach. Borrowed
// pens must outlive their use here, because the wrapper does not keep them alive.
class CVPen {
 public:
  CVPen() = default;
  virtual ~CVPen();
  // Two copies would hold the same pointer and both delete it.
  CVPen(const CVPen&) = delete;
  CVPen& operator=(const CVPen&) = delete;

  int Attach(GDIPen* pen);
  // Returns a borrowed pen and empties the wrapper; an owned pen is not handed over and the result
  // is null.
  GDIPen* Detach();
  // Returns 0 when the wrapper is empty or the pen is borrowed, otherwise the library's own
  // result.
  int DeleteObject();
  int CreatePen(int style, int width, uint32_t color);
  int CreateNullPen();
  int CreatePenIndirect(const tagVLogPen* desc);
  int GetLogPen(tagVLogPen* out) const;
  GDIPen* GetObject() const { return m_pObject; }

  // Public because CVDC::SelectPen reads it directly.
  GDIPen* m_pObject = nullptr;
  // Starts true because CreatePen does not set it: a pen created in a new wrapper is owned from
  // the start. Attach clears it and Detach sets it again.
  bool m_bOwns = true;
};

// Holds its brush under the same owned or borrowed rules as CVPen.
class CVBrush {
 public:
  CVBrush() = default;
  virtual ~CVBrush();
  CVBrush(const CVBrush&) = delete;
  CVBrush& operator=(const CVBrush&) = delete;

  int Attach(GDIBrush* brush);
  GDIBrush* Detach();
  int DeleteObject();
  int CreateSolidBrush(uint32_t color);
  int CreateNullBrush();
  GDIBrush* GetObject() const { return m_pObject; }

  GDIBrush* m_pObject = nullptr;
  bool m_bOwns = true;
};

// Follows the ownership rules of CVPen. Of its two creation methods, only CreateFontIndirect
// accepts a wrapper that already holds a font.
class CVFont {
 public:
  CVFont() = default;
  virtual ~CVFont();
  CVFont(const CVFont&) = delete;
  CVFont& operator=(const CVFont&) = delete;

  int Attach(GDIFont* font);
  GDIFont* Detach();
  int DeleteObject();
  int CreateFontIndirect(const tagVLogFont* desc);
  int CreateFont(int height, int width, int, int, int, int, int, int, int, int, int, int value1, int value2,
                 const unsigned short* faceName);
  GDIFont* GetObject() const { return m_pObject; }

  GDIFont* m_pObject = nullptr;
  bool m_bOwns = true;
};

// Creating and loading work only on an empty wrapper and return 0 otherwise. To reuse one, call
// DeleteObject for an owned bitmap or Detach for a borrowed one first.
class CVBitmap {
 public:
  CVBitmap() = default;
  virtual ~CVBitmap();
  CVBitmap(const CVBitmap&) = delete;
  CVBitmap& operator=(const CVBitmap&) = delete;

  int Attach(GDIBitmap* bitmap);
  GDIBitmap* Detach();
  int DeleteObject();
  int CreateBitmap(int width, int height, int unused, int bitsPerPixel, const void* pixels);
  int CreateBitmapOnBits(int width, int height, int unused, int bitsPerPixel, void* pixels);
  int CreateCompatibleBitmap(const CVSize& size);
  // An image laid out as a bitmap file (14-byte file header, information
  // header, pixels) of length bytes.
  int CreateFromPackedBitmap(const void* data, unsigned length);
  // Takes the DIB straight from the file and filters by signature and bit count; LoadFromFile
  // sends the whole file to the image decoder instead.
  int LoadBitmapFile(const unsigned short* path);
  int LoadFromFile(const unsigned short* path);
  int LoadFromMemory(const void* data, int length);
  // Width in the low and height in the high 32 bits; 0 when empty.
  uint64_t GetSize() const;
  // Hands out the bitmap's own pointer rather than a copy, or null when the wrapper is empty.
  // GetBitmapInfo works the same way.
  uint8_t* GetBits() const;
  const BITMAPINFO* GetBitmapInfo() const;
  GDIBitmap* GetObject() const { return m_pObject; }

  GDIBitmap* m_pObject = nullptr;
  bool m_bOwns = true;
};

// Drawing calls go to the held context, and their results are passed back unchanged. Nothing here
// checks for a missing context before calling the library, so use IsValid after CreateDC or
// Attach.
class CVDC {
 public:
  CVDC() = default;
  virtual ~CVDC();
  CVDC(const CVDC&) = delete;
  CVDC& operator=(const CVDC&) = delete;

  int Attach(GDIContext* dc);
  GDIContext* Detach();
  // Returns 1 when there is nothing to delete and 0 when a borrowed context was merely let go.
  int DeleteDC();
  int CreateDC();
  GDIContext* GetContext() const { return m_pObject; }
  bool IsValid() const { return m_pObject != nullptr; }

  // The select methods return the library's raw object, not a wrapper, and leave ownership of the
  // passed object where it was.
  GDIPen* SelectPen(CVPen* pen);
  GDIBrush* SelectBrush(CVBrush* brush);
  GDIFont* SelectFont(CVFont* font);
  GDIBitmap* SelectBitmap(CVBitmap* bitmap);
  GDIPen* GetPen() const { return GDIGetPen(m_pObject); }
  GDIBrush* GetBrush() const { return GDIGetBrush(m_pObject); }
  GDIFont* GetFont() const { return GDIGetFont(m_pObject); }
  GDIBitmap* GetBitmap() const { return GDIGetBitmap(m_pObject); }

  uint32_t SetBackColor(uint32_t color) { return GDISetBackColor(m_pObject, color); }
  uint32_t GetBackColor() const { return GDIGetBackColor(m_pObject); }
  uint32_t SetForeColor(uint32_t color) { return GDISetForeColor(m_pObject, color); }
  uint32_t GetForeColor() const { return GDIGetForeColor(m_pObject); }
  int32_t SetAttribute1(int32_t v) { return GDISetAttribute1(m_pObject, v); }
  int32_t SetAttribute2(int32_t v) { return GDISetAttribute2(m_pObject, v); }
  int32_t SetAttribute3(int32_t v) { return GDISetAttribute3(m_pObject, v); }
  int32_t GetAttribute3() const { return GDIGetAttribute3(m_pObject); }
  int32_t SetAttribute5(int32_t v) { return GDISetAttribute5(m_pObject, v); }

  CVPoint MoveTo(int x, int y) { return GDIMoveTo(m_pObject, x, y); }
  CVPoint MoveToPt(uint32_t packed) { return GDIMoveToPt(m_pObject, packed); }
  int LineTo(int x, int y) { return GDILineTo(m_pObject, x, y); }
  int LineToPt(uint32_t packed) { return GDILineToPt(m_pObject, packed); }
  int Polyline(const _VPoint* points, int count, int alpha) { return GDIPolyline(m_pObject, points, count, alpha); }
  int Polygon(const _VPoint* points, int count, int alpha) { return GDIPolygon(m_pObject, points, count, alpha); }
  // The second corner is used as a polygon vertex exactly as given.
  int Rectangle(const CVPoint& topLeft, const CVPoint& bottomRight, int alpha);
  int Rectangle(const CVPoint& topLeft, const CVSize& size, int alpha);
  int Rectangle(int x, int y, int width, int height, int alpha);
  int Rectangle(const CVRect& rect, int alpha);
  int Ellipse(int left, int top, int right, int bottom, int alpha) {
    return GDIEllipse(m_pObject, left, top, right, bottom, alpha);
  }
  int BitBlt(int x, int y, int width, int height, const GDIBitmap* src, int sx, int sy, uint32_t rop) {
    return GDIBitBlt(m_pObject, x, y, width, height, src, sx, sy, rop);
  }
  int BitBltDC(int x, int y, int width, int height, const CVDC* src, int sx, int sy, uint32_t rop) {
    // A null source wrapper becomes a null source context; the decision is then left to the
    // library.
    return GDIBitBltDC(m_pObject, x, y, width, height, src ? src->m_pObject : nullptr, sx, sy, rop);
  }
  int StretchBlt(const CVRect& dst, const GDIBitmap* src, const CVRect& srcRect, uint32_t rop);
  int StretchBltDC(const CVRect& dst, const CVDC* src, const CVRect& srcRect, uint32_t rop);
  int SetDIBitsToDevice(int x, int y, int width, int height, int sx, int sy, const void* pixels,
                        const BITMAPINFOHEADER* header, size_t length = kGDIUnknownLength) {
    return GDISetDIBitsToDevice(m_pObject, x, y, width, height, sx, sy, pixels, header, length);
  }
  // Draws on the given context, not the held one.
  int DrawBitmap(GDIContext* dc, int x, int y, const GDIBitmap* bitmap, int angle, int alpha) {
    return GDIDrawBitmap(dc, x, y, bitmap, angle, alpha);
  }
  uint32_t FillSolidRect(const CVRect& rect, uint32_t color);

  // The library has no text output or measuring.
  int TextOut(int, int, const unsigned short*, int) { return 0; }
  // The rectangle is left as it was, so it cannot be used to obtain a measured size.
  int DrawText(const unsigned short*, int, CVRect*, unsigned) { return 0; }
  int TextOut(int, int, const CVString&) { return 0; }
  int DrawText(const CVString&, CVRect*, unsigned) { return 0; }
  // The extent is 0 by 0 whatever the string, so a layout built on it gets no room for text.
  CVSize GetTextExtent(const unsigned short*, int) const { return CVSize(0, 0); }
  CVSize GetOutputTextExtent(const unsigned short*, int) const { return CVSize(0, 0); }
  CVSize GetTextExtent(const CVString&) const { return CVSize(0, 0); }
  CVSize GetOutputTextExtent(const CVString&) const { return CVSize(0, 0); }

  GDIContext* m_pObject = nullptr;
  // Can remain false on an empty wrapper after DeleteDC drops a borrowed context; CreateDC sets it
  // to true again.
  bool m_bOwns = true;
};

}  // namespace _zenmo_vi
