#include "testing/peers/mapdata/kit_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/style_service.h"

namespace peer_mapdata {

namespace {

// Versions of the shipped files; the run's service offers the next ones.
constexpr int kShippedDirectory = 1;
constexpr int kShippedStyles = 1;
constexpr int kShippedIndoor = 1;

// The city's box in map units round its centre at Beijing.
constexpr int kCityX = 12958162, kCityY = 4825907, kCityHalf = 60000;

// The rows the style engine loads besides the map, satellite and traffic
// rows WriteTrafficCityStyles writes: the day rows draw the city as the map
// row does, the night rows on a dark ground.
const char* const kDayRows[] = {"mapstylepoi.sty",         "mapstyleroute.sty",     "navdaymapstyle.sty",
                                "navdaysatellitestyle.sty", "street.sty",            "walkdaymapstyle.sty",
                                "walkdaysatellitestyle.sty", "intermapstyle.sty",    "interspecialmapstyle.sty",
                                "mapfootstyle.sty",        "busmapstyle.sty",        "indoormap.sty"};
const char* const kNightRows[] = {"navnightmapstyle.sty", "navnightsatellitestyle.sty"};
// Traffic rows of navigation: the traffic row's bytes.
const char* const kNavTrafficRows[] = {"navdaytrafficstyle.sty", "navnighttrafficstyle.sty"};
// The data configuration files, each shipped plain and as "_Retina".
const char* const kConfigFiles[] = {"DVSDirectory", "DVDirectory", "DVHotcity", "DVVersion", "DVHotMap"};

std::string Box() {
  std::ostringstream s;
  s << "\"bl\":" << kCityX - kCityHalf << ",\"bt\":" << kCityY + kCityHalf << ",\"br\":" << kCityX + kCityHalf
    << ",\"bb\":" << kCityY - kCityHalf;
  return s.str();
}

// The city's object of the city lists (directory and hot cities).
std::string City(int version) {
  std::ostringstream s;
  s << "{\"i\":" << kKitCityId << ",\"n\":\"beijing\",\"p\":\"beijing\",\"h\":\"b\",\"l\":12,\"x\":" << kCityX
    << ",\"y\":" << kCityY << ",\"v\":" << version << ",\"s\":0," << Box() << ",\"its\":1,\"dom\":1,\"cl\":2}";
  return s.str();
}

// The directory and the hot cities: the same list of city objects.
std::string CityList(int version) {
  return "{\"fver\":1,\"dver\":" + std::to_string(version) + ",\"cities\":[" + City(version) + "]}";
}

std::string SDirectory(int version) {
  return "{\"fver\":1,\"dver\":" + std::to_string(version) + ",\"cities\":[{\"i\":" + std::to_string(kKitCityId) +
         ",\"s\":0}]}";
}

std::string HotMap() {
  return "{\"ver\":1,\"cities\":[{\"i\":" + std::to_string(kKitCityId) + ",\"n\":\"beijing\"," + Box() + "}]}";
}

// The engine's own version file: the members it keeps, a zero byte behind.
std::string Versions() {
  std::ostringstream s;
  s << "{\"d\":0,\"gd\":0,\"note\":0,\"maps\":" << kShippedStyles << ",\"mapsearchs\":0,\"maproutes\":0,\"itss\":"
    << kShippedStyles << ",\"itsls\":0,\"doms\":0,\"didr\":" << kShippedIndoor << ",\"idrs\":" << kShippedIndoor
    << ",\"idrresver\":" << kShippedIndoor << ",\"idrcfgver\":" << kShippedIndoor
    << ",\"internalmaps\":0,\"v_rscinternal\":0,\"internalspecialmaps\":0,\"v_rscinternalspecial\":0,"
       "\"busstyver\":0,\"c\":"
    << kShippedDirectory << ",\"gc\":0,\"sc\":0,\"v_rsc\":" << kShippedStyles
    << ",\"v_rscsearch\":0,\"v_rscroute\":0,\"walkdaymstyle\":0,\"walkdaysstyle\":0,\"h\":" << kShippedDirectory
    << "}";
  std::string text = s.str();
  text.push_back('\0');
  return text;
}

// The custom style index: the style ids of the city's features under every
// feature type, in the order the engine reads them (it stops at the first
// one missing). Texts not listed under a label type take the "poilabel"
// rules, so the shops' text is listed under none.
std::string CustomIndex() {
  const CityStyleRow row = CityRow();
  const std::pair<const char*, std::string> features[] = {
      {"land", std::to_string(row.cells[0].styleId)},
      {"green", ""},
      {"water", ""},
      {"building", std::to_string(row.cells[3].styleId)},
      {"manmade", ""},
      {"boundary", ""},
      {"highway", ""},
      {"arterial", ""},
      {"local", std::to_string(row.cells[1].styleId)},
      {"railway", ""},
      {"subway", ""},
      {"roadlabel", std::to_string(kCityRoadNameStyle)},
      {"districtlabel", ""},
      {"highwaylabel", ""},
      {"arteriallabel", ""},
      {"locallabel", ""},
      {"poilabel", ""}};
  std::string s = "{";
  for (const auto& f : features) s += (s.size() > 1 ? ",\"" : "\"") + std::string(f.first) + "\":[" + f.second + "]";
  return s + "}";
}

std::string ConfigFile(const std::string& name) {
  if (name == "DVSDirectory") return SDirectory(kShippedDirectory);
  if (name == "DVDirectory" || name == "DVHotcity") return CityList(kShippedDirectory);
  if (name == "DVVersion") return Versions();
  return HotMap();
}

CityStyleRow NightRow() {
  CityStyleRow row = CityRow();
  row.background = 0xFF302010;
  return row;
}

bool Put(const std::string& path, const std::string& bytes, std::string* error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  if (f) return true;
  if (error) *error = "cannot write " + path;
  return false;
}

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::vector<std::string> KitFileNames() {
  std::vector<std::string> names = {"ResPack.rs",         "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty",
                                    "trafficlightstyle.sty"};
  for (const char* r : kDayRows) names.push_back(r);
  for (const char* r : kNightRows) names.push_back(r);
  for (const char* r : kNavTrafficRows) names.push_back(r);
  for (const char* c : kConfigFiles) {
    names.push_back(std::string(c) + ".cfg");
    names.push_back(std::string(c) + "_Retina.cfg");
  }
  for (const char* i : {"indoor/baseindoormap.sty", "indoor/DVIndoor.cfg", "indoor/IndoorResPack.rs", "CustomIndex"})
    names.push_back(i);
  return names;
}

bool WriteKitFiles(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder + "indoor", ec);
  // The pack, map, satellite and traffic rows as the service's city has them.
  if (!WriteTrafficCityStyles(folder)) {
    if (error) *error = "cannot write the city's styles into " + folder;
    return false;
  }
  RecordSchema schema;
  const std::string day = CityRowBytes(CityRow(), schema);
  const std::string night = CityRowBytes(NightRow(), schema);
  const std::string traffic = Read(folder + "trafficstyle.sty");
  for (const char* r : kDayRows)
    if (!Put(folder + r, day, error)) return false;
  for (const char* r : kNightRows)
    if (!Put(folder + r, night, error)) return false;
  for (const char* r : kNavTrafficRows)
    if (!Put(folder + r, traffic, error)) return false;
  for (const char* c : kConfigFiles) {
    const std::string bytes = ConfigFile(c);
    if (!Put(folder + c + ".cfg", bytes, error) || !Put(folder + c + "_Retina.cfg", bytes, error)) return false;
  }
  // The indoor style folder: its pack goes out under the bundle's name.
  const std::string indoor = folder + "indoor/";
  if (!WriteIndoorCityStyles(indoor)) {
    if (error) *error = "cannot write the indoor styles into " + indoor;
    return false;
  }
  std::filesystem::rename(indoor + "ResPackIndoorMap.rs", indoor + "IndoorResPack.rs", ec);
  if (ec) {
    if (error) *error = "cannot name the indoor pack: " + ec.message();
    return false;
  }
  return Put(indoor + "DVIndoor.cfg", IndoorCityConfig(SyntheticIndoorCity(1)), error) &&
         Put(folder + "CustomIndex", CustomIndex(), error);
}

void ServeKitUpdates(ConfigService& config, StyleService& styles) {
  const int next = kShippedDirectory + 1;
  config.SetFile("cityidx", CityList(next));
  config.SetFile("hotcity", CityList(next));
  config.SetCityVersionAnswer("{\"result\":{\"error\":0},\"content\":{\"v_date\":20261215,\"v_cdx\":" +
                              std::to_string(next) + ",\"v_gcdx\":0,\"v_hot\":" + std::to_string(next) +
                              "},\"extend\":[]}");
  // A newer map row with the shipped bytes; the packs at the shipped
  // version, for an engine that has none installed.
  RecordSchema schema;
  styles.SetStyle("mapstyle", kShippedStyles + 1, CityRowBytes(CityRow(), schema));
  std::error_code ec;
  const std::string folder =
      (std::filesystem::temp_directory_path(ec) / ("kit_files." + std::to_string(::getpid()) + "/")).string();
  if (WriteKitFiles(folder, nullptr)) {
    styles.SetPack("mapres", Read(folder + "ResPack.rs"));
    styles.SetPack("rsc", Read(folder + "indoor/IndoorResPack.rs"));
  }
  std::filesystem::remove_all(folder, ec);
  config.SetVersions({{"maps", static_cast<uint32_t>(kShippedStyles + 1)},
                      {"v_rsc", static_cast<uint32_t>(kShippedStyles)}});
  // The indoor configuration and style, one version on.
  const IndoorCity city = SyntheticIndoorCity(1);
  config.SetFile("idrbb", IndoorCityConfig(city));
  styles.SetStyle("idrstyle", kShippedIndoor + 1, IndoorRowBytes(schema));
  config.SetFileVersionAnswer("{\"result\":{\"error\":0},\"content\":{\"v_dat\":" + std::to_string(kShippedIndoor) +
                              ",\"v_idrbb\":" + std::to_string(kShippedIndoor + 1) +
                              ",\"v_idrstyle\":" + std::to_string(kShippedIndoor + 1) +
                              ",\"v_rsc\":" + std::to_string(kShippedIndoor) + "}}");
}

}  // namespace peer_mapdata
