/*
 * Tests the free functions of the messaging core and the CCoreClient behind them, with real
 * folders on disk and no server connection. The tests share process-wide state: the client that
 * CCoreClient::Current returns and the single CMessageStore. That state is built in a fixed order,
 * InitClient with a key and two folders first, then OpenUser, after which the store functions
 * work. The tests stop at each stage in turn: no client, a client without an open store, and a
 * store opened for one user. Many of them run a table of cases through one loop and print the case
 * name on failure. Two more run several threads against the shared client.
 */
#include "messaging/core/core_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/core/core_client.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_store.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/tests/fresh_core.h"
#include "testing/support/test_support.h"

namespace Teluma {
namespace {

// Copies the text into a std::string, so the log stays valid however long the caller's pointer
// lives. The text must not be null, because std::string cannot be built from a null pointer.
struct AckLog : ConnectAckListener {
  void OnConnectAck(int code, const char* text) override { calls.push_back({code, text}); }
  std::vector<std::pair<int, std::string>> calls;
};

struct NullMessageListener : MessageListener {
  void OnReceived(const MessageRecord*, int, bool) override {}
};

// The two fixtures add nothing to FreshCoreTest and only group the test names. The tests count on
// starting with no client and no chat rooms left over from an earlier test.
class CoreInterfaceTest : public testsupport::FreshCoreTest {};
class CoreClientTest : public testsupport::FreshCoreTest {};

// Each object asks for its own pair of folders when it is constructed. The tests rely on two
// objects having different paths, as when a second one stands for a moved sandbox.
struct Dirs {
  std::string documents = testsupport::FreshDir("docs");
  std::string cache = testsupport::FreshDir("cache");
};

TEST_F(CoreInterfaceTest, InitClientNeedsEveryValueAndBothFolders) {
  Dirs d;
  // Nothing creates this subfolder, so it also shows that InitClient refuses a folder that does
  // not exist instead of making it.
  const std::string missing = d.documents + "/nope";
  // The rows hold bare pointers into d and missing, so both strings have to outlive the table and
  // stay unmodified. Each row spoils exactly one argument, which ties a failure to that argument.
  struct Case {
    const char* name;
    const char* key;
    const char* bundle;
    const char* device;
    const char* cache;
    const char* docs;
  } cases[] = {
      {"no key", nullptr, "b", "d", d.cache.c_str(), d.documents.c_str()},
      {"no bundle", "k", nullptr, "d", d.cache.c_str(), d.documents.c_str()},
      {"no device", "k", "b", nullptr, d.cache.c_str(), d.documents.c_str()},
      {"no cache", "k", "b", "d", nullptr, d.documents.c_str()},
      {"no documents", "k", "b", "d", d.cache.c_str(), nullptr},
      {"documents missing", "k", "b", "d", d.cache.c_str(), missing.c_str()},
      {"cache missing", "k", "b", "d", missing.c_str(), d.documents.c_str()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InitClient(c.key, c.bundle, c.device, c.cache, c.docs), nullptr) << c.name;
    // A refused call must not leave a half-made client behind as the current one.
    EXPECT_EQ(CCoreClient::Current(), nullptr) << c.name;
  }
  // The same folders with nothing missing are accepted, which proves that the rows above failed
  // because of their one bad value.
  EXPECT_NE(InitClient("k", "b", "d", d.cache.c_str(), d.documents.c_str()), nullptr);
}

TEST_F(CoreInterfaceTest, InitClientTwiceKeepsOrResetsByKey) {
  Dirs d;
  CCoreClient* first = InitClient("key1", "b", "d", d.cache.c_str(), d.documents.c_str());
  ASSERT_NE(first, nullptr);
  NullMessageListener listener;
  SetMessageListener(&listener);
  RegisterMessageType("TL:TxtMsg", 3);
  // Leaves one chat room, one listener and one type registration in the client, so the checks
  // below can tell a kept client from a reset one.
  first->SetChatRoomSyncTime("room", 5);

  // Same key: the same client with its state.
  EXPECT_EQ(InitClient("key1", "b2", "d2", d.cache.c_str(), d.documents.c_str()), first);
  // The client keeps the bare pointer, so a listener has to live as long as it is registered. The
  // different bundle and device values in the repeated call do not cause a reset.
  EXPECT_EQ(first->GetMessageListener(), &listener);
  EXPECT_EQ(first->MessageTypeFlags("TL:TxtMsg"), 3);
  EXPECT_EQ(first->ChatRoomCount(), 1u);

  // The same key over other folders (the sandbox moved): reset, then
  // initialised on the new folders.
  Dirs moved;
  CCoreClient* again = InitClient("key1", "b", "d", moved.cache.c_str(), moved.documents.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->InitialisedFor("key1", moved.cache, moved.documents));
  // The key alone is not enough to keep state: after the folders change, the listener is gone and
  // the room count falls from 1 to 0. Callers have to register their listener again.
  EXPECT_EQ(again->GetMessageListener(), nullptr);
  EXPECT_EQ(again->ChatRoomCount(), 0u);

  // Another key: reset first, then initialised for the new key.
  CCoreClient* second = InitClient("key2", "b", "d", d.cache.c_str(), d.documents.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->AppKey(), "key2");
  EXPECT_EQ(second->GetMessageListener(), nullptr);
  EXPECT_EQ(second->ChatRoomCount(), 0u);
  // The reset client is usable again at once, with a schema loaded for the new key.
  EXPECT_NE(second->Schema(), nullptr);
}

TEST_F(CoreInterfaceTest, ConnectArgumentChecks) {
  // The init field says whether a client should exist when Connect runs. The row with both texts
  // null and no client fixes the order of the checks: the parameters are judged first, so it gets
  // the parameter code and not the uninitialized one.
  struct Case {
    const char* name;
    bool init;
    const char* token;
    const char* host;
    int code;
    const char* text;
  } cases[] = {
      {"null token", true, nullptr, "127.0.0.1", kErrParameterInvalid, "parameter invalid"},
      {"null host", true, "t", nullptr, kErrParameterInvalid, "parameter invalid"},
      {"parameters before client", false, nullptr, nullptr, kErrParameterInvalid, "parameter invalid"},
      {"no client", false, "t", "127.0.0.1", kErrClientUninitialized, "client uninitialized"},
  };
  Dirs d;
  for (const auto& c : cases) {
    if (c.init) {
      ASSERT_NE(InitClient("k", "b", "d", d.cache.c_str(), d.documents.c_str()), nullptr);
    } else if (CCoreClient* live = CCoreClient::Current()) {
      // Clears the client that the earlier rows set up, so that Connect meets an uninitialized
      // one.
      live->Reset();
    }
    // The log lives for one pass of the loop and is read right after Connect, so these refusals
    // have to be reported before Connect returns, and exactly once.
    AckLog log;
    Connect(c.token, c.host, 1, &log, false);
    ASSERT_EQ(log.calls.size(), 1u) << c.name;
    EXPECT_EQ(log.calls[0].first, c.code) << c.name;
    EXPECT_EQ(log.calls[0].second, c.text) << c.name;
  }
  // Without a listener nothing is reported, and nothing breaks.
  Connect(nullptr, nullptr, 1, nullptr, false);
}

TEST_F(CoreInterfaceTest, ClientFunctionsWithoutClient) {
  std::string id = "unchanged";
  EXPECT_EQ(GetCurrentUserId(&id), 0);
  EXPECT_EQ(GetDeltaTime(), 0);
  EXPECT_EQ(RegisterMessageType("TL:TxtMsg", 1), 0);
  EXPECT_EQ(PrepareUserStore("t"), 0);
  // These three calls return nothing to check. They have to come back without a client to work on,
  // and the last check shows that none of them creates one.
  SetDeviceToken("x");
  Disconnect(2);
  NotifyEnvironmentChanged(103, 0);
  EXPECT_EQ(CCoreClient::Current(), nullptr);
}

TEST_F(CoreInterfaceTest, StoreFunctionsFailWhileNoStoreIsOpen) {
  MessageRecord m;
  ConversationRecord conv;
  DiscussionRecord disc;
  ServiceProfileRecord prof;
  MessageRecord* ms = nullptr;
  ConversationRecord* cs = nullptr;
  ReceiptPendingRecord* rs = nullptr;
  AccountRecord* as = nullptr;
  int n = 0, status = 0;
  std::string draft;
  const int types[] = {1, 3};
  const int64_t ids[] = {1};
  // The failure value differs by function. SaveMessage, GetMessageCount, GetUnreadCount and
  // GetTotalUnreadCount give -1, while the others give 0, GetUnreadCountByTypes included, so
  // callers cannot test for a single value. The lambdas that capture by reference write to the
  // locals above, which therefore have to outlive the loop.
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t failure;
  } cases[] = {
      {"SaveMessage", [] { return SaveMessage("t", 1, "TL:TxtMsg", "s", "{}", "", "", 0, 0); }, -1},
      {"GetMessage", [&] { return GetMessage(1, &m); }, 0},
      {"GetMessageByUId", [&] { return GetMessageByUId("u", &m); }, 0},
      {"GetHistoryMessages", [&] { return GetHistoryMessages("t", 1, "", -1, 10, &ms, &n, true); }, 0},
      {"DeleteMessages", [&] { return DeleteMessages(ids, 1); }, 0},
      {"DeleteMessagesByUId", [] { return DeleteMessagesByUId("u"); }, 0},
      {"ClearMessages", [] { return ClearMessages("t", 1); }, 0},
      {"SetMessageExtra", [] { return SetMessageExtra(1, "x"); }, 0},
      {"SetMessageReceivedStatus", [] { return SetMessageReceivedStatus(1, 1); }, 0},
      {"SetMessageSentStatus", [] { return SetMessageSentStatus(1, 30); }, 0},
      {"UpdateMessageContent", [] { return UpdateMessageContent(1, "{}"); }, 0},
      {"GetMessageSendTime", [] { return GetMessageSendTime(1); }, 0},
      {"MarkSentMessagesRead", [] { return MarkSentMessagesRead("t", 1, 5); }, 0},
      {"GetMessageCount", [] { return GetMessageCount("t", 1); }, -1},
      {"GetUnreadCount", [] { return GetUnreadCount("t", 1); }, -1},
      {"GetUnreadCountByTypes", [&] { return GetUnreadCountByTypes(types, 2); }, 0},
      {"GetTotalUnreadCount", [] { return GetTotalUnreadCount(); }, -1},
      {"ClearMessagesUnreadStatus", [] { return ClearMessagesUnreadStatus("t", 1); }, 0},
      {"GetConversationList", [&] { return GetConversationList(types, 2, &cs, &n); }, 0},
      {"GetConversation", [&] { return GetConversation("t", 1, &conv); }, 0},
      {"RemoveConversation", [] { return RemoveConversation("t", 1); }, 0},
      {"ClearConversations", [&] { return ClearConversations(types, 2); }, 0},
      {"SetConversationToTop", [] { return SetConversationToTop("t", 1, true); }, 0},
      {"GetTextMessageDraft", [&] { return GetTextMessageDraft("t", 1, &draft); }, 0},
      {"SaveTextMessageDraft", [] { return SaveTextMessageDraft("t", 1, "d"); }, 0},
      {"UpdateConversationTitle", [] { return UpdateConversationTitle("t", 1, "x", "y"); }, 0},
      {"SetReadReceiptPending", [] { return SetReadReceiptPending("t", 1, 5, "1"); }, 0},
      {"GetPendingReadReceipts", [&] { return GetPendingReadReceipts(&rs, &n); }, 0},
      {"LoadConversationNotificationStatus", [&] { return LoadConversationNotificationStatus("t", 1, &status); }, 0},
      {"LoadDiscussion", [&] { return LoadDiscussion("d", &disc); }, 0},
      {"RemoveStoredDiscussionMembers", [] { return RemoveStoredDiscussionMembers("d", "a\nb"); }, 0},
      {"RenameStoredDiscussion", [] { return RenameStoredDiscussion("d", "n"); }, 0},
      {"LoadPublicServiceProfile", [&] { return LoadPublicServiceProfile("a", 7, &prof); }, 0},
      {"GetPublicServiceList", [&] { return GetPublicServiceList(&as, &n); }, 0},
  };
  Dirs d;
  ASSERT_NE(InitClient("k", "b", "d", d.cache.c_str(), d.documents.c_str()), nullptr);
  // InitClient alone does not open the store; that takes OpenUser. The failures below therefore
  // come from the closed store and not from a missing client.
  ASSERT_FALSE(CMessageStore::Instance().IsOpen());
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.failure) << c.name;
  // A failed list call leaves the caller's pointer null, so there is no array to read or release
  // afterwards.
  EXPECT_EQ(ms, nullptr);
  EXPECT_EQ(cs, nullptr);
}

// Opens the store for the user alice before each test. The base SetUp has to run first, since it
// prepares the core that InitClient then fills. A fatal failure in SetUp makes GoogleTest skip the
// test body, so the bodies can take an open store for granted.
class OpenStoreTest : public testsupport::FreshCoreTest {
 protected:
  void SetUp() override {
    FreshCoreTest::SetUp();
    ASSERT_NE(InitClient("app", "b", "d", d_.cache.c_str(), d_.documents.c_str()), nullptr);
    ASSERT_TRUE(CCoreClient::Current()->OpenUser("alice"));
  }
  Dirs d_;
};

TEST_F(OpenStoreTest, SendingMessageSavedWhileDisconnectedIsFailed) {
  // Each case has its own conversation: two saves in the same millisecond
  // to one conversation are one message to the store.
  struct Case {
    const char* target;
    // Packs two statuses into one argument: the sent status in the upper 32 bits and the received
    // status in the lower 32. The cast to uint64_t comes before the shift, because shifting a
    // 32-bit int by 32 is undefined. For dave, 30 stays 30, and the received status 2 gains bit 1
    // and is stored as 3.
    uint64_t word;
    int sent;
    int received;
  } cases[] = {
      {"carol", (uint64_t{10} << 32) | 0, 20, 1},  // sending becomes failed; a sent message counts as read
      {"dave", (uint64_t{30} << 32) | 2, 30, 3},
  };
  for (const auto& c : cases) {
    int64_t id = SaveMessage(c.target, 1, "TL:TxtMsg", "alice", "{}", nullptr, nullptr, 0, c.word);
    ASSERT_GT(id, 0);
    MessageRecord r;
    ASSERT_EQ(GetMessage(id, &r), 1);
    EXPECT_EQ(r.sent_status, c.sent);
    EXPECT_EQ(r.received_status, c.received);
    // A message saved locally has no uid yet, so it can be found by the returned id but not by
    // uid.
    EXPECT_EQ(r.message_uid, "");
  }
  // A message saved through the interface never counts as unread.
  EXPECT_GT(SaveMessage("bob", 1, "TL:TxtMsg", "bob", "{}", nullptr, nullptr, 1, 30ull << 32), 0);
  // The lower half of the word was 0 here, yet the count stays at 0, because saving marks the
  // message as read.
  EXPECT_EQ(GetUnreadCount("bob", 1), 0);
  // Required texts.
  EXPECT_EQ(SaveMessage(nullptr, 1, "TL:TxtMsg", "a", "{}", nullptr, nullptr, 0, 0), -1);
  // Target, type name and sender are each required, and a null in any of them gives -1. The two
  // texts after the content may be null, as the successful saves above show.
  EXPECT_EQ(SaveMessage("bob", 1, nullptr, "a", "{}", nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(SaveMessage("bob", 1, "TL:TxtMsg", nullptr, "{}", nullptr, nullptr, 0, 0), -1);
}

// The store is open here, so unlike the closed-store table these refusals come from the arguments
// or, for SetReadReceiptPending, from the missing connection. That row passes ordinary values, but
// the fixture opens a user without ever connecting.
TEST_F(OpenStoreTest, StoreFunctionsRefuseMissingArguments) {
  MessageRecord m;
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t failure;
  } cases[] = {
      {"SetMessageExtra id 0", [] { return SetMessageExtra(0, "x"); }, 0},
      {"SetMessageSentStatus id -1", [] { return SetMessageSentStatus(-1, 30); }, 0},
      {"DeleteMessages count 0", [] { const int64_t ids[] = {1}; return DeleteMessages(ids, 0); }, 0},
      {"GetMessageCount null", [] { return GetMessageCount(nullptr, 1); }, -1},
      {"GetUnreadCountByTypes none", [] { return GetUnreadCountByTypes(nullptr, 0); }, 0},
      {"LoadPublicServiceProfile type 9", [] { ServiceProfileRecord p; return LoadPublicServiceProfile("a", 9, &p); }, 0},
      {"SetReadReceiptPending disconnected", [] { return SetReadReceiptPending("t", 1, 5, "1"); }, 0},
      {"GetMessageByUId null", [&] { return GetMessageByUId(nullptr, &m); }, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.failure) << c.name;
}

TEST_F(OpenStoreTest, NotificationStatusIsWrittenWithOrWithoutARow) {
  ASSERT_TRUE(CMessageStore::Instance().SaveConversationNotificationStatus("bob", 1, 100));
  struct Case {
    const char* target;
    int type;
    int found;
    int status;
  } cases[] = {
      {"bob", 1, 1, 100},
      {"nobody", 1, 0, 0},  // no row: the status is 0, not left as it was
      {"nobody", 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + "/" + std::to_string(c.type));
    // The value 77 is one that no row expects, so a call that left the output untouched would be
    // noticed. The return value says whether a row was found, and the status is set in both cases.
    int status = 77;
    EXPECT_EQ(LoadConversationNotificationStatus(c.target, c.type, &status), c.found);
    EXPECT_EQ(status, c.status);
  }
}

// SendMessage uses the client it checked, even when another thread replaces
// the process's client in between: every call is answered once, nothing
// reads a missing client.
TEST_F(CoreClientTest, SendMessageWhileTheClientIsReplaced) {
  Dirs d;
  ASSERT_NE(InitClient("app-a", "b", "d", d.cache.c_str(), d.documents.c_str()), nullptr);
  struct Answers : PublishAckListener {
    // May be called from several sender threads at once, hence the atomic counters. Only two
    // answers are expected: no connection when a client is present, and uninitialized when the
    // call falls into the gap during a replacement.
    void OnComplete(int status, const char*, int64_t) override {
      ++count;
      if (status != kErrNoConnection && status != kErrClientUninitialized) ++unexpected;
    }
    std::atomic<int> count{0};
    std::atomic<int> unexpected{0};
  } answers;
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; i < 100; ++i) {
      // The test starts with app-a and i = 0 asks for app-b, so the key changes on each of the 100
      // calls and each one forces a reset. Repeating a key would keep the client and leave nothing
      // to race against.
      InitClient(i % 2 ? "app-a" : "app-b", "b", "d", d.cache.c_str(), d.documents.c_str());
    }
    done = true;
  });
  std::atomic<int> calls{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!done) {
        SendMessage("bob", 1, 0, "TL:TxtMsg", "{}", nullptr, nullptr, 1, &answers);
        ++calls;
      }
    });
  }
  // The flipper sets done as its last step, which lets the senders leave their loops. All threads
  // are joined before the counters are compared, so no send is still in progress.
  flipper.join();
  for (auto& s : senders) s.join();
  // With no sends at all, the next check would pass as 0 equal to 0, so an empty run is rejected
  // here.
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(answers.count.load(), calls.load());
  EXPECT_EQ(answers.unexpected.load(), 0);
}

TEST_F(CoreClientTest, OpenUserRefusesIdsThatLeaveTheFolders) {
  Dirs d;
  CCoreClient* c = InitClient("app", "b", "d", d.cache.c_str(), d.documents.c_str());
  ASSERT_NE(c, nullptr);
  // The id becomes a folder name, so one that climbs out or adds a level is refused. The entry
  // ".." holds no slash, so looking for separators alone would not catch it.
  for (const char* id : {"../evil", "a/b", "..", ""}) {
    EXPECT_FALSE(c->OpenUser(id)) << id;
  }
  // User data lies under documents/app/<id> and cache/<id>, so "../evil" would resolve to
  // documents/evil in one and to a sibling of the cache folder in the other. Neither may have been
  // created before the refusal.
  EXPECT_FALSE(FileExists(d.documents + "/evil"));
  EXPECT_FALSE(FileExists(d.cache + "/../evil"));
  EXPECT_TRUE(c->OpenUser("alice"));
  EXPECT_TRUE(FileExists(d.cache + "/alice/Cache/"));
  EXPECT_TRUE(FileExists(d.documents + "/app/alice/storage"));
}

// The registry, the echo table and the chat rooms are shared by the client
// library's threads, the socket thread and the worker.
TEST_F(CoreClientTest, TablesTakeConcurrentUse) {
  CCoreClient* c = CCoreClient::Instance();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([c, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string name = "T:" + std::to_string(i % 50);
        c->RegisterMessageType(name, t);
        (void)c->MessageTypeFlags(name);
        std::string room = "room-" + std::to_string(i % 20);
        c->SetChatRoomSyncTime(room, i);
        c->WithChatRoom(room, [&](ChatRoomState& s) { s.queued_times.push_back(i); });
        MessageRecord r;
        r.message_id = i;
        // Gives each thread its own range of ids, so no thread can take another's echo. The
        // largest is 3 * 10000 + 1999 = 31999, which fits in 16 bits.
        uint16_t id = static_cast<uint16_t>(t * 10000 + i);
        c->PutEcho(id, r);
        auto back = c->TakeEcho(id);
        // A fatal assertion inside a lambda only returns from that lambda. Here it ends this
        // thread's loop before back is dereferenced, while the other threads run on.
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->message_id, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c->ChatRoomCount(), 20u);
  size_t queued = 0;
  c->ForEachChatRoom([&](const std::string&, ChatRoomState& s) { queued += s.queued_times.size(); });
  // Four threads add 2000 entries each, spread over 20 rooms, so a lost update would show as a
  // total below 8000.
  EXPECT_EQ(queued, 8000u);
  // All four threads register this name with different flags and the last writer is not known, so
  // only its presence is checked.
  EXPECT_TRUE(c->MessageTypeFlags("T:7").has_value());
  // Thread 0 stored and took id 1 in its second pass. Taking removes the entry, so a second take
  // finds nothing.
  EXPECT_FALSE(c->TakeEcho(1).has_value());
}

TEST_F(CoreClientTest, PrepareUserStoreFindsTheUserOfAToken) {
  Dirs d;
  CCoreClient* c = InitClient("app", "b", "d", d.cache.c_str(), d.documents.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(PrepareUserStore("tok-1"), 0);  // nobody connected with it yet
  // A login records the token's digest for the user.
  ASSERT_TRUE(c->OpenUser("alice"));
  std::string id;
  EXPECT_EQ(GetCurrentUserId(&id), 1);
  EXPECT_EQ(id, "alice");
  // The same call returned 0 before alice was opened and now succeeds, so the order of these steps
  // matters.
  EXPECT_EQ(PrepareUserStore("tok-1"), 1);
  EXPECT_EQ(c->GetUserId(), "alice");
  EXPECT_EQ(PrepareUserStore("tok-2"), 0);
  // An unknown token does not leave the previous user in place: the user id goes from alice to
  // empty.
  EXPECT_EQ(c->GetUserId(), "");
}

}  // namespace
}  // namespace Teluma
