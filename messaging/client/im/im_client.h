// The client object: start-up, tokens and user, connecting through server
// discovery with back-off and reconnection, the chat-room keep-alive, the
// application's background and network changes, and the local store queries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/extension/internal_client.h"
#include "messaging/client/im/core_adapters.h"
#include "messaging/client/im/file_utility.h"
#include "messaging/client/im/result_adapters.h"
#include "messaging/client/model/message.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/client/utilities/reachability.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

inline constexpr char kTLSDKVersion[] = "2.6.2";
inline constexpr char kTLAppKeyDefaultsKey[] = "tlAppKey";
inline constexpr char kTLDeviceTokenDefaultsKey[] = "tlDeviceToken";
inline constexpr char kTLVoIPDeviceTokenDefaultsKey[] = "tlVoIPDeviceToken";
inline constexpr char kTLLibDispatchReadReceiptNotification[] = "kTLLibDispatchReadReceiptNotification";
inline constexpr char kTLNeedReloadDiscussionListNotification[] = "kTLNeedReloadDiscussionListNotification";
inline constexpr char KNotificationclearTheConversationMessages[] = "KNotificationclearTheConversationMessages";
// The discovery endpoint; its host is this deployment's choice.
inline constexpr char kTLNaviUrlSetting[] = "messaging.navi_url";
inline constexpr char kTLNaviUrlDefault[] = "http://navi.hejudao.com/navi.xml";

// Core environment events.
inline constexpr int kTLEventNetworkUnavailable = 101;
inline constexpr int kTLEventEnterBackground = 102;
inline constexpr int kTLEventEnterForeground = 103;
inline constexpr int kTLEventChatRoomHeartBeat = 105;
inline constexpr int kTLEventSuspend = 107;

// Services of later parts of the library that receiving and delivering
// reach; each is optional and does nothing when unset.
struct TLClientServiceHooks {
  std::function<void(const std::shared_ptr<TLMessage>&)> insertOrUpdateTypingStatus;
  std::function<void(const std::shared_ptr<TLMessage>&)> updateForReceiveMessage;
  std::function<bool(const std::shared_ptr<TLMessage>&)> onCustomerServiceMessageReceived;
  // Stores a locally made message; answers the stored one.
  std::function<std::shared_ptr<TLMessage>(const std::shared_ptr<TLMessage>&)> insertMessage;
};

class TLIMClient : public TLInternalClientTarget,
                   public TLNaviObserver,
                   public std::enable_shared_from_this<TLIMClient> {
 public:
  static TLIMClient& sharedTLIMClient();
  static std::shared_ptr<TLIMClient> sharedPointer();

  // --- start-up ---
  void initWithAppKey(const std::string& appKey);
  void init(const std::string& appKey) { initWithAppKey(appKey); }
  void registerMessageType(const TLContentClass* cls);

  // --- connection ---
  void connectWithToken(const TLText& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                        TLTokenIncorrectBlock tokenIncorrect);
  void disconnect(bool keepPush);
  void disconnect() { disconnect(true); }
  void logout();

  void setReceiveMessageDelegate(std::weak_ptr<TLIMClientReceiveMessageDelegate> delegate, void* object);
  void setTLConnectionStatusChangeDelegate(std::shared_ptr<TLConnectionStatusChangeDelegate> delegate);
  std::shared_ptr<TLConnectionStatusChangeDelegate> connectionStatusDelegate() const;

  void setDeviceToken(const TLText& token);
  void setVoIPDeviceToken(const TLText& token) override;
  void uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error) override;
  void setCurrentUserInfo(std::shared_ptr<TLUserInfo> info);
  std::shared_ptr<TLUserInfo> currentUserInfo() const;
  // A fresh info with only the id when none is kept or it has another id.
  void refreshCurrentUserInfo(const TLText& userId);
  void setCurrentToken(const TLText& token);
  void clearCurrentToken() override;
  TLText currentToken() const;
  TLText getUserIdByToken(const TLText& token);
  TLText getUserIdByCurrentToken() override;
  TLText currentUserId() override;
  void setCurrentUserId(const TLText& userId) override;
  std::string appKey() const;
  std::string deviceId() const;
  std::string voipDeviceToken() const;
  std::set<std::string> chatRoomList() const;

  TLConnectionStatus getConnectionStatus() const;
  TLNetworkStatus getCurrentNetworkStatus() const;
  static std::string getSDKVersion() { return kTLSDKVersion; }
  int64_t getDeltaTime() override;
  void setEnviromentChangedListener(int event);
  void setDeviceInfo();
  int sdkRunningMode() const { return sdkRunningMode_.load(); }
  bool backgroundSuspended() const;

  // --- connection machinery (also reached by the adapters) ---
  void startRetry() override;
  void stopRetry() override;
  void reconnect();
  void reconnect(TLConnectSuccessBlock success, TLConnectErrorBlock error);
  void connectTimerExpired();
  void clearConnectTimer() override;
  void checkCmp();
  void connect();
  void updateCmp(bool force);
  int32_t retryCount() const { return retryCount_; }

  // --- environment ---
  void handleAppSuspend();
  void delaySuspend();
  void delayEndBackgroundTask();
  void handleAppResume();
  void networkChanged(const plat::foundation::Notification& notification);

  // --- chat rooms ---
  void startChatRoomHeartBeatTimer();
  void stopChatRoomHeartBeatTimer();
  // Main thread.
  bool chatRoomHeartBeatRunning() const { return chatRoomHeartBeatTimer_ && chatRoomHeartBeatTimer_->IsValid(); }
  void sendChatRoomHeartBeat();
  void rejoinChatRoom(const std::string& roomId, int32_t messageCount, TLVoidBlock success, TLCodeBlock error);
  void rejoinChatRoomList();

  void OnNaviDataRefresh(const std::shared_ptr<TLNaviDataInfo>& info) override;

  // --- local queries (caller's thread) ---
  std::optional<std::vector<std::shared_ptr<TLConversation>>> getConversationList(const nlohmann::json& types);
  std::shared_ptr<TLConversation> getConversation(TLConversationType type, const TLText& targetId);
  bool removeConversation(TLConversationType type, const TLText& targetId);
  bool setConversationToTop(TLConversationType type, const TLText& targetId, bool isTop);
  int getTotalUnreadCount();
  int getUnreadCount(TLConversationType type, const TLText& targetId);
  int getUnreadCount(const nlohmann::json& types);
  std::optional<std::vector<std::shared_ptr<TLMessage>>> getLatestMessages(TLConversationType type,
                                                                           const TLText& targetId, int64_t count);
  std::optional<std::vector<std::shared_ptr<TLMessage>>> getHistoryMessages(TLConversationType type,
                                                                            const TLText& targetId,
                                                                            int64_t oldestMessageId, int64_t count);
  std::optional<std::vector<std::shared_ptr<TLMessage>>> getHistoryMessages(TLConversationType type,
                                                                            const TLText& targetId,
                                                                            const TLText& objectName,
                                                                            int64_t oldestMessageId, int64_t count);
  bool deleteMessages(const nlohmann::json& messageIds);
  bool clearMessages(TLConversationType type, const TLText& targetId);
  bool clearMessagesUnreadStatus(TLConversationType type, const TLText& targetId);
  bool clearConversations(const nlohmann::json& types);
  bool setMessageExtra(int64_t messageId, const TLText& value);
  bool setMessageReceivedStatus(int64_t messageId, TLReceivedStatus receivedStatus);
  bool setMessageSentStatus(int64_t messageId, TLSentStatus sentStatus);
  TLText getTextMessageDraft(TLConversationType type, const TLText& targetId);
  bool saveTextMessageDraft(TLConversationType type, const TLText& targetId, const TLText& content);
  bool clearTextMessageDraft(TLConversationType type, const TLText& targetId);
  void getUserInfo(const TLText& userId, TLUserInfoBlock success, TLResultCodeBlock error);

  // --- discussions, groups, chat rooms (caller's thread; answers from the
  // adapters) ---
  void getDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error);
  void setDiscussionName(const TLText& discussionId, const TLText& name, TLResultVoidBlock success,
                         TLResultCodeBlock error);
  void createDiscussion(const TLText& name, const std::optional<std::vector<std::string>>& userIdList,
                        TLDiscussionBlock success, TLResultCodeBlock error);
  void addMemberToDiscussion(const TLText& discussionId, const std::optional<std::vector<std::string>>& userIdList,
                             TLDiscussionBlock success, TLResultCodeBlock error);
  void removeMemberFromDiscussion(const TLText& discussionId, const TLText& userId, TLDiscussionBlock success,
                                  TLResultCodeBlock error);
  void quitDiscussion(const TLText& discussionId, TLDiscussionBlock success, TLResultCodeBlock error);
  void setDiscussionInviteStatus(const TLText& discussionId, bool isOpen, TLResultVoidBlock success,
                                 TLResultCodeBlock error);
  using TLGroupList = std::optional<std::vector<std::shared_ptr<TLGroup>>>;
  void syncGroups(const TLGroupList& groups, TLResultVoidBlock success, TLResultCodeBlock error);
  void syncGroupsWithMaxCount(int32_t maxCount, const TLGroupList& groups, TLResultVoidBlock success,
                              TLResultCodeBlock error);
  void joinGroup(const TLText& groupId, const TLText& groupName, TLResultVoidBlock success, TLResultCodeBlock error);
  void quitGroup(const TLText& groupId, TLResultVoidBlock success, TLResultCodeBlock error);
  void joinChatRoom(const TLText& roomId, int32_t messageCount, TLResultVoidBlock success, TLResultCodeBlock error);
  void joinExistChatRoom(const TLText& roomId, int32_t messageCount, TLResultVoidBlock success,
                         TLResultCodeBlock error);
  void quitChatRoom(const TLText& roomId, TLResultVoidBlock success, TLResultCodeBlock error);
  void getChatRoomInfo(const TLText& roomId, int32_t count, int32_t order, TLChatRoomInfoBlock success,
                       TLResultCodeBlock error);

  // --- blacklist, push settings (caller's thread) ---
  void addToBlacklist(const TLText& userId, TLResultVoidBlock success, TLResultCodeBlock error);
  void removeFromBlacklist(const TLText& userId, TLResultVoidBlock success, TLResultCodeBlock error);
  void getBlacklistStatus(const TLText& userId, TLIntBlock success, TLResultCodeBlock error);
  void getBlacklist(TLIdArrayBlock success, TLResultCodeBlock error);
  void getConversationNotificationStatus(TLConversationType type, const TLText& targetId, TLIntBlock success,
                                         TLResultCodeBlock error);
  void setConversationNotificationStatus(TLConversationType type, const TLText& targetId, bool isBlocked,
                                         TLIntBlock success, TLResultCodeBlock error);
  void setNotificationQuietHours(const TLText& startTime, int32_t spanMins, TLResultVoidBlock success,
                                 TLResultCodeBlock error);
  void removeNotificationQuietHours(TLResultVoidBlock success, TLResultCodeBlock error);
  void getNotificationQuietHours(TLQuietHoursBlock success, TLResultCodeBlock error);
  void setConversationNotificationQuietHours(const TLText& startTime, int32_t spanMins, TLResultVoidBlock success,
                                             TLResultCodeBlock error);
  void removeConversationNotificationQuietHours(TLResultVoidBlock success, TLResultCodeBlock error);

  // --- internal client forwarding ---
  void receiveFakeMessage(const std::shared_ptr<TLMessage>& message) override;
  void uploadUserInfoWithName(const std::string& name, const std::string& data, TLTextBlock success,
                              TLCodeTextBlock error) override;
  std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& targetId,
                                         TLMessageContentPtr content, const TLText& pushContent,
                                         const TLText& pushData, TLSendSuccessBlock successBlock,
                                         TLSendErrorBlock errorBlock) override;
  std::shared_ptr<TLMessage> insertOutgoingMessage(TLConversationType type, const std::string& targetId,
                                                   TLSentStatus sentStatus, TLMessageContentPtr content) override;
  std::shared_ptr<TLMessage> insertIncomingMessage(TLConversationType type, const std::string& targetId,
                                                   const std::string& senderUserId, TLReceivedStatus receivedStatus,
                                                   TLMessageContentPtr content) override;
  void getVoIPMediaChannelInfo(int64_t kind, const std::string& channelId, const std::string& channelExtra,
                               TLTextBlock success, TLCodeBlock error) override;

  // --- parts ---
  TLConnectAckListener& connectAckListener() { return *connectAck_; }
  TLReceiveMessageListener& receiveListener() { return *receive_; }
  TLConnectionStatusChangeListener* statusListener() const;
  plat::dispatch::QueuePtr sendMessageQueue() const { return sendMessageQueue_; }
  plat::dispatch::QueuePtr reconnectQueue() const { return reconnectQueue_; }
  plat::dispatch::QueuePtr discussionQueue() const { return discussionQueue_; }
  TLClientServiceHooks& hooks() { return hooks_; }

  ~TLIMClient() override;

 private:
  TLIMClient();
  void doInit(const std::string& appKey);
  void doConnect(const std::string& token, TLConnectSuccessBlock success, TLConnectErrorBlock error,
                 TLTokenIncorrectBlock tokenIncorrect);
  void doDisconnect(int reason);
  // On the main queue: the room joins chatRoomList and the heartbeat starts.
  static void scheduleJoinedChatRoom(const std::string& roomId);
  void joinChatRoomWith(const TLText& roomId, int32_t messageCount, bool existing, TLResultVoidBlock success,
                        TLResultCodeBlock error);
  static void storeDefault(const char* key, const std::string& value);

  std::unique_ptr<TLConnectAckListener> connectAck_;
  std::unique_ptr<TLReceiveMessageListener> receive_;
  plat::dispatch::QueuePtr sendMessageQueue_, reconnectQueue_, discussionQueue_;
  TLClientServiceHooks hooks_;

  // Texts and sets shared by the main thread, the reconnect queue and the
  // adapters' threads.
  mutable std::mutex mu_;
  std::string appKey_, deviceId_, voipDeviceToken_;
  TLText currentToken_, currentUserId_;
  std::shared_ptr<TLUserInfo> currentUserInfo_;
  std::optional<std::set<std::string>> chatRoomList_;
  std::shared_ptr<TLConnectionStatusChangeListener> statusListener_;

  std::atomic<int> sdkRunningMode_{1};

  // Timers: touched on the main thread only.
  plat::dispatch::TimerPtr retryTimer_, connectTimer_, delaySuspendTimer_, delayEndBackgroundTaskTimer_,
      chatRoomHeartBeatTimer_;
  int32_t retryCount_ = 0;
  uint64_t backgroundTaskIdentifier_ = 0;

  std::shared_ptr<TLReachability> reachability_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
};
