/*
 * Turns a place uid into a panorama id with one request to the map service, then opens the
 * companion application's street page with that id. openZenmoMapPanorama checks the option and
 * starts the request; the connection delegate gathers the bytes and passes them to handleAnswer,
 * which runs handleForwardError, then parseUidToPidResult, then the opening. Both checks report
 * the status themselves when they refuse, so handleAnswer just returns after them; a second report
 * there would break the rule of one status per lookup.
 */
#include "mapkit/app/map/utils/ZMKOpenPanorama.h"

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/utils/ZMKUtilsVersion.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "platform/device/device.h"
#include "platform/foundation/json.h"
#include "platform/settings/settings.h"
#include "platform/url/url.h"

namespace _zenmo_framework {

namespace {

// Gathers the answer's bytes and hands them over once, on the main queue.
class LookupDelegate : public plat::url::ConnectionDelegate {
 public:
  using Done = std::function<void(const std::optional<std::string>&)>;
  explicit LookupDelegate(Done done) : m_done(std::move(done)) {}
  void DidReceiveData(plat::url::Connection&, const std::string& data) override { m_data += data; }
  void DidFinishLoading(plat::url::Connection&) override { Finish(m_data); }
  void DidFail(plat::url::Connection&, const plat::url::Error&) override { Finish(std::nullopt); }

 private:
  // The callback is moved out before it runs, so a second finish finds m_done empty and reports
  // nothing. The launcher and option it captured are let go when done leaves scope.
  void Finish(const std::optional<std::string>& data) {
    if (!m_done) return;
    Done done = std::move(m_done);
    m_done = nullptr;
    done(data);
  }
  std::string m_data;
  Done m_done;
};

// A value that is no object and an absent member both give none, so callers need just one test.
std::optional<double> NumberMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  return plat::foundation::JsonNumberValue(*it);
}

std::string Ascii(const CVString& s) { return Utf8Of(s); }

}  // namespace

// The constructor is private, which rules out make_shared. The object has to be owned by a
// shared_ptr because openZenmoMapPanorama calls shared_from_this.
std::shared_ptr<ZMKOpenPanorama> ZMKOpenPanorama::create() {
  ZMKUtilsInitializeClass<ZMKOpenPanorama>();
  return std::shared_ptr<ZMKOpenPanorama>(new ZMKOpenPanorama());
}

void ZMKOpenPanorama::noticeOpenStatus(ZMKOpenStatus status) {
  // The local strong reference keeps the delegate alive through the callback, even if the callback
  // replaces it with setDelegate.
  auto d = m_delegate.lock();
  if (d && d->respondsToOnGetOpenPanoramaStatus()) d->onGetOpenPanoramaStatus(status);
}

std::string ZMKOpenPanorama::LookupUrl(const std::string& uid) {
  // The uid is encoded so that it stays one value of the query.
  std::string query = "qt=poi&action=0&uid=" + ZMKOpenInternal::UrlEncode(uid);
  CVString params;
  if (CAppMan::GetInstance()->GetUrlParams(params, true)) query += Ascii(params);
  CVString sign;
  // The signature covers the query as built so far, so the common parameters must be added before
  // it and nothing may be added after it. When GetSign fails, the URL goes out without a sign.
  if (_zenmo_vi::CVUrlUtility::GetSign(CVString(query.c_str()), sign, CVString(""))) query += "&sign=" + Ascii(sign);
  std::string root = plat::settings::GetString("mapkit.host.search_api", "http://api.map.zenmo.com");
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/" + "sdkproxy/lbs_iossdk/pano/v1/?" + query;
}

void ZMKOpenPanorama::openZenmoMapPanorama(const std::shared_ptr<ZMKOpenPanoramaOption>& option) {
  if (!option) {
    noticeOpenStatus(ZMK_OPEN_OPTION_NULL);
    return;
  }
  if (!option->poiUid() || option->poiUid()->empty()) {
    noticeOpenStatus(ZMK_OPEN_PANORAMA_UID_ERROR);
    return;
  }
  plat::url::Request request;
  request.url = LookupUrl(*option->poiUid());
  // The completion holds the launcher and the option until it has run.
  auto self = shared_from_this();
  auto delegate = std::make_shared<LookupDelegate>(
      [self, option](const std::optional<std::string>& data) { self->handleAnswer(data, option); });
  plat::url::Connection::Create(std::move(request), delegate, plat::dispatch::Main());
}

// A numeric "status" of whatever value ends the lookup, 0 included: 1 reports a network error,
// another number an absent panorama. The cast drops a fraction, so 1.5 counts as 1.
bool ZMKOpenPanorama::handleForwardError(const nlohmann::json& answer) {
  const auto status = NumberMember(answer, "status");
  if (!status) return true;
  noticeOpenStatus(static_cast<int>(*status) == 1 ? ZMK_OPEN_NETWOKR_ERROR : ZMK_OPEN_PANORAMA_ABSENT);
  return false;
}

std::optional<std::string> ZMKOpenPanorama::parseUidToPidResult(const nlohmann::json& answer) {
  const nlohmann::json* result = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("result");
    if (it != answer.end() && it->is_object()) result = &*it;
  }
  const auto error = result ? NumberMember(*result, "error") : std::nullopt;
  if (!error) {
    noticeOpenStatus(ZMK_OPEN_PANORAMA_ABSENT);
    return std::nullopt;
  }
  if (*error != 0) {
    const double e = *error;
    noticeOpenStatus(e == 404 ? ZMK_OPEN_PANORAMA_UID_ERROR : e == 500 ? ZMK_OPEN_NETWOKR_ERROR : ZMK_OPEN_PANORAMA_ABSENT);
    return std::nullopt;
  }
  std::optional<std::string> pid;
  // The answer is known to be an object here, since "result" was found in it above.
  auto content = answer.find("content");
  if (content != answer.end() && content->is_array()) {
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      auto info = item.find("poiinfo");
      if (info == item.end() || !info->is_object()) continue;
      const auto street = NumberMember(*info, "hasstreet");
      if (!street || *street != 1) continue;
      auto id = info->find("PID");
      // The last item with "hasstreet" 1 decides. With PIDs "A" then "B" the result is "B"; if a
      // third such item has no text PID, the result is cleared and the panorama is reported
      // absent.
      pid = (id != info->end() && id->is_string()) ? std::optional<std::string>(id->get<std::string>()) : std::nullopt;
    }
  }
  if (!pid || pid->empty()) {
    noticeOpenStatus(ZMK_OPEN_PANORAMA_ABSENT);
    return std::nullopt;
  }
  return pid;
}

void ZMKOpenPanorama::handleAnswer(const std::optional<std::string>& data,
                                   const std::shared_ptr<ZMKOpenPanoramaOption>& option) {
  if (!data || data->empty()) {
    noticeOpenStatus(ZMK_OPEN_NETWOKR_ERROR);
    return;
  }
  const auto answer = plat::foundation::JsonRead(*data);
  if (!answer) {
    noticeOpenStatus(ZMK_OPEN_NETWOKR_ERROR);
    return;
  }
  if (!handleForwardError(*answer)) return;
  const auto pid = parseUidToPidResult(*answer);
  if (!pid) return;
  nlohmann::json param = {{"panotype", "street"},
                          {"panoid", *pid},
                          {"pid", *pid},
                          {"from_source", "iosmapsdk." + plat::device::BundleId()}};
  std::string text;
  // dump throws when a string is not valid UTF-8. Catching it here still gives the delegate its
  // one status.
  try {
    text = param.dump(2);
  } catch (const nlohmann::json::exception&) {
    noticeOpenStatus(ZMK_OPEN_PANORAMA_ABSENT);
    return;
  }
  // The JSON is escaped once as a single value, so the URL must go to the opener for escaped text;
  // openZenmoMapWithSchemeURL would escape it a second time.
  const std::string url = "zenmomap://map/component?target=street_scape_page&comName=streetscape&param=" +
                          ZMKOpenInternal::EscapeValue(text) + ZMKOpenInternal::getCommonInfoURL(option.get());
  noticeOpenStatus(ZMKOpenInternal::openEscapedSchemeURL(url));
}

}  // namespace _zenmo_framework
