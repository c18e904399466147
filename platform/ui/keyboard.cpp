/*
 * Models a keyboard as a visibility flag, a height and the size of the window it last showed in,
 * and computes its frames from these. Showing, hiding and resizing change that state first, then
 * post the "will" notification and, after the animation time, the "did" one with the same info.
 * Keys are not stored: each goes to the key window's first responder if that takes text.
 */
#include "platform/ui/keyboard.h"

#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/responder.h"
#include "platform/ui/window.h"

namespace plat::ui {

namespace {

nlohmann::json RectJson(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

TextInput* FirstTextInput() {
  // Null both when there is no first responder and when it is one that takes no text.
  auto* input = dynamic_cast<TextInput*>(KeyFirstResponder());
  return input;
}

// The UTF-8 characters of a text, one key each.
std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> keys;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 starts a two-byte character. A stray continuation byte
    // becomes a key of its own, so the loop still advances.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A character cut off at the end of the text yields the bytes that are left.
    if (i + n > text.size()) n = text.size() - i;
    keys.push_back(text.substr(i, n));
    i += n;
  }
  return keys;
}

}  // namespace

std::optional<Rect> KeyboardFrameFromUserInfo(const nlohmann::json& user_info, const char* key) {
  if (!user_info.is_object()) return std::nullopt;
  auto it = user_info.find(key);
  if (it == user_info.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  for (auto& v : *it) {
    if (!v.is_number()) return std::nullopt;
  }
  return Rect((*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>(), (*it)[3].get<double>());
}

Keyboard& Keyboard::Shared() {
  static Keyboard keyboard;
  return keyboard;
}

Rect Keyboard::ShownFrame(double h) const {
  // Anchored to the bottom edge: in a window 480 high, a height of 216 puts the top at 264, and
  // the hidden frame starts at 480.
  return Rect(0, window_size_.height - h, window_size_.width, h);
}
Rect Keyboard::HiddenFrame(double h) const { return Rect(0, window_size_.height, window_size_.width, h); }

Rect Keyboard::frame() const { return visible_ ? ShownFrame(height_) : HiddenFrame(height_); }

void Keyboard::Post(const char* will, const char* did, const Rect& begin, const Rect& end) {
  const nlohmann::json info = {
      {UIKeyboardFrameBeginUserInfoKey, RectJson(begin)},
      {UIKeyboardFrameEndUserInfoKey, RectJson(end)},
      {UIKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
      {UIKeyboardAnimationCurveUserInfoKey, kAnimationCurve},
  };
  foundation::NotificationCenter::Default().Post(will, nullptr, info);
  // Copied into a string because the callback may run after the caller's pointer is no longer
  // valid.
  const std::string did_name = did;
  AfterAnimation(kAnimationDuration,
                 [did_name, info] { foundation::NotificationCenter::Default().Post(did_name, nullptr, info); });
}

void Keyboard::Show(Window& window) {
  RequireMainThread("Keyboard::Show");
  if (visible_) return;
  // Read only when the keyboard appears, so a window resized meanwhile does not change the frames
  // until the next show.
  window_size_ = window.bounds().size;
  // Set before posting, so an observer that asks for frame() already gets the end frame.
  visible_ = true;
  Post(UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, HiddenFrame(height_), ShownFrame(height_));
}

void Keyboard::Hide() {
  RequireMainThread("Keyboard::Hide");
  if (!visible_) return;
  visible_ = false;
  Post(UIKeyboardWillHideNotification, UIKeyboardDidHideNotification, ShownFrame(height_), HiddenFrame(height_));
}

void Keyboard::SetHeight(double height) {
  RequireMainThread("Keyboard::SetHeight");
  if (height < 0) height = 0;
  if (height == height_) return;
  const double old = height_;
  height_ = height;
  // A hidden keyboard just remembers the height for its next show.
  if (visible_) {
    Post(UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, ShownFrame(old), ShownFrame(height_));
  }
}

void Keyboard::Reset() {
  visible_ = false;
  height_ = kDefaultHeight;
}

bool Keyboard::returnKeyEnabled() const {
  TextInput* input = FirstTextInput();
  if (!input) return false;
  return !(input->enablesReturnKeyAutomatically() && !input->HasText());
}

bool Keyboard::Type(const std::string& text) {
  RequireMainThread("Keyboard::Type");
  if (!visible_ || !FirstTextInput()) return false;
  for (const std::string& key : Keys(text)) {
    if (key == "\n") {
      // Stops at the first key that cannot be delivered, and keys typed before it stay typed. A
      // disabled return key in the middle of a text therefore gives false with part of the text
      // entered.
      if (!TapReturn()) return false;
      continue;
    }
    // A key may move the first responder: look it up each time.
    TextInput* input = FirstTextInput();
    if (!input || !visible_) return false;
    input->InsertText(key);
  }
  return true;
}

bool Keyboard::TapReturn() {
  RequireMainThread("Keyboard::TapReturn");
  TextInput* input = FirstTextInput();
  if (!visible_ || !input || !returnKeyEnabled()) return false;
  input->InsertText("\n");
  return true;
}

bool Keyboard::TapDelete() {
  RequireMainThread("Keyboard::TapDelete");
  TextInput* input = FirstTextInput();
  if (!visible_ || !input) return false;
  input->DeleteBackward();
  return true;
}

}  // namespace plat::ui
