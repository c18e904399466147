/*
 * Runs keyword suggestion, geocoding and reverse geocoding: it builds the URL, remembers it, sends
 * it on the client of that search and later reads the answer. A suggestion held by the answer
 * cache skips the network and goes straight into ParseResult, which also takes the parsed answers
 * of the other searches. ParseResult fills the bundle kept for the type and posts a message to the
 * owner; GetResult then hands out a copy. One mutex guards the results and remembered URLs, while
 * the clients and the owner are atomics read without it. Init must come first, as it creates the
 * mutex and sets the clients.
 */
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"

#include <cstdio>
#include <string>

#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

namespace {

// Closing slashes are cut because the paths added to the host begin with "/".
std::string SuggestionHost(const char* setting, const char* fallback) {
  std::string host = plat::settings::GetString(setting, fallback);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

}  // namespace

CSuggestionSearchUrlBuilder::CSuggestionSearchUrlBuilder() {
  const std::string web = SuggestionHost("mapkit.host.search_web", "http://map.zenmo.com");
  // An empty host leaves the root empty, not "/su", so that BuildSuggestionUrl can see that there
  // is no host and refuse.
  if (!web.empty()) m_suggestionRoot = CVString((web + "/su").c_str());
  m_apiHost = CVString(SuggestionHost("mapkit.host.search_api", "http://api.map.zenmo.com").c_str());
  // A second registration is refused and does no harm.
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  // If no instance is made, m_pCache stays null and AppendCommon adds nothing; the URLs are still
  // built.
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) == VI_S_OK)
    m_pCache = static_cast<IVCommonMemCacheInterface*>(out);
}

// Gives back the reference obtained from CreateInstance in the constructor.
CSuggestionSearchUrlBuilder::~CSuggestionSearchUrlBuilder() {
  if (m_pCache != nullptr) m_pCache->Release();
}

// The common parameters are optional: without the cache object, or when it returns failure, the
// query stays unchanged. BuildGeocodeUrl is the caller that asks for the token.
void CSuggestionSearchUrlBuilder::AppendCommon(CVString& query, bool withToken) const {
  if (m_pCache == nullptr) return;
  CVString params;
  if (m_pCache->BuildUrlParams(params, true, false, withToken)) query += params;
}

int CSuggestionSearchUrlBuilder::BuildSuggestionUrl(CVString& out, const CVString* keyword, int type,
                                                    const CVString* cityId, const CVBundle* mapBound,
                                                    const CVBundle* extParams) const {
  if (keyword == nullptr || keyword->IsEmpty() || m_suggestionRoot.IsEmpty()) return 0;
  CVString url = m_suggestionRoot;
  url += "?wd=";
  url += CVCMMap::UrlEncode(*keyword);
  url += "&cid=";
  // "&cid=" is sent even without a city, with an empty value.
  if (cityId != nullptr) url += CVCMMap::UrlEncode(*cityId);
  url += "&pc_ver=2&if_poi_xy=1";
  char buf[32];
  std::snprintf(buf, sizeof buf, "&type=%d", type);
  url += buf;
  if (mapBound != nullptr) url += MapBoundParam(*mapBound);
  if (extParams != nullptr) {
    CVArray<CVString> keys;
    extParams->GetKeys(keys);
    for (int i = 0; i < keys.GetSize(); ++i) {
      // Encoded, so that "&" or "=" in a value cannot add parameters.
      url += "&";
      url += CVCMMap::UrlEncode(keys[i]);
      url += "=";
      // A key for which GetString gives null is still sent, as "key=" with no value.
      if (const CVString* v = extParams->GetString(keys[i])) url += CVCMMap::UrlEncode(*v);
    }
  }
  AppendCommon(url, false);
  // Assigned last, so a refused call leaves the caller's string as it was.
  out = url;
  return 1;
}

int CSuggestionSearchUrlBuilder::BuildReverseGeocodeUrl(CVString& out, const ZMPoint& point,
                                                        const CVBundle& request) const {
  if (m_apiHost.IsEmpty()) return 0;
  // Four ints of up to 11 characters and 27 fixed ones make 71, well within the buffer.
  char buf[160];
  std::snprintf(buf, sizeof buf, "/api?x=%d&y=%d&qt=rgc&bt=%d&extf=%d", CoordTruncInt32(point.x),
                CoordTruncInt32(point.y), request.GetInt("bt"), request.GetInt("extf"));
  CVString url = m_apiHost;
  url += buf;
  AppendCommon(url, false);
  out = url;
  return 1;
}

// The signature is computed over the query alone, without host and path. The common parameters
// must therefore be added before GetSign, and "&sign=" must follow the signed text; changing the
// query after signing would leave a signature for another text.
int CSuggestionSearchUrlBuilder::BuildGeocodeUrl(CVString& out, const CVString& address, const CVString& city) const {
  if (m_apiHost.IsEmpty()) return 0;
  CVString query("qt=gc&cn=");
  query += CVCMMap::UrlEncode(city);
  query += "&ie=utf-8&oue=0&wd=";
  query += CVCMMap::UrlEncode(address);
  AppendCommon(query, true);
  CVString sign;
  // No signature means no URL: the request is refused here instead of being sent unsigned.
  if (!_zenmo_vi::CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  CVString url = m_apiHost;
  url += "/sdkproxy/lbs_iossdk/phpui/v1/?";
  url += query;
  url += "&sign=";
  url += sign;
  out = url;
  return 1;
}

CSuggestionSearch::CSuggestionSearch() = default;
CSuggestionSearch::~CSuggestionSearch() = default;

VRESULT CSuggestionSearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CSuggestionSearch>(kSuggestionSearchInterface, interfaceName, out);
}

VRESULT CSuggestionSearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kSuggestionSearchInterface, name, out);
}

int CSuggestionSearch::AddRef() { return m_ref.AddRef(); }

// The count is kept in a local because the object, m_ref included, is gone after the delete.
int CSuggestionSearch::Release() {
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

// The clients and the owner are kept as plain pointers and are not deleted here. A repeated Init
// replaces them but keeps the mutex that already exists.
int CSuggestionSearch::Init(CVHttpClient* reverseGeocode, CVHttpClient* geocode, CVHttpClient* suggestion,
                            void* owner) {
  m_reverseGeocodeClient = reverseGeocode;
  m_geocodeClient = geocode;
  m_suggestionClient = suggestion;
  m_owner = owner;
  if (!m_mutex.IsCreated()) m_mutex.Create();
  return 1;
}

int CSuggestionSearch::UnInit() {
  // The mutex is missing when Init was never called, and Release comes through here in that case
  // too.
  if (m_mutex.IsCreated()) {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_reverseGeocodeResult.Clear();
    m_geocodeResult.Clear();
    m_suggestionResult.Clear();
    m_output.Clear();
  }
  m_reverseGeocodeClient = nullptr;
  m_geocodeClient = nullptr;
  m_suggestionClient = nullptr;
  m_owner = nullptr;
  return 1;
}

// Takes no lock itself: callers hold m_mutex while they use the returned bundle. Null means a type
// that this component does not keep.
CVBundle* CSuggestionSearch::BundleFor(int type) {
  switch (type) {
    case kSearchSuggestion: return &m_suggestionResult;
    case kSearchReverseGeocode: return &m_reverseGeocodeResult;
    case kSearchGeocode: return &m_geocodeResult;
    default: return nullptr;
  }
}

// The pointer refers to the one shared m_output, not to the kept result, so a later ParseResult
// does not change what the caller sees. The next GetResult or ClearResult of whatever type
// overwrites it. An unknown type gives an empty bundle, not null.
CVBundle* CSuggestionSearch::GetResult(int type) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  if (const CVBundle* kept = BundleFor(type)) m_output = *kept;
  else m_output.Clear();
  return &m_output;
}

int CSuggestionSearch::ClearResult(int type) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  if (CVBundle* b = BundleFor(type)) b->Clear();
  // Also empties what an earlier GetResult handed out, even if that was for another type.
  m_output.Clear();
  return 0;
}

void CSuggestionSearch::Cancel(int type) {
  // The pointer is loaded once, so the null test and the call use the same value even if UnInit
  // resets the member in between.
  auto cancel = [](const std::atomic<CVHttpClient*>& c) {
    if (CVHttpClient* client = c.load()) client->CancelRequest();
  };
  switch (type) {
    case kSearchSuggestion: cancel(m_suggestionClient); break;
    case kSearchReverseGeocode: cancel(m_reverseGeocodeClient); break;
    case kSearchGeocode: cancel(m_geocodeClient); break;
    // A type that is none of the three cancels the requests of all three clients.
    default:
      cancel(m_geocodeClient);
      cancel(m_reverseGeocodeClient);
      cancel(m_suggestionClient);
      break;
  }
}

int CSuggestionSearch::GetRequestUrl(int type, CVString& out) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  switch (type) {
    case kSearchGeocode: out = m_geocodeUrl; break;
    case kSearchReverseGeocode: out = m_reverseGeocodeUrl; break;
    case kSearchSuggestion: out = m_suggestionUrl; break;
    // An unknown type leaves out as it was and still returns 1.
    default: break;
  }
  return 1;
}

int CSuggestionSearch::SetAnswerCache(IVDataStorageInterface* a, IVDataStorageInterface* b,
                                      IVDataStorageInterface* suggestion) {
  m_stores[0] = a;
  m_stores[1] = b;
  m_cache = suggestion;
  return 1;
}

// last is one of the three URL members, which GetRequestUrl reads under the same lock.
void CSuggestionSearch::Remember(const CVString& url, CVString& last) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  last = url;
}

// The running request is cancelled first, so a new search replaces the previous one on its client.
// The caller's id is raised before sending: 7 becomes 8 and the request carries 8. It stays raised
// even if RequestGet fails and 0 is returned.
int CSuggestionSearch::Send(CVHttpClient* client, SearchRequestId* id, const CVString& url) {
  client->CancelRequest();
  const uint32_t next = ++*id;
  return client->RequestGet(url, next, 1, true) ? 1 : 0;
}

int CSuggestionSearch::ReverseGeocode(SearchRequestId* id, const ZMPoint& point, const CVBundle& request) {
  // Loaded once, so the client tested below is the one used for sending.
  CVHttpClient* client = m_reverseGeocodeClient.load();
  CVString url;
  if (client == nullptr || id == nullptr || !m_url.BuildReverseGeocodeUrl(url, point, request)) return 0;
  // Remembered before sending, so GetRequestUrl reports this URL even when the request could not
  // be started.
  Remember(url, m_reverseGeocodeUrl);
  return Send(client, id, url);
}

// Same order as ReverseGeocode; a URL that could not be signed ends here with 0, before the
// remembered URL or the id changes.
int CSuggestionSearch::Geocode(SearchRequestId* id, const CVString& address, const CVString& city) {
  CVHttpClient* client = m_geocodeClient.load();
  CVString url;
  if (client == nullptr || id == nullptr || !m_url.BuildGeocodeUrl(url, address, city)) return 0;
  Remember(url, m_geocodeUrl);
  return Send(client, id, url);
}

int CSuggestionSearch::Suggestion(SearchRequestId* id, const CVBundle& r) {
  CVHttpClient* client = m_suggestionClient.load();
  const CVString* keyword = r.GetString("keyword");
  // A missing keyword is refused here, an empty one by BuildSuggestionUrl.
  if (keyword == nullptr || client == nullptr || id == nullptr) return 0;
  CVString url;
  if (!m_url.BuildSuggestionUrl(url, keyword, r.GetInt("type"), r.GetString("cityid"), r.GetBundle("mapbound"),
                                r.GetBundle("extparams")))
    return 0;
  Remember(url, m_suggestionUrl);
  std::string text;
  if (FetchCachedAnswer(m_cache, CSearchControl::AnswerCacheKey(url), text)) {
    // The tree belongs to this method, which deletes it on each way out. A cached text that does
    // not parse returns 0 without falling back to the network.
    cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 0);
    if (tree == nullptr) return 0;
    // Past the budget: as a stored text that does not parse.
    if (!SearchAnswerWithinBudget(kSearchSuggestion, tree)) {
      _zenmo_vi::cJSON_Delete(tree);
      return 0;
    }
    // The one still running must not replace this answer when it arrives.
    client->CancelRequest();
    // Raised as in Send, so a cached answer gets an id of its own.
    ++*id;
    int type = kSearchSuggestion;
    // The outcome is reported by the message that ParseResult posts, so this search returns 1 even
    // if the reader rejects the tree.
    ParseResult(&type, tree);
    _zenmo_vi::cJSON_Delete(tree);
    return 1;
  }
  return Send(client, id, url);
}

// Reads one answer into the bundle of its type and posts the outcome. A null or unknown type has
// no bundle and is reported as a parse error of the suggestion class.
int CSuggestionSearch::ParseResult(int* typePtr, const cJSON* tree) {
  const int type = typePtr != nullptr ? *typePtr : 0;
  int requestClass = kSearchClassSuggestion;
  int read = 0;
  {
    // The guard's scope ends before the message is posted, so m_mutex is not held during
    // PostSearchMessage.
    _zenmo_vi::CVMutexGuard g(m_mutex);
    CVBundle* target = BundleFor(type);
    // Set ahead of the budget check, so that a refused answer is reported under its own class too.
    if (type == kSearchGeocode) requestClass = kSearchClassGeocode;
    if (type == kSearchReverseGeocode) requestClass = kSearchClassReverseGeocode;
    // An answer past the budget is refused before anything is read; the
    // previous result stays, as for an answer that does not parse.
    if (target != nullptr && SearchAnswerWithinBudget(type, tree)) {
      // Cleared first, so members of the last answer cannot mix with this one. From here on the
      // previous result is gone, even if the reader returns 0.
      target->Clear();
      target->SetInt("result_type", type);
      const SearchTextDecode page = SearchTextDecode::kCodePage;
      switch (type) {
        case kSearchGeocode:
          read = ParseGeocodeResult(tree, *target, page);
          requestClass = kSearchClassGeocode;
          break;
        case kSearchReverseGeocode:
          read = ParseReverseGeocodeResult(tree, *target, page);
          requestClass = kSearchClassReverseGeocode;
          break;
        // Only the suggestion type arrives here, since BundleFor returned a bundle and the other
        // two have cases.
        default:
          read = ParseSuggestionResult(tree, *target);
          break;
      }
    }
  }
  // A read answer is announced by its result type, a failure by its request class with the parse
  // error.
  if (read == 1) PostSearchMessage(type, kSearchOk, m_owner.load());
  else PostSearchMessage(requestClass, kSearchErrParse, m_owner.load());
  return read == 1 ? 1 : 0;
}

}  // namespace _zenmo_framework
