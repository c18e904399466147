// An image message of conversation "u2" as the viewer's tests show it.
#pragma once

#include <memory>
#include <string>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/message_model.h"

namespace viewertest {

inline TLMessageModelPtr ImageMessageModel(const std::string& url, uint32_t direction) {
  auto content = std::make_shared<TLImageMessage>();
  content->setImageUrl(url);
  auto m = std::make_shared<TLMessage>();
  m->conversationType = TLConversationTypePrivate;
  m->targetId = "u2";
  m->messageId = 5;
  m->messageDirection = direction;
  m->senderUserId = direction == TLMessageDirectionSend ? "me" : "u2";
  m->content = content;
  return TLMessageModel::modelWithMessage(m);
}

}  // namespace viewertest
