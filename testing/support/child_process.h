// A child program for end-to-end tests: its standard output and error on
// one pipe, read line by line or to the end with real-time guards; killed
// (TERM, then KILL) when dropped while it runs.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess(const std::string& exe, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The next output line; empty at the end or after seconds of silence.
  std::string Line(int seconds = 60);
  // Everything until the program closes its output.
  std::string Rest(int seconds = 120);
  // The exit status, or -1 while it runs after seconds.
  int Wait(int seconds = 60);

 private:
  bool Read(int ms);
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string buffered_;
};

}  // namespace testsupport
