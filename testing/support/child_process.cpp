/*
 * Starts a program as a child, gathers its stdout and stderr through one pipe and collects its
 * exit status, waiting with time limits. Read alone takes bytes from the pipe into buffered_, and
 * Line and Rest hand them out from there. A negative status_ means the child has not been reaped,
 * which is what Wait and the destructor go by.
 */
#include "testing/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

namespace {
int LeftMs(std::chrono::steady_clock::time_point end) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
}
}  // namespace

ChildProcess::ChildProcess(const std::string& exe, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string path = exe;
    argv.push_back(path.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's
    // code for a command it cannot find.
    _exit(127);
  }
  // While the parent held this end open, reading would never reach the end of the stream.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGTERM);
    Wait(20);
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      Wait(20);
    }
  }
  if (out_ >= 0) close(out_);
}

// Gives an empty string for a blank line, a timeout and the end of output alike. An unfinished
// line stays in buffered_ for Rest.
std::string ChildProcess::Line(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    const int left = LeftMs(end);
    if (left <= 0 || !Read(left)) return {};
  }
}

std::string ChildProcess::Rest(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const int left = LeftMs(end);
    if (left <= 0 || !Read(left)) break;
  }
  std::string all;
  all.swap(buffered_);
  return all;
}

int ChildProcess::Wait(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (status_ < 0 && pid_ > 0) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL (9) reports 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
    usleep(5000);
  }
  return status_;
}

// ms must not be negative, or poll would wait without limit; Line and Rest stop at zero first.
bool ChildProcess::Read(int ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace testsupport
