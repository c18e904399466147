// The request functions of the core interface: argument checks, then one
// command launched through the core client.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "messaging/core/account_commands.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/group_commands.h"
#include "messaging/core/message_commands.h"
#include "messaging/core/request_checks.h"
#include "messaging/core/result_codes.h"

namespace Teluma {

namespace {

// Stands in for optional texts a caller may leave null, because building a std::string from a null
// pointer is undefined. A null and an empty text look the same to the command afterwards.
std::string Text(const char* t) { return t ? t : ""; }
// The order matters: the first character is read only once the pointer is known not to be null.
bool NonEmpty(const char* t) { return t != nullptr && *t != '\0'; }

// Runs the checks in their order and launches the command that make builds.
template <class Listener, class Make>
void Request(Listener* listener, bool arguments_ok, Make make) {
  // Without a listener there is nobody to tell about a refusal or a result, so the request ends
  // before any check and nothing is launched.
  if (listener == nullptr) return;
  CCoreClient* client = CCoreClient::Current();
  // Everything below depends on a zero code: the make functions dereference or copy pointers that
  // arguments_ok vouches for, and the client is used without another null test. A nonzero code
  // goes to the listener, and make never runs.
  if (int code = CheckRequest(arguments_ok, client)) {
    ReportRefusal(listener, code);
    return;
  }
  // The client checked above is the one used: another thread may replace the
  // process's client meanwhile.
  if constexpr (std::is_invocable_v<Make, CCoreClient*>) {
    // A make that takes the client gets this same one, so what it looks up there matches the
    // client that launches the command. SendMessage uses this form.
    client->Launch(make(client));
  } else {
    // The command is created with new inside make and handed straight to Launch; nothing in these
    // functions deletes it or touches it again.
    client->Launch(make());
  }
}

// Member ids of 320-byte records: each id may fill the whole record but its
// last byte, across the id and name fields.
bool MemberIds(const GroupRecord* records, int count, std::vector<std::string>* out) {
  // A count of 0 is accepted even with null records and gives an empty list; a negative count, or
  // a positive one without records, is refused.
  if (count < 0 || (count > 0 && records == nullptr)) return false;
  for (int i = 0; i < count; ++i) {
    const char* bytes = reinterpret_cast<const char*>(&records[i]);
    // The terminator has to be found inside the record before the bytes are read as a C string, or
    // the copy below would run on into the next record or past the array. On false, out may
    // already hold the ids of earlier records, so callers must drop it.
    if (std::memchr(bytes, '\0', sizeof(GroupRecord)) == nullptr) return false;
    out->emplace_back(bytes);
  }
  return true;
}

}  // namespace

// Only the target and the object name are required. Content and both push texts may be null and
// then go out as empty strings.
void SendMessage(const char* target_id, int type, int send_kind, const char* object_name, const char* content,
                 const char* push_content, const char* push_data, int64_t local_message_id,
                 PublishAckListener* listener) {
  Request(listener, target_id && object_name, [&](CCoreClient* client) {
    // An object name the client has no flags for is still sent, with flags 0.
    const int flags = client->MessageTypeFlags(object_name).value_or(0);
    return new CMessageCommand(target_id, type, send_kind, object_name, Text(content), Text(push_content),
                               Text(push_data), flags, local_message_id, listener);
  });
}

// Returns 1 when the command was launched and 0 when the listener is missing or the request was
// refused. A 1 says nothing about the history itself, which is the listener's matter.
int GetRemoteHistoryMessages(const char* target_id, int type, int64_t record_time, int count,
                             HistoryMessageListener* listener) {
  if (listener == nullptr) return 0;
  bool launched = false;
  Request(listener, target_id != nullptr, [&] {
    // Request runs this function before it returns, and only after its checks passed, so the flag
    // tells a launch from a refusal although Request itself returns nothing.
    launched = true;
    return new CHistoryCommand(target_id, type, record_time, count, listener);
  });
  return launched ? 1 : 0;
}

void CreateDiscussion(const char* name, const GroupRecord* member_ids, int count, CreateDiscussionListener* listener) {
  std::vector<std::string> members;
  // The ids are copied before the request is checked, and a null name skips the copying
  // altogether. A failed copy makes ok false, so the partly filled list is never used.
  const bool ok = name != nullptr && MemberIds(member_ids, count, &members);
  // Moving out of the captured list is fine because Request calls make at most once.
  Request(listener, ok, [&] { return new CCreateInviteDiscussionCommand(name, std::move(members), listener); });
}

void AddMemberToDiscussion(const char* discussion_id, const GroupRecord* member_ids, int count,
                           PublishAckListener* listener) {
  std::vector<std::string> members;
  // As in CreateDiscussion, a list of 0 members passes the check; only a malformed list or a null
  // discussion id is refused.
  const bool ok = discussion_id != nullptr && MemberIds(member_ids, count, &members);
  Request(listener, ok,
          [&] { return new CInviteMemberDiscussionCommand(discussion_id, std::move(members), listener); });
}

void QuitDiscussion(const char* discussion_id, PublishAckListener* listener) {
  Request(listener, discussion_id != nullptr, [&] { return new CQuitDiscussionCommand(discussion_id, listener); });
}

void RemoveMemberFromDiscussion(const char* discussion_id, const char* user_id, PublishAckListener* listener) {
  Request(listener, discussion_id && user_id,
          [&] { return new CRemoveMemberDiscussionCommand(discussion_id, user_id, listener); });
}

void GetDiscussion(const char* discussion_id, DiscussionInfoListener* listener) {
  Request(listener, discussion_id != nullptr, [&] { return new CDiscussionInfoCommand(discussion_id, listener); });
}

void SetDiscussionName(const char* discussion_id, const char* name, PublishAckListener* listener) {
  Request(listener, discussion_id && name, [&] { return new CRenameDiscussionCommand(discussion_id, name, listener); });
}

void SetDiscussionInviteStatus(const char* discussion_id, int status, PublishAckListener* listener) {
  Request(listener, discussion_id != nullptr,
          [&] { return new CInviteStatusDiscussionCommand(discussion_id, status, listener); });
}

void SyncGroups(const GroupRecord* groups, int count, PublishAckListener* listener, bool part_of_list) {
  // At least one group is needed here, unlike the member lists above, where 0 is accepted. The
  // count is tested first, so RecordsFit never sees a zero or negative one.
  const bool ok = count >= 1 && RecordsFit(groups, count, true);
  Request(listener, ok, [&] { return new CSyncGroupCommand(groups, count, listener, part_of_list); });
}

void JoinGroup(const GroupRecord* group, PublishAckListener* listener) {
  // The single record passes the same check as a list of one. The null test must come first, since
  // the command is built from the dereferenced record.
  Request(listener, group != nullptr && RecordsFit(group, 1, true), [&] { return new CJoinGroupCommand(*group, listener); });
}

void QuitGroup(const char* group_id, PublishAckListener* listener) {
  Request(listener, group_id != nullptr, [&] { return new CQuitGroupCommand(group_id, listener); });
}

void JoinChatRoom(const char* room_id, int type, int count, PublishAckListener* listener, bool rejoin) {
  // Shares its command with JoinExistChatRoom: the fourth argument is false here and true there,
  // and only this function lets the caller choose rejoin. Type and count are passed on unchecked.
  Request(listener, room_id != nullptr,
          [&] { return new CJoinChatroomCommand(room_id, type, count, false, rejoin, listener); });
}

void JoinExistChatRoom(const char* room_id, int type, int count, PublishAckListener* listener) {
  Request(listener, room_id != nullptr,
          [&] { return new CJoinChatroomCommand(room_id, type, count, true, false, listener); });
}

void QuitChatRoom(const char* room_id, int type, PublishAckListener* listener) {
  Request(listener, room_id != nullptr, [&] { return new CQuitChatroomCommand(room_id, type, listener); });
}

void GetChatRoomInfo(const char* room_id, int count, int order, ChatroomInfoListener* listener) {
  // A count of 0 is allowed, and order must be 0, 1 or 2; order 3 is refused as an invalid
  // argument.
  const bool ok = room_id != nullptr && count >= 0 && order >= 0 && order <= 2;
  Request(listener, ok, [&] { return new CQueryChatroomInfoCommand(room_id, count, order, listener); });
}

void AddToBlacklist(const char* user_id, PublishAckListener* listener) {
  Request(listener, user_id != nullptr, [&] { return new CAddBlacklistCommand(user_id, listener); });
}

void RemoveFromBlacklist(const char* user_id, PublishAckListener* listener) {
  Request(listener, user_id != nullptr, [&] { return new CRemoveBlacklistCommand(user_id, listener); });
}

void GetBlacklistStatus(const char* user_id, BizAckListener* listener) {
  Request(listener, user_id != nullptr, [&] { return new CBlacklistStatusCommand(user_id, listener); });
}

void GetBlacklist(BlacklistInfoListener* listener) {
  Request(listener, true, [&] { return new CBlacklistInfoCommand(listener); });
}

void SetConversationNotificationStatus(const char* target_id, int type, bool blocked, BizAckListener* listener) {
  // A type outside 1-8 has no push-block topic.
  const bool ok = target_id != nullptr && type >= 1 && type <= 8;
  Request(listener, ok, [&] {
    // The second argument tells setting from asking: false here, with the wanted state in the
    // third, and true in GetConversationNotificationStatus, where the third is fixed to false.
    return new CBlockPushCommand(BlockPushOperationFor(type, false, blocked), target_id, type, listener);
  });
}

void GetConversationNotificationStatus(const char* target_id, int type, BizAckListener* listener) {
  if (listener == nullptr) return;
  // Stricter than the setter above: an empty target id is refused as well as a null one.
  const bool ok = NonEmpty(target_id) && type >= 1 && type <= 8;
  // The checks are written out instead of going through Request because a valid request does not
  // always lead to a command here.
  if (int code = CheckRequest(ok, CCoreClient::Current())) {
    ReportRefusal(listener, code);
    return;
  }
  if (type == 4) {  // chat rooms are never blocked
    // Answered at once on the caller's thread, before this function returns, so the listener must
    // be ready for a call from inside its own request. The checks above still apply, so a bad
    // argument is reported for chat rooms too.
    listener->OnComplete(0, 0);
    return;
  }
  CCoreClient::Current()->Launch(
      new CBlockPushCommand(BlockPushOperationFor(type, true, false), target_id, type, listener));
}

void SetNotificationQuietHours(const char* start_time, int span_minutes, PublishAckListener* listener) {
  // The span stays below a full day: 1439 minutes is 23 hours 59 minutes, and 1440 is refused, as
  // is 0. The start time is only tested for null, not for its format.
  const bool ok = start_time != nullptr && span_minutes >= 1 && span_minutes <= 1439;
  Request(listener, ok, [&] { return new CAddPushSettingCommand(start_time, span_minutes, listener); });
}

void RemoveNotificationQuietHours(PublishAckListener* listener) {
  Request(listener, true, [&] { return new CRemovePushSettingCommand(listener); });
}

void GetNotificationQuietHours(PushSettingListener* listener) {
  Request(listener, true, [&] { return new CQueryPushSettingCommand(listener); });
}

void GetUserInfo(const char* user_id, UserInfoListener* listener) {
  Request(listener, user_id != nullptr, [&] { return new CUserInfoCommand(user_id, listener); });
}

void SetUserData(const char* data, PublishAckListener* listener) {
  Request(listener, data != nullptr, [&] { return new CUploadUserDataCommand(data, listener); });
}

void GetUserData(CreateDiscussionListener* listener) {
  Request(listener, true, [&] { return new CDownloadUserDataCommand(listener); });
}

void UploadUserInfo(const char* first, const char* second, int kind, TokenListener* listener) {
  if (listener == nullptr) return;
  CCoreClient* client = CCoreClient::Current();
  const int code = CheckRequest(first && second, client);
  // Request is not used because each of these two refusals carries its own text besides the code.
  if (code == kErrParameterInvalid) return ReportRefusal(listener, code, kTextParameterInvalid);
  if (code == kErrClientUninitialized) return ReportRefusal(listener, code, kTextClientUninitialized);
  client->Launch(new CUploadUserInfoCommand(first, second, kind, listener));
}

void GetUploadToken(int media_type, TokenListener* listener) {
  if (listener == nullptr) return;
  // The argument is judged before the client is looked up, so a media type below 1 is reported
  // whether or not a client exists.
  if (media_type < 1) return ReportRefusal(listener, kErrParameterInvalid, kTextParameterError);
  if (CCoreClient* client = CCoreClient::Current()) client->Launch(new CGetUploadTokenCommand(media_type, listener));
}

void GetDownloadUrl(int media_type, const char* file_key, TokenListener* listener) {
  if (listener == nullptr) return;
  if (media_type < 1 || file_key == nullptr) return ReportRefusal(listener, kErrParameterInvalid, kTextParameterError);
  if (CCoreClient* client = CCoreClient::Current()) {
    client->Launch(new CGetDownloadUrlCommand(media_type, file_key, listener));
  }
}

void SubscribePublicService(const char* account_id, int type, int follow, PublishAckListener* listener) {
  const bool ok = account_id != nullptr && (type == 7 || type == 8);
  // Any nonzero follow counts as true, so 2 or -1 subscribes just as 1 does. Types other than 7
  // and 8 have already failed the check.
  Request(listener, ok, [&] { return new CSubscribeCommand(account_id, type, follow != 0, listener); });
}

void SearchPublicService(const char* keyword, int account_kind, int search_type, AccountListener* listener) {
  Request(listener, keyword != nullptr,
          [&] { return new CSearchAccountCommand(keyword, account_kind, search_type, listener); });
}

void SyncPublicServiceList() {
  // There is no listener to inform, so without a client the call simply does nothing.
  if (CCoreClient* client = CCoreClient::Current()) client->Launch(new CAccountCommand());
}

void UploadVoIPDeviceToken(const char* token, TokenListener* listener) {
  CCoreClient* client = CCoreClient::Current();
  if (token == nullptr || client == nullptr) return;
  client->Launch(new CVoIPTokenCommand(token, listener));
}

void GetVoIPMediaChannelInfo(int kind, const char* channel_id, const char* extra, TokenListener* listener) {
  if (listener == nullptr) return;
  // An empty channel id is refused like a null one, and before the client is looked up, so the
  // caller learns of the bad argument first. A null extra is accepted and becomes empty text.
  if (channel_id == nullptr || *channel_id == '\0') return ReportRefusal(listener, kErrParameterInvalid);
  CCoreClient* client = CCoreClient::Current();
  if (client == nullptr) return ReportRefusal(listener, kErrClientUninitialized);
  client->Launch(new CGetVoIPKeyCommand(kind, channel_id, Text(extra), listener));
}

}  // namespace Teluma
