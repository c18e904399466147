/*
 * A map control for tests that logs the calls it gets as text, answers from a script and keeps the
 * bundles sent to it. SetUpRecordedPhone readies the settings, message and component services,
 * then registers CreateFunc, so code that asks the component registry for a map control gets one
 * of these. The process-wide Registry owns the controls and holds the script for the next one, so
 * a test edits NextScript before the control is created. Afterwards it finds the controls through
 * Made. Layers are only handles, and screen conversion is plain arithmetic on the last status.
 */
#include "testing/mapview/recording_map_control.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/test_support.h"

namespace mapview_testing {

namespace {

// Shared by the static functions and the constructor. The controls are owned here and not by their
// reference counts, so a test can still inspect one after its last Release.
struct Registry {
  std::vector<std::unique_ptr<RecordingMapControl>> made;
  // Controls of earlier cases: gone from Made() but kept, as code of those
  // cases may still hold them.
  std::vector<std::unique_ptr<RecordingMapControl>> earlier;
  // Read by the constructor, so a change affects controls made later.
  RecordingMapControl::Script next;
  // While set, CreateFunc fails and makes nothing.
  bool refuse = false;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// Each case starts as a fresh process: nothing made, no script, no refusal.
void ResetRecordingControls() {
  Registry& r = Reg();
  // Moving the pointers leaves the controls at their addresses, so raw pointers held by earlier
  // code stay valid.
  for (auto& c : r.made) r.earlier.push_back(std::move(c));
  // The moved-from entries are null and would otherwise show up in Made().
  r.made.clear();
  r.next = RecordingMapControl::Script();
  r.refuse = false;
}

// %g drops trailing zeros and keeps six significant digits, so 15.0 is logged as "15" and
// 12.3456789 as "12.3457". Expected call texts in tests must be written that way.
std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// No space after the comma, so a point stays one word in a call text whose parts are separated by
// spaces.
std::string Pt(const CVPoint& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

}  // namespace

// The message and registry set-up both run even if the first fails, but the control is registered
// only when both succeeded. The width and height go into the settings unchanged, next to a fixed
// screen scale of 2.
bool SetUpRecordedPhone(int width, int height) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", width);
  plat::settings::Set("device.screen_height", height);
  _zenmo_vi::CVCMMap::InitTables();
  const bool messages = _zenmo_vi::CVMsg::GlobalInit() == 1;
  const bool registry = CVComRegistry::Init() == VI_S_OK;
  return messages && registry && RecordingMapControl::Register() == VI_S_OK;
}

std::string Utf8(const CVString& text) {
  const int n = text.GetLength();
  if (n == 0) return "";
  // A first pass without a buffer only asks for the size, as a character may need several bytes:
  // U+00E9 is one wide character but two bytes in UTF-8. The second pass then fills a string of
  // exactly that size. A size of 0 or less gives an empty string.
  const int bytes = _zenmo_vi::CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_UTF8, text.GetString(), n, nullptr, 0);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) _zenmo_vi::CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_UTF8, text.GetString(), n, out.data(), bytes);
  return out;
}

// Writes "ResPack.rs" with style tables built from empty arrays and a few flat pictures. The name
// is appended to `folder` as it is, so `folder` must end with a path separator.
void WriteFramePack(const std::string& folder) {
  peer_mapdata::PackDesc pack;
  pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                           nlohmann::json::array(), nlohmann::json::array());
  for (const char* name : {"background_grid.png", "roadhat.png", "road.png", "roadhalo.png", "roadhalohat.png",
                           "daysky.png", "nightsky.png"}) {
    const bool sky = std::string(name).find("sky") != std::string::npos;
    const int w = 8, h = sky ? 8 : 16;
    // Each byte is 200, alpha included. A sky picture takes 8 * 8 * 4 = 256 bytes, the others 8 *
    // 16 * 4 = 512.
    pack.entries.push_back({name, peer_mapdata::EncodePng(w, h, std::vector<uint8_t>(w * h * 4, 200))});
  }
  std::ofstream(folder + "ResPack.rs", std::ios::binary) << peer_mapdata::WritePack(pack);
}

VRESULT RecordingMapControl::Register() {
  // Keeps a script or refusal set by one test from reaching the next.
  testsupport::ResetBeforeEachTest(&ResetRecordingControls);
  return CVComRegistry::Register(CVString(kMapControlLibName), &CreateFunc);
}

// The control joins Made() only once it has answered for the requested interface. For another
// interface name the local pointer destroys it again and the error goes back to the caller. On
// success the caller holds one counted reference, taken in QueryInterface.
VRESULT RecordingMapControl::CreateFunc(const CVString& interfaceName, IVInterface** out) {
  if (!out || Reg().refuse) return VI_E_UNEXPECTED;
  auto control = std::make_unique<RecordingMapControl>();
  const VRESULT r = control->QueryInterface(interfaceName, out);
  if (r != VI_S_OK) return r;
  Reg().made.push_back(std::move(control));
  return VI_S_OK;
}

void RecordingMapControl::SetRefuse(bool refuse) { Reg().refuse = refuse; }
RecordingMapControl::Script& RecordingMapControl::NextScript() { return Reg().next; }

// In order of creation, including children from CreateMapControl and controls already released.
// The pointers are borrowed and must not be deleted.
std::vector<RecordingMapControl*> RecordingMapControl::Made() {
  std::vector<RecordingMapControl*> out;
  for (auto& c : Reg().made) out.push_back(c.get());
  return out;
}

RecordingMapControl::RecordingMapControl() : script(Reg().next) {}
RecordingMapControl::~RecordingMapControl() = default;

// Matches at the start of the text only. "SetMap" finds both "SetMapStatus 15 0 0" and
// "SetMapLimit", so a prefix has to be long enough to single out one operation.
std::vector<std::string> RecordingMapControl::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

// A layer handle is the address of its tag string, so the lookup compares addresses and does not
// read through `layer`. The handle for all layers gives "-1" and an unknown one an empty text.
std::string RecordingMapControl::LayerTag(const CBaseLayer* layer) const {
  for (const auto& tag : m_layers) {
    if (reinterpret_cast<const CBaseLayer*>(tag.get()) == layer) return *tag;
  }
  return layer == AllLayers() ? "-1" : "";
}

CBaseLayer* RecordingMapControl::LayerNamed(const std::string& tag) const {
  // Searches from the newest, so if a tag was added twice the later layer is found.
  for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
    if (**it == tag) return reinterpret_cast<CBaseLayer*>(it->get());
  }
  return nullptr;
}

// Relies on m_callbacks having the same order and length as m_layers. AddLayer appends to both,
// and RemoveLayer takes from neither.
LayerDataCallback RecordingMapControl::LayerCallback(const CBaseLayer* layer) const {
  for (size_t i = 0; i < m_layers.size(); ++i) {
    if (reinterpret_cast<const CBaseLayer*>(m_layers[i].get()) == layer) return m_callbacks[i];
  }
  return nullptr;
}

int RecordingMapControl::ClearHeatMapTiles() {
  Log("ClearHeatMapTiles");
  return 0;
}

// Each pointer handed out adds a reference, which the receiver gives back with Release. On a
// mismatch `out` is left unwritten.
VRESULT RecordingMapControl::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kMapControlInterface) != 0) return VI_E_NOTIMPL;
  AddRef();
  *out = static_cast<IVMapbaseInterface*>(this);
  return VI_S_OK;
}

// Reaching zero only sets a flag. The Registry still owns the object, so a test can check
// `released` afterwards.
int RecordingMapControl::Release() {
  const int left = --refs;
  if (left == 0) released = true;
  return left;
}

int RecordingMapControl::Init(const CVBundle& bundle) {
  CVString json;
  bundle.SerializeToString(json);
  initJson.push_back(Utf8(json));
  Log("Init");
  return script.initResult;
}

int RecordingMapControl::Draw() {
  Log("Draw");
  return script.drawResult;
}

// The message carries the pointer as IVMapbaseInterface, the same form QueryInterface hands out,
// so a receiver can compare the two.
void RecordingMapControl::OnPause() {
  Log("OnPause");
  _zenmo_vi::CVMsg::PostMessage(kMapMessageRedraw, kRedrawStop, 0, static_cast<IVMapbaseInterface*>(this));
}

void RecordingMapControl::OnResume() {
  Log("OnResume");
  _zenmo_vi::CVMsg::PostMessage(kMapMessageRedraw, kRedrawStart, 0, static_cast<IVMapbaseInterface*>(this));
}

int RecordingMapControl::OnBackground() {
  Log("OnBackground");
  return 1;
}

int RecordingMapControl::OnForeground() {
  Log("OnForeground");
  _zenmo_vi::CVMsg::PostMessage(kMapMessageRedraw, kRedrawStart, 0, static_cast<IVMapbaseInterface*>(this));
  return 1;
}

// The new status applies at once, even for an animated change. Only the flag shows the animation,
// and it stays set until a test calls EndAnimation. Level 15 animated over 300 ms is logged as
// "SetMapStatus 15 1 300".
void RecordingMapControl::SetMapStatus(CMapStatus& s, int animate, int durationMs) {
  Log("SetMapStatus " + Num(s.fLevel) + " " + std::to_string(animate) + " " + std::to_string(durationMs));
  status = s;
  if (animate) animating = true;
}

void RecordingMapControl::EndAnimation() {
  animating = false;
  _zenmo_vi::CVMsg::PostMessage(kMapMessageRedraw, 100, 0, static_cast<IVMapbaseInterface*>(this));
}

int RecordingMapControl::SetMapLimit(const tagMapLimit& l) {
  Log("SetMapLimit");
  limit = l;
  return 1;
}

// One map unit per pixel at level 18, doubling with each level down: 4 at level 16, and 0.5 at
// level 19.
double RecordingMapControl::UnitsPerPixel() const { return std::pow(2.0, 18.0 - status.fLevel); }

void RecordingMapControl::DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) {
  Log("DragMap " + Pt(from) + " " + Pt(to) + " " + std::to_string(speed) + " " + std::to_string(durationMs) + " " +
      std::to_string(all));
  // The ground under `from` moves under `to`; screen y grows downwards.
  const double f = UnitsPerPixel();
  // At level 17 a pixel is 2 units, so a drag from (100,100) to (110,130) moves the centre by -20
  // in x and +60 in y.
  status.ptCenter.x -= (to.x - from.x) * f;
  status.ptCenter.y += (to.y - from.y) * f;
}

float RecordingMapControl::GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) {
  Log("GetZoomLevelToBound " + Pt(c1) + " " + Pt(c2));
  return script.zoomLevelToBound;
}

void RecordingMapControl::ShowSatelliteMap(int show, int value) {
  Log("ShowSatelliteMap " + std::to_string(show) + " " + std::to_string(value));
}
void RecordingMapControl::ShowTrafficMap(int show) { Log("ShowTrafficMap " + std::to_string(show)); }
void RecordingMapControl::ShowHeatMap(int show, int dataId, const CVString* name) {
  Log("ShowHeatMap " + std::to_string(show) + " " + std::to_string(dataId) + " \"" + (name ? Utf8(*name) : "null") +
      "\"");
}
bool RecordingMapControl::IsHeatMapSupported(const CVBundle&) {
  Log("IsHeatMapSupported");
  return script.heatMapSupported;
}
void RecordingMapControl::ShowIndoorMap(int show) { Log("ShowIndoorMap " + std::to_string(show)); }
int RecordingMapControl::SwitchIndoorFloor(const CVString& floor, const CVString& buildingId) {
  Log("SwitchIndoorFloor \"" + Utf8(floor) + "\" \"" + Utf8(buildingId) + "\"");
  return script.switchFloorResult;
}
int RecordingMapControl::GetFocusedIndoorInfo(CVBundle* out) {
  Log("GetFocusedIndoorInfo");
  // A scripted 0 leaves `out` untouched; otherwise `out` must not be null.
  if (!script.focusedIndoorResult) return 0;
  out->InitWithString(CVString(script.focusedIndoorJson.c_str()));
  return script.focusedIndoorResult;
}
void RecordingMapControl::ShowLayer(CBaseLayer* layer, int show) {
  Log("ShowLayer " + LayerTag(layer) + " " + std::to_string(show));
}
int RecordingMapControl::UpdateLayer(CBaseLayer* layer) {
  Log("UpdateLayer " + LayerTag(layer));
  return 1;
}

CBaseLayer* RecordingMapControl::AddLayer(LayerDataCallback callback, int updateFlags, int intervalMs,
                                          const CVString& tag) {
  const std::string name = Utf8(tag);
  Log("AddLayer " + name + " " + std::to_string(updateFlags) + " " + std::to_string(intervalMs) +
      (callback ? " callback" : ""));
  // Checked after logging, so a refused layer still appears among the calls.
  if (script.nullLayers.count(name)) return nullptr;
  // Each tag has its own heap allocation, so its address, which serves as the handle, survives
  // growth of the vector. The handle points to a string and must not be used as a real CBaseLayer.
  m_layers.push_back(std::make_unique<std::string>(name));
  m_callbacks.push_back(callback);
  return reinterpret_cast<CBaseLayer*>(m_layers.back().get());
}

// The tag stays in m_layers, so later calls with this handle are still logged by name.
int RecordingMapControl::RemoveLayer(CBaseLayer* layer) {
  Log("RemoveLayer " + LayerTag(layer));
  return script.removeLayerResult;
}

int RecordingMapControl::SwapLayerOrder(CBaseLayer* a, CBaseLayer* b) {
  Log("SwapLayerOrder " + LayerTag(a) + " " + LayerTag(b));
  return 0;
}

// Takes over the pixel buffer behind "imgdata": copies w * h * 4 bytes, then frees it. The sender
// must have allocated it through CVMem and must not use it after the call. The handle is removed
// from the kept bundle, as it would point to freed memory; tests read `pixels` instead.
void RecordingMapControl::Keep(const std::string& call, const CVBundle& bundle) {
  Log(call);
  Sent s{call, bundle, {}, false};
  if (void* pixels = bundle.GetHandle(CVString("imgdata"))) {
    const int64_t w = bundle.GetInt(CVString("w")), h = bundle.GetInt(CVString("h"));
    const auto* p = static_cast<const uint8_t*>(pixels);
    s.pixels.assign(p, p + w * h * 4);
    s.hadPixels = true;
    _zenmo_vi::CVMem::Deallocate(pixels);
    s.bundle.Remove(CVString("imgdata"));
  }
  sent.push_back(std::move(s));
}

int RecordingMapControl::AddGroundData(const CVBundle& bundle) {
  Keep("AddGroundData", bundle);
  return 1;
}
int RecordingMapControl::UpdateGroundData(const CVBundle& bundle) {
  Keep("UpdateGroundData", bundle);
  return 1;
}
int RecordingMapControl::RemoveGroundData(const CVBundle& bundle) {
  Keep("RemoveGroundData", bundle);
  return 1;
}
int RecordingMapControl::InitTileLayer(const CVBundle& bundle) {
  Keep("InitTileLayer", bundle);
  return script.initTileLayerResult;
}
int RecordingMapControl::UpdateTileLayer(const CVBundle& bundle) {
  Keep("UpdateTileLayer", bundle);
  return script.updateTileLayerResult;
}
int RecordingMapControl::ClearTileLayerCache(CBaseLayer* layer) {
  Log("ClearTileLayerCache " + LayerTag(layer));
  return script.clearTileCacheResult;
}

int RecordingMapControl::ClearLayer(CBaseLayer* layer) {
  Log("ClearLayer " + LayerTag(layer));
  return 1;
}

int RecordingMapControl::HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) {
  Log("HitTest " + LayerTag(layer) + " " + Pt(*screenPoint) + " " + std::to_string(radius));
  if (!script.hitResult) return 0;
  result->InitWithString(_zenmo_vi::CVCMMap::Utf8ToUnicode(script.hitJson.c_str(),
                                                           static_cast<int>(script.hitJson.size())));
  // JSON gives an empty array no element kind; the engine's is a bundle array.
  const nlohmann::json parsed = nlohmann::json::parse(script.hitJson, nullptr, false);
  // Parsing with exceptions off yields a discarded value for bad JSON, which is not an object and
  // so skips this step.
  if (parsed.is_object() && parsed.contains("dataset") && parsed["dataset"].is_array() && parsed["dataset"].empty()) {
    result->SetBundleArray(CVString("dataset"), _zenmo_vi::CVArray<CVBundle>());
  }
  return script.hitResult;
}

// Takes the centre of winRound as the place of ptCenter, with y flipped. With the window centre at
// (100,200), ptCenter (1000,2000) and level 17, the point (110,190) gives (1020,2020). GeoToScreen
// turns that back into (110,190). Neither conversion is logged.
int RecordingMapControl::ScreenToGeo(const CVPoint& p, double out[2]) {
  if (script.convertFails) return 0;
  const double f = UnitsPerPixel();
  const double cx = (status.winRound.left + status.winRound.right) / 2.0;
  const double cy = (status.winRound.top + status.winRound.bottom) / 2.0;
  out[0] = status.ptCenter.x + (p.x - cx) * f;
  out[1] = status.ptCenter.y - (p.y - cy) * f;
  return 1;
}

int RecordingMapControl::GeoToScreen(double out[2], double x, double y) {
  if (script.convertFails) return 0;
  const double f = UnitsPerPixel();
  const double cx = (status.winRound.left + status.winRound.right) / 2.0;
  const double cy = (status.winRound.top + status.winRound.bottom) / 2.0;
  out[0] = cx + (x - status.ptCenter.x) / f;
  out[1] = cy - (y - status.ptCenter.y) / f;
  return 1;
}

int RecordingMapControl::ShowHistoryTraffic(int weekDay, int hour) {
  Log("ShowHistoryTraffic " + std::to_string(weekDay) + " " + std::to_string(hour));
  return script.historyTrafficResult;
}

void RecordingMapControl::ShowBuildings(int value) { Log("ShowBuildings " + std::to_string(value)); }

IVMapbaseInterface* RecordingMapControl::CreateMapControl() {
  Log("CreateMapControl");
  auto child = std::make_unique<RecordingMapControl>();
  child->parent = this;
  // The child follows its parent's script, replacing the one its constructor took from the
  // Registry.
  child->script = script;
  // The caller receives the child with one reference already counted, as from CreateFunc.
  child->AddRef();
  RecordingMapControl* raw = child.get();
  Reg().made.push_back(std::move(child));
  return raw;
}

int RecordingMapControl::PostMapMessage(int message, int code, long argument) {
  Log("PostMapMessage " + std::to_string(message) + " " + std::to_string(code));
  // Other messages are logged but not posted, and -1 tells the caller so.
  if (message != kMapMessageRedraw) return -1;
  _zenmo_vi::CVMsg::PostMessage(kMapMessageRedraw, code, argument, static_cast<IVMapbaseInterface*>(this));
  return 0;
}

int RecordingMapControl::SetCustomStyleEnable(int enable) {
  Log("SetCustomStyleEnable " + std::to_string(enable));
  return 1;
}

}  // namespace mapview_testing
