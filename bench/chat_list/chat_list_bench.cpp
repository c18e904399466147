// The chat screen's list: 300 mixed models sized by the screen (measured,
// then from the cache) beside bare measuring of their texts; loading the
// 140 older messages behind the unread-messages button beside the store
// query alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/chat_peers/chat_peers.h"
#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/core/proto_schema.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

constexpr int kModels = 300;
// Ten messages shown at first plus the 140 older ones that the button loads.
constexpr int kUnread = 150;

// The peers, the facade connected as "me", a 320 x 568 screen.
struct World {
  World() {
    // Set before the window is created, which is given no frame of its own here.
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 568);
    plat::settings::Set("device.screen_scale", 1);
    bench_chat::ConnectToPeers(server, http);
    auto& client = TLIMClient::sharedTLIMClient();
    for (int i = 0; i < kUnread; ++i) {
      client.insertIncomingMessage(TLConversationTypePrivate, "ann", "ann", 0,
                                   TLTextMessage::messageWithContent("unread " + std::to_string(i)));
      // Adds about 300 ms to the set-up, which is spent once for the whole process.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one row per sent time
    }
    window = plat::ui::Window::Create();
    window->MakeKeyAndVisible();
  }
  peer::MessagingPeer server;
  peer_http::HttpPeer http;
  std::shared_ptr<plat::ui::Window> window;
};

// Built on first use and shared by the benchmarks, so the unread messages are inserted only once.
// It is never deleted, so the peers and the window are not torn down at exit. Each benchmark calls
// it before its loop to keep the set-up out of the timing.
World& TheWorld() {
  static World* world = new World();
  return *world;
}

// Joins one to four parts, starting at part i % 4: 0 gives the first alone, 1 the second and
// third, 3 all four beginning with the last. The texts repeat every four indexes, so lengths vary
// but are the same on each run.
std::string Text(int i) {
  static const char* parts[] = {"好的", "See you at seven tonight near the square, by the fountain.",
                                "今天的会议改到下午三点，请大家准时参加，带上上周的报告。", "ok 👍"};
  std::string t;
  for (int k = 0; k <= i % 4; ++k) t += parts[(i + k) % 4];
  return t;
}

// 300 models: mostly texts, with images, voices, locations and notices,
// two minutes apart every fifth one.
std::shared_ptr<TLConversationViewController> MixedScreen() {
  auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "mixed");
  // Called for its effect, with the result dropped: the view is to be built before models are
  // added and the list is reloaded.
  screen->view();
  int64_t time = 1700000000000;
  for (int i = 0; i < kModels; ++i) {
    TLMessageContentPtr content;
    // Of every ten models six are texts and one each is an image, a voice, a location and a
    // notice, which makes 180 texts and 30 of each other kind.
    switch (i % 10) {
      case 3: {
        auto image = std::make_shared<TLImageMessage>();
        auto thumb = std::make_shared<TLImage>();
        // Widths 120, 121 and 122 in turn, so the images are not all of one size.
        thumb->width = 120 + i % 3;
        thumb->height = 90;
        thumb->rgba.assign(static_cast<size_t>(thumb->width) * thumb->height * 4, 200);
        image->setThumbnailImage(thumb);
        content = image;
        break;
      }
      case 5: content = TLVoiceMessage::messageWithAudio(std::nullopt, 5 + i % 50); break;
      case 7: content = TLLocationMessage::messageWithLocationImage(nullptr, {31.2, 121.4}, "人民广场"); break;
      case 9: content = TLInformationNotificationMessage::notificationWithMessage(Text(i), ""); break;
      default: content = TLTextMessage::messageWithContent(Text(i));
    }
    // In milliseconds: a two-minute gap before every fifth model and one second before the others,
    // so a group of five spans four seconds.
    time += i % 5 == 0 ? 120000 : 1000;
    // Odd indexes are sent and even ones received. The images, voices, locations and notices all
    // fall on odd indexes, so the received models are all texts.
    auto m = TLMessage::initWithType(TLConversationTypePrivate, std::string("mixed"),
                                     i % 2 ? TLMessageDirectionSend : TLMessageDirectionReceive, -1, content);
    m->sentTime = m->receivedTime = time;
    screen->appendMessageModel(TLMessageModel::modelWithMessage(m));
  }
  // Runs once all models are in and before the reload, so the list is reloaded from the finished
  // data.
  screen->figureOutAllConversationDataRepository();
  screen->conversationMessageCollectionView->ReloadData();
  return screen;
}

// The items given a height.
int SizeAll(TLConversationViewController& screen) {
  auto& list = *screen.conversationMessageCollectionView;
  int sized = 0;
  for (int i = 0; i < kModels; ++i) {
    const auto size = screen.SizeForItem(list, plat::ui::IndexPath::ForItem(i, 0));
    benchmark::DoNotOptimize(size);
    if (size && size->height > 0) ++sized;
  }
  return sized;
}

void BM_SizeMixedModelsMeasured(benchmark::State& state) {
  TheWorld();
  auto screen = MixedScreen();
  int sized = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing the stored sizes forces every model to be measured again; without it, only the
    // first round would measure. The timer is paused, so the clearing is not counted.
    for (auto& m : screen->conversationDataRepository) m->cellSize = {};
    state.ResumeTiming();
    sized = HJ_TIMED(SizeAll(*screen));
  }
  if (sized != kModels) state.SkipWithError("not every model was sized");
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_SizeMixedModelsMeasured)->Unit(benchmark::kMicrosecond);

void BM_SizeMixedModelsCached(benchmark::State& state) {
  TheWorld();
  auto screen = MixedScreen();
  // This untimed pass fills the stored sizes, so the loop below meets only models already
  // measured. It is the one thing that sets this run apart from the measured one.
  SizeAll(*screen);
  int sized = 0;
  for (auto _ : state) sized = HJ_TIMED(SizeAll(*screen));
  if (sized != kModels) state.SkipWithError("not every model was sized");
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_SizeMixedModelsCached)->Unit(benchmark::kMicrosecond);

// The texts of the same 300 models measured alone at the text width of
// the screen (options 35, 16 pt).
void BM_BareTextMeasuring(benchmark::State& state) {
  TheWorld();
  std::vector<std::string> texts;
  // Takes a text for every index, also for the 90 where MixedScreen puts an image, a voice or a
  // location, so the number of texts equals the number of models.
  for (int i = 0; i < kModels; ++i) texts.push_back(Text(i));
  const plat::ui::Font font = plat::ui::Font::SystemFont(16);
  double last = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      const auto r =
          HJ_TIMED(plat::ui::BoundingRectWithSize(t, plat::ui::Size{160, plat::ui::kUnlimited}, 35, {.font = font}));
      benchmark::DoNotOptimize(r);
      last = r.height();
    }
  }
  if (last <= 0) state.SkipWithError("the texts measured no height");
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_BareTextMeasuring)->Unit(benchmark::kMicrosecond);

// The button's load: 140 older messages pushed, the tip, the time rows and
// a reload.
void BM_UnreadButtonLoad(benchmark::State& state) {
  TheWorld();
  size_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new screen each round, because loading fills its repository and a second press would not
    // repeat the same work. Making and preparing it happen with the timer paused.
    auto screen = TLConversationViewController::initWithConversationType(TLConversationTypePrivate, "ann");
    screen->enableUnreadMessageIcon = true;
    screen->unReadMessage = kUnread;
    screen->view();
    screen->p_setupUnReadMessageView();
    state.ResumeTiming();
    HJ_TIMED(screen->didTipUnReadButton());
    loaded = screen->conversationDataRepository.size();
    benchmark::DoNotOptimize(loaded);
    state.PauseTiming();
    // Destroyed while the timer is paused, so that tearing down 150 and more models is not charged
    // to the load.
    screen.reset();
    state.ResumeTiming();
  }
  // The repository may also hold rows that are not messages, such as the tip, so the count is
  // checked as a minimum.
  if (loaded < static_cast<size_t>(kUnread)) state.SkipWithError("the unread messages were not all loaded");
}
BENCHMARK(BM_UnreadButtonLoad)->Unit(benchmark::kMillisecond);

void BM_UnreadQueryAlone(benchmark::State& state) {
  TheWorld();
  auto& client = TLIMClient::sharedTLIMClient();
  const auto first = client.getLatestMessages(TLConversationTypePrivate, std::string("ann"), 10).value();
  // The last of the ten latest messages is taken as the oldest and marks where the history query
  // begins. The query then asks for the 140 before it, and 10 + 140 covers all 150 stored.
  const int64_t oldest = first.back()->messageId;
  size_t got = 0;
  for (auto _ : state) {
    const auto older =
        HJ_TIMED(client.getHistoryMessages(TLConversationTypePrivate, std::string("ann"), oldest, kUnread - 10));
    got = older ? older->size() : 0;
    benchmark::DoNotOptimize(older);
  }
  // An exact count here, unlike the screen's check, as the store returns messages only.
  if (got != static_cast<size_t>(kUnread - 10)) state.SkipWithError("the history query did not give every message");
}
BENCHMARK(BM_UnreadQueryAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
