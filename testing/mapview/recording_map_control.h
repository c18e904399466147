// A map control for the map view's tests: records every call (the Init
// bundle as JSON), answers from a script, makes recording children, posts
// message 39 on the bus as the real control does, converts points on a plane
// of 2^(18 - level) map units per pixel, and owns a real CBGLContext.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/BGLContext.h"
#include "testing/mapview/map_control_stub.h"

namespace mapview_testing {

class RecordingMapControl : public MapControlStub {
 public:
  struct Script {
    int initResult = 1;
    int drawResult = 1;
    float zoomLevelToBound = 12;
    int hitResult = 1;
    std::string hitJson = R"({"dataset":[]})";  // the result bundle of HitTest
    int focusedIndoorResult = 0;
    std::string focusedIndoorJson = "{}";
    std::set<std::string> nullLayers;  // AddLayer answers null for these tags
    int historyTrafficResult = 1;
    int switchFloorResult = 1;
    bool heatMapSupported = false;
    bool convertFails = false;
    int removeLayerResult = 1;
    int initTileLayerResult = 1;
    int updateTileLayerResult = 1;
    int clearTileCacheResult = 1;
  };
  // A bundle handed to a ground or tile layer call; the ground pixels
  // ("imgdata", w x h x 4 bytes) copied out and the buffer freed as the
  // engine would.
  struct Sent {
    std::string call;
    CVBundle bundle;
    std::vector<uint8_t> pixels;
    bool hadPixels = false;
  };

  // Registers under the map control's library name (before the real one:
  // the registry keeps the first).
  static VRESULT Register();
  static VRESULT CreateFunc(const CVString& interfaceName, IVInterface** out);
  // While set, the create function refuses (nothing made).
  static void SetRefuse(bool refuse);
  // The script controls made from now on start with.
  static Script& NextScript();
  // Every control made in this process, in creation order (released ones
  // stay readable).
  static std::vector<RecordingMapControl*> Made();

  RecordingMapControl();
  ~RecordingMapControl() override;

  Script script;
  std::vector<std::string> calls;
  std::vector<std::string> initJson;  // each Init bundle as JSON text
  std::vector<Sent> sent;
  CMapStatus status;
  tagMapLimit limit;
  int refs = 0;
  bool animating = false;
  bool released = false;
  RecordingMapControl* parent = nullptr;
  _zenmo_vi::CBGLContext gl;

  // Calls whose text starts with prefix.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  // The tag of a layer handle this control gave out ("" for none).
  std::string LayerTag(const CBaseLayer* layer) const;
  // The last layer given out under a tag (null for none) and the data
  // callback it was added with.
  CBaseLayer* LayerNamed(const std::string& tag) const;
  LayerDataCallback LayerCallback(const CBaseLayer* layer) const;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++refs; }
  int Init(const CVBundle& bundle) override;
  int Draw() override;
  void OnPause() override;
  void OnResume() override;
  int OnBackground() override;
  int OnForeground() override;
  void ResetLayerData() override { Log("ResetLayerData"); }
  void SendStatistics() override { Log("SendStatistics"); }
  // An animated status runs until EndAnimation, which reports its end as
  // the engine does (message 39, code 100).
  void SetMapStatus(CMapStatus& s, int animate, int durationMs) override;
  int IsAnimationRunning() override { return animating ? 1 : 0; }
  void EndAnimation();
  CMapStatus GetMapStatus() override { return status; }
  CMapStatus GetDrawMapStatus() override { return status; }
  int SetMapLimit(const tagMapLimit& l) override;
  tagMapLimit GetMapLimit() override { return limit; }
  void DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) override;
  float GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) override;
  void ShowSatelliteMap(int show, int value) override;
  void ShowTrafficMap(int show) override;
  void ShowHeatMap(int show, int dataId, const CVString* name) override;
  bool IsHeatMapSupported(const CVBundle& bundle) override;
  void ShowIndoorMap(int show) override;
  int SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) override;
  int GetFocusedIndoorInfo(CVBundle* out) override;
  void ShowLayer(CBaseLayer* layer, int show) override;
  int UpdateLayer(CBaseLayer* layer) override;
  CBaseLayer* AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs, const CVString& tag) override;
  int ClearLayer(CBaseLayer* layer) override;
  int HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) override;
  int ScreenToGeo(const CVPoint& screenPoint, double out[2]) override;
  int GeoToScreen(double out[2], double x, double y) override;
  int ShowHistoryTraffic(int weekDay, int hour) override;
  void ShowBuildings(int value) override;
  _zenmo_vi::CBGLContext* GetGLContext() override { return &gl; }
  IVMapbaseInterface* CreateMapControl() override;
  int PostMapMessage(int message, int code, long argument) override;
  int SetCustomStyleEnable(int enable) override;
  int ClearHeatMapTiles() override;
  int RemoveLayer(CBaseLayer* layer) override;
  int SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) override;
  int AddGroundData(const CVBundle& bundle) override;
  int UpdateGroundData(const CVBundle& bundle) override;
  int RemoveGroundData(const CVBundle& bundle) override;
  int InitTileLayer(const CVBundle& bundle) override;
  int UpdateTileLayer(const CVBundle& bundle) override;
  int ClearTileLayerCache(CBaseLayer* layer) override;

 private:
  void Log(const std::string& call) { calls.push_back(call); }
  void Keep(const std::string& call, const CVBundle& bundle);
  double UnitsPerPixel() const;
  std::vector<std::unique_ptr<std::string>> m_layers;
  std::vector<LayerDataCallback> m_callbacks;  // beside m_layers
};

// UTF-8 of an engine text.
std::string Utf8(const CVString& text);

// A phone of width x height points at scale 2 and the process set-up a map
// view on the recording control needs (code pages, messages, the component
// registry with this control). True when every step worked.
bool SetUpRecordedPhone(int width, int height);

// Writes "ResPack.rs" into the folder with the seven images without which
// the real control draws no frame (plain grey, the skies 8 x 8).
void WriteFramePack(const std::string& folder);

}  // namespace mapview_testing
