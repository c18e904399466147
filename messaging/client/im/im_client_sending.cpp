// The sending side of the client: contents stored and handed to the core on
// the serial send queue, the two image roads, local inserts and downloads.
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/utilities/local_configuration.h"
#include "messaging/client/utilities/utilities.h"
#include "messaging/core/core_interface.h"
#include "platform/settings/sandbox.h"

namespace {

// Reported when a call fails on this side: an image that could not be written to the cache, or a
// download for which no local path could be formed.
constexpr int32_t kParameterError = 33003;
// Used for the cached copy of each image and for the upload of a full one, so the two are
// compressed alike.
constexpr float kFullImageQuality = 0.925f;

// The pointer is borrowed from the text and is good only as long as that text lives. The sending
// closures therefore capture the texts themselves and call this when they run.
const char* Or(const TLText& text) { return text ? text->c_str() : ""; }

std::shared_ptr<TLWatchKitStatusDelegate> Watch() { return TLConnectionStatusReporter::shared().watchKitStatusDelegate(); }

TLText ObjectNameOf(const TLMessageContentPtr& content) {
  if (!content) return std::nullopt;
  return content->contentClass()->objectName;
}

// The sent status fills the upper 32 bits and the received status the lower: (1, 0) gives
// 4294967296 and (0, 1) gives 1. Widening before the shift keeps the sent half from being lost.
uint64_t StatusWord(uint32_t sent, uint32_t received) { return (uint64_t{sent} << 32) | received; }

// Algorithm 2/3's payload: only a coding class with an object name gives one.
std::optional<std::string> CodedPayload(const TLMessageContentPtr& content) {
  // No value, as against an empty payload, tells the callers to leave the object name unset as
  // well, so name and payload appear together or not at all.
  if (!content || !content->contentClass()->coding || !content->contentClass()->objectName) return std::nullopt;
  auto data = content->encode();
  if (!data || !tljson::IsUtf8(*data)) return std::nullopt;
  return data;
}

// Runs once a message has been handed on, without waiting for the core's answer, so the watch and
// the typing status learn of the attempt and not of its outcome.
void TellSent(const std::shared_ptr<TLMessage>& m) {
  if (auto w = Watch()) w->notifyWatchKitSendMessage(m.get());
  TLTypingStatusService::sharedService().updateForSendOutMessage(m->conversationType, m->targetId.value_or(""),
                                                                m->content);
}

}  // namespace

std::string TLIMClient::payloadOfMessageContent(const TLMessageContentPtr& content) {
  // Looser than CodedPayload: a class without an object name still gives its payload, and any
  // failure gives an empty text instead of none.
  if (!content || !content->contentClass()->coding) return "";
  auto data = content->encode();
  if (!data || !tljson::IsUtf8(*data)) return "";
  return *data;
}

TLMessagePersistent TLIMClient::persistentFlagOfMessageContent(const TLMessageContentPtr& content) {
  if (!content) return 0;
  // Without a content or a flag the result is 0, so neither the persisted bit nor the status bit
  // is set and the message is not stored.
  return content->contentClass()->persistentFlag.value_or(0);
}

int TLIMClient::transferTypeOfMessageContent(const TLMessageContentPtr& content) {
  // Contents with the status bit travel as kind 1, all others as kind 3; other bits in the flag
  // make no difference.
  return (persistentFlagOfMessageContent(content) & MessagePersistent_STATUS) ? 1 : 3;
}

// --- inserts ---

std::shared_ptr<TLMessage> TLIMClient::insertMessage(TLConversationType type, const TLText& targetId,
                                                     const TLText& senderUserId, uint32_t sendStatus,
                                                     TLMessageContentPtr content, const TLText&, const TLText&) {
  const TLMessagePersistent flag = persistentFlagOfMessageContent(content);
  const std::string payload = payloadOfMessageContent(content);
  const TLText me = currentUserId();
  // Only an absent sender is replaced by the current user; an empty text stays as it is.
  const TLText sender = senderUserId ? senderUserId : me;
  // One status argument serves both directions. A value below TLSentStatusSending from somebody
  // else is read as a received status; the same value from the current user is a sent status, and
  // so is anything from TLSentStatusSending upwards.
  const bool incoming = sendStatus < TLSentStatusSending && sender != me;
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = targetId;
  m->messageDirection = incoming ? TLMessageDirectionReceive : TLMessageDirectionSend;
  // 0 marks a message that is not in the store; it stays so for contents without the persisted
  // bit.
  m->messageId = 0;
  m->content = content;
  m->senderUserId = sender;
  m->sentStatus = incoming ? 0 : sendStatus;
  // The status lands in just one of the two fields, matching the half of the status word that is
  // saved below.
  if (incoming) m->receivedStatus = sendStatus;
  m->objectName = ObjectNameOf(content);
  if (flag & MessagePersistent_ISPERSISTED) {
    m->messageId = Teluma::SaveMessage(Or(targetId), static_cast<int>(type), Or(m->objectName), Or(sender),
                                       payload.c_str(), "", "", incoming ? 1 : 0,
                                       incoming ? StatusWord(0, sendStatus) : StatusWord(sendStatus, 0));
    // The store dates the message; without its times the message would
    // show as sent in 1970 until read back.
    Teluma::MessageRecord stored;
    // Read back only when saving gave a real id. If the read fails the message is still returned,
    // with its times unset.
    if (m->messageId > 0 && Teluma::GetMessage(m->messageId, &stored)) {
      m->sentTime = stored.sent_time;
      m->receivedTime = stored.received_time;
    }
  }
  return m;
}

std::shared_ptr<TLMessage> TLIMClient::insertMessage(TLConversationType type, const TLText& targetId,
                                                     const TLText& senderUserId, uint32_t sendStatus,
                                                     TLMessageContentPtr content) {
  // The push texts are unnamed in the longer form and have no effect there, so empty ones give the
  // same result.
  return insertMessage(type, targetId, senderUserId, sendStatus, std::move(content), std::string(), std::string());
}

namespace {
// Algorithms 2 and 3: no status contents; payload and object name only from
// a class that codes; the store refuses a message without them.
std::shared_ptr<TLMessage> InsertDirect(TLConversationType type, const std::string& targetId, bool incoming,
                                        const TLText& sender, uint32_t sentStatus, TLReceivedStatus receivedStatus,
                                        const TLMessageContentPtr& content) {
  const TLMessagePersistent flag = TLIMClient::persistentFlagOfMessageContent(content);
  // Refused before a message is built, so callers get null and nothing is stored.
  if (flag & MessagePersistent_STATUS) {
    std::fprintf(stderr, "错误，MessagePersistent_STATUS消息不能存储！！！\n");
    return nullptr;
  }
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = targetId;
  m->messageDirection = incoming ? TLMessageDirectionReceive : TLMessageDirectionSend;
  m->content = content;
  m->senderUserId = sender;
  if (incoming) {
    m->receivedStatus = receivedStatus;
  } else {
    m->sentStatus = sentStatus;
  }
  auto payload = CodedPayload(content);
  // The object name follows the payload: when the content does not encode, both stay absent.
  if (payload) m->objectName = ObjectNameOf(content);
  if (flag & MessagePersistent_ISPERSISTED) {
    // Absent name and payload are passed as null rather than as empty texts, so the store can see
    // that they are missing. Unlike insertMessage, the times are not read back here.
    m->messageId = Teluma::SaveMessage(targetId.c_str(), static_cast<int>(type),
                                       m->objectName ? m->objectName->c_str() : nullptr, Or(m->senderUserId),
                                       payload ? payload->c_str() : nullptr, "", "", incoming ? 1 : 0,
                                       StatusWord(sentStatus, incoming ? receivedStatus : 0));
  }
  return m;
}
}  // namespace

std::shared_ptr<TLMessage> TLIMClient::insertOutgoingMessage(TLConversationType type, const std::string& targetId,
                                                             TLSentStatus sentStatus, TLMessageContentPtr content) {
  auto info = currentUserInfo();
  // Without a known current user the sender stays absent on the message and goes to the store as
  // an empty text.
  return InsertDirect(type, targetId, false, info ? info->userId : std::nullopt, sentStatus, 0, content);
}

std::shared_ptr<TLMessage> TLIMClient::insertIncomingMessage(TLConversationType type, const std::string& targetId,
                                                             const std::string& senderUserId,
                                                             TLReceivedStatus receivedStatus,
                                                             TLMessageContentPtr content) {
  auto info = currentUserInfo();
  // An empty sender falls back to the current user, yet the message stays incoming: the direction
  // is fixed by the method and not worked out from the sender as in insertMessage.
  TLText sender = !senderUserId.empty() ? TLText(senderUserId) : (info ? info->userId : std::nullopt);
  // The sending status only fills the upper half of the stored word; the returned message does not
  // get it as its own sent status.
  return InsertDirect(type, targetId, true, sender, TLSentStatusSending, receivedStatus, content);
}

// --- sends ---

std::shared_ptr<TLMessage> TLIMClient::sendMessage(TLConversationType type, const std::string& targetId,
                                                   TLMessageContentPtr content, const TLText& pushContent,
                                                   const TLText& pushData, TLSendSuccessBlock successBlock,
                                                   TLSendErrorBlock errorBlock) {
  // Inserting comes first because the send passes the message id on to the core, and only the
  // insert can supply it.
  auto m = insertMessage(type, targetId, currentUserId(), TLSentStatusSending, content, pushContent, pushData);
  return sendSavedMessage(m, std::nullopt, pushContent, pushData, std::move(successBlock), std::move(errorBlock));
}

std::shared_ptr<TLMessage> TLIMClient::sendMessage(TLConversationType type, const std::string& targetId,
                                                   TLMessageContentPtr content, const TLText& pushContent,
                                                   TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock) {
  return sendMessage(type, targetId, std::move(content), pushContent, std::string(), std::move(successBlock),
                     std::move(errorBlock));
}

std::shared_ptr<TLMessage> TLIMClient::sendStatusMessage(TLConversationType type, const std::string& targetId,
                                                         TLMessageContentPtr content, TLSendSuccessBlock successBlock,
                                                         TLSendErrorBlock errorBlock) {
  // Nothing here makes the message a status message; the flag of the content's class decides,
  // through transferTypeOfMessageContent. This form only leaves out the push texts.
  return sendMessage(type, targetId, std::move(content), std::string(), std::string(), std::move(successBlock),
                     std::move(errorBlock));
}

std::shared_ptr<TLMessage> TLIMClient::sendSavedMessage(const std::shared_ptr<TLMessage>& message,
                                                        const TLText& object, const TLText& pushContent,
                                                        const TLText& pushData, TLSendSuccessBlock successBlock,
                                                        TLSendErrorBlock errorBlock) {
  // The listener holds the message and the optional object, which for images is the address the
  // content had before the upload. It travels as a raw pointer through the queue to the core.
  auto* adapter = new TLSendMessageListener(std::move(successBlock), std::move(errorBlock), message, object);
  // The serial queue hands messages to the core in the order they were sent here. The closure
  // keeps its own copies, since the caller's references may be gone when it runs.
  sendMessageQueue_->Async([message, adapter, pushContent, pushData] {
    const int kind = transferTypeOfMessageContent(message->content);
    // Encoded when the queue gets to it, not when the send was asked for, so the content must have
    // its final values, such as an image's uploaded address, before this method is called.
    const std::string payload = payloadOfMessageContent(message->content);
    Teluma::SendMessage(message->targetId ? message->targetId->c_str() : nullptr,
                        static_cast<int>(message->conversationType), kind,
                        message->objectName ? message->objectName->c_str() : nullptr, payload.c_str(),
                        Or(pushContent), Or(pushData), message->messageId, adapter);
  });
  // Runs on the calling thread and may come before the queued send has started.
  TellSent(message);
  return message;
}

std::shared_ptr<TLMessage> TLIMClient::sendMessageWithSuccessBlock(TLConversationType type, const TLText& targetId,
                                                                   TLMessageContentPtr content,
                                                                   const TLText& pushContent, const TLText& pushData,
                                                                   TLMessageBlock successBlock,
                                                                   TLMessageErrorBlock errorBlock) {
  // Null is the only sign of a refused call; neither block is called.
  if (!targetId || targetId->empty() || !content) return nullptr;
  auto info = currentUserInfo();
  auto m = std::make_shared<TLMessage>();
  m->conversationType = type;
  m->targetId = targetId;
  m->messageDirection = TLMessageDirectionSend;
  m->content = content;
  m->senderUserId = info ? info->userId : std::nullopt;
  m->sentStatus = TLSentStatusSending;
  // Encoded once, on the calling thread, so the store and the core get the same payload even if
  // the content changes afterwards. sendSavedMessage encodes again when its turn comes.
  auto coded = CodedPayload(content);
  const std::string payload = coded.value_or("");
  if (coded) m->objectName = ObjectNameOf(content);
  if (persistentFlagOfMessageContent(content) & MessagePersistent_ISPERSISTED) {
    // Unlike insertMessage, this road stores the push texts with the message. For a content that
    // is not persisted the step is skipped and the message id is not set.
    m->messageId = Teluma::SaveMessage(targetId->c_str(), static_cast<int>(type),
                                       m->objectName ? m->objectName->c_str() : nullptr, Or(m->senderUserId),
                                       payload.c_str(), Or(pushContent), Or(pushData), 0,
                                       StatusWord(TLSentStatusSending, 0));
  }
  auto* adapter = new TLSendMessageExListener(std::move(successBlock), std::move(errorBlock), m);
  sendMessageQueue_->Async([m, adapter, payload, pushContent, pushData] {
    // The kind is fixed at 3 here, the value transferTypeOfMessageContent gives to contents
    // without the status bit. The target can be read without a test because an absent one was
    // refused at the top.
    Teluma::SendMessage(m->targetId->c_str(), static_cast<int>(m->conversationType), 3,
                        m->objectName ? m->objectName->c_str() : nullptr, payload.c_str(), Or(pushContent),
                        Or(pushData), m->messageId, adapter);
  });
  TellSent(m);
  return m;
}

// --- images ---

std::shared_ptr<TLMessage> TLIMClient::saveImageMessageToFile(const std::shared_ptr<TLMessage>& message) {
  auto image = message ? std::dynamic_pointer_cast<TLImageMessage>(message->content) : nullptr;
  // A message with some other content, or with none, comes back unchanged. Callers therefore read
  // only a null result as failure.
  if (!image) return message;
  const std::string user = currentUserId().value_or("");
  // The user id names a folder: it may not climb out of the cache.
  if (!TLFileUtility::isSafePathSegment(user)) return nullptr;
  const std::string folder = TLUtilities::teluImageCacheDirectory() + "/" + user + "/TLImageCache/";
  // The message id makes the file name, so the message must have been inserted before this runs:
  // id 42 gives Image_42.
  const std::string path = folder + "Image_" + std::to_string(message->messageId);
  // A content made from a file holds no image in memory: read it from there.
  TLImagePtr original = image->originalImage;
  // Only a file on this device is decoded; a remote address is not fetched and leaves the image
  // absent, which ends in failure below.
  if (!original) {
    const TLText file = image->imageUrl();
    auto decoded = std::make_shared<TLImage>();
    if (TLImageMessage::isLocalPath(file) && plat::graphics::DecodeImageFile(*file, decoded.get())) original = decoded;
  }
  // Without an image written to the cache the content keeps the address it
  // was given.
  auto jpeg = TLUtilities::compressedImage(original, kFullImageQuality);
  // The order matters: no folder is made without image data, and no file is written without its
  // folder. The atomic write keeps a half-written image from appearing under the final name.
  if (!jpeg || !plat::sandbox::MakeDirs(folder) || !plat::sandbox::WriteFileAtomically(path, *jpeg)) return nullptr;
  // The decoded image is kept on the content, because sendImageMessage compresses its upload from
  // there.
  image->originalImage = original;
  image->setImageUrl(path);
  // The message was stored with the address the content had before, so the payload is encoded
  // again to put the cached path in the store.
  Teluma::UpdateMessageContent(message->messageId, payloadOfMessageContent(image).c_str());
  return message;
}

namespace {
// Marks a message whose image could not go up as failed, here and in the store.
void MarkFailed(const std::shared_ptr<TLMessage>& m) {
  m->sentStatus = TLSentStatusFailed;
  // A message without a store id has no row to update, so only the object in memory changes.
  if (m->messageId > 0) Teluma::SetMessageSentStatus(m->messageId, TLSentStatusFailed);
}
}  // namespace

std::shared_ptr<TLMessage> TLIMClient::sendImageMessage(TLConversationType type, const std::string& targetId,
                                                        std::shared_ptr<TLImageMessage> content,
                                                        const TLText& pushContent, const TLText& pushData,
                                                        TLSendProgressBlock progress, TLSendSuccessBlock successBlock,
                                                        TLSendErrorBlock errorBlock) {
  auto m = insertMessage(type, targetId, currentUserId(), TLSentStatusSending, content, pushContent, pushData);
  // A failure is reported before this method returns, so the error block may run before the caller
  // holds the message. The message is returned all the same, marked as failed.
  if (!saveImageMessageToFile(m)) {
    MarkFailed(m);
    if (errorBlock) errorBlock(kParameterError, m->messageId);
    return m;
  }
  std::optional<std::string> data;
  if (content) {
    auto& config = TLLocalConfiguration::sharedInstance();
    // A full image keeps its dimensions; any other is scaled to the configured width and height
    // and uses the configured quality instead of the fixed one.
    data = content->isFull()
               ? TLUtilities::compressedImage(content->originalImage, kFullImageQuality)
               : TLUtilities::compressedImageAndScalingSizePercent(
                     content->originalImage,
                     {static_cast<double>(config.imageWidth), static_cast<double>(config.imageHeight)},
                     config.imageQuality);
  }
  // A weak reference, so that an upload in progress does not keep the client alive.
  std::weak_ptr<TLIMClient> weak = weak_from_this();
  auto uploader = TLMediaUploader::initWithMediaType(
      kTLMediaImage, data.value_or(""),
      [m, progress](int32_t percent) {
        if (progress) progress(percent, m->messageId);
      },
      [weak, m, content, pushContent, pushData, successBlock, errorBlock](const std::string& url) {
        auto self = weak.lock();
        // With the client gone there is no queue to send on, so the uploaded address is dropped.
        if (!self) return;
        // The local path must be read before the next line overwrites it; it goes along as the
        // listener's object.
        TLText local = content->imageUrl();
        // The payload is encoded only in sendSavedMessage, so setting the remote address first is
        // what puts it into the sent message instead of the local path.
        content->setImageUrl(url);
        self->sendSavedMessage(m, local, pushContent, pushData, successBlock, errorBlock);
      },
      [m, errorBlock](int32_t code) {
        // The status changes before the caller's block runs, so the block already sees a failed
        // message.
        MarkFailed(m);
        if (errorBlock) errorBlock(code, m->messageId);
      });
  // The factory takes a plain text, so missing data went in as an empty one. Clearing it before
  // the start lets the uploader tell no image from an empty image.
  if (!data) uploader->uploadContent.reset();
  uploader->startUpload();
  TellSent(m);
  return m;
}

std::shared_ptr<TLMessage> TLIMClient::sendImageMessage(TLConversationType type, const std::string& targetId,
                                                        std::shared_ptr<TLImageMessage> content,
                                                        const TLText& pushContent, TLSendProgressBlock progress,
                                                        TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock) {
  return sendImageMessage(type, targetId, std::move(content), pushContent, std::string(), std::move(progress),
                          std::move(successBlock), std::move(errorBlock));
}

std::shared_ptr<TLMessage> TLIMClient::sendImageMessage(
    TLConversationType type, const std::string& targetId, std::shared_ptr<TLImageMessage> content,
    const TLText& pushContent, const TLText& pushData,
    std::function<void(std::shared_ptr<TLUploadImageStatusListener>)> uploadPrepare, TLSendProgressBlock progress,
    TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock) {
  auto m = insertMessage(type, targetId, currentUserId(), TLSentStatusSending, content, pushContent, pushData);
  // The image is cached on this road too, although the application does the upload, so the message
  // has a local path until the remote address is known.
  if (!saveImageMessageToFile(m)) {
    MarkFailed(m);
    if (errorBlock) errorBlock(kParameterError, m->messageId);
    return m;
  }
  // One listener is shared by the uploader and the application: the uploader is built around it
  // here, and uploadPrepare receives it below to report on the upload.
  auto listener = std::make_shared<TLUploadImageStatusListener>(m, nullptr, nullptr, nullptr);
  std::weak_ptr<TLIMClient> weak = weak_from_this();
  auto uploader = TLMediaUploader::initWithMediaType(
      listener,
      [m, progress](int32_t percent) {
        if (progress) progress(percent, m->messageId);
      },
      [weak, m, content, pushContent, pushData, successBlock, errorBlock](const std::string& url) {
        auto self = weak.lock();
        // The content is tested as well, since a null one passes through saveImageMessageToFile
        // without failing.
        if (!self || !content) return;
        TLText local = content->imageUrl();
        // As on the other image road, the local address is saved first and the remote one set
        // before the send encodes the payload.
        content->setImageUrl(url);
        self->sendSavedMessage(m, local, pushContent, pushData, successBlock, errorBlock);
      },
      [m, errorBlock](int32_t code) {
        if (errorBlock) errorBlock(code, m->messageId);
      });
  // The uploader starts before the application sees the listener, so nothing can be reported
  // through it any earlier.
  uploader->startUpload();
  if (uploadPrepare) uploadPrepare(listener);
  TellSent(m);
  return m;
}

// --- downloads ---

void TLIMClient::downloadMediaFile(TLConversationType type, const std::string& targetId, uint32_t mediaType,
                                   const std::string& mediaUrl, TLProgressBlock progress, TLUrlBlock success,
                                   TLResultCodeBlock error) {
  // Other media types end here, with no file and without a call to any block.
  if (mediaType != kTLMediaImage) return;
  // The path is worked out from the address, the conversation and the media type before any
  // transfer, which lets the test below find an earlier download.
  auto path = TLFileUtility::getFileName(TLFileUtility::getFileKey(mediaUrl), type, kTLMediaImage, targetId);
  if (!path) {
    if (error) error(kParameterError);
    return;
  }
  // A file already there answers at once on the calling thread, without progress calls and without
  // a request.
  if (TLFileUtility::isFileExist(*path)) {
    if (success) success(*path);
    return;
  }
  auto download = std::make_shared<TLDownload>();
  download->downloadFileRequest(mediaUrl, *path, std::move(progress), std::move(success), std::move(error));
}

// --- hooks ---

void TLIMClient::installServiceHooks() {
  // The hooks capture nothing and look up the shared service at each call, so they hold no
  // reference to this client.
  hooks_.insertOrUpdateTypingStatus = [](const std::shared_ptr<TLMessage>& m) {
    TLTypingStatusService::sharedService().insertOrUpdateTypingStatus(m);
  };
  hooks_.updateForReceiveMessage = [](const std::shared_ptr<TLMessage>& m) {
    TLTypingStatusService::sharedService().updateForReceiveMessage(m);
  };
  hooks_.insertMessage = [](const std::shared_ptr<TLMessage>& m) -> std::shared_ptr<TLMessage> {
    // insertMessage takes a single status, so the one that fits the direction is chosen here. It
    // then works out the direction again from that status and the sender instead of copying it
    // from the message.
    const bool received = m->messageDirection == TLMessageDirectionReceive;
    return TLIMClient::sharedTLIMClient().insertMessage(static_cast<TLConversationType>(m->conversationType),
                                                        m->targetId, m->senderUserId,
                                                        received ? m->receivedStatus : m->sentStatus, m->content);
  };
}
