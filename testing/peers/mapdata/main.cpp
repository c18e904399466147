// The map data service on loopback for a run of the application:
//   mapdata_peer [--port N] [--seed N] [--version N]
// listens on 127.0.0.1 (port 0 or none: a free one), prints the root it
// serves, then one line per request, and ends cleanly on SIGINT or SIGTERM.
// Tiles ("qt=vUnit") are the synthetic city of the given seed, stamped with
// the given data version; so are the indoor units and descriptions
// ("/indoorinside/?qt=vUnit", "qt=vDesc") of the synthetic indoor city;
// satellite tiles and URL tiles ("/tile/{z}/{x}/{y}") are images made from
// level and cell; heat-map tiles ("qt=heatmap", PNG by level, cell and type)
// beside the heat-map configuration ("/heatmap/DVHotMap.cfg"); live and
// historical traffic tiles ("qt=vtra", "qt=hisvtra") and events ("qt=etra")
// from the seeded traffic model, with one update time of city 131; the
// configuration the engine asks for at start ("qt=version", "qt=vVer" on
// both paths) with newer directory, hot cities, map style and indoor files
// than the kit ships ("qt=vFile", "qt=vSty").
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/kit_files.h"
#include "testing/peers/mapdata/style_service.h"
#include "testing/peers/mapdata/heat_map.h"
#include "testing/peers/mapdata/image_tiles.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: mapdata_peer [--port N] [--seed N] [--version N]\n");
  return 2;
}

// A whole decimal number within [low, high].
bool ParseNumber(const char* text, long long low, long long high, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 0, seed = 1, version = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    long long* target = arg == "--port" ? &port : arg == "--seed" ? &seed : arg == "--version" ? &version : nullptr;
    if (target == nullptr || i + 1 >= argc) return Usage();
    const long long high = target == &port ? 65535 : target == &seed ? 0xFFFFFFFFLL : 0x7FFFFFFFLL;
    if (!ParseNumber(argv[++i], 0, high, target)) return Usage();
  }

  // Every thread started from here on leaves the two signals to sigwait.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService tiles;
  peer_mapdata::VUnitScript script;
  script.version = static_cast<int>(version);
  script.seed = static_cast<uint32_t>(seed);
  tiles.SetScript(script);
  tiles.Install(peer);
  peer_mapdata::IndoorService indoor;
  peer_mapdata::IndoorScript indoorScript;
  indoorScript.version = static_cast<int>(version);
  indoorScript.seed = static_cast<uint32_t>(seed);
  indoor.SetScript(indoorScript);
  indoor.Install(peer);
  // Satellite tiles ("/?type=rawsate...") and custom URL tiles ("/tile/z/x/y.png").
  peer_mapdata::SatelliteService satellite;
  satellite.Install(peer);
  peer_mapdata::UrlTileService urlTiles;
  urlTiles.Install(peer);
  peer_mapdata::HeatMapService heatMap;
  heatMap.Install(peer);
  peer_mapdata::TrafficLiveService traffic(static_cast<uint32_t>(seed));
  peer_mapdata::TrafficTileAnswerScript trafficAnswers;
  trafficAnswers.cities = {{131, 1700000000, 2}};
  traffic.SetAnswerScript(trafficAnswers);
  traffic.Install(peer);
  // Styles first: the configuration service hands the indoor style kinds on.
  peer_mapdata::StyleService styles;
  styles.Install(peer);
  peer_mapdata::ConfigService config;
  config.Install(peer, &styles);
  peer_mapdata::ServeKitUpdates(config, styles);
  std::mutex outMu;
  peer.OnRequest([&](const peer_mapdata::ServiceRequest& r) {
    std::lock_guard<std::mutex> g(outMu);
    std::printf("mapdata_peer: %d %s %s\n", r.status, r.http.method.c_str(), r.http.target.c_str());
    std::fflush(stdout);
  });
  if (!peer.Start(static_cast<int>(port))) {
    std::fprintf(stderr, "mapdata_peer: cannot listen on 127.0.0.1:%lld\n", port);
    return 1;
  }
  {
    std::lock_guard<std::mutex> g(outMu);
    std::printf("mapdata_peer: listening on %s (seed %lld, version %lld)\n", peer.Root().c_str(), seed, version);
    std::fflush(stdout);
  }

  int sig = 0;
  while (sigwait(&stops, &sig) != 0) {
  }
  peer.Stop();
  std::lock_guard<std::mutex> g(outMu);
  std::printf("mapdata_peer: stopped by %s\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  std::fflush(stdout);
  return 0;
}
