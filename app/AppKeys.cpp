/*
 * Looks up the setting again on each call and caches nothing here, so callers that need a stable
 * value must keep their own copy.
 */
#include "app/AppKeys.h"

#include "platform/settings/settings.h"

namespace hejudao {

std::string MapApiKey() { return plat::settings::GetString("app.map_api_key", "Hj7Qm2Xp9Lw4Rt6Yz8Kb3Nd5"); }
std::string MessagingAppKey() { return plat::settings::GetString("app.messaging_app_key", "k7m2p9x4q8w3z"); }
std::string WeChatAppId() { return plat::settings::GetString("app.wechat_app_id", "wx5e8f1a2b3c4d6e7f"); }
std::string QQAppId() { return plat::settings::GetString("app.qq_app_id", "1104857326"); }

}  // namespace hejudao
