// Native method calls with a callback answered through the bridge (JSON
// arguments, the module's queue, the answer back on the script thread),
// one round trip after another, beside a bare duktape C function that calls
// its callback at once, called from a script loop on a heap of its own.
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/support/timed.h"
#include "platform/dispatch/dispatch.h"
#include "platform/script/script.h"

namespace {

constexpr int kRoundTrips = 1000;

std::atomic<int64_t> pings{0};

// "done" signals the run's semaphore, which the module shares: a script still
// running after the run gave up signals one that is still there.
class BenchModule : public plat::script::NativeModule {
 public:
  explicit BenchModule(std::shared_ptr<plat::dispatch::Semaphore> finished) : finished_(std::move(finished)) {}
  std::vector<plat::script::Method> methods() override {
    using plat::script::ArgKind;
    return {{"ping", {ArgKind::kAny, ArgKind::kCallback},
             [](const plat::script::Args& a) {
               ++pings;
               a.callback(1)->Invoke({a[0]});
             }},
            {"done", {}, [finished = finished_](const plat::script::Args&) { finished->Signal(); }}};
  }

 private:
  std::shared_ptr<plat::dispatch::Semaphore> finished_;
};

void BM_BridgeRoundTrips(benchmark::State& state) {
  auto finished = std::make_shared<plat::dispatch::Semaphore>();
  plat::script::RegisterModuleClass("Bench", [finished] { return std::make_shared<BenchModule>(finished); });
  auto bridge = plat::script::Bridge::Create();
  plat::dispatch::Semaphore& done = *finished;
  bridge->Evaluate(R"(var bench = Native.modules.Bench;
    function run(n) {
      var i = 0;
      function step() {
        if (i === n) { bench.done(); return; }
        bench.ping({i: i, text: '禾聚岛'}, function (v) { i = v.i + 1; step(); });
      }
      step();
    })");
  pings = 0;
  for (auto _ : state) {
    // A script that fails never calls done: the wait gives up.
    if (!HJ_TIMED(bridge->Evaluate("run(" + std::to_string(kRoundTrips) + ")")) || !done.Wait(60000)) {
      state.SkipWithError("the round trips did not finish");
      break;
    }
  }
  if (pings.load() != static_cast<int64_t>(state.iterations()) * kRoundTrips)
    state.SkipWithError("a round trip was lost");
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
  bridge->Invalidate();
}
BENCHMARK(BM_BridgeRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t barePings = 0;

duk_ret_t BarePing(duk_context* ctx) {
  ++barePings;
  duk_dup(ctx, 1);
  duk_dup(ctx, 0);
  duk_call(ctx, 1);
  return 0;
}

void BM_BareDuktapeCalls(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, BarePing, 2);
  duk_put_global_string(ctx, "ping");
  duk_eval_string_noresult(ctx, R"(function run(n) {
      var i = 0;
      while (i < n) ping({i: i, text: '禾聚岛'}, function (v) { i = v.i + 1; });
    })");
  const std::string call = "run(" + std::to_string(kRoundTrips) + ")";
  barePings = 0;
  for (auto _ : state) HJ_TIMED(duk_eval_string_noresult(ctx, call.c_str()));
  if (barePings != static_cast<int64_t>(state.iterations()) * kRoundTrips) state.SkipWithError("a ping was lost");
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
  duk_destroy_heap(ctx);
}
BENCHMARK(BM_BareDuktapeCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
