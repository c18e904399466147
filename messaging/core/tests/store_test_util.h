// Helpers for the message store's tests: a plain SQLite connection to look
// into database files, and a fixture with an open store on virtual time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "messaging/core/message_store.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace Teluma::storetest {

constexpr int64_t kNow = 1700000000000LL;

// A connection of the test's own, independent of the store's code.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  bool Exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (err) sqlite3_free(err);
    return rc == SQLITE_OK;
  }
  // Every row of a query, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot prepare: " << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }
  // The first column of the first row, "" when there is none.
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// How many descriptors of this process have the file open: a search that
// waits on a locked file is seen holding it.
inline size_t OpenDescriptors(const std::string& path) {
  std::error_code ec;
  const auto file = std::filesystem::canonical(path, ec);
  size_t n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
    if (!link_ec && target == file) ++n;
  }
  return n;
}

// Sets how long the store's opens wait for a busy file (read at each open),
// back to the default at the end of the scope.
class BusyTimeout {
 public:
  explicit BusyTimeout(int64_t ms) { Set(ms); }
  ~BusyTimeout() { plat::settings::Set("messaging.store_busy_timeout_ms", nullptr); }
  BusyTimeout(const BusyTimeout&) = delete;
  BusyTimeout& operator=(const BusyTimeout&) = delete;
  void Set(int64_t ms) { plat::settings::Set("messaging.store_busy_timeout_ms", ms); }
};

// A user's store file that holds the user's session for a token digest and
// is held in an exclusive lock until Release: every search for a token's
// user reads through it, whatever the order of the folders, and waits (in
// the write-ahead log mode already, the searches only read it once let go).
class HeldUserFile {
 public:
  HeldUserFile(const std::string& path, const std::string& user, const std::string& digest) : db(path) {
    EXPECT_EQ(db.Value("PRAGMA journal_mode=WAL"), "wal");
    EXPECT_TRUE(db.Exec("CREATE TABLE TLT_SESSION(target_id VARCHAR (64) NOT NULL,category_id SMALLINT NOT NULL,"
                        "session_id VARCHAR (255),session_time TIMESTAMP,PRIMARY KEY (target_id,category_id))"));
    EXPECT_TRUE(db.Exec("INSERT INTO TLT_SESSION VALUES('" + user + "',1,'" + digest + "',1)"));
    EXPECT_TRUE(db.Exec("PRAGMA locking_mode=EXCLUSIVE"));
    EXPECT_TRUE(db.Exec("BEGIN EXCLUSIVE"));
  }
  void Release() {
    EXPECT_TRUE(db.Exec("ROLLBACK"));
    EXPECT_TRUE(db.Exec("PRAGMA locking_mode=NORMAL"));
    EXPECT_EQ(db.Value("SELECT count(*) FROM TLT_SESSION"), "1");  // lets the lock go
  }
  RawDb db;
};

// An open store for the user "me" in a fresh folder, on virtual time.
class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_ = testsupport::FreshDir("store") + "/";
    ASSERT_TRUE(store().Open(folder_, "me"));
  }
  static CMessageStore& store() { return CMessageStore::Instance(); }
  std::string db_path() const { return folder_ + "storage"; }

  // A received message that counts as unread; uid may be empty.
  int64_t Receive(const std::string& target, int32_t type, int64_t sent_time, const std::string& uid = "",
                  const std::string& sender = "peer", const std::string& content = "{\"content\":\"hi\"}") {
    return store().SaveMessage(target.c_str(), type, "TL:TxtMsg", sender.c_str(), content.c_str(), nullptr,
                               nullptr, 1, 30, 0, sent_time, 0, uid.c_str(), 0);
  }
  // A message the user sent.
  int64_t Send(const std::string& target, int32_t type, int64_t sent_time, int32_t sent_status = 30) {
    return store().SaveMessage(target.c_str(), type, "TL:TxtMsg", "ignored", "{\"content\":\"out\"}", nullptr,
                               nullptr, 0, sent_status, 0, sent_time, 0, "", 0);
  }

  testsupport::VirtualTime time_{kNow};
  std::string folder_;
};

}  // namespace Teluma::storetest
