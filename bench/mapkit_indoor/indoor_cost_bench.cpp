// Indoor readers on large crafted input, 1 and 4 MB each: a raw building
// description whose bulk is (0) the building outline, (1) one point element
// of one floor, (2) 65,535 empty point elements per floor; and the split of
// a local set's ".idx" text of short lines. Each read should cost in
// proportion to its input (about 4x from 1 to 4 MB).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "bench/support/timed.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"
#include "testing/peers/mapdata/indoor_writer.h"

using namespace _zenmo_framework;

namespace {

constexpr int kMB = 1 << 20;

struct Crafted {
  std::string record;
  int count = 0;  // what the shape's bulk reads as
};

// shape 0: outline points; 1: points of the one element; 2: elements.
const Crafted& Record(int shape, int mb) {
  static std::map<std::pair<int, int>, Crafted> made;
  Crafted& c = made[{shape, mb}];
  if (!c.record.empty()) return c;
  peer_mapdata::IdrDescription d;
  d.id = "00000000000000000042";
  d.defaultFloor = "F1";
  d.message = false;
  if (shape == 0) {
    c.count = mb * kMB / 8;
    for (int i = 0; i < c.count; ++i) d.outline.push_back({i, -i});
  } else if (shape == 1) {
    peer_mapdata::IdrElement e;
    for (int i = 0; i < mb * kMB / 8; ++i) e.points.push_back({i, i + 1});
    c.count = static_cast<int>(e.points.size());
    d.floorNames = {"F1"};
    d.outlines.resize(1);
    d.outlines[0].elements.push_back(std::move(e));
  } else {
    // An element head is 6 bytes; a floor holds at most 65,535 of them.
    const int total = mb * kMB / 6;
    for (int left = total; left > 0; left -= 65535) {
      peer_mapdata::IdrOutline o;
      o.elements.resize(static_cast<size_t>(left < 65535 ? left : 65535));
      d.floorNames.push_back("F" + std::to_string(d.outlines.size()));
      d.outlines.push_back(std::move(o));
    }
    c.count = total;
  }
  peer_mapdata::RecordSchema schema;
  c.record = peer_mapdata::WriteIndoorDescription(d, schema);
  return c;
}

int ReadCount(const CZVDEBaseIDRDes& des, int shape) {
  if (shape == 0) return des.m_arrOutline.GetSize();
  if (shape == 1)
    return des.m_arrFloorOutlines.GetSize() == 1 && des.m_arrFloorOutlines[0].m_arrElements.GetSize() == 1
               ? des.m_arrFloorOutlines[0].m_arrElements[0].m_arrPoints.GetSize()
               : -1;
  int n = 0;
  for (int i = 0; i < des.m_arrFloorOutlines.GetSize(); ++i) n += des.m_arrFloorOutlines[i].m_arrElements.GetSize();
  return n;
}

void BM_DescriptionBulkRead(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const Crafted& c = Record(shape, static_cast<int>(state.range(1)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(c.record.data());
  const int size = static_cast<int>(c.record.size());
  int64_t done = 0;
  for (auto _ : state) {
    CZVDEBaseIDRDes des;
    const int used = HJ_TIMED(des.Read(bytes, size));
    const int count = ReadCount(des, shape);
    benchmark::DoNotOptimize(count);
    if (used != size || count != c.count) {
      state.SkipWithError("the record did not read whole");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("reads failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_DescriptionBulkRead)
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->ArgNames({"shape", "MB"})
    ->Unit(benchmark::kMillisecond);

// ".idx" lines "id\tstart\tend\n" of 16 bytes; the split into lines.
void BM_IndexTextSplit(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0)) * kMB / 16;
  CVString text;
  unsigned short* units = text.GetBufferSetLength(lines * 16);
  for (int i = 0; units && i < lines; ++i) {
    const std::string line = "b" + std::to_string(100000 + i % 900000) + "\t1\t20000\n";
    for (int k = 0; k < 16; ++k) units[i * 16 + k] = static_cast<unsigned char>(line[static_cast<size_t>(k)]);
  }
  int64_t done = 0;
  for (auto _ : state) {
    CVArray<CVString> parts;
    HJ_TIMED(CZVDEIDRFrame::SplitText(text, '\n', parts));
    const int n = parts.GetSize();
    benchmark::DoNotOptimize(n);
    if (n != lines) {
      state.SkipWithError("lines lost");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("splits failed");
}
BENCHMARK(BM_IndexTextSplit)->Arg(1)->Arg(4)->ArgName("MB")->Unit(benchmark::kMillisecond);

}  // namespace
