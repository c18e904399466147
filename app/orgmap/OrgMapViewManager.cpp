/*
 * Ties the script's names to calls on OrgMapView. The property setters are given the view they act
 * on, while the two exported methods carry no view and go to the one view() made last. Making
 * another view therefore redirects those methods to it, and once the remembered view is gone they
 * do nothing.
 */
#include "app/orgmap/OrgMapViewManager.h"

#include "app/orgmap/OrgMapMarkers.h"
#include "platform/dispatch/dispatch.h"

namespace hejudao {

namespace script = plat::script;

plat::ui::ViewPtr OrgMapViewManager::view() {
  auto v = OrgMapView::Create(plat::ui::Rect(0, 0, 200, 200), eventDispatcher());
  zmapView = v;
  return v;
}

std::vector<script::ViewProp> OrgMapViewManager::props() {
  using K = script::PropKind;
  return {
      {"latlng", K::kObject,
       [](plat::ui::View& v, const nlohmann::json& value) {
         // A "gps" key changes nothing; a lat or lng of 0 or missing: nothing.
         if (auto ll = ReadLatLng(value)) static_cast<OrgMapView&>(v).setLatlng(ll->first, ll->second, false);
       },
       {}},
      {"marker", K::kArray,
       [](plat::ui::View& v, const nlohmann::json& value) {
         // Null leaves the pins as they are, whereas an empty array gets through and clears them.
         if (!value.is_null()) static_cast<OrgMapView&>(v).addMarkPoints(value);
       },
       {}},
      {"onChange", K::kBubblingEvent, {},
       [](plat::ui::View& v, script::EventBlock block) { static_cast<OrgMapView&>(v).onChange = std::move(block); }},
  };
}

std::vector<script::Method> OrgMapViewManager::methods() {
  // The lambdas capture this, so they may run only while the manager lives.
  return {{"viewWillAppear", {}, [this](const script::Args&) { viewWillAppear(); }},
          {"viewWillDisappear", {}, [this](const script::Args&) { viewWillDisappear(); }}};
}

void OrgMapViewManager::viewWillAppear() {
  if (auto v = zmapView.lock()) v->viewWillAppear();
}

void OrgMapViewManager::viewWillDisappear() {
  if (auto v = zmapView.lock()) v->viewWillDisappear();
}

}  // namespace hejudao
