#include "mapkit/app/map/search/RouteAddress.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;

namespace {

// A number, or a text holding a whole decimal integer.
bool ReadFlag(const cJSON* item, int& out) {
  if (IsKind(item, _zenmo_vi::cJSON_Number)) {
    out = JsonIntValue(item);
    return true;
  }
  if (!IsString(item) || item->valuestring[0] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(item->valuestring, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

void CopyBoolMember(const cJSON* item, const char* name, const char* key, CVBundle& out) {
  const cJSON* m = Member(item, name);
  if (IsKind(m, _zenmo_vi::cJSON_True)) out.SetBool(key, 1);
  else if (IsKind(m, _zenmo_vi::cJSON_False)) out.SetBool(key, 0);
  else JsonCopyBool(item, name, key, out);
}

bool ReadCityCandidatesInPlace(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode);
bool ReadPointCandidatesInPlace(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode);

// Stores a list made aside under key, without copying it.
void StoreList(CVBundle& out, const char* key, CVArray<CVBundle>& items) {
  out.SetBundleArray(key, CVArray<CVBundle>());
  if (CVArray<CVBundle>* stored = out.GetBundleArray(key)) SwapBundleArrays(*stored, items);
}

// Start or end node: "<p>citys" or "<p>points" and the count and flag in info.
// The candidates are made where they stay: each used to reach its place
// through an even number of copies, so it lists its keys as it always did.
void ReadNode(const cJSON* node, CVBundle& out, CVBundle& info, const char* cityListFlag, const char* prioFlag,
              const char* countKey, const char* citiesKey, const char* pointsKey, SearchTextDecode mode) {
  CVArray<CVBundle> items;
  if (info.GetBool(cityListFlag)) {
    ReadCityCandidatesInPlace(node, items, mode);
    info.SetInt(countKey, items.GetSize());
    if (items.GetSize() > 0) StoreList(out, citiesKey, items);
    return;
  }
  ReadPointCandidatesInPlace(node, items, mode);
  const int count = items.GetSize();
  info.SetInt(countKey, count);
  if (count == 1) info.SetBool(prioFlag, 1);
  if (count > 0) StoreList(out, pointsKey, items);
}

// One way point record, made in wp, from its candidate node and its option
// record.
void ReadWayPoint(const cJSON* node, const CVBundle& option, bool readPreferred, SearchTextDecode mode, CVBundle& wp) {
  const int cityList = option.GetBool("have_wpcitylist");
  wp.SetBool("have_wpcitylist", cityList);
  if (readPreferred || !option.GetBool("have_wpprio")) {
    CVArray<CVBundle> items;
    if (cityList) ReadCityCandidatesInPlace(node, items, mode);
    else ReadPointCandidatesInPlace(node, items, mode);
    wp.SetInt("wp_count", items.GetSize());
    if (items.GetSize() > 0) StoreList(wp, cityList ? "waypointcitys" : "waypoints", items);
  }
  wp.SetBool("have_wpprio", option.GetBool("have_wpprio"));
  if (option.GetString("wp_keyword") != nullptr) wp.SetString("wp_keyword", *option.GetString("wp_keyword"));
}

// The next item of an array walked in step with another; null past its end.
const cJSON* NextItem(const cJSON* item) { return item != nullptr ? item->next : nullptr; }
const cJSON* FirstItem(const cJSON* array) { return IsArray(array) ? array->child : nullptr; }

// Room for n entries at once: the array would otherwise grow in steps of at
// most 1024, copying itself each time.
void Reserve(CVArray<CVBundle>& a, int n) {
  if (n > 0) a.SetSize(0, n);
}

// Way point records from the options in "wplist" (removed afterwards), the
// array of candidate nodes walked in step with them; nodeOf(item) gives the
// candidate node in an item of that array. The records are made where they
// stay (see ReadNode).
template <class F>
void ReadWayPoints(CVBundle& info, CVBundle& out, const cJSON* nodes, bool readPreferred, F nodeOf,
                   SearchTextDecode mode) {
  CVArray<CVBundle>* options = info.GetBundleArray("wplist");
  if (options == nullptr) return;
  if (IsArray(nodes)) {
    CVArray<CVBundle> records;
    const int n = options->GetSize();
    if (n > 0 && VArrayAppendSlots(records, n) >= 0) {
      const cJSON* item = FirstItem(nodes);
      for (int i = 0; i < n; ++i, item = NextItem(item))
        ReadWayPoint(nodeOf(item), (*options)[i], readPreferred, mode, records[i]);
      StoreList(out, "waypoints_result", records);
    }
  }
  info.Remove("wplist");
}

}  // namespace

int ParseRouteAddressOption(const cJSON* option, CVBundle& info, SearchTextDecode mode) {
  if (!IsObject(option)) return 0;
  const cJSON* cityList = Member(option, "city_list");
  const cJSON* prio = Member(option, "prio_flag");
  const cJSON* wpWords = Member(option, "wp_wd");
  const int n = Count(cityList);
  // Made where they stay: stored under "wplist" without a copy.
  CVArray<CVBundle> wayPoints;
  Reserve(wayPoints, n - 2);
  int p = 0;
  int i = 0;
  // The priorities and the way point words are walked in step with the
  // city list: at index i, priority i and word i - 1.
  const cJSON* nextPrio = FirstItem(prio);
  const cJSON* nextWord = nullptr;
  for (const cJSON* item = FirstItem(cityList); item != nullptr; item = item->next, ++i) {
    const cJSON* prioItem = nextPrio;
    const cJSON* wordItem = nextWord;
    nextPrio = NextItem(nextPrio);
    nextWord = i == 0 ? FirstItem(wpWords) : NextItem(nextWord);
    int c = 0;
    if (!ReadFlag(item, c)) continue;
    ReadFlag(prioItem, p);  // an unreadable priority keeps the last one
    if (i == 0) {
      info.SetBool("have_stcitylist", c == 1);
      info.SetBool("have_stprio", p == 1);
    } else if (i == n - 1) {
      info.SetBool("have_encitylist", c == 1);
      info.SetBool("have_enprio", p == 1);
      if (wayPoints.GetSize() > 0) StoreList(info, "wplist", wayPoints);
    } else {
      const int at = wayPoints.GetSize();
      if (!wayPoints.SetSize(at + 1)) continue;
      CVBundle& wp = wayPoints[at];
      wp.SetBool("have_wpcitylist", c == 1);
      wp.SetBool("have_wpprio", p == 1);
      if (IsString(wordItem)) wp.SetString("wp_keyword", JsonDecodeText(wordItem->valuestring, mode));
    }
  }
  JsonCopyString(option, "s_wd", "st_keyword", info, 0, mode);
  JsonCopyString(option, "e_wd", "en_keyword", info, 0, mode);
  CopyBoolMember(option, "if_nav", "is_incity", info);
  const cJSON* start = Member(option, "start_city");
  JsonCopyString(start, "cname", "st_cityname", info, 0, mode);
  JsonCopyInt(start, "code", "st_citycode", info);
  const cJSON* end = Member(option, "end_city");
  JsonCopyString(end, "cname", "en_cityname", info, 0, mode);
  JsonCopyInt(end, "code", "en_citycode", info);
  return 1;
}

namespace {

// One record per object entry of an array, appended to out: the entries
// are counted first and made at once (one by one, the array would copy
// itself again and again past a few thousand). Each record is a new one, so
// a member missing from an entry stays missing. inPlace: made where it is
// stored; else made aside and copied into its place, as these lists always
// were for callers that copy them no further (a copy lists a bundle's keys
// in an order of its own). True when at least one was read.
template <class F>
bool ReadCandidates(const cJSON* array, CVArray<CVBundle>& out, bool inPlace, F read) {
  if (!IsArray(array)) return false;
  int count = 0;
  for (const cJSON* c = array->child; c != nullptr; c = c->next) count += IsObject(c) ? 1 : 0;
  if (count == 0) return false;
  int next = out.GetSize();
  if (count > INT_MAX - next || !out.SetSize(next + count)) return false;
  for (const cJSON* c = array->child; c != nullptr; c = c->next) {
    if (!IsObject(c)) continue;
    if (inPlace) {
      read(c, out[next++]);
      continue;
    }
    CVBundle b;
    read(c, b);
    out[next++] = b;
  }
  return true;
}

bool ReadCities(const cJSON* array, CVArray<CVBundle>& out, bool inPlace, SearchTextDecode mode) {
  return ReadCandidates(array, out, inPlace, [&](const cJSON* c, CVBundle& b) {
    JsonCopyInt(c, "code", "code", b);
    JsonCopyInt(c, "num", "num", b);
    JsonCopyString(c, "name", "name", b, 0, mode);
  });
}

bool ReadPoints(const cJSON* array, CVArray<CVBundle>& out, bool inPlace, SearchTextDecode mode) {
  return ReadCandidates(array, out, inPlace, [&](const cJSON* c, CVBundle& b) {
    JsonCopyString(c, "uid", "uid", b, 0, mode);
    JsonCopyString(c, "name", "name", b, 0, mode);
    JsonCopyString(c, "addr", "addr", b, 0, mode);
    JsonCopyString(c, "geo", "geo", b, 0, mode);
  });
}

bool ReadCityCandidatesInPlace(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode) {
  return ReadCities(array, out, true, mode);
}

bool ReadPointCandidatesInPlace(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode) {
  return ReadPoints(array, out, true, mode);
}

}  // namespace

bool ParseCityCandidates(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode) {
  return ReadCities(array, out, false, mode);
}

bool ParsePointCandidates(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode) {
  return ReadPoints(array, out, false, mode);
}

int ParseRouteAddressListTraffic(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* traffic = Member(root, "traffic_pois");
  if (!IsObject(Member(root, "result")) || GetResultError(root) != 0 || traffic == nullptr ||
      Member(traffic, "option") == nullptr)
    return 0;
  CVBundle info;
  ParseRouteAddressOption(Member(traffic, "option"), info, mode);
  CVBundle city;
  if (ParseCurrentCity(Member(traffic, "current_city"), city, mode)) out.SetBundle("current_city", city);
  const cJSON* content = Member(traffic, "content");
  if (IsObject(content)) {
    if (!info.GetBool("have_stprio"))
      ReadNode(Member(content, "start"), out, info, "have_stcitylist", "have_stprio", "st_count", "startcitys",
               "startpoints", mode);
    if (!info.GetBool("have_enprio"))
      ReadNode(Member(content, "end"), out, info, "have_encitylist", "have_enprio", "en_count", "endcitys",
               "endpoints", mode);
    ReadWayPoints(
        info, out, Member(content, "multi_waypoints"), false,
        [](const cJSON* item) { return Member(item, "way_points"); }, mode);
    bool any = out.ContainsKey("startcitys") || out.ContainsKey("startpoints") || out.ContainsKey("endcitys") ||
               out.ContainsKey("endpoints");
    if (CVArray<CVBundle>* wps = out.GetBundleArray("waypoints_result")) {
      for (int i = 0; i < wps->GetSize(); ++i)
        any = any || (*wps)[i].ContainsKey("waypointcitys") || (*wps)[i].ContainsKey("waypoints");
    }
    out.SetBool("hasAddrList", any ? 1 : 0);
  }
  info.Remove("wplist");  // internal to the read
  out.SetBundle("address_info", info);
  return 1;
}

int ParseRouteAddressListPlain(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  CVBundle info;
  ParseRouteAddressOption(Member(root, "result"), info, mode);
  CVBundle city;
  if (ParseCurrentCity(Member(root, "current_city"), city, mode)) out.SetBundle("current_city", city);
  const cJSON* content = Member(root, "content");
  if (IsObject(content)) {
    ReadNode(Member(content, "start"), out, info, "have_stcitylist", "have_stprio", "st_count", "startcitys",
             "startpoints", mode);
    ReadNode(Member(content, "end"), out, info, "have_encitylist", "have_enprio", "en_count", "endcitys",
             "endpoints", mode);
    ReadWayPoints(
        info, out, Member(content, "waypoints"), true, [](const cJSON* item) { return item; }, mode);
  }
  info.Remove("wplist");
  out.SetBundle("address_info", info);
  return 1;
}

int ParseRouteAddressResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  return mode == SearchTextDecode::kUtf8 ? ParseRouteAddressListTraffic(root, out, mode)
                                         : ParseRouteAddressListPlain(root, out, mode);
}

}  // namespace _zenmo_framework
