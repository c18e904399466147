// Drawing of a grid draw object's textured bands (line and border arrays):
// the array set-up, one range, and the casing pass that the traffic and the
// indoor layers share. GL thread, inside the caller's tile transform.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/GridDrawObj.h"

namespace _zenmo_framework {

// Turns on textures and blending, binds the band arrays (the layer's cached
// vertex buffers by the object's keys under GL ES 1.1, else memory). False,
// with nothing changed, when the object has no drawable bands.
bool BeginGridBands(CBaseLayer* owner, GridDrawObj* obj, bool gl11, bool* boundBuffer);
void EndGridBands(bool boundBuffer);
// One range: a strip under GL ES 1.1, indexed triangles otherwise; ranges
// outside the arrays are skipped.
void DrawGridBandRange(const GridDrawObj* obj, const tagDrawKey& key, bool gl11);
// Every casing range in its colour over the texture.
void DrawGridCasing(CBaseLayer* owner, GridDrawObj* obj, uint32_t texture, bool gl11);

}  // namespace _zenmo_framework
