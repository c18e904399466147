/*
 * Checks how ZMSDKUDID::Value() settles on a device identifier: a stored keychain item wins,
 * otherwise one is made from the vendor identifier or from the hardware address and bundle id, and
 * then stored. Device facts come from process-wide settings, so the table test puts them back and
 * empties the keychain item before a row applies its own. The other tests cover a keychain that
 * cannot be written and the formatting helpers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "platform/device/keychain.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace {

// An MD5 digest is 32 hex digits; the 33rd byte holds the terminator that the conversion to a
// string relies on.
std::string Md5(const std::string& s) {
  char hex[33] = {};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
  return hex;
}

plat::device::KeychainItem Item() { return plat::device::KeychainItem("zenmoMapSDKUUID", ""); }

std::optional<std::string> Stored() { return Item().objectForKey(plat::device::kSecValueData); }

class DeviceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This value is the tail of the digested text in the address rows, so it must match the
    // literals there.
    plat::settings::Set("device.bundle_id", "com.example.host");
    plat::settings::Set("device.system_version", "9.3");
  }
  testsupport::VirtualTime time;
};

TEST_F(DeviceIdentityTest, IdentifierByTheOrderOfFallbacks) {
  const std::string vendor = "6F1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
  const std::string zeros = "00000000-0000-0000-0000-000000000000";
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string expected;  // empty: checked by the case's own step
    const char* printed;
    std::function<void(const std::string&)> after;
  };
  const Case cases[] = {
      {"stored item under 5.1",
       [] {
         plat::settings::Set("device.system_version", "5.1");
         Item().setObject("0123456789abcdef0123456789abcdef", plat::device::kSecValueData);
       },
       "0123456789abcdef0123456789abcdef", nullptr, nullptr},
      {"stored item under 9.3",
       [] { Item().setObject("0123456789abcdef0123456789abcdef", plat::device::kSecValueData); },
       "0123456789abcdef0123456789abcdef", nullptr, nullptr},
      {"below 6 with a hardware address",
       [] {
         plat::settings::Set("device.system_version", "5.1");
         // The loopback interface has an all-zero hardware address, which makes the digested text
         // the same on any machine.
         plat::settings::Set("device.mac_interface", "lo");
       },
       Md5("00:00:00:00:00:00com.example.host"), nullptr, nullptr},
      {"below 6 without the interface", [] { plat::settings::Set("device.system_version", "5.1.1"); },
       Md5("(null)com.example.host"), "Error: if_nametoindex error\n", nullptr},
      {"vendor identifier", [vendor] { plat::settings::Set("device.vendor_id", vendor); }, Md5(vendor), nullptr,
       [](const std::string& first) {
         // With the item gone the identifier is derived again, and the same vendor identifier
         // gives the same digest.
         ASSERT_TRUE(Item().resetKeychainItem());
         EXPECT_EQ(ZMSDKUDID::Value(), first);
       }},
      {"all-zero vendor identifier", [zeros] { plat::settings::Set("device.vendor_id", zeros); }, "", nullptr,
       [this](const std::string& first) {
         EXPECT_EQ(first.size(), 32u);
         EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
         EXPECT_EQ(ZMSDKUDID::Value(), first);  // kept
         ASSERT_TRUE(Item().resetKeychainItem());
         time.Advance(1);
         EXPECT_NE(ZMSDKUDID::Value(), first);
       }},
      {"no vendor identifier",
       [] {
         plat::settings::Set("device.vendor_id", "");
         plat::settings::Set("device.mac_interface", "lo");
       },
       Md5("00:00:00:00:00:00com.example.host"), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one process, so what the last one left is cleared before setUp, whose settings
    // must win.
    plat::settings::Set("device.system_version", "9.3");
    plat::settings::Set("device.vendor_id", nullptr);
    plat::settings::Set("device.mac_interface", nullptr);
    ASSERT_TRUE(Item().resetKeychainItem());
    c.setUp();
    testing::internal::CaptureStdout();
    const std::string id = ZMSDKUDID::Value();
    const std::string printed = testing::internal::GetCapturedStdout();
    if (!c.expected.empty()) {
      EXPECT_EQ(id, c.expected);
    }
    EXPECT_EQ(printed, c.printed ? c.printed : "");
    EXPECT_EQ(Stored(), id);
    struct stat st {};
    ASSERT_EQ(stat(Item().Path().c_str(), &st), 0);
    // The mask drops the file type bits; the stored identifier must be readable and writable by
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Runs last because some of these steps delete the item that the checks above read.
    if (c.after) c.after(id);
  }
}

TEST_F(DeviceIdentityTest, UnwritableKeychainStoresNothing) {
  // A plain file sits where the keychain folder should be, so nothing can be created beneath it:
  // storing fails while Value() still returns the identifier.
  const std::string blocker = testsupport::FreshDir("kc") + "/taken";
  { std::ofstream(blocker) << "a file, not a folder"; }
  plat::settings::Set("device.keychain_dir", blocker);
  plat::settings::Set("device.vendor_id", "6F1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
  const std::string id = ZMSDKUDID::Value();
  EXPECT_EQ(id, Md5("6F1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"));
  EXPECT_FALSE(Stored().has_value());
  // Made anew on the next call, the same in the vendor case.
  EXPECT_EQ(ZMSDKUDID::Value(), id);
  std::ifstream still(blocker);
  std::string content;
  std::getline(still, content);
  EXPECT_EQ(content, "a file, not a folder");
}

TEST_F(DeviceIdentityTest, HelpersFormatAsTheKitDoes) {
  EXPECT_FALSE(ZMSDKUDID::stringFromMD5("").has_value());
  EXPECT_EQ(ZMSDKUDID::stringFromMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  plat::settings::Set("device.mac_interface", "lo");
  EXPECT_EQ(ZMSDKUDID::macaddress(), "00:00:00:00:00:00");
  // Milliseconds printed with six decimals. The virtual clock starts at 1700000000 seconds, and
  // advancing it by 1234 turns the last four digits before the point from 0000 into 1234.
  EXPECT_EQ(ZMSDKUDID::getSystemTimeStamp(), "1700000000000.000000");
  time.Advance(1234);
  EXPECT_EQ(ZMSDKUDID::getSystemTimeStamp(), "1700000001234.000000");
}

}  // namespace
