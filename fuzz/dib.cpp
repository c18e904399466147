// Bitmaps from buffers: a packed device-independent bitmap, the same bytes
// drawn as header and pixels, as a bitmap file, and as an encoded image
// through the bitmap wrapper.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/com/gdi/VDrawObjects.h"

using namespace _zenmo_vi;

namespace {

// Reads every pixel and alpha byte the bitmap claims to have, so that a
// bitmap whose sizes outrun its block shows up under the sanitizer.
void Touch(const GDIBitmap* bitmap) {
  if (!bitmap) return;
  BITMAPINFO info;
  if (!GDIGetBitmapInfo(bitmap, &info)) return;
  volatile uint8_t sum = 0;
  const size_t rows = size_t(bitmap->stride) * bitmap->height;
  for (size_t i = 0; bitmap->bits && i < rows; ++i) sum = sum + bitmap->bits[i];
  const size_t coverage = size_t(bitmap->width) * bitmap->height;
  for (size_t i = 0; bitmap->alpha && i < coverage; ++i) sum = sum + bitmap->alpha[i];
}

// Draws the bitmap into a small 32-bit canvas the ways the kit does.
void Draw(const GDIBitmap* bitmap) {
  if (!bitmap) return;
  GDIContext* dc = GDICreateDC();
  if (!dc) return;
  std::vector<uint32_t> px(32 * 24, 0xFF000000u);
  if (GDIBitmap* canvas = GDICreateBitmap(32, 24, 32, px.data())) GDIDeleteBitmap(GDISelectBitmap(dc, canvas));
  GDIBitBlt(dc, -3, 2, bitmap->width, bitmap->height, bitmap, 1, 0, SRCCOPY);
  GDIStretchBlt(dc, 0, 0, 40, 20, bitmap, 0, 0, bitmap->width, bitmap->height, SRCCOPY);
  GDIDrawBitmap(dc, 5, 5, bitmap, 30, 128);
  GDIDeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  GDIBitmap* dib = GDICreateBitmapFromDIB(data, static_cast<unsigned>(size));
  Touch(dib);
  Draw(dib);
  if (dib) GDIDeleteBitmap(dib);

  // The same bytes as a header and the pixels behind it, of known length.
  if (size >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, data, sizeof header);
    GDIContext* dc = GDICreateDC();
    if (dc) {
      if (GDIBitmap* canvas = GDICreateBitmap(16, 16, 32, nullptr)) GDIDeleteBitmap(GDISelectBitmap(dc, canvas));
      GDISetDIBitsToDevice(dc, -1, 2, 20, 20, 1, 0, data + sizeof header, &header, size - sizeof header);
      GDIDeleteDC(dc);
    }
  }

  CVBitmap packed;
  if (packed.CreateFromPackedBitmap(data, static_cast<unsigned>(size))) {
    (void)packed.GetSize();
    Touch(packed.GetObject());
  }
  return 0;
}
