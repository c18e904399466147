/*
 * Readies the map kit to draw from a map data peer and tells when a view's base map has finished.
 * Setup starts the process-wide services, points the kit's hosts at the peer and registers a
 * counting grid layer under the grid layer's library name. The completeness check later looks up a
 * control's "map" layer and needs it to be that counting type, so setup has to come before the
 * first map view is created.
 */
#include "mapkit/view/tools/view_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mapkit/engine/control/GridLayer.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/paths.h"
#include "testing/peers/mapdata/city_styles.h"

namespace mapviewrun {

using namespace _zenmo_framework;

// The registry is initialised before PointKitAtPeer registers a layer class in it.
bool PrepareKit(const std::string& peerRoot, std::string* error) {
  _zenmo_vi::CVCMMap::InitTables();
  _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
  _zenmo_vi::CVMsg::GlobalInit();
  CVComRegistry::Init();
  return PointKitAtPeer(peerRoot, error);
}

// Returns false only when the style files cannot be written; error may be null.
bool PointKitAtPeer(const std::string& peerRoot, std::string* error) {
  CVString documents;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(documents);
  // Appended without a separator, so the documents path has to end in a slash.
  const std::string styles = ZMUtf8(documents) + "cfg/a/";
  std::error_code ec;
  // With ec passed, the file system calls do not throw; a failed bundle lookup just counts as no
  // bundle.
  std::filesystem::create_directories(styles, ec);
  // With the kit's resource bundle in place its shipped city styles are
  // installed by the map manager; written here only without one.
  const bool shipped =
      std::filesystem::is_regular_file(plat::foundation::BundleResourceDir() + "/mapapi.bundle/files/ResPack.rs", ec);
  if (!shipped && !peer_mapdata::WriteCityStyles(styles)) {
    if (error) *error = "cannot write the style folder " + styles;
    return false;
  }
  maprun::PointHostsAtPeer(peerRoot);
  // Taken before the control registers the plain grid layer.
  CVComRegistry::Register(CVString(kGridLayerLibName), maprun::CountingGridLayer::Create);
  return true;
}

// False while any link from view to control is missing, so it can be polled from the start.
bool BaseMapComplete(const std::shared_ptr<ZMKMapView>& view) {
  if (!view || !view->surface() || !view->surface()->controller()) return false;
  IVMapbaseInterface* control = view->surface()->controller()->getCMapControl();
  if (!control) return false;
  // Null when the layer is absent or is not the counting type.
  auto* grid = dynamic_cast<maprun::CountingGridLayer*>(control->FindLayerByName(CVString("map")));
  // Completion is asked for the control's current status, so a frame finished before a pan or zoom
  // does not count.
  return grid && grid->CompletedFor(control->GetMapStatus()) && maprun::GridFrontComplete(grid) &&
         !grid->m_dataControl.HasNewData();
}

std::string DescribeBaseMap(const std::shared_ptr<ZMKMapView>& view) {
  if (!view || !view->surface() || !view->surface()->controller()) return "no map controller";
  const std::shared_ptr<MapController> controller = view->surface()->controller();
  std::string out = "draw flag " + std::to_string(controller->drawFlag()) + ", display link " +
                    (ZMMapViewManager::sharedInstance()->displayLink() ? "on" : "off") + ", ";
  return out + maprun::DescribeControl(dynamic_cast<CVMapControl*>(controller->getCMapControl()));
}

// Keeps every call in order, status changes included; an empty log gives an empty string.
std::string CallLog::Joined() const {
  std::string out;
  for (const std::string& c : calls) out += (out.empty() ? "" : ", ") + c;
  return out;
}

}  // namespace mapviewrun
