// Readers of the base library on crafted outside input of 1 and 4 MB, where
// time must grow with the input, not its square: an answer object of many
// distinct members read into a bundle and copied (the bundle's map keeps 17
// chains), and geometry text of one long part or of many parts (arrays that
// grew by 1,024 elements at a time past 8,192), and an HTTP answer head of
// many header lines (kept in a map of 17 chains before; now of 60 and 240
// KB, since a head past 256 KB is refused).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/vi/com/http/VHttpResponse.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_vi;

namespace {

constexpr size_t kMiB = 1024 * 1024;

struct ManyMembers {
  CVString text;
  int members = 0;
  CVString lastKey;
};

// {"m0":0,"m1":1,...} grown to the size asked for.
const ManyMembers& Members(int mib) {
  static ManyMembers cache[5];
  ManyMembers& m = cache[mib];
  if (m.members == 0) {
    CVCMMap::InitTables();
    std::string s = "{";
    char buf[48];
    int i = 0;
    while (s.size() < static_cast<size_t>(mib) * kMiB) {
      std::snprintf(buf, sizeof buf, "%s\"m%d\":%d", i ? "," : "", i, i);
      s += buf;
      ++i;
    }
    s += "}";
    m.text = CVString(s.c_str());
    m.members = i;
    std::snprintf(buf, sizeof buf, "m%d", i - 1);
    m.lastKey = CVString(buf);
  }
  return m;
}

void BM_BundleOfManyMembers(benchmark::State& state) {
  const ManyMembers& m = Members(static_cast<int>(state.range(0)));
  int64_t read = 0;
  for (auto _ : state) {
    CVBundle b;
    const int result = HJ_TIMED(b.InitWithString(m.text));
    // The last member (at the end of its chain's walk before) and the count.
    CVArray<CVString> keys;
    b.GetKeys(keys);
    if (result != 1 || keys.GetSize() != m.members || b.GetInt(m.lastKey) != m.members - 1) {
      state.SkipWithError("the answer did not read whole");
      break;
    }
    const int last = b.GetInt(m.lastKey);
    benchmark::DoNotOptimize(last);
    ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("a read failed");
  state.counters["members"] = m.members;
}

void BM_BundleOfManyMembersCopied(benchmark::State& state) {
  const ManyMembers& m = Members(static_cast<int>(state.range(0)));
  CVBundle source;
  if (source.InitWithString(m.text) != 1) {
    state.SkipWithError("the answer did not read");
    return;
  }
  int64_t copied = 0;
  for (auto _ : state) {
    const CVBundle copy = HJ_TIMED(CVBundle(source));
    CVArray<CVString> keys;
    copy.GetKeys(keys);
    if (keys.GetSize() != m.members || copy.GetInt(m.lastKey) != m.members - 1) {
      state.SkipWithError("the copy is not whole");
      break;
    }
    const int last = copy.GetInt(m.lastKey);
    benchmark::DoNotOptimize(last);
    ++copied;
  }
  if (copied != static_cast<int64_t>(state.iterations())) state.SkipWithError("a copy failed");
  state.counters["members"] = m.members;
}

// Geometry text: range(1) 0 is one part of difference points (8 characters
// each), 1 is parts of one difference point each (9 characters).
std::string GeoText(int mib, int shape, int* parts, int* points) {
  std::string s = ".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|-=BAAAAABAAAAA";
  *parts = 0;
  *points = 1;
  static const char kStep[] = "BAAACAAA";
  while (s.size() < static_cast<size_t>(mib) * kMiB) {
    s += kStep;
    ++*points;
    if (shape == 1) {
      s += ';';
      ++*parts;
    }
  }
  if (shape == 0) {
    s += ';';
    *parts = 1;
  }
  return s;
}

void BM_GeoText(benchmark::State& state) {
  int parts = 0, points = 0;
  const std::string text = GeoText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &parts, &points);
  int64_t read = 0;
  for (auto _ : state) {
    CComplexPt g;
    const int result = HJ_TIMED(g.FromGeoString(text.c_str()));
    int got = 0;
    for (int i = 0; i < g.GetPartSize(); ++i) got += g.GetPartPtSize(i);
    // The first part carries the absolute start point as well.
    if (result != 1 || g.GetPartSize() != parts || got != points) {
      state.SkipWithError("the geometry did not read whole");
      break;
    }
    benchmark::DoNotOptimize(got);
    ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("a read failed");
  state.counters["parts"] = parts;
  state.counters["points"] = points;
}

// An answer head of distinct header lines grown to the KB asked for (heads
// are capped at 256 KB).
std::string Head(int kib, int* names) {
  std::string s = "HTTP/1.1 200 OK\r\n";
  char buf[64];
  int i = 0;
  while (s.size() < static_cast<size_t>(kib) * 1024) {
    std::snprintf(buf, sizeof buf, "X-Line-%d: v%d\r\n", i, i);
    s += buf;
    ++i;
  }
  s += "Content-Length: 2\r\n\r\nok";
  *names = i + 1;
  return s;
}

void BM_HttpHeadOfManyLines(benchmark::State& state) {
  int names = 0;
  const std::string wire = Head(static_cast<int>(state.range(0)), &names);
  int64_t read = 0;
  for (auto _ : state) {
    vi_map::CVHttpResponse r;
    const int result = HJ_TIMED(r.Feed(wire.data(), static_cast<int>(wire.size())));
    if (result != 0 || !r.IsComplete() || r.GetHeaders().GetCount() != names) {
      state.SkipWithError("the head did not read whole");
      break;
    }
    const int count = r.GetHeaders().GetCount();
    benchmark::DoNotOptimize(count);
    ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("a read failed");
  state.counters["lines"] = names;
}

}  // namespace

BENCHMARK(BM_BundleOfManyMembers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleOfManyMembersCopied)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpHeadOfManyLines)->Arg(60)->Arg(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoText)->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})->Unit(benchmark::kMillisecond);
