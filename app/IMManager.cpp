/*
 * Links the script to the chat kit in both directions. Script calls enter through the table from
 * methods() and end in the messaging client or kit, with results returned through callbacks.
 * Conversations are turned into plain JSON in one place, which serves both getChatList and the
 * "RefreshList" event. connect must have succeeded before openIM does anything, because it sets
 * is_init and registers this module with the kit. openIM stores the two users first and then opens
 * the screen, and the kit's later questions about users are answered from that stored map.
 */
#include "app/IMManager.h"

#include <utility>

#include "app/AppDelegate.h"
#include "app/ChatViewController.h"
#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/im/im_client.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/application.h"
#include "platform/ui/color.h"
#include "platform/ui/controller.h"
#include "platform/ui/window.h"

namespace hejudao {

using nlohmann::json;
using plat::script::ArgKind;
using plat::script::Args;

namespace {

// The target id under which system messages are read, marked as read and cleared.
constexpr char kSystemTarget[] = "system";

// A text value, else "" (absent or of another kind).
std::string TextOf(const json& dict, const char* key) {
  // On a value that is not an object, such as null or an array, find() returns end(), so this
  // gives "" instead of throwing.
  auto it = dict.find(key);
  return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The extra of the first listed class the content is.
template <class... T>
TLText ExtraOfClasses(const TLMessageContent& c) {
  // The fold over || stops at the first class that matches, even if its extra is empty, because
  // the comma expression yields true after the assignment.
  TLText out;
  (void)((dynamic_cast<const T*>(&c) ? (out = dynamic_cast<const T&>(c).extra, true) : false) || ...);
  return out;
}

// Only private and group conversations have their own word. Discussions and both kinds of public
// service are reported as "system" too.
std::string TypeName(uint32_t type) {
  if (type == TLConversationTypePrivate) return "private";
  if (type == TLConversationTypeGroup) return "group";
  return "system";
}

// Arguments follow the error-first convention: [null, result] on success, [message, value] on
// failure. A null callback is skipped.
void Answer(const plat::script::CallbackPtr& callback, json args) {
  if (callback) callback->Invoke(args);
}

}  // namespace

std::vector<plat::script::Method> IMManager::methods() {
  std::weak_ptr<IMManager> weak = weak_from_this();
  // Wraps a handler so that the table holds the module only weakly. A call that arrives after the
  // module is gone is dropped, and one in progress keeps it alive until it returns.
  auto with = [weak](std::function<void(IMManager&, const Args&)> f) {
    return [weak, f](const Args& a) {
      if (auto self = weak.lock()) f(*self, a);
    };
  };
  // The positions read in each handler must match the kinds listed beside it, callbacks included:
  // getSystemMessages has its number at 0 and its callback at 1. A mismatch would surface as an
  // exception from get<>().
  return {
      {"connect", {ArgKind::kText}, with([](IMManager& m, const Args& a) { m.connect(a[0].get<std::string>()); })},
      {"disconnectIM", {}, with([](IMManager& m, const Args&) { m.disconnectIM(); })},
      {"openIM", {ArgKind::kObject, ArgKind::kObject, ArgKind::kText},
       with([](IMManager& m, const Args& a) { m.openIM(a[0], a[1], a[2].get<std::string>()); })},
      {"getChatList", {ArgKind::kCallback}, with([](IMManager& m, const Args& a) { m.getChatList(a.callback(0)); })},
      {"getSystemMessages", {ArgKind::kInt32, ArgKind::kCallback},
       with([](IMManager& m, const Args& a) { m.getSystemMessages(a[0].get<int32_t>(), a.callback(1)); })},
      {"clearUnreadSystemMessage", {}, with([](IMManager& m, const Args&) { m.clearUnreadSystemMessage(); })},
      {"clearSystemMessage", {ArgKind::kCallback},
       with([](IMManager& m, const Args& a) { m.clearSystemMessage(a.callback(0)); })},
      {"setMessageRead", {ArgKind::kInt32, ArgKind::kCallback},
       with([](IMManager& m, const Args& a) { m.setMessageRead(a[0].get<int32_t>(), a.callback(1)); })},
      {"deleteMessages", {ArgKind::kArray, ArgKind::kCallback},
       with([](IMManager& m, const Args& a) { m.deleteMessages(a[0], a.callback(1)); })},
  };
}

// With status 0 the token is not used: the module is marked ready and registered at once.
// Otherwise both happen in the first callback of connectWithToken.
void IMManager::connect(const std::string& token) {
  TLIM& kit = TLIM::sharedTLIM();
  if (kit.getConnectionStatus() == 0) {
    is_init = true;
    initChat();
    return;
  }
  std::weak_ptr<IMManager> weak = weak_from_this();
  // The weak capture keeps a pending connection from holding the module alive. The other two
  // callbacks are empty, so the script hears nothing from them and is_init stays as it was.
  kit.connectWithToken(
      token,
      [weak](const std::string&) {
        if (auto self = weak.lock()) {
          self->is_init = true;
          self->initChat();
        }
      },
      [](int32_t) {}, [] {});
}

void IMManager::disconnectIM() {
  // Runs before the disconnect and covers private and system conversations only; groups,
  // discussions and public services are not in the array.
  TLIMClient::sharedTLIMClient().clearConversations(json::array({TLConversationTypePrivate, TLConversationTypeSystem}));
  TLIM::sharedTLIM().disconnect();
}

// Hands the kit weak pointers, so registration does not extend the module's life. It runs on each
// successful connect, and registering the same object again is expected.
void IMManager::initChat() {
  TLIM& kit = TLIM::sharedTLIM();
  auto self = shared_from_this();
  kit.setReceiveMessageDelegate(std::weak_ptr<TLIMReceiveMessageDelegate>(self));
  kit.setUserInfoDataSource(std::weak_ptr<TLIMUserInfoDataSource>(self));
}

// Copies the pointer under the lock, and the caller then reads the map without it. A later openIM
// swaps in another map, so a snapshot already taken stays valid and unchanged.
std::shared_ptr<const IMManager::UserMap> IMManager::users() const {
  std::lock_guard<std::mutex> lock(users_mu_);
  return users_;
}

void IMManager::openIM(const json& target, const json& current, const std::string& type) {
  if (!is_init) return;
  // A user under no id would be stored and a screen opened without a target.
  for (const json* user : {&target, &current}) {
    // TextOf gives "" for a missing uid and for one that is not text, so a numeric uid is refused
    // as well. The address comparison below tells which of the two users failed.
    if (TextOf(*user, "uid").empty()) {
      plat::foundation::Log(std::string("IMManager openIM: the ") + (user == &target ? "target" : "current") +
                            " user has no \"uid\" text; no chat opened");
      return;
    }
  }
  // Built aside and swapped in whole, so a reader sees either the old pair or the new one, never a
  // mix. If both users have the same uid, the current user's entry replaces the target's and the
  // map holds one.
  auto next = std::make_shared<UserMap>();
  (*next)[TextOf(target, "uid")] = target;
  (*next)[TextOf(current, "uid")] = current;
  {
    std::lock_guard<std::mutex> lock(users_mu_);
    users_ = std::move(next);
  }
  // Comes after the swap, so the kit can already find both users when the new screen asks for
  // them.
  openChat(target, type);
}

// Any type text other than "private" opens a system conversation.
void IMManager::openChat(const json& target, const std::string& chatType) {
  const uint64_t type = chatType == "private" ? TLConversationTypePrivate : TLConversationTypeSystem;
  const std::string uid = TextOf(target, "uid");
  const std::string name = TextOf(target, "name");
  auto self = shared_from_this();
  // The block runs later, when the caller's JSON may be gone, so it captures copies of the strings
  // and a strong reference to the module.
  plat::dispatch::Main()->Async([self, type, uid, name] {
    auto nav = MakeChatNavigation(type, uid, name, self);
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(plat::ui::Application::Shared().delegate());
    // A different delegate class, a missing window or a missing root controller each end as null
    // here. The failure is then only logged, and the screen just built is released.
    auto root = delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
    if (!root || !root->PresentViewController(nav, true)) {
      plat::foundation::Log("IMManager openIM: the chat screen could not be presented");
    }
  });
}

std::shared_ptr<plat::ui::NavigationController> IMManager::MakeChatNavigation(uint64_t type, const std::string& uid,
                                                                          const std::string& name,
                                                                          std::shared_ptr<IMManager> manage) {
  auto chat = ChatViewController::initWithConversationType(type, uid);
  // The screen owns the module, while the module keeps no pointer to the screen, so there is no
  // ownership cycle.
  chat->manage = std::move(manage);
  // Set before the controller is wrapped and presented, because ViewDidLoad copies the title into
  // the navigation item.
  chat->SetTitle(name);
  auto nav = plat::ui::NavigationController::Create(chat);
  nav->navigationBar().SetTintColor(plat::ui::Color::RGB255(249, 85, 58, 1));
  nav->navigationBar().SetTitleColor(plat::ui::Color::WhiteColor());
  return nav;
}

// Gives an empty array, not null, when the client returns no list, so the script can iterate over
// it in either case.
json IMManager::convertChatListData() {
  json list = json::array();
  auto conversations = TLIMClient::sharedTLIMClient().getConversationList(json::array(
      {TLConversationTypePrivate, TLConversationTypeDiscussion, TLConversationTypeGroup, TLConversationTypeSystem,
       TLConversationTypeAppPublicService, TLConversationTypePublicService}));
  if (!conversations) return list;
  for (const auto& c : *conversations) {
    // The sender, content and extra below all come from the last message, so a conversation
    // without one is left out.
    if (!c || !c->lastestMessage) continue;
    // The time is divided by 1000 and the remainder dropped: 1450000000999 becomes 1450000000.
    list.push_back({{"userId", c->targetId.value_or("")},
                    {"userInfo", UserInfoOf(c->lastestMessage)},
                    {"type", TypeName(c->conversationType)},
                    {"content", ContentText(c->objectName, c->lastestMessage)},
                    {"extra", ContentExtra(c->lastestMessage)},
                    {"unreadCount", static_cast<int32_t>(c->unreadMessageCount)},
                    {"receivedTime", static_cast<int64_t>(c->receivedTime / 1000)}});
  }
  return list;
}

json IMManager::getSystemMessage(TLConversationType type, const std::string& targetId, int32_t count) {
  json items = json::array();
  // A zero or negative count is answered with an empty array without asking the client.
  if (count <= 0) return items;
  auto messages = TLIMClient::sharedTLIMClient().getLatestMessages(type, targetId, count);
  if (!messages) return items;
  for (const auto& m : *messages) {
    if (!m) continue;
    // The message id is what setMessageRead expects back. That method stores status 1, which a
    // later call reports here as isRead true, as it would any other status except 0.
    items.push_back({{"userId", m->targetId.value_or("")},
                     {"msgId", static_cast<int64_t>(m->messageId)},
                     {"isRead", m->receivedStatus != 0},
                     {"type", "system"},
                     {"content", ContentText(m->objectName, m->content)},
                     {"extra", ContentExtra(m->content)},
                     {"receivedTime", static_cast<int64_t>(m->receivedTime / 1000)}});
  }
  return items;
}

void IMManager::getChatList(const plat::script::CallbackPtr& callback) {
  Answer(callback, json::array({nullptr, convertChatListData()}));
}

// The order matters. The items are built before the unread state is cleared, so the answer
// reflects the state before this call; the list is pushed after the clearing, so its unread counts
// are read afterwards. The callback comes last.
void IMManager::getSystemMessages(int32_t count, const plat::script::CallbackPtr& callback) {
  json items = getSystemMessage(TLConversationTypeSystem, kSystemTarget, count);
  TLIMClient::sharedTLIMClient().clearMessagesUnreadStatus(TLConversationTypeSystem, std::string(kSystemTarget));
  syncChatList();
  Answer(callback, json::array({nullptr, std::move(items)}));
}

// Unlike getSystemMessages, this pushes no refreshed list; the script has to ask for one.
void IMManager::clearUnreadSystemMessage() {
  TLIMClient::sharedTLIMClient().clearMessagesUnreadStatus(TLConversationTypeSystem, std::string(kSystemTarget));
}

void IMManager::clearSystemMessage(const plat::script::CallbackPtr& callback) {
  const bool ok = TLIMClient::sharedTLIMClient().clearMessages(TLConversationTypeSystem, std::string(kSystemTarget));
  // The outcome is in the second position. The first stays null even when the client reports
  // false, so the script must check the boolean.
  Answer(callback, json::array({nullptr, ok}));
}

void IMManager::setMessageRead(int32_t messageId, const plat::script::CallbackPtr& callback) {
  auto& client = TLIMClient::sharedTLIMClient();
  // An id the client cannot find is answered with the failure text and 0, and no status is
  // written.
  if (!client.getMessage(messageId)) {
    Answer(callback, json::array({kSetStatusFailed, 0}));
    return;
  }
  client.setMessageReceivedStatus(messageId, 1);
  Answer(callback, json::array({nullptr, 1}));
}

void IMManager::deleteMessages(const json& messageIds, const plat::script::CallbackPtr& callback) {
  const bool ok = TLIMClient::sharedTLIMClient().deleteMessages(messageIds);
  // As in clearSystemMessage, a failure shows only as false in the second position.
  Answer(callback, json::array({nullptr, ok}));
}

void IMManager::syncChatList() {
  // The this-> is needed: the new variable hides the method's name, so a plain bridge() would
  // refer to the variable itself. Testing it first also avoids building the list when nobody can
  // receive it.
  auto bridge = this->bridge();
  if (!bridge) return;
  bridge->SendAppEvent(kRefreshListEvent, convertChatListData());
}

void IMManager::onTLIMReceiveMessage(const std::shared_ptr<TLMessage>& /*message*/, int32_t left) {
  // left counts the messages still to come. A burst arriving with 2, 1 and 0 rebuilds and sends
  // the list once, at 0.
  if (left == 0) syncChatList();
}

// For an unknown id the completion is not called at all. For a known one it runs on a snapshot
// without the lock held, so it may safely lead back into openIM.
void IMManager::getUserInfoWithUserId(const std::string& userId, TLUserInfoCompletion completion) {
  auto map = users();
  auto it = map->find(userId);
  if (it == map->end() || !completion) return;
  completion(std::make_shared<TLUserInfo>(TextOf(it->second, "uid"), TextOf(it->second, "name"),
                                          TextOf(it->second, "head_img")));
}

// The object name decides the branch, not the class. Content named as text but of another class
// gives "" and does not fall through to the kit's digest.
std::string IMManager::ContentText(const TLText& objectName, const TLMessageContentPtr& content) {
  const std::string name = objectName.value_or("");
  if (name == TLTextMessage::getObjectName()) {
    auto text = std::dynamic_pointer_cast<TLTextMessage>(content);
    return text ? text->content.value_or("") : std::string();
  }
  if (name == TLVoiceMessage::getObjectName()) return "语音消息";
  if (name == TLImageMessage::getObjectName()) return "图片消息";
  return TLKitUtility::formatMessage(content);
}

std::string IMManager::ContentExtra(const TLMessageContentPtr& content) {
  // Needed because the content is dereferenced below. A class absent from the list gives "" even
  // if it carries an extra, so a new content class must be added there.
  if (!content) return "";
  return ExtraOfClasses<TLTextMessage, TLImageMessage, TLVoiceMessage, TLLocationMessage, TLRichContentMessage,
                        TLGroupNotificationMessage, TLContactNotificationMessage,
                        TLProfileNotificationMessage, TLInformationNotificationMessage,
                        TLPublicServiceRichContentMessage, TLPublicServiceMultiRichContentMessage,
                        TLPublicServiceCommandMessage, TLRealTimeLocationStartMessage, TLRealTimeLocationJoinMessage,
                        TLRealTimeLocationQuitMessage, TLRealTimeLocationEndMessage, TLRealTimeLocationStatusMessage>(*content)
      .value_or("");
}

// The result has two shapes: an object when the sender is known, an empty string otherwise. The
// script must check which it received.
json IMManager::UserInfoOf(const TLMessageContentPtr& content) {
  if (!content || !content->senderUserInfo) return "";
  const auto& u = *content->senderUserInfo;
  return {{"uid", u.userId.value_or("")}, {"name", u.storedName().value_or("")},
          {"head_img", u.portraitUri.value_or("")}};
}

}  // namespace hejudao
