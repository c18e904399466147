// HTTP events of a walking request fed to the search control: the input
// (after two flag bytes) cut into data events, or handed over whole with the
// finished event as a gzip-encoded body would be. At most one message per
// answer, and the answer buffer is empty afterwards.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/http_events.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Harness {
  CSearchControl* control = nullptr;
  fuzzin::MessageCounter counter;
  Harness() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
    CVComRegistry::Register(kSearchControlLibName, CSearchControl::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kSearchControlLibName, kSearchControlInterface, &out);
    control = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
    _zenmo_vi::CVMsg::AttachMsgObserver(SearchEngineMessage, &counter);
    if (control == nullptr) std::abort();
    CRPNode a, b;
    a.cNodeKind = 1;
    b.cNodeKind = 2;
    b.name = std::string("b");
    // The network is off: the request is refused, the expected type stays.
    control->FootRoutePlan(FootRoutePlanRequest(131, a, b, 12, ZMRect{0, 10, 10, 0}, std::nullopt));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  CVHttpClient* client = h.control->GetClient(CSearchControl::kMain);
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, h.control->CurrentRequestId(CSearchControl::kMain)};
  h.counter.count = 0;
  if (!fuzzin::FeedAnswer(*h.control, client, &extra, data, size, 1)) return 0;
  plat::dispatch::RunUntilIdle();
  if (h.counter.count > 1 || h.control->PendingAnswerBytes(CSearchControl::kMain) != 0) std::abort();
  return 0;
}
