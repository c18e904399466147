#include "platform/settings/sandbox.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace plat::sandbox {
namespace {

std::mutex g_mu;
std::string g_root;

#ifndef HJ_DEFAULT_SANDBOX_PARENT
#define HJ_DEFAULT_SANDBOX_PARENT "/tmp/hejudao-sandbox"
#endif

std::string MakeFreshRoot() {
  const char* parent = std::getenv("HJ_SANDBOX_PARENT");
  std::string base = (parent && *parent) ? parent : HJ_DEFAULT_SANDBOX_PARENT;
  if (!MakeDirs(base)) throw std::runtime_error("sandbox: cannot create " + base);
  std::string templ = base + "/run-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("sandbox: mkdtemp failed under " + base);
  return std::string(buf.data());
}

}  // namespace

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty() || cur == "/") continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string& Root() {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_root.empty()) {
    const char* home = std::getenv("HEJUDAO_HOME");
    if (home && *home) {
      g_root = home;
      if (!MakeDirs(g_root)) throw std::runtime_error("sandbox: cannot create HEJUDAO_HOME");
    } else {
      g_root = MakeFreshRoot();
    }
  }
  return g_root;
}

void SetRoot(const std::string& path) {
  if (!MakeDirs(path)) throw std::runtime_error("sandbox: cannot create " + path);
  std::lock_guard<std::mutex> g(g_mu);
  g_root = path;
}

}  // namespace plat::sandbox
