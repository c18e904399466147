/*
 * Turns a font value into Pango descriptions and measures its metrics. Each thread lays text out
 * with its own Pango context, while the measured metrics are shared by all threads behind a mutex.
 * MetricsOf measures a weight at a large size, stores the result per point of size, and multiplies
 * by the requested size; the metric getters of Font all go through it. Sizes that are not positive
 * are replaced before a Font is built, so the functions here work with usable sizes.
 */
#include "platform/ui/font.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/gl/sanitizer_suppressions.h"
#include "platform/graphics/text.h"
#include "platform/ui/text_engine.h"

namespace plat::ui {
namespace detail {
namespace {

struct ThreadEngine {
  PangoFontMap* map = nullptr;
  PangoContext* context = nullptr;
  ThreadEngine() {
    map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting would snap outlines and advances to whole pixels at each size; with both kinds off,
    // metrics measured at one size hold for the others.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 72);
    // Keeps fractional glyph positions, so advances are not rounded to whole units.
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_language(context, pango_language_from_string("zh-cn"));
  }
  ~ThreadEngine() {
    g_object_unref(context);
    g_object_unref(map);
  }
};

}  // namespace

// The context belongs to the calling thread and lives until that thread ends: callers must not
// unref it or hand it to another thread.
PangoContext* ThreadPangoContext() {
  thread_local ThreadEngine engine;
  return engine.context;
}

// The caller owns the description and frees it with pango_font_description_free.
PangoFontDescription* Describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  const std::string& family = graphics::SystemFontFamily();
  pango_font_description_set_family(d, family.empty() ? "sans-serif" : family.c_str());
  pango_font_description_set_weight(d, font.bold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in Pango units and independent of the resolution: 17 points become 17 *
  // 1024 = 17408.
  pango_font_description_set_absolute_size(d, font.pointSize() * PANGO_SCALE);
  return d;
}

FontMetrics MetricsOf(const Font& font) {
  // Metrics scale with the size: measure once per weight at 1000 points.
  static std::mutex mu;
  static std::map<bool, FontMetrics> unit;
  FontMetrics m;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = unit.find(font.bold());
    if (it != unit.end()) m = it->second;
  }
  // A zero ascent means the weight is not in the map yet. The lock is not held while measuring, so
  // two threads may both measure the same weight; the second store then just repeats the first.
  if (m.ascent == 0) {
    const Font big = font.WithSize(1000);
    PangoFontDescription* d = Describe(big);
    PangoFontMetrics* pm = pango_context_get_metrics(ThreadPangoContext(), d, nullptr);
    m.ascent = pango_font_metrics_get_ascent(pm) / double(PANGO_SCALE) / 1000;
    m.descent = pango_font_metrics_get_descent(pm) / double(PANGO_SCALE) / 1000;
    const double height = pango_font_metrics_get_height(pm) / double(PANGO_SCALE) / 1000;
    // Clamped at zero, since the reported height can be less than ascent plus descent.
    m.leading = std::fmax(0, height - m.ascent - m.descent);
    // Cap height: the ink top of "H" above the baseline.
    PangoLayout* layout = pango_layout_new(ThreadPangoContext());
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, "H", 1);
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, &logical);
    // Both values count down from the layout's top. A baseline at 900 points and an ink top at 200
    // give 700, stored as 0.7 per point.
    m.capHeight = (pango_layout_get_baseline(layout) - ink.y) / double(PANGO_SCALE) / 1000;
    // x-height: the ink top of "x".
    pango_layout_set_text(layout, "x", 1);
    pango_layout_get_extents(layout, &ink, &logical);
    m.xHeight = (pango_layout_get_baseline(layout) - ink.y) / double(PANGO_SCALE) / 1000;
    g_object_unref(layout);
    pango_font_metrics_unref(pm);
    pango_font_description_free(d);
    std::lock_guard<std::mutex> lock(mu);
    unit[font.bold()] = m;
  }
  const double s = font.pointSize();
  // With a stored ascent of 0.9, a 17-point font gets 15.3.
  return {m.ascent * s, m.descent * s, m.leading * s, m.capHeight * s, m.xHeight * s};
}

}  // namespace detail

Font Font::SystemFont(double pointSize) { return Font(pointSize > 0 ? pointSize : 17, false); }
Font Font::BoldSystemFont(double pointSize) { return Font(pointSize > 0 ? pointSize : 17, true); }

Font Font::PreferredFont(TextStyle style) {
  switch (style) {
    case TextStyle::kBody: return SystemFont(17);
    case TextStyle::kHeadline: return BoldSystemFont(17);
    case TextStyle::kSubheadline: return SystemFont(15);
    case TextStyle::kFootnote: return SystemFont(13);
    case TextStyle::kCaption1: return SystemFont(12);
    case TextStyle::kCaption2: return SystemFont(11);
  }
  return SystemFont(17);
}

Font Font::WithSize(double pointSize) const { return Font(pointSize > 0 ? pointSize : size_, bold_); }

std::string Font::familyName() const {
  const std::string& family = graphics::SystemFontFamily();
  return family.empty() ? "sans-serif" : family;
}

double Font::ascender() const { return detail::MetricsOf(*this).ascent; }
double Font::descender() const { return -detail::MetricsOf(*this).descent; }
double Font::leading() const { return detail::MetricsOf(*this).leading; }
double Font::capHeight() const { return detail::MetricsOf(*this).capHeight; }
double Font::xHeight() const { return detail::MetricsOf(*this).xHeight; }

// One lookup serves the whole sum. The descent is still positive here, so it is added, whereas
// descender() returns it negated.
double Font::lineHeight() const {
  const detail::FontMetrics m = detail::MetricsOf(*this);
  return m.ascent + m.descent + m.leading;
}

}  // namespace plat::ui
