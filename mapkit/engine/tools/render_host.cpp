// Draws the base map of a map data service to PNG, as the map view will:
//   map_render_host --peer URL --center X,Y --level L --size WxH --out PATH
//                   [--limit-ms N] [--traffic]
// Sets the status, draws until the frame after nothing is missing, writes
// the PNG and prints the tiles drawn, the tile requests and the time to
// that frame. With --traffic the layer "its" is added as the map view adds
// it and switched on; the frame also waits for the traffic strips, and the
// traffic tiles and requests are printed. Past the limit (default 30000 ms) it writes the PNG anyway,
// prints the missing count and exits 3; bad arguments exit 2. Its style
// folder is the kit's resource bundle's shipped styles.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mapkit/engine/tools/grid_run.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"
#include "testing/mapview/kit_bundle.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: map_render_host --peer URL --center X,Y --level L --size WxH --out PATH [--limit-ms N] "
               "[--traffic]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  maprun::RunArgs args;
  if (!maprun::ParseRunArgs(argc, argv, &args)) return Usage();
  const std::string& out = args.out;
  const bool traffic = args.traffic;

  std::string home;
  if (const char* env = std::getenv("HEJUDAO_HOME"); env && *env) home = env;
  else home = plat::sandbox::Root();
  plat::sandbox::SetRoot(home);

  maprun::RunConfig config;
  config.peerRoot = args.peer;
  config.home = home + "/maprender";
  config.width = args.width;
  config.height = args.height;
  config.traffic = traffic;
  // The styles the kit ships in its resource bundle: the sandbox's own (a
  // run copies it in), else the one the build made.
  std::string error;
  if (!mapview_testing::InstallKitBundle(&error)) {
    std::fprintf(stderr, "map_render_host: %s\n", error.c_str());
    return 1;
  }
  config.styleSource = plat::foundation::BundleResourceDir() + "/mapapi.bundle/files/";
  int status = 0;
  {
    maprun::GridRun run(config);
    if (!run.Ready()) {
      std::fprintf(stderr, "map_render_host: %s\n", run.Error().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    run.Show(static_cast<float>(args.level), args.x, args.y);
    if (traffic) run.ShowTraffic(1);
    auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    bool complete = false;
    while (!complete && elapsed() < static_cast<long long>(args.limitMs)) {
      run.Tick();
      complete = run.FrontComplete() && (!traffic || run.TrafficTilesWithLines() > 0);
      if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long long ms = elapsed();
    const plat::gl::Bitmap frame = run.Pixels();
    if (!frame.WritePng(out)) {
      std::fprintf(stderr, "map_render_host: cannot write %s\n", out.c_str());
      return 1;
    }
    std::printf("map_render_host: tiles %d requests %u\n", run.FrontTiles(), run.Requests());
    if (traffic)
      std::printf("map_render_host: traffic tiles %d requests %u\n", run.TrafficTiles(), run.TrafficRequests());
    if (complete) {
      std::printf("map_render_host: complete frame after %lld ms\n", ms);
    } else {
      std::printf("map_render_host: time limit passed, missing %d\n", run.FrontMissing());
      status = 3;
    }
    std::printf("map_render_host: PNG %s %dx%d\n", out.c_str(), frame.width, frame.height);
  }
  return status;
}
