// The favourites' store front: stored records to bundles and back, the count
// limit of 500, and the one process-wide holder of the favourite engine that
// the store fronts share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/app/map/utils/VFavriteInterface.h"
#include "mapkit/app/map/utils/ZMKFavPoiInfo.h"

namespace _zenmo_framework {

class ZMFavSyncPoiInfo {
 public:
  // Every field none and position 0,0 for a null record.
  static std::shared_ptr<ZMFavSyncPoiInfo> initWithZMKFavPoiInfo(const std::shared_ptr<ZMKFavPoiInfo>& info);
  std::shared_ptr<ZMKFavPoiInfo> translateToZMKFavPoiInfo() const;
  // addTimesec := the current seconds ("%.0f").
  void updateAddTimeSec();
  // key := "%.0f_%lu" of the current seconds and this record's identity.
  void initKey();

  ZMKText key, poiUid, poiName, cityid, address, addTimesec;
  ZMKCoordinate pt{};
};

// Shares the favourite engine among the store fronts.
class CFavEngineHolder {
 public:
  // Registers the libraries, creates the engine and opens "fav_poi" in the
  // documents folder; 1 when ready.
  int Init();
  bool IsReady() const { return m_bReady != 0 && m_pEngine != nullptr; }
  void Reset();
  void ClearReady() { m_bReady = 0; }
  IVFavriteInterface* Engine() const { return m_pEngine; }
  ~CFavEngineHolder();

 private:
  IVFavriteInterface* m_pEngine = nullptr;
  int32_t m_bReady = 0;
  int32_t m_bIniting = 0;
};

class ZMFavorite {
 public:
  enum { kMaxCount = 500 };
  ZMFavorite();
  ~ZMFavorite();
  ZMFavorite(const ZMFavorite&) = delete;
  ZMFavorite& operator=(const ZMFavorite&) = delete;

  // 1 added; 0 null record or refused; -1 not storable; -2 limit reached.
  int64_t addFavPoi(const std::shared_ptr<ZMFavSyncPoiInfo>& info);
  std::shared_ptr<ZMFavSyncPoiInfo> getFavPoi(const ZMKText& key);
  std::shared_ptr<ZMFavSyncPoiInfo> getFavPoiWithCVString(const CVString& key);
  std::vector<std::shared_ptr<ZMFavSyncPoiInfo>> getAllFavPois();
  bool updateFavPoiWithKey(const ZMKText& key, const std::shared_ptr<ZMFavSyncPoiInfo>& info);
  bool deleteFavPoi(const ZMKText& key);
  bool clearAllFavPois();
  // Trims the record's name in place; NO for a record that cannot be stored.
  bool getCVBundleWithZMFavSyncPoiInfo(ZMFavSyncPoiInfo& info, CVBundle& out);
  std::shared_ptr<ZMFavSyncPoiInfo> getZMFavSyncPoiInfoWithBundle(const CVBundle& bundle);

  int64_t curFavPoiCount = 0;

 private:
  IVFavriteInterface* Engine() const;
};

}  // namespace _zenmo_framework
