// The store's operations on messages: saving without duplicates, reading,
// paging, updating and counting.

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/core/tests/store_test_util.h"

namespace Teluma {
namespace {

using storetest::kNow;
using storetest::RawDb;

// Drives the store through its public calls and checks the result in the records it hands out, its
// counts and, where rows matter, a second raw connection. Page reduces a history call to a list of
// sent times that a test can compare with a literal, and checks on the way what a failed call
// leaves behind.
class StoreMessagesTest : public storetest::StoreTest {
 protected:
  // Sent times of a history page, in page order; empty when the call failed.
  std::vector<int64_t> Page(const std::string& target, int64_t anchor_id, int count, bool older,
                            const char* object_name = "") {
    MessageRecord* rows = nullptr;
    // Starts at -1 so that the failure branch can tell an untouched count from one set to 0.
    int n = -1;
    std::vector<int64_t> times;
    if (!store().GetHistoryMessages(target.c_str(), 1, object_name, anchor_id, count, &rows, &n, older)) {
      EXPECT_EQ(rows, nullptr) << "no array on failure";
      EXPECT_EQ(n, -1) << "out count untouched on failure";
      // A successful call that finds no rows gives the same empty vector, so a case that wants {}
      // accepts either outcome.
      return times;
    }
    // The array belongs to the caller once the call succeeds; the array form of unique_ptr
    // releases it with delete[].
    std::unique_ptr<MessageRecord[]> owned(rows);
    for (int i = 0; i < n; ++i) times.push_back(rows[i].sent_time);
    return times;
  }
};

// ------------------------------------------------------------ duplicates

struct SavedMessage {
  const char* target;
  int32_t type;
  const char* sender;
  int64_t sent_time;
  const char* uid;
  // Rows that stop at the uid are received messages; a sixth value of false makes a sent one.
  bool received = true;
};

// Two saves made in this order. The first must succeed in every case, and the table is not emptied
// between cases, so a new case needs a sent time and uid that no earlier case has used.
struct DuplicateCase {
  const char* name;
  SavedMessage first;
  SavedMessage second;
  bool second_is_duplicate;
};

// Two separate rules refuse a save: an equal uid, or an equal combination of sent time, sender,
// target and type. The second applies even when both messages carry different uids (U3 and U4 at
// 300). The cases that change one part of the combination show that no part may be dropped from
// the comparison.
TEST_F(StoreMessagesTest, SecondSaveOfTheSameMessageIsRefused) {
  // The sender compared is the stored one. At 800 the given senders a and b both become the
  // store's user, so the combinations match and the second save is refused. At 900 the sent
  // message is stored under "me" and the received one under "s", so both stay.
  const DuplicateCase cases[] = {
      {"same uid", {"t", 1, "s", 100, "U1"}, {"t", 1, "s", 100, "U1"}, true},
      {"same uid, all else differs", {"t", 1, "s", 150, "U2"}, {"t2", 3, "s2", 999, "U2"}, true},
      {"no uid, same time sender target type", {"t", 1, "s", 200, ""}, {"t", 1, "s", 200, ""}, true},
      {"other uids, same time sender target type", {"t", 1, "s", 300, "U3"}, {"t", 1, "s", 300, "U4"}, true},
      {"same time, other type", {"t", 1, "s", 400, ""}, {"t", 3, "s", 400, ""}, false},
      {"same time, other sender", {"t", 1, "s", 500, ""}, {"t", 1, "s2", 500, ""}, false},
      {"same time, other target", {"t", 1, "s", 600, ""}, {"t2", 1, "s", 600, ""}, false},
      {"one millisecond apart", {"t", 1, "s", 700, ""}, {"t", 1, "s", 701, ""}, false},
      // Sent messages carry the store's user as sender, whatever was given.
      {"sent, given senders differ", {"t", 1, "a", 800, "", false}, {"t", 1, "b", 800, "", false}, true},
      {"sent and received at one time", {"t", 1, "me", 900, "", false}, {"t", 1, "s", 900, ""}, false},
  };
  // Content, object name and status are the same for every save, so the outcome depends on the
  // fields of SavedMessage alone. The direction word is 1 for received and 0 for sent.
  auto save = [](const SavedMessage& m) {
    return CMessageStore::Instance().SaveMessage(m.target, m.type, "TL:TxtMsg", m.sender, "{}", nullptr, nullptr,
                                                 m.received ? 1 : 0, 30, 0, m.sent_time, 0, m.uid, 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawDb raw(db_path());
    // Rows pile up from case to case, so the count is taken afresh here and the checks below are
    // relative to it: one row more for a refused second save, two for an accepted one.
    const int before = std::stoi(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"));
    ASSERT_GT(save(c.first), 0);
    const int64_t second = save(c.second);
    if (c.second_is_duplicate) {
      EXPECT_EQ(second, -1);
      EXPECT_EQ(std::stoi(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE")), before + 1) << "nothing stored";
    } else {
      EXPECT_GT(second, 0);
      EXPECT_EQ(std::stoi(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE")), before + 2);
    }
  }
}

// The check for a duplicate and the insert must act as one step, or two threads could both find
// nothing and both store. Odd rounds carry a uid; even rounds rely on time, sender, target and
// type. The sent time 1000 + round keeps the rounds from colliding with one another.
TEST_F(StoreMessagesTest, ThreadsSavingOneMessageAtOnceStoreItOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    const std::string uid = round % 2 ? "UID-" + std::to_string(round) : "";
    // Holds the threads until all eight have arrived, so that their saves overlap; without it an
    // early thread could finish before a later one had started.
    std::latch start(kThreads);
    std::vector<int64_t> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed;
        // the joins below come before the elements are read.
        ids[t] = store().SaveMessage("t", 1, "TL:TxtMsg", "s", "{}", nullptr, nullptr, 1, 30, 0, 1000 + round, 0,
                                     uid.c_str(), 0);
      });
    }
    for (auto& th : threads) th.join();
    int stored = 0;
    for (int64_t id : ids) {
      // A thread that loses the race must get the duplicate answer, -1, and not some other error
      // value.
      EXPECT_TRUE(id > 0 || id == -1) << id;
      stored += id > 0;
    }
    EXPECT_EQ(stored, 1) << "round " << round;
  }
  // Counts the rows themselves, independently of the returned ids: 50 rounds with one message each
  // give 50.
  EXPECT_EQ(store().GetMessageCount("t", 1, false), kRounds);
}

// ------------------------------------------------------------ how a message is stored

TEST_F(StoreMessagesTest, DirectionAndTypeDecideSenderReadBitAndUnreadFlag) {
  struct Case {
    const char* name;
    int32_t type;
    // The low half gives the direction, 1 for received and 0 for sent. On a received message a set
    // high half keeps it out of the unread count: (1 << 32) | 1 is received but not counted. On a
    // sent message the high half changes nothing.
    uint64_t direction_word;
    int32_t status_bits;
    const char* want_sender;
    int32_t want_bits;
    bool want_unread;
    bool want_received;
  };
  // Sent messages and chat room messages (type 4) come back with read bit 1 and are not unread. A
  // received message that merely does not count keeps its bits at 0, so the read bit and the
  // unread flag are separate results.
  const Case cases[] = {
      {"received, counts", 1, 1, 0, "peer", 0, true, true},
      {"received, counts not", 1, (1ULL << 32) | 1, 0, "peer", 0, false, true},
      {"received, flag 8 kept", 1, 1, 8, "peer", 8, true, true},
      {"sent with another sender", 1, 0, 0, "me", 1, false, false},
      {"sent ignores the high half", 1, 1ULL << 32, 0, "me", 1, false, false},
      {"chat room, would count", 4, 1, 0, "peer", 1, false, true},
  };
  int64_t t = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A target of its own lets each case expect a count of exactly 0 or 1. The name is built
    // before t is incremented in the save, so target-1000 holds the message sent at 1001.
    const std::string target = std::string("target-") + std::to_string(t);
    const int64_t id = store().SaveMessage(target.c_str(), c.type, "TL:TxtMsg", "peer", "{}", nullptr, nullptr,
                                           c.direction_word, 30, 0, ++t, 0, "", c.status_bits);
    ASSERT_GT(id, 0);
    MessageRecord m;
    ASSERT_TRUE(store().GetMessage(id, &m));
    EXPECT_EQ(m.sender_user_id, c.want_sender);
    EXPECT_EQ(m.received_status, c.want_bits);
    EXPECT_EQ(m.direction, c.want_received);
    EXPECT_EQ(store().GetMessageCount(target.c_str(), c.type, true), c.want_unread ? 1 : 0);
  }
}

TEST_F(StoreMessagesTest, TimesFollowTheCorrectedClockUnlessGiven) {
  struct Case {
    const char* name;
    int64_t delta;
    int64_t given_received, given_sent;
    int64_t want_received, want_sent;
  };
  // A time given as 0 is filled with kNow - delta: a delta of -2500 gives kNow + 2500. If the
  // result is below 157680000000, the uncorrected clock is used instead: a delta of kNow - 1000
  // would give 1000, so kNow is stored. A result equal to the threshold is kept. Times that are
  // given, such as 7 and 9, are stored without applying the delta.
  const Case cases[] = {
      {"no delta", 0, 0, 0, kNow, kNow},
      {"service behind", 1500, 0, 0, kNow - 1500, kNow - 1500},
      {"service ahead", -2500, 0, 0, kNow + 2500, kNow + 2500},
      {"corrected clock before the threshold", kNow - 1000, 0, 0, kNow, kNow},
      {"corrected clock at the threshold", kNow - 157680000000LL, 0, 0, 157680000000LL, 157680000000LL},
      {"both given", 1500, 7, 9, 7, 9},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves as target and uid alike. Two of the cases end at the same sent time, kNow, with the
    // same sender and type, so a shared target would have the later one refused as a duplicate.
    const std::string uid = "U" + std::to_string(n++);
    const int64_t id = store().SaveMessage(uid.c_str(), 1, "TL:TxtMsg", "peer", "{}", nullptr, nullptr, 1, 30,
                                           c.given_received, c.given_sent, c.delta, uid.c_str(), 0);
    MessageRecord m;
    ASSERT_TRUE(store().GetMessage(id, &m));
    EXPECT_EQ(m.received_time, c.want_received);
    EXPECT_EQ(m.sent_time, c.want_sent);
  }
}

TEST_F(StoreMessagesTest, RecordsCarryEveryFieldAndContentIsCutAfterItsLastBrace) {
  struct Case {
    const char* stored;
    const char* handed_out;
  };
  // The cut goes after the last closing brace, not the first balanced one found, so the nested
  // object keeps both of its braces and loses just the newline. Text without a brace is handed out
  // unchanged.
  const Case cases[] = {
      {"{\"content\":\"a\"}\x01garbage", "{\"content\":\"a\"}"},
      {"{\"a\":{\"b\":1}}\n", "{\"a\":{\"b\":1}}"},
      {"no braces at all", "no braces at all"},
      {"", ""},
  };
  int64_t t = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string uid = "UID" + std::to_string(t);
    // The quotes and SQL text in target and sender must come back unchanged, which requires them
    // to reach the database as values and not as part of a statement. The uid was built before
    // ++t, so the first case has UID100 and sent time 101.
    const int64_t id = store().SaveMessage("peer'; DROP TABLE TLT_MESSAGE;--", 2, "TL:TxtMsg", "o'neil", c.stored,
                                           "push", "data", 1, 30, 11, ++t, 0, uid.c_str(), 2);
    ASSERT_GT(id, 0);
    // The extra text is not among the arguments of the save, so it takes a second call before the
    // record can be compared in full.
    ASSERT_TRUE(store().SetMessageExtra(id, "extra"));
    MessageRecord by_id, by_uid;
    ASSERT_TRUE(store().GetMessage(id, &by_id));
    ASSERT_TRUE(store().GetMessageByUId(uid.c_str(), &by_uid));
    // Lookup by row id and by uid must fill the same fields in the same way.
    for (const MessageRecord* m : {&by_id, &by_uid}) {
      EXPECT_EQ(m->target_id, "peer'; DROP TABLE TLT_MESSAGE;--");
      EXPECT_EQ(m->conversation_type, 2);
      EXPECT_EQ(m->object_name, "TL:TxtMsg");
      EXPECT_EQ(m->sender_user_id, "o'neil");
      EXPECT_EQ(m->content, c.handed_out);
      EXPECT_EQ(m->extra, "extra");
      EXPECT_EQ(m->push_content, "push");
      EXPECT_EQ(m->push_data, "data");
      EXPECT_EQ(m->message_uid, uid);
      EXPECT_EQ(m->message_id, id);
      EXPECT_TRUE(m->direction);
      EXPECT_EQ(m->received_status, 2);
      EXPECT_EQ(m->sent_status, 30);
      EXPECT_EQ(m->sent_time, t);
      EXPECT_EQ(m->received_time, 11);
    }
  }
  MessageRecord untouched;
  // A lookup that finds nothing returns false and leaves the caller's record as it was.
  untouched.content = "caller's";
  EXPECT_FALSE(store().GetMessage(99999, &untouched));
  EXPECT_FALSE(store().GetMessageByUId("nope", &untouched));
  EXPECT_EQ(untouched.content, "caller's");
}

// ------------------------------------------------------------ conversation rows

TEST_F(StoreMessagesTest, FirstMessageCreatesTheConversationRowLaterOnesLeaveIt) {
  // The row keeps the time of the message that created it, so peer stays at 5000 after the message
  // sent at 9000. The first group message also creates the aggregate group row, which likewise
  // stays at 6000 when g2 arrives at 7000.
  ASSERT_GT(Receive("peer", 1, 5000), 0);
  ASSERT_GT(Receive("peer", 1, 9000), 0);
  ASSERT_GT(Receive("g1", 3, 6000), 0);
  ASSERT_GT(Receive("g2", 3, 7000), 0);
  ASSERT_GT(Receive("svc", 7, 8000), 0);  // an account that is not stored
  // The account has to be stored before its message arrives: the conversation row takes its title
  // from it, while svc, which has no stored account, gets no row.
  store().SavePublicService("acc", 8, 1, "http://p", "Account", "{}");
  ASSERT_GT(Receive("acc", 8, 8500), 0);

  RawDb raw(db_path());
  // The aggregate row and g1 share the time 6000, so the second sort key is needed for a fixed
  // order.
  EXPECT_EQ(raw.Rows("SELECT target_id,category_id,conversation_title,last_time FROM TLT_CONVERSATION ORDER BY "
                     "last_time,target_id"),
            (std::vector<std::vector<std::string>>{{"peer", "1", "", "5000"},
                                                   {AggregateGroupId, "3", "Group", "6000"},
                                                   {"g1", "3", "", "6000"},
                                                   {"g2", "3", "", "7000"},
                                                   {"acc", "8", "Account", "8500"}}));
  EXPECT_EQ(store().GetMessageCount("svc", 7, false), 1) << "the message is stored all the same";
}

// ------------------------------------------------------------ paging

TEST_F(StoreMessagesTest, HistoryPagesAroundTheAnchor) {
  // peer: 100 200 300 400 500 (400 an image); a later message elsewhere.
  std::vector<int64_t> ids;
  for (int64_t t : {100, 200, 300, 400, 500}) {
    // The message at 400 has another object name, which lets the filter cases select exactly one
    // row.
    ids.push_back(store().SaveMessage("peer", 1, t == 400 ? "TL:ImgMsg" : "TL:TxtMsg", "peer", "{}", nullptr,
                                      nullptr, 1, 30, 0, t, 0, "", 0));
  }
  ASSERT_GT(Receive("other", 1, 900), 0);
  // Anchors are row ids, not times: these stand for the messages sent at 100, 300 and 500.
  const int64_t a = ids[0], c = ids[2], e = ids[4];
  struct Case {
    const char* name;
    int64_t anchor;
    int count;
    bool older;
    const char* object_name;
    std::vector<int64_t> want;
  };
  // Older pages run downwards from the anchor and newer ones upwards, so one message newer than
  // 300 is 400, not 500. Anchor -1 stands for the end of the history: everything is older and
  // nothing newer. An unknown id behaves like an anchor at time 0, the value GetMessageSendTime
  // gives for it, so nothing is older and everything is newer.
  const Case cases[] = {
      {"newest first from the end", -1, 10, true, "", {500, 400, 300, 200, 100}},
      {"first page of two", -1, 2, true, "", {500, 400}},
      {"older than the middle", c, 10, true, "", {200, 100}},
      {"newer than the middle", c, 10, false, "", {400, 500}},
      {"newer than the middle, one", c, 1, false, "", {400}},
      {"older than the oldest", a, 10, true, "", {}},
      {"newer than the newest", e, 10, false, "", {}},
      {"newer than the end", -1, 10, false, "", {}},
      {"older than an unknown id", 99999, 10, true, "", {}},
      {"newer than an unknown id", 99999, 10, false, "", {100, 200, 300, 400, 500}},
      {"count zero", -1, 0, true, "", {}},
      {"negative count has no limit", -1, -1, true, "", {500, 400, 300, 200, 100}},
      {"one object name", -1, 10, true, "TL:ImgMsg", {400}},
      {"object name older than the middle", c, 10, true, "TL:ImgMsg", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Page("peer", k.anchor, k.count, k.older, k.object_name), k.want);
  }
}

TEST_F(StoreMessagesTest, HistoryLeavesOutMessagesSentAtTheAnchorsTime) {
  const int64_t anchor = Receive("peer", 1, 300, "", "s1");
  // A different sender is needed here, or this save would be refused as a duplicate of the anchor.
  // Both directions compare sent times strictly, so this message at 300 appears on neither page
  // although its id differs from the anchor's.
  ASSERT_GT(Receive("peer", 1, 300, "", "s2"), 0);
  ASSERT_GT(Receive("peer", 1, 200), 0);
  ASSERT_GT(Receive("peer", 1, 400), 0);
  EXPECT_EQ(Page("peer", anchor, 10, true), std::vector<int64_t>{200});
  EXPECT_EQ(Page("peer", anchor, 10, false), std::vector<int64_t>{400});
}

TEST_F(StoreMessagesTest, HistoryRecordsCarryTheConversationAndTheRow) {
  // Neighbouring fields get different values (5 and 10 for the times, pc and pd for the push
  // texts), so a swapped column would show up below.
  const int64_t id = store().SaveMessage("peer", 1, "TL:TxtMsg", "peer", "{\"x\":1}tail", "pc", "pd", 1, 30, 5,
                                         10, 0, "UID", 8);
  ASSERT_TRUE(store().SetMessageExtra(id, "ex"));
  MessageRecord* rows = nullptr;
  int n = 0;
  ASSERT_TRUE(store().GetHistoryMessages("peer", 1, "", -1, 5, &rows, &n, true));
  std::unique_ptr<MessageRecord[]> owned(rows);
  ASSERT_EQ(n, 1);
  const MessageRecord& m = rows[0];
  EXPECT_EQ(m.target_id, "peer");
  EXPECT_EQ(m.conversation_type, 1);
  EXPECT_EQ(m.message_id, id);
  EXPECT_EQ(m.content, "{\"x\":1}");
  EXPECT_TRUE(m.direction);
  EXPECT_EQ(m.received_status, 8);
  EXPECT_EQ(m.received_time, 5);
  EXPECT_EQ(m.sent_time, 10);
  EXPECT_EQ(m.object_name, "TL:TxtMsg");
  EXPECT_EQ(m.sent_status, 30);
  EXPECT_EQ(m.sender_user_id, "peer");
  EXPECT_EQ(m.extra, "ex");
  EXPECT_EQ(m.push_content, "pc");
  EXPECT_EQ(m.push_data, "pd");
  EXPECT_EQ(m.message_uid, "UID");
}

// ------------------------------------------------------------ updates

TEST_F(StoreMessagesTest, ReceivedStatusBitsAddUpAndDecideWhetherItCounts) {
  const int64_t id = store().SaveMessage("peer", 1, "TL:TxtMsg", "peer", "{}", nullptr, nullptr, 1, 30, 0, 10, 0,
                                         "", 1);
  // The bits given at the save do not decide the count: the message starts with bit 1 set and is
  // still unread.
  ASSERT_EQ(store().GetMessageCount("peer", 1, true), 1);
  MessageRecord m;
  // New bits are combined with the stored ones, 1 | 2 = 3, while the count follows the value just
  // passed: 2 takes the message out.
  ASSERT_TRUE(store().SetMessageReceivedStatus(id, 2));
  ASSERT_TRUE(store().GetMessage(id, &m));
  EXPECT_EQ(m.received_status, 3);
  EXPECT_EQ(store().GetMessageCount("peer", 1, true), 0);
  // Passing 0 clears no bits, so the status stays 3, yet the message counts as unread again. The
  // count therefore cannot be worked out from the stored bits.
  ASSERT_TRUE(store().SetMessageReceivedStatus(id, 0));
  ASSERT_TRUE(store().GetMessage(id, &m));
  EXPECT_EQ(m.received_status, 3);
  EXPECT_EQ(store().GetMessageCount("peer", 1, true), 1);
}

TEST_F(StoreMessagesTest, SentStatusMovesThroughAcknowledgementAndReceipts) {
  const int64_t failed = Send("peer", 1, 100, 10);
  const int64_t acked = Send("peer", 1, 200, 10);
  const int64_t late = Send("peer", 1, 900, 30);
  const int64_t received = Receive("peer", 1, 150);
  // A time of 0 reports a failure: the status becomes 20, the sent time stays 100 and the uid is
  // stored all the same.
  ASSERT_TRUE(store().UpdateSentMessage(failed, 0, "U-fail"));
  // A time other than 0 acknowledges the message and replaces its sent time, here 200 by 555,
  // which is the time the receipt below then compares.
  ASSERT_TRUE(store().UpdateSentMessage(acked, 555, "U-ok"));
  // The receipt covers times up to 600 and moves the acknowledged message to 50. The failed one
  // stays at 20 despite its time of 100, and the one sent at 900 is too late and stays at 30.
  ASSERT_TRUE(store().MarkSentMessagesRead("peer", 1, 600));

  struct Want {
    int64_t id;
    int32_t status;
    int64_t sent_time;
    const char* uid;
  };
  for (const Want& w : {Want{failed, 20, 100, "U-fail"}, Want{acked, 50, 555, "U-ok"}, Want{late, 30, 900, ""},
                        // The receipt goes by status and time alone.
                        Want{received, 50, 150, ""}}) {
    MessageRecord m;
    ASSERT_TRUE(store().GetMessage(w.id, &m));
    EXPECT_EQ(m.sent_status, w.status) << w.id;
    EXPECT_EQ(m.sent_time, w.sent_time) << w.id;
    EXPECT_EQ(m.message_uid, w.uid) << w.id;
  }
  ASSERT_TRUE(store().SetMessageSentStatus(late, 20));
  ASSERT_TRUE(store().UpdateMessageContent(late, "{\"new\":1}"));
  MessageRecord m;
  ASSERT_TRUE(store().GetMessage(late, &m));
  EXPECT_EQ(m.sent_status, 20);
  EXPECT_EQ(m.content, "{\"new\":1}");
}

TEST_F(StoreMessagesTest, LatestSendTimeByDirectionAndStatus) {
  Receive("peer", 1, 100);
  Send("peer", 1, 300, 30);
  // Later than the message at 300 but with status 20, so the query for both directions must pass
  // over it and answer 300.
  Send("peer", 1, 400, 20);
  Receive("other", 3, 900);
  struct Case {
    int32_t type;
    const char* target;
    bool received_only;
    int64_t want;
  };
  // Type 0 asks across all conversations, hence 900 from the other one. A conversation without
  // messages is no failure: the call returns true and writes 0 over the -1 set before it.
  for (const Case& c : {Case{0, "", false, 900}, Case{1, "peer", true, 100}, Case{1, "peer", false, 300},
                        Case{1, "nobody", true, 0}}) {
    int64_t t = -1;
    ASSERT_TRUE(store().GetLatestSendTime(&t, c.type, c.target, c.received_only));
    EXPECT_EQ(t, c.want) << c.type << " " << c.target << " " << c.received_only;
  }
  EXPECT_EQ(store().GetMessageSendTime(0), 0);
  EXPECT_EQ(store().GetMessageSendTime(12345), 0);
}

TEST_F(StoreMessagesTest, DeletionsRemoveExactlyTheirMessages) {
  const int64_t a = Receive("peer", 1, 1, "UA");
  const int64_t b = Receive("peer", 1, 2, "UB");
  const int64_t c = Receive("peer", 1, 3, "UC");
  const int64_t d = Receive("peer", 1, 4, "UD");
  const int64_t other = Receive("other", 1, 5);
  // The last id is not stored; it must neither fail the call nor keep the others from being
  // deleted.
  const int64_t list[] = {a, c, 777777};
  ASSERT_TRUE(store().DeleteMessages(list, 3));
  // An empty list is reported as a failure, unlike a uid that matches nothing.
  EXPECT_FALSE(store().DeleteMessages(list, 0));
  ASSERT_TRUE(store().DeleteMessagesByUId("UD"));
  ASSERT_TRUE(store().DeleteMessagesByUId("not stored")) << "done even when nothing changed";
  MessageRecord m;
  EXPECT_FALSE(store().GetMessage(a, &m));
  EXPECT_TRUE(store().GetMessage(b, &m));
  EXPECT_FALSE(store().GetMessage(c, &m));
  EXPECT_FALSE(store().GetMessage(d, &m));
  // Message b is still there at this point, so the clearing has a row to remove, and the message
  // in the other conversation must outlive it.
  ASSERT_TRUE(store().ClearMessages("peer", 1));
  EXPECT_EQ(store().GetMessageCount("peer", 1, false), 0);
  EXPECT_TRUE(store().GetMessage(other, &m));
}

// ------------------------------------------------------------ counts

TEST_F(StoreMessagesTest, UnreadCountsByTypeLeaveCustomerServiceOutOfTheTotal) {
  Receive("u", 1, 1);
  Receive("u", 1, 2);
  Receive("g", 3, 3);
  Receive("cs", 5, 4);
  Receive("cs", 5, 5);
  Send("u", 1, 6);
  // Two from u and one from g. The two of type 5 are left out, and the sent message is not unread.
  EXPECT_EQ(store().GetTotalUnreadCount(), 3);
  struct Case {
    std::vector<int32_t> types;
    int want;
  };
  // Asked for by name, type 5 does count: {1, 3, 5} gives 2 + 1 + 2 = 5. Types without messages
  // give 0.
  for (const Case& c : {Case{{1}, 2}, Case{{5}, 2}, Case{{1, 3, 5}, 5}, Case{{2, 4}, 0}}) {
    EXPECT_EQ(store().GetUnreadCountByTypes(c.types.data(), static_cast<int>(c.types.size())), c.want);
  }
  // No types at all gives -1, which a caller can tell from a count of 0.
  EXPECT_EQ(store().GetUnreadCountByTypes(nullptr, 0), -1);
  EXPECT_EQ(store().GetMessageCount("u", 1, false), 3);
  EXPECT_EQ(store().GetMessageCount("u", 1, true), 2);
  ASSERT_TRUE(store().ClearMessagesUnreadStatus("u", 1));
  EXPECT_EQ(store().GetMessageCount("u", 1, true), 0);
  // With u cleared, the message from g is left; the two of type 5 are still outside the total.
  EXPECT_EQ(store().GetTotalUnreadCount(), 1);
}

}  // namespace
}  // namespace Teluma
