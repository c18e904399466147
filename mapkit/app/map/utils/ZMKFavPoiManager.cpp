/*
 * Offers favourites to callers as public records and leaves storage to one ZMFavorite. Each write
 * converts the caller's record into a separate sync record, so a refused call leaves the caller's
 * object unchanged. After success the key and time are copied back.
 */
#include "mapkit/app/map/utils/ZMKFavPoiManager.h"

#include "mapkit/app/map/utils/ZMKUtilsVersion.h"

namespace _zenmo_framework {

std::shared_ptr<ZMKFavPoiManager> ZMKFavPoiManager::init() {
  ZMKUtilsInitializeClass<ZMKFavPoiManager>();
  // The version check comes before the store front is built, so a mismatch does not open the
  // engine.
  if (!ZMKCheckUtilsComponentVersion()) return nullptr;
  std::shared_ptr<ZMKFavPoiManager> m(new ZMKFavPoiManager());
  m->m_favorite = std::make_unique<ZMFavorite>();
  return m;
}

int64_t ZMKFavPoiManager::addFavPoi(const std::shared_ptr<ZMKFavPoiInfo>& info) {
  // Null is passed down so that the store front picks the code: -2 at the limit, otherwise 0.
  if (!info) return m_favorite->addFavPoi(nullptr);
  auto sync = ZMFavSyncPoiInfo::initWithZMKFavPoiInfo(info);
  const int64_t r = m_favorite->addFavPoi(sync);
  if (r == 1) {
    info->setFavId(sync->key);
    // The sync record holds its time as text; translating it yields the number.
    info->setTimeStamp(sync->translateToZMKFavPoiInfo()->timeStamp());
  }
  return r;
}

std::shared_ptr<ZMKFavPoiInfo> ZMKFavPoiManager::getFavPoi(const ZMKText& favId) {
  auto r = m_favorite->getFavPoi(favId);
  return r ? r->translateToZMKFavPoiInfo() : nullptr;
}

std::vector<std::shared_ptr<ZMKFavPoiInfo>> ZMKFavPoiManager::getAllFavPois() {
  std::vector<std::shared_ptr<ZMKFavPoiInfo>> out;
  for (auto& r : m_favorite->getAllFavPois()) out.push_back(r->translateToZMKFavPoiInfo());
  return out;
}

bool ZMKFavPoiManager::updateFavPoi(const ZMKText& favId, const std::shared_ptr<ZMKFavPoiInfo>& info) {
  if (!favId || favId->empty() || !info) return false;
  auto sync = ZMFavSyncPoiInfo::initWithZMKFavPoiInfo(info);
  if (!m_favorite->updateFavPoiWithKey(favId, sync)) return false;
  info->setFavId(favId);
  info->setTimeStamp(sync->translateToZMKFavPoiInfo()->timeStamp());
  return true;
}

bool ZMKFavPoiManager::deleteFavPoi(const ZMKText& favId) { return m_favorite->deleteFavPoi(favId); }

bool ZMKFavPoiManager::clearAllFavPois() { return m_favorite->clearAllFavPois(); }

}  // namespace _zenmo_framework
