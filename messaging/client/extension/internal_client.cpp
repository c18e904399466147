/*
 * Gives the rest of the program one access point to whichever client target is installed. A
 * forwarder takes its own reference through client(), which locks mu_ briefly, and then makes the
 * call with the lock released. Calls made before setClient, or after it was given null, fall
 * through to a neutral result. The public-service data source sits beside the client under the
 * same mutex but does not depend on it.
 */
#include "messaging/client/extension/internal_client.h"

TLIMInternalClient& TLIMInternalClient::sharedTLIMInternalClient() {
  // Created on first use and never destroyed, so references to it stay valid until the process
  // ends.
  static auto* c = new TLIMInternalClient();
  return *c;
}

// Affects calls that fetch the client afterwards; a forwarder already under way finishes on the
// target it fetched.
void TLIMInternalClient::setClient(std::shared_ptr<TLInternalClientTarget> client) {
  std::lock_guard<std::mutex> g(mu_);
  client_ = std::move(client);
}

// Returns a counted reference, not a raw pointer, so the target cannot be destroyed in the middle
// of a forwarded call when another thread replaces it.
std::shared_ptr<TLInternalClientTarget> TLIMInternalClient::client() {
  std::lock_guard<std::mutex> g(mu_);
  return client_;
}

void TLIMInternalClient::startRetry() {
  // The call runs outside mu_, so the target may call back into this object, even setClient,
  // without deadlock.
  if (auto c = client()) c->startRetry();
}
void TLIMInternalClient::stopRetry() {
  if (auto c = client()) c->stopRetry();
}
void TLIMInternalClient::clearConnectTimer() {
  if (auto c = client()) c->clearConnectTimer();
}
void TLIMInternalClient::clearCurrentToken() {
  if (auto c = client()) c->clearCurrentToken();
}
TLText TLIMInternalClient::getCurrentUserId() {
  auto c = client();
  // An empty result can mean either that no client is installed or that the client itself has no
  // user id.
  return c ? c->currentUserId() : std::nullopt;
}
TLText TLIMInternalClient::getUserIdByCurrentToken() {
  auto c = client();
  return c ? c->getUserIdByCurrentToken() : std::nullopt;
}
void TLIMInternalClient::setCurrentUserId(const TLText& userId) {
  if (auto c = client()) c->setCurrentUserId(userId);
}
void TLIMInternalClient::receiveFakeMessage(const std::shared_ptr<TLMessage>& message) {
  if (auto c = client()) c->receiveFakeMessage(message);
}
void TLIMInternalClient::setVoIPDeviceToken(const TLText& token) {
  if (auto c = client()) c->setVoIPDeviceToken(token);
}
void TLIMInternalClient::uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error) {
  // Without a client neither block runs, so a caller must not wait for one of them to finish its
  // work.
  if (auto c = client()) c->uploadVoIPDeviceToken(std::move(success), std::move(error));
}
void TLIMInternalClient::uploadUserInfoWithName(const std::string& name, const std::string& data,
                                                TLTextBlock success, TLCodeTextBlock error) {
  if (auto c = client()) c->uploadUserInfoWithName(name, data, std::move(success), std::move(error));
}
std::shared_ptr<TLMessage> TLIMInternalClient::sendMessage(TLConversationType type, const std::string& targetId,
                                                           TLMessageContentPtr content, const TLText& pushContent,
                                                           const TLText& pushData, TLSendSuccessBlock successBlock,
                                                           TLSendErrorBlock errorBlock) {
  auto c = client();
  // Returns before the blocks are moved: null is the sole sign that nothing was sent, as
  // errorBlock is not called here.
  if (!c) return nullptr;
  return c->sendMessage(type, targetId, std::move(content), pushContent, pushData, std::move(successBlock),
                        std::move(errorBlock));
}
std::shared_ptr<TLMessage> TLIMInternalClient::insertOutgoingMessage(TLConversationType type,
                                                                     const std::string& targetId,
                                                                     TLSentStatus sentStatus,
                                                                     TLMessageContentPtr content) {
  auto c = client();
  // Callers have to test for null before reading the message's id.
  return c ? c->insertOutgoingMessage(type, targetId, sentStatus, std::move(content)) : nullptr;
}
std::shared_ptr<TLMessage> TLIMInternalClient::insertIncomingMessage(TLConversationType type,
                                                                     const std::string& targetId,
                                                                     const std::string& senderUserId,
                                                                     TLReceivedStatus receivedStatus,
                                                                     TLMessageContentPtr content) {
  auto c = client();
  return c ? c->insertIncomingMessage(type, targetId, senderUserId, receivedStatus, std::move(content)) : nullptr;
}
int64_t TLIMInternalClient::getDeltaTime() {
  auto c = client();
  // Zero stands in for a missing client and cannot be told apart from a real difference of zero.
  return c ? c->getDeltaTime() : 0;
}
void TLIMInternalClient::getVoIPMediaChannelInfo(int64_t kind, const std::string& channelId,
                                                 const std::string& channelExtra, TLTextBlock success,
                                                 TLCodeBlock error) {
  if (auto c = client()) c->getVoIPMediaChannelInfo(kind, channelId, channelExtra, std::move(success), std::move(error));
}

std::vector<TLPublicServiceMenuItemPtr> TLIMInternalClient::generatePublicServiceMenuItems(const nlohmann::json& items) {
  // Depends on its argument alone, so it works before a client is installed.
  return TLPublicServiceMenuItem::menuItemsFromJsonArray(items);
}

std::shared_ptr<TLPublicServiceDataSource> TLIMInternalClient::publicServiceDataSource() {
  // The returned reference stays usable after another thread sets a different source.
  std::lock_guard<std::mutex> g(mu_);
  return dataSource_;
}
void TLIMInternalClient::setPublicServiceDataSource(std::shared_ptr<TLPublicServiceDataSource> source) {
  std::lock_guard<std::mutex> g(mu_);
  dataSource_ = std::move(source);
}
