// Shared pieces of the tests of the local indoor sets, the dataset and the
// engine: a data configuration on a fresh folder tree, the set writer's
// files, DVUserdat.cfg read back as JSON, and unit ids of the city.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"
#include "mapkit/engine/indoor/tests/temp_store_fixtures.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/indoor_set_writer.h"

namespace idrsettest {

using namespace _zenmo_framework;
using idrstoretest::Text;
using peer_mapdata::IndoorCity;
using peer_mapdata::IndoorCityBuilding;
namespace fs = std::filesystem;

inline CVString V(const std::string& s) { return CVString(s.c_str()); }

// A folder tree (cfg/ style/ indoor/ vmp/ tmp/ old/), the data
// configuration loaded from it, and the synthetic city of seed 1.
class SetFolders : public ::testing::Test {
 public:
  void SetUp() override {
    _zenmo_vi::CVCMMap::InitTables();
    root = testsupport::FreshDir("idrset") + "/";
    for (const char* d : {"cfg/", "style/", "indoor/", "vmp/idr/", "tmp/", "old/"}) fs::create_directories(root + d);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    folder = root + "vmp/idr/";
    city = peer_mapdata::SyntheticIndoorCity(1);
  }
  void TearDown() override { fs::remove_all(root); }
  // Loads the configuration; writes DVVersion.cfg and DVIndoor.cfg first
  // when asked.
  void LoadConfig(int didr = 7, bool indoorCfg = false) {
    peer_mapdata::WriteTextFile(root + "cfg/DVVersion.cfg", peer_mapdata::IndoorVersionConfig(didr));
    if (indoorCfg) peer_mapdata::WriteTextFile(root + "indoor/DVIndoor.cfg", peer_mapdata::IndoorCityConfig(city));
    ASSERT_EQ(cfg.Init(V(root + "cfg/"), V(root + "style/"), V(root + "indoor/"), V(root + "vmp/"), V(root + "tmp/")),
              1);
  }
  nlohmann::json Userdat() {
    std::string text = peer_mapdata::ReadTextFile(folder + "DVUserdat.cfg");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return nlohmann::json::parse(text, nullptr, false);
  }
  bool Exists(const std::string& name) { return fs::exists(folder + name); }
  std::string Read(const std::string& name) { return peer_mapdata::ReadTextFile(folder + name); }
  // The city's set under name (header id packageId, version).
  peer_mapdata::IndoorSetFiles CitySet(int32_t packageId = 7, int32_t version = 1, int stamp = 7) {
    return peer_mapdata::IndoorCitySet(city, true, stamp, packageId, version);
  }

  std::string root;
  std::string folder;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  IndoorCity city;
};

// Level-19 unit ids over a building, with a floor.
inline std::vector<CZVDBID> Units(const IndoorCityBuilding& b, const std::string& floor, int level = 19) {
  return idrstoretest::UnitIds(b, floor, level);
}

}  // namespace idrsettest
