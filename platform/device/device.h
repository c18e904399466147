// Facts about the device. Screen, model, versions and carrier come from
// settings (a host or test sets them; the defaults describe a 4.7-inch phone
// without a SIM); memory and disk figures come from this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plat::device {

struct Screen {
  double width_points = 0;
  double height_points = 0;
  // The screen's scale; empty for a screen that reports none.
  std::optional<double> scale;
  // The native scale; empty for a screen that does not answer it.
  std::optional<double> native_scale;
};
// device.screen_width, device.screen_height (points), device.screen_scale
// (0 or less: the screen reports no scale), device.screen_native_scale
// (absent or 0 or less: not answered).
Screen MainScreen();

enum class Idiom { kPhone, kPad, kOther };
// device.idiom: "phone" (default), "pad", anything else is another idiom.
Idiom UserInterfaceIdiom();

std::string Model();          // device.model
std::string SystemVersion();  // device.system_version
// The version text read as a number ("8.4.1" is 8.4; 0 when it is none).
double SystemVersionNumber();
std::string AppVersion();     // device.app_version: the bundle's version
std::string Machine();        // device.machine; default this machine's uname
std::string BundleId();       // device.bundle_id: the main bundle's identifier

// The vendor identifier: device.vendor_id when set (an empty text: the device
// offers none), else a UUID made once and kept in the keychain folder.
std::optional<std::string> IdentifierForVendor();

// The interface whose hardware address identifies the device:
// device.mac_interface, default "en0".
std::string MacInterface();
// The index of a network interface, 0 when there is none.
unsigned InterfaceIndex(const std::string& name);
enum class AddressResult { kOk, kNoInterface, kQueryFailed };
// The link-level (AF_PACKET) address of an interface.
AddressResult HardwareAddress(const std::string& name, unsigned char out[6]);

struct Carrier {
  std::string mobile_country_code;  // device.carrier_mcc
  std::string mobile_network_code;  // device.carrier_mnc
};
// Empty without a SIM (both codes empty).
std::optional<Carrier> CurrentCarrier();

struct MemoryPages {
  uint64_t page_size = 0;
  uint64_t free = 0;
  uint64_t active = 0;
  uint64_t inactive = 0;
  uint64_t wired = 0;  // everything else the kernel holds
};
// False when the machine's statistics cannot be read.
bool ReadMemoryPages(MemoryPages* out);

struct Volume {
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;
};
// The volume that holds path; false when it cannot be examined.
bool ReadVolume(const std::string& path, Volume* out);

// Tests make the two readings above fail (false) or work again (true).
void SetMachineFactsReadable(bool readable);

// A new random (version 4) UUID in upper-case hexadecimal with hyphens.
std::string NewUuid();

}  // namespace plat::device
