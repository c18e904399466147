// The store's operations on users, groups, discussions, public-service
// accounts and the sync time.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/core/tests/store_test_util.h"

namespace Teluma {
namespace {

using storetest::RawDb;
using Rows = std::vector<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, and the base class opens a store in a fresh
// folder, so no rows carry over from one test to the next.
class StoreUsersTest : public storetest::StoreTest {
 protected:
  // Returns a marker for a missing conversation, so that one comparison tells "no row" from a row
  // whose title is empty.
  std::string Title(const std::string& target, int32_t type) {
    ConversationRecord c;
    return store().GetConversation(target.c_str(), type, &c) ? c.title : "<no row>";
  }
  // The record starts zeroed and at most size - 1 bytes are copied, so both arrays keep a
  // terminating zero; a longer id or name would be cut.
  static GroupRecord Group(const char* id, const char* name) {
    GroupRecord g{};
    std::strncpy(g.group_id, id, sizeof g.group_id - 1);
    std::strncpy(g.group_name, name, sizeof g.group_name - 1);
    return g;
  }
};

// SaveUserInfo touches up to three things: the user row, the title of the private conversation and
// its notification status. The test checks each of them, once with a conversation (u1) and once
// without (u2).
TEST_F(StoreUsersTest, UserInformationResetsThePushBlockAndRetitlesThePrivateConversation) {
  Receive("u1", 1, 1);
  // The status is set to 100 first, so the 0 read later shows a reset and not a default.
  ASSERT_TRUE(store().SaveConversationNotificationStatus("u1", 1, 100));
  store().SaveUserInfo("u1", 1, "Alice", "http://a");
  store().SaveUserInfo("u2", 1, "Bob", "http://b");  // no conversation with Bob
  int32_t status = -1;
  ASSERT_TRUE(store().LoadConversationNotificationStatus("u1", 1, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Title("u1", 1), "Alice");
  // Saving a user must not create a conversation: Bob gets his user row but nothing to title.
  EXPECT_EQ(Title("u2", 1), "<no row>");
  RawDb raw(db_path());
  EXPECT_EQ(raw.Rows("SELECT user_id,user_name,portrait_url,category_id FROM TLT_USER ORDER BY user_id"),
            (Rows{{"u1", "Alice", "http://a", "1"}, {"u2", "Bob", "http://b", "1"}}));
}

// ------------------------------------------------------------ groups

TEST_F(StoreUsersTest, SyncGroupsReplacesTheGroupsButKeepsDiscussions) {
  // Three conversations cover the three outcomes: g1 is in the new list and gets its new name, g3
  // is missing from it and goes, and d1 is a discussion (category 2) that the group list must not
  // touch, though it shares TLT_GROUP.
  Receive("g1", 3, 1);
  Receive("g3", 3, 2);
  Receive("d1", 2, 3);
  ASSERT_TRUE(store().SaveGroup("g1", 3, "Old one", false));
  ASSERT_TRUE(store().SaveGroup("g3", 3, "Three", false));
  DiscussionRecord d;
  d.name = "Talk";
  store().SaveDiscussion("d1", d, 1, false);

  // A name that fills its array to the last byte is read no further.
  GroupRecord full = Group("g2", "");
  // This overwrites the terminating zero too, so the store has to bound its read by the size of
  // the array. The row expected below holds all 256 characters and nothing after them.
  std::memset(full.group_name, 'n', sizeof full.group_name);
  const GroupRecord records[] = {Group("g1", "One"), full};
  // Called without the third argument, SyncGroups treats the records as the whole list and drops
  // g3. The next test passes false to get the adding form.
  store().SyncGroups(records, 2);

  RawDb raw(db_path());
  EXPECT_EQ(raw.Rows("SELECT group_id,category_id,group_name FROM TLT_GROUP ORDER BY group_id"),
            (Rows{{"d1", "2", "Talk"}, {"g1", "3", "One"}, {"g2", "3", std::string(256, 'n')}}));
  EXPECT_EQ(Title("g1", 3), "One");
  EXPECT_EQ(Title("g3", 3), "<no row>");
  EXPECT_EQ(store().GetMessageCount("g3", 3, true), 0) << "the left group's messages are read";
  EXPECT_EQ(Title("d1", 2), "Talk");
}

// A list that arrives in pieces cannot tell which groups are gone until its last piece is in. The
// batches therefore only add and update, and one final call with the whole list does the removing.
TEST_F(StoreUsersTest, BatchesOfALongerListOnlyAddAndTheEndRemovesTheRest) {
  // g9 is in neither batch. It has a conversation as well as a row, so the end of the test can
  // check that both go.
  Receive("g9", 3, 1);
  ASSERT_TRUE(store().SaveGroup("g9", 3, "Stale", false));
  ASSERT_TRUE(store().SaveGroup("g1", 3, "Old one", false));
  DiscussionRecord d;
  d.name = "Talk";
  store().SaveDiscussion("d1", d, 1, false);

  const GroupRecord first[] = {Group("g1", "One")};
  const GroupRecord second[] = {Group("g2", "Two")};
  // With false, g1 is renamed from "Old one" to "One" and g2 is added, while g9 stays although
  // neither call names it.
  store().SyncGroups(first, 1, false);
  store().SyncGroups(second, 1, false);
  RawDb raw(db_path());
  EXPECT_EQ(raw.Rows("SELECT group_id,group_name FROM TLT_GROUP WHERE category_id=3 ORDER BY group_id"),
            (Rows{{"g1", "One"}, {"g2", "Two"}, {"g9", "Stale"}}));

  const GroupRecord whole[] = {Group("g1", "One"), Group("g2", "Two")};
  store().RemoveGroupsExcept(whole, 2);
  // This query has no category filter, unlike the one above, to show that the discussion d1
  // outlives the removal.
  EXPECT_EQ(raw.Rows("SELECT group_id,category_id FROM TLT_GROUP ORDER BY group_id"),
            (Rows{{"d1", "2"}, {"g1", "3"}, {"g2", "3"}}));
  EXPECT_EQ(Title("g9", 3), "<no row>");
}

// The last argument of SaveGroup decides what happens to a row that exists: false keeps it and
// returns false, true overwrites it and returns true. The title of the conversation follows the
// new name even when the row is kept.
TEST_F(StoreUsersTest, JoiningAStoredGroupOnlySetsTheTitle) {
  ASSERT_TRUE(store().SaveGroup("g1", 3, "Stored", false));
  Receive("g1", 3, 1);
  EXPECT_FALSE(store().SaveGroup("g1", 3, "Joined", false));
  RawDb raw(db_path());
  // Row and title differ on purpose here: the row still says "Stored" while the conversation
  // already shows "Joined".
  EXPECT_EQ(raw.Value("SELECT group_name FROM TLT_GROUP WHERE group_id='g1'"), "Stored");
  EXPECT_EQ(Title("g1", 3), "Joined");
  EXPECT_TRUE(store().SaveGroup("g1", 3, "Checked", true));
  EXPECT_EQ(raw.Value("SELECT group_name FROM TLT_GROUP WHERE group_id='g1'"), "Checked");
  // A null id is refused even in the overwriting form.
  EXPECT_FALSE(store().SaveGroup(nullptr, 3, "x", true));

  // Unlike the save with false, a rename changes the row and the title together, and a delete
  // removes the row and the conversation.
  ASSERT_TRUE(store().RenameGroup("g1", 3, "Renamed"));
  EXPECT_EQ(raw.Value("SELECT group_name FROM TLT_GROUP WHERE group_id='g1'"), "Renamed");
  EXPECT_EQ(Title("g1", 3), "Renamed");
  ASSERT_TRUE(store().DeleteGroup("g1", 3));
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_GROUP"), "0");
  EXPECT_EQ(Title("g1", 3), "<no row>");
  EXPECT_FALSE(store().DeleteGroup(nullptr, 3));
}

// ------------------------------------------------------------ discussions

TEST_F(StoreUsersTest, DiscussionsAreSavedLoadedAndUpdated) {
  DiscussionRecord d;
  d.name = "Talk";
  d.creator_id = "me";
  d.member_ids = "me\npeer";
  d.invite_status = 0;
  // The member count is passed apart from the newline-separated ids, so the caller has to keep the
  // two in step: two ids here, three in the second save.
  store().SaveDiscussion("d1", d, 2, false);
  Receive("d1", 2, 1);
  d.name = "Renamed";
  d.member_ids = "me\npeer\nthird";
  // Passing true replaces the stored row. By now Receive has made the conversation, so the new
  // name must reach its title as well.
  store().SaveDiscussion("d1", d, 3, true);

  DiscussionRecord loaded;
  ASSERT_TRUE(store().LoadDiscussion("d1", &loaded));
  EXPECT_EQ(loaded.discussion_id, "d1");
  EXPECT_EQ(loaded.name, "Renamed");
  EXPECT_EQ(loaded.creator_id, "me");
  EXPECT_EQ(loaded.member_ids, "me\npeer\nthird");
  EXPECT_EQ(loaded.conversation_type, 2);
  EXPECT_EQ(loaded.invite_status, 0);
  EXPECT_EQ(loaded.block_status, 0);
  EXPECT_EQ(Title("d1", 2), "Renamed");

  store().SetDiscussionInviteStatus("d1", 1);
  store().SetDiscussionInviteStatus("d2", 0);  // not stored yet: a row is made
  ASSERT_TRUE(store().LoadDiscussion("d1", &loaded));
  EXPECT_EQ(loaded.invite_status, 1);
  // The record still holds the 1 loaded for d1, so the 0 checked next shows that loading d2 really
  // set the field.
  ASSERT_TRUE(store().LoadDiscussion("d2", &loaded));
  EXPECT_EQ(loaded.invite_status, 0);
  EXPECT_FALSE(store().LoadDiscussion("d3", &loaded));
}

// One removal: the stored ids, one to a line, with their count, the text to remove, the expected
// result of the call, and the list and count expected afterwards.
struct MemberCase {
  const char* name;
  const char* stored;
  int32_t count;
  const char* remove;
  bool done;
  const char* want;
  int32_t want_count;
};

// Ids match only as whole entries, so "a" does not touch "ab". Each match lowers the count by one:
// taking "b" out of a, b, a, b, a leaves three ids and 5 - 2 = 3. When nothing matches, the call
// returns false and both columns stay as they were.
TEST_F(StoreUsersTest, RemovingDiscussionMembers) {
  const MemberCase cases[] = {
      {"first", "a\nb\nc", 3, "a", true, "b\nc", 2},
      {"middle", "a\nb\nc", 3, "b", true, "a\nc", 2},
      {"last", "a\nb\nc", 3, "c", true, "a\nb", 2},
      {"the only one", "a", 1, "a", true, "", 0},
      {"not a member", "a\nb\nc", 3, "x", false, "a\nb\nc", 3},
      {"a prefix of a member", "ab\nc", 2, "a", false, "ab\nc", 2},
      {"neighbours as one run", "a\nb\nc", 3, "b\nc", true, "a", 2},
      {"not neighbours in stored order", "a\nb\nc", 3, "c\na", false, "a\nb\nc", 3},
      {"every repeat", "a\nb\na\nb\na", 5, "b", true, "a\na\na", 3},
      {"empty list", "", 0, "a", false, "", 0},
  };
  RawDb raw(db_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscussionRecord d;
    d.member_ids = c.stored;
    // All cases share the row "d"; true makes each save overwrite what the case before left.
    store().SaveDiscussion("d", d, c.count, true);
    EXPECT_EQ(store().RemoveDiscussionMembers("d", c.remove), c.done);
    EXPECT_EQ(raw.Rows("SELECT member_ids,member_count FROM TLT_GROUP WHERE group_id='d'"),
              (Rows{{c.want, std::to_string(c.want_count)}}));
  }
  EXPECT_FALSE(store().RemoveDiscussionMembers("not stored", "a"));
}

// Starting from a, b with count 2, adding b gives 3 and adding c and e gives 5, with no check for
// ids already there. Adding to "missing" makes no row, unlike SetDiscussionInviteStatus, and a row
// with an empty list stays as it is.
TEST_F(StoreUsersTest, AddingDiscussionMembersAppendsEvenRepeats) {
  DiscussionRecord d;
  d.member_ids = "a\nb";
  store().SaveDiscussion("d", d, 2, false);
  store().AddDiscussionMembers("d", {"b"});
  store().AddDiscussionMembers("d", {"c", "e"});
  store().AddDiscussionMembers("missing", {"x"});
  d.member_ids = "";
  store().SaveDiscussion("empty", d, 0, false);
  store().AddDiscussionMembers("empty", {"x"});
  RawDb raw(db_path());
  EXPECT_EQ(raw.Rows("SELECT group_id,member_ids,member_count FROM TLT_GROUP ORDER BY group_id"),
            (Rows{{"d", "a\nb\nb\nc\ne", "5"}, {"empty", "", "0"}}));
}

// ------------------------------------------------------------ public services

TEST_F(StoreUsersTest, PublicServiceListDigestAndProfile) {
  // Start values that the store would not produce show what is written with no account stored: the
  // time becomes 0, the digest is left alone.
  std::string digest = "untouched";
  int64_t time = -1;
  store().GetPublicServiceDigest(&digest, &time);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(digest, "untouched");
  AccountRecord* list = nullptr;
  int n = -1;
  EXPECT_FALSE(store().GetPublicServiceList(&list, &n));

  store().SavePublicService("b1", 8, 300, "http://b", "{\"n\":\"B\"}tail", "{\"s\":1}");
  store().SavePublicService("a2", 7, 500, "http://a", "A", "{}");
  // An ordinary user, who must show up neither in the digest nor in the list of accounts.
  store().SaveUserInfo("zz", 1, "User", "");
  store().GetPublicServiceDigest(&digest, &time);
  EXPECT_EQ(time, 500);
  // The digest covers the ids joined without a separator, a2 first although b1 was saved first.
  // The time above is the larger of 300 and 500.
  EXPECT_EQ(digest, Md5Digest::Hex(std::string("a2b1")));

  ASSERT_TRUE(store().GetPublicServiceList(&list, &n));
  // The list comes back as an array that the caller has to free with delete[]; list itself stays
  // usable while owned lives.
  std::unique_ptr<AccountRecord[]> owned(list);
  ASSERT_EQ(n, 2);
  // The order of the list is not part of what is tested, so b1 is looked up in either place.
  const AccountRecord& b = list[0].account_id == "b1" ? list[0] : list[1];
  // The list cuts the name after the closing brace, whereas the profile below returns it with its
  // tail.
  EXPECT_EQ(b.name, "{\"n\":\"B\"}");
  EXPECT_EQ(b.account_type, 8);
  EXPECT_EQ(b.portrait_url, "http://b");
  EXPECT_EQ(b.settings, "{\"s\":1}");

  ServiceProfileRecord p;
  ASSERT_TRUE(store().LoadPublicServiceProfile("b1", 8, &p));
  EXPECT_EQ(p.account_id, "b1");
  EXPECT_EQ(p.conversation_type, 8);
  EXPECT_EQ(p.name, "{\"n\":\"B\"}tail") << "the profile keeps the whole name";
  EXPECT_EQ(p.portrait_url, "http://b");
  EXPECT_EQ(p.settings, "{\"s\":1}");
  // Id and type together identify an account: b1 was stored under 8, so asking for 7 finds
  // nothing.
  EXPECT_FALSE(store().LoadPublicServiceProfile("b1", 7, &p));
  EXPECT_FALSE(store().LoadPublicServiceProfile(nullptr, 8, &p));
}

TEST_F(StoreUsersTest, UnfollowingTakesTheAccountsConversationAndMessages) {
  store().SavePublicService("a1", 7, 1, "", "A1", "{}");
  store().SavePublicService("a2", 8, 1, "", "A2", "{}");
  store().SavePublicService("a3", 8, 1, "", "A3", "{}");
  for (const char* id : {"a1", "a2", "a3"}) Receive(id, std::string(id) == "a1" ? 7 : 8, 10);
  Receive("u", 1, 10);
  ASSERT_EQ(Title("a2", 8), "A2");

  store().RemovePublicService("a1", 7);
  EXPECT_EQ(Title("a1", 7), "<no row>");
  EXPECT_EQ(store().GetMessageCount("a1", 7, false), 0);

  // A list that no longer holds a3: cleared, refilled, then the rest goes.
  store().ClearPublicServices();
  // a2 is saved again before the cleanup, so it counts as followed and keeps its conversation and
  // message. a3 is not, so it loses both.
  store().SavePublicService("a2", 8, 2, "", "A2", "{}");
  store().RemoveUnfollowedServiceData();
  EXPECT_EQ(Title("a2", 8), "A2");
  EXPECT_EQ(store().GetMessageCount("a2", 8, false), 1);
  EXPECT_EQ(Title("a3", 8), "<no row>");
  EXPECT_EQ(store().GetMessageCount("a3", 8, false), 0);
  EXPECT_EQ(store().GetMessageCount("u", 1, false), 1) << "other conversations stay";
}

// ------------------------------------------------------------ sync time

TEST_F(StoreUsersTest, SyncTimeOnlyRises) {
  RawDb raw(db_path());
  // Another user's row with a much higher time must not be taken for ours: GetSyncTime reports
  // nothing and leaves t at -1.
  ASSERT_TRUE(raw.Exec("INSERT INTO TLT_SYNC(user_id,sync_time) VALUES('someone else',999999)"));
  int64_t t = -1;
  EXPECT_FALSE(store().GetSyncTime(&t));
  EXPECT_EQ(t, -1);
  struct Step {
    int64_t set;
    bool stored;
    int64_t now;
  };
  // Only a strictly higher time is stored: 50 and a second 100 are refused and the value stays
  // 100, then 101 is accepted.
  for (const Step& s : {Step{100, true, 100}, Step{50, false, 100}, Step{100, false, 100}, Step{101, true, 101}}) {
    EXPECT_EQ(store().SetSyncTime(s.set), s.stored) << s.set;
    ASSERT_TRUE(store().GetSyncTime(&t));
    EXPECT_EQ(t, s.now);
  }
  // Only the row of "me" is left; the other user's row is gone once a time has been stored.
  EXPECT_EQ(raw.Rows("SELECT user_id,sync_time FROM TLT_SYNC"), (Rows{{"me", "101"}}));
}

}  // namespace
}  // namespace Teluma
