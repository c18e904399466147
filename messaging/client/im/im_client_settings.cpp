// The user's server-side settings: blacklist, a conversation's push switch
// (answered from the store when it is known), push quiet hours.
#include "messaging/client/im/im_client.h"
#include "messaging/core/core_interface.h"

namespace {
// Treats an absent id and an empty one alike. Callers also rely on it before they dereference the
// id for c_str().
bool NoSettingId(const TLText& t) { return !t || t->empty(); }
}  // namespace

void TLIMClient::addToBlacklist(const TLText& userId, TLResultVoidBlock success, TLResultCodeBlock error) {
  // Without a usable id the method returns and calls neither block, so a caller that waits for an
  // answer must check the id beforehand. The other methods here that take an id behave the same
  // way.
  if (NoSettingId(userId)) return;
  Teluma::AddToBlacklist(userId->c_str(), new TLBlackListOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::removeFromBlacklist(const TLText& userId, TLResultVoidBlock success, TLResultCodeBlock error) {
  if (NoSettingId(userId)) return;
  Teluma::RemoveFromBlacklist(userId->c_str(), new TLBlackListOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::getBlacklistStatus(const TLText& userId, TLIntBlock success, TLResultCodeBlock error) {
  if (NoSettingId(userId)) return;
  Teluma::GetBlacklistStatus(userId->c_str(), new TLBlackListStatusListener(std::move(success), std::move(error)));
}

void TLIMClient::getBlacklist(TLIdArrayBlock success, TLResultCodeBlock error) {
  Teluma::GetBlacklist(new TLBlacklistInfoListener(std::move(success), std::move(error)));
}

// Asks the local store first and goes to the core's asynchronous request only when the store has
// no answer.
void TLIMClient::getConversationNotificationStatus(TLConversationType type, const TLText& targetId,
                                                   TLIntBlock success, TLResultCodeBlock error) {
  if (NoSettingId(targetId)) return;
  // Created before the lookup so that both paths deliver their result through the same listener.
  auto* adapter = new TLStatusAckListener(std::move(success), std::move(error));
  int blocked = 0;
  if (Teluma::LoadConversationNotificationStatus(targetId->c_str(), static_cast<int>(type), &blocked)) {
    // A stored answer is delivered directly during this call, with code 0 and the stored value, so
    // it can arrive before the method returns.
    adapter->OnComplete(0, blocked);
    // Returning here keeps the listener, already completed, from being handed to the core for a
    // second result.
    return;
  }
  Teluma::GetConversationNotificationStatus(targetId->c_str(), static_cast<int>(type), adapter);
}

void TLIMClient::setConversationNotificationStatus(TLConversationType type, const TLText& targetId, bool isBlocked,
                                                   TLIntBlock success, TLResultCodeBlock error) {
  if (NoSettingId(targetId)) return;
  Teluma::SetConversationNotificationStatus(targetId->c_str(), static_cast<int>(type), isBlocked,
                                            new TLStatusAckListener(std::move(success), std::move(error)));
}

void TLIMClient::setNotificationQuietHours(const TLText& startTime, int32_t spanMins, TLResultVoidBlock success,
                                           TLResultCodeBlock error) {
  // An absent start time is passed on as a null pointer, not as an empty string, and the call
  // still goes to the core. Neither the start nor the span is range-checked here.
  Teluma::SetNotificationQuietHours(startTime ? startTime->c_str() : nullptr, spanMins,
                                    new TLPublishAckPushSettiongOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::removeNotificationQuietHours(TLResultVoidBlock success, TLResultCodeBlock error) {
  Teluma::RemoveNotificationQuietHours(
      new TLPublishAckPushSettiongOperationListener(std::move(success), std::move(error)));
}

void TLIMClient::getNotificationQuietHours(TLQuietHoursBlock success, TLResultCodeBlock error) {
  Teluma::GetNotificationQuietHours(new TLPushSettingOperationListener(std::move(success), std::move(error)));
}

// Takes no conversation and forwards to setNotificationQuietHours, so it changes the same setting
// as that method.
void TLIMClient::setConversationNotificationQuietHours(const TLText& startTime, int32_t spanMins,
                                                       TLResultVoidBlock success, TLResultCodeBlock error) {
  // The wrapping lambdas are never empty, even when the caller passed no block, so the test for an
  // empty block has to sit inside them.
  setNotificationQuietHours(
      startTime, spanMins, [success] { if (success) success(); }, [error](int32_t code) { if (error) error(code); });
}

void TLIMClient::removeConversationNotificationQuietHours(TLResultVoidBlock success, TLResultCodeBlock error) {
  // Removes the same shared setting, with the same wrapping of the blocks.
  removeNotificationQuietHours([success] { if (success) success(); },
                               [error](int32_t code) { if (error) error(code); });
}
