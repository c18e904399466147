// Image bytes from outside (tiles, icons, downloads): the platform decoder and
// the kit's decoders and bitmap conversion.
#include <cstddef>
#include <cstdint>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/VImageDecoder.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/graphics/image.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  plat::graphics::Image image;
  if (plat::graphics::DecodeImage(data, size, &image)) {
    if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) __builtin_trap();
  }
  if (!data) return 0;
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
