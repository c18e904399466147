// Reading WAV and CAF files of linear PCM: where the samples lie and what
// they are. Shared by the player and system sounds; the bytes come from
// outside (received voice messages, sound files), so every length is checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::media {

struct AudioFormat {
  double sample_rate = 0;
  int channels = 0;
  int bits_per_channel = 0;
  bool is_float = false;
  bool big_endian = false;

  int BytesPerFrame() const { return channels * (bits_per_channel / 8); }
};

struct AudioFileInfo {
  AudioFormat format;
  size_t data_offset = 0;    // first sample byte
  size_t data_bytes = 0;     // sample bytes present in the file
  uint64_t declared_bytes = 0;  // sample bytes the header promises
  uint64_t frames = 0;       // whole frames present

  // The data ends before the header's promise, or within a frame.
  bool truncated() const { return declared_bytes > data_bytes || data_bytes % format.BytesPerFrame() != 0; }
  double DurationSeconds() const { return frames / format.sample_rate; }
  // The duration rounded up to whole milliseconds.
  int64_t DurationMs() const;
};

// Largest file the readers take.
constexpr size_t kMaxAudioFileBytes = 64u << 20;

// False with a reason for anything that is not WAV or CAF linear PCM with a
// sensible format (1-8 channels, 8/16/24/32 bits, 1 Hz to 384 kHz).
bool ReadAudioFile(const uint8_t* data, size_t size, AudioFileInfo* out, std::string* error);

}  // namespace plat::media
