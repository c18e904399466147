/*
 * Lets the user pick a place: a map with a fixed pin in the upper half, a list of places in the
 * lower half, and a Send button. The data source supplies the map, the pin and the places, and its
 * result handler, wired when the picker is created, fills the list. Location updates, started once
 * the view loads and paused in the background, centre the map. Scrolling near the end of the list
 * or tapping the footer asks the source for more. Send hands the map's centre, a name and a
 * snapshot to the delegate.
 */
#include "messaging/ui/screens/location/location_picker_view_controller.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/screens/location/location_picker_map_data_source.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/app/app.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"

namespace loc = plat::location;
using plat::ui::Rect;

namespace {

// Used both to dequeue and to create cells; the two must match or no cell would ever be reused.
const char kLocationCellIdentifier[] = "LocationCell";

// The newer location interface (authorisation requests) from system 8 on.
bool NewerSystem() { return std::strtod(plat::device::SystemVersion().c_str(), nullptr) > 7.99; }

// Undetermined and denied both give false, so callers that treat them differently must test the
// status themselves.
bool Authorized(loc::Authorization s) {
  return s == loc::Authorization::kAuthorizedAlways || s == loc::Authorization::kAuthorizedWhenInUse;
}

}  // namespace

// Wiring needs a weak pointer to the picker, and shared_from_this does not work inside a
// constructor, so it happens here after make_shared. A picker built directly would get no results.
std::shared_ptr<TLLocationPickerViewController> TLLocationPickerViewController::Create() {
  auto p = std::make_shared<TLLocationPickerViewController>();
  p->wireHandler();
  return p;
}

std::shared_ptr<TLLocationPickerViewController> TLLocationPickerViewController::initWithDataSource(
    TLLocationPickerDataSourcePtr dataSource) {
  auto p = std::make_shared<TLLocationPickerViewController>();
  // Set before wireHandler, which would otherwise build the default source. A null argument also
  // ends up with the default one.
  p->dataSource_ = std::move(dataSource);
  p->wireHandler();
  return p;
}

TLLocationPickerViewController::~TLLocationPickerViewController() {
  if (locationManager) {
    // On newer systems updates are started only when authorised, so they are stopped under the
    // same condition.
    if (!NewerSystem() || Authorized(loc::LocationManager::AuthorizationStatus())) locationManager->StopUpdatingLocation();
  }
  // The centre outlives the picker, so each token taken in ViewDidLoad is given back.
  for (auto token : observers_) plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

std::weak_ptr<TLLocationPickerViewController> TLLocationPickerViewController::Weak() {
  return std::static_pointer_cast<TLLocationPickerViewController>(shared_from_this());
}

const TLLocationPickerDataSourcePtr& TLLocationPickerViewController::dataSource() {
  // Built on first use, so a picker with its own source never creates the default map. The
  // returned reference is to the member itself.
  if (!dataSource_) dataSource_ = TLLocationPickerMKMapViewDataSource::Create();
  return dataSource_;
}

// The handler holds the picker weakly: a popped picker hears nothing more.
void TLLocationPickerViewController::wireHandler() {
  auto& source = dataSource();
  // A source that takes no result handler is left alone.
  if (!source || !source->respondsToSetOnPoiSearchResult()) return;
  auto weak = Weak();
  source->setOnPoiSearchResult([weak](const std::vector<TLPlaceMark>& places, bool clear, bool more,
                                      const std::optional<loc::Error>& error) {
    if (auto self = weak.lock()) self->onPoiSearchResult(places, clear, more, error);
  });
}

void TLLocationPickerViewController::setOnPoiSearchResult(TLPoiSearchResultHandler handler) {
  // Reads the member directly and so does not create a default source. With the default source the
  // given handler replaces the one set by wireHandler, and results then no longer reach this
  // picker's list.
  if (dataSource_) dataSource_->setOnPoiSearchResult(std::move(handler));
}

// ---- view ----

void TLLocationPickerViewController::loadMapViewContainer() {
  const Rect b = view()->bounds();
  mapViewContainer = plat::ui::View::Create(Rect(b.origin.x, b.origin.y, b.size.width, b.size.height * 0.5));
  view()->AddSubview(mapViewContainer);
}

void TLLocationPickerViewController::ViewDidLoad() {
  TLBaseViewController::ViewDidLoad();
  // A container set before the view loads is kept and used for the map and the pin.
  if (!mapViewContainer) loadMapViewContainer();
  // A title set by the caller wins over the default one.
  if (title().empty()) {
    SetTitle(tlkit::Localized("PickLocation"));
    navigationItem().title = title();
  }
  auto& source = dataSource();
  const Rect container = mapViewContainer->bounds();
  // The source may give no map or no pin layer; each is then skipped and the rest of the screen is
  // still built.
  mapView = source ? source->mapView() : nullptr;
  if (mapView) {
    auto& layer = mapView->layer();
    layer.SetShadowColor(plat::ui::Color::White(0).WithAlpha(0.6));
    layer.SetShadowRadius(3);
    // The shadow is drawn outside the layer's bounds, so clipping would hide it.
    layer.SetMasksToBounds(false);
    mapView->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
    mapView->SetFrame(container);
    mapViewContainer->AddSubview(mapView);
  }
  annotationLayer = source ? source->annotationLayer() : nullptr;
  if (annotationLayer) {
    // The anchor is the middle of the bottom edge, so the pin's foot marks the container's centre,
    // the point that Send reports. In a container of 320 by 240 a 35 by 35 pin is placed at (160,
    // 120) and covers x 142.5 to 177.5 and y 85 to 120.
    annotationLayer->SetAnchorPoint({0.5, 1.0});
    annotationLayer->SetPosition({container.MidX(), container.MidY()});
    // Added after the map, the pin shows over it; the headless view tree
    // draws a view's own sublayers under its subviews unless raised.
    annotationLayer->SetZPosition(1);
    mapViewContainer->layer().AddSublayer(annotationLayer);
  }

  const Rect b = view()->bounds();
  tableView = plat::ui::TableView::Create(Rect(b.origin.x, b.size.height * 0.5, b.size.width, b.size.height * 0.5),
                                          plat::ui::TableViewStyle::kPlain);
  auto self = std::static_pointer_cast<TLLocationPickerViewController>(shared_from_this());
  // The view tree owned by the picker holds the table, so the table points back weakly.
  tableView->SetTableDelegate(std::weak_ptr<plat::ui::TableViewDelegate>(self));
  tableView->SetDataSource(std::weak_ptr<plat::ui::TableViewDataSource>(self));
  view()->AddSubview(tableView);

  tableViewFooterView = plat::ui::View::Create(Rect(0, 0, view()->frame().size.width, kFooterHeight));
  tableViewFooterView->SetBackgroundColor(plat::ui::Color::Clear());
  const Rect footer = tableViewFooterView->bounds();
  moreLabel = plat::ui::Label::Create(footer);
  moreLabel->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  moreLabel->SetText(tlkit::Localized("More"));
  moreLabel->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  tableViewFooterView->AddSubview(moreLabel);
  busyIndicator = plat::ui::View::Make<plat::ui::ActivityIndicator>(plat::ui::ActivityIndicatorStyle::kGray);
  busyIndicator->SetCenter({footer.MidX(), footer.MidY()});
  tableViewFooterView->AddSubview(busyIndicator);
  // A button over the whole footer, added last so that it lies above the label and the indicator
  // and receives the taps meant for them.
  auto more = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, footer);
  more->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  auto weak = Weak();
  more->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->loadMorePoi();
      },
      plat::ui::kTouchUpInside);
  tableViewFooterView->AddSubview(more);

  configureNavigationBar();
  // Started after the map and the source are in place, since a location moves both.
  startStandardUpdates();

  auto& center = plat::foundation::NotificationCenter::Default();
  // The tokens are stored for the destructor, and the callbacks hold the picker weakly, so a
  // notification in flight cannot keep it alive.
  observers_.push_back(center.AddObserver(plat::app::UIApplicationDidEnterBackgroundNotification, nullptr,
                                          [weak](const plat::foundation::Notification&) {
                                            if (auto s = weak.lock()) s->appSuspend();
                                          }));
  observers_.push_back(center.AddObserver(plat::app::UIApplicationWillEnterForegroundNotification, nullptr,
                                          [weak](const plat::foundation::Notification&) {
                                            if (auto s = weak.lock()) s->appResume();
                                          }));
}

void TLLocationPickerViewController::ViewDidLayoutSubviews() {
  TLBaseViewController::ViewDidLayoutSubviews();
  // A layout pass can come before ViewDidLoad has built both halves; there is nothing to place
  // then.
  if (!mapViewContainer || !tableView) return;
  const Rect b = view()->bounds();
  mapViewContainer->SetFrame(Rect(b.origin.x, b.origin.y, b.size.width, b.size.height * 0.5));
  const Rect container = mapViewContainer->bounds();
  // The map follows its container through the autoresizing mask, but a bare layer does not, so the
  // pin is put back on the centre by hand.
  if (annotationLayer) annotationLayer->SetPosition({container.MidX(), container.MidY()});
  tableView->SetFrame(Rect(b.origin.x, b.size.height * 0.5, b.size.width, b.size.height * 0.5));
}

void TLLocationPickerViewController::configureNavigationBar() {
  auto weak = Weak();
  navigationItem().leftBarButtonItem = TLBackBarButtonItem([weak] {
    if (auto s = weak.lock()) s->leftBarButtonItemPressed();
  });
  auto send = plat::ui::BarButtonItem::WithTitle(tlkit::Localized("Send"), [weak] {
    if (auto s = weak.lock()) s->rightBarButtonItemPressed();
  });
  send->SetTintColor(TLIM::sharedTLIM().globalNavigationBarTintColor());
  navigationItem().rightBarButtonItem = send;
}

void TLLocationPickerViewController::leftBarButtonItemPressed() {
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

void TLLocationPickerViewController::ViewWillAppear(bool animated) {
  TLBaseViewController::ViewWillAppear(animated);
  // Checked on every appearance, so a user who comes back with access still denied is told again.
  // The alert's button leads to ClickedButtonAtIndex, which leaves the screen.
  if (loc::LocationManager::AuthorizationStatus() != loc::Authorization::kDenied) return;
  auto self = std::static_pointer_cast<TLLocationPickerViewController>(shared_from_this());
  plat::ui::AlertView::Create("", tlkit::Localized("Location_Service"),
                              std::weak_ptr<plat::ui::AlertViewDelegate>(self), tlkit::Localized("OK"))
      ->Show();
}

void TLLocationPickerViewController::ClickedButtonAtIndex(plat::ui::AlertView&, long) {
  // The index does not matter: closing the alert pops the picker, which cannot follow the user
  // without access.
  if (auto* nav = navigationController()) nav->PopViewController(true);
}

// ---- location ----

void TLLocationPickerViewController::startStandardUpdates() {
  // Kept across calls, so starting again sets up the same manager and does not add a second one.
  if (!locationManager) locationManager = loc::LocationManager::Create();
  locationManager->SetDelegate(
      std::weak_ptr<loc::LocationManagerDelegate>(std::static_pointer_cast<TLLocationPickerViewController>(shared_from_this())));
  locationManager->SetDesiredAccuracy(1000);  // a kilometre
  locationManager->SetDistanceFilter(kDistanceFilter);
  // Newer systems need the user's permission first, so the start goes through the status check;
  // older ones start at once.
  if (NewerSystem()) {
    startTrackingLocation();
  } else {
    locationManager->StartUpdatingLocation();
  }
}

void TLLocationPickerViewController::startTrackingLocation() {
  // Undetermined asks the user, and the answer arrives in DidChangeAuthorization, which comes back
  // here when access is granted. Authorised starts the updates. Other states, such as denied, do
  // nothing.
  const loc::Authorization status = loc::LocationManager::AuthorizationStatus();
  if (status == loc::Authorization::kNotDetermined) {
    if (locationManager) locationManager->RequestWhenInUseAuthorization();
  } else if (Authorized(status) && locationManager) {
    locationManager->StartUpdatingLocation();
  }
}

void TLLocationPickerViewController::stopTrackingLocation() {
  if (Authorized(loc::LocationManager::AuthorizationStatus()) && locationManager) locationManager->StopUpdatingLocation();
}

void TLLocationPickerViewController::appSuspend() {
  // The counterpart of appResume: both choose by system version, so what is stopped in the
  // background is started again in the same way.
  if (!locationManager) return;
  if (NewerSystem()) {
    stopTrackingLocation();
  } else {
    locationManager->StopUpdatingLocation();
  }
}

void TLLocationPickerViewController::appResume() {
  if (!locationManager) return;
  if (NewerSystem()) {
    startTrackingLocation();
  } else {
    locationManager->StartUpdatingLocation();
  }
}

void TLLocationPickerViewController::DidChangeAuthorization(loc::LocationManager& manager, loc::Authorization status) {
  if (status == loc::Authorization::kNotDetermined) {
    manager.RequestWhenInUseAuthorization();
  } else if (Authorized(status)) {
    // Told on the thread that changed it: the picker lives on the main one.
    if (plat::dispatch::IsMainThread()) {
      startTrackingLocation();
    } else {
      auto weak = Weak();
      plat::dispatch::Main()->Async([weak] {
        if (auto s = weak.lock()) s->startTrackingLocation();
      });
    }
  }
}

void TLLocationPickerViewController::DidUpdateLocations(loc::LocationManager&,
                                                        const std::vector<loc::Location>& locations,
                                                        const loc::Location*) {
  // HandleLocations reads the last element, so an empty list must stop here.
  if (locations.empty()) return;
  if (plat::dispatch::IsMainThread()) {
    HandleLocations(locations);
    return;
  }
  auto weak = Weak();
  // The list is captured by value because the reference is only sure to be valid during this call,
  // while the block runs later on the main queue.
  plat::dispatch::Main()->Async([weak, locations] {
    if (auto s = weak.lock()) s->HandleLocations(locations);
  });
}

void TLLocationPickerViewController::HandleLocations(const std::vector<loc::Location>& locations) {
  // Locations are taken as ordered from old to new, so only the last counts.
  const loc::Location& last = locations.back();
  const plat::ui::Coordinate2D c{last.latitude, last.longitude};
  // Only a map view answers the centre message; another view is left alone.
  if (auto map = std::dynamic_pointer_cast<plat::ui::MapView>(mapView)) map->SetCenterCoordinate(c, false);
  // Goes through the source, so it also works for a map that is not a MapView. The jump above has
  // already centred a MapView, and this step then animates to the fixed span.
  if (auto& source = dataSource()) source->setMapViewCoordinateRegion({c, {kFixSpan, kFixSpan}}, true);
}

// ---- places ----

void TLLocationPickerViewController::onPoiSearchResult(const std::vector<TLPlaceMark>& places, bool clearPreviousResult,
                                                       bool more, const std::optional<loc::Error>&) {
  // The optional stays empty until the first result, which separates a list not yet loaded from
  // one that came back empty.
  if (!pois) pois.emplace();
  if (clearPreviousResult) {
    pois->clear();
    // Rows have been replaced, so the old index would mark another place. Without clearing, new
    // places go to the end and the selected row keeps its index.
    currentSelectedPoi = 0;
  }
  pois->insert(pois->end(), places.begin(), places.end());
  if (tableView) tableView->ReloadData();
  // A source that has no more places makes the footer disappear, which also ends loading on
  // deceleration.
  setBusyIndicator(false, !more);
}

void TLLocationPickerViewController::setBusyIndicator(bool busy, bool hidden) {
  if (!tableView || !tableViewFooterView) return;
  // Hidden wins over busy: (true, true) removes the footer just as (false, true) does.
  if (hidden) {
    tableView->SetTableFooterView(nullptr);
    return;
  }
  // The footer is attached only if it is not in a view already, so switching between label and
  // indicator does not set it again.
  if (!tableViewFooterView->superview()) tableView->SetTableFooterView(tableViewFooterView);
  moreLabel->SetHidden(busy);
  busyIndicator->SetHidden(!busy);
  if (busy) {
    busyIndicator->StartAnimating();
  } else {
    busyIndicator->StopAnimating();
  }
}

void TLLocationPickerViewController::loadMorePoi() {
  // The indicator goes on before the request, so a source that answers within the call can turn it
  // off again.
  setBusyIndicator(true, false);
  if (auto& source = dataSource()) source->beginFetchPoisOfCurrentLocation();
}

long TLLocationPickerViewController::NumberOfRows(plat::ui::TableView&, long) {
  return pois ? static_cast<long>(pois->size()) : 0;
}

plat::ui::TableViewCellPtr TLLocationPickerViewController::CellForRow(plat::ui::TableView& table,
                                                                      const plat::ui::IndexPath& path) {
  auto cell = table.DequeueReusableCell(kLocationCellIdentifier);
  if (!cell) cell = plat::ui::View::Make<plat::ui::TableViewCell>(plat::ui::TableViewCellStyle::kDefault, kLocationCellIdentifier);
  const long row = path.row;
  std::optional<std::string> title;
  // The row is checked against the current list, and a place without a title gives an empty text,
  // so a reused cell never keeps its former title.
  if (pois && row >= 0 && row < static_cast<long>(pois->size()) && dataSource())
    title = dataSource()->titleOfPlaceMark((*pois)[row]);
  cell->textLabel()->SetText(title.value_or(""));
  cell->textLabel()->SetAdjustsFontSizeToFitWidth(true);
  // Exactly the row equal to currentSelectedPoi gets the mark; other cells are reset explicitly
  // because a reused cell may still carry it.
  cell->SetAccessoryType(row == currentSelectedPoi ? plat::ui::TableViewCellAccessory::kCheckmark
                                                   : plat::ui::TableViewCellAccessory::kNone);
  return cell;
}

void TLLocationPickerViewController::DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) {
  const long row = path.row;
  if (!pois || row < 0 || row >= static_cast<long>(pois->size())) return;
  // The source hears of the choice before the table is redrawn.
  if (auto& source = dataSource()) source->userSelectPlaceMark((*pois)[row]);
  currentSelectedPoi = static_cast<int32_t>(row);
  // Reloading moves the checkmark: both the old and the new row have to be drawn again.
  table.ReloadData();
}

bool TLLocationPickerViewController::NearTheEnd(plat::ui::ScrollView& s) const {
  // Measures what is still below the visible part: content 1000 high, offset 560 and a frame of
  // 400 leave 40. A list shorter than its frame gives a negative number and so counts as near the
  // end.
  return s.contentSize().height - s.contentOffset().y - s.frame().size.height < kLoadMoreDistance;
}

void TLLocationPickerViewController::ScrollViewDidEndDecelerating(plat::ui::ScrollView& s) {
  // Only this picker's own table counts, and a removed footer means the source has said there is
  // no more to load.
  if (!tableView || &s != tableView.get() || !tableView->tableFooterView() || !NearTheEnd(s)) return;
  if (auto& source = dataSource()) source->beginFetchPoisOfCurrentLocation();
  setBusyIndicator(true, false);
}

void TLLocationPickerViewController::ScrollViewDidEndScrollingAnimation(plat::ui::ScrollView& s) {
  // Reached after an animated scroll started by code, not by a finger; the footer is left as it
  // stands.
  if (!tableView || &s != tableView.get() || !NearTheEnd(s)) return;
  if (auto& source = dataSource()) source->beginFetchPoisOfCurrentLocation();
}

// ---- sending ----

TLLocationCoordinate2D TLLocationPickerViewController::currentLocationCoordinate2D() {
  // This is the map's centre under the pin, not the position of the place selected in the list.
  auto& source = dataSource();
  return source ? source->mapViewCenter() : TLLocationCoordinate2D{};
}

std::string TLLocationPickerViewController::currentLocationName() {
  // The selected place gives the name. With no places, or an index outside the list, the name is
  // built from the coordinates below. A selected place without a title gives an empty name, not
  // the coordinates.
  if (pois && currentSelectedPoi >= 0 && currentSelectedPoi < static_cast<int32_t>(pois->size())) {
    auto& source = dataSource();
    return source ? source->titleOfPlaceMark((*pois)[currentSelectedPoi]).value_or("") : "";
  }
  const TLLocationCoordinate2D c = currentLocationCoordinate2D();
  char lon[64], lat[64];
  // The format prints six decimals: longitude 2.2945 and latitude 48.8584 give ":2.294500" and
  // ":48.858400", each put after its localized word.
  std::snprintf(lon, sizeof lon, ":%lf", c.longitude);
  std::snprintf(lat, sizeof lat, ":%lf", c.latitude);
  return tlkit::Localized("Longitude") + lon + " " + tlkit::Localized("Latitude") + lat;
}

std::shared_ptr<plat::ui::Image> TLLocationPickerViewController::currentMapScreenShot() {
  auto& source = dataSource();
  // Null when there is no source or the source could not draw the map, so the delegate has to
  // accept a missing image.
  return source ? source->mapViewScreenShot() : nullptr;
}

void TLLocationPickerViewController::rightBarButtonItemPressed() {
  // The delegate is held weakly and locked for the length of the call. If it has gone, nothing is
  // collected or sent.
  auto d = delegate.lock();
  if (!d) return;
  const TLLocationCoordinate2D coordinate = currentLocationCoordinate2D();
  const std::string name = currentLocationName();
  auto shot = currentMapScreenShot();
  // The coordinate is the map's centre while the name may come from the selected row, so the two
  // can differ after the map has moved. Nothing here closes the picker; that is left to the
  // delegate.
  d->locationPicker(shared_from_this(), coordinate, name, shot);
}
