/*
 * Supplies one identifier for the device, reading it from the keychain and deriving it only when
 * none is stored there. The derivation hashes the vendor identifier, a time-based seed, or the
 * hardware address with the bundle identifier, depending on what the system offers. Each route
 * ends in the same MD5 helper, so the results share one format.
 */
#include "mapkit/engine/services/device/ZMSDKUDID.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "platform/device/device.h"
#include "platform/device/keychain.h"

namespace _zenmo_framework {
namespace {

constexpr char kItemIdentifier[] = "zenmoMapSDKUUID";
constexpr char kZeroVendorId[] = "00000000-0000-0000-0000-000000000000";
// Seed when the system names no vendor identifier: 27 lower-case letters.
constexpr char kFallbackSeed[] = "zenmomapsdkfallbackdeviceid";

}  // namespace

std::string ZMSDKUDID::Value() {
  plat::device::KeychainItem item(kItemIdentifier, "");
  // An empty stored value counts as none, so it is replaced below.
  if (auto stored = item.objectForKey(plat::device::kSecValueData); stored && !stored->empty()) return *stored;

  std::string identifier;
  const std::string version = ZMSDKDeviceInfo::getSystemVersion();
  // Only the leading number is parsed, so "5.1.1" compares as 5.1. A text without a number gives 0
  // and also takes the hardware route.
  if (std::strtod(version.c_str(), nullptr) < 6) {
    identifier = uniqueGlobalDeviceIdentifier();
  } else if (auto vendor = plat::device::IdentifierForVendor()) {
    if (!vendor->empty() && *vendor != kZeroVendorId) {
      // The result is dereferenced unchecked, which holds because the helper is empty only for an
      // empty text, and the test above ruled that out.
      identifier = *stringFromMD5(*vendor);
    } else {
      std::random_device random;
      // The time and a number from 0 to 99 make this seed differ between calls, so only the stored
      // copy keeps the identifier the same from then on.
      const std::string seed = std::string(*vendor == kZeroVendorId ? kZeroVendorId : kFallbackSeed) +
                               getSystemTimeStamp() + std::to_string(random() % 100);
      identifier = *stringFromMD5(seed);
    }
  } else {
    identifier = uniqueGlobalDeviceIdentifier();
  }
  // A store that cannot be written keeps nothing; the next call makes it anew.
  item.setObject(identifier, plat::device::kSecValueData);
  return identifier;
}

std::string ZMSDKUDID::uniqueGlobalDeviceIdentifier() {
  return *stringFromMD5(macaddress().value_or("(null)") + ZMSDKDeviceInfo::getBundleID());
}

std::optional<std::string> ZMSDKUDID::stringFromMD5(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // 32 hexadecimal digits and the terminating zero.
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()));
  return std::string(hex);
}

std::optional<std::string> ZMSDKUDID::macaddress() {
  const std::string name = plat::device::MacInterface();
  // Interface indexes start at 1, so 0 means that no interface has this name.
  if (plat::device::InterfaceIndex(name) == 0) {
    std::printf("Error: if_nametoindex error\n");
    std::fflush(stdout);
    return std::nullopt;
  }
  unsigned char mac[6] = {0};
  if (plat::device::HardwareAddress(name, mac) != plat::device::AddressResult::kOk) {
    std::printf("Error: sysctl, take 2\n");
    std::fflush(stdout);
    return std::nullopt;
  }
  // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return std::string(text);
}

std::string ZMSDKUDID::getSystemTimeStamp() { return ZMSDKDeviceInfo::getSystemTimeStamp(); }

}  // namespace _zenmo_framework
