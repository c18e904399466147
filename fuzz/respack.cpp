// Resource packs: the input is a pack file. It is opened, every entry read,
// the style tables loaded from it, and it is merged over and under a fixed
// pack.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mapkit/engine/control/ResPack.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_framework;

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    const char* parent = getenv("HJ_SANDBOX_PARENT");
    std::string t = std::string(parent != nullptr && *parent ? parent : "/tmp") + "/respack.XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    _zenmo_vi::CVCMMap::InitTables();
    return t + "/";
  }();
  return dir;
}

void Put(const std::string& name, const std::string& bytes) {
  FILE* f = fopen((Dir() + name).c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

CVString Path(const std::string& name) { return CVString((Dir() + name).c_str()); }

// A small complete pack of version 5: entries "a" and "point.sty".
std::string FixedPack(int ua) {
  const std::string data = "AAAA[]";
  const std::string index = "{\"ua\":" + std::to_string(ua) +
                            ",\"files\":[{\"n\":\"a\",\"p\":0,\"l\":4},{\"n\":\"point.sty\",\"p\":4,\"l\":2}]}";
  std::string pack(46, '\0');
  pack[0] = 'R';
  pack[1] = 'S';
  pack[2] = 5;
  pack[10] = static_cast<char>(index.size());
  return pack + index + data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Put("input.rs", input);
  StyleSet set;
  if (set.pack.Open(Path("input.rs")) == CResPack::kOpened) {
    char buffer[256];
    for (const std::string& name : set.pack.GetNames()) {
      const int64_t n = set.pack.EntrySize(CVString(name.c_str()));
      set.pack.ReadEntry(CVString(name.c_str()), buffer, n < 256 ? n : 256);
    }
    set.LoadTables();
  }
  // Merged as an update over the fixed pack, and the fixed update over it.
  Put("fixed.rs", FixedPack(0));
  Put("input.rs_svc", input);
  CResPack::Merge(Path("fixed.rs"), Path("input.rs_svc"), Path("merged.rs"));
  Put("update.rs_svc", FixedPack(1));
  CResPack::Merge(Path("input.rs"), Path("update.rs_svc"), Path("merged2.rs"));
  CResPack merged;
  merged.Open(Path("merged.rs"));
  merged.Open(Path("merged2.rs"));
  for (const char* name : {"input.rs_svc", "update.rs_svc", "merged.rs", "merged2.rs", "merged.rs.tmp"})
    std::remove((Dir() + name).c_str());
  return 0;
}
