// The chat kit's label: finds links and phone numbers in its text, draws
// them with their own attributes and reports a tap on one (or on the plain
// text) to its delegate.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/data_detector.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"

// Checking type -> attributes of found items of that type.
using TLAttributeDictionary = std::map<uint64_t, plat::ui::TextAttributes>;
using TLTextCheckingResult = plat::foundation::TextCheckingResult;

// Both constants are bits of one mask: OR-ed together they give the 2080 that textCheckingTypes()
// reports for a stored 0.
inline constexpr uint64_t TLTextCheckingTypeLink = plat::foundation::kTextCheckingTypeLink;
inline constexpr uint64_t TLTextCheckingTypePhoneNumber = plat::foundation::kTextCheckingTypePhoneNumber;

// The platform's detector with Unicode word boundaries (64) always added to
// its options.
class TLDataDetector : public plat::foundation::DataDetector {
 public:
  static constexpr uint64_t kUseUnicodeWordBoundaries = 64;
  // Null for a set with neither links nor phone numbers.
  static std::shared_ptr<TLDataDetector> dataDetectorWithTypes(uint64_t types, uint64_t options = 0,
                                                               std::string* error = nullptr);

 private:
  // Passes options on unchanged, so the 64 has to be added before this runs. Being private, it
  // keeps outside code on dataDetectorWithTypes, where an unusable type set gives null instead of
  // a detector.
  TLDataDetector(uint64_t types, uint64_t options) : DataDetector(types, options) {}
};

// What a point in the label resolves to. The type starts at 0, which is neither of the two flags
// above, so a value nobody filled in cannot pass for a link or a phone number.
struct TLAttributedLabelClickedTextInfo {
  uint64_t textCheckingType = 0;
  std::string text;
};

// Declared ahead because the delegate's methods take a label while the label in turn refers to the
// delegate.
class TLAttributedLabel;

// One value for each optional callback below, the key that respondsTo is asked with. A new
// callback needs a value here as well.
enum class TLAttributedLabelDelegateMethod { didSelectLinkWithURL, didSelectLinkWithPhoneNumber, didTapLabel };

// The callbacks have empty bodies, so a subclass overrides just those it wants. One it leaves
// empty still counts as present, because respondsTo answers true until it is overridden too.
class TLAttributedLabelDelegate {
 public:
  virtual ~TLAttributedLabelDelegate() = default;
  // Which optional methods the delegate has: every one unless it says not.
  virtual bool respondsTo(TLAttributedLabelDelegateMethod) const { return true; }
  virtual void attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& /*url*/) {}
  virtual void attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& /*number*/) {}
  virtual void attributedLabelDidTapLabel(TLAttributedLabel&, const std::string& /*text*/) {}
};

// Gives the attributes for one checking type, normal and highlighted; nullopt means there are none
// for that type. The label implements this interface itself, so a lookup can go to the label or to
// a separate object in the same way.
class TLAttributedDataSource {
 public:
  virtual ~TLAttributedDataSource() = default;
  virtual std::optional<plat::ui::TextAttributes> attributeDictionaryForTextType(uint64_t type) = 0;
  virtual std::optional<plat::ui::TextAttributes> highlightedAttributeDictionaryForTextType(uint64_t type) = 0;
};

class TLAttributedLabel : public plat::ui::Label, public TLAttributedDataSource {
 public:
  explicit TLAttributedLabel(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLAttributedLabel> Create(const plat::ui::Rect& frame = plat::ui::Rect{});

  // Detection on.
  void setText(const std::string& text);
  void setText(const std::string& text, bool dataDetectorEnabled);
  // Rebuild first when marked, then as a label answers.
  const std::string& text();
  // Neither getter is const, since reading may rebuild the text. Both return references into the
  // label, so copy the value if it must outlast a later change.
  const std::optional<plat::ui::AttributedString>& attributedText();
  void LayoutSubviews() override;

  void generateAttributed();
  void generateAttributedStrings();
  void generateAttributedString();

  std::optional<plat::ui::TextAttributes> attributeDictionaryForTextType(uint64_t type) override;
  std::optional<plat::ui::TextAttributes> highlightedAttributeDictionaryForTextType(uint64_t type) override;

  // Hit testing in the label's bounds space.
  size_t characterIndexAtPoint(plat::ui::Point p);
  plat::ui::Rect textRect() const;
  const TLTextCheckingResult* linkAtCharacterIndex(size_t index) const;
  const TLTextCheckingResult* linkAtPoint(plat::ui::Point p);
  std::optional<TLAttributedLabelClickedTextInfo> textInfoAtPoint(plat::ui::Point p);
  plat::ui::TextRange textRangeAtPoint(plat::ui::Point p);
  void setTextHighlighted(bool highlighted, plat::ui::Point p);
  void handleTap(plat::ui::GestureRecognizer& recognizer);

  // --- state ---
  bool dataDetectorEnabled() const { return dataDetectorEnabled_; }
  // Reading the flag does not start a rebuild, unlike text() and attributedText().
  bool needGenerateAttributed() const { return needGenerateAttributed_; }
  std::shared_ptr<TLAttributedDataSource> attributeDataSource() const { return attributeDataSource_; }
  void setAttributeDataSource(std::shared_ptr<TLAttributedDataSource> source);
  // The label's own list, not a copy: it lasts as long as the label and changes with it.
  const std::vector<TLTextCheckingResult>& attributedStrings() const { return attributedStrings_; }
  // Null when no delegate was set or it has been destroyed. The returned pointer keeps the
  // delegate alive while the caller uses it.
  std::shared_ptr<TLAttributedLabelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TLAttributedLabelDelegate> d) { delegate_ = std::move(d); }
  const std::optional<TLAttributeDictionary>& attributeDictionary() const { return attributeDictionary_; }
  void setAttributeDictionary(std::optional<TLAttributeDictionary> d);
  const std::optional<TLAttributeDictionary>& highlightedAttributeDictionary() const {
    return highlightedAttributeDictionary_;
  }
  void setHighlightedAttributeDictionary(std::optional<TLAttributeDictionary> d);
  // A stored 0 reads as links and phone numbers (2080).
  uint64_t textCheckingTypes() const;
  // Just stores the mask and does not mark the label, so set the types before the text they should
  // apply to.
  void setTextCheckingTypes(uint64_t types) { textCheckingTypes_ = types; }
  uint64_t currentTextCheckingType() const { return currentTextCheckingType_; }
  const std::optional<std::string>& originalString() const { return originalString_; }
  plat::ui::TextRange rangeOfTextHighlighted() const { return rangeOfTextHighlighted_; }
  std::shared_ptr<plat::ui::TapGestureRecognizer> tapGestureRecognizer() const { return tapGestureRecognizer_; }

 private:
  void MarkForRegeneration();

  std::shared_ptr<plat::ui::TapGestureRecognizer> tapGestureRecognizer_;
  bool dataDetectorEnabled_ = false;
  bool needGenerateAttributed_ = false;
  // A strong reference, unlike the delegate: a source that also owns the label would form a cycle,
  // and neither would be freed.
  std::shared_ptr<TLAttributedDataSource> attributeDataSource_;
  std::vector<TLTextCheckingResult> attributedStrings_;
  // Weak, so that a screen can own the label and be its delegate without a cycle.
  std::weak_ptr<TLAttributedLabelDelegate> delegate_;
  std::optional<TLAttributeDictionary> attributeDictionary_, highlightedAttributeDictionary_;
  // 0 stands for "not set" and not for "find nothing", so detection is switched off through
  // dataDetectorEnabled_ and not with an empty mask.
  uint64_t textCheckingTypes_ = 0;
  uint64_t currentTextCheckingType_ = 0;
  std::optional<std::string> originalString_;
  // An empty range: nothing is highlighted at first.
  plat::ui::TextRange rangeOfTextHighlighted_{0, 0};
};
using TLAttributedLabelPtr = std::shared_ptr<TLAttributedLabel>;

// Below system version 7 (device.system_version).
bool TLSystemVersionBelow(double version);
