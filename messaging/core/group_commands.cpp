/*
 * Builds the queries for groups, discussions and chat rooms, and applies their answers. A command
 * fills a payload in Execute and hands it to Query; Decode then reads the answer or writes the
 * store, and Finish tells the listener and frees the command. Group sync and discussion creation
 * need two round trips, so their Finish may call Execute again on the same object with phase_
 * raised to 1. Payload types are shared between queries, so a field name often does not tell what
 * the field carries.
 */
#include "messaging/core/group_commands.h"

#include <algorithm>
#include <cstring>

#include "messaging/core/command_payloads.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_commands.h"
#include "messaging/core/message_store.h"

namespace Teluma {

namespace {

// Reads a fixed-width slot up to its first NUL or its full width. With width 4, "abcd" without a
// terminator gives all four characters.
std::string SlotText(const char* slot, size_t width) { return std::string(slot, strnlen(slot, width)); }

// Puts the newline between ids only: {"a", "b"} becomes "a\nb", and an empty list becomes "".
std::string JoinLines(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '\n';
    out += ids[i];
  }
  return out;
}

// Shared by the second phase of creating a discussion and by the later invitation, so both send
// members the same way: one "users" value per id, in list order.
std::string Invitation(const CCoreClient* client, const std::vector<std::string>& members) {
  PbMessage m = NewPayload(client, "ChannelInvitationInput");
  for (const std::string& id : members) m.AddString("users", id);
  return m.Serialize();
}

}  // namespace

// Ends the command's life, so an override that adds work must do it before calling this, and the
// object must come from new.
void CAckCommand::Finish() {
  if (listener_ != nullptr) listener_->OnComplete(status_, "", 0);
  delete this;
}

// --- groups ---

CSyncGroupCommand::CSyncGroupCommand(const GroupRecord* groups, int count, PublishAckListener* listener,
                                     bool part_of_list)
    : groups_(groups, groups + std::max(count, 0)), listener_(listener), part_of_list_(part_of_list) {}

void CSyncGroupCommand::Execute() {
  if (phase_ == 0) {
    std::string ids;
    // Ids are joined without a separator, in the order given, so the same groups in another order
    // give another digest. Names do not enter it.
    for (const GroupRecord& g : groups_) ids += SlotText(g.group_id, sizeof g.group_id);
    PbMessage m = NewPayload(client_, "GetUserInfoOutput");
    m.SetString("userId", user_id_);
    // The "userName" field carries the digest of the ids, not a name.
    m.SetString("userName", Md5Digest::Hex(ids));
    Query("uGcmpr", "", 1, m.Serialize());
    return;
  }
  PbMessage m = NewPayload(client_, "GroupInput");
  for (const GroupRecord& g : groups_) {
    PbMessage e = m.AddEntry("groupInfo");
    // In this payload the "userId" and "userName" of an entry hold the group's id and name.
    e.SetString("userId", SlotText(g.group_id, sizeof g.group_id));
    e.SetString("userName", SlotText(g.group_name, sizeof g.group_name));
  }
  Query("pGrps", "", 1, m.Serialize());
}

void CSyncGroupCommand::Decode() {
  if (phase_ == 0) {
    PbMessage answer = ReadPayload(client_, "GroupHashOutput", PayloadData(), PayloadLength());
    // Only an explicit result of 0 counts as unchanged. An empty, unreadable or incomplete answer
    // leaves the flag false, so the full list is sent.
    unchanged_ = PayloadLength() > 0 && answer.Valid() && answer.Has("result") && answer.GetInt("result") == 0;
    return;
  }
  // Reached in phase 1 only: when the digest matched, the store is left as it is.
  CMessageStore::Instance().SyncGroups(groups_.data(), static_cast<int>(groups_.size()), !part_of_list_);
}

// May run twice. A successful phase 0 with a differing list sends the second query and returns
// without reporting or deleting; a failure in either phase, or an unchanged list, ends here with a
// single OnComplete.
void CSyncGroupCommand::Finish() {
  if (phase_ == 0 && status_ == 0 && !unchanged_) {
    // Must precede Execute, which picks the query to send from phase_.
    phase_ = 1;
    Execute();  // the same command waits for the list's answer
    return;
  }
  if (listener_ != nullptr) listener_->OnComplete(status_, "", 0);
  delete this;
}

void CJoinGroupCommand::Execute() {
  PbMessage m = NewPayload(client_, "GroupInput");
  PbMessage e = m.AddEntry("groupInfo");
  // The entry goes out with empty texts; the group is named by the query's target argument
  // instead.
  e.SetString("userId", "");
  e.SetString("userName", "");
  Query("joinGrp", SlotText(group_.group_id, sizeof group_.group_id), 1, m.Serialize());
}

void CJoinGroupCommand::Decode() {
  // The saved id and name come from the record given by the caller, as the answer is not read.
  // Type 3 marks a group here, while discussions use 2.
  CMessageStore::Instance().SaveGroup(SlotText(group_.group_id, sizeof group_.group_id).c_str(), 3,
                                      SlotText(group_.group_name, sizeof group_.group_name).c_str(), false);
}

void CQuitGroupCommand::Execute() { Query("exitGrp", group_id_, 1, ""); }

void CQuitGroupCommand::Decode() { CMessageStore::Instance().DeleteGroup(group_id_.c_str(), 3); }

// --- discussions ---

void CCreateInviteDiscussionCommand::Execute() {
  if (phase_ == 0) {
    // The new discussion's name travels in "startTime".
    Query("crDiz", "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", name_));
  } else {
    Query("invtDiz", discussion_id_, 1, Invitation(client_, members_));
  }
}

void CCreateInviteDiscussionCommand::Decode() {
  if (phase_ == 0) {
    // The answer reuses the request's payload type, and its "startTime" now holds the id of the
    // new discussion.
    PbMessage answer = ReadPayload(client_, "AddUnpushPeriodInput", PayloadData(), PayloadLength());
    discussion_id_ = answer.GetString("startTime");
    // Set even if the id came back empty, which is why Finish tests the text as well.
    id_received_ = true;
    return;
  }
  // Written after the invitation is answered, from local data alone. The creator goes first: user
  // "u1" inviting "u2" and "u3" is saved as "u1\nu2\nu3" with a count of 3.
  DiscussionRecord d;
  d.discussion_id = discussion_id_;
  d.name = name_;
  d.conversation_type = 2;
  d.creator_id = user_id_;
  std::vector<std::string> all;
  all.push_back(user_id_);
  all.insert(all.end(), members_.begin(), members_.end());
  d.member_ids = JoinLines(all);
  d.invite_status = 0;
  CMessageStore::Instance().SaveDiscussion(discussion_id_.c_str(), d, static_cast<int32_t>(all.size()), false);
}

// Phase 0 goes on to the invitation only with a non-empty id, since that id is the target of the
// second query. If the invitation then fails, the listener gets OnError although an id had already
// been obtained.
void CCreateInviteDiscussionCommand::Finish() {
  if (phase_ == 0) {
    if (status_ == 0 && id_received_ && !discussion_id_.empty()) {
      phase_ = 1;
      Execute();
      return;
    }
    if (listener_ != nullptr) listener_->OnError(status_);
  } else if (listener_ != nullptr) {
    if (status_ == 0) {
      listener_->OnSuccess(discussion_id_.c_str());
    } else {
      listener_->OnError(status_);
    }
  }
  delete this;
}

void CInviteMemberDiscussionCommand::Execute() { Query("invtDiz", discussion_id_, 1, Invitation(client_, members_)); }

void CInviteMemberDiscussionCommand::Decode() {
  // Adds the ids that were requested; the answer is not consulted.
  CMessageStore::Instance().AddDiscussionMembers(discussion_id_.c_str(), members_);
}

void CDiscussionInfoCommand::Execute() {
  Query("dizInf", discussion_id_, 1, OneInt(client_, "ChannelInfosInput", "page", 0));
}

// Fills result_ for both the store and the listener. The row is saved under the id in the answer,
// not the one asked for.
void CDiscussionInfoCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "ChannelInfoOutput", PayloadData(), PayloadLength());
  result_.discussion_id = answer.GetString("channelId");
  result_.name = answer.GetString("channelName");
  result_.conversation_type = static_cast<int32_t>(answer.GetInt("type"));
  result_.creator_id = answer.GetString("adminUserId");
  std::vector<std::string> members;
  for (int i = 0; i < answer.Count("firstTenUserIds"); ++i) members.push_back(answer.StringAt("firstTenUserIds", i));
  result_.member_ids = JoinLines(members);
  result_.invite_status = static_cast<int32_t>(answer.GetInt("openStatus"));
  // The count covers just the ids listed in this answer.
  CMessageStore::Instance().SaveDiscussion(result_.discussion_id.c_str(), result_,
                                           static_cast<int32_t>(members.size()), true);
}

void CDiscussionInfoCommand::Finish() {
  // result_ is part of the command, so it has to be reported before the delete.
  ReportOutcome(listener_, status_, &result_, 1);
  delete this;
}

void CQuitDiscussionCommand::Execute() {
  Query("quitDiz", discussion_id_, 1, OneInt(client_, "ChannelInfosInput", "page", 0));
}

// Discussions are removed through the same store call as groups, told apart by type 2.
void CQuitDiscussionCommand::Decode() { CMessageStore::Instance().DeleteGroup(discussion_id_.c_str(), 2); }

void CRenameDiscussionCommand::Execute() {
  // "startTime" carries the new name.
  Query("rename", discussion_id_, 1, OneText(client_, "AddUnpushPeriodInput", "startTime", name_));
}

void CRenameDiscussionCommand::Decode() {
  CMessageStore::Instance().RenameGroup(discussion_id_.c_str(), 2, name_.c_str());
}

void CRemoveMemberDiscussionCommand::Execute() {
  // "startTime" carries the id of the member to remove.
  Query("evctDiz", discussion_id_, 1, OneText(client_, "AddUnpushPeriodInput", "startTime", member_id_));
}

void CRemoveMemberDiscussionCommand::Decode() {
  CMessageStore::Instance().RemoveDiscussionMembers(discussion_id_.c_str(), member_id_.c_str());
}

void CInviteStatusDiscussionCommand::Execute() {
  // "page" carries the invite status, which Decode then mirrors in the store.
  Query("pdOpen", discussion_id_, 1, OneInt(client_, "ChannelInfosInput", "page", invite_status_));
}

void CInviteStatusDiscussionCommand::Decode() {
  CMessageStore::Instance().SetDiscussionInviteStatus(discussion_id_.c_str(), invite_status_);
}

// --- chat rooms ---

void CJoinChatroomCommand::Execute() {
  // The flag changes the topic only. count_ is not sent here; it is kept for the pull started in
  // Finish.
  Query(join_existing_ ? "joinChrmR" : "joinChrm", room_id_, 1, OneInt(client_, "ChannelInfosInput", "page", 0));
}

// Clearing comes before the pull is launched, because the start time is computed from the sync
// time and messages that remain. A rejoin skips the clearing and so resumes where the room stood.
void CJoinChatroomCommand::Finish() {
  CMessageStore& store = CMessageStore::Instance();
  if (!rejoin_) {
    // A first join starts the room afresh, whatever the answer.
    if (client_ != nullptr) client_->SetChatRoomSyncTime(room_id_, 0);
    store.RemoveConversation(room_id_.c_str(), type_);
    store.ClearMessages(room_id_.c_str(), type_);
  }
  if (status_ == 0 && client_ != nullptr) {
    // Takes back the mark that CQuitChatroomCommand sets.
    client_->WithChatRoom(room_id_, [](ChatRoomState& room) { room.quit = false; });
    int64_t latest = 0;
    if (!store.GetLatestSendTime(&latest, 4, room_id_.c_str(), false)) latest = 0;
    // The later of the two times wins: sync time 5000 and newest stored message 7000 give a start
    // of 7000.
    const int64_t start = std::max(client_->GetChatRoomSyncTime(room_id_), latest);
    // With nothing to resume from, a negative count means no pull; a count of 0 still launches
    // one.
    if (start > 0 || count_ >= 0) client_->Launch(new CChatMessageCommand(start, room_id_, count_));
  }
  // Has to come last, as it deletes this command.
  CAckCommand::Finish();
}

void CQuitChatroomCommand::Execute() {
  Query("exitChrm", room_id_, 1, OneInt(client_, "ChannelInfosInput", "page", 0));
}

void CQuitChatroomCommand::Decode() {
  if (client_ != nullptr) {
    client_->SetChatRoomSyncTime(room_id_, 0);
    client_->WithChatRoom(room_id_, [](ChatRoomState& room) { room.quit = true; });
  }
  CMessageStore& store = CMessageStore::Instance();
  store.RemoveConversation(room_id_.c_str(), type_);
  store.ClearMessages(room_id_.c_str(), type_);
}

void CQueryChatroomInfoCommand::Execute() {
  PbMessage m = NewPayload(client_, "ChannelInfosInput");
  m.SetInt("page", count_);
  m.SetInt("number", order_);
  Query("queryChrmI", room_id_, 1, m.Serialize());
}

void CQueryChatroomInfoCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "QueryChatroomInfoOutput", PayloadData(), PayloadLength());
  // The total is a separate field of the answer and is not derived from the entries listed.
  total_ = static_cast<int32_t>(answer.GetInt("userTotalNums"));
  const int n = answer.Count("userInfos");
  for (int i = 0; i < n; ++i) {
    PbMessage e = answer.Entry("userInfos", i);
    ChatroomMemberRecord r;
    // In these entries "token" holds the member's user id and "deadline" the join time.
    r.user_id = e.GetString("token");
    r.join_time = e.GetInt("deadline");
    members_.push_back(std::move(r));
  }
}

void CQueryChatroomInfoCommand::Finish() {
  // An empty list is passed as null with a count of 0.
  const ChatroomMemberRecord* members = members_.empty() ? nullptr : members_.data();
  ReportOutcome(listener_, status_, total_, members, static_cast<int>(members_.size()));
  delete this;
}

}  // namespace Teluma
