// Voice conversion on a generated tone and on hand-made AMR, 3GP and CAF
// images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "messaging/client/voice/amr_data_converter.h"
#include "messaging/client/voice/tests/tone.h"
#include "messaging/client/utilities/tests/local_configuration_scope.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"

namespace amr_test {

using tonedata::Tone;

const std::string kMagic = "#!AMR\n";

// Builds a frame of the right length with a valid header but meaningless speech bits. The default
// fill 0x55 equals no header byte made here, so the decoder's search for the next header cannot
// stop inside a frame.
std::string Frame(int mode, char fill = '\x55') {
  int bytes = TLAMRDataConverter::FrameBytesForMode(mode);
  // Modes past the rate table have length 0, yet the header byte still needs a place.
  std::string f(static_cast<size_t>(std::max(bytes, 1)), fill);
  // The mode goes to bits 3 to 6, with bit 2 set as the encoder's frames have it: mode 5 gives
  // 0x2C, mode 7 gives 0x3C.
  f[0] = static_cast<char>((mode << 3) | 0x04);
  return f;
}

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An MP4 image: an "ftyp" box declaring ftypSize (its body padded to
// bodyBytes), then a box of size boxSize holding payload.
std::string ThreeGp(uint32_t ftypSize, size_t ftypBytes, uint32_t boxSize, const std::string& payload) {
  std::string out = Be32(ftypSize) + "ftyp3gp4";
  // Sets the real length of the first box apart from the declared one, so that the two can
  // disagree.
  out.resize(ftypBytes, '\0');
  return out + Be32(boxSize) + "mdat" + payload;
}

// Reads the header fields byte by byte, so the result does not depend on the byte order of the
// machine.
uint32_t Le32(const std::string& d, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}
uint16_t Le16(const std::string& d, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

const TLAMRDataConverter& Converter() { return TLAMRDataConverter::sharedAMRDataConverter(); }

// Frame() takes its lengths from the same function, so the literal values here are what pins the
// table for the other cases.
TEST(AmrConverter, FrameSizesFollowTheRateTable) {
  int expected[] = {13, 14, 16, 18, 20, 21, 27, 32, 1, 1};
  for (int mode = 0; mode < 10; ++mode) EXPECT_EQ(TLAMRDataConverter::FrameBytesForMode(mode), expected[mode]) << mode;
  for (int mode = 10; mode < 16; ++mode) EXPECT_EQ(TLAMRDataConverter::FrameBytesForMode(mode), 0) << mode;
}

// A round trip through the real codec. The codec is lossy, so sizes and header fields are compared
// exactly but the sound only by level and pitch.
TEST(AmrConverter, ToneEncodesInModeFiveAndDecodesToTheTone) {
  const std::string tone = Tone(1.0);
  ASSERT_EQ(tone.size(), 16000u);
  auto amr = Converter().encodeWAVEToAMR(tone, 1, 16);
  ASSERT_TRUE(amr);
  // 16000 bytes make 50 frames of 320, so 6 + 50 * 21 = 1056.
  ASSERT_EQ(amr->size(), 1056u);
  EXPECT_EQ(amr->substr(0, 6), kMagic);
  // Stepping by the frame length must land on a header each time; 0x2C is mode 5 with bit 2 set.
  for (size_t at = 6; at < amr->size(); at += 21) EXPECT_EQ(static_cast<unsigned char>((*amr)[at]), 0x2C) << at;

  auto wav = Converter().decodeAMRToWAVE(amr);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 15728u);  // 49 frames: the last ends at the last byte
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  // The file size less the first 8 bytes: 15728 - 8.
  EXPECT_EQ(Le32(*wav, 4), 15720u);
  EXPECT_EQ(wav->substr(8, 4), "WAVE");
  EXPECT_EQ(wav->substr(12, 4), "fmt ");
  EXPECT_EQ(Le32(*wav, 16), 20u);
  EXPECT_EQ(Le16(*wav, 20), 1);
  EXPECT_EQ(Le16(*wav, 22), 1);
  EXPECT_EQ(Le32(*wav, 24), 8000u);
  EXPECT_EQ(Le32(*wav, 28), 16000u);
  EXPECT_EQ(Le16(*wav, 32), 2);
  EXPECT_EQ(Le16(*wav, 34), 16);
  EXPECT_EQ(Le32(*wav, 36), 0u);
  EXPECT_EQ(wav->substr(40, 4), "data");
  // 49 frames of 320 bytes, the file without its 48-byte header.
  EXPECT_EQ(Le32(*wav, 44), 15680u);

  // The samples carry the tone: its level and its zero-crossing rate
  // (880 a second at 440 Hz), past the codec's start-up.
  const std::string pcm = wav->substr(48);
  // 800 samples are five frames, or 0.1 s, left out of both sums.
  const size_t n = pcm.size() / 2, from = 800;
  double sum = 0, ref = 0;
  int crossings = 0;
  for (size_t i = from; i < n; ++i) {
    double s = tonedata::SampleAt(pcm, i);
    sum += s * s;
    double r = tonedata::SampleAt(tone, i);
    ref += r * r;
    // A crossing is a change of sign between neighbours; the first sample has no neighbour inside
    // the measured range.
    if (i > from && (tonedata::SampleAt(pcm, i - 1) < 0) != (s < 0)) ++crossings;
  }
  double rms = std::sqrt(sum / (n - from)), refRms = std::sqrt(ref / (n - from));
  EXPECT_NEAR(rms / refRms, 1.0, 0.3);
  double perSecond = crossings * 8000.0 / (n - from);
  // 60 crossings a second are 30 Hz of pitch, so a wrong sample rate or dropped samples would
  // show.
  EXPECT_NEAR(perSecond, 880, 60);
}

// The rate 12200 has to arrive at the encoder as mode 7.
TEST(AmrConverter, ConfiguredBitRateChoosesTheMode) {
  nlohmann::json config = {{"Voice", {{"AudioEncodingBitRate", 12200}}}};
  // The converter reads the setting at each encode call, so the configuration must be in place
  // before it.
  testsupport::LocalConfigurationScope scope(config, plat::plist::Format::kBinary);
  auto amr = Converter().encodeWAVEToAMR(Tone(1.0), 1, 16);
  ASSERT_TRUE(amr);
  // 50 frames of 32 bytes after the 6-byte magic.
  ASSERT_EQ(amr->size(), 1606u);
  for (size_t at = 6; at < amr->size(); at += 32) EXPECT_EQ(static_cast<unsigned char>((*amr)[at]), 0x3C) << at;
}

// Covers the three outcomes of decoding: a WAV image, the input handed back unchanged, and none.
// WAV sizes are 48 + 320 per decoded frame, so 368 is one frame and 688 two.
TEST(AmrConverter, DecodingCases) {
  const std::string f7 = Frame(7), f5 = Frame(5);
  // The trailing byte matters: the decoder takes a frame only when at least one more byte follows
  // it, so without it the second frame would not count.
  const std::string payload = f7 + f7 + "x";
  struct Case {
    const char* what;
    std::optional<std::string> input;
    // Size of the WAV image, 0 for the input unchanged, -1 for none.
    long result;
  } cases[] = {
      {"mode-7 frame alone", kMagic + f7, 0},
      {"one byte more", kMagic + f7 + "x", 368},
      {"stray bytes", kMagic + f5 + "abc" + f5 + "x", 688},
      {"mode 8", kMagic + Frame(8) + std::string(40, 'z'), 0},
      {"mode 9", kMagic + Frame(9) + std::string(40, 'z'), 0},
      {"bare magic", kMagic, 0},
      {"24-byte ftyp", ThreeGp(24, 24, 8 + payload.size(), payload), 688},
      {"26-byte ftyp", ThreeGp(26, 24, 8 + payload.size(), payload), 688},
      {"empty", std::string(), -1},
      {"none", std::nullopt, -1},
      {"not AMR", std::string(60, 'q'), -1},
      // Modes past the rate table leave the first frame unusable.
      {"mode 10", kMagic + Frame(10) + std::string(40, 'z'), 0},
      {"mode 15", kMagic + Frame(15) + std::string(40, 'z'), 0},
      // Box sizes come from outside: one that leads past the data is refused.
      {"next box past the data", ThreeGp(4000, 24, 8 + payload.size(), payload), -1},
      {"second box under 8", ThreeGp(24, 24, 7, payload), -1},
      {"second box past the end", ThreeGp(24, 24, 9 + payload.size(), payload), -1},
  };
  for (const auto& c : cases) {
    auto out = Converter().decodeAMRToWAVE(c.input);
    if (c.result < 0) {
      EXPECT_FALSE(out) << c.what;
    } else if (c.result == 0) {
      ASSERT_TRUE(out) << c.what;
      // ExtractAmr passes bare AMR through as it is, so the unchanged result can be compared with
      // the whole input.
      EXPECT_EQ(*out, *c.input) << c.what;
    } else {
      ASSERT_TRUE(out) << c.what;
      EXPECT_EQ(out->size(), static_cast<size_t>(c.result)) << c.what;
      EXPECT_EQ(out->substr(0, 4), "RIFF") << c.what;
    }
  }
  for (int mode = 10; mode < 16; ++mode) {
    // Each byte after the magic is the same header of a mode with frame length 0. Without the
    // check on the first frame, the search would match at the same position again and again and
    // the loop would not end.
    std::string in = kMagic + Frame(mode) + std::string(64, static_cast<char>((mode << 3) | 4));
    EXPECT_EQ(Converter().decodeAMRToWAVE(in), in) << mode;
  }
  // A 3GP box whose payload is no AMR frame stream still extracts.
  EXPECT_EQ(TLAMRDataConverter::ExtractAmr(ThreeGp(24, 24, 8 + 30, std::string(30, 'k'))),
            kMagic + std::string(30, 'k'));
}

// Fixes where the samples are taken from and how many frames come out. A mode-5 frame is 21 bytes,
// so the expected size is 6 + 21 per frame.
TEST(AmrConverter, EncodingCases) {
  const std::string pcm = Tone(0.2);  // 1600 samples, 3200 bytes: ten frames
  auto bare = Converter().encodeWAVEToAMR(pcm, 1, 16);
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 6u + 10 * 21);
  // What follows the "data" chunk header in the CAF below. Its 4 extra bytes shift the samples but
  // make no further frame: 3204 / 320 is still 10.
  const std::string body = std::string(4, '\0') + pcm;  // the edit count is taken as samples
  auto fromBody = Converter().encodeWAVEToAMR(body, 1, 16);

  std::string caf = tonedata::Caf(pcm);
  std::string noFree = tonedata::Caf(pcm, false);
  // Cuts 10 bytes into the body of "desc", which declares 32.
  std::string truncated = caf.substr(0, 30);  // "desc" claims more than is there
  // The first chunk header needs bytes 8 to 19, and only 6 of those 12 are left.
  std::string cutHeader = caf.substr(0, 14);  // a chunk header that does not fit
  // Ends right behind the "data" chunk header, so the sample start equals the length of the input.
  std::string dataAtEnd = caf.substr(0, caf.size() - pcm.size() - 4);
  std::string hugeSize = caf;
  // Overwrites the 8-byte size of "desc", which starts at offset 12 behind the file header and the
  // type, with a value far above the file's length.
  for (int i = 0; i < 8; ++i) hugeSize[12 + i] = '\x7F';

  struct Case {
    const char* what;
    std::optional<std::string> input;
    int channels, bits;
    std::optional<std::string> expected;  // compared when set
    long size;                            // -1: none expected
  } cases[] = {
      {"CAF with desc, free, data", caf, 1, 16, fromBody, 6 + 10 * 21},
      {"639 bytes", pcm.substr(0, 639), 1, 16, std::nullopt, 6 + 21},
      {"640 bytes", pcm.substr(0, 640), 1, 16, std::nullopt, 6 + 42},
      {"shorter than a frame", pcm.substr(0, 100), 1, 16, kMagic, 6},
      {"960 stereo bytes", std::string(960, '\x01'), 2, 16, std::nullopt, 6 + 21},
      {"0 channels", pcm, 0, 16, std::nullopt, -1},
      {"24 bits", pcm, 1, 24, std::nullopt, -1},
      {"3 channels", pcm, 3, 16, std::nullopt, -1},
      {"none", std::nullopt, 1, 16, std::nullopt, -1},
      {"empty", std::string(), 1, 16, std::nullopt, -1},
      {"data body at the end", dataAtEnd, 1, 16, std::nullopt, -1},
  };
  for (const auto& c : cases) {
    auto out = Converter().encodeWAVEToAMR(c.input, c.channels, c.bits);
    if (c.size == -1) {
      EXPECT_FALSE(out) << c.what;
      continue;
    }
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->size(), static_cast<size_t>(c.size)) << c.what;
    if (c.expected) { EXPECT_EQ(*out, *c.expected) << c.what; }
  }
  // Without the "free" chunk the file is taken from offset 0, header included.
  auto whole = Converter().encodeWAVEToAMR(noFree, 1, 16);
  // Both results have ten frames, so their sizes match and only the contents show that the header
  // bytes were encoded as samples.
  EXPECT_NE(*whole, *Converter().encodeWAVEToAMR(noFree.substr(noFree.size() - pcm.size()), 1, 16));
  EXPECT_EQ(whole->size(), 6 + noFree.size() / 320 * 21);
  // Truncated chunk walks end like a wrong order: the bytes as bare samples.
  for (const std::string* t : {&truncated, &cutHeader, &hugeSize}) {
    auto out = Converter().encodeWAVEToAMR(*t, 1, 16);
    ASSERT_TRUE(out);
    // The two short inputs are under 320 bytes and give the bare magic; the one with the huge size
    // is still encoded from offset 0.
    EXPECT_EQ(out->size(), 6 + t->size() / 320 * 21);
  }
}

// Compares encodings rather than samples: equal PCM given to a fresh encoder yields equal bytes,
// so each layout is checked against a 16-bit mono input made by hand.
TEST(AmrConverter, SampleConversions) {
  const std::string mono = Tone(0.2);
  std::string stereo, monoBytes8, mono8as16;
  for (size_t i = 0; i < mono.size() / 2; ++i) {
    // Both channels carry the same sample, so their average is that sample and the mono encoding
    // must match.
    stereo += mono.substr(i * 2, 2) + mono.substr(i * 2, 2);
    // Wraps at 256, so the bytes run through the whole 8-bit range, including values above 127
    // that would turn negative if read as signed.
    unsigned char b = static_cast<unsigned char>(i * 7);
    monoBytes8.push_back(static_cast<char>(b));
    int16_t s = static_cast<int16_t>(b << 7);
    mono8as16.append(reinterpret_cast<const char*>(&s), 2);
  }
  EXPECT_EQ(Converter().encodeWAVEToAMR(stereo, 2, 16), Converter().encodeWAVEToAMR(mono, 1, 16));
  // 8-bit mono frames are 160 bytes, but 320 bytes must remain for each.
  auto eight = Converter().encodeWAVEToAMR(monoBytes8, 1, 8);
  // 1600 bytes would be ten frames of 160, but the last lacks the 320 bytes required, so nine
  // frames, or 2880 bytes, are compared.
  auto sixteen = Converter().encodeWAVEToAMR(mono8as16.substr(0, (monoBytes8.size() / 160 - 1) * 320), 1, 16);
  ASSERT_TRUE(eight && sixteen);
  EXPECT_EQ(*eight, *sixteen);

  // Loud stereo is summed without wrapping: (30000, 30000) is 30000.
  std::string loudStereo, loudMono;
  int16_t v = 30000;
  for (int i = 0; i < 320; ++i) {
    loudStereo.append(reinterpret_cast<const char*>(&v), 2).append(reinterpret_cast<const char*>(&v), 2);
    loudMono.append(reinterpret_cast<const char*>(&v), 2);
  }
  EXPECT_EQ(Converter().encodeWAVEToAMR(loudStereo, 2, 16), Converter().encodeWAVEToAMR(loudMono, 1, 16));
  // What a 16-bit sum would give: 60000 wraps to -5536, and half of that is -2768.
  int16_t wrapped = -2768;
  std::string wrappedMono;
  for (int i = 0; i < 320; ++i) wrappedMono.append(reinterpret_cast<const char*>(&wrapped), 2);
  EXPECT_NE(Converter().encodeWAVEToAMR(loudStereo, 2, 16), Converter().encodeWAVEToAMR(wrappedMono, 1, 16));
}

}  // namespace amr_test
