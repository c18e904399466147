// Custom map styles on generated style folders: rules and "CustomIndex"
// read back through the records GetStyle hands out and the background, the
// log lines, the process-wide switch, and colours written once per record.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/engine/control/VStyle.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/kit_files.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/support/test_support.h"

namespace custom_style_tests {

using namespace _zenmo_framework;
using nlohmann::json;
using peer_mapdata::PackDesc;
using peer_mapdata::StyleRecordDesc;
using peer_mapdata::StyleRowDesc;

// Old content is dropped and the bytes go out unchanged. The stream closes on return, so an engine
// created afterwards reads the whole file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Style ids of the fixture row; each record's id is its style id + 100 and
// its colours are derived from that id, so untouched ones are known.
enum : uint32_t {
  // The same numbers stand as literals in kFullIndex, so a changed id must be changed there too.
  kLand = 1,
  kGreen = 2,
  kWater = 20,
  kHighway = 30,
  kHighwayLabel = 31,
  kArterialLabel = 32,
  kRoadLabel = 33,
  kPoiText = 40,
  kRailway = 50,
  kSubway = 51,
  kBuilding = 60,
};

// The three bases keep a record's colours apart and readable in hex: water is 20, or 0x14, so its
// fill is 1014 and its border 2014.
uint64_t Fill(uint32_t id) { return 0x1000 + id; }
uint64_t Border(uint32_t id) { return 0x2000 + id; }
uint64_t Wall(uint32_t id) { return 0x3000 + id; }

// The numbers in the pairs are field ids, and they differ by record type: here 2 is the fill and 3
// the border.
StyleRecordDesc Surface(uint32_t s) {
  return {"PolygonStyle", static_cast<int32_t>(s + 100),
          {{2, static_cast<int64_t>(Fill(s))}, {3, static_cast<int64_t>(Border(s))}}, {}, {}};
}
// A line has the two colours the other way round from a surface: 2 is the border and 3 the fill.
// Field 8 holds the flags, whose value 1 shows up as "/f1" in the colour strings.
StyleRecordDesc Line(uint32_t s) {
  return {"LineStyle", static_cast<int32_t>(s + 100),
          {{2, static_cast<int64_t>(Border(s))}, {3, static_cast<int64_t>(Fill(s))}, {8, 1}}, {}, {}};
}
StyleRecordDesc Text(uint32_t s) {
  return {"PointTextStyle", static_cast<int32_t>(s + 100),
          {{2, static_cast<int64_t>(Fill(s))}, {3, static_cast<int64_t>(Border(s))}}, {}, {}};
}
// Buildings use fields 6, 7 and 8 for border, fill and wall, so a building is the one record here
// with three colours.
StyleRecordDesc Building(uint32_t s) {
  return {"Polygon3dStyle", static_cast<int32_t>(s + 100),
          {{6, static_cast<int64_t>(Border(s))}, {7, static_cast<int64_t>(Fill(s))}, {8, static_cast<int64_t>(Wall(s))}},
          {},
          {}};
}

struct Probe {
  uint32_t styleId;
  int kind;
};
// This table drives both sides of the tests: SetUp makes one cell of the style row from each
// probe, and Changed looks up just these. The kind must match the record built for the id in
// SetUp.
const Probe kProbes[] = {{kLand, kStyleSurface},        {kGreen, kStyleSurface},    {kWater, kStyleSurface},
                         {kHighway, kStyleLine},        {kHighwayLabel, kStyleText}, {kArterialLabel, kStyleText},
                         {kRoadLabel, kStyleText},      {kPoiText, kStyleText},     {kRailway, kStyleLine},
                         {kSubway, kStyleLine},         {kBuilding, kStyleBuilding}};

// A record's colours as "fill/border[/wall|/flags]" in hex.
std::string Colours(const tagStyleBase* r) {
  // A missing record gives a string that no expected colour equals, so a failed lookup shows up in
  // the comparison instead of crashing.
  if (!r) return "none";
  std::ostringstream o;
  o << std::hex;
  switch (r->nKind) {
    case kStyleLine: {
      auto* l = static_cast<const tagVectorLineStyle*>(r);
      // The cast makes the flags print as a number even if their type is a character type. The
      // stream is in hex, so f19 means 0x19.
      o << l->uFillColor << "/" << l->uBorderColor << "/f" << static_cast<int>(l->flags);
      break;
    }
    case kStyleSurface: {
      auto* s = static_cast<const tagVectorSurfaceStyle*>(r);
      o << s->uFillColor << "/" << s->uBorderColor;
      break;
    }
    case kStyleBuilding: {
      auto* b = static_cast<const tagVectorBuildingStyle*>(r);
      o << b->uFillColor << "/" << b->uBorderColor << "/" << b->uWallColor;
      break;
    }
    case kStyleText: {
      auto* t = static_cast<const tagVectorTextStyle*>(r);
      o << t->uTextColor << "/" << t->uHaloColor;
      break;
    }
    default: o << "kind" << r->nKind;
  }
  return o.str();
}

// This has to produce the same format as Colours, since Changed compares the two strings directly.
// Plain water is "1014/2014" and the plain highway line "101e/201e/f1".
std::string Plain(uint32_t id, int kind) {
  std::ostringstream o;
  o << std::hex << Fill(id) << "/" << Border(id);
  if (kind == kStyleLine) o << "/f1";
  if (kind == kStyleBuilding) o << "/" << Wall(id);
  return o.str();
}

// Style 40, the poi text, is deliberately in no list, which lets the tests see that a "poilabel"
// rule reaches text the index does not name. The highway line and its label are listed under
// separate keys, 30 and 31.
const char* const kFullIndex = R"({"land":[1],"green":[2],"water":[20],"building":[60],"manmade":[],
  "boundary":[],"highway":[30],"arterial":[],"local":[],"railway":[50],"subway":[51],"roadlabel":[33],
  "districtlabel":[],"highwaylabel":[31],"arteriallabel":[32],"locallabel":[],"poilabel":[]})";

std::vector<std::string> CustomLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ZMK Custom Map: ", 0) == 0) lines.push_back(line);
  return lines;
}

class CustomStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switch is shared by the whole process, so it is set here and again in TearDown to keep
    // one test's setting from reaching the next.
    CustomMapStyleFlag().store(1);
    folder = testsupport::FreshDir("custom_styles") + "/";
    customPath = folder + "custom.json";
    PackDesc pack;
    pack.version = 1;
    pack.entries = peer_mapdata::StyleTables(json::array(), json::array(), json::array(), json::array());
    WriteFile(folder + "ResPack.rs", peer_mapdata::WritePack(pack));
    StyleRowDesc row;
    // This is the background when no land rule applies. Its low byte is red, so it reads as red
    // 0x30, green 0x20 and blue 0x10.
    row.color = 0xFF102030u;
    std::vector<peer_mapdata::StyleCellDesc> level;
    // Each cell points from a style id to its record id, which is 100 higher; the record builders
    // add the same 100.
    for (const Probe& p : kProbes) level.push_back({p.styleId, {p.styleId + 100}});
    row.levels = {level};
    row.records = {Surface(kLand),         Surface(kGreen),      Surface(kWater),    Line(kHighway),
                   Text(kHighwayLabel),    Text(kArterialLabel), Text(kRoadLabel),   Text(kPoiText),
                   Line(kRailway),         Line(kSubway),        Building(kBuilding)};
    WriteFile(folder + StyleRowFileName(0), peer_mapdata::WriteStyleRow(row, schema));
    WriteFile(folder + "CustomIndex", kFullIndex);
  }
  void TearDown() override {
    if (style) style->Release();
    CustomMapStyleFlag().store(1);
  }
  // The new engine replaces the pointer in style without releasing the old one, so a caller that
  // creates several must release or take over the previous one first. The custom path is set
  // whether or not the file exists. Tests write their files before the first lookup, which is when
  // the row and the custom style are loaded.
  CVStyle* Engine() {
    IVInterface* out = nullptr;
    EXPECT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
    style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
    style->SetInstanceType(kStyleInstanceBase);
    style->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
    style->SetCustomStylePath(CVString(customPath.c_str()));
    return style;
  }
  // Lookups go through the public GetStyle at level 1, so they also trigger loading and colouring
  // where that is still due.
  std::string Lookup(uint32_t id, int kind) { return Colours(style->GetStyle(id, 1, kind, 0, 0)); }
  // Every probe that differs from its plain colours.
  std::map<uint32_t, std::string> Changed() {
    // Only differences are collected, so comparing this map with an expected one also proves that
    // the probes not named there kept their plain colours.
    std::map<uint32_t, std::string> changed;
    for (const Probe& p : kProbes) {
      const std::string c = Lookup(p.styleId, p.kind);
      if (c != Plain(p.styleId, p.kind)) changed[p.styleId] = c;
    }
    return changed;
  }

  peer_mapdata::RecordSchema schema;
  std::string folder;
  std::string customPath;
  CVStyle* style = nullptr;
};

// Both changed and log are complete lists: a colour change or a log line beyond them fails the
// case.
struct RuleCase {
  const char* name;
  std::string rules;  // the custom file; empty: none written
  std::map<uint32_t, std::string> changed;
  std::vector<std::string> log;
  const char* index = nullptr;  // "CustomIndex" when not the full one
  bool landBackground = false;
};

// Colours are written with red in the low byte and alpha ff, so "#0a141e" becomes ff1e140a. "all"
// on highway reaches line and label, while "geometry" reaches the line only. A railway or subway
// rule also turns flags 1 into 0x19, and a building fill is written to the wall as well.
TEST_F(CustomStyleTest, RulesRecolourTheListedRecords) {
  const std::string P = "ZMK Custom Map: ";
  // Rule order matters among colours, where the later one wins, but visibility "off" is applied
  // after them and writes 0 even when its rule comes first. The index without "green" is read no
  // further than "land", so its "water" list has no effect. An id such as 4294967296 is skipped
  // rather than cut down to 32 bits.
  const RuleCase cases[] = {
      {"water fill", R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0a141e"}}])",
       {{kWater, "ff1e140a/2014"}}, {}},
      {"alpha digits ignored",
       R"([{"featureType":"water","elementType":"geometry.fill","stylers":{"color":"#0a141e80"}}])",
       {{kWater, "ff1e140a/2014"}}, {}},
      {"highway label text", R"([{"featureType":"highway","elementType":"labels.text.fill","stylers":{"color":"#ff0000"}}])",
       {{kHighwayLabel, "ff0000ff/201f"}}, {}},
      {"highway all", R"([{"featureType":"highway","elementType":"all","stylers":{"color":"#ff0000"}}])",
       {{kHighway, "ff0000ff/ff0000ff/f1"}, {kHighwayLabel, "ff0000ff/ff0000ff"}}, {}},
      {"highway geometry leaves labels",
       R"([{"featureType":"highway","elementType":"geometry","stylers":{"color":"#00ff00"}}])",
       {{kHighway, "ff00ff00/ff00ff00/f1"}}, {}},
      {"poilabel halo off",
       R"([{"featureType":"poilabel","elementType":"labels.text.stroke","stylers":{"visibility":"off"}}])",
       {{kPoiText, "1028/0"}}, {}},
      {"land to background", R"([{"featureType":"land","elementType":"geometry","stylers":{"color":"#102030"}}])",
       {{kLand, "ff302010/ff302010"}}, {}, nullptr, true},
      {"unknown feature", R"([{"featureType":"park","elementType":"geometry","stylers":{"color":"#102030"}}])",
       {}, {P + "warning, \"featureType:park\" is illegal"}},
      {"index without green reads land only",
       R"([{"featureType":"land","elementType":"fill","stylers":{"color":"#010203"}},
           {"featureType":"water","elementType":"fill","stylers":{"color":"#010203"}}])",
       {{kLand, "ff030201/2001"}}, {}, R"({"land":[1],"water":[20]})", true},
      {"ids outside 32 bits are skipped",
       R"([{"featureType":"land","elementType":"fill","stylers":{"color":"#010203"}}])",
       {{kLand, "ff030201/2001"}}, {}, R"({"land":[1e300,-5e9,4294967296,1]})", true},
      {"railway and subway flags",
       R"([{"featureType":"railway","elementType":"stroke","stylers":{"color":"#000001"}},
           {"featureType":"subway","elementType":"fill","stylers":{"color":"#000002"}}])",
       {{kRailway, "1032/ff010000/f19"}, {kSubway, "ff020000/2033/f19"}}, {}},
      {"building fill sets both fills",
       R"([{"featureType":"building","elementType":"geometry.fill","stylers":{"color":"#abcdef"}}])",
       {{kBuilding, "ffefcdab/203c/ffefcdab"}}, {}},
      {"stroke is border or halo only",
       R"([{"featureType":"green","elementType":"geometry.stroke","stylers":{"color":"#111111"}},
           {"featureType":"roadlabel","elementType":"labels.text.stroke","stylers":{"color":"#222222"}}])",
       {{kGreen, "1002/ff111111"}, {kRoadLabel, "1021/ff222222"}}, {}},
      {"a later rule wins",
       R"([{"featureType":"water","elementType":"fill","stylers":{"color":"#000011"}},
           {"featureType":"water","elementType":"fill","stylers":{"color":"#000022"}}])",
       {{kWater, "ff220000/2014"}}, {}},
      {"visibility after every colour",
       R"([{"featureType":"water","elementType":"fill","stylers":{"visibility":"off"}},
           {"featureType":"water","elementType":"fill","stylers":{"color":"#000022"}}])",
       {{kWater, "0/2014"}}, {}},
      {"bad rules warn, the rest applies",
       R"([{"elementType":"fill","stylers":{"color":"#000011"}},
           {"featureType":7,"elementType":"fill","stylers":{"color":"#000011"}},
           {"featureType":"water","stylers":{"color":"#000011"}},
           {"featureType":"water","elementType":"fill","stylers":"x"},
           {"featureType":"green","elementType":"fill","stylers":{"color":"#000033"}}])",
       {{kGreen, "ff330000/2002"}},
       {P + "warning, \"featureType\" is  illegal or absent", P + "warning, \"featureType\" is  illegal or absent",
        P + "warning, \"elementType\" is illegal or absent", P + "warning, \"stylers\" is illegal or absent"}},
      {"short colours", R"([{"featureType":"water","elementType":"fill","stylers":{"color":"#"}},
           {"featureType":"green","elementType":"fill","stylers":{"color":"#ab"}},
           {"featureType":"land","elementType":"fill","stylers":{"color":"#zZ1Fq"}}])",
       {{kWater, "ff000000/2014"}, {kGreen, "ff0000ab/2002"}, {kLand, "ff001f00/2001"}}, {}, nullptr, true},
      {"no custom file", "", {}, {P + "custom config file open failed"}},
      {"malformed custom file", "[{", {}, {P + "custom config file parse failed, format error"}},
      {"custom file not a list", R"({"featureType":"water"})", {},
       {P + "custom config file parse failed, format error"}},
      {"malformed index", R"([{"featureType":"water","elementType":"fill","stylers":{"color":"#000011"}}])", {},
       {P + "CustomIndex file parse failed, format error"}, "{\"land\":"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's engine goes first, because it has already loaded its rules and Engine
    // would overwrite the pointer.
    if (style) style->Release();
    style = nullptr;
    // The file of the previous case must be gone, or "no custom file" would run with old rules. A
    // failing remove on the first case does no harm.
    std::remove(customPath.c_str());
    if (!c.rules.empty()) WriteFile(customPath, c.rules);
    // The index is written for every case, since an earlier one may have left a shortened or
    // broken one behind.
    WriteFile(folder + "CustomIndex", c.index ? c.index : kFullIndex);
    Engine();
    // Capturing has to start before the first lookup, because that lookup loads the custom style
    // and prints the warnings.
    testing::internal::CaptureStdout();
    const std::string first = Lookup(kWater, kStyleSurface);
    const std::vector<std::string> log = CustomLines(testing::internal::GetCapturedStdout());
    // The very first lookup must already return the final colours, not plain ones that are changed
    // later.
    EXPECT_EQ(first, c.changed.count(kWater) ? c.changed.at(kWater) : Plain(kWater, kStyleSurface));
    EXPECT_EQ(Changed(), c.changed);
    EXPECT_EQ(log, c.log);
    // The load's result: 0 only for a malformed file.
    const bool malformed = std::string(c.name).find("malformed") == 0 || std::string(c.name) == "custom file not a list";
    // This second load prints the same kind of lines again; they are captured only to keep them
    // out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(style->LoadCustomStyle(CVString(folder.c_str()), CVString(customPath.c_str())), malformed ? 0 : 1);
    testing::internal::GetCapturedStdout();
    const tagStyleColor bg = style->GetBackgroundColor(0);
    if (c.landBackground) {
      uint64_t land = 0;
      // A land colour set by a rule has eight hex digits, so the first eight characters are
      // exactly its fill. For ff302010 the background must be red 0x10, green 0x20 and blue 0x30,
      // each divided by 255.
      std::istringstream(Lookup(kLand, kStyleSurface).substr(0, 8)) >> std::hex >> land;
      EXPECT_FLOAT_EQ(bg.r, static_cast<float>(land & 0xFF) / 255);
      EXPECT_FLOAT_EQ(bg.g, static_cast<float>((land >> 8) & 0xFF) / 255);
      EXPECT_FLOAT_EQ(bg.b, static_cast<float>((land >> 16) & 0xFF) / 255);
      EXPECT_FLOAT_EQ(bg.a, 1.0f);
    } else {
      // The row's own colour 0xFF102030: red 0x30.
      EXPECT_FLOAT_EQ(bg.r, 0x30 / 255.0f);
      EXPECT_FLOAT_EQ(bg.b, 0x10 / 255.0f);
    }
  }
}

// The kit's shipped style folder and its "CustomIndex": a rule for each
// feature type the city's styles are listed under reaches their records,
// and a "poilabel" rule reaches the shops' text, which no label type lists.
TEST_F(CustomStyleTest, TheKitsIndexLetsEveryListedFeatureBeRecoloured) {
  // The folder made by SetUp is left aside; Engine reads folder and customPath, so both must be
  // replaced before it is called.
  folder = testsupport::FreshDir("kit_custom_styles") + "/";
  customPath = folder + "custom.json";
  std::string error;
  ASSERT_TRUE(peer_mapdata::WriteKitFiles(folder, &error)) << error;
  const peer_mapdata::CityStyleRow row = peer_mapdata::CityRow();
  // The cells are picked by position, so these cases depend on the order in which CityRow lists
  // its styles.
  const struct {
    const char* featureType;
    const char* elementType;
    uint32_t styleId;
    int kind;
  } cases[] = {
      {"land", "geometry.fill", row.cells[0].styleId, kStyleSurface},
      {"local", "geometry", row.cells[1].styleId, kStyleLine},
      {"building", "geometry.fill", row.cells[3].styleId, kStyleBuilding},
      {"roadlabel", "labels.text.fill", peer_mapdata::kCityRoadNameStyle, kStyleText},
      {"poilabel", "labels.text.fill", peer_mapdata::kCityShopStyle, kStyleText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.featureType);
    if (style) style->Release();
    style = nullptr;
    // Each case writes a single rule, so a colour found on the record can only come from its own
    // feature type.
    WriteFile(customPath, std::string(R"([{"featureType":")") + c.featureType + R"(","elementType":")" +
                              c.elementType + R"(","stylers":{"color":"#0a141e"}}])");
    Engine();
    const std::string colours = Lookup(c.styleId, c.kind);
    // Only the part before the first slash is compared. The border, wall and flags come from the
    // kit's own records and have no fixed value here.
    EXPECT_EQ(colours.substr(0, colours.find('/')), "ff1e140a") << colours;
  }
}

TEST_F(CustomStyleTest, LandBackgroundValues) {
  WriteFile(customPath, R"([{"featureType":"land","elementType":"geometry","stylers":{"color":"#102030"}}])");
  Engine();
  // Looking up water, which the rule does not touch, is enough to bring the land colour into the
  // background.
  ASSERT_NE(style->GetStyle(kWater, 1, kStyleSurface, 0, 0), nullptr);
  const tagStyleColor bg = style->GetBackgroundColor(0);
  // The values are 16, 32 and 48 divided by 255, so the channels must arrive in the order red,
  // green, blue.
  EXPECT_NEAR(bg.r, 0.063, 0.001);
  EXPECT_NEAR(bg.g, 0.125, 0.001);
  EXPECT_NEAR(bg.b, 0.188, 0.001);
  EXPECT_FLOAT_EQ(bg.a, 1.0f);
}

// The first character is skipped whatever it is, then up to three pairs are read as red, green and
// blue. "123456" therefore reads 23, 45 and a lone 6, which counts as 60, giving FF604523. Missing
// digits and characters that are not hex count as 0, and anything after the third pair is ignored.
TEST_F(CustomStyleTest, ParseColorTable) {
  const struct {
    const char* text;
    uint32_t colour;
  } cases[] = {{"#0a141e", 0xFF1E140Au}, {"#0A141E80", 0xFF1E140Au}, {"#", 0xFF000000u}, {"#ab", 0xFF0000ABu},
               {"#ffffff", 0xFFFFFFFFu}, {"#g0g0g0", 0xFF000000u},   {"", 0xFF000000u}, {"123456", 0xFF604523u}};
  for (const auto& c : cases) EXPECT_EQ(CustomStyle::ParseColor(c.text), c.colour) << c.text;
}

// Every row is coloured as it loads (one write per record, none per lookup);
// off at load keeps it plain until the switch comes on; a reload without
// the custom file drops the colours, one with it brings them back.
TEST_F(CustomStyleTest, SwitchAndReloads) {
  WriteFile(customPath, R"([{"featureType":"water","elementType":"fill","stylers":{"color":"#0000ff"}}])");
  // The switch must be off before the engine's first lookup, so that the row loads plain while its
  // rules are already known.
  CustomMapStyleFlag().store(0);
  Engine();
  EXPECT_EQ(Lookup(kWater, kStyleSurface), Plain(kWater, kStyleSurface));
  EXPECT_EQ(style->CustomWriteCount(), 0);
  CustomMapStyleFlag().store(1);
  // The row is not loaded again here: the first lookup after the switch comes on colours the
  // records already in memory.
  EXPECT_EQ(Lookup(kWater, kStyleSurface), "ffff0000/2014");
  EXPECT_EQ(style->CustomWriteCount(), 1);
  for (int i = 0; i < 3; ++i) Changed();
  EXPECT_EQ(style->CustomWriteCount(), 1) << "lookups write nothing";
  CustomMapStyleFlag().store(0);
  EXPECT_EQ(Lookup(kWater, kStyleSurface), "ffff0000/2014") << "colours stay with their set";

  // The argument 0 loads a set without the custom file. Unlike the first set, it has no rules
  // waiting, so turning the switch on afterwards changes nothing.
  EXPECT_EQ(style->ReloadStyles(0), 1);
  EXPECT_EQ(Lookup(kWater, kStyleSurface), Plain(kWater, kStyleSurface));
  CustomMapStyleFlag().store(1);
  EXPECT_EQ(Lookup(kWater, kStyleSurface), Plain(kWater, kStyleSurface)) << "a set without the custom file";
  EXPECT_EQ(style->ReloadStyles(1), 1);
  EXPECT_EQ(Lookup(kWater, kStyleSurface), "ffff0000/2014");
  // The count is 1 again and not 2, so it belongs to the current set and starts over with a
  // reload.
  EXPECT_EQ(style->CustomWriteCount(), 1);
}

// A custom style loaded after the row loaded applies to it once.
TEST_F(CustomStyleTest, LateLoadAppliesToLoadedRows) {
  // This file is never written, so the engine starts without rules and its row loads plain.
  customPath = folder + "none.json";
  Engine();
  // This lookup is needed to get the row loaded before the rules arrive; without it the test would
  // only repeat the normal order.
  EXPECT_EQ(Lookup(kGreen, kStyleSurface), Plain(kGreen, kStyleSurface));
  const std::string later = folder + "later.json";
  WriteFile(later, R"([{"featureType":"green","elementType":"fill","stylers":{"color":"#00ff00"}}])");
  // The load works on the live engine: the lookup that follows shows the new green without a
  // reload.
  EXPECT_EQ(style->LoadCustomStyle(CVString(folder.c_str()), CVString(later.c_str())), 1);
  EXPECT_EQ(Lookup(kGreen, kStyleSurface), "ff00ff00/2002");
  EXPECT_EQ(style->CustomWriteCount(), 1);
  EXPECT_EQ(style->LoadCustomStyle(CVString(folder.c_str()), CVString("")), 0) << "an empty path";
}

// Data and GL threads of two engines look up customised records while
// rows load and the switch flips; each record is written once.
TEST_F(CustomStyleTest, ConcurrentLookupsWriteEachRecordOnce) {
  WriteFile(customPath, R"([{"featureType":"water","elementType":"fill","stylers":{"color":"#0000ff"}},
      {"featureType":"highway","elementType":"all","stylers":{"color":"#00ff00"}},
      {"featureType":"poilabel","elementType":"fill","stylers":{"color":"#ff0000"}}])");
  CVStyle* engines[2];
  for (auto& e : engines) {
    Engine();
    // The pointer moves from the fixture to the array, so that TearDown does not release an engine
    // that the loop at the end releases.
    e = style;
    style = nullptr;
  }
  // Starting with the switch off lets rows load plain in some runs, so colouring on load and
  // colouring on a later flip can both meet running lookups.
  CustomMapStyleFlag().store(0);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (CVStyle* e : engines) {
    // Two threads share each engine, so they can race to load and colour the same records.
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([e, &done] {
        for (int i = 0; i < 200; ++i)
          for (const Probe& p : kProbes) e->GetStyle(p.styleId, 1, p.kind, 0, 0);
        done.fetch_add(1);
      });
    }
  }
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i) {
      CustomMapStyleFlag().store(i % 2);
      std::this_thread::yield();
    }
    // The switch must end on, because the checks below expect colours even if no worker thread
    // happened to see it on.
    CustomMapStyleFlag().store(1);
  });
  // All threads have to finish before the checks, since the engines they use are released in the
  // loop below.
  for (auto& t : threads) t.join();
  for (CVStyle* e : engines) {
    EXPECT_EQ(Colours(e->GetStyle(kWater, 1, kStyleSurface, 0, 0)), "ffff0000/2014");
    EXPECT_EQ(Colours(e->GetStyle(kHighway, 1, kStyleLine, 0, 0)), "ff00ff00/ff00ff00/f1");
    EXPECT_EQ(Colours(e->GetStyle(kPoiText, 1, kStyleText, 0, 0)), "ff0000ff/2028");
    // Water, the highway line, the highwaylabel text and the unlisted text;
    // listed records no rule reached are not written.
    EXPECT_EQ(e->CustomWriteCount(), 4);
    e->Release();
  }
}

}  // namespace custom_style_tests
