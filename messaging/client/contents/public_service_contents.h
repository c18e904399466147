// Public-service articles and the menu command, and the real-time-location
// contents that live location sharing exchanges.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/model/message_content.h"
#include "platform/location/location.h"

class TLPublicServiceMenuItem;

// One article (a plain record, not a content).
class TLRichContentItem {
 public:
  TLText title, digest, imageURL, url, extra;
  static std::shared_ptr<TLRichContentItem> messageWithTitle(TLText title, TLText digest, TLText imageURL, TLText url,
                                                             TLText extra);
  static std::shared_ptr<TLRichContentItem> messageWithTitle(TLText title, TLText digest, TLText imageURL,
                                                             TLText extra);
};
using TLRichContentItemPtr = std::shared_ptr<TLRichContentItem>;

class TLPublicServiceRichContentMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLPublicServiceRichContentMessage, "TL:PSImgTxtMsg", MessagePersistent_ISCOUNTED)
 public:
  TLRichContentItemPtr richConent;
  TLText extra;
  // The first object of "articles"; typed style, no sender.
  void decodeWithData(const TLBytes& data) override;
};

class TLPublicServiceMultiRichContentMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLPublicServiceMultiRichContentMessage, "TL:PSMultiImgTxtMsg", MessagePersistent_ISCOUNTED)
 public:
  // Empty when nothing was read.
  std::vector<TLRichContentItemPtr> richConents;
  TLText extra;
  void decodeWithData(const TLBytes& data) override;
};

class TLPublicServiceCommandMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLPublicServiceCommandMessage, "TL:PSCmd", MessagePersistent_NONE)
 public:
  static std::shared_ptr<TLPublicServiceCommandMessage> messageWithCommand(TLText command, TLText data);
  // "CLICK" with the id for type 2, "VIEW" with the address for type 1;
  // none (and a log line) for any other type.
  static std::shared_ptr<TLPublicServiceCommandMessage> messageFromMenuItem(const TLPublicServiceMenuItem& item);
  TLText command, data, extra;
  // None without a command.
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes&) override {}
};

// Start, join, quit and end: "extra" and the sender object. Decoding is
// direct: "extra" only as a text, "user" read by the variant that takes the
// portrait from "portrait" only.
class TLRealTimeLocationStartMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLRealTimeLocationStartMessage, "TL:RLStart", MessagePersistent_ISCOUNTED)
 public:
  static std::shared_ptr<TLRealTimeLocationStartMessage> messageWithExtra(const TLText& extra);
  TLText extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  std::optional<std::string> conversationDigest() const override;
};

class TLRealTimeLocationJoinMessage : public TLStatusMessage {
  TL_CONTENT_CLASS(TLRealTimeLocationJoinMessage, "TL:RLJoin", MessagePersistent_STATUS)
 public:
  static std::shared_ptr<TLRealTimeLocationJoinMessage> messageWithExtra(const TLText& extra);
  TLText extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};

class TLRealTimeLocationQuitMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLRealTimeLocationQuitMessage, "TL:RLQuit", MessagePersistent_NONE)
 public:
  static std::shared_ptr<TLRealTimeLocationQuitMessage> messageWithExtra(const TLText& extra);
  TLText extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  std::optional<std::string> conversationDigest() const override;
};

class TLRealTimeLocationEndMessage : public TLMessageContent {
  TL_CONTENT_CLASS(TLRealTimeLocationEndMessage, "TL:RLEnd", MessagePersistent_ISCOUNTED)
 public:
  static std::shared_ptr<TLRealTimeLocationEndMessage> messageWithExtra(const TLText& extra);
  TLText extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
  // The start's text.
  std::optional<std::string> conversationDigest() const override;
};

class TLRealTimeLocationStatusMessage : public TLStatusMessage {
  TL_CONTENT_CLASS(TLRealTimeLocationStatusMessage, "TL:RL", MessagePersistent_STATUS)
 public:
  static std::shared_ptr<TLRealTimeLocationStatusMessage> messageWithLocation(const plat::location::Location& location);
  // Only the coordinate travels.
  std::optional<plat::location::Location> location;
  TLText extra;
  std::optional<std::string> encode() const override;
  void decodeWithData(const TLBytes& data) override;
};
