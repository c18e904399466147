// Commands that keep the user's groups, discussions and chat rooms in step
// with the service and mirror the outcome in the local store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/core/command.h"
#include "messaging/core/core_listeners.h"
#include "messaging/core/store_records.h"

namespace Teluma {

// One member of a chat room as its information request lists them. Only the
// user id and the join time are filled.
struct ChatroomMemberRecord {
  std::string user_id;
  std::string user_name;
  std::string portrait_uri;
  int32_t role = 0;
  int64_t join_time = 0;  // ms
};

// A command answered with OnComplete(status, "", 0): sends one query and, on
// success, applies its result to the store in Decode.
class CAckCommand : public CCommand {
 public:
  // The listener may be null; Finish checks before calling it.
  explicit CAckCommand(PublishAckListener* listener) : listener_(listener) {}
  // Empty by default, for a command such as CJoinChatroomCommand that takes nothing from its
  // answer.
  void Decode() override {}
  void Finish() override;

 protected:
  // Not owned: Finish calls it but does not delete it, so it must stay alive until then.
  PublishAckListener* listener_;
};

// Sends a digest of the group ids first and the whole list only if the service does not confirm it
// as unchanged. It has its own Finish because the first answer may lead to a second query instead
// of a report.
class CSyncGroupCommand : public CCommand {
 public:
  // Copies the records, so the caller's array is free once this returns. A negative count is taken
  // as 0.
  CSyncGroupCommand(const GroupRecord* groups, int count, PublishAckListener* listener, bool part_of_list = false);
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::vector<GroupRecord> groups_;
  PublishAckListener* listener_;
  // Passed on, negated, to SyncGroups. It does not affect what is sent to the service.
  bool part_of_list_;
  // Stays false unless the first answer says otherwise, so doubt leads to sending the list.
  bool unchanged_ = false;
  // 0 while the digest is asked about, 1 once the list has been sent.
  int phase_ = 0;
};

// Keeps the full record because the name, which the query does not carry, is needed when the group
// is saved.
class CJoinGroupCommand : public CAckCommand {
 public:
  CJoinGroupCommand(const GroupRecord& group, PublishAckListener* listener) : CAckCommand(listener), group_(group) {}
  void Execute() override;
  void Decode() override;

 private:
  GroupRecord group_;
};

// Sends no payload; the target id alone names the group to leave, and Decode then deletes it
// locally.
class CQuitGroupCommand : public CAckCommand {
 public:
  CQuitGroupCommand(std::string group_id, PublishAckListener* listener)
      : CAckCommand(listener), group_id_(std::move(group_id)) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string group_id_;
};

// Creates a discussion, then invites its members under the id received. The listener hears once,
// with that id on full success or with an error.
class CCreateInviteDiscussionCommand : public CCommand {
 public:
  CCreateInviteDiscussionCommand(std::string name, std::vector<std::string> members,
                                 CreateDiscussionListener* listener)
      : name_(std::move(name)), members_(std::move(members)), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string name_;
  // Empty until the first answer arrives; afterwards the invitation's target and the store key.
  std::string discussion_id_;
  std::vector<std::string> members_;
  CreateDiscussionListener* listener_;
  // Tells that the first answer was decoded, whatever text it held.
  bool id_received_ = false;
  int phase_ = 0;
};

// Sends the same query as the second phase of CCreateInviteDiscussionCommand, for a discussion
// that already exists.
class CInviteMemberDiscussionCommand : public CAckCommand {
 public:
  CInviteMemberDiscussionCommand(std::string discussion_id, std::vector<std::string> members,
                                 PublishAckListener* listener)
      : CAckCommand(listener), discussion_id_(std::move(discussion_id)), members_(std::move(members)) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string discussion_id_;
  std::vector<std::string> members_;
};

// Fetches a discussion's description, refreshes the store with it and hands the same record to the
// listener.
class CDiscussionInfoCommand : public CCommand {
 public:
  CDiscussionInfoCommand(std::string discussion_id, DiscussionInfoListener* listener)
      : discussion_id_(std::move(discussion_id)), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string discussion_id_;
  // Filled in Decode and lent to the report in Finish; it dies with the command.
  DiscussionRecord result_;
  DiscussionInfoListener* listener_;
};

class CQuitDiscussionCommand : public CAckCommand {
 public:
  CQuitDiscussionCommand(std::string discussion_id, PublishAckListener* listener)
      : CAckCommand(listener), discussion_id_(std::move(discussion_id)) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string discussion_id_;
};

// Keeps the new name after sending, since Decode applies it to the store from here.
class CRenameDiscussionCommand : public CAckCommand {
 public:
  CRenameDiscussionCommand(std::string discussion_id, std::string name, PublishAckListener* listener)
      : CAckCommand(listener), discussion_id_(std::move(discussion_id)), name_(std::move(name)) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string discussion_id_, name_;
};

// Removes one member per command; the constructor's user_id is the member to remove, kept as
// member_id_.
class CRemoveMemberDiscussionCommand : public CAckCommand {
 public:
  CRemoveMemberDiscussionCommand(std::string discussion_id, std::string user_id, PublishAckListener* listener)
      : CAckCommand(listener), discussion_id_(std::move(discussion_id)), member_id_(std::move(user_id)) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string discussion_id_, member_id_;
};

// The value sent is also the value stored after success, as the answer is not read.
class CInviteStatusDiscussionCommand : public CAckCommand {
 public:
  CInviteStatusDiscussionCommand(std::string discussion_id, int status, PublishAckListener* listener)
      : CAckCommand(listener), discussion_id_(std::move(discussion_id)), invite_status_(status) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string discussion_id_;
  int32_t invite_status_;
};

// Joins a room and, after success, may launch a pull of its messages. It overrides Finish rather
// than Decode because a first join clears local data even when the query fails.
class CJoinChatroomCommand : public CAckCommand {
 public:
  CJoinChatroomCommand(std::string room_id, int type, int count, bool join_existing, bool rejoin,
                       PublishAckListener* listener)
      : CAckCommand(listener),
        room_id_(std::move(room_id)),
        type_(type),
        count_(count),
        join_existing_(join_existing),
        rejoin_(rejoin) {}
  void Execute() override;
  void Finish() override;

 private:
  std::string room_id_;
  int32_t type_;
  // Handed to the pull. Negative means no pull unless there is a time to resume from.
  int32_t count_;
  bool join_existing_;
  // True keeps the room's local messages and sync time; false wipes them.
  bool rejoin_;
};

// Clears the room's local state in Decode, not in Finish as a first join does.
class CQuitChatroomCommand : public CAckCommand {
 public:
  CQuitChatroomCommand(std::string room_id, int type, PublishAckListener* listener)
      : CAckCommand(listener), room_id_(std::move(room_id)), type_(type) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string room_id_;
  int32_t type_;
};

// Reports a member total and a member list to the listener without writing to the store.
class CQueryChatroomInfoCommand : public CCommand {
 public:
  CQueryChatroomInfoCommand(std::string room_id, int count, int order, ChatroomInfoListener* listener)
      : room_id_(std::move(room_id)), count_(count), order_(order), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string room_id_;
  int32_t count_;
  int32_t order_;
  ChatroomInfoListener* listener_;
  int32_t total_ = 0;
  // Collected in Decode in answer order; Finish passes a pointer into it, so it must not change in
  // between.
  std::vector<ChatroomMemberRecord> members_;
};

}  // namespace Teluma
