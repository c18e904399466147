// The chat kit's own message contents: the user-information update that
// discussions carry, and the local marker where older messages begin.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/model/message_content.h"

using TLUserInfoList = std::vector<std::shared_ptr<TLUserInfo>>;

class TLUserInfoUpdateMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLUserInfoUpdateMessage, "TL:UIUMsg", MessagePersistent_NONE)
 public:
  TLUserInfoUpdateMessage() = default;
  static std::shared_ptr<TLUserInfoUpdateMessage> initWithUserInfoList(TLUserInfoList list);

  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;

  // None until set or decoded.
  std::optional<TLUserInfoList> userInfoList;
};

class TLOldMessageNotificationMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLOldMessageNotificationMessage, "TL:OldMsgNtf", MessagePersistent_NONE)
 public:
  std::optional<std::string> encode() const override { return std::nullopt; }
  void decodeWithData(const TLBytes&) override {}
};
