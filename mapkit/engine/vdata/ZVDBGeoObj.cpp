/*
 * Fills points, lines, polygons and images from two sources: packed bytes through Read, and
 * decoded messages through ReadMessage. Lines and polygons get 16-bit points from bytes but float
 * points from messages, and one point count serves both buffers. Point and pixel buffers are raw
 * CVMem blocks owned by their object: Clear frees them and assignment duplicates them. Byte
 * readers return the bytes they account for and message readers return 1; 0 means that nothing
 * usable was read. Simplify can later thin the point buffers in place.
 */
#include "mapkit/engine/vdata/ZVDBGeoObj.h"

#include <cstring>

#include "mapkit/engine/vdata/ZVDBBytes.h"

#include "mapkit/engine/vdata/ZVDBLineSimplifier.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMem;

int RoadLabelPositionsEnabled = 1;

namespace {


// The count is 64 bits wide so the product can't wrap before it is checked against the int size
// that the allocator takes. A zero count gives null, just like a failed allocation.
template <class T>
T* AllocPoints(uint64_t count) {
  const uint64_t bytes = count * sizeof(T);
  if (count == 0 || bytes > 0x7fffffffu) return nullptr;
  return static_cast<T*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
}

// Takes the pointer by reference and nulls it, so clearing an object twice does not free its
// buffer twice.
template <class T>
void FreePoints(T*& p) {
  if (p) CVMem::Deallocate(p);
  p = nullptr;
}

// Null means either nothing to copy or a failed allocation. Callers tell the two apart by checking
// whether the source had a buffer.
template <class T>
T* DupPoints(const T* src, int32_t bytes) {
  if (!src || bytes <= 0) return nullptr;
  T* p = static_cast<T*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (p) std::memcpy(p, src, static_cast<size_t>(bytes));
  return p;
}

// Reads n int16 (x, y) pairs into a buffer with room for extra points.
_VPointS3* ReadShortPairs(const unsigned char* p, uint32_t n, uint32_t extra, int16_t z) {
  // The extra points are only reserved, not filled in. The caller must have checked that 4 * n
  // bytes can be read.
  _VPointS3* pts = AllocPoints<_VPointS3>(static_cast<uint64_t>(n) + extra);
  if (!pts) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    // Each pair takes 4 bytes, so point 2 has its x at byte 8 and its y at byte 10.
    pts[i].x = ZVDBReadI16(p + 4 * i);
    pts[i].y = ZVDBReadI16(p + 4 * i + 2);
    pts[i].z = z;
  }
  return pts;
}

}  // namespace

// ---- base ----

unsigned CZVDBGeoObj::Read(const unsigned char*, unsigned, unsigned) { return 0; }
int CZVDBGeoObj::ReadMessage(CZVDBMessageReader&) { return 0; }
int CZVDBGeoObj::Simplify(int, CVBuffer*) { return 0; }
// The nothrow form makes a failed allocation return null instead of throwing, so callers must
// check the result.
CZVDBGeoObj* CZVDBGeoObj::Clone() const { return new (std::nothrow) CZVDBGeoObj(*this); }
int CZVDBGeoObj::AssignFrom(const CZVDBGeoObj& src) {
  // Compares the exact dynamic type, so an object of a derived class is refused instead of being
  // cut down to its base part.
  if (typeid(src) != typeid(CZVDBGeoObj)) return 0;
  *this = src;
  return 1;
}

// Decodes x, y steps, each relative to the point before, into a new float buffer that the caller
// then owns. The outputs are reset first without freeing, so a caller that reuses a member pointer
// must have cleared it, or the old buffer leaks.
int DecodeGeoCoords(const pb_callback_t& coords, float z, bool closeRing, _VPointF3** points, uint16_t* count,
                    int32_t* bytes) {
  *points = nullptr;
  *count = 0;
  *bytes = 0;
  const PBUIntArray* values = PBUInts(coords);
  if (!values) return 0;
  // Two values make a point; an odd value at the end is dropped.
  const uint64_t n = static_cast<uint64_t>(values->GetSize()) / 2;
  // The count is 16 bits and a ring may gain a point.
  if (n == 0 || n + 1 > 0xFFFF) return 0;
  _VPointF3* pts = AllocPoints<_VPointF3>(n + 1);
  if (!pts) return 0;
  // The running sums stay whole numbers in 64 bits, so rounding to float does not build up from
  // point to point and 65534 steps of 31 bits can't overflow.
  int64_t sx = 0, sy = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t vx = (*values)[static_cast<int>(2 * i)], vy = (*values)[static_cast<int>(2 * i + 1)];
    const int64_t dx = static_cast<int64_t>(vx >> 1), dy = static_cast<int64_t>(vy >> 1);
    // The low bit is the sign and the rest is the size in hundredths. Values 200, 300, 101, 0 give
    // steps (100, 150) and (-50, 0), so the points are (1.0, 1.5) and (0.5, 1.5). This is not
    // protobuf's zigzag, where 101 would mean -51.
    sx += (vx & 1) ? -dx : dx;
    sy += (vy & 1) ? -dy : dy;
    pts[i].x = static_cast<float>(static_cast<double>(sx) * 0.01);
    pts[i].y = static_cast<float>(static_cast<double>(sy) * 0.01);
    pts[i].z = z;
  }
  uint64_t total = n;
  // Repeats the first point at the end unless the ring already closes. The comparison uses the
  // rounded floats, and a single point counts as closed.
  if (closeRing && (pts[n - 1].x != pts[0].x || pts[n - 1].y != pts[0].y)) pts[total++] = pts[0];
  *points = pts;
  *count = static_cast<uint16_t>(total);
  *bytes = static_cast<int32_t>(total * sizeof(_VPointF3));
  return 1;
}

// ---- point ----

unsigned CZVDBGeoMPoint::Read(const unsigned char* data, unsigned length, unsigned) {
  ClearBase();
  m_nX = m_nY = 0;
  // One level byte and two 4-byte coordinates need 9 bytes.
  if (!data || length <= 8) return 0;
  m_cLevelMask = data[0];
  m_nX = static_cast<int32_t>(ZVDBReadU32(data + 1));
  m_nY = static_cast<int32_t>(ZVDBReadU32(data + 5));
  return 9;
}

// Turns an offset in hundredths from the tile's left and bottom edges into whole units, dropping
// the remainder: with left 1000, an x of 250 gives 1002. The sum is unsigned, so it wraps rather
// than overflowing a signed int. Other base fields are left alone, so callers clear first.
int CZVDBGeoMPoint::ReadPointPart(const CZVDBMessageReader& reader, const GeoPointMessage& m) {
  const _zenmo_vi::CVRect& b = reader.GetTileBound();
  m_cLevelMask = static_cast<uint8_t>(m.level);
  m_nX = static_cast<int32_t>(static_cast<uint32_t>(b.left) + m.x / 100);
  m_nY = static_cast<int32_t>(static_cast<uint32_t>(b.bottom) + m.y / 100);
  return 1;
}

int CZVDBGeoMPoint::ReadMessage(CZVDBMessageReader& reader) {
  ClearBase();
  m_nX = m_nY = 0;
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_point) return 0;
  return ReadPointPart(reader, o.point);
}

// ---- line ----

CZVDBGeoBArc::CZVDBGeoBArc(const CZVDBGeoBArc& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoBArc& CZVDBGeoBArc::operator=(const CZVDBGeoBArc& o) {
  // Without this test, Clear would free the very buffers that are about to be copied.
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  m_nReserved = o.m_nReserved;
  m_nLabelValue = o.m_nLabelValue;
  m_arrLabelPos.Copy(o.m_arrLabelPos);
  m_pPoints = DupPoints(o.m_pPoints, o.m_nPointBytes);
  m_pPoints3D = DupPoints(o.m_pPoints3D, o.m_nPoint3DBytes);
  // If either copy fails the whole object is emptied, so a count never describes a missing buffer.
  if ((o.m_pPoints && !m_pPoints) || (o.m_pPoints3D && !m_pPoints3D)) {
    Clear();
    return *this;
  }
  m_nPointCount = o.m_nPointCount;
  m_nPointBytes = o.m_nPointBytes;
  m_nPoint3DBytes = o.m_nPoint3DBytes;
  return *this;
}

void CZVDBGeoBArc::Clear() {
  ClearBase();
  m_nReserved = 0;
  m_nLabelValue = 0;
  m_arrLabelPos.RemoveAll();
  m_nPointCount = 0;
  m_nPointBytes = 0;
  m_nPoint3DBytes = 0;
  FreePoints(m_pPoints);
  FreePoints(m_pPoints3D);
}

unsigned CZVDBGeoBArc::Read(const unsigned char* data, unsigned length, unsigned) {
  Clear();
  if (!data || length == 0) return 0;
  m_cLevelMask = data[0];
  // The first byte is the level mask and each point takes 4 more. A length of 12 gives 2 points
  // and returns 9, leaving 3 bytes unread; a length of 1 is valid and gives a line without points.
  const uint32_t n = (length - 1) / 4;
  // The point count is stored in 16 bits, so a longer line is refused rather than cut.
  if (n > 0xFFFF) {
    Clear();
    return 0;
  }
  if (n > 0) {
    m_pPoints = ReadShortPairs(data + 1, n, 0, 0);
    if (!m_pPoints) {
      Clear();
      return 0;
    }
    m_nPointCount = static_cast<uint16_t>(n);
    m_nPointBytes = static_cast<int32_t>(n * sizeof(_VPointS3));
  }
  return 1 + 4 * n;
}

// Takes bare pairs with no level byte in front, so the mask stays as Clear left it. A length of 10
// gives 2 points and returns 8.
unsigned CZVDBGeoBArc::ReadPoints(const unsigned char* data, unsigned length) {
  Clear();
  if (!data || length < 4) return 0;
  const uint32_t n = length / 4;
  if (n > 0xFFFF) return 0;
  m_pPoints = ReadShortPairs(data, n, 0, 0);
  if (!m_pPoints) return 0;
  m_nPointCount = static_cast<uint16_t>(n);
  m_nPointBytes = static_cast<int32_t>(n * sizeof(_VPointS3));
  return 4 * n;
}

// Clears first because DecodeGeoCoords overwrites the buffer pointer. The points land in the float
// buffer, and m_nPointCount then counts those.
int CZVDBGeoBArc::ReadLineMessage(const GeoLineMessage& m) {
  Clear();
  m_cLevelMask = static_cast<uint8_t>(m.level);
  if (!DecodeGeoCoords(m.coords, 0.0f, false, &m_pPoints3D, &m_nPointCount, &m_nPoint3DBytes)) {
    Clear();
    return 0;
  }
  return 1;
}

int CZVDBGeoBArc::ReadMessage(CZVDBMessageReader& reader) {
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_line) {
    Clear();
    return 0;
  }
  return ReadLineMessage(o.line);
}

namespace {

// Thins a point buffer whose count is 16 bits; 1 when points were removed.
template <class T>
int SimplifyBuffer(T* points, int32_t* bytes, uint16_t* count, int tolerance, CVBuffer* scratch, bool isFloat) {
  if (!points || *bytes <= 0) return 0;
  // The simplifier works on int counts, so both values go through local copies and are written
  // back only when it reports a change.
  int b = *bytes, c = *count;
  const int r = isFloat ? CZVDBLineSimplifier::SimplifyFloat(points, &b, &c, tolerance, scratch)
                        : CZVDBLineSimplifier::SimplifyShort(points, &b, &c, tolerance, scratch);
  if (r) {
    *bytes = b;
    *count = static_cast<uint16_t>(c);
  }
  return r;
}

// Lines and polygons: the 16-bit buffer, then the float buffer; they share
// the point count.
template <class Obj>
int SimplifyBothBuffers(Obj* o, int tolerance, CVBuffer* scratch) {
  uint16_t c = o->m_nPointCount;
  int r = SimplifyBuffer(o->m_pPoints, &o->m_nPointBytes, &c, tolerance, scratch, false);
  if (o->m_pPoints3D) {
    // With both buffers present, m_nPointCount belongs to the 16-bit one, so the float count is
    // worked out from its byte size.
    uint16_t c3 = o->m_pPoints ? static_cast<uint16_t>(o->m_nPoint3DBytes / sizeof(_VPointF3)) : o->m_nPointCount;
    if (SimplifyBuffer(o->m_pPoints3D, &o->m_nPoint3DBytes, &c3, tolerance, scratch, true)) r = 1;
    // The float count becomes the shared count only when there is no 16-bit buffer; otherwise the
    // 16-bit result wins.
    if (!o->m_pPoints) c = c3;
  }
  o->m_nPointCount = c;
  return r;
}

}  // namespace

int CZVDBGeoBArc::Simplify(int tolerance, CVBuffer* scratch) { return SimplifyBothBuffers(this, tolerance, scratch); }

// ---- 3D line ----

CZVDBGeoBArc3D::CZVDBGeoBArc3D(const CZVDBGeoBArc3D& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoBArc3D& CZVDBGeoBArc3D::operator=(const CZVDBGeoBArc3D& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  m_pPoints = DupPoints(o.m_pPoints, o.m_nPointBytes);
  // The counts are still 0 from Clear here, so they match the missing buffer, although the base
  // fields have already been copied.
  if (o.m_pPoints && !m_pPoints) return *this;
  m_nPointCount = o.m_nPointCount;
  m_nPointBytes = o.m_nPointBytes;
  return *this;
}

void CZVDBGeoBArc3D::Clear() {
  ClearBase();
  m_nPointCount = 0;
  m_nPointBytes = 0;
  FreePoints(m_pPoints);
}

// Reads a level byte and then x, y, z triples of 6 bytes. A length of 20 gives 3 points with one
// byte over, yet the return value is the full 20, unlike CZVDBGeoBArc::Read, which returns only
// the bytes it used.
unsigned CZVDBGeoBArc3D::ReadRecord(const unsigned char* data, unsigned length, bool keepZ) {
  Clear();
  if (!data || length == 0) return 0;
  m_cLevelMask = data[0];
  const uint32_t n = (length - 1) / 6;
  if (n > 0) {
    // Keeps length - 1 bytes as read; any tail past the last point is spare.
    m_pPoints = AllocPoints<_VPointS3>((length - 1 + sizeof(_VPointS3) - 1) / sizeof(_VPointS3));
    if (!m_pPoints) {
      Clear();
      return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
      m_pPoints[i].x = ZVDBReadI16(data + 1 + 6 * i);
      m_pPoints[i].y = ZVDBReadI16(data + 3 + 6 * i);
      // The z bytes are stepped over even when they are not kept, so both modes read the same
      // layout.
      m_pPoints[i].z = keepZ ? ZVDBReadI16(data + 5 + 6 * i) : 0;
    }
    m_nPointCount = static_cast<uint16_t>(n);
    m_nPointBytes = static_cast<int32_t>(n * sizeof(_VPointS3));
  }
  return length;
}

unsigned CZVDBGeoBArc3D::Read(const unsigned char* data, unsigned length, unsigned) {
  return ReadRecord(data, length, false);
}

unsigned CZVDBGeoBArc3D::ReadKeepingZ(const unsigned char* data, unsigned length) {
  return ReadRecord(data, length, true);
}

int CZVDBGeoBArc3D::Simplify(int tolerance, CVBuffer* scratch) {
  return SimplifyBuffer(m_pPoints, &m_nPointBytes, &m_nPointCount, tolerance, scratch, false);
}

// ---- polygons ----

CZVDBGeoBRegion2D::CZVDBGeoBRegion2D(const CZVDBGeoBRegion2D& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoBRegion2D& CZVDBGeoBRegion2D::operator=(const CZVDBGeoBRegion2D& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  m_pPoints = DupPoints(o.m_pPoints, o.m_nPointBytes);
  m_pPoints3D = DupPoints(o.m_pPoints3D, o.m_nPoint3DBytes);
  // Works as in the line class: one failed copy empties the polygon, and height and counts are set
  // only after this check.
  if ((o.m_pPoints && !m_pPoints) || (o.m_pPoints3D && !m_pPoints3D)) {
    Clear();
    return *this;
  }
  m_nHeight = o.m_nHeight;
  m_nPointCount = o.m_nPointCount;
  m_nPointBytes = o.m_nPointBytes;
  m_nPoint3DBytes = o.m_nPoint3DBytes;
  return *this;
}

void CZVDBGeoBRegion2D::Clear() {
  ClearBase();
  m_nHeight = 0;
  m_nPointCount = 0;
  m_nPointBytes = 0;
  m_nPoint3DBytes = 0;
  FreePoints(m_pPoints);
  FreePoints(m_pPoints3D);
}

unsigned CZVDBGeoBRegion2D::ReadRing(const unsigned char* data, unsigned length) {
  // Clear zeroes the height, so it is saved and put back; callers set it beforehand and every
  // point takes it as z.
  const uint16_t height = m_nHeight;
  Clear();
  m_nHeight = height;
  if (!data || length == 0) return 0;
  m_cLevelMask = data[0];
  const uint32_t n = (length - 1) / 4;
  // One below the 16-bit limit, because closing the ring may add a point.
  if (n > 0xFFFE) {
    Clear();
    return 0;
  }
  if (n > 0) {
    m_pPoints = ReadShortPairs(data + 1, n, 1, static_cast<int16_t>(m_nHeight));
    if (!m_pPoints) {
      Clear();
      return 0;
    }
    uint32_t total = n;
    // The spare slot asked for above holds the closing point. A length of 13 gives 3 corners,
    // stored as 4 points when the ring is open.
    if (m_pPoints[n - 1].x != m_pPoints[0].x || m_pPoints[n - 1].y != m_pPoints[0].y) m_pPoints[total++] = m_pPoints[0];
    m_nPointCount = static_cast<uint16_t>(total);
    m_nPointBytes = static_cast<int32_t>(total * sizeof(_VPointS3));
  }
  // Counts source bytes only, so the added closing point does not show up here.
  return 1 + 4 * n;
}

unsigned CZVDBGeoBRegion2D::Read(const unsigned char* data, unsigned length, unsigned) {
  // ReadRing keeps the height it finds, so one left from an earlier read has to be reset here.
  m_nHeight = 0;
  return ReadRing(data, length);
}

// Does not clear on entry, since that would lose the height set by the 3D caller. Both callers
// clear the object first, which also frees the old float buffer.
int CZVDBGeoBRegion2D::ReadRingMessage(uint32_t level, const pb_callback_t& coords) {
  m_cLevelMask = static_cast<uint8_t>(level);
  if (!DecodeGeoCoords(coords, static_cast<float>(m_nHeight), true, &m_pPoints3D, &m_nPointCount,
                       &m_nPoint3DBytes)) {
    Clear();
    return 0;
  }
  return 1;
}

int CZVDBGeoBRegion2D::ReadMessage(CZVDBMessageReader& reader) {
  Clear();
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_polygon) return 0;
  return ReadRingMessage(o.polygon.level, o.polygon.coords);
}

int CZVDBGeoBRegion2D::Simplify(int tolerance, CVBuffer* scratch) {
  return SimplifyBothBuffers(this, tolerance, scratch);
}

unsigned CZVDBGeoBRegion3D::Read(const unsigned char* data, unsigned length, unsigned) {
  Clear();
  if (!data || length <= 1) return 0;
  // A negative height keeps its bits: -5 is stored as 65531, and the cast in ReadRing turns it
  // back into -5 for z.
  m_nHeight = static_cast<uint16_t>(ZVDBReadI16(data));
  // The ring must use up all the remaining bytes. A length of 15 leaves 13, which is 1 + 3 * 4 and
  // passes; 16 leaves one byte over and fails. A length of 2 passes with a height and no points.
  if (ReadRing(data + 2, length - 2) != length - 2) {
    Clear();
    return 0;
  }
  return length;
}

int CZVDBGeoBRegion3D::ReadMessage(CZVDBMessageReader& reader) {
  Clear();
  const GeoObjectMessage o = reader.GetObject();
  if (!o.has_polygon3d) return 0;
  // Must come after Clear and before ReadRingMessage, which uses the height as z.
  m_nHeight = static_cast<uint16_t>(o.polygon3d.height);
  return ReadRingMessage(o.polygon3d.level, o.polygon3d.coords);
}

// ---- image ----

CZVDBGeoImage::CZVDBGeoImage(const CZVDBGeoImage& o) : CZVDBGeoObj(o) { *this = o; }

CZVDBGeoImage& CZVDBGeoImage::operator=(const CZVDBGeoImage& o) {
  if (this == &o) return *this;
  Clear();
  CopyBase(o);
  m_sValueA = o.m_sValueA;
  m_sValueB = o.m_sValueB;
  m_nLengthWord = o.m_nLengthWord;
  m_strName = o.m_strName;
  // Size and depth are copied only together with pixels; otherwise they keep the values that Clear
  // set.
  if (o.m_pPixels && o.m_nDataLength > 0 && o.m_nDataLength <= 0x7fffffffu) {
    m_pPixels = DupPoints(o.m_pPixels, static_cast<int32_t>(o.m_nDataLength));
    if (!m_pPixels) {
      Clear();
      return *this;
    }
    m_nDataLength = o.m_nDataLength;
    m_nWidth = o.m_nWidth;
    m_nHeight = o.m_nHeight;
    m_nBitsPerPixel = o.m_nBitsPerPixel;
  }
  return *this;
}

void CZVDBGeoImage::Clear() {
  ClearBase();
  m_sValueA = m_sValueB = 0;
  m_nLengthWord = 0;
  FreePoints(m_pPixels);
  m_nDataLength = m_nWidth = m_nHeight = 0;
  m_nBitsPerPixel = 32;
  m_strName.Empty();
}

// Takes ownership of the pixels, which must come from CVMem because they are freed through it. The
// old buffer goes first, so never pass in the one already held.
void CZVDBGeoImage::SetImageData(unsigned char* pixels, uint32_t length, uint32_t width, uint32_t height,
                                 uint32_t bpp) {
  FreePoints(m_pPixels);
  m_pPixels = pixels;
  m_nDataLength = pixels ? length : 0;
  m_nWidth = width;
  m_nHeight = height;
  m_nBitsPerPixel = bpp;
}

const unsigned char* CZVDBGeoImage::GetImageData(uint32_t* width, uint32_t* height, uint32_t* bpp) const {
  if (!width || !height || !bpp) return nullptr;
  *width = m_nWidth;
  *height = m_nHeight;
  *bpp = m_nBitsPerPixel;
  // The object still owns this buffer; the pointer is valid only until the next Clear,
  // SetImageData or assignment to the object. A null argument yields null and writes nothing.
  return m_pPixels;
}

int CZVDBGeoImage::Decode(const unsigned char* png, uint32_t length) {
  if (!png || length == 0 || length > 0x7fffffffu) return 0;
  int len = static_cast<int>(length), w = 0, h = 0, bpp = 0;
  // The variable len goes in as the PNG size and is taken afterwards as the length of the pixel
  // buffer.
  unsigned char* pixels = _zenmo_vi::DecodePngImage(png, &len, &w, &h, &bpp);
  if (!pixels) return 0;
  // Stores a fixed depth of 32; the one reported by the decoder is not used. On a failed decode
  // this line isn't reached, so any earlier image stays until the caller clears it.
  SetImageData(pixels, static_cast<uint32_t>(len), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 32);
  return 1;
}

unsigned CZVDBGeoImage::Read(const unsigned char* data, unsigned length, unsigned) {
  Clear();
  if (!data || length <= 8) return 0;
  m_cLevelMask = data[0];
  m_sValueA = ZVDBReadI16(data + 1);
  m_sValueB = ZVDBReadI16(data + 3);
  m_nLengthWord = ZVDBReadU32(data + 5);
  // The low 4 bits are not part of the length: a word of 1605 gives 100 bytes of PNG data, so the
  // record needs 109 bytes with its 9-byte header. A length of 0 makes Decode fail.
  const uint64_t l = m_nLengthWord >> 4;
  if (9 + l > length || !Decode(data + 9, static_cast<uint32_t>(l))) {
    Clear();
    return 0;
  }
  return static_cast<unsigned>(9 + l);
}

int CZVDBGeoImage::ReadMessage(CZVDBMessageReader& reader) {
  Clear();
  const GeoObjectMessage o = reader.GetObject();
  const PBBytesValue* bytes = o.has_image ? PBBytes(o.image.data) : nullptr;
  if (!bytes || bytes->nLength <= 0 || !Decode(bytes->pData, static_cast<uint32_t>(bytes->nLength))) {
    Clear();
    return 0;
  }
  return 1;
}

// Reads nothing and returns the largest unsigned value, not 0 as the base reader does, so a caller
// must not add it to an offset as a byte count.
unsigned CZVDBStreetVector::Read(const unsigned char*, unsigned, unsigned) { return 0xFFFFFFFFu; }

}  // namespace _zenmo_framework
