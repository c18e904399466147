// The string block of a city file (the names its tiles refer to by index),
// read as the frame reads it when it opens a file: crafted blocks of 1 and
// 4 MB of short names, whose time should grow with the bytes. Built into the
// area's binary, whose main is offline_city_bench.cpp's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/engine/vdata/ZVDBMessageReader.h"

using namespace _zenmo_framework;

namespace {

// Names of 4 to 11 bytes, each a field 1 entry of the segment list.
std::string NameBlock(size_t bytes, int* names) {
  std::string block;
  *names = 0;
  for (;;) {
    const size_t len = 4 + static_cast<size_t>(*names % 8);
    if (block.size() + 2 + len > bytes) break;
    block += '\x0A';
    block += static_cast<char>(len);
    for (size_t i = 0; i < len; ++i) block += static_cast<char>('a' + (*names + i) % 26);
    ++*names;
  }
  return block;
}

void BM_CityStringBlock(benchmark::State& state) {
  int names = 0;
  const std::string block = NameBlock(static_cast<size_t>(state.range(0)) * 1024 * 1024, &names);
  for (auto _ : state) {
    SegmentListMessage list;
    std::memset(static_cast<void*>(&list), 0, sizeof list);
    const int decoded = HJ_TIMED(DecodeSegmentList(&list, block.data(), static_cast<int>(block.size())));
    const PBTextArray* texts = PBTexts(list.segments);
    const int count = texts ? texts->GetSize() : -1;
    const char* last = count > 0 ? PBText((*texts)[count - 1]) : nullptr;
    const bool whole = decoded == 1 && count == names && last && std::strlen(last) == 4 + static_cast<size_t>((names - 1) % 8);
    ReleaseSegmentListMessage(&list);
    benchmark::DoNotOptimize(decoded);
    if (!whole) {
      state.SkipWithError("the string block was not read whole");
      break;
    }
  }
  state.counters["names"] = names;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_CityStringBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
