// The per-user message store: one SQLite database "storage" in the user's
// folder under the documents folder and the application key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/core/core_utils.h"
#include "messaging/core/store_records.h"

struct sqlite3;

namespace Teluma {
namespace store {
class StmtCache;
}

// The schema version a new or upgraded database ends at.
inline constexpr const char* kStoreVersion = "1.2000";

// True for an id that may name a folder: not empty, no "/" or NUL, not "." or "..".
bool IsSafePathId(const std::string& id);
// "<documents>/<app key>", or "" when the key cannot name a folder.
std::string AppFolderPath(const std::string& documents, const std::string& app_key);
// "<documents>/<app key>/<user id>/", or "" when an id cannot name a folder.
std::string UserFolderPath(const std::string& documents, const std::string& app_key,
                           const std::string& user_id);
// Creates the user folder (0700) and gives its path; "" when an id is refused,
// the folder cannot be made or it does not lie under the documents folder.
std::string CreateUserFolder(const std::string& documents, const std::string& app_key,
                             const std::string& user_id);

class CMessageStore {
 public:
  static CMessageStore& Instance();

  ~CMessageStore();
  CMessageStore(const CMessageStore&) = delete;
  CMessageStore& operator=(const CMessageStore&) = delete;

  // --- database ---
  // folder ends in "/"; true when the user's database is open afterwards.
  // Waits for the operations running on other threads: no thread ever uses
  // a handle that another closes.
  bool Open(const std::string& folder, const std::string& user_id);
  bool IsOpen() const;
  // Closed as at process start; the store never closes otherwise while the
  // process runs. For test binaries that run many cases in one process.
  void CloseForTesting();
  // Runs a whole SQL text (no values in it) under the store lock.
  bool Execute(const std::string& sql);
  bool FailSendingMessages();
  bool SaveSession(const std::string& token_digest);
  std::string UserId() const;

  // --- messages ---
  // Texts may be null. Returns the new local id, -1 for a duplicate or a
  // failed insert, 0 with no database.
  int64_t SaveMessage(const char* target_id, int32_t type, const char* object_name,
                      const char* sender_id, const char* content, const char* push_content,
                      const char* push_data, uint64_t direction_word, int32_t sent_status,
                      int64_t received_time, int64_t sent_time, int64_t delta_ms,
                      const char* message_uid, int32_t received_status);
  bool GetHistoryMessages(const char* target_id, int32_t type, const char* object_name,
                          int64_t message_id, int count, MessageRecord** out, int* out_count,
                          bool older);
  bool GetLatestSendTime(int64_t* out_time, int32_t type, const char* target_id,
                         bool received_only);
  int64_t GetMessageSendTime(int64_t message_id);
  bool GetMessage(int64_t message_id, MessageRecord* out);
  bool GetMessageByUId(const char* message_uid, MessageRecord* out);
  bool DeleteMessages(const int64_t* ids, int count);
  bool DeleteMessagesByUId(const char* message_uid);
  bool ClearMessages(const char* target_id, int32_t type);
  bool ClearMessagesUnreadStatus(const char* target_id, int32_t type);
  bool MarkSentMessagesRead(const char* target_id, int32_t type, int64_t send_time);
  bool UpdateSentMessage(int64_t message_id, int64_t send_time, const char* message_uid);
  bool SetMessageExtra(int64_t message_id, const char* text);
  bool SetMessageReceivedStatus(int64_t message_id, int32_t bits);
  bool SetMessageSentStatus(int64_t message_id, int32_t status);
  bool UpdateMessageContent(int64_t message_id, const char* content);
  int GetTotalUnreadCount();
  int GetMessageCount(const char* target_id, int32_t type, bool unread_only);
  int GetUnreadCountByTypes(const int32_t* types, int count);

  // --- conversations ---
  bool GetConversationList(const int32_t* types, int type_count, ConversationRecord** out,
                           int* out_count);
  bool GetConversation(const char* target_id, int32_t type, ConversationRecord* out);
  bool RemoveConversation(const char* target_id, int32_t type);
  bool ClearConversations(const int32_t* types, int count);
  bool SetConversationToTop(const char* target_id, int32_t type, bool top);
  bool GetTextMessageDraft(const char* target_id, int32_t type, std::string* out);
  bool SaveTextMessageDraft(const char* target_id, int32_t type, const char* text);
  bool SetConversationTitle(const char* target_id, int32_t type, const char* title);
  bool UpdateConversationTitle(const char* target_id, int32_t type, const char* title,
                               const char* extra_text);
  bool SetReadReceiptPending(const char* target_id, int32_t type, int64_t receipt_time,
                             const char* flag);
  bool GetPendingReadReceipts(ReceiptPendingRecord** out, int* out_count);
  bool LoadConversationNotificationStatus(const char* target_id, int32_t type, int32_t* status);
  bool SaveConversationNotificationStatus(const char* target_id, int32_t type, int32_t status);

  // --- users, groups, discussions, accounts, sync time ---
  void SaveUserInfo(const char* user_id, int32_t type, const char* name, const char* portrait);
  bool LoadPublicServiceProfile(const char* account_id, int32_t type, ServiceProfileRecord* out);
  bool GetPublicServiceList(AccountRecord** out, int* out_count);
  void SavePublicService(const char* account_id, int32_t type, int64_t update_time,
                         const char* portrait_url, const char* name, const char* settings);
  void RemovePublicService(const char* account_id, int32_t type);
  void ClearPublicServices();
  void RemoveUnfollowedServiceData();
  void GetPublicServiceDigest(std::string* digest, int64_t* largest_update_time);
  // remove_others: also delete the stored groups not among the records.
  void SyncGroups(const GroupRecord* records, int count, bool remove_others = true);
  void RemoveGroupsExcept(const GroupRecord* records, int count);
  bool SaveGroup(const char* group_id, int32_t type, const char* name, bool check);
  bool DeleteGroup(const char* group_id, int32_t type);
  // Reads name, creator id, member ids and invite status from fields.
  void SaveDiscussion(const char* discussion_id, const DiscussionRecord& fields,
                      int32_t member_count, bool check);
  bool LoadDiscussion(const char* discussion_id, DiscussionRecord* out);
  bool RenameGroup(const char* id, int32_t type, const char* name);
  void SetDiscussionInviteStatus(const char* discussion_id, int32_t status);
  void AddDiscussionMembers(const char* discussion_id, const std::vector<std::string>& user_ids);
  bool RemoveDiscussionMembers(const char* discussion_id, const char* user_ids_text);
  bool SetSyncTime(int64_t time);
  bool GetSyncTime(int64_t* out_time);

 private:
  CMessageStore();

  // Held by every operation for its whole run and by Open and Close, so a
  // switch of user waits for the operations under way. Taken once per
  // thread: an operation that calls another does not take it again.
  class HandleUse {
   public:
    explicit HandleUse(const CMessageStore& store);
    ~HandleUse();
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

   private:
    std::mutex* held_ = nullptr;
  };

  bool ExecuteUnlocked(const std::string& sql);
  // The save's checks and inserts, inside its transaction: the new id or -1.
  int64_t SaveMessageRows(const char* target_id, int32_t type, const char* object_name, const char* sender,
                          const char* content, const char* push_content, const char* push_data, bool received,
                          int32_t received_status, int32_t sent_status, int64_t received_time,
                          int64_t sent_time, int64_t unread_flag, const char* uid);
  bool ExecuteForTypes(const char* sql, const std::string& types_json);
  void Close();
  int32_t LoadBlockStatus(const std::string& target_id, int32_t type);
  void LoadLatestMessage(const std::string& target_id, int32_t type, ConversationRecord* row);
  bool ReadMemberIds(const char* discussion_id, bool* found, std::string* ids);

  sqlite3* db_ = nullptr;
  // The save's statements, kept prepared on db_ (see store::StmtCache).
  std::unique_ptr<store::StmtCache> cache_;
  std::string path_;
  std::string user_id_;
  Mutex lock_;
  mutable std::mutex handle_mu_;  // see HandleUse; taken before lock_
};

// Opens user databases one at a time, for the start-up upgrade and the token
// lookup, on connections of its own.
class CDatabase {
 public:
  CDatabase() = default;
  virtual ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // Brings every user database in the application folder up to kStoreVersion.
  static void UpgradeAll(const std::string& app_folder);
  // Name of the first user folder whose sessions hold the digest, or "".
  static std::string FindUserFolder(const std::string& app_folder, const std::string& digest);

  bool Open(const std::string& path);
  void Close();
  // Upgrades step by step; true when the file is at target afterwards.
  bool Upgrade(const std::string& target);
  // One step: each step runs in a transaction and leaves the file as it was
  // when any of its statements fails.
  bool UpgradeTo(const std::string& version);
  std::string ReadVersion(const char* table);

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace Teluma
