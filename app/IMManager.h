// The script's messaging module: connecting, the conversation list and the
// system messages as plain arrays, clearing and deleting, and the chat
// screen. As the chat kit's receive delegate it pushes the conversation
// list to the script as "RefreshList" after each burst; as its user
// information source it answers for the two users of the last chat opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/model/message.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/script/script.h"
#include "platform/ui/controller.h"

namespace hejudao {

inline constexpr char kRefreshListEvent[] = "RefreshList";
inline constexpr char kSetStatusFailed[] = "设置状态失败";

class IMManager : public plat::script::NativeModule,
                  public TLIMReceiveMessageDelegate,
                  public TLIMUserInfoDataSource,
                  public std::enable_shared_from_this<IMManager> {
 public:
  using UserMap = std::map<std::string, nlohmann::json>;

  std::vector<plat::script::Method> methods() override;

  // --- script methods ---
  void connect(const std::string& token);
  void disconnectIM();
  void openIM(const nlohmann::json& target, const nlohmann::json& current, const std::string& type);
  void getChatList(const plat::script::CallbackPtr& callback);
  void getSystemMessages(int32_t count, const plat::script::CallbackPtr& callback);
  void clearUnreadSystemMessage();
  void clearSystemMessage(const plat::script::CallbackPtr& callback);
  void setMessageRead(int32_t messageId, const plat::script::CallbackPtr& callback);
  void deleteMessages(const nlohmann::json& messageIds, const plat::script::CallbackPtr& callback);

  // --- native side ---
  // The chat list as the body of "RefreshList"; nothing once the bridge is gone.
  void syncChatList();
  void onTLIMReceiveMessage(const std::shared_ptr<TLMessage>& message, int32_t left) override;
  void getUserInfoWithUserId(const std::string& userId, TLUserInfoCompletion completion) override;
  void initChat();

  nlohmann::json convertChatListData();
  nlohmann::json getSystemMessage(TLConversationType type, const std::string& targetId, int32_t count);
  // The screen is built and presented on the main queue.
  void openChat(const nlohmann::json& target, const std::string& chatType);
  // The chat screen in its navigation controller, as openChat presents it
  // (main thread).
  static std::shared_ptr<plat::ui::NavigationController> MakeChatNavigation(uint64_t type, const std::string& uid,
                                                                            const std::string& name,
                                                                            std::shared_ptr<IMManager> manage);

  // Never set back to false.
  std::atomic<bool> is_init{false};
  // The users of the last openIM: an immutable map replaced whole.
  std::shared_ptr<const UserMap> users() const;

  // The display text of a content by its object name: the Part's three
  // texts, else the kit's digest (empty when it gives none).
  static std::string ContentText(const TLText& objectName, const TLMessageContentPtr& content);
  // The content's extra text; empty when it has none.
  static std::string ContentExtra(const TLMessageContentPtr& content);
  // The sender information of a content as a user dictionary, or "".
  static nlohmann::json UserInfoOf(const TLMessageContentPtr& content);

 private:
  mutable std::mutex users_mu_;
  std::shared_ptr<const UserMap> users_ = std::make_shared<const UserMap>();
};

}  // namespace hejudao
