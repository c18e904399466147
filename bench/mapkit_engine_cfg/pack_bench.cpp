// Verifying a downloaded resource pack: a 1 MiB payload hashed whole beside
// a 2,000,000-byte and a 20,000,000-byte payload checked on three 204,800-byte
// samples (the larger ones should cost no more than the 614,400 sampled
// bytes). And tile-to-city lookups of offline traffic on 300 cities, with the
// city found moved to the front.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/engine/services/datacfg/ZVDCStyle.h"
#include "mapkit/engine/services/datacfg/ZVDCTraffic.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

std::string Le32(int v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF);
  return s;
}

std::string Folder() {
  static const std::string folder = [] {
    _zenmo_vi::CVCMMap::InitTables();
    char tmpl[] = "/tmp/engine_pack_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    return std::string(tmpl) + "/";
  }();
  return folder;
}

// Writes ResPack.rs_svc with a payload of n bytes and the digest its check
// expects.
void WritePack(long n) {
  std::string payload(static_cast<size_t>(n), 'p');
  for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<char>(i);
  std::string head = "RS" + Le32(1) + Le32(1) + std::string(4, '\0');
  std::string file = head + std::string(32, '0') + payload;
  std::string sampled;
  const long L = static_cast<long>(file.size());
  if (n <= 1048576) {
    sampled = payload;
  } else {
    sampled = file.substr(46, 204800) + file.substr(static_cast<size_t>(L / 2), 204800) +
              file.substr(static_cast<size_t>(L - 204800));
  }
  unsigned char d[16];
  _zenmo_vi::MD5::Digest(reinterpret_cast<const unsigned char*>(sampled.data()), static_cast<unsigned>(sampled.size()),
                         d);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", d[i]);
  file.replace(14, 32, hex, 32);
  FILE* f = std::fopen((Folder() + "ResPack.rs_svc").c_str(), "wb");
  if (f == nullptr) abort();
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
}

void BM_PackCheck(benchmark::State& state) {
  WritePack(state.range(0));
  CZVDCResPack pack(14, "ResPack", Folder().c_str());
  int64_t done = 0;
  for (auto _ : state) {
    if (HJ_TIMED(pack.Update()) == 1) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("pack did not verify");
  state.SetBytesProcessed(state.iterations() * (state.range(0) <= 1048576 ? state.range(0) : 614400));
}
BENCHMARK(BM_PackCheck)->Arg(1048576)->Arg(2000000)->Arg(20000000)->Unit(benchmark::kMicrosecond);

void BM_TrafficCityByTile(benchmark::State& state) {
  CZVDCTraffic traffic;
  // 300 cities of 2 x 2 level-12 tiles each, along a row.
  for (int i = 0; i < 300; ++i) {
    CZVDCTrafficRecord r;
    r.m_nId = i + 1;
    r.m_nLeft = i * 32768;
    r.m_nRight = i * 32768 + 32768;
    r.m_nBottom = 0;
    r.m_nTop = 32768;
    traffic.GetRecords().Add(r);
  }
  int x = 0;
  int64_t found = 0;
  for (auto _ : state) {
    // Four tiles of one city in a row, then the next city far along the list.
    const int city = (x / 4 * 37) % 300;
    const auto at = HJ_TIMED(traffic.FindCityByTile(12, city * 2 + (x % 2), (x / 2) % 2));
    if (at > 0) ++found;
    benchmark::DoNotOptimize(at);
    ++x;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a tile found no city");
}
BENCHMARK(BM_TrafficCityByTile);

}  // namespace
