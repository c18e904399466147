// Scrolling a 1,000-item list of text cells screen by screen on a 320 x 568
// screen (a collection view with delegate heights, each screen laid out and
// drawn), beside bare measuring and drawing of the same texts, so the cost
// of the list machinery shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/painted_image.h"
#include "bench/support/timed.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/text.h"

namespace {

using namespace plat::ui;

// Runs one fixed set of generated texts through the same measuring function and onto a white
// bitmap, once by way of a collection view and once by direct calls. In the first, List gives the
// view its item count, sizes and cells, and TextCell insets its label to match the size List gave.
// Both loops draw screen after screen into one bitmap, and its last contents are checked
// afterwards, so a run that drew nothing ends as an error, not as a fast time.
constexpr int kItems = 1000;
constexpr double kWidth = 320, kHeight = 568, kPad = 10;

std::vector<std::string> Texts() {
  static const char* const kWords[] = {"今天", "下午", "三点", "咖啡馆", "见面", "记得", "带上", "合同", "Main", "Street",
                                       "report", "meeting", "OK", "thanks", "quarterly", "2024", "see", "you", "soon"};
  std::vector<std::string> out;
  uint32_t seed = 2024;
  // The seed is fixed and the arithmetic wraps modulo 2^32, so each call of Texts() returns the
  // same list and both benchmarks get equal texts. One call of next() more or less changes the
  // texts after it.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < kItems; ++i) {
    std::string t;
    const int n = 2 + next() % 24;
    for (int k = 0; k < n; ++k) t += std::string(kWords[next() % (sizeof kWords / sizeof *kWords)]) + " ";
    out.push_back(t);
  }
  return out;
}

const TextAttributes& Attributes() {
  // The font must stay set: TextCell and the bare benchmark dereference it without a check.
  static const TextAttributes a{.font = Font::SystemFont(16)};
  return a;
}

double MeasuredHeight(const std::string& t) {
  // Texts wrap at 320 - 2 * 10 = 300 points. The 20 points added to the height are taken off again
  // by the cell's inset and by the bare draw.
  return BoundingRectWithSize(t, {kWidth - 2 * kPad, 8000}, 35, Attributes()).height() + 2 * kPad;
}

class TextCell : public CollectionViewCell {
 public:
  TextCell() {
    label = Label::Create();
    label->SetFont(*Attributes().font);
    label->SetNumberOfLines(0);
    label->SetLineBreakMode(LineBreakMode::kWordWrap);
    contentView()->AddSubview(label);
  }
  void LayoutSubviews() override { label->SetFrame(bounds().Inset(kPad, kPad)); }
  LabelPtr label;
};

class List : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  long NumberOfItems(CollectionView&, long) override { return kItems; }
  CollectionViewCellPtr CellForItem(CollectionView& v, const IndexPath& p) override {
    // The unchecked cast holds only while "text" is registered with a factory that makes TextCell.
    // A dequeued cell may have shown another item, so its text is set on each request.
    auto cell = std::static_pointer_cast<TextCell>(v.DequeueReusableCell("text", p));
    cell->label->SetText(texts[p.row]);
    return cell;
  }
  std::optional<Size> SizeForItem(CollectionView&, const IndexPath& p) override {
    return Size{kWidth, MeasuredHeight(texts[p.row])};
  }
  std::vector<std::string> texts = Texts();
};

void BM_ScrollTextList1000(benchmark::State& state) {
  auto list = std::make_shared<List>();
  auto layout = std::make_shared<CollectionViewFlowLayout>();
  layout->minimumLineSpacing = 0;
  auto view = CollectionView::Create(Rect(0, 0, kWidth, kHeight), layout);
  view->RegisterCell("text", [] { return View::Make<TextCell>(); });
  view->SetDataSource(list);
  view->SetCollectionDelegate(list);
  auto bitmap = Bitmap::ForPoints({kWidth, kHeight}, 2);
  size_t screens = 0;
  for (auto _ : state) {
    view->ReloadData();
    view->SetContentOffset({0, 0});
    view->LayoutIfNeeded();
    // The layout above comes first because max needs the content height. For a height of 1500, max
    // is 932 and y runs 0, 568, 1136, giving offsets 0, 568 and 932: the last screen ends flush
    // with the content.
    for (double y = 0;; y += kHeight) {
      const double max = view->contentSize().height - kHeight;
      view->SetContentOffset({0, std::min(y, max)});
      bitmap->Clear(Color::WhiteColor());
      GraphicsContext ctx(*bitmap);
      HJ_TIMED(view->RenderInContext(ctx));
      ++screens;
      if (y >= max) break;
    }
  }
  // The last screen's texts drawn over the white.
  if (screens < 2 * state.iterations() || view->contentSize().height <= kHeight ||
      !bench_ui::PaintedOver(bitmap->ToImage(), {255, 255, 255, 255})) {
    state.SkipWithError("the list did not scroll through its items");
  }
  state.counters["screens"] = benchmark::Counter(static_cast<double>(screens), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ScrollTextList1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same texts measured and drawn straight into the same bitmap, one
// screen at a time, without views.
void BM_BareMeasureAndDraw1000(benchmark::State& state) {
  const auto texts = Texts();
  auto bitmap = Bitmap::ForPoints({kWidth, kHeight}, 2);
  const Font font = *Attributes().font;
  double y = 0;
  for (auto _ : state) {
    double screen_top = 0;
    y = 0;
    bitmap->Clear(Color::WhiteColor());
    auto ctx = std::make_unique<GraphicsContext>(*bitmap);
    for (const std::string& t : texts) {
      const double h = HJ_TIMED(MeasuredHeight(t));
      // A text that would cross the bottom edge starts a new screen whole. With screen_top 0, y
      // 540 and h 40, 580 exceeds 568, so screen_top becomes 540 and the text is drawn at the top.
      if (y + h - screen_top > kHeight) {
        screen_top = y;
        // The old context is gone before the bitmap is cleared, so two are never open on it at
        // once.
        ctx.reset();
        bitmap->Clear(Color::WhiteColor());
        ctx = std::make_unique<GraphicsContext>(*bitmap);
      }
      HJ_TIMED(DrawTextInRect(*ctx, t, Rect(kPad, y - screen_top + kPad, kWidth - 2 * kPad, h - 2 * kPad), font,
                              Color::Black()));
      y += h;
    }
    benchmark::DoNotOptimize(y);
  }
  if (!(y > kHeight)) state.SkipWithError("the texts measured no height");
  // The last screen's texts drawn over the white.
  if (!bench_ui::PaintedOver(bitmap->ToImage(), {255, 255, 255, 255})) state.SkipWithError("no text was drawn");
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_BareMeasureAndDraw1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
