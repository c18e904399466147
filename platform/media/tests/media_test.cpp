/*
 * Builds small audio files in memory byte by byte and checks the media library against them:
 * parsing, playback, system sounds, the shared session, recording and permissions. Cases that
 * depend on time hold a VirtualTime, move it with Advance and then call SettleMain, because the
 * reports they look for arrive through the main queue. The log structs collect those reports for
 * comparison with an expected list. Recorder cases share a fixture that picks a recording category
 * first, and they read the written file back through Walk and SamplesAt.
 */
#include "platform/media/camera.h"
#include "platform/media/media.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

namespace m = plat::media;
namespace d = plat::dispatch;

namespace {

// The session, the sounds played and the permissions are the process's:
// every case starts from what a fresh process has.
[[maybe_unused]] const bool kFreshMedia = (testsupport::ResetBeforeEachTest(&m::ResetForTesting), true);

using Bytes = std::vector<uint8_t>;

// Lowest byte first, as RIFF stores numbers: 8000 (0x1F40) with n = 4 gives 40 1F 00 00. n must
// not pass 4, since shifting a 32-bit value by 32 or more is undefined.
void Le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Highest byte first, as CAF headers store numbers. v is 64 bits wide so that n can be 8: 32 then
// comes out as seven zero bytes and 0x20.
void Be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so t needs at least four; this is why "fmt "
// carries its space.
void Tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// Sample 0 is always 0, being the sine of 0. The 8000 here is fixed, so a file that declares
// another rate holds the same samples and only lasts longer or shorter. The amplitude has to stay
// within 32767, or the cast to int16_t is undefined.
std::vector<int16_t> Tone(size_t n, double amplitude, double hz = 440) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / 8000.0));
  return s;
}

// WAV of 16-bit mono samples; fmtSize 16 (the usual) or 20; declared overrides
// the data chunk's length.
Bytes Wav(const std::vector<int16_t>& samples, uint32_t rate = 8000, uint32_t fmtSize = 16, int64_t declared = -1) {
  Bytes b;
  const uint32_t n = static_cast<uint32_t>(samples.size() * 2);
  Tag(b, "RIFF");
  // The RIFF size counts what follows this field: "WAVE", the format chunk with its 8-byte header,
  // and the data chunk with its own. 16000 samples give 4 + 8 + 16 + 8 + 32000 = 32036. It follows
  // the real sample bytes even when declared differs.
  Le(b, 4 + 8 + fmtSize + 8 + n, 4);
  Tag(b, "WAVE");
  Tag(b, "fmt ");
  Le(b, fmtSize, 4);
  // Format code 1 is PCM. After it come one channel, the rate, the bytes per second, the 2 bytes
  // of a frame and the 16 bits of a sample.
  Le(b, 1, 2);
  Le(b, 1, 2);
  Le(b, rate, 4);
  Le(b, rate * 2, 4);
  Le(b, 2, 2);
  Le(b, 16, 2);
  // A 20-byte format chunk gets four zero bytes here, so a reader must step by the chunk's size
  // rather than assume 16.
  for (uint32_t i = 16; i < fmtSize; ++i) b.push_back(0);
  Tag(b, "data");
  // A negative declared means the true length; 0 is a length like any other and is written as
  // given.
  Le(b, declared >= 0 ? static_cast<uint32_t>(declared) : n, 4);
  for (int16_t s : samples) Le(b, static_cast<uint16_t>(s), 2);
  return b;
}

// sizeToEnd writes a data size with all bits set, which is -1 in CAF's signed field and means that
// the data runs to the end of the file.
Bytes Caf(const std::vector<int16_t>& samples, bool sizeToEnd = false) {
  Bytes b;
  Tag(b, "caff");
  // File version 1 in the upper two bytes, file flags 0 in the lower two.
  Be(b, 1u << 16, 4);
  Tag(b, "desc");
  Be(b, 32, 8);
  double rate = 8000;
  uint64_t bits;
  // Copies the bit pattern of the double, so that Be can write the rate as a big-endian IEEE
  // value; a plain conversion to an integer would write 8000 as a whole number.
  std::memcpy(&bits, &rate, 8);
  Be(b, bits, 8);
  Tag(b, "lpcm");
  // Format flag 2 marks the samples as little-endian integers, which is why they are appended with
  // Le though the headers use Be. Then come 2 bytes per packet, 1 frame per packet, 1 channel and
  // 16 bits.
  Be(b, 2, 4);
  Be(b, 2, 4);
  Be(b, 1, 4);
  Be(b, 1, 4);
  Be(b, 16, 4);
  Tag(b, "data");
  // The data size includes the 4-byte edit count written next, so 16000 samples give 32004.
  Be(b, sizeToEnd ? UINT64_MAX : 4 + samples.size() * 2, 8);
  Be(b, 0, 4);
  for (int16_t s : samples) Le(b, static_cast<uint16_t>(s), 2);
  return b;
}

// A file that can't be opened reads as an empty vector, so callers notice it through their size or
// chunk checks.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream flushes and closes when it goes out of scope, so the file is complete by the time a
// caller hands its path on.
void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Queues a marker on the main queue and waits until it has run; the cases rely on reports queued
// before it having been delivered by then. A failed wait returns from this helper only, and the
// calling case goes on.
void SettleMain() {
  std::atomic<bool> done{false};
  d::After(0, d::Main(), [&] { done = true; });
  ASSERT_TRUE(testsupport::Eventually([&] { return done.load(); }));
}

TEST(AudioFile, ReadsWavAndCafPcmAndRefusesTheRest) {
  const auto tone = Tone(16000, 8000);
  Bytes riffOnly = Wav(tone);
  // The format chunk's body starts at byte 20, so 30 bytes leave 10 of its 16.
  riffOnly.resize(30);
  Bytes dataFirst;
  Tag(dataFirst, "RIFF");
  Le(dataFirst, 20, 4);
  Tag(dataFirst, "WAVE");
  Tag(dataFirst, "data");
  Le(dataFirst, 4, 4);
  Le(dataFirst, 0, 4);
  Bytes noChannels = Wav(tone);
  // Byte 22 is the low byte of the channel count: 12 bytes of RIFF header, 8 of chunk header and 2
  // of format code come before it.
  noChannels[22] = 0;
  Bytes notPcm = Caf(tone);
  // The format name sits at byte 28: 8 bytes of file header, 12 of chunk header and 8 of sample
  // rate come before it.
  std::memcpy(&notPcm[28], "aac ", 4);
  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
    double seconds;
    bool truncated;
  } cases[] = {
      {"wav", Wav(tone), true, 2.0, false},
      {"wav with a 20-byte format chunk", Wav(tone, 8000, 20), true, 2.0, false},
      {"wav at 16 kHz", Wav(tone, 16000), true, 1.0, false},
      {"wav promising more", Wav(tone, 8000, 16, 64000), true, 2.0, true},
      {"caf", Caf(tone), true, 2.0, false},
      {"caf data to the end", Caf(tone, true), true, 2.0, false},
      {"garbage", Bytes(100, 0x5A), false, 0, false},
      {"empty", Bytes(), false, 0, false},
      {"cut header", riffOnly, false, 0, false},
      {"data before format", dataFirst, false, 0, false},
      {"no channels", noChannels, false, 0, false},
      {"caf not pcm", notPcm, false, 0, false},
  };
  for (const auto& c : cases) {
    m::AudioFileInfo info;
    std::string error;
    // On a mismatch the ASSERT ends the whole table, so the later checks never use an info that
    // wasn't filled in.
    ASSERT_EQ(m::ReadAudioFile(c.bytes.data(), c.bytes.size(), &info, &error), c.ok) << c.name << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    // The length has to come from the bytes present: the file that declares 64000 bytes holds
    // 32000, so it still lasts 2.0 s and only the truncated flag tells it apart. At 16 kHz the
    // same samples last 1.0 s.
    EXPECT_DOUBLE_EQ(info.DurationSeconds(), c.seconds) << c.name;
    EXPECT_EQ(info.truncated(), c.truncated) << c.name;
    EXPECT_EQ(info.format.channels, 1);
    EXPECT_EQ(info.format.bits_per_channel, 16);
    int16_t first;
    // Compares the second sample, because the first is 0 and would prove little. tone[1] is 2709;
    // an offset left at the start of CAF's edit count would read 0 here instead.
    std::memcpy(&first, c.bytes.data() + info.data_offset + 2, 2);
    EXPECT_EQ(first, tone[1]) << c.name;
  }
}

// Records what a player reports. events and at grow together, so at[i] is the clock time of
// events[i]; offMain stays set once a report has come from another thread.
struct PlayerLog : m::AudioPlayerDelegate {
  std::vector<std::string> events;
  std::vector<int64_t> at;
  bool offMain = false;
  void AudioPlayerDidFinishPlaying(m::AudioPlayer&, bool ok) override { Note(ok ? "finish" : "finish-failed"); }
  void AudioPlayerDecodeErrorDidOccur(m::AudioPlayer&, const m::Error& e) override {
    Note("decode-error");
    EXPECT_EQ(e.code, m::kErrorDecode);
  }
  void Note(const std::string& e) {
    if (!d::IsMainThread()) offMain = true;
    events.push_back(e);
    at.push_back(plat::Clock::MonotonicMs());
  }
};

TEST(AudioPlayer, TwoSecondWavFinishesAtTwoSecondsOnTheMainQueue) {
  testsupport::VirtualTime vt;
  const int64_t start = plat::Clock::MonotonicMs();
  auto log = std::make_shared<PlayerLog>();
  auto player = m::AudioPlayer::CreateWithData(Wav(Tone(16000, 8000)));
  ASSERT_NE(player, nullptr);
  player->SetDelegate(log);
  EXPECT_DOUBLE_EQ(player->Duration(), 2.0);
  ASSERT_TRUE(player->PrepareToPlay());
  ASSERT_TRUE(player->Play());
  vt.Advance(1000);
  EXPECT_DOUBLE_EQ(player->CurrentTime(), 1.0);
  // Now 1999 ms in, one short of the 16000 samples at 8000 a second. The main queue is settled
  // before looking, so an early report would be in the log already.
  vt.Advance(999);
  SettleMain();
  EXPECT_TRUE(log->events.empty());
  EXPECT_TRUE(player->IsPlaying());
  vt.Advance(1);
  SettleMain();
  EXPECT_EQ(log->events, (std::vector<std::string>{"finish"}));
  EXPECT_EQ(log->at[0] - start, 2000);
  EXPECT_FALSE(log->offMain);
  EXPECT_FALSE(player->IsPlaying());
  // The end must be reported once: five more seconds may not add a second event.
  vt.Advance(5000);
  SettleMain();
  EXPECT_EQ(log->events.size(), 1u);
}

TEST(AudioPlayer, GarbageIsRefusedStopSilencesAndShortDataEndsInADecodeError) {
  testsupport::VirtualTime vt;
  m::Error error;
  EXPECT_EQ(m::AudioPlayer::CreateWithData(Bytes(64, 7), &error), nullptr);
  EXPECT_EQ(error.code, m::kErrorUnsupportedFormat);
  // A bare tag ends before the size field, so the reader has to check the length before it reads
  // on.
  EXPECT_EQ(m::AudioPlayer::CreateWithData(Bytes{'R', 'I', 'F', 'F'}, &error), nullptr);

  // One log serves all three players below, so its event count also shows that the stopped and the
  // dropped player stayed silent.
  auto log = std::make_shared<PlayerLog>();
  auto stopped = m::AudioPlayer::CreateWithData(Caf(Tone(16000, 8000)));
  ASSERT_NE(stopped, nullptr);
  stopped->SetDelegate(log);
  ASSERT_TRUE(stopped->Play());
  vt.Advance(500);
  stopped->Stop();
  EXPECT_FALSE(stopped->IsPlaying());
  // Stop leaves the position where it was, at 500 ms, and doesn't rewind it.
  EXPECT_DOUBLE_EQ(stopped->CurrentTime(), 0.5);
  vt.Advance(5000);
  SettleMain();
  EXPECT_TRUE(log->events.empty()) << "a stopped player reported";

  // The header promises 4 s, the data holds 1 s.
  const int64_t start = plat::Clock::MonotonicMs();
  auto cut = m::AudioPlayer::CreateWithData(Wav(Tone(8000, 8000), 8000, 16, 64000));
  ASSERT_NE(cut, nullptr);
  cut->SetDelegate(log);
  ASSERT_TRUE(cut->Play());
  vt.Advance(1000);
  SettleMain();
  // The decode error takes the place of the finish report; both together would make the list
  // longer. It comes when the real data runs out, after 8000 samples or 1000 ms, not at the
  // promised 4 s.
  EXPECT_EQ(log->events, (std::vector<std::string>{"decode-error"}));
  EXPECT_EQ(log->at[0] - start, 1000);

  // A player let go while playing never reports.
  auto dropped = m::AudioPlayer::CreateWithData(Wav(Tone(800, 8000)));
  dropped->SetDelegate(log);
  dropped->Play();
  // Gives up the case's only reference while the 100 ms sound is still playing. The single event
  // counted below is the decode error from the player before.
  dropped.reset();
  vt.Advance(1000);
  SettleMain();
  EXPECT_EQ(log->events.size(), 1u);
}

TEST(SystemSound, CompletesAfterItsLengthOnTheMainQueue) {
  testsupport::VirtualTime vt;
  const std::string dir = testsupport::FreshDir("sounds");
  WriteAll(dir + "/a.caf", Caf(Tone(4000, 8000)));  // 0.5 s
  WriteAll(dir + "/b.wav", Wav(Tone(2400, 8000)));  // 0.3 s
  WriteAll(dir + "/bad.caf", Bytes(40, 1));
  m::SystemSoundId a = 0, b = 0, bad = 0;
  ASSERT_TRUE(m::CreateSystemSound(dir + "/a.caf", &a));
  ASSERT_TRUE(m::CreateSystemSound(dir + "/b.wav", &b));
  EXPECT_NE(a, b);
  m::Error error;
  EXPECT_FALSE(m::CreateSystemSound(dir + "/bad.caf", &bad, &error));
  EXPECT_EQ(error.code, m::kErrorUnsupportedFormat);
  EXPECT_FALSE(m::CreateSystemSound(dir + "/missing.caf", &bad, &error));
  EXPECT_EQ(error.code, m::kErrorFile);

  std::vector<std::string> done;
  bool offMain = false;
  ASSERT_TRUE(m::PlaySystemSound(a, [&] {
    offMain = offMain || !d::IsMainThread();
    done.push_back("a");
  }));
  ASSERT_TRUE(m::PlaySystemSound(b, [&] { done.push_back("b"); }));
  // Both sounds started at the same instant, so b ends at 300 ms and a at 500 ms. The steps of
  // 299, 1 and 200 ms stop just before the first end, on it, and on the second.
  vt.Advance(299);
  SettleMain();
  EXPECT_TRUE(done.empty());
  vt.Advance(1);
  SettleMain();
  EXPECT_EQ(done, (std::vector<std::string>{"b"}));
  vt.Advance(200);
  SettleMain();
  EXPECT_EQ(done, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(offMain);
  // Played sounds are listed by path in the order they were started, a then b, while the
  // completions came in the order the sounds ended.
  EXPECT_EQ(m::PlayedSystemSounds(), (std::vector<std::string>{dir + "/a.caf", dir + "/b.wav"}));

  // A disposed id must be refused by the next play, even though its file is still there.
  m::DisposeSystemSound(a);
  EXPECT_FALSE(m::PlaySystemSound(a, [&] { done.push_back("again"); }));
}

TEST(AudioSession, CategoryOverrideAndInjectedActivationErrors) {
  auto& s = m::AudioSession::Shared();
  // These first two checks hold only because the session, which is shared by the process, is reset
  // before each case.
  EXPECT_EQ(s.Category(), m::AVAudioSessionCategorySoloAmbient);
  EXPECT_FALSE(s.IsActive());
  ASSERT_TRUE(s.SetCategory(m::AVAudioSessionCategoryPlayAndRecord));
  ASSERT_TRUE(s.OverrideOutputAudioPort(m::PortOverride::kSpeaker));
  EXPECT_EQ(s.OutputOverride(), m::PortOverride::kSpeaker);
  ASSERT_TRUE(s.SetCategory(m::AVAudioSessionCategoryPlayback));
  EXPECT_EQ(s.OutputOverride(), m::PortOverride::kNone) << "a new category keeps the old route";
  m::Error error;
  // An unknown category is refused and leaves the earlier one in force.
  EXPECT_FALSE(s.SetCategory("Loud", &error));
  EXPECT_EQ(s.Category(), m::AVAudioSessionCategoryPlayback);

  EXPECT_TRUE(s.SetActive(true));
  EXPECT_TRUE(s.IsActive());
  // The second argument asks for others to be told of the deactivation, and NotifiedDeactivations
  // counts it.
  EXPECT_TRUE(s.SetActive(false, true));
  EXPECT_EQ(s.NotifiedDeactivations(), 1);
  // The injected error must come back with its code and message unchanged and leave the session
  // inactive. Passing nullopt takes it away, and activation works again.
  s.InjectActivationError(m::Error{561017449, "busy"});
  EXPECT_FALSE(s.SetActive(true, false, &error));
  EXPECT_EQ(error.code, 561017449);
  EXPECT_EQ(error.message, "busy");
  EXPECT_FALSE(s.IsActive());
  s.InjectActivationError(std::nullopt);
  EXPECT_TRUE(s.SetActive(true));
}

// The chunks of a CAF file as a converter walks them: from offset 8, a type,
// a big-endian 64-bit size of which the low 32 bits count, the body after the
// 12-byte header.
struct Chunk {
  std::string type;
  uint32_t size;
  size_t body;
};
// Stops after three chunks, or where a 12-byte header no longer fits. The first 8 bytes are the
// file header; a "desc" of 32 bytes at 8 has its body at 20, and the next chunk starts at 52. A
// chunk that claims to run past the end is still listed and ends the walk.
std::vector<Chunk> Walk(const Bytes& f) {
  std::vector<Chunk> out;
  size_t pos = 8;
  while (pos + 12 <= f.size() && out.size() < 3) {
    uint32_t size = 0;
    for (int i = 8; i < 12; ++i) size = size << 8 | f[pos + i];
    out.push_back({std::string(f.begin() + pos, f.begin() + pos + 4), size, pos + 12});
    pos += 12 + size;
  }
  return out;
}

// Reads from offset to the end of the file, whatever the chunk's size says, and drops an odd last
// byte. offset must not lie past the end, as the unsigned subtraction would wrap. Callers pass the
// data body plus 4 to step over the edit count.
std::vector<int16_t> SamplesAt(const Bytes& f, size_t offset) {
  std::vector<int16_t> s((f.size() - offset) / 2);
  std::memcpy(s.data(), f.data() + offset, s.size() * 2);
  return s;
}

struct RecorderLog : m::AudioRecorderDelegate {
  std::vector<bool> finished;
  void AudioRecorderDidFinishRecording(m::AudioRecorder&, bool ok) override { finished.push_back(ok); }
};

// Sets a recording category before each case, because Record is refused in a playback session, and
// gives each case virtual time and a path in a fresh directory.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m::AudioSession::Shared().SetCategory(m::AVAudioSessionCategoryRecord)); }
  // Metering is switched on here, so a case can call UpdateMeters without further setup.
  std::shared_ptr<m::AudioRecorder> Make() {
    auto r = m::AudioRecorder::Create(path_, m::RecordSettings{});
    EXPECT_NE(r, nullptr);
    r->SetMeteringEnabled(true);
    return r;
  }
  testsupport::VirtualTime vt_;
  std::string path_ = testsupport::FreshDir("rec") + "/tempAC.caf";
};

TEST_F(RecorderTest, FedToneBecomesDescFreeDataChunksWithThoseSamples) {
  auto rec = Make();
  auto log = std::make_shared<RecorderLog>();
  rec->SetDelegate(log);
  ASSERT_TRUE(rec->PrepareToRecord());
  ASSERT_TRUE(rec->Record());
  EXPECT_TRUE(rec->IsRecording());
  const auto tone = Tone(12000, 12000);
  // 12000 samples at 8000 a second are 1.5 s, the same as the clock moves next. With the two equal
  // no silence is filled in, and the file must hold exactly the tone.
  m::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  vt_.Advance(1500);
  EXPECT_DOUBLE_EQ(rec->CurrentTime(), 1.5);

  // Read before the stop, as the voice recorder does: the samples are there.
  Bytes early = ReadAll(path_);
  auto chunks = Walk(early);
  ASSERT_EQ(chunks.size(), 3u);
  // SamplesAt goes by the length of the file, so this check doesn't depend on the data size the
  // header holds before the stop.
  EXPECT_EQ(SamplesAt(early, chunks[2].body + 4), tone);

  rec->Stop();
  EXPECT_FALSE(rec->IsRecording());
  EXPECT_EQ(rec->CurrentTime(), 0);
  SettleMain();
  EXPECT_EQ(log->finished, (std::vector<bool>{true}));

  const Bytes file = ReadAll(path_);
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "caff");
  chunks = Walk(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "desc");
  EXPECT_EQ(chunks[1].type, "free");
  EXPECT_EQ(chunks[2].type, "data");
  for (const Chunk& c : chunks) EXPECT_NE(c.size, 0u) << c.type;
  // The 4 is the edit count: 12000 samples make 24004 bytes. The next check has the data chunk end
  // exactly where the file does, so nothing may follow it.
  EXPECT_EQ(chunks[2].size, 4 + tone.size() * 2);
  EXPECT_EQ(chunks[2].body + chunks[2].size, file.size());
  EXPECT_EQ(SamplesAt(file, chunks[2].body + 4), tone);

  // The player and the system-sound reader take the recording.
  m::AudioFileInfo info;
  std::string error;
  ASSERT_TRUE(m::ReadAudioFile(file.data(), file.size(), &info, &error)) << error;
  EXPECT_DOUBLE_EQ(info.DurationSeconds(), 1.5);
  EXPECT_FALSE(info.truncated());
}

TEST_F(RecorderTest, SilenceFillsTheClockAndMetersFollowThePower) {
  auto rec = Make();
  ASSERT_TRUE(rec->Record());
  vt_.Advance(250);
  rec->UpdateMeters();
  // With nothing fed the meter reads its floor of -160 dB, where the logarithm of zero power would
  // be minus infinity.
  EXPECT_FLOAT_EQ(rec->AveragePower(0), -160.0f);

  std::vector<int16_t> full(800);
  // Alternating signs keep each sample's magnitude at full scale, so the average power is full
  // scale too, which is 0 dB; a sine of the same peak would read about 3 dB lower.
  for (size_t i = 0; i < full.size(); ++i) full[i] = i % 2 ? 32767 : -32767;
  m::AudioRecorder::FeedMicrophone(full.data(), full.size());
  rec->UpdateMeters();
  EXPECT_NEAR(rec->AveragePower(0), 0.0f, 0.01f);

  std::vector<int16_t> half(800);
  // Half of full scale is 20 * log10(0.5) = -6.02 dB. The reading has to leave out the full-scale
  // block before it: averaged over both, it would be about -2.04 dB.
  for (size_t i = 0; i < half.size(); ++i) half[i] = i % 2 ? 16384 : -16384;
  m::AudioRecorder::FeedMicrophone(half.data(), half.size());
  rec->UpdateMeters();
  EXPECT_NEAR(rec->AveragePower(0), -6.02f, 0.01f);

  vt_.Advance(750);  // 0.2 s of it were fed
  rec->Stop();
  const Bytes file = ReadAll(path_);
  auto chunks = Walk(file);
  ASSERT_EQ(chunks.size(), 3u);
  const auto samples = SamplesAt(file, chunks[2].body + 4);
  ASSERT_EQ(samples.size(), 8000u);  // 1 s
  // 250 ms of silence fill samples 0 to 1999, the loud block 2000 to 2799 and the half block 2800
  // to 3599. The last 750 ms are 6000 samples, of which 1600 were fed, so 4400 zeros follow from
  // 3600 on.
  EXPECT_EQ(samples[1999], 0);
  EXPECT_EQ(samples[2000], -32767);
  EXPECT_EQ(samples[3599], 16384);
  EXPECT_EQ(samples[3600], 0);
}

TEST_F(RecorderTest, WithoutPermissionOnlySilenceIsRecorded) {
  m::AudioSession::Shared().SetRecordPermission(false);
  auto rec = Make();
  ASSERT_TRUE(rec->Record());
  // Loud on purpose: if the tone got through, the meter would be far above its floor. 4000 samples
  // match the 500 ms of clock, so the tone may neither reach the file nor make it longer than 4000
  // zeros.
  const auto tone = Tone(4000, 30000);
  m::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  vt_.Advance(500);
  rec->UpdateMeters();
  EXPECT_FLOAT_EQ(rec->AveragePower(0), -160.0f);
  rec->Stop();
  const Bytes file = ReadAll(path_);
  auto chunks = Walk(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(SamplesAt(file, chunks[2].body + 4), std::vector<int16_t>(4000, 0));
  m::AudioSession::Shared().SetRecordPermission(true);
}

TEST(RecordPermissionTest, DecidedAnswersAtOnceUndeterminedWaitsForTheAnswerFromAnotherThread) {
  auto& session = m::AudioSession::Shared();
  std::vector<bool> answers;
  session.RequestRecordPermission([&](bool g) { answers.push_back(g); });
  session.SetRecordPermission(false);
  session.RequestRecordPermission([&](bool g) { answers.push_back(g); });
  // The answers are read with no wait in between, so both requests must have called back before
  // they returned: first granted, then denied.
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_FALSE(session.AnswerRecordPermission(true));  // nothing undetermined

  session.SetRecordPermissionUndetermined();
  // While undetermined, the permission reads as not granted, the same as a denial;
  // RecordPermissionUndetermined tells the two apart.
  EXPECT_FALSE(session.RecordPermission());
  std::atomic<int> granted{0};
  std::thread::id answered_on;
  session.RequestRecordPermission([&](bool g) {
    answered_on = std::this_thread::get_id();
    // Adds 1 for a yes and 100 for a no, so one sum shows both the number and the kind of answers:
    // 2 is two grants, 101 would be one of each.
    granted += g ? 1 : 100;
  });
  session.RequestRecordPermission([&](bool g) { granted += g ? 1 : 100; });
  EXPECT_EQ(granted.load(), 0);
  EXPECT_EQ(session.PendingRecordPermissionRequests(), 2u);
  std::thread::id other;
  std::thread t([&] {
    other = std::this_thread::get_id();
    EXPECT_TRUE(session.AnswerRecordPermission(true));
  });
  // The join has to come before the two thread ids are compared: they are plain variables written
  // on the other thread, and the join orders those writes before the reads.
  t.join();
  EXPECT_EQ(granted.load(), 2);
  // A waiting request is called back on the thread that gives the answer, so callers can't count
  // on the main thread here.
  EXPECT_EQ(answered_on, other);
  EXPECT_EQ(session.PendingRecordPermissionRequests(), 0u);
  EXPECT_TRUE(session.RecordPermission());
  EXPECT_FALSE(session.RecordPermissionUndetermined());
}

TEST_F(RecorderTest, RefusesOtherFormatsPlaybackSessionsAndUnwritableFiles) {
  m::RecordSettings stereo;
  stereo.channels = 2;
  m::Error error;
  EXPECT_EQ(m::AudioRecorder::Create(path_, stereo, &error), nullptr);
  EXPECT_EQ(error.code, m::kErrorUnsupportedFormat);
  m::RecordSettings cd;
  cd.sample_rate = 44100;
  EXPECT_EQ(m::AudioRecorder::Create(path_, cd), nullptr);

  auto rec = Make();
  ASSERT_TRUE(m::AudioSession::Shared().SetCategory(m::AVAudioSessionCategoryPlayback));
  // The category is checked when recording starts, not when the recorder is made, and a refusal
  // doesn't spoil the recorder: it records once the category allows it.
  EXPECT_FALSE(rec->Record());
  ASSERT_TRUE(m::AudioSession::Shared().SetCategory(m::AVAudioSessionCategoryPlayAndRecord));
  ASSERT_TRUE(rec->Record());
  EXPECT_FALSE(rec->DeleteRecording()) << "deleted while recording";
  rec->Stop();
  EXPECT_TRUE(rec->DeleteRecording());
  EXPECT_FALSE(std::ifstream(path_).good());

  // On Linux this device opens for writing but fails each write with "no space left". Create
  // therefore succeeds, and the failure has to show in Record.
  auto full = m::AudioRecorder::Create("/dev/full", m::RecordSettings{});
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(full->Record());
  // The directory in this path doesn't exist, so the file can't be opened.
  auto nowhere = m::AudioRecorder::Create(path_ + ".missing/x.caf", m::RecordSettings{});
  EXPECT_FALSE(nowhere->Record());

  // Input with nobody recording goes nowhere.
  const auto tone = Tone(100, 1000);
  m::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
}

}  // namespace

namespace {

TEST(SystemSound, TheOlderRegisteredCompletionRunsUntilRemoved) {
  testsupport::VirtualTime vt;
  const std::string dir = testsupport::FreshDir("sounds-old");
  WriteAll(dir + "/a.caf", Caf(Tone(2000, 8000)));  // 0.25 s
  m::SystemSoundId a = 0;
  ASSERT_TRUE(m::CreateSystemSound(dir + "/a.caf", &a));
  int registered = 0, own = 0;
  EXPECT_FALSE(m::AddSystemSoundCompletion(a + 100, [] {}));
  ASSERT_TRUE(m::AddSystemSoundCompletion(a, [&] { ++registered; }));
  // A play without a completion of its own falls back on the registered one. Two plays of one
  // sound overlap here, and each count reaching just 1 shows that neither play ran both.
  ASSERT_TRUE(m::PlaySystemSound(a, nullptr));
  ASSERT_TRUE(m::PlaySystemSound(a, [&] { ++own; }));  // its own completion wins
  vt.Advance(250);
  SettleMain();
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(own, 1);
  // Removed before the sound ends: nothing runs.
  ASSERT_TRUE(m::PlaySystemSound(a, nullptr));
  // The removal has to reach a sound that is already playing, so a completion can't be settled
  // once and for all when the play starts.
  m::RemoveSystemSoundCompletion(a);
  vt.Advance(250);
  SettleMain();
  EXPECT_EQ(registered, 1);
}

// Keeps errors and finishes apart, so a case can show that one came without the other.
struct EncodeLog : m::AudioRecorderDelegate {
  std::vector<int> errors;
  std::vector<bool> finished;
  void AudioRecorderEncodeErrorDidOccur(m::AudioRecorder&, const m::Error& e) override { errors.push_back(e.code); }
  void AudioRecorderDidFinishRecording(m::AudioRecorder&, bool ok) override { finished.push_back(ok); }
};

TEST_F(RecorderTest, AnInjectedEncodeErrorEndsTheRecordingOnce) {
  auto rec = Make();
  auto log = std::make_shared<EncodeLog>();
  rec->SetDelegate(log);
  ASSERT_TRUE(rec->Record());
  m::AudioRecorder::InjectEncodeError(m::Error{m::kErrorEncode, "injected"});
  const auto tone = Tone(800, 1000);
  // The injected error strikes when input is fed. Recording has stopped by the time this call
  // returns, while the delegate hears of it only once the main queue runs.
  m::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  EXPECT_FALSE(rec->IsRecording());
  SettleMain();
  EXPECT_EQ(log->errors, (std::vector<int>{m::kErrorEncode}));
  EXPECT_TRUE(log->finished.empty());
  // Spent: the next recording runs.
  ASSERT_TRUE(rec->Record());
  m::AudioRecorder::FeedMicrophone(tone.data(), tone.size());
  EXPECT_TRUE(rec->IsRecording());
  rec->Stop();
  SettleMain();
  EXPECT_EQ(log->finished, (std::vector<bool>{true}));
}

// The camera and microphone permissions a host sets, each on its own;
// other media types are never decided.
TEST(CameraAuthorization, StatusesByMediaType) {
  EXPECT_EQ(m::AuthorizationStatusForMediaType(m::AVMediaTypeVideo), m::AuthorizationStatus::kNotDetermined);
  // Each status must replace the one before and leave audio undecided, which would fail if the
  // media types shared one value.
  for (auto status : {m::AuthorizationStatus::kRestricted, m::AuthorizationStatus::kDenied,
                      m::AuthorizationStatus::kAuthorized}) {
    m::SetAuthorizationStatus(m::AVMediaTypeVideo, status);
    EXPECT_EQ(m::AuthorizationStatusForMediaType(m::AVMediaTypeVideo), status);
    EXPECT_EQ(m::AuthorizationStatusForMediaType(m::AVMediaTypeAudio), m::AuthorizationStatus::kNotDetermined);
  }
  m::SetAuthorizationStatus("text", m::AuthorizationStatus::kAuthorized);
  EXPECT_EQ(m::AuthorizationStatusForMediaType("text"), m::AuthorizationStatus::kNotDetermined);
}

}  // namespace
