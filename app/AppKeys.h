// The application's keys and identifiers. Each is a setting whose default is
// the build's own value; none is ever logged or traced.
#pragma once

#include <string>

namespace hejudao {

// The script module name, a constant of the build.
inline constexpr char kScriptModuleName[] = "HeJuDao";

std::string MapApiKey();        // app.map_api_key: 24 ASCII letters and digits
std::string MessagingAppKey();  // app.messaging_app_key: 13 lower-case letters and digits
std::string WeChatAppId();      // app.wechat_app_id: "wx" and 16 hexadecimal digits
std::string QQAppId();          // app.qq_app_id: 10 decimal digits

}  // namespace hejudao
