// The client object: start-up, tokens and user, connecting through server
// discovery with back-off and reconnection, the chat-room keep-alive, the
// application's background and network changes, and the local store queries.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/discovery/navi_data_manager.h"
#include "messaging/client/extension/internal_client.h"
#include "messaging/client/im/core_adapters.h"
#include "messaging/client/im/file_utility.h"
#include "messaging/client/im/media.h"
#include "messaging/client/im/typing_status.h"
#include "messaging/client/im/result_adapters.h"
#include "messaging/client/model/message.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/client/utilities/reachability.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

class TLPublicServiceWebViewController;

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
  // Stores a locally made message; answers the stored one.
  std::function<std::shared_ptr<TLMessage>(const std::shared_ptr<TLMessage>&)> insertMessage;
};

using TLSendProgressBlock = std::function<void(int32_t percent, int64_t messageId)>;
inline constexpr char kTLLaunchOptionsLocalNotificationKey[] = "UIApplicationLaunchOptionsLocalNotificationKey";
inline constexpr char kTLLaunchOptionsRemoteNotificationKey[] = "UIApplicationLaunchOptionsRemoteNotificationKey";

// The process's usage-statistics reporter; the default one does nothing.
class TLUsageStatisticsReporter {
 public:
  virtual ~TLUsageStatisticsReporter() = default;
  virtual void recordEvent(const std::string& /*key*/, const nlohmann::json& /*segmentation*/, int32_t /*count*/,
                           std::optional<double> /*sum*/) {}
  virtual void recordLocation(double /*latitude*/, double /*longitude*/) {}
  virtual void recordUserDetails(const nlohmann::json& /*details*/) {}
  virtual void recordNotificationOpened(const nlohmann::json& /*pushId*/) {}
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
  // signIn: the sign-in (TLConnectAckListener) the connect is for; a forced
  // discovery request connects for it or answers it its failure.
  void checkCmp(uint64_t signIn);
  void connect(uint64_t signIn);
  void updateCmp(bool force, uint64_t signIn = 0);
  int32_t retryCount() const { return retryCount_; }
  // Main thread: stops every timer of the client and forgets the back-off,
  // the signed-in user, the chat rooms and the customer-service sessions, as
  // the process started. For test binaries that run many cases in one process.
  void resetForTesting();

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
  // Rooms with chat-room requests the core has not answered or that wait
  // behind them.
  size_t chatRoomsWithRequests() const;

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

  // --- sending and local inserts (im_client_sending.cpp) ---
  static std::string payloadOfMessageContent(const TLMessageContentPtr& content);
  static TLMessagePersistent persistentFlagOfMessageContent(const TLMessageContentPtr& content);
  static int transferTypeOfMessageContent(const TLMessageContentPtr& content);
  std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& targetId,
                                         TLMessageContentPtr content, const TLText& pushContent,
                                         TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock);
  std::shared_ptr<TLMessage> sendStatusMessage(TLConversationType type, const std::string& targetId,
                                               TLMessageContentPtr content, TLSendSuccessBlock successBlock,
                                               TLSendErrorBlock errorBlock);
  std::shared_ptr<TLMessage> sendSavedMessage(const std::shared_ptr<TLMessage>& message, const TLText& object,
                                              const TLText& pushContent, const TLText& pushData,
                                              TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock);
  // The send without the general insert; nil for no target or content.
  std::shared_ptr<TLMessage> sendMessageWithSuccessBlock(TLConversationType type, const TLText& targetId,
                                                         TLMessageContentPtr content, const TLText& pushContent,
                                                         const TLText& pushData, TLMessageBlock successBlock,
                                                         TLMessageErrorBlock errorBlock);
  std::shared_ptr<TLMessage> sendImageMessage(TLConversationType type, const std::string& targetId,
                                              std::shared_ptr<TLImageMessage> content, const TLText& pushContent,
                                              const TLText& pushData, TLSendProgressBlock progress,
                                              TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock);
  std::shared_ptr<TLMessage> sendImageMessage(TLConversationType type, const std::string& targetId,
                                              std::shared_ptr<TLImageMessage> content, const TLText& pushContent,
                                              TLSendProgressBlock progress, TLSendSuccessBlock successBlock,
                                              TLSendErrorBlock errorBlock);
  std::shared_ptr<TLMessage> sendImageMessage(
      TLConversationType type, const std::string& targetId, std::shared_ptr<TLImageMessage> content,
      const TLText& pushContent, const TLText& pushData,
      std::function<void(std::shared_ptr<TLUploadImageStatusListener>)> uploadPrepare, TLSendProgressBlock progress,
      TLSendSuccessBlock successBlock, TLSendErrorBlock errorBlock);
  // Writes the image (from memory, else read from the content's local file)
  // to the cache file and points the stored content there; none (error 33003
  // to the caller, content untouched) when the user id cannot name a folder
  // or there is no image to write.
  std::shared_ptr<TLMessage> saveImageMessageToFile(const std::shared_ptr<TLMessage>& message);
  std::shared_ptr<TLMessage> insertMessage(TLConversationType type, const TLText& targetId,
                                           const TLText& senderUserId, uint32_t sendStatus,
                                           TLMessageContentPtr content, const TLText& pushContent,
                                           const TLText& pushData);
  std::shared_ptr<TLMessage> insertMessage(TLConversationType type, const TLText& targetId,
                                           const TLText& senderUserId, uint32_t sendStatus,
                                           TLMessageContentPtr content);
  void downloadMediaFile(TLConversationType type, const std::string& targetId, uint32_t mediaType,
                         const std::string& mediaUrl, TLProgressBlock progress, TLUrlBlock success,
                         TLResultCodeBlock error);
  // The receive adapter's seams to the typing service and the store.
  void installServiceHooks();

  // --- public services, user data, receipts, push (im_client_services.cpp) ---
  void searchPublicService(int32_t searchType, const std::string& searchKey, TLProfileArrayBlock success,
                           TLResultCodeBlock error);
  void searchPublicServiceByType(TLConversationType type, int32_t searchType, const std::string& searchKey,
                                 TLProfileArrayBlock success, TLResultCodeBlock error);
  void subscribePublicService(TLConversationType type, const std::string& publicServiceId, TLResultVoidBlock success,
                              TLResultCodeBlock error);
  void unsubscribePublicService(TLConversationType type, const std::string& publicServiceId,
                                TLResultVoidBlock success, TLResultCodeBlock error);
  std::shared_ptr<TLPublicServiceProfile> getPublicServiceProfile(TLConversationType type,
                                                                  const std::string& publicServiceId);
  void getPublicServiceProfile(const std::string& publicServiceId, TLConversationType type,
                               std::function<void(std::shared_ptr<TLPublicServiceProfile>)> onSuccess,
                               TLResultCodeBlock onError);
  std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>> getPublicServiceList();
  // A page screen of no service: its token requests are answered with an
  // error.
  std::shared_ptr<TLPublicServiceWebViewController> getPublicServiceWebViewController(const std::string& url);
  // A page screen bound to the stored service of the conversation (name and
  // portrait from the store); unbound when the service is not stored.
  std::shared_ptr<TLPublicServiceWebViewController> getPublicServiceWebViewController(const std::string& url,
                                                                                     TLConversationType type,
                                                                                     const std::string& serviceId);
  void getUserData(TLUserDataBlock success, TLResultCodeBlock error);
  void syncUserData(const std::shared_ptr<TLUserData>& data, TLResultVoidBlock success, TLResultCodeBlock error);
  void getRemoteHistoryMessages(TLConversationType type, const std::string& targetId, int64_t recordTime,
                                int32_t count, TLMessageArrayBlock success, TLResultCodeBlock error);
  int getMessageCount(TLConversationType type, const std::string& targetId);
  int64_t getMessageSendTime(int64_t messageId);
  std::shared_ptr<TLMessage> getMessage(int64_t messageId);
  std::shared_ptr<TLMessage> getMessageByUId(const std::string& messageUId);
  bool getConversationMessageReceiptStatus(TLConversationType type);
  void sendReadReceiptMessage(TLConversationType type, const std::string& targetId, int64_t time);
  void sendReadReceiptMessage(TLConversationType type, const std::string& targetId, int64_t time, uint32_t receiptType,
                              const TLText& messageUId);
  void recordEvent(const std::string& key, int32_t count);
  void recordEvent(const std::string& key, int32_t count, double sum);
  void recordEvent(const std::string& key, const nlohmann::json& segmentation, int32_t count);
  void recordEvent(const std::string& key, const nlohmann::json& segmentation, int32_t count, double sum);
  void recordLocation(double latitude, double longitude);
  void recordUserDetails(const nlohmann::json& details);
  // Launch options: "UIApplicationLaunchOptionsLocalNotificationKey" holds the
  // local notification's user info, "...RemoteNotificationKey" the payload.
  void recordLaunchOptionsEvent(const nlohmann::json& launchOptions);
  void recordLocalNotificationEvent(const nlohmann::json& userInfo);
  void recordRemoteNotificationEvent(const nlohmann::json& payload);
  static std::optional<nlohmann::json> getPushExtraFromLaunchOptions(const nlohmann::json& launchOptions);
  static std::optional<nlohmann::json> getPushExtraFromRemoteNotification(const nlohmann::json& payload);
  std::optional<std::string> decodeAMRToWAVE(const std::string& amr);
  std::optional<std::string> encodeWAVEToAMR(const std::string& wav, int32_t channel, int32_t nBitsPerSample);
  void setTLTypingStatusDelegate(std::weak_ptr<TLTypingStatusDelegate> delegate);
  TLTypingStatusList getCurrentTypingStatus(TLConversationType type, const std::string& targetId);
  void sendTypingStatus(TLConversationType type, const std::string& targetId, const std::string& contentType);
  void setUsageStatisticsReporter(std::shared_ptr<TLUsageStatisticsReporter> reporter);

  // --- customer service (im_client_customer_service.cpp; caller's thread,
  // session callbacks on the main queue) ---
  void startCustomerService(const std::string& serviceId, std::shared_ptr<TLCustomerServiceInfo> info,
                            TLCSSuccessBlock onSuccess, TLCSErrorBlock onError, TLCSModeTypeBlock onModeType,
                            TLCSPullEvaluationBlock onPullEvaluation, TLCSQuitBlock onQuit);
  void stopCustomerService(const std::string& serviceId);
  void switchToHumanMode(const std::string& serviceId);
  // Robot evaluation; a knowledge id replaces the session's ids.
  void evaluateCustomerServiceKnownledgeId(const std::string& serviceId, const TLText& knownledgeId,
                                           bool robotValue, const TLText& suggest);
  // Human evaluation; a dialog id replaces the session's ids.
  void evaluateCustomerServiceDialogId(const std::string& serviceId, const TLText& dialogId, int32_t humanValue,
                                       const TLText& suggest);
  void notifyCustomerService(const std::string& serviceId, const TLText& warning, bool saveToDB);
  // Called by the receive adapter before delivery; true when consumed.
  bool onCustomerServiceMessageReceived(const std::shared_ptr<TLMessage>& message);
  // A copy of the session for a service id.
  std::optional<TLCustomerServiceSession> customerServiceSession(const std::string& serviceId);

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
  // Chat-room joins and quits of one room reach the core one after
  // another where the core would merge them: a join (or quit) is held back
  // while an earlier one of the same kind, sent before an opposite request,
  // is unanswered, since the core would take it for that one and never send
  // it. send(id) hands the request to the core.
  void chatRoomRequest(const std::string& roomId, bool quit, std::function<void(uint64_t)> send);
  // The core answered request id (joined: a successful join). A join that
  // no quit followed lists the room and starts the heartbeat on the main
  // queue; requests held behind it go out.
  void chatRoomAnswered(const std::string& roomId, uint64_t id, bool joined);
  void joinChatRoomRequest(const std::string& roomId, std::function<void(Teluma::PublishAckListener*)> send,
                           TLVoidBlock success, TLCodeBlock error);
  void joinChatRoomWith(const TLText& roomId, int32_t messageCount, bool existing, TLResultVoidBlock success,
                        TLResultCodeBlock error);
  static void storeDefault(const char* key, const std::string& value);

  std::shared_ptr<TLCustomerServiceSession> sessionLocked(const std::string& serviceId);
  void sendEvaluation(const std::string& serviceId, const TLText& givenId,
                      std::shared_ptr<TLCSEvaluateMessage> evaluation);
  void deliverRobotWelcome(const std::string& serviceId, const TLText& senderId, const TLText& name,
                           const TLText& logo, const TLText& hello);
  // On the main queue, through the session's mode callback when it is set;
  // with onlyWhenChanged, not when it is the mode last given.
  void giveCustomerServiceMode(const std::string& serviceId, TLCSModeType mode, bool onlyWhenChanged = false);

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
  struct ChatRoomRequests {
    struct Request {
      uint64_t id;
      bool quit;
      std::function<void(uint64_t)> send;
    };
    std::vector<Request> sent;    // unanswered, in the order they went out
    std::deque<Request> held;     // in the order they were asked for
    uint64_t lastQuitAsked = 0;   // a join asked before it is stale
    uint64_t lastSent[2] = {0, 0};  // per kind: join, quit
    bool mergesOnSend(bool quit) const;
  };
  // Rooms with requests in flight or held; a room leaves once it has none,
  // and all leave at sign-out.
  std::map<std::string, ChatRoomRequests> chatRoomRequests_;
  uint64_t chatRoomRequestIds_ = 0;
  std::shared_ptr<TLConnectionStatusChangeListener> statusListener_;

  std::atomic<int> sdkRunningMode_{1};

  // Timers: touched on the main thread only.
  plat::dispatch::TimerPtr retryTimer_, connectTimer_, delaySuspendTimer_, delayEndBackgroundTaskTimer_,
      chatRoomHeartBeatTimer_;
  int32_t retryCount_ = 0;
  uint64_t backgroundTaskIdentifier_ = 0;

  std::shared_ptr<TLReachability> reachability_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
  std::shared_ptr<TLUsageStatisticsReporter> usageReporter_;  // under mu_

  // Sessions and their fields: written on the caller's thread and the main
  // queue, read on the socket threads.
  std::mutex csMu_;
  std::map<std::string, std::shared_ptr<TLCustomerServiceSession>> customerServiceSessions_;
};
