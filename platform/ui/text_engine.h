// Internal: the Pango context each thread measures and draws with.
#pragma once

#include <pango/pangocairo.h>

#include "platform/ui/font.h"

namespace plat::ui::detail {

// This thread's context: unhinted outlines, fractional positions, 72 dpi so
// that a Pango unit is 1/PANGO_SCALE point.
PangoContext* ThreadPangoContext();
// A new description of the font (the caller frees it).
PangoFontDescription* Describe(const Font& font);

struct FontMetrics {
  double ascent = 0, descent = 0, leading = 0, capHeight = 0, xHeight = 0;
};
FontMetrics MetricsOf(const Font& font);

}  // namespace plat::ui::detail
