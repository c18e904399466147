// 1,000 messages pushed by the service peer into an open chat screen, until
// the last one is in its list, beside the facade's rate to a bare observer
// of its dispatch notification. One run each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/chat_peers/chat_peers.h"
#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

constexpr int kBurst = 1000;

// The peers, the facade connected as "me", and a 375 x 667 window.
struct World {
  World() {
    // The screen size is put into the settings before the window is created, so that it is already
    // there for anything that reads it while the window is set up.
    plat::settings::Set("device.screen_width", 375);
    plat::settings::Set("device.screen_height", 667);
    bench_chat::ConnectToPeers(server, http);
    notified = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchMessageNotification, nullptr, [this](const plat::foundation::Notification&) { ++posts; });
    window = plat::ui::Window::Create();
    // An empty controller as the root, from which the screen benchmark can present its navigation
    // controller and later dismiss it.
    window->SetRootViewController(std::make_shared<plat::ui::ViewController>());
    window->MakeKeyAndVisible();
  }

  // Pushes one burst; the text of its last message.
  std::string PushBurst() {
    std::string last;
    for (int i = 0; i < kBurst; ++i, ++next) {
      // The running number makes each text unique: the first burst ends with "m999", the next with
      // "m1999". ShowsLast can therefore not take an older message for the awaited one.
      last = "m" + std::to_string(next);
      bench_chat::PushText(server, "ann", next, R"({"content":")" + last + R"("})");
    }
    return last;
  }

  peer::MessagingPeer server;
  peer_http::HttpPeer http;
  std::atomic<int> posts{0};
  int64_t next = 0;
  plat::foundation::NotificationCenter::Token notified = 0;
  std::shared_ptr<plat::ui::Window> window;
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

// Looks at the end of the list only. The empty test must come first, as back() on an empty list is
// undefined; an entry that is not a text message fails the cast and counts as not shown.
bool ShowsLast(const TLConversationViewController& screen, const std::string& last) {
  if (screen.conversationDataRepository.empty()) return false;
  auto text = std::dynamic_pointer_cast<TLTextMessage>(screen.conversationDataRepository.back()->content);
  return text && text->content == last;
}

void BM_BurstIntoAnOpenScreen(benchmark::State& state) {
  World& w = TheWorld();
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "ann");
  auto nav = plat::ui::NavigationController::Create(screen);
  w.window->rootViewController()->PresentViewController(nav, false);
  // Lets the work of opening the screen finish before the loop, so it is not measured with the
  // burst.
  plat::dispatch::RunUntilIdle();
  int64_t done = 0;
  for (auto _ : state) {
    const std::string last = HJ_TIMED(w.PushBurst());
    plat::dispatch::RunUntil([&] { return ShowsLast(*screen, last); }, 60000);
    // Tested again because the wait also ends after its time limit, and only a list that really
    // shows the message may count.
    if (ShowsLast(*screen, last)) ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the last message never showed");
  // Reported for the reader and not checked: the length of the list once the last message is in
  // it.
  state.counters["listed"] = static_cast<double>(screen->conversationDataRepository.size());
  state.SetItemsProcessed(state.iterations() * kBurst);
  // Takes the screen down so that a benchmark run afterwards does not also pay for updating it.
  w.window->rootViewController()->DismissViewController(false);
  plat::dispatch::RunUntilIdle();
}
// A single iteration, because the screen is opened once before the loop and a second burst would
// go into a list already filled by the first.
BENCHMARK(BM_BurstIntoAnOpenScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BurstToABareObserver(benchmark::State& state) {
  World& w = TheWorld();
  int64_t done = 0;
  for (auto _ : state) {
    // Read before the push, so notifications posted while the burst is still being sent count as
    // well.
    const int target = w.posts.load() + kBurst;
    HJ_TIMED(w.PushBurst());
    plat::dispatch::RunUntil([&] { return w.posts.load() >= target; }, 60000);
    if (w.posts.load() >= target) ++done;
  }
  // With one iteration this means that all 1,000 notifications came within the time limit.
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the notifications never all came");
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BurstToABareObserver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
