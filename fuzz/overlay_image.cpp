// Overlay pixels from the map view: the first bytes give the width and
// height (signed 16-bit), the opacity (a byte, hundredths) and the buffer's
// length (32-bit), the rest fills the buffer. The buffer goes through the
// ground layer (added, updated, removed) and through the SDK heat-map
// layer's image step. Sizes are handed as given when the buffer holds them
// or when they are out of range (refused without a read), as a view would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mapkit/engine/control/GroundLayer.h"
#include "mapkit/engine/control/OverlayImage.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

using namespace _zenmo_framework;

namespace {

constexpr uint32_t kMaxBuffer = 1 << 20;

IVStyleInterface* Style() {
  static IVStyleInterface* style = [] {
    _zenmo_vi::CVMsg::GlobalInit();
    IVInterface* out = nullptr;
    CVStyle::CreateInstance(CVString(kStyleInterface), &out);
    return static_cast<IVStyleInterface*>(out);
  }();
  return style;
}

uint8_t* Buffer(const uint8_t* data, size_t size, uint32_t length) {
  auto* p = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(static_cast<int>(length ? length : 1), __FILE__, __LINE__));
  if (!p) return nullptr;
  std::memset(p, 0, length ? length : 1);
  std::memcpy(p, data, size < length ? size : length);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  int16_t w16, h16;
  uint32_t length;
  std::memcpy(&w16, data, 2);
  std::memcpy(&h16, data + 2, 2);
  const float opacity = static_cast<float>(data[4]) / 100.0f;
  std::memcpy(&length, data + 5, 4);
  length %= kMaxBuffer + 1;
  data += 9;
  size -= 9;
  const int w = w16, h = h16;
  const bool inRange = w >= 1 && w <= kOverlayImageMaxSide && h >= 1 && h <= kOverlayImageMaxSide;
  if (inRange && static_cast<int64_t>(w) * h * 4 > length) return 0;

  IVInterface* out = nullptr;
  if (CreateGroundLayer(CVString("zenmo_map_vgroundlayer_control"), &out) != VI_S_OK) return 0;
  auto* ground = static_cast<CGroundLayer*>(static_cast<IVGroundlayerInterface*>(out));
  ground->SetStyleEngine(Style());
  for (int step = 0; step < 2; ++step) {
    CVBundle b;
    b.SetInt(CVString("id"), 7);
    b.SetInt(CVString("imgindex"), 7);
    b.SetHandle(CVString("imgdata"), Buffer(data, size, length));
    b.SetInt(CVString("w"), w);
    b.SetInt(CVString("h"), h);
    b.SetFloat(CVString("alpha"), opacity);
    if (step == 0)
      ground->AddGroundData(b);
    else
      ground->UpdateGroundData(b);
  }
  CMapStatus status;
  status.fLevel = 16;
  ground->MarkForReload();
  ground->Update(status);
  CVBundle remove;
  remove.SetInt(CVString("id"), 7);
  ground->RemoveGroundData(remove);
  ground->Release();

  delete MakeOverlayImage(Style(), Buffer(data, size, length), w, h, nullptr);
  return 0;
}
