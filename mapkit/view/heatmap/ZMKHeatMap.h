// The public heat-map model: weighted points, the heat map (radius,
// opacity, gradient, points), the colour gradient and its sections, and the
// colour map of 1000 entries every heat-map tile is coloured with.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/location/coordinate.h"
#include "platform/ui/color.h"

namespace _zenmo_framework {

using plat::location::CLLocationCoordinate2D;

// One entry of a colour map: red, green, blue and alpha (alpha already
// multiplied by the opacity).
using ZMColorMapEntry = std::array<float, 4>;
using ZMColorMap = std::vector<ZMColorMapEntry>;
constexpr int kZMColorMapSize = 1000;

class ZMKHeatMapNode {
 public:
  // Degrees at the public interface; inside the tile service the latitude
  // slot holds the map y and the longitude slot the map x.
  CLLocationCoordinate2D pt{0, 0};
  double intensity = 1.0;
};
using ZMKHeatMapNodePtr = std::shared_ptr<ZMKHeatMapNode>;
using ZMKHeatMapNodeArray = std::vector<ZMKHeatMapNodePtr>;

class ZMColorInterval {
 public:
  std::optional<plat::ui::Color> color1;
  std::optional<plat::ui::Color> color2;
  int duration = 0;
};
using ZMColorIntervalPtr = std::shared_ptr<ZMColorInterval>;

class ZMKGradient : public std::enable_shared_from_this<ZMKGradient> {
 public:
  using Colors = std::vector<plat::ui::Color>;

  // The default gradient (blue, green, red at "0.08f", "0.4f", "1f").
  static std::shared_ptr<ZMKGradient> init();
  // Stores both (a null start point array or absent colours count as nil)
  // and validates them; null when invalid.
  static std::shared_ptr<ZMKGradient> initWithColors(const std::optional<Colors>& colors,
                                                    const nlohmann::json& startPoints);
  // Validates the arrays given (the size changes nothing): this gradient
  // when valid, else null after logging the first failed rule.
  std::shared_ptr<ZMKGradient> initWithColors(const std::optional<Colors>& colors, const nlohmann::json& startPoints,
                                              int colorMapSize);
  // The same rules on the stored arrays.
  bool checkInputValid();
  // Sections by start in thousandths.
  std::map<int, ZMColorIntervalPtr> generateColorIntervals();
  // Fills result with 1000 entries; an invalid gradient first turns into
  // the default one.
  void generateColorMap(double opacity, ZMColorMap& result);
  static void interpolateColorWithColor1(const plat::ui::Color& color1, const plat::ui::Color& color2, float ratio,
                                         float opacity, ZMColorMapEntry& resultColor);

  // A start point's value as a number or a text read by its leading number
  // ("0.08f" is 0.08, "x" is 0); anything else is 0.
  static double DoubleValue(const nlohmann::json& value);

  std::optional<Colors> mColors;
  nlohmann::json mStartPoints;  // null for nil, else an array

 private:
  static bool Validate(const std::optional<Colors>& colors, const nlohmann::json& startPoints);
  void ResetToDefault();
};
using ZMKGradientPtr = std::shared_ptr<ZMKGradient>;

class ZMKHeatMap {
 public:
  ZMKHeatMap();
  int mRadius = 12;
  ZMKGradientPtr mGradient;
  double mOpacity = 0.6;
  // Null for nil; the map view removes rejected nodes from this array.
  std::shared_ptr<ZMKHeatMapNodeArray> mData;
};
using ZMKHeatMapPtr = std::shared_ptr<ZMKHeatMap>;

}  // namespace _zenmo_framework
