// Test audio made in code: a sine tone as 8000 Hz mono 16-bit samples, and
// the CAF file the platform's recorder writes around such samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace tonedata {

// seconds of a frequency at 8000 Hz, little-endian 16-bit, peak amplitude.
inline std::string Tone(double seconds, double hz = 440, double amplitude = 8000) {
  const int n = static_cast<int>(seconds * 8000);
  std::string out(static_cast<size_t>(n) * 2, '\0');
  for (int i = 0; i < n; ++i) {
    int16_t s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    std::memcpy(&out[static_cast<size_t>(i) * 2], &s, 2);
  }
  return out;
}

inline void PutBe64(std::string& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// "caff", version and flags, then the chunks in order: type and size.
inline std::string Caf(const std::string& samples, bool withFree = true) {
  std::string out("caff\x00\x01\x00\x00", 8);
  out += "desc";
  PutBe64(out, 32);
  out += std::string(32, '\x01');
  if (withFree) {
    out += "free";
    PutBe64(out, 16);
    out += std::string(16, '\0');
  }
  out += "data";
  PutBe64(out, samples.size() + 4);
  out += std::string(4, '\0');  // the edit count
  out += samples;
  return out;
}

inline int16_t SampleAt(const std::string& pcm, size_t i) {
  int16_t s;
  std::memcpy(&s, pcm.data() + i * 2, 2);
  return s;
}

}  // namespace tonedata
