// A "TLConfig.plist" for the life of a scope: written and read afresh at the
// start, removed and the defaults read again at the end, so that a test
// binary run whole gives each case the configuration it wrote or none.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "messaging/client/utilities/local_configuration.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/sandbox.h"

namespace testsupport {

class LocalConfigurationScope {
 public:
  explicit LocalConfigurationScope(const nlohmann::json& config,
                                   plat::plist::Format format = plat::plist::Format::kXml) {
    EXPECT_TRUE(plat::sandbox::MakeDirs(plat::foundation::BundleResourceDir()));
    EXPECT_TRUE(plat::plist::WriteFile(Path(), config, format));
    TLLocalConfiguration::sharedInstance().reloadForTesting();
  }
  ~LocalConfigurationScope() {
    std::remove(Path().c_str());
    TLLocalConfiguration::sharedInstance().reloadForTesting();
  }
  LocalConfigurationScope(const LocalConfigurationScope&) = delete;
  LocalConfigurationScope& operator=(const LocalConfigurationScope&) = delete;

  static std::string Path() { return plat::foundation::BundleResourceDir() + "/TLConfig.plist"; }
};

}  // namespace testsupport
