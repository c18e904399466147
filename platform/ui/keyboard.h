// The on-screen keyboard of the headless screen and the text-input side of
// responders. The keyboard shows while a responder that takes typed text is
// the key window's first responder and hides when it resigns; each change
// posts will/did notifications with the begin and end frames (window
// space), the duration 0.25 s and the curve 7. Tests type through it: every
// key goes to the first responder, which asks before it changes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/geometry.h"

namespace plat::ui {

class Window;

inline constexpr char UIKeyboardWillShowNotification[] = "UIKeyboardWillShowNotification";
inline constexpr char UIKeyboardDidShowNotification[] = "UIKeyboardDidShowNotification";
inline constexpr char UIKeyboardWillHideNotification[] = "UIKeyboardWillHideNotification";
inline constexpr char UIKeyboardDidHideNotification[] = "UIKeyboardDidHideNotification";
// User-info keys: frames as [x, y, width, height], the duration in seconds
// and the curve as an integer.
inline constexpr char UIKeyboardFrameBeginUserInfoKey[] = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr char UIKeyboardFrameEndUserInfoKey[] = "UIKeyboardFrameEndUserInfoKey";
inline constexpr char UIKeyboardAnimationDurationUserInfoKey[] = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr char UIKeyboardAnimationCurveUserInfoKey[] = "UIKeyboardAnimationCurveUserInfoKey";

// A frame of a notification's user info; none when absent or malformed.
std::optional<Rect> KeyboardFrameFromUserInfo(const nlohmann::json& user_info, const char* key);

enum class ReturnKeyType {
  kDefault = 0, kGo = 1, kGoogle = 2, kJoin = 3, kNext = 4, kRoute = 5,
  kSearch = 6, kSend = 7, kYahoo = 8, kDone = 9, kEmergencyCall = 10,
};
enum class AutocapitalizationType { kNone = 0, kWords = 1, kSentences = 2, kAllCharacters = 3 };

// What the keyboard types into (a text view, a search bar).
class TextInput {
 public:
  virtual ~TextInput() = default;
  virtual bool HasText() const = 0;
  // Both ask the owner first; a refusal changes nothing.
  virtual void InsertText(const std::string& text) = 0;
  virtual void DeleteBackward() = 0;
  virtual bool IsEditable() const { return true; }
  ReturnKeyType returnKeyType() const { return return_key_; }
  void SetReturnKeyType(ReturnKeyType t) { return_key_ = t; }
  // When on, the return key is disabled while there is no text.
  bool enablesReturnKeyAutomatically() const { return auto_return_; }
  void SetEnablesReturnKeyAutomatically(bool e) { auto_return_ = e; }
  AutocapitalizationType autocapitalizationType() const { return autocap_; }
  void SetAutocapitalizationType(AutocapitalizationType t) { autocap_ = t; }

 private:
  ReturnKeyType return_key_ = ReturnKeyType::kDefault;
  bool auto_return_ = false;
  AutocapitalizationType autocap_ = AutocapitalizationType::kSentences;
};

class Keyboard {
 public:
  static constexpr double kDefaultHeight = 216;
  static constexpr double kAnimationDuration = 0.25;
  static constexpr int kAnimationCurve = 7;

  static Keyboard& Shared();

  bool visible() const { return visible_; }
  double height() const { return height_; }
  // A visible keyboard that changes height posts will/did show with the
  // old and new frames.
  void SetHeight(double height);
  // The frame in the window it shows in; the hidden frame lies just below.
  Rect frame() const;

  // Keys, as a test or host presses them; each goes to the key window's
  // first responder. False when no text input is first responder, the
  // keyboard is hidden, or (for return) the return key is disabled.
  bool Type(const std::string& text);  // one key per character
  bool TapReturn();                   // types "\n"
  bool TapDelete();
  bool returnKeyEnabled() const;

  // Called on first-responder changes.
  void Show(Window& window);
  void Hide();
  // Back to hidden and 216 points, without notifications (between tests).
  void Reset();
  // A window that goes away with its first responder takes the keyboard
  // with it (no notifications: nobody is left to move).
  void WindowClosed() { visible_ = false; }

 private:
  Rect ShownFrame(double height) const;
  Rect HiddenFrame(double height) const;
  void Post(const char* will, const char* did, const Rect& begin, const Rect& end);

  bool visible_ = false;
  double height_ = kDefaultHeight;
  Size window_size_{};
};

}  // namespace plat::ui
