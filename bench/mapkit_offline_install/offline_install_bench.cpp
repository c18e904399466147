// The offline import, one run each: a 20 MB zip unpacked (by the install and
// by the local import of Documents) beside a bare unzReadCurrentFile pass
// over the same entry, and a 20 MB package checked and moved into place
// beside the MD5 of its three samples alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <unistd.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/vdata/offline/ZVMDOfflineImport.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/offline/LocalMapImport.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/zip_writer.h"

using namespace _zenmo_framework;
namespace fs = std::filesystem;

namespace {

// 20,971,520 bytes: the length of the text inside the zip and the size the city file is padded to,
// so the rates of the unzip and package runs stand on the same amount of data.
constexpr size_t kSize = 20u << 20;

// The process id in the name keeps two runs at once apart. The path is worked out once, but the
// directory is created on every call, so it is there for a caller even after it was removed. The
// closing slash lets callers append a file name directly.
std::string Folder() {
  static const std::string dir = (fs::temp_directory_path() / ("offinst_" + std::to_string(::getpid()))).string() + "/";
  fs::create_directories(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text-like bytes that deflate about as well as search data.
const std::string& ZipPath() {
  // Built on the first call and kept, and the benchmarks ask for the path before their loops, so
  // making the zip is never timed. The fixed seed gives the same text in each run.
  static const std::string path = [] {
    std::mt19937 rng(7);
    std::string data(kSize, ' ');
    // Sixteen equally likely letters, 'a' to 'p', carry four bits a byte, so compression can bring
    // the text to about half its size at best.
    for (char& c : data) c = static_cast<char>('a' + rng() % 16);
    const std::string p = Folder() + "search.zip";
    peer_mapdata::WriteZipFile(p, {{"offline/131/a.poi", data}});
    return p;
  }();
  return path;
}

// One city file in memory, made on first use and shared by the check and the MD5 runs, so both
// work on identical bytes. The reference stays good until the process ends.
const std::string& PackageBytes() {
  static const std::string bytes = [] {
    peer_mapdata::CityDesc d = peer_mapdata::SmallCity(3);
    d.padToSize = static_cast<int64_t>(kSize);
    return peer_mapdata::WriteCityFile(d, peer_mapdata::RecordSchema()).bytes;
  }();
  return bytes;
}

// Counts the calls that report success and fails the run if one did not, since a failed unzip
// would otherwise show up as a very fast one.
void BM_UnzipPackage(benchmark::State& state) {
  const std::string zip = ZipPath();
  int64_t done = 0;
  for (auto _ : state) {
    const std::string dest = Folder() + "d/";
    // Each pass unpacks into a folder that does not exist yet, so no file of an earlier pass is
    // met. Removing a missing folder is no error, which covers the first pass.
    fs::remove_all(dest);
    std::vector<std::string> extracted;
    if (HJ_TIMED(CZVMDOfflineImport::UnzipPackage(zip, dest, extracted))) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("unzip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
// A fixed count of one replaces the library's search for an iteration count, which would repeat a
// 20 MB job until enough time had passed.
BENCHMARK(BM_UnzipPackage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LocalImportUnzip(benchmark::State& state) {
  const std::string zip = ZipPath();
  int64_t done = 0;
  for (auto _ : state) {
    const std::string dest = Folder() + "docs/";
    fs::remove_all(dest);
    // Success is exactly 1 here, not just any non-zero value. Both path conversions sit inside the
    // timed expression.
    if (HJ_TIMED(LocalMapUnzipPackage(ZMFromUtf8(zip), ZMFromUtf8(dest))) == 1) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("unzip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_LocalImportUnzip)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor for the two unzip runs: the same entry is inflated into one reused buffer and nothing
// is written to disk.
void BM_BareUnzRead(benchmark::State& state) {
  const std::string zip = ZipPath();
  std::vector<char> buffer(204800);
  int64_t done = 0;
  for (auto _ : state) {
    unzFile z = unzOpen64(zip.c_str());
    size_t total = 0;
    if (z && unzGoToFirstFile(z) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK) {
      int n = 0;
      // Ends on 0 at the end of the entry and on a negative error code alike; the total tells them
      // apart. 20,971,520 bytes in pieces of 204,800 make 102 full reads and one of 81,920.
      while ((n = HJ_TIMED(unzReadCurrentFile(z, buffer.data(), static_cast<unsigned>(buffer.size())))) > 0)
        total += static_cast<size_t>(n);
      unzCloseCurrentFile(z);
    }
    if (z) unzClose(z);
    if (total == kSize) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("short read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_BareUnzRead)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CheckAndMovePackage(benchmark::State& state) {
  const std::string& bytes = PackageBytes();
  const std::string from = Folder() + "alpha.dat_svc";
  const std::string to = Folder() + "alpha.dat";
  int64_t moved = 0, checked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The rename takes the source file away, so every pass has to write it again, with the timer
    // paused to keep the 20 MB write out of the result.
    WriteFile(from, bytes);
    state.ResumeTiming();
    // kOk is the empty result: the check counts only the city and length
    // that the read of the package's head sets.
    int64_t length = -1;
    int city = -1, version = 0, bounds[4] = {};
    if (HJ_TIMED(CheckPackageFile(CVString(from.c_str()), &length, &city, &version, bounds)) == PackageCheck::kOk &&
        length == static_cast<int64_t>(bytes.size()) && city >= 0)
      ++checked;
    std::error_code error;
    // The error_code form reports a failure as a value to count instead of throwing. Both names
    // lie in one folder, so the move changes a directory entry and copies no data.
    HJ_TIMED(fs::rename(from, to, error));
    moved += error ? 0 : 1;
  }
  if (checked != static_cast<int64_t>(state.iterations())) state.SkipWithError("check failed");
  // The rename's own mark: nothing is left under the download's name.
  if (moved != static_cast<int64_t>(state.iterations()) || fs::exists(from))
    state.SkipWithError("a package was not moved");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CheckAndMovePackage)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SampleMd5(benchmark::State& state) {
  const std::string& bytes = PackageBytes();
  const size_t L = bytes.size();
  // 200 KB each from byte 32, from the middle and from the end, joined before the loop so that
  // only the digest of the 614,400 bytes is timed.
  std::string samples = bytes.substr(32, 204800) + bytes.substr(L / 2, 204800) + bytes.substr(L - 204800, 204800);
  unsigned char digest[16] = {};
  for (auto _ : state) {
    HJ_TIMED(_zenmo_vi::MD5::Digest(reinterpret_cast<const unsigned char*>(samples.data()),
                                    static_cast<unsigned>(samples.size()), digest));
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(digest));
  }
  // substr shortens a piece silently when the file is too small, so the total length is checked.
  // The digest starts as zeros, and 16 zeros afterwards mean that nothing was written to it.
  if (samples.size() != 3 * 204800 || std::all_of(digest, digest + 16, [](unsigned char b) { return b == 0; })) {
    state.SkipWithError("no digest was made");
  }
}
BENCHMARK(BM_SampleMd5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the working folder can be removed. That has to
// come after all runs, because they share the one zip kept in it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
  return 0;
}
