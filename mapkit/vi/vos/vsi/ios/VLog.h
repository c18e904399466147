// The engine's diagnostic output. Only level 5 reaches the console; the
// routine traces (level 4) cost a call and nothing else.
#pragma once

#include <memory>
#include <string>

#include "mapkit/vi/vos/vbase/VString.h"

namespace plat::ui {
class Button;
class View;
}  // namespace plat::ui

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
  // Hands the text to the debug log panel (on the main queue when called
  // from another thread); nothing while the panel is switched off.
  static void LogToView(const CVString& text);
};

// The on-screen debug log panel: a toggle button on the key window, and a
// panel with the log text and buttons to save and clear it. It is switched
// off unless the setting "mapkit.log_view" is true: then there is no
// instance and nothing sent to it has any effect. Main thread only.
class ZMLogService {
 public:
  // Null while switched off.
  static ZMLogService* sharedInstance();

  // Puts the toggle button on the key window (once).
  void addShowButton();
  // Shows the panel, or hides it when it is shown.
  void showLogView();
  // Appends a line.
  void log(const std::string& text);
  void clear();
  // Writes the text to Documents/ZMLog.txt; false when it cannot.
  bool save();

  const std::string& text() const { return text_; }
  std::shared_ptr<plat::ui::Button> logButton;
  std::shared_ptr<plat::ui::View> logView;
  std::shared_ptr<plat::ui::View> logTextView;

  // Keeps the most recent text only; older lines go first.
  static constexpr size_t kMaxTextBytes = 64 * 1024;

 private:
  ZMLogService();
  void Refresh();
  std::string text_;
};

}  // namespace _zenmo_vi
