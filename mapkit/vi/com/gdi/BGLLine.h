// Thick polylines as GL geometry. The band builders offset every point
// sideways into pairs of vertices (right of the direction of travel first,
// texture u 0, then the left one, u 1), join consecutive pairs with two
// triangles of unsigned 16-bit indices and append to caller-owned arrays; each
// call starts a new band. A band whose indices would pass 65535 is not
// appended at all: the arrays are left as they were.
#pragma once

#include "mapkit/vi/com/gdi/BGLPoint.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_vi {

typedef CVArray<_VPointF3, _VPointF3&> BGLVertexArray;
typedef CVArray<float, float> BGLFloatArray;
typedef CVArray<unsigned short, unsigned short> BGLIndexArray;
typedef CVArray<unsigned int, unsigned int> BGLColorArray;

// The map's textured line: mitred gentle turns, bridged sharp turns, optional
// square caps, v 1 at the caps' outer edge, 0.5 at the ends, 0 / 0.1 inside.
// Vertices are relative to vertex 0, the first point of the first band
// appended to the arrays (an unreferenced origin vertex). reserved is unused.
void BGLBuildTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                          const _VPoint3* points, unsigned count, int reserved, int caps, float width);
// The same for 16-bit points in absolute coordinates (no origin vertex).
void BGLBuildTexturedLineS(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                           const _VPointS3* points, unsigned count, int reserved, int caps, float width);
// The same for float points, x, y and z relative to the origin vertex.
void BGLBuildTexturedLineF(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                           const _VPointF3* points, unsigned count, int reserved, int caps, float width);
// Float (x, y, z) triples in absolute coordinates, no caps, v 0.1 at the ends.
void BGLBuildTexturedLineNoCap(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                               const float* points, unsigned count, float width);

// Lines whose texture repeats every repeatLength along the way (v = distance
// / repeatLength); every inner point gets the pair of the incoming and of the
// outgoing segment. The integer form restarts v at 0 after it passes 80.
void BGLBuildRepeatTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                const _VPoint3* points, unsigned count, float repeatLength, float halfWidth);
void BGLBuildRepeatTexturedLineF(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                 const _VPointF3* points, unsigned count, float repeatLength, float halfWidth);
// As the repeating line, every segment shortened to whole repeats; the moved
// end points are written back into points.
void BGLBuildWholeRepeatTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                     _VPoint3* points, unsigned count, float repeatLength, float halfWidth);

// Dashes from a bit pattern: runs of equal bits among the first
// patternLength bits, each run width long per bit, alternate dash and gap.
void BGLBuildDashedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                        const _VPointS3* points, unsigned count, int reserved, unsigned pattern,
                        unsigned patternLength, float width);

// Round-capped lines whose edge fades out: plain triangles (no indices), one
// colour word per vertex; the fringe's outer vertices carry alpha 0.
void BGLBuildFeatheredLineS(BGLVertexArray& vertices, BGLColorArray& colors, const _VPointS3* points,
                            unsigned count, unsigned color, float width, float feather);
void BGLBuildFeatheredLine(BGLVertexArray& vertices, BGLColorArray& colors, const _VPoint3* points, unsigned count,
                           unsigned color, float width, float feather);
void BGLBuildCasedLineS(BGLVertexArray& vertices, BGLColorArray& colors, const _VPointS3* points, unsigned count,
                        unsigned color, float innerWidth, float outerWidth, float feather);
// Draws at once the ring of a round-capped line between half widths
// innerWidth / 2 - 1 and outerWidth / 2, quad by quad, the four colours
// going to each quad's vertices (inner start, outer start, outer end, inner end).
void BGLDrawCapsuleLine(const _VPointS3* points, unsigned count, int innerWidth, int outerWidth, unsigned color0,
                        unsigned color1, unsigned color2, unsigned color3);

}  // namespace _zenmo_vi
