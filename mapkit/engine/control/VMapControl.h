// The map control: the root of the map engine, one per map view. It owns a
// GL context and its layers, and shares with every other control of the
// process the map data thread, the data query facade and the two style
// engines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/MapStatusAnimation.h"
#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/control/VStyleInterface.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

class IVMapDataengineInterface;
class IVHttpClientPoolInterface;

class CVMapControl : public IVMapbaseInterface, public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  // The first control of the process, made (with the shared engines) on the
  // first call; null when it cannot be allocated.
  static CVMapControl* GetFirstMapControl();
  // The component library's create function.
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  // Process-wide state, for the kit and its tests.
  static IVMapDataengineInterface* GetDataEngine();
  static IVStyleInterface* GetBaseStyleEngine();
  static IVStyleInterface* GetIndoorStyleEngine();
  static int GetEnginesInitialised();
  // The initialised controls in list order.
  static int GetControlCount();
  static CVMapControl* GetControlAt(int index);
  static bool IsDataThreadRunning();

  CVMapControl();

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override;
  int Init(const CVBundle& bundle) override;
  int Draw() override;
  void OnPause() override;
  void OnResume() override;
  int OnBackground() override;
  int OnForeground() override;
  void ResetLayerData() override;
  int GetControlKind() override { return m_nControlKind; }
  void SetMapStatus(CMapStatus& status, int animate, int durationMs) override;
  CMapStatus GetMapStatus() override;
  CMapStatus GetDrawMapStatus() override;
  int SetMapLimit(const tagMapLimit& limit) override;
  tagMapLimit GetMapLimit() override;
  void DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) override;
  float GetZoomLevelToBoundWithMargins(const CVPoint& c1, const CVPoint& c2) override;
  float GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) override;
  float GetZoomLevelToBoundInSize(const CVPoint& c1, const CVPoint& c2, int width, int height) override;
  void ShowSatelliteMap(int show, int value) override;
  void Reserved21() override {}
  void ShowTrafficMap(int show) override;
  void ShowHeatMap(int show, int dataId, const CVString* name) override;
  bool IsHeatMapSupported(const CVBundle& bundle) override;
  void ShowMistMap(int) override {}
  void Reserved26() override {}
  void ShowIndoorMap(int show) override;
  int SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) override;
  int GetFocusedIndoorInfo(CVBundle* out) override;
  int HasFocusIndoorBuilding() override;
  int IsPointInFocusIndoorBuilding(const CVPoint& mapPoint) override;
  void ShowLayer(CBaseLayer* layer, int show) override;
  int IsLayerShown(CBaseLayer* layer) override;
  int SetLayerPickable(CBaseLayer* layer, int pick) override;
  int UpdateLayer(CBaseLayer* layer) override;
  int UpdateBuiltInLayers() override;
  CBaseLayer* AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs, const CVString& tag) override;
  int SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) override;
  int RemoveLayer(CBaseLayer* layer) override;
  int ClearLayer(CBaseLayer* layer) override;
  int GetLayerIndex(CBaseLayer* layer) override;
  CBaseLayer* FindLayerByName(const CVString& name) override;
  int GetLayerIndexByName(const CVString& name) override;
  int Reserved44() override { return 0; }
  int Reserved45() override { return 0; }
  int HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) override;
  void MouseEvent(int x, int y, int type) override;
  int SendLayerCommand(CBaseLayer* layer, int a, int b, int c) override;
  int SetMapMode(int mode) override;
  int ScreenToGeo(const CVPoint& screenPoint, double out[2]) override;
  int GeoToScreenInt(const CVPoint& mapPoint, int out[2]) override;
  int GeoToScreen(double out[2], double x, double y) override;
  int TakeScreenshot(const CVString& path, const CVBundle* rect) override;
  void Reserved54() override {}
  int ShowHistoryTraffic(int weekDay, int hour) override;
  int OfflineAdd(int cityId) override;
  bool SetOfflineOption(int value) override;
  int OfflineStart(int cityId, int all, int dataType) override;
  int OfflinePause(int cityId, int all, int dataType) override;
  int OfflineUpdate(int cityId, int all) override;
  int OfflineRemove(int cityId, int all) override;
  bool GetOfflineDownloadList(CVBundle& out) override;
  bool GetOfflineCityInfo(int cityId, CVBundle& out) override;
  int OfflineImport(int a, int b) override;
  bool GetOfflineHotCities(CVBundle& out) override;
  bool GetOfflineCityList(const CVString* key, CVBundle& out) override;
  int StartOfflineTraffic(int cityId) override;
  int ClearDataCache(int dataKind) override;
  int CloseDataTempStores() override;
  int ReopenDataTempStores() override;
  int GetDataCacheSize(int dataKind) override;
  int SetStyleMode(int mode) override;
  int SetLayerStyle(CBaseLayer* layer, int style) override;
  int GetStyleMode() override { return m_nStyleMode; }
  bool QueryCity(CVBundle& bundle) override;
  void ReleaseLayerResources(CBaseLayer* layer) override;
  int AddGroundData(const CVBundle& bundle) override;
  int UpdateGroundData(const CVBundle& bundle) override;
  int RemoveGroundData(const CVBundle& bundle) override;
  bool GetCityInfo(CVBundle& bundle) override;
  int Reserved81() override { return 0; }
  int Reserved82() override { return 0; }
  int Reserved83() override { return 0; }
  int Reserved84() override { return 0; }
  int Reserved85() override { return 0; }
  int Reserved86() override { return 0; }
  int Reserved87() override { return 0; }
  int Reserved88() override { return 0; }
  int InitTileLayer(const CVBundle& bundle) override;
  int UpdateTileLayer(const CVBundle& bundle) override;
  int ClearTileLayerCache(CBaseLayer* layer) override;
  int IsAnimationRunning() override;
  int SetLayerUpdatePolicy(CBaseLayer* layer, int updateFlags, int intervalMs) override;
  int CommitDataCaches() override;
  void StopAnimation() override;
  int GetMapMode() override { return m_nMapMode; }
  void ShowBuildings(int value) override;
  int GetBuildingsShown() override;
  int Reserved99() override { return 0; }
  int Reserved100() override { return 0; }
  int Reserved101() override { return 0; }
  int Reserved102() override { return 0; }
  void Reserved103() override {}
  int Reserved104() override { return 1; }
  int Reserved105() override { return 1; }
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
  void SendStatistics() override;
  _zenmo_vi::CBGLContext* GetGLContext() override { return &m_glContext; }
  IVMapbaseInterface* CreateMapControl() override;
  int PostMapMessage(int message, int code, long argument) override;
  int SetMapScene(int scene) override;
  int SetCustomStyleEnable(int enable) override;
  uint8_t* GetScreenshotPixels() override { return m_pScreenshotPixels.load(); }
  int ClearHeatMapTiles() override;
  void PushScreenMatrix() override { m_glContext.PushScreenMatrix(); }
  void PopMatrix() override { m_glContext.PopMatrix(); }
  int Update(void* sender, unsigned msgId, int wParam, long lParam) override;

  // Read by the layers and the tests.
  int IsSecondary() const { return m_nSecondary; }
  int IsPaused() const { return m_nPaused.load(); }
  int IsInitialised() const { return m_nInitialised.load(); }
  int GetLoopRequested() const { return m_nLoopRequested.load(); }
  uint32_t GetLastActivityTick() const { return m_nLastActivity.load(); }
  int GetMapScene();
  float GetFovFactor() const { return m_fFovFactor; }
  IVInterface* GetCommonMemCache() const { return m_pCommonMemCache; }
  _zenmo_vi::vi_map::CVHttpClient* GetHttpClient() const { return m_pHttpClient; }
  const CVString& GetTmpDataRoot() const { return m_strTmpDataRoot; }
  int GetRefCount() const { return m_nRefCount.load(); }
  uint32_t GetFrameEndTick() const { return m_nFrameEndTick.load(); }
  int GetDrawResult() const { return m_nDrawResult.load(); }
  int GetStatusChanged() const { return m_nStatusChanged.load(); }
  // The texture of the order of the frame textures (0 to 6) and the sky
  // heights; GL thread.
  uint32_t GetFrameTexture(int index) const { return index >= 0 && index < 7 ? m_textures[index] : 0; }
  uint32_t GetSkyTextureHeight() const { return m_nSkyTextureHeight; }
  int32_t GetSkyLineHeight() const { return m_nSkyLineHeight; }
  // Makes the next frame fetch and create the seven textures again.
  void SetReloadTextures() { m_nReloadTextures.store(1); }

  // For tests: called on the posting thread once a post of message 39 has
  // looked at the render slot and done what it found called for (the slot
  // woken, a start or an idle report posted); null removes it.
  void SetRedrawPostHook(std::function<void()> hook);

  // Places a layer at the end of the layer list and one draw element per
  // pass at the end of the draw list, under the update, frame and
  // layer-list locks; the list owns the caller's reference. The layer gets
  // the control's GL context and the control.
  void AppendLayer(CBaseLayer* layer, const int* passes, int passCount);
  // The draw list in draw order as (layer, pass), copied under the
  // layer-list lock; read-only, for tests and hosts.
  std::vector<std::pair<CBaseLayer*, int>> GetDrawList();

 protected:
  ~CVMapControl() override;

 private:
  friend void* MapDataThreadProc(void*);
  int CreateSharedEngines();
  void RegisterControl();
  // One control's share of a data-thread pass; 1 when it counts as idle.
  int ServeDataPass();
  int RenderEvent() const;
  // Asks the view for frames (message 39, code 1) and notes the request.
  void RequestFrameLoop();
  void RunRedrawPostHook();
  // Whether a control of the list other than this one animates; takes the
  // control-list lock, so callers hold no other lock.
  bool AnotherControlAnimates();
  // The controls a drag applies to, in list order.
  std::vector<CVMapControl*> DragTargets(int all);
  void DragOne(const CVPoint& from, const CVPoint& to, int speed, int durationMs);
  // Frame steps, under the frame lock.
  int PrepareFrameTextures();
  void UpdateCamera(float dpiScale);
  // 1 after a successful read (the frame ends at once).
  int TakeFrameScreenshot(const CMapStatus& frameStatus);
  int LayerIndexLocked(CBaseLayer* layer);
  // The layer when it is listed under that tag and answers T; else null.
  template <class T>
  T* ListedAs(void* handle, const char* tag);
  void InsertDrawElement(CBaseLayer* layer, int pass, const char* anchor, bool after);
  static void MarkIfShown(CBaseLayer* layer);
  // Under the control-list lock: fn for every listed control, then for this
  // one when it is not listed.
  void ForEachListedControl(const std::function<void(CVMapControl*)>& fn);
  // A screen point's map offset from the centre; 0 for a point in the sky
  // or one the camera cannot unproject. Under the frame or status lock.
  int Unproject(const CVPoint& p, double* x, double* y);
  float ZoomDefault();

  // The seven shared textures (background grid, road, road halo, road hat,
  // road halo hat, day sky, night sky) and the sky heights.
  uint32_t m_textures[7] = {};
  uint32_t m_nSkyTextureHeight = 0;
  int32_t m_nSkyLineHeight = 0;
  int32_t m_nStyleIndex = 0;
  // Written under the frame lock and the status lock together; copied
  // under either.
  CMapStatus m_mapStatus;
  CMapStatus m_drawStatus;
  // A leaf lock: readers outside the frame (the data thread, the view's
  // queries) copy the statuses and use the camera under it.
  mutable _zenmo_vi::CVMutex m_statusLock;
  CMapStatusAnimation m_animation;
  CVString m_strTmpDataRoot;
  CBaseLayer* m_pBaseLayer = nullptr;
  CBaseLayer* m_pPoiLayer = nullptr;
  CBaseLayer* m_pTrafficLayer = nullptr;
  CBaseLayer* m_pTrafficEventLayer = nullptr;
  CBaseLayer* m_pHeatMapLayer = nullptr;
  CBaseLayer* m_pIndoorLayer = nullptr;
  CBaseLayer* m_pIndoorPoiLayer = nullptr;
  _zenmo_vi::CVList<CBaseLayer*> m_layers;
  _zenmo_vi::CVMutex m_frameLock;
  _zenmo_vi::CVMutex m_updateLock;
  _zenmo_vi::CVMutex m_layerListLock;
  std::atomic<int> m_nPaused{1};
  std::atomic<int> m_nUpdateResult{1};
  std::atomic<int> m_nDrawResult{1};
  std::atomic<int> m_nStatusChanged{0};
  int m_nControlKind = 2;
  std::atomic<int> m_nRefCount{0};
  CVString m_strScreenshotPath;
  std::atomic<uint32_t> m_nLastActivity{0xFFFFFFFFu};
  std::atomic<uint32_t> m_nIdleReported{0};
  std::atomic<uint32_t> m_nFrameStartTick{0};
  std::atomic<uint32_t> m_nFrameEndTick{0};
  _zenmo_vi::CVList<DrawElement> m_drawList;
  IVInterface* m_pCommonMemCache = nullptr;
  _zenmo_vi::vi_map::CVHttpClient* m_pHttpClient = nullptr;
  IVHttpClientPoolInterface* m_pHttpClientPool = nullptr;
  std::atomic<int> m_nInitialised{0};
  std::atomic<uint8_t*> m_pScreenshotPixels{nullptr};
  int m_nStyleMode = 1;
  int m_nMapMode = 1;
  int m_nMapScene = 1;
  _zenmo_vi::CVMutex m_sceneLock;
  std::atomic<int> m_nLoopRequested{0};
  tagMapLimit m_limit;
  _zenmo_vi::CVMutex m_limitLock;
  _zenmo_vi::CBGLContext m_glContext;
  int m_nSecondary = 0;
  CBaseLayer* m_pSdkHeatMapLayer = nullptr;
  float m_fFovFactor = 1.0471976f;
  int m_nHeatMapDataId = 0;
  _zenmo_vi::CVMutex m_screenshotLock;
  int32_t m_screenshotRect[4] = {};
  std::atomic<int> m_nReloadTextures{0};
  std::mutex m_hookMu;
  std::function<void()> m_redrawPostHook;
  std::atomic<bool> m_bRedrawPostHook{false};
  std::atomic<int> m_nReloadIndoorTextures{0};

  // The references to the shared engines that this control holds.
  bool m_bHoldsFacade = false;
  bool m_bHoldsBaseStyle = false;
  bool m_bHoldsIndoorStyle = false;
};

}  // namespace _zenmo_framework
