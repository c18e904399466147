// Crafted tiles of 1 and 4 MB whose lists run long: the time of each read
// should grow with the bytes (about 4x from the first size to the second).
// Each benchmark's argument is the tile size in MB. Built into the area's
// binary, whose main is vector_tiles_bench.cpp's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"

using namespace _zenmo_framework;

namespace {

constexpr size_t kMB = 1024 * 1024;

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

std::string Layer(int type, const std::string& sets) {
  std::string layer;
  Field(layer, 1, static_cast<uint64_t>(type));
  layer += sets;
  std::string tile;
  Nested(tile, 1, layer);
  return tile;
}

// A line of two points, level mask 0xFF.
std::string LineObject() {
  std::string coords, line, object;
  for (int v : {20, 20, 4, 4}) Varint(coords, static_cast<uint64_t>(v));
  Field(line, 1, 0xFF);
  Nested(line, 2, coords);
  Nested(object, 4, line);
  return object;
}

// Sets of one line each, as many as fill `bytes`.
std::string ManySetsTile(size_t bytes, int* sets) {
  std::string set;
  Field(set, 1, 7);
  Nested(set, 2, LineObject());
  std::string one;
  Nested(one, 2, set);
  std::string all;
  *sets = 0;
  while (all.size() + one.size() <= bytes) {
    all += one;
    ++*sets;
  }
  return Layer(4, all);
}

// One set of shown point labels, as many as fill `bytes`.
std::string ManyObjectsTile(size_t bytes, int* objects) {
  std::string point, object;
  Field(point, 1, 100);
  Field(point, 2, 200);
  Field(point, 3, 0xFF);
  Field(point, 6, 1);
  Nested(object, 5, point);
  std::string one;
  Nested(one, 2, object);
  std::string set;
  Field(set, 1, 3);
  *objects = 0;
  while (set.size() + one.size() <= bytes) {
    set += one;
    ++*objects;
  }
  std::string sets;
  Nested(sets, 2, set);
  return Layer(3, sets);
}

// One line whose packed coordinates (one byte each) fill `bytes`.
std::string LongLineTile(size_t bytes, int* values) {
  std::string coords(bytes, '\x02');
  *values = static_cast<int>(bytes);
  std::string line, object, set, sets;
  Field(line, 1, 0xFF);
  Nested(line, 2, coords);
  Nested(object, 4, line);
  Nested(set, 2, object);
  Nested(sets, 2, set);
  return Layer(4, sets);
}

// A road label following one line, with label positions filling `bytes`.
std::string PositionsTile(size_t bytes, int* positions) {
  std::string lineSets;
  {
    std::string set;
    Nested(set, 2, LineObject());
    Nested(lineSets, 2, set);
  }
  std::string pos;
  Field(pos, 1, 1);
  Field(pos, 2, 0xFF);
  std::string one;
  Nested(one, 7, pos);
  std::string label;
  Field(label, 1, 5);
  Nested(label, 3, "Road");
  std::string road;
  Field(road, 1, 0);
  Field(road, 2, 0);
  Nested(label, 5, road);
  Field(label, 6, 0);
  Field(label, 8, 2);
  *positions = 0;
  while (label.size() + one.size() <= bytes) {
    label += one;
    ++*positions;
  }
  std::string object, set, labelSets;
  Nested(object, 6, label);
  Nested(set, 2, object);
  Nested(labelSets, 2, set);
  return Layer(4, lineSets) + Layer(5, labelSets);
}

// A binary tile of line sets, each of 65,535 lines of one byte (level mask
// only), as many sets as fill `bytes`.
std::string LongSetsBinaryTile(size_t bytes, int* objects) {
  constexpr int kPerSet = 0xFFFF;
  const size_t region = 2 + 3 * static_cast<size_t>(kPerSet);
  int sets = static_cast<int>(bytes / region);
  if (sets < 1) sets = 1;
  std::string tile;
  tile += static_cast<char>(1);
  tile += static_cast<char>(sets & 0xFF);
  tile += static_cast<char>((sets >> 8) & 0xFF);
  tile += static_cast<char>(4);
  const size_t first = tile.size() + 8 * static_cast<size_t>(sets);
  for (int s = 0; s < sets; ++s) {
    const uint32_t style = 7, offset = static_cast<uint32_t>(first + region * static_cast<size_t>(s));
    for (int b = 0; b < 4; ++b) tile += static_cast<char>((style >> (8 * b)) & 0xFF);
    for (int b = 0; b < 4; ++b) tile += static_cast<char>((offset >> (8 * b)) & 0xFF);
  }
  for (int s = 0; s < sets; ++s) {
    tile += static_cast<char>(kPerSet & 0xFF);
    tile += static_cast<char>(kPerSet >> 8);
    for (int i = 0; i < kPerSet; ++i) tile += std::string("\x01\x00", 2);
    tile += std::string(kPerSet, '\xFF');
  }
  *objects = sets * kPerSet;
  return tile;
}

CZVDBID BenchId() {
  CZVDBID id;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_cLevel = 18;
  id.m_rectBound = CVRect(0, 1024, 1024, 0);
  return id;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

int ListedObjects(CZVDBEntiy& e) {
  int n = 0;
  for (int l = 0; l < e.GetLayerCount(); ++l) {
    const CZVDBGeoLayer* layer = e.GetLayers()[l];
    for (int s = 0; layer && s < layer->m_arrSets.GetSize(); ++s)
      if (layer->m_arrSets[s]) n += layer->m_arrSets[s]->m_arrObjs.GetSize();
  }
  return n;
}

void SetBytes(benchmark::State& state, const std::string& tile) {
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(tile.size()));
}

// A protobuf tile of one line layer with one set per line: the decode of
// the set list and the reader's list of sets.
void BM_TileManySets(benchmark::State& state) {
  int sets = 0;
  const std::string tile = ManySetsTile(static_cast<size_t>(state.range(0)) * kMB, &sets);
  CZVDBMessageReader reader;
  reader.SetTileBound(BenchId().m_rectBound);
  for (auto _ : state) {
    CZVDBEntiy e;
    e.SetID(BenchId());
    const unsigned read = HJ_TIMED(e.ReadMessage(reader, U(tile), static_cast<unsigned>(tile.size()), 1000));
    const int listed = ListedObjects(e);
    benchmark::DoNotOptimize(read);
    if (read != tile.size() || listed != sets) {
      state.SkipWithError("the tile's sets were not all read");
      break;
    }
  }
  state.counters["sets"] = sets;
  SetBytes(state, tile);
}
BENCHMARK(BM_TileManySets)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Decodes `tile` each iteration; `count` reads the length of the list timed
// from the decoded tree (cursors at the first layer and set).
template <class Count>
void DecodeLoop(benchmark::State& state, const std::string& tile, int expected, const char* what, Count count) {
  for (auto _ : state) {
    CZVDBMessageReader reader;
    const int decoded = HJ_TIMED(reader.DecodeVectorData(tile.data(), static_cast<int>(tile.size())));
    reader.SetLayerIndex(0);
    reader.SetObjSetIndex(0);
    reader.SetObjectIndex(0);
    const int got = count(reader);
    benchmark::DoNotOptimize(decoded);
    if (decoded != 1 || got != expected) {
      state.SkipWithError(what);
      break;
    }
  }
  state.counters["elements"] = expected;
  SetBytes(state, tile);
}

// One set of point labels past the 16-bit count the set reader takes: the
// decode of the object list, which the reader runs before it refuses.
void BM_TileObjectListDecode(benchmark::State& state) {
  int objects = 0;
  const std::string tile = ManyObjectsTile(static_cast<size_t>(state.range(0)) * kMB, &objects);
  DecodeLoop(state, tile, objects, "the object list was not decoded whole",
             [](const CZVDBMessageReader& r) { return r.GetObjectCount(); });
}
BENCHMARK(BM_TileObjectListDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// One line of packed coordinates: the decode of the value list.
void BM_TileCoordinateDecode(benchmark::State& state) {
  int values = 0;
  const std::string tile = LongLineTile(static_cast<size_t>(state.range(0)) * kMB, &values);
  DecodeLoop(state, tile, values, "the coordinates were not decoded whole", [](const CZVDBMessageReader& r) {
    const PBUIntArray* coords = PBUInts(r.GetObject().line.coords);
    return coords ? coords->GetSize() : -1;
  });
}
BENCHMARK(BM_TileCoordinateDecode)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A road label with a long list of label positions, read whole.
void BM_TileLabelPositions(benchmark::State& state) {
  int positions = 0;
  const std::string tile = PositionsTile(static_cast<size_t>(state.range(0)) * kMB, &positions);
  CZVDBMessageReader reader;
  reader.SetTileBound(BenchId().m_rectBound);
  for (auto _ : state) {
    CZVDBEntiy e;
    e.SetID(BenchId());
    const unsigned read = HJ_TIMED(e.ReadMessage(reader, U(tile), static_cast<unsigned>(tile.size()), 1000));
    CZVDBGeoLayer* layer = nullptr;
    int kept = -1;
    if (e.GetLayer(kGeoRoadLabel, &layer) && layer->m_arrSets.GetSize() == 1 &&
        layer->m_arrSets[0]->m_arrObjs.GetSize() == 1)
      kept = static_cast<CZVDBGeoBArcLable*>(layer->m_arrSets[0]->m_arrObjs[0])->m_arrLabelPos.GetSize();
    benchmark::DoNotOptimize(read);
    if (read != tile.size() || kept != positions) {
      state.SkipWithError("the label's positions were not all read");
      break;
    }
  }
  state.counters["positions"] = positions;
  SetBytes(state, tile);
}
BENCHMARK(BM_TileLabelPositions)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A binary tile of sets of 65,535 one-byte lines: the listed objects of each
// set.
void BM_BinaryTileLongSets(benchmark::State& state) {
  int objects = 0;
  const std::string tile = LongSetsBinaryTile(static_cast<size_t>(state.range(0)) * kMB, &objects);
  for (auto _ : state) {
    CZVDBEntiy e;
    e.SetID(BenchId());
    const unsigned read = HJ_TIMED(e.Read(U(tile), static_cast<unsigned>(tile.size()), 1000));
    const int listed = ListedObjects(e);
    benchmark::DoNotOptimize(read);
    if (read != tile.size() || listed != objects) {
      state.SkipWithError("the tile's objects were not all listed");
      break;
    }
  }
  state.counters["objects"] = objects;
  SetBytes(state, tile);
}
BENCHMARK(BM_BinaryTileLongSets)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
