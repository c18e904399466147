/*
 * Checks a colour gradient and expands it into the colour map that heat-map values are looked up
 * in. The stored colours and start points pass one set of rules, are cut into sections keyed by
 * their start in thousandths, and each of the 1000 entries is then blended from the section it
 * falls in. The arrays are public and may change after creation, so generateColorMap checks them
 * again and falls back to the default gradient when they fail. Start points stay as JSON and go
 * through DoubleValue wherever they are read.
 */
#include "mapkit/view/heatmap/ZMKHeatMap.h"

#include <cmath>

#include "platform/foundation/json.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

using plat::ui::Color;

namespace {

// Blue, green and red.
ZMKGradient::Colors DefaultGradientColors() {
  return {Color::RGBA(0, 0, 200 / 255.0, 1), Color::RGBA(0, 225 / 255.0, 0, 1), Color::RGBA(1, 0, 0, 1)};
}
nlohmann::json DefaultGradientStartPoints() { return nlohmann::json::array({"0.08f", "0.4f", "1f"}); }

}  // namespace

double ZMKGradient::DoubleValue(const nlohmann::json& value) {
  // Booleans are handled before the general number reader, so true is 1 and false is 0; what that
  // reader cannot read becomes 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return plat::foundation::JsonNumberValue(value).value_or(0.0);
}

std::shared_ptr<ZMKGradient> ZMKGradient::init() {
  auto g = std::make_shared<ZMKGradient>();
  g->ResetToDefault();
  return g->checkInputValid() ? g : nullptr;
}

std::shared_ptr<ZMKGradient> ZMKGradient::initWithColors(const std::optional<Colors>& colors,
                                                         const nlohmann::json& startPoints) {
  auto g = std::make_shared<ZMKGradient>();
  g->mColors = colors;
  g->mStartPoints = startPoints;
  return g->initWithColors(colors, startPoints, kZMColorMapSize);
}

std::shared_ptr<ZMKGradient> ZMKGradient::initWithColors(const std::optional<Colors>& colors,
                                                         const nlohmann::json& startPoints, int) {
  // The arrays passed in are validated but not stored; the static overload fills the members
  // before it calls this. shared_from_this needs a gradient already owned by a shared_ptr.
  return Validate(colors, startPoints) ? shared_from_this() : nullptr;
}

bool ZMKGradient::checkInputValid() { return Validate(mColors, mStartPoints); }

bool ZMKGradient::Validate(const std::optional<Colors>& colors, const nlohmann::json& startPoints) {
  auto fail = [](const char* message) {
    plat::foundation::Log(message);
    return false;
  };
  if (!colors || !startPoints.is_array()) return fail("colors and startPoints should not be null");
  if (colors->size() != startPoints.size()) return fail("colors and startPoints should be same length");
  if (colors->empty()) return fail("No colors have been defined");
  double previous = 0;
  for (size_t i = 0; i < startPoints.size(); ++i) {
    const double s = DoubleValue(startPoints[i]);
    // Written so that NaN fails.
    if (!(s >= 0 && s <= 1)) return fail("startPoints should be in [0,1]");
    // The first start may be 0, but equal neighbours fail: 0.4 followed by 0.4 is rejected.
    if (i > 0 && !(s > previous)) return fail("startPoints should be in increasing order");
    previous = s;
  }
  return true;
}

void ZMKGradient::ResetToDefault() {
  mColors = DefaultGradientColors();
  mStartPoints = DefaultGradientStartPoints();
}

// Only the shape is checked here; range and order must already hold, which generateColorMap
// ensures through checkInputValid. The default starts 0.08, 0.4 and 1 give sections at 0 (length
// 80), 80 (length 320) and 400 (length 600).
std::map<int, ZMColorIntervalPtr> ZMKGradient::generateColorIntervals() {
  std::map<int, ZMColorIntervalPtr> sections;
  if (!mColors || !mStartPoints.is_array() || mColors->empty() || mColors->size() != mStartPoints.size()) {
    return sections;
  }
  const Colors& c = *mColors;
  const size_t n = c.size();
  std::vector<double> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = DoubleValue(mStartPoints[i]);
  auto put = [&](int key, const Color& from, const Color& to, int length) {
    auto interval = std::make_shared<ZMColorInterval>();
    interval->color1 = from;
    interval->color2 = to;
    interval->duration = length;
    // A later section with the same key replaces the earlier one. With a first start of 0, the
    // lead-in from transparent has length 0 and gives way to the section that begins at the first
    // colour.
    sections[key] = interval;
  };
  put(0, Color::RGBA(0, 0, 0, 0), c[0], static_cast<int>(s[0] * 1000));
  for (size_t k = 1; k < n; ++k) {
    put(static_cast<int>(s[k - 1] * 1000), c[k - 1], c[k], static_cast<int>((s[k] - s[k - 1]) * 1000));
  }
  // The cast truncates, so within [0, 1] only a last start of exactly 1 skips the closing section,
  // which holds the last colour to the end of the map.
  if (static_cast<int>(s[n - 1]) != 1) {
    put(static_cast<int>(s[n - 1] * 1000), c[n - 1], c[n - 1], static_cast<int>((1 - s[n - 1]) * 1000));
  }
  return sections;
}

void ZMKGradient::generateColorMap(double opacity, ZMColorMap& result) {
  // The reset overwrites the gradient's own arrays, so an invalid gradient stays changed after
  // this call.
  if (!checkInputValid()) ResetToDefault();
  result.assign(kZMColorMapSize, ZMColorMapEntry{0, 0, 0, 0});
  const std::map<int, ZMColorIntervalPtr> sections = generateColorIntervals();
  auto at = sections.find(0);
  ZMColorIntervalPtr current = at != sections.end() ? at->second : nullptr;
  int a = 0;
  for (int i = 0; i < kZMColorMapSize; ++i) {
    // Between starts the current section carries on and a keeps its first index. At i = 40 the
    // default gradient is 40 of 80 into its first section, ratio 0.5; with opacity 0.6 the alpha
    // becomes 0.5 * 0.6 = 0.3.
    if (auto found = sections.find(i); found != sections.end()) {
      current = found->second;
      a = i;
    }
    if (!current) continue;
    const Color c1 = current->color1.value_or(Color::Clear());
    const Color c2 = current->color2.value_or(Color::Clear());
    // A section shorter than one thousandth holds its end colour.
    const float ratio =
        current->duration == 0 ? 1.0f : static_cast<float>(static_cast<double>(i - a) / current->duration);
    interpolateColorWithColor1(c1, c2, ratio, static_cast<float>(opacity), result[static_cast<size_t>(i)]);
  }
}

// Opacity scales alpha alone; red, green and blue are not premultiplied. Nothing is clamped, so
// ratio and opacity must come in range.
void ZMKGradient::interpolateColorWithColor1(const Color& color1, const Color& color2, float ratio, float opacity,
                                             ZMColorMapEntry& resultColor) {
  resultColor[0] = static_cast<float>(color1.r + ratio * (color2.r - color1.r));
  resultColor[1] = static_cast<float>(color1.g + ratio * (color2.g - color1.g));
  resultColor[2] = static_cast<float>(color1.b + ratio * (color2.b - color1.b));
  resultColor[3] = static_cast<float>((color1.a + ratio * (color2.a - color1.a)) * opacity);
}

ZMKHeatMap::ZMKHeatMap() : mGradient(ZMKGradient::init()) {}

}  // namespace _zenmo_framework
