// Public services, user data, stored message reads, read receipts, the push
// payload's kit section and the thin entries to voice and typing.
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/pages/web_view_controller.h"
#include "messaging/client/utilities/local_configuration.h"
#include "messaging/client/voice/amr_data_converter.h"
#include "messaging/core/core_interface.h"

namespace {
// The static local is built once, on first use, and that one instance is shared by every call.
// ReporterOf returns it when no reporter is set, so the record methods can dereference the result
// without a null check.
std::shared_ptr<TLUsageStatisticsReporter> NoReporter() {
  static auto none = std::make_shared<TLUsageStatisticsReporter>();
  return none;
}

// The "tl" section of a payload when its kind is "SYS" or "PH".
const nlohmann::json* KitSection(const nlohmann::json& payload) {
  // Each level is checked before the next is read, so a payload of an unexpected shape gives
  // nullptr instead of a JSON type error.
  if (!payload.is_object()) return nullptr;
  auto tl = payload.find("tl");
  if (tl == payload.end() || !tl->is_object()) return nullptr;
  auto kind = tl->find("cType");
  if (kind == tl->end() || !kind->is_string()) return nullptr;
  // The match is exact and case-sensitive: "SYS" passes, "sys" gives nullptr.
  if (*kind != "SYS" && *kind != "PH") return nullptr;
  // The pointer refers into the caller's payload. It is valid only while that object lives
  // unchanged, so callers use it at once or copy from it.
  return &*tl;
}
}  // namespace

// Passing null is allowed and puts the client back on the do-without instance from NoReporter.
void TLIMClient::setUsageStatisticsReporter(std::shared_ptr<TLUsageStatisticsReporter> reporter) {
  std::lock_guard<std::mutex> g(mu_);
  usageReporter_ = std::move(reporter);
}

namespace {
// Takes the member by reference so that it is first read under the lock, and returns a copy of the
// shared pointer. The lock is released before the caller uses the copy, so the reporter runs
// without mu_ held, and a concurrent setUsageStatisticsReporter can't destroy it in mid-call.
std::shared_ptr<TLUsageStatisticsReporter> ReporterOf(std::mutex& mu,
                                                      const std::shared_ptr<TLUsageStatisticsReporter>& r) {
  std::lock_guard<std::mutex> g(mu);
  return r ? r : NoReporter();
}
}  // namespace

// --- public services ---

void TLIMClient::searchPublicService(int32_t searchType, const std::string& searchKey, TLProfileArrayBlock success,
                                     TLResultCodeBlock error) {
  // The 0 is the same kind that searchPublicServiceByType falls back to for a type it doesn't map.
  // The blocks move into the listener, so the outcome reaches the caller through it and not
  // through a return value.
  Teluma::SearchPublicService(searchKey.c_str(), 0, searchType,
                              new TLPublicServiceSearchListener(std::move(success), std::move(error)));
}

void TLIMClient::searchPublicServiceByType(TLConversationType type, int32_t searchType, const std::string& searchKey,
                                           TLProfileArrayBlock success, TLResultCodeBlock error) {
  // The core's kind isn't the enum value: the app public service maps to 1, the public service to
  // 2, and every other type to 0. A cast like the one in subscribePublicService would not express
  // this mapping.
  const int kind = type == TLConversationTypeAppPublicService ? 1 : type == TLConversationTypePublicService ? 2 : 0;
  Teluma::SearchPublicService(searchKey.c_str(), kind, searchType,
                              new TLPublicServiceSearchListener(std::move(success), std::move(error)));
}

void TLIMClient::subscribePublicService(TLConversationType type, const std::string& publicServiceId,
                                        TLResultVoidBlock success, TLResultCodeBlock error) {
  // Subscribing and unsubscribing are one core call; the third argument decides, 1 here and 0 in
  // unsubscribePublicService.
  Teluma::SubscribePublicService(publicServiceId.c_str(), static_cast<int>(type), 1,
                                 new TLPublicServiceSubscribeListener(std::move(success), std::move(error)));
}

void TLIMClient::unsubscribePublicService(TLConversationType type, const std::string& publicServiceId,
                                          TLResultVoidBlock success, TLResultCodeBlock error) {
  Teluma::SubscribePublicService(publicServiceId.c_str(), static_cast<int>(type), 0,
                                 new TLPublicServiceSubscribeListener(std::move(success), std::move(error)));
}

std::shared_ptr<TLPublicServiceProfile> TLIMClient::getPublicServiceProfile(TLConversationType type,
                                                                            const std::string& publicServiceId) {
  Teluma::ServiceProfileRecord record;
  // A failed load returns nullptr before the record is read, so FromRecord sees a record only
  // after the core has reported success.
  if (!Teluma::LoadPublicServiceProfile(publicServiceId.c_str(), static_cast<int>(type), &record)) return nullptr;
  return TLPublicServiceProfile::FromRecord(record);
}

// Wraps the synchronous overload, so the chosen block runs on the calling thread before this
// method returns. The two overloads take type and id in opposite order. A missing profile is
// reported as onError(0), so a 0 arriving there does not mean success.
void TLIMClient::getPublicServiceProfile(const std::string& publicServiceId, TLConversationType type,
                                         std::function<void(std::shared_ptr<TLPublicServiceProfile>)> onSuccess,
                                         TLResultCodeBlock onError) {
  auto profile = getPublicServiceProfile(type, publicServiceId);
  if (!profile) {
    if (onError) onError(0);
  } else if (onSuccess) {
    onSuccess(profile);
  }
}

// Separates failure from an empty result: nullopt means the core call failed, an empty vector
// means it succeeded with a count of 0.
std::optional<std::vector<std::shared_ptr<TLPublicServiceProfile>>> TLIMClient::getPublicServiceList() {
  Teluma::AccountRecord* records = nullptr;
  int count = 0;
  if (!Teluma::GetPublicServiceList(&records, &count)) {
    // The array is released on the failure path too, in case the core had set it; delete[] on a
    // pointer that is still null does nothing.
    delete[] records;
    return std::nullopt;
  }
  std::vector<std::shared_ptr<TLPublicServiceProfile>> out;
  for (int i = 0; i < count; ++i) out.push_back(TLPublicServiceProfile::FromRecord(records[i]));
  // Freed only after the loop has built a profile from each record.
  delete[] records;
  return out;
}

std::shared_ptr<TLPublicServiceWebViewController> TLIMClient::getPublicServiceWebViewController(
    const std::string& url) {
  return TLPublicServiceWebViewController::initWithURLString(url);
}

std::shared_ptr<TLPublicServiceWebViewController> TLIMClient::getPublicServiceWebViewController(
    const std::string& url, TLConversationType type, const std::string& serviceId) {
  // An empty id skips the lookup. That case and an unknown profile both end in the plain
  // controller, which gets the URL without a binding.
  auto profile = serviceId.empty() ? nullptr : getPublicServiceProfile(type, serviceId);
  if (!profile) return TLPublicServiceWebViewController::initWithURLString(url);
  TLPublicServiceBinding binding;
  binding.type = type;
  binding.serviceId = serviceId;
  // Name and portrait are optional in the profile; the binding gets an empty string for one that
  // is absent.
  binding.name = profile->name.value_or("");
  binding.portraitUrl = profile->portraitUrl.value_or("");
  return TLPublicServiceWebViewController::initWithURLString(url, std::move(binding));
}

// --- user data, history, stored reads ---

void TLIMClient::getUserData(TLUserDataBlock success, TLResultCodeBlock error) {
  Teluma::GetUserData(new TLGetUserDataListener(std::move(success), std::move(error)));
}

void TLIMClient::syncUserData(const std::shared_ptr<TLUserData>& data, TLResultVoidBlock success,
                              TLResultCodeBlock error) {
  // With null data neither block is called, so a caller waiting for an answer must check the data
  // first.
  if (!data) return;
  // The string from encode() is a temporary that lives until the end of this statement, so its
  // c_str() pointer is good for the duration of the core call and no longer.
  Teluma::SetUserData(data->encode().c_str(), new TLSetUserDataListener(std::move(success), std::move(error)));
}

void TLIMClient::getRemoteHistoryMessages(TLConversationType type, const std::string& targetId, int64_t recordTime,
                                          int32_t count, TLMessageArrayBlock success, TLResultCodeBlock error) {
  Teluma::GetRemoteHistoryMessages(targetId.c_str(), static_cast<int>(type), recordTime, count,
                                   new TLHistoryMessageListener(std::move(success), std::move(error)));
}

int TLIMClient::getMessageCount(TLConversationType type, const std::string& targetId) {
  return Teluma::GetMessageCount(targetId.c_str(), static_cast<int>(type));
}

int64_t TLIMClient::getMessageSendTime(int64_t messageId) { return Teluma::GetMessageSendTime(messageId); }

std::shared_ptr<TLMessage> TLIMClient::getMessage(int64_t messageId) {
  Teluma::MessageRecord record;
  // Preset to an invalid id, so that a call which returns true but leaves the record unfilled is
  // still caught by the message_id <= 0 test and gives nullptr.
  record.message_id = -1;
  if (!Teluma::GetMessage(messageId, &record) || record.message_id <= 0) return nullptr;
  return TLMessage::FromRecord(record);
}

std::shared_ptr<TLMessage> TLIMClient::getMessageByUId(const std::string& messageUId) {
  Teluma::MessageRecord record;
  // Same guard as in getMessage, for the lookup by UId.
  record.message_id = -1;
  if (!Teluma::GetMessageByUId(messageUId.c_str(), &record) || record.message_id <= 0) return nullptr;
  return TLMessage::FromRecord(record);
}

// --- read receipts ---

bool TLIMClient::getConversationMessageReceiptStatus(TLConversationType type) {
  // Receipts apply to private conversations only, and there only while the configuration switch is
  // on. The sendReadReceiptMessage overloads check the type but not this switch, so a caller that
  // wants it respected asks here first.
  return type == TLConversationTypePrivate && TLLocalConfiguration::sharedInstance().isOpenMessageReceipt;
}

void TLIMClient::sendReadReceiptMessage(TLConversationType type, const std::string& targetId, int64_t time) {
  if (type != TLConversationTypePrivate) return;
  // The short form sends receipt type 1 with a messageUId that is present but empty.
  sendReadReceiptMessage(type, targetId, time, 1, std::string());
}

// Sends a receipt message carrying the given time and returns without waiting for the outcome. For
// a conversation that isn't private it does nothing.
void TLIMClient::sendReadReceiptMessage(TLConversationType type, const std::string& targetId, int64_t time,
                                        uint32_t receiptType, const TLText& messageUId) {
  if (type != TLConversationTypePrivate) return;
  auto receipt = TLReadReceiptMessage::notificationWithLastMessageSendTime(time);
  receipt->type = receiptType;
  receipt->messageUId = messageUId;
  // The two trailing lambdas record the outcome in the core: success marks messages read for this
  // target and time, failure sets the receipt pending for the same pair. They capture targetId and
  // time by value because they may run after this method has returned, when the references would
  // be gone.
  sendMessage(
      type, targetId, receipt, std::string(), std::string(),
      [targetId, time](int64_t) { Teluma::MarkSentMessagesRead(targetId.c_str(), 1, time); },
      [targetId, time](int32_t, int64_t) { Teluma::SetReadReceiptPending(targetId.c_str(), 1, time, "1"); });
}

// --- usage statistics and the push kit section ---

void TLIMClient::recordEvent(const std::string& key, int32_t count) {
  // The overloads differ only in what they leave out: without segmentation the reporter gets a
  // JSON null, without a sum it gets nullopt. That lets it tell a missing sum from a sum of 0.0.
  ReporterOf(mu_, usageReporter_)->recordEvent(key, nullptr, count, std::nullopt);
}
void TLIMClient::recordEvent(const std::string& key, int32_t count, double sum) {
  ReporterOf(mu_, usageReporter_)->recordEvent(key, nullptr, count, sum);
}
void TLIMClient::recordEvent(const std::string& key, const nlohmann::json& segmentation, int32_t count) {
  ReporterOf(mu_, usageReporter_)->recordEvent(key, segmentation, count, std::nullopt);
}
void TLIMClient::recordEvent(const std::string& key, const nlohmann::json& segmentation, int32_t count,
                             double sum) {
  ReporterOf(mu_, usageReporter_)->recordEvent(key, segmentation, count, sum);
}
void TLIMClient::recordLocation(double latitude, double longitude) {
  ReporterOf(mu_, usageReporter_)->recordLocation(latitude, longitude);
}
void TLIMClient::recordUserDetails(const nlohmann::json& details) {
  ReporterOf(mu_, usageReporter_)->recordUserDetails(details);
}

// Looks for a local and a remote notification independently, so options holding both go through
// both record methods. Anything but a JSON object is ignored.
void TLIMClient::recordLaunchOptionsEvent(const nlohmann::json& launchOptions) {
  if (!launchOptions.is_object()) return;
  if (auto local = launchOptions.find(kTLLaunchOptionsLocalNotificationKey); local != launchOptions.end()) {
    recordLocalNotificationEvent(*local);
  }
  if (auto remote = launchOptions.find(kTLLaunchOptionsRemoteNotificationKey); remote != launchOptions.end()) {
    recordRemoteNotificationEvent(*remote);
  }
}

void TLIMClient::recordLocalNotificationEvent(const nlohmann::json& userInfo) {
  // Only a notification with an accepted kit section counts as opened; others are dropped
  // silently.
  if (const auto* tl = KitSection(userInfo)) {
    // value() throws on anything that isn't an object, which KitSection has already excluded. A
    // section without "id" is still recorded, with a JSON null as the id.
    ReporterOf(mu_, usageReporter_)->recordNotificationOpened(tl->value("id", nlohmann::json()));
  }
}

void TLIMClient::recordRemoteNotificationEvent(const nlohmann::json& payload) {
  if (const auto* tl = KitSection(payload)) {
    ReporterOf(mu_, usageReporter_)->recordNotificationOpened(tl->value("id", nlohmann::json()));
  }
}

// Unwraps the remote notification and leaves the rest to getPushExtraFromRemoteNotification. A
// local notification in the options is not considered.
std::optional<nlohmann::json> TLIMClient::getPushExtraFromLaunchOptions(const nlohmann::json& launchOptions) {
  if (!launchOptions.is_object()) return std::nullopt;
  auto remote = launchOptions.find(kTLLaunchOptionsRemoteNotificationKey);
  if (remote == launchOptions.end()) return std::nullopt;
  return getPushExtraFromRemoteNotification(*remote);
}

// Returns the "ext" object of the kit section. For example, {"tl":{"cType":"PH","ext":{"a":1}}}
// gives {"a":1}. An empty "ext" object comes back as an empty object, while a missing one, or one
// of another JSON type, gives nullopt.
std::optional<nlohmann::json> TLIMClient::getPushExtraFromRemoteNotification(const nlohmann::json& payload) {
  const auto* tl = KitSection(payload);
  if (!tl) return std::nullopt;
  auto ext = tl->find("ext");
  if (ext == tl->end() || !ext->is_object()) return std::nullopt;
  // Returned as a copy, so the result stays valid after the payload is gone.
  return *ext;
}

// --- voice and typing ---

std::optional<std::string> TLIMClient::decodeAMRToWAVE(const std::string& amr) {
  return TLAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(amr);
}

std::optional<std::string> TLIMClient::encodeWAVEToAMR(const std::string& wav, int32_t channel,
                                                       int32_t nBitsPerSample) {
  return TLAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(wav, channel, nBitsPerSample);
}

// The delegate is held by the shared typing service and not by this client. It is passed as a weak
// pointer, so the caller must keep the delegate alive itself.
void TLIMClient::setTLTypingStatusDelegate(std::weak_ptr<TLTypingStatusDelegate> delegate) {
  TLTypingStatusService::sharedService().setDelegate(std::move(delegate));
}

TLTypingStatusList TLIMClient::getCurrentTypingStatus(TLConversationType type, const std::string& targetId) {
  return TLTypingStatusService::sharedService().getCurrentTypingStatus(type, targetId);
}

void TLIMClient::sendTypingStatus(TLConversationType type, const std::string& targetId,
                                  const std::string& contentType) {
  TLTypingStatusService::sharedService().sendTypingStatus(type, targetId, contentType);
}
