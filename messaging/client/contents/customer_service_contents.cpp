/*
 * Writes the customer-service requests as JSON and reads the service's answers into plain fields.
 * The requests build their object by hand, and the visitor description encodes itself for the
 * handshake. The answers are parsed directly, and one that does not parse leaves its content
 * unchanged. The session id is called cid in the code but mostly "sid" in the JSON, so the two
 * names must be kept apart when a field is added.
 */
#include "messaging/client/contents/customer_service_contents.h"

#include "messaging/client/model/coding.h"
#include "messaging/client/model/json_text.h"

namespace {

using nlohmann::json;

int32_t Int32(const json& object, const char* key) { return static_cast<int32_t>(tldirect::Integer(object, key)); }

}  // namespace

// Sorts the flat fields into three nested objects. With only a name set, "userInfo" holds that
// name while "contactInfo" and "requestInfo" are sent as empty objects.
std::string TLCustomerServiceInfo::encode() const {
  json user = json::object();
  tlcoding::PutText(user, "userId", userId);
  tlcoding::PutText(user, "nickName", nickName);
  tlcoding::PutText(user, "loginName", loginName);
  tlcoding::PutText(user, "name", name);
  tlcoding::PutText(user, "grade", grade);
  tlcoding::PutText(user, "gender", gender);
  tlcoding::PutText(user, "birthday", birthday);
  tlcoding::PutText(user, "age", age);
  tlcoding::PutText(user, "profession", profession);
  tlcoding::PutText(user, "portraitUrl", portraitUrl);
  tlcoding::PutText(user, "province", province);
  tlcoding::PutText(user, "city", city);
  tlcoding::PutText(user, "memo", memo);
  json contact = json::object();
  tlcoding::PutText(contact, "mobileNo", mobileNo);
  tlcoding::PutText(contact, "email", email);
  tlcoding::PutText(contact, "address", address);
  tlcoding::PutText(contact, "QQ", QQ);
  tlcoding::PutText(contact, "weibo", weibo);
  tlcoding::PutText(contact, "weixin", weixin);
  json request = json::object();
  tlcoding::PutText(request, "page", page);
  tlcoding::PutText(request, "referrer", referrer);
  tlcoding::PutText(request, "enterUrl", enterUrl);
  tlcoding::PutText(request, "skillId", skillId);
  // A list that is set but empty is still sent, as an empty array; only an unset one is left out.
  if (listUrl) request["listUrl"] = *listUrl;
  tlcoding::PutText(request, "define", define);
  json o = json::object();
  if (!user.empty()) o["userInfo"] = std::move(user);
  o["contactInfo"] = std::move(contact);
  o["requestInfo"] = std::move(request);
  return tljson::Dump(o);
}

std::optional<std::string> TLCSHandShakeMessage::encode() const {
  // Without a description there is nothing to send, and the caller gets none instead of an empty
  // object.
  if (!info) return std::nullopt;
  return info->encode();
}

// Shared by the change-mode and suspend requests, which add only their type name; a key added here
// goes out with both.
std::optional<std::string> TLCSSessionRequest::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "uid", uid);
  tlcoding::PutText(o, "sid", cid);
  tlcoding::PutText(o, "pid", pid);
  return Dump(o);
}

std::optional<std::string> TLCSEvaluateMessage::encode() const {
  json o = json::object();
  tlcoding::PutText(o, "uid", uid);
  tlcoding::PutText(o, "sid", cid);
  tlcoding::PutText(o, "pid", pid);
  o["source"] = source;
  // Always present, as an empty text when nothing was suggested.
  o["suggest"] = suggest.value_or("");
  // Sent as the number 1 or 0, not as a JSON boolean.
  o["isresolve"] = isRobotResolved ? 1 : 0;
  // The service reads the kind as a text.
  o["type"] = std::to_string(type);
  return Dump(o);
}

void TLCSHandShakeResponseMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  code = Int32(*o, "status");
  msg = tldirect::Text(*o, "msg");
  // With status 0 only code and msg are filled; the ids, names and flags keep their defaults, even
  // if "data" is there.
  if (code == 0) return;
  auto d = o->find("data");
  // A non-zero status can thus come without ids: code is set, but cid, uid and pid are still none.
  if (d == o->end() || !d->is_object()) return;
  const json& data = *d;
  cid = tldirect::Text(data, "sid");
  uid = tldirect::Text(data, "uid");
  pid = tldirect::Text(data, "pid");
  companyName = tldirect::Text(data, "companyName");
  isBlack = tldirect::Truth(data, "isblack");
  type = Int32(data, "serviceType");
  robotName = tldirect::Text(data, "robotName");
  robotLogo = tldirect::Text(data, "robotIcon");
  robotHelloWord = tldirect::Text(data, "robotWelcome");
  requiredChangMode = tldirect::Truth(data, "notAutoCha");
  robotSessionNoEva = tldirect::Truth(data, "robotSessionNoEva");
  humanSessionNoEva = tldirect::Truth(data, "humanSessionNoEva");
  auto list = data.find("evaluateList");
  if (list != data.end() && list->is_array()) {
    for (const auto& e : *list) {
      // An entry that is not an object is skipped, and the others keep their order.
      if (!e.is_object()) continue;
      humanEvaluationItems.push_back({tldirect::Text(e, "description"), Int32(e, "value")});
    }
  }
}

void TLCSChangeModeResponseMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  // A true "code" means the answer's own status counts, or 0 when "data" is missing or no object.
  // Otherwise result is 2 and errMsg holds the reason: a false code with the msg "busy" gives 2
  // and "busy".
  if (tldirect::Truth(*o, "code")) {
    auto d = o->find("data");
    result = d != o->end() && d->is_object() ? Int32(*d, "status") : 0;
  } else {
    result = 2;
    errMsg = tldirect::Text(*o, "msg");
  }
}

void TLCSUpdateMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  // The session the new status belongs to, sent as "sid".
  cid = tldirect::Text(*o, "sid");
  serviceStatus = Int32(*o, "serviceStatus");
}

void TLCSTerminateMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  code = Int32(*o, "code");
  msg = tldirect::Text(*o, "msg");
  cid = tldirect::Text(*o, "cid");
  // The end may name its session by either key; "cid" wins, and "sid" is read only when that gave
  // none.
  if (!cid) cid = tldirect::Text(*o, "sid");
}

void TLCSPullEvaluateMessage::decodeWithData(const TLBytes& bytes) {
  auto o = tldirect::Parse(bytes);
  if (!o) return;
  // The id to evaluate arrives as "msgId".
  evaluateId = tldirect::Text(*o, "msgId");
}
