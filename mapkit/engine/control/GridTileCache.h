// What the image-tile layers (heat map, SDK tiles) share: tile records
// built from entities, a most-recently-used cache of them reused by id,
// and drawing the image objects of their tiles.
#pragma once

#include <functional>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"

namespace _zenmo_framework {

constexpr int kGridImageLayerType = 9;

// Layer types a tile record makes draw objects for.
bool IsGridDrawLayerType(int type);

// A tile record for the entity: its status and id, alpha 1 and one draw
// object per drawable layer (buffer keys on GL ES 1.1, images for image
// layers), with no reference yet. Null when the entity has nothing to draw
// and status 0, or (with *outOfMemory set) when memory ran out.
GridDrawLayerMan* BuildGridTile(CZVDBEntiy* entity, CBaseLayer* owner, bool gl11, bool* outOfMemory);

// Each id with a cached tile of an equal id leaves ids; the tile gains a
// reference, goes to tiles and to the front of the cache. Answers the
// largest draw-object count of the tiles taken (0 for none).
int ReuseGridTiles(_zenmo_vi::CVArray<GridDrawLayerMan*>& cache, CZVDBIDArray& ids,
                   _zenmo_vi::CVArray<GridDrawLayerMan*>& tiles);

// Puts the tile at the front; then, while the cache is longer than limit,
// deletes its last tile unless that one is still referenced (which stops
// the trimming).
void CacheGridTile(_zenmo_vi::CVArray<GridDrawLayerMan*>& cache, GridDrawLayerMan* tile, int limit);

// For each draw-object index below maxObjects, each tile of status 0 in
// order: its image object of that index that holds images.
void ForEachGridImageObject(const _zenmo_vi::CVArray<GridDrawLayerMan*>& tiles, int maxObjects,
                            const std::function<void(GridDrawLayerMan*, GridDrawObj*)>& draw);

// The image's texture entry, its GL texture made from the image's pixels
// (which are freed then) when it has none yet; null when there is no entry
// or the texture cannot be made (GL thread).
tagTextureEntry* GridImageTexture(CBaseLayer* layer, tagGridImage* image);

}  // namespace _zenmo_framework
