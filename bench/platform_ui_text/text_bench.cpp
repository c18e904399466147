// Measuring 10,000 mixed Chinese and Latin message texts at a 160-point
// width (the chat list's bubble width on a 320-point screen), beside a bare
// Pango layout of the same texts, so the cost of the UI layer shows.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "platform/graphics/text.h"
#include "platform/ui/text.h"

namespace {

constexpr int kTexts = 10000;

std::vector<std::string> Texts() {
  static const char* const kHan[] = {"今", "天", "下", "午", "三", "点", "在", "的", "咖", "啡", "馆", "见", "面",
                                     "记", "得", "带", "上", "和", "签", "好", "合", "同", "我", "们", "明",
                                     "白", "了", "谢", "谢", "你", "，", "。"};
  static const char* const kWords[] = {"Main", "Street", "report", "meeting", "OK", "thanks", "the", "quarterly",
                                       "2024", "http://example.com", "see", "you", "soon", "a", "draft"};
  std::vector<std::string> out;
  out.reserve(kTexts);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < kTexts; ++i) {
    std::string t;
    const int pieces = 2 + next() % 14;
    for (int p = 0; p < pieces; ++p) {
      if (next() % 3) {
        const int n = 1 + next() % 8;
        for (int k = 0; k < n; ++k) t += kHan[next() % (sizeof kHan / sizeof *kHan)];
      } else {
        t += ' ';
        t += kWords[next() % (sizeof kWords / sizeof *kWords)];
        t += ' ';
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// What the chat list does per message: options 35, 16 points, 160 wide.
void BM_BoundingRect10k(benchmark::State& state) {
  const auto texts = Texts();
  plat::ui::TextAttributes attributes{.font = plat::ui::Font::SystemFont(16)};
  double total = 0;
  for (auto _ : state) {
    for (const std::string& t : texts)
      total += HJ_TIMED(plat::ui::BoundingRectWithSize(t, {160, 8000}, 35, attributes)).height();
    benchmark::DoNotOptimize(total);
  }
  if (!(total > 0)) state.SkipWithError("the texts measured no height");
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_BoundingRect10k)->Unit(benchmark::kMillisecond);

// The engine alone: one Pango layout per text, wrapped at 160 points.
void BM_BarePango10k(benchmark::State& state) {
  const auto texts = Texts();
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(context, 72);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, plat::graphics::SystemFontFamily().c_str());
  pango_font_description_set_absolute_size(d, 16 * PANGO_SCALE);
  double total = 0;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      PangoLayout* layout = pango_layout_new(context);
      pango_layout_set_font_description(layout, d);
      pango_layout_set_width(layout, 160 * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(layout, t.data(), static_cast<int>(t.size()));
      // Nothing is measured until the layout fills it in.
      PangoRectangle logical{};
      HJ_TIMED(pango_layout_get_extents(layout, nullptr, &logical));
      total += logical.height;
      g_object_unref(layout);
    }
    benchmark::DoNotOptimize(total);
  }
  if (!(total > 0)) state.SkipWithError("the texts measured no height");
  state.SetItemsProcessed(state.iterations() * kTexts);
  pango_font_description_free(d);
  g_object_unref(context);
  g_object_unref(map);
}
BENCHMARK(BM_BarePango10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
