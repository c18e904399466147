// The download mission record of the data configuration files, styles, packs
// and offline packages, and the table of mission types every holder and the
// download handler share.
#pragma once

#include <cstdint>
#include <vector>

#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutex;
using _zenmo_vi::CVString;

// One row of the mission type table. name is null where the file is named by
// the city (offline packages); extension is "" where the answer stays in
// memory; altExtension is the second form of a package (".zip" beside ".dat").
struct tagMissionTypeEntry {
  int type;
  const char* name;
  const char* extension;
  const char* altExtension;
  const char* request;  // the request kind of the URL builder
};

enum MissionType {
  kMissionVersion = 1,
  kMissionDirectory = 2,
  kMissionHotcity = 3,
  kMissionMapStyle = 4,
  kMissionTrafficStyle = 5,
  kMissionSatelliteStyle = 6,
  kMissionOfflineMap = 8,
  kMissionOfflineSearch = 9,
  kMissionResPack = 14,
  kMissionCfgSpare = 18,
  kMissionStyleSpare = 19,
  kMissionCityTraffic = 25,
  kMissionWalkDayMapStyle = 30,
  kMissionWalkDaySatelliteStyle = 31,
  kMissionGlobalVersion = 32,
  kMissionIndoorStyle = 33,
  kMissionIndoorResPack = 36,
  kMissionIndoorCfg = 37,
  kMissionPoiStyle = 38,
  kMissionRouteStyle = 39,
  kMissionTrafficLightStyle = 40,
  kMissionPoiResPack = 41,
  kMissionRouteResPack = 42,
  kMissionInterMapRes = 43,
  kMissionInterMapStyle = 44,
  kMissionInterSpecialMapRes = 45,
  kMissionInterSpecialMapStyle = 46,
  kMissionSDirectory = 47,
  kMissionVersionList = 48,
  kMissionBusMapStyle = 49,
  kMissionOperation = 50,
};

// Every mission type in order of its code; FindMissionType gives the row of a
// code, or null for a code nothing uses.
extern const tagMissionTypeEntry kMissionTypes[];
extern const int kMissionTypeCount;
const tagMissionTypeEntry* FindMissionType(int type);

class CZVDBMission {
 public:
  CZVDBMission() = default;
  CZVDBMission(const CZVDBMission&) = default;
  CZVDBMission& operator=(const CZVDBMission&) = default;
  virtual ~CZVDBMission() = default;

  // Type -1, empty name and URL, size 0.
  void Init();
  // 1 when the type is set and name and URL are non-empty.
  int IsValid() const;

  // Segment files: folder + name + extension + "_seg"; packaging 1 names a
  // type-8 package ".zip", else ".dat". Each answers 0 for an empty folder or
  // name and for a type without a file.
  int GetSegmentSize(const CVString& folder, int packaging);
  int SaveSegment(const CVString& folder, const void* data, int length, int finished, int packaging);
  int RemoveSegment(const CVString& folder, int packaging);
  // Cuts the segment file back to its first size bytes (size 0 removes it);
  // a file no longer than that stays as it is. 1 when it is no longer.
  int CutSegment(const CVString& folder, int size, int packaging);
  // The extension of the mission's file (null for a type without one).
  const char* Extension(int packaging) const;

  int m_nType = -1;
  CVString m_strName;
  CVString m_strUrl;
  int m_nSize = 0;  // bytes of the partial file already on disk
};

// A finished style segment whose result would pass this is refused.
constexpr int64_t kStyleSegmentCap = 64ll * 1024 * 1024;

// Scoped lock of a CVMutex without time limit; made with a null mutex it
// holds nothing.
class CZVDBMutexGuard {
 public:
  explicit CZVDBMutexGuard(CVMutex& mutex) : m_pMutex(&mutex) { m_pMutex->Lock(-1); }
  explicit CZVDBMutexGuard(CVMutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock(-1);
  }
  ~CZVDBMutexGuard() {
    if (m_pMutex) m_pMutex->Unlock();
  }
  CZVDBMutexGuard(const CZVDBMutexGuard&) = delete;
  CZVDBMutexGuard& operator=(const CZVDBMutexGuard&) = delete;

 private:
  CVMutex* m_pMutex;
};

// The download queue: every operation holds the queue's mutex throughout.
class CZVDBMissionQueue {
 public:
  CZVDBMissionQueue();
  virtual ~CZVDBMissionQueue();
  CZVDBMissionQueue(const CZVDBMissionQueue&) = delete;
  CZVDBMissionQueue& operator=(const CZVDBMissionQueue&) = delete;

  void Clear();
  int Push(const CZVDBMission& mission);
  int PushFront(const CZVDBMission& mission);
  int PushArray(const _zenmo_vi::CVArray<CZVDBMission>& missions);
  int AppendArray(const _zenmo_vi::CVArray<CZVDBMission>& missions);
  int SetRunningType(int type);
  int GetRunningType();
  // The first mission not of the running type (with 8 running, no 8 or 9).
  int Pop(CZVDBMission& out);
  int ContainsFile(const CVString& url);
  int Remove(const CVString& name, int type);
  int RemoveType(int type);
  int GetCount();
  // A copy of the queued missions in order.
  std::vector<CZVDBMission> Snapshot();

 private:
  CVMutex m_mutex;
  int m_nRunningType = -1;
  std::vector<CZVDBMission> m_missions;
};

}  // namespace _zenmo_framework
