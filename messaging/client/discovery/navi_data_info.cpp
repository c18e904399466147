/*
 * Fills a TLNaviDataInfo from an XML answer, by one of two routes. If the XML reader yields a
 * dictionary, the fields come from its navi or error element; otherwise a fallback strips
 * whitespace and scans the raw text for the tags it needs. Both routes pass the JSON embedded in
 * the location and voipCallInfo elements to the same two parsers, which write into the info they
 * are given. The caller gets an object in every case and has to look at isSuccess.
 */
#include "messaging/client/discovery/navi_data_info.h"

#include "messaging/client/discovery/xml_reader.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/model/message_content.h"

namespace {

// The single child dictionary of an element; a repeated name (an array) or
// another value counts as absent.
const nlohmann::json* Child(const nlohmann::json& parent, const char* name) {
  // The returned pointer refers into the parent, so it is valid only while the parent lives
  // unchanged.
  auto it = parent.find(name);
  if (it == parent.end() || !it->is_object()) return nullptr;
  return &*it;
}

// A missing or non-string text gives an empty string, so callers can't tell an empty element from
// one without text.
std::string TextOf(const nlohmann::json& element) {
  auto it = element.find("text");
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only numbers are taken; booleans, texts and the rest are ignored.
std::optional<int64_t> NumberField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return tldirect::NumberToInteger(*it);
}

// Needed by the fallback only, since it reads raw text whose entities are still escaped. Other
// entities are left as they are.
std::string ReplaceQuot(std::string s) {
  static const std::string quot = "&quot;";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, quot.size(), quot) == 0) {
      out += '"';
      i += quot.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An octet of the address: one to three digits worth at most 255.
bool Octet(const std::string& s, size_t& i) {
  size_t b = i;
  while (i < s.size() && i - b < 3 && IsDigit(s[i])) ++i;
  if (i == b) return false;
  if (i < s.size() && IsDigit(s[i])) return false;  // a fourth digit
  // At most three digits reach this point, so v can't exceed 999. Leading zeros are accepted:
  // "001" is 1, while "256" is refused.
  int v = 0;
  for (size_t k = b; k < i; ++k) v = v * 10 + (s[k] - '0');
  return v <= 255;
}

}  // namespace

namespace tlnavi {

std::optional<std::string> ScanIPv4Server(const std::string& text) {
  static const std::string open = "<server>", close = "</server>";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t i = at + open.size();
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) {
      ok = Octet(text, i);
      // The dot is consumed after the first three octets only; the fourth must be followed by the
      // colon checked below.
      if (ok && k < 3) ok = i < text.size() && text[i++] == '.';
    }
    if (!ok || i >= text.size() || text[i] != ':') continue;
    size_t port = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == port || text.compare(i, close.size(), close) != 0) continue;
    return text.substr(at + open.size(), i - at - open.size());
  }
  return std::nullopt;
}

// Takes the shortest stretch after the first opening. An empty stretch comes back as an empty
// string, distinct from nullopt for no match.
std::optional<std::string> ScanLazy(const std::string& text, const std::string& open, const std::string& close) {
  // When the first opening has no closing after it, no later one has.
  size_t at = text.find(open);
  if (at == std::string::npos) return std::nullopt;
  size_t end = text.find(close, at + open.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at + open.size(), end - at - open.size());
}

}  // namespace tlnavi

void TLNaviDataInfo::parserLocation(const std::string& json, TLNaviDataInfo& info) {
  auto parsed = tljson::ParseObject(json);
  if (!parsed) return;
  auto configure = NumberField(*parsed, "configure");
  if (!configure) return;
  // Zero or a negative value switches location off and leaves the other location settings
  // untouched. Without a numeric configure, even this flag keeps its previous value.
  info.isOpenLocation = *configure > 0;
  if (!info.isOpenLocation) return;
  if (auto it = parsed->find("conversationTypes"); it != parsed->end())
    info.locationSupportConversationTypes = *it;
  if (auto v = NumberField(*parsed, "distanceFilter")) info.locationDistanceFilter = *v;
  if (auto v = NumberField(*parsed, "maxParticipant")) info.locationMaxParticipant = *v;
  if (auto v = NumberField(*parsed, "refreshInterval")) info.locationRefreshInterval = *v;
}

void TLNaviDataInfo::parserVoIPConfig(const std::string& json, TLNaviDataInfo& info) {
  // Cleared first, so every early exit and any strategy other than 1 leaves no list behind.
  info.voipCallInfoList.reset();
  auto parsed = tljson::ParseObject(json);
  if (!parsed) return;
  auto strategy = NumberField(*parsed, "strategy");
  auto engines = parsed->find("callEngine");
  if (strategy && *strategy == 1 && engines != parsed->end() && engines->is_array())
    info.voipCallInfoList = *engines;
}

std::shared_ptr<TLNaviDataInfo> TLNaviDataInfo::decodeWithXmlString(const std::string& xml) {
  auto info = std::make_shared<TLNaviDataInfo>();
  auto root = TLXMLReader::dictionaryForXMLString(xml, TLXMLReader::kProcessNamespaces);
  if (root) {
    if (const nlohmann::json* navi = Child(*root, "navi")) {
      // Success is assumed, then withdrawn if uploadServer or server is missing. Reading continues
      // regardless, so a failed answer can still carry its code and the other fields.
      info->isSuccess = true;
      if (const auto* e = Child(*navi, "uploadServer")) {
        info->uploadServer = TextOf(*e);
      } else {
        info->isSuccess = false;
      }
      if (const auto* e = Child(*navi, "voipCallInfo")) parserVoIPConfig(TextOf(*e), *info);
      if (const auto* e = Child(*navi, "server")) {
        info->server = TextOf(*e);
      } else {
        info->isSuccess = false;
      }
      if (const auto* e = Child(*navi, "code")) info->responseCode = tldirect::LeadingInteger(TextOf(*e));
      if (const auto* e = Child(*navi, "location")) parserLocation(TextOf(*e), *info);
    } else if (const nlohmann::json* error = Child(*root, "error")) {
      if (const auto* e = Child(*error, "code")) info->responseCode = tldirect::LeadingInteger(TextOf(*e));
    }
    // Once the XML is readable the fallback is never tried, even when neither navi nor error was
    // found.
    return info;
  }

  // Removing whitespace everywhere lets the fixed tag strings match indented text: "<code> 200
  // </code>" becomes "<code>200</code>".
  std::string text;
  text.reserve(xml.size());
  for (char c : xml)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  if (text.find("<code>200</code>") == std::string::npos) return info;
  auto server = tlnavi::ScanIPv4Server(text);
  if (!server) return info;
  // Stored before the upload server is checked, so a return just below leaves server filled while
  // responseCode and isSuccess keep their initial values.
  info->server = *server;
  auto upload = tlnavi::ScanLazy(text, "<uploadServer>", "</uploadServer>");
  if (!upload || upload->empty()) return info;
  info->uploadServer = *upload;
  info->responseCode = 200;
  info->isSuccess = true;
  // The braces are part of the search strings, so only an object matches; they are cut off with
  // the tags and must be put back before parsing.
  if (auto loc = tlnavi::ScanLazy(text, "<location>{", "}</location>"))
    parserLocation(ReplaceQuot("{" + *loc + "}"), *info);
  if (auto voip = tlnavi::ScanLazy(text, "<voipCallInfo>{", "}</voipCallInfo>"))
    parserVoIPConfig(ReplaceQuot("{" + *voip + "}"), *info);
  return info;
}
