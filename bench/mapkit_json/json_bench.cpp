// Parsing a 2 MB search answer: the kit's reader with and without its item
// pool, beside nlohmann-json on the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/vi/com/util/json/cJSON.h"

using namespace _zenmo_vi;

namespace {

// A search answer of POI records, ASCII only so that both readers see the
// same characters, grown to at least 2 MB.
const std::string& Answer() {
  // Built once, on the first call, and then shared, so each benchmark here parses the same bytes
  // and none pays for building them again.
  static const std::string text = [] {
    std::string s = "{\"status\":0,\"message\":\"ok\",\"results\":[";
    char buf[512];
    // The size is tested before each record, so the text passes 2 MB by at most one record plus
    // the closing tail.
    for (int i = 0; s.size() < 2 * 1024 * 1024; ++i) {
      // Values vary with i to mix integers, fractions, booleans, null and escaped quotes. Record 7
      // has detail 7, distance 49, price 2.59, tag7 and open true; record 0 alone gets no leading
      // comma.
      std::snprintf(buf, sizeof buf,
                    "%s{\"name\":\"Place %d\",\"uid\":\"%08x%08x\",\"location\":{\"lat\":%.6f,\"lng\":%.6f},"
                    "\"address\":\"No. %d Road \\\"%d\\\"\",\"detail\":%d,\"distance\":%d,\"price\":%.2f,"
                    "\"tags\":[\"food\",\"hotel\",\"tag%d\"],\"pt\":[%.6f,%.6f],\"open\":%s,\"photo\":null}",
                    i ? "," : "", i, i * 2654435761u, i ^ 0x5bd1e995, 39.9 + i * 1e-5, 116.4 - i * 1e-5, i % 300,
                    i, i % 2, i * 7 % 5000, i * 0.37, i % 17, 116.4 + i * 1e-6, 39.9 - i * 1e-6,
                    i % 3 ? "true" : "false");
      s += buf;
    }
    s += "],\"total\":1}";
    return s;
  }();
  return text;
}

// usePool goes straight to cJSON_Parse as its second argument; all else is the same for both kit
// variants, so their results differ only by it.
void KitParse(benchmark::State& state, int usePool) {
  const std::string& text = Answer();
  int64_t parsed = 0;
  for (auto _ : state) {
    cJSON* root = HJ_TIMED(cJSON_Parse(text.c_str(), usePool));
    if (root == nullptr) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(static_cast<const cJSON*>(root));
    // The caller owns the tree; without this, each iteration would leave another one in memory.
    cJSON_Delete(root);
    ++parsed;
  }
  if (parsed != static_cast<int64_t>(state.iterations())) state.SkipWithError("a parse failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_KitReaderPooled(benchmark::State& state) { KitParse(state, 1); }
void BM_KitReaderUnpooled(benchmark::State& state) { KitParse(state, 0); }

void BM_NlohmannJson(benchmark::State& state) {
  const std::string& text = Answer();
  int64_t parsed = 0;
  for (auto _ : state) {
    // With exceptions off, bad text yields a discarded value instead of a throw; is_object() is
    // then false and the count below falls short.
    nlohmann::json j = HJ_TIMED(nlohmann::json::parse(text, nullptr, false));
    parsed += j.is_object() ? 1 : 0;
    benchmark::DoNotOptimize(j);
  }
  if (parsed != static_cast<int64_t>(state.iterations())) state.SkipWithError("the answer did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_KitReaderPooled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitReaderUnpooled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMillisecond);

// Supplies main, so a program linking this file must not define another.
BENCHMARK_MAIN();
