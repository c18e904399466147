// The flag that keeps a file or folder out of backups, kept as a user
// extended attribute.
#pragma once

#include <string>

namespace plat::foundation {

// False when the path does not exist or the file system refuses the attribute.
bool SetExcludedFromBackup(const std::string& path, bool excluded);
bool IsExcludedFromBackup(const std::string& path);

}  // namespace plat::foundation
