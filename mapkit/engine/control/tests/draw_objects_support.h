// The owner layer of the draw objects' tests: the grid draw objects' test
// layer plus the building switch and the shared frame textures and sky
// heights that the grid layer reads from its map control.
#pragma once

#include "mapkit/engine/control/DrawObj.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"

namespace draw_objects_support {

using namespace grid_draw_support;

class OwnerLayer : public TestLayer, public IDrawObjOwner {
 public:
  explicit OwnerLayer(IVStyleInterface* style) : TestLayer(style) {}
  int GetBuildingsShown() override { return buildings; }
  uint32_t GetFrameTexture(int index) override { return index >= 0 && index < 7 ? textures[index] : 0; }
  uint32_t GetSkyTextureHeight() override { return skyTextureHeight; }
  int32_t GetSkyLineHeight() override { return skyLineHeight; }

  int buildings = 1;
  uint32_t textures[7] = {};
  uint32_t skyTextureHeight = 0;
  int32_t skyLineHeight = 0;
};

// The use count of a key's texture, 0 without an entry in use.
inline int TextureUses(CBaseLayer& layer, const CVString& key) {
  tagTextureEntry* e = layer.FindTexture(key);
  return e ? e->nUseCount : 0;
}

}  // namespace draw_objects_support
