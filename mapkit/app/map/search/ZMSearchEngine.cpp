/*
 * Relays search messages from the engine's message bus to the notification centre and keeps the
 * current-city answer. One counted instance serves its users: GetInstance adds a reference and
 * ReleaseInstance takes it off the bus and deletes it with the last one. City answers come in
 * through the HTTP overload of Update, which fills the city bundle under m_lock, and GetCityInfo
 * reads it under the same lock.
 */
#include "mapkit/app/map/search/ZMSearchEngine.h"

#include <mutex>
#include <string>

#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

const char* const kZMKNotificationSearchEngine = "ZMKNotificationSearchEngine";
const char* const kZMKCurrectCityChanged = "ZMKCurrectCityChanged";

namespace {
// Guards the instance pointer and the count together, so that no caller gets an instance whose
// last reference is just being given back.
std::mutex g_instanceLock;

// Values a current-city answer may hold. Every object of it becomes a bundle
// of several hundred bytes, so a text of 64 MB of one-key objects would take
// gigabytes; a city is described by a few dozen values, and 100,000 keeps the
// bundle within about 100 MB.
constexpr int kCityAnswerDefaultMaxValues = 100000;

int CityAnswerMaxValues() {
  const int64_t v = plat::settings::GetInt("mapkit.search.city_answer_max_values", kCityAnswerDefaultMaxValues);
  // A setting of 0, below 0 or above the parser's own limit is replaced by the default, not
  // clamped to the nearest limit.
  return v > 0 && v <= _zenmo_vi::cJSON_MaxValues ? static_cast<int>(v) : kCityAnswerDefaultMaxValues;
}

ZMSearchEngine* g_instance = nullptr;
int g_references = 0;
}  // namespace

ZMSearchEngine::ZMSearchEngine() { m_lock.Create(); }
ZMSearchEngine::~ZMSearchEngine() = default;

ZMSearchEngine* ZMSearchEngine::GetInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  if (g_instance == nullptr) g_instance = new (std::nothrow) ZMSearchEngine();
  // Counted even when the allocation failed, so each call needs one ReleaseInstance whatever it
  // returned.
  ++g_references;
  return g_instance;
}

void ZMSearchEngine::ReleaseInstance() {
  ZMSearchEngine* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(g_instanceLock);
    --g_references;
    if (g_references == 0 && g_instance != nullptr) {
      gone = g_instance;
      g_instance = nullptr;
    }
  }
  // Detaching and deleting happen after the lock is released; the global pointer is already null,
  // so a new GetInstance makes a fresh instance.
  if (gone != nullptr) {
    _zenmo_vi::CVMsg::DetachAllMsgsObserver(gone);
    delete gone;
  }
}

ZMSearchEngine* ZMSearchEngine::CurrentInstance() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  return g_instance;
}

int ZMSearchEngine::ReferenceCount() {
  std::lock_guard<std::mutex> g(g_instanceLock);
  return g_references;
}

int ZMSearchEngine::Update(void* sender, unsigned msgId, int wParam, long lParam) {
  if (msgId != SearchEngineMessage) return 0;
  // The box lives on this stack frame, so handlers must copy what they want to keep beyond the
  // post.
  _MsgParam_t param{sender, msgId, static_cast<unsigned>(wParam), static_cast<int>(lParam)};
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationSearchEngine, &param);
  return 1;
}

int ZMSearchEngine::Update(_zenmo_vi::vi_map::CVHttpClient*, int eventId, void* data, int len, void* extra) {
  if (eventId != 1003) return 1;
  _zenmo_vi::CVMutexGuard g(m_lock);
  const auto* e = static_cast<const _zenmo_vi::vi_map::tagHttpEventExtra*>(extra);
  // An answer to a request other than the expected one is dropped, which keeps a late reply from
  // replacing the city.
  if (e == nullptr || static_cast<int>(e->requestId) != m_expectedRequestId) return 0;
  ParseCityAnswer(static_cast<const char*>(data), len);
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKCurrectCityChanged, nullptr, 0);
  return 1;
}

// The text is converted before the old city is cleared. A failed conversion therefore keeps the
// old city, while a text that doesn't parse leaves an empty one.
void ZMSearchEngine::ParseCityAnswer(const char* data, int len) {
  if (data == nullptr || len <= 0) return;
  unsigned n = 0;
  char* text = _zenmo_vi::CVCMMap::Utf8ToMultiByte(data, len, &n);
  if (text == nullptr) return;  // the city bundle stays as it was
  // Past the bound the answer reads as one that is not JSON.
  _zenmo_vi::cJSON* tree = _zenmo_vi::cJSON_Parse(text, 0, CityAnswerMaxValues());
  _zenmo_vi::VDelete(text);
  m_city.Clear();
  if (tree != nullptr) {
    m_city.InitWithJsonItem(tree);
    _zenmo_vi::cJSON_Delete(tree);
  }
}

int ZMSearchEngine::Init() {
  m_lock.Create();
  m_expectedRequestId = 0;
  return 1;
}

// Only leaves the message bus; the instance and its reference count are untouched.
int ZMSearchEngine::UnInit() {
  _zenmo_vi::CVMsg::DetachAllMsgsObserver(this);
  return 1;
}

_zenmo_vi::CVBundle ZMSearchEngine::GetCityInfo() {
  _zenmo_vi::CVMutexGuard g(m_lock);
  // The copy is made while the lock is held, so it can't mix two answers.
  return m_city;
}

}  // namespace _zenmo_framework
