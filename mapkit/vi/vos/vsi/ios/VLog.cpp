#include "mapkit/vi/vos/vsi/ios/VLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {
namespace {

constexpr int kStackBuffer = 5120;

// Process-wide state; never destroyed, so late loggers never find it gone.
struct LogState {
  CVFile file;
  CVMutex lock;
  std::atomic<int> toFile{0};  // read by loggers on any thread
};

LogState& State() {
  static LogState* s = new LogState;
  return *s;
}

void WriteLine(const char* text, size_t len) {
  std::fwrite(text, 1, len, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

CVLog::~CVLog() { State().file.Close(); }

void CVLog::Log(int level, const char* text) {
  if (level != kLevelConsole || !text || !text[0]) return;
  WriteLine(text, std::strlen(text));
}

void CVLog::Log(int level, const CVString& text) {
  if (level != kLevelConsole || text.IsEmpty()) return;
  const int units = text.GetLength();
  const int need = units * 2 + 1;
  char stackBuf[kStackBuffer];
  char* buf = stackBuf;
  int size = kStackBuffer;
  if (need > kStackBuffer) {
    buf = static_cast<char*>(CVMem::Allocate(need, __FILE__, __LINE__));
    if (!buf) return;
    size = need;
  }
  const int n = CVCMMap::WideCharToMultiByte(VCP_ACP, text.GetString(), units, buf, size - 1);
  const int len = n < 0 ? 0 : n;
  buf[len] = 0;
  WriteLine(buf, static_cast<size_t>(len));
  if (buf != stackBuf) CVMem::Deallocate(buf);
}

void CVLog::LogFormat(int level, const char* format, ...) {
  (void)level;
  if (!format) return;
  LogState& s = State();
  const bool toFile = s.toFile != 0;
  if (toFile) s.lock.Lock();
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
  if (toFile) s.lock.Unlock();
}

void CVLog::SetLogPath(const CVString&) {}

int CVLog::OpenLogFile(const CVString& path) {
  LogState& s = State();
  if (s.file.IsOpened()) return 0;
  if (!s.file.Open(path, CVFile::kReadWrite) && !s.file.Open(path, CVFile::kReadWrite | CVFile::kCreate)) return 0;
  s.toFile = 1;
  s.lock.Create(VStr16(u"LogFileMutex"));
  return 1;
}

int CVLog::CloseLogFile() {
  LogState& s = State();
  s.toFile = 0;
  if (s.file.IsOpened()) s.file.Close();
  return 1;
}

// The debug panel is switched off (no instance exists): nothing takes the text.
void CVLog::LogToView(const CVString&) {}

}  // namespace _zenmo_vi
