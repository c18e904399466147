// The old favourite stores: fixed-layout records ("favpoicache",
// "favpathcache") and JSON entries ("fav_poi", "fav_route") in file data
// stores (".idx"/".dat"), read, converted to bundles and added to the
// favourite engine in the wrapped form {"Fav_Sync", "Fav_Content",
// "Fav_Type"}. An old store's files go only once all its entries are added
// and committed; when an add fails they stay as found and the adds are
// taken back. Entries that cannot be read stay in the old store, without
// the ones moved, for the next start. While a store is open its files stand
// copied aside and the keys of its entries are listed beside it, so a start
// that stops anywhere leaves the next one the store as found and its
// committed entries known: every favourite moves in once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mapkit/app/map/utils/VFavriteInterface.h"
#include "mapkit/engine/services/storage/VDataStorage.h"

namespace _zenmo_framework {

// Little-endian fixed-layout records. Texts are UTF-16 units ending at a zero
// unit or at the end of their field.
class CFavPoiRecord {
 public:
  enum { kSize = 264 };
  // 0 (record unchanged) when the block is shorter than kSize; else kSize.
  int Read(const void* data, int length);
  int GetSize() const { return kSize; }
  void ToBundle(CVBundle& out) const;

  int32_t nid = 0;
  std::array<uint16_t, 22> name{};
  double x = 0, y = 0;
  std::array<uint16_t, 52> content{};
  int32_t poiStyle = 0, cityId = 0;
  std::array<uint16_t, 32> uid{};
  int32_t poiType = 0, version = 0, isSync = 0, actionType = 0;
  std::array<uint8_t, 8> carried{};
};

class CFavRouteNode {
 public:
  enum { kSize = 288 };
  int Read(const void* data, int length);
  int Write(void* data, int room) const;
  int GetSize() const { return kSize; }
  void ToBundle(CVBundle& out) const;

  std::array<uint16_t, 100> name{};
  int32_t cityId = 0;
  double x = 0, y = 0;
  std::array<uint16_t, 32> uid{};
  int32_t type = 0;
};

class CFavWayPoint {
 public:
  enum { kSize = 56 };
  int Read(const void* data, int length);
  int Write(void* data, int room) const;
  int GetSize() const { return kSize; }
  void ToBundle(CVBundle& out) const;

  double x = 0, y = 0;
  std::array<uint16_t, 20> name{};
};

class CFavWayPointList {
 public:
  enum { kSize = 564, kSlots = 10 };
  int Read(const void* data, int length);
  int Write(void* data, int room) const;
  int GetSize() const { return kSize; }
  // 0 and nothing for no way points; else "wp" and 1. The count is taken as
  // 0 to 10.
  int ToBundle(CVBundle& out) const;

  int32_t count = 0;
  std::array<CFavWayPoint, kSlots> points{};
};

class CFavRouteRecord {
 public:
  enum { kSize = 1292, kOldSize = 728 };
  // Second (current) layout; the text flag is read, the text is not.
  int Read(const void* data, int length);
  // First layout; the text is read when its flag is set, up to a zero byte or
  // the end of the block.
  int ReadOld(const void* data, int length);
  // Second layout, with the text when the flag is set and a text is held.
  int Write(void* data, int room) const;
  int GetSize() const;
  void ToBundle(CVBundle& out) const;

  int32_t nid = 0;
  CFavRouteNode start, end;
  CFavWayPointList wayPoints;
  std::array<uint16_t, 22> pathName{};
  int32_t pathType = 0, planKind = 0, curCityId = 0, busIndex = 0, dataVersion = 0, isSync = 0, actionType = 0;
  std::array<uint8_t, 68> carried{};
  int32_t carriedInt = 0;
  int32_t hasText = 0;
  std::string text;  // multibyte, carried
};

class CFavMigration {
 public:
  CFavMigration();
  ~CFavMigration();
  CFavMigration(const CFavMigration&) = delete;
  CFavMigration& operator=(const CFavMigration&) = delete;

  int SetOwner(IVFavriteInterface* owner);

  // 1 done or nothing to do; 0 no owner, or an entry could not be added (the
  // store then stays as found).
  int MigratePoi(const CVString& folder);
  // 1 when the route cache is ready in the second layout (converted and
  // marked 3002, or marked already); 0 otherwise.
  int UpgradeRouteCache(const CVString& folder);
  int MigrateRoutes(const CVString& folder);

  // Fill bundles from an old store and leave it open for Settle; 1 when its
  // entries were read, 0 (store closed, names as found) otherwise.
  int ReadPoiCache(const CVString& folder, CVArray<CVBundle>& out);
  int ReadOldPoiStore(const CVString& folder, CVArray<CVBundle>& out);
  int ReadRouteCache(const CVString& folder, CVArray<CVBundle>& out);
  int ReadOldRouteStore(const CVString& folder, CVArray<CVBundle>& out);

 private:
  enum Kind { kPoiCache, kPoiJson, kRouteCache, kRouteJson };
  // What reading a store found: the old key of each bundle read, and
  // whether an entry could not be read.
  struct ReadKeys {
    CVArray<CVString> keys;
    bool unread = false;
  };
  int ReadStore(const CVString& folder, Kind kind, CVArray<CVBundle>& out, ReadKeys* read = nullptr);
  int OpenStore(const CVString& folder, Kind kind);
  // Adds each entry under the next free key from *next, or finds it under
  // the key a stopped start gave it; the keys, in entry order.
  int AddAll(const CVString& folder, Kind kind, CVArray<CVBundle>& bundles, const ReadKeys& read, uint32_t* next,
             CVArray<CVString>& added);
  // Drops the old store once its adds are committed, or takes them back and
  // leaves its files as found. With entries left unread, the store keeps
  // those: the moved ones leave it (an add whose old entry cannot be
  // removed is taken back). The migration's result for the store.
  int Settle(const CVString& folder, Kind kind, int addsOk, const CVArray<CVString>& added, const ReadKeys& read);
  void NameBack(const CVString& folder, Kind kind);
  int Migrate(const CVString& folder, Kind cache, Kind json);

  IVDataStorageInterface* m_pStorage = nullptr;
  IVFavriteInterface* m_pOwner = nullptr;
};

}  // namespace _zenmo_framework
