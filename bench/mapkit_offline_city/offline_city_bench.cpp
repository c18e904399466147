// GetEntity of every cell of a city file in entities/s (the frame: index
// walk, read-ahead window, inflate, protobuf read, served total), with the
// system configuration initialised (each entity writes "flaxsave") and
// without, beside a bare pread of the same record bytes in the same order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/paths.h"
#include "testing/peers/mapdata/city_writer.h"

using namespace _zenmo_framework;

namespace {

// Compares reading map entities through CZVMDFrame with plain preads of the same records.
// BenchCity writes one generated city file to a temporary directory on its first call and keeps
// the list of cells that have a record. Both benchmarks walk that list in the same order, so their
// rates can be set side by side. The frame benchmark runs without and then with a system
// configuration, which stays in place once it has been created.
struct City {
  std::string dir;
  peer_mapdata::CityFile file;
  std::vector<const peer_mapdata::CityCell*> cells;  // cells with a record
};

const City& BenchCity() {
  // Built once and shared by both benchmarks, so they read the same file.
  static const City city = [] {
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    City c;
    c.dir = plat::foundation::TmpDir() + "/offline_city_bench/";
    std::string mk = "mkdir -p '" + c.dir + "'";
    if (std::system(mk.c_str()) != 0) std::abort();
    // 1,024 cells of one layer: 4 x 4 block sets, 2 x 2 blocks, 2 x 2
    // parcels, 4 x 4 entities.
    peer_mapdata::CityDesc d = peer_mapdata::SmallCity(7);
    peer_mapdata::CityLayerDesc layer = d.layers[0];
    // These are four pairs of columns and rows. Dividing the side of 1 << 16 by 4, 2, 2 and 4 in
    // turn leaves 1,024 units with no remainder.
    const int8_t grid[8] = {4, 4, 2, 2, 2, 2, 4, 4};
    std::copy(grid, grid + 8, layer.grid);
    layer.levelCount = 5;
    d.layers = {layer};
    d.right = d.left + (1 << 16);
    d.top = d.bottom + (1 << 16);
    d.cellKind = [](const peer_mapdata::CityCellPath& p) {
      // Cells with i4 of 1, 6 or 11, for example, are stored raw and the others compressed, so
      // both ways of reading a record are measured.
      return p.i4 % 5 == 1 ? peer_mapdata::CellKind::kRaw : peer_mapdata::CellKind::kZlib;
    };
    c.file = peer_mapdata::WriteCityFile(d, peer_mapdata::RecordSchema());
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before a benchmark opens the file. GetEntity later asks for the same name without the
    // ending.
    std::ofstream(c.dir + "bench.dat", std::ios::binary) << c.file.bytes;
    for (const auto& cell : c.file.cells) {
      // The pointers lead into c.file, so they are taken after it has its final content. A copied
      // City would still point into the object it was copied from.
      if (cell.recordAt >= 0) c.cells.push_back(&cell);
    }
    return c;
  }();
  return city;
}

IVSysConfigInterface* g_config = nullptr;

void BM_FrameGetEntity(benchmark::State& state) {
  const City& city = BenchCity();
  // The library may call this function several times while it looks for an iteration count; the
  // null test keeps the configuration from being set up again.
  if (state.range(0) == 1 && !g_config) {
    CVComRegistry::Register(kSysConfigLibName, CVSysConfig::CreateInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(kSysConfigLibName, kSysConfigInterface, &out) != VI_S_OK) std::abort();
    g_config = static_cast<IVSysConfigInterface*>(out);
    if (!g_config->Init((city.dir + "cfg/").c_str(), "cfg", "fifo", 0, 100, 100, "")) std::abort();
  }
  // Declared before the frame, which is given its address, so that it is destroyed after the
  // frame.
  CVBuffer work;
  CZVMDFrame frame;
  frame.m_nFormat = 1;
  frame.Init(CVString(city.dir.c_str()), 2000, &work, nullptr);
  const CVString name("bench");
  int64_t served = 0;
  for (auto _ : state) {
    for (const auto* cell : city.cells) {
      // The rectangle is given as left, top, right, bottom with y growing upwards, so the top is y
      // + h. The entity belongs to the caller and is deleted below.
      CZVDBEntiy* e = HJ_TIMED(frame.GetEntity(name, 0, cell->firstLevel,
                                               CVRect(cell->x, cell->y + cell->h, cell->x + cell->w, cell->y)));
      if (!e) {
        state.SkipWithError("a cell gave no entity");
        break;
      }
      benchmark::DoNotOptimize(e->GetLayerCount());
      delete e;
      ++served;
    }
  }
  if (served != static_cast<int64_t>(state.iterations() * city.cells.size()))
    state.SkipWithError("not every cell gave an entity");
  state.SetItemsProcessed(served);
  state.SetLabel(state.range(0) ? "system configuration initialised" : "no system configuration");
}
// The order matters: g_config is never released, so a run with 0 after one with 1 would no longer
// be without a configuration.
BENCHMARK(BM_FrameGetEntity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BarePreadOfTheRecords(benchmark::State& state) {
  const City& city = BenchCity();
  const int fd = ::open((city.dir + "bench.dat").c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  // Allocated once outside the loop. It holds 1,048,576 bytes, and no record may be longer, since
  // pread is given the record's length and not the buffer's.
  std::vector<char> buf(1 << 20);
  int64_t read = 0;
  for (auto _ : state) {
    for (const auto* cell : city.cells) {
      // pread takes its own offset, so no separate seek is timed. A short read counts as a failure
      // just as an error does.
      if (HJ_TIMED(::pread(fd, buf.data(), cell->recordLength, cell->recordAt)) !=
          static_cast<ssize_t>(cell->recordLength)) {
        state.SkipWithError("a record was not read whole");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
      ++read;
    }
  }
  ::close(fd);
  if (read != static_cast<int64_t>(state.iterations() * city.cells.size()))
    state.SkipWithError("not every record was read");
  state.SetItemsProcessed(read);
}
BENCHMARK(BM_BarePreadOfTheRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
