/*
 * Decides whether a rendered image matches a PNG on disk or, in update mode, overwrites that PNG
 * with the render. A comparison goes in stages: the render must be well formed, the reference must
 * decode, the sizes must agree, and only then are pixels counted against the cap. The count and
 * the red marks in the difference image use the same per-pixel test, so the picture shows the
 * pixels that were counted.
 */
#include "testing/support/render_compare.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/settings/build_tree.h"
#include "platform/settings/sandbox.h"

namespace testsupport {
namespace {

// Unset, empty and exactly "0" mean off; any other value, even "no", turns rewriting on.
bool UpdateMode() {
  const char* v = std::getenv("HJ_UPDATE_RENDER_REFS");
  return v && *v && std::string_view(v) != "0";
}

// A 4 x 3 image must hold exactly 48 bytes. The count steps four bytes at a time and reads two
// buffers at one offset, so it relies on this.
bool Consistent(const plat::graphics::Image& i) {
  return i.width > 0 && i.height > 0 && i.rgba.size() == static_cast<size_t>(i.width) * i.height * 4;
}

// The tolerance is inclusive: with tol 2, 100 against 102 is close and 100 against 103 is not.
// Alpha is held to it like the colours.
bool ChannelsClose(const uint8_t* a, const uint8_t* b, int tol) {
  // Fully transparent pixels match whatever their colour bytes say.
  if (a[3] == 0 && b[3] == 0) return true;
  for (int c = 0; c < 4; ++c)
    if (std::abs(int(a[c]) - int(b[c])) > tol) return false;
  return true;
}

}  // namespace

std::string RenderReferenceDir() { return plat::build_tree::SourcePath("testing/data/ui"); }

size_t CountDifferingPixels(const plat::graphics::Image& a, const plat::graphics::Image& b, int tol) {
  if (a.width != b.width || a.height != b.height || !Consistent(a) || !Consistent(b)) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4)
    if (!ChannelsClose(&a.rgba[i], &b.rgba[i], tol)) ++n;
  return n;
}

::testing::AssertionResult MatchesRenderReference(const plat::graphics::Image& actual, const std::string& name,
                                                  RenderTolerance tol, const std::string& folder) {
  // Checked before update mode, so an empty render cannot replace a good reference.
  if (!Consistent(actual)) return ::testing::AssertionFailure() << "render '" << name << "' produced no pixels";
  const std::string dir = folder.empty() ? RenderReferenceDir() : folder;
  const std::string ref = dir + "/" + name + ".png";
  std::string error;
  if (UpdateMode()) {
    plat::sandbox::MakeDirs(dir);
    if (!plat::graphics::WritePng(ref, actual.width, actual.height, actual.rgba.data(), &error))
      return ::testing::AssertionFailure() << "cannot rewrite " << ref << ": " << error;
    std::printf("render reference rewritten: %s\n", ref.c_str());
    return ::testing::AssertionSuccess();
  }

  const std::string outDir = plat::sandbox::Root() + "/render-failures";
  const std::string actualPath = outDir + "/" + name + ".actual.png";
  const std::string diffPath = outDir + "/" + name + ".diff.png";
  auto writeActual = [&] {
    plat::sandbox::MakeDirs(outDir);
    std::string e;
    plat::graphics::WritePng(actualPath, actual.width, actual.height, actual.rgba.data(), &e);
  };

  plat::graphics::Image expected;
  if (!plat::graphics::DecodeImageFile(ref, &expected, &error)) {
    writeActual();
    return ::testing::AssertionFailure() << "no reference for '" << name << "' (" << error << "); actual: "
                                         << actualPath << "; run with HJ_UPDATE_RENDER_REFS=1 to write it";
  }
  // Settled before the count, which would give only SIZE_MAX here, and before the difference
  // image, whose loop reads both buffers at the same offset.
  if (expected.width != actual.width || expected.height != actual.height) {
    writeActual();
    return ::testing::AssertionFailure() << "render '" << name << "' is " << actual.width << " x " << actual.height
                                         << " pixels, the reference " << expected.width << " x " << expected.height
                                         << "; actual: " << actualPath;
  }
  const size_t differing = CountDifferingPixels(actual, expected, tol.channel);
  if (differing <= tol.maxDifferingPixels) return ::testing::AssertionSuccess();

  // Differing pixels red, the rest a faded grey copy of the reference.
  plat::graphics::Image diff;
  diff.width = actual.width;
  diff.height = actual.height;
  diff.rgba.resize(actual.rgba.size());
  for (size_t i = 0; i < actual.rgba.size(); i += 4) {
    if (!ChannelsClose(&actual.rgba[i], &expected.rgba[i], tol.channel)) {
      diff.rgba[i] = 255;
      diff.rgba[i + 1] = diff.rgba[i + 2] = 0;
    } else {
      const int lum = (expected.rgba[i] + expected.rgba[i + 1] + expected.rgba[i + 2]) / 3;
      // Fades towards white, with brightness scaled by alpha: opaque black gives 255 - 255 / 4 =
      // 192, an opaque grey of 100 gives 255 - 155 / 4 = 217, and opaque white stays 255.
      const uint8_t v = static_cast<uint8_t>(255 - (255 - lum * expected.rgba[i + 3] / 255) / 4);
      diff.rgba[i] = diff.rgba[i + 1] = diff.rgba[i + 2] = v;
    }
    // Opaque even where the reference is transparent, so the marks and greys stay visible.
    diff.rgba[i + 3] = 255;
  }
  writeActual();
  plat::graphics::WritePng(diffPath, diff.width, diff.height, diff.rgba.data(), &error);
  return ::testing::AssertionFailure() << "render '" << name << "': " << differing
                                       << " pixels differ by more than " << tol.channel << " (allowed "
                                       << tol.maxDifferingPixels << "); actual: " << actualPath
                                       << "; difference: " << diffPath << "; reference: " << ref;
}

}  // namespace testsupport
