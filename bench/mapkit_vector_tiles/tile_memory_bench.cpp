// Peak memory of the tile readers on the shapes that build the most per
// byte, read the way the temporary tile downloader reads a stored tile (a
// message reader and a new entity; binary tiles as the indoor stores read
// them). The argument picks the shape:
//   0 protobuf, empty road labels (4 bytes each, in sets of 65,535) filling
//     the 16 MB cap
//   1 protobuf, the most empty road labels a tile may carry (largest read)
//   2 protobuf, 600 road labels each following one line of 65,000 points
//   3 binary, zero-length road labels filling the 16 MB cap
//   4 binary, the most zero-length road labels a tile may carry
//   5 binary, 40 road labels each following one 16,000-point line 127 times
//   6 protobuf, one road label whose 20,000,000 empty positions come in 256
//     pieces of the label (40 MB; the decoder merges them into one list)
//   7 protobuf, the most such positions in 256 pieces a tile may carry
//   8 protobuf, 960,000 empty road labels in sets of 40,963, then one road
//     label whose 5,314,958 empty positions come in six pieces (14.5 MB)
// Counters: growth (peak resident growth of the read, bytes), input (bytes),
// read (1 when the tile was read, 0 when refused). The check: a read tile
// lists every label; a refused one leaves the entity released (it held a
// tile before the read).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVMDDataTMP.h"

using namespace _zenmo_framework;

namespace {

void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
void Field(std::string& out, int field, uint64_t v) {
  Varint(out, static_cast<uint64_t>(field) << 3);
  Varint(out, v);
}
void Nested(std::string& out, int field, const std::string& body) {
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, body.size());
  out += body;
}

std::string Layer(int type, const std::string& objects) {
  std::string set, layer, tile;
  Field(set, 1, 7);
  set += objects;
  Field(layer, 1, static_cast<uint64_t>(type));
  Nested(layer, 2, set);
  Nested(tile, 1, layer);
  return tile;
}

std::string Repeat(const std::string& one, int n) {
  std::string all;
  all.reserve(one.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) all += one;
  return all;
}

// n empty road labels in sets of at most 65,535 (the set reader's count).
std::string EmptyRoadLabels(int n) {
  std::string sets;
  while (n > 0) {
    const int take = n < 0xFFFF ? n : 0xFFFF;
    std::string set;
    Field(set, 1, 7);
    set += Repeat(std::string("\x12\x02\x32\x00", 4), take);
    Nested(sets, 2, set);
    n -= take;
  }
  std::string layer, tile;
  Field(layer, 1, 5);
  layer += sets;
  Nested(tile, 1, layer);
  return tile;
}

// n empty road labels in sets of `set`, then one road label whose
// positions (empty, 2 bytes each) come in pieces of the given sizes.
std::string PositionsInPieces(const std::vector<int>& pieces, int n = 0, int set = 0xFFFF) {
  std::string sets;
  while (n > 0) {
    const int take = n < set ? n : set;
    std::string more;
    Field(more, 1, 7);
    more += Repeat(std::string("\x12\x02\x32\x00", 4), take);
    Nested(sets, 2, more);
    n -= take;
  }
  std::string object;
  for (int p : pieces) Nested(object, 6, Repeat(std::string("\x3a\x00", 2), p));
  std::string labelSet, layer, tile;
  Field(labelSet, 1, 7);
  Nested(labelSet, 2, object);
  Nested(sets, 2, labelSet);
  Field(layer, 1, 5);
  layer += sets;
  Nested(tile, 1, layer);
  return tile;
}

// n positions in `count` pieces of equal size (the last takes the rest).
std::vector<int> EvenPieces(int n, int count) {
  std::vector<int> pieces(static_cast<size_t>(count), n / count);
  pieces.back() += n % count;
  return pieces;
}

std::string LabelsOnOneLine(int points, int n) {
  std::string coords, line, object, lineObject;
  for (int i = 0; i < 2 * points; ++i) Varint(coords, 2);
  Field(line, 1, 0xFF);
  Nested(line, 2, coords);
  Nested(object, 4, line);
  Nested(lineObject, 2, object);
  std::string ref, label, labelObject, one;
  Field(ref, 1, 0);
  Field(ref, 2, 0);
  Nested(label, 5, ref);
  Field(label, 6, 0);
  Nested(labelObject, 6, label);
  Nested(one, 2, labelObject);
  return Layer(4, lineObject) + Layer(5, Repeat(one, n));
}

void U16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Binary layers of one set each.
std::string Binary(const std::vector<std::pair<int, std::vector<std::string>>>& layers) {
  std::string tile;
  tile += static_cast<char>(layers.size());
  for (const auto& l : layers) {
    U16(tile, 1);
    tile += static_cast<char>(l.first);
  }
  const size_t records = tile.size();
  tile += std::string(8 * layers.size(), '\0');
  for (size_t i = 0; i < layers.size(); ++i) {
    const uint32_t at = static_cast<uint32_t>(tile.size());
    for (int b = 0; b < 4; ++b) tile[records + 8 * i + 4 + b] = static_cast<char>((at >> (8 * b)) & 0xFF);
    const auto& objects = layers[i].second;
    U16(tile, static_cast<unsigned>(objects.size()));
    for (const std::string& o : objects) U16(tile, static_cast<unsigned>(o.size()));
    for (const std::string& o : objects) tile += o;
  }
  return tile;
}

// n zero-length road labels in sets of 65,535.
std::string ZeroLengthRoadLabels(int n) {
  std::vector<std::pair<int, std::vector<std::string>>> layers;
  while (n > 0 && layers.size() < 255) {
    const int take = n < 0xFFFF ? n : 0xFFFF;
    layers.push_back({5, std::vector<std::string>(static_cast<size_t>(take))});
    n -= take;
  }
  return Binary(layers);
}

std::string BinaryLabelsOnOneLine(int points, int refs, int n) {
  std::string line(1, '\xFF');
  for (int i = 0; i < points; ++i) U32(line, 0x00010001u);
  const uint32_t lineAt = 1 + 3 * 2 + 8 * 2 + 4;
  std::string label(1, '\xFF');
  U16(label, 1);
  label += static_cast<char>(refs);
  for (int r = 0; r < refs; ++r) {
    U32(label, lineAt);
    U16(label, static_cast<unsigned>(line.size()));
  }
  return Binary({{4, {line}}, {5, std::vector<std::string>(static_cast<size_t>(n), label)}});
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

unsigned ReadTile(bool binary, CZVDBEntiy& e, CZVDBMessageReader& reader, const std::string& tile) {
  return binary ? e.Read(U(tile), static_cast<unsigned>(tile.size()), 1000)
                : e.ReadMessage(reader, U(tile), static_cast<unsigned>(tile.size()), 2000);
}

// The most labels whose tile reads at the default budget, up to `most`.
template <class Make>
int MostThatRead(bool binary, int most, Make make) {
  int lo = 0, hi = most + 1;
  while (lo + 1 < hi) {
    const int mid = lo + (hi - lo) / 2;
    CZVDBEntiy e;
    CZVDBMessageReader reader;
    const std::string tile = make(mid);
    (ReadTile(binary, e, reader, tile) == tile.size() ? lo : hi) = mid;
  }
  return lo;
}

int ListedObjects(CZVDBEntiy& e) {
  int n = 0;
  for (int l = 0; l < e.GetLayerCount(); ++l)
    for (int s = 0; s < e.GetLayers()[l]->m_arrSets.GetSize(); ++s) n += e.GetLayers()[l]->m_arrSets[s]->m_arrObjs.GetSize();
  return n;
}

struct Case {
  bool binary;
  std::string tile;
  int listed;  // objects a read lists
};

Case Make(int shape) {
  constexpr int kCap = static_cast<int>(kTileInflateCap);
  switch (shape) {
    case 0: return {false, EmptyRoadLabels(kCap / 4 - 1024), kCap / 4 - 1024};
    case 1: {
      const int n = MostThatRead(false, kCap / 4 - 1024, EmptyRoadLabels);
      return {false, EmptyRoadLabels(n), n};
    }
    case 2: return {false, LabelsOnOneLine(65000, 600), 601};
    case 3: return {true, ZeroLengthRoadLabels((kCap - 2048) / 2), (kCap - 2048) / 2};
    case 4: {
      const int n = MostThatRead(true, (kCap - 2048) / 2, ZeroLengthRoadLabels);
      return {true, ZeroLengthRoadLabels(n), n};
    }
    case 5: return {true, BinaryLabelsOnOneLine(16000, 127, 40), 41};
    case 6: return {false, PositionsInPieces(EvenPieces(20000000, 256)), 1};
    case 7: {
      const int n = MostThatRead(false, 20000000, [](int k) { return PositionsInPieces(EvenPieces(k, 256)); });
      return {false, PositionsInPieces(EvenPieces(n, 256)), 1};
    }
    default: {
      // Pieces of a size the list's room reaches exactly, merged into a list
      // just past a step of its growth.
      std::vector<int> pieces(5, 1049867);
      pieces.push_back(5314958 - 5 * 1049867);
      return {false, PositionsInPieces(pieces, 960000, 40963), 960001};
    }
  }
}

void BM_TileReadPeakMemory(benchmark::State& state) {
  const Case c = Make(static_cast<int>(state.range(0)));
  const std::string small = c.binary ? BinaryLabelsOnOneLine(2, 1, 1) : LabelsOnOneLine(2, 1);
  int64_t growth = 0, read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* e = new CZVDBEntiy();
    CZVDBMessageReader reader;
    CZVDBMessageReader smallReader;
    // The entity holds a tile first: a refused read must release it.
    if (ReadTile(c.binary, *e, smallReader, small) != small.size()) {
      state.SkipWithError("the small tile did not read");
      delete e;
      break;
    }
    bench_memory::PeakMemory peak;
    if (!peak.Reset()) {
      state.SkipWithError("the peak could not be reset");
      delete e;
      break;
    }
    state.ResumeTiming();
    const unsigned got = HJ_TIMED(ReadTile(c.binary, *e, reader, c.tile));
    state.PauseTiming();
    growth = peak.GrowthBytes();
    const bool whole = got == c.tile.size() && ListedObjects(*e) == c.listed;
    const bool refused = got == 0 && e->GetLayerCount() == 0;
    read = whole ? 1 : 0;
    delete e;
    state.ResumeTiming();
    if (!whole && !refused) {
      state.SkipWithError("the read neither listed every object nor was refused");
      break;
    }
  }
  state.counters["growth"] = static_cast<double>(growth);
  state.counters["input"] = static_cast<double>(c.tile.size());
  state.counters["read"] = static_cast<double>(read);
}
BENCHMARK(BM_TileReadPeakMemory)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
