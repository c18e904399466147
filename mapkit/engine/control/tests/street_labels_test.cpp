// The street label builder on street-view objects made by hand: name lines,
// distance texts, compass texts at every boundary (angles folded into
// [0, 360), NaN without text), arrows, the shared text style left alone and
// every texture use given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/grid_draw_support.h"

namespace street_labels_tests {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

constexpr uint32_t kNameStyle = 31;
constexpr uint32_t kSecondStyle = 32;
// The two icon ids share one 32-bit style word, low half and high half, so each must fit in 16
// bits.
constexpr uint32_t kIconA = 41;
constexpr uint32_t kIconB = 42;
constexpr uint32_t kLineStyle = 51;

// Copies code unit by code unit, so comparisons see exactly what the string holds, with no
// conversion in between.
std::u16string Text(const CVString& s) {
  std::u16string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char16_t>(s.GetAt(i)));
  return out;
}

// The text of a text texture key (text, style id, font size joined by '_').
std::u16string KeyText(const CVString& key) {
  // Cuts the two suffixes from the right, so an underscore inside the text itself would survive:
  // "a_b_31_26" becomes "a_b_31", then "a_b".
  std::u16string t = Text(key);
  for (int i = 0; i < 2; ++i) t = t.substr(0, t.rfind(u'_'));
  return t;
}

// The street object keeps its coordinates as 32-bit words. The copy moves the bit pattern
// unchanged, where a cast would convert the value and a pointer cast would break the aliasing
// rules.
uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// Place and Arrow make the two kinds of street object, Build runs them through the label builder
// into obj, and the tests read obj's arrays. Texts and AllKeys reduce the key ranges to what the
// tests compare.
class StreetLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* name = style.Add<tagVectorTextStyle>(kNameStyle, kStyleText);
    name->uStyle = 18;
    auto* second = style.Add<tagVectorTextStyle>(kSecondStyle, kStyleText);
    second->uStyle = 12;
    for (uint32_t id : {10704u, 10705u, kIconA, kIconB}) {
      auto* icon = style.Add<tagStyleImage>(id, kStylePointIcon);
      icon->strName = ("icon" + std::to_string(id)).c_str();
      // The value lets a test tell which icon went into a texture: icon 41 carries 1041, which the
      // Arrows test finds in the texture's value list.
      icon->nValue = static_cast<int32_t>(id) + 1000;
      style.Image("icon" + std::to_string(id), 4, 4);
    }
    // This is the one line style in the table, so an arrow with style 99 has none to find.
    style.Line(kLineStyle);
    obj.m_pLayer = &layer;
  }

  static CZVDBStreetVector Place(const std::u16string& name, float x, float y) {
    CZVDBStreetVector v;
    v.m_nKind = 1;
    // At most 23 units are copied, whatever the length of the name. The longest name used here has
    // 20.
    for (size_t i = 0; i < name.size() && i < 23; ++i) v.m_szName[i] = name[i];
    v.m_nStyles[0] = kNameStyle;
    v.m_nStyles[1] = kSecondStyle;
    // Icon A sits in the low 16 bits and icon B in the high ones: 41 + 42 * 65536 = 2752553.
    v.m_nStyles[2] = static_cast<int32_t>(kIconA | (kIconB << 16));
    v.m_point.m_nWords[0] = FloatWord(x);
    v.m_point.m_nWords[1] = FloatWord(y);
    v.m_point.m_nWords[2] = FloatWord(0);
    for (int i = 0; i < 4; ++i) v.m_strValues[i] = ("v" + std::to_string(i)).c_str();
    v.m_nValue = 77;
    return v;
  }
  static CZVDBStreetVector Arrow(float angle, int points = 2, uint32_t lineStyle = kLineStyle) {
    CZVDBStreetVector v;
    v.m_nKind = 0;
    v.m_nStyles[1] = kSecondStyle;
    v.m_nStyles[2] = static_cast<int32_t>(kIconA | (kIconB << 16));
    v.m_fAngle = angle;
    // Coordinates are x, y pairs in hundredths: the point (500, -300) comes out of the builder as
    // (5, -3). There are three pairs, so points may not exceed 3.
    const int16_t pts[] = {100, 200, 500, -300, 900, 900};
    // Each point is two int16 values, hence four bytes a point.
    v.m_arc.ReadPoints(reinterpret_cast<const unsigned char*>(pts), static_cast<unsigned>(points * 4));
    // The arrow's line style id travels in the arc's reserved word, not in m_nStyles.
    v.m_arc.m_nReserved = static_cast<int32_t>(lineStyle);
    v.m_strValues[0] = "arrow-id";
    return v;
  }
  // Takes the objects by value because AddObject wants a non-const pointer. They stay alive until
  // the builder has run. Tests that loop over rows call obj.Release() first, so that one row's
  // counts don't mix with the next.
  void Build(std::vector<CZVDBStreetVector> objects) {
    CZVDBGeoLayer geo;
    geo.m_nType = 14;
    for (auto& v : objects) geo.AddObject(14, 0, &v);
    obj.BuildStreetLabels(&geo, 17, 1);
  }
  std::vector<std::u16string> Texts(const _zenmo_vi::CVArray<tagDrawKey>& keys) {
    std::vector<std::u16string> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(KeyText(keys[i].strTexKey));
    return out;
  }
  // Every key the object's ranges hold.
  std::vector<CVString> AllKeys() {
    // A key record can name two textures, and either may be empty, so both are looked at and empty
    // ones are left out.
    std::vector<CVString> keys;
    for (auto* list : {&obj.m_arr3DKeys, &obj.m_arrLabelIconKeys, &obj.m_arrLineKeys, &obj.m_arrCasingKeys,
                       &obj.m_arrArrowKeys, &obj.m_arrFillKeys})
      for (int i = 0; i < list->GetSize(); ++i)
        for (const CVString* k : {&(*list)[i].strTexKey, &(*list)[i].strTexKey2})
          if (!k->IsEmpty()) keys.push_back(*k);
    return keys;
  }

  // Order matters: the layer points at the style table and obj points at the layer. Members are
  // destroyed in reverse, so obj can still give its textures back to a living layer.
  TableStyle style;
  TestLayer layer{&style};
  GridDrawObj obj;
};

// A name breaks after 7 units and gets two lines at most. With 14 units the second line is full
// and stays whole. With 15, eight are left over, so the second line keeps six and adds "...".
TEST_F(StreetLabelsTest, NameLines) {
  struct Row {
    std::u16string name;
    std::vector<std::u16string> lines;
  };
  const Row rows[] = {
      {u"", {}},
      {u"中山路", {u"中山路"}},
      {u"1234567", {u"1234567"}},
      {u"1234567890", {u"1234567", u"890"}},
      {u"12345678901234", {u"1234567", u"8901234"}},
      {u"123456789012345", {u"1234567", u"890123..."}},
      {u"一二三四五六七八九十一二三四五六七八九十", {u"一二三四五六七", u"八九十一二三..."}},
  };
  for (const Row& r : rows) {
    // Narrowing drops the high byte of Chinese characters. That affects the trace label alone, not
    // the comparison.
    SCOPED_TRACE(std::string(r.name.begin(), r.name.end()));
    obj.Release();
    Build({Place(r.name, 3, 4)});
    EXPECT_EQ(Texts(obj.m_arrLineKeys), r.lines);
    // An empty name must leave all the ranges below empty, not just the text lines, or the
    // parallel arrays would disagree.
    const int labels = r.name.empty() ? 0 : 1;
    ASSERT_EQ(obj.m_arrLabels.GetSize(), labels);
    EXPECT_EQ(obj.m_arrLineVertices.GetSize(), labels);
    EXPECT_EQ(obj.m_arrThinLineKeys.GetSize(), labels);
    EXPECT_EQ(obj.m_arr3DKeys.GetSize(), 2 * labels);
    EXPECT_EQ(obj.m_arrLabelIconKeys.GetSize(), 2 * labels);
    if (!labels) continue;
    const _tagPOIInfoSimple& info = obj.m_arrLabels[0];
    // The label record keeps the full name even where the drawn lines were shortened.
    EXPECT_EQ(Text(info.str[0]), r.name);
    // The values follow the name, so value 3 lands in slot 4.
    EXPECT_EQ(Text(info.str[4]), u"v3");
    EXPECT_EQ(info.n1, 1);
    EXPECT_EQ(info.n2, 77);
    EXPECT_EQ(obj.m_arrLineVertices[0].x, 3);
    EXPECT_EQ(obj.m_arrLineVertices[0].y, 4);
  }
}

TEST_F(StreetLabelsTest, NameTexturesUseACopyAtSize26) {
  Build({Place(u"中山路", 3, 4)});
  ASSERT_EQ(obj.m_arrLineKeys.GetSize(), 1);
  tagTextureEntry* e = layer.FindTexture(obj.m_arrLineKeys[0].strTexKey);
  ASSERT_NE(e, nullptr);
  // The style record says 18, so a height of 26 shows that the size was replaced for this texture.
  EXPECT_EQ(e->nHeight, 26);
  // The engine's shared record keeps its size for every later label.
  auto* shared = static_cast<tagVectorTextStyle*>(style.GetStyle(kNameStyle, 17, kStyleText, 1, 0));
  EXPECT_EQ(shared->FontSize(), 18u);
  // A different text needs a texture of its own, so the builder has to go through the style again
  // and gets a second chance to change the shared record.
  Build({Place(u"中山", 3, 4)});
  EXPECT_EQ(shared->FontSize(), 18u);
}

TEST_F(StreetLabelsTest, DistanceTexts) {
  struct Row {
    float x, y;
    std::u16string text;
    float alpha;
  };
  // The distance is the length of (x, y): (3, 4) gives 5. Below 1000 it is cut to whole metres, so
  // 999.9 reads 999. From 1000 on it is shown in kilometres with one decimal. Exactly 10000, from
  // (6000, 8000), is still opaque, while 10000.5 has the same text but alpha 0.
  const Row rows[] = {
      {3, 4, u"5米", 1.0f},          {999.9f, 0, u"999米", 1.0f},     {0, 1000, u"1.0公里", 1.0f},
      {6000, 8000, u"10.0公里", 1.0f}, {12000, 0, u"12.0公里", 0.0f}, {10000.5f, 0, u"10.0公里", 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    obj.Release();
    Build({Place(u"路", r.x, r.y)});
    // The key exists even when the distance is too far to show. It is hidden by its alpha, not
    // left out.
    ASSERT_EQ(obj.m_arrCasingKeys.GetSize(), 1);
    EXPECT_EQ(KeyText(obj.m_arrCasingKeys[0].strTexKey), r.text);
    EXPECT_EQ(obj.m_arrCasingKeys[0].fColor[3], r.alpha);
  }
}

TEST_F(StreetLabelsTest, CompassTexts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float angle;
    const char16_t* text;  // null: no compass text and no arrow range
  };
  // Each sector is 45 degrees wide and includes its upper bound: 22.5 is still north, 22.6 is
  // northeast. Angles several turns away fold too: -400 + 720 = 320 is northwest and 750 - 720 =
  // 30 is northeast. The tiny negative angle rounds to exactly 360 when 360 is added in float, so
  // 360 itself must also read as north.
  const Row rows[] = {
      {0, u"北"},           {22.5f, u"北"},        {22.6f, u"东\\北"},    {67.5f, u"东\\北"},
      {67.6f, u"东"},       {112.5f, u"东"},       {112.6f, u"东\\南"},   {157.5f, u"东\\南"},
      {157.6f, u"南"},      {202.5f, u"南"},       {202.6f, u"西\\南"},   {247.5f, u"西\\南"},
      {247.6f, u"西"},      {292.5f, u"西"},       {292.6f, u"西\\北"},   {337.5f, u"西\\北"},
      {337.6f, u"北"},      {360, u"北"},          {-10, u"北"},          {-90, u"西"},
      // Outside the one correction's reach.
      {-400, u"西\\北"},    {720, u"北"},          {750, u"东\\北"},      {-0.00000005f, u"北"},
      {nan, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.angle);
    obj.Release();
    Build({Arrow(r.angle)});
    if (!r.text) {
      EXPECT_EQ(obj.m_arrFillKeys.GetSize(), 0);
      EXPECT_EQ(obj.m_arrArrowKeys.GetSize(), 0);
      // The arrow's position is still recorded for NaN. Just the compass text and the arrow keys
      // are missing.
      EXPECT_EQ(obj.m_arrRegionVerticesF.GetSize(), 1);
      continue;
    }
    ASSERT_EQ(obj.m_arrFillKeys.GetSize(), 1);
    EXPECT_EQ(KeyText(obj.m_arrFillKeys[0].strTexKey), std::u16string(r.text));
  }
}

TEST_F(StreetLabelsTest, Arrows) {
  Build({Arrow(90, 1), Arrow(90, 2, 99), Arrow(90)});
  // One point, or no line style: skipped.
  ASSERT_EQ(obj.m_arrRegionVerticesF.GetSize(), 1);
  // Of the two points (100, 200) and (500, -300), the second is used, divided by 100.
  EXPECT_EQ(obj.m_arrRegionVerticesF[0].x, 5.0f);
  EXPECT_EQ(obj.m_arrRegionVerticesF[0].y, -3.0f);
  ASSERT_EQ(obj.m_arrLabelTexts.GetSize(), 1);
  EXPECT_EQ(Text(obj.m_arrLabelTexts[0]), u"arrow-id");
  ASSERT_EQ(obj.m_arrArrowKeys.GetSize(), 1);
  const tagDrawKey& k = obj.m_arrArrowKeys[0];
  EXPECT_FALSE(k.strTexKey.IsEmpty());
  EXPECT_FALSE(k.strTexKey2.IsEmpty());
  tagTextureEntry* e = layer.FindTexture(k.strTexKey);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->arrValues.GetSize(), 1);
  // 1041 is icon A's value, so the low half of the style word was the one chosen for the first
  // texture.
  EXPECT_EQ(e->arrValues[0], kIconA + 1000);
  EXPECT_EQ(obj.m_arrLabels.GetSize(), 0);
}

TEST_F(StreetLabelsTest, OtherKindsAndObjectsAreSkipped) {
  CZVDBStreetVector odd = Place(u"路", 1, 1);
  odd.m_nKind = 5;
  Build({odd});
  EXPECT_TRUE(AllKeys().empty());
  EXPECT_EQ(obj.m_arrLabels.GetSize(), 0);
  // The build above left no keys behind, so taking the layer away strands no texture use.
  obj.m_pLayer = nullptr;
  Build({Place(u"路", 1, 1)});
  EXPECT_EQ(obj.m_arrLabels.GetSize(), 0);
}

TEST_F(StreetLabelsTest, UsesAreBalancedAfterDestruction) {
  std::vector<CVString> keys;
  {
    // The inner scope destroys the object while the fixture's layer lives on, so the layer can be
    // asked about the textures afterwards.
    GridDrawObj built;
    built.m_pLayer = &layer;
    CZVDBGeoLayer geo;
    geo.m_nType = 14;
    // The mix covers one and two name lines, a distance with alpha 0, two arrows with text and one
    // NaN arrow.
    std::vector<CZVDBStreetVector> objects = {Place(u"中山路", 3, 4), Place(u"12345678901234567", 12000, 0),
                                              Arrow(45), Arrow(200), Arrow(std::nanf(""))};
    for (auto& v : objects) geo.AddObject(14, 0, &v);
    built.BuildStreetLabels(&geo, 17, 1);
    for (auto* list : {&built.m_arr3DKeys, &built.m_arrLabelIconKeys, &built.m_arrLineKeys, &built.m_arrCasingKeys,
                       &built.m_arrArrowKeys, &built.m_arrFillKeys})
      for (int i = 0; i < list->GetSize(); ++i)
        for (const CVString* k : {&(*list)[i].strTexKey, &(*list)[i].strTexKey2})
          if (!k->IsEmpty()) keys.push_back(*k);
    // The lower bound keeps the two loops over the keys from passing on an empty list.
    ASSERT_GE(keys.size(), 15u);
    for (const CVString& k : keys) EXPECT_NE(layer.FindTexture(k), nullptr);
  }
  // The keys are copies and outlive the object's ranges. A texture still found here would mean
  // that a use was taken and not given back. The message prints question marks because the key is
  // not narrow text.
  for (const CVString& k : keys) EXPECT_EQ(layer.FindTexture(k), nullptr) << std::string(k.GetLength(), '?');
}

}  // namespace street_labels_tests
