/*
 * Turns message data into what the chat kit shows: time labels, one-line digests, notice
 * sentences, notification payloads and bundle images. The texts are put together from localized
 * table entries and names out of the user cache, with a fallback where a name is absent. Digests
 * start at formatMessage, which hands the notice classes to their own formatters and the remaining
 * classes to a table lookup. The one state kept here is the image map, which is used under its
 * mutex.
 */
#include "messaging/ui/utility/kit_utility.h"

#include <vector>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/clock/clock.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/date_format.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_context.h"

namespace {

using plat::foundation::FormatDate;
using tlkit::Localized;

bool HasText(const TLText& t) { return t && !t->empty(); }

enum class Day { kToday, kYesterday, kOther };

// Compares calendar dates rather than elapsed time: a message from 23:59 read at 00:01 counts as
// yesterday, though two minutes old. Dates ahead of today fall under kOther.
Day DayOf(int64_t seconds) {
  const double now = plat::Clock::NowMs() / 1000.0;
  const std::string day = FormatDate(static_cast<double>(seconds), "yyyy-MM-dd");
  if (day == FormatDate(now, "yyyy-MM-dd")) return Day::kToday;
  if (day == FormatDate(now - 86400, "yyyy-MM-dd")) return Day::kYesterday;
  return Day::kOther;
}

// Unset when the client has no current user, so callers must handle both cases.
TLText CurrentUserId() {
  auto me = TLIMClient::sharedTLIMClient().currentUserInfo();
  return me ? me->userId : std::nullopt;
}

// The cached name, or "user<id>" when the cache has none.
std::string NameOf(const std::string& id) {
  // A cached user whose stored name is unset or empty counts as missing too, so the result is not
  // blank.
  auto u = TLUserInfoCacheManager::sharedManager().getUserInfo(std::string(id));
  if (u && HasText(u->storedName())) return *u->storedName();
  return "user<" + id + ">";
}

// With no current user nobody is "You", and the id goes through the name lookup.
std::string PersonText(const std::string& id, const TLText& me) {
  if (me && id == *me) return Localized("You");
  return NameOf(id);
}

// Blanks and line ends off both ends.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t a = s.find_first_not_of(ws);
  // A text of blanks only has no first character to keep, and substr would throw on npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Splits at commas after trimming the outer ends only: " u1,u2 " gives "u1" and "u2", while blanks
// around an inner comma stay in the ids. Blank or unset input gives an empty list, not a list with
// one empty id.
std::vector<std::string> SplitIds(const TLText& extension) {
  const std::string text = Trim(extension.value_or(""));
  std::vector<std::string> ids;
  if (text.empty()) return ids;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    // Empty pieces are kept, so "u1," yields two entries. After that last comma the start equals
    // the text's length, which substr accepts.
    ids.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return ids;
}

// These codes are part of the payload, so whatever reads "cType" depends on their exact spelling.
// An empty result makes the payload builders return none.
std::optional<std::string> KindText(uint32_t type) {
  switch (type) {
    case 1: return "PR";
    case 2: return "DS";
    case 3: return "GRP";
    case 5: return "CS";
    case 6: return "SYS";
    case 7: return "MC";
    case 8: return "MP";
    case 9: return "PH";
    default: return std::nullopt;  // 4 (chat room) and the rest: no payload
  }
}

std::mutex g_images_mu;
// Callers hold g_images_mu for as long as they use the returned reference. The map is allocated
// once and not destroyed, so code running during program exit can still reach it.
std::map<std::string, std::shared_ptr<TLWeakRef>>& Images() {
  static auto* images = new std::map<std::string, std::shared_ptr<TLWeakRef>>();
  return *images;
}

}  // namespace

// Holding the image weakly lets the map remember it without keeping its pixels in memory.
std::shared_ptr<TLWeakRef> TLWeakRef::refWithObject(const std::shared_ptr<plat::ui::Image>& object) {
  auto ref = std::make_shared<TLWeakRef>();
  ref->weakRef = object;
  return ref;
}

// ---- time texts ----

std::string TLKitUtility::ConvertMessageTime(int64_t seconds) {
  switch (DayOf(seconds)) {
    case Day::kToday: return FormatDate(static_cast<double>(seconds), "HH':'mm");
    case Day::kYesterday: return Localized("Yesterday");
    case Day::kOther: break;
  }
  return FormatDate(static_cast<double>(seconds), "yyyy-MM-dd");
}

// Unlike ConvertMessageTime, keeps the clock time for yesterday and for older days as well.
std::string TLKitUtility::ConvertChatMessageTime(int64_t seconds) {
  switch (DayOf(seconds)) {
    case Day::kToday: return FormatDate(static_cast<double>(seconds), "HH':'mm");
    case Day::kYesterday: return Localized("Yesterday") + " " + FormatDate(static_cast<double>(seconds), "HH:mm");
    case Day::kOther: break;
  }
  return FormatDate(static_cast<double>(seconds), "yyyy-MM-dd' 'HH':'mm");
}

// ---- digests ----

std::string TLKitUtility::formatMessage(const TLMessageContentPtr& c) {
  if (!c) return "";
  // A digest supplied by the content itself wins over the class checks, even if it is empty.
  if (auto digest = c->conversationDigest()) return *digest;
  const TLContentClass* cls = c->contentClass();
  // The class records are compared by address, and this match is what justifies the unchecked
  // casts in the branches below.
  if (cls == TLClassOf<TLTextMessage>()) return static_cast<const TLTextMessage&>(*c).content.value_or("");
  if (cls == TLClassOf<TLInformationNotificationMessage>())
    return static_cast<const TLInformationNotificationMessage&>(*c).message.value_or("");
  if (cls == TLClassOf<TLDiscussionNotificationMessage>())
    return __formatDiscussionNotificationMessageContent(std::static_pointer_cast<TLDiscussionNotificationMessage>(c))
        .value_or("");
  if (cls == TLClassOf<TLContactNotificationMessage>())
    return __formatContactNotificationMessageContent(std::static_pointer_cast<TLContactNotificationMessage>(c));
  return localizedDescription(c);
}

std::string TLKitUtility::localizedDescription(const TLMessageContentPtr& c) {
  // A class without an object name has no table key, so its description is empty.
  if (!c || !c->contentClass()->objectName) return "";
  return Localized(*c->contentClass()->objectName);
}

std::string TLKitUtility::__formatContactNotificationMessageContent(
    const std::shared_ptr<TLContactNotificationMessage>& c) {
  std::shared_ptr<TLUserInfo> user;
  // The cache is asked only when a source id is set. Without a usable name the text falls back to
  // the invitation that names nobody.
  if (c && c->sourceUserId) user = TLUserInfoCacheManager::sharedManager().getUserInfo(c->sourceUserId);
  if (user && HasText(user->storedName()))
    return tlkit::FillPlaceholders(Localized("FromFriendInvitation"), {*user->storedName()});
  return Localized("AddFriendInvitation");
}

TLText TLKitUtility::__formatDiscussionNotificationMessageContent(
    const std::shared_ptr<TLDiscussionNotificationMessage>& c) {
  if (!c) return std::nullopt;
  const TLText me = CurrentUserId();
  const std::string op = PersonText(c->operatorId.value_or(""), me);
  // Members invited or removed: the ids of the extension. Without any ids
  // the target is left out rather than shown as an empty name.
  auto withTarget = [&](const std::string& verb, const std::string& tail) {
    const std::vector<std::string> ids = SplitIds(c->extension);
    std::string target;
    if (ids.size() == 1) target = " " + PersonText(ids[0], me);
    if (ids.size() > 1) target = " " + std::to_string(ids.size()) + " " + Localized("MemberNumber");
    return op + " " + Localized(verb) + target + " " + Localized(tail);
  };
  switch (c->type) {
    case 1: return withTarget("Invite", "JoinDiscussion");
    case 2: return op + " " + Localized("QuitDiscussion");
    case 3: return op + " " + Localized("ModifyDiscussion") + " \"" + c->extension.value_or("") + "\"";
    case 4: return withTarget("By", "RemoveDiscussion");
    case 5:
      // Only the exact text "1" selects "Close"; an unset extension or another value gives "Open".
      return op + " " + Localized(c->extension.value_or("") == "1" ? "Close" : "Open") + " " +
             Localized("InviteStatus");
    default: return std::nullopt;
  }
}

// ---- payload ----

std::optional<nlohmann::json> TLKitUtility::getNotificationUserInfoDictionary(const std::shared_ptr<TLMessage>& m) {
  if (!m) return std::nullopt;
  return getNotificationUserInfoDictionary(m->conversationType, m->senderUserId, m->targetId, m->objectName,
                                           m->messageId);
}

std::optional<nlohmann::json> TLKitUtility::getNotificationUserInfoDictionary(uint32_t type, const TLText& from,
                                                                             const TLText& target,
                                                                             const TLText& objectName,
                                                                             int64_t messageId) {
  // Types without a code stop here, before a payload is built.
  auto kind = KindText(type);
  if (!kind) return std::nullopt;
  // An unset text is carried as an empty one.
  return nlohmann::json{{"tl",
                         {{"cType", *kind},
                          {"fId", from.value_or("")},
                          {"oName", objectName.value_or("")},
                          {"tId", target.value_or("")},
                          {"mId", std::to_string(messageId)}}}};
}

std::optional<nlohmann::json> TLKitUtility::getNotificationUserInfoDictionary(uint32_t type, const TLText& from,
                                                                             const TLText& target,
                                                                             const TLText& objectName) {
  // The id still appears in the payload, as the text "0".
  return getNotificationUserInfoDictionary(type, from, target, objectName, 0);
}

std::optional<nlohmann::json> TLKitUtility::getNotificationUserInfoDictionary(uint32_t type, const TLText& from,
                                                                             const TLText& target,
                                                                             const TLMessageContentPtr& content) {
  auto kind = KindText(type);
  if (!kind) return std::nullopt;
  // Missing content and a class without an object name both end up as an empty "oName".
  TLText name = content ? content->contentClass()->objectName : std::nullopt;
  return nlohmann::json{{"tl",
                         {{"cType", *kind},
                          {"fId", from.value_or("")},
                          {"oName", name.value_or("")},
                          {"tId", target.value_or("")}}}};
}

// ---- images ----

std::shared_ptr<plat::ui::Image> TLKitUtility::imageNamed(const std::string& name, const std::string& bundle) {
  const std::string key = bundle + name;
  // The lock stays held through the file read, so two threads asking for the same image cannot
  // both load it and end up with different objects.
  std::lock_guard<std::mutex> g(g_images_mu);
  auto& images = Images();
  if (auto it = images.find(key); it != images.end()) {
    // Locking the weak reference either gives the caller shared ownership or shows that the last
    // holder is gone. In that case the image is loaded again.
    if (auto held = it->second->weakRef.lock()) return held;
  }
  // Read from the file each time: the platform's named lookup would keep it.
  auto image = plat::ui::Image::WithContentsOfFile(plat::foundation::MainBundle::ResourcePath() + "/" + bundle + "/" +
                                                   name + ".png");
  // Replaces an expired entry under the same key. A null image is stored as well, but its
  // reference never locks, so the next call tries the file again.
  images[key] = TLWeakRef::refWithObject(image);
  return image;
}

std::shared_ptr<plat::ui::Image> TLKitUtility::createImageWithColor(const plat::ui::Color& color) {
  plat::ui::ScopedImageContext context({1, 1}, false, 1);
  // Without a drawing context there is nothing to fill, so callers must be ready for null.
  if (!context.ok()) return nullptr;
  context.context()->SetFillColor(color);
  context.context()->FillRect({0, 0, 1, 1});
  return context.image();
}
