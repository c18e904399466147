// Cache files from disk (".idx"/".dat" pairs a crash or another build may
// have left): the input is cut into an index and a data file, the file cache
// opens them, loads every key and inserts one value. Whatever the files
// hold, the cache must neither crash nor hang, and never grow the data file
// past its byte limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/storage/GridDataFileCache.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/foundation/paths.h"

using namespace _zenmo_framework;

namespace {
void Write(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzin::Cursor in(data, size);
  const int capacity = 1 + in.Byte() % 16;
  const int blocks = 2 + in.Byte();
  const size_t indexLength = in.U16();
  const std::string index = in.Take(indexLength);
  const std::string dat = in.Take(in.RestSize());
  static const std::string dir = plat::foundation::TmpDir();
  const std::string idxPath = dir + "/fuzz-grid.idx", datPath = dir + "/fuzz-grid.dat";
  Write(idxPath, index);
  Write(datPath, dat);
  const int limitBytes = blocks * CGridDataFileCache::kBlockSize;
  const int before = static_cast<int>(dat.size());
  {
    CGridDataFileCache cache;
    if (!cache.Init(idxPath.c_str(), datPath.c_str(), capacity, limitBytes)) __builtin_trap();
    if (cache.GetCount() > capacity) __builtin_trap();
    CVArray<CVString> keys;
    cache.GetKeys(keys);
    for (int i = 0; i < keys.GetSize(); ++i) {
      if (keys[i].GetLength() > 31) __builtin_trap();
      if (tagGridDataRecord* r = cache.Load(keys[i])) {
        if (r->length < 1 || !r->data) __builtin_trap();
        _zenmo_vi::CVMem::Deallocate(r->data);
        r->data = nullptr;
      }
    }
    const std::string value(1 + in.Byte() * 40, 'v');
    tagGridDataRecord r{};
    r.data = const_cast<char*>(value.data());
    r.length = static_cast<int>(value.size());
    cache.Insert("fuzz", r);
    const int after = cache.GetDataFileSize();
    if (after > before && after > limitBytes) __builtin_trap();
  }
  return 0;
}
