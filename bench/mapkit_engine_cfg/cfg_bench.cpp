// QueryCities and HasTraffic on a directory of 34 provinces and 374 cities
// for a view moving across the country at levels 11 and 14, beside a bare
// overlap scan of the same city bounds in a flat array.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

constexpr int kProvinces = 34;
constexpr int kCitiesPerProvince = 11;
// One item is one view, so each iteration counts as 256 queries.
constexpr int kSteps = 256;  // view positions per iteration
// The country: map units of roughly China's extent.
constexpr int kLeft = 8000000, kRight = 15000000, kBottom = 2000000, kTop = 6000000;

// y grows upwards, so t is greater than b: the whole country has t = 6000000 and b = 2000000.
struct Bound {
  int l, t, r, b;
};

// Makes one directory record; x and y are the middle of the bounds, and "its" is 1 for odd ids and
// 0 for even ones, so neighbouring ids alternate.
std::string CityJson(int id, const Bound& bd, int cls, const std::string& children) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"i\":%d,\"n\":\"c%d\",\"p\":\"c%d\",\"h\":\"c%d\",\"l\":12,\"x\":%d,\"y\":%d,\"v\":1,\"s\":1,"
                "\"bl\":%d,\"bt\":%d,\"br\":%d,\"bb\":%d,\"its\":%d,\"dom\":1,\"cl\":%d",
                id, id, id, id, (bd.l + bd.r) / 2, (bd.t + bd.b) / 2, bd.l, bd.t, bd.r, bd.b, id % 2, cls);
  std::string s(buf);
  // The children are joined as a string and not printed into buf, since eleven nested records
  // would not fit into its 512 bytes. A record without children has no "c" key.
  if (!children.empty()) s += ",\"c\":[" + children + "]";
  return s + "}";
}

struct Country {
  CZVDCDirectory directory;
  std::vector<Bound> cities;
  std::string folder;

  Country() {
    // Called before the first use of the conversion Utf8ToUnicode further down.
    _zenmo_vi::CVCMMap::InitTables();
    char tmpl[] = "/tmp/engine_cfg_bench.XXXXXX";
    // mkdtemp writes the real name over the X characters, so tmpl must be a writable array and not
    // a pointer to a literal.
    if (mkdtemp(tmpl) == nullptr) abort();
    folder = std::string(tmpl) + "/";
    const int cols = 6;
    // A grid of 6 by 6 cells, each 1166666 wide and 666666 high after rounding down. The 34
    // provinces fill it row by row from the top left, and the last two cells of the bottom row
    // stay empty.
    const int pw = (kRight - kLeft) / cols;
    const int ph = (kTop - kBottom) / cols;
    std::string provinces;
    // City ids start at 100 to stay clear of the country, 0, and the provinces, 1 to 34.
    int id = 100;
    for (int p = 0; p < kProvinces; ++p) {
      const Bound pb{kLeft + (p % cols) * pw, kTop - (p / cols) * ph, kLeft + (p % cols + 1) * pw,
                     kTop - (p / cols + 1) * ph};
      std::string children;
      for (int c = 0; c < kCitiesPerProvince; ++c) {
        // Each province is cut into 4 columns and 3 rows. Its 11 cities take all cells but the
        // last: c = 10 lands in column 2 of row 2.
        const int cw = pw / 4;
        const int ch = ph / 3;
        const Bound cb{pb.l + (c % 4) * cw, pb.t - (c / 4) * ch, pb.l + (c % 4 + 1) * cw, pb.t - (c / 4 + 1) * ch};
        // The same bounds go into the flat array and into the file, so the bare scan and the
        // directory work on equal data.
        cities.push_back(cb);
        children += (children.empty() ? "" : ",") + CityJson(id++, cb, 2, "");
      }
      provinces += (provinces.empty() ? "" : ",") + CityJson(p + 1, pb, 1, children);
    }
    // The country record stands beside the provinces and not above them, which gives 35 records at
    // the top level, the kProvinces + 1 checked after loading.
    const std::string text = "{\"fver\":1,\"dver\":1,\"cities\":[" +
                             CityJson(0, Bound{kLeft, kTop, kRight, kBottom}, 0, "") + "," + provinces + "]}";
    FILE* f = fopen((folder + "DVDirectory.cfg").c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    const _zenmo_vi::CVString w = _zenmo_vi::CVCMMap::Utf8ToUnicode(folder.data(), static_cast<int>(folder.size()));
    // Load is given the folder alone, with its closing slash. A failed or incomplete load aborts,
    // because no benchmark could give a meaningful figure after it.
    if (directory.Load(w) != 1 || directory.GetCities().GetSize() != kProvinces + 1) abort();
    // The file is removed first, as rmdir only removes an empty directory.
    unlink((folder + "DVDirectory.cfg").c_str());
    rmdir(folder.c_str());
  }
};

Country& TheCountry() {
  static Country c;
  return c;
}

// The view of a 750 x 1334 screen at the level, moved diagonally across the country.
CVRect View(int level, int step) {
  // Map units per pixel double with each level below 18: level 14 gives 16 and level 11 gives 128,
  // so the view is 12000 by 21344 or 96000 by 170752 units. A level above 18 would shift by a
  // negative count, which is undefined.
  const int unitsPerPixel = 1 << (18 - level);
  const int w = 750 * unitsPerPixel;
  const int h = 1334 * unitsPerPixel;
  // The view's own width is taken off first, so it stays inside the country at every step. The
  // product comes to about 1.76 billion at level 11, close to the limit of int, so long long
  // leaves room for more steps.
  const int x = kLeft + static_cast<int>(static_cast<long long>(kRight - kLeft - w) * step / kSteps);
  const int y = kBottom + static_cast<int>(static_cast<long long>(kTop - kBottom - h) * step / kSteps);
  return CVRect(x, y + h, x + w, y);
}

void BM_QueryCities(benchmark::State& state) {
  Country& c = TheCountry();
  const int level = static_cast<int>(state.range(0));
  // Held over the whole loop, so taking the lock is not timed and the record pointers in out are
  // used under it.
  CZVDBMutexGuard guard(c.directory.GetMutex());
  CVArray<CZVDCDirectoryRecord*> out;
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int s = 0; s < kSteps; ++s) {
      const CVRect v = View(level, s);
      // Emptied before each query, so that GetSize() below gives the result of this view alone.
      out.SetSize(0);
      HJ_TIMED(c.directory.QueryCities(1, level, &v, out));
      found += out.GetSize();
    }
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(found));
  }
  if (found == 0) state.SkipWithError("no city was found");
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_QueryCities)->Arg(11)->Arg(14);

void BM_HasTraffic(benchmark::State& state) {
  Country& c = TheCountry();
  const int level = static_cast<int>(state.range(0));
  int yes = 0;
  for (auto _ : state) {
    yes = 0;
    for (int s = 0; s < kSteps; ++s) {
      const CVRect v = View(level, s);
      // Adds up the return values over the views; the check after the loop only asks that the last
      // pass did not end at zero.
      yes += HJ_TIMED(c.directory.HasTraffic(level, &v));
    }
    benchmark::DoNotOptimize(std::as_const(yes));
  }
  if (yes == 0) state.SkipWithError("no view had traffic");
  state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_HasTraffic)->Arg(11)->Arg(14);

// The bare part: the same bounds in a flat array, one strict overlap test each.
void FlatOverlapsInto(const std::vector<Bound>& cities, const CVRect& v, std::vector<const Bound*>& out) {
  for (const Bound& b : cities) {
    // All four comparisons are strict, so a city that merely touches the view is left out: one
    // with r = 9166666 does not match a view whose left is 9166666.
    if (b.r > v.left && b.l < v.right && b.t > v.bottom && b.b < v.top) out.push_back(&b);
  }
}

void BM_FlatOverlapScan(benchmark::State& state) {
  const std::vector<Bound>& cities = TheCountry().cities;
  const int level = static_cast<int>(state.range(0));
  std::vector<const Bound*> out;
  // There can be at most one pointer per city, so this room is enough and no push_back allocates
  // during the timed scan; clear() keeps the room between views.
  out.reserve(cities.size());
  int found = 0;
  for (auto _ : state) {
    found = 0;
    for (int s = 0; s < kSteps; ++s) {
      const CVRect v = View(level, s);
      out.clear();
      HJ_TIMED(FlatOverlapsInto(cities, v, out));
      found += static_cast<int>(out.size());
    }
    benchmark::DoNotOptimize(std::as_const(found));
  }
  if (found == 0) state.SkipWithError("no city was found");
  state.SetItemsProcessed(state.iterations() * kSteps);
}
// The same two levels as the directory benchmarks, so the figures can be set side by side. Here
// the level only changes the size of the view.
BENCHMARK(BM_FlatOverlapScan)->Arg(11)->Arg(14);

}  // namespace

BENCHMARK_MAIN();
