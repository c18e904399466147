// The style engine on generated style folders: lookups over rows, levels,
// kinds and style modes; the records each file field fills; the JSON
// tables; images; reloads through the message bus.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/control/tests/style_sets.h"

namespace style_engine_tests {

using namespace _zenmo_framework;
using nlohmann::json;
using peer_mapdata::PackDesc;
using peer_mapdata::StyleCellDesc;
using peer_mapdata::StyleRecordDesc;
using peer_mapdata::StyleRowDesc;

// As a cell entry this value ends the search: the cell {kStop, 12} yields nothing, although record
// 12 exists, and no default steps in.
constexpr uint32_t kStop = 0xFFFFFFFFu;

// Binary mode keeps the bytes as they are and truncation replaces an earlier file. The stream
// closes on return, so an engine can read the file right after the call.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// These makers put the id into a field that ends up in the loaded record, because a lookup's
// result is recognised by its content. For a line that is field 3, the fill colour.
StyleRecordDesc Line(int32_t id) { return StyleRecordDesc{"LineStyle", id, {{3, id}}, {}, {}}; }
StyleRecordDesc Surface(int32_t id) { return StyleRecordDesc{"PolygonStyle", id, {{2, id}}, {}, {}}; }
StyleRecordDesc Text(int32_t id) { return StyleRecordDesc{"PointTextStyle", id, {{2, id}}, {}, {}}; }
// Buildings carry their fill colour in field 7. Field 2, used for surfaces, holds a height here.
StyleRecordDesc Building(int32_t id) { return StyleRecordDesc{"Polygon3dStyle", id, {{7, id}}, {}, {}}; }
StyleRecordDesc Icon(int32_t id) {
  // An icon has no id colour, so the id goes into its name, such as "img15". The 2 in field 5
  // keeps a file extension from being added, which would otherwise follow the number.
  return StyleRecordDesc{"PointStyle", id, {{5, 2}}, {{4, "img" + std::to_string(id)}}, {}};
}
StyleRecordDesc Arrow(int32_t id) { return StyleRecordDesc{"ArrowStyle", id, {{2, id}}, {}, {}}; }

// The id a test record carries in one of its fields.
int64_t IdOf(const tagStyleBase* r) {
  // The value for null lies well away from the ids used, including the negative ids of the
  // defaults.
  if (!r) return -1000;
  switch (r->nKind) {
    // Going back through int32_t restores negative ids: -3 is stored as 0xFFFFFFFD and reads as -3
    // again.
    case kStyleLine: return static_cast<int32_t>(static_cast<const tagVectorLineStyle*>(r)->uFillColor);
    case kStyleSurface: return static_cast<int32_t>(static_cast<const tagVectorSurfaceStyle*>(r)->uFillColor);
    case kStyleBuilding: return static_cast<int32_t>(static_cast<const tagVectorBuildingStyle*>(r)->uFillColor);
    case kStyleText: return static_cast<int32_t>(static_cast<const tagVectorTextStyle*>(r)->uTextColor);
    case kStyleArrowImage: return static_cast<int32_t>(static_cast<const tagStyleImage*>(r)->uColor);
    default: {
      std::string n;
      const CVString& s = static_cast<const tagStyleImage*>(r)->strName;
      // Skips the three letters of "img" and keeps the digits, so the name must come from the Icon
      // maker.
      for (int i = 3; i < s.GetLength(); ++i) n.push_back(static_cast<char>(s.GetAt(i)));
      return std::stoll(n);
    }
  }
}

// A test writes its rows and packs into a fresh folder, calls Engine and then asks for records.
// Files are read at lookup, so a test may also write or repair them after the engine exists.
class StyleEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::FreshDir("styles") + "/";
    WriteDefaultPack(1);
  }
  void TearDown() override {
    // Releases the engine made by Engine. A test that creates further engines has to release them
    // itself.
    if (style) style->Release();
  }
  void WriteDefaultPack(int32_t version, const std::string& iconColour = "red") {
    PackDesc pack;
    pack.version = version;
    // The tables refer to each other: point 1 names source 5, and source 5 names "/icons/a.png".
    // The ids 70 and 80 differ on purpose from the positions under which the records are asked
    // for.
    pack.entries = peer_mapdata::StyleTables(
        json::array({{{"id", 1}, {"srcID", 5}, {"width", 16}, {"height", 8}},
                     {{"id", 2}, {"srcID", 6}, {"width", 4}, {"height", 4}}}),
        json::array({{{"id", 70}, {"r", 255}, {"g", 0}, {"b", 0}, {"opacity", 0.5}, {"weight", 3}},
                     {{"id", 71}, {"r", 1}}}),
        json::array({{{"id", 5}, {"src", "/icons/a.png"}}, {{"id", 6}, {"src", "/icons/b.png"}}}),
        json::array({{{"id", 80}, {"srcID", 1}, {"r", 0}, {"g", 255}, {"b", 0}, {"opacity", 1.0},
                      {"img", "grass.png"}}}));
    // Any colour name other than "red" gives green.
    const uint8_t c = iconColour == "red" ? 0 : 1;
    // The size 100 x 60 is no power of two in either direction, so this icon needs padding. The
    // second icon, 64 x 32, needs none.
    std::vector<uint8_t> rgba(100 * 60 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = c ? 0 : 255;
      rgba[i + 1] = c ? 255 : 0;
      rgba[i + 3] = 255;
    }
    pack.entries.push_back({"icons/a.png", peer_mapdata::EncodePng(100, 60, rgba)});
    pack.entries.push_back({"icons/b.png", peer_mapdata::EncodePng(64, 32, std::vector<uint8_t>(64 * 32 * 4, 9))});
    pack.entries.push_back({"EmptyHeatMap.png", "heat"});
    // The hook runs after all the entries are in place and just before writing, so it can take
    // entries out as well as add them.
    extraEntries(pack);
    WriteFile(folder + "ResPack.rs", peer_mapdata::WritePack(pack));
  }
  // SetUp has already written the pack with this empty hook, so a test that sets its own must call
  // WriteDefaultPack again.
  std::function<void(PackDesc&)> extraEntries = [](PackDesc&) {};
  void Row(int row, const StyleRowDesc& desc) {
    // The file name comes from the engine's own row table, so a row number here means the same as
    // in GetStyle.
    WriteFile(folder + StyleRowFileName(row), peer_mapdata::WriteStyleRow(desc, schema));
  }
  // Call it once per test: a second call would overwrite the pointer, and TearDown would release
  // just the newer engine.
  CVStyle* Engine(int type = kStyleInstanceBase, float scale = 1.0f) {
    IVInterface* out = nullptr;
    EXPECT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
    style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
    style->SetInstanceType(type);
    // The scale passed here shows up in the image records and in the text sizes.
    style->SetStylePath(CVString(folder.c_str()), 160, 0, scale);
    return style;
  }

  peer_mapdata::RecordSchema schema;
  std::string folder;
  CVStyle* style = nullptr;
};

TEST_F(StyleEngineTest, GetStyleWalksOverlayRowsLevelsAndKinds) {
  StyleRowDesc base;
  // The first inner list is level 1. Id 7 offers a line and a surface, 8 stops at once, 9 begins
  // with a record that does not exist, and 10 lists each kind in mixed order. Level 2 knows only
  // id 7.
  base.levels = {{{7, {12, 13}}, {8, {kStop, 12}}, {9, {99, 14, 12}}, {10, {15, 16, 17, 14, 12, 13}}},
                 {{7, {13}}}};
  // Line(-3) serves as the default for lines whose id has no cell. No text has such a record, so
  // an unknown text id gives null.
  base.records = {Line(12), Surface(13), Text(14), Icon(15), Arrow(16), Building(17), Line(-3)};
  Row(0, base);
  StyleRowDesc inter;
  // Row 17 knows only id 7 and has a default only for surfaces. Other lookups in mode 3 therefore
  // have to go on to the row asked for.
  inter.levels = {{{7, {30}}}};
  inter.records = {Line(30), Surface(-4)};
  Row(17, inter);
  for (int row : {1, 2, 18, 20}) {
    StyleRowDesc overlay;
    // The record id tells its row: 40 + 18 = 58 can come from row 18 alone. The cases for modes 1,
    // 2, 4 and 5 thus show which row each mode lays over row 0.
    overlay.levels = {{{7, {40 + static_cast<uint32_t>(row)}}}};
    overlay.records = {Line(40 + row)};
    Row(row, overlay);
  }
  Engine();
  struct Case {
    const char* name;
    uint32_t id;
    int level, kind, row, mode;
    int64_t expect;  // -1000: null
  } cases[] = {
      {"line of 7", 7, 1, 1, 0, 0, 12},
      {"surface of 7", 7, 1, 2, 0, 0, 13},
      {"icon", 10, 1, 0, 0, 0, 15},
      {"text", 10, 1, 4, 0, 0, 14},
      {"arrow", 10, 1, 5, 0, 0, 16},
      {"building", 10, 1, 3, 0, 0, 17},
      {"stop: no row, no default", 8, 1, 1, 0, 0, -1000},
      {"mode 3 from row 17", 7, 1, 1, 0, 3, 30},
      {"mode 3 falls back to the row", 9, 1, 1, 0, 3, 12},
      {"missing and other kinds skipped", 9, 1, 1, 0, 0, 12},
      {"mode 1", 7, 1, 1, 0, 1, 41},
      {"mode 2", 7, 1, 1, 0, 2, 42},
      {"mode 4", 7, 1, 1, 0, 4, 58},
      {"mode 5", 7, 1, 1, 0, 5, 60},
      {"mode 9 has no overlay", 7, 1, 1, 0, 9, 12},
      {"default in the overlay row", 555, 1, 2, 0, 3, -4},
      {"default in the row", 555, 1, 1, 0, 0, -3},
      {"no default of the kind", 555, 1, 4, 0, 0, -1000},
      {"level 2", 7, 2, 2, 0, 0, 13},
      {"level 0", 7, 0, 1, 0, 0, -1000},
      {"level -1", 7, -1, 1, 0, 0, -1000},
      {"level past the file", 7, 3, 1, 0, 0, -1000},
      {"row 21", 7, 1, 1, 21, 0, -1000},
      {"row -1", 7, 1, 1, -1, 0, -1000},
      {"row without a file", 7, 1, 1, 5, 0, -1000},
  };
  // The overlay row is searched first, its default included: id 555 as a surface in mode 3 gives
  // -4 from row 17. Id 9 as a line finds neither cell nor default there, so row 0 is searched,
  // where 99 has no record, 14 is a text and 12 is the answer.
  for (const Case& c : cases) EXPECT_EQ(IdOf(style->GetStyle(c.id, c.level, c.kind, c.row, c.mode)), c.expect) << c.name;
}

TEST_F(StyleEngineTest, RecordsTakeTheirFieldsFromTheFile) {
  StyleRowDesc row;
  std::vector<StyleCellDesc> cells;
  // Each cell leads to the record with the same number, so the ids used in the lookups below are
  // also record ids.
  for (uint32_t id = 1; id <= 12; ++id) cells.push_back({id, {id}});
  row.levels = {cells};
  // The bytes are alpha, blue, green and red from the top, which the background colour check at
  // the end takes apart.
  row.color = 0x80FF0000;
  row.records = {
      {"PointStyle", 1, {{5, 0}}, {{4, "poi_bank"}}, {}},
      {"PointStyle", 2, {{5, 1}, {8, 150}}, {{4, "poi_bank"}}, {}},
      {"PointStyle", 3, {{5, 2}, {3, 1}}, {{4, "poi_bank"}}, {}},
      {"PointStyle", 4, {{3, 1}, {7, 77}}, {{4, ""}}, {1, 2, 0x103, 4}},
      {"PointTextStyle", 5, {{5, 18}, {7, 2}, {8, 3}, {6, 4}, {9, 20}, {4, 0x11223344}}, {}, {}},
      {"PointTextStyle", 6, {{9, 24}}, {}, {}},
      {"PointTextStyle", 7, {{9, 100}}, {}, {}},
      {"LineStyle", 8, {{2, 0xAA}, {3, 0xBB}, {5, 0x105}, {4, 2}, {7, 1}, {6, 2}, {8, 1}, {10, 3}, {12, 1}, {16, 0}, {15, 1}},
       {{14, "first"}, {13, "second"}}, {}},
      {"Polygon3dStyle", 9, {{2, 0x12345}, {3, 250}, {4, 7}, {5, 8}, {6, 1}, {7, 2}, {8, 3}}, {}, {}},
      {"PolygonStyle", 10, {{2, 5}, {3, 6}, {4, 0x107}}, {}, {}},
      {"ArrowStyle", 11, {{2, 9}, {3, 0}}, {{4, "arrow"}}, {}},
  };
  Row(1, row);
  Engine(kStyleInstanceBase, 1.5f);
  // The cast relies on the kind passed to GetStyle: kind 0 is answered with image records. The
  // helper for texts does the same with kind 4.
  auto image = [&](uint32_t id) { return static_cast<tagStyleImage*>(style->GetStyle(id, 1, 0, 1, 0)); };
  ASSERT_NE(image(1), nullptr);
  // Field 5 picks the extension: 0 adds ".png", 1 adds ".gif" and 2 leaves the name alone.
  EXPECT_TRUE(image(1)->strName == CVString("poi_bank.png"));
  EXPECT_TRUE(image(2)->strName == CVString("poi_bank.gif"));
  EXPECT_TRUE(image(3)->strName == CVString("poi_bank"));
  EXPECT_FLOAT_EQ(image(1)->fIconScale, 1.0f);
  // Field 8 is a percentage: 150 gives 1.5. Without the field the scale is 1.
  EXPECT_FLOAT_EQ(image(2)->fIconScale, 1.5f);
  EXPECT_EQ(image(3)->bStretch, 0) << "the flag counts only with field 6";
  EXPECT_EQ(image(4)->bStretch, 1);
  EXPECT_EQ(image(4)->stretchBottom, 4);
  // Stretch margins keep one byte each: 0x103 becomes 3.
  EXPECT_EQ(image(4)->stretchTop, 3) << "the low byte";
  EXPECT_EQ(image(4)->nValue, 77);
  // An empty name stays empty instead of turning into a bare extension.
  EXPECT_TRUE(image(4)->strName.IsEmpty());
  EXPECT_FLOAT_EQ(image(1)->fScreenScale, 1.5f);
  EXPECT_EQ(image(1)->nStyleMode, 1) << "an image of row 1";

  auto text = [&](uint32_t id) { return static_cast<tagVectorTextStyle*>(style->GetStyle(id, 1, 4, 1, 0)); };
  ASSERT_NE(text(5), nullptr);
  // Four fields are packed into one word: field 5 in the lowest byte (18 is 0x12), then 7, 8 and 6
  // going up.
  EXPECT_EQ(text(5)->uStyle, 0x04030212u);
  EXPECT_EQ(text(5)->nSize, 23);
  EXPECT_EQ(text(5)->uBackgroundColor, 0x11223344u);
  EXPECT_EQ(text(6)->nSize, 27);
  EXPECT_EQ(text(7)->nSize, 114) << "computed in double";

  auto* line = static_cast<tagVectorLineStyle*>(style->GetStyle(8, 1, 1, 1, 0));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->uBorderColor, 0xAAu);
  EXPECT_EQ(line->uFillColor, 0xBBu);
  // The width keeps its low byte only, so 0x105 becomes 5.
  EXPECT_EQ(line->width, 5);
  EXPECT_EQ(line->casingWidth, 2);
  EXPECT_EQ(line->cap1, 1);
  EXPECT_EQ(line->cap2, 2);
  // The expected word 0x15 has no two neighbouring bits set, so the 3 in field 10 can't have been
  // shifted in as it stands.
  EXPECT_EQ(line->flags, 0x1 | 0x4 | 0x10);
  // The format numbers mean the same as for icons, 0 for ".png" and 1 for ".gif", but the pairing
  // is crossed: the later name field takes the later format field and becomes the first texture.
  EXPECT_TRUE(line->strTexture1 == CVString("first.png")) << "field 14 with the format of 16";
  EXPECT_TRUE(line->strTexture2 == CVString("second.gif")) << "field 13 with the format of 15";

  auto* building = static_cast<tagVectorBuildingStyle*>(style->GetStyle(9, 1, 3, 1, 0));
  ASSERT_NE(building, nullptr);
  // The height is cut to 16 bits: 0x12345 loses its leading 1.
  EXPECT_EQ(building->minHeight, 0x2345);
  // Field 3 is a percentage as well: 250 / 100 = 2.5.
  EXPECT_FLOAT_EQ(building->fHeightFactor, 2.5f);
  EXPECT_EQ(building->byte1, 7);
  EXPECT_EQ(building->byte2, 8);
  EXPECT_EQ(building->uBorderColor, 1u);
  EXPECT_EQ(building->uFillColor, 2u);
  EXPECT_EQ(building->uWallColor, 3u);
  auto* surface = static_cast<tagVectorSurfaceStyle*>(style->GetStyle(10, 1, 2, 1, 0));
  ASSERT_NE(surface, nullptr);
  // Cut to one byte, as with the line width: 0x107 gives 7.
  EXPECT_EQ(surface->borderWidth, 7);
  EXPECT_EQ(surface->uBorderColor, 6u);
  auto* arrow = static_cast<tagStyleImage*>(style->GetStyle(11, 1, 5, 1, 0));
  ASSERT_NE(arrow, nullptr);
  EXPECT_TRUE(arrow->strName == CVString("arrow.png"));
  EXPECT_EQ(arrow->uColor, 9u);

  // From 0x80FF0000 the top byte gives alpha, 128 / 255 = 0.502, the next gives full blue, and
  // green and red are 0.
  const tagStyleColor bg = style->GetBackgroundColor(1);
  EXPECT_FLOAT_EQ(bg.r, 0);
  EXPECT_FLOAT_EQ(bg.g, 0);
  EXPECT_FLOAT_EQ(bg.b, 1);
  EXPECT_NEAR(bg.a, 0.502, 1e-3);
}

TEST_F(StyleEngineTest, LevelsCountModulo256) {
  StyleRowDesc row;
  // The level count wraps at one byte: 300 - 256 = 44, so level 44 is the last one that answers
  // and 45 is out of range, though the file holds both.
  row.levels.assign(300, {{7, {12}}});
  row.records = {Line(12)};
  Row(0, row);
  Engine();
  EXPECT_NE(style->GetStyle(7, 44, 1, 0, 0), nullptr);
  EXPECT_EQ(style->GetStyle(7, 45, 1, 0, 0), nullptr);
}

TEST_F(StyleEngineTest, ABrokenRowStaysUnloadedAndIsRetried) {
  // The engine exists before the row file does. One engine serves all the cases, so a failure it
  // remembered would make the final lookup fail.
  Engine();
  StyleRowDesc good;
  good.levels = {{{7, {12}}}};
  good.records = {Line(12)};
  struct Broken {
    const char* name;
    std::function<void()> write;
  } rows[] = {
      {"missing", [&] { std::remove((folder + "mapstyle.sty").c_str()); }},
      {"empty", [&] { WriteFile(folder + "mapstyle.sty", ""); }},
      {"not protobuf", [&] { WriteFile(folder + "mapstyle.sty", "\xff\xff\xff"); }},
      {"no header", [&] { StyleRowDesc d = good; d.head = false; Row(0, d); }},
      {"no levels", [&] { StyleRowDesc d = good; d.levels.clear(); Row(0, d); }},
      {"no cells", [&] { StyleRowDesc d = good; d.levels = {{}, {}}; Row(0, d); }},
      {"no styles", [&] { StyleRowDesc d = good; d.styles = false; Row(0, d); }},
  };
  for (const Broken& b : rows) {
    // Each case replaces or removes the same file. The later ones start from a fresh copy of the
    // good row, so exactly one thing is wrong at a time.
    b.write();
    EXPECT_EQ(style->GetStyle(7, 1, 1, 0, 0), nullptr) << b.name;
  }
  Row(0, good);
  EXPECT_EQ(IdOf(style->GetStyle(7, 1, 1, 0, 0)), 12) << "loaded once the file is there";
}

TEST_F(StyleEngineTest, TablesAnswerByPosition) {
  Engine();
  // Line and surface positions start at 60, so 59 lies before the table and 62 behind its two
  // lines.
  EXPECT_EQ(style->GetLineStyle(59), nullptr);
  ASSERT_NE(style->GetLineStyle(60), nullptr);
  EXPECT_EQ(style->GetLineStyle(60)->id, 70) << "the first element whatever its id";
  // The opacity becomes the top byte and is cut, not rounded: 0.5 * 255 = 127.5 gives 0x7F. Red
  // sits in the lowest byte.
  EXPECT_EQ(style->GetLineStyle(60)->color, 0x7F0000FFu);
  EXPECT_FLOAT_EQ(style->GetLineStyle(60)->opacity, 0.5f);
  // This element gives only its id and red. The missing opacity makes the alpha byte 0 as well.
  EXPECT_EQ(style->GetLineStyle(61)->color, 0x01u) << "missing keys read as 0";
  EXPECT_EQ(style->GetLineStyle(62), nullptr);
  EXPECT_EQ(style->GetSurfaceStyle(59), nullptr);
  ASSERT_NE(style->GetSurfaceStyle(60), nullptr);
  EXPECT_EQ(style->GetSurfaceStyle(60)->color, 0xFF00FF00u);
  EXPECT_TRUE(style->GetSurfaceStyle(60)->img == CVString("grass.png"));
  EXPECT_EQ(style->GetTextStyle(30), nullptr);
  // Points are counted from 1, unlike lines and surfaces.
  EXPECT_EQ(style->GetPointImage(0), nullptr);
  ASSERT_NE(style->GetPointImage(1), nullptr);
  // The name was followed from point 1 to source 5 and lost its leading slash, which makes it
  // equal to the entry name in the pack.
  EXPECT_TRUE(style->GetPointImage(1)->strName == CVString("icons/a.png"));
  EXPECT_TRUE(style->GetPointImage(2)->strName == CVString("icons/b.png"));
  EXPECT_EQ(style->GetPointImage(3), nullptr);
}

TEST_F(StyleEngineTest, AMissingTableFailsTheLoadUntilItIsThere) {
  // Erases by position, so it depends on the order in which StyleTables returns the tables.
  extraEntries = [](PackDesc& p) { p.entries.erase(p.entries.begin() + 1); };  // no line.sty
  WriteDefaultPack(1);
  Engine();
  // One missing table fails the whole load: the point images are unavailable too, although their
  // own tables are present.
  EXPECT_EQ(style->EnsureLoaded(), 0);
  EXPECT_EQ(style->GetPointImage(1), nullptr);
  EXPECT_EQ(style->GetStyle(7, 1, 1, 0, 0), nullptr);
  extraEntries = [](PackDesc&) {};
  // The restored pack has the same version and path as the broken one, so the retry can't depend
  // on a new version number.
  WriteDefaultPack(1);
  EXPECT_EQ(style->EnsureLoaded(), 1) << "the next call retries";
  EXPECT_NE(style->GetPointImage(1), nullptr);
}

TEST_F(StyleEngineTest, ImagesArePaddedToPowersOfTwo) {
  Engine();
  int w = 0, h = 0;
  // Sizes go up to the next power of two, and a size that already is one stays: 300 becomes 512,
  // 256 stays 256. Zero stays zero.
  style->GetPowerOfTwoSize(300, 256, &w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 256);
  style->GetPowerOfTwoSize(0, 1, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 1);

  tagStyleImage a;
  a.strName = CVString("icons/a.png");
  // Starts with a mode other than 0, so the check after loading can see that the loader wrote the
  // field.
  a.nStyleMode = 3;
  // A style mode of 6 is refused, though the image exists. The same call with mode 3 succeeds.
  EXPECT_EQ(style->LoadStyleImage(&a, 6), 0);
  EXPECT_EQ(style->LoadStyleImage(&a, 3), 1);
  EXPECT_EQ(a.nStyleMode, 0) << "the main pack served it";
  EXPECT_EQ(a.bits.nWidth, 100);
  EXPECT_EQ(a.bits.nHeight, 60);
  EXPECT_EQ(a.bits.nTexWidth, 128);
  EXPECT_EQ(a.bits.nTexHeight, 64);
  const auto* px = reinterpret_cast<const uint32_t*>(a.bits.pBits);
  EXPECT_EQ(px[0], 0xFF0000FFu) << "top left";
  // Rows are as wide as the texture, 128 pixels, not as the picture, 100. The last picture pixel
  // is therefore 59 * 128 + 99, and the one after it is already padding.
  EXPECT_EQ(px[59 * 128 + 99], 0xFF0000FFu);
  EXPECT_EQ(px[59 * 128 + 100], 0u) << "padding";
  EXPECT_EQ(px[60 * 128], 0u);
  EXPECT_EQ(px[63 * 128 + 127], 0u);

  tagStyleImage b;
  b.strName = CVString("icons/b.png");
  EXPECT_EQ(style->LoadStyleImage(&b, 0), 1);
  EXPECT_EQ(b.bits.nTexWidth, 64);
  EXPECT_EQ(b.bits.nTexHeight, 32);
  tagStyleImage none;
  none.strName = CVString("icons/none.png");
  EXPECT_EQ(style->LoadStyleImage(&none, 0), 0);
  EXPECT_EQ(style->LoadStyleImage(nullptr, 0), 0);

  uint8_t* bytes = nullptr;
  int length = 0;
  ASSERT_TRUE(style->GetEmptyHeatMapImage(&bytes, &length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(length)), "heat");
  // The image bytes belong to the caller, who must free them with the library's own allocator.
  _zenmo_vi::CVMem::Deallocate(bytes);
  // The pack has no satellite entry, so the call fails and leaves nothing to free.
  EXPECT_FALSE(style->GetEmptySatelliteImage(&bytes, &length));
}

// Collects the engines' announcements of a new set.
class StyleMessages : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    // An lParam of 1 marks an engine's announcement that a new set is ready. The requests sent by
    // the tests carry 0 and are not collected.
    if (msgId == kEngineDataMessage && lParam == 1) seen.push_back({wParam, ptr});
    return 0;
  }
  std::vector<std::pair<int, void*>> seen;
};

TEST_F(StyleEngineTest, AnInstalledUpdateIsMergedReloadedAndCommitted) {
  // The bus must run before the observer is attached and the message is posted. The test shuts it
  // down itself, since this fixture doesn't.
  ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
  StyleMessages messages;
  Engine();
  _zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, &messages);
  // This pointer belongs to the old set. After the commit the record is fetched again instead of
  // being reused.
  tagStyleImage* before = style->GetPointImage(1);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(style->LoadStyleImage(before, 0), 1);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(before->bits.pBits)[0], 0xFF0000FFu);

  PackDesc update;
  update.version = 2;
  update.ua = 1;
  std::vector<uint8_t> green(4 * 4 * 4, 0);
  // Starting at byte 1, each step sets green and alpha of a pixel, leaving red and blue 0. The
  // pixel reads 0xFF00FF00.
  for (size_t i = 1; i < green.size(); i += 4) green[i] = green[i + 2] = 255;
  update.entries = {{"icons/a.png", peer_mapdata::EncodePng(4, 4, green)}};
  // An update arrives beside the pack with the suffix "_svc". The engine merges it into a "_new"
  // file and leaves the pack in use in place.
  WriteFile(folder + "ResPack.rs_svc", peer_mapdata::WritePack(update));

  // Three messages that must be ignored. The first has the form of the engine's own announcement,
  // the second carries the other engine's pointer and the third a different wParam.
  EXPECT_EQ(style->Update(reinterpret_cast<void*>(1), kEngineDataMessage, 13, 1), 0) << "lParam 1";
  EXPECT_EQ(style->Update(reinterpret_cast<void*>(2), kEngineDataMessage, 13, 0), 0) << "another engine's";
  EXPECT_EQ(style->Update(reinterpret_cast<void*>(1), kEngineDataMessage, 12, 0), 0);
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, 13, 0, reinterpret_cast<void*>(1));
  ASSERT_TRUE(testsupport::Eventually([&] {
    // The queue has to be pumped by hand in each round, or the posted message and the engine's
    // answer would not be delivered.
    plat::dispatch::RunUntilIdle();
    return !messages.seen.empty();
  }));
  EXPECT_EQ(messages.seen[0], std::make_pair(13, static_cast<void*>(nullptr)));
  EXPECT_TRUE(style->HasPendingSet());
  std::ifstream merged(folder + "ResPack.rs_new");
  EXPECT_TRUE(merged.good());

  // The new set takes effect only here. Until then it is pending beside the one in use.
  style->CommitReload();
  EXPECT_FALSE(style->HasPendingSet());
  tagStyleImage* after = style->GetPointImage(1);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(style->LoadStyleImage(after, 0), 1);
  // The update's icon is 4 pixels wide and the old one 100, so the size alone already shows which
  // pack served it.
  EXPECT_EQ(after->bits.nWidth, 4);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(after->bits.pBits)[0], 0xFF00FF00u) << "the update's icon";

  // A second update only merges: the thread ran once.
  update.version = 3;
  WriteFile(folder + "ResPack.rs_svc", peer_mapdata::WritePack(update));
  // Called directly, not through the bus, so the merge must be finished on return: the next line
  // already expects the update file to be gone.
  EXPECT_EQ(style->Update(reinterpret_cast<void*>(1), kEngineDataMessage, 13, 0), 1);
  EXPECT_FALSE(std::ifstream(folder + "ResPack.rs_svc").good()) << "merged";
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(messages.seen.size(), 1u);
  // The observer is a local object and must be detached before the test ends.
  _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, &messages);
  _zenmo_vi::CVMsg::GlobalUnInit();
}

TEST_F(StyleEngineTest, TheIndoorEngineTakesItsUpdateWith14AndPointer2) {
  ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
  StyleMessages messages;
  // Both engines share one folder here, so only file names and message values keep them apart. The
  // indoor pack carries mark 1, while the base engine uses the default pack.
  WriteFile(folder + "ResPackIndoorMap.rs", peer_mapdata::WritePack(style_sets::MarkedPack(1, 1)));
  WriteFile(folder + "baseindoormap.sty", peer_mapdata::WriteStyleRow(style_sets::MarkedRow(1), schema));
  CVStyle* indoor = Engine(kStyleInstanceIndoor);
  IVInterface* out = nullptr;
  ASSERT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
  auto* base = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  // Made by hand because Engine would overwrite the fixture's pointer to the indoor engine. This
  // one is released at the end of the test.
  base->SetInstanceType(kStyleInstanceBase);
  base->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  ASSERT_EQ(base->EnsureLoaded(), 1);
  _zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, &messages);
  ASSERT_NE(indoor->GetPointImage(1), nullptr);

  // Both updates lie ready before any message is sent, with marks 7 and 8, so an engine that took
  // the wrong file would show the wrong mark.
  WriteFile(folder + "ResPackIndoorMap.rs_svc", peer_mapdata::WritePack(style_sets::MarkedPack(7, 2, 1)));
  WriteFile(folder + "ResPack.rs_svc", peer_mapdata::WritePack(style_sets::MarkedPack(8, 2, 1)));
  // An engine needs both its wParam and its pointer to match: the indoor one takes 14 with pointer
  // 2, and the base one refuses even that.
  EXPECT_EQ(indoor->Update(reinterpret_cast<void*>(1), kEngineDataMessage, 14, 0), 0) << "the base engine's";
  EXPECT_EQ(base->Update(reinterpret_cast<void*>(2), kEngineDataMessage, 14, 0), 0) << "the indoor engine's";
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, 14, 0, reinterpret_cast<void*>(2));
  ASSERT_TRUE(testsupport::Eventually([&] {
    plat::dispatch::RunUntilIdle();
    return !messages.seen.empty();
  }));
  EXPECT_EQ(messages.seen[0], std::make_pair(14, static_cast<void*>(nullptr)));
  EXPECT_TRUE(indoor->HasPendingSet());
  EXPECT_FALSE(base->HasPendingSet());
  EXPECT_FALSE(style_sets::Exists(folder + "ResPackIndoorMap.rs_svc")) << "merged";
  // The merged pack stays under its "_new" name while this engine runs, even after the commit. It
  // is put in place when the next engine loads.
  EXPECT_TRUE(style_sets::Exists(folder + "ResPackIndoorMap.rs_new"));
  EXPECT_TRUE(style_sets::Exists(folder + "ResPack.rs_svc")) << "the base update waits for its own message";
  EXPECT_EQ(indoor->GetLineStyle(60)->color & 0xFF, 1u) << "served from the old set until the commit";

  indoor->CommitReload();
  ASSERT_NE(indoor->GetLineStyle(60), nullptr);
  EXPECT_EQ(indoor->GetLineStyle(60)->color & 0xFF, 7u);
  tagStyleImage* icon = indoor->GetPointImage(1);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(indoor->LoadStyleImage(icon, 0), 1);
  EXPECT_EQ(style_sets::FirstRed(icon->bits.pBits), 7);
  // Id 70 comes from the default pack's first line, so neither the indoor commit nor the waiting
  // base update touched this engine.
  EXPECT_EQ(base->GetLineStyle(60)->id, 70) << "the base engine kept its set";
  _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, &messages);

  // A new indoor engine installs the merged pack over the old one.
  ASSERT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
  auto* next = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  next->SetInstanceType(kStyleInstanceIndoor);
  next->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  // Loading installs the merged file first and then reads it, which is why the new engine starts
  // with mark 7.
  ASSERT_EQ(next->EnsureLoaded(), 1);
  EXPECT_FALSE(style_sets::Exists(folder + "ResPackIndoorMap.rs_new"));
  CResPack installed;
  // Opens the pack directly, without an engine, to prove that version 2 is really in the file and
  // not just in memory.
  ASSERT_EQ(installed.Open(CVString((folder + "ResPackIndoorMap.rs").c_str())), CResPack::kOpened);
  EXPECT_EQ(installed.GetVersion(), 2);
  EXPECT_EQ(next->GetLineStyle(60)->color & 0xFF, 7u);
  next->Release();
  base->Release();
  _zenmo_vi::CVMsg::GlobalUnInit();
}

}  // namespace style_engine_tests
