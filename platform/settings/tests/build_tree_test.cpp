#include "platform/settings/build_tree.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/settings/sandbox.h"

namespace {

namespace fs = std::filesystem;
using plat::build_tree::BuildPath;
using plat::build_tree::SourcePath;

// A binary started by hand from any folder finds the tree's files.
TEST(BuildTree, FindsFilesOfTheTreeFromAnyWorkingFolder) {
  const fs::path before = fs::current_path();
  ASSERT_EQ(chdir("/"), 0);
  const bool header = fs::is_regular_file(SourcePath("platform/settings/build_tree.h"));
  const bool cache = fs::is_regular_file(BuildPath("CMakeCache.txt"));
  const bool data = fs::is_directory(SourcePath("testing/data"));
  fs::current_path(before);
  EXPECT_TRUE(header) << SourcePath("platform/settings/build_tree.h");
  EXPECT_TRUE(cache) << BuildPath("CMakeCache.txt");
  EXPECT_TRUE(data) << SourcePath("testing/data");
  EXPECT_TRUE(fs::path(SourcePath()).is_absolute());
  EXPECT_TRUE(fs::path(BuildPath()).is_absolute());
  EXPECT_NE(SourcePath(), BuildPath());
}

TEST(BuildTree, JoinsRelativePathsWithOneSeparator) {
  const std::string root = SourcePath();
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.back(), '/');
  struct Case {
    const char* relative;
    std::string want;
  } cases[] = {
      {"", root},
      {"a", root + "/a"},
      {"/a/b", root + "/a/b"},
      {"//a", root + "/a"},
      {"a/", root + "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(SourcePath(c.relative), c.want) << '"' << c.relative << '"';
  EXPECT_EQ(BuildPath("/x"), BuildPath() + "/x");
}

// A process given neither HEJUDAO_HOME nor HJ_SANDBOX_PARENT (a test binary
// started by hand) keeps its sandbox under the build tree, never elsewhere.
TEST(BuildTree, SandboxDefaultsToTheBuildTree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the root is chosen once
  EXPECT_EXIT(
      {
        unsetenv("HEJUDAO_HOME");
        unsetenv("HJ_SANDBOX_PARENT");
        const std::string root = plat::sandbox::Root();
        const std::string parent = BuildPath("sandbox") + "/run-";
        const bool under = root.rfind(parent, 0) == 0 && fs::is_directory(root);
        if (under) fs::remove_all(root);
        std::exit(under ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
