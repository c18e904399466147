/*
 * Reads geocode and reverse-geocode answers from a JSON tree into result bundles. Both parsers
 * check the tree step by step and write as they go, so after a return of 0 the bundle may already
 * hold some fields and the return value decides. Coordinates and distances arrive as strings and
 * pass through the two number readers, which give 0 for text without a number.
 */
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"

#include <cmath>
#include <string>

#include "mapkit/app/map/search/SearchJson.h"
#include "platform/foundation/json.h"

namespace _zenmo_framework {

namespace {

// Longest "tel" kept, in bytes.
constexpr size_t kGeocodeTelBytes = 79;

// Confirms that both members are strings, so callers can read their valuestring without further
// tests.
bool GeocodeHasStrings(const cJSON* item, const char* a, const char* b) {
  return IsObject(item) && IsString(Member(item, a)) && IsString(Member(item, b));
}

// Always decodes as code page text, whatever mode the caller was given. A member that isn't a
// string leaves the key unset.
void GeocodeCodePageText(const cJSON* item, const char* name, const char* key, CVBundle& out) {
  const cJSON* m = Member(item, name);
  if (IsString(m)) out.SetString(key, JsonDecodeText(m->valuestring, SearchTextDecode::kCodePage));
}

// One entry of "surround_poi"; false when a required member is missing.
bool GeocodeSurroundPoi(const cJSON* item, CVBundle& entry, SearchTextDecode mode) {
  // The required members are all checked before the first write, which is why the reads of
  // valuestring below need no test.
  if (!IsObject(item)) return false;
  for (const char* name : {"name", "addr", "tel", "zip", "uid", "distance"})
    if (!IsString(Member(item, name))) return false;
  const cJSON* point = Member(item, "point");
  if (!GeocodeHasStrings(point, "x", "y")) return false;
  JsonCopyString(item, "name", "name", entry, 0, mode);
  JsonCopyString(item, "addr", "addr", entry, 0, mode);
  // The number is shortened in two steps, by CutAtNonAscii and then to 79 bytes, before it is
  // decoded.
  std::string tel = CutAtNonAscii(Member(item, "tel")->valuestring);
  if (tel.size() > kGeocodeTelBytes) tel.resize(kGeocodeTelBytes);
  entry.SetString("tel", JsonDecodeText(tel.c_str(), SearchTextDecode::kCodePage));
  JsonCopyString(item, "zip", "zip", entry, 0, mode);
  JsonCopyString(item, "uid", "uid", entry, 0, mode);
  // The fraction is dropped, not rounded: "12.9" becomes 12.
  entry.SetDouble("distance", std::trunc(SuggestionNumberText(Member(item, "distance")->valuestring)));
  CVBundle pt;
  pt.SetDouble("x", SuggestionNumberText(Member(point, "x")->valuestring));
  pt.SetDouble("y", SuggestionNumberText(Member(point, "y")->valuestring));
  entry.SetBundle("point", pt);
  const cJSON* ext = Member(item, "ext");
  // The extra block is optional; without it the entry still counts as complete.
  if (IsObject(ext)) {
    JsonCopyInt(ext, "pano", "pano", entry);
    GeocodeCodePageText(ext, "indoor_pano", "indoor_pano", entry);
    GeocodeCodePageText(ext, "street_id", "street_id", entry);
  }
  return true;
}

}  // namespace

double SuggestionNumberText(const char* text) {
  if (text == nullptr) return 0;
  const double v = plat::foundation::JsonNumberValue(nlohmann::json(std::string(text))).value_or(0);
  // Infinity and NaN become 0 so that they don't get into a bundle.
  return std::isfinite(v) ? v : 0;
}

// Reads leading blanks, one sign and then digits up to the first other character: " -42m" gives
// -42 and "abc" gives 0. Values outside 32 bits are held at the nearest limit.
int SuggestionIntegerText(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Held at 2147483648 after each digit, so a long run of digits can't overflow. That is one
    // above the largest int: negated it is exactly the smallest int, and a positive value is
    // lowered to 2147483647 below.
    if (v > 2147483648LL) v = 2147483648LL;  // held to 32 bits below
  }
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int>(v);
}

// Returns 1 for a complete answer and also for an error reported by the service, so the caller
// must read "error" as well. A missing "result" object gives -1 there and a return of 0.
int ParseGeocodeResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(root)) return 0;
  const cJSON* result = Member(root, "result");
  if (!IsObject(result)) {
    out.SetInt("error", -1);
    return 0;
  }
  int error = 0;
  JsonGetInt(result, "error", error);
  if (error != 0) {
    out.SetInt("error", error);
    return 1;
  }
  out.SetBool("gcRst", 0);
  const cJSON* content = Member(root, "content");
  if (!IsObject(content)) return 0;
  JsonCopyString(content, "cn", "city", out, 0, mode);
  JsonCopyString(content, "wd", "addr", out, 0, mode);
  const cJSON* coord = Member(content, "coord");
  if (!IsObject(coord)) return 0;
  JsonCopyString(coord, "x", "x", out, 0, mode);
  JsonCopyString(coord, "y", "y", out, 0, mode);
  // Written only once the coordinates' object has been found; an answer that breaks off earlier
  // returns 0 without this key.
  out.SetInt("error", 0);
  return 1;
}

int ParseReverseGeocodeResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(root, "result");
  const cJSON* content = Member(root, "content");
  // An error from the service gives 0 here, unlike in ParseGeocodeResult, and no error code is
  // written.
  if (!IsObject(result) || GetResultError(root) != 0 || !IsObject(content)) return 0;
  out.SetBool("rgcRst", 0);
  if (const cJSON* qs = Member(content, "qsdata")) {
    const cJSON* id = Member(qs, "id");
    // An empty id counts as none: "pano" is then 0 and no "id" is written.
    const bool pano = IsString(id) && id->valuestring[0] != '\0';
    out.SetInt("pano", pano ? 1 : 0);
    if (pano) JsonCopyString(qs, "id", "id", out, 0, mode);
  }
  // The address is required, whereas the business and the address details may be missing.
  if (!JsonCopyString(content, "address", "address", out, 0, mode)) return 0;
  JsonCopyString(content, "business", "business", out, 0, mode);
  const cJSON* detail = Member(content, "address_detail");
  if (IsObject(detail)) {
    CVBundle d;
    JsonCopyString(detail, "city", "city", d, 0, mode);
    JsonCopyInt(detail, "city_code", "city_code", d);
    for (const char* name : {"district", "province", "street", "street_number"})
      JsonCopyString(detail, name, name, d, 0, mode);
    out.SetBundle("addr_detail", d);
  }
  const cJSON* point = Member(content, "point");
  if (!GeocodeHasStrings(point, "x", "y")) return 0;
  CVBundle pt;
  // The main point is stored as integers, while points of the surrounding places are stored as
  // doubles.
  pt.SetInt("x", SuggestionIntegerText(Member(point, "x")->valuestring));
  pt.SetInt("y", SuggestionIntegerText(Member(point, "y")->valuestring));
  out.SetBundle("point", pt);
  const cJSON* list = Member(content, "surround_poi");
  // The list must be present, but it may be empty; the key is then left out of the bundle.
  if (!IsArray(list)) return 0;
  CVArray<CVBundle> entries;
  ReserveItems(entries, list, IsObject);
  for (const cJSON* c = list->child; c != nullptr; c = c->next) {
    // Read in place: an entry is checked whole before anything is written.
    const int at = entries.GetSize();
    // One unusable entry, or a failure to grow the array, fails the whole answer, and the entries
    // read so far are not passed on.
    if (!IsObject(c) || !entries.SetSize(at + 1) || !GeocodeSurroundPoi(c, entries[at], mode)) return 0;
  }
  if (entries.GetSize() > 0) MoveBundleArray(out, "surround_poi", entries);
  return 1;
}

}  // namespace _zenmo_framework
