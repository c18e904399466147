/*
 * Sends account, blacklist, push and token requests to the server and passes the answers on to
 * listeners and the message store. Execute packs the arguments and calls Query with a topic;
 * Decode copies answer fields into members or the store; Finish reports status_ with those
 * members, so it relies on Decode having run. The Finish methods here end in delete this: a
 * command must be created with new and not be touched after Finish. Payload types are reused as
 * plain carriers, so field names often say nothing about the content; a lone text usually travels
 * as startTime of AddUnpushPeriodInput.
 */
#include "messaging/core/account_commands.h"

#include "messaging/core/command_payloads.h"
#include "messaging/core/core_client.h"
#include "messaging/core/message_store.h"

namespace Teluma {

namespace {

// Serves both as the status stored for a conversation and as the value given to the listener.
constexpr int32_t kBlocked = 100;

// The one text of an AddUnpushPeriodInput answer.
std::string AnsweredText(const CCoreClient* client, const uint8_t* data, int length) {
  return ReadPayload(client, "AddUnpushPeriodInput", data, length).GetString("startTime");
}

// Anything but "mc", a missing type included, counts as 8. CSubscribeCommand makes the same split
// when it picks its topic prefix.
int32_t AccountType(const PbMessage& entry) { return entry.GetString("type") == "mc" ? 7 : 8; }

void SaveAccount(const PbMessage& entry, int32_t type) {
  // The c_str() pointers belong to temporaries that live until this call returns.
  CMessageStore::Instance().SavePublicService(entry.GetString("mpid").c_str(), type, entry.GetInt("time"),
                                              entry.GetString("portraitUrl").c_str(),
                                              entry.GetString("name").c_str(), entry.GetString("extra").c_str());
}

}  // namespace

bool IsGroupLike(int conversation_type) {
  return conversation_type == 2 || conversation_type == 3 || conversation_type == 4;
}

// A query ignores blocked. For example, type 3 with blocked set gives kBlockGroup, and type 1
// without it gives kUnblockUser.
int BlockPushOperationFor(int conversation_type, bool query, bool blocked) {
  const bool group = IsGroupLike(conversation_type);
  if (query) return group ? kQueryGroup : kQueryUser;
  if (group) return blocked ? kBlockGroup : kUnblockGroup;
  return blocked ? kBlockUser : kUnblockUser;
}

// Only search type 1 selects the first number of a pair, and account kinds other than 0 and 1
// share the last pair: (0, 1) gives 51, (5, 0) gives 6.
int SearchCode(int account_kind, int search_type) {
  const bool second = search_type == 1;
  switch (account_kind) {
    case 0: return second ? 51 : 15;
    case 1: return second ? 33 : 9;
    default: return second ? 18 : 6;
  }
}

void CTextAckCommand::Execute() {
  Query(topic_, "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", value_));
}

// --- blacklist ---

void CBlacklistStatusCommand::Execute() {
  Query("blackStat", "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", user_id_arg_));
}

void CBlacklistStatusCommand::Finish() {
  if (listener_ != nullptr) {
    // Status 1 is an answer here, not an error, so it is reported as success with the value 101.
    // Other statuses pass through with value 0.
    if (status_ == 1) {
      listener_->OnComplete(0, 101);  // blocked
    } else {
      listener_->OnComplete(status_, 0);
    }
  }
  delete this;
}

void CBlacklistInfoCommand::Execute() { Query("getBlack", "", 1, OneInt(client_, "ChannelInfosInput", "page", 0)); }

void CBlacklistInfoCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "ChannelInvitationInput", PayloadData(), PayloadLength());
  for (int i = 0; i < answer.Count("users"); ++i) {
    std::string id = answer.StringAt("users", i);
    // Empty ids are dropped before the separator is added, so "a", "", "b" becomes "a\nb" with no
    // blank line.
    if (id.empty()) continue;
    if (!result_.empty()) result_ += '\n';
    result_ += id;
  }
}

void CBlacklistInfoCommand::Finish() {
  ReportOutcome(listener_, status_, result_.c_str());
  delete this;
}

// --- push blocking ---

CBlockPushCommand::CBlockPushCommand(int operation, std::string target_id, int type, BizAckListener* listener)
    : operation_(operation), target_id_(std::move(target_id)), type_(type), listener_(listener) {
  // Indexed by the operation, so the order must follow the numbering of the operation constants;
  // the range check below keeps other numbers from reading past the table.
  static const char* const kTopics[] = {"blkPPush", "unblkPPush", "blkDPush", "unblkDPush", "qryPPush", "qryDPush"};
  topic_ = operation >= 0 && operation <= 5 ? kTopics[operation] : "";
}

void CBlockPushCommand::Execute() {
  Query(topic_, "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", target_id_));
}

// The store is changed before the listener is called, so a listener that reads it back sees the
// new state. On failure the store stays as it was and the listener gets the status with value 0.
void CBlockPushCommand::Finish() {
  CMessageStore& store = CMessageStore::Instance();
  // A copy, because the query case turns the answer 1 into success.
  int status = status_;
  int value = 0;
  switch (operation_) {
    case kBlockUser:
    case kBlockGroup:
      if (status == 0) {
        store.SaveConversationNotificationStatus(target_id_.c_str(), type_, kBlocked);
        value = kBlocked;
      }
      break;
    case kUnblockUser:
    case kUnblockGroup:
      if (status == 0) store.SaveConversationNotificationStatus(target_id_.c_str(), type_, 0);
      break;
    default:  // query: 1 means blocked, 0 not blocked
      // Status 1 becomes (0, 100) for the listener, and status 0 stays (0, 0); both also refresh
      // the stored status, so a query corrects a stale local one.
      if (status == 1) {
        status = 0;
        store.SaveConversationNotificationStatus(target_id_.c_str(), type_, kBlocked);
        value = kBlocked;
      } else if (status == 0) {
        store.SaveConversationNotificationStatus(target_id_.c_str(), type_, 0);
      }
      break;
  }
  if (listener_ != nullptr) listener_->OnComplete(status, value);
  delete this;
}

// --- quiet hours ---

void CAddPushSettingCommand::Execute() {
  PbMessage m = NewPayload(client_, "AddUnpushPeriodInput");
  m.SetString("startTime", start_time_);
  m.SetInt("period", span_);
  Query("addUnpush", "", 1, m.Serialize());
}

void CRemovePushSettingCommand::Execute() {
  Query("delUnpush", "", 1, OneInt(client_, "QueryUnpushPeriodOutput", "isUnpush", 0));
}

void CQueryPushSettingCommand::Execute() {
  Query("qryUnpush", "", 1, OneInt(client_, "QueryUnpushPeriodOutput", "isUnpush", 0));
}

void CQueryPushSettingCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "QueryUnpushPeriodOutput", PayloadData(), PayloadLength());
  // Without active quiet hours the members keep their initial values, and Finish reports those.
  if (answer.GetInt("isUnpush") != 1) return;
  start_time_ = answer.GetString("startTime");
  span_ = static_cast<int32_t>(answer.GetInt("period"));
}

void CQueryPushSettingCommand::Finish() {
  ReportOutcome(listener_, status_, start_time_.c_str(), span_);
  delete this;
}

// --- user information and data ---

void CUserInfoCommand::Execute() { Query("userInf", user_id_arg_, 1, OneInt(client_, "ChannelInfosInput", "page", 1)); }

void CUserInfoCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "GetUserInfoOutput", PayloadData(), PayloadLength());
  answered_id_ = answer.GetString("userId");
  name_ = answer.GetString("userName");
  portrait_ = answer.GetString("userPortrait");
  // Saved under the id in the answer, not the one asked for, together with the type the command
  // was given.
  CMessageStore::Instance().SaveUserInfo(answered_id_.c_str(), type_, name_.c_str(), portrait_.c_str());
}

void CUserInfoCommand::Finish() {
  // The texts belong to the command and vanish with the delete below, so a listener must copy what
  // it wants to keep.
  ReportOutcome(listener_, status_, answered_id_.c_str(), name_.c_str(), portrait_.c_str());
  delete this;
}

void CDownloadUserDataCommand::Execute() {
  Query("GuExtend", "", 1, OneInt(client_, "DownUserExtendOutput", "nothing", 0));
}

void CDownloadUserDataCommand::Decode() {
  data_ = ReadPayload(client_, "DownUserExtendOutput", PayloadData(), PayloadLength()).GetString("info");
}

void CDownloadUserDataCommand::Finish() {
  ReportOutcome(listener_, status_, data_.c_str());
  delete this;
}

// --- token-like answers ---

void CTokenCommand::Finish() {
  // The text points into this command, so it is valid only during the call.
  if (listener_ != nullptr) listener_->OnComplete(status_, answer_.c_str());
  delete this;
}

void CUploadUserInfoCommand::Execute() {
  // A kind other than 0 sends both texts; kind 0 sends the first alone and ignores the second.
  // Decode reads the answer the same way for both.
  if (kind_ != 0) {
    PbMessage m = NewPayload(client_, "GetUserInfoOutput");
    m.SetString("userId", first_);
    m.SetString("userName", second_);
    Query("upUExt", "", 1, m.Serialize());
  } else {
    Query("ssoToken", "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", first_));
  }
}

void CUploadUserInfoCommand::Decode() { answer_ = AnsweredText(client_, PayloadData(), PayloadLength()); }

void CGetUploadTokenCommand::Execute() {
  Query("qnTkn", "", 1, OneInt(client_, "GetQNdownloadUrlInput", "type", media_type_));
}

void CGetUploadTokenCommand::Decode() {
  // This answer has a message type of its own, unlike the token-like answers read through
  // AnsweredText.
  answer_ = ReadPayload(client_, "GetQNupTokenOutput", PayloadData(), PayloadLength()).GetString("token");
}

void CGetDownloadUrlCommand::Execute() {
  PbMessage m = NewPayload(client_, "GetQNdownloadUrlInput");
  m.SetInt("type", media_type_);
  m.SetString("key", key_);
  Query("qnUrl", "", 1, m.Serialize());
}

void CGetDownloadUrlCommand::Decode() { answer_ = AnsweredText(client_, PayloadData(), PayloadLength()); }

void CVoIPTokenCommand::Execute() {
  Query("upVoipT", "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", token_));
}

void CGetVoIPKeyCommand::Execute() {
  // Borrowed fields: sessionId carries the kind, classname the channel id and content the extra
  // text.
  PbMessage m = NewPayload(client_, "UpStreamMessage");
  m.SetInt("sessionId", kind_);
  m.SetString("classname", channel_id_);
  m.SetString("content", extra_);
  Query("qryVoipK", "", 1, m.Serialize());
}

void CGetVoIPKeyCommand::Decode() { answer_ = AnsweredText(client_, PayloadData(), PayloadLength()); }

// --- public services ---

CSubscribeCommand::CSubscribeCommand(std::string account_id, int type, bool follow, PublishAckListener* listener)
    : CAckCommand(listener), account_id_(std::move(account_id)), type_(type), follow_(follow) {
  // Type 7 with follow gives "mcFollow"; another type without it gives "mpUnFollow".
  const std::string prefix = type == 7 ? "mc" : "mp";
  topic_ = prefix + (follow ? "Follow" : "UnFollow");
}

void CSubscribeCommand::Execute() {
  Query(topic_, "", 1, OneText(client_, "AddUnpushPeriodInput", "startTime", account_id_));
}

void CSubscribeCommand::Decode() {
  // Unfollowing needs nothing from the answer; the local record is removed by the id and type of
  // the request.
  if (!follow_) {
    CMessageStore::Instance().RemovePublicService(account_id_.c_str(), type_);
    return;
  }
  PbMessage answer = ReadPayload(client_, "MPFollowOutput", PayloadData(), PayloadLength());
  // Only the first entry is used, and it is saved with the type of the request, not the one in the
  // entry. An empty list saves nothing.
  if (answer.Count("info") > 0) SaveAccount(answer.Entry("info", 0), type_);
}

void CAccountCommand::Execute() {
  std::string digest;
  int64_t newest = 0;
  CMessageStore::Instance().GetPublicServiceDigest(&digest, &newest);
  // Carries the state of the local list: deadline holds the newest time, 0 if the store sets none,
  // and token holds the digest.
  PbMessage m = NewPayload(client_, "GetQNupTokenOutput");
  m.SetInt("deadline", newest);
  m.SetString("token", digest);
  Query("pullMp", "", 1, m.Serialize());
}

void CAccountCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "PullMpOutput", PayloadData(), PayloadLength());
  CMessageStore& store = CMessageStore::Instance();
  // Must come before the loop, or the entries just received would be wiped too. With another
  // status the entries are added to the stored ones.
  if (answer.GetInt("status") == 1) store.ClearPublicServices();
  for (int i = 0; i < answer.Count("info"); ++i) {
    PbMessage e = answer.Entry("info", i);
    SaveAccount(e, AccountType(e));
  }
  // Runs after the loop, so that it works on the list as this answer leaves it.
  store.RemoveUnfollowedServiceData();
}

void CAccountCommand::Finish() {
  // A failed pull sets the flag to false, even if an earlier one had succeeded.
  if (client_ != nullptr) client_->SetAccountsKnown(status_ == 0);
  delete this;
}

void CSearchAccountCommand::Execute() {
  PbMessage m = NewPayload(client_, "DownUserExtendOutput");
  // The number in "nothing" is the search code for account kind and search type.
  m.SetInt("nothing", SearchCode(account_kind_, search_type_));
  m.SetString("info", keyword_);
  Query("schMp", "", 1, m.Serialize());
}

// Results are collected for the listener only; unlike the pull above, a search does not touch the
// store.
void CSearchAccountCommand::Decode() {
  PbMessage answer = ReadPayload(client_, "PullMpOutput", PayloadData(), PayloadLength());
  for (int i = 0; i < answer.Count("info"); ++i) {
    PbMessage e = answer.Entry("info", i);
    AccountRecord r;
    r.account_id = e.GetString("mpid");
    r.name = e.GetString("name");
    r.account_type = AccountType(e);
    r.portrait_url = e.GetString("portraitUrl");
    r.settings = e.GetString("extra");
    accounts_.push_back(std::move(r));
  }
}

void CSearchAccountCommand::Finish() {
  // The array belongs to the command and is gone after the delete; with no hits the count is 0 and
  // the pointer may be null.
  ReportOutcome(listener_, status_, accounts_.data(), static_cast<int>(accounts_.size()));
  delete this;
}

}  // namespace Teluma
