// Writes the seeds of fuzz/offline_unzip from the zip and city writers: a
// search zip, a zip-form city, hostile zips (names, CRC, sizes) and
// packages (first byte not 'P').
//   mapdata_zip_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/zip_writer.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_zip_seeds <folder>\n";
    return 2;
  }
  bool ok = true;
  const std::string dir = argv[1];
  auto write = [&ok, &dir](const std::string& name, const std::string& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    ok &= static_cast<bool>(out) && !bytes.empty();
  };
  RecordSchema schema;
  const std::string city = WriteCityFile(TinyCity(1), schema).bytes;
  write("search_zip", ZipBytes({{"offline/", ""}, {"offline/131/a.poi", "poi"}}));
  write("city_zip", ZipBytes({{"vmp/tiny.dat_svc", city}, {"offline/131/a.poi", "poi"}}));
  write("parent_zip", ZipBytes({{"a.txt", "a"}, {"../x", "x"}}));
  write("crc_zip", ZipBytes({{"a.txt", "a"}, {"b.txt", "bb", 7u}}));
  write("size_zip", ZipBytes({{"b.txt", std::string(100, 'b'), std::nullopt, 10}}));
  write("package", city);
  CityDesc broken = TinyCity(1);
  broken.headerEntryOffset = 0x7ffffff0u;
  write("package_header_past_end", WriteCityFile(broken, schema).bytes);
  return ok ? 0 : 1;
}
