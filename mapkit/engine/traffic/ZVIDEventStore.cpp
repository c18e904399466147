/*
 * Turns a city's JSON answer into an element of event labels and keeps one element per city for
 * lookups by label id. A request starts in BuildEventMission, which puts the city code into the
 * mission's name; ReceiveEvents reads the code back from that name, parses the answer into a fresh
 * element and puts it in place of the city's old one. m_mutex guards the element list and the
 * scratch label, while the interval is atomic and read without the lock. Init sets the capacity
 * that bounds the list and Reset puts it back to 0.
 */
#include "mapkit/engine/traffic/ZVIDEventStore.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

namespace {

int32_t EventNow() { return static_cast<int32_t>(plat::Clock::NowMs() / 1000); }

// A member of another type counts as missing, so callers cover both cases with one null test.
const cJSON* EventMember(const cJSON* obj, const char* name, int type) {
  const cJSON* m = _zenmo_vi::cJSON_GetObjectItem(obj, name);
  return m && m->type == type ? m : nullptr;
}

// A parsed tree freed on every path.
struct EventTree {
  explicit EventTree(cJSON* r) : root(r) {}
  ~EventTree() {
    if (root) _zenmo_vi::cJSON_Delete(root);
  }
  // Two holders of one root would delete the same tree twice.
  EventTree(const EventTree&) = delete;
  EventTree& operator=(const EventTree&) = delete;
  cJSON* root;
};

// Minutes of "Interval" as seconds; 0 outside 1 to the largest count whose
// seconds fit 32 bits.
int32_t EventIntervalSeconds(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  const long long minutes = std::strtoll(text, &end, 10);
  // "5" and "5 min" both give 300, as strtoll stops at the first character that is no digit; a
  // text without a number leaves end at text. The largest count, 35791394, gives 2147483640, just
  // below the 32-bit limit of 2147483647.
  if (end == text || minutes < 1 || minutes > kTrafficIntervalMaxMinutes) return 0;
  return static_cast<int32_t>(minutes * 60);
}

// Labels keep the first kTrafficLabelIdChars characters of their id: a
// longer text matches on those.
bool SameEventId(const char* a, const char* b) { return std::strncmp(a, b, kTrafficLabelIdChars) == 0; }

}  // namespace

// ---- element ----

CZVIDDataEVTElement& CZVIDDataEVTElement::operator=(const CZVIDDataEVTElement& o) {
  // Without this test a self-assignment would clear the labels before copying them.
  if (this == &o) return *this;
  m_nCityCode = o.m_nCityCode;
  m_nServerTime = o.m_nServerTime;
  m_nReceiveTime = o.m_nReceiveTime;
  m_nInterval = o.m_nInterval;
  m_labels.clear();
  m_labels.reserve(o.m_labels.size());
  // Labels are copied one by one, so a copy taken through CopyCityEvents outlives the store's own
  // element.
  for (const auto& l : o.m_labels) m_labels.push_back(std::make_unique<CZVDBGeoMEventLable>(*l));
  return *this;
}

void CZVIDDataEVTElement::Clear() {
  m_nCityCode = -1;
  m_nServerTime = 0;
  m_nReceiveTime = 0;
  m_nInterval = 0;
  m_labels.clear();
}

int CZVIDDataEVTElement::Parse(const char* text, int length, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return -1;
  };
  // Null or empty text leaves *error untouched; the later failures set it through fail.
  if (!text || length <= 0) return -1;
  unsigned converted = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(text, length, &converted);
  // A text that yields no character at all did not convert either.
  if (!mb || converted <= 1 || mb[0] == '\0') {
    if (mb) _zenmo_vi::VDelete(mb);
    return fail(102);
  }
  EventTree tree(_zenmo_vi::cJSON_Parse(mb, 1));
  _zenmo_vi::VDelete(mb);
  const cJSON* root = tree.root;
  if (!root || root->type != _zenmo_vi::cJSON_Object) return fail(3);
  const cJSON* result = EventMember(root, "result", _zenmo_vi::cJSON_String);
  if (!result || !result->valuestring) return fail(3);
  if (std::strcmp(result->valuestring, "1") == 0) {
    // The labels stay as they are. ReceiveEvents parses into a fresh element, so it has to renew
    // the stored element's time itself.
    m_nReceiveTime = EventNow();
    return 1;
  }
  if (std::strcmp(result->valuestring, "0") != 0) return fail(3);

  // From here the element is rebuilt, and both later failures clear it again so that no half-read
  // set of labels remains.
  Clear();
  const cJSON* time = EventMember(root, "time", _zenmo_vi::cJSON_Number);
  const cJSON* city = EventMember(root, "city_code", _zenmo_vi::cJSON_String);
  const cJSON* content = EventMember(root, "content", _zenmo_vi::cJSON_Array);
  if (!time || !city || !city->valuestring || !content || _zenmo_vi::cJSON_GetArraySize(content) < 1) {
    Clear();
    return fail(3);
  }
  m_nServerTime = time->valueint;
  m_nReceiveTime = EventNow();
  m_nCityCode = static_cast<int32_t>(std::strtol(city->valuestring, nullptr, 10));
  const int n = _zenmo_vi::cJSON_GetArraySize(content);
  m_labels.reserve(static_cast<size_t>(n));
  // The items in one walk: looking each up by index walks from the first.
  const cJSON* item = content->child;
  for (int i = 0; i < n; ++i, item = item ? item->next : nullptr) {
    auto label = std::make_unique<CZVDBGeoMEventLable>();
    label->m_nCityCode = m_nCityCode;
    label->m_nAnswerTime = m_nServerTime;
    int readError = 0;
    if (!item || item->type != _zenmo_vi::cJSON_Object || label->ReadJson(item, &readError) != 0) {
      Clear();
      return fail(3);
    }
    m_labels.push_back(std::move(label));
  }
  const cJSON* interval = EventMember(root, "Interval", _zenmo_vi::cJSON_String);
  // A missing or unusable interval stays 0 from Clear, which tells ReceiveEvents to keep the
  // interval it has.
  if (interval) m_nInterval = EventIntervalSeconds(interval->valuestring);
  return 0;
}

const CZVDBGeoMEventLable* CZVIDDataEVTElement::FindLabel(const char* id) const {
  if (!id) return nullptr;
  for (const auto& l : m_labels)
    if (SameEventId(l->m_szID, id)) return l.get();
  return nullptr;
}

// ---- store ----

CZVIDEventStore::CZVIDEventStore() { m_mutex.Create(); }

CZVIDEventStore::~CZVIDEventStore() { Reset(); }

int CZVIDEventStore::Init(const CVString& folder, CZVDEDataCfg* cfg, CVBuffer* buffer, int capacity,
                          CZVIDCache* tileCache) {
  // Reset comes first, so a refused Init leaves an empty store and not the earlier settings.
  Reset();
  if (folder.IsEmpty() || !cfg || !buffer || !tileCache) return 0;
  m_strFolder = folder;
  m_pCfg = cfg;
  m_nCapacity = capacity;
  m_pTileCache = tileCache;
  return 1;
}

void CZVIDEventStore::Reset() {
  m_strFolder = CVString();
  m_pCfg = nullptr;
  m_pTileCache = nullptr;
  m_nCapacity = 0;
  m_nInterval.store(kTrafficEventInterval);
  CVMutexGuard g(m_mutex);
  m_elements.clear();
}

int64_t CZVIDEventStore::OnCommand(int action, intptr_t arg1, intptr_t arg2) {
  switch (action) {
    case kTrafficActionEventInterval:
      return GetInterval();
    case kTrafficActionFindLabel:
      return FindLabel(reinterpret_cast<const char*>(arg1), reinterpret_cast<CZVDBGeoMEventLable**>(arg2));
    default:
      return 0;
  }
}

int CZVIDEventStore::FindLabel(const char* id, CZVDBGeoMEventLable** out) {
  if (!id || !out) return 0;
  const size_t length = std::strlen(id);
  if (length <= 30) return 0;
  const char* bar = std::strchr(id, '_');
  // The number before the first underscore is the city: an id starting with "131_" has bar - id at
  // 3 and gives city 131. An underscore that is missing, leading or past position 31 ends the
  // lookup.
  if (!bar || bar == id || bar - id > 31) return 0;
  const int city = static_cast<int>(std::strtol(std::string(id, static_cast<size_t>(bar - id)).c_str(), nullptr, 10));
  // -1 is the city code of a cleared element and names no city.
  if (city == -1) return 0;
  CVMutexGuard g(m_mutex);
  for (size_t i = m_elements.size(); i-- > 0;) {
    if (m_elements[i]->m_nCityCode != city) continue;
    const CZVDBGeoMEventLable* found = m_elements[i]->FindLabel(id);
    // A city has one element, so a miss here is final.
    if (!found) return 0;
    // Copied under the lock, because a later answer may erase the element that owns the found
    // label.
    m_scratch = *found;
    *out = &m_scratch;
    return 1;
  }
  return 0;
}

int CZVIDEventStore::CopyCityEvents(int city, CZVIDDataEVTElement& out) {
  if (city == -1) return 0;
  CVMutexGuard g(m_mutex);
  for (size_t i = m_elements.size(); i-- > 0;) {
    if (m_elements[i]->m_nCityCode == city) {
      out = *m_elements[i];
      return 1;
    }
  }
  return 0;
}

int CZVIDEventStore::BuildEventMission(int city, const CVString& time, CZVDBMission& out) {
  CVString url;
  // On failure out keeps its former contents.
  if (!m_url.GetTrafficEventUrl(url, city, time)) return 0;
  out.Init();
  out.m_nType = kTrafficEventMissionType;
  out.m_strName.Format(_zenmo_vi::VStr16(u"%d"), city);
  out.m_strUrl = url;
  return 1;
}

int CZVIDEventStore::ReceiveEvents(const CVString& name, const char* text, int length, int* error) {
  if (!text || length <= 0 || name.IsEmpty()) return -1;
  const int city = _zenmo_vi::VWcsToInt(name.GetString());
  auto element = std::make_unique<CZVIDDataEVTElement>();
  // Parsing runs before the lock is taken, so lookups need not wait for it.
  const int r = element->Parse(text, length, error);
  if (r == 1) {
    CVMutexGuard g(m_mutex);
    for (size_t i = m_elements.size(); i-- > 0;) {
      if (m_elements[i]->m_nCityCode == city) {
        // The element keeps its place in the list, so an unchanged answer does not protect a city
        // from being dropped as the oldest.
        m_elements[i]->m_nReceiveTime = EventNow();
        break;
      }
    }
    return -1;
  }
  if (r != 0) return -1;
  // One interval serves the whole store: the latest usable one, from whichever city it came.
  if (element->m_nInterval != 0) m_nInterval.store(element->m_nInterval);
  {
    CVMutexGuard g(m_mutex);
    // Tested before the append: capacity + 1 cities stay.
    if (static_cast<int>(m_elements.size()) > m_nCapacity) m_elements.erase(m_elements.begin());
    // The match uses the code inside the answer, not the mission's name. The new element goes to
    // the end, so the front holds the city whose last new events came longest ago.
    for (size_t i = m_elements.size(); i-- > 0;) {
      if (m_elements[i]->m_nCityCode == element->m_nCityCode) {
        m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    m_elements.push_back(std::move(element));
  }
  // The guard's block has ended, so m_mutex is free when the message goes out.
  CVMsg::PostMessage(65289, 21, 0, nullptr);
  return 0;
}

std::vector<int> CZVIDEventStore::GetCities() {
  CVMutexGuard g(m_mutex);
  std::vector<int> out;
  for (const auto& e : m_elements) out.push_back(e->m_nCityCode);
  return out;
}

}  // namespace _zenmo_framework
