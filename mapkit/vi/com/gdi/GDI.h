// The software drawing library: in-memory bitmaps, blits, a drawing context
// with pens, brushes and fonts, antialiased lines, polygon fill, ellipses,
// rounded rectangles and the clipping helpers. Colours and 32-bit pixels are
// 0xAABBGGRR words (bytes R, G, B, A in memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_vi {

// --- Bitmaps ----------------------------------------------------------------

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
  uint16_t bfType;
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "file header is 14 bytes");

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "information header is 40 bytes");

struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// Header, pixel rows and the optional alpha plane in one allocation.
struct GDIBitmap {
  uint16_t width;
  uint16_t height;
  uint16_t stride;
  uint8_t useCount;
  uint8_t bitsPerPixel;
  uint64_t reserved;
  BITMAPINFO* info;
  uint8_t* bits;   // row 0 is the top row
  uint8_t* alpha;  // width x height coverage bytes, or null
  BITMAPINFO infoBlock;
};

constexpr uint32_t SRCCOPY = 0xCC0020;

// Bytes per row: whole bytes rounded up to a multiple of 4.
inline int GDIStride(int width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

// --- Drawing objects ----------------------------------------------------------

struct GDIPen {
  uint8_t style;  // 0 solid, 2 dotted, 5 null
  uint8_t width;
  uint16_t useCount;
  uint32_t color;
};

struct GDIBrush {
  uint16_t style;  // 0 solid, 1 null
  uint16_t useCount;
  uint32_t color;
};

struct GDIFont {
  int32_t height;
  int32_t width;
  uint16_t useCount;
};

struct GDIContext {
  uint32_t foreColor;
  uint32_t backColor;
  int32_t attribute1;
  int32_t attribute2;
  GDIPen* pen;
  GDIBrush* brush;
  GDIFont* font;
  GDIBitmap* bitmap;
  int32_t originX, originY;
  int32_t attribute3;
  int32_t curX, curY;
  int32_t attribute4;
  int32_t clipLeft, clipTop, clipRight, clipBottom;  // right and bottom exclusive
  int32_t attribute5;
};

// Points packed as x in the low and y in the high 16 bits.
inline uint32_t GDIPackPoint(int x, int y) {
  return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
}

// --- Bitmaps and blits ------------------------------------------------------------

GDIBitmap* GDICreateBitmap(int width, int height, int bitsPerPixel, const void* pixels);
GDIBitmap* GDICreateBitmapOnBits(int width, int height, int bitsPerPixel, void* pixels);
GDIBitmap* GDICreateBitmapEx(int width, int height, int bitsPerPixel, const void* pixels, const void* alpha);
// A packed device-independent bitmap of length bytes: the information
// header, then the rows (bottom row first). Null unless the header, its
// sizes and every pixel byte are present.
GDIBitmap* GDICreateBitmapFromDIB(const void* dib, unsigned length);
int GDIDeleteBitmap(GDIBitmap* bitmap);
int GDIGetBitmapInfo(const GDIBitmap* bitmap, BITMAPINFO* out);

int GDIBitBlt(GDIContext* dc, int x, int y, int width, int height, const GDIBitmap* src, int sx, int sy,
              uint32_t rop);
int GDIBitBltDC(GDIContext* dc, int x, int y, int width, int height, const GDIContext* src, int sx, int sy,
                uint32_t rop);
// The rows of a packed image (top row first) and, when the header's image
// size says so, its alpha plane behind them. length is the byte length of
// the pixel buffer where the caller knows it: then nothing past it is read.
constexpr size_t kGDIUnknownLength = static_cast<size_t>(-1);
int GDISetDIBitsToDevice(GDIContext* dc, int x, int y, int width, int height, int sx, int sy,
                         const void* pixels, const BITMAPINFOHEADER* header, size_t length = kGDIUnknownLength);
int GDIStretchBlt(GDIContext* dc, int x, int y, int width, int height, const GDIBitmap* src, int sx, int sy,
                  int swidth, int sheight, uint32_t rop);
int GDIStretchBltDC(GDIContext* dc, int x, int y, int width, int height, const GDIContext* src, int sx,
                    int sy, int swidth, int sheight, uint32_t rop);
int GDIDrawBitmap(GDIContext* dc, int x, int y, const GDIBitmap* bitmap, int angle, int alpha);
int GDIDrawRotatedBitmap(GDIContext* dc, const GDIBitmap* bitmap, int x, int y, int width, int height,
                         int angle, int alpha);

// Rectangle arithmetic of the blits.
int GDIIntersectRect(CVRect* out, const CVRect& a, const CVRect& b);
// Clips a straight blit: destination (dx, dy) and source (sx, sy), size
// (w, h). Returns 0 when nothing is left.
int GDIBlitRects(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int& dx, int& dy, int& sx, int& sy,
                 int& w, int& h);
int GDIStretchBlitRects(int dstWidth, int dstHeight, int srcWidth, int srcHeight, int& dx, int& dy, int& dw,
                        int& dh, int& sx, int& sy, int& sw, int& sh);

// --- Context, pens, brushes, fonts ---------------------------------------------

GDIContext* GDICreateDC();
GDIContext* GDICreateCompatibleDC(const GDIContext* dc);
int GDIDeleteDC(GDIContext* dc);
uint32_t GDISetOrigin(GDIContext* dc, int x, int y);
uint32_t GDIOffsetOrigin(GDIContext* dc, int dx, int dy);
uint32_t GDIGetCurrentPosition(const GDIContext* dc);
uint32_t GDISetForeColor(GDIContext* dc, uint32_t color);
uint32_t GDISetBackColor(GDIContext* dc, uint32_t color);
uint32_t GDIGetForeColor(const GDIContext* dc);
uint32_t GDIGetBackColor(const GDIContext* dc);
int32_t GDISetAttribute1(GDIContext* dc, int32_t value);
int32_t GDISetAttribute2(GDIContext* dc, int32_t value);
int32_t GDISetAttribute3(GDIContext* dc, int32_t value);
int32_t GDIGetAttribute3(const GDIContext* dc);
int32_t GDISetAttribute4(GDIContext* dc, int32_t value);
int32_t GDISetAttribute5(GDIContext* dc, int32_t value);
GDIPen* GDIGetPen(const GDIContext* dc);
GDIBrush* GDIGetBrush(const GDIContext* dc);
GDIFont* GDIGetFont(const GDIContext* dc);
GDIBitmap* GDIGetBitmap(const GDIContext* dc);
GDIPen* GDISelectPen(GDIContext* dc, GDIPen* pen);
GDIBrush* GDISelectBrush(GDIContext* dc, GDIBrush* brush);
GDIFont* GDISelectFont(GDIContext* dc, GDIFont* font);
GDIBitmap* GDISelectBitmap(GDIContext* dc, GDIBitmap* bitmap);
// Returns a new copy of the pen or brush as it was (the caller deletes it).
void* GDISelectStockObject(GDIContext* dc, int stock);
int GDIFillRect(GDIContext* dc, int left, int top, int right, int bottom, uint32_t color);

GDIPen* GDICreatePen(int width, uint32_t color, int style);
int GDISetPenStyle(GDIPen* pen, int style);
int GDISetPenWidth(GDIPen* pen, int width);
uint32_t GDISetPenColor(GDIPen* pen, uint32_t color);
int GDIGetPenWidth(const GDIPen* pen);
int GDIDeletePen(GDIPen* pen);
GDIBrush* GDICreateBrush(uint32_t color, int style);
int GDISetBrushStyle(GDIBrush* brush, int style);
uint32_t GDISetBrushColor(GDIBrush* brush, uint32_t color);
int GDIDeleteBrush(GDIBrush* brush);
GDIFont* GDICreateFont(int height, int width, int unused1, int unused2, const unsigned short* faceName);
int GDIDeleteFont(GDIFont* font);
void GDISetRecordByte0(void* record, int value);
void GDISetRecordByte1(void* record, int value);
void GDISetRecordByte2(void* record, int value);

// --- Lines ------------------------------------------------------------------------

CVPoint GDIMoveTo(GDIContext* dc, int x, int y);
CVPoint GDIMoveToPt(GDIContext* dc, uint32_t packedPoint);
int GDILineTo(GDIContext* dc, int x, int y);
int GDILineToPt(GDIContext* dc, uint32_t packedPoint);
int GDIDrawLine(GDIContext* dc, int x0, int y0, int x1, int y1, int alpha);
int GDIPolyline(GDIContext* dc, const _VPoint* points, int count, int alpha);
int GDIDrawThinLine(GDIContext* dc, int x0, int y0, int x1, int y1, uint32_t color);
int GDIDrawDottedLine(GDIContext* dc, int x0, int y0, int x1, int y1, uint32_t color);
int GDIDrawThickPolyline(GDIContext* dc, const _VPoint* points, int count, int alpha);
int GDIDrawThickPolylineFixed(GDIContext* dc, const _VPoint* points, int count, int width, uint32_t color,
                              int alpha);
int GDIClipLineToRect(_VPoint topLeft, _VPoint bottomRight, _VPoint p0, _VPoint p1, _VPoint* out0,
                      _VPoint* out1);

// --- Filled shapes --------------------------------------------------------------------

int GDIFillPolygon(GDIContext* dc, const _VPoint* points, int count, uint32_t color, int alpha);
int GDIPolygon(GDIContext* dc, const _VPoint* points, int count, int alpha);
int GDIEllipse(GDIContext* dc, int left, int top, int right, int bottom, int alpha);
// outline: low 32 bits the flag, high 32 bits the width.
int GDIRoundRect(GDIContext* dc, int left, int top, int right, int bottom, int radius, uint32_t fillColor,
                 int fillAlpha, uint64_t outline, uint32_t outlineColor, int outlineAlpha);
// The polygon clipped to the rectangle in a new CVMem block stored through
// result (replacing and freeing the block it held); the vertex count or 0.
int GDIClipPolygon(_VPoint topLeft, _VPoint bottomRight, const _VPoint* points, _VPoint** result, int count);
void GDIOutcode(const CVRect& rect, const _VPoint& p, int* out);
void GDIOutcodeF(_VPoint topLeft, _VPoint bottomRight, float x, float y, int* out);

// --- Polyline clipping (24.8 fixed point inside) -----------------------------------

int GDIClipPolyline(_VPoint topLeft, _VPoint bottomRight, _VPoint* points, _VPoint* out, int count);
int GDIClipPolylineAlloc(_VPoint topLeft, _VPoint bottomRight, _VPoint* points, _VPoint** outPtr, int count);
int GDIClipSegment(const CVRect& rect, _VPoint p0, _VPoint p1, _VPoint* outStart, _VPoint* outEnd);

}  // namespace _zenmo_vi
