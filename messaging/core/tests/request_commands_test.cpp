// Every group, discussion, chat-room, blacklist, push-block, quiet-hours,
// user, media, VoIP and public-service request as one table: what the peer
// received, what it answered, what the store holds afterwards and what the
// listener heard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messaging/core/account_commands.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/tests/core_session.h"

namespace Teluma::sessiontest {
namespace {

// One request the peer must have logged. The payload is not compared as bytes: Run renders it
// through Fields with the schema type named here.
struct Req {
  std::string topic;
  std::string target;
  std::string type;    // schema type of the payload; "" for an empty payload
  std::string fields;  // the payload as the service reads it
};

// One scenario for Run. The tables fill these members by position, so their order is part of every
// row; a new member fits best at the end with a default, as absent has.
struct Row {
  std::string name;
  std::function<void()> seed;
  std::function<void(Calls*)> call;
  std::vector<Req> requests;
  std::map<std::string, peer::Answer> answers;  // topics not named get status 0, no payload
  std::string expected_call;                    // "" for a request without listener
  std::function<std::string()> effect;
  std::string expected_effect;
  std::vector<std::string> absent = {};  // topics that must see no request
};

// Zeroing first and copying at most size - 1 bytes guarantees a terminator in both texts, since
// strncpy adds none when the source fills the limit. A longer text is cut silently.
GroupRecord Group(const char* id, const char* name) {
  GroupRecord g{};
  std::strncpy(g.group_id, id, sizeof g.group_id - 1);
  std::strncpy(g.group_name, name, sizeof g.group_name - 1);
  return g;
}

peer::Answer Status(uint16_t status) {
  peer::Answer a;
  a.status = status;
  return a;
}

// Adds readers that turn stored rows into short strings, seeders that put rows there first, and
// builders for peer answers; Run joins them.
class RequestCommandsTest : public CoreSession {
 protected:
  CMessageStore& Store() { return CMessageStore::Instance(); }

  // Lists the stored groups as id:name pairs, such as g1:One,g5:Five. The inner select sets the
  // order, and IFNULL turns the NULL that group_concat gives for no rows into an empty string.
  std::string Groups() {
    return Db().Value("SELECT IFNULL(group_concat(group_id||':'||group_name, ','),'') FROM "
                      "(SELECT * FROM TLT_GROUP WHERE category_id=3 ORDER BY group_id)");
  }
  // Gives the columns of one discussion, each followed by a semicolon, or none without a row.
  // Member ids are stored separated by newlines and Escape shows those as bars, so a seeded
  // "me\nx" reads me|x.
  std::string Discussion(const std::string& id) {
    auto rows = Db().Rows("SELECT group_name,admin_id,member_ids,member_count,invite_status FROM TLT_GROUP WHERE "
                          "category_id=2 AND group_id='" + id + "'");
    if (rows.empty()) return "none";
    std::string s;
    for (const auto& col : rows[0]) s += Calls::Escape(col) + ";";
    return s;
  }
  // Puts the number of messages before the slash and the number of conversations after it: 1/0
  // means the messages stayed while the conversation went. The condition may only name columns
  // that both tables have.
  std::string Count(const std::string& where) {
    return Db().Value("SELECT COUNT(*) FROM TLT_MESSAGE WHERE " + where) + "/" +
           Db().Value("SELECT COUNT(*) FROM TLT_CONVERSATION WHERE " + where);
  }
  // Reports none when no status can be loaded, which keeps a missing entry distinct from a stored
  // 0.
  std::string Block(const char* target, int type) {
    int status = -1;
    if (!LoadConversationNotificationStatus(target, type, &status)) return "none";
    return std::to_string(status);
  }
  // Lists accounts as id:category:name:portrait:settings. A column that may be NULL needs its own
  // IFNULL, because joining NULL with || yields NULL and group_concat skips such a value, so the
  // account would vanish from the list. An account without settings ends in a colon, as in
  // acc1:8:Acc:p1:.
  std::string Accounts() {
    return Db().Value("SELECT IFNULL(group_concat(user_id||':'||category_id||':'||IFNULL(user_name,'')||':'||"
                      "IFNULL(portrait_url,'')||':'||IFNULL(user_settings,''), ','),'') FROM "
                      "(SELECT * FROM TLT_USER WHERE category_id IN (7,8) ORDER BY user_id)");
  }
  // Seeds one message, and with it the conversation entry that Count looks for. The time matters
  // to the chat-room rows, where a pull starts from the newest stored message.
  void SaveChat(const char* target, int type, int64_t time) {
    Store().SaveMessage(target, type, "TL:TxtMsg", "zed", "{}", nullptr, nullptr, 1, 30, 0, time, 0, "", 0);
  }
  // The count is passed on as given and not derived from members, so a row has to keep the two in
  // step: "me\nx\ny" goes with 3.
  void SaveDiscussionRow(const char* id, const char* members, int count) {
    DiscussionRecord d;
    d.name = "Old";
    d.creator_id = "me";
    d.member_ids = members;
    Store().SaveDiscussion(id, d, count, false);
  }
  std::string Text(const std::string& type, const std::string& field, const std::string& value) {
    PbMessage m = New(type);
    m.SetString(field, value);
    return m.Serialize();
  }
  peer::Answer With(const std::string& payload, uint16_t status = 0) {
    peer::Answer a;
    a.status = status;
    a.payload = payload;
    return a;
  }

  // Plays one row: it notes how many requests each topic has seen, installs the answers, seeds the
  // store, makes the call, waits for its end and compares listener, requests and store. A failed
  // ASSERT leaves only this function, so later rows still run, on whatever store contents this one
  // left.
  void Run(const Row& row) {
    SCOPED_TRACE(row.name);
    std::map<std::string, size_t> before;
    for (const Req& r : row.requests) {
      // Requests of earlier rows stay in the peer's log, so the ones made by this row are found by
      // counting from here.
      before.emplace(r.topic, Requests(r.topic).size());
      auto it = row.answers.find(r.topic);
      // A plain answer is installed even when the row names none; otherwise a refusal set by an
      // earlier row, such as status 5 for uGcmpr, could still be in force.
      Answer(r.topic, it != row.answers.end() ? it->second : peer::Answer{});
    }
    for (const std::string& t : row.absent) before.emplace(t, Requests(t).size());
    if (row.seed) row.seed();
    Calls calls;
    // Cleared so that a flag already set cannot end the wait below. The list pulls have no
    // listener, and this flag turning true is the sign that they finished.
    client_->SetAccountsKnown(false);
    row.call(&calls);
    if (row.expected_call.empty()) {
      ASSERT_TRUE(Eventually([&] { return client_->AccountsKnown(); }));
    } else {
      // The callback may arrive after the call has returned, so the test polls for the first one.
      // Comparing the whole list then also catches an extra callback recorded by that time.
      ASSERT_TRUE(Eventually([&] { return !calls.List().empty(); }));
      EXPECT_EQ(calls.List(), std::vector<std::string>{row.expected_call});
    }
    std::map<std::string, size_t> seen;
    for (const Req& r : row.requests) {
      // Turns the position within this row into a position in the peer's log. With 3 earlier
      // uGcmpr requests, the first one expected here has index 3 and the wait asks for 4 entries;
      // a second entry for the same topic would look at index 4.
      const size_t index = before[r.topic] + seen[r.topic]++;
      ASSERT_TRUE(WaitForRequests(r.topic, index + 1)) << r.topic;
      peer::RequestInfo got = Requests(r.topic)[index];
      EXPECT_EQ(got.type, peer::kQuery) << r.topic;
      EXPECT_EQ(got.qos, 1) << r.topic;
      EXPECT_EQ(got.target_id, r.target) << r.topic;
      if (r.type.empty()) {
        EXPECT_EQ(got.payload, "") << r.topic;
      } else {
        EXPECT_EQ(Fields(r.type, got.payload), r.fields) << r.topic;
      }
    }
    // Earlier rows may have used the topic, as they did with pGrps, so the test is for an
    // unchanged count and not for zero.
    for (const std::string& t : row.absent) EXPECT_EQ(Requests(t).size(), before[t]) << t << " was sent";
    if (row.effect) {
      EXPECT_EQ(row.effect(), row.expected_effect);
    }
  }
};

// The rows run in order against one store, and the group rows build on each other: g1:One, left by
// the list without an answer payload, is still expected after both refused syncs, the join of g5
// and the quit. Moving or inserting a group row changes the effect strings after it.
TEST_F(RequestCommandsTest, GroupDiscussionAndChatRoomCommands) {
  Login();
  // The list is compared by a digest of its ids, joined in order without separators: MD5 of g1g2
  // here, of g1 in the one-group row. Names do not enter it.
  const std::string hash = Md5Digest::Hex(std::string("g1g2"));
  // Result 0 means the service already has this list: no pGrps request follows and the store is
  // left alone, so g9:Old survives. Result 1, and also an answer without payload, makes the client
  // send the full list and replace the stored one.
  PbMessage unchanged = New("GroupHashOutput");
  unchanged.SetInt("result", 0);
  PbMessage changed = New("GroupHashOutput");
  changed.SetInt("result", 1);
  PbMessage info = New("ChannelInfoOutput");
  info.SetString("channelId", "d3");
  info.SetString("channelName", "Talk");
  info.SetInt("type", 2);
  info.SetString("adminUserId", "u1");
  info.AddString("firstTenUserIds", "u1");
  info.AddString("firstTenUserIds", "u2");
  info.SetInt("openStatus", 1);
  PbMessage members = New("QueryChatroomInfoOutput");
  // The total is independent of the entries: with 42 in the room and two listed, the listener must
  // hear 42 and a list count of 2.
  members.SetInt("userTotalNums", 42);
  // The token and deadline fields carry a member id and a time, read back as m1@100. The first
  // pair spells out its type so that the list's element type can be deduced.
  for (auto [token, time] : {std::pair<const char*, int64_t>{"m1", 100}, {"m2", 200}}) {
    PbMessage e = members.AddEntry("userInfos");
    e.SetString("token", token);
    e.SetInt("deadline", time);
  }
  PbMessage nobody = New("QueryChatroomInfoOutput");
  // Without entries the listener gets a null list with count 0, but still the total of 3.
  nobody.SetInt("userTotalNums", 3);
  const GroupRecord list[] = {Group("g1", "One"), Group("g2", "Two")};
  // Only the ids matter for members, hence the empty names. Inviting all three ends with a count
  // of 4, because the creator me is stored as a member too.
  const GroupRecord invitees[] = {Group("a", ""), Group("b", ""), Group("c", "")};
  const GroupRecord more[] = {Group("y", ""), Group("z", "")};
  // An id may run past the id field to the record's last byte but one.
  GroupRecord long_member{};
  // Fills everything but the last byte, which keeps the zero from the initialization. The id then
  // reads as one string of 319 characters, and the peer must receive it whole.
  std::memset(&long_member, 'v', sizeof long_member - 1);
  const std::string long_id(sizeof long_member - 1, 'v');
  const std::string sync_req = "userId: \"me\" userName: \"" + hash + "\"";
  const std::string groups_req =
      "groupInfo { userId: \"g1\" userName: \"One\" } groupInfo { userId: \"g2\" userName: \"Two\" }";
  // The rejoin row seeds a message at this time and expects it again as syncTime in the chrmPull
  // request. The existing room without messages is pulled with syncTime 0, and a wanted count of
  // -1 sends no pull.
  const int64_t chat_time = 1700000001234;

  // In the create rows the peer's answer decides the next step: the id in the crDiz answer becomes
  // the target of invtDiz. Without an id the listener hears OnError(0) and no invitation is sent;
  // if the invitation is refused, it hears OnError(9) and no discussion is stored. Room rows
  // differ by the last argument of JoinChatRoom: false clears the stored room even when the join
  // fails, true keeps it.
  const Row rows[] = {
      {"group list the service knows", [&] { Store().SaveGroup("g9", 3, "Old", false); },
       [&](Calls* c) { SyncGroups(list, 2, c); },
       {{"uGcmpr", "", "GetUserInfoOutput", sync_req}},
       {{"uGcmpr", With(unchanged.Serialize())}}, "OnComplete(0,,0)", [&] { return Groups(); }, "g9:Old", {"pGrps"}},
      {"group list that changed",
       [&] {
         // Stored under an outdated name, so that g2:Two in the effect proves the new list
         // overwrites it.
         Store().SaveGroup("g2", 3, "Old two", false);
         // g9 is still stored from the row before and is not in the new list. It must lose its
         // group row and its conversation but keep this message, hence 1/0.
         SaveChat("g9", 3, 1700000000100);
       },
       [&](Calls* c) { SyncGroups(list, 2, c); },
       {{"uGcmpr", "", "GetUserInfoOutput", sync_req}, {"pGrps", "", "GroupInput", groups_req}},
       {{"uGcmpr", With(changed.Serialize())}}, "OnComplete(0,,0)",
       [&] { return Groups() + " " + Count("target_id='g9'"); }, "g1:One,g2:Two 1/0"},
      {"group list without an answer payload", nullptr, [&](Calls* c) { SyncGroups(list, 1, c); },
       {{"uGcmpr", "", "GetUserInfoOutput", "userId: \"me\" userName: \"" + Md5Digest::Hex(std::string("g1")) + "\""},
        {"pGrps", "", "GroupInput", "groupInfo { userId: \"g1\" userName: \"One\" }"}},
       {}, "OnComplete(0,,0)", [&] { return Groups(); }, "g1:One"},
      {"group list refused at the hash", nullptr, [&](Calls* c) { SyncGroups(list, 2, c); },
       {{"uGcmpr", "", "GetUserInfoOutput", sync_req}}, {{"uGcmpr", Status(5)}}, "OnComplete(5,,0)",
       [&] { return Groups(); }, "g1:One", {"pGrps"}},
      {"group list refused at the list", nullptr, [&](Calls* c) { SyncGroups(list, 2, c); },
       {{"uGcmpr", "", "GetUserInfoOutput", sync_req}, {"pGrps", "", "GroupInput", groups_req}},
       {{"uGcmpr", With(changed.Serialize())}, {"pGrps", Status(6)}}, "OnComplete(6,,0)", [&] { return Groups(); },
       "g1:One"},
      {"join group", nullptr, [&](Calls* c) {
         // The name Five is needed for the store alone: the request identifies the group by its
         // target g5 and carries a blank entry in the payload.
         GroupRecord g = Group("g5", "Five");
         JoinGroup(&g, c);
       },
       {{"joinGrp", "g5", "GroupInput", "groupInfo { userId: \"\" userName: \"\" }"}}, {}, "OnComplete(0,,0)",
       [&] { return Groups(); }, "g1:One,g5:Five"},
      {"quit group refused", nullptr, [&](Calls* c) { QuitGroup("g5", c); }, {{"exitGrp", "g5", "", ""}},
       {{"exitGrp", Status(2)}}, "OnComplete(2,,0)", [&] { return Groups(); }, "g1:One,g5:Five"},
      {"quit group", [&] { SaveChat("g5", 3, 1700000000200); }, [&](Calls* c) { QuitGroup("g5", c); },
       {{"exitGrp", "g5", "", ""}}, {}, "OnComplete(0,,0)",
       [&] { return Groups() + " " + Count("target_id='g5'"); }, "g1:One 1/0"},
      {"create discussion", nullptr, [&](Calls* c) { CreateDiscussion("Trip", invitees, 3, c); },
       {{"crDiz", "", "AddUnpushPeriodInput", "startTime: \"Trip\""},
        {"invtDiz", "d1", "ChannelInvitationInput", "users: \"a\" users: \"b\" users: \"c\""}},
       {{"crDiz", With(Text("AddUnpushPeriodInput", "startTime", "d1"))}}, "OnSuccess(d1)",
       [&] { return Discussion("d1"); }, "Trip;me;me|a|b|c;4;0;"},
      {"create discussion answered without an id", nullptr, [&](Calls* c) { CreateDiscussion("Trip", invitees, 3, c); },
       {{"crDiz", "", "AddUnpushPeriodInput", "startTime: \"Trip\""}}, {}, "OnError(0)", nullptr, "", {"invtDiz"}},
      {"create discussion whose invitation fails", nullptr,
       [&](Calls* c) { CreateDiscussion("Trip", invitees, 1, c); },
       {{"crDiz", "", "AddUnpushPeriodInput", "startTime: \"Trip\""},
        {"invtDiz", "d9", "ChannelInvitationInput", "users: \"a\""}},
       {{"crDiz", With(Text("AddUnpushPeriodInput", "startTime", "d9"))}, {"invtDiz", Status(9)}}, "OnError(9)",
       [&] { return Discussion("d9"); }, "none"},
      {"invite members", [&] { SaveDiscussionRow("d2", "me\nx", 2); },
       [&](Calls* c) { AddMemberToDiscussion("d2", more, 2, c); },
       {{"invtDiz", "d2", "ChannelInvitationInput", "users: \"y\" users: \"z\""}}, {}, "OnComplete(0,,0)",
       [&] { return Discussion("d2"); }, "Old;me;me|x|y|z;4;0;"},
      {"invite a member id of 319 bytes", [&] { SaveDiscussionRow("d8", "me", 1); },
       [&](Calls* c) { AddMemberToDiscussion("d8", &long_member, 1, c); },
       {{"invtDiz", "d8", "ChannelInvitationInput", "users: \"" + long_id + "\""}}, {}, "OnComplete(0,,0)", nullptr,
       ""},
      {"read discussion", nullptr, [&](Calls* c) { GetDiscussion("d3", c); },
       {{"dizInf", "d3", "ChannelInfosInput", "page: 0"}}, {{"dizInf", With(info.Serialize())}},
       "OnSuccess(d3,Talk,2,u1,u1|u2,1;1)", [&] { return Discussion("d3"); }, "Talk;u1;u1|u2;2;1;"},
      {"read discussion refused", nullptr, [&](Calls* c) { GetDiscussion("d3", c); },
       {{"dizInf", "d3", "ChannelInfosInput", "page: 0"}}, {{"dizInf", Status(4)}}, "OnError(4)", nullptr, ""},
      {"quit discussion", [&] { SaveDiscussionRow("d4", "me", 1); }, [&](Calls* c) { QuitDiscussion("d4", c); },
       {{"quitDiz", "d4", "ChannelInfosInput", "page: 0"}}, {}, "OnComplete(0,,0)",
       [&] { return Discussion("d4"); }, "none"},
      {"rename discussion", [&] { SaveDiscussionRow("d5", "me", 1); },
       [&](Calls* c) { SetDiscussionName("d5", "New", c); },
       {{"rename", "d5", "AddUnpushPeriodInput", "startTime: \"New\""}}, {}, "OnComplete(0,,0)",
       [&] { return Discussion("d5"); }, "New;me;me;1;0;"},
      {"remove member", [&] { SaveDiscussionRow("d6", "me\nx\ny", 3); },
       [&](Calls* c) { RemoveMemberFromDiscussion("d6", "x", c); },
       {{"evctDiz", "d6", "AddUnpushPeriodInput", "startTime: \"x\""}}, {}, "OnComplete(0,,0)",
       [&] { return Discussion("d6"); }, "Old;me;me|y;2;0;"},
      {"invite status", [&] { SaveDiscussionRow("d7", "me", 1); },
       [&](Calls* c) { SetDiscussionInviteStatus("d7", 1, c); },
       {{"pdOpen", "d7", "ChannelInfosInput", "page: 1"}}, {}, "OnComplete(0,,0)",
       [&] { return Discussion("d7"); }, "Old;me;me;1;1;"},
      {"first join that fails still clears the room", [&] { SaveChat("r2", 4, chat_time); },
       [&](Calls* c) { JoinChatRoom("r2", 4, 10, c, false); }, {{"joinChrm", "r2", "ChannelInfosInput", "page: 0"}},
       {{"joinChrm", Status(7)}}, "OnComplete(7,,0)", [&] { return Count("target_id='r2'"); }, "0/0", {"chrmPull"}},
      {"rejoin keeps the room and pulls from its newest message", [&] { SaveChat("r3", 4, chat_time); },
       [&](Calls* c) { JoinChatRoom("r3", 4, 10, c, true); },
       {{"joinChrm", "r3", "ChannelInfosInput", "page: 0"},
        {"chrmPull", "r3", "ChrmPullMsg", "syncTime: " + std::to_string(chat_time) + " count: 10"}},
       {}, "OnComplete(0,,0)", [&] { return Count("target_id='r3'"); }, "1/1"},
      {"join an existing room", nullptr, [&](Calls* c) { JoinExistChatRoom("r4", 4, 5, c); },
       {{"joinChrmR", "r4", "ChannelInfosInput", "page: 0"}, {"chrmPull", "r4", "ChrmPullMsg", "syncTime: 0 count: 5"}},
       {}, "OnComplete(0,,0)", nullptr, ""},
      {"join without messages wanted into an empty room", nullptr, [&](Calls* c) { JoinChatRoom("r7", 4, -1, c, false); },
       {{"joinChrm", "r7", "ChannelInfosInput", "page: 0"}}, {}, "OnComplete(0,,0)", nullptr, "", {"chrmPull"}},
      {"quit chat room", [&] { SaveChat("r5", 4, chat_time); }, [&](Calls* c) { QuitChatRoom("r5", 4, c); },
       {{"exitChrm", "r5", "ChannelInfosInput", "page: 0"}}, {}, "OnComplete(0,,0)",
       [&] { return Count("target_id='r5'"); }, "0/0"},
      {"chat-room information", nullptr, [&](Calls* c) { GetChatRoomInfo("r6", 10, 2, c); },
       {{"queryChrmI", "r6", "ChannelInfosInput", "page: 10 number: 2"}}, {{"queryChrmI", With(members.Serialize())}},
       "OnSuccess(42,m1@100 m2@200 ;2)", nullptr, ""},
      {"chat-room information without members", nullptr, [&](Calls* c) { GetChatRoomInfo("r6", 0, 0, c); },
       {{"queryChrmI", "r6", "ChannelInfosInput", "page: 0 number: 0"}}, {{"queryChrmI", With(nobody.Serialize())}},
       "OnSuccess(3,null;0)", nullptr, ""},
      {"chat-room information refused", nullptr, [&](Calls* c) { GetChatRoomInfo("r6", 1, 1, c); },
       {{"queryChrmI", "r6", "ChannelInfosInput", "page: 1 number: 1"}}, {{"queryChrmI", Status(4)}}, "OnError(4)",
       nullptr, ""},
  };
  for (const Row& row : rows) Run(row);
}

// The public-service rows depend on their order: following acc1 stores it, the next rows expect it
// still there, a pull replaces it with acc4, and the last pull empties the list.
TEST_F(RequestCommandsTest, AccountCommands) {
  Login();
  PbMessage blacklist = New("ChannelInvitationInput");
  // The empty id in the middle must be dropped, so the listener hears a|b.
  for (const char* id : {"a", "", "b"}) blacklist.AddString("users", id);
  PbMessage quiet = New("QueryUnpushPeriodOutput");
  quiet.SetInt("isUnpush", 1);
  quiet.SetString("startTime", "23:00:00");
  quiet.SetInt("period", 60);
  PbMessage not_quiet = New("QueryUnpushPeriodOutput");
  // The flag outranks the values beside it: although the answer holds a start and a period, the
  // listener must hear an empty start and 0.
  not_quiet.SetInt("isUnpush", 0);
  not_quiet.SetString("startTime", "01:00:00");
  not_quiet.SetInt("period", 5);
  PbMessage user = New("GetUserInfoOutput");
  user.SetString("userId", "u9");
  user.SetString("userName", "Nine");
  user.SetString("userPortrait", "http://p/9");
  PbMessage extend = New("DownUserExtendOutput");
  extend.SetString("info", "kept data");
  // Sent once with status 0 and once with status 5. In the second case the token must be withheld,
  // so the listener hears OnComplete(5,) although tk was in the payload.
  PbMessage upload = New("GetQNupTokenOutput");
  upload.SetString("token", "tk");
  PbMessage followed = New("MPFollowOutput");
  {
    PbMessage e = followed.AddEntry("info");
    e.SetString("mpid", "acc1");
    // The time is kept with the account: the later pull sends it back as deadline 5, next to the
    // MD5 of acc1, the one account stored by then.
    e.SetInt("time", 5);
    e.SetString("name", "Acc");
    e.SetString("portraitUrl", "p1");
  }
  PbMessage found = New("PullMpOutput");
  {
    PbMessage e = found.AddEntry("info");
    // The type text decides the conversation type that is reported: mc becomes 7 and mp becomes 8,
    // which gives m1/N1/7// and m2/N2/8/P/E.
    e.SetString("type", "mc");
    e.SetString("mpid", "m1");
    e.SetString("name", "N1");
    // From here e stands for a second entry; the values set before stay with the first, which has
    // neither portrait nor extra text.
    e = found.AddEntry("info");
    e.SetString("type", "mp");
    e.SetString("mpid", "m2");
    e.SetString("name", "N2");
    e.SetString("portraitUrl", "P");
    e.SetString("extra", "E");
  }
  PbMessage pulled = New("PullMpOutput");
  // With status 1 the entries stand for the whole list: acc4 is stored as type 7, and acc1,
  // missing here, is removed together with its seeded chat, hence 0/0.
  pulled.SetInt("status", 1);
  {
    PbMessage e = pulled.AddEntry("info");
    e.SetString("type", "mc");
    e.SetString("mpid", "acc4");
    // Comes back as deadline 9 in the following pull, with the MD5 of acc4.
    e.SetInt("time", 9);
    e.SetString("name", "Four");
  }
  // Status 1 with no entries counts as an empty list, so the stored accounts must be cleared.
  PbMessage cleared = New("PullMpOutput");
  cleared.SetInt("status", 1);
  // Single-text answers share one schema whatever they hold: a download address, a key or the
  // result of an upload. UploadUserInfo picks its topic by the third argument: 1 sends both texts
  // to upUExt, 0 sends the first alone to ssoToken.
  auto text = [&](const char* value) { return With(Text("AddUnpushPeriodInput", "startTime", value)); };

  // An answer's status has two meanings in this table. For blackStat and the push queries, 1 is a
  // result: the listener hears status 0 with 101 for a blacklisted user or 100 for blocked pushes.
  // Statuses such as 4 and 6 are failures, passed on with value 0. A push status is stored after
  // success alone, so a failed block leaves none, and a failed unblock or query leaves the seeded
  // 100. Types 1 and 5 use the PPush topics, 2 and 3 the DPush ones, and type 4 is answered
  // without a request.
  const Row rows[] = {
      {"add to blacklist", nullptr, [&](Calls* c) { AddToBlacklist("u7", c); },
       {{"addBlack", "", "AddUnpushPeriodInput", "startTime: \"u7\""}}, {}, "OnComplete(0,,0)", nullptr, ""},
      {"remove from blacklist refused", nullptr, [&](Calls* c) { RemoveFromBlacklist("u7", c); },
       {{"rmBlack", "", "AddUnpushPeriodInput", "startTime: \"u7\""}}, {{"rmBlack", Status(8)}}, "OnComplete(8,,0)",
       nullptr, ""},
      {"blacklist status: blocked", nullptr, [&](Calls* c) { GetBlacklistStatus("u7", c); },
       {{"blackStat", "", "AddUnpushPeriodInput", "startTime: \"u7\""}}, {{"blackStat", Status(1)}},
       "OnComplete(0,101)", nullptr, ""},
      {"blacklist status: not blocked", nullptr, [&](Calls* c) { GetBlacklistStatus("u8", c); },
       {{"blackStat", "", "AddUnpushPeriodInput", "startTime: \"u8\""}}, {}, "OnComplete(0,0)", nullptr, ""},
      {"blacklist status: failure", nullptr, [&](Calls* c) { GetBlacklistStatus("u6", c); },
       {{"blackStat", "", "AddUnpushPeriodInput", "startTime: \"u6\""}}, {{"blackStat", Status(6)}},
       "OnComplete(6,0)", nullptr, ""},
      {"blacklist", nullptr, [&](Calls* c) { GetBlacklist(c); }, {{"getBlack", "", "ChannelInfosInput", "page: 0"}},
       {{"getBlack", With(blacklist.Serialize())}}, "OnSuccess(a|b)", nullptr, ""},
      {"blacklist refused", nullptr, [&](Calls* c) { GetBlacklist(c); },
       {{"getBlack", "", "ChannelInfosInput", "page: 0"}}, {{"getBlack", Status(3)}}, "OnError(3)", nullptr, ""},
      {"block a user", nullptr, [&](Calls* c) { SetConversationNotificationStatus("u8", 1, true, c); },
       {{"blkPPush", "", "AddUnpushPeriodInput", "startTime: \"u8\""}}, {}, "OnComplete(0,100)",
       [&] { return Block("u8", 1); }, "100"},
      {"block that fails", nullptr, [&](Calls* c) { SetConversationNotificationStatus("u5", 5, true, c); },
       {{"blkPPush", "", "AddUnpushPeriodInput", "startTime: \"u5\""}}, {{"blkPPush", Status(5)}},
       "OnComplete(5,0)", [&] { return Block("u5", 5); }, "none"},  // nothing stored
      {"unblock a group", [&] { Store().SaveConversationNotificationStatus("g1", 3, 100); },
       [&](Calls* c) { SetConversationNotificationStatus("g1", 3, false, c); },
       {{"unblkDPush", "", "AddUnpushPeriodInput", "startTime: \"g1\""}}, {}, "OnComplete(0,0)",
       [&] { return Block("g1", 3); }, "0"},
      {"unblock that fails", [&] { Store().SaveConversationNotificationStatus("g2", 2, 100); },
       [&](Calls* c) { SetConversationNotificationStatus("g2", 2, false, c); },
       {{"unblkDPush", "", "AddUnpushPeriodInput", "startTime: \"g2\""}}, {{"unblkDPush", Status(4)}},
       "OnComplete(4,0)", [&] { return Block("g2", 2); }, "100"},
      {"block a discussion", nullptr, [&](Calls* c) { SetConversationNotificationStatus("d1", 2, true, c); },
       {{"blkDPush", "", "AddUnpushPeriodInput", "startTime: \"d1\""}}, {}, "OnComplete(0,100)",
       [&] { return Block("d1", 2); }, "100"},
      {"query a group: blocked", nullptr, [&](Calls* c) { GetConversationNotificationStatus("g3", 3, c); },
       {{"qryDPush", "", "AddUnpushPeriodInput", "startTime: \"g3\""}}, {{"qryDPush", Status(1)}},
       "OnComplete(0,100)", [&] { return Block("g3", 3); }, "100"},
      {"query a user: not blocked", [&] { Store().SaveConversationNotificationStatus("u4", 1, 100); },
       [&](Calls* c) { GetConversationNotificationStatus("u4", 1, c); },
       {{"qryPPush", "", "AddUnpushPeriodInput", "startTime: \"u4\""}}, {}, "OnComplete(0,0)",
       [&] { return Block("u4", 1); }, "0"},
      {"query that fails", [&] { Store().SaveConversationNotificationStatus("u3", 5, 100); },
       [&](Calls* c) { GetConversationNotificationStatus("u3", 5, c); },
       {{"qryPPush", "", "AddUnpushPeriodInput", "startTime: \"u3\""}}, {{"qryPPush", Status(4)}},
       "OnComplete(4,0)", [&] { return Block("u3", 5); }, "100"},
      {"query a chat room: never blocked, no request", nullptr,
       [&](Calls* c) { GetConversationNotificationStatus("r1", 4, c); }, {}, {}, "OnComplete(0,0)", nullptr, "",
       {"qryDPush", "qryPPush"}},
      {"set quiet hours", nullptr, [&](Calls* c) { SetNotificationQuietHours("22:00:00", 480, c); },
       {{"addUnpush", "", "AddUnpushPeriodInput", "startTime: \"22:00:00\" period: 480"}}, {}, "OnComplete(0,,0)",
       nullptr, ""},
      {"remove quiet hours", nullptr, [&](Calls* c) { RemoveNotificationQuietHours(c); },
       {{"delUnpush", "", "QueryUnpushPeriodOutput", "isUnpush: 0"}}, {}, "OnComplete(0,,0)", nullptr, ""},
      {"quiet hours", nullptr, [&](Calls* c) { GetNotificationQuietHours(c); },
       {{"qryUnpush", "", "QueryUnpushPeriodOutput", "isUnpush: 0"}}, {{"qryUnpush", With(quiet.Serialize())}},
       "OnSuccess(23:00:00,60)", nullptr, ""},
      {"quiet hours never set", nullptr, [&](Calls* c) { GetNotificationQuietHours(c); },
       {{"qryUnpush", "", "QueryUnpushPeriodOutput", "isUnpush: 0"}}, {{"qryUnpush", With(not_quiet.Serialize())}},
       "OnSuccess(,0)", nullptr, ""},
      {"quiet hours refused", nullptr, [&](Calls* c) { GetNotificationQuietHours(c); },
       {{"qryUnpush", "", "QueryUnpushPeriodOutput", "isUnpush: 0"}}, {{"qryUnpush", Status(2)}}, "OnError(2)",
       nullptr, ""},
      {"user information", nullptr, [&](Calls* c) { GetUserInfo("u9", c); },
       {{"userInf", "u9", "ChannelInfosInput", "page: 1"}}, {{"userInf", With(user.Serialize())}},
       "OnSuccess(u9,Nine,http://p/9)",
       [&] { return Db().Value("SELECT user_name||'/'||portrait_url||'/'||category_id FROM TLT_USER WHERE user_id='u9'"); },
       "Nine/http://p/9/1"},
      {"user information refused", nullptr, [&](Calls* c) { GetUserInfo("u10", c); },
       {{"userInf", "u10", "ChannelInfosInput", "page: 1"}}, {{"userInf", Status(3)}}, "OnError(3)",
       [&] { return Db().Value("SELECT COUNT(*) FROM TLT_USER WHERE user_id='u10'"); }, "0"},
      {"set user data", nullptr, [&](Calls* c) { SetUserData("data-1", c); },
       {{"SuExtend", "", "AddUnpushPeriodInput", "startTime: \"data-1\""}}, {}, "OnComplete(0,,0)", nullptr, ""},
      {"user data", nullptr, [&](Calls* c) { GetUserData(c); },
       {{"GuExtend", "", "DownUserExtendOutput", "nothing: 0"}}, {{"GuExtend", With(extend.Serialize())}},
       "OnSuccess(kept data)", nullptr, ""},
      {"user data refused", nullptr, [&](Calls* c) { GetUserData(c); },
       {{"GuExtend", "", "DownUserExtendOutput", "nothing: 0"}}, {{"GuExtend", Status(5)}}, "OnError(5)", nullptr, ""},
      {"upload user information", nullptr, [&](Calls* c) { UploadUserInfo("name", "data", 1, c); },
       {{"upUExt", "", "GetUserInfoOutput", "userId: \"name\" userName: \"data\""}}, {{"upUExt", text("res")}},
       "OnComplete(0,res)", nullptr, ""},
      {"upload a sign-on token", nullptr, [&](Calls* c) { UploadUserInfo("sso", "x", 0, c); },
       {{"ssoToken", "", "AddUnpushPeriodInput", "startTime: \"sso\""}}, {{"ssoToken", text("res2")}},
       "OnComplete(0,res2)", nullptr, ""},
      {"upload token", nullptr, [&](Calls* c) { GetUploadToken(1, c); },
       {{"qnTkn", "", "GetQNdownloadUrlInput", "type: 1"}}, {{"qnTkn", With(upload.Serialize())}}, "OnComplete(0,tk)",
       nullptr, ""},
      {"upload token refused", nullptr, [&](Calls* c) { GetUploadToken(2, c); },
       {{"qnTkn", "", "GetQNdownloadUrlInput", "type: 2"}}, {{"qnTkn", With(upload.Serialize(), 5)}},
       "OnComplete(5,)", nullptr, ""},
      {"download address", nullptr, [&](Calls* c) { GetDownloadUrl(2, "file-key", c); },
       {{"qnUrl", "", "GetQNdownloadUrlInput", "type: 2 key: \"file-key\""}}, {{"qnUrl", text("http://u/1")}},
       "OnComplete(0,http://u/1)", nullptr, ""},
      {"follow a public service", nullptr, [&](Calls* c) { SubscribePublicService("acc1", 8, 1, c); },
       {{"mpFollow", "", "AddUnpushPeriodInput", "startTime: \"acc1\""}}, {{"mpFollow", With(followed.Serialize())}},
       "OnComplete(0,,0)", [&] { return Accounts(); }, "acc1:8:Acc:p1:"},
      {"unfollow an application service",
       [&] {
         // Gives the row something to remove: unfollowing deletes the account along with its
         // messages and conversation, while acc1 must stay.
         Store().SavePublicService("acc2", 7, 1, "", "Two", "");
         SaveChat("acc2", 7, 1700000000300);
       },
       [&](Calls* c) { SubscribePublicService("acc2", 7, 0, c); },
       {{"mcUnFollow", "", "AddUnpushPeriodInput", "startTime: \"acc2\""}}, {}, "OnComplete(0,,0)",
       [&] { return Accounts() + " " + Count("target_id='acc2'"); }, "acc1:8:Acc:p1: 0/0"},
      {"follow refused", nullptr, [&](Calls* c) { SubscribePublicService("acc5", 7, 1, c); },
       {{"mcFollow", "", "AddUnpushPeriodInput", "startTime: \"acc5\""}}, {{"mcFollow", Status(3)}},
       "OnComplete(3,,0)", [&] { return Accounts(); }, "acc1:8:Acc:p1:"},
      {"search application services by the second type", nullptr,
       [&](Calls* c) { SearchPublicService("news", 1, 1, c); },
       {{"schMp", "", "DownUserExtendOutput", "nothing: 33 info: \"news\""}}, {{"schMp", With(found.Serialize())}},
       "OnSuccess(m1/N1/7// m2/N2/8/P/E ;2)", nullptr, ""},
      {"search anything, nothing found", nullptr, [&](Calls* c) { SearchPublicService("zzz", 0, 0, c); },
       {{"schMp", "", "DownUserExtendOutput", "nothing: 15 info: \"zzz\""}}, {}, "OnSuccess(;0)", nullptr, ""},
      {"search refused", nullptr, [&](Calls* c) { SearchPublicService("zzz", 2, 1, c); },
       {{"schMp", "", "DownUserExtendOutput", "nothing: 18 info: \"zzz\""}}, {{"schMp", Status(7)}}, "OnError(7)",
       nullptr, ""},
      {"VoIP token", nullptr, [&](Calls* c) { UploadVoIPDeviceToken("voip", c); },
       {{"upVoipT", "", "AddUnpushPeriodInput", "startTime: \"voip\""}}, {}, "OnComplete(0,)", nullptr, ""},
      {"VoIP key", nullptr, [&](Calls* c) { GetVoIPMediaChannelInfo(3, "chan", nullptr, c); },
       {{"qryVoipK", "", "UpStreamMessage", "sessionId: 3 classname: \"chan\" content: \"\""}},
       {{"qryVoipK", text("key-1")}}, "OnComplete(0,key-1)", nullptr, ""},
      {"pull of the followed accounts replacing them all",
       [&] { SaveChat("acc1", 8, 1700000000400); },
       [&](Calls*) { SyncPublicServiceList(); },
       {{"pullMp", "", "GetQNupTokenOutput",
         "token: \"" + Md5Digest::Hex(std::string("acc1")) + "\" deadline: 5"}},
       {{"pullMp", With(pulled.Serialize())}}, "",
       [&] { return Accounts() + " " + Count("target_id='acc1'"); }, "acc4:7:Four:: 0/0"},
      {"pull answered with status 1 and nothing", nullptr, [&](Calls*) { SyncPublicServiceList(); },
       {{"pullMp", "", "GetQNupTokenOutput", "token: \"" + Md5Digest::Hex(std::string("acc4")) + "\" deadline: 9"}},
       {{"pullMp", With(cleared.Serialize())}}, "", [&] { return Accounts(); }, ""},
  };
  for (const Row& row : rows) Run(row);
}

// Requests refused before any command exists.
TEST_F(RequestCommandsTest, ArgumentChecks) {
  // Logged in first, so that the refusals in the table are due to the arguments and not to a
  // missing client.
  Login();
  // Standard C++ has no zero-length arrays, so one blank record provides a valid pointer; the
  // count of 0 is what must be refused.
  const GroupRecord none[1] = {};
  // The limits sit next to values accepted in the other tests: 0 and 1440 minutes are refused
  // while 480 passes, order 3 while 0, 1 and 2 pass, and a count of -1 while 0 passes.
  struct Case {
    const char* name;
    std::function<void(Calls*)> call;
    const char* expected;
  } cases[] = {
      {"send without target", [](Calls* c) { SendMessage(nullptr, 1, 3, "TL:TxtMsg", "{}", "", "", 0, c); },
       "OnComplete(33003,,0)"},
      {"send without object name", [](Calls* c) { SendMessage("t", 1, 3, nullptr, "{}", "", "", 0, c); },
       "OnComplete(33003,,0)"},
      {"history without target", [](Calls* c) { GetRemoteHistoryMessages(nullptr, 1, 0, 1, c); }, "OnError(33003)"},
      {"group list empty", [&](Calls* c) { SyncGroups(none, 0, c); }, "OnComplete(33003,,0)"},
      {"quiet hours of 0 minutes", [](Calls* c) { SetNotificationQuietHours("1", 0, c); }, "OnComplete(33003,,0)"},
      {"quiet hours of 1440 minutes", [](Calls* c) { SetNotificationQuietHours("1", 1440, c); },
       "OnComplete(33003,,0)"},
      {"chat-room order 3", [](Calls* c) { GetChatRoomInfo("r", 1, 3, c); }, "OnError(33003)"},
      {"chat-room count -1", [](Calls* c) { GetChatRoomInfo("r", -1, 0, c); }, "OnError(33003)"},
      {"subscribe to a private conversation", [](Calls* c) { SubscribePublicService("a", 1, 1, c); },
       "OnComplete(33003,,0)"},
      {"notification status of an empty target", [](Calls* c) { GetConversationNotificationStatus("", 1, c); },
       "OnComplete(33003,0)"},
      {"block a type without topic", [](Calls* c) { SetConversationNotificationStatus("x", 9, true, c); },
       "OnComplete(33003,0)"},
      {"user information without texts", [](Calls* c) { UploadUserInfo("a", nullptr, 1, c); },
       "OnComplete(33003,parameter invalid)"},
      {"upload token of type 0", [](Calls* c) { GetUploadToken(0, c); }, "OnComplete(33003,Parameter error!)"},
      {"download address without key", [](Calls* c) { GetDownloadUrl(1, nullptr, c); },
       "OnComplete(33003,Parameter error!)"},
      {"invitee id filling its slot",
       [](Calls* c) {
         GroupRecord full;
         // Every byte is 'x', so the record holds no terminator at all. One byte less, as in the
         // 319-byte member id of the other test, is accepted.
         std::memset(&full, 'x', sizeof full);
         AddMemberToDiscussion("d", &full, 1, c);
       },
       "OnComplete(33003,,0)"},
      {"VoIP key without channel", [](Calls* c) { GetVoIPMediaChannelInfo(1, nullptr, "", c); }, "OnComplete(33003,)"},
      {"VoIP key with an empty channel", [](Calls* c) { GetVoIPMediaChannelInfo(1, "", "", c); },
       "OnComplete(33003,)"},
  };
  // Taken after the login traffic, so the comparison after the loop covers just the refused calls.
  const size_t frames = server_.FrameCount();
  for (const auto& c : cases) {
    Calls calls;
    c.call(&calls);
    // No polling here, unlike in Run: a refusal has to reach the listener before the call returns.
    EXPECT_EQ(calls.List(), std::vector<std::string>{c.expected}) << c.name;
  }
  EXPECT_EQ(server_.FrameCount(), frames);

  // Without a client.
  client_->Reset();
  // One recorder takes all four calls, which also checks their order. The arguments are valid, so
  // the missing client is the reason to refuse and the code is 33001 in place of 33003.
  Calls calls;
  QuitGroup("g", &calls);
  UploadUserInfo("a", "b", 1, &calls);
  GetVoIPMediaChannelInfo(1, "c", "", &calls);
  GetUploadToken(1, &calls);  // nothing without a client
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(calls.List(), (std::vector<std::string>{"OnComplete(33001,,0)", "OnComplete(33001,client uninitialized)",
                                                    "OnComplete(33001,)"}));
}

}  // namespace
}  // namespace Teluma::sessiontest
