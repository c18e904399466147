/*
 * Builds a complete map run for a test or tool: it parses the command line, prepares style and
 * data folders, creates a map control with its layers and GL frame loop, and reports what the
 * layers hold. The constructor does the set-up in a fixed order and stops with an error text at
 * most failures, so callers check Ready() before anything else. Show() then sets the view, and
 * repeated Tick() calls move it towards completion. The readers look at a layer's front buffer or
 * at the engines' request counters. The grid layer used here also records each commit it sees,
 * which the describing functions print for a run that stalls.
 */
#include "mapkit/engine/tools/grid_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mapkit/engine/traffic/ZVDEDataITS.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/indoor_set_writer.h"

namespace maprun {

using namespace _zenmo_framework;

namespace {

// Accepts the text only when strtod consumes all of it, so "15x" fails. The range test is written
// as a negation so that "nan", for which both comparisons are false, is refused too. *out stays
// untouched on failure.
bool ParseDouble(const std::string& s, double low, double high, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0' || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
}

// Splits at the first separator: "750x1334" with 'x' gives 750 and 1334. Both halves share one
// range, and *a may already be written when the second half fails.
bool ParsePair(const std::string& s, char sep, double low, double high, double* a, double* b) {
  const size_t at = s.find(sep);
  return at != std::string::npos && ParseDouble(s.substr(0, at), low, high, a) &&
         ParseDouble(s.substr(at + 1), low, high, b);
}

// "L<level> (<x>,<y>)": a status, or what a commit was made for.
std::string LevelAndCentre(float level, double x, double y) {
  // The centre is rounded to whole units, so level 15 at 100000,100000 reads "L15.00
  // (100000,100000)". Two centres that CompletedFor tells apart can therefore print alike.
  char text[64];
  std::snprintf(text, sizeof text, "L%.2f (%.0f,%.0f)", static_cast<double>(level), x, y);
  return text;
}

}  // namespace

// Values are collected as text first and checked together at the end, so options may come in any
// order and the last of a repeated option wins. On false, *args may be partly filled.
bool ParseRunArgs(int argc, char** argv, RunArgs* args) {
  // The default limit is text as well, so it passes through the same range check as a given one.
  std::string center, size, level, limit = "30000";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--traffic") {
      args->traffic = true;
      continue;
    }
    std::string* target = arg == "--peer"       ? &args->peer
                          : arg == "--center"   ? &center
                          : arg == "--level"    ? &level
                          : arg == "--size"     ? &size
                          : arg == "--out"      ? &args->out
                          : arg == "--limit-ms" ? &limit
                                                : nullptr;
    // Refuses an unknown option, and a known one that stands last with no value after it. Whatever
    // follows a known option is taken as its value, even if it begins with "--".
    if (!target || i + 1 >= argc) return false;
    *target = argv[++i];
  }
  double w = 0, h = 0;
  // Missing options need no check of their own: an empty peer lacks the prefix, an empty centre or
  // size has no separator, and ParseDouble refuses an empty level.
  if (args->peer.rfind("http://", 0) != 0 || args->out.empty() ||
      !ParsePair(center, ',', -33554432.0, 33554432.0, &args->x, &args->y) ||
      !ParseDouble(level, 3, 21, &args->level) || !ParsePair(size, 'x', 16, 4096, &w, &h) ||
      !ParseDouble(limit, 1, 3600000, &args->limitMs))
    return false;
  // Fractions are cut off here: a width of 750.9 becomes 750.
  args->width = static_cast<int>(w);
  args->height = static_cast<int>(h);
  return true;
}

// One count for the whole process, shared by all layers of this class; the GridRun constructor
// sets it back to zero.
std::atomic<int>& CountingGridLayer::Posts() {
  static std::atomic<int> posts{0};
  return posts;
}

// The factory given to the component registry. The new layer is handed out only through
// QueryInterface; if that refuses the name, nobody else holds the layer and it is deleted here.
VRESULT CountingGridLayer::Create(const CVString& name, IVInterface** out) {
  auto* layer = new CountingGridLayer;
  const VRESULT r = layer->QueryInterface(name, out);
  if (r != VI_S_OK) delete layer;
  return r;
}

// Detects a commit from outside the base class by comparing the pending buffer, number 2, before
// and after the base update. If the pointer has changed, the object that was being filled has been
// committed, and its tile counts are recorded with the status it was made for.
int CountingGridLayer::Update(const CMapStatus& status) {
  if (frozen.load()) return 0;
  CBaseLayerData* filling = nullptr;
  {
    // Held only to read the pointer; the scope ends before the base update runs.
    _zenmo_vi::CVMutexGuard g(m_dataControl.DataLock());
    filling = m_dataControl.GetBuffer(2);
  }
  const int r = CGridLayer::Update(status);
  // A commit moves the filled object out of the pending place.
  _zenmo_vi::CVMutexGuard g(m_dataControl.DataLock());
  // The saved pointer is still needed here, because the pending place now holds another object.
  // m_mu is taken inside the data lock, so code that needs both must keep that order.
  auto* data = static_cast<CGridData*>(filling);
  if (data && m_dataControl.GetBuffer(2) != filling) {
    std::lock_guard<std::mutex> l(m_mu);
    m_committed = true;
    // An empty list of missing tiles is not enough: a commit with no tiles at all counts as
    // incomplete.
    m_hasComplete = data->m_arrMissing.GetSize() == 0 && data->m_arrMain.GetSize() > 0;
    m_completeLevel = status.fLevel;
    m_completeX = status.ptCenter.x;
    m_completeY = status.ptCenter.y;
  }
  return r;
}

// The level must match exactly, while the centre may differ by less than 1e-6 on each axis.
// Rotation and overlooking are not compared. A later incomplete commit turns the answer back to
// false.
bool CountingGridLayer::CompletedFor(const CMapStatus& status) {
  std::lock_guard<std::mutex> g(m_mu);
  return m_hasComplete && m_completeLevel == status.fLevel && std::fabs(m_completeX - status.ptCenter.x) < 1e-6 &&
         std::fabs(m_completeY - status.ptCenter.y) < 1e-6;
}

std::string CountingGridLayer::LastCommit() {
  std::lock_guard<std::mutex> g(m_mu);
  if (!m_committed) return "none";
  return std::string(m_hasComplete ? "complete " : "incomplete ") +
         LevelAndCentre(m_completeLevel, m_completeX, m_completeY);
}

// Counts the post before passing it on, so the base handler's work already sees the new number.
void CountingGridLayer::OnMapDataComplete() {
  ++Posts();
  CGridLayer::OnMapDataComplete();
}

// Each failure leaves its reason in m_error. An early return still yields a constructed object, so
// the destructor runs and must cope with a null control and driver.
GridRun::GridRun(const RunConfig& config) {
  const std::string home = config.home + "/";
  const std::string styles = home + "styles/";
  std::error_code ec;
  for (const char* sub : {"styles/idr", "cfg", "tmp", "vmp/idr", "past", "import"})
    std::filesystem::create_directories(home + sub, ec);
  if (!config.styleSource.empty()) {
    for (const char* f :
         {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty", "trafficlightstyle.sty"}) {
      // Overwriting lets a home folder left by an earlier run take the current styles.
      std::filesystem::copy_file(config.styleSource + f, styles + f,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        m_error = "cannot take " + config.styleSource + f + ": " + ec.message();
        return;
      }
    }
  } else if (!(config.traffic ? peer_mapdata::WriteTrafficCityStyles(styles)
                              : peer_mapdata::WriteCityStyles(styles))) {
    m_error = "cannot write the style folder " + styles;
    return;
  }
  if (config.indoorCity) {
    if (!peer_mapdata::WriteIndoorCityStyles(styles + "idr/")) {
      m_error = "cannot write the indoor style folder";
      return;
    }
    // The same 7 goes into the set and into the version file, and the same 42 into the set's name
    // argument and its content; change them in pairs.
    peer_mapdata::WriteIndoorSet(home + "vmp/idr/", "42", peer_mapdata::IndoorCitySet(*config.indoorCity, true, 7, 42));
    peer_mapdata::WriteTextFile(home + "cfg/DVVersion.cfg", peer_mapdata::IndoorVersionConfig(7));
  }
  // Done before the network starts and the control exists, so no request of this run can go out
  // with the earlier hosts. The destructor does not put the old settings back.
  PointHostsAtPeer(config.peerRoot);
  _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
  _zenmo_vi::CVMsg::GlobalInit();
  CVComRegistry::Init();
  CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance);
  // Registers the counting class under the grid layer's library name, so AddLayer("map") below
  // yields it and the cast to CountingGridLayer succeeds.
  CVComRegistry::Register(CVString(kGridLayerLibName), CountingGridLayer::Create);
  CountingGridLayer::Posts() = 0;

  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out) != VI_S_OK ||
      !out) {
    m_error = "the map control cannot be made";
    return;
  }
  // The cast goes down through the interface that was asked for. The reference obtained here is
  // given back by the destructor.
  m_control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
  CVBundle b;
  auto path = [&](const char* key, const std::string& value) {
    b.SetString(CVString(key), CVString(value.c_str()));
  };
  path("cfgdataroot", home + "cfg/");
  path("tmpdataroot", home + "tmp/");
  path("tmpdatapast", home + "past/");
  path("vmpdataroot", home + "vmp/");
  path("importroot", home + "import/");
  path("stylerespath", styles);
  // The indoor styles lie inside the style folder, whereas the indoor data set lies under the
  // "vmp/" root.
  path("idrdataroot", styles + "idr/");
  b.SetInt(CVString("ndpi"), 160);
  b.SetFloat(CVString("fdpi"), 326);
  b.SetInt(CVString("maptmpmax"), 2000);
  b.SetInt(CVString("itstmpmax"), 2000);
  CVBundle size;
  size.SetInt(CVString("cx"), config.width);
  size.SetInt(CVString("cy"), config.height);
  b.SetBundle(CVString("viewsize"), size);
  if (!m_control->Init(b)) {
    m_error = "the map control's engines did not initialise";
    return;
  }
  // Takes the same width and height as "viewsize" above, so the frame and the control's view
  // agree.
  m_driver = std::make_unique<mapframe::FrameDriver>(m_control, config.width, config.height);
  if (!m_driver->Ready()) {
    m_error = "no GL context: " + m_driver->Error();
    return;
  }
  // As the map view adds them: the base map on view changes and after
  // resting 500 ms, traffic on view changes and every 180 s.
  if (config.baseMap) {
    CBaseLayer* layer = m_control->AddLayer(nullptr, 6, 500, CVString("map"));
    // The cast gives null both for a layer that was not made and for one of another class, so one
    // check covers both. A layer failure does not return: later layers are still tried, and a
    // later failure replaces the message.
    m_layer = dynamic_cast<CountingGridLayer*>(layer);
    if (!m_layer) m_error = "the layer \"map\" cannot be made";
  }
  if (config.traffic) {
    m_traffic = dynamic_cast<CTrafficLayer*>(m_control->AddLayer(nullptr, 10, 180000, CVString("its")));
    if (!m_traffic) m_error = "the layer \"its\" cannot be made";
  }
  // The labels on view changes and after resting 100 ms.
  if (config.poiLabels) {
    m_poi = m_control->AddLayer(nullptr, 4, 100, CVString("mappoi"));
    if (!m_poi) m_error = "the layer \"mappoi\" cannot be made";
  }
  // The floors on view changes and after resting 500 ms, their labels with
  // the POI labels' updates; hidden until indoor maps are shown.
  if (config.indoorCity) {
    m_indoor = m_control->AddLayer(nullptr, 6, 500, CVString("indoor"));
    m_indoorPoi = m_control->AddLayer(nullptr, 0, 100, CVString("poiindoormarklayer"));
    if (!m_indoor || !m_indoorPoi) m_error = "the indoor layers cannot be made";
    m_control->ShowIndoorMap(0);
  }
}

// The driver works on the control and goes first. The main queue is then drained, so that tasks
// left by the release run before the message system is shut down.
GridRun::~GridRun() {
  m_driver.reset();
  if (m_control) m_control->Release();
  plat::dispatch::RunUntilIdle();
  _zenmo_vi::CVMsg::GlobalUnInit();
}

// Starts from the current status, so fields not set here, such as the window rectangle, keep their
// values.
void GridRun::Show(float level, double x, double y, float overlook) {
  CMapStatus s = m_control->GetMapStatus();
  s.fLevel = level;
  s.fRotation = 0;
  s.fOverlooking = overlook;
  s.ptCenter = {x, y};
  m_control->SetMapStatus(s, 0, 0);
}

// Runs queued main-thread work first, so its results can show in this very frame.
int GridRun::Tick() {
  plat::dispatch::RunUntilIdle();
  m_driver->SetDrawFlag(true);
  return m_driver->Tick();
}

// A buffer in place 0 is not proof of drawn data; its state must also say it is in front. The
// layer keeps ownership of the result.
CGridData* GridFront(CGridLayer* layer) {
  if (!layer) return nullptr;
  auto* front = static_cast<CGridData*>(layer->m_dataControl.GetBuffer(0));
  return front && front->GetState() == kLayerDataInFront ? front : nullptr;
}

void PointHostsAtPeer(const std::string& peerRoot) {
  for (const char* key :
       {"mapkit.host.grid_vector", "mapkit.host.traffic", "mapkit.host.vector_cdn", "mapkit.host.vector",
        "mapkit.client_endpoint_root"})
    plat::settings::Set(key, nlohmann::json(peerRoot));
}

// Substitute tiles are not looked at, so a caller that wants none left on screen checks
// FrontSubstitutes() as well.
bool GridFrontComplete(CGridLayer* layer) {
  CGridData* f = GridFront(layer);
  return f && f->m_arrMissing.GetSize() == 0 && f->m_arrMain.GetSize() > 0;
}

namespace {

std::string StatusText(const CMapStatus& s) { return LevelAndCentre(s.fLevel, s.ptCenter.x, s.ptCenter.y); }

const char* SlotStateName(int state) {
  switch (state) {
    case _zenmo_vi::CVWakeEvent::kRunning: return "running";
    case _zenmo_vi::CVWakeEvent::kSleeping: return "sleeping";
    case _zenmo_vi::CVWakeEvent::kAboutToSleep: return "about to sleep";
    case _zenmo_vi::CVWakeEvent::kSetWhileRunning: return "set while running";
    case _zenmo_vi::CVWakeEvent::kClosed: return "closed";
    default: return "none";
  }
}

}  // namespace

// Works at any stage of a run, since a null control, an absent layer and an absent front each get
// their own wording. Long text is cut at the buffer's size.
std::string DescribeControl(CVMapControl* control) {
  if (!control) return "no control";
  const int slot = control->IsSecondary() ? _zenmo_vi::CVEventGroup::kRender2 : _zenmo_vi::CVEventGroup::kRender1;
  char text[512];
  std::snprintf(text, sizeof text,
                "render slot %d %s, paused %d, loop asked %d, draw result %d, status changed %d, frame end %u, "
                "activity %u; status %s, drawn %s",
                slot, SlotStateName(_zenmo_vi::CVEventGroup::GetState(slot)), control->IsPaused(),
                control->GetLoopRequested(), control->GetDrawResult(), control->GetStatusChanged(),
                control->GetFrameEndTick(), control->GetLastActivityTick(),
                StatusText(control->GetMapStatus()).c_str(), StatusText(control->GetDrawMapStatus()).c_str());
  std::string out = text;
  auto* layer = dynamic_cast<CountingGridLayer*>(control->FindLayerByName(CVString("map")));
  if (!layer) return out + "; no layer \"map\"";
  CGridData* front = GridFront(layer);
  // The line ends in "front none", or in "front " to which the counts are added, as in "front 12
  // tiles 3 missing L15".
  std::snprintf(text, sizeof text, "; layer: shown %d, update state %d, new data %d, front %s",
                layer->IsShown(), layer->GetUpdateState(), layer->m_dataControl.HasNewData(), front ? "" : "none");
  out += text;
  if (front) {
    std::snprintf(text, sizeof text, "%d tiles %d missing L%d", front->m_arrMain.GetSize(),
                  front->m_arrMissing.GetSize(), front->m_nLevel);
    out += text;
  }
  return out + ", last commit " + layer->LastCommit();
}

// The engines are reached by checked casts; when one is absent, the request and pending numbers
// print as 0.
std::string DescribeShared() {
  const plat::ClockSleepers c = plat::CountClockSleepers();
  auto* q = dynamic_cast<CZVDEQuery*>(CVMapControl::GetDataEngine());
  auto* map = q ? dynamic_cast<CZVDEDataMap*>(q->GetMapEngine()) : nullptr;
  char text[256];
  std::snprintf(text, sizeof text,
                "tick %u, clock sleepers %d (%d due), controls %d, data thread %s, tile request %u with %d pending",
                _zenmo_vi::VGetTickCount(), c.asleep, c.due, CVMapControl::GetControlCount(),
                CVMapControl::IsDataThreadRunning() ? "running" : "stopped",
                map ? map->GetDataset().GetTMP().GetSerial() : 0u, map ? map->GetDataset().GetTMP().GetPendingCount() : 0);
  return text;
}

CGridData* GridRun::Front() { return GridFront(m_layer); }

int GridRun::FrontTiles() {
  CGridData* f = Front();
  return f ? f->m_arrMain.GetSize() : 0;
}

int GridRun::FrontSubstitutes() {
  CGridData* f = Front();
  return f ? f->m_arrSubstitutes.GetSize() : 0;
}

// Answers -1 without a front, so that 0 can mean a front that misses nothing.
int GridRun::FrontMissing() {
  CGridData* f = Front();
  return f ? f->m_arrMissing.GetSize() : -1;
}

int GridRun::FrontLevel() {
  CGridData* f = Front();
  return f ? f->m_nLevel : -1;
}

bool GridRun::FrontComplete() { return GridFrontComplete(m_layer); }

// Reads the serial of the tile downloader in the data engine that the controls share, so it is not
// a count kept by this run.
unsigned GridRun::Requests() {
  auto* q = dynamic_cast<CZVDEQuery*>(CVMapControl::GetDataEngine());
  auto* map = q ? dynamic_cast<CZVDEDataMap*>(q->GetMapEngine()) : nullptr;
  return map ? map->GetDataset().GetTMP().GetSerial() : 0;
}

void GridRun::ShowIndoor(int on) {
  if (m_control) m_control->ShowIndoorMap(on);
}

void GridRun::ShowTraffic(int on) {
  if (m_control) m_control->ShowTrafficMap(on);
}

int GridRun::TrafficTiles() {
  auto* front = m_traffic ? static_cast<CTrafficData*>(m_traffic->m_dataControl.GetBuffer(0)) : nullptr;
  return front && front->GetState() == kLayerDataInFront ? front->m_arrTiles.GetSize() : 0;
}

// Counts a tile once however many of its objects have line vertices: three tiles with 2, 0 and 1
// such objects give 2. Null tiles and null objects count as having none.
int GridRun::TrafficTilesWithLines() {
  auto* front = m_traffic ? static_cast<CTrafficData*>(m_traffic->m_dataControl.GetBuffer(0)) : nullptr;
  if (!front || front->GetState() != kLayerDataInFront) return 0;
  int n = 0;
  for (int i = 0; i < front->m_arrTiles.GetSize(); ++i) {
    GridDrawLayerMan* tile = front->m_arrTiles[i];
    bool lines = false;
    for (int k = 0; tile && k < tile->m_arrDrawObjs.GetSize(); ++k)
      lines = lines || (tile->m_arrDrawObjs[k] && tile->m_arrDrawObjs[k]->m_arrLineVertices.GetSize() > 0);
    n += lines;
  }
  return n;
}

unsigned GridRun::TrafficRequests() {
  auto* q = dynamic_cast<CZVDEQuery*>(CVMapControl::GetDataEngine());
  auto* its = q ? dynamic_cast<CZVDEDataITS*>(q->GetTrafficEngine()) : nullptr;
  return its ? its->GetDataset().GetRequestCounter() : 0;
}

}  // namespace maprun
