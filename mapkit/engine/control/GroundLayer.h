// The ground overlay layer ("ground"): images laid flat on the map, either
// stretched over a map rectangle or anchored at a point at a size that
// follows the zoom.
#pragma once

#include <cstdint>
#include <vector>

#include "mapkit/engine/control/GeoElement.h"
#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/com/VComSingleton.h"

namespace _zenmo_framework {

struct tagGroundDrawParam {
  double x = 0;
  double y = 0;
  double distancex = 0;
  double distancey = 0;
  int32_t center = 0;
  CVString name;
  int64_t imageIndex = 0;
  int32_t id = 0;
  float level = 0;
  // Into the layer's image map; read only under the layer lock.
  tagImageBits* image = nullptr;
};

class CGroundLayer;

class CGroundData : public CBaseLayerData {
 public:
  ~CGroundData() override { Clear(); }
  void Clear() override;
  // Copies the items and registers a texture use for each with pixels.
  void Build(CGroundLayer* layer, const CVArray<tagGroundDrawParam>& items);

  CVArray<tagGroundDrawParam> m_items;
};

class CGroundLayer : public IVGroundlayerInterface {
 public:
  CGroundLayer();
  ~CGroundLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void ClearData() override;
  void SetDataCallback(LayerDataCallback callback) override;
  int AddGroundData(const CVBundle& bundle) override;
  int RemoveGroundData(const CVBundle& bundle) override;
  int UpdateGroundData(const CVBundle& bundle) override;

  // The image of an index (layer lock held by the caller), null for none.
  tagImageBits* ImageLocked(int64_t index);
  // Items and images held, for tests and hosts.
  int ItemCount();
  int ImageCount();

 private:
  friend class CGroundData;
  void MakeGroundImage(tagGroundDrawParam& item, const CVBundle& bundle);
  void DropGroundImage(int64_t index);
  tagGroundDrawParam MakeItem(const CVBundle& bundle);
  void DrawItem(const tagGroundDrawParam& item, const CMapStatus& status);
  void FlushReleased();
  int FindItemLocked(int id);

  // Entries dropped under a key the release map holds already; with the
  // release map and the image map, guarded by m_layerLock.
  std::vector<tagTextureEntry*> m_releaseExtra;
  _zenmo_vi::CVMapPtrToPtr m_imageMap{10};
  CGeoElement3D m_element;
  CGroundData m_data[3];
  // Guarded by the data lock.
  CVArray<tagGroundDrawParam> m_items;
  LayerDataCallback m_callback = nullptr;
};

VRESULT CreateGroundLayer(const CVString& interfaceName, IVInterface** out);

}  // namespace _zenmo_framework
