// A 320 x 568 screen at scale 1 (375 where a test says), the kit's
// resources with its strings table, a key window, virtual time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/bundle.h"
#include "platform/plist/plist.h"
#include "platform/settings/settings.h"
#include "platform/ui/animation.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/support/test_support.h"

namespace inputtest {

inline void UseScreen(double width, double height) {
  plat::settings::Set("device.screen_width", width);
  plat::settings::Set("device.screen_height", height);
  plat::settings::Set("device.screen_scale", 1);
}

// Writes the main bundle's "Emoji.plist" (a list, or any other root).
inline void WriteEmojiFile(const nlohmann::json& root) {
  const std::string path = plat::foundation::MainBundle::ResourcePath() + "/Emoji.plist";
  std::string error;
  ASSERT_TRUE(plat::plist::WriteFile(path, root, plat::plist::Format::kXml, &error)) << error;
}

// n emoji from a run of faces.
inline nlohmann::json EmojiList(int n) {
  static const char* const kFaces[] = {"😀", "😁", "😂", "😃", "😄", "😅", "😆", "😉", "😊", "😋"};
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) list.push_back(std::string(kFaces[i % 10]) + (i >= 10 ? std::to_string(i) : ""));
  return list;
}

inline std::shared_ptr<plat::ui::Image> KitImage(const std::string& name) {
  return TLKitUtility::imageNamed(name, kTLKitBundleName);
}

class InputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseScreen(320, 568);
    kittest::InstallKitResources(true);
    plat::ui::Keyboard::Shared().Reset();
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
    window->MakeKeyAndVisible();
  }
  void TearDown() override {
    window->EndEditing(true);
    uitree::Settle();
    plat::ui::Keyboard::Shared().Reset();
  }
  void Settle() { uitree::Settle(); }
  testsupport::VirtualTime vt;
  std::shared_ptr<plat::ui::Window> window;
};

}  // namespace inputtest
