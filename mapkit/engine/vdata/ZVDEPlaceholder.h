// Stands in for the traffic data engine
// until they are built: references, its name, Init keeping its arguments
// and answering 1, every call recorded, 0 or null elsewhere.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"

namespace _zenmo_framework {

// Its lifetime is governed by m_ref: holders pair AddRef with Release. The second base matters to
// the query facade, which finds GetEventData by a dynamic_cast to IVZVDEventSource.
class CZVDEPlaceholderEngine : public IVZVDBaseInterface, public IVZVDEventSource {
 public:
  explicit CZVDEPlaceholderEngine(const char* interfaceName) : m_name(interfaceName) {}
  ~CZVDEPlaceholderEngine() override = default;

  // Passes on the name from the constructor instead of a class constant, so one class can serve
  // under different interface names.
  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, m_name.c_str(), name, out);
  }
  int Release() override {
    // The count is copied to a local because m_ref is gone after the delete; a caller that gets 0
    // must not touch the object again.
    const int n = m_ref.Release();
    if (n == 0) delete this;
    return n;
  }
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2,
           int storeMode, int storeParam, int tmpMax) override;
  int Query(int, const tagMapQuadrangle*, CZVDBIDArray*, int, CVBundle*) override { return Note("Query"); }
  int QueryIndoorUnit(int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override {
    return Note("QueryIndoorUnit");
  }
  int IsDataReady(CZVDBIDArray*) override { return Note("IsDataReady"); }
  int QueryBackup(int, const tagMapQuadrangle*, CZVDBIDArray*) override { return Note("QueryBackup"); }
  int GetBackupIDs(int, const tagMapQuadrangle*, CZVDBIDArray*, CZVDBIDArray*) override {
    return Note("GetBackupIDs");
  }
  // The 0 from Note reads as failure to the facade, which then returns null, so the set pointer
  // can stay unwritten here.
  int GetEntities(CZVDBID*, int, CZVDBEntiySet**) override { return Note("GetEntities"); }
  int GetLabels(CZVDBID*, int, CZVDBEntiySet**) override { return Note("GetLabels"); }
  // The action number becomes part of the entry: action 402 is recorded as "OnCommand 402".
  int OnCommand(int action, void*, void*) override { return Note("OnCommand " + std::to_string(action)); }
  int Reset() override;
  int ClearCache() override { return Note("ClearCache"); }
  int ReopenTempStore() override { return Note("ReopenTempStore"); }
  int CloseTempStore() override { return Note("CloseTempStore"); }
  int Reserved() override { return 0; }
  int IsInitialised() override;
  int GetEventData(CZVDBID*, int, CZVDBEntiySet**) override { return Note("GetEventData"); }

  const std::string& Name() const { return m_name; }
  std::vector<std::string> Calls();
  struct InitArgs {
    CVString cfgRoot, mapPackRoot, tmpRoot, tmpPastRoot;
    // Borrowed pointers, kept only to be read back and not freed by this class.
    CZVDEDataCfg* dataCfg = nullptr;
    CVBuffer* workBuffer = nullptr;
    int cacheCount = 0, cacheCount2 = 0, storeMode = 0, storeParam = 0, tmpMax = 0;
  };
  InitArgs GetInitArgs();

  CVRefCount m_ref;

 private:
  int Note(const std::string& call);

  std::string m_name;
  // Guards m_calls, m_args and m_bInitialised. m_name is set once in the constructor, so Name
  // reads it without the lock.
  std::mutex m_mu;
  std::vector<std::string> m_calls;
  InitArgs m_args;
  int m_bInitialised = 0;
};

}  // namespace _zenmo_framework
