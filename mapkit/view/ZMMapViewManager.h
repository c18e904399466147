// The process-wide owner of the engine side of every map view: resource
// installation, the first and the derived map controls, the surface list,
// the one display link and activity. Main thread only.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/ZMMapMsgObserver.h"
#include "platform/gl/display_link.h"

namespace _zenmo_framework {

class ZMMapViewManager {
 public:
  // The singleton; the first call runs the class initialisation (resource
  // check and installation) once.
  static ZMMapViewManager* sharedInstance();
  ZMMapViewManager(const ZMMapViewManager&) = delete;
  ZMMapViewManager& operator=(const ZMMapViewManager&) = delete;

  static bool checkMapResouce();
  // True for an empty path, a missing or unreadable file, or one whose first
  // two bytes read as a zero UTF-16 unit (an empty file too).
  static bool checkFileIsEmpty(const CVString& path);
  // The init bundle of a map control; the first one carries "idrdataroot".
  static CVBundle MapControlInitBundle(bool first, const std::string& customStylePath);

  // Map controls.
  IVMapbaseInterface* creatFirstMapControl();
  IVMapbaseInterface* getFirstCMapControl() const { return m_firstMapControl; }
  IVMapbaseInterface* firstMapControl() const { return m_firstMapControl; }
  void setFirstMapControl(IVMapbaseInterface* control) { m_firstMapControl = control; }
  void setHadCreatedFirstCMapControl(bool created);
  bool hadCreatedFirstCMapControl() const { return m_hadCreatedFirstCMapControl; }
  IVMapbaseInterface* getCMapControlWithMapView(const std::shared_ptr<MapView>& mapView);
  IVMapbaseInterface* getCMapControlWithZMKMapView(const std::shared_ptr<ZMKMapView>& view);
  // A control whose Init failed is still handed out but marked: its
  // controller neither draws nor sets statuses.
  bool isMapControlFailed(const IVMapbaseInterface* control) const { return m_failed.count(control) != 0; }
  // A released control's mark goes with it.
  void forgetMapControl(const IVMapbaseInterface* control) { m_failed.erase(control); }

  // Surface list.
  bool addMapViewInManager(const std::shared_ptr<MapView>& mapView);
  bool removeMapViewInManager(const std::shared_ptr<MapView>& mapView);
  const std::vector<std::shared_ptr<MapView>>& getmapViewList() const { return m_mapViewList; }
  const std::vector<std::shared_ptr<MapView>>& mapViewList() const { return m_mapViewList; }

  // Frame loop and activity.
  void drawStart();
  void drawStop();
  void dramMapViews();
  void OnPause();
  void OnResume();
  void OnForeground();
  void OnBackground();
  void setIsBackGround(bool background);
  bool isBackGround() const { return m_isBackGround; }
  int animationFrameInterval() const { return m_animationFrameInterval; }
  const std::shared_ptr<plat::gl::DisplayLink>& displayLink() const { return m_displayLink; }
  const _zenmo_vi::vi_map::ZMMapMsgObserver* mapMsgObserver() const { return m_mapMsgObserver.get(); }

  // Custom style.
  void setCustomMapStyleJsonFilePath(const std::string& path) { m_customMapStyleJsonFilePath = path; }
  const std::string& customMapStyleJsonFilePath() const { return m_customMapStyleJsonFilePath; }
  void setCustomMapEnable(int enable);

 private:
  ZMMapViewManager() = default;
  static void initialize();
  void initResources();
  void initMapDrawFreshParam();
  bool Listed(const std::shared_ptr<MapView>& mapView) const;
  void InitControl(IVMapbaseInterface* control, bool first);

  std::unique_ptr<_zenmo_vi::vi_map::ZMMapMsgObserver> m_mapMsgObserver;
  bool m_isBackGround = false;
  bool m_hadCreatedFirstCMapControl = false;
  IVMapbaseInterface* m_firstMapControl = nullptr;
  std::string m_customMapStyleJsonFilePath;
  std::vector<std::shared_ptr<MapView>> m_mapViewList;
  std::shared_ptr<plat::gl::DisplayLink> m_displayLink;
  int m_animationFrameInterval = 1;
  std::set<const IVMapbaseInterface*> m_failed;
};

}  // namespace _zenmo_framework
