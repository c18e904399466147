// The offline traffic component: downloads a city's offline traffic file when
// the application asks for the city (resuming with a range request), checks
// it against the MD5 in its header, records it in the offline traffic
// configuration, keeps at most five cities besides the one downloading, drops
// a city whose data version changed and serves tile records from the
// finished files. Locks are taken in one order: object, reader,
// configuration (the directory's lock alone).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/traffic/TrafficOfflineReader.h"
#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_framework {

using _zenmo_vi::vi_map::CVHttpEventObserver;

constexpr int kTrafficModuleId = 109;
// Files above this size are checked on three samples.
constexpr int64_t kTrafficCheckWholeMax = 614552;
constexpr int kTrafficCheckSample = 204800;
// Recorded cities kept before the least recently used one goes.
constexpr int kTrafficMaxCities = 5;

enum TrafficOfflineAction {
  kTrafficActionRequestCity = 102,
  kTrafficActionEnable = 213,
  kTrafficActionDisable = 214,
  kTrafficActionRemoveAll = 401,
};

class CZVIDDataVMP : public CVHttpEventObserver {
 public:
  CZVIDDataVMP();
  ~CZVIDDataVMP() override;
  CZVIDDataVMP(const CZVIDDataVMP&) = delete;
  CZVIDDataVMP& operator=(const CZVIDDataVMP&) = delete;

  int Init(const CVString& dataRoot, CZVDEDataCfg* cfg);
  // 102 takes the city id as argument; 213 and 214 act only for 2.
  int OnCommand(int action, intptr_t arg);
  // Fills out with the tile's record when a finished file holds one; 0.
  int GetTile(const CVString& key, std::vector<unsigned char>& out);
  // City id to the offline data version the service announced.
  void CheckVersions(const _zenmo_vi::CVMapULongToULong& versions);
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void* extra) override;
  int RequestCity(int city);
  int GetCityFlag(int city);
  // Recorded cities, under the configuration lock.
  int GetCityCount();
  // A copy of the city's record, taken under the configuration lock (the
  // socket thread adds and removes records while a download runs); false
  // when the city has none.
  bool CopyCityRecord(int city, CZVDCTrafficRecord& out);

  const CVString& GetFolder() const { return m_strFolder; }
  int GetRetryCount() const { return m_nRetry.load(); }
  // How many times a download's header was taken (each adds a record).
  int GetHeaderCaptures() const { return m_nHeaderCaptures.load(); }
  int IsEnabled() const { return m_nEnabled.load(); }
  int GetLastCity() const { return m_nLastCity.load(); }
  // A copy of the queued missions, for tests and statistics.
  std::vector<CZVDBMission> QueuedMissions() { return m_queue.Snapshot(); }

  // A request of ours is out; the version check is skipped while it is.
  bool IsDownloading();

 private:
  void RequestCityIfOffered(int city);
  int StartNext();
  int OnData(const void* data, int length, unsigned requestId, bool finished);
  void CaptureHeader();
  void EvictOldCities();
  int VerifyFile(int city);
  void Retry(bool deleteFinished);
  void QueueCountryFile();
  void CancelAll();
  void RemoveAll();
  void ForgetHeader();
  // The client asks a cut answer again and hands the new one on from its
  // first byte: the download begins afresh.
  void BeginAnswerAfresh(unsigned requestId);
  // Finished and segment files of a city; 1 when neither is left.
  int DeleteCityFiles(int city);
  CVString CityPath(int city, const char* suffix) const;

  CVString m_strFolder;
  _zenmo_vi::CVMutex m_objLock;
  _zenmo_vi::vi_map::CVHttpClient* m_pClient = nullptr;
  IVHttpClientPoolInterface* m_pPool = nullptr;
  // Only the header's bytes are kept: nothing else reads the response.
  std::vector<unsigned char> m_response;
  CZVDBMissionQueue m_queue;
  CZVDBMission m_mission;
  int m_nCurrentCity = 0;
  // A request of ours is out and not yet ended: the client's own busy test
  // misses the moment its socket thread takes a queued request.
  bool m_bRunning = false;
  bool Busy();
  _zenmo_vi::CVMutex m_cfgLock;
  CZVDEDataCfg* m_pCfg = nullptr;
  unsigned char m_header[kTrafficFileHeader] = {};
  bool m_bHeaderCaptured = false;
  // The captured header added the city's record (it had none before).
  bool m_bHeaderAddedRecord = false;
  std::atomic<int> m_nEnabled{0};
  std::atomic<int> m_nLastCity{-1};
  _zenmo_vi::CVMutex m_readerLock;
  TrafficOfflineReaderSet m_readers;
  std::atomic<int> m_nRetry{0};
  std::atomic<int> m_nHeaderSkipped{0};
  std::atomic<int> m_nHeaderCaptures{0};
  CZVDBUrl m_url;
};

}  // namespace _zenmo_framework
