/*
 * Shows a text whose links and phone numbers are found, styled and made tappable. Setting a text
 * with detection on keeps the original string, runs the detector over it and paints each found
 * item's attributes into the attributed text. Changes to styles only raise a flag, and the next
 * layout or read of the text does the work. A tap goes the other way: the point is laid out back
 * to a character index, the index is matched to a found item, and the delegate hears of the item
 * or of the plain label.
 */
#include "messaging/ui/cells/attributed_label.h"

#include <cstdlib>

#include "platform/device/device.h"
#include "platform/ui/main_thread.h"

using plat::ui::AttributedString;
using plat::ui::Color;
using plat::ui::LineBreakMode;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TextAttributes;
using plat::ui::TextRange;

// Only the leading number is parsed, so "6.1.3" counts as 6.1 and is below 7.
bool TLSystemVersionBelow(double version) {
  return std::strtod(plat::device::SystemVersion().c_str(), nullptr) < version;
}

// The platform detector made here serves only as a check and is discarded. The returned object
// keeps the requested types and always adds Unicode word boundaries to the options.
std::shared_ptr<TLDataDetector> TLDataDetector::dataDetectorWithTypes(uint64_t types, uint64_t options,
                                                                      std::string* error) {
  // The platform refuses the same sets; ask it so the reason reads the same.
  if (!plat::foundation::DataDetector::Create(types, options, error)) return nullptr;
  return std::shared_ptr<TLDataDetector>(new TLDataDetector(types, options | kUseUnicodeWordBoundaries));
}

TLAttributedLabel::TLAttributedLabel(const Rect& frame) : Label(frame) {}

std::shared_ptr<TLAttributedLabel> TLAttributedLabel::Create(const Rect& frame) {
  return View::Make<TLAttributedLabel>(frame);
}

void TLAttributedLabel::setText(const std::string& text) { setText(text, true); }

void TLAttributedLabel::setText(const std::string& text, bool enabled) {
  plat::ui::RequireMainThread("TLAttributedLabel::setText");
  dataDetectorEnabled_ = enabled;
  if (!enabled) {
    Label::SetText(text);
    return;
  }
  originalString_ = text;
  Label::SetText(text);
  // The flag must be raised before the call, or generateAttributed would return at once and the
  // new text would show without styles.
  needGenerateAttributed_ = true;
  generateAttributed();
  // One recognizer of its own: a new one replaces the last.
  if (tapGestureRecognizer_) RemoveGestureRecognizer(tapGestureRecognizer_.get());
  // The label holds the recognizer, so a strong capture would keep both alive in a cycle.
  // shared_from_this also requires that a shared pointer already owns the label, which is why
  // labels are made through Create.
  std::weak_ptr<TLAttributedLabel> weak = std::static_pointer_cast<TLAttributedLabel>(shared_from_this());
  tapGestureRecognizer_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& r) {
    if (auto self = weak.lock()) self->handleTap(r);
  });
  AddGestureRecognizer(tapGestureRecognizer_);
}

// Reading can trigger the pending detection, so this getter is not const and may replace the
// attributed text.
const std::string& TLAttributedLabel::text() {
  generateAttributed();
  return Label::text();
}

const std::optional<AttributedString>& TLAttributedLabel::attributedText() {
  generateAttributed();
  return Label::attributedText();
}

void TLAttributedLabel::LayoutSubviews() {
  generateAttributed();
  Label::LayoutSubviews();
}

// Only marks and asks for layout, so setting a data source and both dictionaries in a row costs
// one regeneration, not three.
void TLAttributedLabel::MarkForRegeneration() {
  needGenerateAttributed_ = true;
  SetNeedsLayout();
}

void TLAttributedLabel::setAttributeDataSource(std::shared_ptr<TLAttributedDataSource> source) {
  attributeDataSource_ = std::move(source);
  MarkForRegeneration();
}

void TLAttributedLabel::setAttributeDictionary(std::optional<TLAttributeDictionary> d) {
  attributeDictionary_ = std::move(d);
  MarkForRegeneration();
}

void TLAttributedLabel::setHighlightedAttributeDictionary(std::optional<TLAttributeDictionary> d) {
  highlightedAttributeDictionary_ = std::move(d);
  MarkForRegeneration();
}

// Zero stands for "not set" and means links and phone numbers, so it cannot be used to switch
// detection off.
uint64_t TLAttributedLabel::textCheckingTypes() const {
  return textCheckingTypes_ == 0 ? (TLTextCheckingTypeLink | TLTextCheckingTypePhoneNumber) : textCheckingTypes_;
}

void TLAttributedLabel::generateAttributed() {
  if (!dataDetectorEnabled_ || !needGenerateAttributed_) return;
  // Lowered before the work because the data source is called during it; a source that reads the
  // label's text would otherwise start the generation again from inside.
  needGenerateAttributed_ = false;
  generateAttributedStrings();
  generateAttributedString();
}

void TLAttributedLabel::generateAttributedStrings() {
  if (!originalString_) return;
  auto detector = TLDataDetector::dataDetectorWithTypes(textCheckingTypes());
  if (!detector) {
    Label::SetText(*originalString_);
    attributedStrings_.clear();
    currentTextCheckingType_ = 0;  // the current text has no found item
    return;
  }
  // The callback below appends, so items of the previous run have to go first.
  attributedStrings_.clear();
  currentTextCheckingType_ = 0;
  detector->EnumerateMatches(*originalString_, [this](const TLTextCheckingResult& r) {
    currentTextCheckingType_ = r.resultType;
    attributedStrings_.push_back(r);
  });
}

// Paints from the items already found, without detecting again, which lets setTextHighlighted
// repaint cheaply. An item is highlighted only if its location and length both equal the
// highlighted range; the idle value {0, 0} matches no item that has characters. Items reaching
// past the end of the text are left unstyled.
void TLAttributedLabel::generateAttributedString() {
  if (!originalString_) return;
  AttributedString out(*originalString_);
  const size_t length = out.length();
  for (const auto& item : attributedStrings_) {
    const TextRange range{item.location, item.length};
    auto attributes = range == rangeOfTextHighlighted_ ? highlightedAttributeDictionaryForTextType(item.resultType)
                                                       : attributeDictionaryForTextType(item.resultType);
    if (attributes && range.End() <= length) out.SetAttributes(range, *attributes);
  }
  Label::SetAttributedText(std::move(out));
}

namespace {

std::optional<TextAttributes> Lookup(const TLAttributeDictionary& d, uint64_t type) {
  auto it = d.find(type);
  if (it == d.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The dictionary comes before the data source, and the data source before the built-in styles. The
// first one present decides alone: a type missing from the dictionary gets no style, even if a
// data source is set. Without either, types other than link and phone number stay unstyled but
// remain found items.
std::optional<TextAttributes> TLAttributedLabel::attributeDictionaryForTextType(uint64_t type) {
  if (attributeDictionary_) return Lookup(*attributeDictionary_, type);
  if (attributeDataSource_) return attributeDataSource_->attributeDictionaryForTextType(type);
  TextAttributes a;
  a.underlineStyle = plat::ui::kUnderlineSingle;
  if (type == TLTextCheckingTypeLink) {
    a.foregroundColor = Color::Blue();
    a.underlineColor = Color::Blue();
  } else if (type == TLTextCheckingTypePhoneNumber) {
    a.foregroundColor = Color::Blue();
    a.underlineColor = Color::Yellow();
  } else {
    return std::nullopt;
  }
  currentTextCheckingType_ = type;
  return a;
}

// Follows the same precedence as attributeDictionaryForTextType, with its own dictionary and its
// own data source method.
std::optional<TextAttributes> TLAttributedLabel::highlightedAttributeDictionaryForTextType(uint64_t type) {
  if (highlightedAttributeDictionary_) return Lookup(*highlightedAttributeDictionary_, type);
  if (attributeDataSource_) return attributeDataSource_->highlightedAttributeDictionaryForTextType(type);
  TextAttributes a;
  a.underlineStyle = plat::ui::kUnderlineSingle;
  if (type == TLTextCheckingTypeLink) {
    a.foregroundColor = Color::Green();
    a.underlineColor = Color::Green();
  } else if (type == TLTextCheckingTypePhoneNumber) {
    a.foregroundColor = Color::Yellow();
    a.underlineColor = Color::Yellow();
  } else {
    return std::nullopt;
  }
  // The older systems draw the underline in the text's colour.
  if (TLSystemVersionBelow(7)) a.underlineColor = std::nullopt;
  currentTextCheckingType_ = type;
  return a;
}

// Gives the area the text really covers, centred vertically. In bounds of 200 by 40, a text of 80
// by 20 starts at y 10, and at x 60 when centred or 120 when right-aligned. Other alignments keep
// the x that the label computed.
Rect TLAttributedLabel::textRect() const {
  const Rect b = bounds();
  Rect r = TextRectForBounds(b, numberOfLines());
  double x = r.x();
  if (textAlignment() == plat::ui::TextAlignment::kCenter) x = (b.width() - r.width()) / 2;
  else if (textAlignment() == plat::ui::TextAlignment::kRight) x = b.width() - r.width();
  return Rect(x, (b.height() - r.height()) / 2, r.width(), r.height());
}

// Rebuilds the label's layout in a text container and asks it which character lies under the
// point. Font, alignment, line limit and break modes must match what is drawn, or taps would land
// on the wrong characters.
size_t TLAttributedLabel::characterIndexAtPoint(Point p) {
  // This read runs any pending generation, so the found items belong to the text being measured
  // here.
  const auto& shown = attributedText();
  const std::vector<AttributedString::Run> runs =
      shown ? shown->Runs() : AttributedString(Label::text()).Runs();
  // Runs without a paragraph style get the label's break mode; tail
  // truncation wraps by words in this copy only.
  LineBreakMode mode = lineBreakMode();
  // The first run that has a paragraph style sets the break mode of the whole container; the
  // label's own mode is used if none has.
  for (const auto& run : runs) {
    if (run.attributes.paragraphStyle) {
      mode = run.attributes.paragraphStyle->lineBreakMode;
      break;
    }
  }
  if (mode == LineBreakMode::kTruncateTail) mode = LineBreakMode::kWordWrap;
  // The copy is made run by run in text order: each run is set once with
  // its style, where adding the style over each run of a full copy cut all
  // the runs again for every one (a tap on a text of many links).
  AttributedString copy(shown ? shown->text() : Label::text());
  for (const auto& run : runs) {
    plat::ui::ParagraphStyle style = run.attributes.paragraphStyle.value_or(plat::ui::ParagraphStyle{});
    if (!run.attributes.paragraphStyle) style.lineBreakMode = lineBreakMode();
    if (style.lineBreakMode == LineBreakMode::kTruncateTail) style.lineBreakMode = LineBreakMode::kWordWrap;
    TextAttributes styled = run.attributes;
    styled.paragraphStyle = style;
    copy.SetAttributes(run.range, styled);
  }
  const Rect b = bounds();
  const Rect tr = textRect();
  // A point inside the label but in the blank margin around the text finds no character, so it
  // cannot hit a link.
  if (!b.Contains(p) || !tr.Contains(p)) return plat::ui::kNotFound;
  plat::ui::TextContainer c;
  c.width = tr.width();
  c.height = tr.height();
  // Zero and negative line counts both become 0.
  c.maximumNumberOfLines = numberOfLines() < 1 ? 0 : static_cast<int>(numberOfLines());
  c.lineBreakMode = mode;
  c.alignment = textAlignment();
  plat::ui::TextLayout layout(copy, font(), c);
  if (layout.lines().empty()) return plat::ui::kNotFound;
  // The layout starts at its own origin, so the text area's offset is taken off: with the area at
  // (60, 10), a tap at (65, 12) is looked up at (5, 2).
  return layout.CharacterIndexAtPoint(Point{p.x - tr.x(), p.y - tr.y()}, tr.size);
}

// The end is exclusive: an item at 5 with length 3 covers 5, 6 and 7. The answer points into
// attributedStrings_ and is valid only until the items are generated again.
const TLTextCheckingResult* TLAttributedLabel::linkAtCharacterIndex(size_t index) const {
  for (const auto& item : attributedStrings_) {
    if (index >= item.location && index < item.location + item.length) return &item;
  }
  return nullptr;
}

// The index is computed first and may regenerate the items, so the search runs on the fresh list.
const TLTextCheckingResult* TLAttributedLabel::linkAtPoint(Point p) {
  return linkAtCharacterIndex(characterIndexAtPoint(p));
}

std::optional<TLAttributedLabelClickedTextInfo> TLAttributedLabel::textInfoAtPoint(Point p) {
  if (!dataDetectorEnabled_) return std::nullopt;
  const auto* item = linkAtPoint(p);
  if (!item || !originalString_) return std::nullopt;
  // The item's range is cut out of the original string in UTF-16 units, so it must not be used as
  // a byte offset.
  return TLAttributedLabelClickedTextInfo{item->resultType,
                                          plat::ui::Utf16Substring(*originalString_, {item->location, item->length})};
}

TextRange TLAttributedLabel::textRangeAtPoint(Point p) {
  if (!dataDetectorEnabled_) return {0, 0};
  const auto* item = linkAtPoint(p);
  return item ? TextRange{item->location, item->length} : TextRange{0, 0};
}

// A point on no item gives {0, 0}, so highlighting there clears an earlier highlight, just as
// passing false does.
void TLAttributedLabel::setTextHighlighted(bool highlighted, Point p) {
  rangeOfTextHighlighted_ = highlighted ? textRangeAtPoint(p) : TextRange{0, 0};
  generateAttributedString();
}

void TLAttributedLabel::handleTap(plat::ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != plat::ui::GestureRecognizerState::kEnded) return;
  const auto* found = linkAtPoint(recognizer.LocationInView(this));
  auto d = delegate();
  if (found) {
    const TLTextCheckingResult item = *found;  // the delegate may set new text
    if (!d) return;
    if (item.resultType == TLTextCheckingTypePhoneNumber) {
      if (d->respondsTo(TLAttributedLabelDelegateMethod::didSelectLinkWithPhoneNumber)) {
        d->attributedLabelDidSelectLinkWithPhoneNumber(*this, item.phoneNumber);
      }
    } else if (item.resultType == TLTextCheckingTypeLink) {
      if (d->respondsTo(TLAttributedLabelDelegateMethod::didSelectLinkWithURL)) {
        d->attributedLabelDidSelectLinkWithURL(*this, item.url);
      }
    }
    // A tap on a found item ends here even when the delegate does not implement the matching
    // method, so it is never reported as a tap on the label.
    return;
  }
  if (d && d->respondsTo(TLAttributedLabelDelegateMethod::didTapLabel)) {
    d->attributedLabelDidTapLabel(*this, originalString_.value_or(""));
  }
}
