// The chat kit's shared helpers: message time texts, one-line digests,
// discussion and contact notice texts, the payload of local notifications and
// the kit's images from its resource bundle.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/model/message.h"
#include "platform/ui/color.h"
#include "platform/ui/image.h"

// The weak box the image loader keeps.
class TLWeakRef {
 public:
  static std::shared_ptr<TLWeakRef> refWithObject(const std::shared_ptr<plat::ui::Image>& object);
  std::weak_ptr<plat::ui::Image> weakRef;
};

inline constexpr char kTLKitBundleName[] = "Teluma.bundle";

class TLKitUtility {
 public:
  // Seconds since 1970 (message times in ms divided by 1000).
  static std::string ConvertMessageTime(int64_t seconds);
  static std::string ConvertChatMessageTime(int64_t seconds);

  // The one-line digest; empty for no content.
  static std::string formatMessage(const TLMessageContentPtr& content);
  // The table text whose key is the content class's object name.
  static std::string localizedDescription(const TLMessageContentPtr& content);
  // None for no content and for unknown notice types.
  static TLText __formatDiscussionNotificationMessageContent(
      const std::shared_ptr<TLDiscussionNotificationMessage>& content);
  static std::string __formatContactNotificationMessageContent(
      const std::shared_ptr<TLContactNotificationMessage>& content);

  // The payload {"tl": {...}}; none for chat rooms and unlisted types.
  static std::optional<nlohmann::json> getNotificationUserInfoDictionary(const std::shared_ptr<TLMessage>& message);
  static std::optional<nlohmann::json> getNotificationUserInfoDictionary(uint32_t conversationType,
                                                                         const TLText& fromUserId,
                                                                         const TLText& targetId,
                                                                         const TLText& objectName, int64_t messageId);
  // Message id 0.
  static std::optional<nlohmann::json> getNotificationUserInfoDictionary(uint32_t conversationType,
                                                                         const TLText& fromUserId,
                                                                         const TLText& targetId,
                                                                         const TLText& objectName);
  // Without "mId"; "oName" from the content's class.
  static std::optional<nlohmann::json> getNotificationUserInfoDictionary(uint32_t conversationType,
                                                                         const TLText& fromUserId,
                                                                         const TLText& targetId,
                                                                         const TLMessageContentPtr& messageContent);

  // "<name>.png" from the folder inside the main bundle; the same object
  // while anyone holds it, read again after.
  static std::shared_ptr<plat::ui::Image> imageNamed(const std::string& name, const std::string& bundle);
  // A 1 x 1 point image of the colour.
  static std::shared_ptr<plat::ui::Image> createImageWithColor(const plat::ui::Color& color);
};
