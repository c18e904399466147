// The data storage's two engines beside the bare operations they stand on:
// the file engine's Put and Get of 10,000 values of 4 KB beside pwrite and
// pread of the same bytes in 2048-byte blocks, and the sqlite engine beside
// one prepared INSERT and one prepared SELECT on the same schema in one
// transaction. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/settings/sandbox.h"

using namespace _zenmo_framework;

namespace {

// One pass is kValues puts followed by kValues gets, so 20,000 counted operations; all four
// benchmarks keep to that count so that CheckAll can judge them alike.
constexpr int kValues = 10000;
constexpr int kValueBytes = 4096;
constexpr int kBlock = 2048;

// The list is built on the first call and shared by reference afterwards, so each user walks the
// same keys in the same order, "tile/0" to "tile/9999".
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kValues; ++i) v.push_back("tile/" + std::to_string(i));
    return v;
  }();
  return keys;
}

// Byte i holds the low 8 bits of i * 31: index 9 gives 279, stored as 23. Zero bytes occur from
// index 0 on, so the length has to travel with the pointer; a C string reading would end at once.
const std::string& Value() {
  static const std::string v = [] {
    std::string s(kValueBytes, '\0');
    for (int i = 0; i < kValueBytes; ++i) s[i] = static_cast<char>(i * 31);
    return s;
  }();
  return v;
}

// The counter is shared by all names, so no two calls in a process return the same folder: "file"
// first and "bare" next give file-0/ and bare-1/. The trailing slash lets callers append a file
// name directly.
std::string FreshFolder(const char* name) {
  static int n = 0;
  std::string folder = plat::sandbox::Root() + "/bench-storage/" + name + "-" + std::to_string(n++) + "/";
  plat::sandbox::MakeDirs(folder);
  return folder;
}

// The downcast holds only for interface names that stand for a data storage. The caller gives the
// store back with Release.
IVDataStorageInterface* NewStore(const char* interfaceName) {
  IVInterface* out = nullptr;
  CVDataStorage::CreateInstance(interfaceName, &out);
  return static_cast<IVDataStorageInterface*>(out);
}

// The puts and gets that succeeded (2 * kValues when all did).
int64_t PutGetAll(IVDataStorageInterface* store) {
  int64_t ok = 0;
  // All puts finish before the first get, so the value read first has 9,999 later ones written
  // after it.
  for (const auto& k : Keys()) ok += store->Put(k.c_str(), Value().data(), kValueBytes) ? 1 : 0;
  for (const auto& k : Keys()) {
    // A fresh null pointer each round keeps the buffer freed in an earlier round from being passed
    // to Deallocate again.
    void* p = nullptr;
    int n = 0;
    // The && binds tighter than the ?:, so a get counts only when it succeeds and also returns the
    // full 4,096 bytes.
    ok += store->Get(k.c_str(), &p, &n) && n == kValueBytes ? 1 : 0;
    _zenmo_vi::CVMem::Deallocate(p);
  }
  return ok;
}

// Every put and get of every iteration succeeded.
void CheckAll(benchmark::State& state, int64_t ok) {
  // One iteration must give 20,000. An error set here also makes RatioReporter leave the run out,
  // so no ratio is printed from a failed run.
  if (ok != static_cast<int64_t>(state.iterations()) * 2 * kValues) state.SkipWithError("a put or get failed");
}

void BM_FileEngine(benchmark::State& state) {
  int64_t ok = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets its own store and folder, opened and released with the timer paused, so
    // only the puts and gets are measured.
    IVDataStorageInterface* store = NewStore(kDataStorageFileInterface);
    // A memory cache of the minimum size: the values come back from the file.
    store->Open(FreshFolder("file").c_str(), "tiles", "fifo", 2, kValues, 1 << 30);
    state.ResumeTiming();
    ok += HJ_TIMED(PutGetAll(store));
    state.PauseTiming();
    store->Release();
    state.ResumeTiming();
  }
  CheckAll(state, ok);
}

void BM_BarePwritePread(benchmark::State& state) {
  // Rounds up: (4096 + 2047) / 2048 = 2 blocks per value.
  const int blocks = (kValueBytes + kBlock - 1) / kBlock;
  std::vector<char> block(kBlock);
  // Counts blocks, 40,000 per iteration. A single failed block still shows after the division:
  // 39,999 / 2 = 19,999, one short of what CheckAll expects. A failed open shows the same way, as
  // every call on fd -1 fails.
  int64_t ok = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = FreshFolder("bare") + "tiles.dat";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    state.ResumeTiming();
    for (int i = 0; i < kValues; ++i) {
      for (int b = 0; b < blocks; ++b) {
        // Block 0 of the file stays unwritten: value 0 takes offsets 2048 and 4096, value 1 takes
        // 6144 and 8192. The read loop must use the same formula.
        const off_t at = (off_t(i) * blocks + b + 1) * kBlock;
        // Each write takes a whole block from the value, so kValueBytes must stay a multiple of
        // kBlock, or the last write would read past the string's end.
        ok += HJ_TIMED(::pwrite(fd, Value().data() + b * kBlock, kBlock, at)) == kBlock ? 1 : 0;
      }
    }
    for (int i = 0; i < kValues; ++i) {
      for (int b = 0; b < blocks; ++b) {
        const off_t at = (off_t(i) * blocks + b + 1) * kBlock;
        ok += HJ_TIMED(::pread(fd, block.data(), kBlock, at)) == kBlock ? 1 : 0;
      }
    }
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  // A value's blocks count as one put or get.
  CheckAll(state, ok / blocks);
}

void BM_SqliteEngine(benchmark::State& state) {
  int64_t ok = 0, committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    IVDataStorageInterface* store = NewStore(kDataStorageSqliteInterface);
    store->Open(FreshFolder("sqlite").c_str(), "tiles", "fifo", 0, kValues, 1 << 30);
    state.ResumeTiming();
    ok += HJ_TIMED(PutGetAll(store));
    // The commit lies inside the measured time, as it does in the bare run. Its result is summed,
    // and the check after the loop expects exactly 1 per iteration.
    committed += HJ_TIMED(store->Commit());
    state.PauseTiming();
    store->Release();
    state.ResumeTiming();
  }
  CheckAll(state, ok);
  if (committed != static_cast<int64_t>(state.iterations())) state.SkipWithError("a commit failed");
}

void BM_BarePreparedSqlite(benchmark::State& state) {
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open((FreshFolder("baresql") + "tiles.sdb").c_str(), &db);
    // SQLite applies auto_vacuum directly only while the database has no tables, so this must
    // precede CREATE TABLE.
    sqlite3_exec(db, "PRAGMA auto_vacuum = 1;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE tiles ( id INTEGER PRIMARY KEY AUTOINCREMENT,key varchar(64), value blob )",
                 nullptr, nullptr, nullptr);
    // The index makes each SELECT a lookup instead of a table scan; each INSERT pays for its
    // upkeep.
    sqlite3_exec(db, "CREATE INDEX tiles_idx_key ON tiles( key )", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    // Without an explicit transaction SQLite would commit after each INSERT, and those commits
    // would dominate the time.
    sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles ( key, value )VALUES( ?, ? )", -1, &insert, nullptr);
    for (const auto& k : Keys()) {
      sqlite3_bind_text(insert, 1, k.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, Value().data(), kValueBytes, SQLITE_TRANSIENT);
      if (HJ_TIMED(sqlite3_step(insert)) == SQLITE_DONE) ++done;
      // A stepped statement refuses new bindings until it is reset.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The reads run before the commit; a connection sees its own uncommitted rows.
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM tiles WHERE key = ?", -1, &select, nullptr);
    std::vector<char> copy(kValueBytes);
    for (const auto& k : Keys()) {
      sqlite3_bind_text(select, 1, k.c_str(), -1, SQLITE_TRANSIENT);
      if (HJ_TIMED(sqlite3_step(select)) == SQLITE_ROW && sqlite3_column_bytes(select, 0) == kValueBytes) {
        // The column pointer is valid only until the next step or reset, so the copy comes first.
        std::memcpy(copy.data(), sqlite3_column_blob(select, 0), kValueBytes);
        ++done;
      }
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  CheckAll(state, done);
}

BENCHMARK(BM_FileEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePwritePread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePreparedSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // function_name is the bare "BM_FileEngine", without the suffixes that Iterations and
      // UseRealTime add to the full name, so PrintRatio can look it up. The time is in
      // milliseconds because each benchmark sets that unit.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) real_ms[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real_ms;
};

// Prints nothing when either run is absent, as after a filter or an error. 300 ms beside 200 ms
// prints a ratio of 1.50.
void PrintRatio(RatioReporter& r, const char* what, const char* a, const char* b) {
  const auto x = r.real_ms.find(a), y = r.real_ms.find(b);
  if (x == r.real_ms.end() || y == r.real_ms.end() || y->second <= 0) return;
  std::printf("%s: %.0f ms beside %.0f ms, ratio %.2f\n", what, x->second, y->second, x->second / y->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintRatio(reporter, "file engine, 10,000 puts and gets of 4 KB / bare pwrite and pread", "BM_FileEngine",
             "BM_BarePwritePread");
  PrintRatio(reporter, "sqlite engine / bare prepared INSERT and SELECT in one transaction", "BM_SqliteEngine",
             "BM_BarePreparedSqlite");
  return 0;
}
