// Tiles of the synthetic city: the protobuf entity reader with the level
// filter, a bare protobuf parse of the same bytes, and the binary reader on
// the same tiles' binary form. Rates in tiles/s (items) and MB/s (bytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "testing/peers/mapdata/tile_writer.h"

using namespace _zenmo_framework;

namespace {

// Both vectors are filled from the same tile descriptions in the same order, so protobuf[i] and
// binary[i] are two encodings of one tile. The byte totals cover one pass over the 64 tiles and
// are what the MB/s figures multiply by the iteration count.
struct Tiles {
  std::vector<std::string> protobuf;
  std::vector<std::string> binary;
  size_t protobufBytes = 0;
  size_t binaryBytes = 0;
};

// The 8 by 8 grid is built on the first call and kept until the process ends. Each benchmark calls
// this before its loop, so writing the tiles does not fall into the measured iterations.
const Tiles& CityTiles() {
  static const Tiles tiles = [] {
    Tiles t;
    peer_mapdata::RecordSchema schema;
    for (int x = 0; x < 8; ++x) {
      for (int y = 0; y < 8; ++y) {
        const auto desc = peer_mapdata::SyntheticCityTile("17/" + std::to_string(x) + "/" + std::to_string(y), 7);
        t.protobuf.push_back(peer_mapdata::WriteProtobufTile(desc, schema));
        t.binary.push_back(peer_mapdata::WriteBinaryTile(desc));
        t.protobufBytes += t.protobuf.back().size();
        t.binaryBytes += t.binary.back().size();
      }
    }
    return t;
  }();
  return tiles;
}

// All entities get this one ID, whichever form they read. The protobuf benchmark also hands its
// m_rectBound to the reader, so the reader and the entity work with the same bound.
CZVDBID BenchId() {
  CZVDBID id;
  id.m_cRowMinLevel = 15;
  id.m_cDataLevel = 18;
  id.m_cLevel = 16;
  id.m_rectBound = CVRect(0, 1024, 1024, 0);
  return id;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void BM_ProtobufTileReadAndFilter(benchmark::State& state) {
  const Tiles& tiles = CityTiles();
  CZVDBMessageReader reader;
  reader.SetTileBound(BenchId().m_rectBound);
  CVBuffer scratch;
  int64_t done = 0, filtered = 0;
  for (auto _ : state) {
    for (const std::string& bytes : tiles.protobuf) {
      // A new entity for each tile keeps layers of one tile out of the next one's count; only the
      // reader and the scratch buffer are carried over.
      CZVDBEntiy e;
      e.SetID(BenchId());
      if (HJ_TIMED(e.ReadMessage(reader, U(bytes), static_cast<unsigned>(bytes.size()), 1000))) ++done;
      filtered += HJ_TIMED(e.FilterAndSimplify(&scratch));
      benchmark::DoNotOptimize(e.GetLayerCount());
      if (e.GetLayerCount() == 0) {
        state.SkipWithError("a tile kept no layer");
        break;
      }
    }
  }
  // One pass must read 64 tiles, so 10 iterations need done to be 640; a single failed read marks
  // the run as an error.
  if (done != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tiles.protobuf.size()))
    state.SkipWithError("read");
  if (filtered != done) state.SkipWithError("a tile was not filtered");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tiles.protobuf.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(tiles.protobufBytes));
}
BENCHMARK(BM_ProtobufTileReadAndFilter);

void BM_ProtobufBareParse(benchmark::State& state) {
  const Tiles& tiles = CityTiles();
  int64_t done = 0;
  for (auto _ : state) {
    for (const std::string& bytes : tiles.protobuf) {
      VectorDataMessage m;
      // Zeroed first so that ReleaseVectorDataMessage, which also runs after a failed decode,
      // finds zeros and not stack garbage in fields the decoder did not write.
      std::memset(static_cast<void*>(&m), 0, sizeof m);
      if (HJ_TIMED(DecodeVectorDataMessage(bytes.data(), static_cast<int>(bytes.size()), &m))) ++done;
      ReleaseVectorDataMessage(&m);
    }
  }
  if (done != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tiles.protobuf.size()))
    state.SkipWithError("decode");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tiles.protobuf.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(tiles.protobufBytes));
}
BENCHMARK(BM_ProtobufBareParse);

void BM_BinaryTileReadAndFilter(benchmark::State& state) {
  const Tiles& tiles = CityTiles();
  CVBuffer scratch;
  int64_t done = 0, filtered = 0;
  for (auto _ : state) {
    for (const std::string& bytes : tiles.binary) {
      CZVDBEntiy e;
      e.SetID(BenchId());
      // The binary form is read by the entity itself and needs no message reader; the ID, the 1000
      // and the filter step match the protobuf benchmark.
      if (HJ_TIMED(e.Read(U(bytes), static_cast<unsigned>(bytes.size()), 1000))) ++done;
      filtered += HJ_TIMED(e.FilterAndSimplify(&scratch));
      benchmark::DoNotOptimize(e.GetLayerCount());
      if (e.GetLayerCount() == 0) {
        state.SkipWithError("a tile kept no layer");
        break;
      }
    }
  }
  if (done != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tiles.binary.size()))
    state.SkipWithError("read");
  if (filtered != done) state.SkipWithError("a tile was not filtered");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tiles.binary.size()));
  // These are bytes of the binary form, so MB/s here and in the protobuf benchmarks count
  // different encodings; tiles/s is the figure that compares them directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(tiles.binaryBytes));
}
BENCHMARK(BM_BinaryTileReadAndFilter);

}  // namespace

BENCHMARK_MAIN();
