#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

#include "platform/device/device.h"
#include "platform/settings/settings.h"

namespace {

TEST(DeviceTest, FactsFollowSettingsWithDefaults) {
  plat::device::Screen s = plat::device::MainScreen();
  EXPECT_EQ(s.width_points, 375);
  EXPECT_EQ(s.height_points, 667);
  ASSERT_TRUE(s.scale.has_value());
  EXPECT_EQ(*s.scale, 2);
  EXPECT_FALSE(plat::device::CurrentCarrier().has_value());

  plat::settings::Set("device.screen_width", 414);
  plat::settings::Set("device.screen_scale", 0);
  plat::settings::Set("device.system_version", "10.2");
  plat::settings::Set("device.carrier_mcc", "460");
  plat::settings::Set("device.carrier_mnc", "01");
  s = plat::device::MainScreen();
  EXPECT_EQ(s.width_points, 414);
  EXPECT_FALSE(s.scale.has_value());
  EXPECT_EQ(plat::device::SystemVersion(), "10.2");
  auto carrier = plat::device::CurrentCarrier();
  ASSERT_TRUE(carrier.has_value());
  EXPECT_EQ(carrier->mobile_country_code, "460");
  EXPECT_EQ(carrier->mobile_network_code, "01");
}

TEST(DeviceTest, MachineMemoryAndDisk) {
  plat::device::MemoryPages pages;
  ASSERT_TRUE(plat::device::ReadMemoryPages(&pages));
  EXPECT_GT(pages.page_size, 0u);
  EXPECT_GT(pages.free + pages.active + pages.inactive + pages.wired, 0u);
  EXPECT_FALSE(plat::device::ReadMemoryPages(nullptr));

  plat::device::Volume v;
  ASSERT_TRUE(plat::device::ReadVolume("/", &v));
  EXPECT_GT(v.total_bytes, 0u);
  EXPECT_LE(v.free_bytes, v.total_bytes);
  EXPECT_FALSE(plat::device::ReadVolume("/no/such/folder/at/all", &v));
}

TEST(DeviceTest, UuidsAreFreshVersionFourTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = plat::device::NewUuid();
    ASSERT_EQ(u.size(), 36u);
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(u[k], '-');
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(u[k])) && !std::islower(static_cast<unsigned char>(u[k])))
            << u;
      }
    }
    EXPECT_EQ(u[14], '4');
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
