// The alert sound, the voice recorder and the voice player on the media
// stand-in, on virtual time; the client is initialised (not connected) so
// that the application stand-in's state reaches its running mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/ui/audio/system_sound_player.h"
#include "messaging/ui/audio/voice_player.h"
#include "messaging/ui/audio/voice_recorder.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/app/app.h"
#include "platform/device/proximity.h"
#include "platform/foundation/paths.h"
#include "platform/settings/settings.h"

namespace kitaudio_test {

namespace media = plat::media;

// A 440 Hz sine at 8000 samples a second, about 18 samples a period. The cast truncates: with
// amplitude 6000, sample 1 is about 2032.5 and becomes 2032. The amplitude must stay within the
// int16_t range.
std::vector<int16_t> Tone(size_t n, double amplitude) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440 * i / 8000.0));
  return s;
}

// Appends the low n bytes of v, lowest first, whatever the host's byte order: 8000 (0x1F40) in
// four bytes is 40 1F 00 00. n is at most 4, since v has 32 bits.
void Le(std::string& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// 8000 Hz mono 16-bit WAV; cut drops bytes off the end after the header's
// promise was written.
std::string Wav(double seconds, size_t cut = 0) {
  const auto samples = Tone(static_cast<size_t>(seconds * 8000), 6000);
  const uint32_t n = static_cast<uint32_t>(samples.size() * 2);
  std::string b = "RIFF";
  // The RIFF size counts what follows it: 4 for WAVE, 24 for the fmt chunk, 8 for the data chunk's
  // header, then the samples. One second is 8000 samples or 16000 bytes, so the size is 16036.
  Le(b, 36 + n, 4);
  b += "WAVEfmt ";
  Le(b, 16, 4);
  Le(b, 1, 2);
  Le(b, 1, 2);
  Le(b, 8000, 4);
  Le(b, 16000, 4);
  Le(b, 2, 2);
  Le(b, 16, 2);
  b += "data";
  Le(b, n, 4);
  for (int16_t s : samples) Le(b, static_cast<uint16_t>(s), 2);
  // The sizes above still name the full length: Wav(1, 4000) promises 16000 sample bytes and holds
  // 12000, or 0.75 s.
  b.resize(b.size() - cut);
  return b;
}

std::shared_ptr<TLMessage> Message(uint32_t type, const std::string& target) {
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = target;
  return m;
}

// Base for the audio tests. The players and the recorder are process-wide singletons that outlive
// a test, so TearDown has to bring them back to idle.
class Audio : public imtest::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Init();
    kittest::InstallKitResources(false);
  }
  void TearDown() override {
    TLVoicePlayer::defaultPlayer().stopPlayVoice();
    TLVoiceRecorder::defaultVoiceRecorder().cancelRecord();
    plat::app::SetState(plat::app::State::kActive);
    // Runs past the 1000 ms delay after which the proximity sensor is turned off, and past the end
    // of an alert, so that neither timer reaches into the next test.
    Advance(1500);
    ClientFixture::TearDown();
  }
  size_t Played() { return media::PlayedSystemSounds().size(); }
};

// Each row sets up one condition, sends two messages in a row and counts the alerts. The second
// message arrives while the first alert plays, so even an allowed row gives one.
TEST_F(Audio, TheAlertSoundAndWhatKeepsItSilent) {
  auto& sound = TLSystemSoundPlayer::defaultPlayer();
  auto& session = media::AudioSession::Shared();
  struct Row {
    const char* what;
    std::function<void()> before;
    size_t sounds;  // alerts started by two messages, the second at once
    std::function<void()> after;
  };
  // Order matters: the conversation ignored in the second row stays ignored until the third row
  // resets it. Type 1 is still stored then, but the cleared target no longer equals t1. The other
  // conditions are undone by their own after step.
  const std::vector<Row> rows = {
      {"plays once for two messages at once", [] {}, 1, [] {}},
      {"the ignored conversation", [&] { sound.setIgnoreConversationType(1, std::string("t1")); }, 0, [] {}},
      {"after the ignore is reset", [&] { sound.resetIgnoreConversation(); }, 1, [] {}},
      {"a voice message playing",
       [] {
         ASSERT_TRUE(TLVoicePlayer::defaultPlayer().playVoice(1, std::string("v"), 1, 2, Wav(2), {}));
       },
       0, [] { TLVoicePlayer::defaultPlayer().stopPlayVoice(); }},
      {"recording", [] { ASSERT_TRUE(TLVoiceRecorder::defaultVoiceRecorder().startRecordWithObserver({})); }, 0,
       [] { TLVoiceRecorder::defaultVoiceRecorder().cancelRecord(); }},
      {"in the background", [] { plat::app::SetState(plat::app::State::kBackground); }, 0,
       [] { plat::app::SetState(plat::app::State::kActive); }},
      {"an activation error",
       [&] { session.InjectActivationError(media::Error{media::kErrorActivation, "busy"}); }, 0,
       [&] { session.InjectActivationError(std::nullopt); }},
      {"a system below 9 (registered completion)", [] { plat::settings::Set("device.system_version", "8.4"); }, 1,
       [] { plat::settings::Set("device.system_version", "9.3"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    const size_t played = Played();
    const int deactivations = session.NotifiedDeactivations();
    sound.playSoundByMessage(Message(1, "t1"));
    sound.playSoundByMessage(Message(1, "t1"));
    EXPECT_EQ(Played() - played, r.sounds);
    EXPECT_EQ(sound.isPlaying(), r.sounds == 1);
    if (r.sounds) {
      EXPECT_EQ(media::PlayedSystemSounds().back(),
                plat::foundation::MainBundle::ResourcePath() + "/Teluma.bundle/sms-received.caf");
      EXPECT_EQ(session.Category(), media::AVAudioSessionCategoryPlayAndRecord);
      EXPECT_EQ(session.OutputOverride(), media::PortOverride::kSpeaker);
      // Deactivated at once, not after the sound.
      EXPECT_FALSE(session.IsActive());
      // One more, not two: the second message returns at the isPlaying_ check, before it touches
      // the session.
      EXPECT_EQ(session.NotifiedDeactivations(), deactivations + 1);
    }
    Advance(400);  // the sound lasts 0.3 s
    EXPECT_FALSE(sound.isPlaying());
    r.after();
  }
}

// Keeps the callbacks as strings in arrival order, so one comparison checks which came, how often
// and in what order.
struct RecorderObserver : TLVoiceRecorderDelegate {
  std::vector<std::string> heard;
  void TLVoiceAudioRecorderDidFinishRecording(bool ok) override { heard.push_back(ok ? "finished" : "failed"); }
  void TLVoiceAudioRecorderEncodeErrorDidOccur(const media::Error& e) override {
    heard.push_back("error:" + std::to_string(e.code));
  }
};

TEST_F(Audio, ARecordingIsTheFedSamplesAsEightKilohertzCaf) {
  auto& recorder = TLVoiceRecorder::defaultVoiceRecorder();
  auto observer = std::make_shared<RecorderObserver>();
  ASSERT_TRUE(recorder.startRecordWithObserver(observer));
  EXPECT_TRUE(recorder.isRecording());
  EXPECT_EQ(recorder.recordTempFileURL(), plat::foundation::TmpDir() + "/tempAC.caf");
  struct stat st {};
  ASSERT_EQ(::stat(plat::foundation::TmpDir().c_str(), &st), 0);
  // The mask keeps the permission bits: full access for the owner, none for group and others. The
  // recording's fixed file name relies on this.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto tone = Tone(15200, 9000);  // 1.9 s
  media::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  vt_.Advance(1900);
  std::string data;
  double duration = -1;
  int calls = 0;
  recorder.stopRecord([&](const std::string& d, double s) {
    data = d;
    duration = s;
    ++calls;
  });
  // stopRecord runs the completion before it returns, so no queue has to be flushed first.
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(duration, 1.9);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_EQ(media::AudioSession::Shared().Category(), media::AVAudioSessionCategoryPlayback);
  EXPECT_FALSE(media::AudioSession::Shared().IsActive());

  media::AudioFileInfo info;
  std::string why;
  ASSERT_TRUE(media::ReadAudioFile(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &info, &why)) << why;
  EXPECT_EQ(data.substr(0, 4), "caff");
  EXPECT_EQ(info.format.sample_rate, 8000);
  EXPECT_EQ(info.format.channels, 1);
  EXPECT_EQ(info.format.bits_per_channel, 16);
  EXPECT_FALSE(info.format.is_float || info.format.big_endian);
  ASSERT_EQ(info.frames, tone.size());
  std::vector<int16_t> samples(tone.size());
  // Copied rather than cast, since data_offset need not be aligned for int16_t. 15200 samples are
  // 30400 bytes.
  std::memcpy(samples.data(), data.data() + info.data_offset, samples.size() * 2);
  EXPECT_EQ(samples, tone);

  // The recorder's own finish reaches the observer on the main queue.
  Flush();
  // The recorder keeps only a weak reference, so the test's own observer pointer has to live until
  // the flush.
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"finished"}));
}

TEST_F(Audio, MetersIdleStopsCancelAndEncodeErrors) {
  auto& recorder = TLVoiceRecorder::defaultVoiceRecorder();
  auto& session = media::AudioSession::Shared();
  // Idle: no completion, no cancel, the session back to playback anyway.
  session.SetCategory(media::AVAudioSessionCategoryRecord);
  bool called = false;
  recorder.stopRecord([&](const std::string&, double) { called = true; });
  EXPECT_FALSE(called);
  // Answers false with nothing to cancel, yet it is this call that resets the category; stopRecord
  // returned before touching the session.
  EXPECT_FALSE(recorder.cancelRecord());
  EXPECT_EQ(session.Category(), media::AVAudioSessionCategoryPlayback);
  EXPECT_EQ(recorder.updateMeters(), 0);

  ASSERT_TRUE(recorder.startRecordWithObserver({}));
  auto level = [&](std::vector<int16_t> samples) {
    media::AudioRecorder::FeedMicrophone(samples.data(), samples.size());
    return recorder.updateMeters();
  };
  std::vector<int16_t> full(800), quiet(1000);
  // A square wave at full scale averages about 0 dB, which the meter maps to (0 + 160) * 0.00625 =
  // 1.0.
  for (size_t i = 0; i < full.size(); ++i) full[i] = i % 2 ? 32767 : -32767;
  // Mean square 10.736: -80.0 dB.
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int16_t>((i % 2 ? 1 : -1) * (i < 248 ? 4 : 3));
  EXPECT_NEAR(level(full), 1.0, 1e-4);
  // 248 samples of 4 and 752 of 3 give (3968 + 6768) / 1000 = 10.736, which is 1e-8 of 32767
  // squared; (-80 + 160) * 0.00625 = 0.5.
  EXPECT_NEAR(level(quiet), 0.5, 1e-4);
  vt_.Advance(400);  // past the 0.225 s fed: silence
  // Silence reads as -160 dB, the bottom of the scale, hence 0.
  EXPECT_NEAR(recorder.updateMeters(), 0.0, 1e-9);

  EXPECT_TRUE(recorder.cancelRecord());
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(std::ifstream(recorder.recordTempFileURL()).good());

  // An encode error ends the recording and reaches the observer once.
  auto observer = std::make_shared<RecorderObserver>();
  ASSERT_TRUE(recorder.startRecordWithObserver(observer));
  media::AudioRecorder::InjectEncodeError(media::Error{media::kErrorEncode, "disk"});
  media::AudioRecorder::FeedMicrophone(full.data(), full.size());
  Flush();
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"error:" + std::to_string(media::kErrorEncode)}));
  EXPECT_FALSE(recorder.isRecording());
  // observer is still alive here, so a null delegate shows that the callback cleared it, not that
  // it expired.
  EXPECT_FALSE(recorder.voiceRecorderDelegate());
}

struct PlayerObserver : TLVoicePlayerObserver {
  std::vector<std::string> heard;
  void PlayerDidFinishPlaying(bool ok) override { heard.push_back(ok ? "finished" : "failed"); }
  void audioPlayerDecodeErrorDidOccur(const media::Error& e) override {
    heard.push_back("decode:" + std::to_string(e.code));
  }
};

class VoicePlayer : public Audio {
 protected:
  void SetUp() override {
    Audio::SetUp();
    // A post already under way on a global thread can still run after the
    // observer is removed: it writes to a record it shares, not to the fixture.
    token_ = plat::foundation::NotificationCenter::Default().AddObserver(
        kTLPlayVoiceFinishNotification, nullptr, [heard = heard_](const plat::foundation::Notification& n) {
          std::lock_guard<std::mutex> g(heard->mu);
          // One string holds id, payload and queue, for example
          // 7:{"conversationType":1,"targetId":"t1"}@global.
          heard->finished.push_back(std::to_string(TLVoiceFinishMessageId(n)) + ":" + n.user_info.dump() + "@" +
                                    (plat::dispatch::Global()->IsCurrent() ? "global" : "elsewhere"));
        });
  }
  void TearDown() override {
    plat::foundation::NotificationCenter::Default().RemoveObserver(token_);
    Audio::TearDown();
  }
  // Returns a copy, since a post may add to the list as soon as the lock is released.
  std::vector<std::string> Finished() {
    std::lock_guard<std::mutex> g(heard_->mu);
    return heard_->finished;
  }
  void ClearFinished() {
    std::lock_guard<std::mutex> g(heard_->mu);
    heard_->finished.clear();
  }
  // Waits for what a global queue may still post.
  void SettleGlobal() { plat::dispatch::Global()->Sync([] {}); }

  struct Heard {
    std::mutex mu;
    std::vector<std::string> finished;
  };
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
  plat::foundation::NotificationCenter::Token token_ = 0;
};

// Direction 2 is a received voice, 1 a sent one. Each voice lasts 1 s; the row's step runs at 500
// ms and the checks come at 1100 ms, past the end.
TEST_F(VoicePlayer, OnlyAReceivedVoiceEndingInTheForegroundIsAnnounced) {
  auto& player = TLVoicePlayer::defaultPlayer();
  struct Row {
    const char* what;
    uint32_t direction;
    std::function<void()> during;
    std::vector<std::string> observer;
    std::vector<std::string> posted;
  };
  // The stopped row hears nothing because stopPlayVoice drops the observer. In the background the
  // observer is still told, and only the notification is left out.
  const std::vector<Row> rows = {
      {"received, foreground", 2, [] {}, {"finished"},
       {R"(7:{"conversationType":1,"targetId":"t1"}@global)"}},
      {"sent", 1, [] {}, {"finished"}, {}},
      {"stopped", 2, [&] { player.stopPlayVoice(); }, {}, {}},
      {"ends in the background", 2, [] { plat::app::SetState(plat::app::State::kBackground); }, {"finished"}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    plat::app::SetState(plat::app::State::kActive);
    ClearFinished();
    auto observer = std::make_shared<PlayerObserver>();
    ASSERT_TRUE(player.playVoice(1, std::string("t1"), 7, r.direction, Wav(1), observer));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.messageId(), 7);
    EXPECT_TRUE(plat::device::IsProximityMonitoringEnabled());
    Advance(500);
    r.during();
    Advance(600);
    SettleGlobal();
    // The global queue is concurrent: a Sync there does not wait for the
    // post already under way, so wait for the row's own post.
    testsupport::Eventually([&] { return Finished().size() >= r.posted.size(); });
    EXPECT_EQ(observer->heard, r.observer);
    // For rows that expect no post the wait above ends at once, so SettleGlobal is what gives a
    // stray post time to show.
    EXPECT_EQ(Finished(), r.posted);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.audioPlayer());
    EXPECT_FALSE(player.voicePlayerObserver());
  }
  EXPECT_EQ(player.messageId(), 7);  // the last row ended by itself
  player.stopPlayVoice();
  EXPECT_EQ(player.messageId(), -1);
}

// Bad data can fail at two points: an unreadable header makes playVoice answer false, while
// missing samples let it start and show up later as an error callback.
TEST_F(VoicePlayer, CorruptDataIsRefusedAndCutDataEndsInADecodeError) {
  auto& player = TLVoicePlayer::defaultPlayer();
  auto observer = std::make_shared<PlayerObserver>();
  EXPECT_FALSE(player.playVoice(1, std::string("t1"), 8, 2, std::string(64, '\x01'), observer));
  EXPECT_FALSE(player.isPlaying());
  EXPECT_FALSE(player.audioPlayer());
  std::string wav = Wav(1);
  wav[0] = 'X';
  EXPECT_FALSE(player.playVoice(1, std::string("t1"), 8, 2, wav, observer));

  ASSERT_TRUE(player.playVoice(1, std::string("t1"), 9, 2, Wav(1, 4000), observer));
  Advance(1000);
  SettleGlobal();
  // One entry in all: the two refused calls told the observer nothing.
  EXPECT_EQ(observer->heard, (std::vector<std::string>{"decode:" + std::to_string(media::kErrorDecode)}));
  EXPECT_TRUE(Finished().empty());
  EXPECT_FALSE(player.isPlaying());
}

// Follows the route and the sensor through two voices. The first plays from 0 to 2 s with its
// sensor check at 3 s, the second from 2.5 to 4.5 s with its check at 5.5 s.
TEST_F(VoicePlayer, TheEarpieceWhileHeldToTheEarAndTheSensorOffASecondAfterTheEnd) {
  auto& player = TLVoicePlayer::defaultPlayer();
  auto& session = media::AudioSession::Shared();
  EXPECT_EQ(player.playerCategory(), media::AVAudioSessionCategoryPlayback);
  ASSERT_TRUE(player.playVoice(1, std::string("t1"), 1, 2, Wav(2), {}));
  plat::device::SetProximitySensorNear(true);
  // The category is changed by a task on the main queue, so it shows only after a flush.
  Flush();
  EXPECT_EQ(player.playerCategory(), media::AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(session.Category(), media::AVAudioSessionCategoryPlayAndRecord);
  plat::device::SetProximitySensorNear(false);
  Flush();
  EXPECT_EQ(player.playerCategory(), media::AVAudioSessionCategoryPlayback);
  EXPECT_EQ(session.Category(), media::AVAudioSessionCategoryPlayback);
  plat::device::SetProximitySensorNear(true);
  Flush();

  // Ends at 2 s; a new voice half a second later keeps the sensor on.
  Advance(2500);
  ASSERT_TRUE(player.playVoice(1, std::string("t1"), 2, 2, Wav(2), {}));
  // Now at 3.2 s: the first check ran at 3 s, found the second voice playing and left the sensor
  // and the category alone.
  Advance(700);
  EXPECT_TRUE(plat::device::IsProximityMonitoringEnabled());
  EXPECT_EQ(player.playerCategory(), media::AVAudioSessionCategoryPlayAndRecord);
  // Once that one has ended and a second has passed, the sensor is off.
  Advance(1300);
  EXPECT_FALSE(player.isPlaying());
  EXPECT_TRUE(plat::device::IsProximityMonitoringEnabled());
  Advance(1000);
  EXPECT_FALSE(plat::device::IsProximityMonitoringEnabled());
  // Back to playback although the sensor still reads near: the check resets the category without
  // asking for the sensor's state.
  EXPECT_EQ(player.playerCategory(), media::AVAudioSessionCategoryPlayback);
  plat::device::SetProximitySensorNear(false);
}

}  // namespace kitaudio_test
