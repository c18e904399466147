/*
 * Turns map entities into tile records, keeps them in a cache ordered by last use, and walks their
 * images for drawing. A layer first takes cached tiles by id with ReuseGridTiles, then builds the
 * others and adds them through CacheGridTile. Reference counts link the steps: a tile that layer
 * data still uses is not trimmed. GL textures are made late, when GridImageTexture is asked for an
 * image.
 */
#include "mapkit/engine/control/GridTileCache.h"

#include <algorithm>
#include <new>

#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

bool IsGridDrawLayerType(int type) {
  return type == 4 || type == 7 || type == 8 || type == 9 || type == 12 || type == 14;
}

GridDrawLayerMan* BuildGridTile(CZVDBEntiy* entity, CBaseLayer* owner, bool gl11, bool* outOfMemory) {
  *outOfMemory = false;
  if (!entity) return nullptr;
  CZVDBGeoLayerPtrArray layers;
  entity->GetDrawLayers(layers);
  // An entity without layers but with a nonzero status still gets a tile, so its id can be found
  // in the cache next time; ForEachGridImageObject skips it.
  if (layers.GetSize() == 0 && entity->m_nStatus == 0) return nullptr;
  auto* tile = new (std::nothrow) GridDrawLayerMan;
  if (!tile) {
    *outOfMemory = true;
    return nullptr;
  }
  tile->m_nStatus = entity->m_nStatus;
  tile->m_id = entity->GetID();
  tile->m_fAlpha = 1.0f;
  for (int l = 0; l < layers.GetSize(); ++l) {
    CZVDBGeoLayer* layer = layers[l];
    if (!layer || !IsGridDrawLayerType(layer->GetType())) continue;
    GridDrawObj* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
    if (!obj) {
      delete tile;
      *outOfMemory = true;
      return nullptr;
    }
    obj->m_pLayer = owner;
    obj->m_nSetType = layer->GetType();
    // The key takes the layer's index, not the object's: with layer types 4, 5 and 9 the objects
    // sit at 0 and 1 but use 0 and 2.
    if (gl11) obj->BuildBufferKeys(tile->m_id, l);
    if (obj->m_nSetType == kGridImageLayerType) obj->BuildImageTextures(tile->m_id, layer);
    tile->m_arrDrawObjs.Add(obj);
  }
  return tile;
}

int ReuseGridTiles(_zenmo_vi::CVArray<GridDrawLayerMan*>& cache, CZVDBIDArray& ids,
                   _zenmo_vi::CVArray<GridDrawLayerMan*>& tiles) {
  int most = 0;
  // The index moves only past ids without a tile, since RemoveAt shifts the next id into place.
  // Ids A, B, C with cache B, C leave ids A and cache C, B.
  for (int i = 0; i < ids.GetSize();) {
    int found = -1;
    for (int c = 0; c < cache.GetSize() && found < 0; ++c)
      if (cache[c]->m_id == ids[i]) found = c;
    if (found < 0) {
      ++i;
      continue;
    }
    GridDrawLayerMan* tile = cache[found];
    tile->IncRef();
    tiles.Add(tile);
    most = std::max(most, tile->m_arrDrawObjs.GetSize());
    ids.RemoveAt(i);
    cache.RemoveAt(found);
    cache.InsertAt(0, tile);
  }
  return most;
}

void CacheGridTile(_zenmo_vi::CVArray<GridDrawLayerMan*>& cache, GridDrawLayerMan* tile, int limit) {
  cache.InsertAt(0, tile);
  while (cache.GetSize() > limit) {
    GridDrawLayerMan* last = cache[cache.GetSize() - 1];
    if (last->m_nRef != 0) break;
    cache.RemoveAt(cache.GetSize() - 1);
    delete last;
  }
}

void ForEachGridImageObject(const _zenmo_vi::CVArray<GridDrawLayerMan*>& tiles, int maxObjects,
                            const std::function<void(GridDrawLayerMan*, GridDrawObj*)>& draw) {
  // The object index is the outer loop, so image objects of index 0 are drawn for the whole tile
  // list before those of index 1.
  for (int i = 0; i < maxObjects; ++i) {
    for (int t = 0; t < tiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = tiles[t];
      if (!tile || i >= tile->m_arrDrawObjs.GetSize() || tile->m_nStatus != 0) continue;
      GridDrawObj* obj = tile->m_arrDrawObjs[i];
      if (obj && obj->m_nSetType == kGridImageLayerType && obj->m_arrImages.GetSize() > 0) draw(tile, obj);
    }
  }
}

tagTextureEntry* GridImageTexture(CBaseLayer* layer, tagGridImage* image) {
  if (!image) return nullptr;
  tagTextureEntry* e = layer->FindTexture(image->strKey);
  if (!e) return nullptr;
  if (e->nTextureName == 0) {
    if (!image->bits.pBits || !layer->CreateTexture(image->strKey, &image->bits)) return nullptr;
    // The pixels are not needed once the texture exists.
    _zenmo_vi::CVMem::Deallocate(image->bits.pBits);
    // Null marks the pixels as gone, so a later call neither uploads nor frees them again.
    image->bits.pBits = nullptr;
  }
  return e;
}

}  // namespace _zenmo_framework
