// Render tests: compares a rendered image with a reference PNG under
// testing/data/ui/, channel by channel with a tolerance and a cap on the
// pixels that may differ beyond it.
//   HJ_UPDATE_RENDER_REFS=1  rewrites the references from what is rendered
//                            (look at them before committing).
// A failure writes <name>.actual.png and <name>.diff.png (differing pixels
// red over a faded reference) under the sandbox's render-failures/ folder and
// names both paths in its message.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/graphics/image.h"

namespace testsupport {

struct RenderTolerance {
  int channel = 2;               // largest difference of one channel (0..255) that counts as equal
  size_t maxDifferingPixels = 0;  // pixels allowed beyond that
};

// The folder of the references (testing/data/ui in the source tree).
std::string RenderReferenceDir();

// Compares straight-RGBA pixels with the reference "<name>.png" in the
// folder (RenderReferenceDir() when empty).
::testing::AssertionResult MatchesRenderReference(const plat::graphics::Image& actual, const std::string& name,
                                                  RenderTolerance tolerance = {}, const std::string& folder = "");

// The comparison itself, for images in hand: the number of pixels whose
// channels differ by more than the tolerance; SIZE_MAX for different sizes.
size_t CountDifferingPixels(const plat::graphics::Image& a, const plat::graphics::Image& b, int channelTolerance);

}  // namespace testsupport
