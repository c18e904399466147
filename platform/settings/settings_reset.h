// For test binaries that run many cases in one process: each case starts
// without the overrides an earlier one set, as a fresh process does.
#pragma once

namespace plat::settings {

// Drops every override made with Set and reads settings.json again.
void ClearOverrides();

}  // namespace plat::settings
