// Image bytes from outside (tiles, icons, downloads): the platform decoder,
// scaling and encoders, and the kit's decoders and bitmap conversion.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/graphics/image.h"

using namespace _zenmo_vi;

// Runs the input through the platform decoder, then through the kit's four decoders whether or not
// the platform accepted it. A picture of modest size also goes through scaling, both encoders and
// a canvas draw, with the results checked on the way. Input that fails to decode is a normal
// outcome; only a broken expectation about a decoded picture traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  plat::graphics::Image image;
  if (plat::graphics::DecodeImage(data, size, &image)) {
    if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) __builtin_trap();
    // A small file can decode to a huge picture, so the pixel count, not the input size, limits
    // the scaling work.
    if (static_cast<int64_t>(image.width) * image.height <= (1 << 20)) {
      // A thumbnail as the kits make one, its encodings, and a centred draw.
      const plat::graphics::Size fit = plat::graphics::AspectFitSize(
          {static_cast<double>(image.width), static_cast<double>(image.height)}, {48, 48});
      // The cast truncates: a fitted height of 0.48 becomes 0, which is why the size check below
      // requires both sides to be positive.
      const int w = static_cast<int>(fit.width), h = static_cast<int>(fit.height);
      const plat::graphics::Image thumb = plat::graphics::ScaleImage(image, w, h);
      if (w > 0 && h > 0 && (thumb.width != w || thumb.height != h)) __builtin_trap();
      std::vector<uint8_t> jpeg, png;
      if (thumb.width > 0) {
        if (!plat::graphics::EncodeJpeg(thumb, 0.3, &jpeg)) __builtin_trap();
        if (!plat::graphics::EncodePng(thumb, &png)) __builtin_trap();
        plat::graphics::Image back;
        // PNG is lossless, so its pixels must come back identical; JPEG below only has to decode.
        if (!plat::graphics::DecodeImage(png.data(), png.size(), &back) || back.rgba != thumb.rgba) __builtin_trap();
        if (!plat::graphics::DecodeImage(jpeg.data(), jpeg.size(), &back)) __builtin_trap();
      }
      plat::graphics::Canvas canvas(48, 48);
      canvas.DrawImage(image, (48 - fit.width) / 2, (48 - fit.height) / 2, fit.width, fit.height);
      if (canvas.ToImage().rgba.size() != 48u * 48 * 4) __builtin_trap();
    }
  }
  if (!data) return 0;
  // Each decoder takes the length by pointer and may change it, so it is set again before every
  // call.
  int length = static_cast<int>(size);
  if (GDIBitmap* bitmap = DecodeImageToGdiBitmap(data, &length)) GDIDeleteBitmap(bitmap);

  int w = 0, h = 0, bpp = 0, bytes = 0;
  length = static_cast<int>(size);
  if (unsigned char* px = DecodeImageWithSize(data, &length, &w, &h, &bpp, &bytes)) CVMem::Deallocate(px);
  length = static_cast<int>(size);
  if (unsigned char* px = DecodePngImage(data, &length, &w, &h, &bpp)) CVMem::Deallocate(px);
  length = static_cast<int>(size);
  if (unsigned char* px = DecodeJpegImage(data, &length, &w, &h, &bpp)) CVMem::Deallocate(px);
  return 0;
}
