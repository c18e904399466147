// The conversation list over 1,000 stored conversations of five types (one
// folded into a collection row): a full load from the store to applied rows
// and a reloaded table, beside the bare store query of the same types; and
// 1,000 single-message placements in the shown list, beside the same moves
// in a bare row array.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/chat_peers/chat_peers.h"
#include "bench/support/timed.h"
#include "messaging/client/im/im_client.h"
#include "messaging/core/message_store.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/conversation_list/conversation_list_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/window.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace {

constexpr int kConversations = 1000;
const std::vector<int64_t> kTypes = {1, 2, 3, 5, 6};
constexpr int64_t kFolded = 2;

// Counts its loads, so that a run can wait for each one to be applied.
class CountingList : public TLConversationListViewController {
 public:
  using TLConversationListViewController::TLConversationListViewController;
  std::vector<TLConversationModelPtr> willReloadTableData(std::vector<TLConversationModelPtr> rows) override {
    ++loads;
    return rows;
  }
  std::atomic<int> loads{0};
};

struct World {
  World() {
    bench_chat::ConnectToPeers(server, http);
    kittest::InstallKitResources(true);
    auto& store = Teluma::CMessageStore::Instance();
    for (int i = 0; i < kConversations; ++i) {
      const int type = static_cast<int>(kTypes[i % kTypes.size()]);
      const std::string target = "t" + std::to_string(i);
      const std::string content = R"({"content":"message )" + std::to_string(i) + R"("})";
      store.SaveMessage(target.c_str(), type, "TL:TxtMsg", target.c_str(), content.c_str(), nullptr, nullptr, 1, 30,
                        0, 1700000000000LL + i * 1000LL, 0, ("uid-" + std::to_string(i)).c_str(), 0);
    }
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 375, 667));
    list = TLConversationListViewController::initWithDisplayConversationTypes<CountingList>(kTypes, {kFolded});
    window->SetRootViewController(list);
    window->MakeKeyAndVisible();
    WaitForLoad(1);
  }
  // False when the load was not applied within a minute.
  bool WaitForLoad(int loads) {
    const bool loaded = plat::dispatch::RunUntil(
        [&] {
          TLIM::sharedTLIM().conversationListRefreshQueue()->Sync([] {});
          plat::dispatch::RunUntilIdle();
          return list->loads.load() >= loads;
        },
        60000);
    plat::dispatch::RunUntilIdle();
    return loaded;
  }

  peer::MessagingPeer server;
  peer_http::HttpPeer http;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<CountingList> list;
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void BM_FullLoadToAppliedRows(benchmark::State& state) {
  World& w = TheWorld();
  const int before = w.list->loads.load();
  for (auto _ : state) {
    const int next = w.list->loads.load() + 1;
    HJ_TIMED(w.list->refreshConversationTableViewIfNeeded());
    if (!w.WaitForLoad(next)) {
      state.SkipWithError("a load was not applied within a minute");
      break;
    }
    w.list->conversationListTableView->LayoutIfNeeded();
  }
  if (w.list->loads.load() - before != static_cast<int>(state.iterations())) state.SkipWithError("a refresh did not load");
  if (w.list->conversationListDataSource.empty()) state.SkipWithError("the list loaded no rows");
  state.counters["rows"] = static_cast<double>(w.list->conversationListDataSource.size());
}
BENCHMARK(BM_FullLoadToAppliedRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareConversationListQuery(benchmark::State& state) {
  TheWorld();
  nlohmann::json types = nlohmann::json::array();
  for (int64_t t : kTypes) types.push_back(t);
  size_t got = 0;
  for (auto _ : state) {
    auto list = HJ_TIMED(TLIMClient::sharedTLIMClient().getConversationList(types));
    got = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  if (got != static_cast<size_t>(kConversations)) state.SkipWithError("the query did not give every conversation");
}
BENCHMARK(BM_BareConversationListQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fresh models of listed conversations, placed one by one on the main
// thread as received messages place them.
void BM_SingleMessagePlacements(benchmark::State& state) {
  World& w = TheWorld();
  auto& rows = w.list->conversationListDataSource;
  // The last model placed of an unfolded conversation takes the first
  // unpinned row (a folded one updates the collection row in place).
  auto lastPlaced = [&](const std::vector<TLConversationModelPtr>& fresh) {
    for (auto m = fresh.rbegin(); m != fresh.rend(); ++m) {
      if (static_cast<int64_t>((*m)->conversationType) == kFolded) continue;
      size_t at = 0;
      while (at < rows.size() && rows[at]->isTop) ++at;
      return at < rows.size() && rows[at] == *m;
    }
    return false;
  };
  std::vector<TLConversationModelPtr> fresh;
  int64_t placed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!fresh.empty()) placed += lastPlaced(fresh) ? 1 : 0;
    fresh.clear();
    for (int i = 0; i < kConversations; ++i) {
      auto m = std::make_shared<TLConversationModel>(*rows[(i * 37) % rows.size()]);
      m->conversationModelType = TLConversationModelTypeNormal;
      fresh.push_back(m);
    }
    state.ResumeTiming();
    for (const auto& m : fresh) HJ_TIMED(w.list->refreshConversationTableViewWithConversationModel(m));
  }
  if (!fresh.empty()) placed += lastPlaced(fresh) ? 1 : 0;
  if (rows.empty()) state.SkipWithError("the list lost its rows");
  if (placed != static_cast<int64_t>(state.iterations())) state.SkipWithError("a refresh did not place its model");
  state.SetItemsProcessed(state.iterations() * kConversations);
}
BENCHMARK(BM_SingleMessagePlacements)->Unit(benchmark::kMillisecond)->UseRealTime();

// One move of the bare array: find the conversation of the i-th wanted row,
// take it out, put it in at the first unpinned row. False when not found.
bool BareRowArrayMove(std::vector<TLConversationModelPtr>& rows, int i) {
  const auto& wanted = rows[(i * 37) % rows.size()];
  const uint32_t type = wanted->conversationType;
  const std::string target = wanted->targetId;
  size_t at = 0;
  while (at < rows.size() && !(rows[at]->conversationType == type && rows[at]->targetId == target)) ++at;
  if (at == rows.size()) return false;
  auto row = rows[at];
  rows.erase(rows.begin() + static_cast<long>(at));
  size_t to = 0;
  while (to < rows.size() && rows[to]->isTop) ++to;
  rows.insert(rows.begin() + static_cast<long>(to), row);
  return true;
}

// The same moves in a bare array of shared rows.
void BM_BareRowArrayMoves(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<TLConversationModelPtr> rows = w.list->conversationListDataSource;
  int64_t moved = 0;
  for (auto _ : state) {
    for (int i = 0; i < kConversations; ++i) {
      if (HJ_TIMED(BareRowArrayMove(rows, i))) ++moved;
    }
    benchmark::DoNotOptimize(rows.data());
  }
  if (rows.size() != w.list->conversationListDataSource.size() ||
      moved != static_cast<int64_t>(state.iterations()) * kConversations)
    state.SkipWithError("rows were lost in the moves");
  state.SetItemsProcessed(state.iterations() * kConversations);
}
BENCHMARK(BM_BareRowArrayMoves)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
