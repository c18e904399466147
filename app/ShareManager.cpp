/*
 * Hands a web page from the script to the WeChat or QQ kit and reports the outcome through one of
 * two callbacks. The script calls share, which reads the target with ReadShareType and refuses it
 * unless it lies between 0 and 4. WeChat targets are built and sent by shareWX before share
 * returns; QQ targets are queued to the main queue and answered from there. No state is kept
 * between calls.
 */
#include "app/ShareManager.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/dispatch/dispatch.h"
#include "platform/kits/kits.h"
#include "platform/url/url.h"

namespace hejudao {

namespace {

const char kShareError[] = "分享出错!";

// Empty for a missing key as well as for a value that is not a string, so a number given as a
// title is dropped, not converted.
std::string Text(const nlohmann::json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

const char* SuccessText(int type) {
  switch (type) {
    case 0: return "分享朋友圈成功!";
    case 1: return "分享微信好友成功!";
    case 2: return "分享QQ好友成功!";
    case 3: return "分享QQ空间成功!";
    default: return "分享新浪微博成功!";
  }
}

}  // namespace

nlohmann::json ShareManager::constantsToExport() {
  return {{"SHARE_WX_TIMELINE", SHARE_WX_TIMELINE},
          {"SHARE_WX_FRIEND", SHARE_WX_FRIEND},
          {"SHARE_QQ_FRIEND", SHARE_QQ_FRIEND},
          {"SHARE_QQ_TIMEZONE", SHARE_QQ_TIMEZONE},
          {"SHARE_SINA", SHARE_SINA}};
}

std::vector<plat::script::Method> ShareManager::methods() {
  using plat::script::ArgKind;
  // The script passes the error callback before the success callback; the indexes here must match
  // that order.
  return {{"share",
           {ArgKind::kObject, ArgKind::kCallback, ArgKind::kCallback},
           [this](const plat::script::Args& a) { share(a[0], a.callback(1), a.callback(2)); }}};
}

std::optional<int32_t> ShareManager::ReadShareType(const nlohmann::json& data) {
  auto it = data.find("share_type");
  // With no type given the share goes to type 0, the WeChat timeline.
  if (it == data.end() || it->is_null()) return 0;
  double value;
  // Unsigned is asked first because is_number_integer also holds for unsigned values, and reading
  // 18446744073709551615 as int64_t would turn it into -1.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  } else if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
  } else if (it->is_number_float()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const std::string text = it->get<std::string>();
    // strtod alone would also take leading blanks, hexadecimal, "inf" and "nan"; the character set
    // keeps them out.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Text left over, as in "1-2" or "3e", and a range error, as for "1e999", both refuse the
    // value.
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A fractional number reads as its integer part, as the platform's intValue does.
  if (!std::isfinite(value) || value <= static_cast<double>(INT32_MIN) - 1 || value >= static_cast<double>(INT32_MAX) + 1) {
    return std::nullopt;
  }
  // The cast drops the fraction, so "2.9" gives 2 and -0.5 gives 0. The check above admits
  // 2147483647.9, which still truncates to INT32_MAX; converting anything further out would be
  // undefined.
  return static_cast<int32_t>(value);
}

std::shared_ptr<plat::ui::Image> ShareManager::getNetImage(const std::string& url) {
  auto result = plat::url::FetchSync(url, 60);
  if (!result.ok || result.status != 200 || result.body.empty()) return nullptr;
  return plat::ui::Image::WithData(std::vector<uint8_t>(result.body.begin(), result.body.end()));
}

bool ShareManager::shareWX(const nlohmann::json& data, int scene) {
  auto message = plat::kits::WXMediaMessage::message();
  message->title = Text(data, "share_title");
  message->description = Text(data, "share_desc");
  auto img = data.find("share_img");
  // The logo stands in only when no image URL was given. A URL that fails to load sets a null
  // thumbnail instead.
  if (img != data.end() && img->is_string()) {
    message->setThumbImage(getNetImage(img->get<std::string>()));
  } else {
    message->setThumbImage(plat::ui::Image::Named("hjd_logo"));
  }
  auto page = plat::kits::WXWebpageObject::object();
  page->webpageUrl = Text(data, "share_url");
  message->mediaObject = page;
  plat::kits::SendMessageToWXReq req;
  req.bText = false;
  req.message = message;
  req.scene = scene;
  return plat::kits::WXApi::sendReq(req);
}

void ShareManager::share(const nlohmann::json& data, plat::script::CallbackPtr error, plat::script::CallbackPtr success) {
  const auto type = ReadShareType(data);
  // Built before the branches so that the queued QQ block can carry its own copy.
  const nlohmann::json failed = nlohmann::json::array({kShareError});
  if (!type || *type < SHARE_WX_TIMELINE || *type > SHARE_SINA) {
    error->Invoke(failed);
    return;
  }
  switch (*type) {
    case SHARE_WX_TIMELINE:
    case SHARE_WX_FRIEND: {
      const bool sent = shareWX(data, *type == SHARE_WX_TIMELINE ? plat::kits::WXSceneTimeline
                                                                  : plat::kits::WXSceneSession);
      if (sent) {
        success->Invoke(nlohmann::json::array({SuccessText(*type)}));
      } else {
        error->Invoke(failed);
      }
      return;
    }
    case SHARE_QQ_FRIEND:
    case SHARE_QQ_TIMEZONE:
      // The QQ kit is used on the main queue; its result is the answer.
      plat::dispatch::Main()->Async([data, type = *type, error, success, failed] {
        // Runs after share may have returned, which is why data and both callbacks are captured by
        // value.
        auto news = plat::kits::QQApiNewsObject::objectWithURL(Text(data, "share_url"), Text(data, "share_title"),
                                                              Text(data, "share_desc"), Text(data, "share_img"));
        auto req = plat::kits::SendMessageToQQReq::reqWithContent(news);
        const auto code = type == SHARE_QQ_TIMEZONE ? plat::kits::QQApiInterface::SendReqToQZone(req)
                                                    : plat::kits::QQApiInterface::sendReq(req);
        if (code == plat::kits::EQQAPISENDSUCESS) {
          success->Invoke(nlohmann::json::array({SuccessText(type)}));
        } else {
          error->Invoke(failed);
        }
      });
      return;
    default:
      // There is no Sina Weibo kit: nothing is shared.
      error->Invoke(failed);
      return;
  }
}

}  // namespace hejudao
