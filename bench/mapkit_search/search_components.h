// Registers, once per process, what a search control needs to be created
// through the registry (the client pool, the store and the control), for
// benchmarks that drive a control or a Searcher without a running engine;
// and feeds a control's main client an answer as the socket thread would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "mapkit/app/map/search/SearchComponents.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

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

// The body in 1 MB data events and the finish event, under the main
// client's current request id; then the main queue runs (the message, the
// bridge, the delegate).
inline void FeedMainAnswer(_zenmo_framework::CSearchControl* c, const std::string& body) {
  using _zenmo_framework::CSearchControl;
  _zenmo_vi::vi_map::CVHttpClient* main = c->GetClient(CSearchControl::kMain);
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, c->CurrentRequestId(CSearchControl::kMain)};
  for (size_t at = 0; at < body.size(); at += 1u << 20) {
    const size_t n = std::min<size_t>(1u << 20, body.size() - at);
    c->Update(main, 1002, const_cast<char*>(body.data() + at), static_cast<int>(n), &extra);
  }
  c->Update(main, 1003, nullptr, 0, &extra);
  plat::dispatch::RunUntilIdle();
}

}  // namespace searchbench
