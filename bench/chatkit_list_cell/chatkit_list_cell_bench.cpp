// 500 conversation rows of mixed kinds (private, customer service, group,
// collections of each) filled into a screenful of reused rows and laid out,
// names from the information cache's memory; beside the same look-ups with
// the same texts set on plain labels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/list/conversation_cell.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

namespace {

// Each of the 10 reused rows is filled 50 times in a pass over the 500 models.
constexpr int kRows = 500, kScreen = 10;

struct Fixture {
  Fixture() {
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 375, 667));
    window->MakeKeyAndVisible();
    auto& cache = TLUserInfoCacheManager::sharedManager();
    for (int i = 0; i < 50; ++i) {
      const std::string u = "u" + std::to_string(i), g = "g" + std::to_string(i);
      cache.updateUserInfo(std::make_shared<TLUserInfo>(u, "用户 " + u, std::nullopt), u);
      cache.updateGroupInfo(TLGroup::initWithGroupId(g, "群 " + g, std::nullopt), g);
      // A user also gets a member name in the group of the same number, kept under the pair of
      // ids. Row 50, a group row, looks up such a pair: u0 in g0.
      cache.updateUserInfo(std::make_shared<TLUserInfo>(u, "成员 " + u, std::nullopt), u, g);
    }
    // Waits for the cache's database queue, so that work the updates left there does not run
    // beside the timed loops.
    cache.dbQueue()->Sync([] {});
    const uint32_t types[] = {1, 5, 3};
    for (int i = 0; i < kRows; ++i) {
      auto m = std::make_shared<TLConversationModel>();
      // Rows 6, 13, 20 and so on get kind 2. As 7 and 3 share no factor, each of the three
      // conversation types occurs in both kinds.
      m->conversationModelType = i % 7 == 6 ? 2 : 1;
      m->conversationType = types[i % 3];
      m->targetId = (m->conversationType == 3 ? "g" : "u") + std::to_string(i % 50);
      m->senderUserId = "u" + std::to_string((i * 7) % 50);
      m->lastestMessage = TLTextMessage::messageWithContent("今天下午三点在车站见面 message " + std::to_string(i));
      m->lastestMessageId = i + 1;
      m->sentTime = 1700000000000LL + i * 60000LL;
      // Every fifth row carries its own index as the count: row 495 has 495 unread, row 0 has
      // none.
      m->unreadMessageCount = i % 5 ? 0 : i;
      if (i % 11 == 0) m->draft = "草稿 " + std::to_string(i);
      models.push_back(m);
    }
    for (int i = 0; i < kScreen; ++i) {
      auto cell = TLConversationCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "row");
      cell->SetFrame(plat::ui::Rect(0, 66.0 * i, 375, 66));
      // No table view holds these cells, so the frames of the cell and its content view are set by
      // hand.
      cell->contentView()->SetFrame(plat::ui::Rect(0, 0, 375, 66));
      cell->setIsShowNotificationNumber(true);
      window->AddSubview(cell);
      cells.push_back(cell);
      for (int j = 0; j < 3; ++j) {
        auto label = plat::ui::View::Make<plat::ui::Label>();
        // Labels go into one flat list, three to a row, so label j of screen row i has index 3 * i
        // + j. FillPlainLabelsOfRow relies on this order.
        label->SetFrame(plat::ui::Rect(67, 66.0 * i + 11 + 20 * j, 194, 20));
        window->AddSubview(label);
        labels.push_back(label);
      }
    }
  }
  std::shared_ptr<plat::ui::Window> window;
  std::vector<TLConversationModelPtr> models;
  std::vector<TLConversationCellPtr> cells;
  std::vector<std::shared_ptr<plat::ui::Label>> labels;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_ListCellFill(benchmark::State& state) {
  auto& f = Shared();
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) HJ_TIMED(f.cells[i % kScreen]->setDataModel(f.models[i]));
  }
  // Row 499 is the last one put on cell 9, so that cell must hold its model and show a title.
  if (f.cells[(kRows - 1) % kScreen]->model() != f.models[kRows - 1] ||
      f.cells[(kRows - 1) % kScreen]->conversationTitle()->text().empty()) {
    state.SkipWithError("the cells were not filled");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListCellFill)->Unit(benchmark::kMillisecond);

// Row i's look-ups and texts on its three plain labels.
void FillPlainLabelsOfRow(Fixture& f, TLUserInfoCacheManager& cache, int i) {
  const auto& m = f.models[i];
  std::string title;
  std::string content = TLKitUtility::formatMessage(m->lastestMessage);
  if (m->conversationType == 3) {
    if (auto g = cache.getGroupInfo(m->targetId)) title = g->groupName.value_or("");
    // Group rows alone put the sender's name before the text. A look-up that finds nothing leaves
    // the text without a name, while a missing title stays empty and fails the check after the
    // loop if the row is in the last screenful.
    if (auto u = cache.getUserInfo(m->senderUserId, m->targetId)) content = u->name() + ":" + content;
  } else if (auto u = cache.getUserInfo(m->targetId)) {
    title = u->name();
  }
  // Row 27 is on screen row 7 and takes labels 21 to 23.
  auto* labels = &f.labels[(i % kScreen) * 3];
  labels[0]->SetText(title);
  // hasDraft is asked first, since just rows 0, 11, 22 and so on were given a draft to read.
  labels[1]->SetText(m->hasDraft() ? *m->draft : content);
  // sentTime is in milliseconds and is cut down to whole seconds here.
  labels[2]->SetText(TLKitUtility::ConvertMessageTime(m->sentTime / 1000));
}

void BM_PlainLabelsSameLookups(benchmark::State& state) {
  auto& f = Shared();
  auto& cache = TLUserInfoCacheManager::sharedManager();
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) HJ_TIMED(FillPlainLabelsOfRow(f, cache, i));
  }
  // The last screenful's labels: a title, a content and a time each.
  bool filled = true;
  // After a pass the labels hold rows 490 to 499, so one empty text means a look-up or a format
  // gave nothing.
  for (const auto& label : f.labels) filled = filled && !label->text().empty();
  if (!filled) state.SkipWithError("the labels were not filled");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLabelsSameLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
