#include "mapkit/app/map/utils/FavMigration.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/utils/FavFaults.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "platform/clock/clock.h"
#include "platform/settings/sandbox.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMem;

namespace {

// ---- little-endian fields ----
const uint8_t* At(const void* data, int offset) { return static_cast<const uint8_t*>(data) + offset; }

int32_t ReadI32(const void* data, int offset) {
  const uint8_t* p = At(data, offset);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

double ReadF64(const void* data, int offset) {
  const uint8_t* p = At(data, offset);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <size_t N>
void ReadUnits(const void* data, int offset, std::array<uint16_t, N>& out) {
  const uint8_t* p = At(data, offset);
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
}

void WriteI32(void* data, int offset, int32_t v) {
  auto* p = static_cast<uint8_t*>(data) + offset;
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

void WriteF64(void* data, int offset, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  auto* p = static_cast<uint8_t*>(data) + offset;
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <size_t N>
void WriteUnits(void* data, int offset, const std::array<uint16_t, N>& in) {
  auto* p = static_cast<uint8_t*>(data) + offset;
  for (size_t i = 0; i < N; ++i) {
    p[2 * i] = static_cast<uint8_t>(in[i]);
    p[2 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
  }
}

// The text of a field: up to its first zero unit, never past the field.
template <size_t N>
CVString FieldText(const std::array<uint16_t, N>& units) {
  unsigned short buf[N + 1];
  size_t n = 0;
  while (n < N && units[n] != 0) {
    buf[n] = units[n];
    ++n;
  }
  buf[n] = 0;
  return CVString(buf);
}

// A stored coordinate as the bundle's integer: truncated, kept in range.
int TruncToInt(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

CVString KeyText(uint32_t seconds) { return CVString(std::to_string(seconds).c_str()); }

// Old store names and their open limits.
struct StoreInfo {
  const char* name;
  int fileLimit;
};
constexpr StoreInfo kStores[] = {{"favpoicache", 200}, {"fav_poi", 200}, {"favpathcache", 100}, {"fav_route", 100}};

// ---- a start that stops while an old store is open ----
// The file store marks itself open until it is closed, and a store found so
// is made anew, empty. So the migrator copies an old store's two files aside
// before it opens the store, and a start first puts back a copy it finds:
// the store is then as the stopped start found it. The keys its entries go
// under are written beside it before the first add, so entries whose adds
// were committed before the stop are found in the engine and not added again.

constexpr const char* kIndexNames[] = {".Index", ".idx"};

// Through a temporary file, so that the target is whole or as it was.
bool CopyOver(const CVString& from, const CVString& to) {
  const CVString part = to + ".part";
  CVFile::Remove(part);
  return CVFile::Copy(from, part) && CVFile::Replace(part, to);
}

void DropBackUp(const CVString& base) {
  // The index's copy first: it marks a whole copy.
  for (const char* index : kIndexNames) CVFile::Remove(base + index + ".bak");
  CVFile::Remove(base + ".dat.bak");
}

// The data file, then the index under its present name.
bool BackUp(const CVString& base, const char* index) {
  if (CopyOver(base + ".dat", base + ".dat.bak") && CopyOver(base + index, base + index + ".bak")) return true;
  DropBackUp(base);
  return false;
}

bool HasBackUp(const CVString& base) {
  for (const char* index : kIndexNames)
    if (CVFile::IsFileExist(base + index + ".bak")) return true;
  return false;
}

// Puts back a whole copy under the names it had (a part copy goes: the store
// was not opened yet). False when a copy stays that could not be put back;
// the store is then left for a later start.
bool PutBack(const CVString& base) {
  // The common start finds no copy: existence checks only.
  if (!CVFile::IsFileExist(base + ".dat.bak") && !HasBackUp(base)) return true;
  for (const char* index : kIndexNames) {
    const CVString saved = base + index + ".bak";
    if (!CVFile::IsFileExist(saved) || !CVFile::IsFileExist(base + ".dat.bak")) continue;
    if (!CopyOver(base + ".dat.bak", base + ".dat") || !CopyOver(saved, base + index)) return false;
    // An ".Index" was moved to ".idx" (there was none) before the store opened.
    if (std::strcmp(index, ".Index") == 0) CVFile::Remove(base + ".idx");
    break;
  }
  DropBackUp(base);
  return true;
}

// Old key (its UTF-16 units) -> the engine key its entry goes under.
using MovedKeys = std::map<std::u16string, std::string>;

std::u16string Units(const CVString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.GetString()), static_cast<size_t>(s.GetLength()));
}

CVString MovedKeysPath(const CVString& base) { return base + ".moving"; }

MovedKeys LoadMovedKeys(const CVString& base) {
  MovedKeys out;
  CVFile f;
  if (!f.Open(MovedKeysPath(base), CVFile::kRead)) return out;
  const int n = f.GetLength();
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  const bool whole = n > 0 && f.Read(text.data(), static_cast<unsigned>(n)) == static_cast<unsigned>(n);
  f.Close();
  const nlohmann::json list = whole ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
  if (!list.is_array()) return out;
  for (const auto& row : list) {
    if (!row.is_object() || !row.contains("old") || !row.contains("key")) continue;
    const auto& old = row["old"];
    const auto& key = row["key"];
    if (!old.is_array() || !key.is_string()) continue;
    std::u16string units;
    for (const auto& u : old)
      if (u.is_number_unsigned() && u.get<uint64_t>() <= 0xFFFF) units.push_back(static_cast<char16_t>(u.get<uint64_t>()));
    out[units] = key.get<std::string>();
  }
  return out;
}

bool SaveMovedKeys(const CVString& base, const MovedKeys& keys) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [old, key] : keys) {
    nlohmann::json units = nlohmann::json::array();
    for (char16_t u : old) units.push_back(static_cast<unsigned>(u));
    list.push_back({{"old", units}, {"key", key}});
  }
  return plat::sandbox::WriteFileAtomically(Utf8Of(MovedKeysPath(base)), list.dump());
}

// The settled store's copy and key list go, the list last.
void DropLeftovers(const CVString& base) {
  DropBackUp(base);
  CVFile::Remove(MovedKeysPath(base));
}

// The entry in the form added to the engine under key.
CVBundle Wrapped(const CVBundle& source, bool json, bool route, const CVString& key) {
  CVBundle entry = source;
  CVBundle* sync = json ? entry.GetBundle("Fav_Sync") : nullptr;
  if (sync != nullptr) {
    sync->Remove("addtimesec");
    sync->SetString("addtimesec", key);
    return entry;
  }
  // Fixed-layout records, and JSON entries without "Fav_Sync", are the
  // favourite itself.
  entry.SetString("addtimesec", key);
  CVBundle wrapped;
  wrapped.SetBundle("Fav_Sync", entry);
  wrapped.SetString("Fav_Content", CVString(""));
  wrapped.SetInt("Fav_Type", route ? 4 + entry.GetInt("pathtype") : 1);
  return wrapped;
}

// A bundle as the engine stores and reads it, as a value that compares
// members without regard to their order (the bundle writes them in no fixed
// order).
nlohmann::json StoredForm(const CVBundle& b) {
  CVString text;
  b.SerializeToString(text);
  CVBundle again;
  again.InitWithString(text);
  again.SerializeToString(text);
  return nlohmann::json::parse(Utf8Of(text), nullptr, false);
}

}  // namespace

// ---- records ----

int CFavPoiRecord::Read(const void* data, int length) {
  if (data == nullptr || length < kSize) return 0;
  nid = ReadI32(data, 0);
  ReadUnits(data, 4, name);
  x = ReadF64(data, 48);
  y = ReadF64(data, 56);
  ReadUnits(data, 64, content);
  poiStyle = ReadI32(data, 168);
  cityId = ReadI32(data, 172);
  ReadUnits(data, 176, uid);
  poiType = ReadI32(data, 240);
  version = ReadI32(data, 244);
  isSync = ReadI32(data, 248);
  actionType = ReadI32(data, 252);
  std::memcpy(carried.data(), At(data, 256), carried.size());
  return kSize;
}

void CFavPoiRecord::ToBundle(CVBundle& out) const {
  out.Clear();
  out.SetInt("nid", nid);
  out.SetString("uspoiname", FieldText(name));
  CVBundle pt;
  pt.SetDouble("x", x);
  pt.SetDouble("y", y);
  out.SetBundle("pt", pt);
  out.SetString("uscontent", FieldText(content));
  out.SetInt("npoistyle", poiStyle);
  out.SetString("uspoiuid", FieldText(uid));
  out.SetInt("ncityid", cityId);
  out.SetInt("npoitype", poiType);
  out.SetInt("nversion", version);
  out.SetInt("nactiontype", actionType);
  out.SetBool("bissync", isSync);
}

int CFavRouteNode::Read(const void* data, int length) {
  if (data == nullptr || length < kSize) return 0;
  ReadUnits(data, 0, name);
  cityId = ReadI32(data, 200);
  x = ReadF64(data, 204);
  y = ReadF64(data, 212);
  ReadUnits(data, 220, uid);
  type = ReadI32(data, 284);
  return kSize;
}

int CFavRouteNode::Write(void* data, int room) const {
  if (data == nullptr || room < kSize) return 0;
  WriteUnits(data, 0, name);
  WriteI32(data, 200, cityId);
  WriteF64(data, 204, x);
  WriteF64(data, 212, y);
  WriteUnits(data, 220, uid);
  WriteI32(data, 284, type);
  return kSize;
}

void CFavRouteNode::ToBundle(CVBundle& out) const {
  out.Clear();
  out.SetString("usname", FieldText(name));
  out.SetInt("ncityid", cityId);
  out.SetInt("x", TruncToInt(x));
  out.SetInt("y", TruncToInt(y));
  out.SetString("uid", FieldText(uid));
  out.SetInt("type", type);
}

int CFavWayPoint::Read(const void* data, int length) {
  if (data == nullptr || length < kSize) return 0;
  x = ReadF64(data, 0);
  y = ReadF64(data, 8);
  ReadUnits(data, 16, name);
  return kSize;
}

int CFavWayPoint::Write(void* data, int room) const {
  if (data == nullptr || room < kSize) return 0;
  WriteF64(data, 0, x);
  WriteF64(data, 8, y);
  WriteUnits(data, 16, name);
  return kSize;
}

void CFavWayPoint::ToBundle(CVBundle& out) const {
  out.Clear();
  char p[128];
  std::snprintf(p, sizeof p, "%0.1f,%0.1f", x, y);
  out.SetString("p", CVString(p));
  out.SetString("n", FieldText(name));
}

int CFavWayPointList::Read(const void* data, int length) {
  if (data == nullptr || length < kSize) return 0;
  count = ReadI32(data, 0);
  for (int k = 0; k < kSlots; ++k) points[static_cast<size_t>(k)].Read(At(data, 4 + 56 * k), CFavWayPoint::kSize);
  return kSize;
}

int CFavWayPointList::Write(void* data, int room) const {
  if (data == nullptr || room < kSize) return 0;
  WriteI32(data, 0, count);
  for (int k = 0; k < kSlots; ++k)
    points[static_cast<size_t>(k)].Write(static_cast<uint8_t*>(data) + 4 + 56 * k, CFavWayPoint::kSize);
  return kSize;
}

int CFavWayPointList::ToBundle(CVBundle& out) const {
  // The list has ten slots: a larger count stops there.
  const int n = count < 0 ? 0 : (count > kSlots ? kSlots : count);
  if (n == 0) return 0;
  CVArray<CVBundle> wp;
  for (int k = 0; k < n; ++k) {
    CVBundle b;
    points[static_cast<size_t>(k)].ToBundle(b);
    wp.Add(b);
  }
  out.SetBundleArray("wp", wp);
  return 1;
}

int CFavRouteRecord::GetSize() const {
  return kSize + ((hasText != 0 && !text.empty()) ? static_cast<int>(text.size()) + 1 : 0);
}

int CFavRouteRecord::Read(const void* data, int length) {
  if (data == nullptr || length < kSize) return 0;
  nid = ReadI32(data, 0);
  start.Read(At(data, 4), CFavRouteNode::kSize);
  end.Read(At(data, 292), CFavRouteNode::kSize);
  wayPoints.Read(At(data, 580), CFavWayPointList::kSize);
  ReadUnits(data, 1144, pathName);
  int32_t* ints[] = {&pathType, &planKind, &curCityId, &busIndex, &dataVersion, &isSync, &actionType};
  for (int i = 0; i < 7; ++i) *ints[i] = ReadI32(data, 1188 + 4 * i);
  std::memcpy(carried.data(), At(data, 1216), carried.size());
  carriedInt = ReadI32(data, 1284);
  hasText = ReadI32(data, 1288);
  text.clear();
  return kSize;
}

int CFavRouteRecord::ReadOld(const void* data, int length) {
  if (data == nullptr || length < kOldSize) return 0;
  nid = ReadI32(data, 0);
  start.Read(At(data, 4), CFavRouteNode::kSize);
  end.Read(At(data, 292), CFavRouteNode::kSize);
  wayPoints = CFavWayPointList();
  ReadUnits(data, 580, pathName);
  int32_t* ints[] = {&pathType, &planKind, &curCityId, &busIndex, &dataVersion, &isSync, &actionType};
  for (int i = 0; i < 7; ++i) *ints[i] = ReadI32(data, 624 + 4 * i);
  std::memcpy(carried.data(), At(data, 652), carried.size());
  carriedInt = ReadI32(data, 720);
  hasText = ReadI32(data, 724);
  text.clear();
  int used = kOldSize;
  if (hasText != 0) {
    // The text ends at its zero byte or at the end of the block.
    const char* p = reinterpret_cast<const char*>(At(data, kOldSize));
    const size_t room = static_cast<size_t>(length - kOldSize);
    const void* zero = std::memchr(p, 0, room);
    const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : room;
    text.assign(p, n);
    used += static_cast<int>(zero ? n + 1 : n);
  }
  return used;
}

int CFavRouteRecord::Write(void* data, int room) const {
  const int size = GetSize();
  if (data == nullptr || room < size) return 0;
  std::memset(data, 0, static_cast<size_t>(size));
  WriteI32(data, 0, nid);
  start.Write(static_cast<uint8_t*>(data) + 4, CFavRouteNode::kSize);
  end.Write(static_cast<uint8_t*>(data) + 292, CFavRouteNode::kSize);
  wayPoints.Write(static_cast<uint8_t*>(data) + 580, CFavWayPointList::kSize);
  WriteUnits(data, 1144, pathName);
  const int32_t ints[] = {pathType, planKind, curCityId, busIndex, dataVersion, isSync, actionType};
  for (int i = 0; i < 7; ++i) WriteI32(data, 1188 + 4 * i, ints[i]);
  std::memcpy(static_cast<uint8_t*>(data) + 1216, carried.data(), carried.size());
  WriteI32(data, 1284, carriedInt);
  WriteI32(data, 1288, hasText);
  if (size > kSize) std::memcpy(static_cast<uint8_t*>(data) + kSize, text.c_str(), text.size() + 1);
  return size;
}

void CFavRouteRecord::ToBundle(CVBundle& out) const {
  out.Clear();
  out.SetInt("nid", nid);
  CVBundle node;
  start.ToBundle(node);
  out.SetBundle("startnode", node);
  end.ToBundle(node);
  out.SetBundle("endnode", node);
  wayPoints.ToBundle(out);
  out.SetString("uspathname", FieldText(pathName));
  out.SetInt("epathtype", pathType);
  out.SetInt("eplankind", planKind);
  out.SetInt("ncurcityid", curCityId);
  out.SetInt("nbusidx", busIndex);
  out.SetInt("ndataversion", dataVersion);
  out.SetInt("nactiontype", actionType);
  out.SetBool("bissync", isSync);
}

// ---- migration ----

CFavMigration::CFavMigration() {
  CVComRegistry::Register(CVString(kDataStorageFileLibName), &CVDataStorage::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kDataStorageFileLibName), CVString(kDataStorageFileInterface), &out) ==
          VI_S_OK &&
      out != nullptr) {
    m_pStorage = static_cast<IVDataStorageInterface*>(out);
  }
}

CFavMigration::~CFavMigration() {
  if (m_pStorage) m_pStorage->Release();
}

int CFavMigration::SetOwner(IVFavriteInterface* owner) {
  m_pOwner = owner;
  return owner != nullptr ? 1 : 0;
}

int CFavMigration::OpenStore(const CVString& folder, Kind kind) {
  const StoreInfo& info = kStores[kind];
  const CVString base = folder + info.name;
  if (!CVFile::IsFileExist(base + ".idx") || !CVFile::IsFileExist(base + ".dat")) return 0;
  return m_pStorage->Open(folder, CVString(info.name), CVString("fifo"), 7, info.fileLimit, 2147483647);
}

void CFavMigration::NameBack(const CVString& folder, Kind kind) {
  if (kind != kPoiCache && kind != kRouteCache) return;
  const CVString base = folder + kStores[kind].name;
  if (CVFile::IsFileExist(base + ".idx") && !CVFile::IsFileExist(base + ".Index")) fav_io::Rename(base + ".idx", base + ".Index");
}

int CFavMigration::ReadStore(const CVString& folder, Kind kind, CVArray<CVBundle>& out, ReadKeys* read) {
  if (m_pStorage == nullptr || folder.IsEmpty()) return 0;
  const CVString base = folder + kStores[kind].name;
  if (!PutBack(base)) return 0;
  if (kind == kPoiCache) {
    if (!CVFile::IsFileExist(base + ".Index")) return 0;
    if (!CVFile::IsFileExist(base + ".dat") || CVFile::IsFileExist(base + ".idx")) return 0;
    if (!BackUp(base, ".Index")) return 0;
    if (!fav_io::Rename(base + ".Index", base + ".idx")) {
      DropBackUp(base);
      return 0;
    }
  } else if (CVFile::IsFileExist(base + ".idx") && CVFile::IsFileExist(base + ".dat") && !BackUp(base, ".idx")) {
    return 0;
  }
  CVArray<CVString> keys;
  if (!OpenStore(folder, kind) || !m_pStorage->GetAllKeys(keys)) {
    m_pStorage->Close();
    NameBack(folder, kind);
    DropBackUp(base);
    return 0;
  }
  fav_io::MigrationPoint(FavMigrationPoint::kStoreOpened);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& key = keys[i];
    if (key.Compare("data_version") == 0 || key.Compare("dataformat_version") == 0) continue;
    CVBundle b;
    // An entry that cannot be read stays behind for the next start.
    auto unread = [read] {
      if (read != nullptr) read->unread = true;
    };
    if (kind == kPoiJson || kind == kRouteJson) {
      CVString text;
      // An entry that is not a JSON object cannot be migrated.
      if (!m_pStorage->GetString(key, text) || !b.InitWithString(text)) {
        unread();
        continue;
      }
    } else {
      void* bytes = nullptr;
      int n = 0;
      if (!m_pStorage->Get(key, &bytes, &n) || bytes == nullptr) {
        unread();
        continue;
      }
      if (kind == kPoiCache) {
        CFavPoiRecord r;
        r.Read(bytes, n);
        r.ToBundle(b);
      } else {
        CFavRouteRecord r;
        r.Read(bytes, n);
        r.ToBundle(b);
      }
      CVMem::Deallocate(bytes);
    }
    out.Add(b);
    if (read != nullptr) read->keys.Add(key);
  }
  return 1;
}

int CFavMigration::ReadPoiCache(const CVString& folder, CVArray<CVBundle>& out) {
  return ReadStore(folder, kPoiCache, out);
}
int CFavMigration::ReadOldPoiStore(const CVString& folder, CVArray<CVBundle>& out) {
  return ReadStore(folder, kPoiJson, out);
}
int CFavMigration::ReadRouteCache(const CVString& folder, CVArray<CVBundle>& out) {
  return ReadStore(folder, kRouteCache, out);
}
int CFavMigration::ReadOldRouteStore(const CVString& folder, CVArray<CVBundle>& out) {
  return ReadStore(folder, kRouteJson, out);
}

int CFavMigration::AddAll(const CVString& folder, Kind kind, CVArray<CVBundle>& bundles, const ReadKeys& read,
                          uint32_t* next, CVArray<CVString>& added) {
  const CVString base = folder + kStores[kind].name;
  const bool json = kind == kPoiJson || kind == kRouteJson;
  const bool route = kind == kRouteCache || kind == kRouteJson;
  // Keys a stopped start gave these entries: one that the engine holds with
  // the entry just so was committed then.
  const MovedKeys before = LoadMovedKeys(base);
  MovedKeys keys;
  // The engine key of each entry, and the entry to add (none when held).
  struct Move {
    CVString key;
    CVBundle entry;
    bool held;
  };
  std::vector<Move> moves;
  for (int i = 0; i < bundles.GetSize() && i < read.keys.GetSize(); ++i) {
    const std::u16string old = Units(read.keys[i]);
    if (auto it = before.find(old); it != before.end()) {
      const CVString key(it->second.c_str());
      CVBundle stored;
      if (m_pOwner->Get(key, stored) && StoredForm(stored) == StoredForm(Wrapped(bundles[i], json, route, key))) {
        keys[old] = it->second;
        moves.push_back({key, CVBundle(), true});
        continue;
      }
    }
    // A key already stored moves on to the next free second.
    uint32_t seconds = *next;
    while (m_pOwner->Exists(KeyText(seconds))) ++seconds;
    *next = seconds + 1;
    keys[old] = std::to_string(seconds);
    moves.push_back({KeyText(seconds), Wrapped(bundles[i], json, route, KeyText(seconds)), false});
  }
  // Without the list a stop after the commit would move them twice.
  if (!SaveMovedKeys(base, keys)) return 0;
  for (const Move& m : moves) {
    if (!m.held) {
      if (!m_pOwner->Add(m.key, m.entry)) return 0;
      fav_io::MigrationPoint(FavMigrationPoint::kEntryAdded);
    }
    added.Add(m.key);
  }
  return 1;
}

int CFavMigration::Settle(const CVString& folder, Kind kind, int addsOk, const CVArray<CVString>& added,
                          const ReadKeys& read) {
  const CVString base = folder + kStores[kind].name;
  if (addsOk && read.unread) {
    m_pOwner->Commit();
    fav_io::MigrationPoint(FavMigrationPoint::kCommitted);
    // The moved entries leave the old store; what could not be read stays
    // there for the next start. An entry that cannot leave is taken back
    // from the engine, so that it is not moved twice.
    for (int i = 0; i < added.GetSize() && i < read.keys.GetSize(); ++i) {
      if (!fav_io::DeleteAllowed() || !m_pStorage->Remove(read.keys[i])) m_pOwner->Remove(added[i]);
    }
    m_pOwner->Commit();
    m_pStorage->Close();
    NameBack(folder, kind);
    fav_io::MigrationPoint(FavMigrationPoint::kStoreSettled);
    DropLeftovers(base);
    return 0;
  }
  if (addsOk) {
    m_pOwner->Commit();
    fav_io::MigrationPoint(FavMigrationPoint::kCommitted);
    if (fav_io::DeleteAllowed() && m_pStorage->RemoveFiles()) {
      fav_io::MigrationPoint(FavMigrationPoint::kStoreSettled);
      DropLeftovers(base);
      return 1;
    }
  }
  // Not all moved: this run's adds go again and the old store stays.
  for (int i = 0; i < added.GetSize(); ++i) m_pOwner->Remove(added[i]);
  m_pOwner->Commit();
  m_pStorage->Close();
  NameBack(folder, kind);
  DropLeftovers(base);
  return 0;
}

int CFavMigration::Migrate(const CVString& folder, Kind cache, Kind json) {
  if (m_pOwner == nullptr) return 0;
  uint32_t next = static_cast<uint32_t>(static_cast<uint64_t>(plat::Clock::NowMs() / 1000));
  int result = 1;
  for (Kind kind : {cache, json}) {
    CVArray<CVBundle> bundles;
    ReadKeys read;
    if (!ReadStore(folder, kind, bundles, &read)) {
      // A key list beside a store that is gone (the stop came after its
      // deletion) has nothing left to match.
      const CVString base = folder + kStores[kind].name;
      if (CVFile::IsFileExist(MovedKeysPath(base)) && !HasBackUp(base) && !CVFile::IsFileExist(base + ".dat"))
        CVFile::Remove(MovedKeysPath(base));
      continue;
    }
    CVArray<CVString> added;
    const int ok = AddAll(folder, kind, bundles, read, &next, added);
    if (!Settle(folder, kind, ok, added, read)) result = 0;
  }
  return result;
}

int CFavMigration::MigratePoi(const CVString& folder) { return Migrate(folder, kPoiCache, kPoiJson); }

int CFavMigration::MigrateRoutes(const CVString& folder) { return Migrate(folder, kRouteCache, kRouteJson); }

int CFavMigration::UpgradeRouteCache(const CVString& folder) {
  if (m_pStorage == nullptr || folder.IsEmpty()) return 0;
  const CVString base = folder + "favpathcache";
  if (!PutBack(base)) return 0;
  if (!CVFile::IsFileExist(base + ".Index") || CVFile::IsFileExist(base + ".idx")) return 0;
  if (!CVFile::IsFileExist(base + ".dat")) return 0;
  if (!BackUp(base, ".Index")) return 0;
  if (!fav_io::Rename(base + ".Index", base + ".idx")) {
    DropBackUp(base);
    return 0;
  }
  CVArray<CVString> keys;
  auto keepAsFound = [&] {
    m_pStorage->Close();
    NameBack(folder, kRouteCache);
    DropBackUp(base);
    return 0;
  };
  if (!OpenStore(folder, kRouteCache) || !m_pStorage->GetAllKeys(keys)) return keepAsFound();
  fav_io::MigrationPoint(FavMigrationPoint::kStoreOpened);
  uint32_t mark = 0;
  if (!m_pStorage->GetUInt("dataformat_version", &mark)) {
    // No mark: the cache is of no known layout and is dropped.
    if (fav_io::DeleteAllowed() && m_pStorage->RemoveFiles()) {
      DropBackUp(base);
      return 0;
    }
    return keepAsFound();
  }
  if (mark == 3002) {
    const int closed = m_pStorage->Close();
    DropBackUp(base);
    return closed;
  }
  // Converted in place; each original is kept until the whole cache and its
  // mark are written, so a failed write puts everything back.
  struct Done {
    CVString key;
    std::string original;
  };
  std::vector<Done> done;
  auto revert = [&] {
    for (const Done& d : done) m_pStorage->Update(d.key, d.original.data(), static_cast<int>(d.original.size()));
    return keepAsFound();
  };
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& key = keys[i];
    if (key.Compare("data_version") == 0 || key.Compare("dataformat_version") == 0) continue;
    void* bytes = nullptr;
    int n = 0;
    if (!m_pStorage->Get(key, &bytes, &n)) continue;
    if (bytes == nullptr || n <= 0) {
      CVMem::Deallocate(bytes);
      return revert();
    }
    CFavRouteRecord r;
    r.ReadOld(bytes, n);
    std::string original(static_cast<const char*>(bytes), static_cast<size_t>(n));
    CVMem::Deallocate(bytes);
    std::string block(static_cast<size_t>(r.GetSize()), '\0');
    r.Write(block.data(), static_cast<int>(block.size()));
    if (!fav_io::WriteAllowed() || !m_pStorage->Update(key, block.data(), static_cast<int>(block.size()))) {
      m_pStorage->Update(key, original.data(), static_cast<int>(original.size()));
      return revert();
    }
    done.push_back({key, std::move(original)});
    fav_io::MigrationPoint(FavMigrationPoint::kEntryConverted);
  }
  const uint32_t marked = 3002;
  if (!fav_io::WriteAllowed() || !m_pStorage->Update("dataformat_version", &marked, sizeof marked)) return revert();
  fav_io::MigrationPoint(FavMigrationPoint::kEntryConverted);
  const int closed = m_pStorage->Close();
  fav_io::MigrationPoint(FavMigrationPoint::kStoreSettled);
  DropBackUp(base);
  return closed;
}

}  // namespace _zenmo_framework
