// Commands of the user's account on the service: blacklist, push blocking,
// quiet hours, user information and data, media tokens, public-service
// accounts and VoIP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/core/command.h"
#include "messaging/core/core_listeners.h"
#include "messaging/core/group_commands.h"
#include "messaging/core/store_records.h"

namespace Teluma {

// Push-block operations.
enum BlockPushOperation : int {
  // An unblock is its block plus 1, for example 2 and 3 for a group, while the query pair is 4 and
  // 5. The enum converts to plain int, the type BlockPushOperationFor returns and
  // CBlockPushCommand takes, so the compiler accepts any other int there too.
  kBlockUser = 0,
  kUnblockUser = 1,
  kBlockGroup = 2,
  kUnblockGroup = 3,
  kQueryUser = 4,
  kQueryGroup = 5,
};

// Types 2, 3 and 4 are group-like, all others user-like.
bool IsGroupLike(int conversation_type);
// The operation of a block, unblock (set) or query request for the type.
int BlockPushOperationFor(int conversation_type, bool query, bool blocked);
// Search code of "schMp" for an account kind and a search type.
int SearchCode(int account_kind, int search_type);

// A request that carries one text as AddUnpushPeriodInput "startTime" and is
// answered with OnComplete(status, "", 0).
class CTextAckCommand : public CAckCommand {
 public:
  // Both strings are taken by value and moved in, so the command holds its own copies while it
  // waits for the answer.
  CTextAckCommand(std::string topic, std::string text, PublishAckListener* listener)
      : CAckCommand(listener), topic_(std::move(topic)), value_(std::move(text)) {}
  // The blacklist and user-data commands below add no Execute of their own, so a change here
  // alters the requests on addBlack, rmBlack and SuExtend alike.
  void Execute() override;

 protected:
  std::string topic_;
  std::string value_;
};

// Only the topic sets this apart from the removal; the user id is handed to the base as the
// request's text.
class CAddBlacklistCommand : public CTextAckCommand {
 public:
  CAddBlacklistCommand(std::string user_id, PublishAckListener* listener)
      : CTextAckCommand("addBlack", std::move(user_id), listener) {}
};

class CRemoveBlacklistCommand : public CTextAckCommand {
 public:
  CRemoveBlacklistCommand(std::string user_id, PublishAckListener* listener)
      : CTextAckCommand("rmBlack", std::move(user_id), listener) {}
};

// The whole data string is the request's single text, and no structure inside it is known here.
class CUploadUserDataCommand : public CTextAckCommand {
 public:
  CUploadUserDataCommand(std::string data, PublishAckListener* listener)
      : CTextAckCommand("SuExtend", std::move(data), listener) {}
};

// Decode is empty, so a success payload is not interpreted; Finish has to work from what the base
// class stored, such as status_ and text_.
class CBlacklistStatusCommand : public CCommand {
 public:
  CBlacklistStatusCommand(std::string user_id, BizAckListener* listener)
      : user_id_arg_(std::move(user_id)), listener_(listener) {}
  void Execute() override;
  void Decode() override {}
  void Finish() override;

 private:
  // Kept apart from the inherited user_id_, which Attach fills with the client's own user id;
  // swapping the two would ask about the wrong user.
  std::string user_id_arg_;
  // Must stay valid until Finish has run. That happens on the connection's thread when an answer
  // or time-out arrives, or inside Execute when there is no usable connection.
  BizAckListener* listener_;
};

class CBlacklistInfoCommand : public CCommand {
 public:
  explicit CBlacklistInfoCommand(BlacklistInfoListener* listener) : listener_(listener) {}
  void Execute() override;
  // OnResult calls this just before Finish and skips it for a nonzero status, so what it leaves in
  // result_ reaches Finish only after a success.
  void Decode() override;
  void Finish() override;

 private:
  std::string result_;
  BlacklistInfoListener* listener_;
};

class CBlockPushCommand : public CCommand {
 public:
  // The operation, a BlockPushOperation value, already tells user from group and set from query,
  // so it has to agree with the conversation type passed beside it.
  CBlockPushCommand(int operation, std::string target_id, int type, BizAckListener* listener);
  void Execute() override;
  void Decode() override {}
  void Finish() override;

 private:
  int32_t operation_;
  std::string target_id_;
  int32_t type_;
  // Not a constructor argument: the command settles its own topic, and callers choose only the
  // operation and the type.
  std::string topic_;
  BizAckListener* listener_;
};

class CAddPushSettingCommand : public CAckCommand {
 public:
  CAddPushSettingCommand(std::string start_time, int span, PublishAckListener* listener)
      : CAckCommand(listener), start_time_(std::move(start_time)), span_(span) {}
  void Execute() override;

 private:
  std::string start_time_;
  int32_t span_;
};

// Takes no start time or span, so a caller cannot name one period to remove.
class CRemovePushSettingCommand : public CAckCommand {
 public:
  explicit CRemovePushSettingCommand(PublishAckListener* listener) : CAckCommand(listener) {}
  void Execute() override;
};

class CQueryPushSettingCommand : public CCommand {
 public:
  explicit CQueryPushSettingCommand(PushSettingListener* listener) : listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  PushSettingListener* listener_;
  std::string start_time_;
  // Stays 0, with an empty start_time_, when a failure status keeps Decode from running.
  int32_t span_ = 0;
};

class CUserInfoCommand : public CCommand {
 public:
  CUserInfoCommand(std::string user_id, UserInfoListener* listener)
      : user_id_arg_(std::move(user_id)), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string user_id_arg_;
  // No constructor argument changes this, so a caller cannot ask for another type.
  int32_t type_ = 1;
  // The id in the answer has its own field, so decoding need not overwrite user_id_arg_, the id
  // that was asked for.
  std::string answered_id_, name_, portrait_;
  UserInfoListener* listener_;
};

// The result is the text in data_, although the listener is the type named for creating
// discussions; changing that interface affects this command too.
class CDownloadUserDataCommand : public CCommand {
 public:
  explicit CDownloadUserDataCommand(CreateDiscussionListener* listener) : listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string data_;
  CreateDiscussionListener* listener_;
};

// A request answered with OnComplete(status, text) on a TokenListener; the
// text starts empty, so a failure reports an empty one.
class CTokenCommand : public CCommand {
 public:
  // Execute and Decode stay pure here, so a derived class has to supply both: what it sends, and
  // how the answer becomes the text in answer_.
  explicit CTokenCommand(TokenListener* listener) : listener_(listener) {}
  void Finish() override;

 protected:
  std::string answer_;
  TokenListener* listener_;
};

class CUploadUserInfoCommand : public CTokenCommand {
 public:
  CUploadUserInfoCommand(std::string first, std::string second, int kind, TokenListener* listener)
      : CTokenCommand(listener), first_(std::move(first)), second_(std::move(second)), kind_(kind) {}
  void Execute() override;
  void Decode() override;

 private:
  std::string first_, second_;
  int32_t kind_;
};

class CGetUploadTokenCommand : public CTokenCommand {
 public:
  CGetUploadTokenCommand(int media_type, TokenListener* listener) : CTokenCommand(listener), media_type_(media_type) {}
  void Execute() override;
  void Decode() override;

 private:
  int32_t media_type_;
};

class CGetDownloadUrlCommand : public CTokenCommand {
 public:
  CGetDownloadUrlCommand(int media_type, std::string key, TokenListener* listener)
      : CTokenCommand(listener), media_type_(media_type), key_(std::move(key)) {}
  void Execute() override;
  void Decode() override;

 private:
  int32_t media_type_;
  std::string key_;
};

// Unlike the key request below, this one has an empty Decode, so the payload of a success is not
// read.
class CVoIPTokenCommand : public CTokenCommand {
 public:
  CVoIPTokenCommand(std::string token, TokenListener* listener) : CTokenCommand(listener), token_(std::move(token)) {}
  void Execute() override;
  void Decode() override {}

 private:
  std::string token_;
};

class CGetVoIPKeyCommand : public CTokenCommand {
 public:
  CGetVoIPKeyCommand(int kind, std::string channel_id, std::string extra, TokenListener* listener)
      : CTokenCommand(listener), kind_(kind), channel_id_(std::move(channel_id)), extra_(std::move(extra)) {}
  void Execute() override;
  void Decode() override;

 private:
  int32_t kind_;
  std::string channel_id_, extra_;
};

class CSubscribeCommand : public CAckCommand {
 public:
  // Follow and unfollow share this class; the flag picks the direction, and topic_ is settled
  // inside instead of being passed in.
  CSubscribeCommand(std::string account_id, int type, bool follow, PublishAckListener* listener);
  void Execute() override;
  void Decode() override;

 private:
  std::string account_id_;
  int32_t type_;
  std::string topic_;
  // Kept as a member so that the direction is still known when the answer arrives, after Execute
  // has returned.
  bool follow_;
};

// Pulls the followed public-service accounts; runs without a listener.
class CAccountCommand : public CCommand {
 public:
  void Execute() override;
  void Decode() override;
  // Even with no listener to tell, this has to end the command, because an executed command owns
  // itself and nobody else destroys it.
  void Finish() override;
};

class CSearchAccountCommand : public CCommand {
 public:
  // The kind and the search type stay separate here; SearchCode is the function that combines such
  // a pair into one code.
  CSearchAccountCommand(std::string keyword, int account_kind, int search_type, AccountListener* listener)
      : keyword_(std::move(keyword)), account_kind_(account_kind), search_type_(search_type), listener_(listener) {}
  void Execute() override;
  void Decode() override;
  void Finish() override;

 private:
  std::string keyword_;
  int32_t account_kind_;
  int32_t search_type_;
  AccountListener* listener_;
  // Lives in the command, so the records last only until Finish ends it.
  std::vector<AccountRecord> accounts_;
};

}  // namespace Teluma
