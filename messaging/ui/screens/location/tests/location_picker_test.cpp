// The location picker over the stand-in map, location manager and geocoder:
// following fixes, the place list, the footer, sending and permissions.
#include "messaging/ui/screens/location/location_picker_view_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "messaging/ui/screens/location/location_picker_map_data_source.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/app/app.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace {

namespace loc = plat::location;
using plat::ui::Rect;
using Picker = TLLocationPickerViewController;
using MapSource = TLLocationPickerMKMapViewDataSource;

// Length of one degree of latitude on a sphere of radius 6371 km, about 111195 m, so a pan of 5 m
// is roughly 0.000045 degrees. It fits moves to the north or south only; a degree of longitude
// shrinks with the cosine of the latitude.
constexpr double kMetresPerDegree = 6371000 * M_PI / 180;
constexpr double kLat = 39.9075, kLon = 116.397128;

loc::Location At(double lat, double lon) {
  loc::Location l;
  l.latitude = lat;
  l.longitude = lon;
  return l;
}

loc::Placemark Place(const std::string& name, double lat, double lon) { return {name, At(lat, lon)}; }

// Records what the picker sends and does nothing else. As it does not pop the picker, a test can
// check that sending alone leaves the picker on the screen.
struct Chosen : TLLocationPickerViewControllerDelegate {
  struct Call {
    // Kept for comparing identity only: the raw pointer does not keep the picker alive.
    plat::ui::ViewController* picker;
    TLLocationCoordinate2D location;
    std::string name;
    std::shared_ptr<plat::ui::Image> shot;
  };
  std::vector<Call> calls;
  void locationPicker(const std::shared_ptr<plat::ui::ViewController>& picker, TLLocationCoordinate2D location,
                      const std::string& name, const std::shared_ptr<plat::ui::Image>& shot) override {
    calls.push_back({picker.get(), location, name, shot});
  }
};

// A data source without a map: a plain view, places handed in by the test.
struct ListSource : TLLocationPickerViewControllerDataSource {
  std::shared_ptr<plat::ui::View> view = plat::ui::View::Create();
  TLPoiSearchResultHandler handler;
  // Fetches are counted but not answered, so the picker stays in its waiting state until the test
  // calls Deliver.
  int fetches = 0;
  std::vector<plat::ui::CoordinateRegion> regions;
  std::shared_ptr<plat::ui::View> mapView() override { return view; }
  std::optional<std::string> titleOfPlaceMark(const TLPlaceMark& p) override {
    // The cast throws std::bad_any_cast unless the place holds exactly a std::string, which is why
    // Deliver builds strings and not char pointers.
    return std::any_cast<std::string>(p);
  }
  void setMapViewCoordinateRegion(const plat::ui::CoordinateRegion& r, bool) override { regions.push_back(r); }
  // The base class answers false, and then the picker would not hand over its handler and Deliver
  // would have nothing to call.
  bool respondsToSetOnPoiSearchResult() const override { return true; }
  void setOnPoiSearchResult(TLPoiSearchResultHandler h) override { handler = std::move(h); }
  void beginFetchPoisOfCurrentLocation() override { ++fetches; }
  // Answers at once, on the caller's stack, with no need to run the queue. A handler must have
  // been set before, as calling an empty std::function throws. Names restart at "place 0" with
  // each call, so places appended by a second call repeat earlier titles.
  void Deliver(int count, bool clear, bool more) {
    std::vector<TLPlaceMark> places;
    for (int i = 0; i < count; ++i) places.emplace_back(std::string("place ") + std::to_string(i));
    handler(places, clear, more, std::nullopt);
  }
};

// Puts each test on a visible window with a navigation controller, over a virtual clock and
// simulated location services. The usual course is to fill the geocoder table, push a picker,
// deliver a fix, and call Settle so that queued answers and layout are done before the list is
// read. Authorisation, the request counter, the geocoder and the visible alerts are reached
// through free or static functions rather than the fixture, so SetUp and TearDown put them back to
// a known state.
class LocationPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::InstallKitResources(true);
    plat::settings::Set("device.system_version", "9.3");
    loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
    loc::ResetWhenInUseRequestsForTesting();
    loc::ResetGeocoderForTesting();
    window = plat::ui::Window::Create();
    // A plain controller lies at the bottom of the stack so that popping the picker has something
    // to return to.
    nav = plat::ui::NavigationController::Create(std::make_shared<plat::ui::ViewController>());
    window->SetRootViewController(nav);
    window->MakeKeyAndVisible();
    Settle();
  }
  void TearDown() override {
    // Alerts are listed globally, so one left open would be counted by the next test that checks
    // VisibleAlerts.
    for (auto& a : plat::ui::AlertView::VisibleAlerts()) a->DismissWithClickedButtonIndex(0, false);
    Settle();
  }
  // Runs the queue, lays out, then runs the queue again, because the layout pass may itself queue
  // work.
  void Settle() {
    plat::dispatch::RunUntilIdle();
    window->LayoutIfNeeded();
    plat::dispatch::RunUntilIdle();
  }
  std::shared_ptr<Picker> Push(std::shared_ptr<Picker> picker) {
    // Set before the push, so that the delegate is in place when the view loads. The picker holds
    // it weakly; the fixture's own member keeps it alive.
    picker->delegate = chosen;
    nav->PushViewController(picker, false);
    Settle();
    return picker;
  }
  // Null when the picker was given a ListSource, so Map, which dereferences the result, suits only
  // pickers with the default source. Asking for the data source also creates the default one if
  // there is none yet.
  static std::shared_ptr<MapSource> Source(Picker& p) { return std::dynamic_pointer_cast<MapSource>(p.dataSource()); }
  static std::shared_ptr<plat::ui::MapView> Map(Picker& p) { return Source(p)->mapViewObject; }
  std::vector<std::string> Rows(Picker& p) {
    std::vector<std::string> out;
    for (long i = 0; i < p.tableView->NumberOfRows(0); ++i) {
      auto cell = p.tableView->CellForRow({0, i});
      // The table may have no cell for a row, so the picker is then asked to build one; this way
      // rows outside the visible part are read too.
      if (!cell) cell = p.CellForRow(*p.tableView, {0, i});
      out.push_back(cell->textLabel()->text());
    }
    return out;
  }
  // Returns the index of the checked row, or -1 if there is none, and fails the test if a second
  // one is checked. The cells are requested from the picker anew, so this shows what its present
  // selection would draw, not what the table last displayed.
  long Checked(Picker& p) {
    long checked = -1;
    for (long i = 0; i < p.tableView->NumberOfRows(0); ++i) {
      auto cell = p.CellForRow(*p.tableView, {0, i});
      if (cell->accessoryType() == plat::ui::TableViewCellAccessory::kCheckmark) {
        EXPECT_EQ(checked, -1) << "two rows checked";
        checked = i;
      }
    }
    return checked;
  }
  static void NearCentre(const std::vector<loc::Placemark>& places, double lat = kLat, double lon = kLon) {
    loc::SetGeocodeTable({{lat, lon, 50, places, {}}});
  }

  // Declared first, so it is built before the window and the controllers and destroyed after them;
  // their teardown still runs under the virtual clock.
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<plat::ui::NavigationController> nav;
  std::shared_ptr<Chosen> chosen = std::make_shared<Chosen>();
};

TEST_F(LocationPicker, LaysOutMapPinListAndBar) {
  auto p = Push(Picker::Create());
  ASSERT_NE(Source(*p), nullptr);
  EXPECT_EQ(p->title(), tlkit::Localized("PickLocation"));
  EXPECT_EQ(p->navigationItem().title, tlkit::Localized("PickLocation"));
  const Rect b = p->view()->bounds();
  EXPECT_EQ(p->mapViewContainer->frame(), Rect(0, 0, b.size.width, b.size.height / 2));
  EXPECT_EQ(p->mapView->frame(), p->mapViewContainer->bounds());
  EXPECT_EQ(p->tableView->frame(), Rect(0, b.size.height / 2, b.size.width, b.size.height / 2));
  ASSERT_NE(p->annotationLayer, nullptr);
  // The pin's bottom edge, not its middle, sits on the centre of the map. In a view of 375 by 667
  // the map is 333.5 high with its centre at 166.75; the pin starts at 131.75 and its 35 points
  // end at 166.75. Horizontally it starts at 187.5 - 17.5 = 170.
  EXPECT_EQ(p->annotationLayer->frame(), Rect(b.size.width / 2 - 17.5, b.size.height / 4 - 35, 35, 35));
  EXPECT_EQ(p->annotationLayer->superlayer(), &p->mapViewContainer->layer());
  EXPECT_DOUBLE_EQ(p->mapView->layer().shadowRadius(), 3);
  ASSERT_TRUE(p->navigationItem().rightBarButtonItem);
  EXPECT_EQ(p->navigationItem().rightBarButtonItem->title(), tlkit::Localized("Send"));
  ASSERT_TRUE(p->navigationItem().leftBarButtonItem);
  EXPECT_NE(p->navigationItem().leftBarButtonItem->customView(), nullptr);
  EXPECT_EQ(p->tableView->tableFooterView(), nullptr);
  EXPECT_FALSE(p->pois.has_value());
  // The back button pops the picker.
  auto back = std::dynamic_pointer_cast<plat::ui::Button>(p->navigationItem().leftBarButtonItem->customView());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->frame().size, (plat::ui::Size{42, 23}));
  back->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  // The pop is animated, so the virtual clock has to move on before the stack is checked.
  time.Advance(1000);
  EXPECT_TRUE(testsupport::Eventually([&] { return nav->topViewController() != p; }));
}

TEST_F(LocationPicker, AFixCentresTheMapAndThePlacesFillTheList) {
  NearCentre({Place("天安门", kLat, kLon), Place("Square", kLat - 0.001, kLon), Place("Museum", kLat, kLon + 0.001)});
  auto p = Push(Picker::Create());
  auto map = Map(*p);
  loc::DeliverLocation(At(kLat, kLon));
  // Checked before Settle: the map is centred within the delivery of the fix itself, while the
  // places need the queue to run.
  EXPECT_EQ(map->centerCoordinate(), (plat::ui::Coordinate2D{kLat, kLon}));
  EXPECT_EQ(map->region().span, (plat::ui::CoordinateSpan{0.01, 0.01}));
  // The source on its own centres without animation, so an animated last change shows that the
  // picker's own centring came after it.
  EXPECT_EQ(map->lastRegionChangeAnimated(), true);
  Settle();
  // Source and picker both react to the same fix, yet a second move to the same centre must not
  // cost a second request.
  ASSERT_EQ(loc::GeocodeRequests().size(), 1u);
  EXPECT_EQ(loc::GeocodeRequests()[0].latitude, kLat);
  EXPECT_EQ(Rows(*p), (std::vector<std::string>{"天安门", "Square", "Museum"}));
  EXPECT_EQ(Checked(*p), 0);
  EXPECT_EQ(p->tableView->tableFooterView(), nullptr);  // this source never has more

  // Row 2 chosen, then a fix far away: its answer replaces the list.
  p->DidSelectRow(*p->tableView, {0, 2});
  // Index 2 would lie past the end of the two-place list that follows, so a replaced list has to
  // bring the selection back to row 0.
  EXPECT_EQ(Checked(*p), 2);
  // 0.05 degrees is about 5.6 km, well beyond the picker's distance filter of 200 m, so the second
  // fix is not dropped.
  const double lat2 = kLat + 0.05;
  NearCentre({Place("North", lat2, kLon), Place("Gate", lat2, kLon)}, lat2, kLon);
  loc::DeliverLocation(At(lat2, kLon));
  Settle();
  EXPECT_EQ(loc::GeocodeRequests().size(), 2u);
  EXPECT_EQ(Rows(*p), (std::vector<std::string>{"North", "Gate"}));
  EXPECT_EQ(Checked(*p), 0);
}

TEST_F(LocationPicker, PlacesAreAskedForOnlyAfterAMoveOfFiveMetres) {
  auto source = MapSource::Create();
  auto map = source->mapViewObject;
  // Keeps the user's position from moving the map, so that the pans below are the only changes of
  // centre.
  map->SetShowsUserLocation(false);
  ASSERT_TRUE(map->SetRegion({{kLat, kLon}, {0.01, 0.01}}, false));
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(loc::GeocodeRequests().size(), 1u);
  struct Case {
    const char* name;
    std::vector<double> moves;  // metres north, one pan each
    size_t asked;               // requests after the last pan
  };
  // The distance counts from the centre last asked for. Three pans of 2 m lie 2, 4 and 6 m from
  // it, so the third one asks; comparing with the previous pan would see 2 m each time and never
  // ask. Going back and forth gives 2, 0, 2 and 0 m and asks nothing, although the path adds up to
  // 8 m.
  const Case cases[] = {
      {"3 m", {3}, 0},
      {"6 m", {6}, 1},
      {"three of 2 m", {2, 2, 2}, 1},
      {"2 m back and forth", {2, -2, 2, -2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up over the cases, so each case counts from its own start.
    const size_t before = loc::GeocodeRequests().size();
    std::vector<size_t> asked;
    for (double m : c.moves) {
      auto centre = map->centerCoordinate();
      centre.latitude += m / kMetresPerDegree;
      ASSERT_TRUE(map->SetCenterCoordinate(centre, false));
      asked.push_back(loc::GeocodeRequests().size() - before);
    }
    EXPECT_EQ(asked.back(), c.asked);
    if (c.moves.size() == 3) {
      EXPECT_EQ(asked, (std::vector<size_t>{0, 0, 1}));
    }
    // The next case starts from an asked centre.
    auto centre = map->centerCoordinate();
    // A jump of 100 m always asks and so moves the reference point. Without it the "6 m" case
    // would start 3 m away from the last asked centre, left there by the case before.
    centre.latitude += 100 / kMetresPerDegree;
    map->SetCenterCoordinate(centre, false);
  }
}

TEST_F(LocationPicker, AnErrorOrAnEmptyAnswerKeepsTheList) {
  NearCentre({Place("A", kLat, kLon), Place("B", kLat, kLon)});
  auto p = Push(Picker::Create());
  loc::DeliverLocation(At(kLat, kLon));
  Settle();
  ASSERT_EQ(Rows(*p), (std::vector<std::string>{"A", "B"}));
  // A row other than the first is chosen, so that a selection wrongly reset to 0 would show.
  p->DidSelectRow(*p->tableView, {0, 1});
  const double errLat = kLat + 0.01, emptyLat = kLat + 0.02;
  // The first centre gets an error together with a place, which must stay out of the list: the
  // error outweighs the places. The second centre has no entry and gets an empty answer. They lie
  // about 1.1 km apart, so each pan does ask.
  loc::SetGeocodeTable({{errLat, kLon, 50, {Place("never", errLat, kLon)}, loc::Error{loc::kErrorDomain, loc::kErrorNetwork}}});
  for (double lat : {errLat, emptyLat}) {
    Map(*p)->SetCenterCoordinate({lat, kLon}, false);
    Settle();
    EXPECT_EQ(Rows(*p), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Checked(*p), 1);
  }
  // One request for the fix and one for each pan, so the kept list is not due to a request never
  // made.
  EXPECT_EQ(loc::GeocodeRequests().size(), 3u);
}

TEST_F(LocationPicker, ChoosingARowMovesNothingAndSendTakesItsName) {
  // The third place lies 0.0003 degrees, about 33 m, north of the centre, so that its own
  // coordinate cannot be mistaken for the centre when it is sent.
  NearCentre({Place("One", kLat, kLon), Place("Two", kLat, kLon), Place("Three", kLat + 0.0003, kLon)});
  auto p = Push(Picker::Create());
  auto map = Map(*p);
  loc::DeliverLocation(At(kLat, kLon));
  Settle();
  ASSERT_EQ(p->tableView->NumberOfRows(0), 3);
  const int changes = map->regionChangeCount();
  const size_t asked = loc::GeocodeRequests().size();
  plat::ui::Rect row = p->tableView->RectForRow({0, 2});
  // The tap goes through the window, so hit testing and the table's selection take part too; the
  // null view asks for window coordinates.
  plat::ui::InjectTap(*window, p->tableView->ConvertPointToView({row.MidX(), row.MidY()}, nullptr));
  Settle();
  EXPECT_EQ(p->currentSelectedPoi, 2);
  EXPECT_EQ(Checked(*p), 2);
  EXPECT_EQ(map->regionChangeCount(), changes);
  EXPECT_EQ(loc::GeocodeRequests().size(), asked);

  p->navigationItem().rightBarButtonItem->action();
  ASSERT_EQ(chosen->calls.size(), 1u);
  const auto& call = chosen->calls[0];
  EXPECT_EQ(call.picker, p.get());
  EXPECT_EQ(call.location.latitude, kLat);  // the centre, not the third place
  EXPECT_EQ(call.location.longitude, kLon);
  EXPECT_EQ(call.name, "Three");
  EXPECT_EQ(nav->topViewController(), p);  // the delegate pops it
}

TEST_F(LocationPicker, TheSnapshotIsTheMapAtScreenPixelsWithThePinUpright) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", 375);
  plat::settings::Set("device.screen_height", 667);
  // The window from SetUp was made before the screen settings changed, so a new one is needed for
  // the map to get half of 667, that is 333.5 points.
  window = plat::ui::Window::Create();
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  auto p = Push(Picker::Create());
  ASSERT_EQ(p->mapView->frame().size, (plat::ui::Size{375, 333.5}));
  auto shot = Source(*p)->mapViewScreenShot();
  ASSERT_NE(shot, nullptr);
  // The size counts pixels and the scale is 1: 375 by 333.5 points at a screen scale of 2 become
  // 750 by 667.
  EXPECT_EQ(shot->scale(), 1);
  EXPECT_EQ(shot->size(), (plat::ui::Size{750, 667}));
  const auto& b = shot->bitmap();
  ASSERT_EQ(b.width, 750);
  ASSERT_EQ(b.height, 667);
  // Rows are stored one after another with four bytes a pixel. The limits are loose so that
  // smoothed edges and colour rounding still pass, while the alpha check rejects a transparent
  // pixel.
  auto red = [&](int x, int y) {
    const uint8_t* px = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
    return px[0] > 180 && px[1] < 110 && px[3] > 200;
  };
  // The pin is 64 pixels wide and high above the centre row 333.5: its head
  // (centre 22 pixels below its top) and its tail end just above the centre.
  EXPECT_TRUE(red(375, 333 - 64 + 22 - 12));  // head, above its white middle
  EXPECT_TRUE(red(375 - 16, 333 - 64 + 22));  // head, left of the middle
  EXPECT_TRUE(red(375 + 15, 333 - 64 + 22));  // head, right of the middle
  EXPECT_TRUE(red(375, 329));                 // tail, 4 pixels above the centre
  // This mirrors the tail check at row 329 about the centre row 333, so a pin drawn upside down
  // would fail here.
  EXPECT_FALSE(red(375, 337));                // nothing below the centre
  EXPECT_FALSE(red(375 - 30, 333 - 10));      // nor beside the tail
  EXPECT_FALSE(red(375, 333 - 66));           // nor above the head
}

TEST_F(LocationPicker, BeforeAnyAnswerTheNameIsTheCoordinateText) {
  auto p = Push(Picker::Create());
  loc::DeliverLocation(At(kLat, kLon));  // no table entry: empty answers
  Settle();
  // An empty first answer leaves the list unset rather than set to an empty one, and the name then
  // falls back to the coordinate.
  EXPECT_FALSE(p->pois.has_value());
  p->rightBarButtonItemPressed();
  ASSERT_EQ(chosen->calls.size(), 1u);
  // Longitude comes first, and both numbers have six decimals, so 39.9075 becomes 39.907500.
  EXPECT_EQ(chosen->calls[0].name,
            tlkit::Localized("Longitude") + ":116.397128 " + tlkit::Localized("Latitude") + ":39.907500");
  EXPECT_NE(chosen->calls[0].shot, nullptr);
  // Without a delegate nothing is sent.
  p->delegate.reset();
  p->rightBarButtonItemPressed();
  EXPECT_EQ(chosen->calls.size(), 1u);
}

TEST_F(LocationPicker, TheUserPositionCentresTheMapOnlyWhenItIsAPosition) {
  struct Case {
    const char* name;
    double lat, lon;
    bool centred;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only the pair (0, 0) counts as no position; a single zero, as on the Greenwich meridian, is a
  // real place. NaN and values outside 90 degrees of latitude or 180 of longitude are refused as
  // well.
  const Case cases[] = {
      {"longitude 0", 51.5, 0, true},  // on the meridian, still a place
      {"(0, 0)", 0, 0, false},
      {"NaN", nan, 10, false},
      {"latitude out of range", 91, 10, false},
      {"longitude out of range", 10, 181, false},
      {"London, west of Greenwich", 51.5074, -0.1278, true},
      {"Beijing", kLat, kLon, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new source, since userLocationUpdated and the period of following would
    // carry over from an earlier fix.
    auto source = MapSource::Create();
    auto map = source->mapViewObject;
    map->SetFrame(Rect(0, 0, 300, 200));
    const auto before = map->region();
    loc::DeliverLocation(At(c.lat, c.lon));
    EXPECT_EQ(source->userLocationUpdated, c.centred);
    if (c.centred) {
      // The longitude span is stretched to the shape of the map: 0.01 * 300 / 200 = 0.015 degrees.
      EXPECT_EQ(map->region(), (plat::ui::CoordinateRegion{{c.lat, c.lon}, {0.01, 0.01 * 300 / 200}}));
      EXPECT_EQ(map->lastRegionChangeAnimated(), false);
    } else {
      EXPECT_EQ(map->region(), before);
    }
  }
}

TEST_F(LocationPicker, TheMapFollowsTheUserForOneAndAHalfSeconds) {
  auto source = MapSource::Create();
  auto map = source->mapViewObject;
  // With a height of 0 the ratio of width to height has no finite value, so the span must stay
  // 0.01 both ways.
  map->SetFrame(Rect(0, 0, 100, 0));  // no height yet: the square span
  loc::DeliverLocation(At(10, 10));
  EXPECT_EQ(map->region(), (plat::ui::CoordinateRegion{{10, 10}, {0.01, 0.01}}));
  struct Step {
    int64_t advance;
    double lat;
    bool centred;
  };
  // The fixes come 1400 and 1600 ms after the first. The period is not renewed by the fix at 1400
  // ms, or the one at 1600 ms would still move the map.
  for (const Step& s : {Step{1400, 11, true}, Step{200, 12, false}}) {
    time.Advance(s.advance);
    loc::DeliverLocation(At(s.lat, 10));
    // Compares two truth values, so it fails both when the map should have moved and did not, and
    // when it moved after the period ended.
    EXPECT_EQ(map->centerCoordinate().latitude == s.lat, s.centred) << s.lat;
  }
}

TEST_F(LocationPicker, AuthorisationDecidesWhatStarts) {
  struct Case {
    const char* name;
    loc::Authorization status;
    int requests;
    bool updating;
    bool alert;
  };
  const Case cases[] = {
      {"not determined", loc::Authorization::kNotDetermined, 1, false, false},
      {"when in use", loc::Authorization::kAuthorizedWhenInUse, 0, true, false},
      {"always", loc::Authorization::kAuthorizedAlways, 0, true, false},
      {"denied", loc::Authorization::kDenied, 0, false, true},
      {"restricted", loc::Authorization::kRestricted, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the push, because the picker acts on the status while it loads and appears.
    loc::SetAuthorization(c.status);
    loc::ResetWhenInUseRequestsForTesting();
    auto p = Push(Picker::Create());
    ASSERT_NE(p->locationManager, nullptr);
    EXPECT_EQ(loc::WhenInUseRequests(), c.requests);
    EXPECT_EQ(p->locationManager->IsUpdatingLocation(), c.updating);
    // Accuracy and distance filter are set whatever the status, so they already hold if updates
    // begin later.
    EXPECT_EQ(p->locationManager->DesiredAccuracy(), 1000);
    EXPECT_EQ(p->locationManager->DistanceFilter(), 200);
    auto alerts = plat::ui::AlertView::VisibleAlerts();
    ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u);
    if (c.alert) {
      EXPECT_EQ(alerts[0]->title(), "");
      EXPECT_EQ(alerts[0]->message(), tlkit::Localized("Location_Service"));
      EXPECT_EQ(alerts[0]->ButtonTitleAtIndex(alerts[0]->cancelButtonIndex()), tlkit::Localized("OK"));
      ASSERT_NE(alerts[0]->panel, nullptr);
      ASSERT_NE(alerts[0]->panel->ButtonAtIndex(0), nullptr);
      // Presses the real button of the panel, so the click travels through the alert to the
      // picker, which then leaves the screen.
      alerts[0]->panel->ButtonAtIndex(0)->SendActionsForControlEvents(plat::ui::kTouchUpInside);
      time.Advance(1000);  // the animated pop and dismissal
      EXPECT_TRUE(testsupport::Eventually([&] { return nav->topViewController() != p; }));  // "OK" left the picker
      EXPECT_TRUE(testsupport::Eventually([] { return plat::ui::AlertView::VisibleAlerts().empty(); }));
      Settle();
    } else {
      // Brings the stack back to its root, so the next case starts without this picker.
      nav->PopViewController(false);
      Settle();
    }
  }
}

TEST_F(LocationPicker, AnsweredRequestStartsUpdatesWithTheDistanceFilter) {
  loc::SetAuthorization(loc::Authorization::kNotDetermined);
  auto p = Push(Picker::Create());
  auto map = Map(*p);
  ASSERT_FALSE(p->locationManager->IsUpdatingLocation());
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);  // the user's answer
  // The picker may hear of the new status through the queue, so the queue is run before updates
  // are expected.
  Settle();
  ASSERT_TRUE(p->locationManager->IsUpdatingLocation());
  loc::DeliverLocation(At(kLat, kLon));
  EXPECT_EQ(map->centerCoordinate().latitude, kLat);
  // The map source follows the user for 1.5 s by itself, whatever the picker's filter. After that
  // only fixes passed on by the picker's manager move the map.
  time.Advance(2000);  // past the map's own following
  // Both distances count from the last fix that was let through. 150 m is under the filter's 200 m
  // and is dropped; 250 m passes. Measured from the dropped fix it would be only 100 m and would
  // be lost too.
  for (double metres : {150.0, 250.0}) {
    loc::DeliverLocation(At(kLat + metres / kMetresPerDegree, kLon));
  }
  EXPECT_EQ(map->centerCoordinate().latitude, kLat + 250 / kMetresPerDegree);  // 150 m was filtered out
  EXPECT_EQ(p->locationManager->LastLocation()->latitude, kLat + 250 / kMetresPerDegree);
}

TEST_F(LocationPicker, DeniedAlertsAtEachAppearance) {
  loc::SetAuthorization(loc::Authorization::kDenied);
  auto p = Push(Picker::Create());
  ASSERT_EQ(plat::ui::AlertView::VisibleAlerts().size(), 1u);
  // Index -1 stands for no button, so the picker stays on the stack; button 0 would have popped
  // it.
  plat::ui::AlertView::VisibleAlerts()[0]->DismissWithClickedButtonIndex(-1, false);  // gone without a click
  Settle();
  nav->PushViewController(std::make_shared<plat::ui::ViewController>(), false);
  Settle();
  EXPECT_TRUE(plat::ui::AlertView::VisibleAlerts().empty());
  // Uncovering the picker makes it appear again without loading its view again, so the check of
  // the status has to run at each appearance.
  nav->PopViewController(false);
  Settle();
  EXPECT_EQ(plat::ui::AlertView::VisibleAlerts().size(), 1u);
}

TEST_F(LocationPicker, BackgroundStopsUpdatesAndForegroundRestartsThem) {
  for (const char* system : {"9.3", "7.0"}) {
    SCOPED_TRACE(system);
    plat::settings::Set("device.system_version", system);
    auto p = Push(Picker::Create());
    auto& center = plat::foundation::NotificationCenter::Default();
    ASSERT_TRUE(p->locationManager->IsUpdatingLocation());
    center.Post(plat::app::UIApplicationDidEnterBackgroundNotification);
    EXPECT_FALSE(p->locationManager->IsUpdatingLocation());
    center.Post(plat::app::UIApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(p->locationManager->IsUpdatingLocation());
    // Released, it stops and hears no more notifications.
    auto kept = p->locationManager;
    // The manager is held separately so that it can still be looked at once the picker is gone.
    nav->PopViewController(false);
    Settle();
    std::weak_ptr<Picker> weak = p;
    // The last owner goes here. That the picker dies at once shows that neither its notification
    // observers nor the manager keep it alive; its end must also stop the updates.
    p.reset();
    ASSERT_TRUE(weak.expired());
    EXPECT_FALSE(kept->IsUpdatingLocation());
    // Were the observer still registered, this post could start the kept manager again.
    center.Post(plat::app::UIApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(kept->IsUpdatingLocation());
  }
}

TEST_F(LocationPicker, FooterShowsMoreAndAsksTheSource) {
  auto source = std::make_shared<ListSource>();
  auto p = Push(Picker::initWithDataSource(source));
  ASSERT_TRUE(source->handler);
  source->Deliver(3, true, true);
  ASSERT_EQ(p->tableView->tableFooterView(), p->tableViewFooterView);
  EXPECT_EQ(p->tableViewFooterView->frame().size.height, 44);
  EXPECT_FALSE(p->moreLabel->hidden());
  EXPECT_EQ(p->moreLabel->text(), tlkit::Localized("More"));
  EXPECT_TRUE(p->busyIndicator->hidden());
  EXPECT_EQ(p->busyIndicator->style(), plat::ui::ActivityIndicatorStyle::kGray);

  // A tap on the footer.
  Settle();
  const Rect footer = p->tableViewFooterView->ConvertRectToView(p->tableViewFooterView->bounds(), nullptr);
  plat::ui::InjectTap(*window, {footer.MidX(), footer.MidY()});
  Settle();
  // The source does not answer the fetch, so the footer has to stay busy until the next Deliver.
  EXPECT_EQ(source->fetches, 1);
  EXPECT_TRUE(p->moreLabel->hidden());
  EXPECT_FALSE(p->busyIndicator->hidden());

  // More places, and no further page: the footer goes; the list grows.
  source->Deliver(2, false, false);
  EXPECT_EQ(p->tableView->tableFooterView(), nullptr);
  // Without clearing, the 2 new places are added to the 3 already there, and the checked row stays
  // the first.
  EXPECT_EQ(p->tableView->NumberOfRows(0), 5);
  EXPECT_EQ(Checked(*p), 0);
}

TEST_F(LocationPicker, ScrollingToTheEndAsksForMore) {
  auto source = std::make_shared<ListSource>();
  auto p = Push(Picker::initWithDataSource(source));
  source->Deliver(20, true, true);
  Settle();
  auto& table = *p->tableView;
  struct Case {
    const char* name;
    bool atEnd;
    bool deceleration;  // else the end of a scrolling animation
    int fetches;
    bool busy;
  };
  // Both ways of coming to rest near the end ask for more, but only a deceleration switches the
  // footer to busy.
  const Case cases[] = {
      {"deceleration far from the end", false, true, 0, false},
      {"animation far from the end", false, false, 0, false},
      {"deceleration at the end", true, true, 1, true},
      {"animation at the end", true, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source->fetches = 0;
    // Puts the footer back to its label, since the deceleration case leaves it busy.
    p->setBusyIndicator(false, false);
    const double end = table.contentSize().height - table.frame().size.height;
    // The list must be long enough to scroll; otherwise the offsets below could be negative and
    // every position would count as near the end.
    ASSERT_GT(end, 100);
    // The two offsets lie on either side of the limit of 30 points: 29 from the end is near
    // enough, 31 is not.
    table.SetContentOffset({0, c.atEnd ? end - 29 : end - 31});
    if (c.deceleration) {
      p->ScrollViewDidEndDecelerating(table);
    } else {
      p->ScrollViewDidEndScrollingAnimation(table);
    }
    EXPECT_EQ(source->fetches, c.fetches);
    EXPECT_EQ(p->moreLabel->hidden(), c.busy);
    EXPECT_EQ(p->busyIndicator->hidden(), !c.busy);
  }
  // Without a footer a deceleration asks nothing, an animation still asks.
  source->Deliver(1, false, false);
  ASSERT_EQ(table.tableFooterView(), nullptr);
  source->fetches = 0;
  // The end is worked out afresh, because one more row and the missing footer have changed the
  // height of the content.
  table.SetContentOffset({0, table.contentSize().height - table.frame().size.height});
  p->ScrollViewDidEndDecelerating(table);
  EXPECT_EQ(source->fetches, 0);
  p->ScrollViewDidEndScrollingAnimation(table);
  EXPECT_EQ(source->fetches, 1);
}

TEST_F(LocationPicker, AFixReachesOnlyAMapAndTheSourceRegion) {
  auto source = std::make_shared<ListSource>();
  auto p = Push(Picker::initWithDataSource(source));
  loc::DeliverLocation(At(kLat, kLon));
  ASSERT_EQ(source->regions.size(), 1u);
  // The picker passes the same 0.01 degrees both ways and leaves any fitting to the shape of the
  // map to its source; the plain view of this source is not a map.
  EXPECT_EQ(source->regions[0], (plat::ui::CoordinateRegion{{kLat, kLon}, {0.01, 0.01}}));
}

TEST_F(LocationPicker, PoppedPickersHearNoLateAnswers) {
  // A list source keeps its handler: the picker is not kept by it.
  auto source = std::make_shared<ListSource>();
  auto p = Push(Picker::initWithDataSource(source));
  std::weak_ptr<Picker> weak = p;
  nav->PopViewController(false);
  Settle();
  p.reset();
  // The source still holds the handler, so this passes only if the handler refers to the picker
  // weakly.
  EXPECT_TRUE(weak.expired());
  source->Deliver(2, true, true);  // nothing to call

  // The default source's answer comes after the picker and its map are gone.
  NearCentre({Place("Late", kLat, kLon)});
  auto q = Push(Picker::Create());
  std::weak_ptr<MapSource> map_source = Source(*q);
  loc::DeliverLocation(At(kLat, kLon));
  // The request is made but its answer still waits in the queue. Calling Settle before the picker
  // is released would deliver it too early and miss the case.
  ASSERT_EQ(loc::GeocodeRequests().size(), 1u);
  nav->PopViewController(false);
  q.reset();
  plat::dispatch::RunUntilIdle();
  // Once the queue is empty, the pending request must not have left the source alive either.
  EXPECT_TRUE(map_source.expired());
  Settle();
}

}  // namespace
