// Offline city map data files: the input is the file. It is opened by the
// frame, every level's identifiers are listed over the file's bound and a
// bounded number of cells is asked for its entity. An input that starts with
// the patch mark "*" is instead applied as a patch to a fixed version 1 (the
// tiny city of the map data peer's writer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/engine/vdata/offline/ZVMDPatch.h"
#include "platform/foundation/paths.h"
#include "testing/peers/mapdata/city_writer.h"

using namespace _zenmo_framework;

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ReadCity(const std::string& dir) {
  CVBuffer work;
  CZVMDFrame frame;
  frame.m_nFormat = 1;
  if (!frame.Init(CVString((dir + "/").c_str()), 16, &work, nullptr)) return;
  const CVString name("fuzz-city");
  if (!frame.Open(name, 0)) return;
  const CZVMDInfo& info = frame.GetInfo();
  const CVRect bound(info.m_nLeft, info.m_nTop, info.m_nRight, info.m_nBottom);
  int budget = 64;
  for (int level = 0; level <= 22 && budget > 0; ++level) {
    CZVDBIDArray ids;
    if (!frame.QueryIDs(level, bound, ids)) continue;
    for (int i = 0; i < ids.GetSize() && budget > 0; ++i, --budget) {
      frame.HasEntity(name, 0, level, ids[i].m_rectBound);
      delete frame.GetEntity(name, 0, level, ids[i].m_rectBound);
    }
  }
}

void ApplyPatch(const std::string& dir, const uint8_t* data, size_t size) {
  static const bool ready = [&dir] {
    const std::string v1 = peer_mapdata::WriteCityFile(peer_mapdata::TinyCity(1), peer_mapdata::RecordSchema()).bytes;
    Write(dir + "/fuzz-v1.dat", reinterpret_cast<const uint8_t*>(v1.data()), v1.size());
    return true;
  }();
  (void)ready;
  Write(dir + "/fuzz-patch.dat_seg", data, size);
  ApplyMapDataPatch(CVString((dir + "/fuzz-v1.dat").c_str()), CVString((dir + "/fuzz-patch.dat_seg").c_str()),
                    CVString((dir + "/fuzz-new.dat_svc").c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  static const std::string dir = plat::foundation::TmpDir();
  if (size > 0 && data[0] == '*') {
    ApplyPatch(dir, data, size);
  } else {
    Write(dir + "/fuzz-city.dat", data, size);
    ReadCity(dir);
  }
  return 0;
}
