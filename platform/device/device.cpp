/*
 * Answers questions about the device from two sources: settings, looked up again on each call, and
 * the Linux host through uname, getifaddrs, /proc/meminfo and statvfs. The vendor identifier is
 * the one fact that is written back: NewUuid makes it and a KeychainItem keeps it for later calls.
 * The memory and volume readings share one atomic switch, and while it is off both report failure
 * and leave their output alone.
 */
#include "platform/device/device.h"

#include "platform/foundation/bundle.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/device/keychain.h"
#include "platform/settings/settings.h"

namespace plat::device {

Screen MainScreen() {
  Screen s;
  s.width_points = settings::GetDouble("device.screen_width", 375);
  s.height_points = settings::GetDouble("device.screen_height", 667);
  // The default of 2 comes in here, so an unset scale yields 2 and a setting of 0 or less leaves
  // the optional empty. The native scale defaults to 0 instead, so unset means empty.
  const double scale = settings::GetDouble("device.screen_scale", 2);
  if (scale > 0) s.scale = scale;
  const double native = settings::GetDouble("device.screen_native_scale", 0);
  if (native > 0) s.native_scale = native;
  return s;
}

Idiom UserInterfaceIdiom() {
  const std::string idiom = settings::GetString("device.idiom", "phone");
  if (idiom == "phone") return Idiom::kPhone;
  if (idiom == "pad") return Idiom::kPad;
  return Idiom::kOther;
}

std::string Model() { return settings::GetString("device.model", "iPhone"); }
std::string SystemVersion() { return settings::GetString("device.system_version", "9.3"); }

double SystemVersionNumber() {
  const std::string text = SystemVersion();
  // strtod stops at the first character it cannot use: "8.4.1" gives 8.4 and "x" gives 0. It also
  // accepts "inf" and "nan", which the finite check turns into 0.
  const double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}
std::string AppVersion() { return settings::GetString("device.app_version", "1"); }

std::string Machine() {
  auto v = settings::GetJson("device.machine");
  // Only a JSON string overrides the host; a value of another type falls through to uname, and a
  // failing uname gives an empty text.
  if (v.is_string()) return v.get<std::string>();
  struct utsname u {};
  return uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::string BundleId() { return foundation::MainBundle::Identifier(); }

std::optional<std::string> IdentifierForVendor() {
  auto v = settings::GetJson("device.vendor_id");
  // A string setting is final, even an empty one; a value of another type leads on to the
  // keychain.
  if (v.is_string()) {
    if (v.get<std::string>().empty()) return std::nullopt;
    return v.get<std::string>();
  }
  // Kept with the keychain items, so it survives like they do.
  KeychainItem item("plat.device.identifierForVendor", "");
  // An empty stored value counts as missing, so a new identifier is made and written over it.
  if (auto stored = item.objectForKey(kSecValueData); stored && !stored->empty()) return stored;
  const std::string made = NewUuid();
  item.setObject(made, kSecValueData);
  return made;
}

std::string MacInterface() { return settings::GetString("device.mac_interface", "en0"); }

unsigned InterfaceIndex(const std::string& name) { return if_nametoindex(name.c_str()); }

AddressResult HardwareAddress(const std::string& name, unsigned char out[6]) {
  // Looked up first, to tell an unknown name from an interface that exists but lists no AF_PACKET
  // address, which ends as kQueryFailed.
  if (InterfaceIndex(name) == 0) return AddressResult::kNoInterface;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return AddressResult::kQueryFailed;
  AddressResult result = AddressResult::kQueryFailed;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives one entry per address and ifa_addr may be null, so the null test has to
    // come before the family is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
    // Zeros fill the rest when the address is shorter than six bytes; a longer one is cut. The
    // caller's buffer changes only when the result is kOk.
    std::memset(out, 0, 6);
    std::memcpy(out, ll->sll_addr, ll->sll_halen < 6 ? ll->sll_halen : 6);
    result = AddressResult::kOk;
    break;
  }
  freeifaddrs(list);
  return result;
}

std::optional<Carrier> CurrentCarrier() {
  Carrier c{settings::GetString("device.carrier_mcc", ""), settings::GetString("device.carrier_mnc", "")};
  // One code alone is enough for a carrier.
  if (c.mobile_country_code.empty() && c.mobile_network_code.empty()) return std::nullopt;
  return c;
}

namespace {
std::atomic<bool> g_factsReadable{true};
}  // namespace

void SetMachineFactsReadable(bool readable) { g_factsReadable = readable; }

// Sums up /proc/meminfo in KiB and converts to pages at the end. The output is written only after
// every check has passed, so a false return leaves it as it was.
bool ReadMemoryPages(MemoryPages* out) {
  if (!out || !g_factsReadable) return false;
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  uint64_t total = 0, free = 0, active = 0, inactive = 0;
  bool haveTotal = false, haveFree = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    uint64_t kib = 0;
    // Lines without a number as second field are skipped. Keys are compared with their colon, so
    // "Active(anon):" is not taken for "Active:".
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") total = kib, haveTotal = true;
    else if (key == "MemFree:") free = kib, haveFree = true;
    else if (key == "Active:") active = kib;
    else if (key == "Inactive:") inactive = kib;
  }
  const long page = sysconf(_SC_PAGESIZE);
  // Total and free are required; a missing active or inactive line counts as 0.
  if (!haveTotal || !haveFree || page <= 0) return false;
  const uint64_t pageKib = static_cast<uint64_t>(page) / 1024;
  out->page_size = static_cast<uint64_t>(page);
  out->free = free / pageKib;
  out->active = active / pageKib;
  out->inactive = inactive / pageKib;
  const uint64_t used = free + active + inactive;
  // The values are unsigned, so the comparison keeps the subtraction from wrapping. With 4 KiB
  // pages, a total of 8000 KiB and 6000 used gives 2000 / 4 = 500 pages.
  out->wired = total > used ? (total - used) / pageKib : 0;
  return true;
}

bool ReadVolume(const std::string& path, Volume* out) {
  struct statvfs st {};
  if (!out || !g_factsReadable || statvfs(path.c_str(), &st) != 0) return false;
  out->total_bytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  // f_bavail counts the blocks open to unprivileged users, so space reserved for root is not
  // reported as free.
  out->free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

std::string NewUuid() {
  std::random_device rd;
  unsigned char b[16];
  // Each draw supplies 32 bits, spread over four bytes with the lowest first, so four draws fill
  // the array.
  for (int i = 0; i < 16; i += 4) {
    const uint32_t v = rd();
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B. The top two bits of byte
  // 8 become the variant, so 0xFF turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 digits, 4 hyphens and the closing null.
  char text[37];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace plat::device
