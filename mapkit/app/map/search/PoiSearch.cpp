/*
 * Runs the POI searches and keeps their answers. Each search method checks its input, builds a URL
 * into m_lastUrl and passes a cache key to Issue, which either reads a stored answer at once or
 * sends the request through the HTTP client. Both kinds of answer are meant for ParseResult, which
 * fills the bundle of the result type under m_mutex and posts a message after the lock is
 * released; GetResult then hands out a copy. Init must come first, since it creates the mutex and
 * sets the client without which searches return 0.
 */
#include "mapkit/app/map/search/PoiSearch.h"

#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_framework {

namespace {

ZMPoint Corner(const CVBundle& mbr, const char* x, const char* y) {
  ZMPoint p;
  p.x = mbr.GetDouble(x);
  p.y = mbr.GetDouble(y);
  return p;
}

// The route address list has a reader of its own with its own count.
bool PoiAnswerWithinBudget(int type, const cJSON* tree) {
  return type == kSearchRouteAddressList || SearchAnswerWithinBudget(type, tree);
}

}  // namespace

int FetchCachedAnswer(IVDataStorageInterface* cache, const CVString& key, std::string& text) {
  // No store, an empty key and an unknown key are all plain misses, so callers need not check for
  // them.
  if (cache == nullptr || key.IsEmpty() || !cache->Exists(key)) return 0;
  void* data = nullptr;
  int length = 0;
  if (!cache->Get(key, &data, &length) || data == nullptr) {
    // The buffer belongs to this function as soon as Get sets it, even when Get reports failure.
    if (data != nullptr) _zenmo_vi::CVMem::Deallocate(data);
    return 0;
  }
  // Copies the bytes, so the buffer can be freed right after. A length of 0 or less gives an empty
  // text.
  text.assign(static_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
  _zenmo_vi::CVMem::Deallocate(data);
  // Parsed answers are stored with their terminating zero.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Also reached with an empty text: a hit means the entry was fetched, not that it will parse.
  return 1;
}

CPoISearch::CPoISearch() = default;
CPoISearch::~CPoISearch() = default;

VRESULT CPoISearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CPoISearch>(kPoiSearchInterface, interfaceName, out);
}

VRESULT CPoISearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kPoiSearchInterface, name, out);
}

int CPoISearch::AddRef() { return m_ref.AddRef(); }

int CPoISearch::Release() {
  // Kept in a local because the member is gone once the object has deleted itself.
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

int CPoISearch::Init(CVHttpClient* client, void* owner) {
  m_client = client;
  m_owner = owner;
  // Tested first so that a repeated Init changes client and owner but keeps the existing mutex.
  if (!m_mutex.IsCreated()) m_mutex.Create();
  return 1;
}

int CPoISearch::UnInit() {
  // Without a preceding Init there is no mutex to lock, and the bundles are left to the
  // destructor.
  if (m_mutex.IsCreated()) {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_poiList.Clear();
    m_city.Clear();
    m_especial.Clear();
    m_indoor.Clear();
    m_output.Clear();
  }
  // From here on searches return 0 and Cancel does nothing. The client is only forgotten, not
  // deleted.
  m_client = nullptr;
  m_owner = nullptr;
  return 1;
}

// Types in one case share a bundle, so an answer of type 21 replaces one of type 11. Null marks a
// type this component does not handle. The callers hold m_mutex while they use the pointer.
CVBundle* CPoISearch::BundleFor(int type) {
  switch (type) {
    case 2: case 7: case 23: return &m_city;
    case 10: case 26: return &m_especial;
    case 11: case 12: case 21: return &m_poiList;
    case 30: return &m_indoor;
    case 45: return &m_multiKey;
    default: return nullptr;
  }
}

CVBundle* CPoISearch::GetResult(int type) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  const CVBundle* kept = BundleFor(type);
  // The caller gets a pointer to m_output, not to the kept bundle, so a later ParseResult cannot
  // change it under the caller. The next GetResult overwrites it, whatever its type.
  if (kept != nullptr) m_output = *kept;
  else m_output.Clear();
  return &m_output;
}

int CPoISearch::ClearResult(int type) {
  if (type == 45) return 0;
  _zenmo_vi::CVMutexGuard g(m_mutex);
  if (CVBundle* b = BundleFor(type)) b->Clear();
  return 0;
}

void CPoISearch::Cancel() {
  // The pointer is loaded once, so the null test and the call use the same value even if UnInit
  // resets the member in between.
  if (CVHttpClient* c = m_client.load()) c->CancelRequest();
}

int CPoISearch::SearchInCity(SearchRequestId* id, const CVBundle& r) {
  const CVString* keyword = r.GetString("keyword");
  if (keyword == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildCitySearchUrl(url, *keyword, r.GetString("cityid"), r.GetBundle("mapbound"), r.GetInt("pagenum"),
                                r.GetInt("count"), r.GetBundle("extparams")))
    return 0;
  // Must be set before Issue, which sends m_lastUrl and uses the key only for the cache.
  m_lastUrl = url;
  return Issue(id, CSearchControl::AnswerCacheKey(url), false);
}

int CPoISearch::SearchNearby(SearchRequestId* id, const CVBundle& r) {
  const CVString* keyword = r.GetString("keyword");
  const CVBundle* mbr = r.GetBundle("mbr");
  // The rectangle is required here, as its two corners are part of the URL; "mapbound" and
  // "location" are passed on even when null.
  if (keyword == nullptr || mbr == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildNearbySearchUrl(url, *keyword, Corner(*mbr, "ll_x", "ll_y"), Corner(*mbr, "ru_x", "ru_y"),
                                  r.GetBundle("mapbound"), r.GetBundle("location"), r.GetInt("pagenum"),
                                  r.GetInt("count"), r.GetInt("sortType"), r.GetBundle("extparams")))
    return 0;
  m_lastUrl = url;
  return Issue(id, CSearchControl::AnswerCacheKey(url), false);
}

int CPoISearch::SearchMultiKey(SearchRequestId* id, const CVBundle& r) {
  const CVString* keyword = r.GetString("keyword");
  const CVBundle* mbr = r.GetBundle("mbr");
  if (keyword == nullptr || mbr == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildMultiKeySearchUrl(url, *keyword, r.GetInt("key_num"), Corner(*mbr, "ll_x", "ll_y"),
                                    Corner(*mbr, "ru_x", "ru_y"), r.GetInt("pagenum"), r.GetInt("count")))
    return 0;
  m_lastUrl = url;
  // Keyed by the URL itself.
  return Issue(id, url, false);
}

int CPoISearch::SearchInBounds(SearchRequestId* id, const CVBundle& r) {
  const CVString* keyword = r.GetString("keyword");
  const CVBundle* mbr = r.GetBundle("mbr");
  if (keyword == nullptr || mbr == nullptr || m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildBoundsSearchUrl(url, *keyword, Corner(*mbr, "ll_x", "ll_y"), Corner(*mbr, "ru_x", "ru_y"),
                                  r.GetBundle("mapbound"), r.GetBundle("location"), r.GetInt("pagenum"),
                                  r.GetInt("count"), r.GetBundle("extparams")))
    return 0;
  m_lastUrl = url;
  return Issue(id, CSearchControl::AnswerCacheKey(url), false);
}

int CPoISearch::SearchIndoor(SearchRequestId* id, const CVBundle& r) {
  if (m_client.load() == nullptr) return 0;
  CVString url;
  if (!m_url.BuildIndoorSearchUrl(url, r.GetString("bid"), r.GetString("wd"), r.GetInt("currentPage"),
                                  r.GetInt("pageSize"), r.GetString("floor")))
    return 0;
  m_lastUrl = url;
  // RequestGet's own answer: a refused request must not be reported as sent.
  return Issue(id, CSearchControl::AnswerCacheKey(url), true);
}

int CPoISearch::Issue(SearchRequestId* id, const CVString& key, bool clearForm) {
  CVHttpClient* client = m_client.load();
  std::string text;
  if (FetchCachedAnswer(m_cache, key, text)) {
    cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 0);
    // An unreadable stored text ends the search with 0; the network is not tried, and the id and a
    // pending request stay as they were.
    if (tree == nullptr) return 0;
    int type = 0;
    // Past the budget: as a stored text that does not parse.
    if (!GetResultType(tree, type) || !PoiAnswerWithinBudget(type, tree)) {
      _zenmo_vi::cJSON_Delete(tree);
      return 0;
    }
    // One request per client: a pending answer must not replace this one.
    client->CancelRequest();
    // Raised before ParseResult, because that call posts the result message before this method
    // returns.
    ++*id;
    // The return value is not used: the search counts as issued, and a failed read is reported
    // through the posted message.
    ParseResult(&type, tree, SearchTextDecode::kCodePage);
    _zenmo_vi::cJSON_Delete(tree);
    return 1;
  }
  client->CancelRequest();
  if (clearForm) client->ClearPostParams();
  // The id goes up even if the client then refuses the request: from 7, the request carries 8 and
  // *id stays 8.
  const uint32_t next = ++*id;
  return client->RequestGet(m_lastUrl, next, 1, true) ? 1 : 0;
}

int CPoISearch::ParseResult(int* typePtr, const cJSON* tree, SearchTextDecode routeAddressMode) {
  // A null pointer becomes type 0, which has no bundle and so ends as a parse error.
  const int type = typePtr != nullptr ? *typePtr : 0;
  void* owner = m_owner.load();
  int read = 0;
  int error = kSearchOk;
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    CVBundle* target = BundleFor(type);
    if (target == nullptr) {
      error = kSearchErrParse;
    } else if (!PoiAnswerWithinBudget(type, tree)) {
      // Refused before anything is read: the previous result stays, as for
      // an answer that does not parse.
      error = kSearchErrParse;
    } else {
      // From here the previous result of this family is gone, even if the reader below fails.
      target->Clear();
      target->SetInt("result_type", type);
      const SearchTextDecode utf8 = SearchTextDecode::kUtf8;
      const SearchTextDecode page = SearchTextDecode::kCodePage;
      switch (type) {
        case 2: read = ParseCityQueryResult(tree, *target, page); break;
        case 7: read = ParseCityListResult(tree, *target, utf8); break;
        case 10: read = poi_reader::ParseDistrictResult(tree, *target, page); break;
        case 11: case 21: read = ParsePoiListResult(tree, *target, utf8); break;
        case 12: read = ParsePoiListWithCenters(tree, *target, page); break;
        // The only reader whose decoding the caller chooses; the others have a fixed mode per
        // type.
        case 23: read = ParseRouteAddressResult(tree, *target, routeAddressMode); break;
        case 26: read = ParseEspecialQueryResult(tree, *target, page); break;
        case 30: read = ParseIndoorResult(tree, *target, page); break;
        // Only type 45 gets here, since BundleFor has turned unknown types away. A type added
        // there needs its own case, or it would be read as a multi-keyword answer.
        default: read = ParseMultiKeyResult(tree, *target, page); break;
      }
      if (read != 1) {
        error = kSearchErrParse;
        read = 0;
      } else if (type == 11 || type == 21) {
        const int count = target->ContainsKey("count") ? target->GetInt("count") : 0;
        const int opAddr = target->ContainsKey("op_addr") ? target->GetBool("op_addr") : 0;
        const CVBundle* py = target->GetBundle("py_correct");
        const int num = py != nullptr ? py->GetInt("num") : 0;
        // An empty list is "not found" only if the answer offers nothing else. Count 0 with a
        // "py_correct" num of 2 stays a success.
        if (count <= 0 && opAddr == 0 && num <= 0) {
          error = kSearchErrNotFound;
          read = 0;
        }
      } else if (type == 30 && target->ContainsKey("errNo")) {
        // The service's own number goes into the message while read stays 1: errNo 3 posts error 3
        // and still returns 1.
        error = target->GetInt("errNo");
      }
    }
  }
  // Posted once for each call, failures included, and outside the lock, so a receiver can call
  // GetResult without waiting on this method.
  PostSearchMessage(type, error, owner);
  return read;
}

int CPoISearch::GetRequestUrl(CVString& out) {
  out = m_lastUrl;
  return 1;
}

int CPoISearch::SetAnswerCache(IVDataStorageInterface* store) {
  // The store is borrowed and not freed here. Null turns caching off, as FetchCachedAnswer then
  // reports a miss.
  m_cache = store;
  return 1;
}

}  // namespace _zenmo_framework
