#include "platform/device/device.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/settings/settings.h"

namespace plat::device {

Screen MainScreen() {
  Screen s;
  s.width_points = settings::GetDouble("device.screen_width", 375);
  s.height_points = settings::GetDouble("device.screen_height", 667);
  const double scale = settings::GetDouble("device.screen_scale", 2);
  if (scale > 0) s.scale = scale;
  return s;
}

std::string Model() { return settings::GetString("device.model", "iPhone"); }
std::string SystemVersion() { return settings::GetString("device.system_version", "9.3"); }
std::string AppVersion() { return settings::GetString("device.app_version", "1"); }

std::optional<Carrier> CurrentCarrier() {
  Carrier c{settings::GetString("device.carrier_mcc", ""), settings::GetString("device.carrier_mnc", "")};
  if (c.mobile_country_code.empty() && c.mobile_network_code.empty()) return std::nullopt;
  return c;
}

bool ReadMemoryPages(MemoryPages* out) {
  if (!out) return false;
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  uint64_t total = 0, free = 0, active = 0, inactive = 0;
  bool haveTotal = false, haveFree = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") total = kib, haveTotal = true;
    else if (key == "MemFree:") free = kib, haveFree = true;
    else if (key == "Active:") active = kib;
    else if (key == "Inactive:") inactive = kib;
  }
  const long page = sysconf(_SC_PAGESIZE);
  if (!haveTotal || !haveFree || page <= 0) return false;
  const uint64_t pageKib = static_cast<uint64_t>(page) / 1024;
  out->page_size = static_cast<uint64_t>(page);
  out->free = free / pageKib;
  out->active = active / pageKib;
  out->inactive = inactive / pageKib;
  const uint64_t used = free + active + inactive;
  out->wired = total > used ? (total - used) / pageKib : 0;
  return true;
}

bool ReadVolume(const std::string& path, Volume* out) {
  struct statvfs st {};
  if (!out || statvfs(path.c_str(), &st) != 0) return false;
  out->total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  out->free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

std::string NewUuid() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace plat::device
