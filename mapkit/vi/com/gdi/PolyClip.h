// Sweep-line polygon clipper: difference, intersection, exclusive-or and
// union of two polygons under the even-odd rule, with contour or
// triangle-strip output.
#pragma once

#include <cstdio>

namespace _zenmo_vi {

struct tagClipVertex {
  float x;
  float y;
};

// A contour (implicitly closed ring) or a triangle strip.
struct tagClipVertexList {
  int num_vertices;
  tagClipVertex* vertex;  // null when num_vertices is 0
};

struct tagClipPolygon {
  int num_contours;
  int* hole;                   // one flag per contour: 1 hole, 0 outer
  tagClipVertexList* contour;  // null when num_contours is 0
};

struct tagClipTriStrip {
  int num_strips;
  tagClipVertexList* strip;  // null when num_strips is 0
};

enum PolyClipOp {
  POLYCLIP_DIFF = 0,
  POLYCLIP_INT = 1,
  POLYCLIP_XOR = 2,
  POLYCLIP_UNION = 3,
};

// Arrays of the records are heap blocks released by the Free functions.
void PolyClipFreePolygon(tagClipPolygon* polygon);
void PolyClipAddContour(tagClipPolygon* polygon, const tagClipVertexList* contour, int hole);

// Text form: contour count, then per contour the vertex count, the hole flag
// (when hole flags are written) and one "x y" line per vertex.
void PolyClipWritePolygon(FILE* stream, int write_hole_flags, const tagClipPolygon* polygon);
// Reads the text form into an empty record. Returns 1 when the whole
// polygon was read; on short, malformed or out-of-bounds input returns 0
// and leaves the record empty.
int PolyClipReadPolygon(FILE* stream, int read_hole_flags, tagClipPolygon* polygon);

// result may be the same record as subject or clip; that input is then
// replaced by the result.
void PolyClipPolygon(PolyClipOp op, tagClipPolygon* subject, tagClipPolygon* clip,
                     tagClipPolygon* result);
void PolyClipTriStrip(PolyClipOp op, tagClipPolygon* subject, tagClipPolygon* clip,
                      tagClipTriStrip* result);
// The even-odd region of the polygon as triangle strips.
void PolyClipPolygonToTriStrip(tagClipPolygon* polygon, tagClipTriStrip* result);
void PolyClipFreeTriStrip(tagClipTriStrip* strip);

// Bounds of the text reader: larger counts are refused.
constexpr int kPolyClipMaxReadContours = 1 << 20;
constexpr int kPolyClipMaxReadVertices = 1 << 24;

}  // namespace _zenmo_vi
