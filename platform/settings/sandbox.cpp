/*
 * Provides the program's root folder and a file write that replaces its target in one step. Root
 * picks the folder on first use, from the environment or as a fresh run folder, and keeps it in
 * g_root under g_mu; SetRoot replaces it.
 */
#include "platform/settings/sandbox.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/settings/build_tree.h"

namespace plat::sandbox {
namespace {

std::mutex g_mu;
std::string g_root;

std::string MakeFreshRoot() {
  const char* parent = std::getenv("HJ_SANDBOX_PARENT");
  // Without one, the folder CTest names too (HJ_SANDBOX_PARENT in cmake/Project.cmake).
  std::string base = (parent && *parent) ? parent : plat::build_tree::BuildPath("sandbox");
  if (!MakeDirs(base)) throw std::runtime_error("sandbox: cannot create " + base);
  std::string templ = base + "/run-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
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
    // Creates one level per turn: "/a/b" gives "/a", then "/a/b".
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    pos = next;
    if (cur.empty() || cur == "/") continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST is also reported for a plain file, so the end result is checked to be a folder.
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
  // Created first, so a failure leaves the old root in place.
  if (!MakeDirs(path)) throw std::runtime_error("sandbox: cannot create " + path);
  std::lock_guard<std::mutex> g(g_mu);
  g_root = path;
}

namespace {
void Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
}
}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  // In the same folder, hence the same file system, which rename needs to replace atomically.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    Fail(error, "cannot create a temporary file beside " + path + ": " + std::strerror(errno));
    return false;
  }
  auto fail = [&](const char* what) {
    // Saved before close and unlink can change errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    Fail(error, std::string(what) + " " + path + ": " + std::strerror(e));
    return false;
  };
  // A write may take only part of the bytes, so it continues from done.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the final name never points to data not yet on disk.
  if (::fsync(fd) != 0) return fail("cannot flush");
  // Does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    Fail(error, "cannot close " + path + ": " + std::strerror(errno));
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    Fail(error, "cannot replace " + path + ": " + std::strerror(e));
    return false;
  }
  return true;
}

}  // namespace plat::sandbox
