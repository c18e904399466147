// Vertex builders of the overlay renderer: a flat thick line strip, a round
// cap, a line whose texture repeats along the way and a triangulated
// polygon. Indices are unsigned 16-bit, so one batch holds at most
// kOverlayMaxBatchVertices vertices; longer input is cut into batches.
#pragma once

#include <functional>

#include "mapkit/vi/com/gdi/BGLLine.h"
#include "mapkit/vi/com/gdi/BGLPoint.h"

namespace _zenmo_framework {

using _zenmo_vi::_VPoint3;
using _zenmo_vi::_VPointF3;
using _zenmo_vi::BGLFloatArray;
using _zenmo_vi::BGLIndexArray;
using _zenmo_vi::BGLVertexArray;

constexpr int kOverlayMaxBatchVertices = 65535;
// The most points of a repeated-texture line in one batch (4n - 3 vertices).
constexpr unsigned kOverlayMaxRepeatedLinePoints = 16384;

// Pairs of vertices along float points p0 .. pn-1 (n >= 2), drawn as one
// triangle strip: mitred at gentle turns, two pairs at sharp ones.
void OverlayBuildLineStrip(BGLVertexArray& out, const _VPointF3* points, unsigned count, float width);

// The half disc of diameter width at e on the side away from f, as a fan of
// vertices relative to e (one per degree).
void OverlayBuildRoundCap(BGLVertexArray& out, const _VPointF3& e, const _VPointF3& f, float width);

// A line whose texture repeats every repeatLength (width when keepScale),
// u across, v along; vertex 0 is the origin (the array's first vertex, or q0
// appended) and belongs to no triangle, the others are relative to it.
// v starts at startLength / repeatLength; answers the length at the end, so
// a line cut into batches carries v on.
double OverlayBuildRepeatedTextureLine(BGLVertexArray& vertices, BGLFloatArray& texCoords,
                                       BGLIndexArray& indices, const _VPoint3* points, unsigned count,
                                       float repeatLength, bool keepScale, float width, double startLength = 0);

// The even-odd area of the contour as indexed triangles (z of the first
// vertex). When a strip would pass a batch, flush is called to draw and
// empty the arrays first; a strip longer than a batch is split with two
// vertices of overlap. Without flush, what does not fit is left out and the
// answer is false.
bool OverlayTriangulatePolygon(BGLVertexArray& vertices, BGLIndexArray& indices, const _VPointF3* points,
                               unsigned count, const std::function<void()>& flush = nullptr);

}  // namespace _zenmo_framework
