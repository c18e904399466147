/*
 * Builds folder paths below the sandbox root and makes the folder on each call, so callers can
 * write into the result at once.
 */
#include "platform/foundation/paths.h"

#include <stdexcept>

#include "platform/settings/sandbox.h"

namespace plat::foundation {
namespace {
// Throws when MakeDirs reports failure, so a returned path never names a folder that could not be
// made.
std::string Sub(const char* rel) {
  std::string p = sandbox::Root() + "/" + rel;
  if (!sandbox::MakeDirs(p)) throw std::runtime_error(std::string("cannot create sandbox folder ") + rel);
  return p;
}
}  // namespace

std::string DocumentsDir() { return Sub("Documents"); }
std::string CachesDir() { return Sub("Library/Caches"); }
std::string PreferencesDir() { return Sub("Library/Preferences"); }
std::string TmpDir() { return Sub("tmp"); }
std::string BundleResourceDir() { return Sub("Bundle"); }

}  // namespace plat::foundation
