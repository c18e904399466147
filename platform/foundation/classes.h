// Looking a class up by its name. Classes are known only once registered.
#pragma once

#include <string>

namespace plat::foundation {

void RegisterClassName(const std::string& name);
bool ClassExists(const std::string& name);
// Forgets a registration (a host's tests that run many cases in one process).
void UnregisterClassName(const std::string& name);

}  // namespace plat::foundation
