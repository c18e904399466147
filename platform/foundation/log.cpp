/*
 * Hands a line to the installed hook, or to standard error when there is none. The hook is copied
 * under the lock and called after its release, so a hook that replaces itself does not deadlock.
 */
#include "platform/foundation/log.h"

#include <cstdio>
#include <mutex>

namespace plat::foundation {

namespace {
std::mutex g_lock;
std::function<void(const std::string&)> g_hook;
}  // namespace

void Log(const std::string& line) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(g_lock);
    hook = g_hook;
  }
  if (hook) {
    hook(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void SetLogCaptureForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> g(g_lock);
  g_hook = std::move(hook);
}

}  // namespace plat::foundation
