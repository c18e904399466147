/*
 * Hands out one shared radar manager behind a use count and passes its reports, clears and
 * searches to a ZMRadar bridge. The bridge exists once init() has run; until then the request
 * methods return false. Answers come back through the ZMRadarDelegate overrides, which turn a raw
 * status number into a small result code and pass it to a snapshot of the registered delegates.
 * Manual and timed reports share one five-second gate, and the page settings saved by a search are
 * read again when an answer is parsed.
 */
#include "mapkit/app/map/radar/ZMKRadarManager.h"

#include <algorithm>
#include <mutex>

#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

namespace {
// Guards g_single and g_uses. It is not recursive, so code holding it must not call alloc().
std::mutex g_managerLock;
std::shared_ptr<ZMKRadarManager> g_single;  // what alloc hands out
// Handouts of getRadarManagerInstance() not yet released. alloc() leaves it alone, so g_single can
// be set while this is 0.
int g_uses = 0;

std::optional<std::string> Text(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(CVString(key));
  if (s == nullptr) return std::nullopt;
  return Utf8Of(*s);
}

double NowSeconds() { return static_cast<double>(plat::Clock::NowMs()) / 1000.0; }
}  // namespace

std::shared_ptr<ZMKRadarManager> ZMKRadarManager::alloc() {
  if (!CheckComponentVersion("radar")) return nullptr;
  std::lock_guard<std::mutex> g(g_managerLock);
  if (!g_single) g_single.reset(new ZMKRadarManager());
  return g_single;
}

std::shared_ptr<ZMKRadarManager> ZMKRadarManager::getRadarManagerInstance() {
  {
    // The lock ends with this block because alloc() below takes the same mutex. An object made by
    // alloc() alone has a count of 0, so it falls through and still gets its init().
    std::lock_guard<std::mutex> g(g_managerLock);
    if (g_single && g_uses > 0) {
      ++g_uses;
      return g_single;
    }
  }
  auto m = alloc();
  if (!m || m->init() == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(g_managerLock);
  g_uses = 1;
  return m;
}

void ZMKRadarManager::releaseRadarManagerInstance() {
  // Lives outside the locked block so that stopAutoUpload() and a possible destruction run with
  // the mutex free. From a count of 2, the first release just lowers it to 1; the second empties
  // g_single, and a later alloc() builds a new object.
  std::shared_ptr<ZMKRadarManager> gone;
  {
    std::lock_guard<std::mutex> g(g_managerLock);
    if (g_uses <= 0) return;
    if (--g_uses == 0) gone.swap(g_single);
  }
  if (gone) gone->stopAutoUpload();
}

ZMKRadarManager* ZMKRadarManager::init() {
  if (!CheckComponentVersion("radar")) return nullptr;
  stopAutoUpload();
  m_radar = std::make_unique<ZMRadar>();
  // The aliasing constructor points at the delegate base while sharing ownership of the manager.
  // shared_from_this() needs an existing shared_ptr owner, so this cannot move into the
  // constructor.
  m_radar->setDelegate(std::shared_ptr<ZMRadarDelegate>(shared_from_this(), this));
  m_lastReport = 0;
  m_delegates.clear();
  return this;
}

ZMKRadarManager::~ZMKRadarManager() {
  if (m_timer) m_timer->Invalidate();
  m_delegates.clear();
  if (m_radar) m_radar->setDelegate(nullptr);
}

std::string ZMKRadarManager::userId() {
  // An empty id counts as unset; the device id is then stored, so later calls return the same
  // value.
  if (!m_userId || m_userId->empty()) m_userId = ZMSDKUDID::Value();
  return *m_userId;
}

void ZMKRadarManager::setUserId(const std::optional<std::string>& id) {
  if (!id) return;  // no defined effect: the getter answers the device id
  if (m_userId == id) return;
  m_userId = id;
}

void ZMKRadarManager::addRadarManagerDelegate(const std::shared_ptr<ZMKRadarManagerDelegate>& d) {
  if (!d || std::find(m_delegates.begin(), m_delegates.end(), d) != m_delegates.end()) return;
  m_delegates.push_back(d);
}

void ZMKRadarManager::removeRadarManagerDelegate(const std::shared_ptr<ZMKRadarManagerDelegate>& d) {
  if (!d) return;
  m_delegates.erase(std::remove(m_delegates.begin(), m_delegates.end(), d), m_delegates.end());
}

void ZMKRadarManager::startAutoUpload(double interval) {
  if (m_autoUpload) return;
  // Intervals below five seconds are raised to five: 2 gives 5000 ms, 12.5 gives 12500 ms.
  const double seconds = std::max(interval, 5.0);
  // A weak pointer keeps the timer callback from holding the manager alive; a tick after
  // destruction does nothing.
  std::weak_ptr<ZMKRadarManager> weak = weak_from_this();
  m_timer = plat::dispatch::Timer::Schedule(static_cast<int64_t>(seconds * 1000.0), true, plat::dispatch::Main(),
                                            [weak] {
                                              if (auto self = weak.lock()) self->autoUploadTimerAction();
                                            });
  // Set before the first report, so a delegate that calls stopAutoUpload() from inside it really
  // stops the timer.
  m_autoUpload = true;
  autoUploadTimerAction();
}

void ZMKRadarManager::stopAutoUpload() {
  if (m_autoUpload && m_timer) {
    m_timer->Invalidate();
    m_timer.reset();
    m_autoUpload = false;
  }
}

void ZMKRadarManager::autoUploadTimerAction() {
  // The first delegate to supply info takes the report slot; later ones in the same round are
  // refused unless five seconds have passed meanwhile.
  for (auto& d : Delegates()) {
    if (!d->respondsToGetRadarAutoUploadInfo()) continue;
    auto info = d->getRadarAutoUploadInfo();
    uploadInfoRequest(info ? &*info : nullptr);
  }
}

bool ZMKRadarManager::uploadInfoRequest(const ZMKRadarUploadInfo* info) {
  if (info == nullptr || !m_radar) return false;
  const double now = NowSeconds();
  if (now - m_lastReport < 5.0) return false;
  // Recorded before sending, so a failed send uses up the slot too. After a report at 100.0, a
  // call at 103.0 is refused and one at 105.0 goes through.
  m_lastReport = now;
  return m_radar->uploadInfoRequest(userId(), info->pt, info->extInfo);
}

bool ZMKRadarManager::clearMyInfoRequest() { return m_radar && m_radar->clearMyInfoRequest(userId()); }

bool ZMKRadarManager::getRadarNearbySearchRequest(ZMKRadarNearbySearchOption* option) {
  if (option == nullptr || !m_radar) return false;
  // Kept for parseRadarNearbySearchResult(), which takes the page index and page size from here
  // and not from the answer.
  m_pageIndex = option->pageIndex();
  m_pageCapacity = option->pageCapacity();
  return m_radar->getRadarNearbySearchRequest(option, userId());
}

// Folds status numbers into the values of ZMKRadarResultCode: 404 becomes 3, for example, and an
// unlisted number becomes 1.
int ZMKRadarManager::getErrorCodeWithResStatus(int64_t n) {
  switch (n) {
    case 0: return 0;
    case 506: return 2;
    case 2: case 404: return 3;
    case 8: return 4;
    case 508: return 5;
    case 500: case 504: return 6;
    case 507: return 7;
    case 502: return 8;
    case 503: return 9;
    default: return 1;
  }
}

void ZMKRadarManager::handleRadarUploadResult(int64_t number) {
  const int code = getErrorCodeWithResStatus(number);
  for (auto& d : Delegates())
    if (d->respondsToOnGetRadarUploadResult()) d->onGetRadarUploadResult(code);
}

void ZMKRadarManager::handleRadarClearResult(int64_t number) {
  const int code = getErrorCodeWithResStatus(number);
  for (auto& d : Delegates())
    if (d->respondsToOnGetRadarClearMyInfoResult()) d->onGetRadarClearMyInfoResult(code);
}

void ZMKRadarManager::handleRadarNearbyResult(int64_t number, const std::optional<std::string>& text) {
  int code = getErrorCodeWithResStatus(number);
  std::optional<ZMKRadarNearbyResult> result;
  if (code == 0) {
    ZMKRadarNearbyResult r;
    // The return value can be ignored: text that is absent or unreadable leaves infoList empty,
    // which the next line turns into code 1 with no result.
    parseRadarNearbySearchResult(text, &r);
    if (r.infoList.empty()) code = 1;
    else result = std::move(r);
  }
  for (auto& d : Delegates())
    if (d->respondsToOnGetRadarNearbySearchResult()) d->onGetRadarNearbySearchResult(result, code);
}

bool ZMKRadarManager::parseRadarNearbySearchResult(const std::optional<std::string>& text,
                                                   ZMKRadarNearbyResult* out) const {
  if (!text || out == nullptr) return false;
  CVBundle b;
  if (!b.InitWithString(_zenmo_vi::CVCMMap::Utf8ToUnicode(text->data(), static_cast<int>(text->size()))))
    return true;  // left unfilled
  out->totalNum = b.GetInt(CVString("total"));
  out->currNum = b.GetInt(CVString("count"));
  out->infoList.clear();
  if (const auto* list = b.GetBundleArray(CVString("contents")); list != nullptr) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& e = (*list)[i];
      ZMKRadarNearbyInfo info;
      info.userId = Text(e, "uid");
      info.extInfo = Text(e, "comments");
      info.mobileType = Text(e, "mb");
      info.osType = Text(e, "os");
      info.timeStamp = e.GetDouble(CVString("time"));
      info.pt.latitude = e.GetDouble(CVString("locy"));
      info.pt.longitude = e.GetDouble(CVString("locx"));
      info.distance = static_cast<uint64_t>(static_cast<int64_t>(e.GetInt(CVString("distance"))));
      out->infoList.push_back(std::move(info));
    }
  }
  // Replaces the "count" read above, so currNum always matches the entries really held.
  out->currNum = static_cast<int64_t>(out->infoList.size());
  out->pageIndex = m_pageIndex;
  // Rounds up: 23 hits at 10 per page give 32 / 10 = 3 pages, and 20 hits give 29 / 10 = 2. A
  // capacity of 0 yields 0 pages instead of a division by zero.
  out->pageNum = m_pageCapacity != 0 ? (out->totalNum + m_pageCapacity - 1) / m_pageCapacity : 0;
  return true;
}

}  // namespace _zenmo_framework
