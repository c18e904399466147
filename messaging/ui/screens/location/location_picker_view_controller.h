// The screen on which the user picks a place to send: a map in the upper half
// with a pin fixed at its centre, the named places near the centre below.
// Everything about the map and the places goes through a data source; the
// picker keeps the map on the user's position with its own location manager.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/screens/base_view_controller.h"
#include "messaging/ui/screens/picker_delegates.h"
#include "platform/foundation/notification_center.h"
#include "platform/location/location.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/map_view.h"
#include "platform/ui/table_view.h"

// A place of the list: opaque to the picker, which only hands it back to its
// data source.
using TLPlaceMark = std::any;

// The places, whether they replace the list, whether more may follow, and an
// error (none on success).
using TLPoiSearchResultHandler = std::function<void(const std::vector<TLPlaceMark>& places, bool clearPreviousResult,
                                                    bool hasMore, const std::optional<plat::location::Error>& error)>;

// Every member is optional: the defaults give no view, layer, title or image
// and the coordinate (0, 0). The picker calls setOnPoiSearchResult only when
// respondsToSetOnPoiSearchResult says so.
class TLLocationPickerViewControllerDataSource {
 public:
  virtual ~TLLocationPickerViewControllerDataSource() = default;
  virtual std::shared_ptr<plat::ui::View> mapView() { return nullptr; }
  virtual std::shared_ptr<plat::ui::Layer> annotationLayer() { return nullptr; }
  virtual std::optional<std::string> titleOfPlaceMark(const TLPlaceMark& /*place*/) { return std::nullopt; }
  virtual TLLocationCoordinate2D locationCoordinate2DOfPlaceMark(const TLPlaceMark& /*place*/) { return {}; }
  virtual void setMapViewCenter(TLLocationCoordinate2D /*center*/, bool /*animated*/) {}
  virtual void setMapViewCoordinateRegion(const plat::ui::CoordinateRegion& /*region*/, bool /*animated*/) {}
  virtual void userSelectPlaceMark(const TLPlaceMark& /*place*/) {}
  virtual TLLocationCoordinate2D mapViewCenter() { return {}; }
  virtual bool respondsToSetOnPoiSearchResult() const { return false; }
  virtual void setOnPoiSearchResult(TLPoiSearchResultHandler /*handler*/) {}
  virtual void beginFetchPoisOfCurrentLocation() {}
  virtual std::shared_ptr<plat::ui::Image> mapViewScreenShot() { return nullptr; }
};
using TLLocationPickerDataSourcePtr = std::shared_ptr<TLLocationPickerViewControllerDataSource>;

class TLLocationPickerViewController : public TLBaseViewController,
                                       public plat::location::LocationManagerDelegate,
                                       public plat::ui::TableViewDataSource,
                                       public plat::ui::TableViewDelegate,
                                       public plat::ui::AlertViewDelegate {
 public:
  static constexpr double kFooterHeight = 44;
  static constexpr double kLoadMoreDistance = 30;
  static constexpr double kFixSpan = 0.01;
  static constexpr double kDistanceFilter = 200;

  // init: the default data source is made on first use.
  static std::shared_ptr<TLLocationPickerViewController> Create();
  static std::shared_ptr<TLLocationPickerViewController> initWithDataSource(TLLocationPickerDataSourcePtr dataSource);
  ~TLLocationPickerViewController() override;

  std::weak_ptr<TLLocationPickerViewControllerDelegate> delegate;
  // The data source; the default one is made here when none is set.
  const TLLocationPickerDataSourcePtr& dataSource();
  void setDataSource(TLLocationPickerDataSourcePtr d) { dataSource_ = std::move(d); }
  void setOnPoiSearchResult(TLPoiSearchResultHandler handler);

  std::shared_ptr<plat::ui::View> mapViewContainer;
  std::shared_ptr<plat::ui::View> mapView;
  std::shared_ptr<plat::ui::TableView> tableView;
  std::shared_ptr<plat::location::LocationManager> locationManager;
  std::shared_ptr<plat::ui::Layer> annotationLayer;
  // None until the first result.
  std::optional<std::vector<TLPlaceMark>> pois;
  int32_t currentSelectedPoi = 0;
  std::shared_ptr<plat::ui::View> tableViewFooterView;
  std::shared_ptr<plat::ui::Label> moreLabel;
  std::shared_ptr<plat::ui::ActivityIndicator> busyIndicator;
  bool hasMore = false;

  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void ViewDidLayoutSubviews() override;

  void onPoiSearchResult(const std::vector<TLPlaceMark>& places, bool clearPreviousResult, bool hasMore,
                         const std::optional<plat::location::Error>& error);
  void setBusyIndicator(bool busy, bool hidden);
  void loadMorePoi();
  void leftBarButtonItemPressed();
  void rightBarButtonItemPressed();
  TLLocationCoordinate2D currentLocationCoordinate2D();
  std::string currentLocationName();
  std::shared_ptr<plat::ui::Image> currentMapScreenShot();

  void startStandardUpdates();
  void startTrackingLocation();
  void stopTrackingLocation();
  void appSuspend();
  void appResume();

  // Location manager (main thread).
  void DidChangeAuthorization(plat::location::LocationManager& manager,
                              plat::location::Authorization status) override;
  void DidUpdateLocations(plat::location::LocationManager& manager,
                          const std::vector<plat::location::Location>& locations,
                          const plat::location::Location* previous) override;
  void DidFailWithError(plat::location::LocationManager&, const plat::location::Error&) override {}

  // The list.
  long NumberOfRows(plat::ui::TableView& table, long section) override;
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  void DidSelectRow(plat::ui::TableView& table, const plat::ui::IndexPath& path) override;
  void ScrollViewDidEndDecelerating(plat::ui::ScrollView& scrollView) override;
  void ScrollViewDidEndScrollingAnimation(plat::ui::ScrollView& scrollView) override;

  void ClickedButtonAtIndex(plat::ui::AlertView& alert, long index) override;

 private:
  void wireHandler();
  void loadMapViewContainer();
  void configureNavigationBar();
  bool NearTheEnd(plat::ui::ScrollView& scrollView) const;
  void HandleLocations(const std::vector<plat::location::Location>& locations);
  std::weak_ptr<TLLocationPickerViewController> Weak();

  TLLocationPickerDataSourcePtr dataSource_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
};
