/*
 * Finds the built map kit bundle in the build tree and copies it into the sandbox's application
 * bundle, leaving a folder that is already there untouched.
 */
#include "testing/mapview/kit_bundle.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/paths.h"
#include "platform/settings/build_tree.h"

namespace mapview_testing {

// Where mapkit/resources builds it.
std::string BuiltKitBundle() { return plat::build_tree::BuildPath("mapkit/resources/mapapi.bundle"); }

bool InstallKitBundle(std::string* error) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(plat::foundation::BundleResourceDir()) / "mapapi.bundle";
  std::error_code ec;
  if (fs::is_directory(target, ec)) return true;
  fs::create_directories(target.parent_path(), ec);
  // Without the recursive option the bundle's subfolders would be left out of the copy.
  fs::copy(BuiltKitBundle(), target, fs::copy_options::recursive, ec);
  if (!ec) return true;
  if (error) *error = "cannot copy the kit's bundle " + BuiltKitBundle() + " to " + target.string() + ": " + ec.message();
  return false;
}

}  // namespace mapview_testing
