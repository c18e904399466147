// Customer-service sessions: the control messages the client sends, and the
// service's answers taken out of the receive road and turned into session
// callbacks (always on the main queue) and local notices.
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/customer_service_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/utilities/local_configuration.h"

namespace {

constexpr char kConnectFailed[] = "连接客服失败!";
constexpr char kBlacklistedAtHandshake[] = "你已被加入黑名单";
constexpr char kBlacklistedOnChange[] = "你已被拉黑";
constexpr char kSessionEnded[] = "客服会话已结束!";

bool Empty(const TLText& t) { return !t || t->empty(); }

std::string OrText(const TLText& t, const char* fallback) { return Empty(t) ? std::string(fallback) : *t; }

void OnMain(std::function<void()> f) { plat::dispatch::Main()->Async(std::move(f)); }

// A message made here as if the service had sent it.
std::shared_ptr<TLMessage> LocalMessage(const std::string& serviceId, const TLText& sender,
                                        TLMessageContentPtr content) {
  auto m = TLMessage::initWithType(TLConversationTypeCustomerService, serviceId, TLMessageDirectionReceive, 0,
                                   std::move(content));
  m->receivedStatus = TLReceivedStatusRead;
  // A sender other than the user, so the store keeps it as received.
  m->senderUserId = sender ? sender : TLText(serviceId);
  return m;
}

using State = TLCustomerServiceSession::State;

TLCSModeType ModeOfType(int32_t type) {
  return type == 1 ? TLCSModeTypeRobotOnly : type == 3 ? TLCSModeTypeRobotFirst : TLCSModeTypeHuman;
}

// The suspend that leaving the session sends, when the configuration asks
// for one.
std::shared_ptr<TLCSSuspendMessage> SuspendOf(const TLCustomerServiceSession& s) {
  if (!TLLocalConfiguration::sharedInstance().csSuspendWhenLeave) return nullptr;
  auto suspend = std::make_shared<TLCSSuspendMessage>();
  suspend->cid = s.cid;
  suspend->uid = s.uid;
  suspend->pid = s.pid;
  return suspend;
}

void ClearCallbacks(TLCustomerServiceSession& s) {
  s.successBlock = nullptr;
  s.errorBlock = nullptr;
  s.modeTypeBlock = nullptr;
  s.pullEvaluationBlock = nullptr;
  s.quitBlock = nullptr;
}

// Stopped by the user, or its latest handshake could not be sent: nothing
// the service says about it is taken until the next start.
std::shared_ptr<TLCSSuspendMessage> StopLocked(TLCustomerServiceSession& s) {
  auto suspend = SuspendOf(s);
  ClearCallbacks(s);
  s.isQuited = true;
  s.state = State::idle;
  s.cidOpen = false;
  return suspend;
}

}  // namespace

std::shared_ptr<TLCustomerServiceSession> TLIMClient::sessionLocked(const std::string& serviceId) {
  auto it = customerServiceSessions_.find(serviceId);
  return it == customerServiceSessions_.end() ? nullptr : it->second;
}

std::optional<TLCustomerServiceSession> TLIMClient::customerServiceSession(const std::string& serviceId) {
  std::lock_guard<std::mutex> g(csMu_);
  auto s = sessionLocked(serviceId);
  if (!s) return std::nullopt;
  return *s;
}

void TLIMClient::startCustomerService(const std::string& serviceId, std::shared_ptr<TLCustomerServiceInfo> info,
                                      TLCSSuccessBlock onSuccess, TLCSErrorBlock onError,
                                      TLCSModeTypeBlock onModeType, TLCSPullEvaluationBlock onPullEvaluation,
                                      TLCSQuitBlock onQuit) {
  uint64_t handshake;
  {
    std::lock_guard<std::mutex> g(csMu_);
    auto& s = customerServiceSessions_[serviceId];
    if (!s) s = std::make_shared<TLCustomerServiceSession>();
    s->successBlock = std::move(onSuccess);
    s->errorBlock = onError;
    s->modeTypeBlock = std::move(onModeType);
    s->pullEvaluationBlock = std::move(onPullEvaluation);
    s->quitBlock = std::move(onQuit);
    s->state = State::waiting;
    handshake = ++s->handshakesSent;
  }
  auto message = std::make_shared<TLCSHandShakeMessage>();
  message->info = std::move(info);
  sendMessage(TLConversationTypeCustomerService, serviceId, message, std::nullopt, std::nullopt, nullptr,
              [this, serviceId, onError, handshake](int32_t code, int64_t) {
                OnMain([this, serviceId, onError, handshake, code] {
                  std::shared_ptr<TLCSSuspendMessage> suspend;
                  {
                    std::lock_guard<std::mutex> g(csMu_);
                    auto s = sessionLocked(serviceId);
                    // A later start owns the session, or the user left it:
                    // not this caller's failure to hear.
                    if (!s || handshake != s->handshakesSent || s->state == State::idle) return;
                    suspend = StopLocked(*s);
                  }
                  if (suspend) {
                    sendMessage(TLConversationTypeCustomerService, serviceId, suspend, std::nullopt, std::nullopt,
                                nullptr, nullptr);
                  }
                  if (onError) onError(code, kConnectFailed);
                });
              });
}

void TLIMClient::stopCustomerService(const std::string& serviceId) {
  std::shared_ptr<TLCSSuspendMessage> suspend;
  {
    std::lock_guard<std::mutex> g(csMu_);
    auto s = sessionLocked(serviceId);
    if (!s) return;
    suspend = StopLocked(*s);
  }
  if (suspend) {
    sendMessage(TLConversationTypeCustomerService, serviceId, suspend, std::nullopt, std::nullopt, nullptr, nullptr);
  }
}

void TLIMClient::switchToHumanMode(const std::string& serviceId) {
  auto change = std::make_shared<TLCSChangeModeMessage>();
  {
    std::lock_guard<std::mutex> g(csMu_);
    if (auto s = sessionLocked(serviceId)) {
      change->cid = s->cid;
      change->uid = s->uid;
      change->pid = s->pid;
    }
  }
  sendMessage(TLConversationTypeCustomerService, serviceId, change, std::nullopt, std::nullopt, nullptr, nullptr);
}

void TLIMClient::sendEvaluation(const std::string& serviceId, const TLText& givenId,
                                std::shared_ptr<TLCSEvaluateMessage> evaluation) {
  if (givenId) {
    evaluation->cid = givenId;
  } else {
    std::lock_guard<std::mutex> g(csMu_);
    if (auto s = sessionLocked(serviceId)) {
      evaluation->cid = s->cid;
      evaluation->uid = s->uid;
      evaluation->pid = s->pid;
    }
  }
  sendMessage(TLConversationTypeCustomerService, serviceId, evaluation, std::nullopt, std::nullopt, nullptr, nullptr);
}

void TLIMClient::evaluateCustomerServiceKnownledgeId(const std::string& serviceId, const TLText& knownledgeId,
                                                     bool robotValue, const TLText& suggest) {
  auto e = std::make_shared<TLCSEvaluateMessage>();
  e->isRobotResolved = robotValue;
  e->suggest = suggest;
  e->type = 0;
  sendEvaluation(serviceId, knownledgeId, std::move(e));
}

void TLIMClient::evaluateCustomerServiceDialogId(const std::string& serviceId, const TLText& dialogId,
                                                 int32_t humanValue, const TLText& suggest) {
  auto e = std::make_shared<TLCSEvaluateMessage>();
  e->source = humanValue;
  e->suggest = suggest;
  e->type = 1;
  sendEvaluation(serviceId, dialogId, std::move(e));
}

void TLIMClient::notifyCustomerService(const std::string& serviceId, const TLText& warning, bool saveToDB) {
  auto notice = TLInformationNotificationMessage::notificationWithMessage(warning, std::nullopt);
  receive_->deliverLocalMessage(LocalMessage(serviceId, std::nullopt, notice), saveToDB);
}

void TLIMClient::deliverRobotWelcome(const std::string& serviceId, const TLText& senderId, const TLText& name,
                                     const TLText& logo, const TLText& hello) {
  if (Empty(hello)) return;
  auto text = TLTextMessage::messageWithContent(hello);
  if (!Empty(name) || !Empty(logo)) text->senderUserInfo = TLUserInfo::initWithUserId(senderId, name, logo);
  receive_->deliverLocalMessage(LocalMessage(serviceId, senderId, text), true);
}

void TLIMClient::giveCustomerServiceMode(const std::string& serviceId, TLCSModeType mode, bool onlyWhenChanged) {
  {
    std::lock_guard<std::mutex> g(csMu_);
    if (auto s = sessionLocked(serviceId)) {
      if (onlyWhenChanged && s->lastMode == mode) return;
      s->lastMode = mode;
    }
  }
  OnMain([this, serviceId, mode] {
    TLCSModeTypeBlock block;
    {
      std::lock_guard<std::mutex> g(csMu_);
      if (auto s = sessionLocked(serviceId)) block = s->modeTypeBlock;
    }
    if (block) block(mode);
  });
}

bool TLIMClient::onCustomerServiceMessageReceived(const std::shared_ptr<TLMessage>& message) {
  if (!message || message->conversationType != TLConversationTypeCustomerService) return false;
  const std::string serviceId = message->targetId.value_or("");
  const TLMessageContentPtr& content = message->content;

  if (auto change = std::dynamic_pointer_cast<TLCSChangeModeResponseMessage>(content)) {
    int32_t type;
    {
      std::lock_guard<std::mutex> g(csMu_);
      auto s = sessionLocked(serviceId);
      if (!s) return true;
      type = s->type;
    }
    switch (change->result) {
      case 1:
      case 4:
        giveCustomerServiceMode(serviceId, TLCSModeTypeHuman);
        break;
      case 2:
        if (type == 4) {
          const TLText sender = message->senderUserId;
          OnMain([this, serviceId, sender] {
            TLText name, logo, hello;
            {
              std::lock_guard<std::mutex> g(csMu_);
              auto s = sessionLocked(serviceId);
              if (!s) return;
              name = s->robotName;
              logo = s->robotLogo;
              hello = s->robotHelloWord;
            }
            deliverRobotWelcome(serviceId, sender, name, logo, hello);
            {
              std::lock_guard<std::mutex> g(csMu_);
              if (auto s = sessionLocked(serviceId)) s->type = 3;
            }
            giveCustomerServiceMode(serviceId, TLCSModeTypeRobotFirst);
          });
        } else if (type == 2) {
          giveCustomerServiceMode(serviceId, TLCSModeTypeNoService);
        }
        break;
      case 3:
        notifyCustomerService(serviceId, OrText(change->errMsg, kBlacklistedOnChange), true);
        break;
      default:
        break;
    }
    return true;
  }

  if (auto end = std::dynamic_pointer_cast<TLCSTerminateMessage>(content)) {
    std::shared_ptr<TLCSSuspendMessage> suspend;
    uint64_t starts = 0;
    {
      std::lock_guard<std::mutex> g(csMu_);
      auto s = sessionLocked(serviceId);
      // Only the session the service holds open ends: an end while none is
      // live, or of another session, is stale. A start made while live
      // leaves that session open until its end (code 0) or a stop, and what
      // the service says of it meanwhile is heard as while live.
      if (!s || !s->cidOpen) return true;
      if (end->cid && end->cid != s->cid) return true;
      if (end->code == 0) {
        // The start stands: the service may still answer it with another
        // session (a service keeping one session per user ends the older
        // one when a newer handshake reaches it).
        s->state = State::waiting;
        s->cidOpen = false;
        suspend = SuspendOf(*s);
        starts = s->handshakesSent;
      }
    }
    if (!Empty(end->msg)) notifyCustomerService(serviceId, end->msg, true);
    if (end->code == 0) {
      OnMain([this, serviceId, suspend, starts, text = OrText(end->msg, kSessionEnded)] {
        TLCSQuitBlock quit;
        {
          std::lock_guard<std::mutex> g(csMu_);
          auto s = sessionLocked(serviceId);
          // A start or a stop since then holds callbacks of its own.
          if (s && s->handshakesSent == starts && s->state != State::idle) {
            quit = std::move(s->quitBlock);
            ClearCallbacks(*s);
            // A later answer of the start may have made it live already.
            if (s->state == State::waiting) s->isQuited = true;
          }
        }
        if (quit) quit(text);
        // Names the ended session, not one that came live since.
        if (suspend) {
          sendMessage(TLConversationTypeCustomerService, serviceId, suspend, std::nullopt, std::nullopt, nullptr,
                      nullptr);
        }
      });
    } else if (end->code == 1) {
      giveCustomerServiceMode(serviceId, TLCSModeTypeRobotFirst);
    }
    return true;
  }

  if (auto answer = std::dynamic_pointer_cast<TLCSHandShakeResponseMessage>(content)) {
    const bool refused = answer->code == 0 || answer->isBlack;
    bool first = false, moved = false;
    {
      std::lock_guard<std::mutex> g(csMu_);
      auto s = sessionLocked(serviceId);
      if (!s || s->state == State::idle) return true;
      if (refused) {
        // Only a start with no live session hears it; it never starts one.
        if (s->state != State::waiting) return true;
      } else {
        // The first success of a start is told whole; one for another
        // session while live (an answer to a later handshake, or to an
        // earlier one coming late) moves the session there.
        first = s->state == State::waiting;
        moved = !first && answer->cid != s->cid;
        s->state = State::live;
        s->cidOpen = true;
        s->uid = answer->uid;
        s->cid = answer->cid;
        s->pid = answer->pid;
        s->type = answer->type;
        s->robotHelloWord = answer->robotHelloWord;
        s->robotName = answer->robotName;
        s->robotLogo = answer->robotLogo;
        s->isQuited = false;
      }
    }
    if (refused) {
      // Read when it runs, like every session callback: an end of the
      // service handled before it may have cleared them.
      OnMain([this, serviceId, code = answer->code,
              text = answer->code == 0 ? OrText(answer->msg, kConnectFailed) : std::string(kBlacklistedAtHandshake)] {
        TLCSErrorBlock error;
        {
          std::lock_guard<std::mutex> g(csMu_);
          if (auto s = sessionLocked(serviceId)) error = s->errorBlock;
        }
        if (error) error(code, text);
      });
      return true;
    }
    if (!first && !moved) return true;
    const bool robot = answer->type == 1 || answer->type == 3;
    if (first) {
      TLCustomerServiceConfig config;
      config.companyName = answer->companyName;
      config.isBlack = answer->isBlack;
      config.robotSessionNoEva = answer->robotSessionNoEva;
      config.humanSessionNoEva = answer->humanSessionNoEva;
      config.humanEvaluateItems = answer->humanEvaluationItems;
      OnMain([this, serviceId, config] {
        TLCSSuccessBlock success;
        {
          std::lock_guard<std::mutex> g(csMu_);
          if (auto s = sessionLocked(serviceId)) success = s->successBlock;
        }
        if (success) success(config);
      });
      if (robot) {
        deliverRobotWelcome(serviceId, message->senderUserId, answer->robotName, answer->robotLogo,
                            answer->robotHelloWord);
      }
    }
    // The agent is asked for the session the client is now on.
    if (!robot && answer->requiredChangMode) switchToHumanMode(serviceId);
    giveCustomerServiceMode(serviceId, ModeOfType(answer->type), !first);
    return true;
  }

  if (auto update = std::dynamic_pointer_cast<TLCSUpdateMessage>(content)) {
    int32_t type = 0;
    {
      std::lock_guard<std::mutex> g(csMu_);
      auto s = sessionLocked(serviceId);
      if (s && update->cid) s->cid = update->cid;
      if (s) type = s->type;
    }
    switch (update->serviceStatus) {
      case 1:
        giveCustomerServiceMode(serviceId, type == 3 || type == 4 ? TLCSModeTypeRobotFirst : TLCSModeTypeRobotOnly);
        break;
      case 2:
        giveCustomerServiceMode(serviceId, TLCSModeTypeHuman);
        break;
      case 3:
        giveCustomerServiceMode(serviceId, TLCSModeTypeNoService);
        break;
      default:
        break;
    }
    return true;
  }

  if (auto pull = std::dynamic_pointer_cast<TLCSPullEvaluateMessage>(content)) {
    TLCSPullEvaluationBlock block;
    {
      std::lock_guard<std::mutex> g(csMu_);
      if (auto s = sessionLocked(serviceId)) block = s->pullEvaluationBlock;
    }
    if (pull->evaluateId && block) OnMain([block, id = *pull->evaluateId] { block(id); });
    return false;
  }
  return false;
}
