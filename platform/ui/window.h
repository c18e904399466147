// The window: the root of a view tree, its root controller, touch delivery
// and rendering to PNG.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/touch.h"
#include "platform/ui/view.h"

namespace plat::ui {

class ViewController;

// The main screen in points (plat::device's screen settings).
Rect MainScreenBounds();

class Window : public View {
 public:
  static std::shared_ptr<Window> Create(const Rect& frame = MainScreenBounds());
  explicit Window(const Rect& frame);
  ~Window() override;

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Puts the controller's view over the window's bounds; a visible window
  // tells the old root it disappears and the new one it appears.
  void SetRootViewController(std::shared_ptr<ViewController> controller);

  void MakeKeyAndVisible();
  void MakeKeyWindow();
  bool isKeyWindow() const;
  bool visible() const { return visible_; }
  double windowLevel() const { return level_; }
  void SetWindowLevel(double level) { level_ = level; }

  // Delivers one event of finger phases at the clock's time. A finger that
  // begins is hit-tested; later phases go to the view it began on.
  void SendTouches(const std::vector<TouchInput>& inputs);
  // Fingers down now.
  size_t ActiveTouchCount() const { return active_.size(); }

  // The window's first responder; null when none.
  Responder* firstResponder() const { return first_responder_; }

  // Lays the tree out and draws the window at the screen scale into a PNG,
  // written atomically. False with the reason for a render beyond the pixel
  // cap or a file that cannot be written.
  bool RenderToPng(const std::string& path, std::string* error = nullptr);

 private:
  friend class ViewController;
  friend class Responder;
  friend class View;
  friend void internal::DropFirstResponder(Responder& r);
  std::shared_ptr<ViewController> root_;
  Responder* first_responder_ = nullptr;
  bool visible_ = false;
  double level_ = 0;
  std::map<int, TouchPtr> active_;  // finger -> touch (delivered or dropped)
  std::map<int, bool> dropped_;
  Point last_tap_point_{};
  int64_t last_tap_end_ms_ = -1000000;
  int last_tap_count_ = 0;
};
using WindowPtr = std::shared_ptr<Window>;

}  // namespace plat::ui
