// For test binaries that run many cases in one process: puts the settings
// back as a new process finds them.
#pragma once

namespace plat::settings {

// Drops every override made with Set and reads settings.json again (from the
// current sandbox root).
void ClearOverrides();

}  // namespace plat::settings
