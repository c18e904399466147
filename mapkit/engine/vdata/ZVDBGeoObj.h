// Geometry objects of vector tiles: the base object, points, lines, 3D
// lines, polygons, extruded polygons, images and the street types. Each
// reads its own binary record or protobuf object message.
#pragma once

#include <cstdint>
#include <new>
#include <typeinfo>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/engine/vdata/ZVDBMessageReader.h"
#include "mapkit/vi/com/gdi/BGLPoint.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::_VPointF3;
using _zenmo_vi::_VPointS3;
using _zenmo_vi::CVBuffer;

// A road label position: x and y in map units (set by the label collector),
// the point index in its own line, the level mask, the joined point index.
struct RoadLabPos {
  int32_t x;
  int32_t y;
  int32_t nPointIndex;
  int32_t nLevelMask;
  int32_t nJoinIndex;
};
using RoadLabPosArray = _zenmo_vi::CVArray<RoadLabPos>;

// Whether the last protobuf road label carried positions; 1 at start.
extern int RoadLabelPositionsEnabled;

enum : int16_t {
  kGeoPoint = 2,
  kGeoPointLabel = 3,
  kGeoLine = 4,
  kGeoRoadLabel = 5,
  kGeoJoinedLabel = 6,
  kGeoPolygon = 7,
  kGeoPolygon3D = 8,
  kGeoImage = 9,
  kGeoEventLabel = 10,
  kGeoLine3D = 12,
  kGeoRoadLabel3D = 13,
  kGeoStreetVector = 14,
  kGeoStreetPoint = 15,
};

class CZVDBGeoObj : public CZVDBBase {
 public:
  CZVDBGeoObj() = default;
  CZVDBGeoObj(const CZVDBGeoObj& o) : CZVDBBase() { CopyBase(o); }
  CZVDBGeoObj& operator=(const CZVDBGeoObj& o) {
    if (this != &o) CopyBase(o);
    return *this;
  }
  ~CZVDBGeoObj() override = default;

  // Bytes consumed of a record of exactly length bytes, or 0.
  virtual unsigned Read(const unsigned char* data, unsigned length, unsigned version);
  // The object message under the reader's cursor: 1 or 0.
  virtual int ReadMessage(CZVDBMessageReader& reader);
  // 1 when points were removed.
  virtual int Simplify(int tolerance, CVBuffer* scratch);
  // A new heap copy of the same class (null when memory runs out).
  virtual CZVDBGeoObj* Clone() const;
  // Assignment through the base: 0 when src is of another class.
  virtual int AssignFrom(const CZVDBGeoObj& src);

  int16_t m_sType = -1;
  uint8_t m_cLevelMask = 255;
  uint8_t m_cSpare = 0;
  int32_t m_nAttr = 0;
  uint32_t m_nStartTime = 0;
  uint32_t m_nEndTime = 0;

 protected:
  void CopyBase(const CZVDBGeoObj& o) {
    m_sType = o.m_sType;
    m_cLevelMask = o.m_cLevelMask;
    m_cSpare = o.m_cSpare;
    m_nAttr = o.m_nAttr;
    m_nStartTime = o.m_nStartTime;
    m_nEndTime = o.m_nEndTime;
  }
  void ClearBase() { m_cLevelMask = 255; m_cSpare = 0; m_nAttr = 0; m_nStartTime = 0; m_nEndTime = 0; }
};

#define ZVDB_GEO_COMMON(Cls)                                            \
  CZVDBGeoObj* Clone() const override { return new (std::nothrow) Cls(*this); } \
  int AssignFrom(const CZVDBGeoObj& src) override {                     \
    const Cls* s = dynamic_cast<const Cls*>(&src);                      \
    if (!s || typeid(*s) != typeid(Cls)) return 0;                      \
    *this = *s;                                                         \
    return 1;                                                           \
  }

class CZVDBGeoMPoint : public CZVDBGeoObj {
 public:
  CZVDBGeoMPoint() { m_sType = kGeoPoint; }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  ZVDB_GEO_COMMON(CZVDBGeoMPoint)

  int32_t m_nX = 0;
  int32_t m_nY = 0;

 protected:
  // Level mask and position of a point message; 0 when absent.
  int ReadPointPart(const CZVDBMessageReader& reader, const GeoPointMessage& m);
};

class CZVDBGeoBArc : public CZVDBGeoObj {
 public:
  CZVDBGeoBArc() { m_sType = kGeoLine; }
  CZVDBGeoBArc(const CZVDBGeoBArc& o);
  CZVDBGeoBArc& operator=(const CZVDBGeoBArc& o);
  ~CZVDBGeoBArc() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  int Simplify(int tolerance, CVBuffer* scratch) override;
  ZVDB_GEO_COMMON(CZVDBGeoBArc)

  void Clear();
  // Bare int16 x, y pairs: 4n bytes, 0 under 4.
  unsigned ReadPoints(const unsigned char* data, unsigned length);
  // Level mask and float points of a line message; 0 without points.
  int ReadLineMessage(const GeoLineMessage& m);
  int GetPointCount() const { return m_nPointCount; }
  const _VPointS3* GetPoints() const { return m_pPoints; }
  const _VPointF3* GetPoints3D() const { return m_pPoints3D; }
  int GetPointBytes() const { return m_nPointBytes; }
  int GetPoint3DBytes() const { return m_nPoint3DBytes; }

  int32_t m_nReserved = 0;
  int32_t m_nLabelValue = 0;
  RoadLabPosArray m_arrLabelPos;
  uint16_t m_nPointCount = 0;
  int32_t m_nPointBytes = 0;
  _VPointS3* m_pPoints = nullptr;
  int32_t m_nPoint3DBytes = 0;
  _VPointF3* m_pPoints3D = nullptr;
};

class CZVDBGeoBArc3D : public CZVDBGeoObj {
 public:
  CZVDBGeoBArc3D() { m_sType = kGeoLine3D; }
  CZVDBGeoBArc3D(const CZVDBGeoBArc3D& o);
  CZVDBGeoBArc3D& operator=(const CZVDBGeoBArc3D& o);
  ~CZVDBGeoBArc3D() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int Simplify(int tolerance, CVBuffer* scratch) override;
  ZVDB_GEO_COMMON(CZVDBGeoBArc3D)

  void Clear();
  // The record with its z values kept (the lines of 3D road labels).
  unsigned ReadKeepingZ(const unsigned char* data, unsigned length);
  int GetPointCount() const { return m_nPointCount; }
  const _VPointS3* GetPoints() const { return m_pPoints; }

  uint16_t m_nPointCount = 0;
  int32_t m_nPointBytes = 0;
  _VPointS3* m_pPoints = nullptr;

 private:
  unsigned ReadRecord(const unsigned char* data, unsigned length, bool keepZ);
};

class CZVDBGeoBRegion2D : public CZVDBGeoObj {
 public:
  CZVDBGeoBRegion2D() { m_sType = kGeoPolygon; }
  CZVDBGeoBRegion2D(const CZVDBGeoBRegion2D& o);
  CZVDBGeoBRegion2D& operator=(const CZVDBGeoBRegion2D& o);
  ~CZVDBGeoBRegion2D() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  int Simplify(int tolerance, CVBuffer* scratch) override;
  ZVDB_GEO_COMMON(CZVDBGeoBRegion2D)

  void Clear();
  void SetHeight(uint16_t h) { m_nHeight = h; }
  uint16_t GetHeight() const { return m_nHeight; }
  int GetPointCount() const { return m_nPointCount; }
  const _VPointS3* GetPoints() const { return m_pPoints; }
  const _VPointF3* GetPoints3D() const { return m_pPoints3D; }
  int GetPointBytes() const { return m_nPointBytes; }
  int GetPoint3DBytes() const { return m_nPoint3DBytes; }

  uint16_t m_nHeight = 0;
  uint16_t m_nPointCount = 0;
  int32_t m_nPointBytes = 0;
  _VPointS3* m_pPoints = nullptr;
  int32_t m_nPoint3DBytes = 0;
  _VPointF3* m_pPoints3D = nullptr;

 protected:
  unsigned ReadRing(const unsigned char* data, unsigned length);
  int ReadRingMessage(uint32_t level, const pb_callback_t& coords);
};

class CZVDBGeoBRegion3D : public CZVDBGeoBRegion2D {
 public:
  CZVDBGeoBRegion3D() { m_sType = kGeoPolygon3D; }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  ZVDB_GEO_COMMON(CZVDBGeoBRegion3D)
};

class CZVDBGeoImage : public CZVDBGeoObj {
 public:
  CZVDBGeoImage() { m_sType = kGeoImage; }
  CZVDBGeoImage(const CZVDBGeoImage& o);
  CZVDBGeoImage& operator=(const CZVDBGeoImage& o);
  ~CZVDBGeoImage() override { Clear(); }
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  int ReadMessage(CZVDBMessageReader& reader) override;
  ZVDB_GEO_COMMON(CZVDBGeoImage)

  void Clear();
  // Takes ownership of a CVMem block of decoded pixels.
  void SetImageData(unsigned char* pixels, uint32_t length, uint32_t width, uint32_t height, uint32_t bpp);
  // Null when one of the out parameters is missing.
  const unsigned char* GetImageData(uint32_t* width, uint32_t* height, uint32_t* bpp) const;
  uint32_t GetImageLength() const { return m_nDataLength; }
  int GetAttr() const { return static_cast<int>(m_nLengthWord & 0xF); }
  void SetAttr(int attr) { m_nLengthWord = (m_nLengthWord & ~0xFu) | (static_cast<uint32_t>(attr) & 0xF); }

  int16_t m_sValueA = 0;
  int16_t m_sValueB = 0;
  uint32_t m_nLengthWord = 0;
  unsigned char* m_pPixels = nullptr;
  uint32_t m_nDataLength = 0;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  uint32_t m_nBitsPerPixel = 32;
  _zenmo_vi::CVString m_strName;

 private:
  int Decode(const unsigned char* png, uint32_t length);
};

class CZVDBStreetPointLable : public CZVDBGeoObj {
 public:
  CZVDBStreetPointLable() { m_sType = kGeoStreetPoint; }
  ZVDB_GEO_COMMON(CZVDBStreetPointLable)
  uint32_t m_nWords[3] = {0, 0, 0};
};

class CZVDBStreetVector : public CZVDBGeoObj {
 public:
  CZVDBStreetVector() { m_sType = kGeoStreetVector; }
  // Never a record length: a set holding a street vector fails.
  unsigned Read(const unsigned char* data, unsigned length, unsigned version) override;
  ZVDB_GEO_COMMON(CZVDBStreetVector)

  int32_t m_nKind = -1;
  uint16_t m_szName[23] = {};
  int32_t m_nStyles[3] = {0, 0, 0};
  CZVDBGeoBArc m_arc;
  float m_fAngle = -1.0f;
  CZVDBStreetPointLable m_point;
  _zenmo_vi::CVString m_strValues[4];
  int32_t m_nValue = 0;
};

// Decodes the sign-and-magnitude running sums of a coordinate list into
// float points times 0.01 with the given z; 0 when absent or empty.
int DecodeGeoCoords(const pb_callback_t& coords, float z, bool closeRing, _VPointF3** points, uint16_t* count,
                    int32_t* bytes);

}  // namespace _zenmo_framework
