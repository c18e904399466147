// Every content of the basic, notification, receipt and typing families,
// both ways: encoding (compared parsed) and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/message.h"
#include "messaging/client/voice/amr_data_converter.h"
#include "messaging/client/voice/tests/tone.h"
#include "messaging/client/utilities/tests/local_configuration_scope.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/paths.h"
#include "platform/plist/plist.h"
#include "platform/settings/sandbox.h"

namespace contents_test {

using nlohmann::json;

// EXPECT_TRUE does not stop the test, so a missing text is turned into JSON null, which makes the
// caller's comparison fail without dereferencing none. Comparing parsed values keeps the tests
// independent of key order.
json Parsed(const std::optional<std::string>& text) {
  EXPECT_TRUE(text);
  return text ? json::parse(*text) : json();
}

// Starts from a default-constructed object, so a member that holds its default after a failed
// decode was simply not touched.
template <class T>
std::shared_ptr<T> Decoded(const std::string& bytes) {
  auto m = std::make_shared<T>();
  m->decodeWithData(bytes);
  return m;
}

std::shared_ptr<TLUserInfo> Sender() { return TLUserInfo::initWithUserId("u1", "Ann", "http://p/a.png"); }
// The JSON twin of Sender(): the portrait address appears under "icon". Change both together, as
// the tests compare one with the other.
const json kSenderJson = {{"id", "u1"}, {"name", "Ann"}, {"icon", "http://p/a.png"}};

// A picture drawn with the platform's graphics: a gradient of w x h points.
TLImagePtr Picture(int w, int h, double scale = 1.0) {
  TLImage src;
  src.width = static_cast<int>(w * scale);
  src.height = static_cast<int>(h * scale);
  src.scale = 1;
  // Four bytes per pixel, in the order red, green, blue, alpha. The cast makes the product a
  // size_t instead of an int.
  src.rgba.resize(static_cast<size_t>(src.width) * src.height * 4);
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      uint8_t* p = &src.rgba[(static_cast<size_t>(y) * src.width + x) * 4];
      // Red grows from left to right and green from top to bottom. In a picture 100 wide, x = 50
      // gives 50 * 255 / 100 = 127.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, src.width));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, src.height));
      p[2] = 128;
      p[3] = 255;
    }
  }
  plat::graphics::Canvas canvas(src.width, src.height, 1.0);
  canvas.DrawImage(src, 0, 0, src.width, src.height);
  auto out = std::make_shared<TLImage>(canvas.ToImage());
  // Set after drawing: source and canvas both work at scale 1, so the pixels are copied one to one
  // and only the label changes.
  out->scale = scale;
  return out;
}

// Null means that the text was no base64 or the bytes no image. A missing key ends differently:
// get throws on JSON null and the test fails there.
TLImagePtr ImageOfBase64(const json& text) {
  auto bytes = plat::foundation::Base64Decode(text.get<std::string>());
  return bytes ? TLUtilities::imageWithData(*bytes) : nullptr;
}

TEST(TextContent, BothWays) {
  EXPECT_EQ(*TLTextMessage::messageWithContent("你好")->encode(), R"({"content":"你好"})");
  auto m = TLTextMessage::messageWithContent("hi");
  m->extra = "e";
  m->senderUserInfo = Sender();
  EXPECT_EQ(Parsed(m->encode()), json({{"content", "hi"}, {"extra", "e"}, {"user", kSenderJson}}));
  EXPECT_EQ(TLTextMessage().encode(), std::nullopt);  // the text is required

  // A nested object becomes its JSON text, a number counts as missing, and an array at the top
  // leaves both members none.
  struct Case {
    const char* json;
    std::optional<std::string> content, extra;
  } cases[] = {
      {R"({"content":"你好","extra":"e"})", "你好", "e"},
      {R"({"content":{"a":1}})", R"({"a":1})", std::nullopt},
      {R"({"content":5})", std::nullopt, std::nullopt},
      {R"(["content"])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = Decoded<TLTextMessage>(c.json);
    EXPECT_EQ(d->content, c.content) << c.json;
    EXPECT_EQ(d->extra, c.extra) << c.json;
  }
}

TEST(RichContent, BothWays) {
  // The factory turns none into empty texts, so five keys appear. The default-constructed message
  // at the end of this test has none and writes an empty object.
  auto none = TLRichContentMessage::messageWithTitle(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(Parsed(none->encode()), json({{"title", ""}, {"content", ""}, {"imageUri", ""}, {"url", ""}, {"extra", ""}}));
  auto d = Decoded<TLRichContentMessage>(R"({"title":"T","content":"D","imageUri":"http://i","url":"http://u","user":{"id":"x"}})");
  EXPECT_EQ(d->title, "T");
  // The member is called digest but its JSON key is "content".
  EXPECT_EQ(d->digest, "D");
  EXPECT_EQ(d->imageURL, "http://i");
  EXPECT_EQ(d->url, "http://u");
  EXPECT_FALSE(d->extra);
  ASSERT_TRUE(d->senderUserInfo);
  EXPECT_EQ(Parsed(TLRichContentMessage().encode()), json::object());
}

TEST(CommandAndRecall, BothWays) {
  auto cmd = TLCommandMessage::messageWithName("n", std::nullopt);
  EXPECT_EQ(Parsed(cmd->encode()), json({{"name", "n"}}));
  auto d = Decoded<TLCommandMessage>(R"({"name":"n","data":"x"})");
  EXPECT_EQ(d->data, "x");
  // rawJSONData is filled only when the bytes could not be read as an object, so here it has to be
  // none.
  EXPECT_FALSE(d->rawJSONData);

  struct Case {
    int64_t value;
    // Time 0 counts as unset and leaves the object empty.
    json encoded;
  } enc[] = {{0, json::object()}, {1700000000123LL, {{"serverSentTime", 1700000000123LL}}}};
  for (const auto& c : enc) EXPECT_EQ(Parsed(TLRecallMessage::messageWithName(c.value)->encode()), c.encoded);
  auto withSender = TLRecallMessage::messageWithName(0);
  withSender->senderUserInfo = Sender();
  // The recall content does not write its sender, even when one is set.
  EXPECT_EQ(Parsed(withSender->encode()), json::object());
  // A numeric text is accepted as a time. In the last row the array is no object, so the value
  // stays 0 and the raw bytes are kept.
  struct DecodeCase {
    const char* json;
    int64_t value;
    bool raw;
  } dec[] = {{R"({"serverSentTime":5})", 5, false},
             {R"({"serverSentTime":"1700000000123"})", 1700000000123LL, false},
             {R"({})", 0, false},
             {R"([5])", 0, true}};
  for (const auto& c : dec) {
    auto r = Decoded<TLRecallMessage>(c.json);
    EXPECT_EQ(r->serverSentTime, c.value) << c.json;
    EXPECT_EQ(r->rawJSONData.has_value(), c.raw) << c.json;
  }
}

TEST(NotificationContents, Discussion) {
  // The factory makes "operator" an empty text, while the object below, built without it, has no
  // such key at all.
  EXPECT_EQ(Parsed(TLDiscussionNotificationMessage::notificationWithType(3, std::nullopt, "New")->encode()),
            json({{"type", 3}, {"operator", ""}, {"extension", "New"}}));
  TLDiscussionNotificationMessage unset;
  unset.type = 1;
  unset.extension = "a,b";
  EXPECT_EQ(Parsed(unset.encode()), json({{"type", 1}, {"extension", "a,b"}}));
  struct Case {
    const char* json;
    int64_t type;
    std::optional<std::string> op;
  } cases[] = {{R"({"operator":"o"})", 0, "o"}, {R"({"type":4,"operator":"o"})", 4, "o"}, {R"({"type":"4"})", 0, std::nullopt}};
  // Covers a missing type, a numeric one and a text. The text "4" is not converted and gives 0.
  for (const auto& c : cases) {
    auto d = Decoded<TLDiscussionNotificationMessage>(c.json);
    EXPECT_EQ(d->type, c.type) << c.json;
    EXPECT_EQ(d->operatorId, c.op) << c.json;
  }
}

TEST(NotificationContents, TextNoticesBothWays) {
  auto group = TLGroupNotificationMessage::notificationWithOperation("Add", "op", "d", "m", std::nullopt);
  group->senderUserInfo = Sender();
  EXPECT_EQ(Parsed(group->encode()),
            json({{"operation", "Add"}, {"operatorUserId", "op"}, {"data", "d"}, {"message", "m"}, {"user", kSenderJson}}));
  // Feeds the encoder's own output to the decoder, so a key renamed on one side only would show up
  // here.
  auto g = Decoded<TLGroupNotificationMessage>(*group->encode());
  EXPECT_EQ(g->operatorUserId, "op");
  EXPECT_EQ(g->message, "m");
  EXPECT_FALSE(g->extra);
  ASSERT_TRUE(g->senderUserInfo);
  // The address was written under "icon" and has to come back in portraitUri.
  EXPECT_EQ(g->senderUserInfo->portraitUri, "http://p/a.png");

  auto contact = TLContactNotificationMessage::notificationWithOperation("Request", "s", "t", "hello", "x");
  EXPECT_EQ(Parsed(contact->encode()),
            json({{"operation", "Request"}, {"sourceUserId", "s"}, {"targetUserId", "t"}, {"message", "hello"}, {"extra", "x"}}));
  EXPECT_EQ(Decoded<TLContactNotificationMessage>(*contact->encode())->targetUserId, "t");

  auto profile = TLProfileNotificationMessage::notificationWithOperation("Update", "d", std::nullopt);
  profile->senderUserInfo = Sender();
  // The sender set one line earlier must not appear, yet the next check shows that a received
  // "user" is still read.
  EXPECT_EQ(Parsed(profile->encode()), json({{"operation", "Update"}, {"data", "d"}}));
  EXPECT_TRUE(Decoded<TLProfileNotificationMessage>(R"({"operation":"o","user":{"id":"u"}})")->senderUserInfo);

  auto cmd = TLCommandNotificationMessage::notificationWithName("n", "d");
  EXPECT_EQ(Parsed(cmd->encode()), json({{"name", "n"}, {"data", "d"}}));
  // The object is kept as text, so a reader has to parse data once more to get at "k".
  EXPECT_EQ(Decoded<TLCommandNotificationMessage>(R"({"name":"n","data":{"k":[1]}})")->data, R"({"k":[1]})");

  auto info = TLInformationNotificationMessage::notificationWithMessage("警告", std::nullopt);
  EXPECT_EQ(*info->encode(), R"({"message":"警告"})");
  auto bad = Decoded<TLInformationNotificationMessage>("not json");
  EXPECT_FALSE(bad->message);
  // The input is kept unchanged, which lets a caller still see bytes that were no JSON.
  EXPECT_EQ(bad->rawJSONData, std::string("not json"));
}

TEST(NotificationContents, ReadReceiptAndTyping) {
  // The zero time is dropped but the type 1 from the factory stays.
  EXPECT_EQ(*TLReadReceiptMessage::notificationWithLastMessageSendTime(0)->encode(), R"({"type":1})");
  auto r = TLReadReceiptMessage::notificationWithLastMessageSendTime(1700000000123LL);
  r->messageUId = "U";
  EXPECT_EQ(Parsed(r->encode()), json({{"lastMessageSendTime", 1700000000123LL}, {"type", 1}, {"messageUId", "U"}}));
  struct Case {
    const char* json;
    int64_t time;
    uint32_t type;
    std::optional<std::string> uid;
  } cases[] = {
      {R"({"lastMessageSendTime":"1700000000123","type":"1","messageUId":"U"})", 1700000000123LL, 1, "U"},
      {R"({"lastMessageSendTime":1700000000123,"type":1,"messageUId":5})", 1700000000123LL, 1, std::nullopt},
      {R"({"messageUId":{"a":1}})", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = Decoded<TLReadReceiptMessage>(c.json);
    EXPECT_EQ(d->lastMessageSendTime, c.time) << c.json;
    EXPECT_EQ(d->type, c.type) << c.json;
    EXPECT_EQ(d->messageUId, c.uid) << c.json;
  }

  TLTypingStatusMessage typing;
  typing.typingContentType = "TL:TxtMsg";
  EXPECT_EQ(Parsed(typing.encode()), json({{"typingContentType", "TL:TxtMsg"}}));
  // Valid JSON but no object, so it is treated like unreadable bytes: kept raw, with no member
  // set.
  auto list = Decoded<TLTypingStatusMessage>(R"(["TL:TxtMsg"])");
  EXPECT_EQ(list->rawJSONData, std::string(R"(["TL:TxtMsg"])"));
  EXPECT_FALSE(list->typingContentType);
  auto odd = Decoded<TLTypingStatusMessage>(R"({"typingContentType":7,"data":"d"})");
  EXPECT_FALSE(odd->typingContentType);
  // The wrong kind of one key must not discard the other.
  EXPECT_EQ(odd->data, "d");
  EXPECT_EQ(TLTypingStatusMessage::persistentFlag(), MessagePersistent_STATUS);
}

TEST(LocationContent, BothWays) {
  // The braces give latitude first, then longitude. With no name passed, the factory builds one.
  auto m = TLLocationMessage::messageWithLocationImage(nullptr, {31.2304, 121.4737}, std::nullopt);
  // The built name puts longitude first, with six decimals: 121.4737 becomes 121.473700.
  EXPECT_EQ(m->locationName, "121.473700 31.230400");
  EXPECT_EQ(m->description(), "location info (121.473700, 31.230400)");
  EXPECT_EQ(Parsed(m->encode()), json({{"longitude", 121.4737}, {"latitude", 31.2304}, {"poi", "121.473700 31.230400"}}));
  m->locationName.reset();
  // A name reset to none removes "poi"; encode does not build the default name again.
  EXPECT_EQ(Parsed(m->encode()), json({{"longitude", 121.4737}, {"latitude", 31.2304}}));

  auto d = Decoded<TLLocationMessage>(R"({"latitude":1.5,"longitude":2.5,"poi":"P"})");
  EXPECT_DOUBLE_EQ(d->location.latitude, 1.5);
  EXPECT_DOUBLE_EQ(d->location.longitude, 2.5);
  EXPECT_EQ(d->locationName, "P");
  // One coordinate that is no number makes both 0, even though the longitude 2.5 was valid. The
  // real-time status content treats them one by one instead.
  auto text = Decoded<TLLocationMessage>(R"({"latitude":"1.5","longitude":2.5})");
  EXPECT_EQ(text->location.latitude, 0);
  EXPECT_EQ(text->location.longitude, 0);
  // Text that is not base64 gives no thumbnail, and decoding does not fail because of it.
  EXPECT_FALSE(Decoded<TLLocationMessage>(R"({"content":"!!!"})")->thumbnailImage);
}

TEST(ImageContent, ThumbnailsAtTheConfiguredSize) {
  // The longer side becomes 240 and the ratio is kept: 480 x 960 is scaled by 240 / 960 = 0.25 to
  // 120 x 240, and 100 x 50 is enlarged by 2.4 to 240 x 120.
  struct Case {
    int w, h, tw, th;
  } cases[] = {{480, 960, 120, 240}, {100, 50, 240, 120}, {240, 240, 240, 240}};
  for (const auto& c : cases) {
    auto m = TLImageMessage::messageWithImage(Picture(c.w, c.h));
    ASSERT_TRUE(m->thumbnailImage());
    EXPECT_EQ(m->thumbnailImage()->width, c.tw);
    EXPECT_EQ(m->thumbnailImage()->height, c.th);
    // The thumbnail is a separate image; the original keeps its full size.
    EXPECT_EQ(m->originalImage->width, c.w);
    json e = Parsed(m->encode());
    auto jpeg = ImageOfBase64(e["content"]);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, c.tw);
    EXPECT_EQ(jpeg->height, c.th);
    auto bytes = plat::foundation::Base64Decode(e["content"].get<std::string>());
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0xFF);  // JPEG start of image
    EXPECT_EQ(static_cast<unsigned char>((*bytes)[1]), 0xD8);
  }
  auto loc = TLLocationMessage::messageWithLocationImage(Picture(800, 600), {1, 2}, "P");
  ASSERT_TRUE(loc->thumbnailImage);
  // Location pictures use a larger box: 800 x 600 times 360 / 800 = 0.45 gives 360 x 270.
  EXPECT_EQ(loc->thumbnailImage->width, 360);
  EXPECT_EQ(loc->thumbnailImage->height, 270);
  auto locThumb = ImageOfBase64(Parsed(loc->encode())["content"]);
  ASSERT_TRUE(locThumb);
  EXPECT_EQ(locThumb->width, 360);
}

TEST(ImageContent, ConfiguredThumbnailSize) {
  json config = {{"Image", {{"ThumbnailWidth", 100}, {"ThumbnailHeight", 100}}}};
  // A named object, so it lives until the end of the test. As a temporary it would already be gone
  // before the thumbnail is made.
  testsupport::LocalConfigurationScope scope(config);
  auto m = TLImageMessage::messageWithImage(Picture(480, 960));
  // The box is now 100: 480 x 960 is scaled by 100 / 960, giving 50 x 100.
  EXPECT_EQ(m->thumbnailImage()->width, 50);
  EXPECT_EQ(m->thumbnailImage()->height, 100);
}

TEST(ImageContent, KeysAndFull) {
  // With no picture behind the path, encode leaves out "content" and sends just the address.
  auto none = TLImageMessage::messageWithImageURI(plat::foundation::DocumentsDir() + "/not-an-image.txt");
  EXPECT_EQ(Parsed(none->encode()), json({{"imageUri", plat::foundation::DocumentsDir() + "/not-an-image.txt"}}));
  EXPECT_EQ(Parsed(TLImageMessage::messageWithImageURI(std::nullopt)->encode()), json({{"imageUri", ""}}));

  TLImageMessage remote;
  remote.setImageUrl("http://cdn/x.jpg");
  EXPECT_EQ(remote.imageUrl(), "http://cdn/x.jpg");
  EXPECT_EQ(Parsed(remote.encode()), json({{"imageUri", "http://cdn/x.jpg"}}));
  // "full" appears only once it is true; the line before shows that false leaves the key out.
  remote.full = true;
  EXPECT_EQ(Parsed(remote.encode()), json({{"imageUri", "http://cdn/x.jpg"}, {"full", true}}));

  struct Case {
    const char* json;
    bool full;
  } cases[] = {{R"({"full":true})", true}, {R"({"full":1})", true}, {R"({})", false}, {R"({"full":"true"})", false}};
  // The number 1 counts as true, the text "true" does not.
  for (const auto& c : cases) EXPECT_EQ(Decoded<TLImageMessage>(c.json)->isFull(), c.full) << c.json;

  // A path is local when it starts with "/" or "~". The empty text, none and a web address are
  // not.
  struct PathCase {
    std::optional<std::string> text;
    bool local;
  } paths[] = {{"/a", true}, {"~/a", true}, {"", false}, {std::nullopt, false}, {"http://a", false}};
  for (const auto& p : paths) EXPECT_EQ(TLImageMessage::isLocalPath(p.text), p.local) << p.text.value_or("(none)");
}

TEST(ImageContent, LocalPathsOfOwnAndReceivedMessages) {
  const std::string root = plat::sandbox::Root();
  struct Case {
    std::string stored;
    // A stored path from an earlier home is moved: the part from Documents or Library/Caches on is
    // put under the current root. A path with neither folder, or one with "..", gives none.
    std::optional<std::string> own;
  } cases[] = {
      {"/var/old-home/Documents/img/a.jpg", root + "/Documents/img/a.jpg"},
      {"/old/Library/Caches/Teluma/b.jpg", root + "/Library/Caches/Teluma/b.jpg"},
      {root + "/Documents/c.jpg", root + "/Documents/c.jpg"},
      {"~/Documents/a.jpg", root + "/Documents/a.jpg"},
      {"/etc/passwd", std::nullopt},
      {"/x/Documents/../../../etc/passwd", std::nullopt},
      {"/etc" + root + "/Documents/../../x", std::nullopt},
  };
  for (const auto& c : cases) {
    TLImageMessage own;
    own.setImageUrl(c.stored);
    EXPECT_EQ(own.imageUrl(), c.own) << c.stored;
    // Read a second time because the first read may store the moved path, and moving it again must
    // not change it.
    EXPECT_EQ(own.imageUrl(), c.own) << "stays: " << c.stored;  // a rebased path is kept

    TLMessageContentPtr received = TLMessageMapper::messageContentWithClass(
        TLClassOf<TLImageMessage>(), json({{"imageUri", c.stored}}).dump());
    // The same paths, now on a content marked as received: none of them may be returned or
    // encoded, whatever folder they name.
    received->setReceived(true);
    auto image = std::static_pointer_cast<TLImageMessage>(received);
    EXPECT_EQ(image->imageUrl(), std::nullopt) << c.stored;
    EXPECT_EQ(Parsed(image->encode()).count("imageUri"), 0u) << c.stored;
  }

  // The conversions mark received contents.
  TLRegisterContent<TLImageMessage>();
  Teluma::MessageRecord r;
  r.object_name = "TL:ImgMsg";
  r.content = R"({"imageUri":"~/Documents/a.jpg"})";
  // true marks the record as received, so its local path is hidden. With false the same text
  // resolves to a file under the root.
  r.direction = true;
  EXPECT_EQ(std::static_pointer_cast<TLImageMessage>(TLMessage::FromRecord(r)->content)->imageUrl(), std::nullopt);
  r.direction = false;
  EXPECT_EQ(std::static_pointer_cast<TLImageMessage>(TLMessage::FromRecord(r)->content)->imageUrl(),
            root + "/Documents/a.jpg");
  // Web addresses are not affected by the received mark.
  r.content = R"({"imageUri":"http://cdn/a.jpg"})";
  r.direction = true;
  EXPECT_EQ(std::static_pointer_cast<TLImageMessage>(TLMessage::FromRecord(r)->content)->imageUrl(), "http://cdn/a.jpg");
}

TEST(ImageContent, LazyThumbnailFillsOnceAcrossThreads) {
  auto sent = TLImageMessage::messageWithImage(Picture(100, 50));
  json e = Parsed(sent->encode());
  auto received = Decoded<TLImageMessage>(e.dump());
  EXPECT_EQ(received->thumbnailBase64String, e["content"].get<std::string>());
  // Sized before the threads start, so each one writes its own slot and no lock is needed.
  std::vector<TLImagePtr> seen(4);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&, i] { seen[i] = received->thumbnailImage(); });
  // The slots may be read only after all threads have ended.
  for (auto& t : readers) t.join();
  ASSERT_TRUE(seen[0]);
  // Compares pointers, not pixels: every thread must get the same image object, which a second
  // decoding would break.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);  // one image, made once
  EXPECT_EQ(seen[0]->width, 240);
  // Reading the thumbnail does not use up the base64 text; the voice content, in contrast, drops
  // its text after converting.
  EXPECT_EQ(received->thumbnailBase64String, e["content"].get<std::string>());
  EXPECT_FALSE(Decoded<TLImageMessage>(R"({"content":"bm90IGFuIGltYWdl"})")->thumbnailImage());
}

TEST(VoiceContent, ReceivedAudioIsConvertedOnFirstRead) {
  // The length of the tone and the duration are passed separately; the message sends the duration
  // it was given.
  auto sent = TLVoiceMessage::messageWithAudio(tonedata::Tone(1.0), 1);
  sent->senderUserInfo = Sender();
  json e = Parsed(sent->encode());
  EXPECT_EQ(e["duration"], 1);
  EXPECT_EQ(e["user"], kSenderJson);
  auto amr = plat::foundation::Base64Decode(e["content"].get<std::string>());
  ASSERT_TRUE(amr);
  // An exact size, so another encoder setting for this one-second tone fails here.
  EXPECT_EQ(amr->size(), 1056u);

  auto received = Decoded<TLVoiceMessage>(e.dump());
  EXPECT_EQ(received->duration, 1);
  // Must be checked before the first wavAudioData call, because that call converts the audio and
  // drops this text.
  EXPECT_EQ(received->amrBase64Content(), e["content"].get<std::string>());
  std::vector<TLBytes> seen(3);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) readers.emplace_back([&, i] { seen[i] = received->wavAudioData(); });
  for (auto& t : readers) t.join();
  // ASSERT stops the test on none, since the next line dereferences the value.
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0]->size(), 15728u);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_FALSE(received->amrBase64Content());
  // With the AMR text gone, this read can only come from the converted audio that was stored.
  EXPECT_EQ(received->wavAudioData(), seen[0]);

  // Without audio there is no "content" key, but the duration is still sent.
  EXPECT_EQ(Parsed(TLVoiceMessage::messageWithAudio(std::nullopt, 3)->encode()), json({{"duration", 3}}));
  // The content is base64 but no AMR audio, so there is nothing to play. The duration as a text is
  // not converted and gives 0.
  auto bad = Decoded<TLVoiceMessage>(R"({"content":"AAAA","duration":"2"})");
  EXPECT_EQ(bad->duration, 0);
  EXPECT_FALSE(bad->wavAudioData());
}

TEST(ContentArchives, SixClassesKeepTheirKeys) {
  // Registration has to come first, or the unarchiver could not rebuild the objects from their
  // class names.
  TLRegisterContentArchiving();
  // Takes the object through bytes and back, so a key that differs between writer and reader shows
  // up as a lost value.
  auto round = [](const plat::archive::Codable& c) {
    auto data = plat::archive::KeyedArchiver::ArchivedData(c);
    EXPECT_TRUE(data);
    return plat::archive::KeyedUnarchiver::UnarchiveObject(*data);
  };
  auto text = TLTextMessage::messageWithContent("t");
  text->extra = "x";
  // The dynamic cast gives null when another class came back, so the assert below also checks the
  // class name in the archive.
  auto t = std::dynamic_pointer_cast<TLTextMessage>(round(*text));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->content, "t");
  EXPECT_EQ(t->extra, "x");

  auto image = TLImageMessage::messageWithImage(Picture(100, 50));
  image->setImageUrl("http://i");
  auto i = std::dynamic_pointer_cast<TLImageMessage>(round(*image));
  ASSERT_TRUE(i && i->thumbnailImage() && i->originalImage);
  // Equal to the last byte, which a lossy JPEG step in between would not guarantee.
  EXPECT_EQ(i->thumbnailImage()->rgba, image->thumbnailImage()->rgba);
  EXPECT_EQ(i->imageUrl(), "http://i");

  auto voice = TLVoiceMessage::messageWithAudio(std::string("RIFF...."), 4);
  auto v = std::dynamic_pointer_cast<TLVoiceMessage>(round(*voice));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->duration, 4);
  EXPECT_EQ(v->wavAudioData(), std::string("RIFF...."));

  // 1.25 has an exact binary form, so comparing with EXPECT_EQ is sound.
  auto loc = TLLocationMessage::messageWithLocationImage(nullptr, {1.25, 2.5}, "P");
  auto l = std::dynamic_pointer_cast<TLLocationMessage>(round(*loc));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->location.latitude, 1.25);
  EXPECT_EQ(l->locationName, "P");

  auto contact = TLContactNotificationMessage::notificationWithOperation("o", "s", "t", "m", "e");
  auto c = std::dynamic_pointer_cast<TLContactNotificationMessage>(round(*contact));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->targetUserId, "t");

  // The texts and the number go through different coder calls, so both kinds are checked.
  auto diz = TLDiscussionNotificationMessage::notificationWithType(5, "op", "1");
  auto d = std::dynamic_pointer_cast<TLDiscussionNotificationMessage>(round(*diz));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, 5);
  EXPECT_EQ(d->operatorId, "op");
}

}  // namespace contents_test
