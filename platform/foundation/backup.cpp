/*
 * Excludes a path from backups by the presence of a one-byte extended attribute, "1".
 */
#include "platform/foundation/backup.h"

#include <sys/xattr.h>

#include <cerrno>

namespace plat::foundation {
namespace {
constexpr char kAttribute[] = "user.hejudao.exclude_from_backup";
}

bool SetExcludedFromBackup(const std::string& path, bool excluded) {
  if (excluded) return setxattr(path.c_str(), kAttribute, "1", 1, 0) == 0;
  // ENODATA means the attribute was not set, so clearing it twice still succeeds.
  return removexattr(path.c_str(), kAttribute) == 0 || errno == ENODATA;
}

bool IsExcludedFromBackup(const std::string& path) {
  char v = 0;
  return getxattr(path.c_str(), kAttribute, &v, 1) == 1 && v == '1';
}

}  // namespace plat::foundation
