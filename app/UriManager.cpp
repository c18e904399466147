#include "app/UriManager.h"

#include "platform/app/app.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"

namespace hejudao {

namespace {

// A place value as text: texts as they are, numbers in their shortest form;
// a missing value is empty.
std::string ValueText(const nlohmann::json& place, const char* key) {
  if (!place.is_object()) return "";
  auto it = place.find(key);
  if (it == place.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// A place value as a query component: the characters that would end it or
// the query ("&", "=", "#", "+", "?") and its own "%" are escaped as well.
std::string QueryValue(const nlohmann::json& place, const char* key) {
  return plat::foundation::PercentEscape(ValueText(place, key), "%&=#+?");
}

}  // namespace

std::vector<plat::script::Method> UriManager::methods() {
  using plat::script::ArgKind;
  return {{"openUri", {ArgKind::kText}, [this](const plat::script::Args& a) { openUri(a[0].get<std::string>()); }},
          {"openMap", {ArgKind::kObject}, [this](const plat::script::Args& a) { openMap(a[0]); }}};
}

void UriManager::openUri(const std::string& text) { plat::app::OpenUrl(plat::foundation::PercentEscape(text)); }

std::vector<std::string> UriManager::MapLinks(const nlohmann::json& place) {
  const std::string lat = QueryValue(place, "lat"), lng = QueryValue(place, "lng");
  const std::string title = QueryValue(place, "title"), addr = QueryValue(place, "addr");
  const std::string web = plat::settings::GetString("app.map_web_root", "http://map.zenmo.com");
  const std::string links[] = {
      "zenmomap://map/marker?location=" + lat + "," + lng + "&title=" + title + "&content=" + addr +
          "&src=岚栖科创|禾聚岛",
      "iosamap://viewMap?sourceApplication=禾聚岛&poiname=" + title + "&lat=" + lat + "&lon=" + lng + "&dev=1",
      web + "/marker?location=" + lat + "," + lng + "&title=" + title + "&content=" + addr +
          "&output=html&src=岚栖科创|禾聚岛",
  };
  std::vector<std::string> out;
  for (const auto& link : links) out.push_back(plat::foundation::PercentEscape(link));
  return out;
}

void UriManager::openMap(const nlohmann::json& place) {
  const auto links = MapLinks(place);
  if (plat::app::OpenUrl(links[0])) return;
  if (plat::app::OpenUrl(links[1])) return;
  plat::app::OpenUrl(links[2]);
}

}  // namespace hejudao
