// Records a voice message as 8000 Hz mono 16-bit linear PCM into
// "tempAC.caf" under the sandbox's own temporary folder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/media.h"

inline constexpr char kTLVoiceRecordFileName[] = "tempAC.caf";

class TLVoiceRecorderDelegate {
 public:
  virtual ~TLVoiceRecorderDelegate() = default;
  virtual void TLVoiceAudioRecorderDidFinishRecording(bool /*success*/) {}
  virtual void TLVoiceAudioRecorderEncodeErrorDidOccur(const plat::media::Error& /*error*/) {}
};

// The recorded bytes and the duration in seconds.
using TLVoiceRecordCompletion = std::function<void(const std::string& data, double duration)>;

class TLVoiceRecorder : public plat::media::AudioRecorderDelegate, public std::enable_shared_from_this<TLVoiceRecorder> {
 public:
  static TLVoiceRecorder& defaultVoiceRecorder();

  bool startRecordWithObserver(std::weak_ptr<TLVoiceRecorderDelegate> observer);
  // Stops and deletes the recording; false when none was running.
  bool cancelRecord();
  // Hands the recording over; without a recorder the completion is not called.
  void stopRecord(TLVoiceRecordCompletion completion);
  // The input level, 0 at -160 dB to 1 at 0 dB; 0 without a recorder.
  double updateMeters();

  bool isRecording() const { return isRecording_.load(); }
  const plat::media::RecordSettings& recordSettings() const { return recordSettings_; }
  // The file path (the sandbox's tmp folder, kept 0700).
  std::string recordTempFileURL() const { return recordTempFileURL_; }
  std::shared_ptr<plat::media::AudioRecorder> recorder() const;
  std::shared_ptr<TLVoiceRecorderDelegate> voiceRecorderDelegate() const;

  void AudioRecorderDidFinishRecording(plat::media::AudioRecorder& recorder, bool successfully) override;
  void AudioRecorderEncodeErrorDidOccur(plat::media::AudioRecorder& recorder, const plat::media::Error& error) override;

 private:
  TLVoiceRecorder();
  void UpdateIsRecording();
  static void ResetSessionToPlayback();

  mutable std::mutex mu_;
  std::atomic<bool> isRecording_{false};
  plat::media::RecordSettings recordSettings_;
  std::string recordTempFileURL_;
  std::shared_ptr<plat::media::AudioRecorder> recorder_;
  std::weak_ptr<TLVoiceRecorderDelegate> voiceRecorderDelegate_;
};
