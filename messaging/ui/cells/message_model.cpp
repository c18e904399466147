/*
 * Turns client messages into the models that the cells show, with a model class of its own for
 * customer-service conversations. Both classes copy the message's fields through Fill and then set
 * their display state to its starting values. The customer-service model also works out from the
 * message's extra JSON whether an evaluation area is needed.
 */
#include "messaging/ui/cells/message_model.h"

#include "messaging/client/contents/basic_contents.h"
#include "platform/foundation/json.h"

std::shared_ptr<TLMessageModel> TLMessageModel::modelWithMessage(const std::shared_ptr<TLMessage>& message) {
  // The message is tested first, so a null one falls through to the plain model, which then keeps
  // its default field values.
  if (message && message->conversationType == TLConversationTypeCustomerService) {
    return TLCustomerServiceMessageModel::initWithMessage(message);
  }
  return initWithMessage(message);
}

std::shared_ptr<TLMessageModel> TLMessageModel::initWithMessage(const std::shared_ptr<TLMessage>& message) {
  std::shared_ptr<TLMessageModel> model(new TLMessageModel());
  if (message) model->Fill(*message);
  return model;
}

void TLMessageModel::Fill(const TLMessage& m) {
  conversationType = m.conversationType;
  targetId = m.targetId;
  messageId = m.messageId;
  messageDirection = m.messageDirection;
  senderUserId = m.senderUserId;
  receivedStatus = m.receivedStatus;
  sentStatus = m.sentStatus;
  sentTime = m.sentTime;
  objectName = m.objectName;
  // The content is a shared pointer, so the model and the message refer to the same object.
  content = m.content;
  // These two are not taken from the message: the cell fills userInfo in when the model is bound.
  isDisplayMessageTime = false;
  userInfo = nullptr;
  receivedTime = m.receivedTime;
  extra = m.extra;
}

std::shared_ptr<TLCustomerServiceMessageModel> TLCustomerServiceMessageModel::initWithMessage(
    const std::shared_ptr<TLMessage>& message) {
  std::shared_ptr<TLCustomerServiceMessageModel> model(new TLCustomerServiceMessageModel());
  if (message) model->Fill(*message);
  model->ignoreEvaluate = false;
  model->evaluateId = std::nullopt;
  return model;
}

bool TLCustomerServiceMessageModel::isNeedEvaluateArea() {
  if (conversationType != TLConversationTypeCustomerService || ignoreEvaluate) return false;
  if (messageDirection != TLMessageDirectionReceive) return false;
  // Only text messages qualify, however their extra is filled.
  if (!std::dynamic_pointer_cast<TLTextMessage>(content)) return false;
  if (!extra) return false;
  const auto parsed = plat::foundation::JsonRead(*extra);
  // Only an object is read by key, and only a real true counts.
  if (!parsed || !parsed->is_object()) return false;
  const auto eva = parsed->find("robotEva");
  if (eva == parsed->end() || !eva->is_boolean() || !eva->get<bool>()) return false;
  const auto sid = parsed->find("sid");
  // Stores the id as a side effect: {"robotEva": true, "sid": "a1"} returns true and sets
  // evaluateId to a1. Without a string sid the answer is still true and evaluateId keeps its
  // value.
  if (sid != parsed->end() && sid->is_string()) evaluateId = sid->get<std::string>();
  return true;
}
