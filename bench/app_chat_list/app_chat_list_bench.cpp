// "RefreshList" for 500 stored conversations: the messaging module builds
// the list from the store, converts it and delivers it to a script listener;
// beside the client's bare getConversationList of the same store.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/IMManager.h"
#include "bench/chat_peers/chat_peers.h"
#include "bench/support/timed.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/script/script.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

constexpr int kConversations = 500;

// The peers, the kit connected as "me", 500 conversations stored and a
// bridge whose script counts "RefreshList".
struct World {
  World() {
    bench_chat::ConnectToPeers(server, http);
    std::atomic<int> posts{0};
    auto token = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchMessageNotification, nullptr, [&](const plat::foundation::Notification&) { ++posts; });
    for (int i = 0; i < kConversations; ++i) {
      const std::string from = "user-" + std::to_string(i);
      bench_chat::PushText(server, from, i,
                           R"({"content":"周末的活动几点开始？","extra":"x","user":{"id":")" + from +
                               R"(","name":"用户","portrait":"http://p/u.png"}})");
    }
    plat::dispatch::RunUntil([&] { return posts.load() >= kConversations; }, 120000);
    plat::foundation::NotificationCenter::Default().RemoveObserver(token);

    plat::script::RegisterModuleClass("IMManager", [] { return std::make_shared<hejudao::IMManager>(); });
    bridge = plat::script::Bridge::Create();
    bridge->Evaluate("var heard = 0, items = 0;"
                     "Native.addListener('RefreshList', function (list) { heard++; items = list.length; });");
    module = std::dynamic_pointer_cast<hejudao::IMManager>(bridge->module("IMManager"));
  }

  int Heard() {
    nlohmann::json n;
    bridge->Evaluate("heard", "bench", &n);
    return n.get<int>();
  }

  peer::MessagingPeer server;
  peer_http::HttpPeer http;
  std::shared_ptr<plat::script::Bridge> bridge;
  std::shared_ptr<hejudao::IMManager> module;
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void BM_RefreshListToScript(benchmark::State& state) {
  World& w = TheWorld();
  // The script's count and list are the process's: this run's are what it
  // gained and what it last got.
  const int before = w.Heard();
  w.bridge->Evaluate("items = 0;");
  for (auto _ : state) {
    HJ_TIMED(w.module->syncChatList());
    // Delivered: the script's listener has run.
    w.bridge->scriptQueue()->Sync([] {});
  }
  nlohmann::json items;
  w.bridge->Evaluate("items", "bench", &items);
  const int heard = w.Heard() - before;
  if (!items.is_number() || items.get<int>() != kConversations || heard < state.iterations()) {
    state.SkipWithError("the script did not get every conversation");
  }
  state.counters["items"] = items.is_number() ? items.get<double>() : 0;
  state.counters["heard"] = heard;
}
BENCHMARK(BM_RefreshListToScript)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGetConversationList(benchmark::State& state) {
  World& w = TheWorld();
  (void)w;
  size_t n = 0;
  for (auto _ : state) {
    auto list =
        HJ_TIMED(TLIMClient::sharedTLIMClient().getConversationList(nlohmann::json::array({1, 2, 3, 6, 7, 8})));
    n = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  if (n != static_cast<size_t>(kConversations)) state.SkipWithError("the list does not hold every conversation");
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_BareGetConversationList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
