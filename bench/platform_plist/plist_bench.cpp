// Binary property lists read through plat::plist::Parse (dates taken from the
// bytes, then libplist and the JSON value) beside a bare libplist read of the
// same bytes: a list the writer made, with dates, and a crafted list of many
// one-byte references to few objects, which libplist refuses at its first
// item. The heap the reader takes through operator new (its walk and the
// copy it gives libplist; libplist's own allocations are not counted) is
// reported as peak_bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <plist/plist.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bench/support/timed.h"
#include "platform/plist/plist.h"

namespace {

std::atomic<long long> live{0}, peak{0};

void* Take(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  const long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void Give(void* p) {
  if (!p) return;
  live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

// The most bytes held at once above what was held before.
void StartPeak() { peak = live.load(); }
long long Peak(long long before) { return peak.load() - before; }

std::string BigEndian(uint64_t v, int n) {
  std::string out;
  for (int b = n - 1; b >= 0; --b) out += static_cast<char>(v >> (8 * b));
  return out;
}

// One array of `refs` one-byte references: to itself first (libplist refuses
// that), then to false, the last one to a date before 2001, which the reader
// finds only after reading every reference.
std::string ManyReferences(uint32_t refs) {
  std::string list = "bplist00\xaf\x12" + BigEndian(refs, 4);
  list += '\x00';
  list.append(refs - 2, '\x02');
  list += '\x01';
  const size_t date_at = list.size();
  double since2001 = -0.5;
  uint64_t bits = 0;
  std::memcpy(&bits, &since2001, sizeof bits);
  list += "\x33" + BigEndian(bits, 8) + "\x08";
  const size_t table = list.size();
  list += BigEndian(8, 4) + BigEndian(date_at, 4) + BigEndian(date_at + 9, 4);
  return list + std::string(6, '\0') + "\x04\x01" + BigEndian(3, 8) + BigEndian(0, 8) + BigEndian(table, 8);
}

// range(0): references, in Mi.
void BM_ManyReferencesRefused(benchmark::State& state) {
  const std::string list = ManyReferences(static_cast<uint32_t>(state.range(0)) << 20);
  long long most = 0;
  for (auto _ : state) {
    const long long before = live.load();
    StartPeak();
    std::string error;
    const auto value = HJ_TIMED(plat::plist::Parse(list, &error));
    most = std::max(most, Peak(before));
    if (value || error != "not a property list") {
      state.SkipWithError("the crafted list was not refused");
      return;
    }
  }
  // The reader's copy for libplist, made once the date named last is found.
  if (most < static_cast<long long>(list.size())) state.SkipWithError("no copy made: the date was not reached");
  state.counters["peak_bytes"] = static_cast<double>(most);
  state.counters["list_bytes"] = static_cast<double>(list.size());
}
BENCHMARK(BM_ManyReferencesRefused)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ManyReferencesBare(benchmark::State& state) {
  const std::string list = ManyReferences(static_cast<uint32_t>(state.range(0)) << 20);
  // libplist tells a refusal only by the null root it writes: a root it was
  // handed and left as it was means the list was never read.
  static char unread;
  int64_t refused = 0;
  for (auto _ : state) {
    plist_t root = &unread;
    HJ_TIMED(plist_from_memory(list.data(), static_cast<uint32_t>(list.size()), &root));
    if (root == &unread) {
      state.SkipWithError("libplist did not read the crafted list");
      return;
    }
    if (root) {
      plist_free(root);
      state.SkipWithError("libplist read the crafted list");
      return;
    }
    ++refused;
  }
  if (refused != state.iterations()) state.SkipWithError("not every read was refused");
}
BENCHMARK(BM_ManyReferencesBare)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// A list the writer made: a dictionary of range(0) dictionaries of a date
// (before 2001 for every other one), a text and a number; 3-byte offsets and
// references from 22,000 on. (A long array: plist_cost_bench.cpp.)
nlohmann::json Dated(int64_t n) {
  nlohmann::json v = nlohmann::json::object();
  for (int64_t i = 0; i < n; ++i)
    v["item " + std::to_string(i)] = {
        {"when", plat::plist::Date((i % 2 ? 978307199.25 : 1700000000.000001) - static_cast<double>(i))},
        {"name", "item " + std::to_string(i)},
        {"size", i}};
  return v;
}

void BM_DatedListRead(benchmark::State& state) {
  const nlohmann::json value = Dated(state.range(0));
  const auto bytes = plat::plist::Write(value, plat::plist::Format::kBinary);
  if (!bytes) {
    state.SkipWithError("not written");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    const auto back = HJ_TIMED(plat::plist::Parse(*bytes));
    if (!back || back->size() != value.size() || (*back)["item 1"]["when"] != value["item 1"]["when"]) {
      state.SkipWithError("not read back with its dates");
      return;
    }
    ++read;
  }
  if (read != state.iterations()) state.SkipWithError("not every read gave the list");
  state.counters["list_bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_DatedListRead)->Arg(2000)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_DatedListBare(benchmark::State& state) {
  const auto bytes = plat::plist::Write(Dated(state.range(0)), plat::plist::Format::kBinary);
  if (!bytes) {
    state.SkipWithError("not written");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    plist_t root = nullptr;
    HJ_TIMED(plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root));
    if (!root || plist_dict_get_size(root) != static_cast<uint32_t>(state.range(0))) {
      state.SkipWithError("libplist did not read the list");
      return;
    }
    plist_free(root);
    ++read;
  }
  if (read != state.iterations()) state.SkipWithError("not every read gave the list");
}
BENCHMARK(BM_DatedListBare)->Arg(2000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(size_t size) { return Take(size); }
void* operator new[](size_t size) { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }

BENCHMARK_MAIN();
