// Console lines: written to standard error, or handed to a capture hook
// that tests install.
#pragma once

#include <functional>
#include <string>

namespace plat::foundation {

// One line (no newline needed).
void Log(const std::string& line);
// While set, lines go to the hook instead of standard error; an empty
// function restores standard error.
void SetLogCaptureForTesting(std::function<void(const std::string&)> hook);

}  // namespace plat::foundation
