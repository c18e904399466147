// The customer-service, public-service and real-time-location contents.
#include <gtest/gtest.h>

#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/services/public_service_profile.h"

namespace service_contents_test {

using nlohmann::json;

// Default-constructs a T and decodes the bytes into it. No decoding result is passed on, so a test
// sees rejected input only through fields that kept their defaults.
template <class T>
std::shared_ptr<T> Decoded(const std::string& bytes) {
  auto m = std::make_shared<T>();
  m->decodeWithData(bytes);
  return m;
}

// A missing text is recorded as a non-fatal failure and turned into null JSON, so the caller's
// comparison still runs instead of dereferencing an empty optional. Text that isn't JSON makes
// json::parse throw, which gtest reports as a failed test.
json Parsed(const std::optional<std::string>& text) {
  EXPECT_TRUE(text);
  return text ? json::parse(*text) : json();
}

TEST(CustomerServiceInfo, WritesUserInfoOnlyWhenSomethingPersonalIsSet) {
  // One personal field is enough to bring in userInfo, while contactInfo is written even when it
  // has no entries.
  TLCustomerServiceInfo some;
  some.userId = "u1";
  some.page = "p";
  EXPECT_EQ(json::parse(some.encode()),
            (json{{"userInfo", {{"userId", "u1"}}}, {"contactInfo", json::object()}, {"requestInfo", {{"page", "p"}}}}));

  // With nothing set, userInfo is left out altogether, but the other two groups still appear as
  // empty objects.
  TLCustomerServiceInfo none;
  EXPECT_EQ(json::parse(none.encode()), (json{{"contactInfo", json::object()}, {"requestInfo", json::object()}}));

  TLCustomerServiceInfo all;
  all.QQ = "10";
  all.listUrl = std::vector<std::string>{"a", "b"};
  all.define = "d";
  // Being set is what counts, not having content: memo is the only personal field here and it is
  // empty, yet userInfo must appear with "memo" as "".
  all.memo = "";
  auto handshake = std::make_shared<TLCSHandShakeMessage>();
  // The handshake holds its own copy of the info. Its encoding is compared as raw text first, so
  // it has to be exactly the info's own output with no wrapper around it.
  handshake->info = std::make_shared<TLCustomerServiceInfo>(all);
  EXPECT_EQ(handshake->encode(), all.encode());
  EXPECT_EQ(Parsed(handshake->encode()),
            (json{{"userInfo", {{"memo", ""}}},
                  {"contactInfo", {{"QQ", "10"}}},
                  {"requestInfo", {{"listUrl", {"a", "b"}}, {"define", "d"}}}}));
}

TEST(CustomerServiceRequests, SessionIdsGoUnderSidAndEvaluationsWriteTheirKindAsText) {
  TLCSChangeModeMessage change;
  change.cid = "c1";
  change.pid = "p1";
  EXPECT_EQ(Parsed(change.encode()), (json{{"sid", "c1"}, {"pid", "p1"}}));
  TLCSSuspendMessage suspend;
  suspend.uid = "u";
  suspend.cid = "c";
  suspend.pid = "p";
  EXPECT_EQ(Parsed(suspend.encode()), (json{{"uid", "u"}, {"sid", "c"}, {"pid", "p"}}));

  // Only the robot flag is set, so this pins the defaults: an unset cid drops "sid", whereas
  // suggest is still written as an empty text. The flag goes out as the number 1, but type as the
  // text "0".
  TLCSEvaluateMessage robot;
  robot.isRobotResolved = true;
  EXPECT_EQ(Parsed(robot.encode()), (json{{"source", 0}, {"suggest", ""}, {"isresolve", 1}, {"type", "0"}}));
  // The opposite case: a set cid brings "sid" in, and the untouched robot flag is written as 0
  // rather than omitted.
  TLCSEvaluateMessage human;
  human.type = 1;
  human.source = 5;
  human.suggest = "ok";
  human.cid = "d9";
  EXPECT_EQ(Parsed(human.encode()),
            (json{{"sid", "d9"}, {"source", 5}, {"suggest", "ok"}, {"isresolve", 0}, {"type", "1"}}));

  for (const TLContentClass* cls :
       {TLClassOf<TLCSHandShakeMessage>(), TLClassOf<TLCSChangeModeMessage>(), TLClassOf<TLCSSuspendMessage>(),
        TLClassOf<TLCSEvaluateMessage>()}) {
    EXPECT_EQ(cls->persistentFlag, 0u) << cls->className;
  }
  // What the client only receives encodes nothing.
  for (const TLContentClass* cls :
       {TLClassOf<TLCSHandShakeResponseMessage>(), TLClassOf<TLCSChangeModeResponseMessage>(),
        TLClassOf<TLCSUpdateMessage>(), TLClassOf<TLCSTerminateMessage>(), TLClassOf<TLCSPullEvaluateMessage>()}) {
    EXPECT_EQ(cls->persistentFlag, 0u) << cls->className;
    // Each instance is built through its class descriptor with no fields filled in, and encode
    // must give an empty optional, not an empty JSON object.
    EXPECT_FALSE(cls->create()->encode()) << cls->className;
  }
}

TEST(CustomerServiceAnswers, HandshakeReadsDataOnlyWhenAccepted) {
  // The data object is complete on purpose: with status 0 only the status and msg may be taken, so
  // type has to stay 0 instead of becoming 3.
  auto refused = Decoded<TLCSHandShakeResponseMessage>(
      R"({"status":0,"msg":"no","data":{"sid":"c","uid":"u","pid":"p","serviceType":3}})");
  EXPECT_EQ(refused->code, 0);
  EXPECT_EQ(refused->msg, "no");
  EXPECT_FALSE(refused->uid);
  EXPECT_FALSE(refused->cid);
  EXPECT_FALSE(refused->pid);
  EXPECT_EQ(refused->type, 0);

  // Values arrive in loose forms and must be converted: the status "1" counts as accepted, "no"
  // reads as false, and the number 1 and the text "T" read as true. Several keys also change name
  // on the way in, such as serviceType to type and notAutoCha to requiredChangMode.
  auto ok = Decoded<TLCSHandShakeResponseMessage>(R"({"status":"1","data":{
      "sid":"c","uid":"u","pid":"p","companyName":"Co","isblack":"no","serviceType":4,"robotName":"R",
      "robotIcon":"http://i","robotWelcome":"hi","notAutoCha":1,"robotSessionNoEva":true,"humanSessionNoEva":"T",
      "evaluateList":[{"description":"good","value":5},7,{"description":"bad","value":"1"}]}})");
  EXPECT_EQ(ok->code, 1);
  EXPECT_EQ(ok->cid, "c");
  EXPECT_EQ(ok->uid, "u");
  EXPECT_EQ(ok->pid, "p");
  EXPECT_EQ(ok->companyName, "Co");
  EXPECT_FALSE(ok->isBlack);
  EXPECT_EQ(ok->type, 4);
  EXPECT_EQ(ok->robotName, "R");
  EXPECT_EQ(ok->robotLogo, "http://i");
  EXPECT_EQ(ok->robotHelloWord, "hi");
  EXPECT_TRUE(ok->requiredChangMode);
  EXPECT_TRUE(ok->robotSessionNoEva);
  EXPECT_TRUE(ok->humanSessionNoEva);
  // The bare 7 between the two objects is skipped without ending the list, so three entries give
  // two items. The second item's value comes from the text "1".
  ASSERT_EQ(ok->humanEvaluationItems.size(), 2u);
  EXPECT_EQ(ok->humanEvaluationItems[0].describe, "good");
  EXPECT_EQ(ok->humanEvaluationItems[0].value, 5);
  EXPECT_EQ(ok->humanEvaluationItems[1].describe, "bad");
  EXPECT_EQ(ok->humanEvaluationItems[1].value, 1);

  // An accepted status with data that is no object keeps the code and leaves the data fields
  // unset.
  auto noData = Decoded<TLCSHandShakeResponseMessage>(R"({"status":1,"data":"x"})");
  EXPECT_EQ(noData->code, 1);
  EXPECT_FALSE(noData->cid);
  EXPECT_TRUE(noData->humanEvaluationItems.empty());
}

TEST(CustomerServiceAnswers, ChangeUpdateTerminateAndPull) {
  struct Row {
    std::string json;
    int32_t result;
    TLText errMsg;
  };
  // A true code takes the result from data.status, as a number or as text. A false or absent code
  // gives 2 whatever the data says, so the third row yields 2 and not 1, and msg becomes errMsg.
  // Input that is not a JSON object leaves the result at 0.
  for (const Row& r : std::vector<Row>{{R"({"code":true,"data":{"status":4}})", 4, std::nullopt},
                                       {R"({"code":1,"data":{"status":"3"}})", 3, std::nullopt},
                                       {R"({"code":false,"msg":"busy","data":{"status":1}})", 2, "busy"},
                                       {R"({"msg":"x"})", 2, "x"},
                                       {"[1]", 0, std::nullopt},
                                       {"not json", 0, std::nullopt}}) {
    SCOPED_TRACE(r.json);
    auto m = Decoded<TLCSChangeModeResponseMessage>(r.json);
    EXPECT_EQ(m->result, r.result);
    EXPECT_EQ(m->errMsg, r.errMsg);
  }
  auto update = Decoded<TLCSUpdateMessage>(R"({"sid":"c2","serviceStatus":2})");
  EXPECT_EQ(update->cid, "c2");
  EXPECT_EQ(update->serviceStatus, 2);

  // When both ids are present "cid" wins; "sid" is the fallback for an answer that has no "cid".
  auto both = Decoded<TLCSTerminateMessage>(R"({"code":0,"msg":"bye","cid":"c1","sid":"s1"})");
  EXPECT_EQ(both->cid, "c1");
  EXPECT_EQ(both->msg, "bye");
  EXPECT_EQ(Decoded<TLCSTerminateMessage>(R"({"code":1,"sid":"s1"})")->cid, "s1");
  EXPECT_EQ(Decoded<TLCSTerminateMessage>(R"({"code":1,"sid":"s1"})")->code, 1);
  EXPECT_EQ(Decoded<TLCSPullEvaluateMessage>(R"({"msgId":"e1"})")->evaluateId, "e1");
  // A numeric msgId is not converted to text; the id stays unset.
  EXPECT_FALSE(Decoded<TLCSPullEvaluateMessage>(R"({"msgId":5})")->evaluateId);
}

TEST(PublicServiceArticles, TheSingleTakesTheFirstObjectAndTheListEveryObject) {
  // The leading 1 is passed over, the first object becomes the article and the later one is
  // ignored. The outer "extra" belongs to the message and must not leak into the article, and
  // "user" is not read by this class.
  auto single = Decoded<TLPublicServiceRichContentMessage>(
      R"({"articles":[1,{"title":"T","digest":"D","picurl":"P","url":"U"},{"title":"second"}],"extra":"e",
          "user":{"id":"x"}})");
  ASSERT_TRUE(single->richConent);
  EXPECT_EQ(single->richConent->title, "T");
  EXPECT_EQ(single->richConent->digest, "D");
  EXPECT_EQ(single->richConent->imageURL, "P");
  EXPECT_EQ(single->richConent->url, "U");
  EXPECT_FALSE(single->richConent->extra);
  EXPECT_EQ(single->extra, "e");
  EXPECT_FALSE(single->senderUserInfo);
  EXPECT_FALSE(single->encode());

  // Unlike the single form, this one keeps every object in its original order and does read the
  // user. Dropping "skip" moves "c" from position 3 to index 2.
  auto multi = Decoded<TLPublicServiceMultiRichContentMessage>(
      R"({"articles":[{"title":"a"},"skip",{"title":"b"},{"title":"c"}],"user":{"id":"x","icon":"i"}})");
  ASSERT_EQ(multi->richConents.size(), 3u);
  EXPECT_EQ(multi->richConents[0]->title, "a");
  EXPECT_EQ(multi->richConents[2]->title, "c");
  ASSERT_TRUE(multi->senderUserInfo);
  EXPECT_EQ(multi->senderUserInfo->portraitUri, "i");
  EXPECT_TRUE(Decoded<TLPublicServiceMultiRichContentMessage>(R"({"extra":"e"})")->richConents.empty());
  EXPECT_TRUE(Decoded<TLPublicServiceMultiRichContentMessage>("no json")->richConents.empty());
  // An articles value that is not an array leaves the pointer null, so it has to be tested before
  // use.
  EXPECT_FALSE(Decoded<TLPublicServiceRichContentMessage>(R"({"articles":"x"})")->richConent);
}

TEST(PublicServiceCommand, MenuItemsOfTypeOneAndTwoOnly) {
  // The item carries both an id and a url, so the type alone decides which one is sent: 2 gives
  // CLICK with the id, 1 gives VIEW with the url.
  TLPublicServiceMenuItem click;
  click.type = 2;
  click.id = "m1";
  click.url = "http://u";
  auto c = TLPublicServiceCommandMessage::messageFromMenuItem(click);
  ASSERT_TRUE(c);
  EXPECT_EQ(Parsed(c->encode()), (json{{"cmd", "CLICK"}, {"data", "m1"}}));
  TLPublicServiceMenuItem view = click;
  view.type = 1;
  auto v = TLPublicServiceCommandMessage::messageFromMenuItem(view);
  ASSERT_TRUE(v);
  v->senderUserInfo = TLUserInfo::initWithUserId("me", std::nullopt, std::nullopt);
  v->extra = "x";
  EXPECT_EQ(Parsed(v->encode()), (json{{"cmd", "VIEW"}, {"data", "http://u"}, {"extra", "x"}, {"user", {{"id", "me"}}}}));
  // Any caller must expect a null pointer from the factory, as type 3 shows.
  TLPublicServiceMenuItem group = click;
  group.type = 3;
  EXPECT_FALSE(TLPublicServiceCommandMessage::messageFromMenuItem(group));
  EXPECT_FALSE(TLPublicServiceCommandMessage().encode());
}

TEST(RealTimeLocation, DirectDecodingAndThePortraitOnlySender) {
  // A numeric extra is ignored. The sender's portrait is read from "portrait" only, so "icon"
  // leaves portraitUri unset.
  auto start = Decoded<TLRealTimeLocationStartMessage>(R"({"extra":7,"user":{"id":"u","icon":"i","name":"N"}})");
  EXPECT_FALSE(start->extra);
  ASSERT_TRUE(start->senderUserInfo);
  EXPECT_EQ(start->senderUserInfo->userId, "u");
  EXPECT_FALSE(start->senderUserInfo->portraitUri);
  EXPECT_EQ(Decoded<TLRealTimeLocationJoinMessage>(R"({"extra":"e","user":{"portrait":"p"}})")->senderUserInfo->portraitUri,
            "p");
  // A user that is plain text rather than an object produces no sender at all.
  EXPECT_FALSE(Decoded<TLRealTimeLocationQuitMessage>(R"({"user":"u"})")->senderUserInfo);

  // An object without coordinates still yields a location, at 0 and 0, whereas the array in the
  // later check yields none. A null location therefore means the input was not an object.
  auto status = Decoded<TLRealTimeLocationStatusMessage>(R"({"extra":"e"})");
  ASSERT_TRUE(status->location);
  EXPECT_EQ(status->location->latitude, 0);
  EXPECT_EQ(status->location->longitude, 0);
  EXPECT_FALSE(Decoded<TLRealTimeLocationStatusMessage>("[]")->location);
  plat::location::Location at;
  // Both numbers are exact in binary floating point, so the round trip can be compared with plain
  // equality.
  at.latitude = 39.5;
  at.longitude = 116.25;
  auto out = TLRealTimeLocationStatusMessage::messageWithLocation(at);
  EXPECT_EQ(Parsed(out->encode()), (json{{"latitude", 39.5}, {"longitude", 116.25}}));
  // Encoding with no location set writes zeros instead of failing or omitting the keys.
  EXPECT_EQ(Parsed(TLRealTimeLocationStatusMessage().encode()), (json{{"latitude", 0.0}, {"longitude", 0.0}}));
  auto back = Decoded<TLRealTimeLocationStatusMessage>(*out->encode());
  EXPECT_EQ(back->location->latitude, 39.5);

  auto end = TLRealTimeLocationEndMessage::messageWithExtra(std::nullopt);
  EXPECT_FALSE(end->extra);
  EXPECT_EQ(end->conversationDigest(), TLRealTimeLocationStartMessage().conversationDigest());
  EXPECT_EQ(end->conversationDigest(), "开始位置共享");
  EXPECT_EQ(TLRealTimeLocationQuitMessage().conversationDigest(), "退出位置共享");
  EXPECT_FALSE(TLRealTimeLocationJoinMessage().conversationDigest());
  auto quit = TLRealTimeLocationQuitMessage::messageWithExtra("x");
  quit->senderUserInfo = TLUserInfo::initWithUserId("u", "N", "http://p");
  EXPECT_EQ(Parsed(quit->encode()), (json{{"extra", "x"}, {"user", {{"id", "u"}, {"name", "N"}, {"icon", "http://p"}}}}));
  // The portrait written under "icon" is not read back.
  EXPECT_FALSE(Decoded<TLRealTimeLocationQuitMessage>(*quit->encode())->senderUserInfo->portraitUri);

  EXPECT_EQ(TLClassOf<TLRealTimeLocationJoinMessage>()->persistentFlag, 16u);
  EXPECT_EQ(TLClassOf<TLRealTimeLocationStatusMessage>()->persistentFlag, 16u);
  EXPECT_EQ(TLClassOf<TLRealTimeLocationQuitMessage>()->persistentFlag, 0u);
  EXPECT_EQ(TLClassOf<TLRealTimeLocationEndMessage>()->persistentFlag, 3u);
  // The cast shows that the descriptor creates an object derived from TLStatusMessage, not merely
  // one with a matching flag.
  EXPECT_TRUE(std::dynamic_pointer_cast<TLStatusMessage>(TLClassOf<TLRealTimeLocationJoinMessage>()->create()));
}

}  // namespace service_contents_test
