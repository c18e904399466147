// The kit's two contents: the user-information update both ways, wrong JSON
// types included, and the local marker that carries nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "messaging/ui/contents/kit_contents.h"

namespace kit_contents_test {

using nlohmann::json;

// The arguments are optional texts because an unset name ({}) and an empty one (std::string(""))
// are different inputs to the cases below.
std::shared_ptr<TLUserInfo> User(TLText id, TLText name, TLText portrait) {
  return std::make_shared<TLUserInfo>(std::move(id), std::move(name), std::move(portrait));
}

// Each case builds an update from a list, attaches the sender separately and compares the JSON. An
// absent value must leave no key, so an update with neither entries nor sender encodes as an empty
// object instead of failing.
TEST(KitContents, ClassValuesAndEncoding) {
  EXPECT_EQ(TLUserInfoUpdateMessage::getObjectName(), "TL:UIUMsg");
  EXPECT_EQ(TLUserInfoUpdateMessage::persistentFlag(), 0u);
  EXPECT_EQ(TLOldMessageNotificationMessage::getObjectName(), "TL:OldMsgNtf");
  EXPECT_EQ(TLOldMessageNotificationMessage::persistentFlag(), 0u);

  struct Case {
    const char* what;
    TLUserInfoList list;
    std::shared_ptr<TLUserInfo> sender;
    json expected;
  };
  // List entries use the keys userId, name and portraitUri, the sender id, name and icon. A user
  // with an empty id is dropped, so the first case writes one entry from two users; an empty
  // portrait (u3) is left out just like an unset one (u1).
  const std::vector<Case> cases = {
      {"user without id left out; no portrait key",
       {User(std::string(""), std::string("x"), std::string("p")), User(std::string("u1"), std::string("Ann"), {})},
       nullptr,
       {{"updatedUserInfoList", {{{"userId", "u1"}, {"name", "Ann"}}}}}},
      {"empty list, no sender", {}, nullptr, json::object()},
      {"all keys and the sender",
       {User(std::string("u2"), std::string("Bo"), std::string("http://p/2"))},
       User(std::string("me"), std::string("Me"), std::string("http://p/me")),
       {{"updatedUserInfoList", {{{"userId", "u2"}, {"name", "Bo"}, {"portraitUri", "http://p/2"}}}},
        {"user", {{"id", "me"}, {"name", "Me"}, {"icon", "http://p/me"}}}}},
      {"an unnamed user is written with the reported name",
       {User(std::string("u3"), {}, std::string(""))},
       nullptr,
       {{"updatedUserInfoList", {{{"userId", "u3"}, {"name", "user<u3>"}}}}}},
  };
  for (const auto& c : cases) {
    auto m = TLUserInfoUpdateMessage::initWithUserInfoList(c.list);
    m->senderUserInfo = c.sender;
    auto text = m->encode();
    ASSERT_TRUE(text) << c.what;
    // Compared as parsed JSON, so key order and spacing in the text don't matter.
    EXPECT_EQ(json::parse(*text), c.expected) << c.what;
  }
  EXPECT_FALSE(TLOldMessageNotificationMessage().encode());
}

// Three outcomes are told apart: a list, no list, and raw data kept. Raw data is kept when the
// input isn't a JSON object; an object whose list is empty or of the wrong type only leaves the
// list unset.
TEST(KitContents, Decoding) {
  struct Want {
    std::string id;
    TLText name, portrait;
  };
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::vector<Want>> list;  // none: the list stays unset
    bool raw;
    TLText senderId;
  };
  const std::vector<Case> cases = {
      {"non-object element skipped, absent keys nil",
       R"({"updatedUserInfoList":[5,{"userId":"u1"}]})",
       std::vector<Want>{{"u1", {}, {}}},
       false,
       {}},
      {"full entries and a sender",
       R"({"updatedUserInfoList":[{"userId":"u1","name":"A","portraitUri":"p"}],"user":{"id":"s","name":"S"}})",
       std::vector<Want>{{"u1", std::string("A"), std::string("p")}},
       false,
       std::string("s")},
      {"wrong types count as absent",
       R"({"updatedUserInfoList":[{"userId":"u1","name":7,"portraitUri":{"a":1}}]})",
       std::vector<Want>{{"u1", {}, {}}},
       false,
       {}},
      {"an id of another type is absent", R"({"updatedUserInfoList":[{"userId":12}]})", std::vector<Want>{{"", {}, {}}},
       false, {}},
      {"empty array leaves the list", R"({"updatedUserInfoList":[]})", std::nullopt, false, {}},
      {"list not an array", R"({"updatedUserInfoList":"x"})", std::nullopt, false, {}},
      {"not JSON", "not json", std::nullopt, true, {}},
      {"JSON but no object", "[1,2]", std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    TLUserInfoUpdateMessage m;
    m.decodeWithData(c.data);
    EXPECT_EQ(m.rawJSONData.has_value(), c.raw) << c.what;
    if (c.raw) {
      EXPECT_EQ(*m.rawJSONData, c.data) << c.what;
    }
    // Fatal on a mismatch, because the list is dereferenced next.
    ASSERT_EQ(m.userInfoList.has_value(), c.list.has_value()) << c.what;
    if (c.list) {
      ASSERT_EQ(m.userInfoList->size(), c.list->size()) << c.what;
      for (size_t i = 0; i < c.list->size(); ++i) {
        const auto& got = *(*m.userInfoList)[i];
        const auto& want = (*c.list)[i];
        // An unset id reads as an empty text, which is how the numeric id 12 matches the wanted ""
        // while its entry still counts.
        EXPECT_EQ(got.userId.value_or(""), want.id) << c.what;
        // storedName() gives the name as decoded; the reported name is filled in for a nameless
        // user, as u3 becomes user<u3> when encoded.
        EXPECT_EQ(got.storedName(), want.name) << c.what;
        EXPECT_EQ(got.portraitUri, want.portrait) << c.what;
      }
    }
    EXPECT_EQ(m.senderUserInfo ? m.senderUserInfo->userId : TLText(), c.senderId) << c.what;
  }

  // Nil data changes nothing.
  auto kept = TLUserInfoUpdateMessage::initWithUserInfoList({User(std::string("k"), {}, {})});
  kept->decodeWithData(std::nullopt);
  ASSERT_TRUE(kept->userInfoList);
  EXPECT_EQ(kept->userInfoList->size(), 1u);
  EXPECT_FALSE(kept->rawJSONData);

  TLOldMessageNotificationMessage old;
  // Even a valid object is ignored by this class, so neither raw data nor a sender may appear.
  old.decodeWithData(std::string(R"({"a":1})"));
  EXPECT_FALSE(old.rawJSONData);
  EXPECT_FALSE(old.senderUserInfo);
}

}  // namespace kit_contents_test
