/*
 * Checks that stored defaults survive on disk, that damaged files count as empty, and that the
 * sandbox folders sit below the root with private access. Persistence is tested by opening a
 * second object on the same path, which can only know what the first one wrote.
 */
#include "platform/foundation/user_defaults.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"
#include "testing/support/test_support.h"

namespace {

using plat::foundation::UserDefaults;

TEST(UserDefaults, ValuesSurviveAReopen) {
  std::string path = testsupport::FreshDir("defaults") + "/d.json";
  {
    UserDefaults d(path);
    d.SetBool("b", true);
    // Beyond 32 bits, so a narrowing anywhere on the way would show.
    d.SetInt("i", 1LL << 40);
    d.SetDouble("x", 2.5);
    d.SetString("s", "你好");
    d.SetObject("o", {{"list", {1, 2, 3}}});
    d.SetString("gone", "x");
    d.Remove("gone");
  }
  UserDefaults r(path);
  EXPECT_TRUE(r.GetBool("b"));
  EXPECT_EQ(r.GetInt("i"), 1LL << 40);
  EXPECT_DOUBLE_EQ(r.GetDouble("x"), 2.5);
  EXPECT_EQ(r.GetString("s").value_or(""), "你好");
  EXPECT_EQ(r.GetObject("o")["list"][2], 3);
  EXPECT_FALSE(r.Has("gone"));
  EXPECT_FALSE(r.GetString("missing").has_value());
  EXPECT_EQ(r.GetInt("s", -1), -1);  // wrong kind gives the fallback
  struct stat st {};
  ASSERT_EQ(stat((path + ".tmp").c_str(), &st), -1) << "temporary file left behind";
}

TEST(UserDefaults, CorruptFileReadsAsEmpty) {
  std::string path = testsupport::FreshDir("defaults") + "/d.json";
  // "[1,2,3]" is valid JSON but not an object, so it is dropped like the broken texts.
  for (const char* junk : {"{\"a\": 1", "[1,2,3]", "\xff\xfe\x00garbage", ""}) {
    std::ofstream(path, std::ios::binary) << junk;
    UserDefaults d(path);
    EXPECT_FALSE(d.Has("a"));
    d.SetInt("a", 5);  // and it can be written again
    // A fresh object reads the file again, proving the value was written and not just held in
    // memory.
    EXPECT_EQ(UserDefaults(path).GetInt("a"), 5);
  }
}

TEST(Sandbox, FoldersLiveUnderTheRootWithMode0700) {
  const std::string& root = plat::sandbox::Root();
  for (const auto& dir : {plat::foundation::DocumentsDir(), plat::foundation::CachesDir(),
                          plat::foundation::TmpDir(), plat::foundation::BundleResourceDir()}) {
    // rfind from position 0 finds the root only as a prefix.
    EXPECT_EQ(dir.rfind(root, 0), 0u) << dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(plat::foundation::UserDefaults::Standard().path().rfind(root, 0), 0u);
}

}  // namespace
