/*
 * Turns search requests into calls on the CloudSearcher bridge and its answers into result objects
 * for a delegate. Each request method records its kind and page size before sending; the callbacks
 * later use the kind to pick the delegate method and the page size to count pages. Answers are
 * parsed with cJSON in code page 0 and copied out as UTF-8, with missing or mistyped members
 * falling back to zero or empty. A search hears from the bridge only while it is registered, which
 * setDelegate arranges.
 */
#include "mapkit/app/map/cloud/ZMKCloudSearch.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_framework {

namespace {

// Shared by all ZMKCloudSearch objects: a request overwrites it, create() puts it back to 10, and
// onCloudSearchResult divides by whatever it holds at that moment.
std::atomic<int32_t> g_pageSize{10};

using _zenmo_vi::cJSON;

// The kit's reader works on code page 0 text; texts come back as UTF-8.
struct Tree {
  explicit Tree(const std::string& utf8) {
    unsigned n = 0;
    char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
    if (mb == nullptr) return;
    root = _zenmo_vi::cJSON_Parse(mb, 0);
    _zenmo_vi::VDelete(mb);
  }
  ~Tree() {
    if (root != nullptr) _zenmo_vi::cJSON_Delete(root);
  }
  cJSON* root = nullptr;
};

// The first member of that name decides: if its type is wrong the result is null, even if a later
// duplicate would fit. A null or non-object parent also gives null, so lookups need no checks
// between them.
const cJSON* Member(const cJSON* o, const char* name, int type) {
  if (o == nullptr || o->type != _zenmo_vi::cJSON_Object) return nullptr;
  for (const cJSON* c = o->child; c != nullptr; c = c->next)
    if (c->string != nullptr && std::strcmp(c->string, name) == 0) return c->type == type ? c : nullptr;
  return nullptr;
}

double Num(const cJSON* o, const char* name) {
  const cJSON* m = Member(o, name, _zenmo_vi::cJSON_Number);
  return m != nullptr ? m->valuedouble : 0.0;
}

int32_t Int(const cJSON* o, const char* name) {
  const double d = Num(o, name);
  // Casting a double outside the int32 range is undefined, so 3000000000 reads as 0. The condition
  // is written negated so that NaN fails it too. Fractions are cut: 12.7 gives 12.
  if (!(d > -2147483648.0 && d < 2147483648.0)) return 0;
  return static_cast<int32_t>(d);
}

std::string Text(const cJSON* s) {
  return s != nullptr && s->valuestring != nullptr ? CodePageToUtf8(s->valuestring) : std::string();
}

std::string Str(const cJSON* o, const char* name) { return Text(Member(o, name, _zenmo_vi::cJSON_String)); }

// Accepts a null or non-object entry, which sets the plain fields to zero or empty and leaves
// customDict an empty object.
void FillEntry(const cJSON* e, ZMKCloudPOIInfo* out) {
  out->uid = Int(e, "uid");
  out->geotableId = Int(e, "geotable_id");
  out->title = Str(e, "title");
  out->address = Str(e, "address");
  out->province = Str(e, "province");
  out->city = Str(e, "city");
  out->district = Str(e, "district");
  // Coordinates are taken only from an array of exactly two numbers. Otherwise out keeps the ones
  // it came with, which is 0 and 0 for a fresh object.
  if (const cJSON* loc = Member(e, "location", _zenmo_vi::cJSON_Array);
      loc != nullptr && _zenmo_vi::cJSON_GetArraySize(loc) == 2) {
    const cJSON* a = _zenmo_vi::cJSON_GetArrayItem(loc, 0);
    const cJSON* b = _zenmo_vi::cJSON_GetArrayItem(loc, 1);
    if (a->type == _zenmo_vi::cJSON_Number && b->type == _zenmo_vi::cJSON_Number) {
      out->latitude = static_cast<float>(a->valuedouble);
      out->longitude = static_cast<float>(b->valuedouble);
    }
  }
  out->tags = Str(e, "tags");
  out->distance = static_cast<float>(Int(e, "distance"));
  out->weight = static_cast<float>(Int(e, "weight"));
  out->creattime = Int(e, "create_time");
  out->modifytime = Int(e, "modify_time");
  out->type = Int(e, "type");
  // Has to match the names read above. A field added there but not here would also turn up in
  // customDict.
  static const char* const kKnown[] = {"uid", "geotable_id", "title", "address", "province", "city", "district",
                                       "location", "tags", "distance", "weight", "create_time", "modify_time",
                                       "type"};
  nlohmann::json custom = nlohmann::json::object();
  if (e != nullptr && e->type == _zenmo_vi::cJSON_Object) {
    for (const cJSON* c = e->child; c != nullptr; c = c->next) {
      if (c->string == nullptr) continue;
      bool known = false;
      for (const char* k : kKnown) known = known || std::strcmp(k, c->string) == 0;
      if (known) continue;
      const std::string key = CodePageToUtf8(c->string);
      // Only numbers and strings are carried over; booleans, nulls, arrays and nested objects are
      // dropped. A whole number is stored as a double, and of two members with one name the later
      // wins, whereas Member takes the first.
      if (c->type == _zenmo_vi::cJSON_Number) custom[key] = c->valuedouble;
      else if (c->type == _zenmo_vi::cJSON_String) custom[key] = Text(c);
    }
  }
  out->customDict = std::move(custom);
}

}  // namespace

// False means only that there was no text or no place for the result. Text that is not a JSON
// object still returns true, with zero counts and no POIs, so callers have to test POIs as well.
// pageNum is left for the caller to set.
bool ZMCloudSerail::parseCloudPOIListSearchResult(const std::optional<std::string>& text, ZMKCloudPOIList* out) {
  if (!text || text->empty() || out == nullptr) return false;
  Tree t(*text);
  const cJSON* root = t.root != nullptr && t.root->type == _zenmo_vi::cJSON_Object ? t.root : nullptr;
  out->status = Int(root, "status");
  out->total = Int(root, "total");
  out->size = Int(root, "size");
  out->POIs.clear();
  if (const cJSON* list = Member(root, "contents", _zenmo_vi::cJSON_Array); list != nullptr) {
    for (const cJSON* e = list->child; e != nullptr; e = e->next) {
      if (e->type != _zenmo_vi::cJSON_Object) continue;
      ZMKCloudPOIInfo info;
      FillEntry(e, &info);
      out->POIs.push_back(std::move(info));
    }
  }
  return true;
}

void ZMCloudSerail::parsingCloudPOIInfoWithJsonString(const std::optional<std::string>& text, ZMKCloudPOIInfo* out) {
  if (!text || text->empty() || out == nullptr) return;
  Tree t(*text);
  FillEntry(t.root, out);
}

std::vector<std::string> ComponentVersionWarning(const char* component) {
  if (std::strcmp(ZMKBaseComponentVersion(), "3.0.0") == 0) return {};
  return {"/****** ZenmoMapAPI 重要提醒 ******/",
          std::string(component) + "组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"};
}

bool CheckComponentVersion(const char* component) {
  const auto lines = ComponentVersionWarning(component);
  for (const auto& l : lines) std::fprintf(stderr, "%s\n", l.c_str());
  return lines.empty();
}

std::shared_ptr<ZMKCloudSearch> ZMKCloudSearch::create() {
  if (!CheckComponentVersion("cloud")) return nullptr;
  g_pageSize = 10;
  // The constructor is private, so make_shared cannot reach it. The object has to be owned by a
  // shared_ptr because setDelegate calls shared_from_this.
  return std::shared_ptr<ZMKCloudSearch>(new ZMKCloudSearch());
}

ZMKCloudSearch::~ZMKCloudSearch() = default;  // the bridge holds it weakly

// Rounds up: 21 hits at 10 a page give 2 + 1 = 3 pages, 20 give 2. A page size of 0 is handled
// first to avoid dividing by it, and counts as one page if there are hits.
int ZMKCloudSearch::getPageNum(int32_t total, int32_t pageSize) {
  if (pageSize == 0) return total > 0 ? 1 : 0;
  return total / pageSize + (total % pageSize > 0 ? 1 : 0);
}

void ZMKCloudSearch::setDelegate(const std::shared_ptr<ZMKCloudSearchDelegate>& d) {
  // Only a change between having and lacking a delegate touches the bridge. Swapping one delegate
  // for another keeps the single registration; adding again would make each answer arrive twice.
  const bool had = m_registered;
  m_delegate = d;
  if (!had && d) {
    CloudSearcher::getCloudSearchInstance()->addObserver(shared_from_this());
    m_registered = true;
  } else if (had && !d) {
    CloudSearcher::getCloudSearchInstance()->removeObserver(shared_from_this());
    m_registered = false;
  }
}

bool ZMKCloudSearch::localSearchWithSearchInfo(const ZMKCloudLocalSearchInfo* info) {
  if (info == nullptr) return false;
  // Set before sending, because the callbacks pass it on and choose by it. It stays changed even
  // if the bridge then refuses the request.
  m_kind = 1;
  g_pageSize = static_cast<int32_t>(info->pageSize());
  return CloudSearcher::getCloudSearchInstance()->localSearchWithSearchInfo(info);
}

bool ZMKCloudSearch::nearbySearchWithSearchInfo(const ZMKCloudNearbySearchInfo* info) {
  if (info == nullptr) return false;
  m_kind = 2;
  g_pageSize = static_cast<int32_t>(info->pageSize());
  return CloudSearcher::getCloudSearchInstance()->nearbySearchWithSearchInfo(info);
}

bool ZMKCloudSearch::boundSearchWithSearchInfo(const ZMKCloudBoundSearchInfo* info) {
  if (info == nullptr) return false;
  m_kind = 3;
  g_pageSize = static_cast<int32_t>(info->pageSize());
  return CloudSearcher::getCloudSearchInstance()->boundSearchWithSearchInfo(info);
}

bool ZMKCloudSearch::detailSearchWithSearchInfo(const ZMKCloudDetailSearchInfo* info) {
  if (info == nullptr) return false;
  m_kind = 4;
  g_pageSize = 1;
  return CloudSearcher::getCloudSearchInstance()->detailSearchWithSearchInfo(info);
}

int ZMKCloudSearch::MapErrorCode(int64_t code) {
  // Codes above 10000 carry a status: 10005 becomes 5. The value 10000 itself falls through to -1,
  // as does kCloudNoText.
  if (code >= 10001) return static_cast<int>(code - 10000);
  switch (code) {
    case 2: case 5: return -3;
    case 8: return -2;
    default: return -1;
  }
}

void ZMKCloudSearch::onGetExceptionInfo(int64_t code) {
  auto d = delegate();
  if (!d) return;
  const int mapped = MapErrorCode(code);
  // Kind 0 means that no search has been made through this object, so an error the bridge sends to
  // its observers is not passed on.
  if (m_kind >= 1 && m_kind <= 3) {
    if (d->respondsToOnGetCloudPoiResult()) d->onGetCloudPoiResult(std::nullopt, m_kind, mapped);
  } else if (m_kind == 4) {
    if (d->respondsToOnGetCloudPoiDetailResult()) d->onGetCloudPoiDetailResult(std::nullopt, m_kind, mapped);
  }
}

void ZMKCloudSearch::onCloudSearchResult(const std::string& text) {
  auto d = delegate();
  ZMKCloudPOIList read;
  // Unreadable text and an answer without entries both end here, as the parser returns true for
  // the former with an empty list.
  if (!ZMCloudSerail::parseCloudPOIListSearchResult(text, &read) || read.POIs.empty()) {
    if (d && d->respondsToOnGetCloudPoiResult()) d->onGetCloudPoiResult(std::nullopt, m_kind, 100);
    return;
  }
  ZMKCloudPOIList list = read;
  // The page count comes from the size asked for, not from the answer's own size member. The
  // narrowing is harmless, since total was read through Int.
  list.pageNum = getPageNum(static_cast<int32_t>(read.total), g_pageSize.load());
  if (d && d->respondsToOnGetCloudPoiResult())
    d->onGetCloudPoiResult(std::vector<ZMKCloudPOIList>{std::move(list)}, m_kind, 0);
}

void ZMKCloudSearch::onCloudSearchDetailResult(const std::string& text) {
  auto d = delegate();
  ZMKCloudPOIList read;
  // A detail answer has the same list form as the others, and its first entry is the result.
  const bool ok = ZMCloudSerail::parseCloudPOIListSearchResult(text, &read) && !read.POIs.empty();
  if (!d || !d->respondsToOnGetCloudPoiDetailResult()) return;
  if (ok) d->onGetCloudPoiDetailResult(read.POIs.front(), m_kind, 0);
  else d->onGetCloudPoiDetailResult(std::nullopt, m_kind, 100);
}

}  // namespace _zenmo_framework
