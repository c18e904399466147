// Zip packages for the offline import: entries written with minizip's zip
// API, and every lie an unpacker must catch (a name with a NUL, a wrong CRC,
// a declared size other than the data's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peer_mapdata {

struct ZipEntry {
  ZipEntry(std::string n, std::string d, std::optional<uint32_t> c = std::nullopt,
           std::optional<uint64_t> size = std::nullopt)
      : name(std::move(n)), data(std::move(d)), crc(c), declaredSize(size) {}
  std::string name;  // may hold a NUL
  std::string data;
  std::optional<uint32_t> crc;           // the CRC as written
  std::optional<uint64_t> declaredSize;  // the uncompressed size as written
};

// Writes the zip to path; false when minizip failed.
bool WriteZipFile(const std::string& path, const std::vector<ZipEntry>& entries);
// The same as bytes, through a temporary file.
std::string ZipBytes(const std::vector<ZipEntry>& entries);

}  // namespace peer_mapdata
