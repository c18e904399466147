// The old configuration file, imported once at the settings' start: the
// input is that file (a 316-byte binary record or JSON). The import must not
// crash, and the file is gone afterwards whatever it held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/paths.h"

using namespace _zenmo_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static IVSysConfigInterface* config = [] {
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    IVInterface* out = nullptr;
    CVSysConfig::CreateInstance(kSysConfigInterface, &out);
    return static_cast<IVSysConfigInterface*>(out);
  }();
  if (!config) __builtin_trap();
  static const std::string dir = plat::foundation::TmpDir();
  const std::string path = dir + "/fuzz-old.cfg";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A memory-only store: the import's writes, not the disk, are under test.
  if (config->Init(dir.c_str(), "fuzzcfg", "fifo", 200, 0, 0, path.c_str()) != 1) __builtin_trap();
  if (FILE* still = std::fopen(path.c_str(), "rb")) {
    std::fclose(still);
    __builtin_trap();
  }
  return 0;
}
