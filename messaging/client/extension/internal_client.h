// Operations of the client object that it does not publish, for the
// listener adapters and the public-service pages. The client object
// implements TLInternalClientTarget and installs itself with setClient.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/model/message.h"
#include "messaging/client/services/public_service_profile.h"

using TLSendSuccessBlock = std::function<void(int64_t messageId)>;
using TLSendErrorBlock = std::function<void(int32_t code, int64_t messageId)>;
using TLVoidBlock = std::function<void()>;
using TLCodeBlock = std::function<void(int32_t code)>;
using TLTextBlock = std::function<void(const std::string& text)>;
using TLCodeTextBlock = std::function<void(int32_t code, const std::string& text)>;

// The interface through which TLIMInternalClient reaches the client, so that callers depend on
// neither its concrete class nor its header. The methods are pure virtual: an implementation has
// to supply each one, and a method added here must be added to every implementation. Calls can
// come from any thread that uses the forwarders, with no lock held on the target's behalf, so an
// implementation guards its own state.
class TLInternalClientTarget {
 public:
  // Virtual, so deleting through a pointer to this interface runs the implementation's destructor.
  virtual ~TLInternalClientTarget() = default;
  virtual void startRetry() = 0;
  virtual void stopRetry() = 0;
  virtual void clearConnectTimer() = 0;
  virtual void clearCurrentToken() = 0;
  // Reached through the forwarder getCurrentUserId, whose name differs from this one.
  virtual TLText currentUserId() = 0;
  virtual TLText getUserIdByCurrentToken() = 0;
  virtual void setCurrentUserId(const TLText& userId) = 0;
  virtual void receiveFakeMessage(const std::shared_ptr<TLMessage>& message) = 0;
  virtual void setVoIPDeviceToken(const TLText& token) = 0;
  // Blocks are passed by value, so an implementation may keep them after it returns; what they
  // capture has to live as long as that. A block may also be an empty function, which must not be
  // called.
  virtual void uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error) = 0;
  virtual void uploadUserInfoWithName(const std::string& name, const std::string& data, TLTextBlock success,
                                      TLCodeTextBlock error) = 0;
  // The success block takes the message id alone, while the error block takes the code first and
  // then the id. Both are integers, so a swapped pair would still compile.
  virtual std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& targetId,
                                                 TLMessageContentPtr content, const TLText& pushContent,
                                                 const TLText& pushData, TLSendSuccessBlock successBlock,
                                                 TLSendErrorBlock errorBlock) = 0;
  virtual std::shared_ptr<TLMessage> insertOutgoingMessage(TLConversationType type, const std::string& targetId,
                                                           TLSentStatus sentStatus, TLMessageContentPtr content) = 0;
  // targetId comes before senderUserId; as both are strings, the compiler will not notice an
  // exchange.
  virtual std::shared_ptr<TLMessage> insertIncomingMessage(TLConversationType type, const std::string& targetId,
                                                           const std::string& senderUserId,
                                                           TLReceivedStatus receivedStatus,
                                                           TLMessageContentPtr content) = 0;
  // Signed, so a difference in either direction can be returned.
  virtual int64_t getDeltaTime() = 0;
  virtual void getVoIPMediaChannelInfo(int64_t kind, const std::string& channelId, const std::string& channelExtra,
                                       TLTextBlock success, TLCodeBlock error) = 0;
};

// Holds the installed client and the public-service data source, two slots that are set and read
// separately. Any thread may use it; mu_ protects the slots themselves, not the objects they point
// to.
class TLIMInternalClient {
 public:
  static TLIMInternalClient& sharedTLIMInternalClient();

  // Shares ownership of the client until another call replaces it; null removes it.
  void setClient(std::shared_ptr<TLInternalClientTarget> client);

  // Forwarders: on the calling thread; without a client, nothing (or an
  // empty result).
  void startRetry();
  void stopRetry();
  void clearConnectTimer();
  void clearCurrentToken();
  // Two separate questions to the target: this one and the lookup by token below may give
  // different answers.
  TLText getCurrentUserId();
  TLText getUserIdByCurrentToken();
  void setCurrentUserId(const TLText& userId);
  void receiveFakeMessage(const std::shared_ptr<TLMessage>& message);
  void setVoIPDeviceToken(const TLText& token);
  // Silence is possible here: with no client installed, neither block is called.
  void uploadVoIPDeviceToken(TLVoidBlock success, TLCodeBlock error);
  void uploadUserInfoWithName(const std::string& name, const std::string& data, TLTextBlock success,
                              TLCodeTextBlock error);
  // Null when no client is installed. The success block may run before this returns, so it should
  // not rely on the returned message having been stored by the caller.
  std::shared_ptr<TLMessage> sendMessage(TLConversationType type, const std::string& targetId,
                                         TLMessageContentPtr content, const TLText& pushContent,
                                         const TLText& pushData, TLSendSuccessBlock successBlock,
                                         TLSendErrorBlock errorBlock);
  std::shared_ptr<TLMessage> insertOutgoingMessage(TLConversationType type, const std::string& targetId,
                                                   TLSentStatus sentStatus, TLMessageContentPtr content);
  std::shared_ptr<TLMessage> insertIncomingMessage(TLConversationType type, const std::string& targetId,
                                                   const std::string& senderUserId, TLReceivedStatus receivedStatus,
                                                   TLMessageContentPtr content);
  // Returns 0 without a client.
  int64_t getDeltaTime();
  void getVoIPMediaChannelInfo(int64_t kind, const std::string& channelId, const std::string& channelExtra,
                               TLTextBlock success, TLCodeBlock error);

  // Menu items from an array of dictionaries (non-objects skipped, groups
  // nested to a bounded depth).
  std::vector<TLPublicServiceMenuItemPtr> generatePublicServiceMenuItems(const nlohmann::json& items);

  // Null until a source has been set.
  std::shared_ptr<TLPublicServiceDataSource> publicServiceDataSource();
  void setPublicServiceDataSource(std::shared_ptr<TLPublicServiceDataSource> source);

 private:
  // Forwarders call this once and keep the result; testing one call and using a second could meet
  // a client removed in between.
  std::shared_ptr<TLInternalClientTarget> client();
  // Not recursive: a method holding it must not call client() or the setters. It is not mutable
  // either, which is why the getters are not const.
  std::mutex mu_;
  // Guarded by mu_, as is dataSource_.
  std::shared_ptr<TLInternalClientTarget> client_;
  std::shared_ptr<TLPublicServiceDataSource> dataSource_;
};
