// Audio on the stand-in platform: the shared audio session, system sounds, a
// recorder and a player of linear PCM in WAV and CAF files. Lengths run on
// plat::Clock; delegate calls and completions come on the main queue.
// Recording takes its input from the host (FeedMicrophone): silence unless
// fed, and silence throughout without the record permission.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/media/audio_file.h"

namespace plat::media {

struct Error {
  int code = 0;
  std::string message;
};
enum ErrorCode {
  kErrorActivation = 1,
  kErrorUnsupportedFormat = 2,
  kErrorFile = 3,
  kErrorDecode = 4,
  kErrorEncode = 5,
};

inline constexpr char AVAudioSessionCategoryAmbient[] = "AVAudioSessionCategoryAmbient";
inline constexpr char AVAudioSessionCategorySoloAmbient[] = "AVAudioSessionCategorySoloAmbient";
inline constexpr char AVAudioSessionCategoryPlayback[] = "AVAudioSessionCategoryPlayback";
inline constexpr char AVAudioSessionCategoryRecord[] = "AVAudioSessionCategoryRecord";
inline constexpr char AVAudioSessionCategoryPlayAndRecord[] = "AVAudioSessionCategoryPlayAndRecord";

enum class PortOverride { kNone, kSpeaker };

class AudioSession {
 public:
  static AudioSession& Shared();

  // False for a category not listed above. A new category drops the output
  // override.
  bool SetCategory(const std::string& category, Error* error = nullptr);
  std::string Category() const;  // AVAudioSessionCategorySoloAmbient at start
  bool OverrideOutputAudioPort(PortOverride port, Error* error = nullptr);
  PortOverride OutputOverride() const;
  // Activation fails with the injected error while one is set.
  bool SetActive(bool active, bool notify_others_on_deactivation = false, Error* error = nullptr);
  bool IsActive() const;
  // How many deactivations asked to notify other applications.
  int NotifiedDeactivations() const;

  // Host and test side.
  void InjectActivationError(std::optional<Error> error);
  void SetRecordPermission(bool granted);  // granted at start
  bool RecordPermission() const;  // true only when granted
  // The user has not been asked yet: the next request waits for the answer.
  void SetRecordPermissionUndetermined();
  bool RecordPermissionUndetermined() const;
  // Asks for the record permission. A decided permission answers at once on
  // the calling thread; an undetermined one keeps the response until the
  // host or a test answers.
  void RequestRecordPermission(std::function<void(bool granted)> response);
  // Host and test side: decides an undetermined permission and runs the
  // waiting responses on the calling thread (any thread). False when nothing
  // was undetermined.
  bool AnswerRecordPermission(bool granted);
  size_t PendingRecordPermissionRequests() const;

 private:
  friend void ResetForTesting();
  AudioSession() = default;
  mutable std::mutex mu_;
  std::string category_ = AVAudioSessionCategorySoloAmbient;
  PortOverride override_ = PortOverride::kNone;
  bool active_ = false;
  int notified_ = 0;
  std::optional<Error> activation_error_;
  bool permission_ = true;
  bool undetermined_ = false;
  std::vector<std::function<void(bool)>> permission_waiters_;
};

// System sounds: short WAV or CAF files.
using SystemSoundId = uint32_t;
// False (and no id) when the file cannot be read as WAV or CAF.
bool CreateSystemSound(const std::string& path, SystemSoundId* id, Error* error = nullptr);
// Plays the sound; completion runs on the main queue once its length has
// passed on the clock. False for an unknown id.
bool PlaySystemSound(SystemSoundId id, std::function<void()> completion);
// The older form (systems below 9): a completion registered for the id runs
// on the main queue after each play that brings none of its own, until it is
// removed. False for an unknown id.
bool AddSystemSoundCompletion(SystemSoundId id, std::function<void()> completion);
void RemoveSystemSoundCompletion(SystemSoundId id);
void DisposeSystemSound(SystemSoundId id);
// The files played so far, in order (for hosts and tests).
std::vector<std::string> PlayedSystemSounds();

// Back to the process's start: the shared audio session as it starts (its
// waiting permission requests dropped unanswered), no sound played, both
// camera permissions undetermined. Sounds created stay. For test binaries
// that run many cases in one process.
void ResetForTesting();

class AudioPlayer;
class AudioPlayerDelegate {
 public:
  virtual ~AudioPlayerDelegate() = default;
  virtual void AudioPlayerDidFinishPlaying(AudioPlayer& /*player*/, bool /*successfully*/) {}
  virtual void AudioPlayerDecodeErrorDidOccur(AudioPlayer& /*player*/, const Error& /*error*/) {}
};

// Plays WAV or CAF data. It ends after its length on the clock with a finish,
// or, when the data ends before its header's promise, with a decode error at
// the point where it ends. Nothing reaches the delegate after Stop.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  // None, with the reason in *error, for data that is not WAV or CAF PCM.
  static std::shared_ptr<AudioPlayer> CreateWithData(std::vector<uint8_t> data, Error* error = nullptr);
  ~AudioPlayer();

  void SetDelegate(std::weak_ptr<AudioPlayerDelegate> delegate);
  void SetVolume(float volume);
  float Volume() const;
  bool PrepareToPlay();
  bool Play();
  void Stop();
  bool IsPlaying() const;
  double Duration() const;
  double CurrentTime() const;
  const AudioFileInfo& Info() const { return info_; }

 private:
  AudioPlayer(std::vector<uint8_t> data, AudioFileInfo info);
  void Ended();

  const std::vector<uint8_t> data_;
  const AudioFileInfo info_;
  mutable std::mutex mu_;
  std::weak_ptr<AudioPlayerDelegate> delegate_;
  float volume_ = 1.0f;
  bool playing_ = false;
  int64_t position_ms_ = 0;  // where a stopped player stands
  int64_t started_clock_ms_ = 0;
  int64_t started_position_ms_ = 0;
  dispatch::TimerPtr end_timer_;
};

// What a recorder is asked to record. Only linear PCM, 8000 Hz, one channel,
// 16-bit little-endian integers, interleaved, is supported.
struct RecordSettings {
  std::string format = "lpcm";
  double sample_rate = 8000;
  int channels = 1;
  int bit_depth = 16;
  bool is_float = false;
  bool big_endian = false;
  bool non_interleaved = false;
};

class AudioRecorder;
class AudioRecorderDelegate {
 public:
  virtual ~AudioRecorderDelegate() = default;
  virtual void AudioRecorderDidFinishRecording(AudioRecorder& /*recorder*/, bool /*successfully*/) {}
  virtual void AudioRecorderEncodeErrorDidOccur(AudioRecorder& /*recorder*/, const Error& /*error*/) {}
};

// Records into a CAF file with the chunks "desc", "free" and "data" (its body:
// a 4-byte edit count, then the samples). The file grows as input is fed;
// the data chunk's size reads -1 until Stop writes it. Time runs on the clock
// from Record; stretches the host fed nothing for are silence, written when
// the recorder is next asked (Feed, CurrentTime, UpdateMeters, Stop). Input
// fed ahead of the clock is kept.
class AudioRecorder : public std::enable_shared_from_this<AudioRecorder> {
 public:
  // None, with the reason, for settings other than the supported ones.
  static std::shared_ptr<AudioRecorder> Create(const std::string& path, const RecordSettings& settings,
                                               Error* error = nullptr);
  ~AudioRecorder();

  const std::string& path() const { return path_; }
  void SetDelegate(std::weak_ptr<AudioRecorderDelegate> delegate);
  void SetMeteringEnabled(bool enabled);
  // Creates (or empties) the file. False when it cannot be created.
  bool PrepareToRecord();
  // Starts recording; the session's category must take input (Record or
  // PlayAndRecord). True while recording.
  bool Record();
  // Ends the recording: the file is complete, then the delegate hears of it.
  void Stop();
  // Removes the file; false while recording or when there is none.
  bool DeleteRecording();
  bool IsRecording() const;
  // Seconds since Record while recording, else 0.
  double CurrentTime();
  // Measures what was recorded since the last call (metering on).
  void UpdateMeters();
  // Average power of that stretch in dB: -160 for silence, 0 at full scale.
  float AveragePower(int channel) const;

  // Host side: samples for the recorder that is recording (dropped when none
  // is).
  static void FeedMicrophone(const int16_t* samples, size_t count);
  // Host and test side: while set, the next write of the recording recorder
  // fails with this encode error (the recording ends, the delegate hears it).
  static void InjectEncodeError(std::optional<Error> error);

 private:
  explicit AudioRecorder(std::string path);
  bool CatchUp();  // under mu_
  bool Append(const int16_t* samples, size_t count);  // under mu_
  void Fail(const std::string& why);  // under mu_

  const std::string path_;
  mutable std::mutex mu_;
  std::weak_ptr<AudioRecorderDelegate> delegate_;
  bool metering_ = false;
  void* file_ = nullptr;  // FILE*
  bool recording_ = false;
  int64_t start_ms_ = 0;
  uint64_t written_ = 0;  // samples in the file
  double square_sum_ = 0;
  uint64_t metered_ = 0;
  float average_power_ = -160.0f;
};

}  // namespace plat::media
