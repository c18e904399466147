// Map views against a map data service: the kit prepared for the service
// (its root as the base-map host, the city's styles in the kit's style
// folder, the network, bus and registry), the base map's completeness of a
// view, and a delegate that records what a view tells. Used by the map view
// host, its tests and the end-to-end render test; the caller moves time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapkit/view/ZMKMapView.h"

namespace mapviewrun {

// False with the reason when the style folder cannot be written.
bool PrepareKit(const std::string& peerRoot, std::string* error);
// Only the service's part, for a kit already started by its map manager
// (before its first map view): the city's styles (unless the kit's resource
// bundle ships them), the base-map host and the counting grid layer. False
// with the reason as above.
bool PointKitAtPeer(const std::string& peerRoot, std::string* error);

// The view's base-map layer found its data complete for the map's current
// level and centre and drew it: the front misses no tile and no newer data
// waits for the next frame.
bool BaseMapComplete(const std::shared_ptr<_zenmo_framework::ZMKMapView>& view);

// What a view's base map waits on, for a run that did not complete: the
// view's draw flag, the display link, and its control and layer (one line).
std::string DescribeBaseMap(const std::shared_ptr<_zenmo_framework::ZMKMapView>& view);

// Records the region, load, tap and status calls as short texts and counts
// frames (not recorded).
class CallLog : public _zenmo_framework::ZMKMapViewDelegate {
 public:
  using View = _zenmo_framework::ZMKMapView;
  bool respondsToMapViewDidFinishLoading() const override { return true; }
  void mapViewDidFinishLoading(View*) override { calls.push_back("load"); }
  bool respondsToMapViewOnDrawMapFrame() const override { return true; }
  void mapViewOnDrawMapFrame(View*, const StatusPtr&) override { ++frames; }
  bool respondsToMapViewRegionWillChangeAnimated() const override { return true; }
  void mapViewRegionWillChangeAnimated(View*, bool a) override { calls.push_back(a ? "will YES" : "will NO"); }
  bool respondsToMapViewRegionDidChangeAnimated() const override { return true; }
  void mapViewRegionDidChangeAnimated(View*, bool a) override { calls.push_back(a ? "did YES" : "did NO"); }
  bool respondsToMapViewOnClickedMapBlank() const override { return true; }
  void mapViewOnClickedMapBlank(View*, _zenmo_framework::CLLocationCoordinate2D) override { calls.push_back("blank"); }
  bool respondsToMapStatusDidChanged() const override { return true; }
  void mapStatusDidChanged(View*) override { calls.push_back("status"); }

  // The calls joined with ", ".
  std::string Joined() const;

  std::vector<std::string> calls;
  int frames = 0;
};

}  // namespace mapviewrun
