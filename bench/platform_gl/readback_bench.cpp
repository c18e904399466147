// A phone frame's read-back (750 x 1334 pixels, rows from the top, in a
// bitmap of its own) as a GL host view takes it every frame, beside a bare
// glReadPixels of the whole frame buffer into a buffer kept from the last
// iteration: the "ratio" counter is what the flip and the owned bitmap cost
// over the driver's own copy.
#include <benchmark/benchmark.h>

#include <GLES/gl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "platform/gl/gl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_ReadBackRatio(benchmark::State& state) {
  constexpr int kWidth = 750, kHeight = 1334;
  std::string error;
  std::unique_ptr<plat::gl::Context> context = plat::gl::Context::Create(kWidth, kHeight, &error);
  if (!context) {
    state.SkipWithError(("no GL context: " + error).c_str());
    return;
  }
  std::vector<uint8_t> bare(static_cast<size_t>(kWidth) * kHeight * 4);
  double readTime = 0, bareTime = 0;
  int reads = 0, bareReads = 0;
  for (auto _ : state) {
    bare[0] = 0;
    // A fresh frame each time, so neither side reads what the driver kept.
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto a = Clock::now();
    plat::gl::Bitmap frame = HJ_TIMED(plat::gl::ReadBoundFramebuffer(kWidth, kHeight));
    benchmark::DoNotOptimize(frame.rgba.data());
    if (frame.width != kWidth || frame.height != kHeight || frame.rgba.size() != bare.size()) {
      state.SkipWithError("the frame was not read whole");
      break;
    }
    reads += frame.rgba[0] != 0 ? 1 : 0;
    const auto b = Clock::now();
    glClear(GL_COLOR_BUFFER_BIT);
    const auto c = Clock::now();
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    HJ_TIMED(glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, bare.data()));
    benchmark::DoNotOptimize(bare.data());
    const auto d = Clock::now();
    bareReads += bare[0] != 0 ? 1 : 0;
    readTime += Seconds(a, b);
    bareTime += Seconds(c, d);
  }
  // The clear colour's red (0.2) read back by each side.
  if (reads != static_cast<int>(state.iterations())) state.SkipWithError("a frame was not read");
  if (glGetError() != GL_NO_ERROR || bareReads != static_cast<int>(state.iterations()))
    state.SkipWithError("the bare read failed");
  state.counters["read_ms"] = benchmark::Counter(readTime * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["bare_ms"] = benchmark::Counter(bareTime * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? readTime / bareTime : 0;
}
BENCHMARK(BM_ReadBackRatio)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
