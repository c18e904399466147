// Old favourite stores for tests, written byte by byte from the record
// layouts (independently of the kit's record classes), through the kit's
// file data storage (".idx"/".dat"), plus an old-layout sqlite store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace favstores {

struct PoiFields {
  int32_t nid = 0;
  std::u16string name;
  double x = 0, y = 0;
  std::u16string content;
  int32_t style = 0, cityId = 0;
  std::u16string uid;
  int32_t type = 0, version = 0, isSync = 0, action = 0;
};

struct RouteNodeFields {
  std::u16string name;
  int32_t cityId = 0;
  double x = 0, y = 0;
  std::u16string uid;
  int32_t type = 0;
};

struct WayPointFields {
  double x = 0, y = 0;
  std::u16string name;
};

struct RouteFields {
  int32_t nid = 0;
  RouteNodeFields start, end;
  int32_t wayPointCount = 0;  // written as given (may exceed the slots)
  std::vector<WayPointFields> wayPoints;  // at most 10 are written
  std::u16string pathName;
  // epathtype, eplankind, ncurcityid, nbusidx, ndataversion, bissync, nactiontype
  std::array<int32_t, 7> ints{};
  std::optional<std::string> text;  // the trailing multibyte text
};

// 264 bytes.
std::string PoiRecordBytes(const PoiFields& f);
// First layout: 728 bytes, plus the text and its zero when there is one.
std::string OldRouteRecordBytes(const RouteFields& f);
// Second layout: 1292 bytes (the text flag set when there is a text; the
// text follows, zero-terminated).
std::string RouteRecordBytes(const RouteFields& f);

using Entries = std::vector<std::pair<std::string, std::string>>;  // key, value

// A file store folder+name (".idx"/".dat") holding the byte entries and, when
// given, "dataformat_version" as a 32-bit value. With asOldIndex the index
// file is renamed ".Index". True when written.
bool WriteByteStore(const std::string& folder, const std::string& name, const Entries& entries,
                    std::optional<uint32_t> formatMark, bool asOldIndex);
// A file store of JSON texts (stored as UTF-16 strings).
bool WriteJsonStore(const std::string& folder, const std::string& name, const Entries& entries);
// folder+name+".sdb" with the table name (key, value) and no "id" column; the
// values are the UTF-16 bytes of the texts.
bool WriteOldLayoutSqlite(const std::string& folder, const std::string& name, const Entries& entries);

bool FileExists(const std::string& path);

// The keys (ASCII) a file store folder+name holds; none when it cannot be
// opened. Opening makes the store when it is not there.
std::optional<std::vector<std::string>> StoreKeys(const std::string& folder, const std::string& name);

}  // namespace favstores
