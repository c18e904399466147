// Memory of the building description reader (`CZVDEBaseIDRDes::Read`, the
// call the description store and the file store make on a stored record).
// BM_DescriptionPeakMemory, argument the shape:
//   0 block units of 4 bytes filling the 64 MB indoor answer cap
//   1 the most such block units a description may carry (largest read)
//   2 3,000 floor pairs whose values copy a 64 KB linked building id
// Counters: growth (peak resident growth of the read), input, read (1 read,
// 0 refused). BM_DescriptionKeptMemory: a zlib record of 39 floors of 65,535
// element heads, one an empty point list and the rest of another type
// (about 23 KB); counters kept
// (resident growth while the description is held after the read) and room
// (bytes of element slots the floors hold).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"

using namespace _zenmo_framework;

namespace {

void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
void Nested(std::string& out, int field, const std::string& body) {
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, body.size());
  out += body;
}
void U16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

constexpr char kId[] = "00000000000000000042";

// A description body: no outline, one name per block, the given outline
// blocks and building message.
std::string Body(const std::vector<std::string>& blocks, const std::string& message) {
  std::string names;
  for (size_t i = 0; i < blocks.size(); ++i) names += (i ? "|F" : "F") + std::to_string(i);
  std::string body;
  U32(body, 160);
  U32(body, 320);
  U32(body, 0);
  std::string head(74, '\0');
  head.replace(0, 20, kId);
  for (int b = 0; b < 4; ++b) head[20 + b] = static_cast<char>((message.size() >> (8 * b)) & 0xFF);
  head.replace(66, 2, "F0");
  head[70] = static_cast<char>(blocks.size() & 0xFF);
  head[71] = static_cast<char>(blocks.size() >> 8);
  head[72] = static_cast<char>(names.size() & 0xFF);
  head[73] = static_cast<char>(names.size() >> 8);
  body += head + names;
  for (const std::string& b : blocks) U32(body, static_cast<uint32_t>(b.size()));
  for (const std::string& b : blocks) body += b;
  return body + message;
}

std::string Record(const std::string& body, bool zlib) {
  std::string r;
  U32(r, 1);
  U32(r, 1000);
  if (!zlib) {
    U32(r, 0);
    U32(r, 0);
    return r + body;
  }
  uLongf n = compressBound(body.size());
  std::string packed(n, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(), 9);
  packed.resize(n);
  U32(r, static_cast<uint32_t>(n));
  U32(r, static_cast<uint32_t>(body.size()));
  return r + packed;
}

std::string OnePointFloor() {
  std::string b;
  U16(b, 1);
  U32(b, 8);
  U16(b, 0);
  U32(b, 1);
  U32(b, 2);
  return b;
}

std::string Message(const std::string& fields) {
  std::string m;
  Nested(m, 1, kId);
  return m + fields;
}

std::string BlockUnitsRecord(int n) {
  std::string units;
  units.reserve(4 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) units += std::string("\x22\x02\x08\x01", 4);
  return Record(Body({OnePointFloor()}, Message(units)), false);
}

std::string LongIdPairsRecord(int idBytes, int pairs) {
  std::string building, pair;
  Nested(building, 1, std::string(static_cast<size_t>(idBytes), 'L'));
  Nested(pair, 1, "F0");
  Nested(pair, 2, "F0");
  for (int i = 0; i < pairs; ++i) Nested(building, 3, pair);
  std::string fields;
  Nested(fields, 2, building);
  return Record(Body({OnePointFloor()}, Message(fields)), false);
}

int ReadRecord(CZVDEBaseIDRDes& des, const std::string& r) {
  return des.Read(reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size()));
}

int MostBlockUnitsThatRead(int most) {
  int lo = 0, hi = most + 1;
  while (lo + 1 < hi) {
    const int mid = lo + (hi - lo) / 2;
    CZVDEBaseIDRDes des;
    const std::string r = BlockUnitsRecord(mid);
    (ReadRecord(des, r) == static_cast<int>(r.size()) ? lo : hi) = mid;
  }
  return lo;
}

constexpr int kAnswerCap = 64 << 20;

void BM_DescriptionPeakMemory(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  int units = 0, links = 0;
  std::string record;
  if (shape == 0) units = kAnswerCap / 4 - 64;
  if (shape == 1) units = MostBlockUnitsThatRead(kAnswerCap / 4 - 64);
  if (shape == 2) links = 3000;
  record = shape == 2 ? LongIdPairsRecord(65536, links) : BlockUnitsRecord(units);
  const std::string small = BlockUnitsRecord(1);
  int64_t growth = 0, read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* des = new CZVDEBaseIDRDes();
    // The description holds a record first: a refused read must clear it.
    if (ReadRecord(*des, small) != static_cast<int>(small.size())) {
      state.SkipWithError("the small record did not read");
      delete des;
      break;
    }
    bench_memory::PeakMemory peak;
    if (!peak.Reset()) {
      state.SkipWithError("the peak could not be reset");
      delete des;
      break;
    }
    state.ResumeTiming();
    const int got = HJ_TIMED(ReadRecord(*des, record));
    state.PauseTiming();
    growth = peak.GrowthBytes();
    const CVArray<CVString>* list = des->FindFloorLinks(CVString("00000000000000000042|F0"));
    // Block units are appended to those of the record read before.
    const bool whole = got == static_cast<int>(record.size()) && des->m_arrBlockUnits.GetSize() == units + 1 &&
                       (list ? list->GetSize() : 0) == links;
    const bool refused = got == 0 && des->m_strBuildingID.IsEmpty() && des->m_arrFloorOutlines.GetSize() == 0;
    read = whole ? 1 : 0;
    delete des;
    state.ResumeTiming();
    if (!whole && !refused) {
      state.SkipWithError("the read neither took every part nor was refused");
      break;
    }
  }
  state.counters["growth"] = static_cast<double>(growth);
  state.counters["input"] = static_cast<double>(record.size());
  state.counters["read"] = static_cast<double>(read);
}
BENCHMARK(BM_DescriptionPeakMemory)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DescriptionKeptMemory(benchmark::State& state) {
  // One point element without points, then heads of another type.
  std::string block;
  U16(block, 0xFFFF);
  for (int i = 0; i < 0xFFFF; ++i) {
    U32(block, 0);
    U16(block, i == 0 ? 0 : 3);
  }
  const std::string record = Record(Body(std::vector<std::string>(39, block), Message("")), true);
  int64_t kept = 0, room = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* des = new CZVDEBaseIDRDes();
    bench_memory::PeakMemory peak;
    if (!peak.Reset()) {
      state.SkipWithError("the peak could not be reset");
      delete des;
      break;
    }
    const int64_t before = bench_memory::StatusBytes("VmRSS");
    state.ResumeTiming();
    const int got = HJ_TIMED(ReadRecord(*des, record));
    state.PauseTiming();
    malloc_trim(0);
    kept = bench_memory::StatusBytes("VmRSS") - before;
    room = 0;
    for (int f = 0; f < des->m_arrFloorOutlines.GetSize(); ++f)
      room += static_cast<int64_t>(des->m_arrFloorOutlines[f].m_arrElements.m_iMaxSize) *
              static_cast<int64_t>(sizeof(CIDRFloorOutlineElement));
    bool whole = got == static_cast<int>(record.size()) && des->m_arrFloorOutlines.GetSize() == 39;
    for (int f = 0; whole && f < 39; ++f) whole = des->m_arrFloorOutlines[f].m_arrElements.GetSize() == 1;
    delete des;
    state.ResumeTiming();
    if (!whole) {
      state.SkipWithError("the record did not read with its 39 floors");
      break;
    }
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["room"] = static_cast<double>(room);
  state.counters["input"] = static_cast<double>(record.size());
}
BENCHMARK(BM_DescriptionKeptMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
