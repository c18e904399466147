/*
 * Prepares the map kit for a run and later records the finished map. OrgMapCity comes first,
 * because it points the kit at the peer before the map view exists; OrgMapShown then finds that
 * view by its script tag, delivers a location fix and polls on the main queue until the map
 * settles or time runs out. The polling state lives in one shared record that the timer's callback
 * holds.
 */
#include "app/host/host_orgmap.h"

#include <memory>
#include <string>

#include "app/host/host_support.h"
#include "app/orgmap/OrgMapView.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"
#include "platform/script/script.h"
#include "platform/script/view_manager.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

namespace hejudao_host {

namespace {

constexpr int kPollMs = 100;
// At one look every 100 ms this allows 600 looks.
constexpr int kLimitMs = 60000;
// The fix lies this far north-east of the city's centre (degrees), so the
// centring it causes shows.
constexpr double kFixOffset = 0.0015;

// Null when the window, its root controller or a script root view is absent; the caller then
// reports the tag as not found.
std::shared_ptr<plat::script::Bridge> KeyBridge() {
  auto window = plat::ui::Application::Shared().keyWindow();
  auto controller = window ? window->rootViewController() : nullptr;
  auto root = controller ? std::dynamic_pointer_cast<plat::script::RootView>(controller->view()) : nullptr;
  return root ? root->bridge() : nullptr;
}

}  // namespace

nlohmann::json OrgMapCity() {
  const std::string peer = plat::settings::GetString("host.map_peer", "");
  const auto city = plat::settings::GetJson("host.map_city");
  // A run without a peer is normal and gives null silently; the failures below are printed.
  if (peer.empty()) return nullptr;
  if (!city.is_array() || city.size() != 2 || !city[0].is_number() || !city[1].is_number()) {
    Print("orgmap: host.map_city is not [x, y]");
    return nullptr;
  }
  std::string error;
  if (!mapviewrun::PointKitAtPeer(peer, &error)) {
    Print("orgmap: " + error);
    return nullptr;
  }
  const auto ll = _zenmo_vi::CoordMCToLL(city[0].get<double>(), city[1].get<double>());
  // The converted point has longitude in x and latitude in y.
  return {{"lat", ll.y}, {"lng", ll.x}};
}

void OrgMapShown(int64_t tag, std::function<void()> done) {
  auto bridge = KeyBridge();
  auto view = bridge ? std::dynamic_pointer_cast<hejudao::OrgMapView>(plat::script::ViewForTag(*bridge, tag)) : nullptr;
  if (!view || !view->zmapView) {
    Print("orgmap: no OrgMap of tag " + std::to_string(tag));
    done();
    return;
  }
  const auto centre = view->zmapView->centerCoordinate();
  plat::location::Location fix;
  fix.latitude = centre.latitude + kFixOffset;
  fix.longitude = centre.longitude + kFixOffset;
  fix.horizontal_accuracy = 30;
  plat::location::DeliverLocation(fix);

  // Complete and still on two looks in a row: the frame loop has nothing left.
  struct Wait {
    // Weak, so that waiting does not keep a removed map alive; the poll stops once it is gone.
    std::weak_ptr<hejudao::OrgMapView> view;
    std::function<void()> done;
    std::shared_ptr<plat::dispatch::Timer> timer;
    int waited = 0;
    int still = 0;
  };
  auto wait = std::make_shared<Wait>();
  wait->view = view;
  wait->done = std::move(done);
  wait->timer = plat::dispatch::Timer::Schedule(kPollMs, true, plat::dispatch::Main(), [wait] {
    auto v = wait->view.lock();
    wait->waited += kPollMs;
    const bool complete = v && mapviewrun::BaseMapComplete(v->zmapView) && !v->zmapView->isRegionChanging();
    // One unfinished look resets the count, so complete, moving, complete, complete ends on the
    // fourth look.
    wait->still = complete ? wait->still + 1 : 0;
    if (wait->still < 2 && wait->waited < kLimitMs && v) return;
    wait->timer->Invalidate();
    if (v) {
      Print(wait->still >= 2 ? "orgmap: base map complete, pins " + std::to_string(v->zmapView->annotations().size())
                             : std::string("orgmap: base map not complete"));
      Snapshot("orgmap.png");
    }
    auto done = std::move(wait->done);
    // The timer holds this record: let go of it after this firing.
    plat::dispatch::Main()->Async([wait] { wait->timer = nullptr; });
    // Called after success, timeout and a vanished view alike, so the script is not left waiting.
    done();
  });
}

}  // namespace hejudao_host
