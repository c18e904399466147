// Conversions between straight-RGBA images and cairo's premultiplied image
// surfaces, for code that draws with cairo directly.
#pragma once

#include "platform/graphics/image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace plat::graphics {

// A new ARGB32 surface holding the image premultiplied; null for an empty,
// oversized or inconsistent image. The caller destroys it.
cairo_surface_t* ToSurface(const Image& image);
// The pixels of an ARGB32 image surface as straight RGBA with the scale.
Image FromSurface(cairo_surface_t* surface, double scale);

}  // namespace plat::graphics
