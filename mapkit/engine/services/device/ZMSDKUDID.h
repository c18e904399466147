// The device identifier that the kit sends to its services: 32 lower-case
// hexadecimal characters, made once and kept in the keychain item
// "zenmoMapSDKUUID".
#pragma once

#include <optional>
#include <string>

namespace _zenmo_framework {

class ZMSDKUDID {
 public:
  ZMSDKUDID() = delete;

  // The identifier: the stored one, else a new one (stored when it can be).
  static std::string Value();
  // MD5 of the hardware address text (or "(null)") and the bundle identifier.
  static std::string uniqueGlobalDeviceIdentifier();
  // MD5 of the UTF-8 bytes as lower-case hexadecimal; empty for an empty text.
  static std::optional<std::string> stringFromMD5(const std::string& text);
  // The hardware address of the identifying interface as "XX:XX:XX:XX:XX:XX";
  // empty (with a printed error) when it cannot be had.
  static std::optional<std::string> macaddress();
  static std::string getSystemTimeStamp();
};

}  // namespace _zenmo_framework
