/*
 * Simulates audio against a clock. System sounds and the player take a length from ReadAudioFile
 * and schedule a main-queue callback for when it has passed; no samples are output. The recorder
 * writes a real CAF file from what the host feeds and pads gaps with zeros by comparing the clock
 * with the count of samples written. It asks the shared session for the category when it starts
 * and for the permission at each feed. A recording goes through PrepareToRecord, Record, feeds and
 * Stop, and Record prepares the file itself when none is open. User callbacks run after the locks
 * here are released, so they may call back in.
 */
#include "platform/media/media.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/media/camera.h"

namespace plat::media {
namespace {

void SetError(Error* out, int code, const std::string& message) {
  if (out) *out = Error{code, message};
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *why = "cannot open " + path;
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Checked before the insert, so the output never grows past the limit, and a file of exactly
    // kMaxAudioFileBytes is still accepted.
    if (out->size() + n > kMaxAudioFileBytes) {
      *why = "file too large";
      ok = false;
      break;
    }
    out->insert(out->end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  // Skipped after the size check failed, so that reason is kept.
  if (ok && std::ferror(f)) {
    *why = "read failed";
    ok = false;
  }
  std::fclose(f);
  return ok;
}

}  // namespace

// ---- audio session -------------------------------------------------------

AudioSession& AudioSession::Shared() {
  // Created on first use and never deleted, so code that runs during static destruction can still
  // reach it.
  static auto* s = new AudioSession;
  return *s;
}

bool AudioSession::SetCategory(const std::string& category, Error* error) {
  for (const char* known : {AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient,
                            AVAudioSessionCategoryPlayback, AVAudioSessionCategoryRecord,
                            AVAudioSessionCategoryPlayAndRecord}) {
    if (category == known) {
      std::lock_guard<std::mutex> g(mu_);
      // Must come before the assignment, which would make the two equal. Setting the same category
      // again therefore keeps a speaker override.
      if (category_ != category) override_ = PortOverride::kNone;
      category_ = category;
      return true;
    }
  }
  SetError(error, kErrorUnsupportedFormat, "unknown category " + category);
  return false;
}

std::string AudioSession::Category() const {
  std::lock_guard<std::mutex> g(mu_);
  return category_;
}

bool AudioSession::OverrideOutputAudioPort(PortOverride port, Error*) {
  std::lock_guard<std::mutex> g(mu_);
  override_ = port;
  return true;
}

PortOverride AudioSession::OutputOverride() const {
  std::lock_guard<std::mutex> g(mu_);
  return override_;
}

bool AudioSession::SetActive(bool active, bool notify_others_on_deactivation, Error* error) {
  std::lock_guard<std::mutex> g(mu_);
  if (active) {
    // Only activation can fail. A refusal leaves active_ as it was, and deactivating works even
    // while an error is injected.
    if (activation_error_) {
      if (error) *error = *activation_error_;
      return false;
    }
    active_ = true;
    return true;
  }
  active_ = false;
  // Counts requests, not transitions: deactivating an already inactive session with the flag set
  // still adds one.
  if (notify_others_on_deactivation) ++notified_;
  return true;
}

bool AudioSession::IsActive() const {
  std::lock_guard<std::mutex> g(mu_);
  return active_;
}

int AudioSession::NotifiedDeactivations() const {
  std::lock_guard<std::mutex> g(mu_);
  return notified_;
}

void AudioSession::InjectActivationError(std::optional<Error> error) {
  std::lock_guard<std::mutex> g(mu_);
  activation_error_ = std::move(error);
}

void AudioSession::SetRecordPermission(bool granted) {
  std::lock_guard<std::mutex> g(mu_);
  permission_ = granted;
  undetermined_ = false;
}

bool AudioSession::RecordPermission() const {
  std::lock_guard<std::mutex> g(mu_);
  // permission_ keeps its old value, initially true, while the question is open, so without the
  // second test an unasked user would read as having granted.
  return permission_ && !undetermined_;
}

void AudioSession::SetRecordPermissionUndetermined() {
  std::lock_guard<std::mutex> g(mu_);
  undetermined_ = true;
}

bool AudioSession::RecordPermissionUndetermined() const {
  std::lock_guard<std::mutex> g(mu_);
  return undetermined_;
}

void AudioSession::RequestRecordPermission(std::function<void(bool)> response) {
  bool granted = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (undetermined_) {
      // An empty response is not queued, so the pending count covers only requests that have
      // something to call.
      if (response) permission_waiters_.push_back(std::move(response));
      return;
    }
    granted = permission_;
  }
  // Called outside the lock because mu_ is not recursive and the response may well query the
  // session.
  if (response) response(granted);
}

bool AudioSession::AnswerRecordPermission(bool granted) {
  std::vector<std::function<void(bool)>> waiters;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!undetermined_) return false;
    undetermined_ = false;
    permission_ = granted;
    // Taken in the same locked step that decides the permission: a request that comes later sees
    // the decision and is answered directly, so a waiter is neither lost nor run twice.
    waiters.swap(permission_waiters_);
  }
  for (auto& w : waiters) w(granted);
  return true;
}

size_t AudioSession::PendingRecordPermissionRequests() const {
  std::lock_guard<std::mutex> g(mu_);
  return permission_waiters_.size();
}

// ---- system sounds -------------------------------------------------------

namespace {

struct Sound {
  std::string path;
  int64_t length_ms;
  std::function<void()> completion;  // the older registered form
};

struct Sounds {
  std::mutex mu;
  // Ids count up from 1 and disposal does not give them back, so a stale id does not reach a newer
  // sound unless the counter wraps.
  SystemSoundId next = 1;
  std::map<SystemSoundId, Sound> sounds;
  std::vector<std::string> played;
};

Sounds& S() {
  static auto* s = new Sounds;
  return *s;
}

}  // namespace

// Reads the whole file just to check it and learn its length. Only the path and the length are
// kept, so later plays do not touch the file. On failure *id is left unchanged.
bool CreateSystemSound(const std::string& path, SystemSoundId* id, Error* error) {
  if (!id) return false;
  std::vector<uint8_t> bytes;
  std::string why;
  AudioFileInfo info;
  if (!ReadFile(path, &bytes, &why)) {
    SetError(error, kErrorFile, why);
    return false;
  }
  if (!ReadAudioFile(bytes.data(), bytes.size(), &info, &why)) {
    SetError(error, kErrorUnsupportedFormat, why);
    return false;
  }
  // Locked only now, so reading a slow file does not hold up other sounds.
  std::lock_guard<std::mutex> g(S().mu);
  *id = S().next++;
  S().sounds[*id] = Sound{path, info.DurationMs()};
  return true;
}

bool PlaySystemSound(SystemSoundId id, std::function<void()> completion) {
  int64_t length;
  {
    std::lock_guard<std::mutex> g(S().mu);
    auto it = S().sounds.find(id);
    if (it == S().sounds.end()) return false;
    length = it->second.length_ms;
    S().played.push_back(it->second.path);
    // A completion passed to this call wins over the registered one. Whether a registered one
    // exists is decided here, so one added after the play began is not called for it, while one
    // replaced meanwhile runs in its new form.
    if (!completion && it->second.completion) {
      // Looked up when the sound ends: a removal meanwhile silences it.
      completion = [id] {
        std::function<void()> registered;
        {
          std::lock_guard<std::mutex> g2(S().mu);
          auto found = S().sounds.find(id);
          if (found != S().sounds.end()) registered = found->second.completion;
        }
        // Runs on a copy after the lock is released, so the completion may add, remove or play
        // sounds itself.
        if (registered) registered();
      };
    }
  }
  if (completion) dispatch::After(length, dispatch::Main(), std::move(completion));
  return true;
}

bool AddSystemSoundCompletion(SystemSoundId id, std::function<void()> completion) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = S().sounds.find(id);
  if (it == S().sounds.end()) return false;
  it->second.completion = std::move(completion);
  return true;
}

void RemoveSystemSoundCompletion(SystemSoundId id) {
  std::lock_guard<std::mutex> g(S().mu);
  auto it = S().sounds.find(id);
  // Clears the callback but keeps the entry, so the sound can still be played.
  if (it != S().sounds.end()) it->second.completion = nullptr;
}

void DisposeSystemSound(SystemSoundId id) {
  std::lock_guard<std::mutex> g(S().mu);
  // A play under way that relies on the registered completion finds no entry at its end and stays
  // silent; a completion passed to PlaySystemSound still runs.
  S().sounds.erase(id);
}

void ResetForTesting() {
  AudioSession& a = AudioSession::Shared();
  // Declared outside the locked block so that the dropped callbacks, and whatever they captured,
  // are destroyed after the mutex is released.
  std::vector<std::function<void(bool)>> dropped;
  {
    std::lock_guard<std::mutex> g(a.mu_);
    a.category_ = AVAudioSessionCategorySoloAmbient;
    a.override_ = PortOverride::kNone;
    a.active_ = false;
    a.notified_ = 0;
    a.activation_error_.reset();
    a.permission_ = true;
    a.undetermined_ = false;
    dropped.swap(a.permission_waiters_);
  }
  {
    std::lock_guard<std::mutex> g(S().mu);
    S().played.clear();
  }
  for (const char* type : {AVMediaTypeVideo, AVMediaTypeAudio})
    SetAuthorizationStatus(type, AuthorizationStatus::kNotDetermined);
}

std::vector<std::string> PlayedSystemSounds() {
  std::lock_guard<std::mutex> g(S().mu);
  return S().played;
}

// ---- player --------------------------------------------------------------

AudioPlayer::AudioPlayer(std::vector<uint8_t> data, AudioFileInfo info) : data_(std::move(data)), info_(info) {}

AudioPlayer::~AudioPlayer() {
  if (end_timer_) end_timer_->Invalidate();
}

std::shared_ptr<AudioPlayer> AudioPlayer::CreateWithData(std::vector<uint8_t> data, Error* error) {
  AudioFileInfo info;
  std::string why;
  if (!ReadAudioFile(data.data(), data.size(), &info, &why)) {
    SetError(error, kErrorUnsupportedFormat, why);
    return nullptr;
  }
  // The constructor is private, which rules out make_shared. The player must be owned by a
  // shared_ptr, since Play relies on weak_from_this for its timer callback.
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(data), info));
}

void AudioPlayer::SetDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = std::move(delegate);
}

void AudioPlayer::SetVolume(float volume) {
  std::lock_guard<std::mutex> g(mu_);
  // Values outside the range are pulled to its ends: 1.5 becomes 1 and -0.2 becomes 0.
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

float AudioPlayer::Volume() const {
  std::lock_guard<std::mutex> g(mu_);
  return volume_;
}

bool AudioPlayer::PrepareToPlay() { return true; }

bool AudioPlayer::Play() {
  std::lock_guard<std::mutex> g(mu_);
  if (playing_) return true;
  const int64_t length = info_.DurationMs();
  // A Stop that comes when the length has passed but the end timer has not yet run leaves the
  // position at or beyond the length. Starting over avoids a wait of zero or less.
  if (position_ms_ >= length) position_ms_ = 0;
  playing_ = true;
  started_clock_ms_ = Clock::MonotonicMs();
  started_position_ms_ = position_ms_;
  // The player owns the timer and the timer owns the callback, so a strong pointer here would be a
  // cycle that keeps the player alive.
  std::weak_ptr<AudioPlayer> weak = weak_from_this();
  // Only the rest is waited for: a 1000 ms sound stopped at 400 ms ends 600 ms after the next
  // Play.
  end_timer_ = dispatch::Timer::Schedule(length - position_ms_, false, dispatch::Main(), [weak] {
    if (auto self = weak.lock()) self->Ended();
  });
  return true;
}

void AudioPlayer::Ended() {
  std::shared_ptr<AudioPlayerDelegate> delegate;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The callback may already be on its way when Stop runs; this test then keeps the delegate
    // from hearing of an end.
    if (!playing_) return;
    playing_ = false;
    position_ms_ = 0;
    end_timer_.reset();
    delegate = delegate_.lock();
  }
  if (!delegate) return;
  // Exactly one of the two calls is made. info_ is const, so it can be read without the lock.
  if (info_.truncated()) {
    delegate->AudioPlayerDecodeErrorDidOccur(*this, Error{kErrorDecode, "the audio data ends early"});
  } else {
    delegate->AudioPlayerDidFinishPlaying(*this, true);
  }
}

void AudioPlayer::Stop() {
  dispatch::TimerPtr timer;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Turns elapsed clock time into a position: started from 400 ms at clock 1000 and stopped at
    // clock 1250, the player stands at 650 ms. A second Stop skips this and keeps the position.
    if (playing_) position_ms_ = started_position_ms_ + (Clock::MonotonicMs() - started_clock_ms_);
    playing_ = false;
    timer = std::move(end_timer_);
  }
  // Done without mu_ held, because the timer's callback takes mu_ itself.
  if (timer) timer->Invalidate();
}

bool AudioPlayer::IsPlaying() const {
  std::lock_guard<std::mutex> g(mu_);
  return playing_;
}

double AudioPlayer::Duration() const { return info_.DurationSeconds(); }

double AudioPlayer::CurrentTime() const {
  std::lock_guard<std::mutex> g(mu_);
  int64_t ms = position_ms_;
  // The end callback has to wait its turn on the main queue, so the clock may run past the length
  // first; the cap keeps the time within Duration.
  if (playing_) ms = std::min(started_position_ms_ + (Clock::MonotonicMs() - started_clock_ms_), info_.DurationMs());
  return ms / 1000.0;
}

// ---- recorder ------------------------------------------------------------

namespace {

constexpr double kRate = 8000;
// The data chunk's samples start at this offset, after a "free" chunk.
constexpr size_t kSampleStart = 4096;

// Append and Fail take this while they hold a recorder's mu_, so the order is mu_ first, then
// g_mic_mu. Locking mu_ with this one held could deadlock.
std::mutex g_mic_mu;
// Weak, so listening does not keep a recorder alive. The last one to call Record takes over; an
// earlier one still recording then gets only the silence that CatchUp writes.
std::weak_ptr<AudioRecorder> g_listening;  // the recorder that takes input
std::optional<Error> g_encode_error;        // under g_mic_mu

// High byte first, as CAF wants its header fields, although the samples themselves are
// little-endian: 0x01020304 is written as 01 02 03 04.
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void PutBe64(std::vector<uint8_t>& out, uint64_t v) {
  PutBe32(out, static_cast<uint32_t>(v >> 32));
  PutBe32(out, static_cast<uint32_t>(v));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// "caff", version 1; "desc" (16-bit little-endian integer PCM, 8000 Hz,
// mono); "free" up to the samples; "data" of unknown size (-1), edit count 0.
std::vector<uint8_t> CafHeader() {
  std::vector<uint8_t> h;
  PutTag(h, "caff");
  // The version fills the upper 16 bits and the flags, zero, the lower.
  PutBe32(h, 1u << 16);
  PutTag(h, "desc");
  // The body is 8 bytes of rate, 4 of format tag and five 4-byte fields: 8 + 4 + 20 = 32.
  PutBe64(h, 32);
  uint64_t rate;
  // Copies the double's bit pattern so that PutBe64 can write it in big-endian order; a cast would
  // convert the value instead.
  std::memcpy(&rate, &kRate, sizeof rate);
  PutBe64(h, rate);
  PutTag(h, "lpcm");
  PutBe32(h, 2);   // little-endian integers
  PutBe32(h, 2);   // bytes per packet
  PutBe32(h, 1);   // frames per packet
  PutBe32(h, 1);   // channels
  PutBe32(h, 16);  // bits per channel
  // So far h holds 8 + 12 + 32 = 52 bytes. Taking off this chunk's 12-byte header, the data
  // chunk's 12 and the edit count's 4 leaves 4096 - 64 - 12 - 4 = 4016, which puts the first
  // sample at exactly 4096.
  const size_t freeBody = kSampleStart - (h.size() + 12) - 12 - 4;
  PutTag(h, "free");
  PutBe64(h, freeBody);
  h.insert(h.end(), freeBody, 0);
  PutTag(h, "data");
  PutBe64(h, UINT64_MAX);
  PutBe32(h, 0);  // edit count
  return h;
}

// Comes to 4084: the "data" tag sits at 4080, its size in the next eight bytes and the edit count
// at 4092. It must change along with the layout in CafHeader.
constexpr size_t kDataSizeOffset = kSampleStart - 4 - 8;

}  // namespace

AudioRecorder::AudioRecorder(std::string path) : path_(std::move(path)) {}

AudioRecorder::~AudioRecorder() {
  // Closes without writing the size, so a recorder destroyed before Stop leaves a file whose data
  // chunk still reads -1.
  if (file_) std::fclose(static_cast<FILE*>(file_));
}

std::shared_ptr<AudioRecorder> AudioRecorder::Create(const std::string& path, const RecordSettings& s, Error* error) {
  if (s.format != "lpcm" || s.sample_rate != kRate || s.channels != 1 || s.bit_depth != 16 || s.is_float ||
      s.big_endian || s.non_interleaved) {
    SetError(error, kErrorUnsupportedFormat, "only 8000 Hz mono 16-bit little-endian integer PCM is recorded");
    return nullptr;
  }
  if (path.empty()) {
    SetError(error, kErrorFile, "no file");
    return nullptr;
  }
  return std::shared_ptr<AudioRecorder>(new AudioRecorder(path));
}

void AudioRecorder::SetDelegate(std::weak_ptr<AudioRecorderDelegate> delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = std::move(delegate);
}

void AudioRecorder::SetMeteringEnabled(bool enabled) {
  std::lock_guard<std::mutex> g(mu_);
  metering_ = enabled;
}

bool AudioRecorder::PrepareToRecord() {
  std::lock_guard<std::mutex> g(mu_);
  if (recording_) return true;
  // Preparing twice is allowed: the earlier handle is closed and "wb" empties the file again.
  if (file_) std::fclose(static_cast<FILE*>(file_));
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) return false;
  const std::vector<uint8_t> header = CafHeader();
  if (std::fwrite(header.data(), 1, header.size(), static_cast<FILE*>(file_)) != header.size() ||
      std::fflush(static_cast<FILE*>(file_)) != 0) {
    std::fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
    return false;
  }
  written_ = 0;
  return true;
}

bool AudioRecorder::Record() {
  const std::string category = AudioSession::Shared().Category();
  if (category != AVAudioSessionCategoryRecord && category != AVAudioSessionCategoryPlayAndRecord) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (recording_) return true;
  }
  if (!file_ && !PrepareToRecord()) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!file_) return false;
    recording_ = true;
    // Set back by the time that the samples already in the file stand for, so that CatchUp's sum
    // agrees with written_. After a fresh PrepareToRecord written_ is 0 and this is simply now.
    start_ms_ = Clock::MonotonicMs() - static_cast<int64_t>(written_ * 1000 / kRate);
    square_sum_ = 0;
    metered_ = 0;
    average_power_ = -160.0f;
  }
  std::lock_guard<std::mutex> g(g_mic_mu);
  g_listening = weak_from_this();
  return true;
}

// Null samples stand for silence of the given length. False means that nothing was added to
// written_, and the callers answer it with Fail.
bool AudioRecorder::Append(const int16_t* samples, size_t count) {
  if (!count) return true;
  {
    std::lock_guard<std::mutex> g(g_mic_mu);
    // Only looked at here; Fail takes the error out and reports it.
    if (g_encode_error) return false;
  }
  FILE* f = static_cast<FILE*>(file_);
  std::vector<uint8_t> bytes(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // The unsigned cast keeps the two's complement bits, and the split gives little-endian order
    // on any host: -2 is 0xFFFE, stored as FE FF.
    const uint16_t v = static_cast<uint16_t>(samples ? samples[i] : 0);
    bytes[2 * i] = static_cast<uint8_t>(v);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    const double s = samples ? samples[i] : 0;
    square_sum_ += s * s;
  }
  metered_ += count;
  // Flushed at each append, so the file on disk grows with the input and a write error shows in
  // this call.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) return false;
  written_ += count;
  return true;
}

bool AudioRecorder::CatchUp() {
  if (!recording_) return true;
  // 250 ms after the start 2000 samples are due; with 1500 written, 500 zeros follow.
  const uint64_t due = static_cast<uint64_t>((Clock::MonotonicMs() - start_ms_) * kRate / 1000);
  // Input fed ahead of the clock lands here, and the unsigned subtraction below would wrap. With
  // 4000 samples written at 250 ms, no silence is added until the clock passes 500 ms.
  if (written_ >= due) return true;
  return Append(nullptr, due - written_);
}

void AudioRecorder::Fail(const std::string& why) {
  recording_ = false;
  if (file_) std::fclose(static_cast<FILE*>(file_));
  // Cleared so that the next Record prepares a new file instead of writing to a closed handle.
  file_ = nullptr;
  Error error{kErrorEncode, why};
  {
    std::lock_guard<std::mutex> g(g_mic_mu);
    // Taking the error out makes an injected one fail a single recording. With none set, the
    // reason passed in is reported.
    if (g_encode_error) error = *std::exchange(g_encode_error, std::nullopt);
  }
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  std::weak_ptr<AudioRecorderDelegate> delegate = delegate_;
  // The callers hold mu_, so a delegate called directly would deadlock as soon as it asked
  // IsRecording. Weak pointers let the call lapse if either side is gone.
  dispatch::Main()->Async([weak, delegate, error] {
    auto self = weak.lock();
    auto d = delegate.lock();
    if (self && d) d->AudioRecorderEncodeErrorDidOccur(*self, error);
  });
}

void AudioRecorder::InjectEncodeError(std::optional<Error> error) {
  std::lock_guard<std::mutex> g(g_mic_mu);
  g_encode_error = std::move(error);
}

void AudioRecorder::FeedMicrophone(const int16_t* samples, size_t count) {
  std::shared_ptr<AudioRecorder> r;
  {
    std::lock_guard<std::mutex> g(g_mic_mu);
    // The strong pointer keeps the recorder alive through the feed, even if its owner lets go
    // meanwhile.
    r = g_listening.lock();
  }
  if (!r || !samples) return;
  const bool allowed = AudioSession::Shared().RecordPermission();
  std::lock_guard<std::mutex> g(r->mu_);
  if (!r->recording_) return;
  // The gap is filled first, so the new samples land at the present moment: 100 ms without input
  // puts 800 zeros before them. Without permission the same count is written as silence, which
  // keeps the timing.
  if (!r->CatchUp() || !r->Append(allowed ? samples : nullptr, count)) r->Fail("cannot write " + r->path_);
}

void AudioRecorder::Stop() {
  std::weak_ptr<AudioRecorderDelegate> delegate;
  bool ok = true;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!recording_) return;
    FILE* f = static_cast<FILE*>(file_);
    ok = CatchUp();
    if (ok) {
      // The data chunk's size: the edit count and the samples.
      std::vector<uint8_t> size;
      // One second is 8000 samples, which gives 4 + 16000 = 16004.
      PutBe64(size, 4 + written_ * 2);
      ok = std::fseek(f, kDataSizeOffset, SEEK_SET) == 0 && std::fwrite(size.data(), 1, 8, f) == 8 &&
           std::fflush(f) == 0;
    }
    if (!ok) {
      // Fail closes the file and posts the encode error, so the delegate hears of that instead of
      // a finish.
      Fail("cannot write " + path_);
      return;
    }
    recording_ = false;
    std::fclose(f);
    file_ = nullptr;
    written_ = 0;
    delegate = delegate_;
  }
  std::weak_ptr<AudioRecorder> weak = weak_from_this();
  dispatch::Main()->Async([weak, delegate] {
    auto self = weak.lock();
    auto d = delegate.lock();
    if (self && d) d->AudioRecorderDidFinishRecording(*self, true);
  });
}

bool AudioRecorder::DeleteRecording() {
  std::lock_guard<std::mutex> g(mu_);
  if (recording_) return false;
  // A file that was prepared but not recorded to is still open and has to be closed before it is
  // removed.
  if (file_) {
    std::fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
  }
  return std::remove(path_.c_str()) == 0;
}

bool AudioRecorder::IsRecording() const {
  std::lock_guard<std::mutex> g(mu_);
  return recording_;
}

double AudioRecorder::CurrentTime() {
  std::lock_guard<std::mutex> g(mu_);
  if (!recording_) return 0;
  // Asking the time also writes the silence due so far, so this can fail, and a failed write ends
  // the recording.
  if (!CatchUp()) {
    Fail("cannot write " + path_);
    return 0;
  }
  return (Clock::MonotonicMs() - start_ms_) / 1000.0;
}

void AudioRecorder::UpdateMeters() {
  std::lock_guard<std::mutex> g(mu_);
  if (!metering_) return;
  if (recording_ && !CatchUp()) Fail("cannot write " + path_);
  // No new samples since the last call: the previous power stays, and the division by zero is
  // avoided.
  if (metered_ == 0) return;
  const double mean = square_sum_ / static_cast<double>(metered_);
  // Relative to full scale: a steady 16384 gives a ratio of 0.25, about -6 dB. Pure silence is
  // handled apart because log10(0) is minus infinity.
  const double db = mean > 0 ? 10.0 * std::log10(mean / (32768.0 * 32768.0)) : -160.0;
  average_power_ = static_cast<float>(std::clamp(db, -160.0, 0.0));
  square_sum_ = 0;
  metered_ = 0;
}

float AudioRecorder::AveragePower(int channel) const {
  std::lock_guard<std::mutex> g(mu_);
  return channel == 0 && metering_ ? average_power_ : -160.0f;
}

}  // namespace plat::media
