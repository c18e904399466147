// Typing 300 characters through the chat input bar (each key asked, grown
// and reported) beside bare measuring of the same growing texts, and making
// the emoji board (two pages of buttons from "Emoji.plist") beside making as
// many plain buttons in a scroll view.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/ui/input/emoji_board.h"
#include "messaging/ui/input/input_bar.h"
#include "platform/foundation/bundle.h"
#include "platform/plist/plist.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace {

constexpr int kKeys = 300;

// 300 characters, Chinese and Latin, one key each.
std::vector<std::string> Keys() {
  // 7 and 12 share no factor, so the step of 7 visits all twelve pieces before repeating: indexes
  // 0, 7, 2, 9 and so on. 300 keys use each piece 25 times.
  static const char* const kPieces[] = {"今", "天", "下", "午", "a", "b", " ", "会", "议", "x", "，", "好"};
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(kPieces[(i * 7) % 12]);
  return keys;
}

// Overrides nothing, so the bar reports to a delegate that has only the base class's behaviour.
class Quiet : public TLChatSessionInputBarControlDelegate {};

void BM_TypeThroughBar(benchmark::State& state) {
  auto window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
  window->MakeKeyAndVisible();
  auto bar = TLChatSessionInputBarControl::initWithFrame(plat::ui::Rect(0, 518, 320, 50), window, 0, 0);
  // Held here for the whole run, so the delegate outlives the typing whatever kind of reference
  // the bar keeps.
  auto delegate = std::make_shared<Quiet>();
  bar->delegate = delegate;
  window->AddSubview(bar);
  // Typing goes through the shared keyboard, which needs the bar's text view as its target.
  bar->inputTextView->BecomeFirstResponder();
  const auto keys = Keys();
  auto& keyboard = plat::ui::Keyboard::Shared();
  for (auto _ : state) {
    // Each iteration starts from an empty bar; otherwise the text would grow by 300 characters a
    // round and later rounds would cost more.
    bar->inputTextView->SetText("");
    for (const auto& k : keys) HJ_TIMED(keyboard.Type(k));
    benchmark::DoNotOptimize(bar->frame());
  }
  if (bar->inputTextView->text().empty()) state.SkipWithError("the typed keys did not reach the bar");
  state.SetItemsProcessed(state.iterations() * kKeys);
  // The keyboard is shared by the process, so focus and state are given back before another
  // benchmark runs.
  bar->inputTextView->ResignFirstResponder();
  plat::ui::Keyboard::Shared().Reset();
}
BENCHMARK(BM_TypeThroughBar)->Unit(benchmark::kMillisecond);

// What growing needs at the least: each growing text measured once.
void BM_BareMeasureGrowing(benchmark::State& state) {
  const auto keys = Keys();
  const plat::ui::TextAttributes attributes{.font = plat::ui::Font::SystemFont(16)};
  double total = 0;
  for (auto _ : state) {
    std::string text;
    // Reset each round, so the check after the loop speaks for the last round alone.
    total = 0;
    for (const auto& k : keys) {
      text += k;
      total += HJ_TIMED(plat::ui::BoundingRectWithSize(text, {200, 70}, 35, attributes)).height();
    }
    benchmark::DoNotOptimize(total);
  }
  if (total <= 0) state.SkipWithError("the texts measured no height");
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_BareMeasureGrowing)->Unit(benchmark::kMillisecond);

// Writes 45 distinct entries, "😀0" to "😀44", over the bundle's "Emoji.plist". It has to run before
// a board is made, since the board takes its buttons from that file.
void WriteEmoji() {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 45; ++i) list.push_back(std::string("😀") + std::to_string(i));
  plat::plist::WriteFile(plat::foundation::MainBundle::ResourcePath() + "/Emoji.plist", list,
                         plat::plist::Format::kXml);
}

void BM_EmojiBoard(benchmark::State& state) {
  WriteEmoji();
  size_t buttons = 0;
  for (auto _ : state) {
    auto board = HJ_TIMED(TLEmojiBoardView::initWithFrame(plat::ui::Rect(0, 355, 320, 213)));
    // A board that could not be made counts as 0 buttons and ends in the error below.
    buttons = board ? board->emojiButtons().size() + board->deleteButtons().size() : 0;
    benchmark::DoNotOptimize(board.get());
  }
  if (buttons == 0) state.SkipWithError("the emoji board has no buttons");
  state.counters["buttons"] = static_cast<double>(buttons);
}
BENCHMARK(BM_EmojiBoard)->Unit(benchmark::kMicrosecond);

// As many titled buttons (40 emoji and 2 delete keys) in a scroll view.
std::shared_ptr<plat::ui::ScrollView> MakeBareButtonArea() {
  auto area = plat::ui::ScrollView::Create(plat::ui::Rect(0, 0, 320, 175));
  for (int i = 0; i < 42; ++i) {
    // Seven to a row and three rows, after which the places repeat: button 20 sits at (270, 111),
    // and button 21 is back at (18, 17) on top of button 0. The overlap does not matter, as only
    // the making is compared.
    auto b = plat::ui::Button::Create(plat::ui::ButtonType::kCustom,
                                      plat::ui::Rect((i % 7) * 42.0 + 18, (i / 7 % 3) * 47.0 + 17, 30, 30));
    b->SetTitle(std::string("😀") + std::to_string(i), plat::ui::kStateNormal);
    b->SetFont(plat::ui::Font::SystemFont(30));
    area->AddSubview(b);
  }
  return area;
}

void BM_BareButtons(benchmark::State& state) {
  size_t made = 0;
  for (auto _ : state) {
    auto area = HJ_TIMED(MakeBareButtonArea());
    made = area ? area->subviews().size() : 0;
    benchmark::DoNotOptimize(area.get());
  }
  // A lower bound, so subviews the scroll view might hold besides the 42 buttons do not fail the
  // run.
  if (made < 42) state.SkipWithError("the buttons were not all added");
}
BENCHMARK(BM_BareButtons)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
