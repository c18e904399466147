// The picker's default data source: the platform's map view, places found by
// reverse geocoding the map's centre, and the map's snapshot with the pin.
#pragma once

#include <memory>
#include <optional>

#include "messaging/ui/screens/location/location_picker_view_controller.h"

// Holds the map strongly, while the map's delegate and observer links back are weak, so the two do
// not keep each other alive. The fields are filled by Create, and methods that use the map rely on
// that.
class TLLocationPickerMKMapViewDataSource : public TLLocationPickerViewControllerDataSource,
                                           public plat::ui::MapViewDelegate,
                                           public std::enable_shared_from_this<TLLocationPickerMKMapViewDataSource> {
 public:
  // Side of the square pin layer over the live map; the snapshot uses its own size below.
  static constexpr double kPinSide = 35;
  static constexpr double kSnapshotPinSide = 32;
  // Degrees of latitude shown around the user; the longitude span is derived from it by the map's
  // width to height ratio.
  static constexpr double kSpan = 0.01;
  // Milliseconds after the first usable fix during which the map follows the user.
  static constexpr int64_t kFollowUserMs = 1500;
  // A centre that moved less than this since the last lookup starts no new one.
  static constexpr double kMinimumMove = 5;

  // init.
  static std::shared_ptr<TLLocationPickerMKMapViewDataSource> Create();
  ~TLLocationPickerMKMapViewDataSource() override;

  std::shared_ptr<plat::ui::MapView> mapViewObject;
  // May be empty; a reply that finds no handler is dropped.
  TLPoiSearchResultHandler completion;
  std::shared_ptr<plat::ui::Layer> annotationLayerObject;
  bool userLocationUpdated = false;
  // Empty until the first usable fix, then never moved, so the follow window opens once.
  std::optional<int64_t> firstTimeLocationChanged;  // clock ms
  // Centre of the last lookup started, whether or not it gave places.
  std::optional<plat::location::Location> lastPoiLocation;

  std::shared_ptr<plat::ui::View> mapView() override { return mapViewObject; }
  std::shared_ptr<plat::ui::Layer> annotationLayer() override { return annotationLayerObject; }
  std::optional<std::string> titleOfPlaceMark(const TLPlaceMark& place) override;
  TLLocationCoordinate2D locationCoordinate2DOfPlaceMark(const TLPlaceMark& place) override;
  void setMapViewCenter(TLLocationCoordinate2D center, bool animated) override;
  void setMapViewCoordinateRegion(const plat::ui::CoordinateRegion& region, bool animated) override;
  TLLocationCoordinate2D mapViewCenter() override;
  bool respondsToSetOnPoiSearchResult() const override { return true; }
  void setOnPoiSearchResult(TLPoiSearchResultHandler handler) override { completion = std::move(handler); }
  std::shared_ptr<plat::ui::Image> mapViewScreenShot() override;

  void RegionDidChange(plat::ui::MapView& map, bool animated) override;
  void fetchPOIInfo();

 private:
  void UserLocationChanged();
  // Token from AddUserLocationObserver, needed by the destructor to unregister.
  int observer_ = 0;
};
