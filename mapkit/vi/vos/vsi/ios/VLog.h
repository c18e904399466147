// The engine's diagnostic output. Only level 5 reaches the console; the
// routine traces (level 4) cost a call and nothing else.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

class CVLog {
 public:
  enum { kLevelConsole = 5 };

  virtual ~CVLog();  // never instantiated

  // Level 5 and a non-empty text: the text and a line end to standard output.
  static void Log(int level, const char* text);
  // As above; the string is written in code page 0.
  static void Log(int level, const CVString& text);
  // Formatted text to standard output at every level.
  static void LogFormat(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The engine start-up hands over its data folder; nothing is kept.
  static void SetLogPath(const CVString& folder);
  // 1 when the file was opened (or created), 0 when one is already open or
  // neither works.
  static int OpenLogFile(const CVString& path);
  static int CloseLogFile();
  // Hands the text to the debug log panel, which is switched off.
  static void LogToView(const CVString& text);
};

// The on-screen debug log panel. It is switched off: there is no instance, so
// nothing sent to it has any effect.
class ZMLogService {
 public:
  static ZMLogService* sharedInstance() { return nullptr; }

 private:
  ZMLogService() = default;
};

}  // namespace _zenmo_vi
