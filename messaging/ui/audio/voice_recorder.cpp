/*
 * Records voice to one temporary file and hands over its bytes and duration.
 * startRecordWithObserver switches the session to recording and creates the recorder when there is
 * none; stopRecord delivers the data through its completion, while cancelRecord deletes the file.
 * Both drop the recorder and return the session to playback. The recorder's own callbacks tell the
 * delegate and then clear it. mu_ guards the recorder and the delegate, and isRecording_ mirrors
 * the recorder's state.
 */
#include "messaging/ui/audio/voice_recorder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/paths.h"

namespace media = plat::media;

namespace {

// The recording's fixed name is only safe in a folder nobody else can write.
std::string PrivateTmpFile() {
  const std::string dir = plat::foundation::TmpDir();
  ::chmod(dir.c_str(), 0700);
  return dir + "/" + kTLVoiceRecordFileName;
}

}  // namespace

// Owned by a shared_ptr, since weak_from_this in startRecordWithObserver needs one to make the
// delegate reference.
TLVoiceRecorder& TLVoiceRecorder::defaultVoiceRecorder() {
  static auto* instance = new std::shared_ptr<TLVoiceRecorder>(new TLVoiceRecorder());
  return **instance;
}

// One 16-bit channel at 8000 Hz is 16000 bytes a second, so 1.9 s takes 30400 bytes of samples.
TLVoiceRecorder::TLVoiceRecorder() : recordTempFileURL_(PrivateTmpFile()) {
  recordSettings_.format = "lpcm";
  recordSettings_.sample_rate = 8000.0;
  recordSettings_.channels = 1;
  recordSettings_.bit_depth = 16;
  recordSettings_.non_interleaved = false;
  recordSettings_.is_float = false;
  recordSettings_.big_endian = false;
}

void TLVoiceRecorder::ResetSessionToPlayback() {
  auto& session = media::AudioSession::Shared();
  session.SetCategory(media::AVAudioSessionCategoryPlayback);
  session.SetActive(false, true);
}

// The caller holds mu_. No recorder counts as not recording.
void TLVoiceRecorder::UpdateIsRecording() { isRecording_ = recorder_ && recorder_->IsRecording(); }

// A recorder left from an earlier start is reused with its path and settings. The local copy lets
// PrepareToRecord and Record run without the lock and keeps the recorder alive if another thread
// drops it.
bool TLVoiceRecorder::startRecordWithObserver(std::weak_ptr<TLVoiceRecorderDelegate> observer) {
  std::shared_ptr<media::AudioRecorder> rec;
  {
    std::lock_guard<std::mutex> g(mu_);
    voiceRecorderDelegate_ = std::move(observer);
  }
  auto& session = media::AudioSession::Shared();
  session.SetCategory(media::AVAudioSessionCategoryRecord);
  session.SetActive(true);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!recorder_) {
      // The folder may have been removed or opened up since creation.
      recordTempFileURL_ = PrivateTmpFile();
      recorder_ = media::AudioRecorder::Create(recordTempFileURL_, recordSettings_);
      if (recorder_) {
        recorder_->SetDelegate(weak_from_this());
        recorder_->SetMeteringEnabled(true);
      }
    }
    rec = recorder_;
  }
  if (!rec) return false;  // no recorder: recording answers no
  rec->PrepareToRecord();
  const bool started = rec->Record();
  std::lock_guard<std::mutex> g(mu_);
  UpdateIsRecording();
  return started;
}

bool TLVoiceRecorder::cancelRecord() {
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Cleared before Stop, so a finish callback that follows finds no delegate to tell.
    voiceRecorderDelegate_.reset();
    if (recorder_ && recorder_->IsRecording()) {
      recorder_->Stop();
      recorder_->DeleteRecording();
      recorder_.reset();
      isRecording_ = false;
      cancelled = true;
    }
  }
  ResetSessionToPlayback();
  return cancelled;
}

// With no recorder it returns at once, without calling the completion or touching the session.
// Otherwise the completion runs on the caller's thread after the lock is released, so it may call
// back into this object.
void TLVoiceRecorder::stopRecord(TLVoiceRecordCompletion completion) {
  std::string data;
  double duration = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!recorder_) return;
    {
      std::ifstream in(recorder_->path(), std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    duration = recorder_->CurrentTime();
    recorder_->Stop();
    UpdateIsRecording();
    // The recorder's finish reaches the delegate on the main queue after
    // this; the recorder lives until then.
    plat::dispatch::Main()->Async([keep = recorder_] {});
    recorder_.reset();
  }
  ResetSessionToPlayback();
  if (completion) completion(data, duration);
}

double TLVoiceRecorder::updateMeters() {
  std::shared_ptr<media::AudioRecorder> rec = recorder();
  if (!rec) return 0;
  rec->UpdateMeters();
  // Maps -160..0 dB to 0..1: -160 gives 0, -80 gives 0.5 and 0 gives 1.
  return (rec->AveragePower(0) + 160.0) * 0.00625;
}

std::shared_ptr<media::AudioRecorder> TLVoiceRecorder::recorder() const {
  std::lock_guard<std::mutex> g(mu_);
  return recorder_;
}

std::shared_ptr<TLVoiceRecorderDelegate> TLVoiceRecorder::voiceRecorderDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return voiceRecorderDelegate_.lock();
}

// The delegate is called without the lock, so it may use the getters.
void TLVoiceRecorder::AudioRecorderDidFinishRecording(media::AudioRecorder&, bool successfully) {
  if (auto d = voiceRecorderDelegate()) d->TLVoiceAudioRecorderDidFinishRecording(successfully);
  std::lock_guard<std::mutex> g(mu_);
  voiceRecorderDelegate_.reset();
  UpdateIsRecording();
}

// Leaves recorder_ in place, so the next start reuses it.
void TLVoiceRecorder::AudioRecorderEncodeErrorDidOccur(media::AudioRecorder&, const media::Error& error) {
  if (auto d = voiceRecorderDelegate()) d->TLVoiceAudioRecorderEncodeErrorDidOccur(error);
  std::lock_guard<std::mutex> g(mu_);
  voiceRecorderDelegate_.reset();
  UpdateIsRecording();
}
