/*
 * Builds favourites stores for tests: fixed-layout binary records for places and routes, and the
 * files that hold such records or JSON text. The record builders start from a zeroed string and
 * write fields at fixed offsets, so whatever is not written stays zero. The writers put key and
 * value entries through the engine's file storage or straight into an SQLite table. StoreKeys and
 * FileExists let a test look at what is on disk afterwards.
 */
#include "testing/favstores/fav_stores.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace favstores {

namespace {

void PutI32(std::string& b, size_t at, int32_t v) {
  // Unsigned, so the shifts are well defined for negative values; the lowest byte goes first. The
  // string must already reach past at + 3, as nothing here makes it grow.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

void PutF64(std::string& b, size_t at, double v) {
  uint64_t u;
  // Copies the bit pattern of the double, which is then written lowest byte first.
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Units, cut at the field; a text as long as its field has no zero.
void PutText(std::string& b, size_t at, const std::u16string& s, size_t units) {
  for (size_t i = 0; i < units && i < s.size(); ++i) {
    b[at + 2 * i] = static_cast<char>(s[i] & 0xFF);
    b[at + 2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
}

// A node takes 288 bytes without padding: 100 units of name, the city, two doubles, 32 units of
// uid and the type. This is why a node at 4 is followed by the next at 292.
void PutNode(std::string& b, size_t at, const RouteNodeFields& n) {
  PutText(b, at, n.name, 100);
  PutI32(b, at + 200, n.cityId);
  PutF64(b, at + 204, n.x);
  PutF64(b, at + 212, n.y);
  PutText(b, at + 220, n.uid, 32);
  PutI32(b, at + 284, n.type);
}

// Writes the last 104 bytes of the fixed part: seven integers, the filler, one integer and a flag
// for the text. The text goes after them with a closing zero, so the string must end at intsAt +
// 104 on entry. An empty text still sets the flag and adds its zero; an absent one adds nothing.
void PutTail(std::string& b, size_t intsAt, const RouteFields& f) {
  for (size_t i = 0; i < 7; ++i) PutI32(b, intsAt + 4 * i, f.ints[i]);
  // 68 carried bytes and a carried integer: recognisable filler.
  for (size_t i = 0; i < 68; ++i) b[intsAt + 28 + i] = static_cast<char>(0xA0 + i % 16);
  PutI32(b, intsAt + 96, 0x5151);
  PutI32(b, intsAt + 100, f.text ? 1 : 0);
  if (f.text) {
    b += *f.text;
    b += '\0';
  }
}

// Returns null when the storage cannot be created; otherwise the caller must call Release on it.
_zenmo_framework::IVDataStorageInterface* FileStore() {
  _zenmo_framework::IVInterface* out = nullptr;
  if (_zenmo_framework::CVDataStorage::CreateInstance(
          _zenmo_vi::CVString(_zenmo_framework::kDataStorageFileInterface), &out) != 0)
    return nullptr;
  return static_cast<_zenmo_framework::IVDataStorageInterface*>(out);
}

_zenmo_vi::CVString W(const std::string& s) { return _zenmo_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

// Stops at the first entry that fails and then leaves out the mark, but closes and releases the
// store in either case. With json the values are stored as strings, otherwise as raw bytes.
bool WriteStore(const std::string& folder, const std::string& name, const Entries& entries, bool json,
                std::optional<uint32_t> mark) {
  auto* store = FileStore();
  if (store == nullptr) return false;
  bool ok = store->Open(W(folder), W(name), _zenmo_vi::CVString("fifo"), 7, 200, 2147483647) != 0;
  for (const auto& [key, value] : entries) {
    if (!ok) break;
    ok = json ? store->PutString(W(key), W(value)) != 0
              : store->Put(W(key), value.data(), static_cast<int>(value.size())) != 0;
  }
  if (ok && mark) ok = store->PutUInt(_zenmo_vi::CVString("dataformat_version"), *mark) != 0;
  store->Close();
  store->Release();
  return ok;
}

}  // namespace

std::string PoiRecordBytes(const PoiFields& f) {
  // The last field ends at 256; the eight bytes after it stay zero.
  std::string b(264, '\0');
  PutI32(b, 0, f.nid);
  PutText(b, 4, f.name, 22);
  PutF64(b, 48, f.x);
  PutF64(b, 56, f.y);
  PutText(b, 64, f.content, 52);
  PutI32(b, 168, f.style);
  PutI32(b, 172, f.cityId);
  PutText(b, 176, f.uid, 32);
  PutI32(b, 240, f.type);
  PutI32(b, 244, f.version);
  PutI32(b, 248, f.isSync);
  PutI32(b, 252, f.action);
  return b;
}

std::string OldRouteRecordBytes(const RouteFields& f) {
  // The path name's 22 units fill 580 to 624, and the 104-byte tail brings the record to 728.
  std::string b(728, '\0');
  PutI32(b, 0, f.nid);
  PutNode(b, 4, f.start);
  PutNode(b, 292, f.end);
  PutText(b, 580, f.pathName, 22);
  PutTail(b, 624, f);
  return b;
}

std::string RouteRecordBytes(const RouteFields& f) {
  // Longer than the old record by 564 bytes, a count of 4 and ten way points of 56, which move the
  // path name from 580 to 1144.
  std::string b(1292, '\0');
  PutI32(b, 0, f.nid);
  PutNode(b, 4, f.start);
  PutNode(b, 292, f.end);
  // Written as given, independently of how many way points follow, so a test can make the two
  // disagree.
  PutI32(b, 580, f.wayPointCount);
  // Way points past the tenth are dropped. The tenth begins at 584 + 504 = 1088 and ends at 1144,
  // where the path name starts.
  for (size_t k = 0; k < f.wayPoints.size() && k < 10; ++k) {
    const size_t at = 584 + 56 * k;
    PutF64(b, at, f.wayPoints[k].x);
    PutF64(b, at + 8, f.wayPoints[k].y);
    PutText(b, at + 16, f.wayPoints[k].name, 20);
  }
  PutText(b, 1144, f.pathName, 22);
  PutTail(b, 1188, f);
  return b;
}

// No value means the store could not be opened or listed; an empty list means it holds no keys.
std::optional<std::vector<std::string>> StoreKeys(const std::string& folder, const std::string& name) {
  auto* store = FileStore();
  if (store == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> out;
  _zenmo_vi::CVArray<_zenmo_vi::CVString> keys;
  if (store->Open(W(folder), W(name), _zenmo_vi::CVString("fifo"), 7, 200, 2147483647) != 0 &&
      store->GetAllKeys(keys) != 0) {
    out.emplace();
    for (int i = 0; i < keys.GetSize(); ++i) {
      const _zenmo_vi::CVString& k = keys[i];
      std::string key;
      for (int j = 0; j < k.GetLength(); ++j) key += static_cast<char>(k[j]);  // the keys written here are ASCII
      out->push_back(key);
    }
  }
  store->Close();
  store->Release();
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // True for a folder as well as for a file.
  return ::stat(path.c_str(), &st) == 0;
}

bool WriteByteStore(const std::string& folder, const std::string& name, const Entries& entries,
                    std::optional<uint32_t> formatMark, bool asOldIndex) {
  if (!WriteStore(folder, name, entries, false, formatMark)) return false;
  if (!asOldIndex) return true;
  // Joined without a separator, so folder must end with a slash. The rename comes after WriteStore
  // has closed the store.
  const std::string base = folder + name;
  return std::rename((base + ".idx").c_str(), (base + ".Index").c_str()) == 0;
}

bool WriteJsonStore(const std::string& folder, const std::string& name, const Entries& entries) {
  return WriteStore(folder, name, entries, true, std::nullopt);
}

bool WriteOldLayoutSqlite(const std::string& folder, const std::string& name, const Entries& entries) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + name + ".sdb").c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it must be closed too.
    sqlite3_close(db);
    return false;
  }
  // Fails when the table exists already, so the database must be new. The name goes into the SQL
  // unquoted and must be a plain identifier.
  bool ok = sqlite3_exec(db, ("CREATE TABLE " + name + " ( key varchar(64), value blob )").c_str(), nullptr, nullptr,
                         nullptr) == SQLITE_OK;
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, ("INSERT INTO " + name + " (key, value) VALUES (?, ?)").c_str(), -1, &st,
                                nullptr) == SQLITE_OK;
  for (const auto& [key, value] : entries) {
    if (!ok) break;
    // Values are converted like keys, so they must be UTF-8 text; the blob holds UTF-16 units, and
    // "ab" takes 4 bytes.
    const _zenmo_vi::CVString k = W(key), v = W(value);
    // SQLite wants the length in bytes, hence twice the units.
    sqlite3_bind_text16(st, 1, k.GetString(), k.GetLength() * 2, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, v.GetString(), v.GetLength() * 2, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
    // A statement must be reset before new values can be bound for the next entry.
    sqlite3_reset(st);
  }
  // Must come before the close, which refuses while a statement is open; a null statement is
  // accepted.
  sqlite3_finalize(st);
  // After a failure there is no commit, and closing rolls back the inserts; the table itself
  // stays, as it was created before BEGIN.
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace favstores
