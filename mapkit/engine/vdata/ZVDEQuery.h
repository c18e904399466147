// The data query facade: the one process-wide door to vector data. Each
// call names a data engine type and goes to the engine of that type, which
// is made by the engine factory and initialised on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"

namespace _zenmo_framework {

// The abstract face of the facade. Methods that take a type answer 0 or null when its engine is
// not available, while OnCommand answers -1. A type of -1 is never served.
class IVMapDataengineInterface : public IVInterface {
 public:
  // Both view dimensions must be at least 1. If it fails after the argument check, no engine is
  // left from this or an earlier Init.
  virtual int Init(const CVString& cfgRoot, const CVString& styleResPath, const CVString& idrDataRoot,
                   const CVString& vmpDataRoot, const CVString& tmpDataRoot, const CVString& tmpDataPast,
                   const CVString& importRoot, const _zenmo_vi::CVSize& viewSize, int phoneClass, int mapTmpMax,
                   int domTmpMax, int itsTmpMax, int ssgTmpMax) = 0;
  // Not every argument reaches every engine: expand goes to the plain map only, and extra to
  // traffic and indoor only.
  virtual int Query(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                    CVBundle* extra, int expand) = 0;
  virtual int QueryIndoorUnit(int type, int level, const tagMapQuadrangle* view, const CVString& unitId,
                              CZVDBIDArray* outIds, int value) = 0;
  virtual int IsDataReady(int type, CZVDBIDArray* ids) = 0;
  virtual int QueryBackup(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) = 0;
  virtual int GetBackupIDs(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                           CZVDBIDArray* outIds) = 0;
  virtual CZVDBEntiySet* GetEntities(int type, CZVDBID* ids, int count) = 0;
  virtual CZVDBEntiySet* GetData(int type, int level, const tagMapQuadrangle* view, int kind, CVBundle* extra) = 0;
  virtual int OnCommand(int action, void* arg, void* out) = 0;
  virtual int Reset() = 0;
  // May return before anything is freed: if a call is under way it answers 1 and the memory
  // follows when that call ends. A 0 means that no call was active and there is no map engine.
  virtual int ReleaseMemory() = 0;
  virtual IVZVDBaseInterface* GetTrafficEngine() = 0;
  virtual IVZVDBaseInterface* GetSatelliteEngine() = 0;
  virtual IVZVDBaseInterface* GetMapEngine() = 0;
  virtual int Reserved() = 0;
  virtual int CloseTempStores() = 0;
  virtual int ReopenTempStores() = 0;
  virtual int InitEngine(int type) = 0;
  virtual int EnsureEngine(int type) = 0;
  // Hands out the facade's own pointer without adding a reference. Reset or another Init gives up
  // the reference behind it, so a caller that keeps the pointer longer needs its own AddRef.
  virtual IVZVDBaseInterface* GetEngine(int type) = 0;
  virtual IVZVDBaseInterface* GetHeatMapEngine() = 0;
};

// The create function of the engine library: a new engine per call.
VRESULT CreateDataEngine(const CVString& interfaceName, IVInterface** out);

// Declares no QueryInterface, AddRef or Release of its own; that part of the interface is left to
// CVSharedComponent.
class CZVDEQuery : public CVSharedComponent<CZVDEQuery, IVMapDataengineInterface> {
 public:
  CZVDEQuery();
  ~CZVDEQuery() override;
  static const char* InterfaceName() { return kVMapDataInterface; }
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out) {
    return CreateFunc(interfaceName, out);
  }

  int Init(const CVString& cfgRoot, const CVString& styleResPath, const CVString& idrDataRoot,
           const CVString& vmpDataRoot, const CVString& tmpDataRoot, const CVString& tmpDataPast,
           const CVString& importRoot, const _zenmo_vi::CVSize& viewSize, int phoneClass, int mapTmpMax, int domTmpMax,
           int itsTmpMax, int ssgTmpMax) override;
  int Query(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
            CVBundle* extra, int expand) override;
  int QueryIndoorUnit(int type, int level, const tagMapQuadrangle* view, const CVString& unitId, CZVDBIDArray* outIds,
                      int value) override;
  int IsDataReady(int type, CZVDBIDArray* ids) override;
  int QueryBackup(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) override;
  int GetBackupIDs(int type, int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                   CZVDBIDArray* outIds) override;
  CZVDBEntiySet* GetEntities(int type, CZVDBID* ids, int count) override;
  CZVDBEntiySet* GetData(int type, int level, const tagMapQuadrangle* view, int kind, CVBundle* extra) override;
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ReleaseMemory() override;
  // This getter and its siblings read the slot without the call lock and do not start the engine;
  // EnsureEngine does that.
  IVZVDBaseInterface* GetTrafficEngine() override { return m_pTrafficEngine; }
  IVZVDBaseInterface* GetSatelliteEngine() override { return m_pSatelliteEngine; }
  IVZVDBaseInterface* GetMapEngine() override { return m_pMapEngine; }
  int Reserved() override { return 0; }
  int CloseTempStores() override;
  int ReopenTempStores() override;
  int InitEngine(int type) override;
  int EnsureEngine(int type) override;
  IVZVDBaseInterface* GetEngine(int type) override;
  IVZVDBaseInterface* GetHeatMapEngine() override { return m_pHeatMapEngine; }

  CZVDEDataCfg* GetDataCfg() { return m_pDataCfg; }
  CVBuffer* GetWorkBuffer() { return m_pWorkBuffer; }

 private:
  // Holds the call lock for one engine call; a memory release asked for
  // meanwhile is done when no call uses the buffer.
  class CallScope;
  // This and the next two methods do not lock: the calling thread must already hold m_callLock,
  // directly or through a CallScope.
  void ReleaseOwedMemory();
  void ResetLocked();
  int EnsureLocked(int type);
  IVZVDBaseInterface*& EngineSlot(int type, bool* known);

  // Owned here; InitEngine lends the same buffer and configuration to each engine it starts.
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  // Each filled slot stands for one reference, given up in ResetLocked; null means that the engine
  // was not made.
  IVZVDBaseInterface* m_pMapEngine = nullptr;
  IVZVDBaseInterface* m_pSatelliteEngine = nullptr;
  IVZVDBaseInterface* m_pIndoorEngine = nullptr;
  IVZVDBaseInterface* m_pHeatMapEngine = nullptr;
  IVZVDBaseInterface* m_pMistEngine = nullptr;
  IVZVDBaseInterface* m_pTrafficEngine = nullptr;
  IVZVDBaseInterface* m_pFurtherEngine = nullptr;
  CVString m_strCfgRoot;
  CVString m_strStyleResPath;
  CVString m_strIdrDataRoot;
  CVString m_strVmpDataRoot;
  CVString m_strTmpDataRoot;
  CVString m_strTmpDataPast;
  CVString m_strImportRoot;
  // The source of the cache counts in InitEngine. A new size takes effect only through another
  // Init.
  _zenmo_vi::CVSize m_viewSize;
  int m_nPhoneClass = 0;
  int m_nMapTmpMax = 0;
  int m_nItsTmpMax = 0;
  int m_nDomTmpMax = 0;
  int m_nSsgTmpMax = 0;

  // Recursive because public methods call each other with the lock held: Query may start an engine
  // through InitEngine, which opens a scope of its own.
  std::recursive_mutex m_callLock;
  // Touched only with m_callLock held, so a plain int is enough.
  int m_nCallDepth = 0;
  // Atomic because ReleaseMemory sets it before it has the lock.
  std::atomic<bool> m_bReleaseOwed{false};
};

}  // namespace _zenmo_framework
