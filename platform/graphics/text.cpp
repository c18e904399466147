/*
 * Measures and draws single lines of text through fontconfig, FreeType and cairo. FaceFor picks
 * one face per style on first use, SystemFont scales it to a size, and FontData::Layout turns
 * UTF-16 into positioned glyphs. MeasureLine and DrawLine both go through Layout, so a measured
 * width matches what is drawn. TextBitmapContext copies the caller's pixels into a cairo surface,
 * draws there, and copies them back in Finish, so the caller's memory must outlive the context and
 * shows no drawing before then.
 */
#include "platform/graphics/text.h"
#include "platform/gl/sanitizer_suppressions.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace plat::graphics {
namespace {

// A null face means that no usable font was found; file and family are then empty too.
struct Face {
  cairo_font_face_t* face = nullptr;
  std::string file;
  std::string family;
};

// Picks the first face fontconfig offers for sans-serif text in Chinese that
// really covers both Latin and CJK, so that a label never falls between faces.
Face LoadFace(FontStyle style) {
  Face out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return out;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
  FcPatternAddInteger(pat, FC_WEIGHT, style == FontStyle::kBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, style == FontStyle::kItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // Ordered by closeness to the pattern. FcFalse turns trimming off, so fonts that add no
  // characters beyond earlier ones remain candidates.
  FcFontSet* set = FcFontSort(config, pat, FcFalse, nullptr, &result);
  for (int i = 0; set && i < set->nfont && !out.face; ++i) {
    FcPattern* font = set->fonts[i];
    FcCharSet* cs = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &cs) != FcResultMatch ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    // U+4E2D (中) and 'A' stand in for CJK and Latin; a font lacking either is passed over, however
    // well it matches.
    if (!FcCharSetHasChar(cs, 0x4E2D) || !FcCharSetHasChar(cs, 'A')) continue;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(font, FC_SLANT, 0, &slant);
    // Only the file: the synthesis below is decided here, not by the
    // configuration's rules, so that it happens exactly once.
    FcPattern* only = FcPatternCreate();
    FcPatternAddString(only, FC_FILE, file);
    FcPatternAddInteger(only, FC_INDEX, index);
    out.face = cairo_ft_font_face_create_for_pattern(only);
    FcPatternDestroy(only);
    // cairo reports failure through an error object rather than null, so the status decides; a
    // null face keeps the loop searching.
    if (cairo_font_face_status(out.face) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(out.face);
      out.face = nullptr;
      continue;
    }
    unsigned synth = 0;
    // Synthesis only fills a gap: a demibold face (180) is still below FC_WEIGHT_BOLD (200) and
    // gets emboldened, while a real bold one is left alone.
    if (style == FontStyle::kBold && weight < FC_WEIGHT_BOLD) synth |= CAIRO_FT_SYNTHESIZE_BOLD;
    if (style == FontStyle::kItalic && slant == FC_SLANT_ROMAN) synth |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
    if (synth) cairo_ft_font_face_set_synthesize(out.face, synth);
    // The strings belong to the font pattern, so they are copied before the set is destroyed.
    out.file = reinterpret_cast<const char*>(file);
    FcChar8* family = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch)
      out.family = reinterpret_cast<const char*>(family);
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(pat);
  FcConfigDestroy(config);
  return out;
}

// The three faces live for the whole process.
const Face& FaceFor(FontStyle style) {
  // Indexed by the FontStyle value, so the loading order below must follow the enum: 0 regular, 1
  // bold, 2 italic. A style that failed to load is not tried again.
  static Face faces[3];
  static std::once_flag once;
  std::call_once(once, [] {
    faces[0] = LoadFace(FontStyle::kRegular);
    faces[1] = LoadFace(FontStyle::kBold);
    faces[2] = LoadFace(FontStyle::kItalic);
  });
  return faces[static_cast<int>(style)];
}

// UTF-16 to code points; a lone surrogate becomes U+FFFD.
std::vector<uint32_t> CodePoints(std::u16string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips
      // the low half just used.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

void SetSource(cairo_t* cr, const TextColor& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

struct FontData {
  cairo_scaled_font_t* font = nullptr;
  std::string file;
  cairo_font_extents_t extents{};

  // Glyphs of a line from x = 0 on the baseline; returns the total advance.
  double Layout(std::u16string_view text, std::vector<cairo_glyph_t>& glyphs) const {
    glyphs.clear();
    if (!font) return 0;
    std::vector<uint32_t> cps = CodePoints(text);
    FT_Face ft = cairo_ft_scaled_font_lock_face(font);
    if (!ft) return 0;
    glyphs.reserve(cps.size());
    // Index 0 comes back for a character the face lacks; it stays in the line as the missing-glyph
    // shape, with its own advance.
    for (uint32_t cp : cps) glyphs.push_back({FT_Get_Char_Index(ft, cp), 0, 0});
    cairo_ft_scaled_font_unlock_face(font);
    double x = 0;
    for (cairo_glyph_t& g : glyphs) {
      g.x = x;
      cairo_text_extents_t e;
      // Each glyph is measured alone, so no kerning enters: advances of 7 and 8 place glyphs at 0
      // and 7 and return 15.
      cairo_scaled_font_glyph_extents(font, &g, 1, &e);
      x += e.x_advance;
    }
    return x;
  }
};

const std::string& SystemFontFamily() { return FaceFor(FontStyle::kRegular).family; }

SystemFont::SystemFont(double pointSize, FontStyle style)
    : size_(pointSize), style_(style), d_(std::make_unique<FontData>()) {
  const Face& face = FaceFor(style);
  // Written as a negation so that NaN is refused along with zero and negative sizes. d_ exists
  // even then, which lets the accessors read it unchecked.
  if (!face.face || !(pointSize > 0)) return;
  cairo_matrix_t matrix, ctm;
  cairo_matrix_init_scale(&matrix, pointSize, pointSize);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted outlines and fractional advances, as the platform lays out text.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_scaled_font_t* font = cairo_scaled_font_create(face.face, &matrix, &ctm, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) {
    cairo_scaled_font_destroy(font);
    return;
  }
  d_->font = font;
  d_->file = face.file;
  cairo_scaled_font_extents(font, &d_->extents);
}

SystemFont::~SystemFont() {
  if (d_->font) cairo_scaled_font_destroy(d_->font);
}

bool SystemFont::valid() const { return d_->font != nullptr; }
const std::string& SystemFont::file() const { return d_->file; }
double SystemFont::lineHeight() const { return d_->extents.height; }
double SystemFont::ascent() const { return d_->extents.ascent; }

TextSize SystemFont::MeasureLine(std::u16string_view text) const {
  if (text.empty() || !valid()) return {};
  std::vector<cairo_glyph_t> glyphs;
  return {d_->Layout(text, glyphs), lineHeight()};
}

TextBitmapContext::TextBitmapContext(uint8_t* rgba, int width, int height)
    : rgba_(rgba), width_(width), height_(height) {
  // cr_ stays null on this and the next early return, which turns drawing and Finish into no-ops.
  if (!rgba || width <= 0 || height <= 0) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  // cairo keeps 32-bit native words 0xAARRGGBB; the caller's bytes are R, G, B, A.
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rgba + static_cast<size_t>(y) * width * 4;
    uint32_t* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    // Both sides hold premultiplied colour, so only the order changes: bytes 10 20 30 40 (hex)
    // become 0x40102030. The caller's rows are packed, while cairo's are stride bytes apart.
    for (int x = 0; x < width; ++x, src += 4)
      dst[x] = (static_cast<uint32_t>(src[3]) << 24) | (src[0] << 16) | (src[1] << 8) | src[2];
  }
  cairo_surface_mark_dirty(s);
  surface_ = s;
  cr_ = cairo_create(s);
}

TextBitmapContext::~TextBitmapContext() { Finish(); }

bool TextBitmapContext::valid() const { return cr_ != nullptr; }

void TextBitmapContext::FillAll(const TextColor& color) {
  if (!cr_) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  // Painted with cairo's default over operator: half-opaque blue on FF FF FF 00 gives about 80 80
  // FF 80.
  SetSource(cr, color);
  cairo_paint(cr);
}

void TextBitmapContext::DrawLine(const SystemFont& font, std::u16string_view text, double x, double y, double w,
                                 double h, const TextLineStyle& style) {
  if (!cr_ || !font.valid() || text.empty()) return;
  cairo_t* cr = static_cast<cairo_t*>(cr_);
  std::vector<cairo_glyph_t> glyphs;
  const double advance = font.d_->Layout(text, glyphs);
  // With w = 64 and an advance of 10 the line starts 27 right of x. A line wider than w starts
  // left of x and loses both ends equally to the clip.
  const double left = x + (style.centred ? (w - advance) / 2 : 0);
  const double baseline = y + font.ascent();
  for (cairo_glyph_t& g : glyphs) {
    g.x += left;
    g.y = baseline;
  }
  // Saved so that the clip, font and line settings below don't carry over into the next call.
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  if (style.background) {
    SetSource(cr, *style.background);
    cairo_rectangle(cr, left, y, advance, h);
    cairo_fill(cr);
  }
  cairo_set_scaled_font(cr, font.d_->font);
  cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  SetSource(cr, style.fill);
  if (style.stroke && style.strokeWidth > 0) {
    // The path must survive the fill for the stroke. A width of 6 reaches 3 outside the outline
    // and 3 inside, over the fill, so a halo needs a second DrawLine without a stroke to restore
    // the full letter.
    cairo_fill_preserve(cr);
    SetSource(cr, *style.stroke);
    cairo_set_line_width(cr, style.strokeWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void TextBitmapContext::Finish() {
  if (!cr_) return;
  cairo_surface_t* s = static_cast<cairo_surface_t*>(surface_);
  cairo_destroy(static_cast<cairo_t*>(cr_));
  // A null cr_ marks the work as finished: a second Finish, such as the destructor's after an
  // explicit call, returns at once.
  cr_ = nullptr;
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height_; ++y) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* dst = rgba_ + static_cast<size_t>(y) * width_ * 4;
    for (int x = 0; x < width_; ++x, dst += 4) {
      const uint32_t p = src[x];
      dst[0] = static_cast<uint8_t>(p >> 16);
      dst[1] = static_cast<uint8_t>(p >> 8);
      dst[2] = static_cast<uint8_t>(p);
      dst[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  cairo_surface_destroy(s);
  surface_ = nullptr;
}

}  // namespace plat::graphics
