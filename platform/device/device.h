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
};
// device.screen_width, device.screen_height (points), device.screen_scale
// (0 or less: the screen reports no scale).
Screen MainScreen();

std::string Model();          // device.model
std::string SystemVersion();  // device.system_version
std::string AppVersion();     // device.app_version: the bundle's version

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

// A new random (version 4) UUID in upper-case hexadecimal with hyphens.
std::string NewUuid();

}  // namespace plat::device
