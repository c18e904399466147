// The three long-lived adapters between the core and the client object:
// connect results, exception codes and received messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/client/model/message.h"
#include "messaging/core/core_listeners.h"

using TLConnectSuccessBlock = std::function<void(const std::string& userId)>;
using TLConnectErrorBlock = std::function<void(int32_t code)>;
using TLTokenIncorrectBlock = std::function<void()>;

class TLIMClientReceiveMessageDelegate {
 public:
  virtual ~TLIMClientReceiveMessageDelegate() = default;
  virtual void onReceived(const std::shared_ptr<TLMessage>& message, int32_t left, void* object) = 0;
};

// The live-location service's hook: true when it took the message.
class TLRealTimeLocationReceiveMessageDelegate {
 public:
  virtual ~TLRealTimeLocationReceiveMessageDelegate() = default;
  virtual bool onReceived(const std::shared_ptr<TLMessage>& message) = 0;
};

// Each connectWithToken begins a sign-in of its own and a logout ends it.
// Every result carries the sign-in it answers, and one whose sign-in is over
// is dropped: a connect cut off by a logout never answers a later caller.
class TLConnectAckListener : public Teluma::ConnectAckListener {
 public:
  // A result of the current sign-in.
  void OnConnectAck(int code, const char* text) override;

  // A connect: the three callbacks and the first-result flag; a new sign-in.
  void setCallbacks(TLConnectSuccessBlock success, TLConnectErrorBlock error, TLTokenIncorrectBlock tokenIncorrect);
  // A reconnect: success and error only, in the same sign-in.
  void setReconnectCallbacks(TLConnectSuccessBlock success, TLConnectErrorBlock error);
  bool firstResult() const;

  uint64_t signIn() const { return signIn_.load(); }
  // A logout: the sign-in ends and its callbacks are released.
  void endSignIn();
  // The listener for one connect of the core: its one answer is a result of
  // the given sign-in; it deletes itself after it.
  Teluma::ConnectAckListener* listenerFor(uint64_t signIn);
  void resultOf(uint64_t signIn, int code, const char* text);

  // The result on the main thread (resultOf moves there).
  void handleResult(uint64_t signIn, int code, const std::string& text);

 private:
  // Changed on the main thread only.
  std::atomic<uint64_t> signIn_{0};
  mutable std::mutex mu_;
  TLConnectSuccessBlock success_;
  TLConnectErrorBlock error_;
  TLTokenIncorrectBlock tokenIncorrect_;
  bool firstResult_ = false;
};

class TLConnectionStatusChangeListener : public Teluma::ExceptionListener {
 public:
  void OnException(int code, const char* text) override;
  void handleException(int code);
};

class TLReceiveMessageListener : public Teluma::MessageListener {
 public:
  void OnReceived(const Teluma::MessageRecord* record, int left, bool offline) override;
  // A message made inside the library; stored first when save is set.
  void deliverLocalMessage(std::shared_ptr<TLMessage> message, bool save);

  void setDelegate(std::weak_ptr<TLIMClientReceiveMessageDelegate> delegate, void* object);
  bool hasDelegate() const;
  void setInterceptor(std::shared_ptr<TLRealTimeLocationReceiveMessageDelegate> interceptor);

 private:
  void handleDiscussionNotice(const std::shared_ptr<TLMessage>& message);

  mutable std::mutex mu_;
  std::weak_ptr<TLIMClientReceiveMessageDelegate> delegate_;
  void* object_ = nullptr;
  std::shared_ptr<TLRealTimeLocationReceiveMessageDelegate> interceptor_;
};
