// The facade's alerts for received messages: the new-message sound in the
// foreground, the local notification in the background, and the quiet hours
// that silence both.
#include "messaging/client/contents/notification_contents.h"
#include "messaging/ui/audio/system_sound_player.h"
#include "messaging/ui/facade/quiet_hours.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "messaging/ui/utility/local_notification.h"
#include "platform/clock/clock.h"
#include "platform/foundation/date_format.h"

namespace {

// Turns the last message of a burst into a sound or a local notification. Alert first applies the
// switches, the running mode and the quiet flag, then asks the client for the conversation's
// notification status, and the rest happens in that answer's callback. A foreground message goes
// on to the sound player; a background one goes to PostLocalNotification, which finds a name by
// conversation type before posting. The quiet flag is shared state: resetNotificationQuietStatus
// loads it and Alert only reads it.
TLIMClient& AlertClient() { return TLIMClient::sharedTLIMClient(); }

// A name source's answer; an empty name counts as none.
TLText NameOrNone(const TLText& name) {
  if (name && !name->empty()) return name;
  return std::nullopt;
}

// Adds the UTC offset, in minutes, to the current time and keeps the rest within one day. For
// example, 20:00 UTC (72000) at +480 minutes gives 100800, which wraps to 14400, or 04:00. Adding
// 86400 before the second remainder keeps the result in 0 to 86399 even for a negative local time:
// -3600 becomes 82800.
int32_t SecondsOfDayNow() {
  const double now = plat::Clock::NowMs() / 1000.0;
  const int64_t local = static_cast<int64_t>(now) + plat::foundation::UtcOffsetMinutes(now) * 60LL;
  return static_cast<int32_t>(((local % 86400) + 86400) % 86400);
}

}  // namespace

// The flag changes only when the client answers, and is judged by the time of day at that moment.
// A failed query leaves it as it was.
void TLIM::resetNotificationQuietStatus() {
  AlertClient().getNotificationQuietHours(
      [](TLText start, int32_t span) {
        sharedTLIM().setIsNotificationQuiet(TLIsInQuietHours(start, span, SecondsOfDayNow()));
      },
      [](int32_t) {});
}

void TLIM::Alert(const std::shared_ptr<TLMessage>& m, int32_t left) {
  // Content counts as notifiable when its class has the persisted bit; a class with no flag counts
  // as 0. A message without content needs the unknown-message switch and a positive id.
  const auto& content = m->content;
  // 8.
  const bool notifiable =
      (content && (content->contentClass()->persistentFlag.value_or(0) & MessagePersistent_ISPERSISTED)) ||
      (showUnkownMessageNotificaiton() && m->messageId > 0 && !content);
  // 9. Only the last message of a burst alerts.
  if (left != 0 || !AlertClient().getConversation(static_cast<TLConversationType>(m->conversationType), m->targetId))
    return;
  auto callKit = sharedTLCallKit();
  const auto type = static_cast<TLConversationType>(m->conversationType);

  // 10. The sound in the foreground.
  if (AlertClient().sdkRunningMode() == 1 && !disableMessageAlertSound() && notifiable && !isNotificationQuiet()) {
    // When the call kit takes the message, the whole method ends, so step 11 is skipped too.
    if (callKit && callKit->didHoldReceivedMessageForForegroudAlert(m)) return;
    AlertClient().getConversationNotificationStatus(
        type, m->targetId,
        [m](int32_t status) {
          if (status != 1) return;
          // The delegate is fetched when the status arrives, as it is held weakly and may have
          // gone meanwhile. No answer from it counts as false, and the sound goes on.
          if (auto d = sharedTLIM().receiveMessageDelegate()) {
            if (d->onTLIMCustomAlertSound(m).value_or(false)) return;
          }
          // Discussion notices stay silent, but only after the delegate has had its chance to play
          // something.
          if (dynamic_cast<const TLDiscussionNotificationMessage*>(m->content.get())) return;
          TLSystemSoundPlayer::defaultPlayer().playSoundByMessage(m);
        },
        [](int32_t) {});
  }

  // 11. The local notification in the background.
  if (!disableMessageNotificaiton() && !isNotificationQuiet() && notifiable && AlertClient().sdkRunningMode() == 0) {
    if (callKit && callKit->didHoldReceivedMessageForBackgroudNotification(m)) return;
    // Chat rooms never notify in the background, though the foreground branch has no such
    // exception.
    if (type == TLConversationTypeChatRoom) return;
    auto payload = TLKitUtility::getNotificationUserInfoDictionary(m);
    AlertClient().getConversationNotificationStatus(
        type, m->targetId,
        [m, payload](int32_t status) {
          if (status == 1) sharedTLIM().PostLocalNotification(m, payload);
        },
        [](int32_t) {});
  }
}

void TLIM::PostLocalNotification(const std::shared_ptr<TLMessage>& m, const std::optional<nlohmann::json>& payload) {
  const std::string text = showUnkownMessageNotificaiton() && m->objectName && !m->content
                               ? tlkit::Localized("unknown_message_notification_tip")
                               : TLKitUtility::formatMessage(m->content);
  // The delegate may take over; otherwise "name:text", or the text alone
  // when the name may be absent (system conversations).
  auto post = [m, payload, text](const TLText& name) {
    // With name "Ann" and text "hi" the notification reads "Ann:hi".
    if (auto d = sharedTLIM().receiveMessageDelegate()) {
      if (d->onTLIMCustomLocalNotification(m, name).value_or(false)) return;
    }
    TLLocalNotification::defaultCenter().postLocalNotification(name ? *name + ":" + text : text, payload);
  };
  // For conversations that must show a name: without one, neither the delegate nor the
  // notification centre is called.
  auto postNamed = [post](const TLText& name) {
    if (name) post(name);
  };
  auto& cache = TLUserInfoCacheManager::sharedManager();
  switch (m->conversationType) {
    case TLConversationTypeGroup:
      cache.getGroupInfo(m->targetId, [postNamed](std::shared_ptr<TLGroup> g) {
        postNamed(g ? NameOrNone(g->groupName) : std::nullopt);
      });
      return;
    case TLConversationTypeDiscussion:
      AlertClient().getDiscussion(
          m->targetId,
          [postNamed](std::shared_ptr<TLDiscussion> d) { postNamed(d ? NameOrNone(d->discussionName) : std::nullopt); },
          [](int32_t) {});
      return;
    case TLConversationTypeCustomerService: {
      // The name comes from the sender information carried in the message itself, so no lookup is
      // needed, and the fixed fallback means this type always reaches post.
      TLText name = m->content && m->content->senderUserInfo ? NameOrNone(m->content->senderUserInfo->storedName())
                                                             : std::nullopt;
      post(name ? name : TLText("客服"));
      return;
    }
    case TLConversationTypeAppPublicService:
    case TLConversationTypePublicService: {
      auto profile =
          AlertClient().getPublicServiceProfile(static_cast<TLConversationType>(m->conversationType),
                                                m->targetId.value_or(""));
      postNamed(profile ? NameOrNone(profile->name) : std::nullopt);
      return;
    }
    case TLConversationTypeSystem:
      // Uses post directly, so a system message without a known name still shows its text.
      cache.getUserInfo(m->targetId, [post](std::shared_ptr<TLUserInfo> u) {
        post(u ? NameOrNone(u->storedName()) : std::nullopt);
      });
      return;
    default:
      // Unlike the system case, a sender without a name here means no notification.
      cache.getUserInfo(m->targetId, [postNamed](std::shared_ptr<TLUserInfo> u) {
        postNamed(u ? NameOrNone(u->storedName()) : std::nullopt);
      });
      return;
  }
}
