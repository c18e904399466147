// Writes the seed corpora of the vector tile fuzz targets: synthetic city
// tiles and one tile of every object type, in the binary and protobuf forms.
//   mapdata_tile_seeds <binary folder> <protobuf folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/tile_writer.h"

using namespace peer_mapdata;

namespace {

// Wraps one object in a layer with a single set. The style follows from the type, so type 3 gets
// style 30 and type 12 gets 120, and layers of different types never share a style.
TileLayer Layer(int type, TileObject o) {
  TileLayer l;
  l.type = type;
  l.sets.resize(1);
  l.sets[0].style = type * 10;
  l.sets[0].objects.push_back(o);
  return l;
}

// Builds one layer for each object kind. The order of t.layers matters twice: the labels' refs
// count on it, and main cuts layers off its end.
TileDesc EveryType() {
  TileDesc t;
  TileObject poi;
  poi.x = 40;
  poi.y = 50;
  poi.poiId = 77;
  poi.priority = 9;
  poi.direction = 2;
  poi.text = u"POI";
  TileObject line;
  line.points = {{0, 0}, {10, 4}, {20, 0}, {30, 9}};
  TileObject label;
  label.text = u"Road";
  // The leading 1 matches the place of the line's layer (type 4) in t.layers, counted from 0.
  // Likewise the 6 in label3.refs matches the type 12 layer, so moving layers means changing these
  // numbers.
  label.refs = {{1, 0, 0}};
  label.positions = {{1, 0x80}};
  label.positionMode = 2;
  TileObject poly = line;
  TileObject building = line;
  building.height = 12;
  TileObject image;
  image.imageWidth = 2;
  image.imageHeight = 1;
  // Two pixels by one, four bytes each, make the 8 bytes here.
  image.rgba = {1, 2, 3, 255, 4, 5, 6, 255};
  TileObject line3;
  line3.points = {{0, 0, 1}, {5, 5, 2}};
  TileObject label3;
  label3.text = u"Bridge";
  label3.refs = {{6, 0, 0}};
  t.layers = {Layer(3, poi),      Layer(4, line),   Layer(5, label),  Layer(7, poly),
              Layer(8, building), Layer(9, image),  Layer(12, line3), Layer(13, label3)};
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mapdata_tile_seeds <binary folder> <protobuf folder>\n";
    return 2;
  }
  RecordSchema schema;
  bool ok = true;
  // One failed write leaves ok false for good; later seeds are still attempted, and the exit code
  // becomes 1.
  auto write = [&ok](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ok &= static_cast<bool>(out);
  };
  const TileDesc every = EveryType();
  write(std::string(argv[1]) + "/every_type", WriteBinaryTile(every));
  TileDesc pbEvery = every;
  // Keeps types 3, 4, 5, 7, 8 and 9. The type 13 label has to go along with the type 12 line,
  // since its ref 6 would point past the six layers left.
  pbEvery.layers.resize(6);  // the protobuf form has no 3D line readers
  write(std::string(argv[2]) + "/every_type", WriteProtobufTile(pbEvery, schema));
  for (const char* path : {"17/1234/567", "15/88/9"}) {
    const TileDesc city = SyntheticCityTile(path, 1);
    std::string name = std::string("city_") + path;
    // Slashes would be taken as folders, so "city_17/1234/567" becomes the file name
    // "city_17_1234_567".
    for (char& c : name) c = c == '/' ? '_' : c;
    write(std::string(argv[1]) + "/" + name, WriteBinaryTile(city));
    write(std::string(argv[2]) + "/" + name, WriteProtobufTile(city, schema));
  }
  return ok ? 0 : 1;
}
