// Traffic tile records and offline traffic files. A first byte below 128
// reads the rest as a record: ReadGeometry, then ReadStatus of the same
// bytes onto it. Otherwise the rest is "131.dat_svc": opened, every tile of
// every level descriptor and three keys taken from the input asked with
// GetTile, and each record read with ReadGeometry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mapkit/engine/traffic/TrafficOfflineReader.h"
#include "mapkit/engine/traffic/ZVIDDataTMP.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "platform/foundation/paths.h"

using namespace _zenmo_framework;

namespace {

void ReadRecord(const uint8_t* data, size_t size) {
  CZVIDDataTMPEntity entity;
  if (entity.ReadGeometry(data, static_cast<int64_t>(size)) != 0) return;
  CZVIDDataTMPEntity copy(entity);
  copy.ReadStatus(data, static_cast<int64_t>(size));
}

CVString Key(int level, int x, int y) {
  CVString key;
  key.Format(_zenmo_vi::VStr16(u"%d_%d_%d"), level, x, y);
  return key;
}

void ReadFile(const std::string& dir, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen((dir + "/131.dat_svc").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CTrafficOfflineDataFileReader reader;
  if (!reader.Open(CVString((dir + "/").c_str()), 131)) return;
  std::vector<CVString> keys;
  const tagTrafficFileHeader& h = reader.GetHeader();
  for (int k = 0; k < h.levelCount && size >= 152 + 12u * (k + 1); ++k) {
    const unsigned char* d = data + 152 + 12 * k;
    const int fx = ZVDBReadU16(d), fy = ZVDBReadU16(d + 2), ex = ZVDBReadU16(d + 4), ey = ZVDBReadU16(d + 6);
    for (int dx = 0; dx < ex && dx < 16; ++dx)
      for (int dy = 0; dy < ey && dy < 16; ++dy) keys.push_back(Key(h.firstLevel + k, fx + dx, fy + dy));
  }
  for (size_t i = 0; i + 6 <= size && i < 18; i += 6)
    keys.push_back(Key(ZVDBReadI16(data + size - 6 - i), ZVDBReadI16(data + size - 4 - i), ZVDBReadI16(data + size - 2 - i)));
  for (const CVString& key : keys) {
    std::vector<unsigned char> record;
    if (!reader.GetTile(key, record)) continue;
    CZVIDDataTMPEntity entity;
    entity.ReadGeometry(record.data(), static_cast<int64_t>(record.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (4u << 20)) return 0;
  static const std::string dir = plat::foundation::TmpDir();
  if (data[0] < 128) {
    ReadRecord(data + 1, size - 1);
  } else {
    ReadFile(dir, data + 1, size - 1);
  }
  return 0;
}
