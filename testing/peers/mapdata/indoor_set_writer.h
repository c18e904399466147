// Local indoor file sets as the device keeps them under "idr/": ".dat", the
// building descriptions end to end in ".des" and their text index ".idx"
// (lines of id, start and end separated by tabs), under any name and with
// the download suffix "_svc"; the record list DVUserdat.cfg; and the two
// configuration files the indoor engine reads (DVIndoor.cfg, DVVersion.cfg).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testing/peers/mapdata/indoor_writer.h"

namespace peer_mapdata {

struct IndoorSetFiles {
  std::string dat;
  std::string des;
  std::string idx;
};

// ".des" of the records end to end and ".idx" naming each one's range;
// extraIdxLines are appended as written (broken lines).
IndoorSetFiles IndoorSet(const std::string& dat, const std::vector<std::pair<std::string, std::string>>& records,
                         const std::vector<std::string>& extraIdxLines = {});
// The city's set: IndoorCityDat (id 7 unless packageId is given) with its
// descriptions stamped with stamp.
IndoorSetFiles IndoorCitySet(const IndoorCity& city, bool compress, int stamp, int32_t packageId = 7,
                             int32_t dataVersion = 1);

// Writes folder + name + ".dat"/".des"/".idx" + suffix; a file whose text
// is empty is left out.
void WriteIndoorSet(const std::string& folder, const std::string& name, const IndoorSetFiles& files,
                    const std::string& suffix = "");

struct IndoorUserdatRecord {
  int32_t id = 0;
  int32_t version = 0;
  int32_t left = 0, bottom = 0, right = 0, top = 0;
};
// DVUserdat.cfg holding the records (UTF-8 JSON array).
std::string IndoorUserdat(const std::vector<IndoorUserdatRecord>& records);
// DVVersion.cfg with the indoor data version "didr".
std::string IndoorVersionConfig(int didr);

void WriteTextFile(const std::string& path, const std::string& bytes);
std::string ReadTextFile(const std::string& path);

}  // namespace peer_mapdata
