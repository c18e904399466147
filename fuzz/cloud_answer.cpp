// HTTP events of a cloud list search fed to the cloud control: the input
// (after two flag bytes) cut into data events, or handed over whole with the
// finished event. Then the bridge's decoding and the list reader. At most one
// message per answer.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/http_events.h"
#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Harness {
  CCloudControl* control = nullptr;
  fuzzin::MessageCounter counter;
  Harness() {
    _zenmo_vi::CVCMMap::InitTables();
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(kCloudControlLibName, CCloudControl::CreateInstance);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kCloudControlLibName, kCloudControlInterface, &out);
    control = static_cast<CCloudControl*>(static_cast<CCloudInterface*>(out));
    if (control == nullptr || control->Client() == nullptr) std::abort();
    _zenmo_vi::CVMsg::AttachMsgObserver(CloudSearchMessage, &counter);
    CVBundle b;
    b.SetString(CVString("url"), CVString("http://127.0.0.1:1/geosearch/v2/local?ak=a"));
    control->Search(b);  // sets the kind; the request itself may fail
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  CVHttpClient* client = h.control->Client();
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, h.control->RequestNumber()};
  h.counter.count = 0;
  if (!fuzzin::FeedAnswer(*h.control, client, &extra, data, size, 16)) return 0;
  plat::dispatch::RunUntilIdle();
  if (h.counter.count > 1 || h.control->BufferedBytes() != 0) std::abort();
  if (auto stored = h.control->GetResult(kCloudListResult)) {
    auto decoded = CloudSearcher::replaceUnicode(CodePageToUtf8(*stored));
    ZMKCloudPOIList list;
    ZMCloudSerail::parseCloudPOIListSearchResult(decoded, &list);
  }
  return 0;
}
