// Replays fuzz inputs without libFuzzer: fuzz_replay <target> <file or folder>...
// Every file named, and every file in every folder named, runs through the
// target's entry point once, in name order. The regression build links every
// target into this one binary in place of libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

#define HJ_FUZZ_TARGET(name) extern "C" int HjFuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef HJ_FUZZ_TARGET

namespace {

struct Target {
  const char* name;
  FuzzEntry entry;
};

#define HJ_FUZZ_TARGET(name) {#name, HjFuzz_##name},
const Target kTargets[] = {
#include "fuzz_targets.inc"
};
#undef HJ_FUZZ_TARGET

FuzzEntry g_entry = nullptr;

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
  // A heap block of exactly the input's size, so that reads past the end are caught.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  g_entry(exact.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Target& t : kTargets) {
      if (std::string_view(argv[1]) == t.name) g_entry = t.entry;
    }
  }
  if (!g_entry) {
    std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
    for (const Target& t : kTargets) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  size_t runs = 0;
  g_entry(nullptr, 0);
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        if (!RunFile(f)) return 1;
        ++runs;
      }
    } else {
      if (!RunFile(arg)) return 1;
      ++runs;
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  std::fprintf(stderr, "%zu inputs ran\n", runs);
  return 0;
}
