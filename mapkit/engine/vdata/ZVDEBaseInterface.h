// The interface every data engine answers, the data engine types and the
// component names of the engines and of the data query facade.
#pragma once

#include "mapkit/engine/control/MapQuadrangle.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBuffer;
using _zenmo_vi::CVBundle;

// The number ends up in m_nDataType of the tile identifiers, as 256 does for satellite tiles, so
// it travels with each tile.
enum DataEngineType : int {
  kDataEngineMap = 1,
  kDataEngineTraffic = 16,
  kDataEngineSatellite = 256,
  kDataEngineSatelliteRoads = 257,
  kDataEngineIndoor = 4112,
  kDataEngineHeatMap = 0x1000001,
  kDataEngineMist = 0x1000002,
  kDataEngineFurther = 0x1000003,
};

constexpr const char* kVMapDataLibName = "zenmo_map_vmapdata_0";
constexpr const char* kVMapDataInterface = "zenmo_map_vmapdata_engine";
constexpr const char* kBVDEBaseLibName = "zenmo_map_bvde_base_0";
constexpr const char* kBVDEMapEngine = "zenmo_map_bvde_map_engine";
constexpr const char* kBVDEITSEngine = "zenmo_map_bvde_its_engine";
constexpr const char* kBVDEDOMEngine = "zenmo_map_bvde_dom_engine";
constexpr const char* kBVDEIDREngine = "zenmo_map_bvde_idr_engine";
constexpr const char* kBVDEHEMEngine = "zenmo_map_bvde_hem_engine";

// Lists hold at most this many tiles; substitutes at most 20.
constexpr int kMaxQueryTiles = 500;
constexpr int kMaxBackupTiles = 20;

// The image engines answer 1 for success and 0 both for a call they do not support and for one
// that found nothing, so a caller cannot tell the two apart.
class IVZVDBaseInterface : public IVInterface {
 public:
  // The image engines check the arguments before they reset, so a refused call leaves a running
  // engine as it was. dataCfg and workBuffer are kept as plain pointers and must outlive the
  // engine's use of them, up to Reset.
  virtual int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                   const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
                   int cacheCount2, int storeMode, int storeParam, int tmpMax) = 0;
  // The satellite engine wants outIds empty on entry and returns 1 even while listed tiles are
  // still missing; requestMissing asks for their download.
  virtual int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                    CVBundle* extra) = 0;
  virtual int QueryIndoorUnit(int level, const tagMapQuadrangle* view, const CVString& unitId, CZVDBIDArray* outIds,
                              int value) = 0;
  virtual int IsDataReady(CZVDBIDArray* ids) = 0;
  virtual int QueryBackup(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) = 0;
  virtual int GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                           CZVDBIDArray* outIds) = 0;
  // The set handed out belongs to the engine. In the image engines the next GetEntities,
  // GetBackupIDs or Reset releases its contents, so use it before calling any of these.
  virtual int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) = 0;
  virtual int GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet) = 0;
  virtual int OnCommand(int action, void* arg, void* out) = 0;
  virtual int Reset() = 0;
  virtual int ClearCache() = 0;
  virtual int ReopenTempStore() = 0;
  virtual int CloseTempStore() = 0;
  virtual int Reserved() = 0;
  virtual int IsInitialised() = 0;
};

// The traffic engine's event data of a view bound.
class IVZVDEventSource {
 public:
  virtual ~IVZVDEventSource() = default;
  virtual int GetEventData(CZVDBID* id, int flag, CZVDBEntiySet** out) = 0;
};

}  // namespace _zenmo_framework
