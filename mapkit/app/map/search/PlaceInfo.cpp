/*
 * Turns the parsed JSON of a place answer into nested bundles. ParsePlaceInfoResult drives the
 * work: it completes the base record first, adds bus lines for place types 1 and 3, and then hands
 * an "ext" object to ParsePlaceExt, which picks its list readers by the kind of content source.
 * The list readers share one pattern: walk the elements, skip those of the wrong JSON type,
 * collect one bundle per accepted element and report 1 if there was at least one. No state is kept
 * between calls; results travel only through the bundle arguments.
 */
#include "mapkit/app/map/search/PlaceInfo.h"

#include <string>

#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {
namespace place_info {

using _zenmo_vi::CVArray;

namespace {

constexpr int kSubwayStop = 5;  // the "dt_stop" content source

// An empty list leaves the key unset, so a consumer meets a missing key and not an empty array.
void SetListIfAny(CVBundle& out, const CVString& key, const CVArray<CVBundle>& items) {
  if (items.GetSize() > 0) out.SetBundleArray(key, items);
}

// {"title": title, "value": valueName} per object element.
int TitleValues(const cJSON* list, const char* valueName, const CVString& key, CVBundle& out, SearchTextDecode mode) {
  CVArray<CVBundle> items;
  // Uses the same IsObject test as the loop below; change both together.
  ReserveItems(items, list, IsObject);
  ForEach(list, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    CVBundle b;
    JsonCopyString(c, "title", "title", b, 0, mode);
    JsonCopyString(c, valueName, "value", b, 0, mode);
    // Added whatever the two copies found, so an empty object still counts as an entry: [{}, 3]
    // gives one item and a return of 1.
    items.Add(b);
  });
  SetListIfAny(out, key, items);
  return items.GetSize() > 0 ? 1 : 0;
}

// How many exits CollectExits finds in the list.
int CountExits(const cJSON* list, int depth) {
  // The outermost list is depth 1, so arrays at depth 16 are still read and anything nested deeper
  // counts as 0. The limit also bounds the recursion on hostile nesting.
  if (depth > kMaxAroundDepth) return 0;
  int n = 0;
  ForEach(list, [&](const cJSON* c) {
    // Must accept exactly what CollectExits accepts. With exits A, B and C, [A, [B, {}], C] counts
    // 3, as the empty object has no "exit_name".
    if (IsArray(c)) n += CountExits(c, depth + 1);
    else if (IsObject(c) && IsString(Member(c, "exit_name"))) ++n;
  });
  return n;
}

// Descends into a nested array at the point where it stands, so the exits keep document order: [A,
// [B], C] becomes A, B, C.
void CollectExits(const cJSON* list, CVArray<CVBundle>& exits, int depth, SearchTextDecode mode) {
  if (depth > kMaxAroundDepth) return;
  ForEach(list, [&](const cJSON* c) {
    if (IsArray(c)) {
      CollectExits(c, exits, depth + 1, mode);
      return;
    }
    if (!IsObject(c) || !IsString(Member(c, "exit_name"))) return;
    CVBundle b;
    JsonCopyString(c, "exit_name", "exitname", b, 0, mode);
    JsonCopyString(c, "exit_round", "exitround", b, 0, mode);
    JsonCopyString(c, "bs_info", "bsinfo", b, 0, mode);
    exits.Add(b);
  });
}

}  // namespace

int ParsePlaceBusLine(const cJSON* blinfo, CVBundle& base, SearchTextDecode mode) {
  CVArray<CVBundle> lines;
  ReserveItems(lines, blinfo, IsObject);
  ForEach(blinfo, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    CVBundle b;
    JsonCopyString(c, "addr", "addr", b, 1, mode);
    JsonCopyString(c, "name", "name", b, 0, mode);
    JsonCopyString(c, "uid", "uid", b, 0, mode);
    CVBundle rt;
    const cJSON* info = Member(c, "rt_info");
    // A failed real-time read may leave part of its data in rt, so rt is attached only on success.
    // The line itself is added either way.
    if (IsObject(info) && ParseRealtimeBusInfo(info, rt)) b.SetBundle("rt_info", rt);
    lines.Add(b);
  });
  SetListIfAny(base, "buslines", lines);
  return lines.GetSize() > 0 ? 1 : 0;
}

int ParseTitleInfoList(const cJSON* list, const CVString& key, CVBundle& out, SearchTextDecode mode) {
  return TitleValues(list, "info", key, out, mode);
}

int ParseTitleLinkList(const cJSON* list, CVBundle& out, SearchTextDecode mode) {
  return TitleValues(list, "link", "titlelinks", out, mode);
}

void ParsePlaceDetailInfo(const cJSON* info, CVBundle& place, SearchTextDecode mode) {
  static const char* const kTexts[] = {"overall_rating", "image", "price", "price_text", "tag", "comment_num"};
  for (const char* name : kTexts) {
    const cJSON* m = Member(info, name);
    // Empty texts are left out, so a key that is present here came from a non-empty member.
    if (IsString(m) && m->valuestring[0] != '\0') place.SetString(name, JsonDecodeText(m->valuestring, mode));
  }
  int premium = 0;
  JsonGetInt(info, "premium_flag", premium);
  // Stored as text, unlike the integer fields elsewhere, and written even when the member is
  // missing.
  place.SetString("premium_flag", CVString(std::to_string(premium).c_str()));
}

int ParseSubwayLineList(const cJSON* list, CVBundle& out, SearchTextDecode mode) {
  // Each pair is the JSON member name, then the bundle key.
  static const char* const kFields[][2] = {{"line_name", "name"}, {"terminals", "terminal"},
                                           {"first_time", "firsttime"}, {"last_time", "lasttime"},
                                           {"uid", "uid"}, {"abb", "abb"}, {"clr", "clr"}};
  CVArray<CVBundle> lines;
  ReserveItems(lines, list, IsObject);
  ForEach(list, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    CVBundle b;
    for (const auto& f : kFields) JsonCopyString(c, f[0], f[1], b, 0, mode);
    lines.Add(b);
  });
  SetListIfAny(out, "lines", lines);
  return lines.GetSize() > 0 ? 1 : 0;
}

int ParseAroundInfoList(const cJSON* list, CVBundle& out, SearchTextDecode mode) {
  CVArray<CVBundle> exits;
  const int count = CountExits(list, 1);
  // The size stays 0: CollectExits appends, and the size tests below must see only exits that were
  // really added.
  if (count > 0) exits.SetSize(0, count);
  CollectExits(list, exits, 1, mode);
  SetListIfAny(out, "aroundinfos", exits);
  return exits.GetSize() > 0 ? 1 : 0;
}

void ParsePlaceExt(const cJSON* ext, CVBundle& out, SearchTextDecode mode) {
  const cJSON* source = Member(ext, "src_name");
  // Points into the JSON tree, so it is valid only while the tree lives; null when "src_name" is
  // missing or not a string.
  const char* sourceName = IsString(source) ? source->valuestring : nullptr;
  const int kind = ContentSourceKind(sourceName);
  out.SetInt("type", kind);
  out.SetString("src_name", sourceName != nullptr ? JsonDecodeText(sourceName, mode) : CVString());
  const cJSON* detail = Member(ext, "detail_info");
  // "detail_info" comes in two shapes. An array becomes "detailinfos"; an object becomes "place",
  // but only when a non-empty source name came with it. An empty array writes neither key.
  const bool wroteInfos = IsArray(detail) && ParseTitleInfoList(detail, "detailinfos", out, mode);
  if (!wroteInfos && sourceName != nullptr && sourceName[0] != '\0' && IsObject(detail)) {
    CVBundle place;
    place_info::ParsePlaceDetailInfo(detail, place, mode);
    out.SetBundle("place", place);
  }
  ParseTitleLinkList(Member(ext, "title_link"), out, mode);
  const cJSON* pic = Member(ext, "pic");
  if (IsArray(pic)) {
    CVArray<CVString> links;
    ReserveItems(links, pic, IsString);
    ForEach(pic, [&](const cJSON* c) {
      // Links are decoded with the code page whatever mode the caller passed.
      if (IsString(c)) links.Add(JsonDecodeText(c->valuestring, SearchTextDecode::kCodePage));
    });
    // Unlike the other lists, this one is set even when no element was a string, so an empty "pic"
    // array gives an empty "piclinks".
    out.SetStringArray("piclinks", links);
  }
  JsonCopyString(ext, "price", "price", out, 0, mode);
  const cJSON* around = Member(ext, "around_info");
  // The kind decides how "around_info" is read: station exits for a subway stop, title and value
  // pairs for the rest.
  if (kind == kSubwayStop) {
    ParseSubwayLineList(Member(ext, "line_info"), out, mode);
    ParseAroundInfoList(around, out, mode);
  } else {
    ParseTitleInfoList(around, "housearos", out, mode);
  }
}

int ParsePlaceInfoResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* content = Member(root, "content");
  if (content == nullptr) return 0;
  CVBundle base;
  int poiType = 0;
  JsonGetInt(content, "poiType", poiType);
  // The clamped value is both stored and tested below, so the "type" a consumer sees agrees with
  // the bus line rule.
  const int type = ClampPoiType(poiType);
  base.SetInt("type", type);
  int city = 0;
  JsonGetInt(content, "city_id", city);
  base.SetInt("cityid", city);
  JsonCopyString(content, "uid", "uid", base, 0, mode);
  JsonCopyString(content, "name", "name", base, 0, mode);
  JsonCopyString(content, "addr", "address", base, 1, mode);
  JsonCopyTelephone(content, "tel", "tel", base, SearchTextDecode::kCodePage);
  JsonCopyString(content, "zip", "zip", base, 0, mode);
  JsonCopyString(content, "geo", "geo", base, 0, mode);
  JsonCopyString(content, "aoi", "aoi", base, 0, mode);
  if (type == 1 || type == 3) {
    const cJSON* blinfo = Member(content, "blinfo");
    // Leaves before the first write to out, so a refused answer does not alter the caller's
    // bundle. An empty array passes: the result is 1, without "buslines".
    if (!IsArray(blinfo)) return 0;
    ParsePlaceBusLine(blinfo, base, mode);
  }
  out.SetBundle("baseinfo", base);
  JsonCopyString(content, "indoor_pano", "indoor_pano", out, 0, mode);
  JsonCopyInt(content, "pano", "pano", out);
  JsonCopyString(content, "street_id", "street_id", out, 0, mode);
  const cJSON* ext = Member(content, "ext");
  // The deep detail is optional; without an "ext" object the answer still succeeds.
  if (IsObject(ext)) {
    CVBundle deep;
    ParsePlaceExt(ext, deep, mode);
    out.SetBundle("deepdetail", deep);
  }
  return 1;
}

}  // namespace place_info
}  // namespace _zenmo_framework
