/*
 * Tests the marker readers on their own, then the whole component as a script creates, updates and
 * removes it. The fixture registers the manager, opens a bridge and has the script collect what it
 * is told in an array named got. A case usually creates a component with Make, acts through Eval,
 * a delegate call or an injected tap, and compares the pins or the result of Got. Script calls may
 * leave work on the queues, so native state is checked only after Settle, which Make and Got call
 * themselves.
 */
#include "app/orgmap/OrgMapViewManager.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/orgmap/OrgMapMarkers.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "platform/settings/build_tree.h"
#include "testing/mapview/bundle_images.h"
#include "testing/mapview/kit_bundle.h"
#include "platform/foundation/paths.h"
#include "platform/location/location.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"
#include "testing/support/test_support.h"

namespace orgmap_test {

using hejudao::InfoAnnotation;
using hejudao::OrgMapView;
using nlohmann::json;
namespace fw = _zenmo_framework;
namespace ui = plat::ui;
namespace script = plat::script;

TEST(OrgMapMarkers, ReadingToleratesWhatTheScriptSends) {
  struct Row {
    const char* marker;
    bool read;
    const char* oid;
    const char* tag;
    const char* name;
    float lat, lng;
  };
  // The accepted rows cover coordinates given as text, an integer oid, 42.0 shortened to "42", a
  // null tag_id read as empty and a number as a name. The refused ones cover a coordinate that is
  // missing, not numeric or a list, and values that are no object at all.
  const Row rows[] = {
      {R"({"org_name":"禾","adds":"路","point_x":121.5,"point_y":31.2,"oid":"7","tag_id":"1"})", true, "7", "1", "禾",
       31.2f, 121.5f},
      {R"({"point_x":"121.5","point_y":"31.2","oid":42,"tag_id":3})", true, "42", "3", "", 31.2f, 121.5f},
      {R"({"point_x":121.5,"point_y":31.2,"oid":42.0,"tag_id":null,"org_name":5})", true, "42", "", "5", 31.2f, 121.5f},
      {R"({"point_x":121.5,"oid":"1"})", false, "", "", "", 0, 0},
      {R"({"point_x":"east","point_y":31.2})", false, "", "", "", 0, 0},
      {R"({"point_x":[1],"point_y":31.2})", false, "", "", "", 0, 0},
      {R"(["point_x", 1])", false, "", "", "", 0, 0},
      {R"("marker")", false, "", "", "", 0, 0},
      {R"(null)", false, "", "", "", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.marker);
    std::string why;
    const auto m = hejudao::ReadMarker(json::parse(row.marker), &why);
    ASSERT_EQ(m.has_value(), row.read);
    if (!m) {
      // Only the presence of a reason is checked, not its wording.
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(m->oid, row.oid);
    EXPECT_EQ(m->tag_id, row.tag);
    EXPECT_EQ(m->org_name, row.name);
    // Exact comparison works because both sides are floats; against the double 31.2 it would fail,
    // as 31.2f is 31.200000762939453.
    EXPECT_EQ(m->lat, row.lat);
    EXPECT_EQ(m->lng, row.lng);
  }

  // A zero is readable but still refused, and the extra "gps" key makes no difference to the
  // result.
  const std::pair<const char*, bool> centres[] = {
      {R"({"lat":31.2,"lng":121.5})", true}, {R"({"lat":31.2,"lng":121.5,"gps":true})", true},
      {R"({"lat":"31.2","lng":"121.5"})", true}, {R"({"lat":0,"lng":121.5})", false},
      {R"({"lat":31.2})", false}, {R"({"lat":31.2,"lng":0})", false}, {R"([31.2,121.5])", false}};
  for (const auto& [text, read] : centres) {
    const auto ll = hejudao::ReadLatLng(json::parse(text));
    ASSERT_EQ(ll.has_value(), read) << text;
    if (ll) {
      EXPECT_EQ(*ll, std::make_pair(31.2f, 121.5f)) << text;
    }
  }
  // "10" makes sure that the whole tag is compared and not just its first character.
  const std::pair<const char*, const char*> tags[] = {
      {"1", "icon_map_gov"}, {"3", "icon_map_shool"}, {"2", "icon_map_activity"},
      {"4", "icon_map_activity"}, {"10", "icon_map_activity"}, {"", "icon_map_activity"}};
  for (const auto& [tag, image] : tags) EXPECT_EQ(hejudao::PinImageNameForTag(tag), image) << tag;
}

// The component in a script root view over a map view on the recording
// map control.
class OrgMap : public view_test::MapViewTest {
 protected:
  void SetUp() override {
    // Each case writes the bundle's images of its own (the kit's or stand-ins
    // of known pixels): a sandbox of its own keeps another case's from being
    // read instead.
    testsupport::UseFreshSandbox();
    MapViewTest::SetUp();
    const std::string bundle = plat::foundation::BundleResourceDir();
    for (const char* f : {"icon_map_gov.png", "icon_map_shool.png", "icon_map_activity.png", "texture_arrow.png"}) {
      std::ifstream in(plat::build_tree::SourcePath("app/resources/") + f, std::ios::binary);
      std::ofstream(bundle + "/" + f, std::ios::binary) << in.rdbuf();
    }
    // Virtual, so a derived fixture can install other images. It is called before any component is
    // made.
    InstallKitImages();
    script::RegisterViewManagerClass("OrgMap", [] { return std::make_shared<hejudao::OrgMapViewManager>(); });
    root_ = ui::View::Make(ui::Rect(0, 0, 375, 667));
    window->AddSubview(root_);
    bridge_ = script::Bridge::Create();
    bridge_->SetRootView(root_);
    // Each entry is a pair of the event's name and its payload. The onChange handlers in the cases
    // push into the same array, so it also shows the order of the two kinds.
    ASSERT_TRUE(bridge_->Evaluate(
        "var got = []; Native.addListener('ZenmoLocation', function (e) { got.push(['ZenmoLocation', e]); });"));
  }
  void TearDown() override {
    // The bridge is shut down before the base fixture takes its own parts down.
    bridge_->Invalidate();
    MapViewTest::TearDown();
  }
  // Stand-in pins and bubble halves of known pixels.
  virtual void InstallKitImages() {
    ASSERT_TRUE(mapview_testing::WritePinImages());
    ASSERT_TRUE(mapview_testing::WritePaopaoImages());
  }
  void Eval(const std::string& source) { ASSERT_TRUE(bridge_->Evaluate(source)) << source; }
  // Waits until the script queue has worked through what is already on it, then runs the tasks
  // that this left for the main queue.
  void Settle() {
    bridge_->scriptQueue()->Sync([] {});
    plat::dispatch::RunUntilIdle();
  }
  json Got() {
    Settle();
    // The native work that Settle runs may send events back to the script, so the script queue is
    // drained again before got is read.
    bridge_->scriptQueue()->Sync([] {});
    json out;
    bridge_->Evaluate("got", "t", &out);
    return out;
  }
  // A component made with the props (script literal); its view.
  std::shared_ptr<OrgMapView> Make(const std::string& props) {
    json tag;
    // The script variable tag stays global, so later Eval calls can update or remove this
    // component by it. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(bridge_->Evaluate("var tag = Native.views.create('OrgMap', " + props + "); tag", "t", &tag));
    tag_ = tag.get<int64_t>();
    Settle();
    // Null when no view has the tag or the view is of another type, so callers assert the result
    // before using it.
    return std::dynamic_pointer_cast<OrgMapView>(script::ViewForTag(*bridge_, tag_));
  }
  std::vector<std::shared_ptr<InfoAnnotation>> Pins(const OrgMapView& v) {
    std::vector<std::shared_ptr<InfoAnnotation>> out;
    // An annotation that is not an InfoAnnotation gives a null entry instead of being left out, so
    // the positions match the map's own list.
    for (const auto& a : v.zmapView->annotations()) out.push_back(std::dynamic_pointer_cast<InfoAnnotation>(a));
    return out;
  }
  // A tap on the annotation's view through the window: the view is
  // selected; its callout bubble (null when none).
  std::shared_ptr<fw::ZMKActionPaopaoView> TapPin(OrgMapView& v, const std::shared_ptr<fw::ZMKAnnotation>& a) {
    auto pin = v.zmapView->viewForAnnotation(a);
    EXPECT_NE(pin, nullptr);
    if (!pin) return nullptr;
    // Passing no view converts to the window's coordinates, which are the ones InjectTap takes.
    const ui::Rect f = pin->ConvertRectToView(pin->bounds(), nullptr);
    ui::InjectTap(*window, ui::Point{f.x() + f.width() / 2, f.y() + f.height() / 3});
    // A single tap stays pending for kSingleTapDelayMs, so the clock moves 50 ms past that delay
    // before the wait for it to be handled.
    time.Advance(fw::TapDetectingView::kSingleTapDelayMs + 50);
    EXPECT_TRUE(plat::dispatch::RunUntil([&] { return !v.zmapView->tapDetectView()->singleTapPending(); }, 10000));
    plat::dispatch::RunUntilIdle();
    EXPECT_TRUE(pin->isSelected());
    return pin->paopaoView();
  }
  // The dumped JSON is also a valid script literal, so it can be pasted straight into the source
  // given to Make or Eval.
  static std::string Marker(const std::string& oid, const std::string& tag, double lat = 31.2, double lng = 121.5) {
    return json({{"org_name", "org " + oid}, {"adds", "addr " + oid}, {"point_x", lng}, {"point_y", lat},
                 {"oid", oid}, {"tag_id", tag}})
        .dump();
  }

  ui::ViewPtr root_;
  std::shared_ptr<script::Bridge> bridge_;
  int64_t tag_ = 0;
};

TEST_F(OrgMap, LatlngCentresAtLevel14AndReportsTheFloats) {
  struct Row {
    const char* latlng;
    bool centred;
  };
  // Each row makes a component of its own, and all of them report to the one listener, so got is
  // emptied before each.
  const Row rows[] = {
      {R"({lat: 31.2, lng: 121.5})", true},
      {R"({lat: 31.2, lng: 121.5, gps: true})", true},
      {R"({lat: 0, lng: 121.5})", false},
      {R"({lat: 31.2})", false},
      {R"({})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.latlng);
    Eval("got = [];");
    auto v = Make(std::string("{latlng: ") + row.latlng + "}");
    ASSERT_TRUE(v && v->zmapView);
    auto status = v->zmapView->getMapStatus();
    if (row.centred) {
      EXPECT_EQ(status->fLevel, 14);
      EXPECT_NEAR(status->targetGeoPt.latitude, 31.2, 1e-4);
      EXPECT_NEAR(status->targetGeoPt.longitude, 121.5, 1e-4);
      // The latitude has been through a float on its way, hence the digits after 31.2; 121.5 is
      // exact in a float and comes back unchanged.
      EXPECT_EQ(Got(), json::parse(R"([["ZenmoLocation", {"type": "location", "lat": 31.200000762939453, "lng": 121.5}]])"));
    } else {
      // A refused value sends no event either, since setLatlng, which both centres and reports, is
      // not called.
      EXPECT_NE(status->fLevel, 14);
      EXPECT_EQ(Got(), json::array());
    }
  }
}

TEST_F(OrgMap, MarkersReplaceKeepOrClearThePins) {
  auto v = Make("{marker: [" + Marker("1", "1") + ", " + Marker("3", "3") + "]}");
  ASSERT_TRUE(v);
  struct Row {
    std::string marker;  // script literal
    std::vector<std::string> oids;
  };
  // The rows act on the same component one after another: null has to leave the pin "2" from the
  // row before, the mixed array replaces it with its two readable markers, and the empty array
  // clears them.
  const Row rows[] = {
      {"[" + Marker("2", "2") + "]", {"2"}},
      {"null", {"2"}},
      {"[" + Marker("4", "4") + ", 7, {point_x: 1}, " + Marker("10", "10") + "]", {"4", "10"}},
      {"[]", {}},
  };
  ASSERT_EQ(Pins(*v).size(), 2u);
  for (const auto& row : rows) {
    Eval("Native.views.update(tag, {marker: " + row.marker + "})");
    Settle();
    std::vector<std::string> oids;
    for (const auto& p : Pins(*v)) {
      ASSERT_TRUE(p);
      oids.push_back(p->info.value("oid", ""));
    }
    EXPECT_EQ(oids, row.oids) << row.marker;
  }
  int skipped = 0;
  // rfind with position 0 tests for a prefix, and each match adds 1. The two skipped markers are
  // the 7 and the one with only point_x.
  for (const auto& l : lines) skipped += l.rfind("OrgMapView: skipped", 0) == 0;
  EXPECT_EQ(skipped, 2);
}

TEST_F(OrgMap, PinsArePurpleStillAndDrawnByTag) {
  // The last marker gives oid and tag_id as numbers and has no name, so it must come out as "5"
  // with the icon of tag 1 and an empty title.
  auto v = Make("{marker: [" + Marker("1", "1") + "," + Marker("3", "3") + "," + Marker("2", "2") + "," +
                Marker("4", "4") + "," + Marker("10", "10") + "," +
                json({{"point_x", 121.5}, {"point_y", 31.2}, {"oid", 5}, {"tag_id", 1}}).dump() + "]}");
  ASSERT_TRUE(v);
  // One name per marker in the order above; the tags 2, 4 and 10 share the default icon.
  const std::vector<std::string> images = {"icon_map_gov", "icon_map_shool", "icon_map_activity",
                                           "icon_map_activity", "icon_map_activity", "icon_map_gov"};
  const auto pins = Pins(*v);
  ASSERT_EQ(pins.size(), images.size());
  for (size_t i = 0; i < pins.size(); ++i) {
    auto view = std::dynamic_pointer_cast<fw::ZMKPinAnnotationView>(v->zmapView->viewForAnnotation(pins[i]));
    ASSERT_TRUE(view) << i;
    EXPECT_EQ(view->pinColor(), fw::ZMKPinAnnotationColorPurple);
    EXPECT_FALSE(view->animatesDrop());
    EXPECT_FALSE(view->isDraggable());
    EXPECT_EQ(view->image(), ui::Image::Named(images[i])) << i;
    EXPECT_EQ(view->reuseIdentifier(), pins[i]->info.value("oid", ""));
    // The first five markers were built by Marker, which names them "org " and the oid.
    EXPECT_EQ(pins[i]->title(), i < 5 ? "org " + pins[i]->info.value("oid", "") : "");
  }

  // A plain annotation: "MYLOCATION"; a reused view comes back unchanged.
  auto plain = std::make_shared<fw::ZMKPointAnnotation>(fw::CLLocationCoordinate2D{31.2, 121.5});
  auto mine = v->mapViewViewForAnnotation(v->zmapView.get(), plain);
  EXPECT_EQ(mine->reuseIdentifier(), "MYLOCATION");
  EXPECT_EQ(mine->image(), ui::Image::Named("icon_map_activity"));
  // Cleared pins keep their views for reuse: asked again for oid "1", the
  // map answers the old view, image and all.
  auto old_view = v->zmapView->viewForAnnotation(pins[0]);
  Eval("Native.views.update(tag, {marker: []})");
  Settle();
  auto same_oid = std::make_shared<InfoAnnotation>(fw::CLLocationCoordinate2D{30, 120});
  // Tag 3 would give a newly made view icon_map_shool, so finding icon_map_gov below shows that
  // the old view was handed back untouched.
  same_oid->info = {{"oid", "1"}, {"tag_id", "3"}};
  auto reused = v->mapViewViewForAnnotation(v->zmapView.get(), same_oid);
  EXPECT_EQ(reused, old_view);
  EXPECT_EQ(reused->image(), ui::Image::Named("icon_map_gov")) << "unchanged";
}

TEST_F(OrgMap, BubbleTapsGoToTheScriptUntilTheViewDisappears) {
  auto v = Make("{marker: [" + Marker("8", "1") + "], onChange: function (e) { got.push(['onChange', e]); }}");
  ASSERT_TRUE(v);
  auto pin = v->zmapView->viewForAnnotation(Pins(*v).at(0));
  // A pin view whose annotation is no InfoAnnotation: its tap is logged but raises no event, which
  // is why two taps make two log lines and one event.
  auto plain = fw::ZMKPinAnnotationView::initWithAnnotation(
      std::make_shared<fw::ZMKPointAnnotation>(fw::CLLocationCoordinate2D{1, 1}), std::string("x"));
  auto tap = [&](const fw::ZMKMapViewDelegate::AnnotationViewPtr& view) {
    // As the map view calls its delegate for a bubble tap.
    if (auto d = v->zmapView->delegate()) d->mapViewAnnotationViewForBubble(v->zmapView.get(), view);
  };
  tap(pin);
  tap(plain);
  // The view sends only type and oid; target is added on the way to the script and holds the
  // component's tag.
  const json first = json::array({json::array({"onChange", {{"target", tag_}, {"type", "toOrgDetails"}, {"oid", "8"}}})});
  EXPECT_EQ(Got(), first);
  EXPECT_EQ(Lines("paopaoclick"), 2);

  Eval("Native.modules.OrgMap.viewWillDisappear()");
  Settle();
  EXPECT_EQ(v->zmapView->delegate(), nullptr);
  // The delegate is null by now, so the helper calls nothing and got must stay as it was.
  tap(pin);
  EXPECT_EQ(Got(), first) << "detached: nothing";

  Eval("Native.modules.OrgMap.viewWillAppear()");
  Settle();
  // The view has two bases; the cast gives the address of its delegate part, which is what the map
  // holds.
  EXPECT_EQ(v->zmapView->delegate().get(), static_cast<fw::ZMKMapViewDelegate*>(v.get()));
  EXPECT_TRUE(v->isCenter);
  tap(pin);
  // One event from before the view disappeared and one from now; the tap in between left nothing.
  EXPECT_EQ(Got().size(), 2u);
}

TEST_F(OrgMap, InjectedTapsOnAPinAndItsCalloutReachTheScript) {
  // The marker lies on the very point that latlng centres on, which brings its pin to the middle
  // of the map, where a tap can reach it. Unlike the case before, these taps travel through the
  // window instead of calling the delegate directly.
  auto v = Make("{latlng: {lat: 31.2, lng: 121.5}, marker: [" + Marker("8", "1") +
                "], onChange: function (e) { got.push(['onChange', e]); }}");
  ASSERT_TRUE(v);
  Eval("Native.modules.OrgMap.viewWillAppear()");
  Settle();
  auto plain = std::make_shared<fw::ZMKPointAnnotation>(fw::CLLocationCoordinate2D{31.2, 121.5});
  plain->setTitle(std::string("here"));
  struct Row {
    std::shared_ptr<fw::ZMKAnnotation> annotation;
    bool tells_script;
  };
  const Row rows[] = {{v->zmapView->annotations().at(0), true}, {plain, false}};
  for (const auto& row : rows) {
    Eval("got = [];");
    lines.clear();
    // The second row swaps the organisation's pin for the plain annotation at the same place, so
    // the tap cannot land on the wrong one.
    if (row.annotation == plain) {
      v->zmapView->removeAnnotations(v->zmapView->annotations());
      v->zmapView->addAnnotation(plain);
    }
    std::shared_ptr<fw::ZMKActionPaopaoView> bubble;
    // Wrapped so that a fatal failure inside the helper ends this case too; on its own it would
    // only leave the helper.
    ASSERT_NO_FATAL_FAILURE(bubble = TapPin(*v, row.annotation));
    ASSERT_NE(bubble, nullptr);
    const ui::Rect b = bubble->ConvertRectToView(bubble->bounds(), nullptr);
    ui::InjectTap(*window, ui::Point{b.x() + b.width() / 2, b.y() + 20});
    plat::dispatch::RunUntilIdle();
    // Both rows log the tap exactly once; only the organisation's pin also tells the script.
    EXPECT_EQ(Lines("paopaoclick"), 1);
    const json expected = row.tells_script
                              ? json::array({json::array({"onChange", {{"target", tag_}, {"type", "toOrgDetails"}, {"oid", "8"}}})})
                              : json::array();
    EXPECT_EQ(Got(), expected);
  }
}

// The organisation map with the kit's own resource bundle as the build
// makes it, as the application ships it.
class OrgMapKitBundle : public OrgMap {
 protected:
  void InstallKitImages() override {
    std::string error;
    ASSERT_TRUE(mapview_testing::InstallKitBundle(&error)) << error;
  }
};

// A tap on the title of an organisation's callout opens its details: the
// bubble made of the bundle's halves is as high as they are and takes the
// tap on its title line.
TEST_F(OrgMapKitBundle, ATapOnTheCalloutTitleOpensTheOrganisationsDetails) {
  // The second marker, a hundredth of a degree away each way, is a neighbour only; the tapped pin
  // is the first in the list, oid 8.
  auto v = Make("{latlng: {lat: 31.2, lng: 121.5}, marker: [" + Marker("8", "1") + "," +
                Marker("9", "3", 31.21, 121.51) + "], onChange: function (e) { got.push(['onChange', e]); }}");
  ASSERT_TRUE(v);
  Eval("Native.modules.OrgMap.viewWillAppear()");
  Settle();
  std::shared_ptr<fw::ZMKActionPaopaoView> bubble;
  ASSERT_NO_FATAL_FAILURE(bubble = TapPin(*v, Pins(*v).at(0)));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->frame().height(), 49);
  const auto& title = bubble->paopaoButton()->label();
  EXPECT_EQ(title->text(), "org 8");
  // The title's middle in the window: on the bubble, above its pointer.
  const ui::Rect t = title->ConvertRectToView(title->bounds(), nullptr);
  const ui::Rect b = bubble->ConvertRectToView(bubble->bounds(), nullptr);
  ASSERT_GT(t.height(), 0);
  EXPECT_GT(t.y(), b.y());
  // The title has to end within the upper 41 of the bubble's 49 points.
  EXPECT_LT(t.y() + t.height(), b.y() + 41);
  // Emptied after the pin was tapped, so what is counted below comes from the tap on the title
  // alone.
  Eval("got = [];");
  lines.clear();
  // The point comes from the title's measured place, so the test follows the layout instead of
  // relying on a fixed offset.
  ui::InjectTap(*window, ui::Point{t.x() + t.width() / 2, t.y() + t.height() / 2});
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Lines("paopaoclick"), 1);
  EXPECT_EQ(Got(), json::array({json::array({"onChange", {{"target", tag_}, {"type", "toOrgDetails"}, {"oid", "8"}}})}));
}

// Fixes come through the platform's location stand-in and the view's own
// service (which shifts them into the kit's coordinates).
class OrgMapFixes : public OrgMap {
 protected:
  static void Deliver(double lat, double lng) {
    plat::location::Location l;
    l.latitude = lat;
    l.longitude = lng;
    l.horizontal_accuracy = 20;
    plat::location::DeliverLocation(l);
  }
  // The service's last fix, as the view is told of it.
  static fw::CLLocationCoordinate2D Reported(const OrgMapView& v) {
    const auto fix = v.locService->userLocation()->location();
    // With no fix the answer is 0, 0, a value a case can tell from a delivered position.
    return fix ? fw::CLLocationCoordinate2D{fix->latitude, fix->longitude} : fw::CLLocationCoordinate2D{0, 0};
  }
  static json LocationEvent(fw::CLLocationCoordinate2D c) {
    return json::array({"ZenmoLocation", {{"type", "location"}, {"lat", c.latitude}, {"lng", c.longitude}}});
  }
  static void ExpectAt(fw::CLLocationCoordinate2D got, fw::CLLocationCoordinate2D want, const char* what) {
    // The tolerance of 1e-5 degrees is about a metre of latitude.
    EXPECT_NEAR(got.latitude, want.latitude, 1e-5) << what;
    EXPECT_NEAR(got.longitude, want.longitude, 1e-5) << what;
  }
};

TEST_F(OrgMapFixes, FirstFixReportsAndCentresLaterOnesMoveTheMarkOnly) {
  // Centred elsewhere at level 14 first, so a centring and a level change
  // would both show.
  auto v = Make("{latlng: {lat: 30.5, lng: 120.5}}");
  ASSERT_TRUE(v && v->zmapView && v->locService);
  EXPECT_TRUE(v->locService->isLocationing());
  EXPECT_EQ(v->locService->delegate().get(), static_cast<fw::ZMKLocationServiceDelegate*>(v.get()));
  EXPECT_TRUE(v->zmapView->showsUserLocation());
  EXPECT_TRUE(v->isCenter);
  Eval("got = [];");

  // A record without a fix only feeds the map: nothing told, still to centre.
  v->didUpdateZMKUserLocation(std::make_shared<fw::ZMKUserLocation>());
  EXPECT_EQ(Got(), json::array());
  EXPECT_TRUE(v->isCenter);

  Deliver(31.2, 121.5);
  const auto first = Reported(*v);
  ASSERT_NE(first.latitude, 0);
  EXPECT_EQ(Got(), json::array({LocationEvent(first)}));
  EXPECT_FALSE(v->isCenter);
  ExpectAt(v->zmapView->centerCoordinate(), first, "centred on the first fix");
  EXPECT_EQ(v->zmapView->getMapStatus()->fLevel, 14) << "level kept";
  ExpectAt(v->zmapView->userLocation()->coordinate(), first, "mark on the first fix");

  Deliver(31.25, 121.55);
  const auto second = Reported(*v);
  EXPECT_EQ(Got().size(), 1u) << "later fixes tell nothing";
  ExpectAt(v->zmapView->centerCoordinate(), first, "centre stays");
  ExpectAt(v->zmapView->userLocation()->coordinate(), second, "mark moved");
}

TEST_F(OrgMapFixes, DisappearDetachesAndAppearCentresOnTheNextFix) {
  auto v = Make("{marker: [" + Marker("8", "1") + "], onChange: function (e) { got.push(['onChange', e]); }}");
  ASSERT_TRUE(v && v->zmapView && v->locService);
  Deliver(31.2, 121.5);
  const auto first = Reported(*v);
  Eval("got = [];");
  auto pin = v->zmapView->viewForAnnotation(Pins(*v).at(0));
  ASSERT_TRUE(pin);

  Eval("Native.modules.OrgMap.viewWillDisappear()");
  Settle();
  EXPECT_EQ(v->zmapView->delegate(), nullptr);
  EXPECT_EQ(v->locService->delegate(), nullptr);
  EXPECT_FALSE(v->zmapView->showsUserLocation());
  EXPECT_TRUE(v->locService->isLocationing()) << "the service keeps running";
  EXPECT_TRUE(v->locService->locationManager()->IsUpdatingLocation());
  Deliver(31.3, 121.6);
  EXPECT_NE(Reported(*v).latitude, first.latitude) << "the service still hears fixes";
  ExpectAt(v->zmapView->userLocation()->coordinate(), first, "the view does not");
  if (auto d = v->zmapView->delegate()) d->mapViewAnnotationViewForBubble(v->zmapView.get(), pin);
  EXPECT_EQ(Got(), json::array()) << "no fix or tap reaches the script";

  Eval("Native.modules.OrgMap.viewWillAppear()");
  Settle();
  EXPECT_EQ(v->locService->delegate().get(), static_cast<fw::ZMKLocationServiceDelegate*>(v.get()));
  EXPECT_TRUE(v->zmapView->showsUserLocation());
  EXPECT_TRUE(v->isCenter);
  Deliver(31.35, 121.65);
  const auto next = Reported(*v);
  EXPECT_EQ(Got(), json::array({LocationEvent(next)}));
  ExpectAt(v->zmapView->centerCoordinate(), next, "centred again");
  Deliver(31.4, 121.7);
  EXPECT_EQ(Got().size(), 1u);
}

TEST_F(OrgMapFixes, RemovalDetachesReleasesAndThenTellsNothing) {
  auto v = Make("{}");
  ASSERT_TRUE(v && v->locService);
  std::weak_ptr<OrgMapView> probe = v;
  // The test keeps the map alive by itself, so that its delegate can still be examined after the
  // view is gone.
  auto map = v->zmapView;
  std::weak_ptr<fw::ZMKLocationService> service = v->locService;
  // The local pointer has to go first, or it would keep the view alive and the probe could never
  // expire.
  v.reset();
  Eval("got = []; Native.views.remove(tag)");
  Settle();
  EXPECT_TRUE(probe.expired()) << "the manager holds its view weakly";
  EXPECT_TRUE(service.expired()) << "the service goes with its view";
  EXPECT_EQ(plat::location::LiveManagers(), 0);
  EXPECT_EQ(map->delegate(), nullptr);
  Deliver(31.2, 121.5);
  EXPECT_EQ(Got(), json::array());
  auto m = std::dynamic_pointer_cast<hejudao::OrgMapViewManager>(bridge_->module("OrgMap"));
  ASSERT_TRUE(m);
  // The manager's weak pointer no longer locks, so the call returns without touching the map.
  m->viewWillAppear();  // nothing left to reach
  EXPECT_EQ(map->delegate(), nullptr);
}

TEST_F(OrgMap, OverlayViewsTakeTheirStyles) {
  auto v = Make("{}");
  ASSERT_TRUE(v);
  using C = ui::Color;
  // The polyline, the polygon and the arc use all three points; the circle and the ground overlay
  // take only the first.
  const fw::CLLocationCoordinate2D line[] = {{31.2, 121.5}, {31.3, 121.6}, {31.25, 121.7}};
  // Asks the delegate directly, so no overlay has to be added to the map.
  auto ask = [&](const std::shared_ptr<fw::ZMKOverlay>& o) { return v->mapViewViewForOverlay(v->zmapView.get(), o); };

  auto circle = std::dynamic_pointer_cast<fw::ZMKCircleView>(ask(fw::ZMKCircle::circleWithCenterCoordinate(line[0], 100)));
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->fillColor(), C::RGBA(1, 0, 0, 0.5));
  EXPECT_EQ(circle->strokeColor(), C::RGBA(0, 0, 1, 0.5));
  EXPECT_EQ(circle->lineWidth(), 5);

  auto poly = std::dynamic_pointer_cast<fw::ZMKPolylineView>(ask(fw::ZMKPolyline::polylineWithCoordinates(line, 3)));
  ASSERT_TRUE(poly);
  // The polyline's branch sets no fill, so none may be reported.
  EXPECT_EQ(poly->fillColor(), std::nullopt);
  EXPECT_EQ(poly->strokeColor(), C::Blue());
  EXPECT_EQ(poly->lineWidth(), 20);

  auto gon = std::dynamic_pointer_cast<fw::ZMKPolygonView>(ask(fw::ZMKPolygon::polygonWithCoordinates(line, 3)));
  ASSERT_TRUE(gon);
  EXPECT_EQ(gon->fillColor(), C::RGBA(0, 1, 1, 0.2));
  EXPECT_EQ(gon->strokeColor(), C::RGBA(0, 0, 0.5, 1));
  EXPECT_EQ(gon->lineWidth(), 2);
  EXPECT_FALSE(gon->lineDash());

  auto arc = std::dynamic_pointer_cast<fw::ZMKArclineView>(ask(fw::ZMKArcline::arclineWithCoordinates(line)));
  ASSERT_TRUE(arc);
  EXPECT_EQ(arc->strokeColor(), C::Blue());
  EXPECT_EQ(arc->lineWidth(), 6);
  EXPECT_TRUE(arc->lineDash());

  auto ground = ask(fw::ZMKGroundOverlay::groundOverlayWithPosition(line[0], 14, {0.5, 0.5},
                                                                    ui::Image::Named("icon_map_gov")));
  // Only the type is checked, as the delegate gives a ground overlay's view no style.
  EXPECT_TRUE(std::dynamic_pointer_cast<fw::ZMKGroundOverlayView>(ground));
}

}  // namespace orgmap_test
