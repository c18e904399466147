// The script's share module: a web page to WeChat (timeline or chat) or QQ
// (friend or zone) through the messengers' kits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/script/script.h"
#include "platform/ui/image.h"

namespace hejudao {

class ShareManager : public plat::script::NativeModule {
 public:
  enum ShareType { SHARE_WX_TIMELINE = 0, SHARE_WX_FRIEND = 1, SHARE_QQ_FRIEND = 2, SHARE_QQ_TIMEZONE = 3, SHARE_SINA = 4 };

  nlohmann::json constantsToExport() override;
  std::vector<plat::script::Method> methods() override;

  // share(data, error callback, success callback): exactly one answer.
  void share(const nlohmann::json& data, plat::script::CallbackPtr error, plat::script::CallbackPtr success);

  // "share_type" as a 32-bit integer: missing is 0; a number or numeric
  // text; none for anything else or beyond 32 bits.
  static std::optional<int32_t> ReadShareType(const nlohmann::json& data);
  // The thumbnail at a URL, fetched while the caller waits (60 s without a
  // byte ends it); none when it cannot be loaded or decoded.
  static std::shared_ptr<plat::ui::Image> getNetImage(const std::string& url);

 private:
  bool shareWX(const nlohmann::json& data, int scene);
};

}  // namespace hejudao
