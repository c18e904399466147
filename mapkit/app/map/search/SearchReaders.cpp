/*
 * Turns parsed JSON answers into CVBundle records. An answer parser first checks the shape it
 * needs, then copies members through the typed getters, which skip a member that is missing or of
 * the wrong kind, so an absent key means no usable value. Lists are counted, filled in place and
 * then handed to the bundle. Nothing is rolled back when a parser returns 0, so its caller must go
 * by the return value and not by what the bundle holds. The tally functions estimate the memory
 * cost from the tree alone, so they can run before a parser does.
 */
#include "mapkit/app/map/search/SearchReaders.h"

#include "mapkit/app/map/search/SearchJson.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CComplexPt;
using _zenmo_vi::CVArray;
using _zenmo_vi::CVCMMap;

namespace {

// String items of an array member as a string array; set only when one was.
void CopyStringArray(const cJSON* item, const char* name, const CVString& key, CVBundle& out,
                     SearchTextDecode mode) {
  const cJSON* list = Member(item, name);
  CVArray<CVString> texts;
  // Counts with the same test the loop below uses; a different test would reserve the wrong number
  // of places.
  ReserveItems(texts, list, IsString);
  ForEach(list, [&](const cJSON* c) {
    if (IsString(c)) texts.Add(JsonDecodeText(c->valuestring, mode));
  });
  if (texts.GetSize() > 0) MoveStringArray(out, key, texts);
}

void SetBundleArrayIfAny(CVBundle& out, const CVString& key, CVArray<CVBundle>& items) {
  // An empty list leaves the key absent, so readers of the bundle have to allow for a missing
  // array.
  if (items.GetSize() > 0) MoveBundleArray(out, key, items);
}

// A new record at the end of the list, read in place; a record that reads
// nothing (not an object) is taken back.
template <class Read>
void AddRecord(CVArray<CVBundle>& list, Read read) {
  const int at = list.GetSize();
  // When the list cannot grow, this one record is left out and the caller's loop goes on with the
  // next.
  if (!list.SetSize(at + 1)) return;
  // The callback gets a reference into the list itself, so it must not resize that list: growing
  // it could move the record being written.
  if (!read(list[at])) list.SetSize(at);
}

void CopyStrings(const cJSON* item, const char* const* names, int n, CVBundle& out, SearchTextDecode mode) {
  // The JSON name also serves as the bundle key. n has to match the length of the names array,
  // which the pointer no longer knows.
  for (int i = 0; i < n; ++i) JsonCopyString(item, names[i], names[i], out, 0, mode);
}

// A string member copied only when it is not empty.
void CopyNonEmptyString(const cJSON* item, const char* name, CVBundle& out, SearchTextDecode mode) {
  const cJSON* m = Member(item, name);
  if (IsString(m) && m->valuestring[0] != '\0') out.SetString(name, JsonDecodeText(m->valuestring, mode));
}

CVString DecimalText(int v) { return CVString(std::to_string(v).c_str()); }

// An int member as decimal text, always set (0 when missing).
void CopyIntAsText(const cJSON* item, const char* name, CVBundle& out) {
  int v = 0;
  // A member of another kind counts as missing: the number 1 gives the text "1", but the JSON
  // string "1" gives "0".
  JsonGetInt(item, name, v);
  out.SetString(name, DecimalText(v));
}

// A whole decimal integer; 0 when the text is not one.
bool ParseLong(const char* text, long long& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll reports overflow only through errno and never clears it, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  // The whole text has to be used: "12" passes, while "12a" and an overflowing run of digits fail.
  // Leading white space is accepted, as strtoll skips it. On failure out may hold a partial value.
  return errno == 0 && end != text && *end == '\0';
}

bool ParseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The same whole-text rule as ParseLong: "12.5" passes and "12.5m" fails.
  return end != text.c_str() && *end == '\0';
}

// The "psrs" bundle: "num" and the string array "result" (code page texts).
int ReadSpell(const cJSON* psrs, CVBundle& out) {
  if (!IsObject(psrs)) return 0;
  const cJSON* results = Member(psrs, "SEResult");
  if (!IsArray(results)) return 0;
  // The number comes from the answer's own member and not from the texts read below, so it can
  // differ from the size of "result".
  JsonCopyInt(psrs, "SENum", "num", out);
  CVArray<CVString> texts;
  ReserveItems(texts, results, IsString);
  ForEach(results, [&](const cJSON* c) {
    if (IsString(c)) texts.Add(JsonDecodeText(c->valuestring, SearchTextDecode::kCodePage));
  });
  if (texts.GetSize() > 0) MoveStringArray(out, "result", texts);
  // An empty array is still a success, and ReadQueries then does not put the suggested queries in
  // its place.
  return 1;
}

// "py_correct" and "suggest_query" from one object; the suggested queries
// stand in for a missing "py_correct".
void ReadQueries(const cJSON* from, CVBundle& out, SearchTextDecode mode) {
  CVBundle spell;
  // Kept for the second half of the method, which has to know whether "py_correct" is already
  // taken.
  const bool hasSpell = ParseSpellCorrection(Member(from, "psrs"), spell, mode) == 1;
  if (hasSpell) out.SetBundle("py_correct", spell);
  CVBundle suggest;
  if (ParseSuggestQuery(Member(from, "suggest_query"), suggest, mode)) {
    out.SetBundle("suggest_query", suggest);
    // With no usable "psrs", the same num and result appear under both keys, so a reader of
    // "py_correct" cannot tell which source it came from.
    if (!hasSpell) out.SetBundle("py_correct", suggest);
  }
}

// "current_city", "py_correct" and "suggest_query" from one object.
void ReadCityAndQueries(const cJSON* from, CVBundle& out, SearchTextDecode mode) {
  CVBundle city;
  // Read into a local bundle first, so that an absent city leaves no empty "current_city" behind.
  if (ParseCurrentCity(Member(from, "current_city"), city, mode)) out.SetBundle("current_city", city);
  ReadQueries(from, out, mode);
}

// "count" (number of items) and "pois" from an array of POI records.
void ReadPois(const cJSON* contents, const CVString& key, CVBundle& out, SearchTextDecode mode, bool withCount) {
  // Counts the items of every kind, while the loop below keeps only objects: [{}, 5, {}] gives
  // count 3 and two records. Use the array's own size for indexing.
  if (withCount) out.SetInt("count", IsArray(contents) ? Count(contents) : 0);
  CVArray<CVBundle> pois;
  ReserveItems(pois, contents, IsObject);
  ForEach(contents, [&](const cJSON* c) {
    if (IsObject(c)) AddRecord(pois, [&](CVBundle& poi) { return ParsePoiItem(c, poi, mode); });
  });
  SetBundleArrayIfAny(out, key, pois);
}

}  // namespace

// ---- Lists handed over ----

void MoveBundleArray(CVBundle& out, const CVString& key, CVArray<CVBundle>& list) {
  const CVArray<CVBundle> none;
  // An empty array is stored first and then filled through the pointer to it, so the full list
  // never passes through SetBundleArray. The caller must take the size of its list before this
  // call and not rely on its contents after it.
  out.SetBundleArray(key, none);
  if (CVArray<CVBundle>* stored = out.GetBundleArray(key)) HandOverArray(*stored, list);
}

void MoveStringArray(CVBundle& out, const CVString& key, CVArray<CVString>& list) {
  // Works as MoveBundleArray does, for texts.
  const CVArray<CVString> none;
  out.SetStringArray(key, none);
  if (CVArray<CVString>* stored = out.GetStringArray(key)) HandOverArray(*stored, list);
}

// ---- What an answer may cost ----

namespace {

// 96 times 2 to the power of 20 is 100,663,296 bytes, or 65,536 values at the ordinary 1,536 bytes
// a value when texts are left aside.
constexpr int64_t kDefaultAnswerBudgetBytes = 96ll << 20;

void Tally(const cJSON* item, SearchAnswerTally& t) {
  // Siblings are walked in this loop and only children recurse, so the stack depth follows the
  // nesting of the answer and not the length of its arrays.
  for (; item != nullptr; item = item->next) {
    ++t.values;
    // Member names are charged too, because they take up text in the tree even where no reader
    // uses them.
    if (item->string != nullptr) t.bytes += static_cast<int64_t>(std::strlen(item->string));
    if (IsString(item)) t.bytes += static_cast<int64_t>(std::strlen(item->valuestring));
    if (item->child != nullptr) Tally(item->child, t);
  }
}

}  // namespace

SearchAnswerTally TallySearchAnswer(const cJSON* root) {
  SearchAnswerTally t;
  if (root == nullptr) return t;
  ++t.values;
  if (IsString(root)) t.bytes += static_cast<int64_t>(std::strlen(root->valuestring));
  // The root was counted by hand above because Tally also follows next pointers: starting at the
  // child keeps the root's own siblings out when a subtree is passed. For {"a":[1,"xy"]} the
  // result is 4 values and 3 bytes, one for the name and two for the text.
  Tally(root->child, t);
  return t;
}

int64_t SearchAnswerCharge(int type, const SearchAnswerTally& t) {
  // Per value: the largest record one value of the type's shapes can make
  // (an empty object becomes a bundle; a suggestion string seven texts and
  // a point bundle). Per byte: a text's wide copy, and for suggestions the
  // names and addresses joined from up to four fields.
  int64_t perValue = 1536;
  int64_t perByte = 4;
  if (type == kSearchSuggestion) {
    perValue = 2048;
    perByte = 16;
  }
  // An answer of 1,000 values and 10,000 bytes is charged 1,536,000 + 40,000 = 1,576,000 bytes,
  // but 2,048,000 + 160,000 = 2,208,000 as a suggestion. The sums are 64-bit, since 32 bits would
  // overflow at about 1.4 million ordinary values.
  return t.values * perValue + t.bytes * perByte;
}

int64_t SearchAnswerBudgetBytes() {
  const int64_t v = plat::settings::GetInt("mapkit.search.answer_budget_bytes", kDefaultAnswerBudgetBytes);
  // A setting of 0 or less falls back to the default, so the limit cannot be switched off this
  // way.
  return v > 0 ? v : kDefaultAnswerBudgetBytes;
}

bool SearchAnswerWithinBudget(int type, const cJSON* root, int64_t budget) {
  // A negative budget asks for the one in the settings. Zero is a real limit, which only a null
  // root, charged 0, can meet.
  if (budget < 0) budget = SearchAnswerBudgetBytes();
  return SearchAnswerCharge(type, TallySearchAnswer(root)) <= budget;
}

// ---- Getters ----

int JsonIntValue(const cJSON* number) { return number == nullptr ? 0 : CoordTruncInt32(number->valuedouble); }

CVString JsonDecodeText(const char* bytes, SearchTextDecode mode) {
  if (bytes == nullptr) return CVString();
  // The length is passed in bytes, without the closing zero.
  if (mode == SearchTextDecode::kUtf8) return CVCMMap::Utf8ToUnicode(bytes, static_cast<int>(std::strlen(bytes)));
  // In the other mode the string class converts the bytes itself.
  return CVString(bytes);
}

bool JsonTextDecodesEmpty(const char* bytes, SearchTextDecode mode) {
  if (bytes == nullptr || *bytes == '\0') return true;
  // Both decodings run from the first byte on and the text ends at its
  // first zero unit: the first unit decides, so only it is decoded.
  unsigned short first = 0;
  CVCMMap::MultiByteToWideChar(mode == SearchTextDecode::kUtf8 ? _zenmo_vi::VCP_UTF8 : _zenmo_vi::VCP_ACP, bytes,
                               static_cast<int>(std::strlen(bytes)), &first, 1);
  // The unit starts at 0, so a conversion that writes nothing also counts as empty.
  return first == 0;
}

int GetResultType(const cJSON* root, int& out) {
  const cJSON* type = Member(Member(root, "result"), "type");
  // On failure out keeps what the caller had in it, unlike JsonGetInt, which clears it first.
  // GetStatus behaves as this method does.
  if (!IsNumber(type)) return 0;
  out = JsonIntValue(type);
  return 1;
}

int GetResultError(const cJSON* root) {
  const cJSON* error = Member(Member(root, "result"), "error");
  // A missing error reads as 0, the same as success. Parsers that rely on it therefore also test
  // that "result" is an object.
  return IsNumber(error) ? JsonIntValue(error) : 0;
}

int GetStatus(const cJSON* root, int& out) {
  const cJSON* status = Member(root, "status");
  if (!IsNumber(status)) return 0;
  out = JsonIntValue(status);
  return 1;
}

int JsonGetInt(const cJSON* item, const char* name, int& out) {
  // Cleared before the lookup, so callers may ignore the return value and still have a defined 0.
  out = 0;
  const cJSON* m = Member(item, name);
  if (!IsNumber(m)) return 0;
  out = JsonIntValue(m);
  return 1;
}

int JsonGetText(const cJSON* item, const char* name, CVString& out, SearchTextDecode mode) {
  // A wrong kind returns 0 and leaves out alone; an empty string is a value and returns 1.
  const cJSON* m = Member(item, name);
  if (!IsString(m)) return 0;
  out = JsonDecodeText(m->valuestring, mode);
  return 1;
}

int JsonGetTextBuffer(const cJSON* item, const char* name, char* buffer, int size, int collapse) {
  const cJSON* m = Member(item, name);
  if (!IsString(m) || buffer == nullptr || size <= 0) return 0;
  std::string text = m->valuestring;
  // Repeats are removed before the cut below, so they take no room from later entries.
  if (collapse) text = DedupeSemicolonList(text);
  // One byte is held back for the closing zero: ten bytes of text and a size of 8 give seven bytes
  // and the zero. The cut counts bytes and not characters.
  const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

int JsonCopyString(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle, int collapse,
                   SearchTextDecode mode) {
  const cJSON* m = Member(item, name);
  if (!IsString(m)) return 0;
  if (collapse) {
    // The list is collapsed on the raw bytes, before decoding, so both modes share one routine.
    bundle.SetString(key, JsonDecodeText(DedupeSemicolonList(m->valuestring).c_str(), mode));
  } else {
    bundle.SetString(key, JsonDecodeText(m->valuestring, mode));
  }
  return 1;
}

int JsonCopyTelephone(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle,
                      SearchTextDecode mode) {
  const cJSON* m = Member(item, name);
  if (!IsString(m)) return 0;
  // Only the leading 7-bit part of at most 79 bytes.
  const std::string raw(m->valuestring, strnlen(m->valuestring, 79));
  // The cut comes before the decoding, so digits followed by a non-ASCII note keep only the
  // digits. A text that starts with such a byte is cut to nothing, and the key is still set.
  bundle.SetString(key, JsonDecodeText(CutAtNonAscii(raw).c_str(), mode));
  return 1;
}

int JsonCopyInt(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle) {
  const cJSON* m = Member(item, name);
  if (!IsNumber(m)) return 0;
  // The number goes through JsonIntValue, so a fraction is cut to an int here; JsonCopyDouble is
  // the one that keeps it.
  bundle.SetInt(key, JsonIntValue(m));
  return 1;
}

int JsonCopyBool(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle) {
  const cJSON* m = Member(item, name);
  // JSON true and false are kinds of their own and not numbers, so they set no key; only numeric
  // flags are read.
  if (!IsNumber(m)) return 0;
  // Tests the double itself, so 0.5 counts as true, where cutting it to an int first would give
  // false.
  bundle.SetBool(key, m->valuedouble != 0 ? 1 : 0);
  return 1;
}

int JsonCopyDouble(const cJSON* item, const char* name, const CVString& key, CVBundle& bundle) {
  const cJSON* m = Member(item, name);
  if (!IsNumber(m)) return 0;
  bundle.SetDouble(key, m->valuedouble);
  return 1;
}

std::string CutAtNonAscii(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast matters because char may be signed: a byte above 127 would then be negative and
    // pass the test.
    if (static_cast<unsigned char>(bytes[i]) > 127 || bytes[i] == '\0') return bytes.substr(0, i);
  }
  return bytes;
}

std::string DedupeSemicolonList(const std::string& text) {
  // Without a separator there is a single piece, so the text is its own result.
  if (text.find(';') == std::string::npos) return text;
  std::string out;
  std::string kept;
  bool any = false;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(';', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only neighbours are compared: "a;a;b;a" becomes "a;b;a". The any flag is needed because kept
    // starts empty, and an empty first piece would otherwise look like a repeat and lose its
    // place, as in ";a".
    if (!any || piece != kept) {
      if (any) out += ';';
      out += piece;
      kept = piece;
      any = true;
    }
    // The test comes after the piece is handled, so the last piece counts too, even the empty one
    // behind a closing semicolon: "a;" stays "a;".
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The cast turns a negative value into a very large one, so a single comparison covers both ends:
// 4 stays 4, while 5 and -1 become 0.
int ClampPoiType(int value) { return static_cast<unsigned>(value) < 5u ? value : 0; }

int ContentSourceKind(const char* name) {
  static const char* const kKinds[] = {"ctrip_hotel", "ctrip_site",   "dianping",    "house_new",
                                       "house_ershou", "dt_stop",     "general_ext", "biaozhu_data"};
  if (name == nullptr) return -1;
  // The position in the table is the result, so reordering the names changes the meaning of the
  // returned number, and a new name needs a higher bound here. "house_new" gives 3.
  for (int i = 0; i < 8; ++i) {
    if (std::strcmp(name, kKinds[i]) == 0) return i;
  }
  return -1;
}

// ---- Records ----

int ParseCurrentCity(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  // The object itself is the only condition: one without any known member still returns 1, with
  // nothing added to out.
  if (!IsObject(item)) return 0;
  JsonCopyInt(item, "code", "code", out);
  JsonCopyString(item, "geo", "geo", out, 0, mode);
  JsonCopyInt(item, "level", "level", out);
  JsonCopyString(item, "name", "name", out, 0, mode);
  JsonCopyBool(item, "sup_bus", "sup_bus", out);
  JsonCopyBool(item, "sup_subway", "sup_subway", out);
  JsonCopyBool(item, "sup_lukuang", "sup_lukuang", out);
  JsonCopyInt(item, "type", "type", out);
  return 1;
}

void ParseShowInfo(const cJSON* item, CVBundle& out) {
  static const char* const kNames[] = {"address",       "image",       "name",      "icon",
                                       "distance",      "overall_rating", "price",  "ep_char",
                                       "ec_reason",     "phone_button", "map_button", "book_info"};
  // The entries are read as numbers; one that arrives as text is skipped and leaves no key.
  for (const char* n : kNames) JsonCopyInt(item, n, n, out);
}

void ParsePlaceDetailInfo(const cJSON* item, CVBundle& place, SearchTextDecode mode) {
  // Leaves before the defaults below are written, so a place without details gets none of the "0"
  // and "-1" texts.
  if (!IsObject(item)) return;
  CopyStringArray(item, "flag", "flag", place, mode);
  static const char* const kTexts[] = {"overall_rating", "image", "price", "price_text", "tag", "ota_price",
                                       "wise_realtime_price_flag", "wise_realtime_price", "show_info"};
  // An empty text is treated as absent here, whereas the members copied by CopyStrings keep
  // theirs.
  for (const char* n : kTexts) CopyNonEmptyString(item, n, place, mode);
  // This and the other flags and totals are set even when the answer lacks them, and as text, so
  // their readers must use GetString and not GetInt.
  CopyIntAsText(item, "premium_flag", place);
  CopyIntAsText(item, "discount_total", place);
  CopyIntAsText(item, "groupon_total", place);
  static const char* const kPremium[] = {"discount_content", "discount_dl", "discount_id", "name"};
  const cJSON* premium = Member(item, "premium_info");
  // The members go straight into the place bundle, not into one of their own, so their names share
  // its key space: "name" here is the premium's name.
  if (IsObject(premium)) CopyStrings(premium, kPremium, 4, place, mode);
  CopyNonEmptyString(item, "comment_num", place, mode);
  CopyIntAsText(item, "movie_flag", place);
  const cJSON* films = Member(item, "movie_film_count");
  // Three cases: a missing member gives "-1", a member that is not a number gives "0", and a
  // number gives its own digits. A reader can so tell no information from no films.
  place.SetString("movie_film_count", films == nullptr ? CVString("-1") : DecimalText(IsNumber(films) ? JsonIntValue(films) : 0));
  CopyIntAsText(item, "groupon_flag", place);
  static const char* const kGroupon[] = {"groupon_num",   "groupon_price", "groupon_title",
                                         "groupon_image", "regular_price", "groupon_url_mobile"};
  const cJSON* groupon = Member(item, "groupon_info");
  // Flattened into the place bundle, as the premium members are.
  if (IsObject(groupon)) CopyStrings(groupon, kGroupon, 6, place, mode);
  const cJSON* orilList = Member(Member(item, "oril_info"), "oril_detail");
  CVArray<CVBundle> oril;
  ReserveItems(oril, orilList, IsObject);
  ForEach(orilList, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    AddRecord(oril, [&](CVBundle& b) {
      JsonCopyString(c, "oril_price", "oril_price", b, 0, mode);
      JsonCopyString(c, "oril_type", "oril_type", b, 0, mode);
      return 1;
    });
  });
  // The list is lifted out of "oril_info" and stored directly in the place.
  SetBundleArrayIfAny(place, "oril_detail", oril);
  CopyNonEmptyString(item, "wap_bookable", place, mode);
  const cJSON* book = Member(item, "book_info");
  // The test is for presence and not for an object, so a "book_info" of another kind still yields
  // an empty bundle.
  if (book != nullptr) {
    CVBundle b;
    for (const char* part : {"tel", "web"}) {
      const cJSON* p = Member(book, part);
      // A part that is missing is left out, so "tel" and "web" have to be looked up separately.
      if (!IsObject(p)) continue;
      CVBundle pb;
      JsonCopyString(p, "title", "title", pb, 0, mode);
      JsonCopyString(p, "content", "content", pb, 0, mode);
      b.SetBundle(part, pb);
    }
    place.SetBundle("book_info", b);
  }
}

int ParsePoiItem(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(item)) return 0;
  JsonCopyString(item, "geo", "geo", out, 0, mode);
  JsonCopyString(item, "name", "name", out, 0, mode);
  JsonCopyString(item, "uid", "uid", out, 0, mode);
  JsonCopyInt(item, "acc_flag", "acc_flag", out);
  JsonCopyString(item, "addr", "addr", out, 0, mode);
  JsonCopyBool(item, "detail", "detail", out);
  JsonCopyTelephone(item, "tel", "tel", out, mode);
  int type = 0;
  JsonGetInt(item, "poiType", type);
  // Always set: a missing "poiType", or one outside 0 to 4, gives type 0.
  out.SetInt("type", ClampPoiType(type));
  JsonCopyString(item, "indoor_pano", "indoor_pano", out, 0, mode);
  JsonCopyInt(item, "pano", "pano", out);
  JsonCopyString(item, "aoi", "aoi", out, 0, mode);
  const cJSON* show = Member(item, "show");
  // This bundle of numbers is separate from the "show_info" text that ParsePlaceDetailInfo puts
  // into the place.
  if (IsObject(show)) {
    CVBundle s;
    ParseShowInfo(show, s);
    out.SetBundle("show", s);
  }
  const cJSON* ext = Member(item, "ext");
  const cJSON* src = Member(ext, "src_name");
  // The source name decides whether there is a place at all: without it the details are not read,
  // even if the answer has them.
  if (IsString(src) && src->valuestring[0] != '\0') {
    CVBundle place;
    place.SetString("src_name", JsonDecodeText(src->valuestring, mode));
    ParsePlaceDetailInfo(Member(ext, "detail_info"), place, mode);
    out.SetBundle("place", place);
  }
  // The key differs from the JSON name, so a lookup of "dis" in the bundle finds nothing.
  JsonCopyInt(item, "dis", "distance", out);
  JsonCopyString(item, "rp_des", "rp_des", out, 0, mode);
  JsonCopyString(item, "sep_char", "sep_char", out, 0, mode);
  CopyStringArray(item, "rec_reason", "rec_reason", out, mode);
  return 1;
}

// The mode is not used: ReadSpell decodes these texts by code page whatever the caller asks for.
int ParseSpellCorrection(const cJSON* item, CVBundle& out, SearchTextDecode) { return ReadSpell(item, out); }

int ParseSuggestQuery(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  if (!IsArray(item)) return 0;
  // Counts all items, while "result" gets only those with a query text, so the two can differ.
  out.SetInt("num", Count(item));
  CVArray<CVString> texts;
  ReserveItems(texts, item, [](const cJSON* c) { return IsString(Member(c, "query")); });
  ForEach(item, [&](const cJSON* c) {
    const cJSON* q = Member(c, "query");
    if (IsString(q)) texts.Add(JsonDecodeText(q->valuestring, mode));
  });
  if (texts.GetSize() > 0) MoveStringArray(out, "result", texts);
  return 1;
}

int ParseIndoorPoiItem(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(item)) return 0;
  static const char* const kNames[] = {"address", "bd_id", "cid",       "discount", "floor",
                                       "name",    "phone", "poi_rank",  "price",    "pt_x",
                                       "pt_y",    "star_level", "tag",  "tuan_nums", "uid"};
  // The number has to match the table above. The values stay texts, coordinates included, and have
  // to be converted by whoever computes with them.
  CopyStrings(item, kNames, 15, out, mode);
  int twp = 0;
  const cJSON* t = Member(item, "twp");
  long long v = 0;
  // The flags come as decimal text, and only the low byte is kept. "5" is binary 101, so it sets
  // t_flag and p_flag and leaves w_flag clear; "261" gives the same, as 261 & 0xFF is 5. A JSON
  // number or a bad text leaves all three clear.
  if (IsString(t) && ParseLong(t->valuestring, v)) twp = static_cast<int>(static_cast<unsigned long long>(v) & 0xFF);
  out.SetBool("t_flag", (twp & 1) != 0);
  out.SetBool("w_flag", (twp & 2) != 0);
  out.SetBool("p_flag", (twp & 4) != 0);
  return 1;
}

// ---- Answers ----

int ParseCityQueryResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* content = Member(root, "content");
  // Only a missing content fails. One that is not an object yields no members, so the city type is
  // 0 and the level 4.
  if (content == nullptr) return 0;
  int cityType = 0;
  JsonGetInt(content, "city_type", cityType);
  out.SetInt("type", cityType);
  JsonCopyInt(content, "code", "code", out);
  JsonCopyString(content, "cname", "name", out, 0, mode);
  JsonCopyString(content, "geo", "geo", out, 0, mode);
  JsonCopyString(content, "uid", "uid", out, 0, mode);
  JsonCopyInt(content, "pccode", "pccode", out);
  JsonCopyString(content, "pcname", "pcname", out, 0, mode);
  int level = 0;
  // A level of 0 counts as missing and is then derived from the city type: 0 to 3 give 4, 11, 12
  // and 13, and another type leaves 0.
  if (!JsonGetInt(content, "level", level) || level == 0) {
    static const int kLevels[] = {4, 11, 12, 13};
    level = cityType >= 0 && cityType <= 3 ? kLevels[cityType] : 0;
  }
  out.SetInt("level", level);
  JsonCopyBool(content, "sup_bus", "sup_bus", out);
  JsonCopyBool(content, "sup_business_area", "sup_business_area", out);
  JsonCopyBool(content, "sup_subway", "sup_subway", out);
  JsonCopyBool(content, "sup_lukuang", "sup_lukuang", out);
  CVBundle city;
  if (ParseCurrentCity(Member(root, "current_city"), city, mode)) out.SetBundle("current_city", city);
  return 1;
}

int ParseCityListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* traffic = Member(root, "traffic_citys");
  // The result object is tested on its own because GetResultError also gives 0 when there is none.
  if (!IsObject(Member(root, "result")) || GetResultError(root) != 0 || !IsObject(traffic)) return 0;
  CVBundle city;
  if (ParseCurrentCity(Member(traffic, "current_city"), city, mode)) out.SetBundle("current_city", city);
  const cJSON* contents = Member(traffic, "contents");
  CVArray<CVBundle> cities;
  ReserveItems(cities, contents, IsObject);
  ForEach(contents, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    AddRecord(cities, [&](CVBundle& b) {
      JsonCopyInt(c, "code", "code", b);
      JsonCopyInt(c, "num", "num", b);
      JsonCopyString(c, "name", "name", b, 0, mode);
      return 1;
    });
  });
  // Taken before the hand-over below, after which the local list can no longer be relied on for
  // its size.
  const int read = cities.GetSize();
  if (read > 0) {
    MoveBundleArray(out, "citys", cities);
    out.SetInt("count", read);
  }
  out.SetBool("current_null", read > 0 ? 1 : 0);
  return 1;
}

int ParsePoiListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(Member(root, "result")) || GetResultError(root) != 0) return 0;
  // Set before the option test, so it stays in the bundle even when that test fails.
  out.SetInt("search_type", 0);
  const cJSON* poi = Member(root, "poi_result");
  const cJSON* option = Member(poi, "option");
  if (!IsObject(option)) return 0;
  JsonCopyInt(option, "total", "total", out);
  JsonCopyInt(option, "loc_attr", "loc_attr", out);
  JsonCopyBool(option, "op_gel", "op_gel", out);
  JsonCopyString(option, "qid", "qid", out, 0, mode);
  JsonCopyInt(option, "rp_strategy", "rp_strategy", out);
  const cJSON* placeInfo = Member(poi, "place_info");
  if (IsObject(placeInfo)) {
    CVBundle p;
    // The three members are stored under new names, which readers of "placeparam" have to use.
    JsonCopyString(placeInfo, "d_data_type", "type", p, 0, mode);
    JsonCopyString(placeInfo, "d_sort_type", "sortkey", p, 0, mode);
    JsonCopyInt(placeInfo, "d_sort_rule", "sortrule", p);
    out.SetBundle("placeparam", p);
  }
  CVBundle city;
  if (ParseCurrentCity(Member(poi, "current_city"), city, mode)) out.SetBundle("current_city", city);
  // The same "count" rule applies as in ReadPois: it covers the items of the answer and not just
  // the records kept.
  ReadPois(Member(poi, "contents"), "pois", out, mode, true);
  const cJSON* addrList = Member(poi, "addrs");
  CVArray<CVBundle> addrs;
  ReserveItems(addrs, addrList, IsObject);
  ForEach(addrList, [&](const cJSON* c) {
    if (!IsObject(c)) return;
    AddRecord(addrs, [&](CVBundle& b) {
      JsonCopyString(c, "addr", "addr", b, 0, mode);
      JsonCopyString(c, "name", "name", b, 0, mode);
      JsonCopyString(c, "geo", "geo", b, 0, mode);
      return 1;
    });
  });
  SetBundleArrayIfAny(out, "addrs", addrs);
  // Reads from "poi_result" and not from the root, unlike ParsePoiListWithCenters.
  ReadQueries(poi, out, mode);
  return 1;
}

int ParsePoiListWithCenters(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(root, "result");
  if (!IsObject(result)) return 0;
  JsonCopyInt(result, "total", "total", out);
  JsonCopyBool(result, "op_gel", "op_gel", out);
  JsonCopyBool(result, "op_addr", "op_addr", out);
  ReadCityAndQueries(root, out, mode);
  ReadPois(Member(root, "content"), "pois", out, mode, true);
  const cJSON* centers = Member(Member(root, "center"), "poi");
  // The list of centres is required, but it is tested last: on this failure out already holds the
  // totals, the city and the places.
  if (!IsArray(centers)) return 0;
  // No count is asked for, because it would overwrite the one just set for "pois".
  ReadPois(centers, "center_points", out, mode, false);
  return 1;
}

int ParseEspecialQueryResult(const cJSON* root, CVBundle& out, SearchTextDecode) {
  const cJSON* content = Member(root, "content");
  // Both items are needed, the coordinates and then the level; later items are ignored.
  if (!IsArray(content) || Count(content) < 2) return 0;
  const cJSON* first = content->child;
  const cJSON* second = first->next;
  if (!IsString(first) || !IsString(second)) return 0;
  // Read nothing past 19 characters of x; no comma or a bad number fails.
  const std::string text = first->valuestring;
  const size_t comma = text.find(',');
  // In "11640000.5,4820000" the comma is at index 10 and passes; an x of 20 characters or more is
  // refused.
  if (comma == std::string::npos || comma > 19) return 0;
  double x = 0, y = 0;
  long long level = 0;
  // Everything behind the first comma has to be one number, so a second comma fails. Nothing has
  // been written to out at this point.
  if (!ParseDouble(text.substr(0, comma), x) || !ParseDouble(text.substr(comma + 1), y)) return 0;
  if (!ParseLong(second->valuestring, level)) return 0;
  out.SetDouble("x", x);
  out.SetDouble("y", y);
  // The level is parsed in 64 bits and held to the int range: 3000000000 becomes 2147483647. The
  // lower bound is written as a subtraction because 2147483648 does not fit an int.
  out.SetInt("level", level > 2147483647LL ? 2147483647 : (level < -2147483647LL - 1 ? -2147483647 - 1 : static_cast<int>(level)));
  return 1;
}

namespace poi_reader {

int ParseDistrictResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(Member(root, "result"))) return 0;
  CVBundle city;
  const bool hasCity = ParseCurrentCity(Member(root, "current_city"), city, mode) == 1;
  // Stored before the outline is checked, so the city remains in out even when the method returns
  // 0.
  if (hasCity) out.SetBundle("current_city", city);
  const cJSON* content = Member(root, "content");
  // Only the first item of the content is used, and it has to be an object.
  if (!IsArray(content) || content->child == nullptr || !IsObject(content->child)) return 0;
  const cJSON* geo = Member(content->child, "geo");
  if (!IsString(geo) || std::strlen(geo->valuestring) <= 14) return 0;
  CComplexPt shape;
  // The order of the tests matters: the first part is asked for its points only after it is known
  // to exist, and GetPartPt(0, 0) relies on both.
  if (shape.FromGeoString(geo->valuestring) != 1 || shape.GetPartSize() < 1 || shape.GetPartPtSize(0) < 1) return 0;
  const auto pt = shape.GetPartPt(0, 0);
  // The level comes from the city and not from the outline; without a city it is 0.
  out.SetInt("level", hasCity ? city.GetInt("level") : 0);
  // The point is the first one of the outline, not its centre. The division is done in the
  // coordinate's own type, before the conversion to double.
  out.SetDouble("x", static_cast<double>(pt.x / 100));
  out.SetDouble("y", static_cast<double>(pt.y / 100));
  return 1;
}

}  // namespace poi_reader

int ParseIndoorResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(root)) return 0;
  int err = 0;
  // A missing "errNo" reads as 0, so such an answer is handled as a success.
  JsonGetInt(root, "errNo", err);
  if (err == 0) {
    const cJSON* data = Member(root, "data");
    if (!IsObject(data)) return 0;
    JsonCopyInt(data, "page_num", "page_num", out);
    JsonCopyInt(data, "poi_num", "poi_num", out);
    const cJSON* list = Member(data, "poi_list");
    if (IsArray(list) && list->child != nullptr) {
      CVArray<CVBundle> pois;
      ReserveItems(pois, list, IsObject);
      ForEach(list, [&](const cJSON* c) {
        if (IsObject(c)) AddRecord(pois, [&](CVBundle& b) { return ParseIndoorPoiItem(c, b, mode); });
      });
      // Stored even when no item was an object, so a list with items gives a "poi_list" key that
      // may be empty, while an empty list gives no key.
      MoveBundleArray(out, "poi_list", pois);
    }
  } else if (err == 5) {
    // Error codes are translated for the reader of the bundle, and the method still returns 1: a
    // caller has to look for "errNo" in the bundle as well.
    out.SetInt("errNo", 11);
  } else if (err == 1) {
    const cJSON* msg = Member(root, "Msg");
    if (IsString(msg)) {
      // Tested before "floor", so a message that contains both words gives 601.
      if (std::strstr(msg->valuestring, "bid") != nullptr) {
        out.SetInt("errNo", 601);
      } else if (std::strstr(msg->valuestring, "floor") != nullptr) {
        out.SetInt("errNo", 602);
      }
    }
  } else {
    out.SetInt("errNo", 603);
  }
  return 1;
}

int ParseMultiKeyResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* result = Member(root, "result");
  if (!IsObject(root) || !IsObject(result)) return 0;
  const cJSON* list = Member(result, "result_array");
  CVArray<CVBundle> items;
  ReserveItems(items, list, IsObject);
  // ForEach cannot be stopped from inside, so a flag marks the first item that is not an object
  // and the later ones are passed over.
  bool bad = false;
  ForEach(list, [&](const cJSON* c) {
    if (!IsObject(c)) {
      bad = true;
      return;
    }
    if (bad) return;
    AddRecord(items, [&](CVBundle& b) {
      for (const char* n : {"count", "catalogID", "op_gel", "page_num", "total", "type"}) JsonCopyInt(c, n, n, b);
      JsonCopyString(c, "wd", "wd", b, 0, mode);
      return 1;
    });
  });
  // Nothing has been written to out so far, so this refusal leaves the bundle as it was. A missing
  // "result_array" is not an error: the list is then empty.
  if (bad) return 0;
  SetBundleArrayIfAny(out, "result", items);
  const cJSON* content = Member(root, "content");
  // The groups are optional: without them the answer still counts as read.
  if (!IsArray(content)) return 1;
  CVArray<CVBundle> groups;
  ReserveItems(groups, content, IsArray);
  ForEach(content, [&](const cJSON* c) {
    // Items that are not arrays are skipped without leaving a gap, so a group's index is its
    // position among the arrays only.
    if (!IsArray(c)) return;
    AddRecord(groups, [&](CVBundle& g) {
      // A group without any place stays in the list as an empty bundle, which keeps the groups
      // after it at their index.
      ReadPois(c, "cont", g, mode, false);
      return 1;
    });
  });
  // The test looks at the answer and not at the groups, so a content that has items but no arrays
  // stores an empty list.
  if (content->child != nullptr) MoveBundleArray(out, "content", groups);
  return 1;
}

}  // namespace _zenmo_framework
