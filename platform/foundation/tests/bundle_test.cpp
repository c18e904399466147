/*
 * Checks the main bundle's paths, identifier, strings tables and information dictionary against
 * files the cases write into the bundle folder themselves. Lookups are expected to fall back
 * quietly: a text lookup gives back its key and the dictionary comes out empty. The cases share
 * that folder, so each uses its own file names.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"

namespace {

using plat::foundation::MainBundle;

TEST(MainBundle, IdentifierAndFolder) {
  EXPECT_EQ(MainBundle::Path(), plat::foundation::BundleResourceDir());
  EXPECT_EQ(MainBundle::ResourcePath(), MainBundle::Path());
  plat::settings::Set("device.bundle_id", "com.example.chat");
  EXPECT_EQ(MainBundle::Identifier(), "com.example.chat");
}

// Both list formats must be readable, so one table is written as binary and the other as XML.
TEST(MainBundle, StringsTablesAnswerTheKeyWhenMissing) {
  std::string dir = MainBundle::Path();
  ASSERT_TRUE(plat::plist::WriteFile(dir + "/TelumaKit.strings",
                                     {{"Yesterday", "昨天"}, {"You", "你"}, {"Number", 3}},
                                     plat::plist::Format::kBinary));
  ASSERT_TRUE(plat::plist::WriteFile(dir + "/Localizable.strings", {{"Close", "关闭"}}, plat::plist::Format::kXml));
  EXPECT_EQ(MainBundle::LocalizedString("Yesterday", "TelumaKit"), "昨天");
  EXPECT_EQ(MainBundle::LocalizedString("You", "TelumaKit"), "你");
  EXPECT_EQ(MainBundle::LocalizedString("Invite", "TelumaKit"), "Invite");
  EXPECT_EQ(MainBundle::LocalizedString("Number", "TelumaKit"), "Number");  // not a text
  // An empty table name reads Localizable.strings, the table written just above.
  EXPECT_EQ(MainBundle::LocalizedString("Close", ""), "关闭");
  EXPECT_EQ(MainBundle::LocalizedString("Yesterday", "Missing"), "Yesterday");
}

// Needs a folder without Info.plist at the start, since the first expectation is the empty
// dictionary. Each later call must reflect the file as just rewritten, so a result kept from an
// earlier read would fail here.
TEST(MainBundle, InformationDictionaryFromInfoPlistElseEmpty) {
  const std::string path = MainBundle::Path() + "/Info.plist";
  EXPECT_EQ(MainBundle::InfoDictionary(), nlohmann::json::object());
  ASSERT_TRUE(plat::plist::WriteFile(path, {{"NSLocationWhenInUseUsageDescription", "地图"}}, plat::plist::Format::kBinary));
  EXPECT_EQ(MainBundle::InfoDictionary().value("NSLocationWhenInUseUsageDescription", ""), "地图");
  // A well-formed list whose top level is an array is no dictionary, and counts as empty just like
  // unreadable bytes.
  ASSERT_TRUE(plat::plist::WriteFile(path, nlohmann::json::array({1, 2}), plat::plist::Format::kXml));
  EXPECT_EQ(MainBundle::InfoDictionary(), nlohmann::json::object());
  ASSERT_TRUE(plat::sandbox::WriteFileAtomically(path, "garbage"));
  EXPECT_EQ(MainBundle::InfoDictionary(), nlohmann::json::object());
}

TEST(MainBundle, AGarbledTableAnswersKeys) {
  std::string dir = MainBundle::Path();
  ASSERT_TRUE(plat::sandbox::WriteFileAtomically(dir + "/Bad.strings", "not a list"));
  EXPECT_EQ(MainBundle::LocalizedString("Yesterday", "Bad"), "Yesterday");
}

}  // namespace
