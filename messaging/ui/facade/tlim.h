// The chat kit's facade: the application's one object for set-up,
// connecting and receiving, the kit's global UI settings, and the
// application's data sources for display information.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/model/message.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/call_kit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

inline constexpr char TLKitDispatchMessageNotification[] = "TLKitDispatchMessageNotification";
inline constexpr char TLKitDispatchConnectionStatusChangedNotification[] =
    "TLKitDispatchConnectionStatusChangedNotification";
// Set when the new-message sound is off.
inline constexpr char kTLMessageBeepDefaultsKey[] = "tlMessageBeep";

// The object of TLKitDispatchMessageNotification is the TLMessage and that of
// TLKitDispatchConnectionStatusChangedNotification the status: the
// notification's sender points at it while it is delivered.
inline const TLMessage* TLKitNotificationMessage(const plat::foundation::Notification& n) {
  return static_cast<const TLMessage*>(n.sender);
}
inline TLConnectionStatus TLKitNotificationStatus(const plat::foundation::Notification& n) {
  return *static_cast<const TLConnectionStatus*>(n.sender);
}
inline const TLKitInfoUpdate* TLKitNotificationInfoUpdate(const plat::foundation::Notification& n) {
  return static_cast<const TLKitInfoUpdate*>(n.sender);
}

inline constexpr char TLKitSendingMessageNotification[] = "TLKitSendingMessageNotification";
// What TLKitSendingMessageNotification carries besides its JSON user info
// ("targetId", "conversationType", "messageId", "sentStatus", "progress",
// "error"; null in the started form): the started message (the form's
// object) or the content of the sent and failed forms. The notification's
// sender points at it while it is delivered.
struct TLKitSendingInfo {
  std::shared_ptr<TLMessage> message;  // started form only
  TLMessageContentPtr content;         // sent and failed forms
};
inline const TLKitSendingInfo* TLKitNotificationSending(const plat::foundation::Notification& n) {
  return static_cast<const TLKitSendingInfo*>(n.sender);
}

class TLIMReceiveMessageDelegate {
 public:
  virtual ~TLIMReceiveMessageDelegate() = default;
  virtual void onTLIMReceiveMessage(const std::shared_ptr<TLMessage>& message, int32_t left) = 0;
  // Optional: none when not implemented; true when the application shows its
  // own notification or plays its own sound.
  virtual std::optional<bool> onTLIMCustomLocalNotification(const std::shared_ptr<TLMessage>&, const TLText&) {
    return std::nullopt;
  }
  virtual std::optional<bool> onTLIMCustomAlertSound(const std::shared_ptr<TLMessage>&) { return std::nullopt; }
};

class TLIMConnectionStatusDelegate {
 public:
  virtual ~TLIMConnectionStatusDelegate() = default;
  virtual void onTLIMConnectionStatusChanged(TLConnectionStatus status) = 0;
};

// Each data source is asked only when it answers true to its responds query.
class TLIMUserInfoDataSource {
 public:
  virtual ~TLIMUserInfoDataSource() = default;
  virtual bool respondsToGetUserInfoWithUserId() const { return true; }
  virtual void getUserInfoWithUserId(const std::string& userId, TLUserInfoCompletion completion) = 0;
};
class TLIMGroupInfoDataSource {
 public:
  virtual ~TLIMGroupInfoDataSource() = default;
  virtual bool respondsToGetGroupInfoWithGroupId() const { return true; }
  virtual void getGroupInfoWithGroupId(const std::string& groupId, TLGroupCompletion completion) = 0;
};
class TLIMGroupUserInfoDataSource {
 public:
  virtual ~TLIMGroupUserInfoDataSource() = default;
  virtual bool respondsToGetUserInfoWithUserIdInGroup() const { return true; }
  virtual void getUserInfoWithUserId(const std::string& userId, const std::string& groupId,
                                     TLUserInfoCompletion completion) = 0;
};

class TLIM : public TLIMClientReceiveMessageDelegate,
             public TLConnectionStatusChangeDelegate,
             public std::enable_shared_from_this<TLIM> {
 public:
  static TLIM& sharedTLIM();
  // For tests run many to a process: the object, once made, back to its
  // state at creation (no app key, no delegates or data sources, every
  // setting at its default and "tlMessageBeep" read again).
  static void resetForTesting();

  void initWithAppKey(const std::string& appKey);
  void registerMessageType(const TLContentClass* cls);
  void connectWithToken(const TLText& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                        TLTokenIncorrectBlock tokenIncorrect);
  void disconnect(bool keepPush);
  void disconnect();
  void logout();
  TLConnectionStatus getConnectionStatus() const;
  // The 5 s re-check of a held unconnected status (main run loop).
  void delayNotifyUnConnectedStatus();
  // Not the property setter: also hands the client's current user to the
  // information cache when switched on.
  void setenablePersistentUserInfoCache(bool enabled);

  // --- current user and information caches ---
  // Also cached under its id when set.
  void setCurrentUserInfo(std::shared_ptr<TLUserInfo> info);
  std::shared_ptr<TLUserInfo> currentUserInfo() const;
  std::shared_ptr<TLUserInfo> getUserInfoCache(const TLText& userId);
  void refreshUserInfoCache(const std::shared_ptr<TLUserInfo>& info, const TLText& userId);
  void clearUserInfoCache();
  std::shared_ptr<TLGroup> getGroupInfoCache(const TLText& groupId);
  // The entry goes first, so even equal information is written and announced.
  void refreshGroupInfoCache(const std::shared_ptr<TLGroup>& info, const TLText& groupId);
  void clearGroupInfoCache();
  std::shared_ptr<TLUserInfo> getGroupUserInfoCache(const TLText& userId, const TLText& groupId);
  void refreshGroupUserInfoCache(const std::shared_ptr<TLUserInfo>& info, const TLText& userId,
                                 const TLText& groupId);
  void clearGroupUserInfoCache();

  // --- sending: each posts TLKitSendingMessageNotification when it starts
  // and as it goes ---
  std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& targetId,
                                         TLMessageContentPtr content, const TLText& pushContent,
                                         const TLText& pushData, TLSendSuccessBlock success, TLSendErrorBlock error);
  std::shared_ptr<TLMessage> sendImageMessage(TLConversationType type, const std::string& targetId,
                                              std::shared_ptr<TLImageMessage> content, const TLText& pushContent,
                                              const TLText& pushData, TLSendProgressBlock progress,
                                              TLSendSuccessBlock success, TLSendErrorBlock error);

  // --- discussions: members get each other's information through
  // "TL:UIUMsg" sent to the discussion ---
  void createDiscussion(const TLText& name, const std::optional<std::vector<std::string>>& userIdList,
                        TLDiscussionBlock success, TLResultCodeBlock error);
  void addMemberToDiscussion(const TLText& discussionId, const std::optional<std::vector<std::string>>& userIdList,
                             TLDiscussionBlock success, TLResultCodeBlock error);
  void removeMemberFromDiscussion(const TLText& discussionId, const TLText& userId, TLDiscussionBlock success,
                                  TLResultCodeBlock error);
  void quitDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error);
  void getDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error);
  void setDiscussionName(const TLText& discussionId, const TLText& name, TLResultVoidBlock success,
                         TLResultCodeBlock error);
  void setDiscussionInviteStatus(const TLText& discussionId, bool isOpen, TLResultVoidBlock success,
                                 TLResultCodeBlock error);
  void sendUserInfoUpdateMessageForDiscussion(const TLText& discussionId,
                                              const std::optional<std::vector<std::string>>& userIdList);

  // --- alerts ---
  // Reloads isNotificationQuiet from the user's quiet hours.
  void resetNotificationQuietStatus();

  // --- client library callbacks ---
  void onReceived(const std::shared_ptr<TLMessage>& message, int32_t left, void* object) override;
  void onConnectionStatusChanged(TLConnectionStatus status) override;

  // --- delegates and data sources (held weakly) ---
  void setConnectionStatusDelegate(std::weak_ptr<TLIMConnectionStatusDelegate> d);
  std::shared_ptr<TLIMConnectionStatusDelegate> connectionStatusDelegate() const;
  void setReceiveMessageDelegate(std::weak_ptr<TLIMReceiveMessageDelegate> d);
  std::shared_ptr<TLIMReceiveMessageDelegate> receiveMessageDelegate() const;
  void setUserInfoDataSource(std::weak_ptr<TLIMUserInfoDataSource> d);
  std::shared_ptr<TLIMUserInfoDataSource> userInfoDataSource() const;
  void setGroupInfoDataSource(std::weak_ptr<TLIMGroupInfoDataSource> d);
  std::shared_ptr<TLIMGroupInfoDataSource> groupInfoDataSource() const;
  // A source that is set switches group-member information on.
  void setGroupUserInfoDataSource(std::weak_ptr<TLIMGroupUserInfoDataSource> d);
  std::shared_ptr<TLIMGroupUserInfoDataSource> groupUserInfoDataSource() const;

  // --- switches ---
  bool disableMessageNotificaiton() const { return disableMessageNotificaiton_; }
  void setDisableMessageNotificaiton(bool v) { disableMessageNotificaiton_ = v; }
  bool disableMessageAlertSound() const { return disableMessageAlertSound_; }
  // Persisted under "tlMessageBeep".
  void setDisableMessageAlertSound(bool v);
  bool enableTypingStatus() const { return enableTypingStatus_; }
  void setEnableTypingStatus(bool v) { enableTypingStatus_ = v; }
  bool enableReadReceipt() const { return enableReadReceipt_; }
  void setEnableReadReceipt(bool v) { enableReadReceipt_ = v; }
  bool showUnkownMessage() const { return showUnkownMessage_; }
  void setShowUnkownMessage(bool v) { showUnkownMessage_ = v; }
  bool showUnkownMessageNotificaiton() const { return showUnkownMessageNotificaiton_; }
  void setShowUnkownMessageNotificaiton(bool v) { showUnkownMessageNotificaiton_ = v; }
  bool enablePersistentUserInfoCache() const { return enablePersistentUserInfoCache_; }
  void setEnablePersistentUserInfoCache(bool v) { enablePersistentUserInfoCache_ = v; }
  bool enableMessageAttachUserInfo() const { return enableMessageAttachUserInfo_; }
  void setEnableMessageAttachUserInfo(bool v) { enableMessageAttachUserInfo_ = v; }
  bool isNotificationQuiet() const { return isNotificationQuiet_; }
  void setIsNotificationQuiet(bool v) { isNotificationQuiet_ = v; }

  // --- UI settings ---
  uint64_t maxVoiceDuration() const { return maxVoiceDuration_; }
  // Only 5 to 60 seconds are taken.
  void setMaxVoiceDuration(uint64_t seconds);
  plat::ui::Color globalNavigationBarTintColor() const;
  void setGlobalNavigationBarTintColor(plat::ui::Color c);
  int64_t globalConversationAvatarStyle() const { return globalConversationAvatarStyle_; }
  void setGlobalConversationAvatarStyle(int64_t v) { globalConversationAvatarStyle_ = v; }
  int64_t globalMessageAvatarStyle() const { return globalMessageAvatarStyle_; }
  void setGlobalMessageAvatarStyle(int64_t v) { globalMessageAvatarStyle_ = v; }
  plat::ui::Size globalConversationPortraitSize() const;
  // A height below 36 is raised to 36.
  void setGlobalConversationPortraitSize(plat::ui::Size s);
  plat::ui::Size globalMessagePortraitSize() const;
  void setGlobalMessagePortraitSize(plat::ui::Size s);
  double portraitImageViewCornerRadius() const;
  void setPortraitImageViewCornerRadius(double r);
  TLText appKey() const;

  plat::dispatch::QueuePtr conversationListRefreshQueue() const { return conversationListRefreshQueue_; }

 private:
  TLIM();
  void Create();
  void Reset();
  void ApplyDefaults();
  // Steps 8-11 of receiving: the sound or the local notification for the
  // last message of a burst.
  void Alert(const std::shared_ptr<TLMessage>& m, int32_t left);
  void PostLocalNotification(const std::shared_ptr<TLMessage>& m, const std::optional<nlohmann::json>& payload);
  // Runs a discussion request after the update message queued before it.
  static void AfterQueuedSends(std::function<void()> request);

  mutable std::mutex mu_;
  std::weak_ptr<TLIMConnectionStatusDelegate> connectionStatusDelegate_;
  std::weak_ptr<TLIMReceiveMessageDelegate> receiveMessageDelegate_;
  std::weak_ptr<TLIMUserInfoDataSource> userInfoDataSource_;
  std::weak_ptr<TLIMGroupInfoDataSource> groupInfoDataSource_;
  std::weak_ptr<TLIMGroupUserInfoDataSource> groupUserInfoDataSource_;
  TLText appKey_;
  plat::ui::Color globalNavigationBarTintColor_;
  plat::ui::Size globalConversationPortraitSize_, globalMessagePortraitSize_;
  double portraitImageViewCornerRadius_ = 0;

  std::atomic<bool> disableMessageNotificaiton_{false}, disableMessageAlertSound_{false}, enableTypingStatus_{false},
      enableReadReceipt_{false}, showUnkownMessage_{false}, showUnkownMessageNotificaiton_{false},
      enablePersistentUserInfoCache_{false}, enableMessageAttachUserInfo_{false}, isNotificationQuiet_{false};
  std::atomic<uint64_t> maxVoiceDuration_{0};
  std::atomic<int64_t> globalConversationAvatarStyle_{0}, globalMessageAvatarStyle_{0};
  plat::dispatch::QueuePtr conversationListRefreshQueue_;
  std::vector<plat::foundation::NotificationCenter::Token> lifeCycleObservers_;  // under mu_
};
