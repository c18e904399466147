/*
 * Exercises the keychain through real files: values kept apart by identifier and group, file
 * modes, names that stay inside the folder, and stores that are damaged or cannot be written.
 * Since the state is on disk, the cases look at the files directly and also change them behind the
 * item's back. Later steps in a case build on what earlier ones stored.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/device/keychain.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace {

using plat::device::KeychainItem;
using plat::device::kSecValueData;

// Returns -1 when the path cannot be examined, which equals no real mode; the mask drops the file
// type and keeps the permission bits.
int Mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(KeychainTest, ItemsKeepValuesByIdentifierAndGroupInPrivateFiles) {
  KeychainItem a("zenmoMapSDKUUID", "");
  // Same identifier, other group: the group is part of the file name, so this is a separate item.
  KeychainItem aGroup("zenmoMapSDKUUID", "group.one");
  KeychainItem b("other", "");
  EXPECT_FALSE(a.objectForKey(kSecValueData).has_value());

  ASSERT_TRUE(a.setObject("secret-1", kSecValueData));
  // A second key in the same item has to be merged with the first, not replace it.
  ASSERT_TRUE(a.setObject("label", "account"));
  ASSERT_TRUE(aGroup.setObject("secret-2", kSecValueData));
  EXPECT_EQ(a.objectForKey(kSecValueData), "secret-1");
  EXPECT_EQ(a.objectForKey("account"), "label");
  EXPECT_EQ(aGroup.objectForKey(kSecValueData), "secret-2");
  EXPECT_FALSE(b.objectForKey(kSecValueData).has_value());

  // A second object reads what the first wrote: the file is the store.
  EXPECT_EQ(KeychainItem("zenmoMapSDKUUID", "").objectForKey(kSecValueData), "secret-1");

  const std::string dir = plat::device::KeychainDir();
  EXPECT_EQ(dir, plat::sandbox::Root() + "/Keychain");
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(a.Path()), 0600);
  EXPECT_EQ(Mode(aGroup.Path()), 0600);

  ASSERT_TRUE(a.setObject("secret-3", kSecValueData));
  EXPECT_EQ(a.objectForKey(kSecValueData), "secret-3");
  // Rewriting one key leaves the other, because the whole object is read before it is written
  // back.
  EXPECT_EQ(a.objectForKey("account"), "label");

  EXPECT_TRUE(a.resetKeychainItem());
  EXPECT_FALSE(a.objectForKey(kSecValueData).has_value());
  // Deleting one item removes one file; the item of the other group remains.
  EXPECT_EQ(aGroup.objectForKey(kSecValueData), "secret-2");
  EXPECT_TRUE(a.resetKeychainItem());  // already gone
}

TEST(KeychainTest, IdentifiersNeverLeaveTheFolder) {
  // Both texts contain slashes, which would change the folder if used as they are; in hex they
  // become plain digits.
  KeychainItem evil("../../escape", "/etc");
  ASSERT_TRUE(evil.setObject("v", kSecValueData));
  const std::string dir = plat::device::KeychainDir();
  // A match at position 0 means that the path starts with the folder; the next check finds no
  // further slash behind it.
  EXPECT_EQ(evil.Path().rfind(dir + "/", 0), 0u);
  EXPECT_EQ(evil.Path().find('/', dir.size() + 1), std::string::npos);
  EXPECT_EQ(evil.objectForKey(kSecValueData), "v");
}

TEST(KeychainTest, DamagedOrUnwritableStoresFailCleanly) {
  KeychainItem item("id", "");
  ASSERT_TRUE(item.setObject("kept", kSecValueData));
  {
    // Leaves invalid JSON in the file. Reading then finds no item, and the next store starts from
    // an empty object.
    std::ofstream out(item.Path(), std::ios::trunc);
    out << "{not json";
  }
  EXPECT_FALSE(item.objectForKey(kSecValueData).has_value());
  ASSERT_TRUE(item.setObject("again", kSecValueData));
  EXPECT_EQ(item.objectForKey(kSecValueData), "again");

  // Bytes that are not UTF-8 text are refused, the item keeps its value.
  EXPECT_FALSE(item.setObject(std::string("\xff\xfe", 2), kSecValueData));
  // The text is refused before a temporary file is made, so the stored item is unchanged.
  EXPECT_EQ(item.objectForKey(kSecValueData), "again");

  // A folder path taken by a file: nothing can be stored, even as root.
  const std::string blocker = testsupport::FreshDir("kc") + "/file";
  { std::ofstream(blocker) << "x"; }
  plat::settings::Set("device.keychain_dir", blocker);
  KeychainItem blocked("id", "");
  EXPECT_FALSE(blocked.setObject("v", kSecValueData));
  // A path below a regular file cannot be opened, so reading finds no item either.
  EXPECT_FALSE(blocked.objectForKey(kSecValueData).has_value());

  // A relative folder is taken below the sandbox root.
  plat::settings::Set("device.keychain_dir", "Secure/Items");
  EXPECT_EQ(plat::device::KeychainDir(), plat::sandbox::Root() + "/Secure/Items");
}

}  // namespace
