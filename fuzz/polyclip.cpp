// The polygon clipper's text reader on arbitrary text; a polygon that reads
// is clipped against a fixed square with every operation.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mapkit/vi/com/gdi/PolyClip.h"

using namespace _zenmo_vi;

namespace {

void ClipAll(tagClipPolygon* subject) {
  tagClipVertex square[4] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
  tagClipVertexList ring{4, square};
  tagClipPolygon clip{};
  PolyClipAddContour(&clip, &ring, 0);
  for (int op = POLYCLIP_DIFF; op <= POLYCLIP_UNION; ++op) {
    tagClipPolygon result{};
    PolyClipPolygon(static_cast<PolyClipOp>(op), subject, &clip, &result);
    PolyClipFreePolygon(&result);
    tagClipTriStrip strips{};
    PolyClipTriStrip(static_cast<PolyClipOp>(op), subject, &clip, &strips);
    PolyClipFreeTriStrip(&strips);
  }
  tagClipTriStrip strips{};
  PolyClipPolygonToTriStrip(subject, &strips);
  PolyClipFreeTriStrip(&strips);
  PolyClipFreePolygon(&clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Clipping grows with the square of the edges; bigger inputs only read.
  if (size < 1 || size > 64 * 1024) return 0;
  const int holeFlags = data[0] & 1;
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1 ? size - 1 : 1, "r");
  if (!f) return 0;
  tagClipPolygon polygon{};
  const int ok = size > 1 ? PolyClipReadPolygon(f, holeFlags, &polygon) : 0;
  std::fclose(f);
  if (!ok && (polygon.num_contours != 0 || polygon.contour || polygon.hole)) __builtin_trap();  // failure leaves it empty
  if (ok && size < 4096) ClipAll(&polygon);
  PolyClipFreePolygon(&polygon);
  return 0;
}
