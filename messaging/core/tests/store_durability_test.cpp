// The store under other connections, other threads and a killed process:
// index use, readers and busy writers, switching users, crash safety.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/message_store.h"
#include "messaging/core/proto_schema.h"
#include "messaging/core/tests/store_test_util.h"
#include "platform/settings/settings.h"
#include "testing/peers/messaging/messaging_peer.h"

namespace Teluma {
namespace {

using storetest::RawDb;

class StoreDurabilityTest : public storetest::StoreTest {};

// Every lookup of the save, of the conversation list and of history paging
// is served by an index, so its cost does not grow with the history.
TEST_F(StoreDurabilityTest, SaveListAndPagingLookupsUseAnIndex) {
  RawDb raw(db_path());
  const char* const queries[] = {
      "SELECT 1 FROM TLT_MESSAGE WHERE extra_column5=?",
      "SELECT 1 FROM TLT_MESSAGE WHERE send_time=? AND sender_id=? AND target_id=? AND category_id=?",
      "SELECT 1 FROM TLT_CONVERSATION WHERE target_id=? AND category_id=?",
      "SELECT 1 FROM TLT_USER WHERE user_id=? AND category_id=?",
      "SELECT block_push FROM TLT_USER WHERE user_id=? AND category_id=?",
      "SELECT block_push FROM TLT_GROUP WHERE group_id=? AND category_id=?",
      "SELECT IFNULL(content,''),IFNULL(clazz_name,''),IFNULL(sender_id,''),IFNULL(id,-1),"
      "IFNULL(message_direction,0),IFNULL(read_status,1),IFNULL(send_status,30),IFNULL(SUM(CASE extra_column1 "
      "WHEN 0 THEN 1 ELSE 0 END),0),IFNULL(receive_time,0),IFNULL(MAX(send_time),0),IFNULL(extra_column5,'') "
      "FROM TLT_MESSAGE WHERE target_id=? AND category_id=?",
      "SELECT DISTINCT MAX(send_time) FROM TLT_MESSAGE",
      "SELECT send_time FROM TLT_MESSAGE WHERE id=?",
      "SELECT id,content FROM TLT_MESSAGE WHERE target_id=? AND category_id=? AND send_time<? ORDER BY "
      "send_time DESC LIMIT ?",
      "SELECT id,content FROM TLT_MESSAGE WHERE target_id=? AND category_id=? AND send_time>? AND clazz_name=? "
      "ORDER BY send_time ASC LIMIT ?",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    auto plan = raw.Rows(std::string("EXPLAIN QUERY PLAN ") + q);
    ASSERT_FALSE(plan.empty());
    for (const auto& step : plan) {
      const std::string& detail = step.back();
      EXPECT_EQ(detail.find("SCAN"), std::string::npos) << detail;
    }
  }
}

// In WAL mode a reader in the middle of a read transaction does not make a
// save fail, nor wait.
TEST_F(StoreDurabilityTest, ReaderHoldingAReadTransactionDoesNotBlockASave) {
  // A store that may not wait at all: a save the reader held up fails at
  // once instead of taking longer, whatever the machine's load.
  plat::settings::Set("messaging.store_busy_timeout_ms", 0);
  folder_ = testsupport::FreshDir("store-nowait") + "/";
  const bool opened = store().Open(folder_, "me");
  plat::settings::Set("messaging.store_busy_timeout_ms", nullptr);  // read at open only
  ASSERT_TRUE(opened);
  ASSERT_GT(Receive("bob", 1, 1000, "U-1"), 0);
  RawDb raw(db_path());
  EXPECT_EQ(raw.Value("PRAGMA journal_mode"), "wal");
  ASSERT_TRUE(raw.Exec("BEGIN"));
  ASSERT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "1");  // the read transaction is open
  EXPECT_GT(Receive("bob", 1, 2000, "U-2"), 0) << "the save was held up by the reader";
  // The reader still sees its snapshot.
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "1");
  ASSERT_TRUE(raw.Exec("COMMIT"));
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "2");
}

// The save keeps its statements prepared and runs them in a transaction of
// its own: after saves and refused duplicates the store holds no read and no
// write lock, so another connection can write and a checkpoint empties the log.
TEST_F(StoreDurabilityTest, SavesAndRefusedDuplicatesLeaveNoLockBehind) {
  ASSERT_GT(Receive("bob", 1, 1000, "U-1"), 0);
  ASSERT_GT(Receive("team", 3, 1001, "U-2"), 0);
  EXPECT_EQ(Receive("bob", 1, 5000, "U-1"), -1);  // same UID
  EXPECT_EQ(Receive("bob", 1, 1000, ""), -1);     // same time, sender, target and type
  RawDb raw(db_path());
  EXPECT_TRUE(raw.Exec("BEGIN IMMEDIATE")) << "the store still holds the write lock";
  EXPECT_TRUE(raw.Exec("ROLLBACK"));
  // busy 0 and nothing left in the log: no reader of the store's holds a snapshot.
  EXPECT_EQ(raw.Rows("PRAGMA wal_checkpoint(TRUNCATE)").at(0), (std::vector<std::string>{"0", "0", "0"}));
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "2");
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_CONVERSATION"), "3");  // bob, team and the group row
  // The next save still works on the kept statements.
  EXPECT_GT(Receive("bob", 1, 2000, "U-3"), 0);
  EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), "3");
}

// Another connection writing: a save waits for it; one that stays busy past
// the time-out reports the failure and stores nothing.
TEST(StoreBusyTest, BusyFileMakesASaveWaitAndALongBusyOneFail) {
  struct Case {
    const char* name;
    int64_t timeout_ms;
    int hold_ms;  // -1: the other writer never lets go during the save
    bool saved;
  } cases[] = {
      {"released while waiting", 5000, 100, true},
      {"busy past the time-out", 50, -1, false},
  };
  // The time-out is the process's setting: later cases get the default back.
  struct DefaultTimeoutAfter {
    ~DefaultTimeoutAfter() { plat::settings::Set("messaging.store_busy_timeout_ms", nullptr); }
  } default_after;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::settings::Set("messaging.store_busy_timeout_ms", c.timeout_ms);
    const std::string folder = testsupport::FreshDir("busy") + "/";
    CMessageStore& store = CMessageStore::Instance();
    ASSERT_TRUE(store.Open(folder, std::string("busy-") + c.name));
    RawDb raw(folder + "storage");
    ASSERT_TRUE(raw.Exec("BEGIN IMMEDIATE"));
    std::thread release;
    if (c.hold_ms >= 0) {
      release = std::thread([&raw, ms = c.hold_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        raw.Exec("COMMIT");
      });
    }
    const int64_t id = store.SaveMessage("bob", 1, "TL:TxtMsg", "bob", "{}", nullptr, nullptr, 1, 30, 0, 1000, 0,
                                         "U-1", 0);
    if (release.joinable()) release.join();
    if (c.hold_ms < 0) raw.Exec("ROLLBACK");
    EXPECT_EQ(id > 0, c.saved) << id;
    if (!c.saved) { EXPECT_EQ(id, -1); }
    EXPECT_EQ(raw.Value("SELECT COUNT(*) FROM TLT_MESSAGE"), c.saved ? "1" : "0");
  }
}

// Eight threads save while a ninth switches between two users: no thread
// uses a handle that another closed, and every save that reported an id is
// in one of the two files.
TEST(StoreSwitchTest, SavesWhileAnotherThreadSwitchesUsers) {
  const std::string a = testsupport::FreshDir("switch-a") + "/";
  const std::string b = testsupport::FreshDir("switch-b") + "/";
  CMessageStore& store = CMessageStore::Instance();
  ASSERT_TRUE(store.Open(a, "user-a"));
  std::atomic<bool> stop{false};
  std::atomic<int> saved{0};
  std::vector<std::thread> savers;
  for (int t = 0; t < 8; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        const std::string uid = "U-" + std::to_string(t) + "-" + std::to_string(i);
        const std::string sender = "s" + std::to_string(t);
        if (store.SaveMessage("peer", 1, "TL:TxtMsg", sender.c_str(), "{}", nullptr, nullptr, 1, 30, 0,
                              1000 + i, 0, uid.c_str(), 0) > 0)
          ++saved;
        MessageRecord* rows = nullptr;
        int n = 0;
        if (store.GetHistoryMessages("peer", 1, "", -1, 5, &rows, &n, true)) delete[] rows;
      }
    });
  }
  std::thread switcher([&] {
    for (int i = 0; !stop; ++i) store.Open(i % 2 ? a : b, i % 2 ? "user-a" : "user-b");
  });
  for (auto& t : savers) t.join();
  stop = true;
  switcher.join();
  RawDb ra(a + "storage"), rb(b + "storage");
  EXPECT_EQ(std::stoi(ra.Value("SELECT COUNT(*) FROM TLT_MESSAGE")) +
                std::stoi(rb.Value("SELECT COUNT(*) FROM TLT_MESSAGE")),
            saved.load());
  EXPECT_EQ(saved.load(), 8 * 60);
}

// The child: logs in against a peer of its own and has it push messages
// without end; the listener writes each UID to the pipe once it is called.
[[noreturn]] void PushForever(int out_fd, const std::string& docs, const std::string& cache) {
  struct Reporter : MessageListener {
    int fd;
    void OnReceived(const MessageRecord* m, int, bool) override {
      std::string line = m->message_uid + "\n";
      if (::write(fd, line.data(), line.size()) < 0) _exit(3);
    }
  } reporter;
  reporter.fd = out_fd;
  struct Ack : ConnectAckListener {
    std::atomic<int> code{-1};
    void OnConnectAck(int c, const char*) override { code = c; }
  } ack;
  peer::MessagingPeer server;
  server.SetConnack(0, std::string("victim"));
  CCoreClient* client = InitClient("app", "com.example", "dev", cache.c_str(), docs.c_str());
  auto schema = std::unique_ptr<CSchemaEnv>(CSchemaEnv::Load(BuiltInSchemaText()));
  if (!client || !schema) _exit(2);
  SetMessageListener(&reporter);
  RegisterMessageType("TL:TxtMsg", 3);
  Connect("tok", "127.0.0.1", server.Port(), &ack, false);
  while (ack.code.load() == -1 || client->SyncInProgress()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ack.code.load() != 0) _exit(4);
  for (int i = 0; i < 20000; ++i) {
    PbMessage m = schema->New("DownStreamMessage");
    m.SetString("fromUserId", "user-" + std::to_string(i % 7));
    m.SetInt("type", 1);
    m.SetString("classname", "TL:TxtMsg");
    m.SetString("content", "{\"content\":\"n" + std::to_string(i) + "\"}");
    m.SetInt("dataTime", 1700000000000LL + i);
    m.SetString("msgId", "UID-" + std::to_string(i));
    server.SendPublish("s_msg", "", static_cast<uint16_t>(i % 65535 + 1), m.Serialize(), 1);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until killed
}

// A process killed in the middle of a stream of pushed messages: every
// message whose listener call had returned is stored, and the file is sound.
TEST(StoreCrashTest, KilledProcessKeepsEveryDeliveredMessage) {
  const std::string docs = testsupport::FreshDir("kill-docs");
  const std::string cache = testsupport::FreshDir("kill-cache");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    PushForever(fds[1], docs, cache);
  }
  ::close(fds[1]);
  std::string text;
  std::set<std::string> delivered;
  char buf[4096];
  bool killed = false;
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (!killed && std::count(text.begin(), text.end(), '\n') >= 300) {
      ::kill(child, SIGKILL);
      killed = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(killed) << "the child ended before it was killed: " << status;
  ASSERT_TRUE(WIFSIGNALED(status));
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    delivered.insert(text.substr(start, end - start));
  ASSERT_GE(delivered.size(), 300u);

  RawDb raw(docs + "/app/victim/storage");
  EXPECT_EQ(raw.Value("PRAGMA integrity_check"), "ok");
  std::set<std::string> stored;
  for (const auto& row : raw.Rows("SELECT extra_column5 FROM TLT_MESSAGE")) stored.insert(row[0]);
  for (const std::string& uid : delivered) EXPECT_EQ(stored.count(uid), 1u) << uid << " was delivered, not stored";
}

}  // namespace
}  // namespace Teluma
