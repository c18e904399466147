// Custom map styles: by its first byte the input is the style folder's
// "CustomIndex" (even) or the custom rule file (odd), the other one fixed.
// It is loaded against a fixed style row and every style id of the row is
// looked up in every kind, and the background read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/style_writer.h"

using namespace _zenmo_framework;

namespace {

const char* const kIndex = R"({"land":[1],"green":[2],"water":[3],"building":[4],"manmade":[],"boundary":[],
  "highway":[5],"arterial":[],"local":[],"railway":[6],"subway":[7],"roadlabel":[8],"districtlabel":[],
  "highwaylabel":[9],"arteriallabel":[],"locallabel":[],"poilabel":[10]})";
const char* const kRules = R"([{"featureType":"land","elementType":"geometry","stylers":{"color":"#102030"}},
  {"featureType":"highway","elementType":"all","stylers":{"color":"#ff0000"}},
  {"featureType":"poilabel","elementType":"labels.text.stroke","stylers":{"visibility":"off"}}])";
constexpr uint32_t kIds = 12;

void Put(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A pack and row 0: style ids 1..11 each with a surface, line, building and
// text record (ids 100 + 4 x id + kind).
const std::string& Dir() {
  static const std::string dir = [] {
    const char* parent = getenv("HJ_SANDBOX_PARENT");
    std::string t = std::string(parent != nullptr && *parent ? parent : "/tmp") + "/custom_style.XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    _zenmo_vi::CVCMMap::InitTables();
    t += "/";
    peer_mapdata::PackDesc pack;
    pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                             nlohmann::json::array(), nlohmann::json::array());
    Put(t + "ResPack.rs", peer_mapdata::WritePack(pack));
    peer_mapdata::StyleRowDesc row;
    std::vector<peer_mapdata::StyleCellDesc> level;
    const char* const types[] = {"LineStyle", "PolygonStyle", "Polygon3dStyle", "PointTextStyle"};
    for (uint32_t id = 1; id < kIds; ++id) {
      peer_mapdata::StyleCellDesc cell{id, {}};
      for (int k = 0; k < 4; ++k) {
        const auto rec = static_cast<int32_t>(100 + 4 * id + k);
        cell.recordIds.push_back(static_cast<uint32_t>(rec));
        row.records.push_back({types[k], rec, {{2, rec}, {3, rec}}, {}, {}});
      }
      level.push_back(cell);
    }
    row.levels = {level};
    peer_mapdata::RecordSchema schema;
    Put(t + StyleRowFileName(0), peer_mapdata::WriteStyleRow(row, schema));
    return t;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Dir();
  const bool rules = size > 0 && (data[0] & 1);
  const std::string input = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : "";
  Put(dir + "CustomIndex", rules ? kIndex : input);
  Put(dir + "custom.json", rules ? input : kRules);
  IVInterface* out = nullptr;
  if (CVStyle::CreateInstance(CVString(kStyleInterface), &out) != VI_S_OK) abort();
  auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  style->SetStylePath(CVString(dir.c_str()), 160, 0, 1.0f);
  style->SetCustomStylePath(CVString((dir + "custom.json").c_str()));
  for (uint32_t id = 0; id <= kIds; ++id)
    for (int kind = kStyleLine; kind <= kStyleText; ++kind) style->GetStyle(id, 1, kind, 0, 0);
  style->GetBackgroundColor(0);
  style->Release();
  return 0;
}
