/*
 * Checks the device facts against their defaults, against settings and against the machine that
 * runs the tests. The cases set a value, ask again and expect the new answer, which holds because
 * the facts are looked up on each call. The hardware address and machine readings use the real
 * host, so they need a Linux system with a loopback interface named "lo" and a readable
 * /proc/meminfo.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <cctype>
#include <set>

#include "platform/device/device.h"
#include "platform/device/keychain.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace {

// The facts follow settings, which are the process's: every case starts
// with none set, as a fresh process does.
[[maybe_unused]] const bool kFreshSettings = (testsupport::ResetBeforeEachTest(&plat::settings::ResetForTesting), true);

TEST(DeviceTest, FactsFollowSettingsWithDefaults) {
  plat::device::Screen s = plat::device::MainScreen();
  EXPECT_EQ(s.width_points, 375);
  EXPECT_EQ(s.height_points, 667);
  ASSERT_TRUE(s.scale.has_value());
  EXPECT_EQ(*s.scale, 2);
  EXPECT_FALSE(plat::device::CurrentCarrier().has_value());

  plat::settings::Set("device.screen_width", 414);
  // An explicit 0 differs from an unset scale: unset gave 2 above, while 0 must leave the optional
  // empty.
  plat::settings::Set("device.screen_scale", 0);
  plat::settings::Set("device.system_version", "10.2");
  plat::settings::Set("device.carrier_mcc", "460");
  plat::settings::Set("device.carrier_mnc", "01");
  s = plat::device::MainScreen();
  EXPECT_EQ(s.width_points, 414);
  EXPECT_FALSE(s.scale.has_value());
  EXPECT_EQ(plat::device::SystemVersion(), "10.2");
  // Read as a number: the first two parts.
  for (auto [text, number] : {std::pair<const char*, double>{"10.2", 10.2}, {"8.4.1", 8.4}, {"5", 5}, {"x", 0}}) {
    // "8.4.1" stops at the second dot and gives 8.4; "x" has no leading number and gives 0.
    plat::settings::Set("device.system_version", std::string(text));
    EXPECT_DOUBLE_EQ(plat::device::SystemVersionNumber(), number) << text;
  }
  auto carrier = plat::device::CurrentCarrier();
  ASSERT_TRUE(carrier.has_value());
  EXPECT_EQ(carrier->mobile_country_code, "460");
  EXPECT_EQ(carrier->mobile_network_code, "01");
}

TEST(DeviceTest, MachineBundleIdiomAndNativeScale) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(plat::device::Machine(), u.machine);
  EXPECT_EQ(plat::device::BundleId(), "com.hejudao.app");
  EXPECT_EQ(plat::device::UserInterfaceIdiom(), plat::device::Idiom::kPhone);
  // Unset, the native scale stays empty, unlike the plain scale, which has a default.
  EXPECT_FALSE(plat::device::MainScreen().native_scale.has_value());

  plat::settings::Set("device.machine", "iPhone7,2");
  plat::settings::Set("device.bundle_id", "com.example.host");
  plat::settings::Set("device.screen_native_scale", 3);
  EXPECT_EQ(plat::device::Machine(), "iPhone7,2");
  EXPECT_EQ(plat::device::BundleId(), "com.example.host");
  // An empty optional never equals a value, so this also proves that the scale is present.
  EXPECT_EQ(plat::device::MainScreen().native_scale, 3.0);
  // "tv" stands for any text that is neither of the two known idioms.
  const std::pair<const char*, plat::device::Idiom> idioms[] = {
      {"phone", plat::device::Idiom::kPhone}, {"pad", plat::device::Idiom::kPad}, {"tv", plat::device::Idiom::kOther}};
  for (const auto& [text, idiom] : idioms) {
    plat::settings::Set("device.idiom", text);
    EXPECT_EQ(plat::device::UserInterfaceIdiom(), idiom) << text;
  }
}

TEST(DeviceTest, VendorIdentifierIsMadeOnceOrTakenFromTheSetting) {
  const auto first = plat::device::IdentifierForVendor();
  ASSERT_TRUE(first.has_value());
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(first->size(), 36u);
  // The second call must find the stored value; making a new one would give a different text.
  EXPECT_EQ(plat::device::IdentifierForVendor(), first);

  plat::settings::Set("device.vendor_id", "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(plat::device::IdentifierForVendor(), "00000000-0000-0000-0000-000000000000");
  // An empty text is an answer of its own, no identifier, and must not fall back to the stored
  // one.
  plat::settings::Set("device.vendor_id", "");
  EXPECT_FALSE(plat::device::IdentifierForVendor().has_value());
  // A null is not a string, so the lookup goes back to the keychain. Getting the first value again
  // shows that the settings above did not overwrite it.
  plat::settings::Set("device.vendor_id", nullptr);
  EXPECT_EQ(plat::device::IdentifierForVendor(), first);
}

TEST(DeviceTest, HardwareAddressOfAnInterface) {
  // Filled with non-zero bytes, so the zeros expected below can only come from the call; the
  // loopback address is all zeros.
  unsigned char mac[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_GT(plat::device::InterfaceIndex("lo"), 0u);
  ASSERT_EQ(plat::device::HardwareAddress("lo", mac), plat::device::AddressResult::kOk);
  for (unsigned char b : mac) EXPECT_EQ(b, 0);

  EXPECT_EQ(plat::device::MacInterface(), "en0");
  EXPECT_EQ(plat::device::InterfaceIndex("hj-no-such0"), 0u);
  // An unknown name must be reported as no interface, not as a failed query.
  EXPECT_EQ(plat::device::HardwareAddress("hj-no-such0", mac), plat::device::AddressResult::kNoInterface);
}

TEST(DeviceTest, MachineMemoryAndDisk) {
  plat::device::MemoryPages pages;
  ASSERT_TRUE(plat::device::ReadMemoryPages(&pages));
  EXPECT_GT(pages.page_size, 0u);
  // Only the sum is checked, since single figures depend on the machine's load.
  EXPECT_GT(pages.free + pages.active + pages.inactive + pages.wired, 0u);
  // A null output is refused even while the readings work.
  EXPECT_FALSE(plat::device::ReadMemoryPages(nullptr));

  plat::device::Volume v;
  ASSERT_TRUE(plat::device::ReadVolume("/", &v));
  EXPECT_GT(v.total_bytes, 0u);
  // Free space counts only what unprivileged users may take, so it cannot exceed the total.
  EXPECT_LE(v.free_bytes, v.total_bytes);
  EXPECT_FALSE(plat::device::ReadVolume("/no/such/folder/at/all", &v));

  // The switch belongs to the whole process and is not a setting, so it has to be turned on again
  // before the case ends, or later readings would fail.
  plat::device::SetMachineFactsReadable(false);
  EXPECT_FALSE(plat::device::ReadMemoryPages(&pages));
  EXPECT_FALSE(plat::device::ReadVolume("/", &v));
  plat::device::SetMachineFactsReadable(true);
  EXPECT_TRUE(plat::device::ReadVolume("/", &v));
}

TEST(DeviceTest, UuidsAreFreshVersionFourTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = plat::device::NewUuid();
    ASSERT_EQ(u.size(), 36u);
    for (size_t k = 0; k < u.size(); ++k) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-');
      } else {
        // isxdigit accepts lower case too, hence the second test. The casts matter because these
        // functions are undefined for negative char values.
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(u[k])) && !std::islower(static_cast<unsigned char>(u[k])))
            << u;
      }
    }
    // Index 14 is the first digit of the third group, the high half of byte 6, where the version
    // is set.
    EXPECT_EQ(u[14], '4');
    seen.insert(u);
  }
  // A set drops duplicates, so 100 entries mean that no two texts were equal.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
