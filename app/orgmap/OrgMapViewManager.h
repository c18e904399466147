// The view manager of the script component "OrgMap": makes OrgMapView,
// maps "latlng", "marker" and "onChange" onto it and exports
// viewWillAppear and viewWillDisappear for the view it made last.
#pragma once

#include <memory>
#include <vector>

#include "app/orgmap/OrgMapView.h"
#include "platform/script/view_manager.h"

namespace hejudao {

class OrgMapViewManager : public plat::script::ViewManager {
 public:
  plat::ui::ViewPtr view() override;
  std::vector<plat::script::ViewProp> props() override;
  std::vector<plat::script::Method> methods() override;

  void viewWillAppear();
  void viewWillDisappear();

  // Held weakly: a removed view is released with its component.
  std::weak_ptr<OrgMapView> zmapView;
};

}  // namespace hejudao
