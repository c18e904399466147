// The sandbox: the one folder under which the process keeps everything it
// writes. Its root is the setting HEJUDAO_HOME (an environment variable);
// without it each process makes a fresh folder under HJ_SANDBOX_PARENT (the
// test runner sets it to a folder of the build tree). Never the user's home.
#pragma once

#include <string>

namespace plat::sandbox {

// The root folder, created with mode 0700 on first use.
const std::string& Root();
// Uses another root from now on (hosts and tests); created 0700 if missing.
void SetRoot(const std::string& path);

// Creates a folder and its missing parents with mode 0700. True when the
// folder exists afterwards.
bool MakeDirs(const std::string& path);

// Writes bytes to path through a temporary file in the same folder that is
// flushed and renamed over the old file (mode 0600), so that a failure keeps
// the old file. False with the reason in *error.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error = nullptr);

}  // namespace plat::sandbox
