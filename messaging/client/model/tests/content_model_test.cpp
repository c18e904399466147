// The content model: the registry, the typed reader, the decoding styles and
// the sender object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/model/message_content.h"
#include "testing/support/test_support.h"

namespace content_model_test {

using nlohmann::json;

// A second class that claims TL:TxtMsg, the name TLTextMessage goes by, so that a case can offer
// the registry a rival for a taken name.
class OtherText : public TLMessageContent {
  TL_CONTENT_CLASS(OtherText, "TL:TxtMsg", 3)
};

// The registry is the process's: each case starts from an empty one, as a
// fresh process does, and leaves none of its names to the next.
class MessageMapper : public ::testing::Test {
 protected:
  void SetUp() override { TLMessageMapper::sharedMapper().setMessageTypeIdentifierMapping({}); }
  void TearDown() override { TLMessageMapper::sharedMapper().setMessageTypeIdentifierMapping({}); }
};

TEST_F(MessageMapper, RegistryAnswersAsATable) {
  auto& mapper = TLMessageMapper::sharedMapper();
  EXPECT_TRUE(TLRegisterContent<TLTextMessage>());
  EXPECT_TRUE(TLRegisterContent<TLTypingStatusMessage>());
  // The first registration of a name wins.
  EXPECT_FALSE(mapper.registerMessageType(TLClassOf<OtherText>(), "TL:TxtMsg"));

  // The lookup from class to name. OtherText was refused its name above, and that refusal must
  // leave it as nameless as a class that was never offered at all.
  struct Case {
    const char* what;
    const TLContentClass* cls;
    std::optional<std::string> name;
  } cases[] = {
      {"registered", TLClassOf<TLTextMessage>(), "TL:TxtMsg"},
      {"status content", TLClassOf<TLTypingStatusMessage>(), "TL:TypSts"},
      {"lost the name", TLClassOf<OtherText>(), std::nullopt},
      {"never registered", TLClassOf<TLImageMessage>(), std::nullopt},
      {"no class", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapper.messageTypeIdentifierForClass(c.cls), c.name) << c.what;

  // The name still builds a TLTextMessage and not an OtherText, so the refused registration
  // replaced nothing. The checked cast has to come first, because the static cast on the last line
  // does not look at the type.
  auto text = mapper.messageContentWithTypeIdentifier("TL:TxtMsg", std::string(R"({"content":"hi"})"));
  ASSERT_TRUE(std::dynamic_pointer_cast<TLTextMessage>(text));
  EXPECT_EQ(std::static_pointer_cast<TLTextMessage>(text)->content, "hi");

  EXPECT_EQ(mapper.messageContentWithTypeIdentifier("TL:Nobody", std::string("{}")), nullptr);
  EXPECT_EQ(mapper.messageClassWithTypeIdenfifier("TL:Nobody"), nullptr);
  EXPECT_EQ(TLMessageMapper::messageContentWithClass(nullptr, std::string("{}")), nullptr);

  // Without any data the mapper still hands back an object of the registered class, with its
  // fields unset.
  auto empty = std::dynamic_pointer_cast<TLTextMessage>(mapper.messageContentWithTypeIdentifier("TL:TxtMsg", {}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->content);
  EXPECT_FALSE(empty->extra);
  EXPECT_FALSE(empty->senderUserInfo);

  // Two entries, since the refused registration added none. The expected order fits both the order
  // of registration and the order of the names, as x sorts before y.
  auto mapping = mapper.messageTypeIdentifierMapping();
  ASSERT_EQ(mapping.size(), 2u);
  EXPECT_EQ(mapping[0].first, "TL:TxtMsg");
  EXPECT_EQ(mapping[1].first, "TL:TypSts");
}

TEST_F(MessageMapper, InitIsRefusedAndClassValuesHold) {
  // FAIL records the failure and leaves the test, so an init that simply returned cannot pass. The
  // checks below look for parts of the text, which leaves other words around them free to change.
  try {
    TLMessageMapper::init();
    FAIL() << "init must throw";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("Illegal designated initialization method"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("[TLMessageMapper init] is forbiden to use, use singleton!"),
              std::string::npos);
  }
  // The fixture has just emptied the registry, so these values must come from the classes
  // themselves and not from a registration.
  EXPECT_EQ(TLMessageContent::getObjectName(), "TL:UdfMsg");
  EXPECT_EQ(TLMessageContent::persistentFlag(), 3u);
  EXPECT_EQ(TLStatusMessage::persistentFlag(), 16u);
  EXPECT_EQ(TLUnknownMessage::getObjectName(), "TL:UnknownMsg");
  // The base class keeps the bytes as they came, even 0xff, which can never occur in UTF-8, and it
  // has nothing to encode.
  TLMessageContent base;
  EXPECT_EQ(base.encode(), std::nullopt);
  base.decodeWithData(std::string("not json \xff"));
  EXPECT_EQ(base.rawJSONData, std::string("not json \xff"));
}

TEST_F(MessageMapper, LateRegistrationsWhileOtherThreadsLookUp) {
  TLRegisterContent<TLTextMessage>();
  // Both atomics are shared with the readers by reference, so the threads must be joined before
  // this scope ends.
  std::atomic<bool> stop{false};
  std::atomic<int> decoded{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        auto c = TLMessageMapper::sharedMapper().messageContentWithTypeIdentifier("TL:TxtMsg", std::string("{}"));
        // Only lookups that found the text type count, so a growing number shows that readers get
        // answers and do not merely run.
        if (c) ++decoded;
        TLMessageMapper::sharedMapper().messageTypeIdentifierForClass(TLClassOf<TLLocationMessage>());
      }
    });
  }
  // On two busy cores the readers may not have run yet: registrations start
  // once they look up, and they must still find the text type afterwards.
  const bool started = testsupport::Eventually([&] { return decoded.load() > 0; }, 20000);
  // The class takes 2000 further names, TL:Late0 to TL:Late1999, each added while the readers keep
  // searching the same table.
  for (int i = 0; i < 2000; ++i) {
    TLMessageMapper::sharedMapper().registerMessageType(TLClassOf<TLLocationMessage>(), "TL:Late" + std::to_string(i));
  }
  // Read once the last name is in, so that the wait below needs at least one further success with
  // the table at its full size.
  const int atEnd = decoded.load();
  const bool after = testsupport::Eventually([&] { return decoded.load() > atEnd; }, 20000);
  // The results of both waits are checked only after the join. Leaving the test earlier would
  // destroy running threads, and that ends the process through std::terminate.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(after);
  // One text name and 2000 late ones make 2001. A class with many names answers with the first it
  // was given.
  EXPECT_EQ(TLMessageMapper::sharedMapper().messageTypeIdentifierMapping().size(), 2001u);
  EXPECT_EQ(TLMessageMapper::sharedMapper().messageTypeIdentifierForClass(TLClassOf<TLLocationMessage>()), "TL:Late0");
}

TEST(Dictionary, TypedReads) {
  // Only a JSON object can become a dictionary; an array, a text, a null and a number are all
  // refused.
  for (const json& notObject : {json::array({1}), json("text"), json(nullptr), json(5)}) {
    EXPECT_FALSE(TLDictionary::initWithDictionary(notObject)) << notObject.dump();
  }
  // The cast makes this a null pointer to a json; a bare nullptr could also be turned into a JSON
  // null value.
  EXPECT_FALSE(TLDictionary::initWithDictionary(static_cast<const json*>(nullptr)));

  // The JSON library reads a braced list of pairs that begin with a text as an object, so nested
  // is an object while list, holding 1 and 2, is an array.
  json source = {{"text", "t"}, {"nested", {{"a", 1}}}, {"number", 5}, {"numeric", "5"},
                 {"truth", true},   {"list", {1, 2}},     {"null", nullptr}};
  auto d = TLDictionary::initWithDictionary(source);
  ASSERT_TRUE(d);
  // Neither reader converts between texts and numbers: 5 is no text and "5" is no number. An
  // object does read as its compact JSON text, and true passes as a number.
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<json> number;
  } cases[] = {
      {"text", "t", std::nullopt},           {"nested", R"({"a":1})", std::nullopt}, {"number", std::nullopt, json(5)},
      {"numeric", "5", std::nullopt},        {"truth", std::nullopt, json(true)},    {"list", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},  {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d->stringObjectForKey(c.key), c.text) << c.key;
    EXPECT_EQ(d->numberObjectForKey(c.key), c.number) << c.key;
  }
  // The untyped read still reaches the array that both typed readers turned down.
  ASSERT_NE(d->objectForKey("list"), nullptr);
  EXPECT_EQ(*d->objectForKey("list"), json({1, 2}));
  EXPECT_EQ(d->objectForKey("missing"), nullptr);
}

TEST(DecodingStyles, DirectReads) {
  json o = {{"i1", "12abc"}, {"i2", 7.9},    {"i3", "  -4"},  {"i4", "abc"}, {"i5", true},
            {"t1", "  yes"}, {"t2", "t"},    {"t3", "0"},     {"t4", 2},     {"t5", "no"},
            {"t6", false},   {"t7", "  9x"}, {"t8", json::array()}, {"s1", "x"}, {"s2", 5}};
  // Texts are read up to the first character that does not fit: "12abc" gives 12, blanks before
  // "-4" are skipped, and "abc" gives 0. A fraction is cut, so 7.9 gives 7, and a missing key
  // counts as 0.
  struct IntCase {
    const char* key;
    int64_t value;
  } ints[] = {{"i1", 12}, {"i2", 7}, {"i3", -4}, {"i4", 0}, {"i5", 1}, {"missing", 0}};
  for (const auto& c : ints) EXPECT_EQ(tldirect::Integer(o, c.key), c.value) << c.key;
  // A text is judged by its start after any blanks: "yes", "t" and "9x" hold, "0" and "no" do not.
  // The number 2 holds, an array does not.
  struct TruthCase {
    const char* key;
    bool value;
  } truths[] = {{"t1", true},  {"t2", true}, {"t3", false}, {"t4", true},      {"t5", false},
                {"t6", false}, {"t7", true}, {"t8", false}, {"missing", false}};
  for (const auto& c : truths) EXPECT_EQ(tldirect::Truth(o, c.key), c.value) << c.key;
  EXPECT_EQ(tldirect::Text(o, "s1"), "x");
  EXPECT_EQ(tldirect::Text(o, "s2"), std::nullopt);
  // A number too large for 64 bits stops at the largest value and does not wrap round.
  EXPECT_EQ(tldirect::LeadingInteger("99999999999999999999999"), INT64_MAX);
  // Parse answers for objects alone. An empty object is still a result and differs from having
  // none.
  EXPECT_FALSE(tldirect::Parse(std::string("[1]")));
  EXPECT_FALSE(tldirect::Parse(std::nullopt));
  EXPECT_TRUE(tldirect::Parse(std::string("{}")));
}

TEST(DecodingStyles, TypedKeepingRawKeepsUnreadableBytes) {
  // What decides is whether the payload is an object, not whether it is JSON: an array and a
  // quoted text are valid JSON and are still kept raw.
  struct Case {
    std::string bytes;
    bool kept;
  } cases[] = {{"[1,2]", true}, {"not json", true}, {"\"text\"", true}, {R"({"name":"n"})", false}};
  for (const auto& c : cases) {
    TLCommandMessage m;
    m.decodeWithData(c.bytes);
    EXPECT_EQ(m.rawJSONData.has_value(), c.kept) << c.bytes;
    if (c.kept) { EXPECT_EQ(*m.rawJSONData, c.bytes); }
    // The plain typed style keeps nothing.
    TLTextMessage t;
    t.decodeWithData(c.bytes);
    EXPECT_FALSE(t.rawJSONData) << c.bytes;
  }
  // Nesting deeper than the bound counts as no JSON.
  std::string deep = R"({"name":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  // The text is well formed and an object at its top, so only its depth can cause it to be kept
  // raw. The unset name shows that nothing was read from it.
  TLCommandMessage m;
  m.decodeWithData(deep);
  EXPECT_EQ(m.rawJSONData, deep);
  EXPECT_FALSE(m.name);
}

TEST(SenderObject, ReadAndWritten) {
  // A portrait wins over an icon, and an icon alone fills portraitUri. Any object makes a sender,
  // even one whose id is the number 7, which leaves userId unset; a text or an array makes none.
  struct Case {
    const char* user;
    bool set;
    std::optional<std::string> id, name, portrait;
  } cases[] = {
      {R"({"id":"u1","icon":"http://i"})", true, "u1", std::nullopt, "http://i"},
      {R"({"id":"u1","icon":"http://i","portrait":"http://p"})", true, "u1", std::nullopt, "http://p"},
      {R"({"id":"u1","name":"N","portrait":"http://p"})", true, "u1", "N", "http://p"},
      {R"("u1")", false, {}, {}, {}},
      {R"([1])", false, {}, {}, {}},
      {R"({"id":7,"name":{"x":1}})", true, std::nullopt, R"({"x":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    TLTextMessage m;
    // The user value is pasted in as bare JSON, which is why the "u1" case carries its own quotes.
    m.decodeWithData(std::string(R"({"content":"x","user":)") + c.user + "}");
    ASSERT_EQ(m.senderUserInfo != nullptr, c.set) << c.user;
    if (!c.set) continue;
    EXPECT_EQ(m.senderUserInfo->userId, c.id) << c.user;
    // storedName is compared because name() would fill a missing name with one made from the id.
    EXPECT_EQ(m.senderUserInfo->storedName(), c.name) << c.user;
    EXPECT_EQ(m.senderUserInfo->portraitUri, c.portrait) << c.user;
  }
  // On writing, the portrait goes out under icon and the absent name gets no key. Both sides are
  // parsed first, so the order of the keys does not matter.
  auto m = TLTextMessage::messageWithContent("x");
  m->senderUserInfo = TLUserInfo::initWithUserId("u9", std::nullopt, "http://p");
  EXPECT_EQ(json::parse(*m->encode()), json::parse(R"({"content":"x","user":{"icon":"http://p","id":"u9"}})"));
}

}  // namespace content_model_test
