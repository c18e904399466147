#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "mapkit/vi/vos/VException.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/IphoneGPSMan.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/app/app.h"
#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"

namespace _zenmo_vi {
namespace {

constexpr char kModule[] = "vi/vos/vsi/CVDeviceAPI";

CVString FromUtf8(const std::string& s) { return CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }

std::string ToUtf8(const CVString& s) {
  const int n = CVCMMap::UnicodeToUtf8(s.GetString(), s.GetLength(), nullptr, 0);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  const int written = CVCMMap::UnicodeToUtf8(s.GetString(), s.GetLength(), out.data(), n);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

int FolderPath(std::string (*folder)(), CVString& out) {
  std::string path;
  try {
    path = folder();
  } catch (...) {
    return 0;  // the sandbox folder cannot be made
  }
  out = FromUtf8(path + "/");
  return 1;
}

using ObserverArray = CVArray<vi_map::CVGpsObserver*>;

struct LocationService {
  LocationService() {
    dataLock.Create();
    observerLock.Create();
  }
  CVMutex dataLock;  // gps, compass, last, paused, compassInfo
  CVMutex observerLock;
  std::shared_ptr<IphoneGPSMan> gps;
  std::shared_ptr<IphoneGPSMan> compass;
  CVGpsDetailInfo last;
  ObserverArray* observers = nullptr;
  int paused = 0;
  CVCompassInfo compassInfo;
};

LocationService& Locations() {
  static LocationService* s = new LocationService;
  return *s;
}

bool SameRecord(const CVGpsDetailInfo& a, const CVGpsDetailInfo& b) {
  return a.status == b.status && a.longitude == b.longitude && a.latitude == b.latitude && a.course == b.course &&
         a.speed == b.speed && a.count2 == b.count2 && a.time.nWords[0] == b.time.nWords[0] &&
         a.time.nWords[1] == b.time.nWords[1] && a.valid == b.valid;
}

void OnMain(std::function<void()> task) { plat::dispatch::Main()->Async(std::move(task)); }

}  // namespace

int CVDeviceAPI::GetDocumentsPath(CVString& path) { return FolderPath(plat::foundation::DocumentsDir, path); }
int CVDeviceAPI::GetCachesPath(CVString& path) { return FolderPath(plat::foundation::CachesDir, path); }
int CVDeviceAPI::GetBundlePath(CVString& path) { return FolderPath(plat::foundation::BundleResourceDir, path); }

int CVDeviceAPI::GetBundlePath(unsigned short* buffer, int capacity) {
  CVString path;
  if (!buffer || !GetBundlePath(path) || path.GetLength() + 1 > capacity) return 0;
  std::memcpy(buffer, path.GetString(), static_cast<size_t>(path.GetLength()) * 2);
  buffer[path.GetLength()] = 0;
  return 1;
}

int CVDeviceAPI::GetSystemVersion(CVString& version) {
  version = FromUtf8(plat::device::SystemVersion());
  return 1;
}

int CVDeviceAPI::GetAppVersion(CVString& version) {
  version = FromUtf8(plat::device::AppVersion());
  return 1;
}

int CVDeviceAPI::GetPlatformName(CVString& name) {
  name = "IOS";
  return 1;
}

int CVDeviceAPI::GetScreenSize(int* width, int* height) {
  if (!width || !height) return 0;
  const plat::device::Screen screen = plat::device::MainScreen();
  const double scale = screen.scale.value_or(1.0);
  *width = static_cast<int>(screen.width_points * scale);
  *height = static_cast<int>(screen.height_points * scale);
  return 1;
}

int CVDeviceAPI::GetScreenScale(float* scale) {
  if (!scale) return 0;
  *scale = static_cast<float>(plat::device::MainScreen().scale.value_or(1.0));
  return 1;
}

int CVDeviceAPI::GetDpi(int* dpi) {
  if (!dpi) return 0;
  *dpi = plat::device::MainScreen().scale.value_or(1.0) == 2.0 ? 360 : 160;
  return 1;
}

int CVDeviceAPI::GetMemoryInfo(int* totalMB, int* freeMB) {
  if (!totalMB || !freeMB) return 0;
  plat::device::MemoryPages pages;
  if (!plat::device::ReadMemoryPages(&pages)) return 0;
  const uint64_t total = (pages.free + pages.active + pages.inactive + pages.wired) * pages.page_size;
  *totalMB = static_cast<int>(total >> 20);
  *freeMB = static_cast<int>((pages.free * pages.page_size) >> 20);
  return 1;
}

int CVDeviceAPI::GetDiskSpace(int* totalMB, int* freeMB) {
  if (!totalMB || !freeMB) return 0;
  plat::device::Volume root;
  if (!plat::device::ReadVolume("/", &root)) return 0;
  plat::device::Volume documents;
  std::string folder;
  try {
    folder = plat::foundation::DocumentsDir();
  } catch (...) {
  }
  if (folder.empty() || !plat::device::ReadVolume(folder, &documents)) documents = root;
  *totalMB = static_cast<int>(documents.total_bytes >> 20);
  *freeMB = static_cast<int>(root.free_bytes >> 20);
  return 1;
}

int CVDeviceAPI::GetCarrier(int* operatorCode) {
  if (!operatorCode) return 0;
  *operatorCode = -1;
  const auto carrier = plat::device::CurrentCarrier();
  if (!carrier) return 0;
  const int country = std::atoi(carrier->mobile_country_code.c_str());
  const int network = std::atoi(carrier->mobile_network_code.c_str());
  if (country != 460) return 0;
  switch (network) {
    case 0: case 2: case 7: case 20: *operatorCode = 0; return 1;
    case 1: case 6: *operatorCode = 1; return 1;
    case 3: case 5: *operatorCode = 2; return 1;
    default: return 0;
  }
}

int CVDeviceAPI::CreateUUID(CVString& uuid) {
  std::string text = plat::device::NewUuid();
  std::string compact;
  for (char c : text) {
    if (c != '-') compact += c;
  }
  uuid = compact.c_str();
  return 1;
}

int CVDeviceAPI::OpenUrl(const CVString& url) { return plat::app::OpenUrl(ToUtf8(url)) ? 1 : 0; }

int CVDeviceAPI::Dial(const CVString& number) { return plat::app::OpenUrl("tel:" + ToUtf8(number)) ? 1 : 0; }

int CVDeviceAPI::SetKeepScreenOn(int on) {
  plat::app::SetIdleTimerDisabled(on == 1);
  return 1;
}

int CVDeviceAPI::StartGPS() {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> gps;
  {
    CVMutexGuard data(s.dataLock);
    if (s.gps) return 1;
    gps = IphoneGPSMan::sharedInstance();
    if (!gps) {
      CVException::SetLastError(CVString("Error:cannot create IphoneGPSMan"), kModule, __FILE__, __LINE__);
      return 0;
    }
    {
      CVMutexGuard obs(s.observerLock);
      if (!s.observers) s.observers = new (std::nothrow) ObserverArray;
      if (!s.observers) {
        CVException::SetLastError(CVString("Error:cannot create m_pObservers"), kModule, __FILE__, __LINE__);
        return 0;
      }
    }
    s.gps = gps;
    s.paused = 0;
  }
  OnMain([gps] { gps->initializeLocation(); });
  return 1;
}

int CVDeviceAPI::StopGPS() {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> gps;
  {
    CVMutexGuard data(s.dataLock);
    gps.swap(s.gps);
    s.paused = 0;
  }
  if (gps) OnMain([gps] { gps->unInitializeLocation(); });
  CVMutexGuard obs(s.observerLock);
  delete s.observers;
  s.observers = nullptr;
  return 1;
}

CVGpsDetailInfo CVDeviceAPI::GetGPSInfo() {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> gps;
  {
    CVMutexGuard data(s.dataLock);
    gps = s.gps;
  }
  if (gps) {
    CVGpsDetailInfo fresh;
    gps->getLastLocation(&fresh);
    UpdateGpsInfo(fresh);
  }
  CVMutexGuard data(s.dataLock);
  return s.last;
}

void CVDeviceAPI::ResetGPSRecord() {
  LocationService& s = Locations();
  CVMutexGuard data(s.dataLock);
  s.last = CVGpsDetailInfo{};
  s.compassInfo = CVCompassInfo{};
}

void CVDeviceAPI::UpdateGpsInfo(const CVGpsDetailInfo& info) {
  LocationService& s = Locations();
  CVGpsDetailInfo stored;
  {
    CVMutexGuard data(s.dataLock);
    if (!s.gps || s.paused) return;
    const bool same = SameRecord(s.last, info);
    s.last.status = info.status;
    s.last.longitude = info.longitude;
    s.last.latitude = info.latitude;
    s.last.course = info.course;
    s.last.speed = info.speed;
    s.last.count2 = info.count2;
    s.last.time = info.time;
    s.last.valid = info.valid;
    s.last.accuracy = info.accuracy;  // carried along, not compared
    if (same) return;
    stored = s.last;
  }
  CVMutexGuard obs(s.observerLock);
  if (!s.observers) return;
  for (int i = 0; i < s.observers->GetSize(); ++i) (*s.observers)[i]->UpdateGPS(&stored);
}

int CVDeviceAPI::PauseGPS(int paused) {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> gps;
  int previous;
  {
    CVMutexGuard data(s.dataLock);
    previous = s.paused;
    s.paused = paused;
    gps = s.gps;
  }
  if (gps) {
    if (paused) OnMain([gps] { gps->stopUpdatingLocation(); });
    else OnMain([gps] { gps->startUpdatingLocation(); });
  }
  return previous;
}

int CVDeviceAPI::AddGPSObserver(vi_map::CVGpsObserver* observer) {
  LocationService& s = Locations();
  CVMutexGuard obs(s.observerLock);
  if (!observer || !s.observers) return 0;
  for (int i = 0; i < s.observers->GetSize(); ++i) {
    if ((*s.observers)[i] == observer) return 0;
  }
  s.observers->Add(observer);
  return 1;
}

int CVDeviceAPI::RemoveGPSObserver(vi_map::CVGpsObserver* observer) {
  LocationService& s = Locations();
  CVMutexGuard obs(s.observerLock);
  if (!observer || !s.observers) return 0;
  for (int i = 0; i < s.observers->GetSize(); ++i) {
    if ((*s.observers)[i] == observer) {
      s.observers->RemoveAt(i);
      return 1;
    }
  }
  return 0;
}

int CVDeviceAPI::StartCompass() {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> compass;
  {
    CVMutexGuard data(s.dataLock);
    if (s.compass) return 1;
    compass = IphoneGPSMan::sharedInstance();
    if (!compass) {
      CVException::SetLastError(CVString("Error:cannot create IphoneGPSMan"), kModule, __FILE__, __LINE__);
      return 0;
    }
    s.compass = compass;
  }
  OnMain([compass] { compass->initializeHeading(); });
  return 1;
}

int CVDeviceAPI::StopCompass() {
  LocationService& s = Locations();
  std::shared_ptr<IphoneGPSMan> compass;
  {
    CVMutexGuard data(s.dataLock);
    compass.swap(s.compass);
  }
  if (compass) OnMain([compass] { compass->unInitializeHeading(); });
  return 1;
}

int CVDeviceAPI::GetCompassInfo(CVCompassInfo* info) {
  if (!info) return 0;
  LocationService& s = Locations();
  CVMutexGuard data(s.dataLock);
  *info = s.compassInfo;
  return 1;
}

void CVDeviceAPI::UpdateCompassInfo(int heading) {
  LocationService& s = Locations();
  CVMutexGuard data(s.dataLock);
  s.compassInfo.valid = 1;
  s.compassInfo.heading = heading;
  s.compassInfo.value = static_cast<int>(VGetTickCount() & 3);
}

}  // namespace _zenmo_vi
