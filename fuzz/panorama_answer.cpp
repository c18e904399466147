// Any bytes as the panorama lookup's answer: exactly one report, and an
// opened page only with status 0.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mapkit/app/map/utils/ZMKOpenPanorama.h"
#include "platform/app/app.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"

namespace {

using namespace _zenmo_framework;

// Keeps the number of reports and the latest status. Since last starts as ZMK_OPEN_NO_ERROR, it
// means something only once reports is known to be 1.
struct Counter : ZMKOpenPanoramaDelegate {
  void onGetOpenPanoramaStatus(ZMKOpenStatus s) override {
    ++reports;
    last = s;
  }
  int reports = 0;
  ZMKOpenStatus last = ZMK_OPEN_NO_ERROR;
};

// Counts opened pages over the whole process and is never reset, so each run compares it with its
// own starting value.
int g_opened = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    plat::foundation::SetLogCaptureForTesting([](const std::string&) {});
    plat::settings::Set("device.bundle_id", "com.example.host");
    // The first callback accepts every address; the second counts the opening and reports success,
    // so no real page is opened.
    plat::app::SetUrlHandler({[](const std::string&) { return true; }, [](const std::string&) {
                                ++g_opened;
                                return true;
                              }});
    return true;
  }();
  (void)once;
  auto launcher = ZMKOpenPanorama::create();
  auto counter = std::make_shared<Counter>();
  launcher->setDelegate(counter);
  auto option = std::make_shared<ZMKOpenPanoramaOption>();
  option->setPoiUid(std::string("u"));
  const int before = g_opened;
  launcher->handleAnswer(std::string(reinterpret_cast<const char*>(data), size), option);
  // Checked right after the call, so the report must arrive before handleAnswer returns.
  if (counter->reports != 1) std::abort();
  // Holds both ways: a page opened with an error status aborts, and so does ZMK_OPEN_NO_ERROR
  // without a page.
  if ((g_opened != before) != (counter->last == ZMK_OPEN_NO_ERROR)) std::abort();
  return 0;
}
