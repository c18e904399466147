// Offline import packages: an input starting with 'P' is a zip unpacked into
// a fresh folder (nothing may appear outside it); one starting with 'I' goes
// through the local import's walk (suitability, then the unpack into a fresh
// Documents, nothing outside it); any other input is a finished map package
// put through the installer's checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/offline/ZVMDOfflineImport.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/offline/LocalMapImport.h"
#include "platform/foundation/paths.h"

using namespace _zenmo_framework;
namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  static const std::string dir = plat::foundation::TmpDir() + "/offline_unzip";
  fs::remove_all(dir);
  fs::create_directories(dir + "/d");
  if (size > 0 && data[0] == 'P') {
    Write(dir + "/in.zip", data, size);
    std::vector<std::string> extracted;
    CZVMDOfflineImport::UnzipPackage(dir + "/in.zip", dir + "/d/", extracted);
    // Beside the folder there is only the input.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "d" && name != "in.zip") std::abort();
    }
    for (const std::string& p : extracted) {
      if (p.rfind(dir + "/d/", 0) != 0) std::abort();
    }
  } else if (size > 0 && data[0] == 'I') {
    const std::string docs = dir + "/Documents/";
    fs::create_directories(docs);
    Write(docs + "in.zip", data, size);
    LocalMapImportElemInfo info;
    LocalMapExamineZip(docs + "in.zip", true, info);
    LocalMapUnzipPackage(ZMFromUtf8(docs + "in.zip"), ZMFromUtf8(docs));
    // Nothing beside Documents, and no link made inside it.
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != "d" && name != "Documents") std::abort();
    }
    if (!fs::is_empty(dir + "/d")) std::abort();
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.is_symlink()) std::abort();
  } else {
    Write(dir + "/in.dat_svc", data, size);
    int64_t length = 0;
    int city = 0, version = 0, bounds[4] = {};
    CheckPackageFile(CVString((dir + "/in.dat_svc").c_str()), &length, &city, &version, bounds);
  }
  return 0;
}
