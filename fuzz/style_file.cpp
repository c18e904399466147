// Vector style rows: the input is a row file. An engine over a fixed
// resource pack loads it on first lookup; every style id of the file is
// looked up at every level, for every kind, with and without an overlay
// mode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_framework;

namespace {

const std::string& Dir() {
  static const std::string dir = [] {
    const char* parent = getenv("HJ_SANDBOX_PARENT");
    std::string t = std::string(parent != nullptr && *parent ? parent : "/tmp") + "/style_file.XXXXXX";
    if (mkdtemp(t.data()) == nullptr) abort();
    _zenmo_vi::CVCMMap::InitTables();
    // A pack with four empty tables.
    const std::string data = "[][][][]";
    const std::string index =
        "{\"ua\":0,\"files\":[{\"n\":\"point.sty\",\"p\":0,\"l\":2},{\"n\":\"line.sty\",\"p\":2,\"l\":2},"
        "{\"n\":\"imgres.cfg\",\"p\":4,\"l\":2},{\"n\":\"surface.sty\",\"p\":6,\"l\":2}]}";
    std::string pack(46, '\0');
    pack[0] = 'R';
    pack[1] = 'S';
    pack[2] = 1;
    pack[10] = static_cast<char>(index.size());
    FILE* f = fopen((t + "/ResPack.rs").c_str(), "wb");
    if (f == nullptr) abort();
    const std::string bytes = pack + index + data;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return t + "/";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = Dir();
  FILE* f = fopen((folder + "mapstyle.sty").c_str(), "wb");
  if (f == nullptr) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  // The ids the file names, from a set of its own.
  StyleSet probe;
  probe.styleFolder = CVString(folder.c_str());
  const bool loaded = probe.LoadRow(0);

  IVInterface* out = nullptr;
  if (CVStyle::CreateInstance(CVString(kStyleInterface), &out) != VI_S_OK) return 0;
  auto* style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  style->SetInstanceType(kStyleInstanceBase);
  style->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  if (loaded) {
    const int levels = static_cast<int>(probe.rows[0].levels.size());
    for (int level = 0; level <= levels + 1; ++level) {
      for (const auto& cell : probe.rows[0].levels[static_cast<size_t>(level > 0 && level <= levels ? level - 1 : 0)]) {
        for (int kind = -1; kind <= 6; ++kind) {
          style->GetStyle(cell.first, level, kind, 0, 0);
          style->GetStyle(cell.first, level, kind, 0, 3);
        }
      }
    }
    style->GetBackgroundColor(0);
  } else {
    style->GetStyle(0, 1, 1, 0, 0);
  }
  style->Release();
  return 0;
}
