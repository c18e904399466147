// Every operation of the map control answering nothing (0, null, empty), as
// a base for stand-ins that override what their tests look at. Generated
// from the interface's slot list.
#pragma once

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"

namespace mapview_testing {

using namespace _zenmo_framework;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class MapControlStub : public IVMapbaseInterface {
 public:
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override { return VI_E_NOTIMPL; }
  // No count is kept and nothing is deleted here, so the object's lifetime is up to whoever
  // created it, however often Release is called.
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  int Init(const CVBundle& bundle) override { return 0; }
  int Draw() override { return 0; }
  void OnPause() override {}
  void OnResume() override {}
  int OnBackground() override { return 0; }
  int OnForeground() override { return 0; }
  void ResetLayerData() override {}
  int GetControlKind() override { return 0; }
  void SetMapStatus(CMapStatus& status, int animate, int durationMs) override {}
  // A freshly built status on each call, returned by value, so changing the result does not affect
  // the control.
  CMapStatus GetMapStatus() override { return CMapStatus(); }
  CMapStatus GetDrawMapStatus() override { return CMapStatus(); }
  int SetMapLimit(const tagMapLimit& limit) override { return 0; }
  tagMapLimit GetMapLimit() override { return tagMapLimit(); }
  void DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) override {}
  // The three zoom queries answer level 0 for whatever bound, margins or size they are given.
  float GetZoomLevelToBoundWithMargins(const CVPoint& c1, const CVPoint& c2) override { return 0; }
  float GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) override { return 0; }
  float GetZoomLevelToBoundInSize(const CVPoint& c1, const CVPoint& c2, int width, int height) override { return 0; }
  void ShowSatelliteMap(int show, int value) override {}
  // The number in such a name is the operation's place in this list, counting QueryInterface as 0:
  // this one comes 21 places after it, and Reserved44 comes 44 after it. Keeping the order of the
  // list keeps the numbers true.
  void Reserved21() override {}
  void ShowTrafficMap(int show) override {}
  void ShowHeatMap(int show, int dataId, const CVString* name) override {}
  bool IsHeatMapSupported(const CVBundle& bundle) override { return false; }
  void ShowMistMap(int show) override {}
  void Reserved26() override {}
  void ShowIndoorMap(int show) override {}
  int SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) override { return 0; }
  // `out` stays as the caller passed it, and the 0 is the only sign that nothing was filled in.
  int GetFocusedIndoorInfo(CVBundle* out) override { return 0; }
  int HasFocusIndoorBuilding() override { return 0; }
  int IsPointInFocusIndoorBuilding(const CVPoint& mapPoint) override { return 0; }
  void ShowLayer(CBaseLayer* layer, int show) override {}
  int IsLayerShown(CBaseLayer* layer) override { return 0; }
  int SetLayerPickable(CBaseLayer* layer, int pick) override { return 0; }
  int UpdateLayer(CBaseLayer* layer) override { return 0; }
  int UpdateBuiltInLayers() override { return 0; }
  // The callback is dropped, so no layer data is ever asked for through it. Code under test that
  // needs a layer handle to go on needs an override that returns one.
  CBaseLayer* AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs, const CVString& tag) override { return nullptr; }
  int SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) override { return 0; }
  int RemoveLayer(CBaseLayer* layer) override { return 0; }
  int ClearLayer(CBaseLayer* layer) override { return 0; }
  // The same 0 for every layer, so two layers cannot be told apart by their index here.
  int GetLayerIndex(CBaseLayer* layer) override { return 0; }
  CBaseLayer* FindLayerByName(const CVString& name) override { return nullptr; }
  int GetLayerIndexByName(const CVString& name) override { return 0; }
  int Reserved44() override { return 0; }
  int Reserved45() override { return 0; }
  // `result` is left untouched, as with the other operations here that take a bundle to fill.
  int HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) override { return 0; }
  void MouseEvent(int x, int y, int type) override {}
  int SendLayerCommand(CBaseLayer* layer, int a, int b, int c) override { return 0; }
  int SetMapMode(int mode) override { return 0; }
  // Neither this nor the two conversions below write to `out`. A caller that ignores the 0 reads
  // whatever its array held before.
  int ScreenToGeo(const CVPoint& screenPoint, double out[2]) override { return 0; }
  int GeoToScreenInt(const CVPoint& mapPoint, int out[2]) override { return 0; }
  int GeoToScreen(double out[2], double x, double y) override { return 0; }
  // No file is written at `path`, and GetScreenshotPixels has no pixels to give either.
  int TakeScreenshot(const CVString& path, const CVBundle* rect) override { return 0; }
  void Reserved54() override {}
  int ShowHistoryTraffic(int weekDay, int hour) override { return 0; }
  int OfflineAdd(int cityId) override { return 0; }
  bool SetOfflineOption(int value) override { return false; }
  int OfflineStart(int cityId, int all, int dataType) override { return 0; }
  int OfflinePause(int cityId, int all, int dataType) override { return 0; }
  int OfflineUpdate(int cityId, int all) override { return 0; }
  int OfflineRemove(int cityId, int all) override { return 0; }
  bool GetOfflineDownloadList(CVBundle& out) override { return false; }
  bool GetOfflineCityInfo(int cityId, CVBundle& out) override { return false; }
  int OfflineImport(int a, int b) override { return 0; }
  bool GetOfflineHotCities(CVBundle& out) override { return false; }
  bool GetOfflineCityList(const CVString* key, CVBundle& out) override { return false; }
  int StartOfflineTraffic(int cityId) override { return 0; }
  int ClearDataCache(int dataKind) override { return 0; }
  int CloseDataTempStores() override { return 0; }
  int ReopenDataTempStores() override { return 0; }
  int GetDataCacheSize(int dataKind) override { return 0; }
  int SetStyleMode(int mode) override { return 0; }
  int SetLayerStyle(CBaseLayer* layer, int style) override { return 0; }
  int GetStyleMode() override { return 0; }
  bool QueryCity(CVBundle& bundle) override { return false; }
  void ReleaseLayerResources(CBaseLayer* layer) override {}
  // The bundle is neither read nor kept. A pixel buffer whose handle travels in it stays
  // allocated, whereas RecordingMapControl copies and frees such a buffer.
  int AddGroundData(const CVBundle& bundle) override { return 0; }
  int UpdateGroundData(const CVBundle& bundle) override { return 0; }
  int RemoveGroundData(const CVBundle& bundle) override { return 0; }
  bool GetCityInfo(CVBundle& bundle) override { return false; }
  int Reserved81() override { return 0; }
  int Reserved82() override { return 0; }
  int Reserved83() override { return 0; }
  int Reserved84() override { return 0; }
  int Reserved85() override { return 0; }
  int Reserved86() override { return 0; }
  int Reserved87() override { return 0; }
  int Reserved88() override { return 0; }
  int InitTileLayer(const CVBundle& bundle) override { return 0; }
  int UpdateTileLayer(const CVBundle& bundle) override { return 0; }
  int ClearTileLayerCache(CBaseLayer* layer) override { return 0; }
  // Answers 0 even straight after an animated SetMapStatus, so to a caller that polls this no
  // animation is ever in progress.
  int IsAnimationRunning() override { return 0; }
  int SetLayerUpdatePolicy(CBaseLayer* layer, int updateFlags, int intervalMs) override { return 0; }
  int CommitDataCaches() override { return 0; }
  void StopAnimation() override {}
  int GetMapMode() override { return 0; }
  void ShowBuildings(int value) override {}
  int GetBuildingsShown() override { return 0; }
  int Reserved99() override { return 0; }
  int Reserved100() override { return 0; }
  int Reserved101() override { return 0; }
  int Reserved102() override { return 0; }
  void Reserved103() override {}
  int Reserved104() override { return 0; }
  int Reserved105() override { return 0; }
  int Reserved106() override { return 0; }
  int Reserved107() override { return 0; }
  int Reserved108() override { return 0; }
  int Reserved109() override { return 0; }
  int Reserved110() override { return 0; }
  int Reserved111() override { return 0; }
  int Reserved112() override { return 0; }
  int Reserved113() override { return 0; }
  int Reserved114() override { return 0; }
  void Reserved115() override {}
  void Reserved116() override {}
  void Reserved117() override {}
  void Reserved118() override {}
  void Reserved119() override {}
  int Reserved120() override { return 0; }
  void Reserved121() override {}
  int Reserved122() override { return 0; }
  int Reserved123() override { return 0; }
  void Reserved124() override {}
  int Reserved125() override { return 0; }
  void Reserved126() override {}
  void SendStatistics() override {}
  _zenmo_vi::CBGLContext* GetGLContext() override { return nullptr; }
  // Null means no second control. RecordingMapControl shows an override that makes and registers a
  // child.
  IVMapbaseInterface* CreateMapControl() override { return nullptr; }
  // Answers 0 for any message without posting it, so nothing reaches a message observer.
  int PostMapMessage(int message, int code, long argument) override { return 0; }
  int SetMapScene(int scene) override { return 0; }
  int SetCustomStyleEnable(int enable) override { return 0; }
  uint8_t* GetScreenshotPixels() override { return nullptr; }
  int ClearHeatMapTiles() override { return 0; }
  void PushScreenMatrix() override {}
  void PopMatrix() override {}
};
#pragma GCC diagnostic pop

}  // namespace mapview_testing
