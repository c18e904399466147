// Overlay pixels from the map view: premultiplied RGBA made straight and
// padded to the style engine's power-of-two texture size.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/VStyleInterface.h"

namespace _zenmo_framework {

// Sides the layers accept; anything else is treated as no image.
constexpr int kOverlayImageMaxSide = 8192;

// Takes over pixels (a CVMem block of w x h x 4 bytes). Each channel is
// divided by its alpha (clamped to 255); with opacity given the alpha
// becomes opacity x alpha, the opacity clamped to 0-1. The rows go into a
// zeroed buffer of the texture size unless it equals the image size.
// Null, with the pixels freed, for no pixels, sides outside 1..8192 or
// without a style engine; a record without pixels when the padded buffer
// cannot be had.
tagImageBits* MakeOverlayImage(IVStyleInterface* style, uint8_t* pixels, int width, int height,
                               const float* opacity);

}  // namespace _zenmo_framework
