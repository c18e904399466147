// Screenfuls of 12 text cells (Chinese and Latin, 10-300 characters, a third
// with a link or a number) set on reused cells, and set then drawn, beside
// bare measuring of the same texts at 16 pt within 160 pt and detection
// alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/painted_image.h"
#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/text_message_cell.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

namespace {

// 120 is a multiple of 12, so moving on by a screenful gives ten different screenfuls before the
// texts repeat.
constexpr int kTexts = 120, kScreen = 12;

std::vector<std::string> Texts() {
  static const char* latin[] = {"hello", "message", "the", "map", "today", "we", "meet", "at", "station", "ok"};
  static const char* chinese[] = {"你好", "消息", "今天", "我们", "在", "车站", "见面", "好的", "地图", "社区"};
  std::vector<std::string> out;
  uint32_t seed = 7;
  // A linear congruential step that relies on unsigned 32-bit wraparound. The comma expression
  // first updates seed, then yields its bits 16 to 30, a value from 0 to 32767. The fixed seed
  // gives the same texts in every run, so results can be compared.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < kTexts; ++i) {
    const size_t length = 10 + next() % 291;  // characters, roughly
    std::string text;
    size_t chars = 0;
    if (i % 3 == 0) {
      // Of the 40 texts that come here, i = 0, 6, 12 and so on take the number and i = 3, 9, 15
      // and so on the link, 20 of each. The count of 14 lies between the two prefixes' 13 and 15
      // characters.
      text = i % 2 ? "看 www.a.cn/x " : "电话 13800138000 ";
      chars = 14;
    }
    while (chars < length) {
      if (next() % 2) {
        text += chinese[next() % 10];
        // Counts characters, not UTF-8 bytes; a one-character entry also counts as 2. The last
        // word added may carry the text a little past length.
        chars += 2;
      } else {
        const char* w = latin[next() % 10];
        text += w;
        text += ' ';
        chars += std::char_traits<char>::length(w) + 1;
      }
    }
    out.push_back(text);
  }
  return out;
}

// The window, reused cells and ready models that the benches below share. models and texts are
// filled together, so one index means the same message in both, and the bare benches work on the
// very texts the cells show.
struct Fixture {
  Fixture() {
    kittest::InstallKitResources(false);
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
    window->MakeKeyAndVisible();
    for (const auto& text : Texts()) {
      auto m = std::make_shared<TLMessage>();
      m->conversationType = 1;
      // Read before the push, so the size is this model's own index: even ones get direction 2,
      // odd ones direction 1.
      m->messageDirection = models.size() % 2 ? 1 : 2;
      m->senderUserId = "u1";
      m->sentStatus = 30;
      m->content = TLTextMessage::messageWithContent(text);
      models.push_back(TLMessageModel::modelWithMessage(m));
      texts.push_back(text);
    }
    for (int i = 0; i < kScreen; ++i) {
      cells.push_back(TLMessageBaseCell::Create<TLTextMessageCell>(plat::ui::Rect(0, 0, 320, 200)));
      window->AddSubview(cells.back());
    }
    // Fonts and pictures load once, before timing.
    for (size_t i = 0; i < models.size(); ++i) cells[i % kScreen]->setDataModel(models[i]);
    // Drains what the sets above left queued, so that it does not run inside the first timed
    // screenful.
    plat::dispatch::RunUntilIdle();
  }
  std::shared_ptr<plat::ui::Window> window;
  std::vector<TLMessageModelPtr> models;
  std::vector<std::string> texts;
  std::vector<std::shared_ptr<TLTextMessageCell>> cells;
};

// Built on the first call and kept, since the benchmark library may call a bench several times
// while it settles the iteration count. The cells therefore still hold the models of the run
// before.
Fixture& F() {
  static Fixture f;
  return f;
}

// The idle run belongs to the measured call, so work that setting a cell puts off is counted with
// it. first may be any size, as the index wraps at kTexts.
void SetScreen(Fixture& f, size_t first) {
  for (int i = 0; i < kScreen; ++i) f.cells[i]->setDataModel(f.models[(first + i) % kTexts]);
  plat::dispatch::RunUntilIdle();
}

// Whether the screenful from first is on the cells: its last cell holds its
// model (an earlier screenful left another there nine times in ten).
bool ScreenfulShown(Fixture& f, size_t first) {
  // With first = 0 the last cell must hold model 11, with first = 12 model 23, and with first =
  // 108 model 119.
  return f.cells.back()->model() == f.models[(first + kScreen - 1) % kTexts];
}

void BM_ScreenfulSet(benchmark::State& state) {
  auto& f = F();
  size_t first = 0;
  int64_t set = 0;
  for (auto _ : state) {
    HJ_TIMED(SetScreen(f, first));
    set += ScreenfulShown(f, first) ? 1 : 0;
    first += kScreen;
  }
  if (set != static_cast<int64_t>(state.iterations())) state.SkipWithError("the cells were not set");
  state.SetItemsProcessed(state.iterations());  // screenfuls
}
BENCHMARK(BM_ScreenfulSet)->Unit(benchmark::kMillisecond);

void BM_ScreenfulSetAndDraw(benchmark::State& state) {
  auto& f = F();
  size_t first = 0;
  int64_t set = 0, drawn = 0;
  std::shared_ptr<plat::ui::Image> last;
  for (auto _ : state) {
    HJ_TIMED(SetScreen(f, first));
    set += ScreenfulShown(f, first) ? 1 : 0;
    first += kScreen;
    // One context takes all twelve cells of the screenful. It is made anew in each iteration,
    // outside the timed calls.
    plat::ui::ScopedImageContext context({320, 200}, false, 2);
    for (auto& cell : f.cells) HJ_TIMED(cell->RenderInContext(*context.context()));
    const auto image = context.image();
    drawn += image != nullptr ? 1 : 0;
    benchmark::DoNotOptimize(image);
    // Keeps the image past its context, so the pixels can be looked at once, after the loop.
    last = image;
  }
  // The context starts transparent: the cells drew over it.
  if (set != static_cast<int64_t>(state.iterations()) || drawn != static_cast<int64_t>(state.iterations()) ||
      !last || !bench_ui::PaintedOver(last->bitmap(), {0, 0, 0, 0}))
    state.SkipWithError("the cells were not set and drawn");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScreenfulSetAndDraw)->Unit(benchmark::kMillisecond);

void BM_BareMeasure(benchmark::State& state) {
  auto& f = F();
  size_t first = 0;
  double height = 0;
  for (auto _ : state) {
    for (int i = 0; i < kScreen; ++i) {
      // The width of 160 makes the text wrap, while 8000 leaves ample height for texts of about
      // 300 characters.
      const auto r = HJ_TIMED(plat::ui::BoundingRectWithSize(f.texts[(first + i) % kTexts], {160, 8000}, 35,
                                                             {.font = plat::ui::Font::SystemFont(16)}));
      benchmark::DoNotOptimize(r);
      height = r.height();
    }
    first += kScreen;
  }
  if (height <= 0) state.SkipWithError("the texts measured no height");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareMeasure)->Unit(benchmark::kMillisecond);

void BM_DetectionAlone(benchmark::State& state) {
  auto& f = F();
  // Made once before the loop, so building the detector is not part of the figure.
  auto detector = TLDataDetector::dataDetectorWithTypes(TLTextCheckingTypeLink | TLTextCheckingTypePhoneNumber);
  size_t first = 0;
  size_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kScreen; ++i) {
      const auto matches = HJ_TIMED(detector->MatchesInString(f.texts[(first + i) % kTexts]));
      found += matches.size();
      benchmark::DoNotOptimize(matches);
    }
    first += kScreen;
  }
  // Each screenful starts at a multiple of 12 and so holds four texts with a link or a number,
  // such as 0, 3, 6 and 9; one iteration is enough to find some.
  if (found == 0) state.SkipWithError("no link or number was found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectionAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
