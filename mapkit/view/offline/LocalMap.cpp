/*
 * Offline city map commands and queries become calls on a map control, and the bundles it answers
 * with become plain records. Commands and queries hold a reference to the control through
 * OfflineControlRef, whose choice, AddRef and Release run on the main thread. Engine messages flow
 * the other way: LocalMapEngine filters them and posts a notification, and the facade unpacks it
 * in onAppDataOK and calls the delegate for events it responds to. Sub-code 12 leads instead to an
 * install on the global queue. The facade must come from getLocalMapInstance, because init needs
 * an object already owned by a shared_ptr.
 */
#include "mapkit/view/offline/LocalMap.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/offline/LocalMapImport.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_framework {

const char* const kZMKNotificationLocalMapEngine = "ZMKNotificationLocalMapEngine";
const char* const kMsgMapOffUpdate = "MSG_MAP_OFF_UPDATE";

namespace {

// Free bytes (3 * 1024 * 1024) below which sub-codes 0 and 8 report a lack of space instead of
// progress. Exactly 3145728 free still counts as enough.
constexpr long long kProgressSpace = 3145728;

std::mutex g_instanceMu;
std::shared_ptr<LocalMap> g_instance;
// g_instance owns the facade while g_live only watches it, so a facade kept by another holder
// after releaseLocalMapInstance can still be found. Both are guarded by g_instanceMu.
std::weak_ptr<LocalMap> g_live;

std::mutex g_engineMu;
LocalMapEngine* g_engine = nullptr;

std::atomic<int> g_installsPending{0};

std::mutex g_spaceMu;
std::function<long long()> g_space;

plat::foundation::NotificationCenter& KitCenter() {
  return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
}

// The view manager belongs to the main thread: other threads wait for it.
void OnMain(const std::function<void()>& task) {
  // On the main thread the task runs directly, since a Sync onto the own queue would wait on
  // itself. Other threads block until the task is done, so tasks may capture locals by reference,
  // but the caller must hold no lock that the main thread may want.
  if (plat::dispatch::IsMainThread()) {
    task();
  } else {
    plat::dispatch::Main()->Sync(task);
  }
}

// A missing string gives null rather than an empty string, so the two stay distinct in the
// records.
std::shared_ptr<std::string> Text(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(CVString(key));
  if (!s) return nullptr;
  return std::make_shared<std::string>(ZMUtf8(*s));
}

int Int(const CVBundle& b, const char* key) { return b.GetInt(CVString(key)); }

// A package record; the city answer carries "lev", the list does not.
std::shared_ptr<LocalMapElement> Element(const CVBundle& b, bool level) {
  auto e = std::make_shared<LocalMapElement>();
  e->cityId = Int(b, "id");
  e->cityName = Text(b, "name");
  // In a package record the size held comes from "mapoldsize"; "mapsize" is read as the server's
  // size, and only when "up" is 1. Without an update serverSize stays 0. City reads its own size
  // from "mapsize".
  e->dataSize = Int(b, "mapoldsize");
  e->setRadio(Int(b, "ratio"));
  e->downloadStatus = Int(b, "status");
  e->center.x = Int(b, "x");
  e->center.y = Int(b, "y");
  e->isUpdate = Int(b, "up") == 1;
  if (e->isUpdate) e->serverSize = Int(b, "mapsize");
  if (level) e->mapLevel = Int(b, "lev");
  return e;
}

std::shared_ptr<LocalCityInfo> City(const CVBundle& b) {
  auto c = std::make_shared<LocalCityInfo>();
  c->cityId = Int(b, "id");
  c->cityName = Text(b, "name");
  c->dataSize = Int(b, "mapsize");
  c->cityType = Int(b, "cty");
  return c;
}

// The list queries use this to drop entries without a name before converting them.
bool Named(const CVBundle& b) { return b.GetString(CVString("name")) != nullptr; }

_zenmo_vi::CVArray<CVBundle>* Dataset(const CVBundle& b) { return b.GetBundleArray(CVString("dataset")); }

}  // namespace

// ---- engine observer ----

LocalMapEngine::LocalMapEngine() { _zenmo_vi::CVMsg::AttachAllMsgsObserver(this); }
LocalMapEngine::~LocalMapEngine() { _zenmo_vi::CVMsg::DetachAllMsgsObserver(this); }

int LocalMapEngine::Attach() {
  _zenmo_vi::CVMsg::AttachAllMsgsObserver(this);
  return 1;
}

int LocalMapEngine::Detach() {
  _zenmo_vi::CVMsg::DetachAllMsgsObserver(this);
  return 1;
}

int LocalMapEngine::Update(void* ptr, unsigned msgId, int wParam, long lParam) {
  // The notification carries the address of this stack record, so an observer must read it before
  // Post returns and must not keep it. The casts keep the low 32 bits of lParam: 4294967295 in a
  // 64-bit long arrives as -1.
  _MsgParam_t param{ptr, msgId, static_cast<uint32_t>(wParam),
                    static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(lParam)))};
  if (msgId != kEngineDataMessage) return 0;
  // The list is wider than what onAppDataOK acts on: 5, 9, 101 and 102 are posted and reported as
  // handled, yet fall into its default branch.
  static constexpr int kRelayed[] = {0, 3, 4, 5, 6, 8, 9, 10, 12, 101, 102};
  if (std::find(std::begin(kRelayed), std::end(kRelayed), wParam) == std::end(kRelayed)) return 0;
  KitCenter().Post(kZMKNotificationLocalMapEngine, &param);
  return 1;
}

// ---- control reference ----

OfflineControlRef::~OfflineControlRef() {
  // An empty or moved-from holder owns no reference, and leaving early spares it a wait for the
  // main thread.
  if (!m_control) return;
  IVMapbaseInterface* control = m_control;
  OnMain([control] { control->Release(); });
}

// ---- lifetime ----

LocalMap::LocalMap() = default;

std::shared_ptr<LocalMap> LocalMap::getLocalMapInstance() {
  // Held across creation and init, so two threads asking for the first time cannot make two
  // facades.
  std::lock_guard<std::mutex> g(g_instanceMu);
  if (g_instance) return g_instance;
  // A facade that other holders keep is the one facade there is.
  if (std::shared_ptr<LocalMap> live = g_live.lock()) {
    g_instance = live;
    return live;
  }
  std::shared_ptr<LocalMap> made(new LocalMap());
  // Cannot move into the constructor: weak_from_this is empty until a shared_ptr owns the object,
  // and the observers would then never find the facade.
  made->init();
  g_instance = made;
  g_live = made;
  return made;
}

void LocalMap::releaseLocalMapInstance() {
  std::shared_ptr<LocalMap> dropped;
  {
    std::lock_guard<std::mutex> g(g_instanceMu);
    // Moved out under the lock but dropped after it. If this was the last reference, ~LocalMap may
    // wait for the main thread, which could itself be waiting for g_instanceMu.
    dropped = std::move(g_instance);
  }
}

std::shared_ptr<LocalMap> LocalMap::currentInstance() {
  std::lock_guard<std::mutex> g(g_instanceMu);
  // Does not put a facade found through g_live back into g_instance, so a mere look does not undo
  // a release.
  return g_instance ? g_instance : g_live.lock();
}

void LocalMap::init() {
  // The observers capture the facade weakly. A strong capture would keep it alive through its own
  // registration, and the destructor that ends the registration would not run. The lock in each
  // handler keeps the facade alive for that one call.
  std::weak_ptr<LocalMap> weak = weak_from_this();
  m_engineToken = KitCenter().AddObserver(kZMKNotificationLocalMapEngine, nullptr,
                                          [weak](const plat::foundation::Notification& n) {
                                            if (auto self = weak.lock()) self->onEngineMessage(n);
                                          });
  {
    std::lock_guard<std::mutex> g(g_engineMu);
    if (!g_engine) g_engine = new LocalMapEngine();
  }
  m_localMapImport = std::make_shared<LocalMapImport>();
  m_updateToken = KitCenter().AddObserver(kMsgMapOffUpdate, nullptr, [weak](const plat::foundation::Notification& n) {
    if (auto self = weak.lock()) self->offlineMapDownLoadedHandler(n);
  });
}

LocalMap::~LocalMap() {
  KitCenter().RemoveObserver(m_engineToken);
  KitCenter().RemoveObserver(m_updateToken);
  // Only a control obtained through the creating branch of ChooseControl is given back; one
  // borrowed from a map view is left alone. The manager's flag is cleared only when Release
  // returns 0, as others may still hold the control.
  if (hadCreatedFirstMapControl) {
    OnMain([] {
      ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
      if (IVMapbaseInterface* first = manager->getFirstCMapControl()) {
        if (first->Release() == 0) manager->setHadCreatedFirstCMapControl(false);
      }
    });
  }
  LocalMapEngine* engine = nullptr;
  {
    std::lock_guard<std::mutex> g(g_engineMu);
    std::swap(engine, g_engine);
  }
  delete engine;
}

// ---- accessors ----

std::shared_ptr<LocalMapDelegate> LocalMap::delegate() const {
  // The caller gets a strong reference, so the delegate cannot vanish in the middle of a callback.
  // The facade itself holds it weakly, and null comes back once it is gone.
  std::lock_guard<std::mutex> g(m_mu);
  return m_delegate.lock();
}

void LocalMap::setDelegate(const std::shared_ptr<LocalMapDelegate>& delegate) {
  std::lock_guard<std::mutex> g(m_mu);
  m_delegate = delegate;
}

std::shared_ptr<LocalMapImport> LocalMap::localMapImport() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_localMapImport;
}

void LocalMap::setLocalMapImport(const std::shared_ptr<LocalMapImport>& import) {
  std::lock_guard<std::mutex> g(m_mu);
  m_localMapImport = import;
}

// ---- the control ----

IVMapbaseInterface* LocalMap::ChooseControl() {
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  // Once the first control was created through here it stays the choice, even if map views appear
  // later. Before that the first view's control is preferred, and one is created only when there
  // is no view or the view has no control. Both callers come through OnMain, so the flag needs no
  // lock here.
  if (hadCreatedFirstMapControl) return manager->getFirstCMapControl();
  const std::vector<std::shared_ptr<MapView>> views = manager->getmapViewList();
  if (!views.empty()) {
    if (IVMapbaseInterface* control = manager->getCMapControlWithMapView(views.front())) return control;
  }
  hadCreatedFirstMapControl = true;
  return manager->creatFirstMapControl();
}

// The pointer comes without a reference; work that must outlast a release elsewhere goes through
// holdMapControlForOffline.
IVMapbaseInterface* LocalMap::getMapControlForOffline() {
  IVMapbaseInterface* control = nullptr;
  OnMain([&] { control = ChooseControl(); });
  return control;
}

OfflineControlRef LocalMap::holdMapControlForOffline() {
  IVMapbaseInterface* control = nullptr;
  OnMain([&] {
    control = ChooseControl();
    // Done in the same main-thread task as the choice, so no other main-thread work can release
    // the control in between.
    if (control) control->AddRef();
  });
  return OfflineControlRef(control);
}

// ---- commands ----

bool LocalMap::add(int32_t cityId) {
  if (cityId < 0) return false;
  OfflineControlRef c = holdMapControlForOffline();
  return c && c->OfflineAdd(cityId) != 0;
}

bool LocalMap::start(int32_t cityId) {
  if (cityId < 0) return false;
  LocalMapInfo info;
  // The current state decides what starting means, so it is read first, and a city without an
  // answer fails here. Success guarantees a non-null localData, which the dereference below relies
  // on.
  if (!getLocalMapInfo(cityId, &info)) return false;
  OfflineControlRef c = holdMapControlForOffline();
  if (!c) return false;
  const LocalMapElement& e = *info.localData;
  // Status 4 is refused, as in stop. Of the rest, status 3 at ratio 100 goes to OfflineImport,
  // while status 3 at ratio 60 goes on to OfflineStart.
  if (e.downloadStatus == 4) return false;
  // Downloaded completely but not installed: install it.
  if (e.downloadStatus == 3 && e.radio() == 100) return c->OfflineImport(1, 0) != 0;
  return c->OfflineStart(cityId, 0, 0) != 0;
}

bool LocalMap::stop(int32_t cityId) {
  if (cityId < 0) return false;
  LocalMapInfo info;
  if (!getLocalMapInfo(cityId, &info)) return false;
  OfflineControlRef c = holdMapControlForOffline();
  if (!c || info.localData->downloadStatus == 4) return false;
  return c->OfflinePause(cityId, 0, 0) != 0;
}

bool LocalMap::update(int32_t cityId) {
  if (cityId < 0) return false;
  OfflineControlRef c = holdMapControlForOffline();
  return c && c->OfflineUpdate(cityId, 0) != 0;
}

bool LocalMap::remove(int32_t cityId) {
  if (cityId < 0) return false;
  OfflineControlRef c = holdMapControlForOffline();
  return c && c->OfflineRemove(cityId, 0) != 0;
}

bool LocalMap::updateAll() {
  OfflineControlRef c = holdMapControlForOffline();
  // The form for all cities passes -1 as the id and 1 where update passes 0. The commands for one
  // city reject negative ids, so -1 cannot slip through them as a request for everything.
  return c && c->OfflineUpdate(-1, 1) != 0;
}

bool LocalMap::startAll(int32_t selection) {
  // The selection goes on unchanged as the third argument of OfflineStart; values outside 0 to 3
  // stop here.
  if (selection < 0 || selection > 3) return false;
  OfflineControlRef c = holdMapControlForOffline();
  return c && c->OfflineStart(-1, 1, selection) != 0;
}

bool LocalMap::stopAll(int32_t kind) {
  if (kind < 0 || kind > 3) return false;
  OfflineControlRef c = holdMapControlForOffline();
  return c && c->OfflinePause(-1, 1, kind) != 0;
}

bool LocalMap::removeAll() {
  OfflineControlRef c = holdMapControlForOffline();
  if (!c) return false;
  // The result is not looked at: true from removeAll means only that there was a control to ask.
  c->OfflineRemove(-1, 1);
  return true;
}

// ---- queries ----

bool LocalMap::getLocalMapInfo(int32_t cityId, LocalMapInfo* mapInfo) {
  if (cityId < 0 || !mapInfo) return false;
  OfflineControlRef c = holdMapControlForOffline();
  if (!c) return false;
  CVBundle b;
  if (!c->GetOfflineCityInfo(cityId, b)) return false;
  // Reached only after a successful query, so a failure leaves the caller's record as it was.
  // serverData and bound are not touched.
  mapInfo->localData = Element(b, true);
  return true;
}

bool LocalMap::getAllDownLoadCityInfo(std::vector<std::shared_ptr<LocalMapInfo>>* list) {
  if (!list) return false;
  OfflineControlRef c = holdMapControlForOffline();
  if (!c) return false;
  CVBundle b;
  if (!c->GetOfflineDownloadList(b)) return false;
  // An answer without a dataset still counts as success. Entries are appended, so whatever the
  // list already held stays in front.
  if (_zenmo_vi::CVArray<CVBundle>* items = Dataset(b)) {
    for (int i = 0; i < items->GetSize(); ++i) {
      const CVBundle& item = (*items)[i];
      if (!Named(item)) continue;
      auto info = std::make_shared<LocalMapInfo>();
      info->localData = Element(item, false);
      list->push_back(info);
    }
  }
  return true;
}

bool LocalMap::CityList(std::vector<std::shared_ptr<LocalCityInfo>>* list, const CVString& key) {
  OfflineControlRef c = holdMapControlForOffline();
  // No control, a refused query and a missing dataset all give true with the list unchanged. The
  // two public callers therefore return false only for null arguments.
  if (!c) return true;
  CVBundle b;
  if (!c->GetOfflineCityList(&key, b)) return true;
  _zenmo_vi::CVArray<CVBundle>* items = Dataset(b);
  if (!items) return true;
  for (int i = 0; i < items->GetSize(); ++i) {
    const CVBundle& item = (*items)[i];
    if (!Named(item)) continue;
    std::shared_ptr<LocalCityInfo> city = City(item);
    _zenmo_vi::CVArray<CVBundle>* children = item.GetBundleArray(CVString("child"));
    // Only entries of type 1 with a child array become groups; others keep their own size and a
    // null childCity. An empty array still makes a group, holding just the whole-province entry
    // with size 0.
    if (city->cityType == 1 && children) {
      auto kids = std::make_shared<std::vector<std::shared_ptr<LocalCityInfo>>>();
      // Summed wide: a province past 2 GiB stays positive.
      int64_t total = 0;
      for (int k = 0; k < children->GetSize(); ++k) {
        const CVBundle& child = (*children)[k];
        if (!Named(child)) continue;
        kids->push_back(City(child));
        total += kids->back()->dataSize;
      }
      // Capped to fit the 32-bit field: children of 1500000000 and 1000000000 bytes sum to
      // 2500000000 and are stored as 2147483647.
      const int32_t size = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
      auto whole = std::make_shared<LocalCityInfo>();
      // The first child stands for the province as a whole: it has the parent's id, the summed
      // size and type 3. It is added after the summing, so it is not counted twice.
      whole->cityName = std::make_shared<std::string>("全省地图");
      whole->cityId = city->cityId;
      whole->dataSize = size;
      whole->cityType = 3;
      kids->insert(kids->begin(), whole);
      city->dataSize = size;
      city->childCity = kids;
    }
    list->push_back(city);
  }
  return true;
}

bool LocalMap::getAllChineseCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list) {
  if (!list) return false;
  return CityList(list, CVString());
}

bool LocalMap::getSearchCitiesInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list, const std::string* key) {
  if (!list || !key) return false;
  return CityList(list, ZMFromUtf8(*key));
}

bool LocalMap::getHotCityInfo(std::vector<std::shared_ptr<LocalCityInfo>>* list) {
  if (!list) return false;
  OfflineControlRef c = holdMapControlForOffline();
  // Here a missing control or a refused query gives false, unlike in CityList.
  if (!c) return false;
  CVBundle b;
  if (!c->GetOfflineHotCities(b)) return false;
  if (_zenmo_vi::CVArray<CVBundle>* items = Dataset(b)) {
    for (int i = 0; i < items->GetSize(); ++i)
      if (Named((*items)[i])) list->push_back(City((*items)[i]));
  }
  return true;
}

std::shared_ptr<ZMOfflineCityInfo> LocalMap::getMapCityInfo() {
  OfflineControlRef c = holdMapControlForOffline();
  if (!c) return nullptr;
  CVBundle b;
  // The same bundle carries the question in and the answer out, so "querytype" must be set before
  // QueryCity.
  b.SetString(CVString("querytype"), CVString("map"));
  if (!c->QueryCity(b)) return nullptr;
  auto info = std::make_shared<ZMOfflineCityInfo>();
  info->iCityID = Int(b, "code");
  info->cityName = Text(b, "name");
  info->level = Int(b, "level");
  return info;
}

// ---- import hand-shake ----

bool LocalMap::SetImportState(int state) {
  // The local strong reference keeps the import object alive through the call even if
  // setLocalMapImport replaces it meanwhile. Storing the state also wakes an import waiting in
  // WaitFor.
  std::shared_ptr<LocalMapImport> import = localMapImport();
  if (!import) return false;
  import->setThreadState(state);
  return true;
}

bool LocalMap::startImportLocalMap() { return SetImportState(3); }
bool LocalMap::ingoreImportLocalMap() { return SetImportState(4); }
bool LocalMap::deleteImportFailLocalMap() { return SetImportState(5); }
bool LocalMap::noDeleteImportFailLocalMap() { return SetImportState(6); }

// ---- messages ----

void LocalMap::onEngineMessage(const plat::foundation::Notification& notification) {
  const auto* param = static_cast<const _MsgParam_t*>(notification.sender);
  if (!param) return;
  onMsgProc(param->msgId, param->wParam, param->lParam);
}

void LocalMap::onMsgProc(unsigned msgId, uint32_t wParam, int32_t lParam) {
  if (msgId == kEngineDataMessage) onAppDataOK(wParam, lParam);
}

int LocalMap::onAppDataOK(uint32_t wParam, int32_t lParam) {
  using Op = LocalMapDelegate::Op;
  const std::shared_ptr<LocalMapDelegate> d = delegate();
  auto can = [&d](Op op) { return d && d->responds(op); };
  // Some sub-codes pack two values into lParam: 131075 is (2 << 16) + 3, so hi is 2 and lo is 3,
  // which under sub-code 3 reports index 3.
  const int32_t hi = lParam >> 16;
  const int32_t lo = lParam & 255;
  switch (wParam) {
    case 0:
    case 8: {
      // -1 reports nothing and leaves before the disk is read. Otherwise sub-code 0 passes lParam
      // whole as the city id and sub-code 8 passes its upper half: 8585216 gives 131.
      if (lParam == -1) break;
      // A failed reading (-1) counts as too little.
      if (DiskSpace() >= kProgressSpace) {
        if (can(Op::kUpdateResult)) d->onGetUpdateResult(wParam == 0 ? lParam : hi);
      } else if (can(Op::kDiskSpaceLack)) {
        d->onGetDiskSpaceLackResult();
      }
      break;
    }
    case 3:
      // Kinds 0 and 1 share a callback: the import announces kind 0 with a count of 0 when it
      // found no zip, and kind 1 with the number it found.
      if (hi == 0 || hi == 1) {
        if (can(Op::kCountOfImportMapZipFile)) d->onGetCountOfImportMapZipFile(lo);
      } else if (hi == 2) {
        if (can(Op::kIndexOfCompressingZipFile)) d->onGetIndexOfCompressingZipFile(lo);
      } else if (hi == 3) {
        if (can(Op::kResultOfCompressOperation)) d->onGetResultOfCompressOperation(lo);
      }
      break;
    case 4:
      if (can(Op::kLocalMapVersionUpdate)) d->onGetResultOfLocalMapVersionUpdata(lParam);
      break;
    case 6: {
      const std::shared_ptr<LocalMapImport> import = localMapImport();
      const int32_t err = import ? import->errUnzipfileCount() : 0;
      // Reported when the sum is at least 1: lParam 0 with 3 failures gives (0, 3), while 0 with 0
      // stays silent. The sum is taken in 64 bits, so a large lParam cannot overflow it.
      const int32_t fail = err >= 1 ? err : 0;
      if (static_cast<int64_t>(fail) + lParam >= 1 && can(Op::kImportLocalMapResult))
        d->onGetImportLocalMapResult(lParam, fail);
      break;
    }
    case 10:
      if (can(Op::kNetworkError)) d->onGetNetworkErrorResult();
      break;
    case 12:
      // Reaches offlineMapDownLoadedHandler by way of the notification centre, so any other
      // observer of this name hears it too.
      KitCenter().Post(kMsgMapOffUpdate);
      break;
    default:
      break;
  }
  return 1;
}

void LocalMap::offlineMapDownLoadedHandler(const plat::foundation::Notification&) {
  ++g_installsPending;
  plat::dispatch::Global()->Async([] {
    {
      // Looked up when the block runs instead of captured when it is queued: a facade that is gone
      // by then is neither kept alive nor made anew, and the install is skipped.
      std::shared_ptr<LocalMap> self = currentInstance();
      if (self) {
        OfflineControlRef c = self->holdMapControlForOffline();
        if (c) c->OfflineImport(1, 0);
      }
    }
    // Lowered after the inner scope has dropped the facade and the control, so a count of zero
    // means those references are gone too.
    --g_installsPending;
  });
}

// ---- free space ----

void LocalMap::SetDiskSpaceSourceForTest(std::function<long long()> source) {
  std::lock_guard<std::mutex> g(g_spaceMu);
  g_space = std::move(source);
}

int LocalMap::PendingInstallsForTest() { return g_installsPending.load(); }

long long LocalMap::DiskSpace() {
  std::function<long long()> source;
  {
    std::lock_guard<std::mutex> g(g_spaceMu);
    // Copied under the lock and called outside it, so a source that itself calls
    // SetDiskSpaceSourceForTest does not deadlock.
    source = g_space;
  }
  return source ? source() : UIDeviceHelper::availableDiskSpace();
}

}  // namespace _zenmo_framework
