// HTTP events of a cloud list search fed to the cloud control: the input
// (after two flag bytes) cut into data events, or handed over whole with the
// finished event. Then the bridge's decoding and the list reader. At most one
// message per answer.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"

namespace {

using namespace _zenmo_framework;

struct Counter : _zenmo_vi::vi_map::CVMsgObserver {
  int Update(void*, unsigned, int, long) override {
    ++count;
    return 0;
  }
  int count = 0;
};

struct Harness {
  CCloudControl* control = nullptr;
  Counter counter;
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
  if (size < 2) return 0;
  const bool whole = (data[0] & 1) != 0;
  const size_t chunk = 1 + data[1] * 16;
  const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  CVHttpClient* client = h.control->Client();
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, h.control->RequestNumber()};
  h.counter.count = 0;
  if (whole) {
    h.control->Update(client, 1003, const_cast<char*>(body.data()), static_cast<int>(body.size()), &extra);
  } else {
    for (size_t at = 0; at < body.size(); at += chunk) {
      const size_t n = std::min(chunk, body.size() - at);
      h.control->Update(client, 1002, const_cast<char*>(body.data() + at), static_cast<int>(n), &extra);
    }
    h.control->Update(client, 1003, nullptr, 0, &extra);
  }
  plat::dispatch::RunUntilIdle();
  if (h.counter.count > 1 || h.control->BufferedBytes() != 0) std::abort();
  if (auto stored = h.control->GetResult(kCloudListResult)) {
    auto decoded = CloudSearcher::replaceUnicode(CodePageToUtf8(*stored));
    ZMKCloudPOIList list;
    ZMCloudSerail::parseCloudPOIListSearchResult(decoded, &list);
  }
  return 0;
}
