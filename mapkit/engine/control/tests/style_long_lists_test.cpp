// Long downloaded style lists: a custom style index of many ids per feature
// and the JSON style tables of a pack, on seeded generated files compared
// with the lists the generator wrote. Some pass 8,192 entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/control/CustomStyle.h"
#include "mapkit/engine/control/VStyle.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/support/test_support.h"

namespace style_long_lists_tests {

using namespace _zenmo_framework;
using nlohmann::json;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class StyleLongListTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::FreshDir("style_long_lists") + "/"; }
  std::string dir;
};

TEST_F(StyleLongListTest, CustomIndexKeepsEveryListedIdOnceAndRulesReachThemAll) {
  const struct {
    unsigned seed;
    int perFeature;  // ids listed per feature at most
  } rows[] = {{1, 0}, {2, 1}, {3, 300}, {4, 20000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    std::mt19937 r(row.seed);
    json index = json::object();
    std::vector<std::set<uint32_t>> listed(kCustomFeatureCount);
    std::set<uint32_t> any;
    for (int f = 0; f < kCustomFeatureCount; ++f) {
      json ids = json::array();
      const int n = row.perFeature ? static_cast<int>(r() % (row.perFeature + 1)) : 0;
      for (int k = 0; k < n; ++k) {
        if (r() % 50 == 0) {
          ids.push_back("7");  // not a number: names no record
          continue;
        }
        const uint32_t id = static_cast<uint32_t>(r() % (4 * row.perFeature + 1));  // repeats: one record
        ids.push_back(id);
        listed[static_cast<size_t>(f)].insert(id);
        any.insert(id);
      }
      index[CustomStyle::FeatureName(f)] = ids;
    }
    WriteFile(dir + "CustomIndex", index.dump());
    // Every geometry feature filled with its own colour.
    json rules = json::array();
    for (int f = kCustomLand; f <= kCustomSubway; ++f) {
      char colour[8];
      std::snprintf(colour, sizeof colour, "#0000%02x", f + 1);
      rules.push_back({{"featureType", CustomStyle::FeatureName(f)},
                       {"elementType", "geometry.fill"},
                       {"stylers", {{"color", colour}}}});
    }
    WriteFile(dir + "custom.json", rules.dump());

    CustomStyle style;
    ASSERT_EQ(style.Load(CVString(dir.c_str()), CVString((dir + "custom.json").c_str())), 1);
    for (int f = 0; f < kCustomFeatureCount; ++f)
      EXPECT_EQ(style.MapSize(f), static_cast<int>(listed[static_cast<size_t>(f)].size())) << f;
    // A geometry lookup finds the first geometry feature listing the id.
    for (uint32_t id : any) {
      int want = -1;
      for (int f = kCustomLand; f <= kCustomSubway && want < 0; ++f)
        if (listed[static_cast<size_t>(f)].count(id)) want = f;
      int feature = -1;
      const tagCustomStyle* g = style.FindGeometry(id, &feature, true);
      if (want < 0) {
        EXPECT_EQ(g, nullptr) << id;
        continue;
      }
      ASSERT_NE(g, nullptr) << id;
      EXPECT_EQ(feature, want) << id;
      EXPECT_EQ(g->m_ID, id);
      EXPECT_EQ(g->m_fillFlag, 1);
      const std::string colour = rules[static_cast<size_t>(want - kCustomLand)]["stylers"]["color"];
      EXPECT_EQ(g->m_fillColor, CustomStyle::ParseColor(colour.c_str()));
    }
  }
}

// Many rules over long lists: every record of a feature ends as the rules
// of that feature leave one record, colour rules first, then the ones that
// turn it off, each pass in file order.
TEST_F(StyleLongListTest, ManyRulesReachEveryRecordOfTheirFeatureInOrder) {
  // Geometry features without label twins, so a rule reaches its own map.
  const int features[] = {0, 1, 2, 3, 4, 5, 9, 10};
  const char* const elements[] = {"geometry", "geometry.fill", "geometry.stroke", "all", "labels.text", "x"};
  for (unsigned seed : {21u, 22u, 23u}) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    const int perFeature = seed == 23 ? 9000 : static_cast<int>(r() % 50);
    // The index is read up to the first feature it lacks: the others listed
    // empty.
    json index = json::object();
    for (int f = 0; f < kCustomFeatureCount; ++f) index[CustomStyle::FeatureName(f)] = json::array();
    for (int f : features) {
      json ids = json::array();
      for (int k = 0; k < perFeature; ++k) ids.push_back(f * 100000 + k);
      index[CustomStyle::FeatureName(f)] = ids;
    }
    WriteFile(dir + "CustomIndex", index.dump());
    tagCustomStyle want[kCustomFeatureCount];
    json rules = json::array();
    std::vector<std::pair<int, std::string>> offs;
    const auto set = [&](int f, const std::string& element, uint64_t colour) {
      tagCustomStyle& w = want[f];
      w.m_custom = 1;
      if (element == "all" || element == "geometry" || element == "labels") {
        w.m_fillColor = w.m_borderColor = colour;
        w.m_fillFlag = w.m_borderFlag = 1;
      } else if (element == "stroke") {
        w.m_borderColor = colour;
        w.m_borderFlag = 1;
      } else if (element == "fill") {
        w.m_fillColor = colour;
        w.m_fillFlag = 1;
      }
    };
    const int count = 50 + static_cast<int>(r() % 2000);
    for (int k = 0; k < count; ++k) {
      const int f = features[r() % 8];
      const std::string full = elements[r() % 6];
      const std::string element = full.substr(full.rfind('.') == std::string::npos ? 0 : full.rfind('.') + 1);
      if (r() % 5 == 0) {
        rules.push_back({{"featureType", CustomStyle::FeatureName(f)},
                         {"elementType", full},
                         {"stylers", {{"visibility", "off"}}}});
        offs.emplace_back(f, element);
        continue;
      }
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(r() & 0xFFFFFF));
      rules.push_back(
          {{"featureType", CustomStyle::FeatureName(f)}, {"elementType", full}, {"stylers", {{"color", colour}}}});
      set(f, element, CustomStyle::ParseColor(colour));
    }
    for (const auto& off : offs) set(off.first, off.second, 0);
    WriteFile(dir + "custom.json", rules.dump());

    CustomStyle style;
    ASSERT_EQ(style.Load(CVString(dir.c_str()), CVString((dir + "custom.json").c_str())), 1);
    for (int f : features) {
      ASSERT_EQ(style.MapSize(f), perFeature);
      for (int k = 0; k < perFeature; ++k) {
        int feature = -1;
        const tagCustomStyle* g = style.FindGeometry(static_cast<uint32_t>(f * 100000 + k), &feature, true);
        const tagCustomStyle& w = want[f];
        if (w.m_custom == 0) {
          // A record no rule reached does not decide its id.
          EXPECT_TRUE(g == nullptr || g->m_custom == 0) << f << " " << k;
          continue;
        }
        ASSERT_NE(g, nullptr) << f << " " << k;
        ASSERT_EQ(feature, f);
        ASSERT_EQ(g->m_fillColor, w.m_fillColor) << f << " " << k;
        ASSERT_EQ(g->m_borderColor, w.m_borderColor) << f << " " << k;
        ASSERT_EQ(g->m_fillFlag, w.m_fillFlag) << f << " " << k;
        ASSERT_EQ(g->m_borderFlag, w.m_borderFlag) << f << " " << k;
      }
    }
  }
}

TEST_F(StyleLongListTest, PackTablesKeepEveryRecordInOrder) {
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    const int n = seed == 13 ? 30000 : static_cast<int>(r() % 3000);
    json points = json::array(), lines = json::array(), images = json::array(), surfaces = json::array();
    std::map<int, std::string> imageNames;  // the last record of an id wins
    for (int i = 0; i < n; ++i) {
      points.push_back({{"id", static_cast<int>(r() % 1000)}, {"srcID", i}, {"width", i % 300}, {"height", 4}});
      if (r() % 2) lines.push_back({{"id", i}, {"weight", static_cast<int>(r() % 9)}});
      if (r() % 2) {
        const int id = static_cast<int>(r() % 500);
        const std::string src = "/i" + std::to_string(i);
        images.push_back({{"id", id}, {"src", src}});
        imageNames[id] = src.substr(1);
      }
      if (r() % 2) surfaces.push_back({{"id", i}, {"cover", 1}, {"img", "s" + std::to_string(i)}});
    }
    peer_mapdata::PackDesc d;
    d.entries = peer_mapdata::StyleTables(points, lines, images, surfaces);
    const std::string path = dir + "tables.rs";
    WriteFile(path, peer_mapdata::WritePack(d));

    StyleSet set;
    ASSERT_EQ(set.pack.Open(CVString(path.c_str())), CResPack::kOpened);
    ASSERT_TRUE(set.LoadTables());
    ASSERT_EQ(set.points.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(set.points[i].id, points[i]["id"].get<int>());
      EXPECT_EQ(set.points[i].srcID, points[i]["srcID"].get<int>());
      EXPECT_EQ(set.points[i].width, points[i]["width"].get<int>());
    }
    ASSERT_EQ(set.lineTable.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(set.lineTable[i].id, lines[i]["id"].get<int>());
      EXPECT_EQ(set.lineTable[i].weight, lines[i]["weight"].get<int>());
    }
    ASSERT_EQ(set.surfaceTable.size(), surfaces.size());
    for (size_t i = 0; i < surfaces.size(); ++i) EXPECT_EQ(set.surfaceTable[i].id, surfaces[i]["id"].get<int>());
    ASSERT_EQ(set.imageMap.size(), imageNames.size());
    for (const auto& [id, name] : imageNames) {
      ASSERT_TRUE(set.imageMap.count(id)) << id;
      EXPECT_EQ(set.imageMap[id]->strName.GetLength(), static_cast<int>(name.size())) << id;
    }
  }
}

}  // namespace style_long_lists_tests
