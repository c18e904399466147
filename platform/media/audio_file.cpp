/*
 * Finds where the PCM samples lie in a WAV or CAF held in memory and what format they have,
 * without copying or converting them. The leading bytes choose a reader, which walks the chunks,
 * fills the format from the description chunk and stops at the data chunk; the description must
 * come first. Both readers end in one shared step that checks the format, clips the data to the
 * bytes present and counts frames. The result is copied out on success alone, so a failure leaves
 * the caller's struct as it was.
 */
#include "platform/media/audio_file.h"

#include <cmath>
#include <cstring>

namespace plat::media {
namespace {

// The top byte is widened before its shift: as a promoted int, 0x80 << 24 would run into the sign
// bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A format that passes has a frame of 1 to 32 bytes and a non-zero rate, so later divisions by
// either are defined.
bool SaneFormat(const AudioFormat& f) {
  const bool bits = f.is_float ? (f.bits_per_channel == 32) : (f.bits_per_channel == 8 || f.bits_per_channel == 16 ||
                                                                f.bits_per_channel == 24 || f.bits_per_channel == 32);
  return bits && f.channels >= 1 && f.channels <= 8 && f.sample_rate >= 1 && f.sample_rate <= 384000;
}

// Needs offset <= size, or the subtraction wraps; both readers make sure of it. With size 1044,
// offset 44 and 4000 bytes declared, 16-bit stereo gets 1000 data bytes and 250 frames.
bool Finish(AudioFileInfo* info, size_t size, size_t offset, uint64_t declared, std::string* error) {
  if (!SaneFormat(info->format)) return Fail(error, "unsupported sample format");
  info->data_offset = offset;
  info->declared_bytes = declared;
  info->data_bytes = static_cast<size_t>(std::min<uint64_t>(declared, size - offset));
  info->frames = info->data_bytes / static_cast<size_t>(info->format.BytesPerFrame());
  return true;
}

bool ReadWav(const uint8_t* d, size_t size, AudioFileInfo* out, std::string* error) {
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= size) {
    const uint8_t* id = d + pos;
    const uint64_t len = Le32(d + pos + 4);
    const size_t body = pos + 8;
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (len < 16 || len > size - body) return Fail(error, "short format chunk");
      const uint16_t tag = Le16(d + body);
      if (tag != 1 && tag != 3) return Fail(error, "not linear PCM");
      out->format.channels = Le16(d + body + 2);
      out->format.sample_rate = Le32(d + body + 4);
      out->format.bits_per_channel = Le16(d + body + 14);
      out->format.is_float = tag == 3;
      out->format.big_endian = false;
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data before format");
      return Finish(out, size, body, len, error);
    }
    // Chunks are padded to even lengths.
    const uint64_t next = body + len + (len & 1);
    // The sum is 64-bit, so a 32-bit length cannot wrap it. A body at 20 with length 5 leads to
    // 26.
    if (next > size) break;
    pos = static_cast<size_t>(next);
  }
  return Fail(error, haveFormat ? "no data chunk" : "no format chunk");
}

bool ReadCaf(const uint8_t* d, size_t size, AudioFileInfo* out, std::string* error) {
  if (size < 8 || Be32(d + 4) >> 16 != 1) return Fail(error, "unknown CAF version");
  bool haveFormat = false;
  size_t pos = 8;
  while (pos + 12 <= size) {
    const uint8_t* type = d + pos;
    const uint64_t len = Be64(d + pos + 4);
    const size_t body = pos + 12;
    const bool toEnd = len == UINT64_MAX;  // -1: the rest of the file
    if (std::memcmp(type, "desc", 4) == 0) {
      if (len < 32 || len > size - body) return Fail(error, "short description chunk");
      uint64_t bits = Be64(d + body);
      double rate;
      std::memcpy(&rate, &bits, sizeof rate);
      if (std::memcmp(d + body + 8, "lpcm", 4) != 0) return Fail(error, "not linear PCM");
      const uint32_t flags = Be32(d + body + 12);
      // An infinite or NaN rate becomes 0, which SaneFormat refuses.
      out->format.sample_rate = std::isfinite(rate) ? rate : 0;
      out->format.is_float = flags & 1;
      out->format.big_endian = !(flags & 2);
      // The cap keeps the int conversion and the BytesPerFrame product from overflowing, while
      // 1000 still fails SaneFormat.
      out->format.channels = static_cast<int>(std::min<uint32_t>(Be32(d + body + 24), 1000));
      out->format.bits_per_channel = static_cast<int>(std::min<uint32_t>(Be32(d + body + 28), 1000));
      const uint32_t framesPerPacket = Be32(d + body + 20), bytesPerPacket = Be32(d + body + 16);
      // Samples must be tightly packed: 16-bit stereo needs 4 bytes per packet, and 24-bit mono in
      // 4 bytes is refused.
      if (framesPerPacket != 1 || bytesPerPacket != static_cast<uint32_t>(std::max(0, out->format.BytesPerFrame())))
        return Fail(error, "unsupported packet layout");
      haveFormat = true;
    } else if (std::memcmp(type, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data before description");
      if (size - body < 4 || (!toEnd && len < 4)) return Fail(error, "short data chunk");
      const uint64_t declared = toEnd ? size - body - 4 : len - 4;  // after the edit count
      return Finish(out, size, body + 4, declared, error);
    }
    // Unlike WAV, no padding byte follows a chunk. The length is checked before it is added, since
    // a 64-bit one could wrap the sum.
    if (toEnd || len > size - body) break;
    pos = static_cast<size_t>(body + len);
  }
  return Fail(error, haveFormat ? "no data chunk" : "no description chunk");
}

}  // namespace

int64_t AudioFileInfo::DurationMs() const {
  // The small subtraction keeps rounding noise just above a whole number from adding a
  // millisecond; one frame at 44100 Hz, about 0.02 ms, still gives 1.
  return static_cast<int64_t>(std::ceil(static_cast<double>(frames) * 1000.0 / format.sample_rate - 1e-9));
}

bool ReadAudioFile(const uint8_t* data, size_t size, AudioFileInfo* out, std::string* error) {
  if (!data || !out) return Fail(error, "no data");
  if (size > kMaxAudioFileBytes) return Fail(error, "file too large");
  AudioFileInfo info;
  bool ok;
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
    ok = ReadWav(data, size, &info, error);
  } else if (size >= 8 && std::memcmp(data, "caff", 4) == 0) {
    ok = ReadCaf(data, size, &info, error);
  } else {
    return Fail(error, "neither WAV nor CAF");
  }
  if (ok) *out = info;
  return ok;
}

}  // namespace plat::media
