// Customer service: the visitor description, the evaluation item, the
// configuration a handshake yields, the per-conversation session record and
// the nine control contents (none of them stored, none with a sender).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/model/message_content.h"

// What the visitor tells the service about themselves.
class TLCustomerServiceInfo {
 public:
  // personal
  TLText userId, nickName, loginName, name, grade, gender, birthday, age, profession, portraitUrl, province, city,
      memo;
  // contact
  TLText mobileNo, email, address, QQ, weibo, weixin;
  // request
  TLText page, referrer, enterUrl, skillId;
  std::optional<std::vector<std::string>> listUrl;
  TLText define;

  // "userInfo" only when something personal is set; "contactInfo" and
  // "requestInfo" always.
  std::string encode() const;
};

struct TLEvaluateItem {
  TLText describe;
  int32_t value = 0;
};

struct TLCustomerServiceConfig {
  bool isBlack = false;
  TLText companyName;
  TLText companyUrl;  // never filled by the library
  bool robotSessionNoEva = false;
  bool humanSessionNoEva = false;
  std::vector<TLEvaluateItem> humanEvaluateItems;
};

enum TLCSModeType : int32_t {
  TLCSModeTypeNoService = 0,
  TLCSModeTypeRobotOnly = 1,
  TLCSModeTypeHuman = 2,
  TLCSModeTypeRobotFirst = 3,
};

using TLCSSuccessBlock = std::function<void(const TLCustomerServiceConfig& config)>;
using TLCSErrorBlock = std::function<void(int32_t code, const std::string& text)>;
using TLCSModeTypeBlock = std::function<void(TLCSModeType mode)>;
using TLCSPullEvaluationBlock = std::function<void(const std::string& evaluateId)>;
using TLCSQuitBlock = std::function<void(const std::string& text)>;

// One per customer-service conversation. The client reads and writes it
// under its own lock only.
class TLCustomerServiceSession {
 public:
  TLText uid, cid, pid;
  int32_t type = 0;
  bool isQuited = false;
  // Handshake answers name no handshake, and the service may answer an
  // earlier one after a later one, or never; so what an answer does depends
  // only on where the session stands: idle (never started, or stopped),
  // waiting (started, no live session) or live on cid.
  enum class State { idle, waiting, live };
  State state = State::idle;
  // cid is a session the service still holds open for the client: set while
  // live, and kept through a later start until the service ends it or the
  // user stops, so an end arriving while that start waits is still heard.
  bool cidOpen = false;
  // Starts made, so the failed send of an earlier one is told apart.
  uint64_t handshakesSent = 0;
  // The mode last given; a live session moved to another cid gives its
  // mode only when it differs.
  std::optional<TLCSModeType> lastMode;
  TLText robotName, robotLogo, robotHelloWord;
  TLCSSuccessBlock successBlock;
  TLCSErrorBlock errorBlock;
  TLCSModeTypeBlock modeTypeBlock;
  TLCSPullEvaluationBlock pullEvaluationBlock;
  TLCSQuitBlock quitBlock;
};

// --- sent by the client (no decoder) ---

class TLCSHandShakeMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSHandShakeMessage, "TL:CsHs", MessagePersistent_NONE)
 public:
  std::shared_ptr<TLCustomerServiceInfo> info;
  // The info's encode; none without info.
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes&) override {}
};

// The session ids of the requests: "uid", "sid" (from cid), "pid".
class TLCSSessionRequest : public TLMessageContent {
 public:
  TLText uid, cid, pid;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes&) override {}
};

class TLCSChangeModeMessage : public TLCSSessionRequest {
  TL_CONTENT_CLASS(TLCSChangeModeMessage, "TL:CSCha", MessagePersistent_NONE)
};

class TLCSSuspendMessage : public TLCSSessionRequest {
  TL_CONTENT_CLASS(TLCSSuspendMessage, "TL:CsSp", MessagePersistent_NONE)
};

class TLCSEvaluateMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSEvaluateMessage, "TL:CsEva", MessagePersistent_NONE)
 public:
  TLText uid, cid, pid, suggest;
  int32_t source = 0;
  bool isRobotResolved = false;
  int32_t type = 0;  // 0 robot, 1 human
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes&) override {}
};

// --- received from the service (direct decoding, no encoder) ---

class TLCSHandShakeResponseMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSHandShakeResponseMessage, "TL:CsHsR", MessagePersistent_NONE)
 public:
  int32_t code = 0;
  int32_t type = 0;
  TLText msg, uid, cid, pid, companyName, robotName, robotLogo, robotHelloWord;
  bool isBlack = false, requiredChangMode = false, robotSessionNoEva = false, humanSessionNoEva = false;
  std::vector<TLEvaluateItem> humanEvaluationItems;
  void decodeWithData(const TLBytes& data) override;
};

class TLCSChangeModeResponseMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSChangeModeResponseMessage, "TL:CsChaR", MessagePersistent_NONE)
 public:
  int32_t result = 0;
  TLText errMsg;
  void decodeWithData(const TLBytes& data) override;
};

class TLCSUpdateMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSUpdateMessage, "TL:CsUpdate", MessagePersistent_NONE)
 public:
  TLText cid;
  int32_t serviceStatus = 0;
  void decodeWithData(const TLBytes& data) override;
};

class TLCSTerminateMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSTerminateMessage, "TL:CsEnd", MessagePersistent_NONE)
 public:
  int32_t code = 0;
  TLText msg, cid;
  void decodeWithData(const TLBytes& data) override;
};

class TLCSPullEvaluateMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLCSPullEvaluateMessage, "TL:CsPullEva", MessagePersistent_NONE)
 public:
  TLText evaluateId;
  void decodeWithData(const TLBytes& data) override;
};
