// Text input views: the multi-line text view and the search bar (with its
// display controller). Both take typed text from the keyboard as first
// responder; every change is asked of the delegate first.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/font.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

namespace plat::ui {

class TextView;
class ViewController;

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool ShouldBeginEditing(TextView&) { return true; }
  virtual void DidBeginEditing(TextView&) {}
  virtual bool ShouldEndEditing(TextView&) { return true; }
  virtual void DidEndEditing(TextView&) {}
  // Asked before every change, typed keys and return ("\n") included; range
  // in UTF-16 units, replacement empty for a deletion.
  virtual bool ShouldChangeTextInRange(TextView&, TextRange /*range*/, const std::string& /*replacement*/) {
    return true;
  }
  virtual void DidChange(TextView&) {}
  virtual void DidChangeSelection(TextView&) {}
};

// Edit actions the text view performs itself.
inline constexpr char kCopyAction[] = "copy:";
inline constexpr char kCutAction[] = "cut:";
inline constexpr char kPasteAction[] = "paste:";
inline constexpr char kSelectAllAction[] = "selectAll:";
inline constexpr char kDeleteAction[] = "delete:";

// A scrolling, editable text. The text sits inside textContainerInset
// (8 above and below) and a line-fragment padding of 5 at each side; the
// content height is the lines' height plus those insets, so one line of the
// 16-point system font fits in 36 points and each further line adds one
// line height. The bounds origin is the content offset.
class TextView : public View, public TextInput {
 public:
  explicit TextView(const Rect& frame = Rect{});
  static std::shared_ptr<TextView> Create(const Rect& frame = Rect{});

  const std::string& text() const { return text_; }
  // Sets the text without asking; the caret goes to its end.
  void SetText(const std::string& text);
  Font font() const { return font_; }
  void SetFont(const Font& font);
  Color textColor() const { return text_color_; }
  void SetTextColor(Color c) { text_color_ = c; SetNeedsDisplay(); }
  bool editable() const { return editable_; }
  void SetEditable(bool e);
  EdgeInsets textContainerInset() const { return container_inset_; }
  void SetTextContainerInset(EdgeInsets e) { container_inset_ = e; SetNeedsDisplay(); }
  double lineFragmentPadding() const { return padding_; }
  void SetDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }

  // UTF-16 selection, clamped to the text and kept off the middle of a
  // surrogate pair.
  TextRange selectedRange() const { return selected_; }
  void SetSelectedRange(TextRange range);
  // The caret at a UTF-16 position, in the view's bounds space (the content).
  Rect CaretRectForPosition(size_t index) const;

  // Scrolling of the content.
  Size contentSize() const;
  Point contentOffset() const { return bounds().origin; }
  void SetContentOffset(Point offset, bool animated = false);
  EdgeInsets contentInset() const { return content_inset_; }
  void SetContentInset(EdgeInsets e) { content_inset_ = e; }
  // Scrolls the least so that the range's caret is visible.
  void ScrollRangeToVisible(TextRange range);

  // TextInput: replaces the selection, each change asked first.
  bool HasText() const override { return !text_.empty(); }
  void InsertText(const std::string& text) override;
  void DeleteBackward() override;
  bool IsEditable() const override { return editable_; }

  // Responder.
  bool CanBecomeFirstResponder() const override { return true; }
  bool BecomeFirstResponder() override;
  bool ResignFirstResponder() override;
  bool TakesKeyboard() const override { return editable_; }
  bool CanPerformAction(const std::string& action, const void* sender) const override;
  bool PerformAction(const std::string& action, const void* sender) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;

  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  // Replaces a range when the delegate agrees; false when refused.
  bool Replace(TextRange range, const std::string& replacement);
  double LayoutWidth() const;
  TextLayout Layout() const;
  // Lines of the text, a trailing newline's empty line included (at least 1).
  size_t LineCount(const TextLayout& layout) const;

  std::string text_;
  Font font_ = Font::SystemFont(12);
  Color text_color_ = Color::Black();
  bool editable_ = true;
  EdgeInsets container_inset_{8, 0, 8, 0};
  double padding_ = 5;
  EdgeInsets content_inset_{};
  TextRange selected_{};
  std::weak_ptr<TextViewDelegate> delegate_;
};

class SearchBar;

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool ShouldBeginEditing(SearchBar&) { return true; }
  virtual void TextDidBeginEditing(SearchBar&) {}
  virtual void TextDidEndEditing(SearchBar&) {}
  virtual void TextDidChange(SearchBar&, const std::string& /*text*/) {}
  virtual void SearchButtonClicked(SearchBar&) {}
  virtual void CancelButtonClicked(SearchBar&) {}
};

class SearchDisplayController;

// A one-line search field 44 points high; its return key is "Search" and
// clicks the search button instead of typing a newline.
class SearchBar : public View, public TextInput {
 public:
  static constexpr double kHeight = 44;
  explicit SearchBar(const Rect& frame = Rect{});
  static std::shared_ptr<SearchBar> Create(const Rect& frame = Rect{});

  const std::string& text() const { return text_; }
  // Sets the text without telling the delegate.
  void SetText(const std::string& text);
  const std::string& placeholder() const { return placeholder_; }
  void SetPlaceholder(const std::string& p) { placeholder_ = p; SetNeedsDisplay(); }
  void SetDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }

  bool HasText() const override { return !text_.empty(); }
  void InsertText(const std::string& text) override;
  void DeleteBackward() override;

  bool CanBecomeFirstResponder() const override { return true; }
  bool BecomeFirstResponder() override;
  bool ResignFirstResponder() override;
  bool TakesKeyboard() const override { return true; }
  void TouchesEnded(const TouchSet& touches, const Event& event) override;

  // The width given (320 when none) by 44.
  Size SizeThatFits(Size size) const override;
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  friend class SearchDisplayController;
  std::string text_;
  std::string placeholder_;
  std::weak_ptr<SearchBarDelegate> delegate_;
  SearchDisplayController* display_ = nullptr;
};

class SearchDisplayDelegate {
 public:
  virtual ~SearchDisplayDelegate() = default;
  virtual void WillBeginSearch(SearchDisplayController&) {}
  virtual void DidBeginSearch(SearchDisplayController&) {}
  virtual void WillEndSearch(SearchDisplayController&) {}
  virtual void DidEndSearch(SearchDisplayController&) {}
};

// Drives a search over a contents controller: it becomes active when its
// search bar begins editing; ending the search resigns the bar (its text
// stays).
class SearchDisplayController {
 public:
  SearchDisplayController(std::shared_ptr<SearchBar> search_bar, std::weak_ptr<ViewController> contents);
  ~SearchDisplayController();
  SearchDisplayController(const SearchDisplayController&) = delete;
  SearchDisplayController& operator=(const SearchDisplayController&) = delete;

  const std::shared_ptr<SearchBar>& searchBar() const { return bar_; }
  std::shared_ptr<ViewController> searchContentsController() const { return contents_.lock(); }
  void SetDelegate(std::weak_ptr<SearchDisplayDelegate> d) { delegate_ = std::move(d); }
  bool active() const { return active_; }
  void SetActive(bool active, bool animated = false);

 private:
  std::shared_ptr<SearchBar> bar_;
  std::weak_ptr<ViewController> contents_;
  std::weak_ptr<SearchDisplayDelegate> delegate_;
  bool active_ = false;
};

}  // namespace plat::ui
