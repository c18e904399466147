/*
 * Builds two request URLs for the client endpoint and reads their JSON answers into bundles. The
 * builders start from the configured root, add their query and the common parameters, and assign
 * the output last, so a refused call leaves it as it was. The background data reader turns tiles
 * and their places into nested bundles; the city reader copies a mostly flat set of members. Both
 * readers write straight into the caller's bundle and return 0 only for a wrong outer shape,
 * before anything is written.
 */
#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"

#include <cstdio>
#include <string>

#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/app/map/search/SearchNumbers.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

namespace {

// The client endpoint's root address, with its closing "/".
CVString BkgClientRoot() {
  // Closing slashes are cut and one is put back, so "root" and "root//" both become "root/"; a
  // setting of slashes alone gives an empty string.
  std::string host = plat::settings::GetString("mapkit.client_endpoint_root", "http://client.map.zenmo.com");
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return CVString();
  host += "/";
  return CVString(host.c_str());
}

// A corner x 100, held to 32 bits (NaN 0), / 100.
int BkgCorner(double v) { return CoordTruncInt32(v * 100) / 100; }

// The integer rule with the member name as key.
void BkgInt(const cJSON* item, const char* name, CVBundle& out) { JsonCopyInt(item, name, name, out); }
void BkgText(const cJSON* item, const char* name, CVBundle& out, SearchTextDecode mode) {
  JsonCopyString(item, name, name, out, 0, mode);
}

// "place" from "ext": only for a non-empty "src_name".
void BkgPlace(const cJSON* ext, CVBundle& poi, SearchTextDecode mode) {
  const cJSON* src = Member(ext, "src_name");
  if (!IsObject(ext) || !IsString(src) || src->valuestring[0] == '\0') return;
  CVBundle place;
  BkgText(ext, "src_name", place, mode);
  const cJSON* detail = Member(ext, "detail_info");
  if (IsObject(detail)) {
    // Absent, non-text and empty members are left out, so "place" has no key for them instead of
    // an empty text.
    for (const char* k : {"overall_rating", "image", "price", "price_text", "tag", "comment_num"}) {
      const cJSON* v = Member(detail, k);
      if (IsString(v) && v->valuestring[0] != '\0') BkgText(detail, k, place, mode);
    }
    // Unlike the texts above, both flags are written whenever "detail_info" is an object, as
    // decimal text; flag starts at 0, so one that JsonGetInt leaves alone gives "0".
    for (const char* k : {"premium_flag", "groupon_flag"}) {
      int flag = 0;
      JsonGetInt(detail, k, flag);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d", flag);
      place.SetString(k, CVString(buf));
    }
  }
  poi.SetBundle("place", place);
}

// An entry that is no object yields an empty bundle instead of being skipped, so the places of a
// tile keep the positions they had in "uids".
CVBundle BkgPoi(const cJSON* item, SearchTextDecode mode) {
  CVBundle poi;
  if (!IsObject(item)) return poi;
  BkgInt(item, "x", poi);
  BkgInt(item, "y", poi);
  for (const char* k : {"uid", "name", "addr", "tel", "indoor_pano"}) BkgText(item, k, poi, mode);
  BkgInt(item, "pano", poi);
  BkgPlace(Member(item, "ext"), poi, mode);
  return poi;
}

}  // namespace

// Sends the tile keys as one "xy" value: keys "a" and "b" give "&xy=a,b", the commas being added
// unencoded between the encoded keys. Without a map bound its parameters are left out.
int CSuggestionSearchUrlBuilder::BuildPoiBkgDataUrl(CVString& out, const CVString& keyword, int cityId,
                                                    const CVBundle* mapBound, const CVArray<CVString>& tileKeys,
                                                    int pageSize) const {
  if (tileKeys.GetSize() == 0) return 0;
  CVString url = BkgClientRoot();
  url += "?qt=bkg_data_ex&wd=";
  url += CVCMMap::UrlEncode(keyword);
  // Two ints of up to 11 characters and 11 fixed characters make 33, so 64 bytes hold the longest
  // text.
  char buf[64];
  std::snprintf(buf, sizeof buf, "&c=%d&rn=%d&xy=", cityId, pageSize);
  url += buf;
  // Each key encoded: a key holding "&" or "=" must not add parameters.
  for (int i = 0; i < tileKeys.GetSize(); ++i) {
    if (i > 0) url += ",";
    url += CVCMMap::UrlEncode(tileKeys[i]);
  }
  if (mapBound != nullptr) url += MapBoundParams(*mapBound);
  AppendCommon(url, false);
  out = url;
  return 1;
}

int CSuggestionSearchUrlBuilder::BuildCurrentCityUrl(CVString& out, const CVBundle* mapBound) const {
  if (mapBound == nullptr) return 0;
  CVString url = BkgClientRoot();
  // Five ints of up to 11 characters and 39 fixed ones make 94, so nothing is cut off at 160.
  char buf[160];
  std::snprintf(buf, sizeof buf, "?qt=cen&b=%d,%d;%d,%d&l=%d&ie=utf-8&tn=wl01&oue=0",
                BkgCorner(mapBound->GetDouble("ll_x")), BkgCorner(mapBound->GetDouble("ll_y")),
                BkgCorner(mapBound->GetDouble("ru_x")), BkgCorner(mapBound->GetDouble("ru_y")),
                mapBound->GetInt("level"));
  url += buf;
  AppendCommon(url, false);
  out = url;
  return 1;
}

int ParsePoiBkgDataResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(root, "result");
  if (!IsObject(root) || !IsObject(result)) return 0;
  BkgInt(result, "count", out);
  BkgInt(result, "error", out);
  JsonCopyString(result, "wd", "keyword", out, 0, mode);
  const cJSON* content = Member(root, "content");
  // An answer without a "content" list still counts as read: the members copied above stay in out
  // and there is no "dataelem".
  if (!IsArray(content)) return 1;
  CVArray<CVBundle> tiles;
  ReserveItems(tiles, content, IsObject);
  for (const cJSON* e = content->child; e != nullptr; e = e->next) {
    const cJSON* tileid = Member(e, "tileid");
    // Such entries are passed over before "uids" is looked at, so one with a malformed tile id
    // does not end the read even when it has no "uids".
    if (!IsObject(e) || !IsString(tileid)) continue;
    const std::string id = tileid->valuestring;
    const size_t first = id.find('_');
    if (first == std::string::npos) continue;
    const size_t second = id.find('_', first + 1);
    if (second == std::string::npos) continue;
    const cJSON* uids = Member(e, "uids");
    // As the service's reader always did: a tile without "uids" ends the
    // read and no tile is kept.
    if (!IsArray(uids)) return 1;
    CVBundle tile;
    // For "12_345_678" the underscores are at 2 and 6, giving level 12, indexX 345 and indexY 678.
    // The text for indexX is "345_678", so it relies on the number ending at the second
    // underscore.
    tile.SetInt("level", LeadingInt32(std::string_view(id).substr(0, first)));
    tile.SetInt("indexX", LeadingInt32(std::string_view(id).substr(first + 1)));
    tile.SetInt("indexY", LeadingInt32(std::string_view(id).substr(second + 1)));
    CVArray<CVBundle> data;
    // Entries of any kind are counted, because BkgPoi returns a bundle even for one that is no
    // object.
    ReserveItems(data, uids, [](const cJSON*) { return true; });
    ForEach(uids, [&](const cJSON* u) { data.Add(BkgPoi(u, mode)); });
    // An empty "uids" list keeps its tile, with level and indexes but no "data" key.
    if (data.GetSize() > 0) tile.SetBundleArray("data", data);
    tiles.Add(tile);
  }
  if (tiles.GetSize() > 0) out.SetBundleArray("dataelem", tiles);
  return 1;
}

int ParseCurrentCityResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* content = Member(root, "content");
  if (!IsObject(root) || !IsObject(content)) return 0;
  JsonCopyInt(content, "uid", "code", out);
  JsonCopyString(content, "name", "name", out, 0, mode);
  for (const char* k : {"sup_bus", "sup_subway", "sup_lukuang"}) JsonCopyBool(content, k, k, out);
  JsonCopyInt(content, "type", "type", out);
  const cJSON* current = Member(root, "current_city");
  // The nested bundle is set whenever "current_city" is an object, whatever ParseCurrentCity read
  // into it; otherwise the key is absent and the answer still counts as read.
  if (IsObject(current)) {
    CVBundle city;
    ParseCurrentCity(current, city, mode);
    out.SetBundle("current_city", city);
  }
  return 1;
}

}  // namespace _zenmo_framework
