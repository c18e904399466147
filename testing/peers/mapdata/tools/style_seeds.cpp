// Writes the seeds of fuzz/respack and fuzz/style_file from the style
// writers: style_seeds <respack folder> <style_file folder>.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"

using namespace peer_mapdata;

namespace {

// The folder must exist, since ofstream creates files but no directories. The unnamed stream
// closes before Put returns, so the file is complete by then.
void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: style_seeds <respack folder> <style_file folder>\n");
    return 2;
  }
  const std::string packs = std::string(argv[1]) + "/", rows = std::string(argv[2]) + "/";
  PackDesc pack;
  pack.version = 3;
  // The ids match across the tables: srcID 5 in the first is the id of the "/a.png" row, and id 60
  // occurs in both the second and the fourth.
  pack.entries = StyleTables(
      nlohmann::json::array({{{"id", 1}, {"srcID", 5}, {"width", 16}, {"height", 16}}}),
      nlohmann::json::array({{{"id", 60}, {"r", 255}, {"g", 0}, {"b", 0}, {"opacity", 0.5}}}),
      nlohmann::json::array({{{"id", 5}, {"src", "/a.png"}}}),
      nlohmann::json::array({{{"id", 60}, {"srcID", 1}, {"r", 1}, {"img", "x.png"}}}));
  // 24 bytes are 3 x 2 pixels of four channels, all set to 200; other dimensions need another byte
  // count.
  pack.entries.push_back({"a.png", EncodePng(3, 2, std::vector<uint8_t>(24, 200))});
  Put(packs + "tables.rs", WritePack(pack));
  // The copy is taken after the image was added, and resize(2) then keeps the first two entries,
  // so the order within pack.entries decides what the update holds. The pack written above is
  // unaffected.
  PackDesc update = pack;
  update.version = 9;
  update.format = 1;
  update.ua = 1;
  update.entries.resize(2);
  Put(packs + "update.rs", WritePack(update));
  PackDesc empty;
  Put(packs + "empty.rs", WritePack(empty));

  RecordSchema schema;
  StyleRowDesc row;
  // The lists name the numbers 12 to 17, and each has a record below. 0xFFFFFFFF has no record,
  // and the record numbered -3 stands in no list, so the row holds a mismatch in both directions.
  row.levels = {{{7, {12, 13}}, {8, {0xFFFFFFFFu, 12}}}, {{7, {14, 15, 16, 17}}}};
  row.records = {{"LineStyle", 12, {{2, 1}, {3, 2}, {5, 4}, {8, 1}}, {{14, "road"}}, {}},
                 {"PolygonStyle", 13, {{2, 3}, {4, 1}}, {}, {}},
                 {"PointTextStyle", 14, {{5, 20}, {9, 100}}, {}, {}},
                 {"PointStyle", 15, {{5, 0}, {8, 150}, {3, 1}}, {{4, "poi"}}, {1, 2, 3, 4}},
                 {"ArrowStyle", 16, {{2, 9}}, {{4, "arrow"}}, {}},
                 {"Polygon3dStyle", 17, {{2, 10}, {3, 120}}, {}, {}},
                 {"LineStyle", -3, {{3, 5}}, {}, {}}};
  Put(rows + "row.sty", WriteStyleRow(row, schema));
  StyleRowDesc bare;
  // The smallest linked row: one list naming number 1, and a record 1 with no fields of its own.
  bare.levels = {{{1, {1}}}};
  bare.records = {{"LineStyle", 1, {}, {}, {}}};
  Put(rows + "bare.sty", WriteStyleRow(bare, schema));
  return 0;
}
