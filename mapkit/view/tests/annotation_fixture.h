// Map views with annotations: the pin and bubble pictures in the test
// bundle, a delegate that also records the annotation calls, and a recorder
// of the kit's annotation notifications.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMKAnnotationView.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/ZMKPointAnnotation.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "testing/mapview/bundle_images.h"

namespace view_test {

// A titled marker; title and subtitle none unless given.
inline std::shared_ptr<ZMKPointAnnotation> Marker(double lat, double lon, std::optional<std::string> title = "T",
                                                  std::optional<std::string> subtitle = std::nullopt) {
  auto a = std::make_shared<ZMKPointAnnotation>(CLLocationCoordinate2D{lat, lon});
  a->setTitle(std::move(title));
  a->setSubtitle(std::move(subtitle));
  return a;
}

// An annotation that answers only its coordinate.
class BareAnnotation : public ZMKAnnotation {
 public:
  explicit BareAnnotation(CLLocationCoordinate2D c) : c_(c) {}
  CLLocationCoordinate2D coordinate() const override { return c_; }

 private:
  CLLocationCoordinate2D c_;
};

class AnnotationDelegate : public RecordingMapDelegate {
 public:
  using RecordingMapDelegate::RecordingMapDelegate;
  // Gives the view for an annotation; none answers nil.
  std::function<AnnotationViewPtr(const std::shared_ptr<ZMKAnnotation>&)> viewFor;
  // Named views for the log ("v?" for one without a name).
  std::map<const ZMKAnnotationView*, std::string> names;
  std::vector<std::pair<unsigned, unsigned>> drags;
  std::vector<AnnotationViewPtr> bubbles, selected, deselected;
  std::vector<std::vector<AnnotationViewPtr>> addedBatches;

  std::string Name(const AnnotationViewPtr& v) const {
    auto it = names.find(v.get());
    return it == names.end() ? "v?" : it->second;
  }
  bool respondsToMapViewViewForAnnotation() const override { return Answers("viewFor"); }
  AnnotationViewPtr mapViewViewForAnnotation(View*, const std::shared_ptr<ZMKAnnotation>& a) override {
    return viewFor ? viewFor(a) : nullptr;
  }
  bool respondsToMapViewDidAddAnnotationViews() const override { return Answers("added"); }
  void mapViewDidAddAnnotationViews(View*, const std::vector<AnnotationViewPtr>& views) override {
    addedBatches.push_back(views);
    Say("added " + std::to_string(views.size()));
  }
  bool respondsToMapViewDidSelectAnnotationView() const override { return Answers("select"); }
  void mapViewDidSelectAnnotationView(View*, const AnnotationViewPtr& v) override {
    selected.push_back(v);
    Say("select " + Name(v));
  }
  bool respondsToMapViewDidDeselectAnnotationView() const override { return Answers("deselect"); }
  void mapViewDidDeselectAnnotationView(View*, const AnnotationViewPtr& v) override {
    deselected.push_back(v);
    Say("deselect " + Name(v));
  }
  bool respondsToMapViewAnnotationViewDidChangeDragState() const override { return Answers("drag"); }
  void mapView(View*, const AnnotationViewPtr&, unsigned now, unsigned old) override {
    drags.emplace_back(now, old);
    Say("drag " + std::to_string(now) + " " + std::to_string(old));
  }
  bool respondsToMapViewAnnotationViewForBubble() const override { return Answers("bubble"); }
  void mapViewAnnotationViewForBubble(View*, const AnnotationViewPtr& v) override {
    bubbles.push_back(v);
    Say("bubble " + Name(v));
  }
};

// Counts the kit's annotation notifications by name.
class KitNotes {
 public:
  KitNotes() {
    auto& kit = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
    for (const char* name : {kZMKNotificationSelectAnnotationView, kZMKNotificationClearPaopao,
                             kZMKNotificationUptateAnnotationCoordinate, kZMKNotificationUptateAnnotationCenterOffset}) {
      tokens_.push_back(kit.AddObserver(name, nullptr, [this](const plat::foundation::Notification& n) {
        seen.push_back(n.name);
        infos.push_back(n.user_info);
      }));
    }
  }
  ~KitNotes() {
    auto& kit = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
    for (uint64_t t : tokens_) kit.RemoveObserver(t);
  }
  int Count(const std::string& name) const {
    int n = 0;
    for (const std::string& s : seen) n += s == name ? 1 : 0;
    return n;
  }
  void Clear() {
    seen.clear();
    infos.clear();
  }
  std::vector<std::string> seen;
  std::vector<nlohmann::json> infos;

 private:
  std::vector<uint64_t> tokens_;
};

inline uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

class AnnotationTest : public MapViewTest {
 protected:
  void SetUp() override {
    MapViewTest::SetUp();
    std::string error;
    ASSERT_TRUE(mapview_testing::WritePinImages(&error)) << error;
    ASSERT_TRUE(mapview_testing::WritePaopaoImages(&error)) << error;
    adel = std::make_shared<AnnotationDelegate>(&calls);
    del = adel;
  }
  // A view as in Shown, with the annotation delegate.
  std::shared_ptr<ZMKMapView> ShownMap() {
    auto v = Shown();
    v->setDelegate(adel);
    return v;
  }
  // The annotation view's point over its coordinate: the frame's centre less
  // the centre offset.
  static plat::ui::Point Anchor(const ZMKAnnotationView& v) {
    const plat::ui::Rect f = v.frame();
    return {f.x() + f.width() / 2 - v.centerOffset().x, f.y() + f.height() / 2 - v.centerOffset().y};
  }
  std::shared_ptr<AnnotationDelegate> adel;
};

// One shown map view and markers at its points.
class AnnotationMapTest : public AnnotationTest {
 protected:
  void SetUp() override {
    AnnotationTest::SetUp();
    map = Shown();
  }
  // A marker at a point of the map view.
  std::shared_ptr<ZMKPointAnnotation> At(double x, double y, std::optional<std::string> title = "T",
                                         std::optional<std::string> subtitle = std::nullopt) {
    const CLLocationCoordinate2D c = map->convertPoint(plat::ui::Point{x, y}, nullptr);
    return Marker(c.latitude, c.longitude, std::move(title), std::move(subtitle));
  }
  // Calls of the delegate whose text starts with one of the prefixes.
  std::vector<std::string> Calls(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& c : TakeCalls())
      for (const char* p : prefixes)
        if (c.rfind(p, 0) == 0) out.push_back(c);
    return out;
  }
  // The view's anchor is on its annotation's point (placing truncates).
  void ExpectOnCoordinate(const ZMKAnnotationView& v) {
    const plat::ui::Point p = map->convertCoordinate(v.annotation()->coordinate(), nullptr);
    const plat::ui::Point a = Anchor(v);
    EXPECT_NEAR(a.x, p.x, 1.0);
    EXPECT_NEAR(a.y, p.y, 1.0);
  }
  // Pin views reused under "A", named in the order made.
  void ReusingPins() {
    adel->viewFor = [this](const std::shared_ptr<ZMKAnnotation>&) -> std::shared_ptr<ZMKAnnotationView> {
      auto v = map->dequeueReusableAnnotationViewWithIdentifier(std::string("A"));
      if (!v) {
        v = ZMKPinAnnotationView::initWithAnnotation(nullptr, std::string("A"));
        adel->names[v.get()] = "pin" + std::to_string(adel->names.size() + 1);
      }
      return v;
    };
  }
  std::shared_ptr<ZMKMapView> map;
};

}  // namespace view_test
