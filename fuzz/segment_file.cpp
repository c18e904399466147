// Finished style segments: the input is the segment file of a style mission
// whose local style is SampleStyle(1). Saving it must answer 1 only with a
// finished "_svc" file whose MD5 is the digest the message gives, and must
// always remove the segment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "platform/foundation/paths.h"
#include "testing/peers/mapdata/city_writer.h"

using namespace _zenmo_framework;

namespace {

void Write(const std::string& path, const void* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

bool ReadAll(const std::string& path, std::vector<unsigned char>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string dir = plat::foundation::TmpDir() + "/";
  static const std::string local = peer_mapdata::SampleStyle(1);
  Write(dir + "fuzz.sty", local.data(), local.size());
  std::remove((dir + "fuzz.sty_svc").c_str());
  Write(dir + "fuzz.sty_seg", data, size);

  CZVDBMission m;
  m.m_nType = 4;
  m.m_strName = CVString("fuzz");
  m.m_strUrl = CVString("u");
  const int result = m.SaveSegment(CVString(dir.c_str()), nullptr, 0, 1, 0);

  if (FILE* f = std::fopen((dir + "fuzz.sty_seg").c_str(), "rb")) {
    std::fclose(f);
    std::abort();  // the segment must always go
  }
  std::vector<unsigned char> svc;
  const bool finished = ReadAll(dir + "fuzz.sty_svc", svc);
  if (!result) {
    if (finished) std::abort();
    return 0;
  }
  DataSegmentMessage msg = DataSegmentMessage_init_zero;
  const bool decoded = DecodeDataSegmentMessage(data, static_cast<int>(size), &msg) == 1;
  const char* want = decoded ? PBText(msg.has_patch && msg.patch ? msg.result_md5 : msg.data_md5) : nullptr;
  char got[33] = {};
  if (!svc.empty()) _zenmo_vi::MD5().GetMD5Hex(got, svc.data(), static_cast<unsigned>(svc.size()));
  const bool match = finished && want && std::strlen(want) == 32 && std::memcmp(want, got, 32) == 0;
  ReleaseDataSegmentMessage(&msg);
  if (!match) std::abort();
  return 0;
}
