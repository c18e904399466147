/*
 * Keeps a process-wide set of names behind one mutex; registering a name twice still takes one
 * removal to forget.
 */
#include "platform/foundation/classes.h"

#include <mutex>
#include <set>

namespace plat::foundation {
namespace {
std::mutex mu;
// Built on first use; callers hold mu while they use the reference.
std::set<std::string>& Names() {
  static std::set<std::string> names;
  return names;
}
}  // namespace

void RegisterClassName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  Names().insert(name);
}

bool ClassExists(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  return Names().count(name) != 0;
}

void UnregisterClassName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu);
  Names().erase(name);
}

}  // namespace plat::foundation
