// Bursts of 1,000 messages pushed by the service peer with unchanged sender
// information, through the client and the chat kit's facade to the dispatch
// notification, beside the client's rate to a bare delegate. Then look-ups
// of 500 users in the information cache (memory hits and database misses)
// beside a bare prepared SELECT on the same file.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bench/chat_peers/chat_peers.h"
#include "bench/support/timed.h"
#include "messaging/client/im/im_client.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/cache/memory_caches.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

// SetItemsProcessed multiplies the iterations by this, so the rate reads as messages per second
// and not bursts.
constexpr int kBurst = 1000;
constexpr int kUsers = 500;

// Does nothing but count, so a burst sent to it leaves out the work the facade does between the
// client and its notification. The count is atomic, so it can be read by the waiting loop
// whichever thread delivers the message.
struct Counter : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>&, int32_t, void*) override { ++count; }
  std::atomic<int> count{0};
};

// The peers, the facade connected as "me".
struct World {
  World() {
    bench_chat::ConnectToPeers(server, http, {.persistentUserInfoCache = true});
    // The empty block acts as a barrier: Sync returns once the database queue has reached it, so
    // work queued earlier by the connection does not spill into the first measurement.
    TLUserInfoCacheManager::sharedManager().dbQueue()->Sync([] {});
    // The observer captures this, so the World must stay where it is for as long as the observer
    // is registered. TheWorld sees to that by never deleting it.
    notified = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchMessageNotification, nullptr, [this](const plat::foundation::Notification&) { ++posts; });
  }

  // Pushes one burst and waits until count reaches the target.
  // False when the burst did not all arrive within a minute.
  bool PushBurstAndWait(const std::function<int()>& count) {
    // The counters only ever grow, so the goal is set relative to the present value: with 3000
    // counted, it is 4000. Messages still on their way from an earlier, timed-out burst would
    // count towards this one.
    const int target = count() + kBurst;
    // next is a member and runs on over bursts and benchmarks, so no number is pushed twice: the
    // first burst uses 0 to 999, the second 1000 to 1999.
    for (int i = 0; i < kBurst; ++i, ++next)
      HJ_TIMED(bench_chat::PushText(
          server, "ann", next, R"({"content":"hello there","user":{"id":"ann","name":"Ann","icon":"http://p/ann"}})"));
    plat::dispatch::RunUntil([&] { return count() >= target; }, 60000);
    // The count is read again because the wait also ends at its time limit.
    return count() >= target;
  }

  peer::MessagingPeer server;
  peer_http::HttpPeer http;
  std::atomic<int> posts{0};
  int64_t next = 0;
  plat::foundation::NotificationCenter::Token notified = 0;
};

World& TheWorld() {
  // Built on the first call and kept on the heap without a delete, so no destructor runs at exit
  // while the observer still points into it. The benchmarks call this before their loops, which
  // keeps the connecting out of the timing.
  static World* world = new World();
  return *world;
}

void BM_FacadeBurstToNotification(benchmark::State& state) {
  World& w = TheWorld();
  // Set here explicitly because the other burst benchmark installs a delegate of its own; this way
  // the result does not depend on which benchmark ran before or on a filter.
  TLIMClient::sharedTLIMClient().setReceiveMessageDelegate(
      std::weak_ptr<TLIMClientReceiveMessageDelegate>(
          std::static_pointer_cast<TLIMClientReceiveMessageDelegate>(TLIM::sharedTLIM().shared_from_this())),
      nullptr);
  int64_t done = 0;
  for (auto _ : state) {
    if (w.PushBurstAndWait([&] { return w.posts.load(); })) ++done;
  }
  // A burst that timed out still used up an iteration, so without this check a minute of waiting
  // would be reported as a valid rate.
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the burst did not all arrive");
  state.SetItemsProcessed(state.iterations() * kBurst);
}
// Wall-clock time is used because the loop waits for deliveries, and the CPU time of the benchmark
// thread would leave such waiting out.
BENCHMARK(BM_FacadeBurstToNotification)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientBurstToBareDelegate(benchmark::State& state) {
  World& w = TheWorld();
  // Each call of the benchmark function gets a new counter starting at 0, and this pointer keeps
  // it alive until the loop and the check are over.
  auto bare = std::make_shared<Counter>();
  TLIMClient::sharedTLIMClient().setReceiveMessageDelegate(bare, nullptr);
  int64_t done = 0;
  for (auto _ : state) {
    if (w.PushBurstAndWait([&] { return bare->count.load(); })) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the burst did not all arrive");
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_ClientBurstToBareDelegate)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string Id(int i) { return "user-" + std::to_string(i); }

void BM_LookUpMemoryHit(benchmark::State& state) {
  TheWorld();
  auto& cache = TLUserInfoCacheManager::sharedManager();
  // Fills the cache before the timed loop, with one entry for each id that the loop asks for.
  for (int i = 0; i < kUsers; ++i)
    cache.updateUserInfo(std::make_shared<TLUserInfo>(Id(i), "Name " + std::to_string(i), "http://p/" + Id(i)), Id(i));
  // Waits until the queue has worked through what was put on it before this point, so that it does
  // not run beside the timed look-ups.
  cache.dbQueue()->Sync([] {});
  int found = 0;
  for (auto _ : state) {
    // Started afresh in each iteration, so the check after the loop compares the last pass alone
    // with kUsers.
    found = 0;
    for (int i = 0; i < kUsers; ++i) {
      const auto user = HJ_TIMED(cache.getUserInfoFromCacheOnly(Id(i)));
      if (user != nullptr) ++found;
      benchmark::DoNotOptimize(user);
    }
  }
  if (found != kUsers) state.SkipWithError("not every user was found");
  state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_LookUpMemoryHit);

void BM_LookUpDatabaseMiss(benchmark::State& state) {
  TheWorld();
  auto& cache = TLUserInfoCacheManager::sharedManager();
  // A miss returns what no look-up returns too: the database look-ups the
  // memory cache counts show that each one was made.
  const uint64_t asked = TLUserInfoCache::sharedCache().databaseLookups();
  // Unlike found in the hit benchmark, this adds up over all iterations: 10 iterations must give
  // 5000.
  int64_t missed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kUsers; ++i) {
      // The prefix keeps these ids apart from the ones stored by the hit benchmark:
      // "absent-user-7" against "user-7".
      const auto user = HJ_TIMED(cache.getUserInfoFromCacheOnly("absent-" + Id(i)));
      if (user == nullptr) ++missed;
      benchmark::DoNotOptimize(user);
    }
  }
  const int64_t looked = static_cast<int64_t>(TLUserInfoCache::sharedCache().databaseLookups() - asked);
  if (missed != static_cast<int64_t>(state.iterations()) * kUsers) state.SkipWithError("an absent user was found");
  // The counter may also take in look-ups made by others, so more than one per call is accepted
  // and only fewer is an error.
  if (looked < static_cast<int64_t>(state.iterations()) * kUsers)
    state.SkipWithError("an absent user was not looked up in the database");
  state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_LookUpDatabaseMiss);

void BM_BarePreparedSelect(benchmark::State& state) {
  TheWorld();
  const std::string path =
      Teluma::UserFolderPath(plat::foundation::DocumentsDir(), "app", "me") + kTLUserInfoCacheFileName;
  sqlite3* db = nullptr;
  // Read-only opening does not create a file, so the database must already be there; that is why
  // TheWorld() is called first.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM USER_INFO WHERE user_id = ?", -1, &st, nullptr);
  // st stays null when either the opening or the preparing failed, so this one test covers both.
  if (st == nullptr) state.SkipWithError("the select was not prepared");
  int done = 0;
  for (auto _ : state) {
    for (int i = 0; st != nullptr && i < kUsers; ++i) {
      const std::string id = "absent-" + Id(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The binding must come before
      // the step and after the last reset, since a statement in the middle of a run refuses new
      // bindings.
      sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      const int step = HJ_TIMED(sqlite3_step(st));
      // An id without a row ends at the first step with SQLITE_DONE; a row or an error gives
      // another code and leaves done short of the expected total.
      if (step == SQLITE_DONE) ++done;
      benchmark::DoNotOptimize(step);
      sqlite3_reset(st);
    }
  }
  if (st != nullptr && done != static_cast<int>(state.iterations()) * kUsers) {
    state.SkipWithError("the select did not end without a row");
  }
  // The statement goes before the connection, because sqlite3_close refuses to close while a
  // statement is open. Both calls accept null, so the failure path needs no branch.
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_BarePreparedSelect);

}  // namespace

BENCHMARK_MAIN();
