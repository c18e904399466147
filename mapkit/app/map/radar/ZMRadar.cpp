/*
 * Keeps one shared radar engine alive while ZMRadar objects exist, passing requests down to its
 * control and outcomes back up. A request method packs its arguments into a CVBundle, hands it to
 * the control and returns whether it was taken. The control's message later reaches Update, which
 * posts it as a notification; the observer set in the ZMRadar constructor picks it up and calls
 * the delegate. g_lock guards the engine pointer and the live count, and the count reaching zero
 * is what removes the engine.
 */
#include "mapkit/app/map/radar/ZMRadar.h"

#include <cstdio>
#include <mutex>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_framework {

const char* const kZMKNotificationRadarEngine = "ZMKNotificationRadarEngine";

namespace {
std::mutex g_lock;
ZMRadarEngine* g_radarEngine = nullptr;
int g_live = 0;

// An absent string and an empty one both become an empty CVString, so the control cannot tell them
// apart.
CVString Wide(const std::optional<std::string>& s) {
  if (!s || s->empty()) return CVString();
  return _zenmo_vi::CVCMMap::Utf8ToUnicode(s->data(), static_cast<int>(s->size()));
}


// The sort type's "sortby" and "sortrule".
void SortFields(int32_t type, int& by, int& rule) {
  // by 0 leaves in the URL as distance and 1 as ctm; rule 1 leaves as 1 and rule 0 as -1. Type 3
  // therefore becomes ctm:-1.
  switch (type) {
    case 1: by = 0; rule = 0; break;
    case 2: by = 1; rule = 1; break;
    case 3: by = 1; rule = 0; break;
    default: by = 0; rule = 1; break;  // 0, and types without a row
  }
}
}  // namespace

// ---- ZMRadarEngine ----

ZMRadarEngine* ZMRadarEngine::GetInstance() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_radarEngine == nullptr) {
    g_radarEngine = new ZMRadarEngine();
    // Runs with g_lock held, so nothing reached from Init may ask for the engine through
    // GetInstance or CurrentInstance.
    g_radarEngine->Init();
  }
  return g_radarEngine;
}

ZMRadarEngine* ZMRadarEngine::CurrentInstance() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_radarEngine;
}

void ZMRadarEngine::Destroy() {
  ZMRadarEngine* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    gone = g_radarEngine;
    g_radarEngine = nullptr;
  }
  // Deleted after the lock is dropped: the destructor releases the control, and a call from there
  // into CurrentInstance would lock g_lock twice on one thread.
  delete gone;
}

ZMRadarEngine::~ZMRadarEngine() { UnInit(); }

int ZMRadarEngine::Init() {
  // Registered first because CreateInstance finds the class by this name. If creation fails,
  // m_control stays null and requests return false.
  CVComRegistry::Register(CVString(kRadarControlLibName), CRadarControl::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kRadarControlLibName), CVString(kRadarControlInterface), &out) ==
          VI_S_OK &&
      out != nullptr)
    m_control = static_cast<CRadarInterface*>(out);
  return m_control != nullptr ? 1 : 0;
}

int ZMRadarEngine::UnInit() {
  // Nulling the pointer afterwards lets the destructor run UnInit again after an explicit call
  // without a second Release.
  if (m_control != nullptr) m_control->Release();
  m_control = nullptr;
  return 1;
}

int ZMRadarEngine::Attach() {
  _zenmo_vi::CVMsg::AttachMsgObserver(RadarEngineMessage, this);
  return 1;
}

int ZMRadarEngine::Detach() {
  _zenmo_vi::CVMsg::DetachMsgObserver(RadarEngineMessage, this);
  return 1;
}

int ZMRadarEngine::Update(void* sender, unsigned msgId, int wParam, long lParam) {
  if (msgId != RadarEngineMessage) return 0;
  // The address of this local travels as the notification's sender, so observers must read it
  // before Post returns.
  RadarMsgParam p{sender, msgId, static_cast<unsigned>(wParam), static_cast<int>(lParam)};
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationRadarEngine, &p);
  return 1;
}

// ---- ZMRadar ----

ZMRadar::ZMRadar() {
  ZMRadarEngine* engine = ZMRadarEngine::GetInstance();
  engine->Attach();
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_live;
  }
  m_token = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().AddObserver(
      kZMKNotificationRadarEngine, nullptr, [this](const plat::foundation::Notification& n) {
        if (n.sender != nullptr) onRadarEngineNotification(*static_cast<const RadarMsgParam*>(n.sender));
      });
}

ZMRadar::~ZMRadar() {
  // Goes first because the observer's lambda captures this; no notification may arrive once
  // members start to go.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(m_token);
  m_delegate.reset();
  bool last = false;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Decided under the lock but acted on after it, since CurrentInstance and Destroy take g_lock
    // themselves.
    last = --g_live == 0;
  }
  if (last) {
    // Detached before the delete, because the observer was registered by the engine's address.
    if (ZMRadarEngine* e = ZMRadarEngine::CurrentInstance(); e != nullptr) e->Detach();
    ZMRadarEngine::Destroy();
  }
}

int ZMRadar::LiveCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_live;
}

CRadarInterface* ZMRadar::Control() const {
  ZMRadarEngine* e = ZMRadarEngine::CurrentInstance();
  return e != nullptr ? e->Control() : nullptr;
}

bool ZMRadar::uploadInfoRequest(const std::optional<std::string>& userId, ZMKCoordinate location,
                                const std::optional<std::string>& extInfo) {
  if (location.latitude == 0 && location.longitude == 0) return false;
  // Remembered before the upload is tried, so the point can serve as a search centre even when the
  // control refuses the report.
  m_lastPt = location;
  CVBundle b;
  b.SetString(CVString("user_id"), Wide(userId));
  b.SetDouble(CVString("locx"), location.longitude);
  b.SetDouble(CVString("locy"), location.latitude);
  b.SetString(CVString("comments"), Wide(extInfo));
  CRadarInterface* c = Control();
  return c != nullptr && c->Upload(b) != 0;
}

bool ZMRadar::clearMyInfoRequest(const std::optional<std::string>& userId) {
  CVBundle b;
  b.SetString(CVString("user_id"), Wide(userId));
  CRadarInterface* c = Control();
  return c != nullptr && c->ClearMyInfo(b) != 0;
}

bool ZMRadar::getRadarNearbySearchRequest(ZMKRadarNearbySearchOption* option,
                                          const std::optional<std::string>& userId) {
  if (option == nullptr) return false;
  if (option->centerPt.latitude == 0 && option->centerPt.longitude == 0) {
    if (m_lastPt.latitude == 0 && m_lastPt.longitude == 0) return false;
    // Written into the caller's option, where it stays even if the radius check below refuses the
    // search.
    option->centerPt = m_lastPt;
  }
  if (option->radius == 0) return false;
  CVBundle b;
  b.SetString(CVString("user_id"), Wide(userId));
  b.SetDouble(CVString("locx"), option->centerPt.longitude);
  b.SetDouble(CVString("locy"), option->centerPt.latitude);
  b.SetInt(CVString("radius"), static_cast<int>(option->radius));
  b.SetInt(CVString("pagenum"), static_cast<int>(option->pageIndex()));
  b.SetInt(CVString("count"), static_cast<int>(option->pageCapacity()));
  int by = 0, rule = 1;
  SortFields(option->sortType, by, rule);
  b.SetInt(CVString("sortby"), by);
  b.SetInt(CVString("sortrule"), rule);
  // Equal or reversed ends send no filter. A start of 1699990000 and an end of 1700000000 give
  // "1699990000.000000,1700000000.000000".
  if (option->dateRange && option->dateRange->startDate && option->dateRange->endDate &&
      *option->dateRange->startDate < *option->dateRange->endDate) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lf,%lf", *option->dateRange->startDate, *option->dateRange->endDate);
    b.SetString(CVString("time_interval"), CVString(buf));
  }
  CRadarInterface* c = Control();
  return c != nullptr && c->NearbySearch(b) != 0;
}

void ZMRadar::onRadarEngineNotification(const RadarMsgParam& p) {
  CRadarInterface* c = Control();
  // Drops messages from any object but the engine's current control, whose stored result is read
  // below.
  if (c == nullptr || p.sender != static_cast<void*>(c)) return;
  // The shared_ptr keeps the delegate alive until its callback returns.
  auto d = delegate();
  if (!d) return;
  switch (p.wParam) {
    case kRadarClear:
      d->handleRadarClearResult(p.lParam);
      break;
    case kRadarUpload:
      d->handleRadarUploadResult(p.lParam);
      break;
    case kRadarNearby: {
      std::optional<std::string> text;
      CVBundle b;
      // The stored result is fetched for outcome 0 alone; a failure hands over its number with no
      // text.
      if (p.lParam == 0 && c->GetResult(kRadarNearby, b)) {
        CVString json;
        b.SerializeToString(json);
        text = Utf8Of(json);
      }
      d->handleRadarNearbyResult(p.lParam, text);
      break;
    }
    default:
      break;
  }
}

}  // namespace _zenmo_framework
