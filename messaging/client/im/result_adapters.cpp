/*
 * The listener methods here run when the core answers a request. C strings and records from the
 * core become client objects, then the success or error block runs if one was given. Creating a
 * discussion, or changing its members, brings a second request: the listener hops to the
 * discussion queue, calls fetchDiscussion and lives on until that answer arrives. Sends and
 * discussion requests are also reported to the watch delegate when one is set. A null or empty
 * answer has its own meaning in several methods, so the branches are not interchangeable.
 */
#include "messaging/client/im/result_adapters.h"

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/core/core_interface.h"
#include "platform/dispatch/dispatch.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the empty text here.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Looked up anew for each answer, so the delegate in place when the answer arrives is the one
// told. The result may be null and callers test it.
std::shared_ptr<TLWatchKitStatusDelegate> AdapterWatch() {
  return TLConnectionStatusReporter::shared().watchKitStatusDelegate();
}

}  // namespace

void fetchDiscussion(const std::string& discussionId, TLDiscussionBlock success, TLResultCodeBlock error) {
  // The raw listener has no other owner: it deletes itself in OnSuccess or OnError, after the
  // moved-in block has returned.
  Teluma::GetDiscussion(discussionId.c_str(), new TLDiscussionInfoListener(std::move(success), std::move(error)));
}

void TLUserInfoOutputListener::OnSuccess(const char* userId, const char* name, const char* portrait) {
  if (success_) success_(TLUserInfo::initWithUserId(Text(userId), Text(name), Text(portrait)));
  // Must stay the last statement, since the blocks and all other members are gone after it.
  delete this;
}

void TLUserInfoOutputListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

void TLSendMessageListener::OnComplete(int status, const char* uid, int64_t time) {
  // The message was returned to the caller and handed to observers, which
  // read it on the main queue: its fields change there only, and before any
  // main-queue work the callbacks below post.
  const int64_t id = message_->messageId;
  // The block captures copies, not this, because the listener is deleted below and may be gone
  // before the main queue runs it. For the same reason uid is turned into a string now.
  plat::dispatch::Main()->Async([message = message_, imageUrl = imageUrl_, status, uid = Text(uid), time] {
    // The cast gives null for content that is no image. The URL is set before the status is looked
    // at, so a failed send keeps it too.
    if (auto image = std::dynamic_pointer_cast<TLImageMessage>(message->content); image && imageUrl) {
      image->setImageUrl(imageUrl);
    }
    message->sentTime = time;
    if (status != 0) {
      message->sentStatus = TLSentStatusFailed;
    } else {
      message->messageUId = uid;
      message->sentStatus = TLSentStatusSent;
    }
  });
  if (status != 0) {
    if (error_) error_(status, id);
    // Runs for each failed send, whether or not the caller gave an error block.
    tladapters::ScheduleRetryAfterFailedSend();
  } else if (success_) {
    success_(id);
  }
  // The watch hears of success and failure alike, after the caller's own block.
  if (auto w = AdapterWatch()) w->notifyWatchKitSendMessageCompletion(id, status);
  delete this;
}

void TLSendMessageExListener::OnComplete(int status, const char* uid, int64_t time) {
  if (status != 0) {
    if (error_) error_(status, message_);
    tladapters::ScheduleRetryAfterFailedSend();
  } else if (success_) {
    // Uid and time are filled in first, so the block receives a message that already carries them.
    message_->messageUId = Text(uid);
    message_->sentTime = time;
    success_(message_);
  }
  if (auto w = AdapterWatch()) w->notifyWatchKitSendMessageCompletion(message_->messageId, status);
  delete this;
}

void TLGetUploadTokenListener::OnComplete(int status, const char* text) {
  // Success and failure take the same path; the delegate tells them apart by the code.
  if (delegate_) delegate_->onGetUploadTokenCode(status, Text(text));
  delete this;
}

void TLGetDownloadURLListener::OnComplete(int status, const char* text) {
  if (delegate_) delegate_->onGetDownloadURLCode(status, Text(text));
  delete this;
}

void TLDiscussionInfoListener::OnSuccess(const Teluma::DiscussionRecord* discussion, int /*count*/) {
  // A null record gives an empty discussion object, so this success block is not handed null.
  if (success_) success_(discussion ? TLDiscussion::FromRecord(*discussion) : std::make_shared<TLDiscussion>());
  delete this;
}

void TLDiscussionInfoListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

// The answer carries only the new id, so the whole discussion is fetched before success is
// reported. If that fetch fails, its code goes to the error block and to the watch.
void TLCreateDiscussionListener::OnSuccess(const char* discussionId) {
  std::string id = Text(discussionId);
  // Capturing this works because nothing deletes the listener until one of the two fetch blocks
  // runs. The id is copied since the block outlives this call.
  tladapters::DiscussionQueue()->Async([this, id] {
    fetchDiscussion(
        id,
        [this, id](std::shared_ptr<TLDiscussion> d) {
          if (success_) success_(std::move(d));
          if (auto w = AdapterWatch()) w->notifyWatchKitCreateDiscussionSuccess(id);
          delete this;
        },
        [this](int32_t code) {
          if (error_) error_(code);
          if (auto w = AdapterWatch()) w->notifyWatchKitCreateDiscussionError(code);
          delete this;
        });
  });
}

void TLCreateDiscussionListener::OnError(int code) {
  if (error_) error_(code);
  if (auto w = AdapterWatch()) w->notifyWatchKitCreateDiscussionError(code);
  delete this;
}

void TLOperateDiscussionListener::OnComplete(int status, const char* /*uid*/, int64_t /*time*/) {
  // The watch gets the status of the operation itself, before any fetch and whatever that fetch
  // returns.
  if (auto w = AdapterWatch()) w->notifyWatchKitDiscussionOperationCompletion(kind_, status);
  if (status != 0) {
    if (error_) error_(status);
    delete this;
    return;
  }
  // These two kinds change the member list, so the caller gets a freshly fetched discussion. Kind
  // 101 with status 0, for example, fetches by discussionId_ and passes the result to success_.
  if (kind_ == kTLDiscussionAddMembers || kind_ == kTLDiscussionRemoveMember) {
    tladapters::DiscussionQueue()->Async([this] {
      fetchDiscussion(
          discussionId_,
          [this](std::shared_ptr<TLDiscussion> d) {
            if (success_) success_(std::move(d));
            delete this;
          },
          [this](int32_t code) {
            if (error_) error_(code);
            delete this;
          });
    });
    // Returns without deleting: the queued work still uses this object and ends it.
    return;
  }
  // Other kinds, such as quitting, succeed with a null discussion, which the caller's block must
  // accept.
  if (success_) success_(nullptr);
  delete this;
}

void TLVoidAckListener::OnComplete(int status, const char* /*uid*/, int64_t /*time*/) {
  if (status == 0) {
    if (success_) success_();
  } else if (error_) {
    error_(status);
  }
  delete this;
}

void TLStatusAckListener::OnComplete(int status, int value) {
  if (status == 0) {
    // The value is inverted for the caller: 0 becomes 1, and 1 or any other value becomes 0.
    if (success_) success_(value == 0 ? 1 : 0);
  } else if (error_) {
    error_(status);
  }
  delete this;
}

void TLBlackListStatusListener::OnComplete(int status, int value) {
  if (status == 0) {
    // Unlike TLStatusAckListener, this passes the core's value on unchanged.
    if (success_) success_(value);
  } else if (error_) {
    error_(status);
  }
  delete this;
}

void TLChatRoomInfoListener::OnSuccess(int total, const Teluma::ChatroomMemberRecord* members, int count) {
  // The answer names neither the room nor the order, so both come from what was kept at the
  // request.
  if (success_) success_(TLChatRoomInfo::FromAnswer(roomId_, order_, total, members, count));
  delete this;
}

void TLChatRoomInfoListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

// Splits a newline-separated list. For "a\nb" the first pass takes "a" and moves start to 2; the
// second finds no newline, takes "b" and ends.
void TLBlacklistInfoListener::OnSuccess(const char* userIds) {
  if (success_) {
    std::optional<std::vector<std::string>> ids;
    // A null or empty text leaves ids without a value, which is not the same as an empty vector.
    if (userIds && *userIds) {
      ids.emplace();
      std::string all = userIds;
      size_t start = 0;
      while (true) {
        size_t nl = all.find('\n', start);
        ids->push_back(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    success_(std::move(ids));
  }
  delete this;
}

void TLBlacklistInfoListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

void TLPushSettingOperationListener::OnSuccess(const char* startTime, int spanMinutes) {
  // A null start time is passed on as no value, distinct from an empty text.
  if (success_) success_(startTime ? TLText(startTime) : std::nullopt, spanMinutes);
  delete this;
}

void TLPushSettingOperationListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

void TLPublicServiceSearchListener::OnSuccess(const Teluma::AccountRecord* accounts, int count) {
  if (success_) {
    std::vector<std::shared_ptr<TLPublicServiceProfile>> out;
    // A null array gives an empty result whatever count says.
    for (int i = 0; accounts && i < count; ++i) out.push_back(TLPublicServiceProfile::FromRecord(accounts[i]));
    success_(std::move(out));
  }
  delete this;
}

void TLPublicServiceSearchListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

void TLGetUserDataListener::OnSuccess(const char* json) {
  // Null means success without data, and the block receives a null object.
  if (!json) {
    if (success_) success_(nullptr);
  } else if (!tljson::ParseObject(json)) {
    // An answer that is no JSON object still ends the request, as a failure.
    if (error_) error_(0);
  } else if (success_) {
    success_(TLUserData::decodeWithJsonString(std::string(json)));
  }
  delete this;
}

void TLGetUserDataListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

std::vector<std::shared_ptr<TLMessage>> TLHistoryMessageListener::MessagesFromRecords(
    const Teluma::MessageRecord* records, int count) {
  std::vector<std::shared_ptr<TLMessage>> out;
  for (int i = 0; records && i < count; ++i) {
    const Teluma::MessageRecord& r = records[i];
    if (!tljson::IsUtf8(r.content)) continue;
    auto m = TLMessage::FromRecord(r);
    // Whatever FromRecord put into extra is dropped, so messages from this path arrive without it.
    m->extra.reset();
    m->messageUId = tljson::Utf8Text(r.message_uid);
    out.push_back(std::move(m));
  }
  return out;
}

void TLHistoryMessageListener::OnSuccess(const Teluma::MessageRecord* messages, int count) {
  if (success_) success_(MessagesFromRecords(messages, count));
  delete this;
}

void TLHistoryMessageListener::OnError(int code) {
  if (error_) error_(code);
  delete this;
}

void TLUploadUserInfoResultListener::OnComplete(int status, const char* text) {
  // Status 0 with null text counts as a failure, so the error block can receive code 0. An empty
  // but non-null text is a success.
  if (status == 0 && text) {
    if (success_) success_(text);
  } else if (error_) {
    // The core's text is not forwarded on failure; the block gets an empty one.
    error_(status, "");
  }
  delete this;
}

void TLUploadVoIPDeviceTokenListener::OnComplete(int status, const char* /*text*/) {
  if (status == 0) {
    if (success_) success_();
  } else if (error_) {
    error_(status);
  }
  delete this;
}

void TLGetVoIPMediaChannelInfoListener::OnComplete(int status, const char* text) {
  // The core hands an answer without a payload on as the empty text.
  if (status == 0 && text && *text) {
    if (success_) success_(text);
  } else if (error_) {
    // Also reached with code 0 when the payload is null or empty, so an error block must not read
    // 0 as success.
    error_(status);
  }
  delete this;
}
