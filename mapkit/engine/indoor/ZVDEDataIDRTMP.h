// The indoor unit store: unit data that the local indoor files lack,
// fetched as "qt=vUnit" and kept in the store "IDRTempdat" as one record
// per building floor and one building list per block, every record stamped
// with the indoor data version.
#pragma once

#include <memory>

#include "mapkit/engine/indoor/ZVDEIDRTempStore.h"
#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"

namespace _zenmo_framework {

// A unit record: stamp, format 1000, 20-byte building id, 4-byte floor, raw
// size, stored size, then the stored bytes.
constexpr int kIDRUnitHead = 40;
constexpr int32_t kIDRUnitFormat = 1000;
// "#" and a stamp: the service has no data for the unit.
constexpr int kIDRUnitMarkerSize = 5;
// "#", stamp, format: the head of a block's building list.
constexpr int kIDRBlockRecordHead = 9;
constexpr int kIDRBlockEntryId = 20;

class CZVDEDataIDRTMP : public CZVDEIDRTempStore {
 public:
  CZVDEDataIDRTMP();
  ~CZVDEDataIDRTMP() override { StopDeliveries(); }

  // 0 when the cache, buffer or configuration is null or the folder is empty.
  int Init(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg, CVBuffer* buffer,
           CZVDEIDRCache* unitCache, int e3, int e4, int e5);
  void Reset();
  // 1 when a request was sent.
  int Request(CZVDBID** ids, int count);
  // 1 when a current record or "no data" marker is stored; an older record
  // writes its stamp into the unit's version.
  int HasData(CZVDBID* unit);
  // The unit's entity, or null (a record that does not inflate or read is
  // removed).
  std::unique_ptr<CZVDBEntiy> GetUnitEntity(const CZVDBID* unit);
  // The building ids of a block, or null.
  std::unique_ptr<CZVDBMap> GetBlock(const CZVDBID* block);
  // Stores the unit records of one answer item (itself a multi-part record)
  // and, for a block, its building list; 1 when something was put, 0 when
  // nothing, -1 for an item that cannot be read.
  int StoreItem(const unsigned char* item, int32_t size, const CZVDBID& requested);

 protected:
  int BuildUrl(const CZVDBIDArray& list, CVString& url) override;
  int StorePart(const unsigned char* part, int32_t size, const CZVDBID& requested) override;

 private:
  // Replaces key's entry (storage lock held).
  int Replace(const CVString& key, const void* data, int length);
  // Removes key's entry (takes the storage lock).
  void Drop(const CVString& key);
};

}  // namespace _zenmo_framework
