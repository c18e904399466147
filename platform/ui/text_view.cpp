/*
 * An editable multi-line text view, a one-line search field, and a controller that ties a search
 * field to an active search state. In the text view, typing, deleting, cutting and pasting all go
 * through Replace, which asks the delegate, changes the UTF-8 text, moves the caret, scrolls to it
 * and reports the change. Selections are UTF-16 ranges, turned into byte offsets where the string
 * is cut. No layout is kept: drawing, content size and caret position each lay the text out
 * afresh. The search field has no caret position and edits only at the end of its text.
 */
#include "platform/ui/text_view.h"

#include <algorithm>
#include <cmath>

#include "platform/app/app.h"
#include "platform/ui/animation.h"
#include "platform/ui/controller.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

namespace {

// The UTF-8 offset where the character before `offset` starts.
size_t PreviousCharStart(const std::string& s, size_t offset) {
  if (offset == 0) return 0;
  // Continuation bytes look like 10xxxxxx, so the loop steps back over them to a lead byte: for
  // "é" (C3 A9) and offset 2 it passes A9 and gives 0.
  size_t i = offset - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// A UTF-16 index moved off the second half of a surrogate pair.
size_t CharBoundary(const std::string& s, size_t index) {
  const size_t len = Utf16Length(s);
  // An index inside a surrogate pair does not survive the trip to a byte offset and back. In "a😀"
  // index 2 is such a one and becomes 1, while 1 and 3 stay.
  if (index > len) index = len;
  while (index > 0 && Utf16IndexOfUtf8(s, Utf8OffsetOfUtf16(s, index)) != index) --index;
  return index;
}

}  // namespace

// ---- TextView ----

TextView::TextView(const Rect& frame) : View(frame) {
  SetBackgroundColor(Color::WhiteColor());
  // Scrolled text reaches past the bounds and would otherwise be drawn over neighbouring views.
  SetClipsToBounds(true);
}

std::shared_ptr<TextView> TextView::Create(const Rect& frame) { return View::Make<TextView>(frame); }

void TextView::SetText(const std::string& text) {
  RequireMainThread("TextView::SetText");
  text_ = text;
  // The caret goes to the end, since the old range may not fit the new text. The delegate is not
  // told of changes made here.
  selected_ = TextRange{Utf16Length(text_), 0};
  SetNeedsDisplay();
}

void TextView::SetFont(const Font& font) {
  font_ = font;
  SetNeedsDisplay();
}

void TextView::SetEditable(bool e) {
  editable_ = e;
  // The delegate can refuse to end editing; Replace still rejects edits then, because it checks
  // editable_ itself.
  if (!e && IsFirstResponder()) ResignFirstResponder();
}

void TextView::SetSelectedRange(TextRange range) {
  const size_t start = CharBoundary(text_, range.location);
  // Both ends are clamped to the text and moved off split pairs; the max keeps the end from
  // falling before the start, so the length below cannot wrap around.
  const size_t end = CharBoundary(text_, std::max(start, range.location + range.length));
  const TextRange next{start, end - start};
  if (next == selected_) return;
  selected_ = next;
  if (auto d = delegate()) d->DidChangeSelection(*this);
}

double TextView::LayoutWidth() const {
  return std::max(0.0, bounds().width() - container_inset_.left - container_inset_.right - 2 * padding_);
}

TextLayout TextView::Layout() const {
  TextContainer container;
  // A container width of 0 means no wrapping at all, so a view too narrow for its insets lays out
  // at width 1 instead.
  container.width = LayoutWidth() > 0 ? LayoutWidth() : 1;
  container.lineBreakMode = LineBreakMode::kWordWrap;
  return TextLayout(text_, font_, container);
}

size_t TextView::LineCount(const TextLayout& layout) const {
  const auto& lines = layout.lines();
  size_t n = lines.size();
  // Empty text still counts as one line, which gives the caret and the content height a line to
  // stand on.
  if (n == 0) return 1;
  // A text that ends with a newline has an empty line after it.
  if (!text_.empty() && text_.back() == '\n' && lines.back().range.End() >= Utf16Length(text_) &&
      lines.back().range.length > 0) {
    // Skipped when the layout itself already ends in an empty line, which would otherwise count
    // twice.
    ++n;
  }
  return n;
}

Size TextView::contentSize() const {
  const TextLayout layout = Layout();
  // The small subtraction keeps rounding noise from adding a point: 60.0000000001 gives 60, not
  // 61.
  const double lines_height = std::ceil(LineCount(layout) * font_.lineHeight() - 1e-9);
  return Size{bounds().width(), container_inset_.top + lines_height + container_inset_.bottom};
}

Rect TextView::CaretRectForPosition(size_t index) const {
  index = CharBoundary(text_, index);
  const TextLayout layout = Layout();
  const double lh = font_.lineHeight();
  const double left = container_inset_.left + padding_;
  const auto& lines = layout.lines();
  size_t line = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The last line starting at or before the index wins, so an index at a wrap belongs to the
    // next line: with lines starting at 0 and 6, index 6 is the start of the second.
    if (index >= lines[i].range.location) line = i;
  }
  double x = 0;
  double y = container_inset_.top + line * lh;
  const size_t len = Utf16Length(text_);
  if (!lines.empty() && index == len && !text_.empty() && text_.back() == '\n') {
    // After a trailing newline: the start of the empty last line.
    y = container_inset_.top + (LineCount(layout) - 1) * lh;
  } else if (!lines.empty()) {
    const TextLine& l = lines[line];
    const size_t from = l.range.location;
    const std::string before = Utf16Substring(text_, TextRange{from, index > from ? index - from : 0});
    if (!before.empty()) {
      // The default container has no width limit, so the text before the caret is measured as one
      // unwrapped line and its width is the caret's x.
      TextContainer one;
      const TextLayout part(before, font_, one);
      if (!part.lines().empty()) x = part.lines()[0].width;
    }
  }
  return Rect(left + x, y, 2, lh);
}

void TextView::SetContentOffset(Point offset, bool animated) {
  RequireMainThread("TextView::SetContentOffset");
  Rect b = bounds();
  // Scrolling is a move of the bounds' origin; the size stays as it was.
  b.origin = offset;
  if (animated) {
    AnimationOptions options;
    options.duration = 0.3;
    Animate(options, [&] { SetBounds(b); });
  } else {
    SetBounds(b);
  }
}

void TextView::ScrollRangeToVisible(TextRange range) {
  const Rect caret = CaretRectForPosition(range.location);
  const double visible = bounds().height() - content_inset_.top - content_inset_.bottom;
  Point offset = contentOffset();
  // Moves no further than needed: with no insets, height 100, offset 0 and a caret from 110 to
  // 130, the offset becomes 30. The top is checked second, so it wins when the caret is taller
  // than the visible area.
  if (caret.MaxY() > offset.y + visible) offset.y = caret.MaxY() - visible;
  if (caret.MinY() < offset.y) offset.y = caret.MinY();
  // The lower limit is built into the maximum because std::clamp needs ordered bounds, and short
  // content would otherwise give a maximum below the minimum.
  const double max_y = std::max(-content_inset_.top, contentSize().height - bounds().height() + content_inset_.bottom);
  offset.y = std::clamp(offset.y, -content_inset_.top, max_y);
  if (offset.y != contentOffset().y) SetContentOffset(offset);
}

bool TextView::Replace(TextRange range, const std::string& replacement) {
  if (!editable_) return false;
  auto self = shared_from_this();  // a delegate may drop the view
  if (auto d = delegate()) {
    if (!d->ShouldChangeTextInRange(*this, range, replacement)) return false;
  }
  // The delegate may have changed the text meanwhile.
  const size_t len = Utf16Length(text_);
  // With the text cut to 10 units meanwhile, a range of (8, 4) becomes (8, 2). The location must
  // be clamped first, or the subtraction for the length could wrap around.
  range.location = std::min(range.location, len);
  range.length = std::min(range.length, len - range.location);
  const size_t a = Utf8OffsetOfUtf16(text_, range.location);
  const size_t b = Utf8OffsetOfUtf16(text_, range.End());
  text_.replace(a, b - a, replacement);
  // The caret lands after the inserted text. It is set directly, so DidChangeSelection is not sent
  // for edits.
  selected_ = TextRange{range.location + Utf16Length(replacement), 0};
  SetNeedsDisplay();
  ScrollRangeToVisible(selected_);
  if (auto d = delegate()) d->DidChange(*this);
  return true;
}

void TextView::InsertText(const std::string& text) {
  RequireMainThread("TextView::InsertText");
  Replace(selected_, text);
}

void TextView::DeleteBackward() {
  RequireMainThread("TextView::DeleteBackward");
  TextRange range = selected_;
  if (range.length == 0) {
    if (range.location == 0) return;
    const size_t end_byte = Utf8OffsetOfUtf16(text_, range.location);
    // Going through bytes removes a whole code point: with the caret at 3 in "a😀", byte 5 steps
    // back to byte 1, giving the range (1, 2).
    const size_t start = Utf16IndexOfUtf8(text_, PreviousCharStart(text_, end_byte));
    range = TextRange{start, range.location - start};
  }
  Replace(range, "");
}

bool TextView::BecomeFirstResponder() {
  // Returning early keeps the delegate from being asked and told again when editing is already
  // under way.
  if (IsFirstResponder()) return true;
  auto self = shared_from_this();
  if (auto d = delegate()) {
    if (!d->ShouldBeginEditing(*this)) return false;
  }
  if (!View::BecomeFirstResponder()) return false;
  if (auto d = delegate()) d->DidBeginEditing(*this);
  return true;
}

bool TextView::ResignFirstResponder() {
  if (!IsFirstResponder()) return true;
  auto self = shared_from_this();
  if (auto d = delegate()) {
    if (!d->ShouldEndEditing(*this)) return false;
  }
  if (!View::ResignFirstResponder()) return false;
  if (auto d = delegate()) d->DidEndEditing(*this);
  return true;
}

bool TextView::CanPerformAction(const std::string& action, const void* sender) const {
  const bool selection = selected_.length > 0;
  if (action == kCopyAction) return selection;
  if (action == kCutAction || action == kDeleteAction) return selection && editable_;
  if (action == kPasteAction) return editable_ && app::PasteboardString().has_value();
  // Offered only while something is still unselected.
  if (action == kSelectAllAction) return !text_.empty() && selected_.length < Utf16Length(text_);
  return View::CanPerformAction(action, sender);
}

bool TextView::PerformAction(const std::string& action, const void* sender) {
  RequireMainThread("TextView::PerformAction");
  // This check also guarantees that the pasteboard holds a string before the paste branch
  // dereferences it.
  if (!CanPerformAction(action, sender)) return false;
  if (action == kCopyAction || action == kCutAction) {
    // The copy must come before Replace, which collapses the selection.
    app::SetPasteboardString(Utf16Substring(text_, selected_));
    if (action == kCutAction) Replace(selected_, "");
    return true;
  }
  if (action == kDeleteAction) {
    Replace(selected_, "");
    return true;
  }
  if (action == kPasteAction) {
    Replace(selected_, *app::PasteboardString());
    return true;
  }
  if (action == kSelectAllAction) {
    SetSelectedRange(TextRange{0, Utf16Length(text_)});
    return true;
  }
  return View::PerformAction(action, sender);
}

void TextView::TouchesEnded(const TouchSet& touches, const Event&) {
  // A tap inside starts editing with the caret at the end.
  for (auto& t : touches) {
    if (PointInside(t->LocationInView(this), nullptr)) {
      if (BecomeFirstResponder()) SetSelectedRange(TextRange{Utf16Length(text_), 0});
      return;
    }
  }
}

void TextView::DrawRect(GraphicsContext& ctx, const Rect&) {
  if (text_.empty()) return;
  // The same origin as in CaretRectForPosition; the two must change together or the caret drifts
  // off the text.
  Layout().Draw(ctx, Point{container_inset_.left + padding_, container_inset_.top}, text_color_);
}

// ---- SearchBar ----

SearchBar::SearchBar(const Rect& frame) : View(frame) {
  SetReturnKeyType(ReturnKeyType::kSearch);
  SetBackgroundColor(Color::RGB255(201, 201, 206));
}

std::shared_ptr<SearchBar> SearchBar::Create(const Rect& frame) { return View::Make<SearchBar>(frame); }

void SearchBar::SetText(const std::string& text) {
  RequireMainThread("SearchBar::SetText");
  text_ = text;
  SetNeedsDisplay();
}

void SearchBar::InsertText(const std::string& text) {
  RequireMainThread("SearchBar::InsertText");
  auto self = shared_from_this();
  // Only a lone newline counts as the search key; a longer text containing one is appended as it
  // is.
  if (text == "\n") {
    if (auto d = delegate()) d->SearchButtonClicked(*this);
    return;
  }
  text_ += text;
  SetNeedsDisplay();
  if (auto d = delegate()) d->TextDidChange(*this, text_);
}

void SearchBar::DeleteBackward() {
  RequireMainThread("SearchBar::DeleteBackward");
  if (text_.empty()) return;
  auto self = shared_from_this();
  text_.erase(PreviousCharStart(text_, text_.size()));
  SetNeedsDisplay();
  if (auto d = delegate()) d->TextDidChange(*this, text_);
}

bool SearchBar::BecomeFirstResponder() {
  if (IsFirstResponder()) return true;
  auto self = shared_from_this();
  if (auto d = delegate()) {
    if (!d->ShouldBeginEditing(*this)) return false;
  }
  if (!View::BecomeFirstResponder()) return false;
  if (auto d = delegate()) d->TextDidBeginEditing(*this);
  // When SetActive started this call, active_ is already true, so the two do not call each other
  // endlessly.
  if (display_ && !display_->active()) display_->SetActive(true);
  return true;
}

bool SearchBar::ResignFirstResponder() {
  if (!IsFirstResponder()) return true;
  auto self = shared_from_this();
  // Unlike the text view, no delegate is asked first, and the search display is left active.
  if (!View::ResignFirstResponder()) return false;
  if (auto d = delegate()) d->TextDidEndEditing(*this);
  return true;
}

void SearchBar::TouchesEnded(const TouchSet& touches, const Event&) {
  for (auto& t : touches) {
    if (PointInside(t->LocationInView(this), nullptr)) {
      BecomeFirstResponder();
      return;
    }
  }
}

Size SearchBar::SizeThatFits(Size size) const {
  return Size{size.width > 0 ? size.width : 320, kHeight};
}

void SearchBar::DrawRect(GraphicsContext& ctx, const Rect&) {
  // A white field with the text, or the placeholder in grey.
  const Rect field(8, 8, std::max(0.0, bounds().width() - 16), std::max(0.0, bounds().height() - 16));
  ctx.SetFillColor(Color::WhiteColor());
  ctx.FillRect(field);
  const bool empty = text_.empty();
  // At a width of 320 the field is 304 wide and the text gets 288, 8 points in from each side;
  // longer text is cut at its end.
  DrawTextInRect(ctx, empty ? placeholder_ : text_, Rect(field.MinX() + 8, field.MinY() + 5, field.width() - 16, 20),
                 Font::SystemFont(14), empty ? Color::RGB255(142, 142, 147) : Color::Black(),
                 LineBreakMode::kTruncateTail);
}

// ---- SearchDisplayController ----

SearchDisplayController::SearchDisplayController(std::shared_ptr<SearchBar> search_bar,
                                                 std::weak_ptr<ViewController> contents)
    : bar_(std::move(search_bar)), contents_(std::move(contents)) {
  if (bar_) bar_->display_ = this;
}

SearchDisplayController::~SearchDisplayController() {
  // Another controller may have taken over the bar since, and its link must stay. Clearing our own
  // matters because the bar can outlive this object.
  if (bar_ && bar_->display_ == this) bar_->display_ = nullptr;
}

void SearchDisplayController::SetActive(bool active, bool) {
  RequireMainThread("SearchDisplayController::SetActive");
  if (active == active_) return;
  // Held for the whole call, so the same delegate gets both the Will and the Did message.
  auto d = delegate_.lock();
  if (active) {
    if (d) d->WillBeginSearch(*this);
    // Set before focusing the bar, whose BecomeFirstResponder would otherwise start the activation
    // a second time.
    active_ = true;
    if (bar_ && !bar_->IsFirstResponder()) bar_->BecomeFirstResponder();
    if (d) d->DidBeginSearch(*this);
  } else {
    if (d) d->WillEndSearch(*this);
    active_ = false;
    if (bar_) bar_->ResignFirstResponder();
    if (d) d->DidEndSearch(*this);
  }
}

}  // namespace plat::ui
