// Voice conversion of outside bytes: decoded as AMR (or 3GP), and encoded as
// a recording with the channels and bits the first byte picks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/voice/amr_data_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 18)) return 0;
  const int channels = data[0] & 3;
  const int bits = ((data[0] >> 2) & 3) * 8;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto& converter = TLAMRDataConverter::sharedAMRDataConverter();

  if (auto wav = converter.decodeAMRToWAVE(rest)) {
    // Either the AMR data as it was (or as extracted) or a whole WAV image.
    bool image = wav->size() >= 48 && wav->compare(0, 4, "RIFF") == 0 && (wav->size() - 48) % 320 == 0;
    bool amr = wav->compare(0, 6, "#!AMR\n") == 0;
    if (!image && !amr) __builtin_trap();
  }
  if (auto amr = converter.encodeWAVEToAMR(rest, channels, bits)) {
    if (amr->compare(0, 6, "#!AMR\n") != 0) __builtin_trap();
    if (!(channels == 1 || channels == 2) || !(bits == 8 || bits == 16)) __builtin_trap();
  }
  return 0;
}
