// HTTP events of a nearby search fed to the radar control's search path (data
// events, or the whole input with the finished event), then the bridge's JSON
// of the stored answer and the manager's reader. At most one message.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/http_events.h"
#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/radar/ZMKRadarManager.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Harness {
  CRadarControl* control = nullptr;
  fuzzin::MessageCounter counter;
  Harness() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
    CVComRegistry::Register(kRadarControlLibName, CRadarControl::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kRadarControlLibName, kRadarControlInterface, &out);
    control = static_cast<CRadarControl*>(static_cast<CRadarInterface*>(out));
    if (control == nullptr || control->SearchClient() == nullptr) std::abort();
    _zenmo_vi::CVMsg::AttachMsgObserver(RadarEngineMessage, &counter);
    CVBundle b;
    b.SetString(CVString("user_id"), CVString("u"));
    b.SetInt(CVString("count"), 10);
    control->NearbySearch(b);  // sets the kind; the request itself may fail
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  CVHttpClient* client = h.control->SearchClient();
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, CRadarControl::kModuleId, h.control->CurrentRequest()};
  h.counter.count = 0;
  if (!fuzzin::FeedAnswer(*h.control, client, &extra, data, size, 16)) return 0;
  plat::dispatch::RunUntilIdle();
  if (h.counter.count > 1 || h.control->PendingBytes(true) != 0) std::abort();
  CVBundle stored;
  h.control->GetResult(kRadarNearby, stored);
  CVString json;
  stored.SerializeToString(json);
  const std::string text = Utf8Of(json);
  static auto manager = ZMKRadarManager::alloc();
  ZMKRadarNearbyResult result;
  if (manager) manager->parseRadarNearbySearchResult(text, &result);
  return 0;
}
