// The map control's layer list and draw list, the operations on layers by
// handle and by name, and the view's layer switches.
#include <cmath>
#include <utility>
#include <vector>

#include "mapkit/engine/control/GridLayer.h"
#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/HeatmapLayer.h"
#include "mapkit/engine/control/PoiMarkLayer.h"
#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/engine/control/SDKTileLayer.h"
#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"
#include "mapkit/engine/traffic/TrafficLayer.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

// Where a tag's draw elements go: before or after the first element of
// another tag, else at the end.
enum class Place { kEnd, kBefore, kAfter };

// One row tells AddLayer how to create a layer and where to draw it. Only the first passCount
// entries of passes count, and anchor is used only when place is not kEnd.
struct LayerTag {
  const char* tag;
  const char* lib;
  const char* iface;
  bool indoorStyle;
  int passes[2];
  int passCount;
  Place place;
  const char* anchor;
  // Filled by each layer's own library; an empty one is not registered.
  ComCreateFunc create;
};

// Places depend on what is already listed. With map, mappoi and its added in that order, adding
// indoor, ground and heatmap gives map, indoor, ground, both mappoi passes, heatmap, its. A kAfter
// row should keep to one pass: each pass goes directly behind the anchor's first element, so two
// would end up in reverse order.
LayerTag kLayerTags[] = {
    {"map", "zenmo_map_vbaselayer_0", "zenmo_map_vbaselayer_control", false, {0, 0}, 1, Place::kEnd, nullptr,
     CGridLayer::CreateInstance},
    {"mappoi", "zenmo_map_vbasepoilayer_0", "zenmo_map_vbasepoilayer_control", false, {1, 2}, 2, Place::kEnd, nullptr,
     CreatePoiMarkLayer},
    {"its", "zenmo_map_vtrafficlayer_0", "zenmo_map_vtrafficlayer_control", false, {0, 0}, 1, Place::kEnd, nullptr,
     CTrafficLayer::CreateInstance},
    {"heatmap", "zenmo_map_vheatmaplayer_0", "zenmo_map_vheatmaplayer_control", false, {0, 0}, 1, Place::kBefore,
     "its", CreateHeatmapLayer},
    {"ground", "zenmo_map_vgroundlayer_0", "zenmo_map_vgroundlayer_control", false, {0, 0}, 1, Place::kAfter, "indoor",
     CreateGroundLayer},
    {"indoor", "zenmo_map_vbaseindoorlayer_0", "zenmo_map_vbaseindoorlayer_control", true, {0, 0}, 1, Place::kAfter,
     "map", CGridIndoorLayer::CreateInstance},
    {"poiindoormarklayer", "zenmo_map_vbaseindoorpoilayer_0", "zenmo_map_vbaseindoorpoilayer_control", true, {1, 0}, 1,
     Place::kEnd, nullptr, CPoiIndoorMarkLayer::CreateInstance},
    {"tile", "zenmo_map_vsdkheatmaplayer_0", "zenmo_map_vsdkheatmaplayer_control", false, {0, 0}, 1, Place::kBefore,
     "heatmap", CreateSDKHeatMapLayer},
    {"sdktile", "zenmo_map_vsdktilelayer_0", "zenmo_map_vsdktilelayer_control", false, {0, 0}, 1, Place::kBefore,
     "ground", CreateSDKTileLayer},
};

// The match is exact, and the result points into the static table, so it stays valid. An unknown
// tag gives null, which makes AddLayer give up before it creates anything.
const LayerTag* FindTag(const CVString& tag) {
  for (const LayerTag& t : kLayerTags)
    if (tag.Compare(t.tag) == 0) return &t;
  return nullptr;
}

bool NamedAs(CBaseLayer* layer, const char* tag) { return layer && layer->GetName().Compare(tag) == 0; }

// A handle with this value is not a pointer. ShowLayer replaces it with the mappoi layer before
// using it.
constexpr intptr_t kPoiHandle = 4;

}  // namespace

// Accepts null, so the named members can be passed without a check. A hidden layer is left
// unmarked; ShowLayer marks it when it is switched on.
void CVMapControl::MarkIfShown(CBaseLayer* layer) {
  if (layer && layer->IsShown()) layer->MarkForReload();
}

// Turns a caller's handle into an interface, or null. The list lookup comes before the name is
// read, so a handle that is no longer listed is not dereferenced. The handle must have been made
// from a CBaseLayer pointer, because the cast from void* cannot adjust another one. Callers hold
// m_layerListLock for as long as they use the result.
template <class T>
T* CVMapControl::ListedAs(void* handle, const char* tag) {
  auto* layer = static_cast<CBaseLayer*>(handle);
  if (!layer || LayerIndexLocked(layer) < 0 || !NamedAs(layer, tag)) return nullptr;
  return dynamic_cast<T*>(layer);
}

void CVMapControl::InsertDrawElement(CBaseLayer* layer, int pass, const char* anchor, bool after) {
  DrawElement e;
  e.pDraw = &CBaseLayer::Draw;
  e.pLayer = layer;
  e.nPass = pass;
  // The list has no insertion in the middle: it is rebuilt around the new
  // element (layer changes are rare).
  std::vector<DrawElement> all;
  for (POSITION pos = m_drawList.GetHeadPosition(); pos;) all.push_back(m_drawList.GetNext(pos));
  // Without an anchor, or when no listed layer has its name, the element goes to the end.
  size_t at = all.size();
  if (anchor) {
    for (size_t i = 0; i < all.size(); ++i) {
      // The first element of the anchor counts. Inserting before a two-pass layer therefore puts
      // the new element ahead of both passes, but inserting after it would land between them.
      if (NamedAs(all[i].pLayer, anchor)) {
        at = after ? i + 1 : i;
        break;
      }
    }
  }
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), e);
  m_drawList.RemoveAll();
  for (const DrawElement& d : all) m_drawList.AddTail(d);
}

// Creates the layer, sets it up while no other thread can reach it, and then lists it under the
// three locks. Returns null for an unknown tag or a failed creation, with the lists unchanged. The
// control releases the layer in RemoveLayer, so the caller must not use the pointer after that.
CBaseLayer* CVMapControl::AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs, const CVString& tag) {
  const LayerTag* t = FindTag(tag);
  if (!t) return nullptr;
  if (t->create) CVComRegistry::Register(CVString(t->lib), t->create);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(t->lib), CVString(t->iface), &out) != VI_S_OK || !out) return nullptr;
  auto* layer = static_cast<CBaseLayer*>(out);
  layer->SetName(tag);
  layer->SetDataEngine(GetDataEngine());
  layer->SetStyleEngine(t->indoorStyle ? GetIndoorStyleEngine() : GetBaseStyleEngine());
  layer->SetDataCallback(callback);
  layer->SetUpdateFlags(updateFlags, intervalMs);
  layer->SetGLContext(&m_glContext);
  layer->SetMapControl(this);
  {
    // Update lock, then frame lock, then list lock: code that needs several of them must keep this
    // order, or two threads could wait for each other. The first two keep the data pass and the
    // drawing out while both lists change.
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    m_layers.AddTail(layer);
    for (int i = 0; i < t->passCount; ++i)
      InsertDrawElement(layer, t->passes[i], t->place == Place::kEnd ? nullptr : t->anchor, t->place == Place::kAfter);
    const CVString& name = tag;
    if (name.Compare("map") == 0) {
      m_pBaseLayer = layer;
    } else if (name.Compare("indoor") == 0) {
      m_pIndoorLayer = layer;
      layer->SetShow(1);
    } else if (name.Compare("poiindoormarklayer") == 0) {
      m_pIndoorPoiLayer = layer;
      layer->SetShow(1);
      layer->SetPickable(1);
      auto* source = dynamic_cast<IVBasemapPoiIndoorLayerInterface*>(layer);
      auto* poi = dynamic_cast<IVBasemapPoilayerInterface*>(m_pPoiLayer);
      // Connects the indoor labels to the mappoi layer, which gets the functions to call on this
      // source. It needs a mappoi layer that is already there, so mappoi has to be added first.
      // RemoveLayer undoes the connection.
      if (source && poi) {
        PoiMarkExtElement e;
        e.pUpdate = &IVBasemapPoiIndoorLayerInterface::UpdateLabels;
        e.pCommit = &IVBasemapPoiIndoorLayerInterface::CommitLabels;
        e.pSource = source;
        poi->AddExtElement(e);
      }
    } else if (name.Compare("mappoi") == 0) {
      m_pPoiLayer = layer;
      layer->SetPickable(1);
    } else if (name.Compare("its") == 0) {
      m_pTrafficLayer = layer;
      layer->SetShow(0);
    } else if (name.Compare("tile") == 0) {
      // The tag "tile" stands for the SDK heat map. The SDK tile layer has the tag "sdktile" and
      // no named member, so it is found by its name or its handle.
      m_pSdkHeatMapLayer = layer;
      layer->SetShow(0);
    } else if (name.Compare("heatmap") == 0) {
      m_pHeatMapLayer = layer;
      layer->SetShow(0);
      layer->SetPickable(0);
    }
    layer->SetGLContext(&m_glContext);
    layer->SetMapControl(this);
  }
  return layer;
}

// Takes the layer out of both lists, clears what still points to it and releases it last. Returns
// its former place in the layer list, so removing the third of three layers gives 2, or -1 without
// a release if it was not listed.
int CVMapControl::RemoveLayer(CBaseLayer* layer) {
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  auto* poi = dynamic_cast<IVBasemapPoilayerInterface*>(m_pPoiLayer);
  for (POSITION pos = m_drawList.GetHeadPosition(); pos;) {
    // GetNext moves pos on before the element is removed, so the loop does not continue from a
    // removed position.
    POSITION here = pos;
    if (m_drawList.GetNext(pos).pLayer != layer) continue;
    m_drawList.RemoveAt(here);
    // The mappoi layer may hold this layer as a label source, and would go on calling it after the
    // release.
    if (poi && poi != layer) poi->RemoveExtElement(layer);
  }
  int index = 0;
  POSITION found = nullptr;
  for (POSITION pos = m_layers.GetHeadPosition(); pos; ++index) {
    POSITION here = pos;
    if (m_layers.GetNext(pos) == layer) {
      found = here;
      break;
    }
  }
  if (!found) return -1;
  m_layers.RemoveAt(found);
  // No named member may keep a released layer.
  for (CBaseLayer** member : {&m_pBaseLayer, &m_pPoiLayer, &m_pTrafficLayer, &m_pTrafficEventLayer, &m_pHeatMapLayer,
                              &m_pIndoorLayer, &m_pIndoorPoiLayer, &m_pSdkHeatMapLayer})
    if (*member == layer) *member = nullptr;
  layer->Release();
  return index;
}

// Exchanges the first draw element of each layer, pass number included; further passes stay where
// they are. With map, indoor, ground, swapping indoor and ground gives map, ground, indoor.
// Returns 0 and changes nothing if one of them has no element or both are the same layer.
int CVMapControl::SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) {
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  DrawElement* first = nullptr;
  DrawElement* second = nullptr;
  for (POSITION pos = m_drawList.GetHeadPosition(); pos;) {
    DrawElement& e = m_drawList.GetNext(pos);
    if (!first && e.pLayer == a) first = &e;
    else if (!second && b != a && e.pLayer == b) second = &e;
    if (first && second) {
      std::swap(*first, *second);
      return 1;
    }
  }
  return 0;
}

// Returns a copy, so the caller can walk it without the lock. The copy does not keep the layers
// alive: a pointer in it is good until that layer is removed.
std::vector<std::pair<CBaseLayer*, int>> CVMapControl::GetDrawList() {
  CVMutexGuard l(m_layerListLock);
  std::vector<std::pair<CBaseLayer*, int>> out;
  for (POSITION pos = m_drawList.GetHeadPosition(); pos;) {
    const DrawElement& e = m_drawList.GetNext(pos);
    out.emplace_back(e.pLayer, e.nPass);
  }
  return out;
}

int CVMapControl::GetLayerIndex(CBaseLayer* layer) {
  CVMutexGuard l(m_layerListLock);
  return LayerIndexLocked(layer);
}

CBaseLayer* CVMapControl::FindLayerByName(const CVString& name) {
  CVMutexGuard l(m_layerListLock);
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
    CBaseLayer* layer = m_layers.GetNext(pos);
    const CVString n = layer->GetName();
    if (!n.IsEmpty() && n.Compare(name) == 0) return layer;
  }
  // No match gives AllLayers(), not null. UpdateLayer and ClearLayer take that value as a request
  // for many layers, so a result must be checked before it is passed on to them.
  return AllLayers();
}

int CVMapControl::GetLayerIndexByName(const CVString& name) {
  CVMutexGuard l(m_layerListLock);
  // FindLayerByName takes the list lock again on the same thread, so this lock has to be one that
  // its owner can take twice.
  CBaseLayer* layer = FindLayerByName(name);
  return layer == AllLayers() ? -1 : LayerIndexLocked(layer);
}

void CVMapControl::ShowLayer(CBaseLayer* layer, int show) {
  CVMutexGuard l(m_layerListLock);
  // The handle is compared as a number before anything reads through it, since the value 4 is no
  // address of a layer.
  if (reinterpret_cast<intptr_t>(layer) == kPoiHandle) {
    if (m_layers.GetCount() == 0 || !m_pPoiLayer) return;
    layer = m_pPoiLayer;
  }
  if (LayerIndexLocked(layer) < 0 || layer->IsShown() == show) return;
  layer->SetShow(show);
  if (show) layer->MarkForReload();
  // Hiding needs a new frame as much as showing does, or the old picture would stay on the screen.
  RequestFrameLoop();
}

int CVMapControl::IsLayerShown(CBaseLayer* layer) {
  CVMutexGuard l(m_layerListLock);
  return LayerIndexLocked(layer) >= 0 ? layer->IsShown() : 0;
}

// The answer is 0 whether or not the layer was listed, so a caller cannot learn from it that a
// handle was out of date.
int CVMapControl::SetLayerPickable(CBaseLayer* layer, int pick) {
  CVMutexGuard l(m_layerListLock);
  if (LayerIndexLocked(layer) >= 0) layer->SetPickable(pick);
  return 0;
}

int CVMapControl::UpdateLayer(CBaseLayer* layer) {
  CVMutexGuard l(m_layerListLock);
  if (layer == AllLayers()) {
    for (POSITION pos = m_layers.GetHeadPosition(); pos;) MarkIfShown(m_layers.GetNext(pos));
  } else if (LayerIndexLocked(layer) >= 0) {
    MarkIfShown(layer);
  }
  return 0;
}

// Covers five named layers. The indoor layers, the SDK heat map and layers without a named member
// are reached through UpdateLayer.
int CVMapControl::UpdateBuiltInLayers() {
  CVMutexGuard l(m_layerListLock);
  for (CBaseLayer* layer : {m_pBaseLayer, m_pPoiLayer, m_pTrafficLayer, m_pTrafficEventLayer, m_pHeatMapLayer})
    MarkIfShown(layer);
  return 0;
}

int CVMapControl::ClearLayer(CBaseLayer* layer) {
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  if (layer == AllLayers()) {
    // Here AllLayers() means these six named layers, not the whole list: ground and sdktile, for
    // example, keep their data unless they are cleared by handle.
    for (CBaseLayer* named :
         {m_pBaseLayer, m_pPoiLayer, m_pTrafficLayer, m_pHeatMapLayer, m_pIndoorLayer, m_pIndoorPoiLayer})
      if (named) named->ClearData();
  } else if (LayerIndexLocked(layer) >= 0) {
    layer->ClearData();
  }
  return 0;
}

void CVMapControl::ResetLayerData() {
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  // This only leaves a request. PrepareFrameTextures carries it out at the next frame, on the
  // thread that draws.
  m_nReloadTextures.store(1);
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
    CBaseLayer* layer = m_layers.GetNext(pos);
    if (layer == m_pBaseLayer || layer == m_pHeatMapLayer || NamedAs(layer, "sdktile")) layer->ClearData();
  }
  // Marks hidden layers as well, unlike MarkIfShown, so a layer that is hidden now also loads anew
  // later.
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) m_layers.GetNext(pos)->MarkForReload();
}

int CVMapControl::SendLayerCommand(CBaseLayer* layer, int a, int b, int c) {
  CVMutexGuard l(m_layerListLock);
  if (LayerIndexLocked(layer) >= 0) layer->LayerCommand(a, b, c);
  return 0;
}

int CVMapControl::SetLayerUpdatePolicy(CBaseLayer* layer, int updateFlags, int intervalMs) {
  CVMutexGuard l(m_layerListLock);
  if (LayerIndexLocked(layer) >= 0) layer->SetUpdateFlags(updateFlags, intervalMs);
  return 0;
}

int CVMapControl::SetLayerStyle(CBaseLayer* layer, int style) {
  CVMutexGuard l(m_layerListLock);
  if (LayerIndexLocked(layer) < 0) return 0;
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  layer->SetLayerStyle(style);
  layer->ClearData();
  layer->MarkForReload();
  return 1;
}

void CVMapControl::ShowSatelliteMap(int show, int value) {
  CVMutexGuard u(m_updateLock);
  CVMutexGuard f(m_frameLock);
  CVMutexGuard l(m_layerListLock);
  float level;
  {
    CVMutexGuard s(m_statusLock);
    level = m_mapStatus.fLevel;
  }
  // Nothing changes from a rounded level of 21 upwards: 20.4 rounds to 20 and goes on, 20.5 rounds
  // to 21 and returns. Written as a negation, the test also turns away a NaN.
  if (!(std::round(level) < 21)) return;
  tagMapLimit limit;
  // Satellite display stops at level 20. Without it the limit is 22 in scene 5, which
  // ShowIndoorMap sets, and 21 in other scenes, matching the limits set there.
  limit.fMaxLevel = show ? 20 : (GetMapScene() == 5 ? 22 : 21);
  limit.fMinLevel = 3;
  SetMapLimit(limit);
  if (auto* base = dynamic_cast<IVBasemaplayerInterface*>(m_pBaseLayer)) {
    base->SetSatellite(show, value);
    base->MarkForReload();
  }
  if (auto* poi = dynamic_cast<IVBasemapPoilayerInterface*>(m_pPoiLayer)) {
    poi->SetSatelliteMode(show);
    poi->MarkForReload();
  }
  for (CBaseLayer* indoor : {m_pIndoorLayer, m_pIndoorPoiLayer}) {
    if (!indoor) continue;
    // The indoor layers are shown when satellite display is off and hidden when it is on, whatever
    // state they had before.
    indoor->SetShow(show ? 0 : 1);
    indoor->MarkForReload();
  }
}

void CVMapControl::ShowTrafficMap(int show) {
  {
    // The block ends before RequestFrameLoop, so the loop is asked for without the three locks
    // held.
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    CBaseLayer* traffic = m_pTrafficLayer;
    if (!traffic || traffic->IsShown() == show) return;
    traffic->SetShow(show);
    // Switching on raises a flag shared beyond this control, while switching off drops the loaded
    // traffic data.
    if (show)
      TrafficSwitchOnFlag().store(1);
    else
      traffic->ClearData();
    traffic->MarkForReload();
  }
  RequestFrameLoop();
  m_nLastActivity.store(_zenmo_vi::VGetTickCount());
}

void CVMapControl::ShowHeatMap(int show, int dataId, const CVString* name) {
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    CBaseLayer* heat = m_pHeatMapLayer;
    if (!heat) return;
    if (show) {
      if (IVMapDataengineInterface* facade = GetDataEngine()) {
        int id = dataId;
        const CVString* n = name;
        // The data engine gets the addresses of local copies and may change the id, so the
        // comparison below uses the value after the call. Data is dropped only when that id
        // differs from the last one; showing the same heat map again keeps what is loaded.
        facade->OnCommand(803, &id, &n);
        if (id != m_nHeatMapDataId) {
          m_nHeatMapDataId = id;
          heat->ClearData();
        }
      }
    }
    heat->SetShow(show);
    heat->MarkForReload();
  }
  RequestFrameLoop();
  m_nLastActivity.store(_zenmo_vi::VGetTickCount());
}

bool CVMapControl::IsHeatMapSupported(const CVBundle& bundle) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  // The visible area is added to a copy, so the caller's bundle stays as it was. It is the box
  // around the four ground corners, which is larger than the view itself when the map is turned.
  CVBundle copy = bundle;
  _zenmo_vi::CVRect bound;
  {
    CVMutexGuard s(m_statusLock);
    bound = m_mapStatus.mapRound.GetBound();
  }
  copy.SetInt(CVString("left"), bound.left);
  copy.SetInt(CVString("right"), bound.right);
  copy.SetInt(CVString("top"), bound.top);
  copy.SetInt(CVString("bottom"), bound.bottom);
  const int r = facade->OnCommand(116, &copy, nullptr);
  // Both 0 and -1 from the engine count as not supported.
  return r != 0 && r != -1;
}

void CVMapControl::ShowIndoorMap(int show) {
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    for (CBaseLayer* indoor : {m_pIndoorLayer, m_pIndoorPoiLayer}) {
      if (!indoor) continue;
      indoor->SetShow(show);
      indoor->MarkForReload();
    }
  }
  // The scene is stored as well as the limit because ShowSatelliteMap later reads it to choose
  // between 22 and 21.
  SetMapScene(show ? 5 : 1);
  tagMapLimit limit;
  limit.fMaxLevel = show ? 22 : 21;
  limit.fMinLevel = 3;
  SetMapLimit(limit);
}

int CVMapControl::SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) {
  auto* indoor = dynamic_cast<IVBasemapIndoorLayerInterface*>(m_pIndoorLayer);
  if (!indoor) return 0;
  const int r = indoor->SwitchFloor(floor, buildingId);
  // After a successful switch both indoor layers must reload, or the labels would still be those
  // of the old floor. An answer of 0 leaves them alone.
  if (r != 0) {
    indoor->MarkForReload();
    if (m_pIndoorPoiLayer) m_pIndoorPoiLayer->MarkForReload();
  }
  return r;
}

int CVMapControl::GetFocusedIndoorInfo(CVBundle* out) {
  // The cast of a null member gives null, so without an indoor layer this and the next two queries
  // answer 0.
  auto* indoor = dynamic_cast<IVBasemapIndoorLayerInterface*>(m_pIndoorLayer);
  return indoor ? indoor->GetFocusedInfo(out) : 0;
}

int CVMapControl::HasFocusIndoorBuilding() {
  auto* indoor = dynamic_cast<IVBasemapIndoorLayerInterface*>(m_pIndoorLayer);
  return indoor ? indoor->HasFocusBuilding() : 0;
}

int CVMapControl::IsPointInFocusIndoorBuilding(const CVPoint& mapPoint) {
  auto* indoor = dynamic_cast<IVBasemapIndoorLayerInterface*>(m_pIndoorLayer);
  return indoor ? indoor->IsPointInFocusBuilding(mapPoint) : 0;
}

int CVMapControl::ShowHistoryTraffic(int weekDay, int hour) {
  auto* traffic = dynamic_cast<IVTrafficlayerInterface*>(m_pTrafficLayer);
  if (!traffic) return 0;
  // The layer is checked before the pause, so the early return cannot leave the control paused.
  // From here on the function must reach OnResume.
  OnPause();
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    traffic->ClearData();
    traffic->MarkForReload();
    traffic->ShowHistoryTraffic(weekDay, hour);
    // Emptied after the switch: the switch drops a tile answer still on its
    // way, which would otherwise be stored after an earlier emptying and be
    // shown as the other time's traffic.
    ClearDataCache(3);
  }
  OnResume();
  return 1;
}

void CVMapControl::ShowBuildings(int value) {
  if (auto* base = dynamic_cast<IVBasemaplayerInterface*>(m_pBaseLayer)) base->SetBuildingsShown(value);
}

int CVMapControl::GetBuildingsShown() {
  auto* base = dynamic_cast<IVBasemaplayerInterface*>(m_pBaseLayer);
  return base ? base->GetBuildingsShown() : 0;
}

// Returns 1 at once for the mode already in use, which spares the layers a needless clear and
// reload. Otherwise the map, mappoi and its layers switch, drop their data and are marked; the new
// style index is the one PrepareFrameTextures passes on when it loads images.
int CVMapControl::SetStyleMode(int mode) {
  if (mode == m_nStyleMode) return 1;
  m_nStyleIndex = StyleIndexOfMode(mode);
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    CVMutexGuard l(m_layerListLock);
    for (CBaseLayer* layer : {m_pBaseLayer, m_pPoiLayer, m_pTrafficLayer}) {
      if (!layer) continue;
      layer->SetStyleMode(mode);
      layer->ClearData();
      layer->MarkForReload();
    }
  }
  m_nStyleMode = mode;
  return 1;
}

int CVMapControl::SetCustomStyleEnable(int enable) {
  IVStyleInterface* base = GetBaseStyleEngine();
  // Answers 0 when there is no base style engine, otherwise whatever the engine's reload answers.
  return base ? base->ReloadStyles(enable) : 0;
}

int CVMapControl::ClearHeatMapTiles() {
  auto* tiles = dynamic_cast<IVSDKHeatmaplayerInterface*>(m_pSdkHeatMapLayer);
  if (tiles) tiles->ReleaseHeatMapTiles();
  return 0;
}

// Caller handles are used only when this control lists them under their
// tag; anything else answers 0.
int CVMapControl::AddGroundData(const CVBundle& bundle) {
  // The list lock is held through the call into the layer. RemoveLayer needs the same lock, so the
  // layer cannot be released in the middle of it. The other calls that take a ground or tile
  // handle work the same way.
  CVMutexGuard l(m_layerListLock);
  auto* g = ListedAs<IVGroundlayerInterface>(bundle.GetHandle(CVString("groundaddr")), "ground");
  return g ? g->AddGroundData(bundle) : 0;
}

int CVMapControl::UpdateGroundData(const CVBundle& bundle) {
  CVMutexGuard l(m_layerListLock);
  auto* g = ListedAs<IVGroundlayerInterface>(bundle.GetHandle(CVString("groundaddr")), "ground");
  return g ? g->UpdateGroundData(bundle) : 0;
}

int CVMapControl::RemoveGroundData(const CVBundle& bundle) {
  CVMutexGuard l(m_layerListLock);
  auto* g = ListedAs<IVGroundlayerInterface>(bundle.GetHandle(CVString("groundaddr")), "ground");
  return g ? g->RemoveGroundData(bundle) : 0;
}

int CVMapControl::InitTileLayer(const CVBundle& bundle) {
  CVMutexGuard l(m_layerListLock);
  auto* t = ListedAs<IVSDKTilelayerInterface>(bundle.GetHandle(CVString("sdktileaddr")), "sdktile");
  if (!t) return 0;
  // The control's own temporary directory is set in a copy, replacing a "tmpdataroot" the caller
  // may have given and leaving the caller's bundle unchanged.
  CVBundle b = bundle;
  b.SetString(CVString("tmpdataroot"), m_strTmpDataRoot);
  return t->Configure(b);
}

int CVMapControl::UpdateTileLayer(const CVBundle& bundle) {
  CVMutexGuard l(m_layerListLock);
  auto* t = ListedAs<IVSDKTilelayerInterface>(bundle.GetHandle(CVString("sdktileaddr")), "sdktile");
  return t ? t->SetRange(bundle) : 0;
}

int CVMapControl::ClearTileLayerCache(CBaseLayer* layer) {
  CVMutexGuard l(m_layerListLock);
  // This handle comes as a layer pointer instead of inside a bundle, but it passes the same check,
  // so an unlisted or differently named layer answers 0.
  auto* t = ListedAs<IVSDKTilelayerInterface>(layer, "sdktile");
  return t ? t->ClearCache() : 0;
}

}  // namespace _zenmo_framework
