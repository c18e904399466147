// The offline map facade: one process-wide object through which the public
// offline map and the local import reach the offline city packages of the
// map control, the records it converts the answers into, and the engine
// observer that turns the offline sub-codes of message 65289 into delegate
// calls on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/notification_center.h"

namespace _zenmo_framework {

class LocalMapImport;

// Notification names on the kit's notification centre.
extern const char* const kZMKNotificationLocalMapEngine;
extern const char* const kMsgMapOffUpdate;

// The offline state of one city.
class LocalMapElement {
 public:
  int32_t cityId = 0;
  std::shared_ptr<std::string> cityName;  // null when the answer had none
  ZMPoint center;
  int32_t dataSize = 0;
  int32_t radio() const { return m_ratio; }
  void setRadio(int32_t ratio) { m_ratio = ratio; }
  bool isUpdate = false;
  int32_t mapLevel = 0;
  int32_t downloadStatus = -1;
  int32_t serverSize = 0;

 private:
  int32_t m_ratio = 0;
};

class LocalMapInfo {
 public:
  std::shared_ptr<LocalMapElement> localData;
  std::shared_ptr<LocalMapElement> serverData;
  ZMRect bound;
};

// One entry of a city list.
class LocalCityInfo {
 public:
  int32_t cityId = 0;
  std::shared_ptr<std::string> cityName;
  ZMPoint center;
  ZMRect bound;
  int32_t dataSize = 0;
  int32_t cityType = 0;
  std::shared_ptr<std::vector<std::shared_ptr<LocalCityInfo>>> childCity;
};

// The city at the map centre.
class ZMOfflineCityInfo {
 public:
  int32_t iType = -1;
  int32_t iCityID = 0;
  ZMPoint pt;
  int32_t level = -1;
  bool bSupBus = false;
  bool bSupSubway = false;
  std::shared_ptr<std::string> uid;
  std::shared_ptr<std::string> cityName;
  bool bSupTraffic = false;
};

class ZMOfflineCityElement {
 public:
  int64_t count = 0;
  int64_t code = 0;
  std::string name;
};

class LocalMapVersionTime {
 public:
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};

// The facade's events; each optional, asked for with responds() first.
class LocalMapDelegate {
 public:
  enum class Op {
    kUpdateResult,
    kDiskSpaceLack,
    kCountOfImportMapZipFile,
    kIndexOfCompressingZipFile,
    kResultOfCompressOperation,
    kLocalMapVersionUpdate,
    kImportLocalMapResult,
    kNetworkError,
  };
  virtual ~LocalMapDelegate() = default;
  virtual bool responds(Op /*op*/) const { return false; }
  virtual void onGetUpdateResult(int32_t /*cityId*/) {}
  virtual void onGetDiskSpaceLackResult() {}
  virtual void onGetCountOfImportMapZipFile(int32_t /*count*/) {}
  virtual void onGetIndexOfCompressingZipFile(int32_t /*index*/) {}
  virtual void onGetResultOfCompressOperation(int32_t /*value*/) {}
  virtual void onGetResultOfLocalMapVersionUpdata(int32_t /*value*/) {}
  virtual void onGetImportLocalMapResult(int32_t /*imported*/, int32_t /*failed*/) {}
  virtual void onGetNetworkErrorResult() {}
};

// Relays the offline sub-codes of 65289 as "ZMKNotificationLocalMapEngine";
// attached to every message id while it lives.
class LocalMapEngine : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  LocalMapEngine();
  ~LocalMapEngine() override;
  LocalMapEngine(const LocalMapEngine&) = delete;
  LocalMapEngine& operator=(const LocalMapEngine&) = delete;

  // Nonzero for a relayed message, which then reaches no later observer.
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override;
  int Attach();
  int Detach();
};

// A map control held for the length of one command; released on the main
// thread.
class OfflineControlRef {
 public:
  OfflineControlRef() = default;
  explicit OfflineControlRef(IVMapbaseInterface* control) : m_control(control) {}
  ~OfflineControlRef();
  OfflineControlRef(OfflineControlRef&& other) noexcept : m_control(other.m_control) { other.m_control = nullptr; }
  OfflineControlRef& operator=(OfflineControlRef&&) = delete;
  OfflineControlRef(const OfflineControlRef&) = delete;
  IVMapbaseInterface* get() const { return m_control; }
  IVMapbaseInterface* operator->() const { return m_control; }
  explicit operator bool() const { return m_control != nullptr; }

 private:
  IVMapbaseInterface* m_control = nullptr;
};

class LocalMap : public std::enable_shared_from_this<LocalMap> {
 public:
  // The singleton, made on first use; while any holder keeps a facade alive
  // the same one is handed out again.
  static std::shared_ptr<LocalMap> getLocalMapInstance();
  // Drops the process-wide reference; other holders keep the object.
  static void releaseLocalMapInstance();
  // The living facade, or null; makes none.
  static std::shared_ptr<LocalMap> currentInstance();

  ~LocalMap();
  LocalMap(const LocalMap&) = delete;
  LocalMap& operator=(const LocalMap&) = delete;

  // The control of every offline operation (asked of the view manager on
  // the main thread), or null.
  IVMapbaseInterface* getMapControlForOffline();
  // The same, with a reference held until the holder goes.
  OfflineControlRef holdMapControlForOffline();

  std::shared_ptr<LocalMapDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<LocalMapDelegate>& delegate);
  std::shared_ptr<LocalMapImport> localMapImport() const;
  void setLocalMapImport(const std::shared_ptr<LocalMapImport>& import);

  // Commands.
  bool add(int32_t cityId);
  bool start(int32_t cityId);
  bool stop(int32_t cityId);
  bool update(int32_t cityId);
  bool remove(int32_t cityId);
  bool updateAll();
  bool startAll(int32_t selection);
  bool stopAll(int32_t kind);
  bool removeAll();

  // Queries.
  bool getLocalMapInfo(int32_t cityId, LocalMapInfo* mapInfo);
  bool getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* list);
  bool getAllChineseCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list);
  bool getSearchCitiesInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list, const std::string* key);
  bool getHotCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list);
  std::shared_ptr<ZMOfflineCityInfo> getMapCityInfo();

  // Import hand-shake.
  bool startImportLocalMap();
  bool ingoreImportLocalMap();
  bool deleteImportFailLocalMap();
  bool noDeleteImportFailLocalMap();

  // Message entry points.
  void onEngineMessage(const plat::foundation::Notification& notification);
  void onMsgProc(unsigned msgId, uint32_t wParam, int32_t lParam);
  int onAppDataOK(uint32_t wParam, int32_t lParam);
  void offlineMapDownLoadedHandler(const plat::foundation::Notification& notification);

  // Free bytes as the facade reads them (availableDiskSpace unless a test
  // gave another source; null restores it).
  static void SetDiskSpaceSourceForTest(std::function<long long()> source);
  static long long DiskSpace();
  // Installs submitted to the global queue and not yet finished.
  static int PendingInstallsForTest();

 private:
  LocalMap();
  void init();
  IVMapbaseInterface* ChooseControl();
  bool SetImportState(int state);
  bool CityList(std::vector<std::shared_ptr<LocalCityInfo>>* list, const _zenmo_vi::CVString& key);

  bool hadCreatedFirstMapControl = false;
  mutable std::mutex m_mu;  // delegate and import pointers
  std::weak_ptr<LocalMapDelegate> m_delegate;
  std::shared_ptr<LocalMapImport> m_localMapImport;
  plat::foundation::NotificationCenter::Token m_engineToken = 0;
  plat::foundation::NotificationCenter::Token m_updateToken = 0;
};

}  // namespace _zenmo_framework
