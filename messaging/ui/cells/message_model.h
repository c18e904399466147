// The view models of the chat screen's messages: one per shown message, the
// customer-service form that knows whether a robot answer may be rated, and
// the record posted to cells when a message's sending state changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/client/model/message.h"
#include "messaging/client/model/user_objects.h"
#include "platform/ui/geometry.h"

inline constexpr char KNotificationMessageBaseCellUpdateSendingStatus[] =
    "KNotificationMessageBaseCellUpdateSendingStatus";
inline constexpr char CONVERSATION_CELL_STATUS_SEND_BEGIN[] = "CONVERSATION_CELL_STATUS_SEND_BEGIN";
inline constexpr char CONVERSATION_CELL_STATUS_SEND_FAILED[] = "CONVERSATION_CELL_STATUS_SEND_FAILED";
inline constexpr char CONVERSATION_CELL_STATUS_SEND_SUCCESS[] = "CONVERSATION_CELL_STATUS_SEND_SUCCESS";
inline constexpr char CONVERSATION_CELL_STATUS_SEND_PROGRESS[] = "CONVERSATION_CELL_STATUS_SEND_PROGRESS";
inline constexpr char CONVERSATION_CELL_STATUS_SEND_HASREAD[] = "CONVERSATION_CELL_STATUS_SEND_HASREAD";

class TLMessageModel {
 public:
  virtual ~TLMessageModel() = default;
  // A TLCustomerServiceMessageModel for conversation type 5, else a plain model.
  static std::shared_ptr<TLMessageModel> modelWithMessage(const std::shared_ptr<TLMessage>& message);
  static std::shared_ptr<TLMessageModel> initWithMessage(const std::shared_ptr<TLMessage>& message);

  bool isDisplayMessageTime = false;
  bool isDisplayNickname = false;
  std::shared_ptr<TLUserInfo> userInfo;
  uint64_t conversationType = 0;
  TLText targetId;
  int64_t messageId = 0;
  uint64_t messageDirection = 0;
  TLText senderUserId;
  uint64_t receivedStatus = 0;
  uint64_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  TLText objectName;
  TLMessageContentPtr content;
  TLText extra;
  plat::ui::Size cellSize{0, 0};

 protected:
  TLMessageModel() = default;
  void Fill(const TLMessage& message);
};
using TLMessageModelPtr = std::shared_ptr<TLMessageModel>;

class TLCustomerServiceMessageModel : public TLMessageModel {
 public:
  static std::shared_ptr<TLCustomerServiceMessageModel> initWithMessage(const std::shared_ptr<TLMessage>& message);

  // Computed on every read; sets evaluateId when YES.
  bool isNeedEvaluateArea();
  void disableEvaluate() { ignoreEvaluate = true; }

  TLText evaluateId;
  bool aleardyEvaluated = false;
  bool ignoreEvaluate = false;

 protected:
  TLCustomerServiceMessageModel() = default;
};

class TLMessageCellNotificationModel {
 public:
  int64_t messageId = 0;
  std::string actionName;
  int64_t progress = 0;
};

