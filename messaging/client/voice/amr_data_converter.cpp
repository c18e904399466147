/*
 * Converts voice in memory between AMR-NB and PCM with opencore-amrnb. Decoding reduces an AMR or
 * 3GP image to a bare AMR stream, decodes it frame by frame and puts a WAV header in front of the
 * samples. Encoding finds where the samples start, turns each block into 160 mono 16-bit samples
 * and appends the encoded frames to the AMR magic. The converter keeps no state: each call opens
 * and closes its own codec, so codec history runs through the frames of one call but not from call
 * to call.
 */
#include "messaging/client/voice/amr_data_converter.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include "messaging/client/utilities/local_configuration.h"

namespace {

constexpr char kMagic[] = "#!AMR\n";
constexpr size_t kMagicLen = 6;
constexpr int kSamplesPerFrame = 160;
constexpr size_t kPcmFrameBytes = kSamplesPerFrame * 2;

bool StartsWithMagic(const std::string& d) { return d.size() >= kMagicLen && d.compare(0, kMagicLen, kMagic) == 0; }

uint32_t Be32(const std::string& d, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

uint64_t Be64(const std::string& d, size_t at) { return (static_cast<uint64_t>(Be32(d, at)) << 32) | Be32(d, at + 4); }

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Where the samples of a recording start: the body of the "data" chunk of a
// CAF whose first chunks are "desc", "free", "data", else 0.
size_t SampleStart(const std::string& d) {
  if (d.size() < 4 || d.compare(0, 4, "caff") != 0) return 0;
  static const char* kOrder[] = {"desc", "free", "data"};
  // The first chunk follows the 8-byte file header; each chunk header is a 4-byte type and an
  // 8-byte big-endian size, hence the 12 below.
  size_t off = 8;
  for (int i = 0; i < 3; ++i) {
    // A chunk header that does not fit ends the walk like a wrong order.
    if (off > d.size() || d.size() - off < 12) return 0;
    if (d.compare(off, 4, kOrder[i]) != 0) return 0;
    uint64_t size = Be64(d, off + 4);
    if (size == 0) return 0;
    size_t body = off + 12;
    // Returned before the size is compared with the input: CAF allows -1 here for an unknown
    // length, and the encoder reads to the end of the bytes anyway.
    if (i == 2) return body;
    // Compared by subtraction because body + size could overflow; passing it keeps off within the
    // data.
    if (size > d.size() - body) return 0;
    off = body + static_cast<size_t>(size);
  }
  return 0;
}

// One source frame to 160 mono 16-bit samples.
void ConvertFrame(const unsigned char* src, int channels, int bits, short* out) {
  for (int i = 0; i < kSamplesPerFrame; ++i) {
    if (bits == 8) {
      // A byte b becomes b * 128, so 255 gives 32640 and still fits 16 bits. With two channels the
      // first byte of each pair is used.
      out[i] = static_cast<short>(src[i * channels] << 7);
    } else if (channels == 1) {
      int16_t s;
      // Copied rather than cast, since the samples may start at an odd address.
      std::memcpy(&s, src + i * 2, 2);
      out[i] = s;
    } else {
      int16_t l, r;
      std::memcpy(&l, src + i * 4, 2);
      std::memcpy(&r, src + i * 4 + 2, 2);
      // Summed in 32 bits so that loud stereo does not wrap.
      out[i] = static_cast<short>((static_cast<int32_t>(l) + static_cast<int32_t>(r)) >> 1);
    }
  }
}

}  // namespace

TLAMRDataConverter& TLAMRDataConverter::sharedAMRDataConverter() {
  static TLAMRDataConverter* converter = new TLAMRDataConverter();
  return *converter;
}

int TLAMRDataConverter::FrameBytesForMode(int mode) {
  static constexpr int kRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200, 0, 0};
  if (mode < 0 || mode > 9) return 0;
  // Bits per 20 ms frame, rounded to bytes, plus the header byte: mode 5 gives 7950 / 50 / 8 =
  // 19.875, so 20 + 1 = 21.
  return static_cast<int>(kRates[mode] / 50.0 / 8.0 + 0.5) + 1;
}

std::optional<std::string> TLAMRDataConverter::ExtractAmr(const std::string& data) {
  if (StartsWithMagic(data)) return data;
  if (data.size() < 50 || data.compare(4, 4, "ftyp") != 0) return std::nullopt;
  // Rounded down to a multiple of 4, so a declared size of 26 leads to offset 24.
  size_t next = Be32(data, 0) & ~static_cast<uint32_t>(3);
  if (next < 16) next = 16;
  // The sizes are outside input: the next box and its body must lie inside.
  if (next > data.size() || data.size() - next < 8) return std::nullopt;
  uint32_t g = Be32(data, next);
  // g includes its own 8-byte header; a smaller value would make g - 8 wrap.
  if (g < 8 || g - 8 > data.size() - next - 8) return std::nullopt;
  return std::string(kMagic) + data.substr(next + 8, g - 8);
}

std::optional<std::string> TLAMRDataConverter::decodeAMRToWAVE(const std::optional<std::string>& data) const {
  if (!data || data->empty()) return std::nullopt;
  auto extracted = ExtractAmr(*data);
  if (!extracted) return std::nullopt;
  const std::string& amr = *extracted;
  const size_t n = amr.size();

  size_t pos = kMagicLen;
  if (pos >= n) return amr;
  const unsigned char header = static_cast<unsigned char>(amr[pos]);
  // The mode sits in bits 3 to 6 of the header byte: 0x2C gives 5.
  const int frame = FrameBytesForMode((header >> 3) & 0x0F);
  // Modes 8 and 9 and those past the rate table leave the first frame unusable.
  if (frame <= 1 || pos + frame >= n) return amr;

  void* decoder = Decoder_Interface_init();
  if (!decoder) return std::nullopt;
  // The samples go straight behind the header, whose sizes are set last.
  std::string wav(48, '\0');
  // An upper bound, as each decoded frame uses up at least frame bytes of input.
  wav.reserve(48 + (n - pos) / frame * kPcmFrameBytes);
  short pcm[kSamplesPerFrame];
  auto decodeAt = [&](size_t at) {
    Decoder_Interface_Decode(decoder, reinterpret_cast<const unsigned char*>(amr.data() + at), pcm, 0);
    wav.append(reinterpret_cast<const char*>(pcm), sizeof pcm);
  };
  decodeAt(pos);
  pos += frame;
  while (pos < n) {
    // Frames are found by the first frame's header byte, which skips stray bytes between them and
    // keeps the frame length constant.
    size_t at = amr.find(static_cast<char>(header), pos);
    if (at == std::string::npos || at + frame >= n) break;
    decodeAt(at);
    pos = at + frame;
  }
  Decoder_Interface_exit(decoder);

  const uint32_t bytes = static_cast<uint32_t>(wav.size() - 48);
  std::string head;
  head += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 49 frames are 15680 bytes of samples and give
  // 15720.
  PutLe32(head, 40 + bytes);
  head += "WAVE";
  head += "fmt ";
  // 16 bytes of format fields and 4 zero bytes, which makes the whole header 48 bytes.
  PutLe32(head, 20);
  PutLe16(head, 1);
  PutLe16(head, 1);
  PutLe32(head, 8000);
  PutLe32(head, 16000);
  PutLe16(head, 2);
  PutLe16(head, 16);
  PutLe32(head, 0);
  head += "data";
  PutLe32(head, bytes);
  wav.replace(0, head.size(), head);
  return wav;
}

std::optional<std::string> TLAMRDataConverter::encodeWAVEToAMR(const std::optional<std::string>& data, int channel,
                                                              int nBitsPerSample) const {
  if (!data || data->empty()) return std::nullopt;
  const std::string& d = *data;
  size_t pos = SampleStart(d);
  // Past this check d.size() - pos cannot wrap in the loop below.
  if (pos >= d.size()) return std::nullopt;
  if ((channel != 1 && channel != 2) || (nBitsPerSample != 8 && nBitsPerSample != 16)) return std::nullopt;
  // 160 bytes for 8-bit mono, 320 for 8-bit stereo or 16-bit mono, 640 for 16-bit stereo.
  const size_t sourceFrame = static_cast<size_t>(channel) * (nBitsPerSample / 8) * kSamplesPerFrame;

  int mode = TLLocalConfiguration::sharedInstance().voiceEncodeBitRate;
  // A setting outside the eight speech modes falls back to mode 5, whose frames take 21 bytes.
  if (mode < 0 || mode > 7) mode = 5;
  void* encoder = Encoder_Interface_init(/*dtx=*/0);
  if (!encoder) return std::nullopt;
  std::string out(kMagic);
  short pcm[kSamplesPerFrame];
  // The largest frame, mode 7, takes 32 bytes.
  unsigned char encoded[64];
  // Only whole source frames, and at least one PCM frame's worth.
  while (d.size() - pos >= kPcmFrameBytes && d.size() - pos >= sourceFrame) {
    ConvertFrame(reinterpret_cast<const unsigned char*>(d.data() + pos), channel, nBitsPerSample, pcm);
    int len = Encoder_Interface_Encode(encoder, static_cast<Mode>(mode), pcm, encoded, 0);
    if (len > 0) out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(len));
    pos += sourceFrame;
  }
  Encoder_Interface_exit(encoder);
  return out;
}
