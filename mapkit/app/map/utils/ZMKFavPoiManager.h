// The public favourites API over one store front.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/app/map/utils/ZMFavorite.h"
#include "mapkit/app/map/utils/ZMKFavPoiInfo.h"

namespace _zenmo_framework {

class ZMKFavPoiManager {
 public:
  // Null when the utils module's version differs from the base module's.
  static std::shared_ptr<ZMKFavPoiManager> init();

  // 1 added (favId and timeStamp filled in); 0 null record or refused; -1
  // empty name after trimming or position 0,0; -2 this manager counts 500.
  int64_t addFavPoi(const std::shared_ptr<ZMKFavPoiInfo>& info);
  std::shared_ptr<ZMKFavPoiInfo> getFavPoi(const ZMKText& favId);
  std::vector<std::shared_ptr<ZMKFavPoiInfo>> getAllFavPois();
  bool updateFavPoi(const ZMKText& favId, const std::shared_ptr<ZMKFavPoiInfo>& info);
  bool deleteFavPoi(const ZMKText& favId);
  bool clearAllFavPois();

 private:
  ZMKFavPoiManager() = default;
  std::unique_ptr<ZMFavorite> m_favorite;
};

}  // namespace _zenmo_framework
