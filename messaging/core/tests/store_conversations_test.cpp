// The store's operations on conversations: the list and its order, latest
// messages, unread counts, drafts, pins, titles, receipts and push blocking.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/core/tests/store_test_util.h"

namespace Teluma {
namespace {

using storetest::kNow;
using storetest::RawDb;

// Adds two readers to the shared store fixture. Tests change the store through its own calls and
// then read the result back through ListOrder or Get, or through RawDb when the stored columns
// themselves matter.
class StoreConversationsTest : public storetest::StoreTest {
 public:
  // Target ids of the list in list order; {"<false>"} when the call failed.
  std::vector<std::string> ListOrder(const std::vector<int32_t>& types) {
    ConversationRecord* rows = nullptr;
    int n = 0;
    // On success the caller owns the array and must free it with delete[], which the unique_ptr
    // does. The "<false>" marker keeps a failed call apart from a successful empty list.
    if (!store().GetConversationList(types.data(), static_cast<int>(types.size()), &rows, &n)) return {"<false>"};
    std::unique_ptr<ConversationRecord[]> owned(rows);
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) ids.push_back(rows[i].target_id);
    return ids;
  }
  ConversationRecord Get(const std::string& target, int32_t type) {
    ConversationRecord c;
    // A failed lookup marks the test as failed but does not stop it; the caller then gets a
    // default record.
    EXPECT_TRUE(store().GetConversation(target.c_str(), type, &c)) << target;
    return c;
  }
};

// ------------------------------------------------------------ order

struct OrderCase {
  const char* name;
  std::function<void(StoreConversationsTest&, CMessageStore&)> setup;
  std::vector<int32_t> types;
  std::vector<std::string> want;
};

TEST_F(StoreConversationsTest, ListOrder) {
  const OrderCase cases[] = {
      {"newest message first",
       [](auto& t, auto&) {
         // "a" is received first, at 100, and again at 400; its newest message puts it ahead of
         // 300 and 200.
         t.Receive("a", 1, 100);
         t.Receive("c", 1, 300);
         t.Receive("b", 1, 200);
         t.Receive("a", 1, 400);
       },
       {1},
       {"a", "c", "b"}},
      {"pinned with an old message before unpinned with a newer one",
       [](auto& t, auto& s) {
         t.Receive("old", 1, 100);
         t.Receive("new", 3, 500);
         s.SetConversationToTop("old", 1, true);
       },
       {1, 3},
       {"old", "new"}},
      {"without messages, by last_time",
       [](auto& t, auto& s) {
         // Clearing the messages keeps the row and its last_time of 2000, which beats the message
         // at 1000.
         t.Receive("msgs", 1, 1000);
         t.Receive("empty", 1, 2000);
         s.ClearMessages("empty", 1);
       },
       {1},
       {"empty", "msgs"}},
      {"pinned without messages, by the pinning time",
       [](auto& t, auto& s) {
         t.Receive("p1", 1, kNow + 50);
         t.Receive("p2", 1, 100);
         s.ClearMessages("p2", 1);
         s.SetConversationToTop("p1", 1, true);
         // Moves the second pin to kNow + 100, past p1's message at kNow + 50. By its cleared
         // message, at 100, p2 would come last. The clock is not set back, so the cases after this
         // one run 100 later too.
         t.time_.Advance(100);
         s.SetConversationToTop("p2", 1, true);  // last_time kNow + 100
       },
       {1},
       {"p2", "p1"}},
      {"unpinned again sorts by time",
       [](auto& t, auto& s) {
         t.Receive("x", 1, 100);
         t.Receive("y", 1, 200);
         s.SetConversationToTop("x", 1, true);
         // Pinning also wrote the current time to last_time, and unpinning leaves it there. The
         // order still follows the messages, 200 before 100.
         s.SetConversationToTop("x", 1, false);
       },
       {1},
       {"y", "x"}},
      {"only the asked types, never the aggregate row",
       [](auto& t, auto&) {
         // A message of type 3 also creates an aggregate row of that type, which the list must
         // leave out. u1 is the newest but its type is not asked for.
         t.Receive("g1", 3, 100);
         t.Receive("u1", 1, 900);
         t.Receive("d1", 2, 50);
       },
       {3, 2},
       {"g1", "d1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so both tables are emptied before each.
    ASSERT_TRUE(store().Execute("DELETE FROM TLT_CONVERSATION;DELETE FROM TLT_MESSAGE"));
    c.setup(*this, store());
    EXPECT_EQ(ListOrder(c.types), c.want);
  }
}

TEST_F(StoreConversationsTest, ListFailsForNoTypesOrNoRowsAndIsEmptyForTheAggregateAlone) {
  EXPECT_EQ(ListOrder({}), std::vector<std::string>{"<false>"});
  Receive("u", 1, 10);
  // Types without a single row make the call fail, just as an empty type list does.
  EXPECT_EQ(ListOrder({2, 7}), std::vector<std::string>{"<false>"});
  ASSERT_TRUE(store().Execute("DELETE FROM TLT_CONVERSATION;DELETE FROM TLT_MESSAGE"));
  Receive("g", 3, 10);
  // Removing the group leaves only the aggregate row. The call then finds a row and succeeds, but
  // has nothing to return.
  ASSERT_TRUE(store().RemoveConversation("g", 3));
  EXPECT_EQ(ListOrder({3}), std::vector<std::string>{}) << "true with an empty array";
  const ConversationRecord aggregate = Get(AggregateGroupId, 3);
  EXPECT_EQ(aggregate.title, "Group");
}

// ------------------------------------------------------------ records

TEST_F(StoreConversationsTest, RecordCarriesTheLatestMessageAndTheRow) {
  // This message is saved first but has the later time, 500 against 100, so it must stay the
  // latest one. The text after the closing brace is expected to be cut off the content.
  store().SaveMessage("g", 3, "TL:ImgMsg", "s1", "{\"i\":1}junk", nullptr, nullptr, 1, 30, 77, 500, 0, "U5", 2);
  Receive("g", 3, 100);
  ASSERT_TRUE(store().UpdateConversationTitle("g", 3, "Team", "more"));
  ASSERT_TRUE(store().SaveTextMessageDraft("g", 3, "typing"));
  ASSERT_TRUE(store().SaveConversationNotificationStatus("g", 3, 100));

  ConversationRecord* rows = nullptr;
  int n = 0;
  const int32_t types[] = {3};
  ASSERT_TRUE(store().GetConversationList(types, 1, &rows, &n));
  std::unique_ptr<ConversationRecord[]> owned(rows);
  ASSERT_EQ(n, 1);
  for (const ConversationRecord* c : {&rows[0]}) {
    const ConversationRecord single = Get("g", 3);
    // The list and the single lookup must fill a record alike, so both go through the same checks.
    for (const ConversationRecord* r : {c, &single}) {
      EXPECT_EQ(r->target_id, "g");
      EXPECT_EQ(r->conversation_type, 3);
      EXPECT_EQ(r->title, "Team");
      EXPECT_EQ(r->extra_text, "more");
      EXPECT_EQ(r->draft, "typing");
      EXPECT_EQ(r->top_flag, 0);
      EXPECT_EQ(r->block_status, 100);
      EXPECT_EQ(r->unread_count, 2);
      // The second message, at 100, must not move last_time back.
      EXPECT_EQ(r->last_time, 500) << "the first saved message made the row";
      EXPECT_EQ(r->latest.object_name, "TL:ImgMsg");
      EXPECT_EQ(r->latest.content, "{\"i\":1}");
      EXPECT_EQ(r->latest.sender_user_id, "s1");
      EXPECT_EQ(r->latest.message_uid, "U5");
      EXPECT_TRUE(r->latest.direction);
      EXPECT_EQ(r->latest.received_status, 2);
      EXPECT_EQ(r->latest.sent_status, 30);
      EXPECT_EQ(r->latest.sent_time, 500);
      EXPECT_EQ(r->latest.received_time, 77);
      EXPECT_GT(r->latest.message_id, 0);
      EXPECT_EQ(r->latest.target_id, "") << "not filled in an embedded record";
    }
  }
}

TEST_F(StoreConversationsTest, ConversationWhoseMessagesWereDeletedHasNoLatestMessage) {
  const int64_t id = Receive("u", 1, 4000);
  const int64_t ids[] = {id};
  ASSERT_TRUE(store().DeleteMessages(ids, 1));
  const ConversationRecord c = Get("u", 1);
  // -1 marks the lack of a latest message. Its sent_time then falls back to the row's last_time,
  // 4000, and the remaining fields hold fixed defaults.
  EXPECT_EQ(c.latest.message_id, -1);
  EXPECT_EQ(c.latest.sent_time, 4000);
  EXPECT_EQ(c.last_time, 4000);
  EXPECT_EQ(c.unread_count, 0);
  EXPECT_FALSE(c.latest.direction);
  EXPECT_EQ(c.latest.received_status, 1);
  EXPECT_EQ(c.latest.sent_status, 30);
  EXPECT_EQ(c.latest.received_time, 0);
  EXPECT_EQ(c.latest.content, "");
  ConversationRecord missing;
  // A failed lookup must leave the caller's record as it was.
  missing.title = "caller's";
  EXPECT_FALSE(store().GetConversation("nobody", 1, &missing));
  EXPECT_EQ(missing.title, "caller's");
}

// ------------------------------------------------------------ unread counts

TEST_F(StoreConversationsTest, UnreadCountsAfterReadsAndDeletes) {
  const int64_t m1 = Receive("u", 1, 1);
  const int64_t m2 = Receive("u", 1, 2);
  // Read bits alone do not stop a message from counting.
  store().SaveMessage("u", 1, "TL:TxtMsg", "peer", "{}", nullptr, nullptr, 1, 30, 0, 3, 0, "", 1);
  store().SaveMessage("u", 1, "TL:TxtMsg", "peer", "{}", nullptr, nullptr, (1ULL << 32) | 1, 30, 0, 4, 0, "", 0);
  Send("u", 1, 5);
  // This message must not add to the total, which stays equal to the count of "u" in every step.
  Receive("cs", 5, 6);
  struct Step {
    const char* name;
    std::function<void()> act;
    int conversation;
    int total;
  };
  const Step steps[] = {
      {"as saved", [] {}, 3, 3},
      {"one read", [&] { store().SetMessageReceivedStatus(m1, 1); }, 2, 2},
      {"one deleted", [&] { store().DeleteMessages(&m2, 1); }, 1, 1},
      {"read one made unread again", [&] { store().SetMessageReceivedStatus(m1, 0); }, 2, 2},
      {"conversation cleared of unread", [&] { store().ClearMessagesUnreadStatus("u", 1); }, 0, 0},
      {"a new message", [&] { Receive("u", 1, 7); }, 1, 1},
  };
  // The steps build on each other, so their order matters: reading m1 takes 3 to 2, deleting m2
  // takes it to 1, and making m1 unread again brings it back to 2.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(Get("u", 1).unread_count, s.conversation);
    // With true only unread messages are counted, so this must agree with the count in the record.
    EXPECT_EQ(store().GetMessageCount("u", 1, true), s.conversation);
    EXPECT_EQ(store().GetTotalUnreadCount(), s.total);
  }
}

TEST_F(StoreConversationsTest, RemovedConversationKeepsItsMessagesButNoLongerCounts) {
  Receive("u", 1, 1);
  Receive("u", 1, 2);
  ASSERT_EQ(store().GetTotalUnreadCount(), 2);
  // Removes only the row. The history still returns both messages, but the total counts just those
  // whose conversation has a row.
  ASSERT_TRUE(store().RemoveConversation("u", 1));
  EXPECT_EQ(store().GetTotalUnreadCount(), 0);
  ConversationRecord c;
  EXPECT_FALSE(store().GetConversation("u", 1, &c));
  MessageRecord* rows = nullptr;
  int n = 0;
  ASSERT_TRUE(store().GetHistoryMessages("u", 1, "", -1, 10, &rows, &n, true));
  delete[] rows;
  EXPECT_EQ(n, 2);
  // The next message makes a new row.
  Receive("u", 1, 3);
  EXPECT_EQ(Get("u", 1).last_time, 3);
}

TEST_F(StoreConversationsTest, ClearConversationsTakesRowsAndMessagesOfTheTypes) {
  Receive("u", 1, 1);
  Receive("g", 3, 2);
  const int32_t types[] = {1};
  // A count of 0 is refused, even though the array itself holds a type.
  EXPECT_FALSE(store().ClearConversations(types, 0));
  ASSERT_TRUE(store().ClearConversations(types, 1));
  // Unlike RemoveConversation, this deletes the messages as well, while other types keep theirs.
  EXPECT_EQ(store().GetMessageCount("u", 1, false), 0);
  EXPECT_EQ(store().GetMessageCount("g", 3, false), 1);
  EXPECT_EQ(ListOrder({1, 3}), std::vector<std::string>{"g"});
}

// ------------------------------------------------------------ drafts, pins, titles

TEST_F(StoreConversationsTest, DraftsAndPins) {
  Receive("u", 1, 100);
  struct Case {
    const char* name;
    std::function<bool()> act;
    const char* target;
    bool row_exists;
    const char* want_draft;
    std::string want_top_and_times;  // "is_top,last_time,top_time"
  };
  const std::string now = std::to_string(kNow);
  // The cases run in order on the same row. Pinning moves last_time from 100 to kNow, and
  // unpinning resets only is_top. The quotes in the first draft check that such text is stored
  // unchanged.
  const Case cases[] = {
      {"draft stored", [&] { return store().SaveTextMessageDraft("u", 1, "hello 'quoted'"); }, "u", true,
       "hello 'quoted'", "0,100,NULL"},
      {"empty draft clears", [&] { return store().SaveTextMessageDraft("u", 1, ""); }, "u", true, "", "0,100,NULL"},
      {"null draft clears", [&] { return store().SaveTextMessageDraft("u", 1, nullptr); }, "u", true, "",
       "0,100,NULL"},
      {"pinning sets both times", [&] { return store().SetConversationToTop("u", 1, true); }, "u", true, "",
       "1," + now + "," + now},
      {"unpinning keeps the times", [&] { return store().SetConversationToTop("u", 1, false); }, "u", true, "",
       "0," + now + "," + now},
      {"draft without a row", [&] { return store().SaveTextMessageDraft("none", 1, "x"); }, "none", false, "", ""},
      {"pin without a row", [&] { return store().SetConversationToTop("none", 1, true); }, "none", false, "", ""},
  };
  RawDb raw(db_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.act()) << "done, even when no row changed";
    // When there is no row, the draft call returns false and must leave this value alone.
    std::string draft = "unset";
    EXPECT_EQ(store().GetTextMessageDraft(c.target, 1, &draft), c.row_exists);
    if (!c.row_exists) {
      EXPECT_EQ(draft, "unset");
      EXPECT_EQ(raw.Value(std::string("SELECT COUNT(*) FROM TLT_CONVERSATION WHERE target_id='") + c.target + "'"),
                "0");
      continue;
    }
    EXPECT_EQ(draft, c.want_draft);
    // IFNULL turns a missing top_time into text, so a conversation that was never pinned differs
    // from one pinned at time 0.
    auto rows = raw.Rows(std::string("SELECT is_top,last_time,IFNULL(top_time,'NULL') FROM TLT_CONVERSATION "
                                     "WHERE target_id='") + c.target + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0] + "," + rows[0][1] + "," + rows[0][2], c.want_top_and_times);
  }
}

TEST_F(StoreConversationsTest, TitlesAndReadReceipts) {
  Receive("u", 1, 1);
  Receive("v", 1, 2);
  ASSERT_TRUE(store().SetConversationTitle("u", 1, "U"));
  EXPECT_EQ(Get("u", 1).title, "U");
  ASSERT_TRUE(store().UpdateConversationTitle("u", 1, "U2", "x"));
  EXPECT_EQ(Get("u", 1).title, "U2");
  EXPECT_EQ(Get("u", 1).extra_text, "x");

  ReceiptPendingRecord* rows = nullptr;
  int n = -1;
  // With nothing pending the call returns false and hands out no array to free.
  EXPECT_FALSE(store().GetPendingReadReceipts(&rows, &n));
  EXPECT_EQ(rows, nullptr);
  ASSERT_TRUE(store().SetReadReceiptPending("u", 1, 777, "1"));
  ASSERT_TRUE(store().SetReadReceiptPending("v", 1, 888, "0"));
  // Without a row this succeeds but stores nothing. "v" has a row but is saved with "0", so only
  // "u" is returned.
  ASSERT_TRUE(store().SetReadReceiptPending("none", 1, 999, "1"));
  ASSERT_TRUE(store().GetPendingReadReceipts(&rows, &n));
  std::unique_ptr<ReceiptPendingRecord[]> owned(rows);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(rows[0].target_id, "u");
  EXPECT_EQ(rows[0].conversation_type, 1);
  EXPECT_EQ(rows[0].receipt_time, 777);
}

// ------------------------------------------------------------ push blocking

TEST_F(StoreConversationsTest, NotificationStatusLivesWithTheUserOrTheGroup) {
  struct Case {
    const char* target;
    int32_t type;
    int32_t saved;
    const char* table;  // where the row must be
    int32_t loaded;
  };
  // Types 1, 5 and 7 are kept with the users, 2, 3 and 4 with the groups. For d1 the stored value
  // is 1 but 0 is loaded, so the change happens on reading, not on saving.
  const Case cases[] = {
      {"u1", 1, 100, "TLT_USER", 100},  {"cs", 5, 100, "TLT_USER", 100},  {"acc", 7, 0, "TLT_USER", 0},
      {"g1", 3, 100, "TLT_GROUP", 100}, {"room", 4, 100, "TLT_GROUP", 100}, {"d1", 2, 1, "TLT_GROUP", 0},
  };
  RawDb raw(db_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(store().SaveConversationNotificationStatus(c.target, c.type, c.saved));
    const std::string key = std::string(c.table) == "TLT_USER" ? "user_id" : "group_id";
    EXPECT_EQ(raw.Value(std::string("SELECT block_push FROM ") + c.table + " WHERE " + key + "='" + c.target + "'"),
              std::to_string(c.saved));
    // Neither a stored nor a loaded value, so a call that leaves the output unset is noticed.
    int32_t status = -5;
    EXPECT_TRUE(store().LoadConversationNotificationStatus(c.target, c.type, &status));
    EXPECT_EQ(status, c.loaded);
  }
  // Saving again updates the row.
  ASSERT_TRUE(store().SaveConversationNotificationStatus("u1", 1, 0));
  int32_t status = -5;
  EXPECT_TRUE(store().LoadConversationNotificationStatus("u1", 1, &status));
  EXPECT_EQ(status, 0);
  // Nothing stored: 0 and false.
  status = -5;
  // Unlike a failed draft lookup, this one does overwrite the output, with 0.
  EXPECT_FALSE(store().LoadConversationNotificationStatus("nobody", 1, &status));
  EXPECT_EQ(status, 0);
  // The same id under another type collides with the table's key.
  EXPECT_FALSE(store().SaveConversationNotificationStatus("u1", 8, 100));
  // The list and the single record carry the status of the matching row.
  Receive("g1", 3, 1);
  // The status was saved before this conversation had a row, so it comes from the group's row. For
  // u1 the later save of 0 has replaced the 100.
  EXPECT_EQ(Get("g1", 3).block_status, 100);
  Receive("u1", 1, 2);
  EXPECT_EQ(Get("u1", 1).block_status, 0);
}

}  // namespace
}  // namespace Teluma
