// A data facade for the POI mark layer tests: GetData hands out the set it
// is given and counts the calls; everything else answers nothing.
#pragma once

#include "mapkit/engine/vdata/ZVDEQuery.h"

namespace poimark {

using namespace _zenmo_framework;

// Answers GetData with the set it is given; counts the calls.
class LabelFacade : public IVMapDataengineInterface {
 public:
  // Borrowed: the facade neither copies nor deletes it, so it must outlive the calls that use it.
  // Left null, GetData returns null.
  CZVDBEntiySet* set = nullptr;
  // Goes up for calls of any type, also while set is null. A plain int without a lock, as is
  // lastLevel.
  int getDataCalls = 0;
  int lastLevel = -1;

  // Leaves the out pointer unwritten, so a caller must go by the result code.
  VRESULT QueryInterface(const CVString&, IVInterface**) override { return VI_E_NOTIMPL; }
  // No reference count is kept: Release never deletes the object, and whoever created it ends its
  // lifetime.
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&, const CVString&, const CVString&,
           const CVString&, const _zenmo_vi::CVSize&, int, int, int, int, int) override { return 1; }
  int Query(int, int, const tagMapQuadrangle*, CZVDBIDArray*, int, CVBundle*, int) override { return 0; }
  int QueryIndoorUnit(int, int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override { return 0; }
  int IsDataReady(int, CZVDBIDArray*) override { return 0; }
  int QueryBackup(int, int, const tagMapQuadrangle*, CZVDBIDArray*) override { return 0; }
  int GetBackupIDs(int, int, const tagMapQuadrangle*, CZVDBIDArray*, CZVDBIDArray*) override { return 0; }
  // Stays null even when set is given; entities come out through GetData alone.
  CZVDBEntiySet* GetEntities(int, CZVDBID*, int) override { return nullptr; }
  CZVDBEntiySet* GetData(int type, int level, const tagMapQuadrangle*, int, CVBundle*) override {
    ++getDataCalls;
    // Describes the latest call only: type 1 at level 18 stores 18, and a following call of
    // another type puts it back to -1.
    lastLevel = type == 1 ? level : -1;
    return set;
  }
  int OnCommand(int, void*, void*) override { return 0; }
  int Reset() override { return 0; }
  int ReleaseMemory() override { return 0; }
  IVZVDBaseInterface* GetTrafficEngine() override { return nullptr; }
  IVZVDBaseInterface* GetSatelliteEngine() override { return nullptr; }
  IVZVDBaseInterface* GetMapEngine() override { return nullptr; }
  int Reserved() override { return 0; }
  int CloseTempStores() override { return 0; }
  int ReopenTempStores() override { return 0; }
  int InitEngine(int) override { return 0; }
  int EnsureEngine(int) override { return 0; }
  IVZVDBaseInterface* GetEngine(int) override { return nullptr; }
  IVZVDBaseInterface* GetHeatMapEngine() override { return nullptr; }
};

}  // namespace poimark
