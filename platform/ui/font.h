// The system font at a point size, regular or bold, with its metrics. One face
// covers Latin and Chinese (the face plat::graphics chooses), so a text never
// falls between faces. Works on any thread.
#pragma once

#include <string>

namespace plat::ui {

// The platform's text styles for preferred fonts.
enum class TextStyle { kBody, kHeadline, kSubheadline, kFootnote, kCaption1, kCaption2 };

class Font {
 public:
  Font() = default;  // the system font of 17 points
  static Font SystemFont(double pointSize);
  static Font BoldSystemFont(double pointSize);
  // The preferred font of a text style at the default text size.
  static Font PreferredFont(TextStyle style);

  double pointSize() const { return size_; }
  bool bold() const { return bold_; }
  Font WithSize(double pointSize) const;
  // The family the face comes from.
  std::string familyName() const;

  // Metrics in points: the ascender above the baseline (positive), the
  // descender below it (negative, as the platform gives it), the leading
  // between lines, and the line height ascender - descender + leading.
  double ascender() const;
  double descender() const;
  double leading() const;
  double lineHeight() const;
  double capHeight() const;
  double xHeight() const;

  bool operator==(const Font&) const = default;

 private:
  Font(double size, bool bold) : size_(size), bold_(bold) {}
  double size_ = 17;
  bool bold_ = false;
};

}  // namespace plat::ui
