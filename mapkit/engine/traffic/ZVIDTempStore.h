// The traffic temporary store: builds tile missions, parses tile answers as
// they grow (records are stored as soon as their last byte is in), keeps the
// status of each tile in a small memory store and its geometry in a disk
// store, and rebuilds tile stamps and entities from them, falling back to the
// offline traffic file for geometry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/traffic/ZVIDCache.h"
#include "mapkit/engine/traffic/ZVIDDataTMP.h"
#include "mapkit/engine/traffic/ZVIDDataVMP.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBID.h"
#include "mapkit/engine/vdata/ZVDBMission.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;

constexpr int kTrafficAnswerHeader = 38;
constexpr int kTrafficAnswerFormat = 13;
constexpr int kTrafficMissionType = 13;
// Ids named in one live request, and ids one mission stands for.
constexpr int kTrafficItemsPerUrl = 30;
constexpr int kTrafficMissionMax = 400;
// Status older than this is not shown.
constexpr int kTrafficStatusMaxAge = 1800;

enum TrafficStoreAction {
  kTrafficActionStoreSize = 400,
  kTrafficActionStoreClear = 401,
  kTrafficActionStoreCommit = 405,
};

class CZVIDAnswerParser {
 public:
  struct Record {
    int64_t start = 0;  // from the answer's first byte
    int64_t total = 0;
    int32_t statusLength = 0;
    int32_t geometryLength = 0;
  };

  CZVIDAnswerParser() = default;
  CZVIDAnswerParser(const CZVIDAnswerParser&) = delete;
  CZVIDAnswerParser& operator=(const CZVIDAnswerParser&) = delete;

  void Reset();
  // Runs on the whole body received so far (the same body, grown, from one
  // Reset to the next); returns the length.
  int64_t Parse(const unsigned char* data, int64_t length);
  int HasNewRecords() const;
  int HasEmptyRecord() const;
  int ContainsId(const CZVDBID& id) const;
  int ContainsCompleteId(const CZVDBID& id) const;

  CZVDBIDArray m_ids;
  int32_t m_nRequested = 0;
  int32_t m_nCount = 0;
  int32_t m_nComplete = 0;
  int32_t m_nNext = 0;
  Record m_records[kTrafficMissionMax];
  // Records whose city entries went into the version table: a later pass
  // over the grown body would only write the same values again.
  int32_t m_nCitiesRead = 0;
  uint16_t m_nFormat = 0;
  int16_t m_nKept = 0;
  CZVIDVersionTable::Handle m_handle;
  CVMapULongToULong m_changed{10};
};

class CZVIDTempStore {
 public:
  CZVIDTempStore();
  virtual ~CZVIDTempStore();
  CZVIDTempStore(const CZVIDTempStore&) = delete;
  CZVIDTempStore& operator=(const CZVIDTempStore&) = delete;

  int Init(const CVString& folder, const CVString& pastFolder, CZVDEDataCfg* cfg, CVBuffer* buffer,
           CZVIDCache* cache, int memoryLimit, int fileLimit, int option);
  void Reset();
  int64_t OnCommand(int action);
  int GetSize();
  int Clear();
  int Commit();
  int OpenStore();
  int CloseStore();
  int SetOfflineReader(CZVIDDataVMP* offline);
  // Takes the two stores in place of its own (released); Init opens them.
  void SetStores(IVDataStorageInterface* status, IVDataStorageInterface* tile);

  int BuildTileMission(CZVDBID* const* ids, int count, CZVDBIDArray& outIds, CZVDBMission& out);
  int BuildHistoryMission(CZVDBID* const* ids, int count, int week, int hour, CZVDBIDArray& outIds,
                          CZVDBMission& out);
  int BuildTileMissionFromArray(const CZVDBID* ids, int count, CZVDBIDArray& outIds, CZVDBMission& out);
  int BuildHistoryMissionFromArray(const CZVDBID* ids, int count, int week, int hour, CZVDBIDArray& outIds,
                                   CZVDBMission& out);

  // 1 stored and posted, 0 nothing written, -1 an answer that cannot be used.
  int StoreAnswer(const unsigned char* data, int64_t length);

  // New entities the caller owns, or null.
  std::unique_ptr<CZVDBEntiy> ReadTileStamps(const CZVDBID& id);
  std::unique_ptr<CZVDBEntiy> ReadTileEntity(const CZVDBID& id);

  CZVIDAnswerParser& GetParser() { return m_parser; }
  IVDataStorageInterface* GetStatusStore() const { return m_pStatusStore; }
  IVDataStorageInterface* GetTileStore() const { return m_pTileStore; }
  _zenmo_vi::CVMutex& GetStatusLock() { return m_statusLock; }
  _zenmo_vi::CVMutex& GetTileLock() { return m_tileLock; }

 private:
  // at(i) walked from the last to the first, null entries skipped; limit:
  // the ids named in the URL.
  template <class At>
  int BuildMission(At at, int count, bool history, int week, int hour, CZVDBIDArray& outIds, CZVDBMission& out,
                   int limit);
  // Puts the record (store time := now) or renews the stored one; 1 when a
  // new block was put and the put succeeded, 0 when it failed, -1 when
  // nothing new was put.
  int WriteBlock(_zenmo_vi::CVMutex& lock, IVDataStorageInterface* store, const CVString& key, int32_t blockLength,
                 const unsigned char* record, int64_t total, int32_t now);
  // The tile's geometry read into entity; false when none is available.
  bool ReadGeometry(const CZVDBID& id, const CVString& key, CZVIDDataTMPEntity& entity);
  // 1 status read, 0 none stored, -1 unreadable (removed).
  int ReadStatus(const CVString& key, CZVIDDataTMPEntity& entity);

  CVString m_strFolder;
  CVString m_strPastFolder;
  CZVDEDataCfg* m_pCfg = nullptr;
  CZVIDCache* m_pCache = nullptr;
  CVBuffer* m_pBuffer = nullptr;
  _zenmo_vi::CVMutex m_statusLock;
  IVDataStorageInterface* m_pStatusStore = nullptr;
  _zenmo_vi::CVMutex m_tileLock;
  IVDataStorageInterface* m_pTileStore = nullptr;
  CZVIDDataVMP* m_pOffline = nullptr;
  CZVIDAnswerParser m_parser;
  CZVDBUrl m_url;
};

}  // namespace _zenmo_framework
