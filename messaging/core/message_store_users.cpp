// The store's operations on users, groups, discussions, public-service
// accounts and the sync time.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "messaging/core/message_store.h"
#include "messaging/core/store_sql.h"

namespace Teluma {

using store::Stmt;

namespace {
// Discussions and groups share TLT_GROUP, with category_id 2 for the former and 3 in the group
// sync, so an id is looked up together with its category.
constexpr const char* kGroupExists = "SELECT 1 FROM TLT_GROUP WHERE group_id=? AND category_id=?";
}  // namespace

// The row takes the caller's type, while the title change goes to category 1 whatever that type
// is. REPLACE removes a conflicting row first, so columns not named here return to their defaults.
void CMessageStore::SaveUserInfo(const char* user_id, int32_t type, const char* name, const char* portrait) {
  HandleUse use(*this);
  Stmt s(db_, "REPLACE INTO TLT_USER(user_name,portrait_url,user_id,category_id) VALUES(?,?,?,?)");
  s.Bind(1, name).Bind(2, portrait).Bind(3, user_id).Bind(4, type).Done();
  SetConversationTitle(user_id, 1, name);
}

// Writes to *out only once a row is found; after false it still holds its old contents. Id and
// type come from the arguments because the query does not select them.
bool CMessageStore::LoadPublicServiceProfile(const char* account_id, int32_t type, ServiceProfileRecord* out) {
  HandleUse use(*this);
  if (!account_id || !out) return false;
  Stmt s(db_, "SELECT user_name,portrait_url,block_push,user_settings FROM TLT_USER WHERE user_id=? AND category_id=?");
  if (!s.Bind(1, account_id).Bind(2, type).Row()) return false;
  out->account_id = account_id;
  out->conversation_type = type;
  out->name = s.Text(0);
  out->portrait_url = s.Text(1);
  out->block_status = s.Int(2);
  out->settings = s.Text(3);
  return true;
}

bool CMessageStore::GetPublicServiceList(AccountRecord** out, int* out_count) {
  HandleUse use(*this);
  if (!out || !out_count) return false;
  Stmt s(db_,
         "SELECT DISTINCT user_id,category_id,user_name,portrait_url,user_settings FROM TLT_USER WHERE "
         "category_id IN(7,8)");
  std::vector<AccountRecord> rows;
  while (s.Row()) {
    AccountRecord a;
    a.account_id = s.Text(0);
    a.account_type = s.Int(1);
    a.name = CutAfterLastBrace(s.Text(2));
    a.portrait_url = s.Text(3);
    a.settings = s.Text(4);
    rows.push_back(std::move(a));
  }
  return store::HandOut(rows, out, out_count);
}

void CMessageStore::SavePublicService(const char* account_id, int32_t type, int64_t update_time,
                                      const char* portrait_url, const char* name, const char* settings) {
  HandleUse use(*this);
  Stmt s(db_,
         "REPLACE INTO TLT_USER(update_time,user_settings,portrait_url,user_name,user_id,category_id) "
         "VALUES(?,?,?,?,?,?)");
  s.Bind(1, update_time).Bind(2, settings).Bind(3, portrait_url).Bind(4, name).Bind(5, account_id).Bind(6, type);
  s.Done();
}

void CMessageStore::RemovePublicService(const char* account_id, int32_t type) {
  HandleUse use(*this);
  // The lock spans all three deletes, so another thread that takes lock_ cannot run between them
  // and find the account half removed.
  ScopedLock hold(lock_);
  for (const char* sql : {"DELETE FROM TLT_CONVERSATION WHERE target_id=? AND category_id=?",
                          "DELETE FROM TLT_MESSAGE WHERE target_id=? AND category_id=?",
                          "DELETE FROM TLT_USER WHERE user_id=? AND category_id=?"}) {
    Stmt s(db_, sql);
    s.Bind(1, account_id).Bind(2, type).Done();
  }
}

void CMessageStore::ClearPublicServices() { Execute("DELETE FROM TLT_USER WHERE category_id IN(7,8)"); }

// Goes by what TLT_USER holds at this moment: a row for (x, 7) keeps the messages of (x, 7) but
// not those of (x, 8). Called after ClearPublicServices with nothing saved again, it deletes the
// conversations and messages of both service categories, so store the current list first.
void CMessageStore::RemoveUnfollowedServiceData() {
  HandleUse use(*this);
  Execute(
      "DELETE FROM TLT_CONVERSATION WHERE TLT_CONVERSATION.category_id IN(7,8) AND NOT EXISTS(SELECT 1 FROM "
      "TLT_USER u WHERE u.user_id=TLT_CONVERSATION.target_id AND u.category_id=TLT_CONVERSATION.category_id);"
      "DELETE FROM TLT_MESSAGE WHERE TLT_MESSAGE.category_id IN(7,8) AND NOT EXISTS(SELECT 1 FROM TLT_USER u "
      "WHERE u.user_id=TLT_MESSAGE.target_id AND u.category_id=TLT_MESSAGE.category_id)");
}

// The digest does not depend on row order, since the ids are sorted before they are joined without
// a separator. Rows b and a with update times 5 and 9 give the hash of "ab" and the time 9.
void CMessageStore::GetPublicServiceDigest(std::string* digest, int64_t* largest_update_time) {
  HandleUse use(*this);
  if (!digest || !largest_update_time) return;
  Stmt s(db_, "SELECT user_id,update_time FROM TLT_USER WHERE category_id IN(7,8)");
  std::vector<std::string> ids;
  int64_t largest = 0;
  while (s.Row()) {
    ids.push_back(s.Text(0));
    largest = std::max(largest, s.Int64(1));
  }
  *largest_update_time = largest;
  // Without accounts the time is 0 and *digest keeps what the caller put there, so it should be
  // set beforehand.
  if (ids.empty()) return;
  // std::string compares as unsigned bytes.
  std::sort(ids.begin(), ids.end());
  std::string joined;
  for (const std::string& id : ids) joined += id;
  *digest = Md5Digest::Hex(joined);
}

namespace {
// The record's arrays may be full to the last byte.
std::string RecordGroupId(const GroupRecord& r) { return std::string(r.group_id, strnlen(r.group_id, sizeof r.group_id)); }
std::string RecordGroupName(const GroupRecord& r) {
  return std::string(r.group_name, strnlen(r.group_name, sizeof r.group_name));
}
}  // namespace

// A count of zero is a valid list that keeps no group: all category 3 rows are then deleted, each
// together with its conversation.
void CMessageStore::RemoveGroupsExcept(const GroupRecord* records, int count) {
  HandleUse use(*this);
  if (!db_ || (count > 0 && !records)) return;
  std::vector<std::string> stale;
  {
    // The ids are read out in full and the statement ends with this block, so it is no longer open
    // on TLT_GROUP when DeleteGroup removes rows from it.
    Stmt s(db_, "SELECT group_id FROM TLT_GROUP WHERE category_id=3");
    while (s.Row()) stale.push_back(s.Text(0));
  }
  for (int i = 0; i < count; ++i) std::erase(stale, RecordGroupId(records[i]));
  for (const std::string& id : stale) DeleteGroup(id.c_str(), 3);
}

// With a and b stored and records for b and c, remove_others deletes a, then b is updated and c
// inserted; without it a stays. HandleUse must allow nesting, as the methods called here open
// their own.
void CMessageStore::SyncGroups(const GroupRecord* records, int count, bool remove_others) {
  HandleUse use(*this);
  if (!db_ || (count > 0 && !records)) return;
  if (remove_others) RemoveGroupsExcept(records, count);
  for (int i = 0; i < count; ++i) SaveGroup(RecordGroupId(records[i]).c_str(), 3, RecordGroupName(records[i]).c_str(), true);
}

// Without check the INSERT is tried even if the row exists, so pass false only for a group known
// to be new. The title is set whatever the outcome; the result speaks of the TLT_GROUP write
// alone.
bool CMessageStore::SaveGroup(const char* group_id, int32_t type, const char* name, bool check) {
  HandleUse use(*this);
  if (!group_id) return false;
  const bool update = check && store::Exists(db_, kGroupExists, group_id, type);
  bool done;
  if (update) {
    Stmt s(db_, "UPDATE TLT_GROUP SET group_name=? WHERE group_id=? AND category_id=?");
    done = s.Bind(1, name).Bind(2, group_id).Bind(3, type).Done();
  } else {
    Stmt s(db_, "INSERT INTO TLT_GROUP(group_name,group_id,category_id,create_time) VALUES(?,?,?,?)");
    done = s.Bind(1, name).Bind(2, group_id).Bind(3, type).Bind(4, NowMilliseconds()).Done();
  }
  SetConversationTitle(group_id, type, name);
  return done;
}

bool CMessageStore::DeleteGroup(const char* group_id, int32_t type) {
  HandleUse use(*this);
  if (!group_id) return false;
  Stmt s(db_, "DELETE FROM TLT_GROUP WHERE group_id=? AND category_id=?");
  const bool done = s.Bind(1, group_id).Bind(2, type).Done();
  RemoveConversation(group_id, type);
  return done;
}

void CMessageStore::SaveDiscussion(const char* discussion_id, const DiscussionRecord& fields,
                                   int32_t member_count, bool check) {
  HandleUse use(*this);
  if (!db_ || !discussion_id) return;
  const bool update = check && store::Exists(db_, kGroupExists, discussion_id, 2);
  Stmt s(db_, update ? "UPDATE TLT_GROUP SET group_name=?,admin_id=?,member_ids=?,invite_status=?,member_count=? "
                       "WHERE group_id=? AND category_id=2"
                     : "INSERT INTO TLT_GROUP(group_name,admin_id,member_ids,invite_status,member_count,group_id,"
                       "create_time,category_id) VALUES(?,?,?,?,?,?,?,2)");
  // Both statements take the same six values in the same order, the id being the sixth, so these
  // binds serve either. Only the INSERT has a seventh, create_time, which an update therefore
  // leaves as it was.
  s.Bind(1, fields.name).Bind(2, fields.creator_id).Bind(3, fields.member_ids).Bind(4, fields.invite_status);
  s.Bind(5, member_count).Bind(6, discussion_id);
  if (!update) s.Bind(7, NowMilliseconds());
  s.Done();
  SetConversationTitle(discussion_id, 2, fields.name.c_str());
}

bool CMessageStore::LoadDiscussion(const char* discussion_id, DiscussionRecord* out) {
  HandleUse use(*this);
  if (!discussion_id || !out) return false;
  Stmt s(db_,
         "SELECT group_name,member_ids,admin_id,category_id,invite_status,block_push FROM TLT_GROUP WHERE "
         "group_id=? AND category_id=2");
  if (!s.Bind(1, discussion_id).Row()) return false;
  out->discussion_id = discussion_id;
  out->name = s.Text(0);
  out->member_ids = s.Text(1);
  out->creator_id = s.Text(2);
  out->conversation_type = s.Int(3);
  out->invite_status = s.Int(4);
  out->block_status = s.Int(5);
  return true;
}

// Changes an existing row only: an unknown id is not inserted, yet its conversation title is still
// set.
bool CMessageStore::RenameGroup(const char* id, int32_t type, const char* name) {
  HandleUse use(*this);
  Stmt s(db_, "UPDATE TLT_GROUP SET group_name=? WHERE group_id=? AND category_id=?");
  const bool done = s.Bind(1, name).Bind(2, id).Bind(3, type).Done();
  SetConversationTitle(id, type, name);
  return done;
}

void CMessageStore::SetDiscussionInviteStatus(const char* discussion_id, int32_t status) {
  HandleUse use(*this);
  if (!db_) return;
  // An unknown discussion gets a row with just status, id and category. A later SaveDiscussion
  // needs check set to fill in that row instead of inserting another.
  const bool found = store::Exists(db_, kGroupExists, discussion_id, 2);
  Stmt s(db_, found ? "UPDATE TLT_GROUP SET invite_status=? WHERE category_id=2 AND group_id=?"
                    : "INSERT INTO TLT_GROUP(invite_status,group_id,category_id) VALUES(?,?,2)");
  s.Bind(1, status).Bind(2, discussion_id).Done();
}

// Gives two answers: *found says whether the row exists, the result whether its member list also
// has text. A discussion with an empty list gives true and false; without a row *ids is not
// touched.
bool CMessageStore::ReadMemberIds(const char* discussion_id, bool* found, std::string* ids) {
  HandleUse use(*this);
  Stmt s(db_, "SELECT member_ids FROM TLT_GROUP WHERE category_id=2 AND group_id=?");
  *found = s.Bind(1, discussion_id).Row();
  if (*found) *ids = s.Text(0);
  return *found && !ids->empty();
}

// Members are stored as one text, separated by line breaks: adding c and d to "a\nb" stores
// "a\nb\nc\nd" and raises member_count by 2. A missing discussion or an empty list is left
// unchanged.
void CMessageStore::AddDiscussionMembers(const char* discussion_id, const std::vector<std::string>& user_ids) {
  HandleUse use(*this);
  bool found = false;
  std::string ids;
  if (!ReadMemberIds(discussion_id, &found, &ids)) return;
  for (const std::string& id : user_ids) ids += "\n" + id;
  Stmt s(db_, "UPDATE TLT_GROUP SET member_ids=?,member_count=member_count+? WHERE category_id=2 AND group_id=?");
  s.Bind(1, ids).Bind(2, static_cast<int64_t>(user_ids.size())).Bind(3, discussion_id).Done();
}

bool CMessageStore::RemoveDiscussionMembers(const char* discussion_id, const char* user_ids_text) {
  HandleUse use(*this);
  bool found = false;
  std::string stored;
  if (!user_ids_text || !ReadMemberIds(discussion_id, &found, &stored)) return false;
  // Line breaks on both sides make the match cover whole ids, even at the ends of the list.
  // Removing a from "a\nb\nab" turns "\na\nb\nab\n" into "\nb\nab\n", and with the outer breaks
  // cut "b\nab" is stored; ab is not mistaken for a.
  const std::string pattern = std::string("\n") + user_ids_text + "\n";
  std::string work = "\n" + stored + "\n";
  if (work.find(pattern) == std::string::npos) return false;
  const int removed = ReplaceAll(work, pattern, "\n");
  if (!work.empty() && work.front() == '\n') work.erase(0, 1);
  if (!work.empty() && work.back() == '\n') work.pop_back();
  Stmt s(db_, "UPDATE TLT_GROUP SET member_ids=?,member_count=member_count-? WHERE category_id=2 AND group_id=?");
  return s.Bind(1, work).Bind(2, removed).Bind(3, discussion_id).Done();
}

// The sync time only moves forward: with 500 stored, 400 and 500 are refused and 501 is written,
// so false can also mean "not newer". Without a row for this user the stored time counts as 0, and
// only a positive time is saved.
bool CMessageStore::SetSyncTime(int64_t time) {
  HandleUse use(*this);
  if (!db_) return false;
  int64_t stored = 0;
  if (!GetSyncTime(&stored)) {
    // Rows of another user id have no business here.
    Execute("DELETE FROM TLT_SYNC");
    stored = 0;
  }
  if (stored >= time) return false;
  Stmt s(db_, "REPLACE INTO TLT_SYNC(user_id,sync_time) VALUES(?,?)");
  return s.Bind(1, user_id_).Bind(2, time).Done();
}

bool CMessageStore::GetSyncTime(int64_t* out_time) {
  HandleUse use(*this);
  if (!out_time) return false;
  Stmt s(db_, "SELECT sync_time FROM TLT_SYNC WHERE user_id=?");
  if (!s.Bind(1, user_id_).Row()) return false;
  *out_time = s.Int64(0);
  return true;
}

}  // namespace Teluma
