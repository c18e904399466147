#include "mapkit/app/map/search/RouteReaders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

namespace {

int RouteSaturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int>(v);
}

CVString RouteUtf8(const char* bytes) {
  return _zenmo_vi::CVCMMap::Utf8ToUnicode(bytes, static_cast<int>(std::strlen(bytes)));
}

// The always-written instruction text: tags removed, empty when absent.
CVString RouteStrippedText(const cJSON* item, const char* name, SearchTextDecode mode) {
  CVString text;
  JsonGetText(item, name, text, mode);
  StripTextTags(text);
  return text;
}

void RouteSetIfAny(CVBundle& out, const char* key, const CVArray<CVBundle>& items) {
  if (items.GetSize() > 0) out.SetBundleArray(key, items);
}

// Copying bundles is what the readers spend most of their time on, so large
// arrays are filled where they are stored: an empty array stored under key
// (null when it could not be stored), entries appended in place.
CVArray<CVBundle>* RouteArrayInPlace(CVBundle& out, const char* key) {
  out.SetBundleArray(key, CVArray<CVBundle>());
  return out.GetBundleArray(key);
}

// The entries of an array that `takes`: counted first, so that what is read
// from them is sized once.
template <class Takes>
int RouteCountIf(const cJSON* array, Takes takes) {
  int n = 0;
  ForEach(array, [&](const cJSON* e) { n += takes(e) ? 1 : 0; });
  return n;
}

void RouteRemoveIfEmpty(CVBundle& out, const char* key) {
  const CVArray<CVBundle>* a = out.GetBundleArray(key);
  if (a != nullptr && a->GetSize() == 0) out.Remove(key);
}

// Every entry of an array that `read` takes, as a bundle array written under
// key when at least one was read. `read` fails on every entry `takes` does
// not take, which are passed over.
template <class Takes, class F>
void RouteReadEach(const cJSON* array, CVBundle& out, const char* key, Takes takes, F read) {
  CVArray<CVBundle>* entries = RouteArrayInPlace(out, key);
  int next = 0;
  if (entries == nullptr || (next = VArrayAppendSlots(*entries, RouteCountIf(array, takes))) < 0) {
    out.Remove(key);
    return;
  }
  ForEach(array, [&](const cJSON* e) {
    if (!takes(e)) return;
    CVBundle& b = (*entries)[next];
    if (read(e, b)) {
      ++next;
    } else {
      b.Clear();
    }
  });
  entries->SetSize(next);
  RouteRemoveIfEmpty(out, key);
}

// "sy" as a number, else 0.
int RouteStrategyCode(const cJSON* option) {
  const cJSON* sy = Member(option, "sy");
  return IsNumber(sy) ? JsonIntValue(sy) : 0;
}

// {"lng", "lat"} of a location object, each when a number.
CVBundle RouteLngLat(const cJSON* location) {
  CVBundle b;
  JsonCopyDouble(location, "lng", "lng", b);
  JsonCopyDouble(location, "lat", "lat", b);
  return b;
}

void RouteCopyLngLat(const cJSON* owner, const char* member, const char* key, CVBundle& out) {
  const cJSON* location = Member(owner, member);
  if (IsObject(location)) out.SetBundle(key, RouteLngLat(location));
}

// "bus_stop" is true only for the value 1.
void RouteCopyBusStop(const cJSON* point, CVBundle& out) {
  const cJSON* m = Member(point, "bus_stop");
  if (IsNumber(m)) out.SetBool("bus_stop", JsonIntValue(m) == 1 ? 1 : 0);
}

CVBundle RouteCarPoint(const cJSON* point, SearchTextDecode mode) {
  CVBundle b;
  RouteCopyBusStop(point, b);
  JsonCopyString(point, "uid", "uid", b, 0, mode);
  JsonCopyString(point, "wd", "name", b, 0, mode);
  const cJSON* spt = Member(point, "spt");
  if (IsArray(spt) && Count(spt) == 2) {
    const cJSON* x = ItemAt(spt, 0);
    const cJSON* y = ItemAt(spt, 1);
    if (IsNumber(x)) b.SetInt("loc_x", JsonIntValue(x));
    if (IsNumber(y)) b.SetInt("loc_y", JsonIntValue(y));
  }
  return b;
}

CVBundle RouteFootPoint(const cJSON* point, SearchTextDecode mode) {
  CVBundle b;
  RouteCopyBusStop(point, b);
  JsonCopyString(point, "uid", "uid", b, 0, mode);
  JsonCopyString(point, "wd", "name", b, 0, mode);
  JsonCopyString(point, "pt", "geo", b, 0, mode);
  return b;
}

CVBundle RouteBusPoint(const cJSON* point, SearchTextDecode mode) {
  CVBundle b;
  b.SetBool("bus_stop", 1);
  JsonCopyString(point, "uid", "uid", b, 0, mode);
  JsonCopyString(point, "wd", "name", b, 0, mode);
  JsonCopyString(point, "pt", "geo", b, 0, mode);
  return b;
}

// "start_point", then "end" split into "waypoints" and its last entry
// "end_point" (object entries only).
template <class MakePoint>
void RouteEndPoints(const cJSON* option, CVBundle& out, MakePoint make) {
  const cJSON* start = Member(option, "start");
  if (start != nullptr) out.SetBundle("start_point", make(start));
  const cJSON* end = Member(option, "end");
  if (!IsArray(end)) return;
  const int n = Count(end);
  // Sized once: an answer may list many way points.
  int wayCount = 0;
  int i = 0;
  ForEach(end, [&](const cJSON* e) {
    if (i++ < n - 1 && IsObject(e)) ++wayCount;
  });
  // The way points are made where they are stored (a copy would hold them
  // twice), after "end_point", as they always followed it.
  const cJSON* last = ItemAt(end, n - 1);
  if (IsObject(last)) out.SetBundle("end_point", make(last));
  if (wayCount == 0) return;
  CVArray<CVBundle>* ways = RouteArrayInPlace(out, "waypoints");
  if (ways == nullptr || !ways->SetSize(wayCount)) {
    out.Remove("waypoints");
    return;
  }
  int next = 0;
  i = 0;
  ForEach(end, [&](const cJSON* e) {
    if (i++ < n - 1 && IsObject(e)) (*ways)[next++] = make(e);
  });
}

// " - 999米" below 1000 metres, else " - 1.2公里".
CVString RouteDistanceSuffix(int metres) {
  char buf[64];
  if (metres < 1000) {
    std::snprintf(buf, sizeof buf, " - %d米", metres);
  } else {
    std::snprintf(buf, sizeof buf, " - %.1lf公里", metres / 1000.0);
  }
  return RouteUtf8(buf);
}

// A "stepis" range clipped to the step list: [first, last).
void RouteClipRange(int64_t s, int64_t n, int64_t size, int64_t& first, int64_t& last) {
  first = std::max<int64_t>(s, 0);
  last = std::min<int64_t>(s + n, size);
  if (last < first) last = first;
}

// What a text of `units` code units holds in a bundle.
long long RouteTextBytes(long long units) { return kRouteTextBytes + 2 * std::max<long long>(units, 0); }

// Code units of a value written with "%d", counted without writing it.
int RouteDecimalUnits(int value) {
  int units = value < 0 ? 2 : 1;
  for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10) ++units;
  return units;
}

// Calls f(count, value) for each "end" count of a "stepts" entry with its
// "status" value (0 past the statuses) while f returns true; false when the
// entry lacks either array or f stopped.
template <class F>
bool RouteForEachTrafficRun(const cJSON* stepTraffic, F f) {
  const cJSON* end = Member(stepTraffic, "end");
  const cJSON* status = Member(stepTraffic, "status");
  if (!IsArray(end) || !IsArray(status)) return false;
  const cJSON* s = status->child;
  for (const cJSON* e = end->child; e != nullptr; e = e->next) {
    const int count = IsNumber(e) ? JsonIntValue(e) : 0;
    const int value = s != nullptr && IsNumber(s) ? JsonIntValue(s) : 0;
    if (s != nullptr) s = s->next;
    if (!f(count, value)) return false;
  }
  return true;
}

// What the traffic texts of a "stepts" entry hold; -1 when the entry is not
// read (not an object with "end" and "status" arrays, or more texts than a
// step may carry); their number goes to *textCount. Known before any text
// is made.
long long RouteTrafficBytes(const cJSON* stepTraffic, long long* textCount) {
  long long texts = 0;
  long long bytes = 0;
  const bool read = RouteForEachTrafficRun(stepTraffic, [&](int count, int value) {
    if (count <= 0) return true;
    texts += count;
    bytes += count * (kRouteTrafficTextBytes + 2 * RouteDecimalUnits(value));
    return texts <= kMaxStepTrafficTexts;
  });
  if (!read) return -1;
  *textCount = texts;
  return bytes;
}

// Appends the `total` texts of an entry RouteTrafficBytes has read.
int RouteFillTraffic(const cJSON* stepTraffic, long long total, CVArray<CVString>& out) {
  // Sized once: growing a text at a time would hold the array twice.
  int next = out.GetSize();
  if (total > std::numeric_limits<int>::max() - next) return 0;
  if (total > 0 && !out.SetSize(next + static_cast<int>(total))) return 0;
  RouteForEachTrafficRun(stepTraffic, [&](int count, int value) {
    if (count <= 0) return true;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    const CVString text(buf);
    for (int k = 0; k < count; ++k) out[next++] = text;
    return true;
  });
  return 1;
}

void RouteFootStep(const cJSON* step, CVBundle& b, SearchTextDecode mode) {
  for (const char* k : {"distance", "duration", "type", "area", "direction"}) JsonCopyInt(step, k, k, b);
  JsonCopyString(step, "start_location", "start_loc", b, 0, mode);
  JsonCopyString(step, "end_location", "end_loc", b, 0, mode);
  JsonCopyString(step, "path", "path", b, 0, mode);
  b.SetString("description", RouteStrippedText(step, "instructions", mode));
  JsonCopyString(step, "start_instructions", "start_desc", b, 0, mode);
  JsonCopyString(step, "end_instructions", "end_desc", b, 0, mode);
  JsonCopyInt(step, "turn", "turn", b);
  CVArray<CVBundle> pois;
  if (ParseFootStepPois(Member(step, "pois"), pois, mode)) b.SetBundleArray("pois", pois);
}

CVBundle RouteBusVehicle(const cJSON* v, SearchTextDecode mode) {
  CVBundle b;
  for (const char* k : {"name", "uid", "start_time", "end_time", "start_uid", "end_uid", "start_name", "end_name"})
    JsonCopyString(v, k, k, b, 0, mode);
  for (const char* k : {"type", "stop_num", "total_price", "zone_price"}) JsonCopyInt(v, k, k, b);
  const cJSON* next = Member(v, "next_bus_info");
  if (IsObject(next)) {
    for (const char* k : {"remain_time", "remain_dis", "remain_stops"}) JsonCopyInt(next, k, k, b);
  }
  return b;
}

bool RouteHasDaytimeWord(const CVString& text) { return text.Find(RouteUtf8("白天").GetString()) >= 0; }

CVBundle RouteBikeEndPoint(const cJSON* point, const char* position, SearchTextDecode mode) {
  CVBundle b;
  JsonCopyInt(point, "area_id", "area_id", b);
  for (const char* k : {"cname", "wd", "uid"}) JsonCopyString(point, k, k, b, 0, mode);
  const cJSON* pt = Member(point, position);
  JsonCopyDouble(pt, "lng", "lng", b);
  JsonCopyDouble(pt, "lat", "lat", b);
  return b;
}

}  // namespace

void SwapBundleArrays(CVArray<CVBundle>& a, CVArray<CVBundle>& b) {
  // An array owns its elements through one pointer, so its bytes move as a
  // whole (as it moves its own elements when it grows).
  alignas(CVArray<CVBundle>) unsigned char held[sizeof(CVArray<CVBundle>)];
  std::memcpy(held, static_cast<const void*>(&a), sizeof held);
  std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof held);
  std::memcpy(static_cast<void*>(&b), held, sizeof held);
}

void StripTextTags(CVString& text) {
  const int n = text.GetLength();
  if (n == 0) return;
  // The kept pieces are moved down inside the text's own block and the
  // result taken once: appending piece by piece copied the whole result
  // each time. The pieces join as appends always joined them: the first
  // one whole, and once the result is not empty the join ends at its first
  // zero unit (a zero already in the result drops all that follows).
  unsigned short* u = text.GetBuffer();
  int kept = 0;
  int zeroAt = -1;  // first zero unit among the kept ones
  const auto keep = [&](int from, int to) {
    if (to <= from) return;
    if (kept == 0) {
      std::memmove(u, u + from, static_cast<size_t>(to - from) * 2);
      kept = to - from;
      zeroAt = static_cast<int>(std::find(u, u + kept, 0) - u);
      if (zeroAt == kept) zeroAt = -1;
    } else if (zeroAt >= 0) {
      kept = zeroAt;
      zeroAt = -1;
    } else {
      const int end = static_cast<int>(std::find(u + from, u + to, 0) - u);
      std::memmove(u + kept, u + from, static_cast<size_t>(end - from) * 2);
      kept += end - from;
    }
  };
  // No "<" stands before the span removed last, so each search starts where
  // that span ended.
  int pos = 0;
  while (pos < n) {
    const int lt = static_cast<int>(std::find(u + pos, u + n, '<') - u);
    const int gt = lt < n ? static_cast<int>(std::find(u + lt + 1, u + n, '>') - u) : n;
    if (gt >= n) {
      keep(pos, n);
      break;
    }
    keep(pos, lt);
    pos = gt + 1;
  }
  if (kept < n) text = text.Mid(0, kept);
}

long long RouteResultValueBound() {
  const int64_t v = plat::settings::GetInt("mapkit.search.max_answer_values.route_result", kRouteResultValues);
  return v > 0 && v <= std::numeric_limits<int>::max() ? v : kRouteResultValues;
}

// ---- Driving ----

namespace {

// Whether ParseCarStep reads a step's "spath": an array of at least 6
// entries, each from index 5 a number; the count and the reader both ask
// it before any point is built. Its entries go to *entries.
bool RouteStepPathReadable(const cJSON* step, int* entries) {
  const cJSON* spath = Member(step, "spath");
  if (!IsArray(spath)) return false;
  int n = 0;
  for (const cJSON* e = spath->child; e != nullptr; e = e->next, ++n) {
    if (n >= 5 && !IsNumber(e)) return false;
  }
  *entries = n;
  return n >= 6;
}

void RouteCarStepKeys(const cJSON* step, CVBundle& out, SearchTextDecode mode) {
  JsonCopyInt(step, "direction", "direction", out);
  JsonCopyInt(step, "distance", "distance", out);
  out.SetString("description", RouteStrippedText(step, "instructions", mode));
  JsonCopyString(step, "start_instructions", "start_desc", out, 0, mode);
  JsonCopyString(step, "end_instructions", "end_desc", out, 0, mode);
  JsonCopyInt(step, "turn", "turn", out);
}

// The points of a "spath" RouteStepPathReadable took, of `entries` entries.
int RouteCarStepPoints(const cJSON* step, int entries, CVBundle& out) {
  const cJSON* spath = Member(step, "spath");
  CVArray<CVBundle>* points = RouteArrayInPlace(out, "paths");
  if (points == nullptr) return 0;
  // Sized once: a point at every even index from 6.
  if (!points->SetSize((entries - 5) / 2)) {
    out.Remove("paths");
    return 0;
  }
  // Positions add up in 64 bits; each point is stored saturated.
  int64_t x = 0;
  int64_t y = 0;
  int index = 0;
  int next = 0;
  for (const cJSON* c = spath->child; c != nullptr; c = c->next, ++index) {
    if (index < 5) continue;
    if (index % 2 == 1) {
      x += JsonIntValue(c);
    } else {
      y += JsonIntValue(c);
      CVBundle& p = (*points)[next++];
      p.SetInt("loc_x", RouteSaturate(x));
      p.SetInt("loc_y", RouteSaturate(y));
    }
  }
  if (points->GetSize() > 0) {
    out.SetInt("path_count", points->GetSize());
  } else {
    out.Remove("paths");
  }
  return 1;
}

}  // namespace

int ParseCarStep(const cJSON* step, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(step)) return 0;
  RouteCarStepKeys(step, out, mode);
  int entries = 0;
  if (!RouteStepPathReadable(step, &entries)) return 0;
  return RouteCarStepPoints(step, entries, out);
}

int ParseCarStepTraffic(const cJSON* stepTraffic, CVArray<CVString>& out) {
  // The counts come from the answer: an entry asking for more texts than
  // any step can carry is not read at all.
  long long total = 0;
  if (RouteTrafficBytes(stepTraffic, &total) < 0) return 0;
  return RouteFillTraffic(stepTraffic, total, out);
}

namespace {

// What one readable step of the answer holds in its bundle, and what the
// texts of a route's copy of it may hold.
struct RouteStepCharge {
  long long fixed = 0;       // the step, its points, traffic texts and end text
  long long descUnits = 0;   // "description", at most
  long long startUnits = -1;  // "start_desc", at most; -1 when absent
  long long endUnits = -1;   // "end_desc", at most; -1 when absent
  // The running text the end text leaves the next copy: its units when it
  // reads non-empty (ReadCarRoute carries only such a text on), else 0.
  long long runUnits = 0;
  long long values = 0;      // of a copy in the result's text, "start_desc" aside
};

// A route copy's start text and description may take the running text: the
// end text of the copy before it and a distance suffix of at most this many
// units (" - 2147483.6公里").
constexpr long long kRouteSuffixUnits = 16;

// What a copy of a step holds when the copy before it in its route ended
// with a text of `prevEnd` units (0 or less: no running text).
long long RouteCopyBytes(const RouteStepCharge& c, long long prevEnd) {
  if (prevEnd <= 0) {
    return c.fixed + RouteTextBytes(c.descUnits) + (c.startUnits >= 0 ? RouteTextBytes(c.startUnits) : 0);
  }
  const long long running = prevEnd + kRouteSuffixUnits;
  return c.fixed + RouteTextBytes(std::max(c.descUnits, running)) + RouteTextBytes(running);
}

// The values a copy of a step holds in the result's text when the copy
// before it in its route ended with a text of `prevEnd` units: its own start
// text, or the running one, is one more.
long long RouteCopyValues(const RouteStepCharge& c, long long prevEnd) {
  return c.values + (c.startUnits >= 0 || prevEnd > 0 ? 1 : 0);
}

// The values a step's copy holds in the result's text, "start_desc" aside:
// its object, "description" and "isSupportTraffics" (always written), each
// number and text the reader copies, "paths" (an object of two numbers a
// point) with "path_count", and "traffics" (an empty list is not written).
long long RouteStepValues(int numbers, bool endText, long long points, long long texts) {
  return 3 + numbers + (endText ? 1 : 0) + (points > 0 ? 2 + 3 * points : 0) + (texts > 0 ? 1 + texts : 0);
}

// The most code units a string member decodes to (one a byte at most); -1
// when the member is not a string.
long long RouteTextUnitsAtMost(const cJSON* item, const char* name) {
  const cJSON* m = Member(item, name);
  return IsString(m) ? static_cast<long long>(std::strlen(m->valuestring)) : -1;
}

// The charge of a step item with its "stepts" entry (null when none) as the
// reader will read them; false when ParseCarStep leaves the step out.
bool RouteChargeStepItem(const cJSON* step, const cJSON* stepTraffic, RouteStepCharge& c, SearchTextDecode mode) {
  int entries = 0;
  if (!IsObject(step) || !RouteStepPathReadable(step, &entries)) return false;
  long long texts = 0;
  const long long trafficBytes = stepTraffic != nullptr ? RouteTrafficBytes(stepTraffic, &texts) : -1;
  c.descUnits = std::max(0LL, RouteTextUnitsAtMost(step, "instructions"));
  c.startUnits = RouteTextUnitsAtMost(step, "start_instructions");
  c.endUnits = RouteTextUnitsAtMost(step, "end_instructions");
  // Bytes of an end text may decode to nothing (in a raw answer, after the
  // code-page conversion): no running text then.
  if (c.endUnits > 0 && !JsonTextDecodesEmpty(Member(step, "end_instructions")->valuestring, mode))
    c.runUnits = c.endUnits;
  c.fixed = kRouteStepBytes + kRoutePointBytes * ((entries - 5) / 2) + std::max(trafficBytes, 0LL) +
            (c.endUnits >= 0 ? RouteTextBytes(c.endUnits) : 0);
  int numbers = 0;
  for (const char* name : {"direction", "distance", "turn"}) numbers += IsNumber(Member(step, name)) ? 1 : 0;
  c.values = RouteStepValues(numbers, c.endUnits >= 0, (entries - 5) / 2, trafficBytes >= 0 ? texts : 0);
  return true;
}

// The charge of a step already read into a bundle.
RouteStepCharge RouteChargeStep(const CVBundle& step) {
  const auto units = [&](const char* key) -> long long {
    const CVString* text = step.GetString(key);
    return text != nullptr ? text->GetLength() : -1;
  };
  RouteStepCharge c;
  c.descUnits = std::max(0LL, units("description"));
  c.startUnits = units("start_desc");
  c.endUnits = units("end_desc");
  c.runUnits = std::max(0LL, c.endUnits);
  const CVArray<CVBundle>* points = step.GetBundleArray("paths");
  c.fixed = kRouteStepBytes + kRoutePointBytes * (points != nullptr ? points->GetSize() : 0) +
            (c.endUnits >= 0 ? RouteTextBytes(c.endUnits) : 0);
  const CVArray<CVString>* texts = step.GetStringArray("traffics");
  if (texts != nullptr) {
    for (int i = 0; i < texts->GetSize(); ++i) c.fixed += kRouteTrafficTextBytes + 2 * (*texts)[i].GetLength();
  }
  int numbers = 0;
  for (const char* key : {"direction", "distance", "turn"}) numbers += step.ContainsKey(key) ? 1 : 0;
  c.values = RouteStepValues(numbers, c.endUnits >= 0, points != nullptr ? points->GetSize() : 0,
                             texts != nullptr ? texts->GetSize() : 0);
  return c;
}

// Whether ReadCarRoute takes a route: "legs" of at least one leg, each an
// object with at least one "stepis" range, each range an object.
bool RouteReadable(const cJSON* route) {
  const cJSON* legs = Member(route, "legs");
  if (!IsArray(legs) || Count(legs) < 1) return false;
  for (const cJSON* leg = legs->child; leg != nullptr; leg = leg->next) {
    const cJSON* stepis = Member(leg, "stepis");
    if (!IsObject(leg) || !IsArray(stepis) || Count(stepis) < 1) return false;
    for (const cJSON* range = stepis->child; range != nullptr; range = range->next) {
      if (!IsObject(range)) return false;
    }
  }
  return true;
}

// The positions [first, last) a range selects in a list of `size` steps;
// false when its "s" or "n" is not a number.
bool RouteRangeSpan(const cJSON* range, int64_t size, int64_t& first, int64_t& last) {
  const cJSON* n = Member(range, "n");
  const cJSON* s = Member(range, "s");
  if (!IsNumber(n) || !IsNumber(s)) return false;
  RouteClipRange(JsonIntValue(s), JsonIntValue(n), size, first, last);
  return true;
}

// Counts what readable routes will hold over a list of steps: each route's
// bundle and the copies its ranges select, and how often each step is
// selected. A range is counted from sums over the steps, so the work follows
// the ranges and steps, not the copies they ask for.
class RouteCounter {
 public:
  // values: the result text's values counted so far, held to maxValues.
  RouteCounter(const std::vector<RouteStepCharge>& steps, long long bytes, long long values, long long maxValues)
      : bytes_(bytes),
        values_(values),
        maxValues_(maxValues),
        steps_(steps),
        copySums_(steps.size() + 1, 0),
        valueSums_(steps.size() + 1, 0),
        selections_(steps.size() + 1, 0) {
    // copySums_[k], valueSums_[k]: the copies of steps 1 to k - 1, each after
    // the step before it.
    for (size_t i = 1; i < steps.size(); ++i) {
      copySums_[i + 1] = copySums_[i] + RouteCopyBytes(steps[i], steps[i - 1].runUnits);
      valueSums_[i + 1] = valueSums_[i] + RouteCopyValues(steps[i], steps[i - 1].runUnits);
    }
  }

  // Adds a readable route; its copies, or -1 once the count passes
  // kRouteBytesCap or its values pass maxValues (counting stops there).
  long long AddRoute(const cJSON* route) {
    bytes_ += kRouteRouteBytes;
    // The route's object and its "legs": "distance", "duration", the texts
    // and numbers copied, and "steps" when it holds a copy.
    long long values = 4;
    for (const char* name : {"main_roads", "waiting_time"}) {
      const long long units = RouteTextUnitsAtMost(route, name);
      if (units >= 0) bytes_ += RouteTextBytes(units);
      values += units >= 0 ? 1 : 0;
    }
    for (const char* name : {"light_num", "toll", "traffic_condition", "congestion_length"})
      values += IsNumber(Member(route, name)) ? 1 : 0;
    const int64_t size = static_cast<int64_t>(steps_.size());
    long long copies = 0;
    long long prevEnd = 0;
    for (const cJSON* leg = Member(route, "legs")->child; leg != nullptr; leg = leg->next) {
      for (const cJSON* range = Member(leg, "stepis")->child; range != nullptr; range = range->next) {
        int64_t first = 0;
        int64_t last = 0;
        if (!RouteRangeSpan(range, size, first, last) || first == last) continue;
        copies += last - first;
        ++selections_[static_cast<size_t>(first)];
        --selections_[static_cast<size_t>(last)];
        bytes_ += RouteCopyBytes(steps_[static_cast<size_t>(first)], prevEnd) +
                  copySums_[static_cast<size_t>(last)] - copySums_[static_cast<size_t>(first) + 1];
        values += RouteCopyValues(steps_[static_cast<size_t>(first)], prevEnd) +
                  valueSums_[static_cast<size_t>(last)] - valueSums_[static_cast<size_t>(first) + 1];
        if (bytes_ > kRouteBytesCap || values_ + values > maxValues_) {
          values_ += values;
          return -1;
        }
        prevEnd = steps_[static_cast<size_t>(last) - 1].runUnits;
      }
    }
    values_ += values + (copies > 0 ? 1 : 0);
    if (values_ > maxValues_) return -1;
    return copies;
  }

  long long Bytes() const { return bytes_; }
  long long Values() const { return values_; }

  long long MostSelections() const {
    long long most = 0;
    long long running = 0;
    for (size_t i = 0; i + 1 < selections_.size(); ++i) {
      running += selections_[i];
      most = std::max(most, running);
    }
    return most;
  }

 private:
  long long bytes_;
  long long values_;
  long long maxValues_;
  const std::vector<RouteStepCharge>& steps_;
  std::vector<long long> copySums_;
  std::vector<long long> valueSums_;
  std::vector<long long> selections_;
};

bool RouteRefused(long long bytes, long long mostSelections) {
  return bytes > kRouteBytesCap || (bytes > kRouteBytesFloor && mostSelections > kRouteMostSelections);
}

// The longest text of the places and routes, in code units at most.
long long RouteLongestText(const cJSON* option, const cJSON* content) {
  long long longest = 0;
  const auto take = [&](const cJSON* item, std::initializer_list<const char*> names) {
    for (const char* name : names) longest = std::max(longest, RouteTextUnitsAtMost(item, name));
  };
  const auto each = [&](const cJSON* array, std::initializer_list<const char*> names) {
    if (IsArray(array)) ForEach(array, [&](const cJSON* e) { take(e, names); });
  };
  const cJSON* start = Member(option, "start");
  if (start != nullptr) take(start, {"uid", "wd"});
  each(Member(option, "end"), {"uid", "wd"});
  each(Member(content, "routes"), {"main_roads", "waiting_time"});
  each(Member(content, "taxis"), {"total_price"});
  return longest;
}

// What the start point, the way points, the end point and the taxis of a
// driving answer hold in its bundle.
long long RoutePlacesBytes(const cJSON* option, const cJSON* content) {
  long long bytes = 0;
  // keyed: whether the reader writes any key of it.
  const auto place = [&](const cJSON* item, bool keyed, std::initializer_list<const char*> texts) {
    bytes += kRoutePlaceBytes;
    for (const char* name : texts) {
      const long long units = RouteTextUnitsAtMost(item, name);
      if (units >= 0) bytes += RouteTextBytes(units);
      keyed = keyed || units >= 0;
    }
    if (keyed) bytes += kRoutePlaceKeysBytes;
  };
  const auto point = [&](const cJSON* p) {
    const cJSON* spt = Member(p, "spt");
    place(p, IsNumber(Member(p, "bus_stop")) || (IsArray(spt) && Count(spt) == 2), {"uid", "wd"});
  };
  const cJSON* start = Member(option, "start");
  if (start != nullptr) point(start);
  const cJSON* end = Member(option, "end");
  if (IsArray(end)) {
    ForEach(end, [&](const cJSON* e) {
      if (IsObject(e)) point(e);
    });
  }
  const cJSON* taxis = Member(content, "taxis");
  if (IsArray(taxis)) {
    ForEach(taxis, [&](const cJSON* t) {
      if (IsObject(t)) place(t, false, {"total_price"});
    });
  }
  return bytes;
}

// The values a place holds in the result's text as RouteCarPoint writes it:
// its object and each key it copies.
long long RouteCarPointValues(const cJSON* point) {
  long long values = 1;
  if (IsNumber(Member(point, "bus_stop"))) ++values;
  for (const char* name : {"uid", "wd"}) values += IsString(Member(point, name)) ? 1 : 0;
  const cJSON* spt = Member(point, "spt");
  if (IsArray(spt) && Count(spt) == 2) {
    values += IsNumber(ItemAt(spt, 0)) ? 1 : 0;
    values += IsNumber(ItemAt(spt, 1)) ? 1 : 0;
  }
  return values;
}

// The values of a driving result's text outside its routes and taxis, as
// the reader writes them: the head, "strategy", "plankind", "avoid_jam" and
// the start, way and end points (RouteEndPoints).
long long RouteResultPlacesValues(const cJSON* option) {
  long long values = kRouteResultHeadValues + 1;
  for (const char* name : {"sy", "avoid_jam"}) values += IsNumber(Member(option, name)) ? 1 : 0;
  const cJSON* start = Member(option, "start");
  if (start != nullptr) values += RouteCarPointValues(start);
  const cJSON* end = Member(option, "end");
  if (!IsArray(end)) return values;
  const int n = Count(end);
  long long ways = 0;
  int i = 0;
  ForEach(end, [&](const cJSON* e) {
    const bool last = i++ == n - 1;
    if (!IsObject(e)) return;
    if (last) {
      values += RouteCarPointValues(e);
    } else {
      ways += RouteCarPointValues(e);
    }
  });
  return values + (ways > 0 ? 1 + ways : 0);
}

// The values of the taxis in the result's text: the list, when it holds
// one, each taxi's object and its "total_price" text.
long long RouteTaxisValues(const cJSON* content) {
  const cJSON* taxis = Member(content, "taxis");
  if (!IsArray(taxis)) return 0;
  long long values = 0;
  ForEach(taxis, [&](const cJSON* t) {
    if (IsObject(t)) values += IsString(Member(t, "total_price")) ? 2 : 1;
  });
  return values > 0 ? 1 + values : 0;
}

// What the count of a driving answer tells the reader.
struct RouteAnswerPlan {
  DrivingAnswerCount count;
  long long steps = 0;              // readable steps
  std::vector<long long> copies;    // per route: its step copies, -1 when it is not read
};

// Counts an answer's places (RoutePlacesBytes), steps (null when it has no
// steps array), their traffic entries (null when none) and routes (null when
// none); false when the count refuses it. The places and the text scratch
// are held once, not selected, so only the cap weighs them.
bool RoutePlanAnswer(const cJSON* option, const cJSON* content, const cJSON* steps, const cJSON* traffic,
                     const cJSON* routes, SearchTextDecode mode, RouteAnswerPlan& plan) {
  DrivingAnswerCount& count = plan.count;
  long long places = RoutePlacesBytes(option, content);
  // Decoding and stripping a text holds a few copies of it for a while: the
  // longest one read is charged that once.
  long long longest = RouteLongestText(option, content);
  count.bytes = places + kRouteTextScratchBytes * longest;
  const long long maxValues = RouteResultValueBound();
  count.values = RouteResultPlacesValues(option);
  if (steps == nullptr) {
    count.refused = count.bytes > kRouteBytesCap || count.values > maxValues;
    return !count.refused;
  }
  std::vector<RouteStepCharge> charges;
  charges.reserve(static_cast<size_t>(Count(steps)));
  const cJSON* t = traffic != nullptr ? traffic->child : nullptr;
  for (const cJSON* s = steps->child; s != nullptr; s = s->next) {
    const cJSON* stepTraffic = t;
    if (t != nullptr) t = t->next;
    RouteStepCharge c;
    if (!RouteChargeStepItem(s, stepTraffic, c, mode)) continue;
    charges.push_back(c);
    count.bytes += RouteCopyBytes(c, 0);
    const long long texts = std::max({c.descUnits, c.startUnits, c.endUnits});
    if (texts > longest) {
      count.bytes += kRouteTextScratchBytes * (texts - longest);
      longest = texts;
    }
    if (count.bytes > kRouteBytesCap) {
      count.refused = true;
      return false;
    }
  }
  plan.steps = static_cast<long long>(charges.size());
  // The taxis and the routes' list are written only with a list of routes.
  if (routes != nullptr) {
    count.values += RouteTaxisValues(content);
    for (const cJSON* r = routes->child; r != nullptr; r = r->next) {
      if (!RouteReadable(r)) continue;
      ++count.values;
      break;
    }
  }
  RouteCounter counter(charges, count.bytes, count.values, maxValues);
  plan.copies.reserve(static_cast<size_t>(Count(routes)));
  for (const cJSON* r = routes != nullptr ? routes->child : nullptr; r != nullptr; r = r->next) {
    const long long copies = RouteReadable(r) ? counter.AddRoute(r) : -2;
    count.bytes = counter.Bytes();
    count.values = counter.Values();
    if (copies == -1) {
      count.refused = true;
      return false;
    }
    plan.copies.push_back(std::max(copies, -1LL));
  }
  count.mostSelections = counter.MostSelections();
  places += kRouteTextScratchBytes * longest;
  count.refused = count.bytes > kRouteBytesCap || count.values > maxValues ||
                  RouteRefused(count.bytes - places, count.mostSelections);
  return !count.refused;
}

// A range of a route: the route's index in the answer and the range's among
// the route's ranges that have both numbers.
int64_t RouteUse(int64_t route, int64_t range) { return (route << 32) | range; }

// For each step of the list, the last range of a readable route that
// selects it (RouteUse), -1 when none does. Ranges are walked back to front
// and each position is given a range once, so the work stays in proportion
// to the ranges and steps, not to the copies they ask for.
std::vector<int64_t> RouteLastUses(const cJSON* routes, int64_t size) {
  struct Span {
    int64_t first;
    int64_t last;
    int64_t use;
  };
  std::vector<Span> spans;
  int64_t r = 0;
  for (const cJSON* route = routes->child; route != nullptr; route = route->next, ++r) {
    if (!RouteReadable(route)) continue;
    int64_t k = 0;
    for (const cJSON* leg = Member(route, "legs")->child; leg != nullptr; leg = leg->next) {
      for (const cJSON* range = Member(leg, "stepis")->child; range != nullptr; range = range->next) {
        int64_t first = 0;
        int64_t last = 0;
        if (!RouteRangeSpan(range, size, first, last)) continue;
        if (first < last) spans.push_back({first, last, RouteUse(r, k)});
        ++k;
      }
    }
  }
  std::vector<int64_t> uses(static_cast<size_t>(size), -1);
  // next[i]: the first position from i that has no range yet.
  std::vector<int64_t> next(static_cast<size_t>(size) + 1);
  for (size_t i = 0; i < next.size(); ++i) next[i] = static_cast<int64_t>(i);
  const auto open = [&](int64_t i) {
    int64_t root = i;
    while (next[static_cast<size_t>(root)] != root) root = next[static_cast<size_t>(root)];
    while (next[static_cast<size_t>(i)] != root) {
      const int64_t up = next[static_cast<size_t>(i)];
      next[static_cast<size_t>(i)] = root;
      i = up;
    }
    return root;
  };
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    for (int64_t p = open(span->first); p < span->last; p = open(p + 1)) {
      uses[static_cast<size_t>(p)] = span->use;
      next[static_cast<size_t>(p)] = p + 1;
    }
  }
  return uses;
}

// Where ReadCarRoute may hand steps on: at a step's last use the list's
// step moves into the route instead of being copied, so a step is held once
// per copy rather than once more in the list.
struct RouteHandOff {
  CVArray<CVBundle>* list;
  const std::vector<int64_t>* uses;
  int64_t route;
};

// Hands what `from` holds to `to`, which holds nothing, and leaves `from`
// empty. A bundle owns all it holds through pointers, so it moves by a byte
// copy, as CVArray moves its elements.
void RouteMoveBundle(CVBundle& from, CVBundle& to) {
  alignas(CVBundle) unsigned char empty[sizeof(CVBundle)];
  std::memcpy(empty, static_cast<const void*>(&to), sizeof(CVBundle));
  std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(CVBundle));
  std::memcpy(static_cast<void*>(&from), empty, sizeof(CVBundle));
}

// A readable route whose ranges select `copies` steps of the list, read
// into out; 0 when memory ran out (out then holds no "legs").
int ReadCarRoute(const cJSON* route, const CVArray<CVBundle>& steps, long long copies, CVBundle& out,
                 SearchTextDecode mode, const RouteHandOff* handOff) {
  CVString prev;
  int64_t distance = 0;
  int64_t duration = 0;
  // The summary is built where it is stored and taken out again on failure.
  out.SetBundle("legs", CVBundle());
  CVBundle* summary = out.GetBundle("legs");
  CVArray<CVBundle>* selected = summary != nullptr ? RouteArrayInPlace(*summary, "steps") : nullptr;
  // Sized once: the count knows how many copies the ranges select.
  if (selected == nullptr || copies > std::numeric_limits<int>::max() ||
      !selected->SetSize(static_cast<int>(copies))) {
    out.Remove("legs");
    return 0;
  }
  const int64_t size = steps.GetSize();
  int next = 0;
  int64_t rangeIndex = 0;
  for (const cJSON* leg = Member(route, "legs")->child; leg != nullptr; leg = leg->next) {
    int legDistance = 0;
    int legDuration = 0;
    JsonGetInt(leg, "distance", legDistance);
    JsonGetInt(leg, "duration", legDuration);
    for (const cJSON* range = Member(leg, "stepis")->child; range != nullptr; range = range->next) {
      int64_t first = 0;
      int64_t last = 0;
      if (!RouteRangeSpan(range, size, first, last)) continue;
      const int64_t use = handOff != nullptr ? RouteUse(handOff->route, rangeIndex) : -1;
      ++rangeIndex;
      for (int64_t pos = first; pos < last && next < selected->GetSize(); ++pos) {
        CVBundle& copy = (*selected)[next++];
        if (handOff != nullptr && (*handOff->uses)[static_cast<size_t>(pos)] == use) {
          RouteMoveBundle((*handOff->list)[static_cast<int>(pos)], copy);
        } else {
          copy = steps[static_cast<int>(pos)];
        }
        if (!prev.IsEmpty()) {
          const int d = copy.GetInt("distance");
          if (d > 0) prev += RouteDistanceSuffix(d);
          copy.SetString("start_desc", prev);
        }
        const CVString* description = copy.GetString("description");
        if (description == nullptr || description->IsEmpty()) copy.SetString("description", prev);
        // A step without an end description leaves nothing to carry on.
        const CVString* endDesc = copy.GetString("end_desc");
        prev = endDesc != nullptr ? *endDesc : CVString();
      }
    }
    distance += legDistance;
    duration += legDuration;
  }
  RouteRemoveIfEmpty(*summary, "steps");
  summary->SetInt("distance", RouteSaturate(distance));
  summary->SetInt("duration", RouteSaturate(duration));
  JsonCopyString(route, "main_roads", "main_roads", *summary, 0, mode);
  JsonCopyString(route, "waiting_time", "waiting_time", *summary, 0, mode);
  for (const char* k : {"light_num", "toll", "traffic_condition", "congestion_length"})
    JsonCopyInt(route, k, k, *summary);
  return 1;
}

}  // namespace

int ParseCarRoute(const cJSON* route, const CVArray<CVBundle>& steps, CVBundle& out, SearchTextDecode mode) {
  if (!RouteReadable(route)) return 0;
  std::vector<RouteStepCharge> charges;
  charges.reserve(static_cast<size_t>(steps.GetSize()));
  for (int i = 0; i < steps.GetSize(); ++i) charges.push_back(RouteChargeStep(steps[i]));
  RouteCounter counter(charges, 0, 0, RouteResultValueBound());
  const long long copies = counter.AddRoute(route);
  if (copies < 0 || RouteRefused(counter.Bytes(), counter.MostSelections())) return 0;
  return ReadCarRoute(route, steps, copies, out, mode, nullptr);
}

int ParseCarTaxis(const cJSON* content, CVArray<CVBundle>& out, SearchTextDecode mode) {
  const cJSON* taxis = Member(content, "taxis");
  if (!IsArray(taxis)) return 0;
  // Sized once: an answer may list many taxis.
  int count = 0;
  ForEach(taxis, [&](const cJSON* t) { count += IsObject(t) ? 1 : 0; });
  int next = out.GetSize();
  if (count > std::numeric_limits<int>::max() - next || !out.SetSize(next + count)) return 0;
  ForEach(taxis, [&](const cJSON* t) {
    if (IsObject(t)) JsonCopyString(t, "total_price", "total_price", out[next++], 0, mode);
  });
  return 1;
}

int CountCarRoutePlanResult(const cJSON* answer, SearchTextDecode mode, DrivingAnswerCount& out) {
  const cJSON* cars = Member(answer, "cars");
  const cJSON* content = Member(cars, "content");
  const cJSON* steps = Member(content, "steps");
  const cJSON* traffic = Member(content, "stepts");
  const cJSON* routes = Member(content, "routes");
  RouteAnswerPlan plan;
  RoutePlanAnswer(Member(cars, "option"), content, IsArray(steps) ? steps : nullptr,
                  IsArray(traffic) ? traffic : nullptr, IsArray(routes) ? routes : nullptr, mode, plan);
  out = plan.count;
  return IsArray(steps) ? 1 : 0;
}

int ParseCarRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  DrivingAnswerCount count;
  return ParseCarRoutePlanResultCounted(answer, out, mode, count);
}

int ParseCarRoutePlanResultCounted(const cJSON* answer, CVBundle& out, SearchTextDecode mode,
                                   DrivingAnswerCount& count) {
  count = DrivingAnswerCount();
  if (!IsObject(answer) || !IsObject(Member(answer, "result"))) return 0;
  const cJSON* cars = Member(answer, "cars");
  if (cars == nullptr) return 0;
  const cJSON* option = Member(cars, "option");
  if (option == nullptr) return 0;
  const cJSON* content = Member(cars, "content");
  const cJSON* traffic = Member(content, "stepts");
  if (!IsArray(traffic)) traffic = nullptr;
  const cJSON* steps = Member(content, "steps");
  const cJSON* routes = Member(content, "routes");
  if (!IsArray(routes)) routes = nullptr;
  // Counted before anything is written or built: a refused answer leaves
  // the bundle as it was.
  RouteAnswerPlan plan;
  const bool refused =
      !RoutePlanAnswer(option, content, IsArray(steps) ? steps : nullptr, traffic, routes, mode, plan);
  count = plan.count;
  if (refused) return 0;

  JsonCopyInt(option, "sy", "strategy", out);
  out.SetInt("plankind", MapRoutePlanKind(0, RouteStrategyCode(option)));
  JsonCopyInt(option, "avoid_jam", "avoid_jam", out);
  RouteEndPoints(option, out, [&](const cJSON* p) { return RouteCarPoint(p, mode); });
  if (!IsArray(steps)) return 0;
  CVArray<CVBundle> stepList;
  if (plan.steps > std::numeric_limits<int>::max() || !stepList.SetSize(static_cast<int>(plan.steps))) return 0;
  int read = 0;
  const cJSON* t = traffic != nullptr ? traffic->child : nullptr;
  for (const cJSON* s = steps->child; s != nullptr && read < stepList.GetSize(); s = s->next) {
    const cJSON* stepTraffic = t;
    if (t != nullptr) t = t->next;
    // A step ParseCarStep would drop costs its check only: nothing of it is
    // built, as nothing of it was counted.
    int entries = 0;
    if (!IsObject(s) || !RouteStepPathReadable(s, &entries)) continue;
    CVBundle& step = stepList[read];
    RouteCarStepKeys(s, step, mode);
    if (!RouteCarStepPoints(s, entries, step)) {
      step.Clear();
      continue;
    }
    ++read;
    long long trafficTexts = 0;
    const long long trafficBytes = stepTraffic != nullptr ? RouteTrafficBytes(stepTraffic, &trafficTexts) : -1;
    // Marked before the texts are stored, as a step always was: the
    // bundle's text keeps its keys in that order.
    step.SetBool("isSupportTraffics", trafficBytes >= 0 ? 1 : 0);
    if (trafficBytes < 0) continue;
    // The texts are made where they are stored: a copy would hold them twice.
    step.SetStringArray("traffics", CVArray<CVString>());
    CVArray<CVString>* texts = step.GetStringArray("traffics");
    if (texts == nullptr || !RouteFillTraffic(stepTraffic, trafficTexts, *texts)) {
      step.Remove("traffics");
      step.SetBool("isSupportTraffics", 0);
    }
  }
  stepList.SetSize(read);

  if (routes == nullptr) return 0;
  CVArray<CVBundle>* list = RouteArrayInPlace(out, "routes");
  const long long readable = std::count_if(plan.copies.begin(), plan.copies.end(), [](long long c) { return c >= 0; });
  if (list == nullptr || !list->SetSize(static_cast<int>(readable))) return 0;
  const std::vector<int64_t> uses = RouteLastUses(routes, stepList.GetSize());
  RouteHandOff handOff{&stepList, &uses, 0};
  int next = 0;
  for (const cJSON* r = routes->child; r != nullptr; r = r->next, ++handOff.route) {
    const long long copies = plan.copies[static_cast<size_t>(handOff.route)];
    if (copies < 0) continue;
    if (ReadCarRoute(r, stepList, copies, (*list)[next], mode, &handOff)) ++next;
  }
  list->SetSize(next);
  RouteRemoveIfEmpty(out, "routes");
  // Made where they are stored: a copy would hold them twice.
  if (IsArray(Member(content, "taxis"))) {
    CVArray<CVBundle>* taxis = RouteArrayInPlace(out, "taxis");
    if (taxis == nullptr || !ParseCarTaxis(content, *taxis, mode)) out.Remove("taxis");
  }
  return 1;
}

namespace {

// How a step of a route traffic answer reads: nothing, an "end" and a
// "status" array of `entries` entries each, two numbers, or a failure.
enum class TrafficStep { kNone, kArrays, kNumbers, kFails };

TrafficStep ClassifyTrafficStep(const cJSON* step, int* entries) {
  if (!IsObject(step)) return TrafficStep::kFails;
  const cJSON* end = Member(step, "end");
  const cJSON* status = Member(step, "status");
  if (end == nullptr && status == nullptr) return TrafficStep::kNone;
  if (IsArray(end) && IsArray(status)) {
    const int n = Count(end);
    if (n == 0 || n != Count(status)) return TrafficStep::kFails;
    *entries = n;
    return TrafficStep::kArrays;
  }
  if (IsNumber(end) && IsNumber(status)) {
    *entries = 1;
    return TrafficStep::kNumbers;
  }
  return TrafficStep::kFails;
}

}  // namespace

int ParseRouteTrafficResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  return ParseRouteTrafficResultWithin(answer, out, mode, kRouteTrafficBytesCap);
}

int ParseRouteTrafficResultWithin(const cJSON* answer, CVBundle& out, SearchTextDecode mode, long long maxBytes) {
  const cJSON* traffic = Member(answer, "traffic");
  if (!IsObject(traffic)) return 1;
  const cJSON* routes = Member(traffic, "routes");
  if (!IsArray(routes) || !IsObject(ItemAt(routes, 0))) return 0;
  const cJSON* route = ItemAt(routes, 0);
  const cJSON* legs = Member(route, "legs");
  // Checked and counted before anything is written: the steps that are
  // listed, and whether the answer reads at all.
  bool reads = IsArray(legs) && Count(legs) >= 1;
  int listed = 0;
  long long bytes = 0;
  for (const cJSON* leg = reads ? legs->child : nullptr; leg != nullptr && reads; leg = leg->next) {
    const cJSON* steps = Member(leg, "steps");
    if (!IsObject(leg) || !IsArray(steps) || Count(steps) < 1) {
      reads = false;
      break;
    }
    for (const cJSON* step = steps->child; step != nullptr; step = step->next) {
      int entries = 0;
      const TrafficStep kind = ClassifyTrafficStep(step, &entries);
      if (kind == TrafficStep::kFails) {
        reads = false;
        break;
      }
      if (kind == TrafficStep::kNone) continue;
      ++listed;
      bytes += kRouteTrafficStepBytes + kRouteTrafficEntryBytes * entries;
    }
  }
  if (bytes > maxBytes) return 0;
  JsonCopyString(route, "digest", "digest", out, 0, mode);
  if (!reads || listed == 0) return 0;
  // Made where they stay. Each step used to reach its place through three
  // copies (a copy lists a bundle's keys bucket by bucket the other way
  // round): it is made aside and copied into its place once.
  out.SetBundle("legs", CVBundle());
  CVBundle* legsOut = out.GetBundle("legs");
  CVArray<CVBundle>* list = legsOut != nullptr ? RouteArrayInPlace(*legsOut, "steps") : nullptr;
  if (list == nullptr || VArrayAppendSlots(*list, listed) < 0) {
    out.Remove("legs");
    return 0;
  }
  bool haveits = false;
  int next = 0;
  for (const cJSON* leg = legs->child; leg != nullptr; leg = leg->next) {
    for (const cJSON* step = Member(leg, "steps")->child; step != nullptr; step = step->next) {
      int entries = 0;
      const TrafficStep kind = ClassifyTrafficStep(step, &entries);
      if (kind == TrafficStep::kNone) continue;
      CVArray<double> ends;
      CVArray<double> statuses;
      if (!ends.SetSize(entries) || !statuses.SetSize(entries)) {
        out.Remove("legs");
        return 0;
      }
      if (kind == TrafficStep::kArrays) {
        int k = 0;
        ForEach(Member(step, "end"), [&](const cJSON* e) { ends[k++] = IsNumber(e) ? JsonIntValue(e) : 0; });
        k = 0;
        ForEach(Member(step, "status"), [&](const cJSON* e) {
          const int v = IsNumber(e) ? JsonIntValue(e) : 0;
          if (v != 0) haveits = true;
          statuses[k++] = v;
        });
      } else {
        ends[0] = 0;
        statuses[0] = 0;
      }
      CVBundle b;
      b.SetDoubleArray("end", ends);
      b.SetDoubleArray("status", statuses);
      (*list)[next++] = b;
    }
  }
  out.SetBool("haveits", haveits ? 1 : 0);
  return 1;
}

// ---- Walking ----

int ParseRouteCity(const cJSON* city, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(city)) return 0;
  JsonCopyInt(city, "code", "code", out);
  JsonCopyString(city, "cname", "name", out, 0, mode);
  return 1;
}

int ParseFootStepPois(const cJSON* pois, CVArray<CVBundle>& out, SearchTextDecode mode) {
  if (!IsArray(pois)) return 0;
  int next = 0;
  if ((next = VArrayAppendSlots(out, RouteCountIf(pois, IsObject))) < 0) return out.GetSize() >= 1 ? 1 : 0;
  ForEach(pois, [&](const cJSON* p) {
    if (!IsObject(p)) return;
    CVBundle b;
    JsonCopyString(p, "location", "location", b, 0, mode);
    JsonCopyInt(p, "type", "type", b);
    JsonCopyString(p, "name", "name", b, 0, mode);
    const cJSON* detail = Member(p, "detail");
    if (detail != nullptr) {
      CVBundle d;
      JsonCopyString(detail, "instructions", "instructions", d, 0, mode);
      JsonCopyInt(detail, "position", "position", d);
      JsonCopyString(detail, "speed", "speed", d, 0, mode);
      b.SetBundle("detail", d);
    }
    out[next++] = b;
  });
  return out.GetSize() >= 1 ? 1 : 0;
}

int ParseFootRoute(const cJSON* route, CVBundle& out, SearchTextDecode mode) {
  const cJSON* legs = Member(route, "legs");
  if (!IsArray(legs) || Count(legs) < 1) return 0;
  int64_t distance = 0;
  int64_t duration = 0;
  // Built where it is stored, taken out again on failure.
  out.SetBundle("legs", CVBundle());
  CVBundle* summary = out.GetBundle("legs");
  CVArray<CVBundle>* steps = summary != nullptr ? RouteArrayInPlace(*summary, "steps") : nullptr;
  CVArray<CVBundle>* counts = steps != nullptr ? RouteArrayInPlace(*summary, "stepcnts") : nullptr;
  if (counts == nullptr) {
    out.Remove("legs");
    return 0;
  }
  steps = summary->GetBundleArray("steps");
  // Checked and counted first, then sized once: every leg an object with
  // steps, every step an object.
  int legCount = 0;
  long long stepCount = 0;
  for (const cJSON* leg = legs->child; leg != nullptr; leg = leg->next, ++legCount) {
    const cJSON* legSteps = Member(leg, "steps");
    const int n = Count(legSteps);
    if (!IsObject(leg) || !IsArray(legSteps) || n < 1 || RouteCountIf(legSteps, IsObject) != n) {
      out.Remove("legs");
      return 0;
    }
    stepCount += n;
  }
  if (stepCount > std::numeric_limits<int>::max() || !counts->SetSize(legCount) ||
      !steps->SetSize(static_cast<int>(stepCount))) {
    out.Remove("legs");
    return 0;
  }
  int nextLeg = 0;
  int nextStep = 0;
  for (const cJSON* leg = legs->child; leg != nullptr; leg = leg->next) {
    const cJSON* legSteps = Member(leg, "steps");
    int legDistance = 0;
    int legDuration = 0;
    JsonGetInt(leg, "distance", legDistance);
    JsonGetInt(leg, "duration", legDuration);
    (*counts)[nextLeg++].SetInt("stepcnt", Count(legSteps));
    ForEach(legSteps, [&](const cJSON* step) { RouteFootStep(step, (*steps)[nextStep++], mode); });
    distance += legDistance;
    duration += legDuration;
  }
  // Legs always have steps here, so "steps" and "stepcnts" stay together.
  RouteRemoveIfEmpty(*summary, "steps");
  if (!summary->ContainsKey("steps")) summary->Remove("stepcnts");
  summary->SetInt("distance", RouteSaturate(distance));
  summary->SetInt("duration", RouteSaturate(duration));
  return 1;
}

int ParseFootRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(answer) || !IsObject(Member(answer, "result"))) return 0;
  const cJSON* walk = Member(answer, "walk");
  if (walk == nullptr) return 0;
  const cJSON* option = Member(walk, "option");
  if (option == nullptr) return 0;
  CVBundle startCity;
  if (ParseRouteCity(Member(option, "start_city"), startCity, mode)) out.SetBundle("start_city", startCity);
  const cJSON* endCity = Member(option, "end_city");
  if (IsArray(endCity)) {
    const int n = Count(endCity);
    CVArray<CVBundle> cities;
    int i = 0;
    // Sized once: the object entries before the last.
    int next = 0;
    // Without memory the list stays empty and every entry is passed over.
    VArrayAppendSlots(cities, RouteCountIf(endCity, [&](const cJSON* c) { return i++ < n - 1 && IsObject(c); }));
    i = 0;
    ForEach(endCity, [&](const cJSON* c) {
      const int index = i++;
      if (index == n - 1) {
        CVBundle city;
        if (ParseRouteCity(c, city, mode)) out.SetBundle("end_city", city);
      } else if (next < cities.GetSize()) {
        CVBundle city;
        if (ParseRouteCity(c, city, mode)) cities[next++] = city;
      }
    });
    RouteSetIfAny(out, "waypoint_citys", cities);
  }
  JsonCopyInt(option, "sy", "strategy", out);
  out.SetInt("plankind", MapRoutePlanKind(0, RouteStrategyCode(option)));
  JsonCopyInt(option, "total", "total", out);
  JsonCopyInt(option, "avoid_jam", "avoid_jam", out);
  RouteEndPoints(option, out, [&](const cJSON* p) { return RouteFootPoint(p, mode); });
  const cJSON* current = Member(walk, "current_city");
  if (IsObject(current)) {
    CVBundle city;
    ParseCurrentCity(current, city, mode);
    out.SetBundle("current_city", city);
  }
  const cJSON* routes = Member(walk, "routes");
  if (!IsArray(routes)) return 0;
  for (const cJSON* r = routes->child; r != nullptr; r = r->next) {
    out.SetBundle("routes", CVBundle());
    CVBundle* route = out.GetBundle("routes");
    if (route != nullptr && ParseFootRoute(r, *route, mode)) break;
    out.Remove("routes");
  }
  return 1;
}

// ---- Transit ----

int ParseBusStep(const cJSON* ride, CVBundle& out, int& subway, SearchTextDecode mode) {
  if (!IsObject(ride)) return 0;
  for (const char* k : {"distance", "duration", "type"}) JsonCopyInt(ride, k, k, out);
  JsonCopyString(ride, "start_location", "start_location", out, 0, mode);
  JsonCopyString(ride, "end_location", "end_location", out, 0, mode);
  JsonCopyString(ride, "path", "path_geo", out, 0, mode);
  out.SetString("instructions", RouteStrippedText(ride, "instructions", mode));
  const cJSON* vehicle = Member(ride, "vehicle");
  if (IsObject(vehicle)) {
    const cJSON* type = Member(vehicle, "type");
    if (IsNumber(type) && type->valuedouble == 1) subway = 1;
    out.SetBundle("vehicle", RouteBusVehicle(vehicle, mode));
  }
  return 1;
}

int ParseBusRoute(const cJSON* route, CVBundle& out, int& subway, SearchTextDecode mode) {
  const cJSON* leg = ItemAt(Member(route, "legs"), 0);
  if (!IsObject(leg)) return 0;
  const cJSON* steps = Member(leg, "steps");
  if (!IsArray(steps)) return 0;
  // A step is listed when it has a ride (an object); both lists are sized
  // once and filled where they are stored, so that the rides are held once
  // (copied up level by level, a step's rides were held three times).
  const auto rideCount = [](const cJSON* step) { return RouteCountIf(Member(step, "step"), IsObject); };
  const int listed = RouteCountIf(steps, [&](const cJSON* s) { return rideCount(s) > 0; });
  out.SetBundle("legs", CVBundle());
  CVBundle* legOut = out.GetBundle("legs");
  if (legOut == nullptr) return 0;
  // A copy lists a bundle's keys bucket by bucket the other way round, and
  // the leg and each ride used to reach their place through an odd number
  // of copies: the leg's keys are written in the reverse order, and each
  // ride is made aside and copied into its place once, so that the result
  // lists its keys as it always did.
  if (listed > 0) {
    CVArray<CVBundle>* stepList = RouteArrayInPlace(*legOut, "steps");
    if (stepList == nullptr || VArrayAppendSlots(*stepList, listed) < 0) {
      out.Remove("legs");
      return 0;
    }
    int next = 0;
    bool made = true;
    ForEach(steps, [&](const cJSON* step) {
      const int n = rideCount(step);
      if (n == 0 || !made) return;
      CVBundle& entry = (*stepList)[next++];
      CVArray<CVBundle>* rides = RouteArrayInPlace(entry, "busline");
      if (rides == nullptr || VArrayAppendSlots(*rides, n) < 0) {
        made = false;
        return;
      }
      int k = 0;
      ForEach(Member(step, "step"), [&](const cJSON* ride) {
        CVBundle b;
        if (ParseBusStep(ride, b, subway, mode)) (*rides)[k++] = b;
      });
    });
    if (!made) {
      out.Remove("legs");
      return 0;
    }
  }
  JsonCopyInt(leg, "duration", "time", *legOut);
  JsonCopyInt(leg, "distance", "distance", *legOut);
  JsonCopyString(leg, "end_location", "end_geo", *legOut, 0, mode);
  JsonCopyString(leg, "start_location", "start_geo", *legOut, 0, mode);
  return 1;
}

int ParseBusTaxi(const cJSON* bus, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(bus)) return 0;
  const cJSON* taxi = Member(bus, "taxi");
  if (!IsObject(taxi)) return 1;
  CVString total, perKm, start;
  // Sized once: the fares that have a "desc" text.
  const cJSON* detail = Member(taxi, "detail");
  CVArray<CVBundle> fares;
  int next = 0;
  VArrayAppendSlots(fares, RouteCountIf(detail, [](const cJSON* e) { return IsString(Member(e, "desc")); }));
  ForEach(detail, [&](const cJSON* e) {
    if (!IsObject(e)) return;
    CVString desc;
    if (!JsonGetText(e, "desc", desc, mode) || next >= fares.GetSize()) return;
    if (RouteHasDaytimeWord(desc)) {
      JsonGetText(e, "total_price", total, mode);
      JsonGetText(e, "km_price", perKm, mode);
      JsonGetText(e, "start_price", start, mode);
    }
    CVBundle fare;
    for (const char* k : {"desc", "start_price", "km_price", "total_price"}) JsonCopyString(e, k, k, fare, 0, mode);
    fares[next++] = fare;
  });
  fares.SetSize(next);
  RouteSetIfAny(out, "detail", fares);
  JsonCopyString(taxi, "remark", "remark", out, 0, mode);
  JsonCopyInt(taxi, "distance", "distance", out);
  JsonCopyInt(taxi, "duration", "duration", out);
  out.SetString("total_price", total);
  out.SetString("km_price", perKm);
  out.SetString("start_price", start);
  return 1;
}

int ParseBusRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  if (Member(answer, "result") == nullptr) return 0;
  const cJSON* bus = Member(answer, "bus");
  if (bus == nullptr) return 0;
  const cJSON* option = Member(bus, "option");
  if (option == nullptr) return 0;
  JsonCopyInt(option, "total", "total", out);
  JsonCopyInt(option, "sy", "strategy", out);
  out.SetInt("plankind", MapRoutePlanKind(1, RouteStrategyCode(option)));
  const cJSON* start = Member(option, "start");
  if (start != nullptr) out.SetBundle("start_point", RouteBusPoint(start, mode));
  const cJSON* end = Member(option, "end");
  if (end != nullptr) out.SetBundle("end_point", RouteBusPoint(end, mode));
  const cJSON* current = Member(bus, "current_city");
  if (IsObject(current)) {
    CVBundle city;
    ParseCurrentCity(current, city, mode);
    out.SetBundle("current_city", city);
  }
  CVBundle taxi;
  ParseBusTaxi(bus, taxi, mode);
  out.SetBundle("taxi", taxi);
  const cJSON* routes = Member(bus, "routes");
  if (!IsArray(routes)) return 0;
  int subway = 0;
  // ParseBusRoute takes a route whose first leg is an object with a steps array.
  const auto takes = [](const cJSON* r) {
    const cJSON* leg = ItemAt(Member(r, "legs"), 0);
    return IsObject(leg) && IsArray(Member(leg, "steps"));
  };
  RouteReadEach(routes, out, "routes", takes,
                [&](const cJSON* r, CVBundle& b) { return ParseBusRoute(r, b, subway, mode) == 1; });
  out.SetBool("have_subway", subway != 0 ? 1 : 0);
  return 1;
}

// ---- Riding ----

int ParseBikeSugList(const cJSON* list, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(list)) return 0;
  JsonCopyString(list, "cityName", "cityName", out, 0, mode);
  JsonCopyInt(list, "listType", "listType", out);
  const int type = out.ContainsKey("listType") ? out.GetInt("listType") : 0;
  const cJSON* content = Member(list, "content");
  if (!IsArray(content)) return 0;
  CVArray<CVBundle> entries;
  int next = 0;
  VArrayAppendSlots(entries, RouteCountIf(content, IsObject));
  ForEach(content, [&](const cJSON* e) {
    if (!IsObject(e) || next >= entries.GetSize()) return;
    CVBundle b;
    JsonCopyString(e, "name", "name", b, 0, mode);
    if (type == 1) {
      JsonCopyInt(e, "number", "number", b);
    } else if (type == 0) {
      JsonCopyString(e, "address", "address", b, 0, mode);
      JsonCopyString(e, "uid", "uid", b, 0, mode);
      const cJSON* location = Member(e, "location");
      JsonCopyDouble(location, "lng", "lng", b);
      JsonCopyDouble(location, "lat", "lat", b);
    }
    entries[next++] = b;
  });
  RouteSetIfAny(out, "list", entries);
  return 1;
}

int ParseBikeAddrSuggestion(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(answer, "result");
  if (!IsObject(result)) return 0;
  CVBundle origin;
  if (ParseBikeSugList(Member(result, "origin"), origin, mode) == 1) out.SetBundle("start_sug", origin);
  CVBundle destination;
  if (ParseBikeSugList(Member(result, "destination"), destination, mode) == 1) out.SetBundle("end_sug", destination);
  return 1;
}

int ParseBikeStep(const cJSON* step, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(step)) return 0;
  for (const char* k : {"distance", "duration", "direction", "type"}) JsonCopyInt(step, k, k, out);
  out.SetString("instructions", RouteStrippedText(step, "instructions", mode));
  JsonCopyString(step, "stepOriginInstruction", "start_instructions", out, 0, mode);
  JsonCopyString(step, "stepDestinationInstruction", "end_instructions", out, 0, mode);
  JsonCopyString(step, "path", "path", out, 0, mode);
  RouteCopyLngLat(step, "stepOriginLocation", "start_pt", out);
  RouteCopyLngLat(step, "stepDestinationLocation", "end_pt", out);
  return 1;
}

int ParseBikeRoute(const cJSON* route, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(route)) return 0;
  JsonCopyInt(route, "distance", "distance", out);
  JsonCopyInt(route, "duration", "duration", out);
  RouteCopyLngLat(route, "originLocation", "start_pt", out);
  RouteCopyLngLat(route, "destinationLocation", "end_pt", out);
  RouteReadEach(Member(route, "steps"), out, "steps", IsObject,
                [&](const cJSON* s, CVBundle& b) { return ParseBikeStep(s, b, mode) == 1; });
  return 1;
}

int ParseBikeRoutes(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(answer, "result");
  if (!IsObject(result)) return 0;
  const cJSON* origin = Member(result, "origin");
  if (IsObject(origin)) out.SetBundle("start", RouteBikeEndPoint(origin, "originPt", mode));
  const cJSON* destination = Member(result, "destination");
  if (IsObject(destination)) out.SetBundle("end", RouteBikeEndPoint(destination, "destinationPt", mode));
  const cJSON* routes = Member(result, "routes");
  if (!IsArray(routes)) return 0;
  RouteReadEach(routes, out, "routes", IsObject,
                [&](const cJSON* r, CVBundle& b) { return ParseBikeRoute(r, b, mode) == 1; });
  return 1;
}

int ParseBikeRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode) {
  const cJSON* type = Member(answer, "type");
  if (!IsNumber(type)) return 0;
  const int t = JsonIntValue(type);
  out.SetInt("type", t);
  if (t == 2) return ParseBikeRoutes(answer, out, mode);
  if (t == 1) return ParseBikeAddrSuggestion(answer, out, mode);
  return 0;
}

}  // namespace _zenmo_framework
