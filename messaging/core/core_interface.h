// The messaging core's entry for the rest of the system: plain functions that
// route each call to the core client, a request command or the local store.
// Results that are not returned at once come back through the listeners of
// core_listeners.h.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/core/core_listeners.h"
#include "messaging/core/store_records.h"

namespace Teluma {

class CCoreClient;

// --- client and connection ---

// Null unless all five are given and both folders exist. The live client is
// returned unchanged for the same application key; for another key it is
// reset and initialised again.
CCoreClient* InitClient(const char* app_key, const char* bundle_id, const char* device_id,
                        const char* image_cache_dir, const char* documents_dir);
void SetDeviceToken(const char* token);
void SetDeviceInfo(const char* manufacturer, const char* model, const char* system_version, const char* network,
                   const char* carrier);
int PrepareUserStore(const char* token);
void Connect(const char* token, const char* host, int port, ConnectAckListener* listener, bool resolve_by_name);
void Disconnect(int reason);
void NotifyEnvironmentChanged(int event, int extra);
int GetCurrentUserId(std::string* out);
int64_t GetDeltaTime();
void SetMessageListener(MessageListener* listener);
void SetExceptionListener(ExceptionListener* listener);
int RegisterMessageType(const char* object_name, int flags);

// --- requests to the service ---
// Each checks its arguments (request_checks.h), creates one command and
// launches it; the listener then gets exactly one call. Defined together with
// the request commands.

void SendMessage(const char* target_id, int type, int send_kind, const char* object_name, const char* content,
                 const char* push_content, const char* push_data, int64_t local_message_id,
                 PublishAckListener* listener);
int GetRemoteHistoryMessages(const char* target_id, int type, int64_t record_time, int count,
                             HistoryMessageListener* listener);
// Member ids come in 320-byte records, each id at the start of its record.
void CreateDiscussion(const char* name, const GroupRecord* member_ids, int count, CreateDiscussionListener* listener);
void AddMemberToDiscussion(const char* discussion_id, const GroupRecord* member_ids, int count,
                           PublishAckListener* listener);
void QuitDiscussion(const char* discussion_id, PublishAckListener* listener);
void RemoveMemberFromDiscussion(const char* discussion_id, const char* user_id, PublishAckListener* listener);
void GetDiscussion(const char* discussion_id, DiscussionInfoListener* listener);
void SetDiscussionName(const char* discussion_id, const char* name, PublishAckListener* listener);
void SetDiscussionInviteStatus(const char* discussion_id, int status, PublishAckListener* listener);
// part_of_list: one batch of a longer list; its store step only inserts or
// updates, and RemoveStoredGroupsExcept ends the whole list.
void SyncGroups(const GroupRecord* groups, int count, PublishAckListener* listener, bool part_of_list = false);
void JoinGroup(const GroupRecord* group, PublishAckListener* listener);
void QuitGroup(const char* group_id, PublishAckListener* listener);
void JoinChatRoom(const char* room_id, int type, int count, PublishAckListener* listener, bool rejoin);
void JoinExistChatRoom(const char* room_id, int type, int count, PublishAckListener* listener);
void QuitChatRoom(const char* room_id, int type, PublishAckListener* listener);
void GetChatRoomInfo(const char* room_id, int count, int order, ChatroomInfoListener* listener);
void AddToBlacklist(const char* user_id, PublishAckListener* listener);
void RemoveFromBlacklist(const char* user_id, PublishAckListener* listener);
void GetBlacklistStatus(const char* user_id, BizAckListener* listener);
void GetBlacklist(BlacklistInfoListener* listener);
void SetConversationNotificationStatus(const char* target_id, int type, bool blocked, BizAckListener* listener);
void GetConversationNotificationStatus(const char* target_id, int type, BizAckListener* listener);
void SetNotificationQuietHours(const char* start_time, int span_minutes, PublishAckListener* listener);
void RemoveNotificationQuietHours(PublishAckListener* listener);
void GetNotificationQuietHours(PushSettingListener* listener);
void GetUserInfo(const char* user_id, UserInfoListener* listener);
void SetUserData(const char* data, PublishAckListener* listener);
void GetUserData(CreateDiscussionListener* listener);
void UploadUserInfo(const char* first, const char* second, int kind, TokenListener* listener);
void GetUploadToken(int media_type, TokenListener* listener);
void GetDownloadUrl(int media_type, const char* file_key, TokenListener* listener);
void SubscribePublicService(const char* account_id, int type, int follow, PublishAckListener* listener);
void SearchPublicService(const char* keyword, int account_kind, int search_type, AccountListener* listener);
void SyncPublicServiceList();
void UploadVoIPDeviceToken(const char* token, TokenListener* listener);
void GetVoIPMediaChannelInfo(int kind, const char* channel_id, const char* extra, TokenListener* listener);

// --- store access (results at once; failure values when an argument is
// missing or no user store is open) ---

// status_word: sent status in the high 32 bits, received status in the low.
int64_t SaveMessage(const char* target_id, int type, const char* object_name, const char* sender_id,
                    const char* content, const char* push_content, const char* push_data, uint8_t direction,
                    uint64_t status_word);
int GetMessage(int64_t message_id, MessageRecord* out);
int GetMessageByUId(const char* message_uid, MessageRecord* out);
// The array is new and belongs to the caller (delete[]).
int GetHistoryMessages(const char* target_id, int type, const char* object_name, int64_t message_id, int count,
                       MessageRecord** out, int* out_count, bool older);
int DeleteMessages(const int64_t* message_ids, int count);
int DeleteMessagesByUId(const char* message_uid);
int ClearMessages(const char* target_id, int type);
int SetMessageExtra(int64_t message_id, const char* text);
int SetMessageReceivedStatus(int64_t message_id, int bits);
int SetMessageSentStatus(int64_t message_id, int status);
int UpdateMessageContent(int64_t message_id, const char* content);
int64_t GetMessageSendTime(int64_t message_id);
int MarkSentMessagesRead(const char* target_id, int type, int64_t time);
int GetMessageCount(const char* target_id, int type);
int GetUnreadCount(const char* target_id, int type);
int GetUnreadCountByTypes(const int* types, int count);
int GetTotalUnreadCount();
int ClearMessagesUnreadStatus(const char* target_id, int type);
int GetConversationList(const int* types, int count, ConversationRecord** out, int* out_count);
int GetConversation(const char* target_id, int type, ConversationRecord* out);
int RemoveConversation(const char* target_id, int type);
int ClearConversations(const int* types, int count);
int SetConversationToTop(const char* target_id, int type, bool top);
int GetTextMessageDraft(const char* target_id, int type, std::string* out);
int SaveTextMessageDraft(const char* target_id, int type, const char* text);
int UpdateConversationTitle(const char* target_id, int type, const char* title, const char* extra);
int SetReadReceiptPending(const char* target_id, int type, int64_t time, const char* flag);
int GetPendingReadReceipts(ReceiptPendingRecord** out, int* out_count);
int LoadConversationNotificationStatus(const char* target_id, int type, int* status);
int LoadDiscussion(const char* discussion_id, DiscussionRecord* out);
int RemoveStoredDiscussionMembers(const char* discussion_id, const char* user_ids);
int RenameStoredDiscussion(const char* discussion_id, const char* name);
// Deletes every stored group (and its conversation) not among the records.
int RemoveStoredGroupsExcept(const GroupRecord* groups, int count);
int LoadPublicServiceProfile(const char* account_id, int type, ServiceProfileRecord* out);
int GetPublicServiceList(AccountRecord** out, int* out_count);

}  // namespace Teluma
