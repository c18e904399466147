// The map control's interface in its fixed order of 140 operations, with the
// limit record, the draw-list entry and the layer data callback.
#pragma once

#include <cstdint>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/VGeometry.h"

namespace _zenmo_vi {
// Declared without its header because GetGLContext passes just a pointer through here. Code that
// calls into the context has to include the full type itself.
class CBGLContext;
}

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVPoint;

// Layers cross this interface as pointers, so the declaration is enough. CMapStatus is also
// returned by value, which a pure virtual declaration may do with an incomplete type, but whoever
// implements or calls GetMapStatus needs the full definition.
class CBaseLayer;
class CMapStatus;

// The style mode index (0 to 5) of a map control's style mode: what the
// style engine's GetStyle and LoadStyleImage take, never the mode itself.
constexpr int StyleIndexOfMode(int mode) {
  // The modes have gaps while the indices run without one. Mode 7 gives index 3, which the style
  // engine turns into overlay row 17. Handing over the raw 7 instead would make LoadStyleImage
  // refuse it and GetStyle search without an overlay, and a raw 2 would be taken for index 2
  // although mode 2 means index 1. Unlisted modes, 4 for instance, fall back to 0, which has no
  // overlay.
  switch (mode) {
    case 2: return 1;
    case 3: return 2;
    case 7: return 3;
    case 8: return 4;
    case 10: return 5;
    default: return 0;
  }
}

constexpr const char* kMapControlLibName = "zenmo_map_vmap_0";
constexpr const char* kMapControlInterface = "zenmo_map_vmap_control";

// Map message 39 and the codes the control and its layers post with it.
constexpr int kMapMessageRedraw = 39;
// These go in as the code argument of PostMapMessage. Message and code are both plain ints there,
// so the compiler does not notice when the two are swapped or a code is sent with the wrong
// message.
constexpr int kRedrawStop = 0;
constexpr int kRedrawStart = 1;
constexpr int kRedrawIdle = 2;
constexpr int kRedrawFrame = 3;
constexpr int kRedrawRestart = 4;
constexpr int kRedrawAnimationEnded = 100;
constexpr int kRedrawAnimationStarted = 101;
constexpr int kRedrawRetrySoon = 102;
constexpr int kRedrawDragged = 103;
constexpr int kRedrawNewData = 1000;
// The view's status-changed message and the screenshot message.
constexpr int kMapMessageStatusChanged = 41;
constexpr int kMapMessageScreenshot = 4000;

// Engine data message: engines announce new data, the style engines reloads.
constexpr unsigned kEngineDataMessage = 65289;
// Its sub-codes the map control serves.
constexpr int kEngineMapData = 11;
// The style engine posts this and the next value from its own constants kStyleReloadedBase and
// kStyleReloadedIndoor in VStyle.cpp. Both places have to keep the same numbers, or a finished
// reload is no longer recognised.
constexpr int kEngineBaseStylesReloaded = 13;
constexpr int kEngineIndoorStylesReloaded = 14;
constexpr int kEngineTrafficData = 21;
constexpr int kEngineSatelliteData = 31;
constexpr int kEngineHeatMapData = 32;
constexpr int kEngineIndoorData = 51;
constexpr int kEngineUrlTileData = 2081;

// Layer arguments take a layer or -1 for all layers.
inline CBaseLayer* AllLayers() { return reinterpret_cast<CBaseLayer*>(static_cast<intptr_t>(-1)); }

// A layer's data source given by the view: a request bundle, the layer as
// context and a status word; nonzero when the bundle was answered.
using LayerDataCallback = int (*)(CVBundle* request, void* context, int* status);

// Level, overlook and bound limits of a map; read and written whole.
struct tagMapLimit {
  // Levels are floats, so a limit may lie between two whole levels. A default-made record spans
  // levels 3 to 21.
  float fMaxLevel = 21;
  float fMinLevel = 3;
  // Overlook counts downwards from 0, so the strongest tilt is the minimum and not the maximum.
  // With these defaults -30 lies inside the range, while -60 and 10 lie outside.
  float fMaxOverlook = 0;
  float fMinOverlook = -45;
  // The four bounds are signed whole numbers in map coordinates, with right above left and top
  // above bottom, so y grows upwards. The defaults are not symmetric around 0, so one side can't
  // be derived by negating the other.
  int32_t nBoundRight = 20037320;
  int32_t nBoundLeft = -20037028;
  int32_t nBoundTop = 19454486;
  int32_t nBoundBottom = -15955043;
};

// One entry of the draw list: the layer, its Draw and the pass handed to it.
struct DrawElement {
  using DrawOp = int (CBaseLayer::*)(const CMapStatus& status, int pass);
  // A pointer to member, called as (pLayer->*pDraw)(status, nPass). Calling it while it is still
  // null is undefined, so an entry has to get both its operation and its layer before it is drawn.
  DrawOp pDraw = nullptr;
  // Not owned: the entry has no destructor and frees nothing. An entry must be dropped before its
  // layer is destroyed, or the next draw goes through a dangling pointer.
  CBaseLayer* pLayer = nullptr;
  int nPass = 0;
};

// The numbers at the right are positions in the virtual table, starting at 3 after the inherited
// operations. Compiled callers reach an operation by position, so inserting, removing or
// reordering a declaration redirects the calls to whatever follows it, without any compiler error
// in code that isn't rebuilt. Change a signature or position just together with all implementers
// and callers.
class IVMapbaseInterface : public IVInterface {
 public:
  virtual int Init(const CVBundle& bundle) = 0;                                                   // 3
  virtual int Draw() = 0;                                                                         // 4
  virtual void OnPause() = 0;                                                                     // 5
  virtual void OnResume() = 0;                                                                    // 6
  virtual int OnBackground() = 0;                                                                 // 7
  virtual int OnForeground() = 0;                                                                 // 8
  virtual void ResetLayerData() = 0;                                                              // 9
  virtual int GetControlKind() = 0;                                                               // 10
  // The status is a non-const reference, so an implementation is free to write into the caller's
  // object. Pass a copy if the original values are still needed after the call.
  virtual void SetMapStatus(CMapStatus& status, int animate, int durationMs) = 0;                 // 11
  // This and GetDrawMapStatus return copies. Changing the returned object does not move the map;
  // it has to be handed back through SetMapStatus.
  virtual CMapStatus GetMapStatus() = 0;                                                          // 12
  virtual CMapStatus GetDrawMapStatus() = 0;                                                      // 13
  // Takes the record whole, so to change one limit, read the current record with GetMapLimit,
  // alter the field and write it back. Starting from a fresh tagMapLimit would also reset the
  // rest, for example the levels to 3 and 21.
  virtual int SetMapLimit(const tagMapLimit& limit) = 0;                                          // 14
  virtual tagMapLimit GetMapLimit() = 0;                                                          // 15
  virtual void DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) = 0;  // 16
  // The three zoom queries differ in their parameters: this one and the next take just the two
  // corner points, while GetZoomLevelToBoundInSize also takes a width and height. The result is a
  // float, so it need not be a whole level.
  virtual float GetZoomLevelToBoundWithMargins(const CVPoint& c1, const CVPoint& c2) = 0;        // 17
  virtual float GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) = 0;                   // 18
  virtual float GetZoomLevelToBoundInSize(const CVPoint& c1, const CVPoint& c2, int width, int height) = 0;  // 19
  virtual void ShowSatelliteMap(int show, int value) = 0;                                        // 20
  // Reserved operations hold a position. Without this one ShowTrafficMap would move from 22 to 21,
  // and so would each operation after it by one. An override has to repeat the declared return
  // type, which is void for some of them and int for others.
  virtual void Reserved21() = 0;                                                                  // 21
  virtual void ShowTrafficMap(int show) = 0;                                                      // 22
  // The name is a pointer, so a caller can pass null here. The references taken by
  // SwitchIndoorFloor leave no such choice.
  virtual void ShowHeatMap(int show, int dataId, const CVString* name) = 0;                       // 23
  virtual bool IsHeatMapSupported(const CVBundle& bundle) = 0;                                    // 24
  virtual void ShowMistMap(int show) = 0;                                                         // 25
  virtual void Reserved26() = 0;                                                                  // 26
  virtual void ShowIndoorMap(int show) = 0;                                                       // 27
  virtual int SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) = 0;           // 28
  virtual int GetFocusedIndoorInfo(CVBundle* out) = 0;                                            // 29
  virtual int HasFocusIndoorBuilding() = 0;                                                       // 30
  virtual int IsPointInFocusIndoorBuilding(const CVPoint& mapPoint) = 0;                          // 31
  // The layer may be the AllLayers value, which is an address with all bits set and not an object.
  // Implementations have to compare against it before they follow the pointer.
  virtual void ShowLayer(CBaseLayer* layer, int show) = 0;                                        // 32
  virtual int IsLayerShown(CBaseLayer* layer) = 0;                                                // 33
  virtual int SetLayerPickable(CBaseLayer* layer, int pick) = 0;                                  // 34
  virtual int UpdateLayer(CBaseLayer* layer) = 0;                                                 // 35
  virtual int UpdateBuiltInLayers() = 0;                                                          // 36
  // The returned pointer is the handle that the other layer operations take. The flags and the
  // interval are the same pair that SetLayerUpdatePolicy takes, so they can be changed later
  // without adding the layer again.
  virtual CBaseLayer* AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs, const CVString& tag) = 0;  // 37
  virtual int SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) = 0;                                   // 38
  virtual int RemoveLayer(CBaseLayer* layer) = 0;                                                 // 39
  virtual int ClearLayer(CBaseLayer* layer) = 0;                                                  // 40
  virtual int GetLayerIndex(CBaseLayer* layer) = 0;                                               // 41
  virtual CBaseLayer* FindLayerByName(const CVString& name) = 0;                                  // 42
  virtual int GetLayerIndexByName(const CVString& name) = 0;                                      // 43
  virtual int Reserved44() = 0;                                                                   // 44
  virtual int Reserved45() = 0;                                                                   // 45
  // Point and result are both pointers and may be null as far as the signature goes, so an
  // implementation has to check them before use.
  virtual int HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) = 0;  // 46
  virtual void MouseEvent(int x, int y, int type) = 0;                                            // 47
  virtual int SendLayerCommand(CBaseLayer* layer, int a, int b, int c) = 0;                       // 48
  virtual int SetMapMode(int mode) = 0;                                                           // 49
  // An array parameter is just a pointer to the compiler, so the size 2 is not checked. The caller
  // must provide room for two doubles, and for two ints in GeoToScreenInt.
  virtual int ScreenToGeo(const CVPoint& screenPoint, double out[2]) = 0;                         // 50
  virtual int GeoToScreenInt(const CVPoint& mapPoint, int out[2]) = 0;                            // 51
  // The result comes first here, unlike in ScreenToGeo and GeoToScreenInt, where it is the last
  // argument.
  virtual int GeoToScreen(double out[2], double x, double y) = 0;                                 // 52
  virtual int TakeScreenshot(const CVString& path, const CVBundle* rect) = 0;                     // 53
  virtual void Reserved54() = 0;                                                                  // 54
  virtual int ShowHistoryTraffic(int weekDay, int hour) = 0;                                      // 55
  virtual int OfflineAdd(int cityId) = 0;                                                         // 56
  // Yields bool, as the offline queries below do, while the operations that start, pause, update
  // or remove data yield int. Comparing those ints with true would match the value 1 alone.
  virtual bool SetOfflineOption(int value) = 0;                                                   // 57
  virtual int OfflineStart(int cityId, int all, int dataType) = 0;                                // 58
  virtual int OfflinePause(int cityId, int all, int dataType) = 0;                                // 59
  virtual int OfflineUpdate(int cityId, int all) = 0;                                             // 60
  virtual int OfflineRemove(int cityId, int all) = 0;                                             // 61
  virtual bool GetOfflineDownloadList(CVBundle& out) = 0;                                         // 62
  virtual bool GetOfflineCityInfo(int cityId, CVBundle& out) = 0;                                 // 63
  virtual int OfflineImport(int a, int b) = 0;                                                    // 64
  virtual bool GetOfflineHotCities(CVBundle& out) = 0;                                            // 65
  // The key is a pointer and can be null, while the result bundle is a reference and has to exist.
  virtual bool GetOfflineCityList(const CVString* key, CVBundle& out) = 0;                        // 66
  virtual int StartOfflineTraffic(int cityId) = 0;                                                // 67
  virtual int ClearDataCache(int dataKind) = 0;                                                   // 68
  virtual int CloseDataTempStores() = 0;                                                          // 69
  virtual int ReopenDataTempStores() = 0;                                                         // 70
  virtual int GetDataCacheSize(int dataKind) = 0;                                                 // 71
  // Takes the mode itself, not the 0 to 5 index. StyleIndexOfMode converts it where the style
  // engine is called.
  virtual int SetStyleMode(int mode) = 0;                                                         // 72
  virtual int SetLayerStyle(CBaseLayer* layer, int style) = 0;                                    // 73
  virtual int GetStyleMode() = 0;                                                                 // 74
  // The same non-const bundle is the whole exchange, so an implementation can write its answer
  // over the caller's question. GetCityInfo has the same form.
  virtual bool QueryCity(CVBundle& bundle) = 0;                                                   // 75
  virtual void ReleaseLayerResources(CBaseLayer* layer) = 0;                                      // 76
  // The three ground data operations and the two tile layer ones take a const bundle. Nothing
  // comes back through it, so the int is the sole result.
  virtual int AddGroundData(const CVBundle& bundle) = 0;                                          // 77
  virtual int UpdateGroundData(const CVBundle& bundle) = 0;                                       // 78
  virtual int RemoveGroundData(const CVBundle& bundle) = 0;                                       // 79
  virtual bool GetCityInfo(CVBundle& bundle) = 0;                                                 // 80
  virtual int Reserved81() = 0;                                                                   // 81
  virtual int Reserved82() = 0;                                                                   // 82
  virtual int Reserved83() = 0;                                                                   // 83
  virtual int Reserved84() = 0;                                                                   // 84
  virtual int Reserved85() = 0;                                                                   // 85
  virtual int Reserved86() = 0;                                                                   // 86
  virtual int Reserved87() = 0;                                                                   // 87
  virtual int Reserved88() = 0;                                                                   // 88
  virtual int InitTileLayer(const CVBundle& bundle) = 0;                                          // 89
  virtual int UpdateTileLayer(const CVBundle& bundle) = 0;                                        // 90
  virtual int ClearTileLayerCache(CBaseLayer* layer) = 0;                                         // 91
  virtual int IsAnimationRunning() = 0;                                                           // 92
  virtual int SetLayerUpdatePolicy(CBaseLayer* layer, int updateFlags, int intervalMs) = 0;       // 93
  virtual int CommitDataCaches() = 0;                                                             // 94
  virtual void StopAnimation() = 0;                                                               // 95
  virtual int GetMapMode() = 0;                                                                   // 96
  virtual void ShowBuildings(int value) = 0;                                                      // 97
  virtual int GetBuildingsShown() = 0;                                                            // 98
  // Positions 99 to 126 are held without a gap so that SendStatistics stays at 127.
  virtual int Reserved99() = 0;                                                                   // 99
  virtual int Reserved100() = 0;                                                                  // 100
  virtual int Reserved101() = 0;                                                                  // 101
  virtual int Reserved102() = 0;                                                                  // 102
  virtual void Reserved103() = 0;                                                                 // 103
  virtual int Reserved104() = 0;                                                                  // 104
  virtual int Reserved105() = 0;                                                                  // 105
  virtual int Reserved106() = 0;                                                                  // 106
  virtual int Reserved107() = 0;                                                                  // 107
  virtual int Reserved108() = 0;                                                                  // 108
  virtual int Reserved109() = 0;                                                                  // 109
  virtual int Reserved110() = 0;                                                                  // 110
  virtual int Reserved111() = 0;                                                                  // 111
  virtual int Reserved112() = 0;                                                                  // 112
  virtual int Reserved113() = 0;                                                                  // 113
  virtual int Reserved114() = 0;                                                                  // 114
  virtual void Reserved115() = 0;                                                                 // 115
  virtual void Reserved116() = 0;                                                                 // 116
  virtual void Reserved117() = 0;                                                                 // 117
  virtual void Reserved118() = 0;                                                                 // 118
  virtual void Reserved119() = 0;                                                                 // 119
  virtual int Reserved120() = 0;                                                                  // 120
  virtual void Reserved121() = 0;                                                                 // 121
  virtual int Reserved122() = 0;                                                                  // 122
  virtual int Reserved123() = 0;                                                                  // 123
  virtual void Reserved124() = 0;                                                                 // 124
  virtual int Reserved125() = 0;                                                                  // 125
  virtual void Reserved126() = 0;                                                                 // 126
  virtual void SendStatistics() = 0;                                                              // 127
  // A bare pointer, so the signature passes no ownership. Callers should not delete the context.
  virtual _zenmo_vi::CBGLContext* GetGLContext() = 0;                                             // 128
  virtual IVMapbaseInterface* CreateMapControl() = 0;                                             // 129
  // Every call stamps the activity tick; -1 for messages and codes not served.
  virtual int PostMapMessage(int message, int code, long argument) = 0;                           // 130
  virtual int SetMapScene(int scene) = 0;                                                         // 131
  virtual int SetCustomStyleEnable(int enable) = 0;                                               // 132
  // Returns the address alone, without a length or dimensions. A caller has to know the size of
  // the image from elsewhere before it reads the pixels.
  virtual uint8_t* GetScreenshotPixels() = 0;                                                     // 133
  virtual int ClearHeatMapTiles() = 0;                                                            // 134
  virtual void PushScreenMatrix() = 0;                                                            // 135
  virtual void PopMatrix() = 0;                                                                   // 136
  // 137, 138: the destructors (IVInterface's); 139: the observer's Update.
};

}  // namespace _zenmo_framework
