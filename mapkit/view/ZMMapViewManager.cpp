/*
 * Hands out engine map controls to drawing surfaces and drives their shared frame loop. The first
 * use of the singleton checks and installs the map resources; the first surface then gets a
 * control from the component registry, and later surfaces get controls derived from an existing
 * one. Each display link tick draws the listed surfaces, and pause, resume and background changes
 * reach their controllers through the same list. The custom style path must be stored before a
 * control is requested, because it is read when that control is initialised.
 */
#include "mapkit/view/ZMMapViewManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/config/systemConfigModel.h"
#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/device/device.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

constexpr float kResourceVersion = 1.7f;
constexpr const char* kResourceVersionKey = "respackversion";
constexpr const char* kInitFailed = "引擎初始化失败";
constexpr const char* kResourcesIncomplete =
    "地图所需资源文件不完整，请根据开发指南正确添加mapapi.bundle文件";

CVString Documents() {
  CVString path;
  _zenmo_vi::CVDeviceAPI::GetDocumentsPath(path);
  return path;
}

CVString Caches() {
  CVString path;
  _zenmo_vi::CVDeviceAPI::GetCachesPath(path);
  return path;
}

bool Retina(double scale) { return scale > 1; }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The instance is never deleted. Code reached from initialize must not call this function, since
// re-entering the same call_once can deadlock.
ZMMapViewManager* ZMMapViewManager::sharedInstance() {
  static std::once_flag once;
  static ZMMapViewManager* instance = nullptr;
  std::call_once(once, [] {
    initialize();
    instance = new ZMMapViewManager();
    instance->setHadCreatedFirstCMapControl(false);
  });
  return instance;
}

void ZMMapViewManager::initialize() {
  CAppMan::GetInstance()->InstallCustomIndex();
  char version[32];
  std::snprintf(version, sizeof version, "%f", static_cast<double>(kResourceVersion));
  auto config = systemConfigModel::getInstance();
  config->init();
  const float stored = config->getStringValuebyKey(kResourceVersionKey);
  // Printing and parsing 1.7f through the text "1.700000" gives the same float back, so a stored
  // 1.7f is not below it and installation is skipped while the files pass the check.
  if (!checkMapResouce() || stored < std::strtof(version, nullptr)) {
    int flag = 0;
    CAppMan::GetInstance()->InstallResources(flag);
    config->setStringValue(version, kResourceVersionKey);
  }
  if (!checkMapResouce()) plat::foundation::Log(kResourcesIncomplete);
}

// The buffer starts as zeros, so short reads need no special case: a file holding the single byte
// 0x41 gives the unit 0x0041 and counts as filled, while an empty one gives 0.
bool ZMMapViewManager::checkFileIsEmpty(const CVString& path) {
  if (path.GetLength() == 0) return true;
  std::FILE* f = std::fopen(ZMUtf8(path).c_str(), "rb");
  if (!f) return true;
  unsigned char bytes[2] = {0, 0};
  const size_t n = std::fread(bytes, 1, 2, f);
  std::fclose(f);
  (void)n;
  const uint16_t unit = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return unit == 0;
}

// Stops at the first missing or blank file. The second folder follows the screen scale in the same
// way as "cfgdataroot" in MapControlInitBundle.
bool ZMMapViewManager::checkMapResouce() {
  const CVString documents = Documents();
  const CVString styles = documents + "cfg/a/";
  for (const char* name : {"ResPack.rs", "mapstyle.sty", "satellitestyle.sty", "trafficstyle.sty"}) {
    if (checkFileIsEmpty(styles + name)) return false;
  }
  const CVString cfg = documents + (Retina(ZMSDKDeviceInfo::retinaScreenScale()) ? "cfg/h/" : "cfg/l/");
  for (const char* name : {"DVDirectory.cfg", "DVHotcity.cfg", "DVVersion.cfg", "DVHotMap.cfg"}) {
    if (checkFileIsEmpty(cfg + name)) return false;
  }
  return true;
}

CVBundle ZMMapViewManager::MapControlInitBundle(bool first, const std::string& customStylePath) {
  const CVString documents = Documents();
  const CVString caches = Caches();
  const double scale = ZMSDKDeviceInfo::retinaScreenScale();
  const bool retina = Retina(scale);
  const plat::device::Screen screen = plat::device::MainScreen();
  CVBundle b;
  b.SetString(CVString("cfgdataroot"), documents + (retina ? "cfg/h/" : "cfg/l/"));
  if (first) b.SetString(CVString("idrdataroot"), documents + "cfg/idrres/");
  b.SetString(CVString("vmpdataroot"), documents + (retina ? "vmp/h/" : "vmp/l/"));
  b.SetString(CVString("tmpdataroot"), caches + "OnlineMapCache/");
  b.SetString(CVString("tmpdatapast"), caches + (retina ? "vmp/h/" : "vmp/l/"));
  b.SetString(CVString("importroot"), documents + (retina ? "ZenmoMap/vmp/h/" : "ZenmoMap/vmp/l/"));
  b.SetString(CVString("stylerespath"), documents + "cfg/a/");
  if (!customStylePath.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(customStylePath, ec)) {
      plat::foundation::Log("文件不存在：" + customStylePath);
    } else {
      const CVString converted = ZMFromUtf8(customStylePath);
      if (converted.GetLength() > 0) b.SetString(CVString("customconfigfilepath"), converted);
    }
  }
  // Twenty points come off the height before scaling. A 375 by 667 point screen at scale 2 gives
  // cx 750 and cy 1294, with ndpi 326 and fdpi 320; at scale 1 it gives 375, 647, 163 and 160.
  int cx = static_cast<int>(screen.width_points);
  int cy = static_cast<int>(screen.height_points - 20);
  if (retina) {
    cx = static_cast<int>(cx * scale);
    cy = static_cast<int>(cy * scale);
  }
  CVBundle size;
  size.SetInt(CVString("cx"), cx);
  size.SetInt(CVString("cy"), cy);
  b.SetBundle(CVString("viewsize"), size);
  b.SetInt(CVString("ndpi"), retina ? static_cast<int>(scale * 163) : 163);
  b.SetFloat(CVString("fdpi"), scale > 3 ? 401.0f : (retina ? 320.0f : 160.0f));
  b.SetInt(CVString("maptmpmax"), 20971520);
  b.SetInt(CVString("domtmpmax"), 52428800);
  b.SetInt(CVString("itstmpmax"), 5242880);
  b.SetInt(CVString("ssgtmpmax"), 52428800);
  return b;
}

// A control that fails to initialise stays in use but is remembered by address. forgetMapControl
// has to run when it is released, or a new control at the same address would inherit the mark.
void ZMMapViewManager::InitControl(IVMapbaseInterface* control, bool first) {
  const CVBundle bundle = MapControlInitBundle(first, m_customMapStyleJsonFilePath);
  if (!control->Init(bundle)) {
    plat::foundation::Log(kInitFailed);
    m_failed.insert(control);
  }
}

void ZMMapViewManager::initResources() {
  InitControl(m_firstMapControl, true);
  std::string documents = ZMUtf8(Documents());
  if (!documents.empty() && documents.back() == '/') documents.pop_back();
  for (const char* folder : {"/cfg", "/vmp", "/ZenmoMap"}) {
    ZMAppTools::addSkipBackupAttributeToItemAtURL(documents + folder);
  }
}

// The two oldest models are compared whole, because a prefix "iPhone1" would also match
// "iPhone10,3". The result is read by drawStart, so it takes effect with the next display link and
// not on a running one.
void ZMMapViewManager::initMapDrawFreshParam() {
  const std::string machine = plat::device::Machine();
  bool old = machine == "iPhone1,1" || machine == "iPhone1,2";
  for (const char* prefix : {"iPhone2", "iPhone3", "iPod1", "iPod2", "iPod3", "iPod4"}) {
    old = old || StartsWith(machine, prefix);
  }
  m_animationFrameInterval = old ? 2 : 1;
}

// Both factories are registered before the instance is asked for by name, and the pointer is
// stored before initResources, which uses it. On failure the created flag keeps its value, so a
// later request can try again.
IVMapbaseInterface* ZMMapViewManager::creatFirstMapControl() {
  CVComRegistry::Register(CVString(kStyleLibName), CVStyle::CreateInstance);
  CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance);
  IVInterface* made = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &made) != VI_S_OK ||
      !made) {
    return nullptr;
  }
  m_firstMapControl = static_cast<IVMapbaseInterface*>(made);
  initResources();
  if (!m_mapMsgObserver) m_mapMsgObserver = std::make_unique<_zenmo_vi::vi_map::ZMMapMsgObserver>();
  initMapDrawFreshParam();
  m_hadCreatedFirstCMapControl = true;
  return m_firstMapControl;
}

// Clearing the flag also forgets the pointer, without releasing the control; the next new surface
// then derives from the front surface's control, if it has one, or starts a fresh first control.
void ZMMapViewManager::setHadCreatedFirstCMapControl(bool created) {
  m_hadCreatedFirstCMapControl = created;
  if (!created) m_firstMapControl = nullptr;
}

bool ZMMapViewManager::Listed(const std::shared_ptr<MapView>& mapView) const {
  return std::find(m_mapViewList.begin(), m_mapViewList.end(), mapView) != m_mapViewList.end();
}

// A listed surface gets its controller's control, or null while it has none. An unlisted one is
// added to the list as a side effect, but only once a control exists for it, so a failed creation
// leaves the list unchanged. The base for deriving is the first control, else the front surface's;
// with neither, a first control is made.
IVMapbaseInterface* ZMMapViewManager::getCMapControlWithMapView(const std::shared_ptr<MapView>& mapView) {
  if (!mapView) return nullptr;
  if (Listed(mapView)) {
    std::shared_ptr<MapController> controller = mapView->controller();
    return controller ? controller->getCMapControl() : nullptr;
  }
  if (!m_mapViewList.empty() || m_hadCreatedFirstCMapControl) {
    IVMapbaseInterface* base = nullptr;
    if (m_hadCreatedFirstCMapControl && m_firstMapControl) {
      base = m_firstMapControl;
    } else if (!m_mapViewList.empty()) {
      std::shared_ptr<MapController> controller = m_mapViewList.front()->controller();
      if (controller) base = controller->getCMapControl();
    }
    if (base) {
      IVMapbaseInterface* control = base->CreateMapControl();
      if (!control) return nullptr;
      m_mapViewList.push_back(mapView);
      InitControl(control, false);
      return control;
    }
  }
  IVMapbaseInterface* first = creatFirstMapControl();
  if (!first) return nullptr;
  m_mapViewList.push_back(mapView);
  return first;
}

IVMapbaseInterface* ZMMapViewManager::getCMapControlWithZMKMapView(const std::shared_ptr<ZMKMapView>& view) {
  if (!view) return nullptr;
  for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
    if (surface->delegate() != view) continue;
    std::shared_ptr<MapController> controller = surface->controller();
    return controller ? controller->getCMapControl() : nullptr;
  }
  return nullptr;
}

// The list shares ownership of its surfaces, so one stays alive at least until it is removed.
bool ZMMapViewManager::addMapViewInManager(const std::shared_ptr<MapView>& mapView) {
  if (!mapView || Listed(mapView)) return false;
  m_mapViewList.push_back(mapView);
  return true;
}

bool ZMMapViewManager::removeMapViewInManager(const std::shared_ptr<MapView>& mapView) {
  auto it = std::find(m_mapViewList.begin(), m_mapViewList.end(), mapView);
  if (it == m_mapViewList.end()) return false;
  m_mapViewList.erase(it);
  return true;
}

// One link serves all surfaces, so repeated calls do nothing while it exists, and calls in the
// background are ignored.
void ZMMapViewManager::drawStart() {
  if (m_isBackGround || m_displayLink) return;
  m_displayLink = plat::gl::DisplayLink::Create([](plat::gl::DisplayLink&) {
    ZMMapViewManager::sharedInstance()->dramMapViews();
  });
  m_displayLink->SetFrameInterval(m_animationFrameInterval);
  m_displayLink->Start();
}

void ZMMapViewManager::dramMapViews() {
  if (m_isBackGround) return;
  // A surface may leave the list while it draws.
  const std::vector<std::shared_ptr<MapView>> surfaces = m_mapViewList;
  // The copy also keeps the surfaces alive; one removed earlier in this pass is still drawn once
  // more.
  for (const std::shared_ptr<MapView>& surface : surfaces) surface->drawFrame();
}

// With two or more surfaces in the foreground, one controller with draw flag 1 keeps the link
// running for all. With a single surface, or in the background, the link ends regardless of flags.
void ZMMapViewManager::drawStop() {
  if (m_mapViewList.size() >= 2 && !m_isBackGround) {
    for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
      std::shared_ptr<MapController> controller = surface->controller();
      if (controller && controller->drawFlag() == 1) return;
    }
  }
  if (m_displayLink) {
    m_displayLink->Invalidate();
    m_displayLink.reset();
  }
}

void ZMMapViewManager::setIsBackGround(bool background) {
  // Set before the calls below because drawStart refuses to run while it is true; a resumed
  // surface asking for frames would otherwise get none.
  m_isBackGround = background;
  if (background) {
    OnPause();
  } else {
    OnResume();
  }
}

// Here and in the three methods below the loop walks the live list, so nothing it calls may add or
// remove surfaces.
void ZMMapViewManager::OnPause() {
  for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
    // A refresh waiting for its gap to end would resume the control.
    if (std::shared_ptr<ZMKMapView> view = surface->delegate()) view->cancelDeferredRefresh();
    if (std::shared_ptr<MapController> controller = surface->controller()) controller->OnPause();
    surface->stopRender();
  }
}

void ZMMapViewManager::OnResume() {
  for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
    if (std::shared_ptr<MapController> controller = surface->controller()) controller->OnResume();
    surface->startRender();
  }
}

void ZMMapViewManager::OnBackground() {
  for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
    if (std::shared_ptr<MapController> controller = surface->controller()) controller->OnBackground();
  }
}

void ZMMapViewManager::OnForeground() {
  for (const std::shared_ptr<MapView>& surface : m_mapViewList) {
    if (std::shared_ptr<MapController> controller = surface->controller()) controller->OnForeground();
  }
}

// Acts through the front surface's control only, and does nothing unless the stored style file
// exists and that control is present.
void ZMMapViewManager::setCustomMapEnable(int enable) {
  if (m_customMapStyleJsonFilePath.empty()) return;
  std::error_code ec;
  if (!std::filesystem::exists(m_customMapStyleJsonFilePath, ec)) return;
  if (m_mapViewList.empty()) return;
  std::shared_ptr<MapController> controller = m_mapViewList.front()->controller();
  IVMapbaseInterface* control = controller ? controller->getCMapControl() : nullptr;
  if (!control) return;
  control->SetCustomStyleEnable(enable);
  control->ClearLayer(AllLayers());
}

}  // namespace _zenmo_framework
