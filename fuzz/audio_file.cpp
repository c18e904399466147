// Audio files from outside (received voice messages, sound files): the
// player's reader from memory and the system-sound reader from a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "platform/media/audio_file.h"
#include "platform/media/media.h"

namespace m = plat::media;

// Takes the verdict of ReadAudioFile as the reference: the in-memory player and the system sound
// made from a temporary copy must accept exactly the inputs it accepts. A disagreement, a refusal
// without an error text or a result that breaks its own bounds traps. Inputs over 1 MiB are
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> bytes = data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();

  m::AudioFileInfo info;
  std::string error;
  const bool ok = m::ReadAudioFile(bytes.data(), bytes.size(), &info, &error);
  if (ok) {
    // What the reader points at lies inside the input.
    if (info.data_offset > size || info.data_bytes > size - info.data_offset) __builtin_trap();
    if (info.frames * static_cast<uint64_t>(info.format.BytesPerFrame()) > info.data_bytes) __builtin_trap();
    // Negated so that a NaN duration traps too.
    if (!(info.DurationSeconds() >= 0) || info.DurationMs() < 0) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }

  auto player = m::AudioPlayer::CreateWithData(bytes);
  if ((player != nullptr) != ok) __builtin_trap();
  // A player here implies ok, so info is filled in.
  if (player && player->Duration() != info.DurationSeconds()) __builtin_trap();

  // Reused by each run; "wb" truncates it, so a shorter input keeps no tail of the last one.
  static const std::string path = plat::foundation::TmpDir() + "/fuzz-audio-file.bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    m::SystemSoundId id = 0;
    const bool sound = m::CreateSystemSound(path, &id);
    if (sound != ok) __builtin_trap();
    if (sound) m::DisposeSystemSound(id);
  }
  return 0;
}
