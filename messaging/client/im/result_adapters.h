// One-shot adapters: one per request, each turns the core's answer into the
// client library's objects, calls the caller's callback on the answering
// thread and deletes itself inside that answer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/model/message.h"
#include "messaging/client/model/user_objects.h"
#include "messaging/client/services/public_service_profile.h"
#include "messaging/core/core_listeners.h"
#include "messaging/core/store_records.h"
#include "platform/dispatch/dispatch.h"

using TLDiscussionBlock = std::function<void(std::shared_ptr<TLDiscussion>)>;
using TLUserInfoBlock = std::function<void(std::shared_ptr<TLUserInfo>)>;
using TLMessageBlock = std::function<void(std::shared_ptr<TLMessage>)>;
using TLMessageErrorBlock = std::function<void(int32_t code, std::shared_ptr<TLMessage>)>;
using TLMessageArrayBlock = std::function<void(std::vector<std::shared_ptr<TLMessage>>)>;
using TLIntBlock = std::function<void(int32_t value)>;
using TLChatRoomInfoBlock = std::function<void(std::shared_ptr<TLChatRoomInfo>)>;
using TLIdArrayBlock = std::function<void(std::optional<std::vector<std::string>>)>;
using TLQuietHoursBlock = std::function<void(TLText startTime, int32_t spanMinutes)>;
using TLProfileArrayBlock = std::function<void(std::vector<std::shared_ptr<TLPublicServiceProfile>>)>;
using TLUserDataBlock = std::function<void(std::shared_ptr<TLUserData>)>;
using TLResultTextBlock = std::function<void(const std::string&)>;
using TLResultCodeBlock = std::function<void(int32_t code)>;
using TLResultCodeTextBlock = std::function<void(int32_t code, const std::string& text)>;
using TLResultVoidBlock = std::function<void()>;
using TLResultIdBlock = std::function<void(int64_t messageId)>;
using TLResultIdErrorBlock = std::function<void(int32_t code, int64_t messageId)>;

// What the adapters need of the client object.
namespace tladapters {
// The client's discussion follow-up queue.
plat::dispatch::QueuePtr DiscussionQueue();
// After a failed send, on the main queue: restart the back-off when the
// network can be reached.
void ScheduleRetryAfterFailedSend();
}  // namespace tladapters

// Asks the service for a discussion; the adapter answers on the core thread.
void fetchDiscussion(const std::string& discussionId, TLDiscussionBlock success, TLResultCodeBlock error);

// Like the other adapters here, it must be created with new and handed to the core, because either
// answer deletes it. Either block may be empty; that outcome is then dropped silently.
class TLUserInfoOutputListener : public Teluma::UserInfoListener {
 public:
  TLUserInfoOutputListener(TLUserInfoBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const char* userId, const char* name, const char* portrait) override;
  void OnError(int code) override;

 private:
  TLUserInfoBlock success_;
  TLResultCodeBlock error_;
};

// Reports the outcome by message id only. The shared message is updated in a block posted to the
// main queue, so a callback on another thread may run before its fields change; to read them, post
// to the main queue from the callback.
class TLSendMessageListener : public Teluma::PublishAckListener {
 public:
  TLSendMessageListener(TLResultIdBlock s, TLResultIdErrorBlock e, std::shared_ptr<TLMessage> message,
                        TLText imageUrl)
      : success_(std::move(s)), error_(std::move(e)), message_(std::move(message)), imageUrl_(std::move(imageUrl)) {}
  void OnComplete(int status, const char* uid, int64_t time) override;

 private:
  TLResultIdBlock success_;
  TLResultIdErrorBlock error_;
  // Shared with the caller and observers. The posted update holds its own reference, so the
  // message outlives this listener if needed.
  std::shared_ptr<TLMessage> message_;
  // Written into the message's content only when it has a value and the content is an image.
  TLText imageUrl_;
};

// Hands the message object itself to both blocks, where TLSendMessageListener gives only its id.
// Uid and time are written on the answering thread, directly before the success block.
class TLSendMessageExListener : public Teluma::PublishAckListener {
 public:
  TLSendMessageExListener(TLMessageBlock s, TLMessageErrorBlock e, std::shared_ptr<TLMessage> message)
      : success_(std::move(s)), error_(std::move(e)), message_(std::move(message)) {}
  void OnComplete(int status, const char* uid, int64_t time) override;

 private:
  TLMessageBlock success_;
  // Gets the status first and then the message, so the caller can mark or resend that very object.
  TLMessageErrorBlock error_;
  std::shared_ptr<TLMessage> message_;
};

// The media uploader's delegates.
class TLGetUploadTokenDelegate {
 public:
  virtual ~TLGetUploadTokenDelegate() = default;
  // The description is the core's text for success and failure alike, and empty when the core gave
  // none. Only the code tells which it is.
  virtual void onGetUploadTokenCode(int32_t code, const std::string& description) = 0;
};
// Kept apart from the token interface so that one object, as TLMediaUploader does, can implement
// both and receive each answer in its own method.
class TLGetDownloadURLDelegate {
 public:
  virtual ~TLGetDownloadURLDelegate() = default;
  virtual void onGetDownloadURLCode(int32_t code, const std::string& description) = 0;
};

// Forwards to a delegate object instead of blocks, and uses one method for both outcomes.
class TLGetUploadTokenListener : public Teluma::TokenListener {
 public:
  explicit TLGetUploadTokenListener(std::shared_ptr<TLGetUploadTokenDelegate> d) : delegate_(std::move(d)) {}
  void OnComplete(int status, const char* text) override;

 private:
  // A strong reference: it keeps the delegate alive while the request is under way and lets go
  // when the listener deletes itself.
  std::shared_ptr<TLGetUploadTokenDelegate> delegate_;
};

class TLGetDownloadURLListener : public Teluma::TokenListener {
 public:
  explicit TLGetDownloadURLListener(std::shared_ptr<TLGetDownloadURLDelegate> d) : delegate_(std::move(d)) {}
  void OnComplete(int status, const char* text) override;

 private:
  // Strong for the same reason: the delegate must still exist when the URL arrives.
  std::shared_ptr<TLGetDownloadURLDelegate> delegate_;
};

// The listener behind fetchDiscussion. It reads a single record and ignores the count.
class TLDiscussionInfoListener : public Teluma::DiscussionInfoListener {
 public:
  TLDiscussionInfoListener(TLDiscussionBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const Teluma::DiscussionRecord* discussion, int count) override;
  void OnError(int code) override;

 private:
  // Receives an empty discussion, not null, when the core succeeds without a record.
  TLDiscussionBlock success_;
  TLResultCodeBlock error_;
};

// Outlives its first answer: OnSuccess starts a fetch of the new discussion, and the listener
// deletes itself only when that fetch ends. OnError ends it at once.
class TLCreateDiscussionListener : public Teluma::CreateDiscussionListener {
 public:
  TLCreateDiscussionListener(TLDiscussionBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  // The id text is copied before the hop to the discussion queue, where it is used.
  void OnSuccess(const char* discussionId) override;
  void OnError(int code) override;

 private:
  TLDiscussionBlock success_;
  // Gets failures of the creation and of the follow-up fetch alike; the code alone does not say
  // which step failed.
  TLResultCodeBlock error_;
};

// The kind selects what follows a successful operation and is also passed to the watch delegate.
// This one leads to a fetch of the discussion.
inline constexpr int32_t kTLDiscussionAddMembers = 100;
// Followed by a fetch, as adding members is.
inline constexpr int32_t kTLDiscussionRemoveMember = 101;
// Followed by no fetch; the success block gets null.
inline constexpr int32_t kTLDiscussionQuit = 102;

// Serves several discussion operations through one acknowledgement type. A failure ends it at
// once; a success either ends it or keeps it alive for one more request, depending on kind_.
class TLOperateDiscussionListener : public Teluma::PublishAckListener {
 public:
  TLOperateDiscussionListener(TLDiscussionBlock s, TLResultCodeBlock e, std::string discussionId, int32_t kind)
      : success_(std::move(s)), error_(std::move(e)), discussionId_(std::move(discussionId)), kind_(kind) {}
  void OnComplete(int status, const char* uid, int64_t time) override;

 private:
  // Receives the refetched discussion after a change of members and null after the other kinds, so
  // it has to handle both.
  TLDiscussionBlock success_;
  TLResultCodeBlock error_;
  // The acknowledgement does not name the discussion, so the id is kept here for the follow-up
  // fetch.
  std::string discussionId_;
  int32_t kind_;
};

// The PublishAckListener members whose success takes no argument.
class TLVoidAckListener : public Teluma::PublishAckListener {
 public:
  // The subclasses below inherit this constructor, so a change of its parameters reaches each
  // place that creates one of them.
  TLVoidAckListener(TLResultVoidBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  // Looks only at the status: 0 calls the success block, any other value goes to the error block.
  // Uid and time are ignored.
  void OnComplete(int status, const char* uid, int64_t time) override;

 private:
  TLResultVoidBlock success_;
  TLResultCodeBlock error_;
};

// This and the empty types after it share the base's OnComplete, so a change there alters them
// all. Inherited constructors keep the access they have in the base, which makes them public
// although the using line stands in a private section.
class TLOperationAckListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLGroupOperationListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLChatRoomOperationListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLBlackListOperationListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLPublishAckPushSettiongOperationListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLPublicServiceSubscribeListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
class TLSetUserDataListener : public TLVoidAckListener {
  using TLVoidAckListener::TLVoidAckListener;
};
// Has a constructor of its own because it takes a discussion id besides the blocks. The answer is
// handled by the base.
class TLSetInviteStatusListener : public TLVoidAckListener {
 public:
  TLSetInviteStatusListener(TLResultVoidBlock s, TLResultCodeBlock e, std::string discussionId)
      : TLVoidAckListener(std::move(s), std::move(e)), discussionId_(std::move(discussionId)) {}

 private:
  std::string discussionId_;
};

// Turns the core's value into a flag by inverting it, so callers see 1 where the core answered 0.
class TLStatusAckListener : public Teluma::BizAckListener {
 public:
  TLStatusAckListener(TLIntBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnComplete(int status, int value) override;

 private:
  // Receives nothing but 0 or 1.
  TLIntBlock success_;
  TLResultCodeBlock error_;
};

// Has the same shape as TLStatusAckListener but hands the value on as it came. Swapping the two
// types would compile and change what callers see.
class TLBlackListStatusListener : public Teluma::BizAckListener {
 public:
  TLBlackListStatusListener(TLIntBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnComplete(int status, int value) override;

 private:
  TLIntBlock success_;
  TLResultCodeBlock error_;
};

// Carries the request's room id and order to the answer, which holds only the total and the member
// records.
class TLChatRoomInfoListener : public Teluma::ChatroomInfoListener {
 public:
  TLChatRoomInfoListener(TLChatRoomInfoBlock s, TLResultCodeBlock e, std::string roomId, int32_t order)
      : success_(std::move(s)), error_(std::move(e)), roomId_(std::move(roomId)), order_(order) {}
  void OnSuccess(int total, const Teluma::ChatroomMemberRecord* members, int count) override;
  void OnError(int code) override;

 private:
  TLChatRoomInfoBlock success_;
  TLResultCodeBlock error_;
  std::string roomId_;
  // Passed to FromAnswer as it was given with the request.
  int32_t order_;
};

class TLBlacklistInfoListener : public Teluma::BlacklistInfoListener {
 public:
  TLBlacklistInfoListener(TLIdArrayBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const char* userIds) override;
  void OnError(int code) override;

 private:
  // Gets no value, rather than an empty list, when the core answers with null or empty text.
  TLIdArrayBlock success_;
  TLResultCodeBlock error_;
};

// The start time reaches the caller as an optional text, so a setting without one can be told from
// an empty one.
class TLPushSettingOperationListener : public Teluma::PushSettingListener {
 public:
  TLPushSettingOperationListener(TLQuietHoursBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const char* startTime, int spanMinutes) override;
  void OnError(int code) override;

 private:
  TLQuietHoursBlock success_;
  TLResultCodeBlock error_;
};

class TLPublicServiceSearchListener : public Teluma::AccountListener {
 public:
  TLPublicServiceSearchListener(TLProfileArrayBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const Teluma::AccountRecord* accounts, int count) override;
  void OnError(int code) override;

 private:
  // Gets an empty vector when nothing was found or the core passed a null array.
  TLProfileArrayBlock success_;
  TLResultCodeBlock error_;
};

// Derives from the discussion interface because its shape fits: one text on success, one code on
// failure. The text here is JSON, not a discussion id.
class TLGetUserDataListener : public Teluma::CreateDiscussionListener {
 public:
  TLGetUserDataListener(TLUserDataBlock s, TLResultCodeBlock e) : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const char* json) override;
  void OnError(int code) override;

 private:
  // Gets null when the core succeeds without any text.
  TLUserDataBlock success_;
  // Also called with code 0 when the text does not parse as a JSON object, so 0 here is still a
  // failure.
  TLResultCodeBlock error_;
};

// The conversion is a public static function, so records can be turned into messages without a
// listener. The result may be shorter than the count the core reported.
class TLHistoryMessageListener : public Teluma::HistoryMessageListener {
 public:
  TLHistoryMessageListener(TLMessageArrayBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnSuccess(const Teluma::MessageRecord* messages, int count) override;
  void OnError(int code) override;

  // One message per record in order; records whose content is not UTF-8 are
  // left out.
  static std::vector<std::shared_ptr<TLMessage>> MessagesFromRecords(const Teluma::MessageRecord* records,
                                                                     int count);

 private:
  TLMessageArrayBlock success_;
  TLResultCodeBlock error_;
};

class TLUploadUserInfoResultListener : public Teluma::TokenListener {
 public:
  TLUploadUserInfoResultListener(TLResultTextBlock s, TLResultCodeTextBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnComplete(int status, const char* text) override;

 private:
  TLResultTextBlock success_;
  // The text argument is always empty here; only the code carries information.
  TLResultCodeTextBlock error_;
};

// Uses the status alone; any text in the answer is ignored.
class TLUploadVoIPDeviceTokenListener : public Teluma::TokenListener {
 public:
  TLUploadVoIPDeviceTokenListener(TLResultVoidBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnComplete(int status, const char* text) override;

 private:
  TLResultVoidBlock success_;
  TLResultCodeBlock error_;
};

// Succeeds only with a non-empty payload. Status 0 without one goes to the error block with code
// 0.
class TLGetVoIPMediaChannelInfoListener : public Teluma::TokenListener {
 public:
  TLGetVoIPMediaChannelInfoListener(TLResultTextBlock s, TLResultCodeBlock e)
      : success_(std::move(s)), error_(std::move(e)) {}
  void OnComplete(int status, const char* text) override;

 private:
  TLResultTextBlock success_;
  TLResultCodeBlock error_;
};
