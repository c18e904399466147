// Copies the kit's resources (the "TelumaKit" strings table and
// "Teluma.bundle") into the sandbox's Bundle folder, as the host does.
#pragma once

#include <filesystem>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/settings/build_tree.h"

namespace kittest {

// Only the bundle folder unless the table is asked for: without it every
// text reads as its key.
inline void InstallKitResources(bool withStringsTable) {
  namespace fs = std::filesystem;
  const fs::path from(plat::build_tree::SourcePath("messaging/ui/resources"));
  const fs::path to(plat::foundation::MainBundle::ResourcePath());
  fs::create_directories(to);
  fs::copy(from / "Teluma.bundle", to / "Teluma.bundle",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  if (withStringsTable)
    fs::copy_file(from / "TelumaKit.strings", to / "TelumaKit.strings", fs::copy_options::overwrite_existing);
}

}  // namespace kittest
