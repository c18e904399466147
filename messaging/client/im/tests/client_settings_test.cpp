// The blacklist, the push switch, quiet hours and the VoIP key through the
// client object; and the argument refusals of every operation.
#include <gtest/gtest.h>

#include "messaging/client/im/tests/operations_fixture.h"

namespace imtest {
namespace manyparty {
namespace {

using Settings = FreshClient<GroupsFixture>;

// The thread's name is logged with the value, so success(0)@main and success(0)@other are
// different results to a row. The log is held by shared pointer, which keeps it alive for a late
// callback.
TLIntBlock IntTo(const std::shared_ptr<Log>& l) {
  return [l](int32_t v) { l->Add("success(" + std::to_string(v) + ")@" + ThreadName()); };
}

// Runs a table of operations on one client, in order, so what one row stores is there for the rows
// after it. For a row the loop installs the peer's answers, makes the call, waits for the first
// log entry, passes a barrier, then compares the log, the number of requests per topic, the
// payload sent and, where given, what was stored.
TEST_F(Settings, BlacklistPushQuietHoursAndVoIP) {
  Teluma::PbMessage ab = service_->New("ChannelInvitationInput");
  ab.AddString("users", "a");
  ab.AddString("users", "b");
  Teluma::PbMessage quiet = service_->New("QueryUnpushPeriodOutput");
  quiet.SetInt("isUnpush", 1);
  quiet.SetString("startTime", "22:00:00");
  quiet.SetInt("period", 480);
  // The key comes back in the startTime field of a message type that other rows use for user ids
  // and quiet hours; the VoIP row expects it from there as success(key-1).
  Teluma::PbMessage key = service_->New("AddUnpushPeriodInput");
  key.SetString("startTime", "key-1");
  // A missing list is logged as success(nil), while an empty one would give success(). The empty
  // blacklist row relies on the difference: an answer without users must arrive as nil.
  auto idsTo = [](const std::shared_ptr<Log>& l) {
    return [l](std::optional<std::vector<std::string>> ids) {
      l->Add(ids ? "success(" + Join(*ids) + ")@" + ThreadName() : "success(nil)@" + ThreadName());
    };
  };
  auto quietTo = [](const std::shared_ptr<Log>& l) {
    return [l](TLText start, int32_t span) {
      l->Add("success(" + start.value_or("nil") + "," + std::to_string(span) + ")@" + ThreadName());
    };
  };
  // Reads the stored status without going through the client object, so a row checks what was
  // written and not just what the callback said. An id with nothing stored gives none; a load that
  // succeeds without setting s would show as -1.
  auto blocked = [](const char* id, int type) {
    int s = -1;
    return Teluma::LoadConversationNotificationStatus(id, type, &s) ? std::to_string(s) : std::string("none");
  };

  struct Row {
    const char* name;
    std::map<std::string, peer::Answer> answers;
    std::function<void(const std::shared_ptr<Log>&)> call;
    std::string topic;    // "" when no request may go out
    std::string request;  // "Type:fields" or "" for an empty payload
    std::string expected;
    // Left empty by rows with nothing stored to check; the loop tests it first, since calling an
    // empty std::function throws.
    std::function<std::string()> effect;
    std::string expectedEffect;
  };
  const Row rows[] = {
      {"add to blacklist", {}, [&](auto l) { Client().addToBlacklist(std::string("u1"), VoidTo(l), ErrorTo(l)); },
       "addBlack", "AddUnpushPeriodInput:startTime: \"u1\"", "success@other"},
      {"remove from blacklist refused", {{"rmBlack", Status(8)}},
       [&](auto l) { Client().removeFromBlacklist(std::string("u1"), VoidTo(l), ErrorTo(l)); }, "rmBlack",
       "AddUnpushPeriodInput:startTime: \"u1\"", "error:8@other"},
      {"blacklisted", {{"blackStat", Status(1)}},
       [&](auto l) { Client().getBlacklistStatus(std::string("u1"), IntTo(l), ErrorTo(l)); }, "blackStat",
       "AddUnpushPeriodInput:startTime: \"u1\"", "success(101)@other"},
      {"not blacklisted", {}, [&](auto l) { Client().getBlacklistStatus(std::string("u2"), IntTo(l), ErrorTo(l)); },
       "blackStat", "AddUnpushPeriodInput:startTime: \"u2\"", "success(0)@other"},
      {"empty blacklist", {}, [&](auto l) { Client().getBlacklist(idsTo(l), ErrorTo(l)); }, "getBlack",
       "ChannelInfosInput:page: 0", "success(nil)@other"},
      {"blacklist", {{"getBlack", With(ab)}}, [&](auto l) { Client().getBlacklist(idsTo(l), ErrorTo(l)); },
       "getBlack", "ChannelInfosInput:page: 0", "success(a|b)@other"},
      {"block a private conversation", {},
       [&](auto l) {
         // A blocked conversation has two encodings: the callback gets 0 while 100 is stored. The
         // next row is the reverse case, with 1 for the callback and 0 stored.
         Client().setConversationNotificationStatus(TLConversationTypePrivate, std::string("u1"), true, IntTo(l),
                                                    ErrorTo(l));
       },
       "blkPPush", "AddUnpushPeriodInput:startTime: \"u1\"", "success(0)@other", [&] { return blocked("u1", 1); },
       "100"},
      {"unblock a group", {},
       [&](auto l) {
         // The type picks the topic along with the flag: the private conversation above was
         // blocked on blkPPush, this group is unblocked on unblkDPush.
         Client().setConversationNotificationStatus(TLConversationTypeGroup, std::string("g1"), false, IntTo(l),
                                                    ErrorTo(l));
       },
       "unblkDPush", "AddUnpushPeriodInput:startTime: \"g1\"", "success(1)@other", [&] { return blocked("g1", 3); },
       "0"},
      {"a stored status: no request, answered before the call returns", {},
       [&](auto l) {
         // Depends on the row that blocked u1 two rows up: its stored 100 is what becomes 0 here
         // without a request. Run before that row, the call would have to ask the service, as it
         // does for u9 below.
         Client().getConversationNotificationStatus(TLConversationTypePrivate, std::string("u1"), IntTo(l), ErrorTo(l));
         // Logged after the call, so success(0)@main standing before it proves that the callback
         // ran inside the call.
         l->Add("returned");
       },
       "", "", "success(0)@main|returned"},
      {"an unknown status asks the service", {{"qryPPush", Status(1)}},
       [&](auto l) {
         // Status 1 is an answer here and not an error: the callback gets 0 and 100 is stored.
         // Likewise status 1 on blackStat above gives 101, while status 8 on rmBlack does end in
         // the error callback.
         Client().getConversationNotificationStatus(TLConversationTypePrivate, std::string("u9"), IntTo(l), ErrorTo(l));
       },
       "qryPPush", "AddUnpushPeriodInput:startTime: \"u9\"", "success(0)@other", [&] { return blocked("u9", 1); },
       "100"},
      {"a chat room is never blocked", {},
       [&](auto l) {
         // Gives the same 1 as an unblocked conversation, though the table stored nothing for r1.
         Client().getConversationNotificationStatus(TLConversationTypeChatRoom, std::string("r1"), IntTo(l),
                                                    ErrorTo(l));
         l->Add("returned");
       },
       "", "", "success(1)@main|returned"},
      {"set quiet hours", {},
       [&](auto l) { Client().setNotificationQuietHours(std::string("22:00:00"), 480, VoidTo(l), ErrorTo(l)); },
       "addUnpush", "AddUnpushPeriodInput:startTime: \"22:00:00\" period: 480", "success@other"},
      {"set quiet hours of conversations", {},
       [&](auto l) {
         // Goes out just as the row above does, with the same topic and payload. Further down,
         // spans of 0 and 1440 minutes and a missing start are refused with 33003 and no request.
         Client().setConversationNotificationQuietHours(std::string("22:00:00"), 480, VoidTo(l), ErrorTo(l));
       },
       "addUnpush", "AddUnpushPeriodInput:startTime: \"22:00:00\" period: 480", "success@other"},
      {"remove quiet hours", {}, [&](auto l) { Client().removeNotificationQuietHours(VoidTo(l), ErrorTo(l)); },
       "delUnpush", "QueryUnpushPeriodOutput:isUnpush: 0", "success@other"},
      {"remove quiet hours of conversations", {{"delUnpush", Status(6)}},
       [&](auto l) { Client().removeConversationNotificationQuietHours(VoidTo(l), ErrorTo(l)); }, "delUnpush",
       "QueryUnpushPeriodOutput:isUnpush: 0", "error:6@other"},
      {"quiet hours", {{"qryUnpush", With(quiet)}},
       [&](auto l) { Client().getNotificationQuietHours(quietTo(l), ErrorTo(l)); }, "qryUnpush",
       "QueryUnpushPeriodOutput:isUnpush: 0", "success(22:00:00,480)@other"},
      {"quiet hours of 0 minutes", {},
       [&](auto l) { Client().setNotificationQuietHours(std::string("22:00:00"), 0, VoidTo(l), ErrorTo(l)); }, "",
       "", "error:33003@main"},
      {"quiet hours of 1440 minutes", {},
       [&](auto l) { Client().setNotificationQuietHours(std::string("22:00:00"), 1440, VoidTo(l), ErrorTo(l)); }, "",
       "", "error:33003@main"},
      {"quiet hours without a start", {},
       [&](auto l) { Client().setConversationNotificationQuietHours(std::nullopt, 60, VoidTo(l), ErrorTo(l)); }, "",
       "", "error:33003@main"},
      {"VoIP key", {{"qryVoipK", With(key)}},
       [&](auto l) {
         Client().getVoIPMediaChannelInfo(3, "chan", "extra",
                                          [l](const std::string& k) { l->Add("success(" + k + ")@" + ThreadName()); },
                                          ErrorTo(l));
       },
       "qryVoipK", "UpStreamMessage:sessionId: 3 classname: \"chan\" content: \"extra\"", "success(key-1)@other"},
      {"VoIP without a key", {},
       [&](auto l) {
         // A successful answer without a key must not reach the success callback; it becomes error
         // 0. Were the lambda to run, its bare success would fail the comparison.
         Client().getVoIPMediaChannelInfo(3, "chan", "", [l](const std::string&) { l->Add("success"); }, ErrorTo(l));
       },
       "qryVoipK", "UpStreamMessage:sessionId: 3 classname: \"chan\" content: \"\"", "error:0@other"},
      {"VoIP without a channel", {},
       [&](auto l) {
         // An empty channel is refused before a request is made, unlike the empty last argument,
         // which the row above sends as it is.
         Client().getVoIPMediaChannelInfo(3, "", "", [l](const std::string&) { l->Add("success"); }, ErrorTo(l));
       },
       "", "", "error:33003@main"},
  };
  // Counted in full for each row, so a request on the wrong topic fails the row just as a missing
  // one does. No row names qryDPush, so a request on it fails whichever row caused it.
  const char* topics[] = {"addBlack", "rmBlack",  "blackStat", "getBlack",  "blkPPush", "unblkDPush",
                          "qryPPush", "qryDPush", "addUnpush", "delUnpush", "qryUnpush", "qryVoipK"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [topic, answer] : row.answers) Answer(topic, answer);
    std::map<std::string, size_t> before;
    // The peer's record grows over the whole table, so the check below works on differences from
    // these counts.
    for (const char* t : topics) before[t] = Requests(t).size();
    auto l = std::make_shared<Log>();
    row.call(l);
    ASSERT_TRUE(Pump([&] { return l->Size() >= 1; }));
    // Gives a second callback or a stray request time to show before the log and the counts are
    // compared.
    Barrier();
    EXPECT_EQ(Join(l->Calls()), row.expected);
    for (const char* t : topics) {
      // Worked through: a getBlack row expects before + 1 + 1. In a blackStat row that topic rises
      // by 1, and getBlack by 1 from the barrier alone.
      const size_t barrier = std::string(t) == "getBlack" ? 1 : 0;  // Barrier() asks for the blacklist
      EXPECT_EQ(Requests(t).size(), before[t] + barrier + (row.topic == t ? 1 : 0)) << t;
    }
    if (!row.topic.empty()) {
      // With five blacklist requests on record, index 4 is the barrier's and index 3 the row's
      // own. On other topics the row's own is the last.
      const auto sent = Requests(row.topic);
      // The barrier's blacklist request came last.
      const peer::RequestInfo r = sent[sent.size() - 1 - (row.topic == "getBlack" ? 1 : 0)];
      EXPECT_EQ(r.target_id, "");
      // Cuts at the first colon because the fields hold more of them, as in 22:00:00. The payload
      // is then decoded as that type, so the expected text also states which message type was
      // sent.
      const std::string type = row.request.substr(0, row.request.find(':'));
      EXPECT_EQ(type + ":" + Fields(type, r.payload), row.request);
    }
    if (row.effect) {
      EXPECT_EQ(row.effect(), row.expectedEffect);
    }
    // Without this a scripted answer would reach the next row on its topic: the blacklisted row
    // sets status 1 on blackStat, and the row after it expects success(0) from the same topic.
    for (const auto& [topic, answer] : row.answers) Answer(topic, peer::Answer{});
  }
}

using Refusals = FreshClient<GroupsFixture>;

// Tells two kinds of bad argument apart. A missing or empty id, name or list makes the operation
// return with neither callback nor request; one that is present but too long, or a list that is
// too big, calls the error callback with 33003. The last part sends the largest fitting values, to
// show that the limits are not one too low.
TEST_F(Refusals, MissingArgumentsDoNothingAndUnfitOnesAre33003) {
  // Pairs around a limit, the longest value that passes and the next one up: 319 and 320 for
  // member ids, 63 and 64 for group ids, 255 and 256 for group names. The letters take one byte
  // each, so these are byte counts.
  const std::string id319(319, 'm'), id320(320, 'm'), gid63(63, 'g'), gid64(64, 'g'), name255(255, 'n'),
      name256(256, 'n');
  std::vector<std::string> members301;
  // u0 to u300, short and distinct, so what gets refused is the number of members and not one of
  // the ids.
  for (int i = 0; i < 301; ++i) members301.push_back("u" + std::to_string(i));
  auto groups = [](const std::string& id, const std::string& name) {
    return std::vector<std::shared_ptr<TLGroup>>{TLGroup::initWithGroupId(id, name, std::nullopt)};
  };
  struct Row {
    const char* name;
    std::function<void(const std::shared_ptr<Log>&)> call;
    std::string expected;  // "" when nothing may be called
  };
  // The first is no list at all, the second a list with nothing in it; both have to be taken as
  // missing.
  const std::optional<std::vector<std::string>> none, empty = std::vector<std::string>{};
  const Row rows[] = {
      {"get discussion without id", [&](auto l) { Client().getDiscussion(std::nullopt, DiscussionTo(l), ErrorTo(l)); }},
      {"get discussion with empty id",
       [&](auto l) { Client().getDiscussion(std::string(), DiscussionTo(l), ErrorTo(l)); }},
      {"rename without id",
       [&](auto l) { Client().setDiscussionName(std::nullopt, std::string("n"), VoidTo(l), ErrorTo(l)); }},
      {"create without name",
       [&](auto l) { Client().createDiscussion(std::string(), std::vector<std::string>{"a"}, DiscussionTo(l), ErrorTo(l)); }},
      {"create without list",
       [&](auto l) { Client().createDiscussion(std::string("t"), none, DiscussionTo(l), ErrorTo(l)); }},
      {"create with empty list",
       [&](auto l) { Client().createDiscussion(std::string("t"), empty, DiscussionTo(l), ErrorTo(l)); }},
      {"add without id",
       [&](auto l) { Client().addMemberToDiscussion(std::nullopt, std::vector<std::string>{"a"}, DiscussionTo(l), ErrorTo(l)); }},
      {"add with empty list",
       [&](auto l) { Client().addMemberToDiscussion(std::string("d1"), empty, DiscussionTo(l), ErrorTo(l)); }},
      {"remove without user",
       [&](auto l) { Client().removeMemberFromDiscussion(std::string("d1"), std::string(), DiscussionTo(l), ErrorTo(l)); }},
      {"quit without id", [&](auto l) { Client().quitDiscussion(std::string(), DiscussionTo(l), ErrorTo(l)); }},
      {"invite without id",
       [&](auto l) { Client().setDiscussionInviteStatus(std::nullopt, true, VoidTo(l), ErrorTo(l)); }},
      {"join group without id",
       [&](auto l) { Client().joinGroup(std::string(), std::string("n"), VoidTo(l), ErrorTo(l)); }},
      {"quit group without id", [&](auto l) { Client().quitGroup(std::nullopt, VoidTo(l), ErrorTo(l)); }},
      {"sync at most 5 with nothing",
       [&](auto l) { Client().syncGroupsWithMaxCount(5, std::nullopt, VoidTo(l), ErrorTo(l)); }},
      {"join room without id", [&](auto l) { Client().joinChatRoom(std::string(), 5, VoidTo(l), ErrorTo(l)); }},
      {"join existing room without id",
       [&](auto l) { Client().joinExistChatRoom(std::nullopt, 5, VoidTo(l), ErrorTo(l)); }},
      {"quit room without id", [&](auto l) { Client().quitChatRoom(std::string(), VoidTo(l), ErrorTo(l)); }},
      {"room info without id",
       [&](auto l) { Client().getChatRoomInfo(std::string(), 1, 1, [l](auto) { l->Add("success"); }, ErrorTo(l)); }},
      {"blacklist add without id", [&](auto l) { Client().addToBlacklist(std::string(), VoidTo(l), ErrorTo(l)); }},
      {"blacklist remove without id",
       [&](auto l) { Client().removeFromBlacklist(std::nullopt, VoidTo(l), ErrorTo(l)); }},
      {"blacklist state without id",
       [&](auto l) { Client().getBlacklistStatus(std::string(), [l](int32_t) { l->Add("success"); }, ErrorTo(l)); }},
      {"push state without id",
       [&](auto l) {
         Client().getConversationNotificationStatus(TLConversationTypePrivate, std::string(),
                                                    [l](int32_t) { l->Add("success"); }, ErrorTo(l));
       }},
      {"push switch without id",
       [&](auto l) {
         Client().setConversationNotificationStatus(TLConversationTypePrivate, std::nullopt, true,
                                                    [l](int32_t) { l->Add("success"); }, ErrorTo(l));
       }},
      {"member id of 320 bytes",
       [&](auto l) {
         // The valid id comes first, so a check that looked at the first entry alone would let
         // this list through.
         Client().createDiscussion(std::string("t"), std::vector<std::string>{"a", id320}, DiscussionTo(l), ErrorTo(l));
       },
       "error:33003@main"},
      {"301 members",
       [&](auto l) { Client().createDiscussion(std::string("t"), members301, DiscussionTo(l), ErrorTo(l)); },
       "error:33003@main"},
      {"adding a member id of 320 bytes",
       [&](auto l) {
         Client().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{id320}, DiscussionTo(l),
                                        ErrorTo(l));
       },
       "error:33003@main"},
      {"adding 301 members",
       [&](auto l) { Client().addMemberToDiscussion(std::string("d1"), members301, DiscussionTo(l), ErrorTo(l)); },
       "error:33003@main"},
      {"joining a group id of 64 bytes",
       [&](auto l) { Client().joinGroup(gid64, std::string("n"), VoidTo(l), ErrorTo(l)); }, "error:33003@main"},
      {"joining with a name of 256 bytes",
       [&](auto l) { Client().joinGroup(std::string("g1"), name256, VoidTo(l), ErrorTo(l)); }, "error:33003@main"},
      {"quitting a group id of 64 bytes", [&](auto l) { Client().quitGroup(gid64, VoidTo(l), ErrorTo(l)); },
       "error:33003@main"},
      {"syncing a group id of 64 bytes",
       [&](auto l) { Client().syncGroups(groups(gid64, "n"), VoidTo(l), ErrorTo(l)); }, "error:33003@main"},
      {"syncing a name of 256 bytes",
       [&](auto l) { Client().syncGroupsWithMaxCount(300, groups("g1", name256), VoidTo(l), ErrorTo(l)); },
       "error:33003@main"},
  };
  // getBlack is left out because the barrier below makes a request on it.
  const char* topics[] = {"dizInf", "rename", "crDiz", "invtDiz", "evctDiz", "quitDiz", "pdOpen", "joinGrp",
                          "exitGrp", "uGcmpr", "pGrps", "joinChrm", "joinChrmR", "exitChrm", "queryChrmI",
                          "addBlack", "rmBlack", "blackStat", "blkPPush", "qryPPush"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto l = std::make_shared<Log>();
    row.call(l);
    // Compared straight after the call, without pumping, so a refusal has to reach the error
    // callback before the operation returns.
    EXPECT_EQ(Join(l->Calls()), row.expected);
  }
  // One check of the peer serves the whole table. It has to wait until anything sent has had time
  // to arrive, or an empty record would prove nothing.
  Barrier();
  Settle();
  for (const char* t : topics) EXPECT_TRUE(Requests(t).empty()) << t;

  // The largest ids that fit reach the peer whole.
  Teluma::SaveMessage(gid63.c_str(), 3, "TL:TxtMsg", "x", "{}", nullptr, nullptr, 1, 0);
  auto l = std::make_shared<Log>();
  Client().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{id319}, DiscussionTo(l), ErrorTo(l));
  Client().joinGroup(gid63, name255, VoidTo(l), ErrorTo(l));
  // Both topics were found empty above, so the single request on each is the one made here and
  // index 0 is the right one.
  ASSERT_TRUE(Pump([&] { return Requests("invtDiz").size() == 1 && Requests("joinGrp").size() == 1; }));
  EXPECT_EQ(Fields("ChannelInvitationInput", Requests("invtDiz")[0].payload), "users: \"" + id319 + "\"");
  EXPECT_EQ(Requests("joinGrp")[0].target_id, gid63);
  // A request seen by the peer does not mean that the client has handled its answer, so both
  // callbacks are awaited before the store is read.
  ASSERT_TRUE(Pump([&] { return l->Size() == 2; }));
  Teluma::ConversationRecord c;
  // The message saved above, before the join, belongs to this conversation. Its title has to be
  // the name given to joinGroup, all 255 bytes of it.
  ASSERT_EQ(Teluma::GetConversation(gid63.c_str(), 3, &c), 1);
  EXPECT_EQ(c.title, name255);
}

}  // namespace
}  // namespace manyparty
}  // namespace imtest
