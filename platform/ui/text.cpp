/*
 * Lays out, measures and draws attributed text with Pango and cairo behind an interface that
 * counts in UTF-16 units and points. Text is held as UTF-8, and attributes as runs over UTF-16
 * ranges that never overlap. A TextLayout turns the runs into Pango attributes over byte offsets,
 * decides how many lines to keep, and stores their metrics beside referenced Pango lines. Hit
 * testing and drawing work from those two parallel lists. The free functions at the end each fill
 * a container, build a layout, and measure or draw it.
 */
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/codec.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/text_engine.h"

namespace plat::ui {
namespace {

// Length in bytes of the UTF-8 sequence at s[i], 1 for a byte that starts
// no well-formed one (the detector and every other reader count alike).
size_t SeqLen(std::string_view s, size_t i) {
  // The code point is not needed here, only the length.
  uint32_t cp;
  return foundation::DecodeUtf8(s, i, &cp);
}

// Pango counts in 1/1024 of a point: 1.5 pt is 1536 units. The way back rounds to the nearest
// unit.
double ToPt(int units) { return units / double(PANGO_SCALE); }
int ToUnits(double pt) { return static_cast<int>(std::lround(pt * PANGO_SCALE)); }

// Zero, negative and very large sizes all mean no limit. The threshold is half of kUnlimited, so a
// sentinel that lost a little in arithmetic still counts as one.
bool Limited(double v) { return v > 0 && v < kUnlimited / 2; }

// Maps 0 to 1 onto 0 to 65535 with rounding: 0.5 gives 32768. Values outside the range are clamped
// before the cast.
guint16 Channel(double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); }

// Takes a byte range with an exclusive end and hands the attribute over to the list, so the caller
// must not free it.
void InsertAttr(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

}  // namespace

// ---- UTF-16 helpers ----

size_t Utf16Length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = SeqLen(s, i);
    // A four-byte sequence is a character above U+FFFF and takes a surrogate pair, two units. A
    // one-byte, a three-byte and a four-byte character together are 8 bytes but 4 units.
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

// Moves by whole characters, so an index between the two halves of a surrogate pair gives the
// offset after the character: for one four-byte character, index 1 gives 4. An index past the end
// gives the text's size.
size_t Utf8OffsetOfUtf16(std::string_view s, size_t index) {
  size_t units = 0, i = 0;
  while (i < s.size() && units < index) {
    const size_t len = SeqLen(s, i);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return i;
}

// An offset inside a character counts that character in full: offset 1 in a three-byte character
// gives 1.
size_t Utf16IndexOfUtf8(std::string_view s, size_t offset) {
  size_t units = 0;
  for (size_t i = 0; i < s.size() && i < offset;) {
    const size_t len = SeqLen(s, i);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

namespace {

// Utf16IndexOfUtf8 and Utf8OffsetOfUtf16 for positions met in increasing
// order (the lines of a layout, the runs of a text), each walk going on from
// where the last one stopped instead of from the start of the text; a
// position before the last one starts again from the start.
class Utf16Walk {
 public:
  // Keeps only a view, so the text has to outlive the walk.
  explicit Utf16Walk(std::string_view s) : s_(s) {}
  size_t UnitsAt(size_t offset) {
    // The last position is a byte offset here and a UTF-16 index in OffsetAt. The two cannot be
    // compared, so one walk should be used with one of the methods only.
    if (offset < last_) Restart();
    last_ = offset;
    while (i_ < s_.size() && i_ < offset) Step();
    return units_;
  }
  size_t OffsetAt(size_t index) {
    if (index < last_) Restart();
    last_ = index;
    while (i_ < s_.size() && units_ < index) Step();
    return i_;
  }

 private:
  void Step() {
    const size_t len = SeqLen(s_, i_);
    units_ += len == 4 ? 2 : 1;
    i_ += len;
  }
  // Leaves last_ alone, because both callers set it right afterwards.
  void Restart() { i_ = units_ = 0; }
  std::string_view s_;
  size_t i_ = 0, units_ = 0, last_ = 0;
};

}  // namespace

// Never splits a character. For a single four-byte character the range {0, 1} returns all of it
// and {1, 1} returns nothing, since both ends move past the pair.
std::string Utf16Substring(std::string_view s, TextRange r) {
  const size_t a = Utf8OffsetOfUtf16(s, r.location), b = Utf8OffsetOfUtf16(s, r.End());
  return std::string(s.substr(a, b - a));
}

// ---- AttributedString ----

namespace {
TextRange ClampRange(TextRange r, size_t n) {
  // The location is clamped first, or the subtraction below could wrap round. With n = 5, {3, 10}
  // becomes {3, 2} and {8, 1} becomes {5, 0}.
  r.location = std::min(r.location, n);
  r.length = std::min(r.length, n - r.location);
  return r;
}
}  // namespace

AttributedString::AttributedString(std::string text, TextAttributes attributes)
    : text_(std::move(text)), length_(Utf16Length(text_)) {
  // Default attributes get no run: a stretch without one is plain by definition. The length comes
  // from text_ and not from the parameter, which has been moved from by then, so text_ must stay
  // declared before length_.
  if (!(attributes == TextAttributes{})) {
    runs_.push_back({{0, length()}, std::move(attributes)});
    runs_end_ = length();
  }
}

size_t AttributedString::length() const { return length_; }

// Replaces all attributes over the range, where AddAttributes merges. Afterwards the runs still do
// not overlap, which Runs relies on, but they stand in the order they were set and not in text
// order.
void AttributedString::SetAttributes(TextRange range, const TextAttributes& a) {
  range = ClampRange(range, length());
  if (range.length == 0) return;
  // Runs that only touch the range count as apart, since the ends are exclusive.
  auto apart = [&range](const Run& r) { return r.range.End() <= range.location || r.range.location >= range.End(); };
  // Nothing to cut: appended in place, so that many separate ranges (every
  // match of a search key, every link of a text) cost no copy of all the
  // runs each, and ranges set in text order no look at them either.
  if (range.location >= runs_end_ || std::all_of(runs_.begin(), runs_.end(), apart)) {
    runs_.push_back({range, a});
    runs_end_ = std::max(runs_end_, range.End());
    return;
  }
  // Whatever was set over the range is replaced: earlier runs are cut.
  std::vector<Run> out;
  for (const Run& r : runs_) {
    if (apart(r)) {
      out.push_back(r);
      continue;
    }
    // A run that reaches out on both sides leaves two pieces: {0, 10} cut by {3, 4} becomes {0, 3}
    // and {7, 3}. A run that is wholly covered leaves none.
    if (r.range.location < range.location) out.push_back({{r.range.location, range.location - r.range.location}, r.attributes});
    if (r.range.End() > range.End()) out.push_back({{range.End(), r.range.End() - range.End()}, r.attributes});
  }
  out.push_back({range, a});
  runs_ = std::move(out);
  // This must never be less than the end of any run, or the quick append above would let an
  // overlap in.
  runs_end_ = 0;
  for (const Run& r : runs_) runs_end_ = std::max(runs_end_, r.range.End());
}

void AttributedString::AddAttributes(TextRange range, const TextAttributes& a) {
  range = ClampRange(range, length());
  if (range.length == 0) return;
  // Merge per existing run so that attributes not named stay.
  std::vector<Run> pieces;
  // Steps through stretches of equal attributes. A stretch contains its start position, so each
  // pass moves on. With a font on {0, 5} and a colour added to {3, 4}, the pieces are {3, 2} with
  // both and {5, 2} with the colour alone.
  size_t pos = range.location;
  while (pos < range.End()) {
    TextRange eff;
    TextAttributes cur = AttributesAt(pos, &eff);
    const size_t end = std::min(range.End(), eff.End());
    if (a.font) cur.font = a.font;
    if (a.foregroundColor) cur.foregroundColor = a.foregroundColor;
    // None means not named here, so merging cannot take an underline away; SetAttributes can.
    if (a.underlineStyle != kUnderlineNone) cur.underlineStyle = a.underlineStyle;
    if (a.underlineColor) cur.underlineColor = a.underlineColor;
    if (a.paragraphStyle) cur.paragraphStyle = a.paragraphStyle;
    pieces.push_back({{pos, end - pos}, cur});
    pos = end;
  }
  // Written only after the walk, because setting a piece changes the runs that the walk reads.
  for (const Run& p : pieces) SetAttributes(p.range, p.attributes);
}

// Returns a copy of the attributes at the index, plain where no run covers it, and optionally the
// stretch around it. With runs {2, 3} and {8, 1} in 12 units, index 6 starts from 0 to 12 and
// narrows to {5, 3}. An index at or past the end gives an empty stretch when a run reaches the
// end.
TextAttributes AttributedString::AttributesAt(size_t index, TextRange* effective) const {
  const size_t n = length();
  size_t lo = 0, hi = n;
  TextAttributes out;
  for (const Run& r : runs_) {
    if (r.range.Contains(index)) {
      out = r.attributes;
      lo = r.range.location;
      hi = r.range.End();
    }
  }
  // Narrow to the stretch where no run starts or ends.
  for (const Run& r : runs_) {
    if (r.range.location > index && r.range.location < hi) hi = r.range.location;
    if (r.range.End() > index && r.range.End() < hi) hi = r.range.End();
    if (r.range.End() <= index && r.range.End() > lo) lo = r.range.End();
    if (r.range.location <= index && r.range.location > lo) lo = r.range.location;
  }
  if (effective) *effective = {lo, hi > lo ? hi - lo : 0};
  return out;
}

std::vector<AttributedString::Run> AttributedString::Runs() const {
  // The runs never overlap (each set cuts what it covers), so the text is
  // their ranges in order with plain stretches between them: one sort, not
  // a look at every run for each stretch.
  std::vector<const Run*> order;
  order.reserve(runs_.size());
  // An empty text built with attributes holds a run of length zero, which is dropped here.
  for (const Run& r : runs_)
    if (r.range.length > 0) order.push_back(&r);
  std::sort(order.begin(), order.end(),
            [](const Run* a, const Run* b) { return a->range.location < b->range.location; });
  std::vector<Run> out;
  // Stretches arrive without gaps, so a neighbour with equal attributes is merged by moving the
  // end of the last one.
  auto add = [&out](size_t from, size_t to, const TextAttributes& a) {
    if (!out.empty() && out.back().attributes == a) out.back().range.length = to - out.back().range.location;
    else out.push_back({{from, to - from}, a});
  };
  const size_t n = length();
  size_t pos = 0;
  for (const Run* r : order) {
    if (r->range.location > pos) add(pos, r->range.location, TextAttributes{});
    add(r->range.location, r->range.End(), r->attributes);
    pos = r->range.End();
  }
  // The plain tail after the last run. A text without runs comes out as one plain stretch, and an
  // empty text as none.
  if (pos < n) add(pos, n, TextAttributes{});
  return out;
}

AttributedString AttributedString::Substring(TextRange range) const {
  range = ClampRange(range, length());
  AttributedString out(Utf16Substring(text_, range));
  // Each run is cut to the range and shifted to the new start: {4, 6} seen through {6, 10} becomes
  // {0, 4}. Plain stretches are skipped, as having no run already says so.
  for (const Run& r : Runs()) {
    const size_t a = std::max(r.range.location, range.location), b = std::min(r.range.End(), range.End());
    if (b > a && !(r.attributes == TextAttributes{})) out.SetAttributes({a - range.location, b - a}, r.attributes);
  }
  return out;
}

// ---- TextLayout ----

struct TextLayout::Impl {
  // Null for an empty text, which never gets a layout.
  PangoLayout* layout = nullptr;
  // Kept for turning Pango's byte indexes into UTF-16 after construction.
  std::string text;
  // Parallel to lines_: entry i of both describes the same line. Each holds a reference of its
  // own, given back in the destructor.
  std::vector<PangoLayoutLine*> lines;  // the visible ones, referenced
  Color defaultColor = Color::Black();
  ~Impl() {
    for (PangoLayoutLine* l : lines) pango_layout_line_unref(l);
    if (layout) g_object_unref(layout);
  }
};

namespace {

// Builds the layout without any line limit and passes ownership to the caller. Attributes in the
// text are laid over the base font, so a run without a font uses that one.
PangoLayout* MakeLayout(const AttributedString& text, const Font& font, const TextContainer& c, LineBreakMode mode,
                        TextAlignment alignment) {
  PangoLayout* layout = pango_layout_new(detail::ThreadPangoContext());
  PangoFontDescription* d = detail::Describe(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  const std::string& s = text.text();
  pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
  PangoAttrList* attrs = pango_attr_list_new();
  // A word broken across lines gets no hyphen, as on the platform.
  InsertAttr(attrs, pango_attr_insert_hyphens_new(FALSE), 0, s.size());
  // The runs come sorted, so the whole text is walked once for all of them.
  Utf16Walk walk(s);
  for (const AttributedString::Run& run : text.Runs()) {
    const size_t a = walk.OffsetAt(run.range.location), b = walk.OffsetAt(run.range.End());
    const TextAttributes& at = run.attributes;
    if (at.font) {
      PangoFontDescription* fd = detail::Describe(*at.font);
      InsertAttr(attrs, pango_attr_font_desc_new(fd), a, b);
      // The attribute made its own copy of the description, so this one has to be freed.
      pango_font_description_free(fd);
    }
    if (at.foregroundColor) {
      const Color& col = *at.foregroundColor;
      InsertAttr(attrs, pango_attr_foreground_new(Channel(col.r), Channel(col.g), Channel(col.b)), a, b);
      // The alpha is at least 1 because Pango takes 0 as not set and would draw fully transparent
      // text opaque.
      InsertAttr(attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, Channel(col.a))), a, b);
    }
    if (at.underlineStyle != kUnderlineNone) {
      const PangoUnderline u = at.underlineStyle == kUnderlineDouble  ? PANGO_UNDERLINE_DOUBLE
                               : at.underlineStyle == kUnderlineThick ? PANGO_UNDERLINE_SINGLE_LINE
                                                                      : PANGO_UNDERLINE_SINGLE;
      InsertAttr(attrs, pango_attr_underline_new(u), a, b);
      if (at.underlineColor) {
        const Color& col = *at.underlineColor;
        InsertAttr(attrs, pango_attr_underline_color_new(Channel(col.r), Channel(col.g), Channel(col.b)), a, b);
      }
    }
  }
  pango_layout_set_attributes(layout, attrs);
  // The layout holds its own reference to the list by now.
  pango_attr_list_unref(attrs);
  // Without a width Pango does not wrap. The floor of one unit keeps a tiny positive width from
  // rounding down to 0.
  if (Limited(c.width)) pango_layout_set_width(layout, std::max(1, ToUnits(c.width)));
  // The second mode breaks between words and goes inside a word only when it does not fit on a
  // line by itself.
  pango_layout_set_wrap(layout, mode == LineBreakMode::kCharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  switch (alignment) {
    case TextAlignment::kCenter: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case TextAlignment::kRight: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case TextAlignment::kJustified: pango_layout_set_justify(layout, TRUE); break;
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
  }
  return layout;
}

}  // namespace

TextLayout::TextLayout(const std::string& text, const Font& font, const TextContainer& container)
    : TextLayout(AttributedString(text), font, container) {}

TextLayout::TextLayout(const AttributedString& text, const Font& font, const TextContainer& container)
    : impl_(new Impl) {
  impl_->text = text.text();
  // Leaves no layout and no lines, so the other methods test for lines before they touch Pango.
  if (text.text().empty()) return;
  // A paragraph style in the text rules over the container's.
  LineBreakMode mode = container.lineBreakMode;
  TextAlignment alignment = container.alignment;
  // The first run that has a paragraph style decides for the whole text, and later ones are
  // ignored.
  for (const AttributedString::Run& r : text.Runs())
    if (r.attributes.paragraphStyle) {
      mode = r.attributes.paragraphStyle->lineBreakMode;
      alignment = r.attributes.paragraphStyle->alignment;
      break;
    }
  PangoLayout* layout = MakeLayout(text, font, container, mode, alignment);

  // How many lines fit: the line limit and the whole lines within the height.
  const int total = pango_layout_get_line_count(layout);
  int keep = total;
  if (container.maximumNumberOfLines > 0) keep = std::min(keep, container.maximumNumberOfLines);
  if (Limited(container.height)) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int fit = 0;
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      // Only lines that fit whole are counted, with a small allowance for rounding. Lines of 14 pt
      // in a height of 30 end at 14, 28 and 42, so two fit.
      if (ToPt(logical.y + logical.height) > container.height + 1e-6) break;
      ++fit;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    // At least one line is kept even when the height is too small for it.
    keep = std::min(keep, std::max(fit, 1));
  }
  const bool cut = keep < total;
  const bool ellipsize = mode == LineBreakMode::kTruncateTail || mode == LineBreakMode::kTruncateHead ||
                         mode == LineBreakMode::kTruncateMiddle || container.truncatesLastVisibleLine;
  if (ellipsize && (cut || !Limited(container.width) || keep == 1)) {
    // Pango cuts the last kept line short with "…" where text is left out.
    const PangoEllipsizeMode em = mode == LineBreakMode::kTruncateHead     ? PANGO_ELLIPSIZE_START
                                  : mode == LineBreakMode::kTruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                           : PANGO_ELLIPSIZE_END;
    // Pango needs a width to shorten a line to, so without one the extra lines are simply left out
    // and no ellipsis is set.
    if (Limited(container.width)) {
      pango_layout_set_ellipsize(layout, em);
      // A negative height tells Pango a number of lines per paragraph instead of a size.
      pango_layout_set_height(layout, -keep);
    }
  }
  impl_->layout = layout;
  truncated_ = cut || pango_layout_is_ellipsized(layout);

  // A fresh iterator, since setting the ellipsis may have changed the lines measured above.
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  Utf16Walk walk(impl_->text);
  int index = 0;
  double width = 0, bottom = 0;
  do {
    // Still needed after the height was set: Pango's limit holds for each paragraph, so a text
    // with line breaks can have more lines than are kept.
    if (index >= keep) break;
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(it);
    TextLine tl;
    // Pango gives the line's start and length in bytes. Lines follow each other in the text, so
    // the walk only goes forward.
    const size_t b0 = static_cast<size_t>(line->start_index);
    const size_t b1 = b0 + static_cast<size_t>(line->length);
    tl.range.location = walk.UnitsAt(b0);
    tl.range.length = walk.UnitsAt(b1) - tl.range.location;
    // The origin is the left end of the baseline, measured from the layout's top left with y down.
    // A line box from 0 to 17 with its baseline at 13 has ascent 13 and descent 4.
    tl.origin = {ToPt(logical.x), ToPt(baseline)};
    tl.ascent = ToPt(baseline - logical.y);
    tl.descent = ToPt(logical.y + logical.height - baseline);
    tl.width = ToPt(logical.width);
    lines_.push_back(tl);
    // The reference keeps the line usable after the iterator is gone.
    impl_->lines.push_back(pango_layout_line_ref(line));
    width = std::max(width, tl.width);
    bottom = ToPt(logical.y + logical.height);
    ++index;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  // The widest kept line by the bottom of the last kept one.
  size_ = {width, bottom};
}

TextLayout::~TextLayout() { delete impl_; }

TextLayout::TextLayout(TextLayout&& o) noexcept
    : impl_(o.impl_), size_(o.size_), lines_(std::move(o.lines_)), truncated_(o.truncated_) {
  // The source is left without an implementation. Its destructor then deletes null, and the
  // methods that use Pango check for that first.
  o.impl_ = nullptr;
}

TextLayout& TextLayout::operator=(TextLayout&& o) noexcept {
  if (this != &o) {
    delete impl_;
    impl_ = o.impl_;
    o.impl_ = nullptr;
    size_ = o.size_;
    lines_ = std::move(o.lines_);
    truncated_ = o.truncated_;
  }
  return *this;
}

// Names the font families really used in the visible lines, fallback fonts included, in order of
// first use and without repeats.
std::vector<std::string> TextLayout::families() const {
  std::vector<std::string> out;
  if (!impl_) return out;
  for (PangoLayoutLine* line : impl_->lines) {
    for (GSList* r = line->runs; r; r = r->next) {
      const PangoGlyphItem* run = static_cast<const PangoGlyphItem*>(r->data);
      if (!run->item || !run->item->analysis.font) continue;
      PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
      const char* family = pango_font_description_get_family(d);
      // The name belongs to the description, so it is copied into the result before the
      // description is freed.
      if (family && std::find(out.begin(), out.end(), family) == out.end()) out.emplace_back(family);
      pango_font_description_free(d);
    }
  }
  return out;
}

size_t TextLayout::IndexForPosition(size_t line, double x) const {
  if (!impl_ || line >= impl_->lines.size()) return kNotFound;
  const TextLine& tl = lines_[line];
  // Beyond the line's ends: its first or its end position.
  if (x <= 0) return tl.range.location;
  if (x >= tl.width) return tl.range.End();
  PangoLayoutLine* l = impl_->lines[line];
  int index = 0, trailing = 0;
  // Line-relative x includes the alignment offset in Pango's terms.
  pango_layout_line_x_to_index(l, ToUnits(x), &index, &trailing);
  // The caret position nearest x: past the middle of a character it is the
  // next index.
  size_t u = Utf16IndexOfUtf8(impl_->text, static_cast<size_t>(index));
  // Pango reports the character hit and, past its middle, how many characters to step over. A
  // three-byte character at byte 0 with one to step over leads to byte 3, which is index 1.
  if (trailing > 0) {
    size_t byte = static_cast<size_t>(index);
    for (int k = 0; k < trailing && byte < impl_->text.size(); ++k) byte += SeqLen(impl_->text, byte);
    u = Utf16IndexOfUtf8(impl_->text, byte);
  }
  // The result never goes past the end of the line that was asked for.
  return std::min(u, lines_[line].range.End());
}

size_t TextLayout::CharacterIndexAtPoint(Point p, Size frame) const {
  if (lines_.empty()) return kNotFound;
  // The platform's line walk, y up from the frame's bottom.
  const double x = p.x, y = frame.height - p.y;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const TextLine& l = lines_[i];
    const double ox = l.origin.x, oy = frame.height - l.origin.y;
    // Lines run from top to bottom, so a point above this one is above all later ones and the walk
    // can end.
    if (y > std::ceil(oy + l.ascent)) return kNotFound;
    // With a frame 100 high, a baseline at 13, ascent 13 and descent 4, oy is 87 and y from 83 to
    // 100 hits, which is 0 to 17 from the top. Rounding outwards accepts points on a fractional
    // edge.
    if (y >= std::floor(oy - l.descent) && ox <= x && x <= ox + l.width) return IndexForPosition(i, x - ox);
  }
  return kNotFound;
}

void TextLayout::Draw(GraphicsContext& ctx, Point topLeft, const Color& defaultColor) const {
  if (!impl_ || lines_.empty()) return;
  cairo_t* cr = ctx.cairo();
  ctx.Draw([&] {
    cairo_save(cr);
    // This colour shows wherever the text sets no foreground of its own. The save and restore
    // around it keep it from reaching later drawing.
    cairo_set_source_rgba(cr, defaultColor.r, defaultColor.g, defaultColor.b, defaultColor.a);
    for (size_t i = 0; i < lines_.size(); ++i) {
      // A Pango line is drawn from its baseline, which is what the stored origin holds.
      cairo_move_to(cr, topLeft.x + lines_[i].origin.x, topLeft.y + lines_[i].origin.y);
      pango_cairo_show_layout_line(cr, impl_->lines[i]);
    }
    cairo_restore(cr);
  });
}

// ---- measuring and drawing ----

namespace {

// Without the line fragment option the size is ignored and the text does not wrap. With it the
// width always counts, but the height only together with the truncation option.
TextContainer ContainerFor(Size size, int options) {
  TextContainer c;
  if (options & kUsesLineFragmentOrigin) {
    c.width = size.width;
    c.height = (options & kTruncatesLastVisibleLine) ? size.height : kUnlimited;
    c.truncatesLastVisibleLine = (options & kTruncatesLastVisibleLine) != 0;
  }
  c.usesFontLeading = (options & kUsesFontLeading) != 0;
  return c;
}

}  // namespace

Rect BoundingRectWithSize(const AttributedString& text, Size size, int options) {
  if (text.text().empty()) return {};
  // The default font applies to stretches that name none.
  Font font;
  TextLayout layout(text, font, ContainerFor(size, options));
  const Size s = layout.size();
  // Without the line fragment option the rectangle is relative to the first baseline: ascent 13
  // and height 17 give y = -13.
  if (!(options & kUsesLineFragmentOrigin) && !layout.lines().empty())
    return {0, -layout.lines().front().ascent, s.width, s.height};
  return {0, 0, s.width, s.height};
}

Rect BoundingRectWithSize(const std::string& text, Size size, int options, const TextAttributes& attributes) {
  return BoundingRectWithSize(AttributedString(text, attributes), size, options);
}

Size SizeWithFont(const std::string& text, const Font& font) {
  if (text.empty()) return {};
  TextContainer c;
  // Limits the result to the first line when the text has line breaks.
  c.maximumNumberOfLines = 1;
  return TextLayout(text, font, c).size();
}

Size SizeWithFont(const std::string& text, const Font& font, Size constrained, LineBreakMode mode) {
  if (text.empty()) return {};
  TextContainer c;
  c.width = constrained.width;
  c.height = constrained.height;
  c.lineBreakMode = mode;
  return TextLayout(text, font, c).size();
}

// Returns the font's own size when the text fits, and otherwise searches by halving between the
// minimum and that size.
double FontSizeToFitWidth(const std::string& text, const Font& font, double width, double minimumSize) {
  const double top = font.pointSize();
  if (text.empty() || SizeWithFont(text, font).width <= width) return top;
  double lo = std::min(minimumSize, top), hi = top;
  // Even the minimum is too wide. It is returned all the same, so the caller has to shorten or
  // clip the text.
  if (SizeWithFont(text, font.WithSize(lo)).width > width) return lo;
  // The low end always fits and the high end never does, so the low end is the answer. From 8 to
  // 20 the gap of 12 is below 0.01 after 11 halvings; the count of 20 bounds larger gaps.
  for (int i = 0; i < 20 && hi - lo > 0.01; ++i) {
    const double mid = (lo + hi) / 2;
    if (SizeWithFont(text, font.WithSize(mid)).width <= width) lo = mid;
    else hi = mid;
  }
  return lo;
}

Size DrawTextAtPoint(GraphicsContext& ctx, const std::string& text, Point p, const Font& font, const Color& color) {
  if (text.empty()) return {};
  TextContainer c;
  c.maximumNumberOfLines = 1;
  TextLayout layout(text, font, c);
  layout.Draw(ctx, p, color);
  return layout.size();
}

Size DrawTextInRect(GraphicsContext& ctx, const std::string& text, const Rect& r, const Font& font,
                    const Color& color, LineBreakMode mode, TextAlignment alignment) {
  if (text.empty()) return {};
  TextContainer c;
  c.width = r.width();
  c.height = r.height();
  c.lineBreakMode = mode;
  c.alignment = alignment;
  TextLayout layout(text, font, c);
  // The clip is needed because a layout keeps one line even when the rectangle is lower than that.
  // Restoring the state removes the clip again.
  ctx.SaveGState();
  ctx.ClipToRect(r);
  layout.Draw(ctx, r.origin, color);
  ctx.RestoreGState();
  // The size of the laid-out text, which may be larger than the part that was drawn.
  return layout.size();
}

Size DrawTextAtPointForWidth(GraphicsContext& ctx, const std::string& text, Point p, double width,
                             const Font& font, double minimumFontSize, double* actualFontSize,
                             LineBreakMode mode, BaselineAdjustment adjustment, const Color& color) {
  // A minimum of zero or less turns shrinking off.
  const double size = minimumFontSize > 0 ? FontSizeToFitWidth(text, font, width, minimumFontSize) : font.pointSize();
  // Reported before the check for empty text, so the caller gets a size in either case.
  if (actualFontSize) *actualFontSize = size;
  if (text.empty()) return {};
  const Font used = font.WithSize(size);
  TextContainer c;
  c.width = width;
  c.maximumNumberOfLines = 1;
  c.lineBreakMode = mode;
  TextLayout layout(text, used, c);
  Point at = p;
  // Moves shrunken text down so that it lines up with text at the full size. Ascenders of 19 and
  // 9.5 give a shift of 9.5; line heights of 24 and 12 give 6 when centred. With any other
  // adjustment the top stays at p.
  if (adjustment == BaselineAdjustment::kAlignBaselines) at.y += font.ascender() - used.ascender();
  else if (adjustment == BaselineAdjustment::kAlignCenters) at.y += (font.lineHeight() - used.lineHeight()) / 2;
  ctx.SaveGState();
  // Starts at p and not at the shifted point, and uses the full font's line height, which leaves
  // room for smaller text that was moved down.
  ctx.ClipToRect({p.x, p.y, width, std::max(font.lineHeight(), layout.size().height)});
  layout.Draw(ctx, at, color);
  ctx.RestoreGState();
  return layout.size();
}

void DrawAttributedString(GraphicsContext& ctx, const AttributedString& text, const Rect& r, int options) {
  if (text.text().empty()) return;
  TextLayout layout(text, Font(), ContainerFor(r.size, options));
  // Nothing is clipped here, unlike in DrawTextInRect, so text beyond the rectangle is still
  // drawn.
  layout.Draw(ctx, r.origin);
}

}  // namespace plat::ui
