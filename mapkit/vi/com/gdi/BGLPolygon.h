// Polygon builders of the map's GL arrays: area and roof triangulation,
// shaded building walls, convex decomposition and edge shading.
#pragma once

#include "mapkit/vi/com/gdi/BGLPoint.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_vi {

typedef CVArray<_VPointF3, _VPointF3&> CVVertexArrayF;
typedef CVArray<_VPointS3, _VPointS3&> CVVertexArrayS;
typedef CVArray<unsigned short, unsigned short&> CVIndexArray;
typedef CVArray<unsigned int, unsigned int&> CVColorArray;

// Triangulate the polygon (closed implicitly) at the height of its first
// point and append the triangles. Nothing for null points, count < 3 or a
// first height below a non-zero minHeight.
void BGLTriangulatePolygonF(CVVertexArrayF& vertices, CVIndexArray& indices, const _VPointF3* points,
                            unsigned count, unsigned minHeight, float heightFactor);
void BGLTriangulatePolygonS(CVVertexArrayS& vertices, CVIndexArray& indices, const _VPointS3* points,
                            unsigned count, unsigned minHeight, float heightFactor);
void BGLTriangulatePolygonI(CVVertexArrayF& vertices, CVIndexArray& indices, const _VPoint3* points,
                            unsigned count, unsigned minHeight, float heightFactor);

// Side walls of an extruded polygon, six vertices and six colours per edge
// that does not lie on the tile border.
void BGLBuildWallsS(CVVertexArrayS& vertices, CVColorArray& colours, const _VPointS3* points,
                    unsigned count, unsigned colour, unsigned minHeight, float heightFactor);
void BGLBuildWallsF(CVVertexArrayF& vertices, CVColorArray& colours, const _VPointF3* points,
                    unsigned count, unsigned colour, unsigned minHeight, float heightFactor);
unsigned BGLShadeColor(unsigned colour, const _VPointS3* from, const _VPointS3* to, float floor);

// Convex decomposition of a simple polygon into lists of vertex indices.
typedef CVArray<short, short> tagPolyIndex;
typedef CVArray<tagPolyIndex*, tagPolyIndex*> CVPolyIndexArray;

// Null for null points, an allocation failure or more points than 16-bit
// indices can address.
CVPolyIndexArray* BGLDecomposeConvex(const _VPointS3* points, unsigned count);
void BGLFreeConvexPieces(CVPolyIndexArray* result);

int BGLCross(const _VPointS3& a, const _VPointS3& b, const _VPointS3& c);
// The turn at list positions ia, ib, ic (taken modulo the list size).
int BGLCrossAt(const _VPointS3* points, const tagPolyIndex& list, int ia, int ib, int ic);
int BGLFindReflexVertex(const _VPointS3* points, const tagPolyIndex& list);
bool BGLSegmentsCross(const _VPointS3& a, const _VPointS3& b, const _VPointS3& c, const _VPointS3& d);
bool BGLIsDiagonalClear(const _VPointS3* points, const tagPolyIndex& list, int r, int p);
void BGLFilterVisible(const _VPointS3* points, const tagPolyIndex& list, int r,
                      const CVArray<int, int>& candidates, CVArray<int, int>& visible);
bool BGLIsReflexAt(const _VPointS3* points, const tagPolyIndex& list, int p);
void BGLPartitionByReflex(const _VPointS3* points, const tagPolyIndex& list,
                          const CVArray<int, int>& candidates, CVArray<int, int>& reflex,
                          CVArray<int, int>& convex);
// The candidate position most nearly parallel to the edge into r; -1 when
// there is none.
int BGLPickPartner(const _VPointS3* points, const tagPolyIndex& list, int r,
                   const CVArray<int, int>& candidates);
int BGLFindSplitPartner(const _VPointS3* points, const tagPolyIndex& list, int r);
// Cuts list along the diagonal r - partner; both halves hold both ends.
bool BGLSplitIndexList(const tagPolyIndex& list, int r, int partner, tagPolyIndex*& first,
                       tagPolyIndex*& second);
// Decomposes list (which it takes over) and appends the pieces to result.
void BGLDecomposeIndexList(const _VPointS3* points, CVPolyIndexArray& result, tagPolyIndex* list);

void BGLNormalizeS(short& x, short& y);
int BGLDotS(short ax, short ay, short bx, short by);

// One shade byte per edge (count >= 2), the closing edge last.
void BGLEdgeShades(const _VPointS3* points, unsigned char* shades, unsigned count, int lightAngleDeg);

}  // namespace _zenmo_vi
