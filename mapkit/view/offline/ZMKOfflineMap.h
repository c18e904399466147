// The public offline map: lists cities and packages, starts, updates,
// pauses and removes a city's package, and reports progress, new versions
// and import results through one delegate callback with a type code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/view/offline/LocalMap.h"
#include "platform/location/coordinate.h"

namespace _zenmo_framework {

// A city of a list.
class ZMKOLSearchRecord {
 public:
  std::shared_ptr<std::string> cityName;
  int32_t size = 0;
  int32_t cityID = 0;
  int32_t cityType = 0;
  std::shared_ptr<std::vector<std::shared_ptr<ZMKOLSearchRecord>>> childCities;
};

// The state of a city's package.
class ZMKOLUpdateElement {
 public:
  std::shared_ptr<std::string> cityName;
  int32_t cityID = 0;
  int32_t size = 0;
  int32_t serversize = 0;
  bool update = false;
  int32_t ratio = 0;
  int32_t status = 0;
  plat::location::CLLocationCoordinate2D pt{};
};

class ZMKOfflineMapDelegate {
 public:
  virtual ~ZMKOfflineMapDelegate() = default;
  virtual bool respondsToOnGetOfflineMapState() const { return true; }
  // type 0 progress (city id), 1 zips found, 2 zip being unpacked, 3 failed
  // imports, 4 city with an update, 5 imported packages.
  virtual void onGetOfflineMapState(int32_t /*type*/, int32_t /*state*/) {}
};

class ZMKOfflineMap : public LocalMapDelegate, public std::enable_shared_from_this<ZMKOfflineMap> {
 public:
  using SearchList = std::vector<std::shared_ptr<ZMKOLSearchRecord>>;
  using UpdateList = std::vector<std::shared_ptr<ZMKOLUpdateElement>>;

  // Null when the map module's version differs from the base module's. The
  // latest object made is the facade's delegate.
  static std::shared_ptr<ZMKOfflineMap> Create();
  ~ZMKOfflineMap() override;
  ZMKOfflineMap(const ZMKOfflineMap&) = delete;
  ZMKOfflineMap& operator=(const ZMKOfflineMap&) = delete;

  std::shared_ptr<ZMKOfflineMapDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKOfflineMapDelegate>& delegate) { m_delegate = delegate; }

  bool start(int32_t cityId);
  bool update(int32_t cityId);
  bool pause(int32_t cityId);
  bool remove(int32_t cityId);
  // Always false: no import starts from here.
  bool scan(bool deleteFailed);
  std::shared_ptr<UpdateList> getAllUpdateInfo();
  std::shared_ptr<ZMKOLUpdateElement> getUpdateInfo(int32_t cityId);
  std::shared_ptr<SearchList> searchCity(const std::string* key);
  std::shared_ptr<SearchList> getHotCityList();
  std::shared_ptr<SearchList> getOfflineCityList();

  // The facade's events.
  bool responds(Op op) const override;
  void onGetUpdateResult(int32_t cityId) override;
  void onGetCountOfImportMapZipFile(int32_t count) override;
  void onGetIndexOfCompressingZipFile(int32_t index) override;
  void onGetResultOfLocalMapVersionUpdata(int32_t value) override;
  void onGetImportLocalMapResult(int32_t imported, int32_t failed) override;

 private:
  ZMKOfflineMap() = default;
  static void initialize();
  void Tell(int32_t type, int32_t state);
  std::shared_ptr<SearchList> Records(const std::vector<std::shared_ptr<LocalCityInfo>>& cities) const;
  static bool HostReachable();

  std::weak_ptr<ZMKOfflineMapDelegate> m_delegate;
  std::shared_ptr<LocalMap> _localMap;
  bool deleteFailZip = false;
};

}  // namespace _zenmo_framework
