// Traffic events: the service's answer per city (JSON) read into an element of
// labels, and the store of the traffic dataset that keeps one element per
// city (at most capacity + 1 cities, oldest dropped first), the event
// interval, the event missions and the lookup of one label by its id text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/traffic/ZVIDCache.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

constexpr int kTrafficEventMissionType = 12;
constexpr int kTrafficEventInterval = 300;
// "Interval" minutes whose seconds still fit 32 bits.
constexpr int kTrafficIntervalMaxMinutes = 35791394;
// Id texts are kept to this many characters (the label's 32-byte field).
constexpr int kTrafficLabelIdChars = 31;

enum TrafficEventAction {
  kTrafficActionFindLabel = 402,
  kTrafficActionEventInterval = 404,
};

class CZVIDDataEVTElement {
 public:
  CZVIDDataEVTElement() = default;
  virtual ~CZVIDDataEVTElement() = default;
  CZVIDDataEVTElement(const CZVIDDataEVTElement& o) { *this = o; }
  CZVIDDataEVTElement& operator=(const CZVIDDataEVTElement& o);

  // 0 new events, 1 unchanged since the sent time, -1 with *error 102 (the
  // text does not convert) or 3.
  int Parse(const char* text, int length, int* error);
  // The label whose id text is the given one (cut as labels keep theirs).
  const CZVDBGeoMEventLable* FindLabel(const char* id) const;
  void Clear();
  int GetLabelCount() const { return static_cast<int>(m_labels.size()); }
  const CZVDBGeoMEventLable& GetLabel(int i) const { return *m_labels[static_cast<size_t>(i)]; }

  int32_t m_nCityCode = -1;
  int32_t m_nServerTime = 0;
  int32_t m_nReceiveTime = 0;
  int32_t m_nInterval = 0;  // seconds, 0 when the answer gave none usable

 private:
  std::vector<std::unique_ptr<CZVDBGeoMEventLable>> m_labels;
};

class CZVIDEventStore {
 public:
  CZVIDEventStore();
  virtual ~CZVIDEventStore();
  CZVIDEventStore(const CZVIDEventStore&) = delete;
  CZVIDEventStore& operator=(const CZVIDEventStore&) = delete;

  int Init(const CVString& folder, CZVDEDataCfg* cfg, CVBuffer* buffer, int capacity, CZVIDCache* tileCache);
  void Reset();
  // 404: the interval; 402: FindLabel(const char* arg1, CZVDBGeoMEventLable** arg2).
  int64_t OnCommand(int action, intptr_t arg1, intptr_t arg2);
  // 1 with *out at the store's scratch label (valid until the next lookup).
  int FindLabel(const char* id, CZVDBGeoMEventLable** out);
  int GetInterval() const { return m_nInterval.load(); }
  int CopyCityEvents(int city, CZVIDDataEVTElement& out);
  int BuildEventMission(int city, const CVString& time, CZVDBMission& out);
  // 0 when new events were stored (65289/21 posted), else -1.
  int ReceiveEvents(const CVString& name, const char* text, int length, int* error);

  // Cities held, oldest first (tests and statistics).
  std::vector<int> GetCities();

 private:
  CVString m_strFolder;
  CZVDEDataCfg* m_pCfg = nullptr;
  int m_nCapacity = 0;
  CZVIDCache* m_pTileCache = nullptr;
  std::atomic<int> m_nInterval{kTrafficEventInterval};
  _zenmo_vi::CVMutex m_mutex;
  std::vector<std::unique_ptr<CZVIDDataEVTElement>> m_elements;
  CZVDBGeoMEventLable m_scratch;
  CZVDBUrl m_url;
};

}  // namespace _zenmo_framework
