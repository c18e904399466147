// Registers, once per process, what a search control needs to be created
// through the registry (the client pool, the store and the control), for
// benchmarks that drive a control or a Searcher without a running engine.
#pragma once

#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace searchbench {

inline void RegisterSearchComponents() {
  static const bool registered = [] {
    using namespace _zenmo_framework;
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    CVComRegistry::Register(kSearchControlLibName, CSearchControl::CreateInstance);
    return true;
  }();
  (void)registered;
}

}  // namespace searchbench
