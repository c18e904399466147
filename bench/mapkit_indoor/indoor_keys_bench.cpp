// A building description whose message links 32,768 or 65,536 floors, named
// plainly or so that their floor-link keys all share one text hash ("a~" and
// "b]" hash alike): the read should cost about the same for both and grow
// about as the floors. Two lookups are timed with the read (a floor choice
// makes one), the first and the last key listed.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "testing/peers/mapdata/indoor_writer.h"

using namespace _zenmo_framework;

namespace {

struct Linked {
  std::string record;
  std::vector<std::string> keys;
};

// Floor k as sixteen two-letter blocks, one per bit of k: "a~" or "b]" (one
// hash whatever k is), or "c" or "d" and a letter for the block (plain).
std::string Floor(bool oneHash, int k) {
  std::string f;
  for (int bit = 0; bit < 16; ++bit) {
    const bool set = (k >> bit & 1) != 0;
    if (oneHash) {
      f += set ? "a~" : "b]";
    } else {
      f += set ? 'd' : 'c';
      f += static_cast<char>('A' + bit);
    }
  }
  return f;
}

const Linked& Record(bool oneHash, int floors) {
  static std::map<std::pair<bool, int>, Linked> made;
  Linked& l = made[{oneHash, floors}];
  if (!l.record.empty()) return l;
  peer_mapdata::IdrDescription d;
  d.id = "00000000000000000042";
  d.defaultFloor = "F1";
  peer_mapdata::IdrLinkedBuilding b;
  b.id = "00000000000000000043";
  for (int k = 0; k < floors; ++k) {
    const std::string f = Floor(oneHash, k);
    b.fromTo.push_back({f, std::string("T")});
    l.keys.push_back(d.id + "|" + f);
  }
  d.links = {b};
  peer_mapdata::RecordSchema schema;
  l.record = peer_mapdata::WriteIndoorDescription(d, schema);
  return l;
}

void BM_FloorLinkKeys(benchmark::State& state) {
  const bool oneHash = state.range(0) != 0;
  const int floors = static_cast<int>(state.range(1));
  const Linked& l = Record(oneHash, floors);
  std::vector<CVString> keys;
  for (const std::string& k : l.keys) keys.emplace_back(k.c_str());
  const auto* bytes = reinterpret_cast<const unsigned char*>(l.record.data());
  const int length = static_cast<int>(l.record.size());
  int whole = 0;
  for (auto _ : state) {
    CZVDEBaseIDRDes des;
    const int read = HJ_TIMED(des.Read(bytes, length));
    int found = 0;
    for (const CVString* key : {&keys.front(), &keys.back()}) {
      const CVArray<CVString>* list = des.FindFloorLinks(*key);
      if (list && list->GetSize() == 1) ++found;
    }
    benchmark::DoNotOptimize(found);
    if (read == length && des.m_mapFloorLinks.GetCount() == floors && found == 2) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the links were not read whole");
  state.counters["floors"] = floors;
  state.counters["bytes"] = length;
}
BENCHMARK(BM_FloorLinkKeys)
    ->ArgNames({"one_hash", "floors"})
    ->Args({0, 32768})
    ->Args({1, 32768})
    ->Args({0, 65536})
    ->Args({1, 65536})
    ->Unit(benchmark::kMillisecond);

}  // namespace
