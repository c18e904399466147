// Plain spatial arithmetic of the map kit: degrees <-> the kit's Mercator map
// units, great-circle distances, the kit's coordinate shift, rectangle
// clipping, Douglas-Peucker simplification by zoom level, and small angle and
// number functions. Free functions without state.
//
// Angles are turned into radians with pi rounded to single precision
// (3.1415927410125732) throughout, as the map data was built that way.
#pragma once

#include <cstdint>

#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_vi {

constexpr double kVSinglePi = 3.1415927410125732;
// Edge of the map on both axes, in map units.
constexpr double kVMapLimit = 20037508.342;
// Earth radius of the distance functions, metres.
constexpr double kVEarthRadius = 6370996.81;

// (longitude, latitude) in degrees -> (x, y) in map units. The latitude is
// not clamped and the longitude not wrapped.
_VDPoint CoordLLToMC(const _VDPoint& ll);
inline _VDPoint CoordLLToMC(double longitude, double latitude) { return CoordLLToMC(_VDPoint{longitude, latitude}); }
// (x, y) in map units, clamped to the map's edge -> (longitude, latitude).
_VDPoint CoordMCToLL(const _VDPoint& mc);
inline _VDPoint CoordMCToLL(double x, double y) { return CoordMCToLL(_VDPoint{x, y}); }

// Row of the projection tables that serves a latitude or a map-unit y: 0 is
// the polar band, 5 the equatorial one.
int CoordLLBand(double latitude);
int CoordMCBand(double y);

// Great-circle distances in metres.
double GetDistanceByLL(double lon1, double lat1, double lon2, double lat2);
double GetDistanceByMC(double x1, double y1, double x2, double y2);
double GetDistanceByRadians(double lon1, double lon2, double lat1, double lat2);

// The kit's own shift of a (longitude, latitude) pair: the pair as a vector
// gets its length increased by A sin(Mr y) and its angle by B cos(Ma x), then
// a fixed offset. Settings, with their defaults:
//   "mapkit.coord_shift.length_amplitude"  A  = 2.3e-5
//   "mapkit.coord_shift.length_multiple"   Mr = 48.7
//   "mapkit.coord_shift.angle_amplitude"   B  = 3.7e-6
//   "mapkit.coord_shift.angle_multiple"    Ma = 48.7
//   "mapkit.coord_shift.offset_x"              = 0.0071
//   "mapkit.coord_shift.offset_y"              = 0.0053
// 1, or 0 (nothing done) for a null output.
int CoordOffsetEncrypt(const _VDPoint& in, _VDPoint* out);

// Liang-Barsky clip of one segment against the closed rectangle. Returns -1
// outside, 0 wholly inside, 1 start moved, 10 end moved, 11 both; the outputs
// (either may be null) receive the visible piece.
int ClipSegment(const _VPoint& start, const _VPoint& end, const CVRect& rect, _VPoint* outStart, _VPoint* outEnd);
// 11 -> (1, 1), 10 -> (0, 1), 1 -> (1, 0), else (0, 0); returns the code.
int GetClipFlags(int code, int* startMoved, int* endMoved);
// The visible runs of a polyline, one after another in out. The number of
// output points, -1 for a null argument or fewer than 2 points, -2 for an
// inconsistent entry.
int ClipPolyline(const CVArray<_VPoint, _VPoint>* points, const CVRect& rect, CVArray<_VPoint, _VPoint>* out);
// Every part clipped as a polyline; the number of output parts, -1 for null,
// -2 when a part fails.
int ClipComplexPt(const CComplexPt* geometry, const CVRect& rect, CComplexPt* out);
// The points strictly inside the rectangle, per part; the number of parts.
int FilterPointsInRect(const CComplexPt* geometry, const CVRect& rect, CComplexPt* out);

struct _VSegmentDist {
  _VPoint pt;       // the point measured
  double dist2;     // squared distance to the segment
  _VPoint nearest;  // nearest point of the segment
};
double PointToSegmentDist2(const _VPoint& p, const _VPoint& a, const _VPoint& b, _VSegmentDist* out);

// Douglas-Peucker with a tolerance in the caller's units (stored / 100).
// The number of kept points, or -1.
int DouglasPeucker(const CVArray<_VPoint, _VPoint>* points, CVArray<_VPoint, _VPoint>* out, double tolerance);
int DouglasPeuckerRange(const CVArray<_VPoint, _VPoint>* points, int first, int count,
                        CVArray<_VPoint, _VPoint>* out, double tolerance);
// Tolerance 4 x 2^(18 - level).
double LevelTolerance(int level);
int SimplifyByLevel(const CVArray<_VPoint, _VPoint>* points, CVArray<_VPoint, _VPoint>* out, int level);
int SimplifyRangeByLevel(const CVArray<_VPoint, _VPoint>* points, int first, int count,
                         CVArray<_VPoint, _VPoint>* out, int level);
// Appends the simplified parts to out (not cleaned), copies type and bound;
// the output's part count, 0 for a bad level (1..22) or null.
int SimplifyComplexPt(const CComplexPt* geometry, int level, CComplexPt* out, int closed);
// As above over the points first..first+count-1 of every part; levels 1..20.
int SimplifyComplexPtRange(const CComplexPt* geometry, int first, int count, int level, CComplexPt* out);

double DegToRad(double degrees);
double RadToDeg(double radians);
double Clamp(double v, double low, double high);
// Brings v into [low, high] by whole ranges; v is returned unchanged when it
// is not finite or the range is empty.
double WrapValue(double v, double low, double high);
// Into [0, 360], in place.
void NormalizeAngle(double& degrees);
// Degrees from the +y axis toward +x; 0 for identical points.
double GetBearing(const _VDPoint3& a, const _VDPoint3& b);
double LevelCurve(double n, int kind);
// Ones'-complement style sum of little-endian 16-bit words, not complemented.
uint16_t CheckSum16(const unsigned char* bytes, int length);

}  // namespace _zenmo_vi
