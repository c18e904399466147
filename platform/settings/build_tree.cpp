/*
 * Builds absolute paths by appending a relative name to one of two folders fixed at build time.
 */
#include "platform/settings/build_tree.h"

namespace plat::build_tree {

// Defined in the build's generated file.
extern const char kSourceDir[];
extern const char kBuildDir[];

namespace {

// Leading slashes are dropped: "/b" with "//x" gives "/b/x", and with "/" just "/b".
std::string Join(std::string_view dir, std::string_view relative) {
  std::string path(dir);
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty()) {
    path += '/';
    path += relative;
  }
  return path;
}

}  // namespace

std::string SourcePath(std::string_view relative) { return Join(kSourceDir, relative); }
std::string BuildPath(std::string_view relative) { return Join(kBuildDir, relative); }

}  // namespace plat::build_tree
