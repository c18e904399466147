// Writes the seed corpus of the fav_old_records fuzz target (records from the
// old store writer) and of panorama_answer (lookup answers as the tests'
// service peer gives them): fuzz_seeds <records folder> <answers folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/favstores/fav_stores.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends. Binary
// mode keeps the zero bytes and line-feed bytes of a record exactly as built.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

favstores::RouteFields Route(int wayPoints, bool text) {
  favstores::RouteFields r;
  r.nid = 3;
  r.start.name = u"起点";
  r.start.x = 12958000.5;
  r.end.name = u"终点";
  r.pathName = u"上班";
  r.ints = {2, 3, 131, 4, 5, 1, 6};
  // The count is stored as asked while the list below stops at ten, so Route(11, true) claims 11
  // way points and carries 10.
  r.wayPointCount = wayPoints;
  for (int k = 0; k < wayPoints && k < 10; ++k) r.wayPoints.push_back({12.0 + k, 3.5, u"途经"});
  // Leaving text unset differs from an empty text: only a set one adds the trailing bytes to the
  // record.
  if (text) r.text = "carried";
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <records folder> <answers folder>\n", argv[0]);
    return 2;
  }
  // Both folders must exist already, because opening an output stream creates files but not
  // directories.
  const std::string rec = std::string(argv[1]) + "/", ans = std::string(argv[2]) + "/";
  favstores::PoiFields p;
  p.nid = 1;
  p.name = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  p.x = 116.4;
  p.y = 39.9;
  p.uid = u"uid";
  Write(rec + "poi.bin", favstores::PoiRecordBytes(p));
  Write(rec + "route_old.bin", favstores::OldRouteRecordBytes(Route(0, false)));
  Write(rec + "route_old_text.bin", favstores::OldRouteRecordBytes(Route(0, true)));
  // The count of 11 goes one past the ten slots of the layout, giving the fuzzer a record whose
  // count and contents disagree.
  Write(rec + "route_11_waypoints.bin", favstores::RouteRecordBytes(Route(11, true)));

  Write(ans + "found.json",
        R"({"result":{"error":0},"content":[{"poiinfo":{"hasstreet":1,"PID":"A"}},{"poiinfo":{"hasstreet":0,"PID":"B"}}]})");
  Write(ans + "no_street.json", R"({"result":{"error":0},"content":[{"poiinfo":{"hasstreet":0,"PID":"B"}}]})");
  Write(ans + "error_404.json", R"({"result":{"error":404}})");
  Write(ans + "status_1.json", R"({"status":1,"result":{"error":0}})");
  Write(ans + "not_json.txt", "<html>oops</html>");
  return 0;
}
