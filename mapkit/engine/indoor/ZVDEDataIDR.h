// The indoor data engine (data type 4112) behind the data query facade: the
// units of a view nearest its centre, the units of every floor of a
// building's blocks, their geometry and labels, and the indoor actions.
#pragma once

#include <memory>
#include <vector>

#include "mapkit/engine/indoor/ZVDEIDRDataset.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"

namespace _zenmo_framework {

class CZVDEDataIDR : public IVZVDBaseInterface {
 public:
  CZVDEDataIDR();
  ~CZVDEDataIDR() override;
  CZVDEDataIDR(const CZVDEDataIDR&) = delete;
  CZVDEDataIDR& operator=(const CZVDEDataIDR&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, kBVDEIDREngine, name, out);
  }
  int Release() override {
    const int n = m_ref.Release();
    if (n == 0) delete this;
    return n;
  }
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& tmpRoot, const CVString& oldTmpRoot,
           CZVDEDataCfg* dataCfg, CVBuffer* buffer, int e1, int e2, int e3, int e4, int e5) override;
  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* out, int requestMissing, CVBundle* extra) override;
  // The units of every floor of the building's block units (not sorted).
  int QueryIndoorUnit(int level, const tagMapQuadrangle* view, const CVString& buildingId, CZVDBIDArray* out,
                      int requestMissing) override;
  // 1 when every identifier's data is there (also for none).
  int IsDataReady(CZVDBIDArray* ids) override;
  int QueryBackup(int, const tagMapQuadrangle*, CZVDBIDArray*) override { return 0; }
  int GetBackupIDs(int, const tagMapQuadrangle*, CZVDBIDArray*, CZVDBIDArray*) override { return 0; }
  // The set is valid until the next GetEntities or GetLabels, or Reset.
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** out) override;
  int GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** out) override;
  // arg: the CZVDEBaseIDRDes of actions 642 and 643.
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ClearCache() override { return 0; }
  int ReopenTempStore() override;
  int CloseTempStore() override;
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  CZVDEIDRDataset& GetDataset() { return m_dataset; }
  // How many times Query computed its list (tests see the reuse).
  int GetComputeCount() const { return m_nComputed; }

  CVRefCount m_ref;

 private:
  void ReleaseEntities();
  int RequestMissing(CZVDBIDArray* out);
  // Missing descriptions, at most one per building.
  static void AddMissing(CZVDBIDArray& missing, const CZVDBID& id);

  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  uint16_t m_nLastLevel = 0;
  CVRect m_rcLastBound;
  CZVDBIDArray m_arrLast;
  CZVDBEntiySet m_set;
  CZVDBEntiy m_work;
  CVBuffer* m_pBuffer = nullptr;
  // What the set points into: the units read for it and the label entities.
  std::vector<std::shared_ptr<CZVDBEntiy>> m_sources;
  std::vector<std::unique_ptr<CZVDBEntiy>> m_labels;
  int m_nComputed = 0;
  CZVDEIDRDataset m_dataset;
};

}  // namespace _zenmo_framework
