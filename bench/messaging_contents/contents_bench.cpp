// Message records to TLMessage (10,000: texts with a sender, images with a
// 240x120 thumbnail, locations, notices) and conversation records to
// TLConversation (500), each beside bare nlohmann::json::parse of the same
// content texts; 60 s of voice (3,000 frames) encoded and decoded beside the
// bare opencore calls on the same frames.
#include <benchmark/benchmark.h>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/message.h"
#include "messaging/client/voice/amr_data_converter.h"
#include "platform/foundation/codec.h"

namespace {

// The static's initializer runs the registrations once, however many benchmarks call this. Both
// benchmarks that go through FromRecord call it before their loop; the bare JSON ones do not need
// it.
void Register() {
  static const bool done = [] {
    TLRegisterContent<TLTextMessage>();
    TLRegisterContent<TLImageMessage>();
    TLRegisterContent<TLLocationMessage>();
    TLRegisterContent<TLGroupNotificationMessage>();
    TLRegisterContent<TLDiscussionNotificationMessage>();
    TLRegisterContent<TLInformationNotificationMessage>();
    return true;
  }();
  (void)done;
}

// Makes a 240x120 RGBA image of 115,200 bytes, encodes it as JPEG at 0.3 and returns the Base64
// text that the image records carry as their content.
std::string ThumbnailBase64() {
  TLImage image;
  image.width = 240;
  image.height = 120;
  image.rgba.resize(240 * 120 * 4);
  // The multiplication alone would repeat every 256 bytes; the shifted index changes the pattern
  // every 512. Byte 0 is 0, while byte 512 is 1.
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>((i * 37) ^ (i >> 9));
  std::vector<uint8_t> jpeg;
  plat::graphics::EncodeJpeg(image, 0.3, &jpeg);
  return plat::foundation::Base64Encode(std::string(jpeg.begin(), jpeg.end()));
}

// The kind follows from i % 4, which gives 2,500 texts, images, locations and notices each.
// Everything is derived from the index, so each run converts the same records, and the list is
// built only once.
const std::vector<Teluma::MessageRecord>& Records() {
  static const std::vector<Teluma::MessageRecord> records = [] {
    const std::string thumb = ThumbnailBase64();
    // A bare JSON member without braces: texts, images and locations append it after their last
    // comma and then close the object with "}". The notices carry no user.
    const std::string user = R"("user":{"id":"u7","name":"Ann","icon":"http://p/u7.png"})";
    std::vector<Teluma::MessageRecord> v(10000);
    for (size_t i = 0; i < v.size(); ++i) {
      auto& r = v[i];
      r.target_id = "user-" + std::to_string(i % 40);
      r.sender_user_id = "u" + std::to_string(i % 97);
      r.conversation_type = 1;
      r.message_id = static_cast<int64_t>(i) + 1;
      // Parity ties this to the kind: texts and locations (even i) get 0, images and notices (odd
      // i) get 1.
      r.direction = i % 2;
      r.sent_time = 1700000000000LL + static_cast<int64_t>(i);
      r.message_uid = "UID-" + std::to_string(i);
      switch (i % 4) {
        case 0:
          r.object_name = "TL:TxtMsg";
          r.content = R"({"content":"message number )" + std::to_string(i) + R"( with some words","extra":"e",)" +
                      user + "}";
          break;
        case 1:
          r.object_name = "TL:ImgMsg";
          r.content = R"({"content":")" + thumb + R"(","imageUri":"http://cdn/img/)" + std::to_string(i) + R"(.jpg",)" +
                      user + "}";
          break;
        case 2:
          r.object_name = "TL:LBSMsg";
          r.content = R"({"latitude":31.2304,"longitude":121.4737,"poi":"People's Square",)" + user + "}";
          break;
        default:
          // Only i % 4 == 3 comes here, so i % 8 is 3 or 7: record 3 is a group notice, record 7 a
          // discussion notice. The content below repeats the same test and must stay in step with
          // the name.
          r.object_name = i % 8 == 3 ? "TL:GrpNtf" : "TL:DizNtf";
          r.content = i % 8 == 3 ? R"({"operation":"Add","operatorUserId":"o","data":"d","message":"joined"})"
                                 : R"({"type":1,"operator":"o","extension":"a,b,c"})";
      }
    }
    return v;
  }();
  return records;
}

const std::vector<Teluma::ConversationRecord>& Conversations() {
  static const std::vector<Teluma::ConversationRecord> list = [] {
    std::vector<Teluma::ConversationRecord> v(500);
    for (size_t i = 0; i < v.size(); ++i) {
      v[i].target_id = "user-" + std::to_string(i);
      v[i].title = "Conversation " + std::to_string(i);
      v[i].conversation_type = 1;
      v[i].unread_count = static_cast<int32_t>(i % 7);
      // Takes every 20th record: conversation 1 gets record 20, conversation 499 gets record
      // 9,980. As 20 is a multiple of 4, each latest message is a text, so no thumbnail weighs on
      // the conversation figures.
      v[i].latest = Records()[i * 20 % Records().size()];
    }
    return v;
  }();
  return list;
}

void BM_MessageRecordsToTLMessage(benchmark::State& state) {
  Register();
  const auto& records = Records();
  size_t made = 0;
  for (auto _ : state) {
    // Counted afresh in each pass, so the check after the loop compares the last pass with the
    // 10,000 records.
    made = 0;
    for (const auto& r : records) {
      auto m = HJ_TIMED(TLMessage::FromRecord(r));
      if (m) ++made;
      benchmark::DoNotOptimize(m);
    }
  }
  if (made != records.size()) state.SkipWithError("a record gave no message");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void BM_BareJsonParseOfMessageTexts(benchmark::State& state) {
  const auto& records = Records();
  size_t parsed = 0;
  for (auto _ : state) {
    parsed = 0;
    for (const auto& r : records) {
      // With exceptions switched off, a malformed text yields a discarded value instead of a
      // throw; is_object() is false for it, and the count falls short.
      auto j = HJ_TIMED(nlohmann::json::parse(r.content, nullptr, false));
      // Every content text is an object; nothing parsed is null.
      if (j.is_object()) ++parsed;
      benchmark::DoNotOptimize(j);
    }
  }
  if (parsed != records.size()) state.SkipWithError("a text did not parse");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

void BM_ConversationRecordsToTLConversation(benchmark::State& state) {
  Register();
  const auto& list = Conversations();
  size_t made = 0;
  for (auto _ : state) {
    made = 0;
    for (const auto& c : list) {
      auto conversation = HJ_TIMED(TLConversation::FromRecord(c));
      if (conversation) ++made;
      benchmark::DoNotOptimize(conversation);
    }
  }
  if (made != list.size()) state.SkipWithError("a record gave no conversation");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

void BM_BareJsonParseOfConversationTexts(benchmark::State& state) {
  const auto& list = Conversations();
  int64_t parsed = 0;
  for (auto _ : state) {
    // The conversion parses each latest content twice: once for jsonDict,
    // once for the content.
    for (const auto& c : list) {
      auto dict = HJ_TIMED(nlohmann::json::parse(c.latest.content, nullptr, false));
      benchmark::DoNotOptimize(dict);
      auto j = HJ_TIMED(nlohmann::json::parse(c.latest.content, nullptr, false));
      benchmark::DoNotOptimize(j);
      // Every latest content is an object; nothing parsed is null.
      if (dict.is_object() && j.is_object()) ++parsed;
    }
  }
  // Here the count runs on over all iterations, unlike in the message benchmarks, so it is
  // compared with iterations times 500.
  if (parsed != static_cast<int64_t>(state.iterations() * list.size())) state.SkipWithError("a text did not parse");
  // An item is a conversation, not a parse, which keeps the rate comparable with
  // BM_ConversationRecordsToTLConversation although two parses are done for each.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

// 60 s of a 440 Hz tone: 480,000 samples, 3,000 frames.
const std::string& Pcm() {
  static const std::string pcm = [] {
    std::string out(480000 * 2, '\0');
    for (int i = 0; i < 480000; ++i) {
      // Dividing by 8000.0 sets the sample rate, and the peak of 8000 stays well inside 16 bits.
      // Sample 5 lies at 99 degrees of the wave and becomes 7902.
      int16_t s = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
      std::memcpy(&out[static_cast<size_t>(i) * 2], &s, 2);
    }
    return out;
  }();
  return pcm;
}

// Encoded once by the converter from the same tone; both decode benchmarks fetch it before their
// loop, so they read identical bytes and the encoding is not measured.
const std::string& Amr() {
  static const std::string amr = *TLAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(Pcm(), 1, 16);
  return amr;
}

void BM_VoiceEncode60s(benchmark::State& state) {
  int64_t done = 0;
  for (auto _ : state) {
    auto amr = HJ_TIMED(TLAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(Pcm(), 1, 16));
    // A lower bound of one byte for each of the 3,000 frames, not the expected size; it catches a
    // missing or badly cut result.
    if (!amr || amr->size() < 3000) {
      state.SkipWithError("the voice was not encoded");
      break;
    }
    ++done;
    benchmark::DoNotOptimize(amr);
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the voice was not encoded");
  state.SetItemsProcessed(state.iterations() * 3000);
}

void BM_BareOpencoreEncode60s(benchmark::State& state) {
  const auto* samples = reinterpret_cast<const short*>(Pcm().data());
  // An MR795 frame takes 21 bytes, one header byte and 20 of speech bits, so 64 leaves room.
  unsigned char out[64];
  int64_t encoded = 0;
  for (auto _ : state) {
    // The codec carries state from frame to frame, so each pass starts with a new encoder. The 0
    // turns discontinuous transmission off.
    void* enc = Encoder_Interface_init(0);
    for (int f = 0; f < 3000; ++f) {
      // A frame is 160 samples, 20 ms at 8 kHz. The last one, f = 2999, starts at sample 479,840
      // and ends exactly with the tone.
      const int n = HJ_TIMED(Encoder_Interface_Encode(enc, MR795, samples + f * 160, out, 0));
      if (n > 0) ++encoded;
      benchmark::DoNotOptimize(n);
    }
    Encoder_Interface_exit(enc);
  }
  if (encoded != static_cast<int64_t>(state.iterations()) * 3000) state.SkipWithError("a frame was not encoded");
  state.SetItemsProcessed(state.iterations() * 3000);
}

void BM_VoiceDecode60s(benchmark::State& state) {
  const std::string& amr = Amr();
  int64_t done = 0;
  for (auto _ : state) {
    auto wav = HJ_TIMED(TLAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(amr));
    // A plain WAVE header is 44 bytes long, so a result of that size or less holds no samples.
    if (!wav || wav->size() <= 44) {
      state.SkipWithError("the voice was not decoded");
      break;
    }
    ++done;
    benchmark::DoNotOptimize(wav);
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("the voice was not decoded");
  state.SetItemsProcessed(state.iterations() * 3000);
}

void BM_BareOpencoreDecode60s(benchmark::State& state) {
  const std::string& amr = Amr();
  // Silence until a frame is decoded into it: the last frame of the tone
  // leaves samples.
  short pcm[160] = {};
  int frames = 0;
  for (auto _ : state) {
    void* dec = Decoder_Interface_init();
    frames = 0;
    // Skips the 6-byte "#!AMR\n" file header, then steps by the fixed MR795 frame size. The last
    // of 3,000 frames starts at byte 62,985 and ends at 63,006. Another encoder mode would need
    // another step here.
    for (size_t at = 6; at + 21 <= amr.size(); at += 21) {
      // The final 0 marks the frame as good; otherwise the decoder would conceal it as a damaged
      // one.
      HJ_TIMED(Decoder_Interface_Decode(dec, reinterpret_cast<const unsigned char*>(amr.data() + at), pcm, 0));
      benchmark::DoNotOptimize(pcm);
      ++frames;
    }
    Decoder_Interface_exit(dec);
  }
  // The buffer still holds the last decoded frame, so this shows that the decoder wrote sound and
  // did not merely run 3,000 times.
  const bool sounded = std::any_of(std::begin(pcm), std::end(pcm), [](short s) { return s != 0; });
  if (frames != 3000 || !sounded) state.SkipWithError("not every frame was decoded");
  state.SetItemsProcessed(state.iterations() * 3000);
}

// Benchmarks run in the order they are registered, which puts each conversion directly before its
// bare counterpart in the output.
BENCHMARK(BM_MessageRecordsToTLMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJsonParseOfMessageTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConversationRecordsToTLConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJsonParseOfConversationTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEncode60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpencoreEncode60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceDecode60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOpencoreDecode60s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
