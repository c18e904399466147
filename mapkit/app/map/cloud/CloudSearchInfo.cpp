#include "mapkit/app/map/cloud/CloudSearchInfo.h"

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

// Characters, not bytes: the limits count what the caller typed.
size_t Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The legacy escaping: the percent sign is escaped too.
std::string Esc(const std::string& s) { return plat::foundation::PercentEscape(s, "%"); }
// A value's own "&=#+?" would split it into parameters: escaped like blanks.
std::string EscValue(const std::string& s) { return plat::foundation::PercentEscape(s, "%&=#+?"); }

}  // namespace

std::string CloudApiRoot() {
  std::string host = plat::settings::GetString("mapkit.host.search_api", "http://api.map.zenmo.com");
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

std::optional<std::string> ZMKBaseCloudSearchInfo::Head(bool escapeValues) const {
  if (ak.empty() || Chars(ak) > 50) return std::nullopt;
  if (geoTableId == 0) return std::nullopt;
  auto v = [&](const std::string& s) { return escapeValues ? EscValue(s) : s; };
  std::string out = "?ak=" + v(ak) + "&geotable_id=" + std::to_string(geoTableId);
  if (!sn.empty() && Chars(sn) <= 50) out += "&sn=" + v(sn);
  return out;
}

std::optional<std::string> ZMKBaseCloudSearchInfo::getUrlString() const { return Head(false); }

// Escaping the whole text is escaping each piece, so the pieces are escaped
// one by one, each value with its own set.
std::optional<std::string> ZMKCloudSearchInfo::getUrlString() const {
  auto head = Head(true);
  if (!head) return std::nullopt;
  if (keyword.empty() || Chars(keyword) > 45) return std::nullopt;
  std::string out = Esc(*head);
  out += "&q=" + EscValue(keyword);
  if (!tags.empty()) {
    // Each blank is "%20" before the escape, so "%2520" after it.
    std::string escaped;
    for (char c : tags) escaped += c == ' ' ? std::string("%2520") : EscValue(std::string(1, c));
    out += "&tags=" + escaped;
  }
  if (!sortby.empty()) {
    out += "&sortby=" + Esc(sortby);
    if (!filter.empty()) out += "&filter=" + Esc(filter);
  }
  if (m_pageIndex >= 0) out += "&page_index=" + std::to_string(static_cast<int32_t>(m_pageIndex));
  if (static_cast<uint64_t>(m_pageSize) <= 50) out += "&page_size=" + std::to_string(static_cast<int32_t>(m_pageSize));
  return out;
}

std::optional<std::string> ZMKCloudLocalSearchInfo::getUrlString() const {
  auto q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string out = Esc(CloudApiRoot() + "/geosearch/v2/local" + *q);
  if (!region.empty() && Chars(region) <= 25) out += "&region=" + EscValue(region);
  return out;
}

std::optional<std::string> ZMKCloudNearbySearchInfo::getUrlString() const {
  auto q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string out = Esc(CloudApiRoot() + "/geosearch/v2/nearby" + *q);
  if (!location.empty()) out += "&location=" + EscValue(location);
  if (radius >= 0) out += "&radius=" + std::to_string(radius);
  return out;
}

std::optional<std::string> ZMKCloudBoundSearchInfo::getUrlString() const {
  auto q = ZMKCloudSearchInfo::getUrlString();
  if (!q) return std::nullopt;
  std::string out = Esc(CloudApiRoot() + "/geosearch/v2/bound" + *q);
  if (!bounds.empty()) out += "&bounds=" + EscValue(bounds);
  return out;
}

std::optional<std::string> ZMKCloudDetailSearchInfo::getUrlString() const {
  if (uid.empty()) return std::nullopt;
  auto head = Head(false);
  if (!head) return std::nullopt;
  // The uid is a path segment: escaped so it cannot reach into the query.
  const _zenmo_vi::CVString wide = _zenmo_vi::CVCMMap::Utf8ToUnicode(uid.data(), static_cast<int>(uid.size()));
  const _zenmo_vi::CVString enc = _zenmo_vi::CVCMMap::UrlEncode(wide);
  std::string encoded(static_cast<size_t>(enc.GetLength()), '\0');
  for (int i = 0; i < enc.GetLength(); ++i) encoded[static_cast<size_t>(i)] = static_cast<char>(enc[i]);
  return CloudApiRoot() + "/geosearch/v2/detail/" + encoded + *head;
}

}  // namespace _zenmo_framework
