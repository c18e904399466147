/*
 * Builds the parts of an indoor set in memory and puts them on disk. IndoorCitySet turns a city
 * into a data image and stamped descriptions, IndoorSet joins and indexes those, and
 * WriteIndoorSet stores the result. The JSON builders at the end only return strings.
 */
#include "testing/peers/mapdata/indoor_set_writer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/peers/mapdata/indoor_service.h"

namespace peer_mapdata {

IndoorSetFiles IndoorSet(const std::string& dat, const std::vector<std::pair<std::string, std::string>>& records,
                         const std::vector<std::string>& extraIdxLines) {
  IndoorSetFiles f;
  f.dat = dat;
  for (const auto& [id, record] : records) {
    const size_t start = f.des.size();
    f.des += record;
    // The end offset is exclusive and equals the next record's start: records of 10 and 5 bytes
    // give 0 to 10 and 10 to 15.
    f.idx += id + "\t" + std::to_string(start) + "\t" + std::to_string(f.des.size()) + "\n";
  }
  for (const std::string& line : extraIdxLines) f.idx += line + "\n";
  return f;
}

IndoorSetFiles IndoorCitySet(const IndoorCity& city, bool compress, int stamp, int32_t packageId,
                             int32_t dataVersion) {
  IdrDat dat = IndoorCityDat(city, compress);
  dat.packageId = packageId;
  dat.dataVersion = dataVersion;
  std::vector<std::pair<std::string, std::string>> records;
  for (const IndoorCityBuilding& b : city.buildings)
    records.emplace_back(b.id, IndoorService::DescriptionRecord(b, stamp));
  return IndoorSet(WriteIndoorDat(dat), records);
}

void WriteTextFile(const std::string& path, const std::string& bytes) {
  // Binary mode matters because a rewritten line end would shift the bytes that the index offsets
  // point at.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened and an empty file both give an empty string.
  if (!in) return std::string();
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteIndoorSet(const std::string& folder, const std::string& name, const IndoorSetFiles& files,
                    const std::string& suffix) {
  // The folder is joined as given, so it must end in its own separator. A skipped part leaves an
  // older file of that name in place.
  if (!files.dat.empty()) WriteTextFile(folder + name + ".dat" + suffix, files.dat);
  if (!files.des.empty()) WriteTextFile(folder + name + ".des" + suffix, files.des);
  if (!files.idx.empty()) WriteTextFile(folder + name + ".idx" + suffix, files.idx);
}

namespace {

// Every field ends in a comma, so the caller must add another field behind the result. The prefix
// h keeps the keys of the two halves apart, as in "li" and "si".
std::string Half(char h, const IndoorUserdatRecord& r) {
  std::string s;
  auto num = [&](const char* k, int64_t v) { s += std::string("\"") + h + k + "\":" + std::to_string(v) + ","; };
  auto text = [&](const char* k, const std::string& v) { s += std::string("\"") + h + k + "\":\"" + v + "\","; };
  text("n", "");
  text("p", std::to_string(r.id));
  text("h", "");
  num("i", r.id);
  num("l", 0);
  num("x", 0);
  num("y", 0);
  num("v", r.version);
  num("s", 0);
  num("r", 0);
  num("u", 0);
  num("d", 0);
  return s;
}

}  // namespace

std::string IndoorUserdat(const std::vector<IndoorUserdatRecord>& records) {
  std::string s = "[\r\n";
  for (size_t i = 0; i < records.size(); ++i) {
    const IndoorUserdatRecord& r = records[i];
    if (i) s += ",\r\n";
    s += "{" + Half('l', r) + Half('s', r) + "\"bl\":" + std::to_string(r.left) + ",\"bt\":" + std::to_string(r.top) +
         ",\"br\":" + std::to_string(r.right) + ",\"bb\":" + std::to_string(r.bottom) + ",\"fm\":2000}";
  }
  return s + "\r\n]";
}

std::string IndoorVersionConfig(int didr) { return "{\"didr\":" + std::to_string(didr) + "}"; }

}  // namespace peer_mapdata
