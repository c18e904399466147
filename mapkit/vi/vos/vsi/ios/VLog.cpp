/*
 * Prints log text to standard output and, when a setting allows it, shows it in a panel over the
 * app's window. The console calls write from the calling thread. LogToView converts its text to
 * UTF-8 and passes it to the panel service on the main thread, where the service's text and views
 * are used without a lock. The service keeps a bounded text of its own, so the panel can be
 * opened, closed or built later without losing what was logged before.
 */
#include "mapkit/vi/vos/vsi/ios/VLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"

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
  // Flushing each line makes it appear at once even when standard output is a pipe or a file,
  // which stdio buffers in blocks.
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
  // Allows two bytes per unit and a terminator: 2559 units need 5119 bytes and stay on the stack,
  // 2560 need 5121 and go to the heap.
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
  // A negative result from the conversion is printed as an empty line.
  const int len = n < 0 ? 0 : n;
  buf[len] = 0;
  WriteLine(buf, static_cast<size_t>(len));
  if (buf != stackBuf) CVMem::Deallocate(buf);
}

// Prints at every level, unlike Log, and adds no newline of its own.
void CVLog::LogFormat(int level, const char* format, ...) {
  (void)level;
  if (!format) return;
  LogState& s = State();
  // Read once, so that Lock and Unlock stay paired even if the log file is opened or closed on
  // another thread during the print.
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
  // A second open is refused and leaves the current file in use.
  if (s.file.IsOpened()) return 0;
  // The first try keeps the content of an existing file. Creating would empty it, so that comes
  // only after the first try fails.
  if (!s.file.Open(path, CVFile::kReadWrite) && !s.file.Open(path, CVFile::kReadWrite | CVFile::kCreate)) return 0;
  s.toFile = 1;
  s.lock.Create(VStr16(u"LogFileMutex"));
  return 1;
}

// Returns 1 even when no file was open.
int CVLog::CloseLogFile() {
  LogState& s = State();
  s.toFile = 0;
  if (s.file.IsOpened()) s.file.Close();
  return 1;
}

void CVLog::LogToView(const CVString& text) {
  const int units = text.GetLength();
  std::string utf8;
  if (units > 0) {
    // This first call, without a buffer, only measures. The second gets n + 1 because a string's
    // storage has room for a terminator after its n bytes.
    const int n = CVCMMap::UnicodeToUtf8(text.GetBuffer(), units, nullptr, 0);
    utf8.resize(static_cast<size_t>(n));
    CVCMMap::UnicodeToUtf8(text.GetBuffer(), units, utf8.data(), n + 1);
    utf8.resize(static_cast<size_t>(n));
  }
  // The text is captured by value, as the block may run after this call has returned.
  auto hand = [utf8] {
    if (ZMLogService* service = ZMLogService::sharedInstance()) service->log(utf8);
  };
  // On the main thread the text is added before the call returns; other threads queue it and do
  // not wait.
  if (plat::dispatch::IsMainThread()) {
    hand();
  } else {
    plat::dispatch::Main()->Async(hand);
  }
}

// ---- The debug log panel ----

namespace {

namespace ui = plat::ui;

// The log text, top-aligned, showing its last lines when it is longer than
// the view.
class LogTextView : public ui::View {
 public:
  explicit LogTextView(const ui::Rect& frame) : View(frame) {}
  void SetText(const std::string& text) {
    text_ = text;
    SetNeedsDisplay();
  }
  void DrawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override {
    ui::TextContainer c;
    c.width = rect.width() - 8;
    c.lineBreakMode = ui::LineBreakMode::kCharWrap;
    const ui::Font font = ui::Font::SystemFont(11);
    ui::TextLayout layout(text_, font, c);
    // The 8 is a margin of 4 above and below. Text 500 high in a rect 300 high overflows by 500 -
    // 292 = 208, so it starts at -204 and ends at 296; the clip hides the part above.
    const double overflow = std::max(0.0, layout.size().height - (rect.height() - 8));
    ctx.SaveGState();
    ctx.ClipToRect(rect);
    layout.Draw(ctx, {rect.x() + 4, rect.y() + 4 - overflow}, ui::Color::RGB255(200, 255, 200));
    ctx.RestoreGState();
  }

 private:
  std::string text_;
};

std::shared_ptr<ui::Button> PanelButton(const std::string& title, const ui::Rect& frame) {
  auto b = ui::Button::Create(ui::ButtonType::kCustom, frame);
  b->SetTitle(title, ui::kStateNormal);
  b->SetTitleColor(ui::Color::WhiteColor(), ui::kStateNormal);
  b->SetTitleColor(ui::Color::Gray(), ui::kStateHighlighted);
  b->SetFont(ui::Font::SystemFont(13));
  b->SetBackgroundColor(ui::Color::White(0.25, 0.9));
  b->layer().SetCornerRadius(4);
  return b;
}

}  // namespace

// The setting is read at each call, so the result can be null even after the service was made, and
// callers must check. The service is never deleted, which keeps the this captured by the button
// actions valid.
ZMLogService* ZMLogService::sharedInstance() {
  if (!plat::settings::GetBool("mapkit.log_view", false)) return nullptr;
  static ZMLogService* service = new ZMLogService();
  return service;
}

ZMLogService::ZMLogService() = default;

void ZMLogService::addShowButton() {
  if (logButton) return;
  auto window = ui::Application::Shared().keyWindow();
  // Without a key window nothing is created, so a later call can try again.
  if (!window) return;
  const ui::Rect b = window->bounds();
  // 54 is the width of 50 plus a margin of 4: in a window 390 wide the button spans 336 to 386.
  logButton = PanelButton("Log", ui::Rect(b.width() - 54, 24, 50, 28));
  logButton->AddAction([this](ui::Control&, unsigned) { showLogView(); }, ui::kTouchUpInside);
  window->AddSubview(logButton);
}

// Works as a toggle: a panel on screen is taken off but kept, and the next call puts the same one
// back.
void ZMLogService::showLogView() {
  auto window = ui::Application::Shared().keyWindow();
  if (logView && logView->superview()) {
    logView->RemoveFromSuperview();
    return;
  }
  if (!window) return;
  const ui::Rect b = window->bounds();
  if (!logView) {
    // A window 845 high gives a panel of 422 from 423 down. Its text takes the upper 382, and the
    // last 40 hold the buttons.
    const double h = std::floor(b.height() / 2);
    logView = ui::View::Create(ui::Rect(0, b.height() - h, b.width(), h));
    logView->SetBackgroundColor(ui::Color::White(0, 0.8));
    logView->SetAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
    auto text = ui::View::Make<LogTextView>(ui::Rect(0, 0, b.width(), h - 40));
    text->SetBackgroundColor(std::nullopt);
    logTextView = text;
    logView->AddSubview(text);
    auto save_button = PanelButton("Save", ui::Rect(8, h - 36, 70, 30));
    save_button->AddAction([this](ui::Control&, unsigned) { save(); }, ui::kTouchUpInside);
    auto clear_button = PanelButton("Clear", ui::Rect(86, h - 36, 70, 30));
    clear_button->AddAction([this](ui::Control&, unsigned) { clear(); }, ui::kTouchUpInside);
    logView->AddSubview(save_button);
    logView->AddSubview(clear_button);
    // Shows what was logged before the panel existed.
    Refresh();
  }
  window->AddSubview(logView);
  if (logButton) window->BringSubviewToFront(logButton.get());
}

void ZMLogService::log(const std::string& text) {
  text_ += text;
  text_ += '\n';
  // With a limit of 100, a text of 130 gives a cut of 30; if the next newline is at 41, 42 bytes
  // go and 88 stay. A single line longer than the limit leaves the text empty.
  if (text_.size() > kMaxTextBytes) {
    // Drop whole lines from the front.
    size_t cut = text_.size() - kMaxTextBytes;
    const size_t nl = text_.find('\n', cut);
    cut = nl == std::string::npos ? text_.size() : nl + 1;
    text_.erase(0, cut);
  }
  Refresh();
}

void ZMLogService::clear() {
  text_.clear();
  Refresh();
}

// Each save replaces the previous ZMLog.txt. The result is that of the write alone.
bool ZMLogService::save() {
  const std::string dir = plat::foundation::DocumentsDir();
  plat::sandbox::MakeDirs(dir);
  return plat::sandbox::WriteFileAtomically(dir + "/ZMLog.txt", text_);
}

void ZMLogService::Refresh() {
  // Until the panel is first shown there is no text view; the cast then gives null and the text
  // just waits in text_.
  if (auto* view = dynamic_cast<LogTextView*>(logTextView.get())) view->SetText(text_);
}

}  // namespace _zenmo_vi
