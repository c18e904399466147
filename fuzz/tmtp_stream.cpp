// Received bytes of the messaging service's connection: the input ring cuts
// them into frames, as the connection does on every read, and every frame
// that comes out is decoded by the reader its type selects.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "messaging/core/input_ring.h"
#include "messaging/core/tmtp_packet.h"

using namespace Teluma;

namespace {

void Decode(const ReceivedFrame& f) {
  switch (f.type) {
    case CONNACK: (void)ReadConnAck(f); break;
    case PUBLISH: (void)ReadPublish(f); break;
    case PUBACK: (void)ReadPubAck(f); break;
    case QUERYACK: (void)ReadQueryAck(f); break;
    case DISCONNECT: (void)ReadDisconnectReason(f); break;
    default: {
      BodyReader r(f);
      while (r.Remaining() > 0 && r.ReadString()) {
      }
      (void)r.TakeRest();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Cursor in(data, size);
  // The first byte picks the ring size (small rings exercise the wrap), the
  // second the size of each read.
  const size_t capacity = 16 + static_cast<size_t>(in.Byte()) * 80;
  const size_t chunk = 1 + in.Byte();
  InputRing ring(capacity);
  const uint8_t* p = in.Rest();
  size_t left = in.RestSize();
  while (left > 0) {
    const size_t len = left < chunk ? left : chunk;
    size_t offset = 0;
    for (;;) {
      const size_t taken = ring.Append(p + offset, len - offset);
      offset += taken;
      bool progressed = taken > 0;
      std::unique_ptr<ReceivedFrame> frame;
      int partial_id = -1;
      bool framing_error = false;
      while (ring.NextFrame(&frame, &partial_id, &framing_error)) {
        progressed = true;
        Decode(*frame);
        frame.reset();
      }
      if (framing_error) {
        ring.Reset();
        break;
      }
      if (offset >= len || !progressed) break;
    }
    p += len;
    left -= len;
  }
  return 0;
}
