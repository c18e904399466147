/*
 * Turns commands and queries about a city's offline package into calls on one shared facade, and
 * copies the facade's answers into plain public records. Create counts the new object, takes the
 * facade and makes the object its delegate; the destructor undoes the count. Queries then pull
 * data out on the caller's request, while the facade's events come in through the overrides at the
 * end and leave through Tell as a type and a number. An announced import gets its go-ahead at
 * once, and a result with failures is answered with delete or keep before the delegate hears of
 * it.
 */
#include "mapkit/view/offline/ZMKOfflineMap.h"

#include <algorithm>
#include <mutex>

#include "mapkit/view/ZMKComponentVersion.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/net/net.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

// Living offline maps: the facade's process-wide reference goes with the
// last of them.
std::mutex g_mapsMu;
// Guarded by g_mapsMu. Create counts and fetches the facade under one hold of the lock, so a
// destructor on another thread cannot release the facade between the two steps.
int g_maps = 0;

// Cuts at the first of ":/?#" after the scheme, so "h:8080/x" gives "h". Without "://" the search
// starts at the first character.
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::shared_ptr<ZMKOLUpdateElement> UpdateElement(const LocalMapElement& e) {
  auto out = std::make_shared<ZMKOLUpdateElement>();
  out->cityID = e.cityId;
  out->cityName = e.cityName;
  out->size = e.dataSize;
  out->serversize = e.serverSize;
  out->ratio = e.radio();
  out->status = e.downloadStatus;
  out->update = e.isUpdate;
  // The converted point has the longitude in x and the latitude in y, hence the crossed
  // assignments below.
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(e.center.x, e.center.y);
  out->pt.latitude = ll.y;
  out->pt.longitude = ll.x;
  return out;
}

std::shared_ptr<ZMKOLSearchRecord> SearchRecord(const LocalCityInfo& c) {
  auto r = std::make_shared<ZMKOLSearchRecord>();
  r->cityName = c.cityName;
  r->cityID = c.cityId;
  r->size = c.dataSize;
  r->cityType = c.cityType;
  return r;
}

}  // namespace

void ZMKOfflineMap::initialize() {
  static std::once_flag once;
  std::call_once(once, [] { ZMKCheckMapComponentVersion(); });
}

std::shared_ptr<ZMKOfflineMap> ZMKOfflineMap::Create() {
  initialize();
  if (ZMKCheckMapComponentVersion() == 0) return nullptr;
  std::shared_ptr<ZMKOfflineMap> map(new ZMKOfflineMap());
  {
    std::lock_guard<std::mutex> g(g_mapsMu);
    ++g_maps;
    map->_localMap = LocalMap::getLocalMapInstance();
  }
  map->_localMap->setDelegate(map);
  map->deleteFailZip = false;
  return map;
}

ZMKOfflineMap::~ZMKOfflineMap() {
  if (!_localMap) return;
  // A newer object that is the facade's delegate stays so.
  if (!_localMap->delegate()) _localMap->setDelegate(nullptr);
  std::lock_guard<std::mutex> g(g_mapsMu);
  if (--g_maps == 0) LocalMap::releaseLocalMapInstance();
}

// ---- commands ----

bool ZMKOfflineMap::HostReachable() {
  // The host setting wins; when it is empty, the host is cut out of the endpoint root. A watcher
  // that cannot be made and flags that are absent both count as unreachable.
  std::string host = plat::settings::GetString("mapkit.offline_reach_host", "");
  if (host.empty())
    host = HostOf(plat::settings::GetString("mapkit.client_endpoint_root", "http://client.map.zenmo.com"));
  std::shared_ptr<plat::net::Reachability> watcher = plat::net::Reachability::ForHostName(host);
  if (!watcher) return false;
  const std::optional<plat::net::Flags> flags = watcher->GetFlags();
  return flags && flags->reachable;
}

// The package list picks the route: a city without a package is added, status 3 is started, status
// 6 is started only when the host is reachable, and other statuses are refused.
bool ZMKOfflineMap::start(int32_t cityId) {
  if (!_localMap) return false;
  std::shared_ptr<UpdateList> all = getAllUpdateInfo();
  std::shared_ptr<ZMKOLUpdateElement> found;
  if (all) {
    for (const auto& e : *all) {
      if (e->cityID == cityId) {
        found = e;
        break;
      }
    }
  }
  // A list that could not be read also leaves found null, so the city is added then too.
  if (!found) return _localMap->add(cityId);
  if (found->status == 3) return _localMap->start(cityId);
  if (found->status == 6) return HostReachable() && _localMap->start(cityId);
  return false;
}

bool ZMKOfflineMap::update(int32_t cityId) { return _localMap && _localMap->update(cityId); }
bool ZMKOfflineMap::pause(int32_t cityId) { return _localMap && _localMap->stop(cityId); }
bool ZMKOfflineMap::remove(int32_t cityId) { return _localMap && _localMap->remove(cityId); }
bool ZMKOfflineMap::scan(bool) { return false; }

// ---- queries ----

std::shared_ptr<ZMKOfflineMap::UpdateList> ZMKOfflineMap::getAllUpdateInfo() {
  if (!_localMap) return nullptr;
  std::vector<std::shared_ptr<LocalMapInfo>> infos;
  // Null means that the facade gave no answer; an empty list means that it answered without a
  // record holding local data.
  if (!_localMap->getAllDownLoadCityInfo(&infos)) return nullptr;
  auto out = std::make_shared<UpdateList>();
  for (const auto& info : infos)
    if (info->localData) out->push_back(UpdateElement(*info->localData));
  return out;
}

// Here size is the downloaded part, while getAllUpdateInfo gives the whole dataSize. With dataSize
// 1000 and ratio 37 it is 1000 / 100 * 37 = 370.
std::shared_ptr<ZMKOLUpdateElement> ZMKOfflineMap::getUpdateInfo(int32_t cityId) {
  if (!_localMap) return nullptr;
  LocalMapInfo info;
  if (!_localMap->getLocalMapInfo(cityId, &info) || !info.localData) return nullptr;
  std::shared_ptr<ZMKOLUpdateElement> e = UpdateElement(*info.localData);
  // The part downloaded so far, in single precision; a ratio outside any
  // sense gives at most the int range.
  const float part = static_cast<float>(info.localData->dataSize) / 100.0f * static_cast<float>(e->ratio);
  // 2147483520 is the largest float below 2^31; converting 2^31 itself to int32_t would be
  // undefined.
  e->size = static_cast<int32_t>(std::clamp(part, -2147483648.0f, 2147483520.0f));
  return e;
}

std::shared_ptr<ZMKOfflineMap::SearchList> ZMKOfflineMap::Records(
    const std::vector<std::shared_ptr<LocalCityInfo>>& cities) const {
  auto out = std::make_shared<SearchList>();
  for (const auto& c : cities) {
    std::shared_ptr<ZMKOLSearchRecord> r = SearchRecord(*c);
    // Children go one level deep, and childCities stays null for a city without any.
    if (c->childCity && !c->childCity->empty()) {
      r->childCities = std::make_shared<SearchList>();
      for (const auto& child : *c->childCity) r->childCities->push_back(SearchRecord(*child));
    }
    out->push_back(r);
  }
  return out;
}

std::shared_ptr<ZMKOfflineMap::SearchList> ZMKOfflineMap::searchCity(const std::string* key) {
  if (!_localMap || !key) return nullptr;
  std::vector<std::shared_ptr<LocalCityInfo>> cities;
  if (!_localMap->getSearchCitiesInfo(&cities, key)) return nullptr;
  return Records(cities);
}

std::shared_ptr<ZMKOfflineMap::SearchList> ZMKOfflineMap::getHotCityList() {
  if (!_localMap) return nullptr;
  std::vector<std::shared_ptr<LocalCityInfo>> cities;
  if (!_localMap->getHotCityInfo(&cities)) return nullptr;
  return Records(cities);
}

std::shared_ptr<ZMKOfflineMap::SearchList> ZMKOfflineMap::getOfflineCityList() {
  if (!_localMap) return nullptr;
  std::vector<std::shared_ptr<LocalCityInfo>> cities;
  if (!_localMap->getAllChineseCityInfo(&cities)) return nullptr;
  return Records(cities);
}

// ---- the facade's events ----

bool ZMKOfflineMap::responds(Op op) const { return op != Op::kNetworkError; }

void ZMKOfflineMap::Tell(int32_t type, int32_t state) {
  // The locked pointer keeps the delegate alive during the call; an event for a delegate already
  // gone is dropped.
  std::shared_ptr<ZMKOfflineMapDelegate> d = delegate();
  if (d && d->respondsToOnGetOfflineMapState()) d->onGetOfflineMapState(type, state);
}

void ZMKOfflineMap::onGetUpdateResult(int32_t cityId) { Tell(0, cityId); }

void ZMKOfflineMap::onGetCountOfImportMapZipFile(int32_t count) {
  // Answered before the delegate is told, because the import thread waits for this for a limited
  // time and a slow callback would use it up.
  if (_localMap) _localMap->startImportLocalMap();
  Tell(1, count);
}

void ZMKOfflineMap::onGetIndexOfCompressingZipFile(int32_t index) { Tell(2, index); }

void ZMKOfflineMap::onGetResultOfLocalMapVersionUpdata(int32_t value) {
  if (value == -1) return;
  std::shared_ptr<UpdateList> all = getAllUpdateInfo();
  if (!all) return;
  bool any = false;
  int32_t city = 0;
  // With several cities flagged, the last one in the list is reported, in a single call.
  for (const auto& e : *all) {
    if (!e->update) continue;
    any = true;
    city = e->cityID;
  }
  if (any) Tell(4, city);
}

void ZMKOfflineMap::onGetImportLocalMapResult(int32_t imported, int32_t failed) {
  // The import run waits for this answer when zips failed, so it goes out ahead of both reports.
  // Failures are told before successes.
  if (failed > 0 && _localMap) {
    if (deleteFailZip) {
      _localMap->deleteImportFailLocalMap();
    } else {
      _localMap->noDeleteImportFailLocalMap();
    }
  }
  Tell(3, failed);
  Tell(5, imported);
}

}  // namespace _zenmo_framework
