/*
 * Turns what the platform layer answers about the device into the codes, texts and figures that
 * callers want. Machine and model strings are matched against fixed lists to give integer codes,
 * and the emulator, name and scale answers build on those codes. Screen sizes go from points to
 * pixels, and page counts to MiB. A failed query gives a marker value that differs by function,
 * such as a text, -1, 0 or a huge number, so callers must test for the right one.
 */
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/clock/clock.h"
#include "platform/device/device.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"

namespace _zenmo_framework {
namespace {

// Lead bytes and continuation bytes in order (overlong forms pass).
bool IsUtf8(const std::string& s) {
  // The loop header has no step, because i moves on by a whole sequence at the end of the body.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // For example 0xE4 asks for 2 more bytes. A stray continuation byte such as 0x80 fits no
    // pattern, gets 4 and is refused below.
    const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (more > 3) return false;
    for (size_t k = 1; k <= more; ++k) {
      // The bounds test comes first, so a sequence cut off by the end of the text fails without a
      // read past it.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

std::string ZMSDKDeviceInfo::platform() { return plat::device::Machine(); }

int ZMSDKDeviceInfo::detectModel() {
  static const struct {
    const char* machine;
    int code;
  } kModels[] = {{"iPhone1,1", 6}, {"iPhone1,2", 7}, {"iPhone2,1", 8}, {"iPhone3,1", 9}, {"iPod1,1", 2}, {"iPod2,1", 3},
                 {"iPod3,1", 4},   {"iPod4,1", 5},   {"iPad1,1", 10},  {"i386", 1},      {"x86_64", 1}};
  const std::string machine = platform();
  for (const auto& m : kModels) {
    // The whole name must match: "iPhone3,1" gives 9, while "iPhone3,2" is in no row and gives 0.
    if (machine == m.machine) return m.code;
  }
  return 0;
}

// The model string decides first. The machine name is read only when that string names no
// simulator, pad or iPod, so a pad gets 10 whatever its machine name.
unsigned int ZMSDKDeviceInfo::detectDevice() {
  const std::string model = plat::device::Model();
  if (model == "iPhone Simulator") return 1;
  if (model == "iPad Simulator") return 11;
  if (model == "iPad") return 10;
  if (model == "iPod Touch" || model == "iPod touch" || model == "iPod") return 2;
  const std::string machine = plat::device::Machine();
  if (machine == "iPhone1,1") return 6;
  if (machine == "iPhone1,2") return 7;
  if (machine == "iPhone2,1") return 8;
  if (machine == "iPhone3,1") return 9;
  return 0;
}

bool ZMSDKDeviceInfo::isIPodTouch() {
  const unsigned int d = detectDevice();
  return d == 2 || d == 10;
}

bool ZMSDKDeviceInfo::isOS4() {
  const std::string machine = platform();
  return machine.find("iPod4,") != std::string::npos || machine.find("iPhone4,") != std::string::npos;
}

bool ZMSDKDeviceInfo::isEmulator() { return detectModel() == 1; }

std::string ZMSDKDeviceInfo::returnDeviceName(bool flag) {
  switch (detectDevice()) {
    case 1: return flag ? "iPhone 4G" : "iPhone Simulator";
    case 2: return "iPod Touch";
    case 6: return "iPhone";
    case 7: return "iPhone 3G";
    default: return "Unknown";
  }
}

double ZMSDKDeviceInfo::retinaScreenScale() {
  const plat::device::Screen screen = plat::device::MainScreen();
  const unsigned int device = detectDevice();
  // This tests whether a scale was answered at all, not whether it is non-zero. It must precede
  // the native scale, or pads would get the raised value.
  if ((device == 10 || device == 11) && screen.scale) return *screen.scale;
  if (screen.native_scale) return *screen.native_scale + 0.5;
  if (screen.scale) return *screen.scale;
  return 1.0;
}

std::string ZMSDKDeviceInfo::getSystemVersion() { return plat::device::SystemVersion(); }

CGSize ZMSDKDeviceInfo::getScreenSize() {
  const plat::device::Screen screen = plat::device::MainScreen();
  // Without an answered scale, points count as pixels. With a scale of 2, 320 x 480 points give
  // 640 x 960.
  const double scale = screen.scale.value_or(1.0);
  return CGSize{screen.width_points * scale, screen.height_points * scale};
}

std::string ZMSDKDeviceInfo::getChannelID() {
  std::ifstream in(plat::foundation::BundleResourceDir() + "/channel", std::ios::binary);
  if (!in) return "faild";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The check sees the raw bytes, before line ends go. A file holding only line ends therefore
  // passes and yields an empty text, not "faild".
  if (text.empty() || !IsUtf8(text)) return "faild";
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

long long ZMSDKDeviceInfo::getSystemTime() {
  _zenmo_vi::tagVTime t{};
  _zenmo_vi::VGetLocalTime(&t);
  // 5 March 2024 gives 20240000 + 300 + 5 = 20240305, so later dates compare as greater numbers.
  return static_cast<long long>(t.nYear) * 10000 + t.nMonth * 100 + t.nDay;
}

std::string ZMSDKDeviceInfo::getSystemTimeStamp() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lf", static_cast<double>(plat::Clock::NowMs()));
  return buf;
}

std::string ZMSDKDeviceInfo::getBundleID() { return plat::device::BundleId(); }

double UIDeviceHelper::availableMemory() {
  plat::device::MemoryPages pages;
  if (!plat::device::ReadMemoryPages(&pages)) return 9223372036854775808.0;
  // Both factors become doubles before they are multiplied, so the product cannot overflow an
  // integer. 25600 free pages of 4096 bytes give 100.
  return static_cast<double>(pages.free) * static_cast<double>(pages.page_size) / 1024.0 / 1024.0;
}

long long UIDeviceHelper::availableDiskSpace() {
  plat::device::Volume v;
  // The sandbox root stands for the device's data volume.
  if (!plat::device::ReadVolume(plat::sandbox::Root(), &v)) return -1;
  return static_cast<long long>(v.free_bytes);
}

double UIDeviceHelper::totalDiskSpace() {
  plat::device::Volume v;
  if (!plat::device::ReadVolume(plat::foundation::DocumentsDir(), &v)) return 0;
  return static_cast<double>(v.total_bytes);
}

int UIDeviceScreen::currentScreenType() {
  const plat::device::Screen screen = plat::device::MainScreen();
  switch (plat::device::UserInterfaceIdiom()) {
    case plat::device::Idiom::kPad: return screen.scale ? 5 : 4;
    case plat::device::Idiom::kOther: return 2;
    case plat::device::Idiom::kPhone: break;
  }
  // Phones are sorted by height in pixels: 480 points at scale 1 give type 1, 480 at scale 2 make
  // 960 and type 2, and 568 at scale 2 make 1136 and type 3.
  const double height = screen.height_points * screen.scale.value_or(1.0);
  if (height <= 480) return 1;
  if (height < 1136) return 2;
  return 3;
}

}  // namespace _zenmo_framework
