// Long downloaded style lists: a custom style index of many ids per feature
// and the JSON style tables of a pack, on seeded generated files compared
// with the lists the generator wrote. Some pass 8,192 entries.
#include <gtest/gtest.h>

#include <algorithm>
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

// Truncation matters: the tests write the same names under dir round after round, and a shorter
// list must leave no tail of a longer one. The stream closes on return, so the whole file is on
// disk before Load reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class StyleLongListTest : public ::testing::Test {
 protected:
  // The trailing slash is part of dir, because the tests append file names to it directly and also
  // pass it to Load as the index folder.
  void SetUp() override { dir = testsupport::FreshDir("style_long_lists") + "/"; }
  std::string dir;
};

TEST_F(StyleLongListTest, CustomIndexKeepsEveryListedIdOnceAndRulesReachThemAll) {
  const struct {
    unsigned seed;
    int perFeature;  // ids listed per feature at most
  } rows[] = {{1, 0}, {2, 1}, {3, 300}, {4, 20000}};
  // The rows go from empty lists, through lists of at most one id, up to lists of at most 20,000.
  // Each row reseeds its own generator, so a failing seed can be rerun alone with the same data.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    std::mt19937 r(row.seed);
    json index = json::object();
    // The sets model what the loader should keep: one record per distinct id in each feature. The
    // union of them also holds ids listed only outside the geometry range, so the lookups below
    // cover expected misses as well as hits.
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
      // An empty list is still written under its feature's name, because the index is read only up
      // to the first feature it lacks.
      index[CustomStyle::FeatureName(f)] = ids;
    }
    WriteFile(dir + "CustomIndex", index.dump());
    // Every geometry feature filled with its own colour.
    json rules = json::array();
    // The blue byte is f + 1, so each feature gets a different, nonzero colour: f = 9 gives
    // "#00000a". The eight bytes of the buffer hold exactly the hash sign, six digits and the
    // terminator.
    for (int f = kCustomLand; f <= kCustomSubway; ++f) {
      char colour[8];
      std::snprintf(colour, sizeof colour, "#0000%02x", f + 1);
      rules.push_back({{"featureType", CustomStyle::FeatureName(f)},
                       {"elementType", "geometry.fill"},
                       {"stylers", {{"color", colour}}}});
    }
    WriteFile(dir + "custom.json", rules.dump());

    // A new style for each row, so the sizes checked below come from this load alone.
    CustomStyle style;
    ASSERT_EQ(style.Load(CVString(dir.c_str()), CVString((dir + "custom.json").c_str())), 1);
    for (int f = 0; f < kCustomFeatureCount; ++f)
      EXPECT_EQ(style.MapSize(f), static_cast<int>(listed[static_cast<size_t>(f)].size())) << f;
    // A geometry lookup finds the first geometry feature listing the id.
    for (uint32_t id : any) {
      int want = -1;
      // The scan goes upward and stops at the first hit. An id listed by features 2 and 5 is
      // expected from 2, whatever the order of the rules.
      for (int f = kCustomLand; f <= kCustomSubway && want < 0; ++f)
        if (listed[static_cast<size_t>(f)].count(id)) want = f;
      int feature = -1;
      const tagCustomStyle* g = style.FindGeometry(id, &feature, true);
      // The id came from a feature outside the geometry range, so no geometry record may be
      // returned for it.
      if (want < 0) {
        EXPECT_EQ(g, nullptr) << id;
        continue;
      }
      ASSERT_NE(g, nullptr) << id;
      EXPECT_EQ(feature, want) << id;
      EXPECT_EQ(g->m_ID, id);
      EXPECT_EQ(g->m_fillFlag, 1);
      // Rules were pushed in feature order from kCustomLand on, so this offset finds the rule of
      // the expected feature. The text goes through ParseColor, which keeps the test independent
      // of how a colour is packed.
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
  // The last two entries reduce to "text" and "x". The model changes no colour or flag for them,
  // though it still marks the record as custom.
  const char* const elements[] = {"geometry", "geometry.fill", "geometry.stroke", "all", "labels.text", "x"};
  for (unsigned seed : {21u, 22u, 23u}) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    // Seed 23 gives every tested feature 9,000 ids, past the 8,192 mark; the other seeds give at
    // most 49.
    const int perFeature = seed == 23 ? 9000 : static_cast<int>(r() % 50);
    // The index is read up to the first feature it lacks: the others listed
    // empty.
    json index = json::object();
    for (int f = 0; f < kCustomFeatureCount; ++f) index[CustomStyle::FeatureName(f)] = json::array();
    for (int f : features) {
      json ids = json::array();
      // Each feature has its own block of 100,000 ids and k stays below 9,000, so no id is in two
      // features. Feature 10 ends at 1,008,999. A lookup can then be answered only by the feature
      // under test.
      for (int k = 0; k < perFeature; ++k) ids.push_back(f * 100000 + k);
      index[CustomStyle::FeatureName(f)] = ids;
    }
    WriteFile(dir + "CustomIndex", index.dump());
    // One model record per feature is enough: a rule applies to a feature's whole list, so all its
    // records must end alike.
    tagCustomStyle want[kCustomFeatureCount];
    json rules = json::array();
    // Off rules are held back here and applied after every colour rule, which gives the two passes
    // in file order.
    std::vector<std::pair<int, std::string>> offs;
    // Applies one rule to the model, given the last part of its element name. Later calls
    // overwrite earlier ones, so call order decides the result.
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
      // Keeps what follows the last dot: "geometry.fill" has its dot at index 8 and gives "fill",
      // while "geometry" has none and is kept whole.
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
    // Turning an element off leaves colour 0 with its flag set. If rule 1 turns fill off and rule
    // 2 colours it #102030, the fill still ends as 0, because the off pass runs last.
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
        // ASSERT ends the test at the first wrong record; seed 23 alone checks 72,000 of them.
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
    // Seeds 11 and 12 give at most 2,999 rounds and seed 13 gives 30,000.
    const int n = seed == 13 ? 30000 : static_cast<int>(r() % 3000);
    json points = json::array(), lines = json::array(), images = json::array(), surfaces = json::array();
    std::map<int, std::string> imageNames;  // the last record of an id wins
    for (int i = 0; i < n; ++i) {
      // Point ids are drawn from 1,000 values and repeat freely, so srcID carries the position i
      // and shows that no record was merged or moved.
      points.push_back({{"id", static_cast<int>(r() % 1000)}, {"srcID", i}, {"width", i % 300}, {"height", 4}});
      // Each of the other tables draws its own coin, so their lengths differ and their ids have
      // gaps. Position in the table and id are then different numbers, and both get checked.
      if (r() % 2) lines.push_back({{"id", i}, {"weight", static_cast<int>(r() % 9)}});
      if (r() % 2) {
        const int id = static_cast<int>(r() % 500);
        const std::string src = "/i" + std::to_string(i);
        images.push_back({{"id", id}, {"src", src}});
        // The name is expected without its leading slash: "/i120" is stored as "i120", four
        // characters long.
        imageNames[id] = src.substr(1);
      }
      if (r() % 2) surfaces.push_back({{"id", i}, {"cover", 1}, {"img", "s" + std::to_string(i)}});
    }
    peer_mapdata::PackDesc d;
    d.entries = peer_mapdata::StyleTables(points, lines, images, surfaces);
    const std::string path = dir + "tables.rs";
    WriteFile(path, peer_mapdata::WritePack(d));

    StyleSet set;
    // The pack has to be open before LoadTables, which is given no source of its own.
    ASSERT_EQ(set.pack.Open(CVString(path.c_str())), CResPack::kOpened);
    ASSERT_TRUE(set.LoadTables());
    // The size is asserted before the loop, since the loop indexes both lists by the same i.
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
    // Repeated image ids fold into one entry, so this count is that of distinct ids, at most 500,
    // and not the length of the image list.
    ASSERT_EQ(set.imageMap.size(), imageNames.size());
    for (const auto& [id, name] : imageNames) {
      ASSERT_TRUE(set.imageMap.count(id)) << id;
      EXPECT_EQ(set.imageMap[id]->strName.GetLength(), static_cast<int>(name.size())) << id;
    }
  }
}

// The tables as they were filled before their sizes were drawn: sized for
// the list's length (never shrunk), each id looked up, then set. Kept here
// to hold the loader to every result it gave.
struct OldIndex {
  _zenmo_vi::CVMapPtrToPtr maps[kCustomFeatureCount];
  void Load(const json& index) {
    // Every map is emptied first, so features that a shorter index no longer reaches end up empty
    // and keep nothing from the previous load.
    for (auto& m : maps) m.RemoveAll();
    for (int f = 0; f < kCustomFeatureCount; ++f) {
      auto it = index.find(CustomStyle::FeatureName(f));
      // This is a break and not a continue: the first feature that is absent or no array ends the
      // read, even if later features are present.
      if (it == index.end() || !it->is_array()) break;
      const uint32_t n = static_cast<uint32_t>(it->size());
      // A second list of 12 after one of 25 calls no Rehash, so what the map went through earlier
      // can affect its walk order.
      if (n > 0 && n > maps[f].GetHashTableSize()) maps[f].Rehash(n);
      for (const json& id : *it) {
        if (!id.is_number()) continue;
        const double v = id.get<double>();
        // Both bounds are negated comparisons, so a NaN would be refused too. Accepted values run
        // from the lowest signed to the highest unsigned 32-bit number.
        if (!(v >= -2147483648.0) || !(v <= 4294967295.0)) continue;
        // The step through int64_t is needed for negative ids, as converting a negative double
        // straight to an unsigned type is undefined. An id of -1 becomes 4294967295.
        void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(static_cast<int64_t>(v))));
        void* old = nullptr;
        // A repeat is skipped, so the first listing decides when an id enters the map.
        if (maps[f].Lookup(key, old)) continue;
        maps[f].SetAt(key, key);
      }
    }
  }
  bool Holds(int f, uint32_t id) const {
    void* v = nullptr;
    return maps[f].Lookup(reinterpret_cast<void*>(static_cast<uintptr_t>(id)), v);
  }
};

// Seeded indexes of plain ids, ids that share one bucket of the size their
// list's length gives, repeats, text and numbers out of range, loaded twice
// into one style (the second index shorter or longer): every lookup, and the
// land record whose colour shows, are those of the tables before.
TEST_F(StyleLongListTest, DrawnTableSizesGiveEveryResultOfTheOldTables) {
  const unsigned kDrawnSeeds = 250;
  int cases = 0, lookups = 0;
  for (unsigned seed = 1; seed <= kDrawnSeeds; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    CustomStyle style;
    OldIndex old;
    // Both style and old outlive this loop, so the second round is a reload over filled tables.
    // Counting in the loop header keeps the total right when the body continues early.
    for (int load = 0; load < 2; ++load, ++cases) {
      // Seeds 125 and 250 use lists of up to 3,000, other multiples of 9 up to 200, and the rest
      // up to 30.
      const int most = seed % 125 == 0 ? 3000 : (seed % 9 == 0 ? 200 : 30);
      json index = json::object();
      std::vector<uint32_t> probes;
      // Every fifth seed writes only the leading features, which exercises the stop at the first
      // missing one.
      const int features = seed % 5 == 0 ? static_cast<int>(r() % kCustomFeatureCount) : kCustomFeatureCount;
      for (int f = 0; f < features; ++f) {
        json ids = json::array();
        const int n = static_cast<int>(r() % (most + 1));
        const uint32_t width = static_cast<uint32_t>(std::max(n, 17));
        // Ids built from this share (id >> 4) % width. With width 17, bucket 3 and a factor of 2,
        // the value is 37, giving ids 592 to 607, and 37 % 17 is 3 again.
        const uint32_t bucket = r() % width;
        for (int k = 0; k < n; ++k) {
          const unsigned kind = r() % 20;
          uint32_t id = 0;
          if (kind < 8) {
            id = r() % 5000;  // plain, with repeats across features
          } else if (kind < 16) {
            // One bucket of a table of the list's length.
            id = (((r() % 4096) * width + bucket) << 4 | (r() % 16)) & 0xFFFFFFFFu;
          } else if (kind == 16 && !ids.empty()) {
            // Copies any earlier entry, a text or out-of-range one included. With nothing listed
            // yet the condition fails and a random id is drawn instead, which avoids a remainder
            // by zero.
            ids.push_back(ids[r() % ids.size()]);  // listed twice
            continue;
          } else if (kind == 17) {
            ids.push_back("12");
            continue;
          } else if (kind == 18) {
            ids.push_back(r() % 2 ? -3e9 : 5e9);  // no 32-bit id
            continue;
          } else {
            id = r();
          }
          ids.push_back(id);
          probes.push_back(id);
        }
        index[CustomStyle::FeatureName(f)] = ids;
      }
      // Mostly unlisted ids, to check misses. They also guarantee 40 lookups per seed over the two
      // loads, the floor that the last check has to exceed.
      for (int k = 0; k < 20; ++k) probes.push_back(r() % 5000);
      WriteFile(dir + "CustomIndex", index.dump());
      json rules = json::array();
      for (int f = 0; f < kCustomFeatureCount; ++f) {
        // About half the features get no rule, so listed records that no rule touched are looked
        // up as well.
        if (r() % 2) continue;
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(r() & 0xFFFFFF));
        rules.push_back({{"featureType", CustomStyle::FeatureName(f)},
                         {"elementType", r() % 2 ? "geometry.fill" : "labels.text.stroke"},
                         {"stylers", {{"color", colour}}}});
      }
      WriteFile(dir + "custom.json", rules.dump());

      ASSERT_EQ(style.Load(CVString(dir.c_str()), CVString((dir + "custom.json").c_str())), 1);
      old.Load(index);
      for (int f = 0; f < kCustomFeatureCount; ++f) ASSERT_EQ(style.MapSize(f), old.maps[f].GetCount()) << f;
      for (uint32_t id : probes) {
        ++lookups;
        int want = -1;
        for (int f = kCustomLand; f <= kCustomSubway && want < 0; ++f)
          if (old.Holds(f, id)) want = f;
        int feature = -1;
        const tagCustomStyle* g = style.FindGeometry(id, &feature, true);
        // The feature is compared even when no record comes back: a listed id must name its
        // feature, and an unlisted one must leave -1.
        EXPECT_EQ(feature, want) << id;
        if (g) {
          EXPECT_EQ(g->m_ID, id);
        }
        int wantLabel = -1;
        // The label range starts at kCustomSubway, where the geometry range ends, so that feature
        // counts in both searches.
        for (int f = kCustomSubway; f <= kCustomPoiLabel && wantLabel < 0; ++f)
          if (old.Holds(f, id)) wantLabel = f;
        const tagCustomStyle* l = style.FindLabel(id, true);
        if (l && wantLabel >= 0) {
          EXPECT_EQ(l->m_ID, id);
        }
        if (wantLabel < 0) {
          EXPECT_TRUE(l == nullptr || l->m_ID == 0) << id;  // none, or the poilabel record
        }
      }
      // The land colour is read from the record that led the old land walk.
      _zenmo_vi::POSITION pos = old.maps[kCustomLand].GetStartPosition();
      // With no land ids there is no record to lead the walk, so no colour may be reported.
      if (pos == nullptr) {
        EXPECT_EQ(style.LandRecord(), nullptr);
        EXPECT_FALSE(style.GetLandColor(nullptr, true));
        continue;
      }
      void* key = nullptr;
      void* value = nullptr;
      // Only the first step of the walk is taken, as its record alone decides the land colour. The
      // key is the id itself widened to a pointer, so casting it back gives the id.
      old.maps[kCustomLand].GetNextAssoc(pos, key, value);
      ASSERT_NE(style.LandRecord(), nullptr);
      EXPECT_EQ(static_cast<uint64_t>(style.LandRecord()->m_ID), reinterpret_cast<uintptr_t>(key));
      int feature = -1;
      const tagCustomStyle* first = style.FindGeometry(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)), &feature, true);
      uint64_t colour = 1;
      // The land colour must be available exactly when a lookup of the leading id returns a
      // record. Land is the first feature searched, so that lookup meets the same map.
      EXPECT_EQ(style.GetLandColor(&colour, true), first != nullptr);
      if (first) {
        EXPECT_EQ(colour, first->m_fillColor);
      }
    }
  }
  // Shows that no round was dropped: 250 seeds with two loads each make 500.
  EXPECT_EQ(cases, static_cast<int>(2 * kDrawnSeeds));
  EXPECT_GT(lookups, static_cast<int>(40 * kDrawnSeeds));
}

}  // namespace style_long_lists_tests
