// Writes the seed corpora of the offline city fuzz targets from the city
// writer: city files (zlib, raw, empty and absent cells), patches from the
// tiny city's version 1 (the one fuzz/city_file applies patches to) and
// finished style segments over SampleStyle(1).
//   mapdata_city_seeds <city folder> <segment folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/city_writer.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mapdata_city_seeds <city folder> <segment folder>\n";
    return 2;
  }
  bool ok = true;
  auto write = [&ok](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ok &= static_cast<bool>(out);
  };
  RecordSchema schema;
  const std::string cities = argv[1], segments = argv[2];
  const CityFile v1 = WriteCityFile(TinyCity(1), schema);
  CityDesc d2 = TinyCity(1);
  d2.cellSeed = [](const CityCellPath& p) { return p.i4 == 0 ? 5u : 1u; };
  d2.extraSegments = {"new text"};
  const CityFile v2 = WriteCityFile(d2, schema);
  write(cities + "/tiny_v1", v1.bytes);
  CityDesc raw = TinyCity(2);
  raw.cellKind = [](const CityCellPath& p) { return p.i4 % 2 ? CellKind::kRaw : CellKind::kZlib; };
  write(cities + "/tiny_raw", WriteCityFile(raw, schema).bytes);
  write(cities + "/patch_v1_v2", WriteMapDataPatch(v1, v2).bytes);
  PatchBreaks plainFrames;
  plainFrames.compressFrames = false;
  write(cities + "/patch_v1_v2_raw_frames", WriteMapDataPatch(v1, v2, plainFrames).bytes);

  const std::string local = SampleStyle(1), newer = SampleStyle(2);
  write(segments + "/style_patch", StyleSegmentPatch(local, newer, schema));
  write(segments + "/style_full", StyleSegmentFull(newer, schema));
  StyleBreaks upper;
  upper.upperCasePayloadDigest = true;
  write(segments + "/style_patch_upper_digest", StyleSegmentPatch(local, newer, schema, upper));
  return ok ? 0 : 1;
}
