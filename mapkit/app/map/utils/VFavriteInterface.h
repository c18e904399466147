// The favourite engine's interface: bundles kept as JSON text under string
// keys in a sqlite data storage, created through the component registry.
#pragma once

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;

extern const char* const kFavriteLibName;    // "zenmo_map_favrite_0"
extern const char* const kFavriteInterface;  // "zenmo_map_favrite_engine"

class IVFavriteInterface : public IVInterface {
 public:
  virtual int Init(const CVString& folder, const CVString& name, const CVString& mode, int memoryLimit,
                   int fileLimit, int option) = 0;
  virtual int Add(const CVString& key, const CVBundle& bundle) = 0;
  // 0 none, 1 POI stores, 2 route stores: what the next Init migrates.
  virtual int SetMigrationKind(int kind) = 0;
  virtual int Update(const CVString& key, const CVBundle& bundle) = 0;
  virtual int RemoveAll() = 0;
  virtual int Get(const CVString& key, CVBundle& out) = 0;
  // Every key in the order of adding.
  virtual int GetAllKeys(CVArray<CVString>& out) = 0;
  // Every key in the storage's listing order.
  virtual int ListKeys(CVArray<CVString>& out) = 0;
  virtual int Exists(const CVString& key) = 0;
  virtual int Remove(const CVString& key) = 0;
  virtual int RemoveFiles() = 0;
  virtual int GetFileSize() = 0;
  // Newest first, keys beginning with prefix (all for an empty one), at most
  // max; the number given.
  virtual int GetLatestKeys(const CVString& prefix, CVArray<CVString>& out, int max) = 0;
  virtual int GetLatestKeysUnordered(const CVString& prefix, CVArray<CVString>& out, int max) = 0;
  virtual int Close() = 0;
  virtual int Reopen() = 0;
  virtual int Commit() = 0;
};

}  // namespace _zenmo_framework
