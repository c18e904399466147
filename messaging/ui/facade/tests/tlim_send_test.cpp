// The facade's send wrappers against the messaging peer (and the HTTP peer
// for image uploads), its discussion wrappers with the user-information
// updates they send, and its information-cache pass-throughs.
#include <gtest/gtest.h>

#include "messaging/client/im/tests/operations_fixture.h"
#include "messaging/client/im/tests/sending_fixture.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tests/facade_fixture.h"

namespace tlim_test {
namespace {

// The portrait stays unset unless given, so a person made from an id and a name alone tests the
// case without a picture.
std::shared_ptr<TLUserInfo> Person(const std::string& id, TLText name, TLText portrait = std::nullopt) {
  return std::make_shared<TLUserInfo>(id, std::move(name), std::move(portrait));
}

// Every TLKitSendingMessageNotification, as text: "started:<id>" with the
// message as object, else the user info with "+content" when the content
// object came along (and is the one given, checked by the caller).
struct SendingLog {
  // The observer keeps a raw pointer to this object, so a log has to stay where it was built until
  // its destructor has removed the registration.
  SendingLog() {
    token = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitSendingMessageNotification, nullptr, [this](const plat::foundation::Notification& n) {
          const TLKitSendingInfo* info = TLKitNotificationSending(n);
          std::lock_guard<std::mutex> g(mu);
          // A set message marks the start of a send. Progress, success and failure notices come
          // without one and carry their facts in the user info, so they are logged as that JSON
          // text.
          if (info->message) {
            entries.push_back("started:" + std::to_string(info->message->messageId) + ":" +
                              info->message->objectName.value_or(""));
          } else {
            entries.push_back(n.user_info.dump() + (info->content ? "+content" : ""));
            // Pushed even when the content is null. Start notices add nothing here, so an index
            // into contents does not match the same index into entries.
            contents.push_back(info->content);
          }
        });
  }
  // Runs before the mutex and the vectors are destroyed, so a later notification cannot reach them
  // through the observer.
  ~SendingLog() { plat::foundation::NotificationCenter::Default().RemoveObserver(token); }
  // Returns a copy taken under the lock, so the caller can compare it while further notices are
  // still being added.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> g(mu);
    return entries;
  }
  std::mutex mu;
  std::vector<std::string> entries;
  std::vector<TLMessageContentPtr> contents;
  plat::foundation::NotificationCenter::Token token;
};

class KitSending : public imtest::SendingFixture {
 protected:
  void Init() override { Kit().initWithAppKey("app"); }
  // Gives the JSON content of the one message published to the target. With none, or with more
  // than one, the result is a JSON null, which the caller's is_object check rejects; a doubled
  // send therefore fails too.
  nlohmann::json SentContent(const std::string& target) {
    auto sent = Published("ppMsgP", target);
    if (sent.size() != 1) return nullptr;
    return nlohmann::json::parse(Up(sent[0]).GetString("content"));
  }
};

// The expected user info as text. The JSON object sorts its keys, so equal fields give equal text:
// Form("ann", 7, 30) is {"conversationType":1,"messageId":7,"sentStatus":30,"targetId":"ann"}.
std::string Form(const std::string& target, int64_t id, int status) {
  return nlohmann::json{{"conversationType", 1}, {"messageId", id}, {"sentStatus", status}, {"targetId", target}}
      .dump();
}

// Runs four sends one after another, each to a target of its own, and compares the notices, the
// content object and what the peer received. The targets must stay distinct because SentContent
// looks messages up by target over the whole case.
TEST_F(KitSending, EachSendAnnouncesItsStartAndItsEnd) {
  Kit().setCurrentUserInfo(Person("me", std::string("Me"), std::string("http://p/me")));
  server_.OnTopic("ppMsgP", [](const peer::RequestInfo& r) {
    peer::Answer a{.uid = std::string("UID-1")};
    // Only the target "no" is refused; the other sends are acknowledged with the same UID.
    if (r.target_id == "no") a.status = 1;
    return a;
  });
  struct Row {
    const char* what;
    std::string target;
    bool attach;
    bool image;
    // Builds the expected entries from the message id, which exists only after the send. A null
    // function selects the looser check for images, where the number of progress notices is not
    // fixed.
    std::function<std::vector<std::string>(int64_t id, const std::vector<std::string>& calls)> expected;
  };
  const std::vector<Row> rows = {
      {"text acknowledged, sender attached", "ann", true, false,
       [](int64_t id, auto) {
         return std::vector<std::string>{"started:" + std::to_string(id) + ":TL:TxtMsg", Form("ann", id, 30) + "+content"};
       }},
      {"text acknowledged, nothing attached", "bob", false, false,
       [](int64_t id, auto) {
         return std::vector<std::string>{"started:" + std::to_string(id) + ":TL:TxtMsg", Form("bob", id, 30) + "+content"};
       }},
      {"text refused", "no", false, false,
       [](int64_t id, const std::vector<std::string>& calls) {
         // The code the caller's error callback got.
         const std::string call = calls.empty() ? "" : calls.back();
         // Skips the six characters of "error:" and takes the text up to the next colon, so a call
         // starting "error:5:" gives "5".
         const std::string code = call.substr(6, call.find(':', 6) - 6);
         nlohmann::json failed = nlohmann::json::parse(Form("no", id, 20));
         // The position of the added key does not depend on when it is added: sorting puts "error"
         // between "conversationType" and "messageId", as in the notice's own dump.
         failed["error"] = std::stoi(code);
         return std::vector<std::string>{"started:" + std::to_string(id) + ":TL:TxtMsg", failed.dump() + "+content"};
       }},
      {"image uploaded", "img", true, true, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new log for each row, so entries of an earlier send cannot mix with this one. It has to
    // exist before the send, or the start notice would be missed.
    SendingLog log;
    imtest::SendLog calls;
    // Set before the send in every row, since the switch would otherwise keep the value of the row
    // before.
    Kit().setEnableMessageAttachUserInfo(r.attach);
    TLMessageContentPtr content;
    std::shared_ptr<TLMessage> m;
    if (r.image) {
      auto image = TLImageMessage::messageWithImage(MakeImage(1920, 1080));
      content = image;
      m = Kit().sendImageMessage(TLConversationTypePrivate, r.target, image, std::nullopt, std::nullopt,
                                 calls.Progress(), calls.Success(), calls.Error());
    } else {
      content = TLTextMessage::messageWithContent(std::string("hi"));
      m = Kit().sendMessage(TLConversationTypePrivate, r.target, content, std::nullopt, std::nullopt, calls.Success(),
                            calls.Error());
    }
    // The send returns its message at once, while the outcome arrives later. The id in that
    // message is what ties the notices to this send.
    ASSERT_TRUE(m);
    ASSERT_TRUE(Pump([&] { return calls.Ended(); }));
    // Read as soon as the caller's callback has run, with no further wait, so the closing notice
    // has to be out by then.
    const auto entries = log.Entries();
    if (r.expected) {
      EXPECT_EQ(entries, r.expected(m->messageId, calls.Calls()));
    } else {
      // Started, rising progress at status 10, then sent.
      ASSERT_GE(entries.size(), 3u);
      EXPECT_EQ(entries.front(), "started:" + std::to_string(m->messageId) + ":TL:ImgMsg");
      EXPECT_EQ(entries.back(), Form(r.target, m->messageId, 30) + "+content");
      // Starting at -1 lets a first progress of 0 pass the strict comparison, while a notice
      // without the field, read as -1, fails it.
      int last = -1;
      // Leaves out the first and the last entry, which were checked above: with five entries it
      // visits 1, 2 and 3.
      for (size_t i = 1; i + 1 < entries.size(); ++i) {
        auto p = nlohmann::json::parse(entries[i]);
        EXPECT_EQ(p.value("sentStatus", 0), 10);
        EXPECT_EQ(p.value("messageId", int64_t{0}), m->messageId);
        EXPECT_GT(p.value("progress", -1), last);
        last = p.value("progress", -1);
      }
      // The last progress notice has to report the full upload before the sent notice follows.
      EXPECT_EQ(last, 100);
    }
    {
      // The contents are read directly, without a locking accessor like Entries, so the lock is
      // taken here. The inner block releases it before the peer is examined.
      std::lock_guard<std::mutex> g(log.mu);
      ASSERT_FALSE(log.contents.empty());
      // Compares pointers: the notice must carry the very object that was sent, not an equal copy.
      EXPECT_EQ(log.contents.back(), content);
    }
    // What the peer got: the current user only when attaching.
    auto sent = SentContent(r.target);
    // The refused row ends with its notices; only acknowledged sends have their published content
    // examined.
    if (r.target != "no") {
      ASSERT_TRUE(sent.is_object());
      if (r.attach) {
        EXPECT_EQ(sent["user"]["id"], "me");
        EXPECT_EQ(sent["user"]["name"], "Me");
      } else {
        EXPECT_FALSE(sent.contains("user"));
      }
    }
  }
  // The current user went to the information cache too.
  EXPECT_EQ(Kit().currentUserInfo()->storedName(), std::string("Me"));
  EXPECT_EQ(Kit().getUserInfoCache(std::string("me"))->storedName(), std::string("Me"));
}

// Discussion cases read the peer's frames back as short strings, so that the order of a
// user-information update and its request can be compared as a list.
class KitDiscussions : public imtest::manyparty::GroupsFixture {
 protected:
  void Init() override { Kit().initWithAppKey("app"); }
  // The discussion requests and the messages published, in the peer's order.
  std::vector<std::string> Sequence(size_t from) {
    // Requests whose order matters here. Other queries, such as "dizInf", are left out of the
    // sequence.
    static const std::set<std::string> topics = {"crDiz", "invtDiz", "evctDiz", "quitDiz", "rename", "pdOpen"};
    std::vector<std::string> out;
    // Frames are counted from the start of the case, so callers note the frame count before an
    // action and pass it as the starting index.
    const auto frames = server_.Frames();
    for (size_t i = from; i < frames.size(); ++i) {
      const auto& f = frames[i].frame;
      if (f.type != peer::kQuery && f.type != peer::kPublish) continue;
      auto r = peer::ParseRequest(f);
      if (!r) continue;
      if (topics.count(r->topic)) {
        // A creation has no discussion id yet, so it appears as "crDiz:" with nothing after the
        // colon.
        out.push_back(r->topic + ":" + r->target_id);
      } else if (r->topic.size() > 4 && r->topic.compare(r->topic.size() - 4, 4, "MsgP") == 0) {
        auto up = service_->Parse("UpStreamMessage", r->payload.data(), r->payload.size());
        auto content = nlohmann::json::parse(up.GetString("content"), nullptr, false);
        // Joins the ids of the update's users with commas, giving "TL:UIUMsg:d1[ann,bob]" for two.
        // A message without the list, or with an empty one, ends in "[]".
        std::string users;
        for (const auto& u : content.value("updatedUserInfoList", nlohmann::json::array()))
          users += (users.empty() ? "" : ",") + u.value("userId", std::string());
        out.push_back(up.GetString("classname") + ":" + r->target_id + "[" + users + "]");
      }
    }
    return out;
  }
  // The caller's callback may run while an update is still queued. Running an empty block through
  // the send queue waits for that work before the frames are read.
  void Settle() {
    Client().sendMessageQueue()->Sync([] {});
    Barrier();
  }
};

// Creation sends the update after its requests, while the later operations send it before theirs.
// The table pins that order along with the users named in each update.
TEST_F(KitDiscussions, UpdatesGoToTheDiscussionAtTheirMoments) {
  // Only ann and bob are cached. An update names users the cache knows, which is why "zed" is
  // missing from the update of the first row below.
  Kit().refreshUserInfoCache(Person("ann", std::string("Ann")), std::string("ann"));
  Kit().refreshUserInfoCache(Person("bob", std::string("Bob")), std::string("bob"));
  Teluma::PbMessage created = service_->New("AddUnpushPeriodInput");
  created.SetString("startTime", "d1");
  Answer("crDiz", With(created));
  // The discussion answer stays fixed at three members, so the outcomes below list me, ann and bob
  // even after bob is removed.
  Answer("dizInf", With(DiscussionAnswer("d1", "t", {"me", "ann", "bob"})));

  // Create: the update follows the success and comes before the caller hears.
  auto events = std::make_shared<imtest::manyparty::Log>();
  SendingLog sending;
  size_t from = server_.Frames().size();
  // The callback writes down how many sending notices exist when it runs. One means the update's
  // start was already announced before the caller heard of the new discussion.
  Kit().createDiscussion(std::string("t"), std::vector<std::string>{"ann", "bob"},
                         [events, &sending](std::shared_ptr<TLDiscussion> d) {
                           events->Add("created:" + d->discussionId.value_or("") + " after " +
                                       std::to_string(sending.Entries().size()) + " sending notice");
                         },
                         nullptr);
  ASSERT_TRUE(Pump([&] { return events->Size() == 1; }));
  Settle();
  EXPECT_EQ(events->Calls(), (std::vector<std::string>{"created:d1 after 1 sending notice"}));
  // The invitation needs the id returned by the creation, and the update needs the members, hence
  // this order.
  EXPECT_EQ(Sequence(from), (std::vector<std::string>{"crDiz:", "invtDiz:d1", "TL:UIUMsg:d1[ann,bob]"}));

  struct Row {
    const char* what;
    std::function<void(const std::shared_ptr<imtest::manyparty::Log>&)> call;
    std::vector<std::string> sequence;
    // The single call the log should hold, including the queue it ran on after the "@".
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"add one cached and one unknown user",
       [&](auto l) { Kit().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{"ann", "zed"},
                                                 DiscussionTo(l), ErrorTo(l)); },
       {"TL:UIUMsg:d1[ann]", "invtDiz:d1"}, "success:d1:t:me|ann|bob@other"},
      {"remove", [&](auto l) { Kit().removeMemberFromDiscussion(std::string("d1"), std::string("bob"),
                                                                DiscussionTo(l), ErrorTo(l)); },
       {"TL:UIUMsg:d1[bob]", "evctDiz:d1"}, "success:d1:t:me|ann|bob@other"},
      {"rename", [&](auto l) { Kit().setDiscussionName(std::string("d1"), std::string("n"), VoidTo(l), ErrorTo(l)); },
       {"TL:UIUMsg:d1[]", "rename:d1"}, "success@other"},
      {"invitations", [&](auto l) { Kit().setDiscussionInviteStatus(std::string("d1"), true, VoidTo(l), ErrorTo(l)); },
       {"TL:UIUMsg:d1[]", "pdOpen:d1"}, "success@other"},
      {"a refused add keeps the update sent",
       [&](auto l) {
         // Replaced when the row runs, not when the table is built, so the first row still meets
         // an accepting "invtDiz". No later row uses that topic.
         Answer("invtDiz", Status(7));
         Kit().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{"bob"}, DiscussionTo(l),
                                     ErrorTo(l));
       },
       {"TL:UIUMsg:d1[bob]", "invtDiz:d1"}, "error:7@other"},
      {"quit: an empty list first",
       [&](auto l) { Kit().quitDiscussion(std::string("d1"), DiscussionTo(l), ErrorTo(l)); },
       {"TL:UIUMsg:d1[]", "quitDiz:d1"}, "success:none@other"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Moves the starting index past the frames of the rows before.
    from = server_.Frames().size();
    auto l = std::make_shared<imtest::manyparty::Log>();
    r.call(l);
    // Exactly one callback per operation: success or error, not both.
    ASSERT_TRUE(Pump([&] { return l->Size() == 1; }));
    Settle();
    EXPECT_EQ(Sequence(from), r.sequence);
    EXPECT_EQ(l->Calls(), (std::vector<std::string>{r.outcome}));
  }
}

// Writes through the facade, reads back through it, then clears, while observers record which
// writes were announced and in what order.
TEST_F(KitDiscussions, CachePassThroughsAndTheirAnnouncements) {
  std::vector<std::string> heard;
  std::mutex mu;
  std::vector<plat::foundation::NotificationCenter::Token> tokens;
  for (const char* name : {TLKitDispatchUserInfoUpdateNotification, TLKitDispatchGroupInfoUpdateNotification,
                           TLKitDispatchGroupUserInfoUpdateNotification}) {
    // One observer per name. The name is captured by value because the loop variable changes,
    // while the list and its mutex are shared by reference.
    tokens.push_back(plat::foundation::NotificationCenter::Default().AddObserver(
        name, nullptr, [&, name](const plat::foundation::Notification& n) {
          const TLKitInfoUpdate* u = TLKitNotificationInfoUpdate(n);
          std::lock_guard<std::mutex> g(mu);
          // Drops the 13 characters of "TLKitDispatch", leaving for example
          // "GroupInfoUpdateNotification". The user id wins over the group id, so an update for a
          // user within a group is logged as "ann", not "g1".
          heard.push_back(std::string(name).substr(13) + ":" + u->userId.value_or(u->groupId.value_or("")));
        }));
  }
  // Waits for the cache's database queue by running an empty block on it, so that announcements
  // made from there are in before the list is compared.
  auto drain = [] { Cache().dbQueue()->Sync([] {}); };
  auto group = TLGroup::initWithGroupId(std::string("g1"), std::string("Team"), std::nullopt);
  Kit().refreshGroupInfoCache(group, std::string("g1"));
  // A second object with equal fields, so the repeat is judged by value and not by pointer.
  Kit().refreshGroupInfoCache(TLGroup::initWithGroupId(std::string("g1"), std::string("Team"), std::nullopt),
                              std::string("g1"));
  Kit().refreshUserInfoCache(Person("ann", std::string("Ann")), std::string("ann"));
  Kit().refreshUserInfoCache(Person("ann", std::string("Ann")), std::string("ann"));
  // Switched on directly because no group-user data source is set here; setting a live one on the
  // kit would do the same.
  Cache().setGroupUserInfoEnabled(true);
  Kit().refreshGroupUserInfoCache(Person("ann", std::string("Annie")), std::string("ann"), std::string("g1"));
  drain();
  {
    std::lock_guard<std::mutex> g(mu);
    // Equal group information is announced again; equal user information is not.
    EXPECT_EQ(heard, (std::vector<std::string>{"GroupInfoUpdateNotification:g1", "GroupInfoUpdateNotification:g1",
                                               "UserInfoUpdateNotification:ann",
                                               "GroupUserInfoUpdateNotification:ann"}));
  }
  EXPECT_EQ(Kit().getGroupInfoCache(std::string("g1"))->groupName, std::string("Team"));
  EXPECT_EQ(Kit().getUserInfoCache(std::string("ann"))->storedName(), std::string("Ann"));
  // The name within the group is kept apart from the general one: the same id gives "Annie" here
  // and "Ann" above.
  EXPECT_EQ(Kit().getGroupUserInfoCache(std::string("ann"), std::string("g1"))->storedName(), std::string("Annie"));
  Kit().clearGroupInfoCache();
  Kit().clearUserInfoCache();
  Kit().clearGroupUserInfoCache();
  drain();
  EXPECT_FALSE(Kit().getGroupInfoCache(std::string("g1")));
  EXPECT_FALSE(Kit().getUserInfoCache(std::string("ann")));
  // The observers refer to local variables, so they must be gone before the case returns.
  for (auto t : tokens) plat::foundation::NotificationCenter::Default().RemoveObserver(t);
}

}  // namespace
}  // namespace tlim_test
