/*
 * Checks the order in which settings are looked up, the fallback for a missing or mistyped value,
 * and folder creation under the sandbox root. The settings state is shared by the whole process,
 * so each settings case writes its own settings.json and then reloads.
 */
#include "platform/settings/settings.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings/sandbox.h"

namespace {

namespace s = plat::settings;

TEST(Settings, DefaultsFileAndOverrides) {
  // The temporary stream closes at the end of this statement, so Reload reads the complete file.
  std::ofstream(plat::sandbox::Root() + "/settings.json") << R"({"n": 7, "t": "file", "f": 1.5, "b": true})";
  s::Reload();
  EXPECT_EQ(s::GetInt("n", 1), 7);
  EXPECT_EQ(s::GetString("t", "code"), "file");
  EXPECT_DOUBLE_EQ(s::GetDouble("f", 0), 1.5);
  EXPECT_TRUE(s::GetBool("b", false));
  EXPECT_EQ(s::GetString("absent", "code"), "code");
  EXPECT_EQ(s::GetString("n", "kind mismatch"), "kind mismatch");
  s::Set("t", "test");
  EXPECT_EQ(s::GetString("t", "code"), "test");
  s::Set("t", nullptr);
  EXPECT_EQ(s::GetString("t", "code"), "file");
}

TEST(Settings, BrokenFileKeepsEveryDefault) {
  std::ofstream(plat::sandbox::Root() + "/settings.json") << "{not json";
  s::Reload();
  EXPECT_EQ(s::GetInt("n", 3), 3);
}

TEST(Sandbox, MakeDirsCreatesParents) {
  std::string p = plat::sandbox::Root() + "/a/b/c";
  EXPECT_TRUE(plat::sandbox::MakeDirs(p));
  EXPECT_TRUE(plat::sandbox::MakeDirs(p));  // again: still true
  std::ofstream(plat::sandbox::Root() + "/file") << "x";
  // A regular file already holds this path, so no folder can exist there.
  EXPECT_FALSE(plat::sandbox::MakeDirs(plat::sandbox::Root() + "/file"));
}

}  // namespace
