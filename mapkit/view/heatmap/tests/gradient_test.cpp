// The heat-map gradient: validation and its messages, sections and the
// colour map every tile is coloured with.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/view/heatmap/ZMKHeatMap.h"
#include "platform/foundation/log.h"

namespace {

using namespace _zenmo_framework;
using plat::ui::Color;
using nlohmann::json;

// Checks how a heat-map gradient accepts colours and start points, cuts the range from 0 to 1 into
// sections and fills the 1000-entry colour map from them. A test builds a gradient with init or
// initWithColors, which gives null for rejected input, and then reads generateColorIntervals or
// generateColorMap. Rejections also show as log lines, which the fixture collects in lines for
// exact comparison, so a test with several cases has to clear them before each one. The capture
// refers to the fixture object and is taken off again in TearDown.
class HeatMapGradientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override { plat::foundation::SetLogCaptureForTesting(nullptr); }
  std::vector<std::string> lines;
};

const Color kGradBlue = Color::RGBA(0, 0, 200 / 255.0, 1);
const Color kGradGreen = Color::RGBA(0, 225 / 255.0, 0, 1);
const Color kGradRed = Color::RGBA(1, 0, 0, 1);

void ExpectColorEntry(const ZMColorMapEntry& e, double r, double g, double b, double a, const std::string& what) {
  EXPECT_NEAR(e[0], r, 1e-5) << what << " red";
  EXPECT_NEAR(e[1], g, 1e-5) << what << " green";
  EXPECT_NEAR(e[2], b, 1e-5) << what << " blue";
  EXPECT_NEAR(e[3], a, 1e-5) << what << " alpha";
}

TEST_F(HeatMapGradientTest, DefaultColourMapEntries) {
  auto g = ZMKGradient::init();
  ASSERT_NE(g, nullptr);
  ZMColorMap map;
  g->generateColorMap(1.0, map);
  ASSERT_EQ(map.size(), 1000u);
  // The default start points 0.08, 0.4 and 1 fall on entries 80, 400 and 1000. Entry 40 is
  // therefore half way from clear to blue, with blue and alpha both halved, and entry 999 is 599
  // steps of 600 from green to red, just short of pure red.
  struct Row {
    int entry;
    double r, g, b, a;
  } rows[] = {
      {0, 0, 0, 0, 0},
      {40, 0, 0, 200 / 255.0 * 0.5, 0.5},
      {80, 0, 0, 200 / 255.0, 1},
      {400, 0, 225 / 255.0, 0, 1},
      {999, 599 / 600.0, 225 / 255.0 / 600, 0, 1},
  };
  for (const Row& row : rows) ExpectColorEntry(map[row.entry], row.r, row.g, row.b, row.a, std::to_string(row.entry));
  // The figures the colour map is known by, to three places.
  EXPECT_NEAR(map[40][2], 0.392, 1e-3);
  EXPECT_NEAR(map[400][1], 0.882, 1e-3);
  EXPECT_NEAR(map[999][0], 0.998, 1e-3);
  EXPECT_NEAR(map[999][1], 0.0015, 1e-4);

  ZMColorMap faint;
  g->generateColorMap(0.6, faint);
  // The opacity scales alpha alone. The colour parts must match exactly, while alpha goes through
  // one more multiplication and gets a tolerance.
  for (int i = 0; i < 1000; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(faint[i][c], map[i][c]) << i;
    ASSERT_NEAR(faint[i][3], map[i][3] * 0.6, 1e-6) << i;
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(HeatMapGradientTest, ValidationRulesAndMessages) {
  const std::vector<Color> two{kGradBlue, kGradRed};
  struct Row {
    const char* name;
    std::optional<std::vector<Color>> colors;
    json starts;
    const char* message;  // null when valid
  } rows[] = {
      {"default texts", std::vector<Color>{kGradBlue, kGradGreen, kGradRed}, json{"0.08f", "0.4f", "1f"}, nullptr},
      {"numbers", two, json{0.2, 0.7}, nullptr},
      {"single colour", std::vector<Color>{kGradRed}, json{0.5}, nullptr},
      {"leading text number", two, json{"x", " 0.5abc"}, nullptr},
      {"no colours", std::nullopt, json{0.5}, "colors and startPoints should not be null"},
      {"no start points", two, json(nullptr), "colors and startPoints should not be null"},
      {"start points not an array", two, json(0.5), "colors and startPoints should not be null"},
      {"lengths", two, json{0.5}, "colors and startPoints should be same length"},
      {"empty", std::vector<Color>{}, json::array(), "No colors have been defined"},
      {"equal", two, json{0.2, 0.2}, "startPoints should be in increasing order"},
      {"decreasing", two, json{0.7, 0.2}, "startPoints should be in increasing order"},
      {"negative first", two, json{-0.5, 0.5}, "startPoints should be in [0,1]"},
      {"above 1", two, json{0.5, 1.5}, "startPoints should be in [0,1]"},
      {"NaN", two, json{0.2, std::nan("")}, "startPoints should be in [0,1]"},
      // Range before order, point by point.
      {"order then range", std::vector<Color>{kGradBlue, kGradGreen, kGradRed}, json{0.5, 0.4, 2}, "startPoints should be in increasing order"},
  };
  for (const Row& row : rows) {
    lines.clear();
    auto g = ZMKGradient::initWithColors(row.colors, row.starts);
    EXPECT_EQ(g != nullptr, row.message == nullptr) << row.name;
    if (row.message) {
      // Comparing the whole list shows that checking stops at the first failure: 0.5, 0.4, 2
      // reports the order of its second point and does not get to the range of its third.
      EXPECT_EQ(lines, std::vector<std::string>{row.message}) << row.name;
    } else {
      EXPECT_TRUE(lines.empty()) << row.name;
      // The stored arrays pass the same rules again.
      EXPECT_TRUE(g->checkInputValid()) << row.name;
    }
  }
}

TEST_F(HeatMapGradientTest, StartPointValues) {
  // Reading skips leading space and stops where the number ends; text without a number, the word
  // nan and null all give 0. Range is not looked at here, so -0.5 and 3 come back as they are.
  struct Row {
    json value;
    double want;
  } rows[] = {{"0.08f", 0.08}, {"1f", 1}, {"x", 0}, {"", 0}, {" -0.5", -0.5}, {0.4, 0.4}, {3, 3},
              {"nan", 0},    {json(nullptr), 0}};
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(ZMKGradient::DoubleValue(row.value), row.want) << row.value.dump();
}

TEST_F(HeatMapGradientTest, Sections) {
  struct Want {
    int key;
    Color from, to;
    int length;  // -1: not checked
  };
  auto check = [](const std::shared_ptr<ZMKGradient>& g, const std::vector<Want>& want, const char* name) {
    ASSERT_NE(g, nullptr) << name;
    const auto sections = g->generateColorIntervals();
    // With equal sizes and every wanted key found below, no unexpected section can go unnoticed.
    ASSERT_EQ(sections.size(), want.size()) << name;
    for (const Want& w : want) {
      auto it = sections.find(w.key);
      ASSERT_NE(it, sections.end()) << name << " " << w.key;
      EXPECT_EQ(it->second->color1, w.from) << name << " " << w.key;
      EXPECT_EQ(it->second->color2, w.to) << name << " " << w.key;
      if (w.length >= 0) {
        EXPECT_EQ(it->second->duration, w.length) << name << " " << w.key;
      }
    }
  };
  // A key is the start point times 1000 and a length the distance to the next one: 0.08 gives key
  // 80, and 0.4 - 0.08 gives 320.
  check(ZMKGradient::init(), {{0, Color::Clear(), kGradBlue, 80}, {80, kGradBlue, kGradGreen, 320}, {400, kGradGreen, kGradRed, 600}},
        "default");
  // The closing section's length is (1 - 0.9) x 1000 truncated; it is
  // constant, so every entry from 900 on holds the second colour.
  auto two = ZMKGradient::initWithColors(std::vector<Color>{kGradBlue, kGradRed}, json{0.5, 0.9});
  // In doubles 1 - 0.9 is slightly less than 0.1, so truncation gives 99 and not 100; the -1
  // leaves that length out of the comparison.
  check(two, {{0, Color::Clear(), kGradBlue, 500}, {500, kGradBlue, kGradRed, 400}, {900, kGradRed, kGradRed, -1}},
        "0.5, 0.9");
  ZMColorMap map;
  two->generateColorMap(1.0, map);
  for (int i = 900; i < 1000; ++i) ExpectColorEntry(map[i], 1, 0, 0, 1, std::to_string(i));
  ExpectColorEntry(map[250], 0, 0, 100 / 255.0, 0.5, "250");
  // A first start point of 0 replaces the opening section.
  check(ZMKGradient::initWithColors(std::vector<Color>{kGradBlue, kGradRed}, json{0, 1}), {{0, kGradBlue, kGradRed, 1000}}, "0, 1");
}

TEST_F(HeatMapGradientTest, ZeroLengthClosingSectionHoldsItsColour) {
  auto g = ZMKGradient::initWithColors(std::vector<Color>{kGradRed, kGradBlue}, json{0.5, 0.9995});
  ASSERT_NE(g, nullptr);
  const auto sections = g->generateColorIntervals();
  // 0.9995 x 1000 is cut to key 999, and the remaining 0.0005 x 1000 = 0.5 is cut to a length of
  // 0.
  ASSERT_TRUE(sections.count(999));
  EXPECT_EQ(sections.at(999)->duration, 0);
  ZMColorMap map;
  g->generateColorMap(1.0, map);
  // A position divided by a section length of 0 would give NaN or infinity, so every component of
  // every entry is examined.
  for (int i = 0; i < 1000; ++i) {
    for (float c : map[i]) ASSERT_TRUE(std::isfinite(c)) << i;
  }
  ExpectColorEntry(map[999], kGradBlue.r, kGradBlue.g, kGradBlue.b, 1, "999");
  ExpectColorEntry(map[500], 1, 0, 0, 1, "500");
}

TEST_F(HeatMapGradientTest, InvalidGradientTurnsDefaultWhenMapped) {
  auto g = ZMKGradient::initWithColors(std::vector<Color>{kGradBlue, kGradRed}, json{0.5, 0.9});
  ASSERT_NE(g, nullptr);
  // Assigning the member bypasses the check in initWithColors, so generateColorMap has to validate
  // again before it uses the arrays.
  g->mStartPoints = json{0.9, 0.5};
  ZMColorMap map;
  g->generateColorMap(1.0, map);
  EXPECT_EQ(lines, std::vector<std::string>{"startPoints should be in increasing order"});
  // The fallback replaces the gradient's own arrays, not just the map being filled, so later calls
  // work on the defaults too.
  EXPECT_EQ(g->mColors, (std::vector<Color>{kGradBlue, kGradGreen, kGradRed}));
  EXPECT_EQ(g->mStartPoints, (json{"0.08f", "0.4f", "1f"}));
  ZMColorMap want;
  ZMKGradient::init()->generateColorMap(1.0, want);
  EXPECT_EQ(map, want);
}

}  // namespace
