// Drawing context, pens, brushes and fonts of the software drawing library.
#include <algorithm>
#include <cstring>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/GDIInternal.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {

namespace {

// Creates, sets up and frees drawing contexts and the pens, brushes and fonts selected in them. A
// context starts with default objects, and a later selection swaps an object in and hands the old
// one back. Ownership rests on useCount: creation sets 1, a selection adds 1 and deselection takes
// it away. The delete functions refuse an object above 1, so it has to be swapped out of its
// context first, while GDIDeleteDC frees what only that context still holds.
const unsigned short kDefaultFace[] = {'M', 'S', 'Y', 'H', '.', 'T', 'T', 'F', 0};

// No constructor runs, so T must be a plain struct for which all-zero bytes are a valid start.
// Fields not set later, such as a new context's origin, stay 0.
template <class T>
T* NewObject() {
  auto* p = static_cast<T*>(CVMem::Allocate(sizeof(T), __FILE__, __LINE__));
  if (p) std::memset(p, 0, sizeof(T));
  return p;
}

// Frees an object selected in a context that is going away when only this
// context holds it.
template <class T>
void ReleaseSelected(T* object) {
  // A count of 2 is 1 from creation plus 1 from this context; at 3 another selection is alive and
  // the object stays. An object the caller made and left selected is freed here too, so its
  // pointer is dead after GDIDeleteDC.
  if (object && object->useCount <= 2) CVMem::Deallocate(object);
}

// Selecting the object already in the slot leaves its count unchanged, +1 then -1. The previous
// object is not freed: its count drops, typically from 2 to 1, and the caller may then delete it.
template <class T>
T* Select(T*& slot, T* object) {
  T* previous = slot;
  ++object->useCount;
  if (previous) --previous->useCount;
  slot = object;
  return previous;
}

GDIContext* NewContext(uint32_t fore, uint32_t back, int a1, int a2, int a3, GDIPen* pen, GDIBrush* brush) {
  auto* dc = NewObject<GDIContext>();
  GDIFont* font = GDICreateFont(16, 16, 0, 0, kDefaultFace);
  GDIBitmap* bitmap = GDICreateBitmap(1, 1, 32, nullptr);
  // The callers create pen and brush in the argument list without checking them, so a null one is
  // caught here. If one of the five is missing, the others are freed; pen, brush and font still
  // have count 1, so their delete functions accept them.
  if (!dc || !pen || !brush || !font || !bitmap) {
    CVMem::Deallocate(dc);
    GDIDeletePen(pen);
    GDIDeleteBrush(brush);
    GDIDeleteFont(font);
    GDIDeleteBitmap(bitmap);
    return nullptr;
  }
  dc->foreColor = fore;
  dc->backColor = back;
  dc->attribute1 = a1;
  dc->attribute2 = a2;
  dc->attribute3 = a3;
  dc->attribute4 = 1;
  dc->attribute5 = 1;
  // The context holds its defaults as if they had been selected.
  pen->useCount = brush->useCount = font->useCount = 2;
  bitmap->useCount = 2;
  dc->pen = pen;
  dc->brush = brush;
  dc->font = font;
  dc->bitmap = bitmap;
  dc->clipRight = bitmap->width;
  dc->clipBottom = bitmap->height;
  return dc;
}

}  // namespace

GDIContext* GDICreateDC() {
  return NewContext(0xFF000000u, 0xFFFFFFFFu, 0, 2, 2, GDICreatePen(1, 0xFF000000u, 0),
                    GDICreateBrush(0xFFFFFFFFu, 0));
}

// Only the colours and attributes 1 to 3 come from dc. Pen and brush are new ones in its fore and
// back colour, not copies of the selected ones, and origin, clip and bitmap start at their
// defaults.
GDIContext* GDICreateCompatibleDC(const GDIContext* dc) {
  if (!dc) return nullptr;
  return NewContext(dc->foreColor, dc->backColor, dc->attribute1, dc->attribute2, dc->attribute3,
                    GDICreatePen(1, dc->foreColor, 0), GDICreateBrush(dc->backColor, 0));
}

int GDIDeleteDC(GDIContext* dc) {
  if (!dc) return 0;
  ReleaseSelected(dc->pen);
  ReleaseSelected(dc->brush);
  ReleaseSelected(dc->font);
  ReleaseSelected(dc->bitmap);
  CVMem::Deallocate(dc);
  return 1;
}

uint32_t GDISetOrigin(GDIContext* dc, int x, int y) {
  if (!dc) return 0;
  const uint32_t previous = GDIPackPoint(dc->originX, dc->originY);
  dc->originX = x;
  dc->originY = y;
  return previous;
}

uint32_t GDIOffsetOrigin(GDIContext* dc, int dx, int dy) {
  if (!dc) return 0;
  const uint32_t previous = GDIPackPoint(dc->originX, dc->originY);
  dc->originX = VAdd32(dc->originX, dx);
  dc->originY = VAdd32(dc->originY, dy);
  return previous;
}

uint32_t GDIGetCurrentPosition(const GDIContext* dc) {
  if (!dc) return GDIPackPoint(-1, -1);
  return GDIPackPoint(dc->curX, dc->curY);
}

uint32_t GDISetForeColor(GDIContext* dc, uint32_t color) {
  if (!dc) return 0xFFFFFFFFu;
  std::swap(dc->foreColor, color);
  return color;
}

uint32_t GDISetBackColor(GDIContext* dc, uint32_t color) {
  if (!dc) return 0xFFFFFFFFu;
  std::swap(dc->backColor, color);
  return color;
}

uint32_t GDIGetForeColor(const GDIContext* dc) { return dc ? dc->foreColor : 0xFFFFFFFFu; }
uint32_t GDIGetBackColor(const GDIContext* dc) { return dc ? dc->backColor : 0xFFFFFFFFu; }

int32_t GDISetAttribute1(GDIContext* dc, int32_t value) {
  // Negative values are refused and the old one stays. The negative result 0x80000000 cannot be
  // mistaken for a value stored here earlier.
  if (!dc || value < 0) return static_cast<int32_t>(0x80000000u);
  std::swap(dc->attribute1, value);
  return value;
}

int32_t GDISetAttribute2(GDIContext* dc, int32_t value) {
  if (!dc || value < 0) return static_cast<int32_t>(0x80000000u);
  std::swap(dc->attribute2, value);
  return value;
}

int32_t GDISetAttribute3(GDIContext* dc, int32_t value) {
  if (!dc) return 0;
  std::swap(dc->attribute3, value);
  return value;
}

int32_t GDIGetAttribute3(const GDIContext* dc) { return dc ? dc->attribute3 : 0; }

int32_t GDISetAttribute4(GDIContext* dc, int32_t value) {
  if (!dc) return -1;
  std::swap(dc->attribute4, value);
  return value;
}

int32_t GDISetAttribute5(GDIContext* dc, int32_t value) {
  if (!dc) return -1;
  std::swap(dc->attribute5, value);
  return value;
}

GDIPen* GDIGetPen(const GDIContext* dc) { return dc ? dc->pen : nullptr; }
GDIBrush* GDIGetBrush(const GDIContext* dc) { return dc ? dc->brush : nullptr; }
GDIFont* GDIGetFont(const GDIContext* dc) { return dc ? dc->font : nullptr; }
GDIBitmap* GDIGetBitmap(const GDIContext* dc) { return dc ? dc->bitmap : nullptr; }

GDIPen* GDISelectPen(GDIContext* dc, GDIPen* pen) {
  if (!dc || !pen) return nullptr;
  return Select(dc->pen, pen);
}

GDIBrush* GDISelectBrush(GDIContext* dc, GDIBrush* brush) {
  if (!dc || !brush) return nullptr;
  return Select(dc->brush, brush);
}

GDIFont* GDISelectFont(GDIContext* dc, GDIFont* font) {
  if (!dc || !font) return nullptr;
  return Select(dc->font, font);
}

GDIBitmap* GDISelectBitmap(GDIContext* dc, GDIBitmap* bitmap) {
  if (!dc || !bitmap) return nullptr;
  if (dc->bitmap && dc->bitmap->bitsPerPixel != bitmap->bitsPerPixel) return nullptr;
  GDIBitmap* previous = Select(dc->bitmap, bitmap);
  // The earlier clip was meant for the old bitmap, so it is replaced by the full area of the new
  // one.
  dc->clipLeft = 0;
  dc->clipTop = 0;
  dc->clipRight = bitmap->width;
  dc->clipBottom = bitmap->height;
  return previous;
}

// Edits the selected brush or pen in place and returns a new copy holding its former state, so
// another context sharing that object sees the change too. Stock 0 to 4 set a brush colour, 5 the
// brush style for which GDIPolygon skips the fill, 6 and 7 a white or black pen, and 8 the pen
// style without an outline.
void* GDISelectStockObject(GDIContext* dc, int stock) {
  if (!dc || stock < 0 || stock > 8) return nullptr;
  static const uint32_t kBrushColors[] = {0xFFFFFFFFu, 0xFFC6C3C6u, 0xFF848284u, 0xFF424142u, 0xFF000000u};
  if (stock <= 5) {
    GDIBrush* copy = NewObject<GDIBrush>();
    if (!copy || !dc->brush) {
      CVMem::Deallocate(copy);
      return nullptr;
    }
    *copy = *dc->brush;
    if (stock == 5) dc->brush->style = 1;
    else dc->brush->color = kBrushColors[stock];
    return copy;
  }
  GDIPen* copy = NewObject<GDIPen>();
  if (!copy || !dc->pen) {
    CVMem::Deallocate(copy);
    return nullptr;
  }
  *copy = *dc->pen;
  if (stock == 6) dc->pen->color = 0xFFFFFFFFu;
  else if (stock == 7) dc->pen->color = 0xFF000000u;
  else dc->pen->style = 5;
  return copy;
}

// Bounded by the whole bitmap, not by the clip, and the origin is not applied. Right and bottom
// are exclusive: left -5 and right 10 paint columns 0 to 9, overwriting without a blend.
int GDIFillRect(GDIContext* dc, int left, int top, int right, int bottom, uint32_t color) {
  if (!dc || !dc->bitmap) return 0;
  GDIBitmap* b = dc->bitmap;
  CVRect r;
  if (!GDIIntersectRect(&r, CVRect(left, top, right, bottom), CVRect(0, 0, b->width, b->height))) return 0;
  if (b->bitsPerPixel != 32 || !b->bits) return 1;
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = gdi::PixelRow(b, y);
    for (int x = r.left; x < r.right; ++x) row[x] = color;
  }
  return 1;
}

GDIPen* GDICreatePen(int width, uint32_t color, int style) {
  auto* pen = NewObject<GDIPen>();
  if (!pen) return nullptr;
  pen->style = static_cast<uint8_t>(style);
  // Width is kept in one byte: 0 and negative values become 1, while 300 wraps to 44.
  pen->width = static_cast<uint8_t>(width < 2 ? 1 : width);
  pen->useCount = 1;
  pen->color = color;
  return pen;
}

int GDISetPenStyle(GDIPen* pen, int style) {
  if (!pen) return 0;
  const int previous = pen->style;
  pen->style = static_cast<uint8_t>(style);
  return previous;
}

int GDISetPenWidth(GDIPen* pen, int width) {
  if (!pen) return 0;
  const int previous = pen->width;
  pen->width = static_cast<uint8_t>(width);
  return previous;
}

uint32_t GDISetPenColor(GDIPen* pen, uint32_t color) {
  if (!pen) return 0;
  std::swap(pen->color, color);
  return color;
}

int GDIGetPenWidth(const GDIPen* pen) { return pen ? pen->width : 0; }

int GDIDeletePen(GDIPen* pen) {
  // Above 1 a context still has the pen selected, and freeing it would leave that context with a
  // dangling pointer.
  if (!pen || pen->useCount > 1) return 0;
  CVMem::Deallocate(pen);
  return 1;
}

GDIBrush* GDICreateBrush(uint32_t color, int style) {
  auto* brush = NewObject<GDIBrush>();
  if (!brush) return nullptr;
  brush->style = static_cast<uint16_t>(style);
  brush->useCount = 1;
  brush->color = color;
  return brush;
}

int GDISetBrushStyle(GDIBrush* brush, int style) {
  if (!brush) return 0;
  const int previous = brush->style;
  brush->style = static_cast<uint16_t>(style);
  return previous;
}

uint32_t GDISetBrushColor(GDIBrush* brush, uint32_t color) {
  if (!brush) return 0;
  std::swap(brush->color, color);
  return color;
}

int GDIDeleteBrush(GDIBrush* brush) {
  if (!brush || brush->useCount > 1) return 0;
  CVMem::Deallocate(brush);
  return 1;
}

GDIFont* GDICreateFont(int height, int width, int, int, const unsigned short* faceName) {
  if (!faceName) return nullptr;
  auto* font = NewObject<GDIFont>();
  if (!font) return nullptr;
  // A missing size is taken from the other one: height 20 with width 0 gives 20 by 20, height 0
  // with width 12 gives 12 by 12. The second height test keeps a negative height out of width.
  font->height = height < 1 ? width : height;
  font->width = (width != 0 || height < 1) ? width : height;
  font->useCount = 1;
  return font;
}

int GDIDeleteFont(GDIFont* font) {
  if (!font || font->useCount > 1) return 0;
  CVMem::Deallocate(font);
  return 1;
}

// Keeps the low 8 bits of value, so 257 is stored as 1.
void GDISetRecordByte0(void* record, int value) {
  if (record) static_cast<uint8_t*>(record)[0] = static_cast<uint8_t>(value);
}
void GDISetRecordByte1(void* record, int value) {
  if (record) static_cast<uint8_t*>(record)[1] = static_cast<uint8_t>(value);
}
void GDISetRecordByte2(void* record, int value) {
  if (record) static_cast<uint8_t*>(record)[2] = static_cast<uint8_t>(value);
}

}  // namespace _zenmo_vi
