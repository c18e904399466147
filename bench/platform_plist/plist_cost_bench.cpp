// A long binary array through plat::plist::Parse: range(0) Mi items of one
// byte each (references to one `true`, as Write lays them out), so the list
// is about range(0) MB. The reader walks the items in order; found by index,
// each from the array's first, they cost it the square of the count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/support/timed.h"
#include "platform/plist/plist.h"

namespace {

void BM_LongBinaryArrayRead(benchmark::State& state) {
  const size_t items = static_cast<size_t>(state.range(0)) << 20;
  const auto bytes = plat::plist::Write(nlohmann::json::array_t(items, true), plat::plist::Format::kBinary);
  if (!bytes) {
    state.SkipWithError("not written");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    const auto back = HJ_TIMED(plat::plist::Parse(*bytes));
    if (!back || !back->is_array() || back->size() != items || back->back() != true) {
      state.SkipWithError("the array was not read back item for item");
      return;
    }
    benchmark::DoNotOptimize(static_cast<const nlohmann::json&>(*back));
    ++read;
  }
  if (read != state.iterations()) state.SkipWithError("not every read gave the array");
  state.counters["list_bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_LongBinaryArrayRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
