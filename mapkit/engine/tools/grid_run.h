// One map control drawing the base map of a map data service: the kit's
// settings pointed at the service, the city's style folder, the control
// made through the registry and initialised, the layer "map" added as the
// map view adds it, and a GL frame loop. Used by the render host, its
// tests and the benchmark; the caller moves time (real or virtual).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "mapkit/engine/control/GridLayer.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/traffic/TrafficLayer.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/indoor_writer.h"

namespace maprun {

// The grid layer with a count of its 65289/11 posts.
class CountingGridLayer : public _zenmo_framework::CGridLayer {
 public:
  static std::atomic<int>& Posts();
  // While frozen, updates change nothing (measurements of one front).
  std::atomic<bool> frozen{false};
  int Update(const _zenmo_framework::CMapStatus& status) override;
  // The last data committed was complete and made for this level and
  // centre.
  bool CompletedFor(const _zenmo_framework::CMapStatus& status);
  // The last commit as text: complete or not, and the level and centre it
  // was made for ("none" before one).
  std::string LastCommit();
  static _zenmo_framework::VRESULT Create(const _zenmo_framework::CVString& name,
                                          _zenmo_framework::IVInterface** out);

 protected:
  void OnMapDataComplete() override;

 private:
  std::mutex m_mu;
  bool m_committed = false;
  bool m_hasComplete = false;
  float m_completeLevel = 0;
  double m_completeX = 0, m_completeY = 0;
};

// The front data of a grid layer (what its last frame drew); null before
// any.
_zenmo_framework::CGridData* GridFront(_zenmo_framework::CGridLayer* layer);
// The front holds tiles and misses none.
bool GridFrontComplete(_zenmo_framework::CGridLayer* layer);

// One line on what a map control and its base-map layer wait on, for a run
// that did not complete: the frame loop's slot and flags, the statuses set
// and drawn, the layer's update state, new data, front and last commit.
std::string DescribeControl(_zenmo_framework::CVMapControl* control);
// The same for what all controls share: the clock and its sleepers, the
// data thread and the tile downloader's request in flight.
std::string DescribeShared();

// Points every host the map control asks at the peer's root: one left at its
// outside default is looked up on the one resolver thread, and a failing or
// slow lookup there holds back the peer's own requests queued behind it.
void PointHostsAtPeer(const std::string& peerRoot);

// The render hosts' command line:
//   --peer URL --center X,Y --level L --size WxH --out PATH [--limit-ms N]
// false for anything else (an unknown or missing argument, a value out of
// range).
struct RunArgs {
  std::string peer, out;
  double x = 0, y = 0, level = 0;
  int width = 0, height = 0;
  double limitMs = 30000;
  bool traffic = false;  // --traffic
};
bool ParseRunArgs(int argc, char** argv, RunArgs* args);

struct RunConfig {
  std::string peerRoot;  // "http://127.0.0.1:PORT"
  std::string home;      // a writable folder for styles and stores
  int width = 750;
  int height = 1334;
  // Adds the base-map layer "map" (off: only traffic is drawn).
  bool baseMap = true;
  // Adds the traffic layer "its" as the map view adds it, with the traffic
  // style rows and road hats in the style folder; ShowTraffic switches it.
  bool traffic = false;
  // Adds the POI label layer "mappoi" as the map view adds it (the city's
  // shops and road names).
  bool poiLabels = false;
  // An indoor city: its local file set under the data root's "idr/", its
  // indoor style folder under "idrdataroot", and the layers "indoor" and
  // "poiindoormarklayer" added as the map view adds them, then hidden
  // (ShowIndoor shows them). Not owned; lives as long as the run.
  const peer_mapdata::IndoorCity* indoorCity = nullptr;
  // A folder of shipped style files (the kit bundle's "files/", ending in
  // '/'): its pack and rows become the style folder instead of the city's
  // styles written afresh.
  std::string styleSource;
};

class GridRun {
 public:
  explicit GridRun(const RunConfig& config);
  ~GridRun();
  GridRun(const GridRun&) = delete;
  GridRun& operator=(const GridRun&) = delete;

  bool Ready() const { return m_error.empty() && m_driver != nullptr; }
  const std::string& Error() const { return m_error; }

  // The status without animation (centre in map units).
  void Show(float level, double x, double y, float overlook = 0);
  // One display tick: pumps the main queue and draws a frame; 1 when drawn.
  int Tick();
  plat::gl::Bitmap Pixels() { return m_driver->Gl().ReadPixels(); }

  // The front data of the layer (what the last frame drew).
  int FrontTiles();
  int FrontSubstitutes();
  int FrontMissing();
  // The rounded level the front data was built for; -1 before any.
  int FrontLevel();
  bool FrontComplete();
  // Tile requests the map engine sent so far.
  unsigned Requests();

  // Traffic (a run made with traffic on).
  void ShowTraffic(int on);
  _zenmo_framework::CTrafficLayer* Traffic() const { return m_traffic; }
  // Tiles of the traffic layer's front data, and those with line strips.
  int TrafficTiles();
  int TrafficTilesWithLines();
  // Traffic requests the traffic engine sent so far.
  unsigned TrafficRequests();

  // The POI label layer (a run made with poiLabels on).
  _zenmo_framework::CBaseLayer* PoiLayer() const { return m_poi; }

  // The indoor layers (a run made with an indoor city).
  void ShowIndoor(int on);
  _zenmo_framework::CBaseLayer* IndoorLayer() const { return m_indoor; }
  _zenmo_framework::CBaseLayer* IndoorPoiLayer() const { return m_indoorPoi; }

  _zenmo_framework::CVMapControl* Control() const { return m_control; }
  CountingGridLayer* Layer() const { return m_layer; }
  mapframe::FrameDriver& Driver() { return *m_driver; }

 private:
  _zenmo_framework::CGridData* Front();

  std::string m_error;
  _zenmo_framework::CVMapControl* m_control = nullptr;
  CountingGridLayer* m_layer = nullptr;
  _zenmo_framework::CTrafficLayer* m_traffic = nullptr;
  _zenmo_framework::CBaseLayer* m_poi = nullptr;
  _zenmo_framework::CBaseLayer* m_indoor = nullptr;
  _zenmo_framework::CBaseLayer* m_indoorPoi = nullptr;
  std::unique_ptr<mapframe::FrameDriver> m_driver;
};

}  // namespace maprun
