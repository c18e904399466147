// Writes the map kit's resource bundle:
//   make_mapapi_bundle OUT
// makes OUT (normally ".../mapapi.bundle") with "images/" (every picture
// the map view looks up by name, drawn with cairo at 1x as NAME.png and at
// 2x as NAME@2x.png) and "files/" (the resource pack, styles, data
// configuration files, indoor files and custom style index, written by the
// map data service's writers so the kit's first install has the city the
// service draws). Exits 1 with the reason when a file cannot be written.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/peers/mapdata/kit_files.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Rgba {
  double r, g, b, a;
};

void Set(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void Triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2, Rgba c) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_close_path(cr);
  Set(cr, c);
  cairo_fill(cr);
}

// A picture of w x h points drawn at a scale; cairo works in points.
using Draw = std::function<void(cairo_t*)>;

cairo_surface_t* Render(double w, double h, int scale, const Draw& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(w * scale)),
                                                  static_cast<int>(std::lround(h * scale)));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

bool WritePng(cairo_surface_t* s, const std::string& path, std::string* error) {
  if (cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS) return true;
  *error = "cannot write " + path;
  return false;
}

// NAME.png and NAME@2x.png below images.
bool WriteImage(const std::string& images, const std::string& name, double w, double h, const Draw& draw,
                std::string* error) {
  for (int scale : {1, 2}) {
    cairo_surface_t* s = Render(w, h, scale, draw);
    const bool ok = WritePng(s, images + name + (scale == 2 ? "@2x" : "") + ".png", error);
    cairo_surface_destroy(s);
    if (!ok) return false;
  }
  return true;
}

// Pins: a round head over a body narrowing to a tip at the bottom middle,
// which the pin view places on the coordinate.
constexpr double kPinW = 28, kPinH = 42;

Draw Pin(Rgba body) {
  return [body](cairo_t* cr) {
    const double cx = kPinW / 2, cy = 13, r = 11;
    // The body: tangents from the head down to the tip.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, kPi * 0.8, kPi * 0.2);
    cairo_line_to(cr, cx, kPinH);
    cairo_close_path(cr);
    Set(cr, body);
    cairo_fill_preserve(cr);
    Set(cr, {0.15, 0.15, 0.15, 0.9});
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
    // A light dot on the head.
    cairo_arc(cr, cx, cy, 4.5, 0, 2 * kPi);
    Set(cr, {1, 1, 1, 0.9});
    cairo_fill(cr);
  };
}

// The callout bubble, drawn whole and cut into its two halves at the
// pointer's tip: left 20 points (a 10-point rounded cap, one stretching
// column, the pointer's left half in the last 9), right 19 points (the
// pointer's right half in the first 9, one stretching column, a 9-point
// rounded cap). The body is 41 points high, the pointer 8 below it.
constexpr double kHalfLeft = 20, kHalfRight = 19, kBubbleH = 49, kBodyH = 41;

void BubblePath(cairo_t* cr) {
  const double w = kHalfLeft + kHalfRight, r = 8, x0 = 0.75, y0 = 0.75, x1 = w - 0.75, y1 = kBodyH;
  const double tip = kHalfLeft;
  cairo_new_path(cr);
  cairo_arc(cr, x0 + r, y0 + r, r, kPi, 1.5 * kPi);
  cairo_arc(cr, x1 - r, y0 + r, r, 1.5 * kPi, 2 * kPi);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, 0.5 * kPi);
  cairo_line_to(cr, tip + 8, y1);
  cairo_line_to(cr, tip, kBubbleH - 0.75);
  cairo_line_to(cr, tip - 8, y1);
  cairo_arc(cr, x0 + r, y1 - r, r, 0.5 * kPi, kPi);
  cairo_close_path(cr);
}

Draw BubbleHalf(bool left, Rgba fill) {
  return [left, fill](cairo_t* cr) {
    cairo_save(cr);
    if (!left) cairo_translate(cr, -kHalfLeft, 0);
    BubblePath(cr);
    Set(cr, fill);
    cairo_fill_preserve(cr);
    Set(cr, {0.55, 0.55, 0.55, 1});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
  };
}

// n ticks round (c, c) from radius in to out, the first pointing north;
// every second one from alternate instead when that is above 0.
void Ticks(cairo_t* cr, double c, int n, double in, double out, double alternate) {
  for (int i = 0; i < n; ++i) {
    const double a = i * 2 * kPi / n, from = alternate > 0 && i % 2 == 1 ? alternate : in;
    cairo_move_to(cr, c + std::sin(a) * from, c - std::cos(a) * from);
    cairo_line_to(cr, c + std::sin(a) * out, c - std::cos(a) * out);
  }
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// The compass: a 36-point disc with ticks and a 10 x 30 needle, red north.
void CompassDisc(cairo_t* cr) {
  const double c = 18;
  cairo_arc(cr, c, c, 17, 0, 2 * kPi);
  Set(cr, {1, 1, 1, 0.92});
  cairo_fill_preserve(cr);
  Set(cr, {0.45, 0.45, 0.45, 1});
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  Ticks(cr, c, 8, 12.5, 16, 14.5);
}

void CompassNeedle(cairo_t* cr) {
  Triangle(cr, 5, 0, 10, 15, 0, 15, {0.86, 0.12, 0.12, 1});
  Triangle(cr, 0, 15, 10, 15, 5, 30, {0.35, 0.35, 0.4, 1});
  cairo_arc(cr, 5, 15, 1.6, 0, 2 * kPi);
  Set(cr, {1, 1, 1, 1});
  cairo_fill(cr);
}

// The kit's logo: its name on a blue plate.
void Logo(cairo_t* cr) {
  const double w = 64, h = 18, r = 4;
  cairo_new_path(cr);
  cairo_arc(cr, r, r, r, kPi, 1.5 * kPi);
  cairo_arc(cr, w - r, r, r, 1.5 * kPi, 2 * kPi);
  cairo_arc(cr, w - r, h - r, r, 0, 0.5 * kPi);
  cairo_arc(cr, r, h - r, r, 0.5 * kPi, kPi);
  cairo_close_path(cr);
  Set(cr, {0.13, 0.35, 0.75, 0.9});
  cairo_fill(cr);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 11);
  cairo_text_extents_t e;
  cairo_text_extents(cr, "zenmo", &e);
  cairo_move_to(cr, (w - e.width) / 2 - e.x_bearing, (h - e.height) / 2 - e.y_bearing);
  Set(cr, {1, 1, 1, 1});
  cairo_show_text(cr, "zenmo");
}

// The user's position: a blue dot in a white ring.
void Dot(cairo_t* cr, double c, double r) {
  cairo_arc(cr, c, c, r + 2.5, 0, 2 * kPi);
  Set(cr, {1, 1, 1, 1});
  cairo_fill(cr);
  cairo_arc(cr, c, c, r, 0, 2 * kPi);
  Set(cr, {0.1, 0.45, 0.95, 1});
  cairo_fill(cr);
}

// Mode 1 (following): the dot inside a darker ring.
void FixedDot(cairo_t* cr) {
  cairo_arc(cr, 10, 10, 9, 0, 2 * kPi);
  Set(cr, {0.1, 0.45, 0.95, 0.35});
  cairo_fill(cr);
  Dot(cr, 10, 5);
}

// The heading pictures: the dot with a cone pointing up (north), pale in
// the second frame.
Draw Heading(double alpha) {
  return [alpha](cairo_t* cr) {
    Triangle(cr, 8, 0, 13, 8, 3, 8, {0.1, 0.45, 0.95, alpha});
    Dot(cr, 8, 3.5);
  };
}

// The wheel round the marker in heading mode: a ring with a north mark.
void Wheel(cairo_t* cr) {
  cairo_arc(cr, 20, 20, 17, 0, 2 * kPi);
  Set(cr, {0.1, 0.45, 0.95, 0.7});
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  Ticks(cr, 20, 12, 14, 17, 0);
  Triangle(cr, 20, 0, 24, 6, 16, 6, {0.86, 0.12, 0.12, 1});
}

// Line textures, u across (x) and v along (y): white to be tinted by the
// line's colour, with soft sides; the dash is opaque for its first half
// along the line and clear for the second.
Draw LineTexture(double w, double h, double dashHalf, Rgba c) {
  return [w, h, dashHalf, c](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, 0);
    cairo_pattern_add_color_stop_rgba(p, 0, c.r, c.g, c.b, 0.2 * c.a);
    cairo_pattern_add_color_stop_rgba(p, 0.15, c.r, c.g, c.b, c.a);
    cairo_pattern_add_color_stop_rgba(p, 0.85, c.r, c.g, c.b, c.a);
    cairo_pattern_add_color_stop_rgba(p, 1, c.r, c.g, c.b, 0.2 * c.a);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, w, dashHalf > 0 ? dashHalf : h);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  };
}

bool WriteImages(const std::string& images, std::string* error) {
  const Rgba white = {1, 1, 1, 1}, pressed = {0.84, 0.84, 0.84, 1};
  struct Picture {
    const char* name;
    double w, h;
    Draw draw;
  };
  const Picture pictures[] = {
      {"pin_red", kPinW, kPinH, Pin({0.88, 0.16, 0.16, 1})},
      {"pin_green", kPinW, kPinH, Pin({0.16, 0.70, 0.25, 1})},
      {"pin_purple", kPinW, kPinH, Pin({0.58, 0.22, 0.78, 1})},
      {"icon_paopao_middle_left", kHalfLeft, kBubbleH, BubbleHalf(true, white)},
      {"icon_paopao_middle_left_highlighted", kHalfLeft, kBubbleH, BubbleHalf(true, pressed)},
      {"icon_paopao_middle_right", kHalfRight, kBubbleH, BubbleHalf(false, white)},
      {"icon_paopao_middle_right_highlighted", kHalfRight, kBubbleH, BubbleHalf(false, pressed)},
      {"icon_compass", 10, 30, CompassNeedle},
      {"icon_compass_background", 36, 36, CompassDisc},
      {"zenmomap_logo", 64, 18, Logo},
      {"icon_center_point", 20, 20, [](cairo_t* cr) { Dot(cr, 10, 5.5); }},
      {"kvela_icon_location_fixed", 20, 20, FixedDot},
      {"icon_cellphone", 16, 16, Heading(0.85)},
      {"icon_cellphone2", 16, 16, Heading(0.45)},
      {"direction_wheel", 40, 40, Wheel},
      {"line_texture", 16, 16, LineTexture(16, 16, 0, {1, 1, 1, 1})},
      {"lineDashTexture", 16, 32, LineTexture(16, 32, 16, {1, 1, 1, 1})},
      {"icon_line_nofocus", 16, 16, LineTexture(16, 16, 0, {0.56, 0.56, 0.56, 1})},
  };
  for (const Picture& p : pictures)
    if (!WriteImage(images, p.name, p.w, p.h, p.draw, error)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: make_mapapi_bundle OUT\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  std::filesystem::create_directories(out + "images", ec);
  std::filesystem::create_directories(out + "files", ec);
  std::string error;
  if (!WriteImages(out + "images/", &error) || !peer_mapdata::WriteKitFiles(out + "files/", &error)) {
    std::fprintf(stderr, "make_mapapi_bundle: %s\n", error.c_str());
    return 1;
  }
  // Cairo and fontconfig keep their font caches until told to let go; the
  // sanitizer build's leak check at exit would otherwise fail the build.
  cairo_debug_reset_static_data();
  FcFini();
  return 0;
}
