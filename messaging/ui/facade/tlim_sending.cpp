// The facade's current user, information caches, send wrappers and
// discussion wrappers.
#include <vector>

#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/notification_center.h"

namespace {

// Wraps the client library's sends and discussion requests, and passes cache calls on to the
// shared information cache. A send gets callbacks from EndsOf, which post the sending notification
// and then call the caller's block; one SendOrder per send, shared by those callbacks, holds them
// back until Started has posted the first form. Most discussion changes first send an update
// message through sendMessage, then put their request on the client's send queue. Creating a
// discussion works the other way round, because its id is known only from the answer.
TLUserInfoCacheManager& InfoCache() { return TLUserInfoCacheManager::sharedManager(); }
TLIMClient& SendingClient() { return TLIMClient::sharedTLIMClient(); }

// Tells whether there is anything to display: a non-empty name or a non-empty portrait is enough,
// and null gives false.
bool Shows(const std::shared_ptr<TLUserInfo>& u) {
  return u && ((u->storedName() && !u->storedName()->empty()) || (u->portraitUri && !u->portraitUri->empty()));
}

// Only the address of info is passed, and callers hand in a temporary. An observer that needs the
// message or content later must copy the shared pointer out of it during delivery.
void PostSending(const TLKitSendingInfo& info, const nlohmann::json& userInfo) {
  plat::foundation::NotificationCenter::Default().Post(TLKitSendingMessageNotification, &info, userInfo);
}

// Builds the fields common to the progress, sent and failed forms; callers add "progress" or
// "error" themselves. The type is stored as an unsigned number, so observers must read it as one.
nlohmann::json SendingForm(const std::string& targetId, TLConversationType type, int64_t messageId, int status) {
  return {{"targetId", targetId}, {"conversationType", static_cast<uint32_t>(type)}, {"messageId", messageId},
          {"sentStatus", status}};
}

// The client may answer on its thread before the caller has posted the
// started form; such answers wait and are posted right after it, so a screen
// never hears of the end of a message it has not seen start.
struct SendOrder {
  // Guards both started and waiting, which must be read and changed together.
  std::mutex mu;
  bool started = false;
  std::vector<std::function<void()>> waiting;

  // Takes the step by value because it may outlive the client's callback while it waits in the
  // list.
  void Run(std::function<void()> step) {
    {
      std::lock_guard<std::mutex> g(mu);
      if (!started) {
        waiting.push_back(std::move(step));
        return;
      }
    }
    // Runs outside the lock, because a step posts a notification and calls the caller's block, and
    // either could lead back into this object.
    step();
  }
  // Setting the flag and taking the list happen under one lock, so a step is either in the list
  // taken here or sees started as true; none is lost or run twice. The held steps then run on the
  // thread that made the send.
  void Started() {
    std::vector<std::function<void()>> steps;
    {
      std::lock_guard<std::mutex> g(mu);
      started = true;
      steps.swap(waiting);
    }
    for (auto& s : steps) s();
  }
};

}  // namespace

// ---- current user and caches ----

void TLIM::setCurrentUserInfo(std::shared_ptr<TLUserInfo> info) {
  SendingClient().setCurrentUserInfo(info);
  // Null is passed to the client but has no id to cache under, so the cache is left alone.
  if (info) InfoCache().updateUserInfo(info, info->userId);
}

std::shared_ptr<TLUserInfo> TLIM::currentUserInfo() const { return SendingClient().currentUserInfo(); }

std::shared_ptr<TLUserInfo> TLIM::getUserInfoCache(const TLText& userId) {
  return InfoCache().getUserInfoFromCacheOnly(userId);
}
void TLIM::refreshUserInfoCache(const std::shared_ptr<TLUserInfo>& info, const TLText& userId) {
  // The clearing must come before the update, as afterwards it could remove what was just stored.
  // Only the network part is cleared here, unlike the group refresh below, which clears the whole
  // entry.
  InfoCache().clearUserInfoNetworkCacheOnly(userId);
  InfoCache().updateUserInfo(info, userId);
}
void TLIM::clearUserInfoCache() { InfoCache().clearAllUserInfo(); }

std::shared_ptr<TLGroup> TLIM::getGroupInfoCache(const TLText& groupId) {
  return InfoCache().getGroupInfoFromCacheOnly(groupId);
}
void TLIM::refreshGroupInfoCache(const std::shared_ptr<TLGroup>& info, const TLText& groupId) {
  InfoCache().clearGroupInfo(groupId);
  InfoCache().updateGroupInfo(info, groupId);
}
void TLIM::clearGroupInfoCache() { InfoCache().clearAllGroupInfo(); }

std::shared_ptr<TLUserInfo> TLIM::getGroupUserInfoCache(const TLText& userId, const TLText& groupId) {
  return InfoCache().getUserInfoFromCacheOnly(userId, groupId);
}
void TLIM::refreshGroupUserInfoCache(const std::shared_ptr<TLUserInfo>& info, const TLText& userId,
                                     const TLText& groupId) {
  // Same order as for plain user information, with the entry identified by user and group
  // together.
  InfoCache().clearGroupUserInfoNetworkCacheOnly(userId, groupId);
  InfoCache().updateUserInfo(info, userId, groupId);
}
void TLIM::clearGroupUserInfoCache() { InfoCache().clearAllGroupUserInfo(); }

// ---- sending ----

namespace {

// The facade's success and error callbacks for one send: each posts its form
// of the notification (in order after the started one), then calls the
// caller's.
struct SendEnds {
  TLSendSuccessBlock success;
  TLSendErrorBlock error;
};
// Everything is captured by value, so the content and the caller's blocks stay alive until the
// client answers, however late. Either block may be empty. A failure of message 12 with code 5,
// for instance, posts "messageId" 12, the failed status and "error" 5, and then calls error(5,
// 12).
SendEnds EndsOf(const std::shared_ptr<SendOrder>& order, TLConversationType type, const std::string& targetId,
                const TLMessageContentPtr& content, TLSendSuccessBlock success, TLSendErrorBlock error) {
  return SendEnds{
      [order, type, targetId, content, success](int64_t messageId) {
        order->Run([=] {
          // The notification goes out before the caller's block, so observers have already heard
          // of the result when the block runs. The message pointer stays null, as only the started
          // form carries it.
          PostSending(TLKitSendingInfo{nullptr, content}, SendingForm(targetId, type, messageId, TLSentStatusSent));
          if (success) success(messageId);
        });
      },
      [order, type, targetId, content, error](int32_t code, int64_t messageId) {
        order->Run([=] {
          nlohmann::json info = SendingForm(targetId, type, messageId, TLSentStatusFailed);
          info["error"] = code;
          PostSending(TLKitSendingInfo{nullptr, content}, info);
          if (error) error(code, messageId);
        });
      }};
}

// The started form, then whatever answered meanwhile.
std::shared_ptr<TLMessage> Started(const std::shared_ptr<SendOrder>& order, std::shared_ptr<TLMessage> m) {
  // The null user info is what marks this as the started form; the other forms carry a JSON
  // object.
  PostSending(TLKitSendingInfo{m, nullptr}, nullptr);
  // Must follow the post above, since it releases the held answers at once.
  order->Started();
  return m;
}

}  // namespace

std::shared_ptr<TLMessage> TLIM::sendMessage(TLConversationType type, const std::string& targetId,
                                             TLMessageContentPtr content, const TLText& pushContent,
                                             const TLText& pushData, TLSendSuccessBlock success,
                                             TLSendErrorBlock error) {
  // Writes into the caller's own content object and replaces any sender information already there,
  // even with null when the client has no current user.
  if (content && enableMessageAttachUserInfo()) content->senderUserInfo = SendingClient().currentUserInfo();
  // Has to exist before the client is called, because the callbacks given to the client capture
  // it.
  auto order = std::make_shared<SendOrder>();
  SendEnds ends = EndsOf(order, type, targetId, content, std::move(success), std::move(error));
  // The client call is an argument, so it finishes before Started posts anything. Answers that
  // arrive in between are the ones the order object holds back.
  return Started(order, SendingClient().sendMessage(type, targetId, content, pushContent, pushData,
                                                    std::move(ends.success), std::move(ends.error)));
}

std::shared_ptr<TLMessage> TLIM::sendImageMessage(TLConversationType type, const std::string& targetId,
                                                  std::shared_ptr<TLImageMessage> content,
                                                  const TLText& pushContent, const TLText& pushData,
                                                  TLSendProgressBlock progress, TLSendSuccessBlock success,
                                                  TLSendErrorBlock error) {
  if (content && enableMessageAttachUserInfo()) content->senderUserInfo = SendingClient().currentUserInfo();
  auto order = std::make_shared<SendOrder>();
  SendEnds ends = EndsOf(order, type, targetId, content, std::move(success), std::move(error));
  // Progress goes through the same order object as the two ends, so an early report also waits for
  // the started form.
  auto onProgress = [order, type, targetId, progress](int32_t percent, int64_t messageId) {
    order->Run([=] {
      nlohmann::json info = SendingForm(targetId, type, messageId, TLSentStatusSending);
      info["progress"] = percent;
      // This form has neither message nor content; observers match it to its send by the
      // "messageId" in the user info.
      PostSending(TLKitSendingInfo{}, info);
      if (progress) progress(percent, messageId);
    });
  };
  return Started(order, SendingClient().sendImageMessage(type, targetId, content, pushContent, pushData, onProgress,
                                                         std::move(ends.success), std::move(ends.error)));
}

// ---- discussions ----

void TLIM::sendUserInfoUpdateMessageForDiscussion(const TLText& discussionId,
                                                  const std::optional<std::vector<std::string>>& userIdList) {
  TLUserInfoList kept;
  // No list, or a list of people with nothing to show, leaves kept empty, and the message is sent
  // all the same.
  if (userIdList) {
    for (const auto& id : *userIdList) {
      auto u = InfoCache().getUserInfo(std::string(id));
      // People with neither name nor portrait are left out, as they would give the other members
      // nothing to display.
      if (Shows(u)) kept.push_back(u);
    }
  }
  auto update = TLUserInfoUpdateMessage::initWithUserInfoList(std::move(kept));
  if (enableMessageAttachUserInfo()) update->senderUserInfo = SendingClient().currentUserInfo();
  // Goes through the facade's own sendMessage, so the update also posts sending notifications. The
  // empty blocks mean its outcome is ignored: a failed update does not hold back the discussion
  // request that follows. A missing id is sent as an empty target.
  sendMessage(TLConversationTypeDiscussion, discussionId.value_or(""), update, std::nullopt, std::nullopt,
              [](int64_t) {}, [](int32_t, int64_t) {});
}

// Returns at once, and the request runs later on the client's queue. Requests must therefore
// capture their arguments by value, as the callers below do.
void TLIM::AfterQueuedSends(std::function<void()> request) {
  // Sends go out from the client's send queue; a request made there follows
  // the update message on the wire, as the members must see it first.
  SendingClient().sendMessageQueue()->Async(std::move(request));
}

void TLIM::createDiscussion(const TLText& name, const std::optional<std::vector<std::string>>& userIdList,
                            TLDiscussionBlock success, TLResultCodeBlock error) {
  SendingClient().createDiscussion(
      name, userIdList,
      [success](std::shared_ptr<TLDiscussion> d) {
        // Uses the member list from the answer rather than the requested one. A null discussion
        // skips the update but still reaches the caller's success block.
        if (d) sharedTLIM().sendUserInfoUpdateMessageForDiscussion(d->discussionId, d->memberIdList);
        if (success) success(d);
      },
      [error](int32_t code) {
        if (error) error(code);
      });
}

void TLIM::addMemberToDiscussion(const TLText& discussionId,
                                 const std::optional<std::vector<std::string>>& userIdList, TLDiscussionBlock success,
                                 TLResultCodeBlock error) {
  // Sends what is known about the people being added, ahead of the request that adds them.
  sendUserInfoUpdateMessageForDiscussion(discussionId, userIdList);
  AfterQueuedSends([discussionId, userIdList, success, error] {
    SendingClient().addMemberToDiscussion(discussionId, userIdList, success, error);
  });
}

void TLIM::removeMemberFromDiscussion(const TLText& discussionId, const TLText& userId, TLDiscussionBlock success,
                                      TLResultCodeBlock error) {
  // The single id is wrapped in a list. A null id is looked up as an empty string, while the
  // request itself still receives the null.
  sendUserInfoUpdateMessageForDiscussion(discussionId, std::vector<std::string>{userId.value_or("")});
  AfterQueuedSends([discussionId, userId, success, error] {
    SendingClient().removeMemberFromDiscussion(discussionId, userId, success, error);
  });
}

void TLIM::quitDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error) {
  // The update comes first because it is sent to the very discussion being left. Without a list it
  // names nobody, and carries the current user only when attaching user information is switched
  // on.
  sendUserInfoUpdateMessageForDiscussion(discussionId, std::nullopt);
  AfterQueuedSends(
      [discussionId, success, error] { SendingClient().quitDiscussion(discussionId, success, error); });
}

void TLIM::getDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error) {
  // Only reads, so no update message is sent and the call goes straight to the client rather than
  // through the queue.
  SendingClient().getDiscussion(discussionId, std::move(success), std::move(error));
}

void TLIM::setDiscussionName(const TLText& discussionId, const TLText& name, TLResultVoidBlock success,
                             TLResultCodeBlock error) {
  // As when quitting, the update has an empty list and can introduce only the person making the
  // change.
  sendUserInfoUpdateMessageForDiscussion(discussionId, std::nullopt);
  AfterQueuedSends([discussionId, name, success, error] {
    SendingClient().setDiscussionName(discussionId, name, success, error);
  });
}

void TLIM::setDiscussionInviteStatus(const TLText& discussionId, bool isOpen, TLResultVoidBlock success,
                                     TLResultCodeBlock error) {
  sendUserInfoUpdateMessageForDiscussion(discussionId, std::nullopt);
  // The flag and both blocks are copied into the request, which runs after this method has
  // returned.
  AfterQueuedSends([discussionId, isOpen, success, error] {
    SendingClient().setDiscussionInviteStatus(discussionId, isOpen, success, error);
  });
}
