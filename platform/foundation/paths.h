// The application's folders, all below the sandbox root and created 0700.
#pragma once

#include <string>

namespace plat::foundation {

std::string DocumentsDir();       // <root>/Documents
std::string CachesDir();          // <root>/Library/Caches
std::string PreferencesDir();     // <root>/Library/Preferences
std::string TmpDir();             // <root>/tmp
std::string BundleResourceDir();  // <root>/Bundle: resources shipped with the app

}  // namespace plat::foundation
