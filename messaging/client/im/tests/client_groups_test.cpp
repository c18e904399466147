// Discussions, groups and chat rooms through the client object against the
// messaging peer: what the peer received, what the store holds afterwards,
// the callbacks and the watch observer.
#include <gtest/gtest.h>

#include "messaging/client/im/tests/operations_fixture.h"
#include "messaging/client/model/json_text.h"
#include "messaging/core/core_interface.h"

namespace imtest {
namespace manyparty {

using Discussions = FreshClient<GroupsFixture>;

// One createDiscussion call leads to three requests: the id in the answer to "crDiz" becomes the
// target of both the invitation and the "dizInf" query. Log entries carry a suffix: those already
// there when the call returns end in "@main", those that have to be pumped for end in "@other".
TEST_F(Discussions, CreateTwoPhasesThenReadsTheNewDiscussion) {
  Teluma::PbMessage created = service_->New("AddUnpushPeriodInput");
  // In these tests the field startTime carries plain text that has nothing to do with time: the
  // new id here, the discussion's name in the request below, and a user id when a member is
  // removed.
  created.SetString("startTime", "d1");
  Answer("crDiz", With(created));
  // Both answers are set before the call because the client goes from one request to the next
  // without the test stepping in.
  Answer("dizInf", With(DiscussionAnswer("d1", "t", {"me", "a", "b", "c"})));
  auto log = std::make_shared<Log>();
  Client().createDiscussion(std::string("t"), std::vector<std::string>{"a", "b", "c"}, DiscussionTo(log),
                            ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 1; }));
  // The members come from the "dizInf" answer and not from the argument: "me" is in the result
  // although only a, b and c were passed.
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success:d1:t:me|a|b|c@other"}));
  ASSERT_EQ(Requests("crDiz").size(), 1u);
  EXPECT_EQ(Fields("AddUnpushPeriodInput", Requests("crDiz")[0].payload), "startTime: \"t\"");
  ASSERT_EQ(Requests("invtDiz").size(), 1u);
  EXPECT_EQ(Requests("invtDiz")[0].target_id, "d1");
  EXPECT_EQ(Fields("ChannelInvitationInput", Requests("invtDiz")[0].payload), "users: \"a\" users: \"b\" users: \"c\"");
  ASSERT_EQ(Requests("dizInf").size(), 1u);
  EXPECT_EQ(Requests("dizInf")[0].target_id, "d1");
  // The stored text is name, members and invite status, separated by semicolons. The last part is
  // 0 here and turns to 1 once invites are closed.
  EXPECT_EQ(Stored("d1"), "t;me|a|b|c;0");
  // The request's notice follows the core call, so the answer's may come first.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The callback may be logged before both notices are, so the test waits for the count of two
  // before it compares them.
  ASSERT_TRUE(Pump([&] { return watch_->log->Size() == 2; }));
  EXPECT_EQ(sorted(watch_->log->Calls()), (std::vector<std::string>{"create:t:a|b|c", "created:d1"}));

  // A first answer without an id: error(0), no invitation.
  Answer("crDiz", peer::Answer{});
  auto failed = std::make_shared<Log>();
  Client().createDiscussion(std::string("t2"), std::vector<std::string>{"a"}, DiscussionTo(failed),
                            ErrorTo(failed));
  ASSERT_TRUE(Pump([&] { return failed->Size() == 1; }));
  EXPECT_EQ(failed->Calls(), (std::vector<std::string>{"error:0@other"}));
  Barrier();
  // The single invitation is the one from the first creation. The barrier comes first because an
  // unchanged count means little while a request could still be on its way.
  EXPECT_EQ(Requests("invtDiz").size(), 1u);
  ASSERT_TRUE(Pump([&] { return watch_->log->Size() == 4; }));
  auto calls = watch_->log->Calls();
  // The watch log still holds the two notices of the first creation, so the comparison starts at
  // the third entry.
  EXPECT_EQ(sorted(std::vector<std::string>(calls.begin() + 2, calls.end())),
            (std::vector<std::string>{"create:t2:a", "createError:0"}));
}

TEST_F(Discussions, MembersQuitRenameAndInviteStatus) {
  Teluma::PbMessage created = service_->New("AddUnpushPeriodInput");
  created.SetString("startTime", "d1");
  Answer("crDiz", With(created));
  Answer("dizInf", With(DiscussionAnswer("d1", "t", {"me", "a", "b"})));
  auto log = std::make_shared<Log>();
  Client().createDiscussion(std::string("t"), std::vector<std::string>{"a", "b"}, DiscussionTo(log), nullptr);
  ASSERT_TRUE(Pump([&] { return log->Size() == 1; }));
  // Each row below compares the notices logged since its own start. A "created" notice that came
  // late would be counted as part of the first row.
  ASSERT_TRUE(Pump([&] { return watch_->log->Size() == 2; }));  // "created" follows the callback

  // The rows run in order on the same discussion "d1", and each starts from what the one before
  // left in the store. Removing b leaves me|a|e, for example, so the next add ends with me|a|e|f.
  // A row can't be moved or dropped without changing the expected store of those after it.
  struct Row {
    const char* name;
    std::vector<std::string> refreshed;  // members of the "dizInf" answer; empty: it fails with 7
    std::function<void(const std::shared_ptr<Log>&)> call;
    const char* topic;
    // Written as the message type, a colon and the fields. The type is needed to parse the
    // request's bytes.
    std::string payload;  // the request's fields
    // The entry logged by the callback. In the row whose refresh fails it is error:7, yet the
    // store holds f and the notice says 100/0: the add itself went through, and only the query
    // after it was refused.
    std::string expected;
    std::string stored;
    // Expected notices separated by commas. An empty string means that the call may cause none.
    std::string watched;
  };
  const Row rows[] = {
      {"add e", {"me", "a", "b", "e"},
       [&](auto l) { Client().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{"e"}, DiscussionTo(l),
                                                    ErrorTo(l)); },
       "invtDiz", "ChannelInvitationInput:users: \"e\"", "success:d1:t:me|a|b|e@other", "t;me|a|b|e;0",
       "add:d1:e,done:100/0"},
      {"remove b", {"me", "a", "e"},
       [&](auto l) { Client().removeMemberFromDiscussion(std::string("d1"), std::string("b"), DiscussionTo(l),
                                                         ErrorTo(l)); },
       "evctDiz", "AddUnpushPeriodInput:startTime: \"b\"", "success:d1:t:me|a|e@other", "t;me|a|e;0",
       "remove:d1:b,done:101/0"},
      {"add whose refresh fails", {},
       [&](auto l) { Client().addMemberToDiscussion(std::string("d1"), std::vector<std::string>{"f"}, DiscussionTo(l),
                                                    ErrorTo(l)); },
       "invtDiz", "ChannelInvitationInput:users: \"f\"", "error:7@other", "t;me|a|e|f;0", "add:d1:f,done:100/0"},
      {"rename with 45 characters", {},
       [&](auto l) {
         // The name has 5 Chinese characters, 26 letters, 10 digits and 4 capitals, which makes
         // 45. The client sends and stores the first 40, so it ends in 8. The limit counts
         // characters and not bytes: those 40 take 50 bytes in UTF-8, as each Chinese character
         // takes three.
         Client().setDiscussionName(std::string("d1"), std::string("一二三四五abcdefghijklmnopqrstuvwxyz0123456789XYZW"),
                                    VoidTo(l), ErrorTo(l));
       },
       "rename", "AddUnpushPeriodInput:startTime: \"一二三四五abcdefghijklmnopqrstuvwxyz012345678\"", "success@other",
       "一二三四五abcdefghijklmnopqrstuvwxyz012345678;me|a|e|f;0", ""},
      {"invite closed", {},
       [&](auto l) { Client().setDiscussionInviteStatus(std::string("d1"), false, VoidTo(l), ErrorTo(l)); }, "pdOpen",
       "ChannelInfosInput:page: 1", "success@other", "一二三四五abcdefghijklmnopqrstuvwxyz012345678;me|a|e|f;1", ""},
      {"quit", {}, [&](auto l) { Client().quitDiscussion(std::string("d1"), DiscussionTo(l), ErrorTo(l)); },
       "quitDiz", "ChannelInfosInput:page: 0", "success:none@other", "none", "quit:d1,done:102/0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.refreshed.empty()) {
      // The rename, invite and quit rows get this failing answer too and still expect success, so
      // their result must not depend on a refresh.
      Answer("dizInf", Status(7));
    } else {
      Answer("dizInf", With(DiscussionAnswer("d1", "t", row.refreshed)));
    }
    // Topics repeat, as "invtDiz" was already used by the creation and serves two rows here. Each
    // row therefore checks for one request more than before and not for a fixed total.
    const size_t sent = Requests(row.topic).size();
    const size_t watched = watch_->log->Size();
    auto l = std::make_shared<Log>();
    row.call(l);
    ASSERT_TRUE(Pump([&] { return l->Size() == 1; }));
    Barrier();
    EXPECT_EQ(l->Calls(), (std::vector<std::string>{row.expected}));
    ASSERT_EQ(Requests(row.topic).size(), sent + 1);
    const peer::RequestInfo r = Requests(row.topic).back();
    EXPECT_EQ(r.target_id, "d1");
    // Cuts at the first colon, so the colons inside the fields stay: ChannelInvitationInput:users:
    // "e" gives the type ChannelInvitationInput.
    const std::string type = row.payload.substr(0, row.payload.find(':'));
    EXPECT_EQ(type + ":" + Fields(type, r.payload), row.payload);
    // Guards the shortened name above all: a cut in the middle of a three-byte character would
    // leave bytes that are not UTF-8.
    EXPECT_TRUE(tljson::IsUtf8(r.payload));
    EXPECT_EQ(Stored("d1"), row.stored);
    // The request's notice and the answer's may come in either order.
    auto calls = watch_->log->Calls();
    std::vector<std::string> seen(calls.begin() + watched, calls.end());
    std::sort(seen.begin(), seen.end());
    std::string w = row.watched;
    // Commas become bars and the text is then split at the bars, so a single expected notice must
    // contain neither character. That is why the add rows invite one member each.
    std::replace(w.begin(), w.end(), ',', '|');
    std::vector<std::string> expectedWatch;
    // For "add:d1:e|done:100/0" the first pass finds the bar at 8, takes "add:d1:e" and goes on at
    // 9. The second finds no bar, takes the rest and ends the loop. An empty text skips the loop
    // and leaves an empty list, which then demands that no notice was logged.
    for (size_t at = 0; !w.empty() && at != std::string::npos;) {
      size_t bar = w.find('|', at);
      expectedWatch.push_back(w.substr(at, bar == std::string::npos ? bar : bar - at));
      at = bar == std::string::npos ? bar : bar + 1;
    }
    std::sort(expectedWatch.begin(), expectedWatch.end());
    EXPECT_EQ(seen, expectedWatch);
  }
  // The quit also removed the conversation row.
  Teluma::ConversationRecord c;
  // The second argument is the conversation type: 2 for discussions here, 3 for groups and 4 for
  // chat rooms further down. The result is 1 when the row exists and 0 when it doesn't.
  EXPECT_EQ(Teluma::GetConversation("d1", 2, &c), 0);
}

// For a discussion in the store, getDiscussion calls back with the stored copy before it returns
// and asks the server in the background. For one that isn't stored, the callback has to wait for
// the server's answer.
TEST_F(Discussions, AStoredDiscussionAnswersOnceFromTheStore) {
  Teluma::PbMessage created = service_->New("AddUnpushPeriodInput");
  created.SetString("startTime", "d1");
  Answer("crDiz", With(created));
  Answer("dizInf", With(DiscussionAnswer("d1", "t", {"me", "a"})));
  auto made = std::make_shared<Log>();
  Client().createDiscussion(std::string("t"), std::vector<std::string>{"a"}, DiscussionTo(made), nullptr);
  ASSERT_TRUE(Pump([&] { return made->Size() == 1; }));

  // The refresh brings a new name into the store but calls nothing.
  Answer("dizInf", With(DiscussionAnswer("d1", "renamed", {"me", "a"})));
  const size_t asked = Requests("dizInf").size();
  auto log = std::make_shared<Log>();
  Client().getDiscussion(std::string("d1"), DiscussionTo(log), ErrorTo(log));
  // There is no pump before this check on purpose. The callback must already have run, with the
  // old name "t", although the peer would now answer "renamed".
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success:d1:t:me|a@main"}));
  ASSERT_TRUE(Pump([&] { return Stored("d1") == "renamed;me|a;0"; }));
  Barrier();
  EXPECT_EQ(Requests("dizInf").size(), asked + 1);
  // Checked only after the new name has reached the store, since a second callback could not be
  // ruled out any earlier.
  EXPECT_EQ(log->Size(), 1u);

  // Not stored: the server's answer, or its refusal.
  auto fresh = std::make_shared<Log>();
  Answer("dizInf", With(DiscussionAnswer("d9", "nine", {"x"})));
  Client().getDiscussion(std::string("d9"), DiscussionTo(fresh), ErrorTo(fresh));
  ASSERT_TRUE(Pump([&] { return fresh->Size() == 1; }));
  EXPECT_EQ(fresh->Calls(), (std::vector<std::string>{"success:d9:nine:x@other"}));
}

using Groups = FreshClient<GroupsFixture>;

std::shared_ptr<TLGroup> G(const std::string& id) { return TLGroup::initWithGroupId(id, "name-" + id, std::nullopt); }

// Uses the return value of the notification status lookup as the test for existence. The status
// itself is not looked at.
bool GroupStored(const std::string& id) {
  int status = 0;
  return Teluma::LoadConversationNotificationStatus(id.c_str(), 3, &status) != 0;
}

TEST_F(Groups, JoinAndQuit) {
  // A conversation that exists gets the group's name as its title.
  Teluma::SaveMessage("g1", 3, "TL:TxtMsg", "x", "{}", nullptr, nullptr, 1, 0);
  auto log = std::make_shared<Log>();
  Client().joinGroup(std::string("g1"), std::string("Ones"), VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 1; }));
  ASSERT_EQ(Requests("joinGrp").size(), 1u);
  EXPECT_EQ(Requests("joinGrp")[0].target_id, "g1");
  EXPECT_TRUE(GroupStored("g1"));
  Teluma::ConversationRecord c;
  // The row exists only because a message was saved for g1 before the join. Its title must now be
  // the name passed to joinGroup.
  ASSERT_EQ(Teluma::GetConversation("g1", 3, &c), 1);
  EXPECT_EQ(c.title, "Ones");

  // The log is shared with the join, so the quit's callback is the second entry.
  Client().quitGroup(std::string("g1"), VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 2; }));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success@other", "success@other"}));
  ASSERT_EQ(Requests("exitGrp").size(), 1u);
  EXPECT_EQ(Requests("exitGrp")[0].target_id, "g1");
  EXPECT_FALSE(GroupStored("g1"));
  EXPECT_EQ(Teluma::GetConversation("g1", 3, &c), 0);
}

// For each batch the client sends a hash request on "uGcmpr" and, with the answer used here, the
// list itself on "pGrps". 650 groups make batches of 300, 300 and 50. Groups missing from the new
// list are deleted only when every batch was accepted.
TEST_F(Groups, ALongListGoesOutInBatchesAndIsStoredWhole) {
  Teluma::PbMessage changed = service_->New("GroupHashOutput");
  changed.SetInt("result", 1);
  // Each batch's hash request is answered only after the previous list's:
  // count the lists the peer had answered when each hash request came.
  std::mutex mu;
  // One entry per hash request: how many lists had been answered by then. Strict turns give 0, 1,
  // 2, while batches sent side by side would repeat a number.
  std::vector<size_t> listsBeforeHash;
  size_t listsAnswered = 0;
  server_.OnTopic("uGcmpr", [&, changed](const peer::RequestInfo&) {
    std::lock_guard<std::mutex> g(mu);
    listsBeforeHash.push_back(listsAnswered);
    return With(changed);
  });
  // Status for the second list of a run. It stays 0 for the first sync and is set to 9 for the
  // refused one, so the same handler serves both.
  uint16_t secondStatus = 0;
  server_.OnTopic("pGrps", [&](const peer::RequestInfo&) {
    std::lock_guard<std::mutex> g(mu);
    ++listsAnswered;
    // The counter has already been raised, so the value 2 means the list being answered right now
    // is the second since the last reset.
    return Status(listsAnswered == 2 ? secondStatus : 0);
  });
  auto stale = std::make_shared<Log>();
  // A stored group that the synced list does not contain, there to show that a complete sync
  // removes it.
  Client().joinGroup(std::string("stale"), std::string("Old"), VoidTo(stale), nullptr);
  ASSERT_TRUE(Pump([&] { return stale->Size() == 1; }));

  std::vector<std::shared_ptr<TLGroup>> groups;
  for (int i = 0; i < 650; ++i) groups.push_back(G("g" + std::to_string(i)));
  auto log = std::make_shared<Log>();
  Client().syncGroups(groups, VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 1; }, 20000));
  Barrier();
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success@other"}));
  auto lists = Requests("pGrps");
  ASSERT_EQ(lists.size(), 3u);
  const size_t sizes[] = {300, 300, 50};
  for (size_t i = 0; i < 3; ++i) {
    Teluma::PbMessage m = service_->Parse("GroupInput", lists[i].payload.data(), lists[i].payload.size());
    ASSERT_TRUE(m.Valid());
    const std::string text = m.Raw()->ShortDebugString();
    size_t entries = 0;
    // Counts the entries in the message's text form by the opening of each groupInfo block. The
    // search goes on one character after the last hit so that it moves forward.
    for (size_t at = text.find("groupInfo {"); at != std::string::npos; at = text.find("groupInfo {", at + 1)) ++entries;
    EXPECT_EQ(entries, sizes[i]);
  }
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(listsBeforeHash, (std::vector<size_t>{0, 1, 2}));
  }
  // The first and last group of each batch, where a wrong split would lose one: 299 and 300, then
  // 599 and 600.
  for (const char* id : {"g0", "g299", "g300", "g599", "g600", "g649"}) EXPECT_TRUE(GroupStored(id)) << id;
  EXPECT_FALSE(GroupStored("stale"));

  // A refused second list: error(its status), no third batch, nothing deleted.
  {
    std::lock_guard<std::mutex> g(mu);
    // The first sync left this at 3. Without the reset it would never be 2 again and the second
    // list would not be refused.
    listsAnswered = 0;
    listsBeforeHash.clear();
    secondStatus = 9;
  }
  std::vector<std::shared_ptr<TLGroup>> other;
  for (int i = 0; i < 650; ++i) other.push_back(G("h" + std::to_string(i)));
  auto refused = std::make_shared<Log>();
  Client().syncGroups(other, VoidTo(refused), ErrorTo(refused));
  ASSERT_TRUE(Pump([&] { return refused->Size() == 1; }, 20000));
  Barrier();
  EXPECT_EQ(refused->Calls(), (std::vector<std::string>{"error:9@other"}));
  // Three requests from the first sync and two from this one. A third batch after the refusal
  // would make it six.
  EXPECT_EQ(Requests("pGrps").size(), 5u);
  EXPECT_EQ(Requests("uGcmpr").size(), 5u);
  // The old groups are not in the new list but stay, because the deletion is skipped after a
  // refusal. What the first batch brought, such as h0, stays stored as well.
  EXPECT_TRUE(GroupStored("g0"));
  EXPECT_TRUE(GroupStored("g649"));
  EXPECT_TRUE(GroupStored("h0"));

  // Above the maximum: -1 without a request; an empty list succeeds at once.
  auto quick = std::make_shared<Log>();
  // Ten groups against a maximum of five.
  Client().syncGroupsWithMaxCount(5, std::vector<std::shared_ptr<TLGroup>>(groups.begin(), groups.begin() + 10),
                                  VoidTo(quick), ErrorTo(quick));
  Client().syncGroups(std::vector<std::shared_ptr<TLGroup>>{}, VoidTo(quick), ErrorTo(quick));
  Client().syncGroups(std::nullopt, VoidTo(quick), ErrorTo(quick));
  // Read without pumping: all three calls must have finished before they returned.
  EXPECT_EQ(quick->Calls(), (std::vector<std::string>{"error:-1@main", "success@main", "success@main"}));
  Barrier();
  // Still the count from the two syncs above, so none of the three quick calls sent a hash
  // request.
  EXPECT_EQ(Requests("uGcmpr").size(), 5u);
}

using ChatRooms = FreshClient<GroupsFixture>;

// A join asks for messages after it succeeds and starts a heartbeat that pings while the client is
// in a room. The 80 messages asked for are cut to 50 in the pull request.
TEST_F(ChatRooms, JoinPullsAtMostFiftyAndKeepsTheRoomAlive) {
  auto log = std::make_shared<Log>();
  Client().joinChatRoom(std::string("r1"), 80, VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 1; }));
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"success@other"}));
  ASSERT_TRUE(Pump([&] { return Requests("chrmPull").size() == 1; }));
  ASSERT_EQ(Requests("joinChrm").size(), 1u);
  EXPECT_EQ(Requests("joinChrm")[0].target_id, "r1");
  EXPECT_EQ(Fields("ChrmPullMsg", Requests("chrmPull")[0].payload), "syncTime: 0 count: 50");
  // The room list and the heartbeat may lag behind the success callback, so they are waited for
  // and not checked at once.
  ASSERT_TRUE(Pump([&] { return Client().chatRoomList().count("r1") == 1; }));
  ASSERT_TRUE(Pump([&] { return Client().chatRoomHeartBeatRunning(); }));
  // Counted before the clock moves, so that only the ping caused by the 15 seconds makes the
  // difference.
  const size_t pings = server_.FramesOfType(peer::kPingreq).size();
  Advance(15000);
  ASSERT_TRUE(Pump([&] { return server_.FramesOfType(peer::kPingreq).size() == pings + 1; }));

  // Count -5 with nothing sent in the room: no pull. Join-existing.
  Client().joinChatRoom(std::string("r2"), -5, VoidTo(log), ErrorTo(log));
  Client().joinExistChatRoom(std::string("r3"), 3, VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return log->Size() == 3; }));
  ASSERT_TRUE(Pump([&] { return Requests("chrmPull").size() == 2; }));
  Barrier();
  // Of the two new rooms only r3, joined with a count of 3, adds a pull to the one from r1.
  EXPECT_EQ(Requests("chrmPull").back().target_id, "r3");
  ASSERT_EQ(Requests("joinChrmR").size(), 1u);
  EXPECT_EQ(Requests("joinChrmR")[0].target_id, "r3");
  ASSERT_TRUE(Pump([&] { return Client().chatRoomList() == std::set<std::string>{"r1", "r2", "r3"}; }));
}

TEST_F(ChatRooms, ARefusedQuitStillLeavesTheRoomAndStopsTheHeartbeat) {
  auto log = std::make_shared<Log>();
  Client().joinChatRoom(std::string("r1"), 0, VoidTo(log), ErrorTo(log));
  ASSERT_TRUE(Pump([&] { return Client().chatRoomHeartBeatRunning(); }));
  // Gives the room a stored message, so that the quit has something to remove.
  Teluma::SaveMessage("r1", 4, "TL:TxtMsg", "x", "{}", nullptr, nullptr, 2, 0);
  ASSERT_EQ(Teluma::GetMessageCount("r1", 4), 1);

  Answer("exitChrm", Status(23));
  Client().quitChatRoom(std::string("r1"), VoidTo(log), ErrorTo(log));
  // Checked right after the call and before the answer is waited for: the room's messages go when
  // the quit is asked for, whatever the service says later.
  EXPECT_EQ(Teluma::GetMessageCount("r1", 4), 0);
  ASSERT_TRUE(Pump([&] { return log->Size() == 2; }));
  EXPECT_EQ(log->Calls()[1], "error:23@other");
  // The user gets error 23, but the room still leaves the list, and with no room left the
  // heartbeat stops.
  ASSERT_TRUE(Pump([&] { return Client().chatRoomList().empty() && !Client().chatRoomHeartBeatRunning(); }));
  ASSERT_FALSE(Requests("exitChrm").empty());
  EXPECT_EQ(Requests("exitChrm")[0].target_id, "r1");
  const size_t pings = server_.FramesOfType(peer::kPingreq).size();
  Advance(15000);
  Barrier();
  // The same 15 seconds brought one ping in the join test. Here they must bring none.
  EXPECT_EQ(server_.FramesOfType(peer::kPingreq).size(), pings);
}

// The join's answer comes after the user quit the room: the quit wins, so
// no heartbeat runs for it and no reconnect joins it again.
TEST_F(ChatRooms, AQuitBeforeTheJoinAnswerWins) {
  // One row for each way into a room. The rejoin shares its topic with the plain join, the join of
  // an existing room has its own.
  struct Row {
    std::string name;
    std::string topic;
    std::function<void(const std::string&, TLVoidBlock)> join;
  };
  const std::vector<Row> rows = {
      {"join", "joinChrm",
       [&](const std::string& id, TLVoidBlock done) { Client().joinChatRoom(id, -1, done, nullptr); }},
      {"join an existing room", "joinChrmR",
       [&](const std::string& id, TLVoidBlock done) { Client().joinExistChatRoom(id, -1, done, nullptr); }},
      {"rejoin", "joinChrm",
       [&](const std::string& id, TLVoidBlock done) { Client().rejoinChatRoom(id, -1, done, nullptr); }},
  };
  // The delay leaves a second on the test's clock in which the quit can be asked for while the
  // join is still open.
  Answer("joinChrm", peer::Answer{.delay_ms = 1000});
  Answer("joinChrmR", peer::Answer{.delay_ms = 1000});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own room id. Two rows use the topic "joinChrm", so the target is what tells
    // a row's request from an earlier one.
    const std::string id = "late-" + row.name;
    auto joined = std::make_shared<std::atomic<bool>>(false);
    auto log = std::make_shared<Log>();
    row.join(id, [joined] { *joined = true; });
    // The quit must come after the peer has received the join, otherwise the late answer would not
    // be tested.
    ASSERT_TRUE(Pump([&] { return !Requests(row.topic).empty() && Requests(row.topic).back().target_id == id; }));
    Client().quitChatRoom(id, VoidTo(log), ErrorTo(log));
    // The join's answer, a second later on the clock; the peer answers the
    // quit after it.
    ASSERT_TRUE(AdvanceUntil([&] { return joined->load() && log->Size() == 1; }, 100, 3000));
    Flush();
    EXPECT_TRUE(Client().chatRoomList().empty());
    EXPECT_FALSE(Client().chatRoomHeartBeatRunning());
    const size_t pings = server_.FramesOfType(peer::kPingreq).size();
    Advance(15000, 1000);
    Barrier();
    EXPECT_EQ(server_.FramesOfType(peer::kPingreq).size(), pings);
  }
  // A reconnect joins none of them again.
  const size_t joins = Requests("joinChrm").size() + Requests("joinChrmR").size();
  server_.CloseClient();
  // Waiting for 10 first matters. Straight after the close the status may still be 0, and a wait
  // for 0 alone could pass before the loss was noticed.
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 10; }, 100, 5000));
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 5000));
  Barrier();
  EXPECT_EQ(Requests("joinChrm").size() + Requests("joinChrmR").size(), joins);
}

// Joins and quits of one room asked for before the earlier ones were
// answered. The core answers an identical request still pending for both
// without sending it again; the client's rooms must still end as the
// service has them: in when the last request the service took was a join.
class ChatRoomTurns : public ChatRooms {
 protected:
  // What the service received for the room, in order.
  std::string ServiceSaw(const std::string& room) const {
    std::string out;
    // Reads the recorded frames in order and keeps the requests aimed at this room, so the result
    // looks like "join|quit|join".
    for (const auto& rec : server_.Frames()) {
      if (rec.frame.type != peer::kQuery) continue;
      auto r = peer::ParseRequest(rec.frame);
      if (!r || r->target_id != room) continue;
      // A rejoin shows up as "join" because it uses the same topic. Any topic other than the two
      // joins counts as "quit", so other requests for the room, such as a message pull, must not
      // occur in these tests.
      const std::string kind = r->topic == "joinChrm" ? "join" : r->topic == "joinChrmR" ? "joinR" : "quit";
      out += (out.empty() ? "" : "|") + kind;
    }
    return out;
  }
  // Asks for one request; its callbacks log "<index>:ok" or "<index>:<code>".
  void Ask(const std::string& op, const std::string& room, int index, const std::shared_ptr<Log>& log) {
    auto ok = [log, index] { log->Add(std::to_string(index) + ":ok"); };
    auto failed = [log, index](int32_t code) { log->Add(std::to_string(index) + ":" + std::to_string(code)); };
    // An op that matches none of these sends nothing and logs nothing, and a test waiting for its
    // callback would run into its limit.
    if (op == "join") Client().joinChatRoom(room, -1, ok, failed);
    if (op == "joinExist") Client().joinExistChatRoom(room, -1, ok, failed);
    if (op == "rejoin") Client().rejoinChatRoom(room, -1, ok, failed);
    if (op == "quit") Client().quitChatRoom(room, ok, failed);
  }
  // Callbacks may arrive in any order. The entries start with a one-digit index, so sorting puts
  // them back in the order of the requests.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(ChatRoomTurns, TheRoomsAgreeWithTheService) {
  // The delays are milliseconds on the test's clock and decide which answer comes first. The flag
  // listed says whether the client must be in the room at the end.
  struct Row {
    std::string name;
    int64_t joinDelay, quitDelay;
    uint16_t quitStatus;
    std::vector<std::string> ops;
    std::vector<std::string> calls;  // in any order
    std::string serviceSaw;
    bool listed;
  };
  // In join, quit, join the last join equals the first, which is still open. If it were simply
  // sent on, the first answer would serve both and the service would end with the quit. The
  // expected "join|quit|join" shows that it goes out again. In join, quit, quit, join the two
  // quits do share one request: four callbacks, but three requests.
  const std::vector<Row> rows = {
      {"join, quit, join, answered in turn", 1000, 1000, 0, {"join", "quit", "join"},
       {"0:ok", "1:ok", "2:ok"}, "join|quit|join", true},
      {"join, quit, join, the quit answered first", 1000, 0, 0, {"join", "quit", "join"},
       {"0:ok", "1:ok", "2:ok"}, "join|quit|join", true},
      {"join, quit, join, the quit refused", 1000, 0, 23, {"join", "quit", "join"},
       {"0:ok", "1:23", "2:ok"}, "join|quit|join", true},
      {"join an existing room, quit, join it again", 1000, 1000, 0, {"joinExist", "quit", "joinExist"},
       {"0:ok", "1:ok", "2:ok"}, "joinR|quit|joinR", true},
      {"rejoin, quit, join", 1000, 1000, 0, {"rejoin", "quit", "join"},
       {"0:ok", "1:ok", "2:ok"}, "join|quit|join", true},
      {"join, quit, join, quit", 1000, 0, 0, {"join", "quit", "join", "quit"},
       {"0:ok", "1:ok", "2:ok", "3:ok"}, "join|quit|join|quit", false},
      {"join, quit, quit, join", 1000, 1000, 0, {"join", "quit", "quit", "join"},
       {"0:ok", "1:ok", "2:ok", "3:ok"}, "join|quit|join", true},
      {"join twice: one request answers both", 1000, 0, 0, {"join", "join"}, {"0:ok", "1:ok"}, "join", true},
      {"join, quit", 1000, 1000, 0, {"join", "quit"}, {"0:ok", "1:ok"}, "join|quit", false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string room = "turns" + std::to_string(++n);
    Answer("joinChrm", peer::Answer{.delay_ms = row.joinDelay});
    Answer("joinChrmR", peer::Answer{.delay_ms = row.joinDelay});
    Answer("exitChrm", peer::Answer{.status = row.quitStatus, .delay_ms = row.quitDelay});
    auto log = std::make_shared<Log>();
    // The requests are made back to back without waiting, since the overlap is what the rows are
    // about.
    for (size_t i = 0; i < row.ops.size(); ++i) Ask(row.ops[i], room, static_cast<int>(i), log);
    ASSERT_TRUE(AdvanceUntil([&] { return log->Size() == row.ops.size(); }, 100, 10000));
    Barrier();
    Flush();
    EXPECT_EQ(Sorted(log->Calls()), row.calls);
    EXPECT_EQ(ServiceSaw(room), row.serviceSaw);
    EXPECT_EQ(Client().chatRoomList().count(room), row.listed ? 1u : 0u);
    // The heartbeat belongs to the whole client and not to one room, so this only holds if no
    // earlier row left a room behind. The quit at the end of the loop sees to that.
    EXPECT_EQ(Client().chatRoomHeartBeatRunning(), row.listed);
    // Nothing is kept for a room once its requests are answered.
    EXPECT_EQ(Client().chatRoomsWithRequests(), 0u);
    if (row.listed) {
      // Replaces the row's own answer, which may be delayed or refuse with 23, before the room is
      // left.
      Answer("exitChrm", peer::Answer{});
      auto left = std::make_shared<Log>();
      Ask("quit", room, 0, left);
      ASSERT_TRUE(AdvanceUntil([&] { return left->Size() == 1; }));
      Flush();
      ASSERT_TRUE(Client().chatRoomList().empty());
    }
  }
}

// A sign-out between the quit and the join again: the join held back fails
// at once and never reaches the service, not even in the next session; the
// next session starts without the room and joins it afresh.
TEST_F(ChatRoomTurns, ASignOutDropsTheHeldJoin) {
  Answer("joinChrm", peer::Answer{.delay_ms = 1000});
  Answer("exitChrm", peer::Answer{.delay_ms = 1000});
  auto log = std::make_shared<Log>();
  Ask("join", "r1", 0, log);
  Ask("quit", "r1", 1, log);
  Ask("join", "r1", 2, log);
  // Proves that the second join is being held back: three requests were made, but the service has
  // only seen two when the sign-out comes.
  ASSERT_TRUE(Pump([&] { return ServiceSaw("r1") == "join|quit"; }));
  Client().logout();
  // Checked without pumping, so logout must have dropped the records of open requests by the time
  // it returns.
  EXPECT_EQ(Client().chatRoomsWithRequests(), 0u);
  ASSERT_TRUE(AdvanceUntil([&] { return log->Size() == 3; }, 100, 60000));
  // Removes the one-digit index, so "2:ok" would become ":ok". The error code is left open; what
  // counts is that none of the three reports success.
  for (const auto& call : log->Calls()) EXPECT_NE(call.substr(1), ":ok") << call;
  Flush();
  EXPECT_TRUE(Client().chatRoomList().empty());
  EXPECT_FALSE(Client().chatRoomHeartBeatRunning());

  // Lets the delayed answers of the old session fall due before the new one begins.
  Advance(2000);
  ConnectAndWait();
  Answer("joinChrm", peer::Answer{});
  Ask("join", "r1", 3, log);
  ASSERT_TRUE(AdvanceUntil([&] { return log->Size() == 4; }));
  Flush();
  EXPECT_EQ(log->Calls().back(), "3:ok");
  // One join was added by the new session. If the held one had been sent after all, there would be
  // a fourth entry.
  EXPECT_EQ(ServiceSaw("r1"), "join|quit|join");
  EXPECT_EQ(Client().chatRoomList(), std::set<std::string>{"r1"});
  EXPECT_EQ(Client().chatRoomsWithRequests(), 0u);
}

TEST_F(ChatRooms, RoomInformation) {
  Teluma::PbMessage members = service_->New("QueryChatroomInfoOutput");
  members.SetInt("userTotalNums", 42);
  // The later join time comes first here, and the results below keep this order whichever order
  // was asked for: the client passes the list on without sorting it.
  for (auto [token, time] : {std::pair<const char*, int64_t>{"m2", 200}, {"m1", 100}}) {
    Teluma::PbMessage e = members.AddEntry("userInfos");
    e.SetString("token", token);
    e.SetInt("deadline", time);
  }
  Answer("queryChrmI", With(members));
  struct Row {
    int32_t count, order;
    std::string request;
    std::string answer;
  };
  // With a count of 0 the requested order 2 is dropped: the request says number 0, and the result
  // reports order 1 and no member list although the peer's answer contains two members. The total
  // of 42 comes from the answer and is not the number of entries.
  const Row rows[] = {
      {0, 2, "page: 0 number: 0", "r1/42/order 1/none"},
      {10, 2, "page: 10 number: 2", "r1/42/order 2/m2:200,m1:100"},
      {10, 1, "page: 10 number: 1", "r1/42/order 1/m2:200,m1:100"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    auto log = std::make_shared<Log>();
    Client().getChatRoomInfo(
        std::string("r1"), row.count, row.order,
        [log](std::shared_ptr<TLChatRoomInfo> i) {
          // Keeps a missing member list, logged as "none", apart from one that is there but empty,
          // which would be logged as nothing.
          std::string m = "none";
          if (i->memberInfoArray) {
            m.clear();
            for (const auto& e : *i->memberInfoArray)
              m += (m.empty() ? "" : ",") + e->userId.value_or("") + ":" + std::to_string(e->joinTime);
          }
          log->Add(i->targetId.value_or("") + "/" + std::to_string(i->totalMemberCount) + "/order " +
                   std::to_string(i->memberOrder) + "/" + m);
        },
        ErrorTo(log));
    ASSERT_TRUE(Pump([&] { return log->Size() == 1; }));
    EXPECT_EQ(log->Calls(), (std::vector<std::string>{row.answer}));
    // The peer's answer is the same for all rows, so the request has to be checked as well. The
    // last one belongs to the current row.
    EXPECT_EQ(Fields("ChannelInfosInput", Requests("queryChrmI").back().payload), row.request);
    EXPECT_EQ(Requests("queryChrmI").back().target_id, "r1");
  }
}

}  // namespace manyparty
}  // namespace imtest
