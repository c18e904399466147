/*
 * Feeds the location picker from a map view and reverse geocoding. Create wires the map to the new
 * object in two ways: user location changes move the region for a short time after the first
 * usable fix, and region changes start a place lookup for the map's centre. The lookup's reply
 * goes to the completion handler the picker has set. Both the map and the geocoder hold the source
 * weakly, so a late event after its destruction does nothing. The source also draws the map with
 * the pin into an image for sending.
 */
#include "messaging/ui/screens/location/location_picker_map_data_source.h"

#include <cmath>

#include "messaging/ui/utility/kit_utility.h"
#include "platform/clock/clock.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"

namespace loc = plat::location;

namespace {

// The same picture serves for the live layer and the snapshot, so the pin looks alike in both.
const char kPinImage[] = "map_annotation";
const char kBundle[] = "Teluma.bundle";

// A position counts when it is a real fix: finite, in range and not the
// (0, 0) that stands for none. (Longitude alone would drop everything west
// of Greenwich.)
bool IsPosition(const loc::Location& l) {
  return std::isfinite(l.latitude) && std::isfinite(l.longitude) && l.latitude >= -90 && l.latitude <= 90 &&
         l.longitude >= -180 && l.longitude <= 180 && !(l.latitude == 0 && l.longitude == 0);
}

// The pointer form of any_cast gives null for another held type and does not throw. The result
// points into the given place and must not outlive it.
const loc::PlacemarkPtr* AsPlacemark(const TLPlaceMark& place) { return std::any_cast<loc::PlacemarkPtr>(&place); }

}  // namespace

// The only way to get a working source: the weak links below need a shared_ptr to exist first, and
// an object built directly would have a null map.
std::shared_ptr<TLLocationPickerMKMapViewDataSource> TLLocationPickerMKMapViewDataSource::Create() {
  auto d = std::make_shared<TLLocationPickerMKMapViewDataSource>();
  // The size is only a start; the picker sets the frame to its container when its view loads.
  d->mapViewObject = plat::ui::View::Make<plat::ui::MapView>(plat::ui::Rect(0, 0, 100, 100));
  d->annotationLayerObject = plat::ui::Layer::Create();
  d->annotationLayerObject->SetContents(TLKitUtility::imageNamed(kPinImage, kBundle));
  d->annotationLayerObject->SetFrame(plat::ui::Rect(0, 0, kPinSide, kPinSide));
  d->mapViewObject->SetShowsUserLocation(true);
  d->mapViewObject->SetDelegate(std::weak_ptr<plat::ui::MapViewDelegate>(d));
  std::weak_ptr<TLLocationPickerMKMapViewDataSource> weak = d;
  // The observed values are not used: the map's own position is read.
  d->observer_ = d->mapViewObject->AddUserLocationObserver([weak](const auto&, const auto&) {
    if (auto s = weak.lock()) s->UserLocationChanged();
  });
  return d;
}

TLLocationPickerMKMapViewDataSource::~TLLocationPickerMKMapViewDataSource() {
  // The picker holds the map as well, so the map can outlive this source and its observer has to
  // be removed here.
  if (mapViewObject) mapViewObject->RemoveUserLocationObserver(observer_);
}

std::optional<std::string> TLLocationPickerMKMapViewDataSource::titleOfPlaceMark(const TLPlaceMark& place) {
  const loc::PlacemarkPtr* p = AsPlacemark(place);
  // Two different misses: a place of another type, and a placemark pointer that is itself null.
  if (!p || !*p) return std::nullopt;
  return (*p)->name;
}

TLLocationCoordinate2D TLLocationPickerMKMapViewDataSource::locationCoordinate2DOfPlaceMark(const TLPlaceMark& place) {
  const loc::PlacemarkPtr* p = AsPlacemark(place);
  if (!p || !*p) return {};
  return {(*p)->location.latitude, (*p)->location.longitude};
}

void TLLocationPickerMKMapViewDataSource::setMapViewCenter(TLLocationCoordinate2D center, bool animated) {
  mapViewObject->SetCenterCoordinate({center.latitude, center.longitude}, animated);
}

void TLLocationPickerMKMapViewDataSource::setMapViewCoordinateRegion(const plat::ui::CoordinateRegion& region,
                                                                     bool animated) {
  mapViewObject->SetRegion(region, animated);
}

TLLocationCoordinate2D TLLocationPickerMKMapViewDataSource::mapViewCenter() {
  const plat::ui::Coordinate2D c = mapViewObject->centerCoordinate();
  return {c.latitude, c.longitude};
}

void TLLocationPickerMKMapViewDataSource::UserLocationChanged() {
  const auto& fix = mapViewObject->userLocation();
  if (!fix || !IsPosition(*fix)) return;
  // The first usable fix opens a window during which the map follows the user; later fixes leave
  // the map where the user has moved it. With a first fix at 10000, one at 11500 still moves the
  // map and one at 11501 does not. The clock is monotonic, so changing the wall time does not
  // stretch the window.
  const int64_t now = plat::Clock::MonotonicMs();
  if (!firstTimeLocationChanged) firstTimeLocationChanged = now;
  if (now - *firstTimeLocationChanged > kFollowUserMs) return;
  userLocationUpdated = true;
  // The longitude span follows the map's shape: a map of 320 by 160 takes 0.01 of latitude and
  // 0.02 of longitude.
  const plat::ui::Size size = mapViewObject->frame().size;
  // A map without a shape yet takes the square span.
  const double lonSpan = size.width > 0 && size.height > 0 ? kSpan * size.width / size.height : kSpan;
  mapViewObject->SetRegion({{fix->latitude, fix->longitude}, {kSpan, lonSpan}}, false);
}

void TLLocationPickerMKMapViewDataSource::RegionDidChange(plat::ui::MapView&, bool) { fetchPOIInfo(); }

void TLLocationPickerMKMapViewDataSource::fetchPOIInfo() {
  const plat::ui::Coordinate2D c = mapViewObject->centerCoordinate();
  loc::Location here;
  here.latitude = c.latitude;
  here.longitude = c.longitude;
  // Small shifts of the centre do not start a new lookup. Without a previous lookup the distance
  // is not checked, so the first one goes ahead.
  if (lastPoiLocation && loc::Distance(*lastPoiLocation, here) < kMinimumMove) return;
  // Stored before the reply arrives, so repeated region events at the same centre do not start a
  // second lookup while the first is under way.
  lastPoiLocation = here;
  std::weak_ptr<TLLocationPickerMKMapViewDataSource> weak = weak_from_this();
  loc::Geocoder::Create()->ReverseGeocodeLocation(
      here, [weak](std::vector<loc::PlacemarkPtr> placemarks, std::optional<loc::Error> error) {
        auto self = weak.lock();
        // An error or an empty reply is dropped here, so the picker keeps the list it has.
        if (!self || error || placemarks.empty() || !self->completion) return;
        std::vector<TLPlaceMark> places(placemarks.begin(), placemarks.end());
        // The flags say clear the old list and expect no more: each reply replaces the places, and
        // the picker hides its footer.
        self->completion(places, true, false, std::nullopt);
      });
}

std::shared_ptr<plat::ui::Image> TLLocationPickerMKMapViewDataSource::mapViewScreenShot() {
  const plat::ui::Size size = mapViewObject->frame().size;
  if (!plat::ui::BeginImageContextWithOptions(size, false, 0)) return nullptr;
  plat::ui::GraphicsContext* ctx = plat::ui::GetCurrentContext();
  mapViewObject->RenderInContext(*ctx);
  // Turns the y axis upwards for the pin. It must follow the map's drawing, which would otherwise
  // come out upside down.
  ctx->ConcatCTM({1, 0, 0, -1, 0, size.height});
  if (auto pin = TLKitUtility::imageNamed(kPinImage, kBundle)) {
    // With y upwards the rectangle starts at mid height and rises. On a 320 by 200 map the pin
    // covers x 144 to 176 and, counted from the top, y 68 to 100, so its lower edge touches the
    // map's centre.
    ctx->DrawBitmapYUp(pin->bitmap(), plat::ui::Rect(size.width * 0.5 - kSnapshotPinSide / 2, size.height * 0.5,
                                                     kSnapshotPinSide, kSnapshotPinSide));
  }
  auto image = plat::ui::GetImageFromCurrentImageContext();
  // Closed before the null check below, so the context is popped on both ways out.
  plat::ui::EndImageContext();
  if (!image) return nullptr;
  // The whole bitmap at scale 1: its size in points is its pixel size.
  return plat::ui::Image::FromBitmap(image->bitmap(), 1);
}
