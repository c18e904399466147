/*
 * Runs map searches over four HTTP clients and turns each server answer into a parsed result and a
 * posted message. A request method records what it expects, then has a search component send the
 * request and set the client's request id. Update accepts events carrying that current id,
 * HandleEvent gathers the bytes and parses them, and OnAnswer routes the tree to the component
 * that reads it. Good answers of some kinds go into two stores shared by the live controls, keyed
 * by request URL. Setup must run before a control is used, as it creates the components and
 * attaches the clients.
 */
#include "mapkit/app/map/search/SearchControl.h"

#include <climits>
#include <cstring>

#include "mapkit/app/map/search/CommonToolSearch.h"
#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/RoutePlanSearch.h"
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/codec.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVMsg;
using _zenmo_vi::vi_map::tagHttpEventExtra;

namespace {

// Guards the two cache pointers and the live count together, so that a control ending cannot
// release a store while another is opening or counting on it.
std::mutex g_cacheLock;
IVDataStorageInterface* g_mainCache = nullptr;
IVDataStorageInterface* g_suggestionCache = nullptr;
int g_liveControls = 0;

constexpr int64_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;

// A setting of zero or less falls back to 16 MiB, so the cap cannot be switched off by
// configuration.
size_t MaxAnswerBytes() {
  const int64_t v = plat::settings::GetInt("mapkit.search.max_answer_bytes", kDefaultMaxAnswerBytes);
  return static_cast<size_t>(v > 0 ? v : kDefaultMaxAnswerBytes);
}

// Values an answer of each kind may hold. The tree costs about a hundred
// bytes a value; what the costly readers build from it, the result's copy
// and its text cost a kilobyte or two more a value at worst (a list of empty
// objects or of zeros, each read into a bundle of its own), so their bounds
// keep the worst answer near a third of a gigabyte while the largest real
// answers hold a tenth of them or less (a transit answer of 10 routes of 40
// steps some 40,000 values, a route address list a few thousand). Driving
// answers carry their points as numbers, two values a point: its bound
// passes every answer its own count accepts (at most 1 GiB of bundles, some
// 2.6 million point values), so the count decides. District answers carry
// their outlines the same way, and their reader makes one text of each
// outline: the bound reads an outline of a million points with room for
// many outlines, each an object and a list more; what the largest answer it
// takes costs, through the public district search, is measured in the
// search benchmarks.
constexpr int kDrivingAnswerValues = 3000000;
constexpr int kDistrictOutlinePoints = 1000000;
// Comes to 2,100,000: two values for each of the million outline points, and 100,000 for the
// objects, lists and names around them.
constexpr int kDistrictAnswerValues = 2 * kDistrictOutlinePoints + 100000;
constexpr int kTransitAnswerValues = 200000;
constexpr int kWalkingAnswerValues = 200000;
constexpr int kRidingAnswerValues = 200000;
constexpr int kRouteAddressAnswerValues = 100000;

// Accepts a setting from 1 to INT_MAX. Anything else gives the fallback, which keeps the cast to
// int from overflowing.
int ValueBoundSetting(const char* kind, int fallback) {
  const int64_t v =
      plat::settings::GetInt(std::string("mapkit.search.max_answer_values.") + kind, static_cast<int64_t>(fallback));
  return v > 0 && v <= INT_MAX ? static_cast<int>(v) : fallback;
}

// Counts the values of a tree, stopping once past `left`; false then.
bool CountValuesWithin(const cJSON* item, long long& left) {
  // Siblings are walked by the loop and children by recursion, so depth on the stack follows the
  // nesting and not the length of a list. For {"a":[1,2]} the values are the root, the list and
  // two numbers: a bound of 4 ends with left at 0 and passes, a bound of 3 reaches -1 and fails.
  for (; item != nullptr; item = item->next) {
    if (--left < 0) return false;
    if (item->child != nullptr && !CountValuesWithin(item->child, left)) return false;
  }
  return true;
}

IVDataStorageInterface* OpenAnswerCache() {
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kDataStorageSqliteLibName, kDataStorageSqliteInterface, &out) != VI_S_OK ||
      out == nullptr)
    return nullptr;
  auto* store = static_cast<IVDataStorageInterface*>(out);
  store->Open(CVString(""), CVString(""), CVString("fifo"), 20, 0, 0);
  return store;
}

bool OneOf(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (x == v) return true;
  return false;
}

template <class T>
T* Create(const char* lib, ComCreateFunc create, const char* iface) {
  // Registering on each call is harmless because the first registration is kept. A failed creation
  // gives null, which Setup turns into its own failure.
  CVComRegistry::Register(CVString(lib), create);  // the first registration stays
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(lib), CVString(iface), &out) != VI_S_OK) return nullptr;
  return static_cast<T*>(out);
}

}  // namespace

CSearchControl::CSearchControl() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  // Counted at construction, before Setup opens or borrows the stores, so another control's end
  // cannot bring the count to zero in between. A control whose Setup fails is still balanced by
  // its destructor.
  ++g_liveControls;
  m_counted = true;
}

CSearchControl::~CSearchControl() {
  if (m_pool != nullptr) {
    // The clients are cancelled and detached before the components are released, because Update
    // passes their answers on to those components.
    for (int which : {kMain, kReverseGeocode, kGeocode, kSuggestion}) {
      if (m_clients[which] == nullptr) continue;
      m_clients[which]->CancelRequest();
      m_clients[which]->DetachHttpEventObserver(this);
      m_pool->ReleaseClient(m_clients[which]);
    }
    m_pool->Release();
  }
  if (m_counted) {
    std::lock_guard<std::mutex> g(g_cacheLock);
    // The last control to go releases the shared stores. The pointers are set to null so that the
    // Setup of a later control opens new ones.
    if (--g_liveControls == 0) {
      if (g_mainCache != nullptr) g_mainCache->Release();
      if (g_suggestionCache != nullptr) g_suggestionCache->Release();
      g_mainCache = nullptr;
      g_suggestionCache = nullptr;
    }
  }
  if (m_poi != nullptr) m_poi->Release();
  if (m_route != nullptr) m_route->Release();
  if (m_detail != nullptr) m_detail->Release();
  if (m_suggestion != nullptr) m_suggestion->Release();
  if (m_common != nullptr) m_common->Release();
  // Answers still queued for this control must not reach one made later at
  // the same address.
  CVMsg::ForgetSender(Self());
}

VRESULT CSearchControl::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  // Another interface name is refused before anything is built, and *out is then left as it was.
  if (out == nullptr || interfaceName.Compare(kSearchControlInterface) != 0) return VI_E_NOTIMPL;
  auto* control = new CSearchControl();
  const VRESULT r = control->QueryInterface(interfaceName, out);
  if (r != VI_S_OK || control->Setup() != 0) {
    // Deleted directly whatever its reference count, since a successful QueryInterface has already
    // put the pointer in *out. That pointer must be nulled as well, or the caller would hold a
    // deleted control.
    delete control;
    *out = nullptr;
    return r != VI_S_OK ? r : VI_E_UNEXPECTED;
  }
  return r;
}

int CSearchControl::LiveControls() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  return g_liveControls;
}
// The lock covers only the reading of the pointer. What keeps the store alive afterwards is the
// live count, so a caller may use it only while some control exists.
IVDataStorageInterface* CSearchControl::MainAnswerCache() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  return g_mainCache;
}
IVDataStorageInterface* CSearchControl::SuggestionAnswerCache() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  return g_suggestionCache;
}

// Returns 0 once all five components exist. A missing client pool or store does not fail it, which
// is why the code that uses clients and stores tests them for null.
int CSearchControl::Setup() {
  {
    std::lock_guard<std::mutex> g(g_cacheLock);
    // Only the first live control opens the stores; later ones find them set and share them.
    if (g_mainCache == nullptr) g_mainCache = OpenAnswerCache();
    if (g_suggestionCache == nullptr) g_suggestionCache = OpenAnswerCache();
  }
  IVInterface* pool = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kHttpClientPoolLibName), CVString(kHttpClientPoolInterface), &pool) ==
          VI_S_OK &&
      pool != nullptr) {
    m_pool = static_cast<IVHttpClientPoolInterface*>(pool);
    for (int which : {kMain, kReverseGeocode, kGeocode, kSuggestion}) m_clients[which] = m_pool->GetClient();
  }
  for (CVHttpClient* c : m_clients) {
    if (c == nullptr) continue;
    c->AttachHttpEventObserver(this);
    c->SetModuleId(0);
    c->SetUseGzip(true);
    c->SetRangeDownload(false, 204800);
    c->SetSocketTimeout(20000);
    // The client's cap is read once here, while HandleEvent reads the same setting again for each
    // piece it appends.
    c->SetMaxBodySize(static_cast<int64_t>(MaxAnswerBytes()));
  }
  m_poi = Create<CPoiSearchInterface>(kPoiSearchLibName, CPoISearch::CreateInstance,
                                      kPoiSearchInterface);
  m_route = Create<CRoutePlanSearchInterface>(kRoutePlanSearchLibName, CRoutePlanSearch::CreateInstance,
                                              kRoutePlanSearchInterface);
  m_detail = Create<CDetailSearchInterface>(kDetailSearchLibName, CDetailSearch::CreateInstance,
                                            kDetailSearchInterface);
  m_suggestion = Create<CSuggestionSearchInterface>(kSuggestionSearchLibName, CSuggestionSearch::CreateInstance,
                                                    kSuggestionSearchInterface);
  m_common = Create<CCommonToolSearchInterface>(kCommonToolSearchLibName, CCommonToolSearch::CreateInstance,
                                                kCommonToolSearchInterface);
  // Four components share the main client and its request id, so a new place, route, detail or
  // tool search supersedes the one before it. The suggestion component gets three clients of its
  // own, and its searches can run beside a main one.
  IVDataStorageInterface* mainCache = MainAnswerCache();
  if (m_poi != nullptr) {
    m_poi->Init(m_clients[kMain], Self());
    m_poi->SetAnswerCache(mainCache);
  }
  if (m_route != nullptr) {
    m_route->Init(m_clients[kMain], Self());
    m_route->SetStorage(mainCache);
  }
  if (m_detail != nullptr) {
    m_detail->Init(m_clients[kMain], Self());
    m_detail->SetAnswerCache(mainCache);
  }
  if (m_suggestion != nullptr) {
    m_suggestion->Init(m_clients[kReverseGeocode], m_clients[kGeocode], m_clients[kSuggestion], Self());
    // Only the suggestion store is passed. The geocoding answers are not cached, so their two
    // places stay null.
    m_suggestion->SetAnswerCache(nullptr, nullptr, SuggestionAnswerCache());
  }
  if (m_common != nullptr) m_common->Init(m_clients[kMain], Self());
  return m_poi && m_route && m_detail && m_suggestion && m_common ? 0 : static_cast<int>(VI_E_UNEXPECTED);
}

VRESULT CSearchControl::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(static_cast<CSearchInterface*>(this), m_ref, kSearchControlInterface, name, out);
}

int CSearchControl::AddRef() { return m_ref.AddRef(); }

int CSearchControl::Release() {
  const int n = m_ref.Release();
  // The count was copied to n first, because no member may be touched once the control has deleted
  // itself.
  if (n == 0) delete this;
  return n;
}

// The bound has to be chosen before parsing, when only the expected kind is known. Driving and
// district answers get their own; for the rest the parser's general limit applies here and the
// bound of their kind follows in AnswerWithinBound.
int CSearchControl::AnswerParseBound(int expectedType) {
  if (expectedType == 20) return ValueBoundSetting("driving", kDrivingAnswerValues);
  if (expectedType == kSearchDistrict) return ValueBoundSetting("district", kDistrictAnswerValues);
  return _zenmo_vi::cJSON_MaxValues;
}

int CSearchControl::RouteResultTextBound() { return static_cast<int>(RouteResultValueBound()); }

int CSearchControl::AnswerValueBound(int resultType) {
  switch (resultType) {
    case kSearchDrivingRoute: return ValueBoundSetting("driving", kDrivingAnswerValues);
    case kSearchTransitRoute: return ValueBoundSetting("transit", kTransitAnswerValues);
    case kSearchWalkingRoute: return ValueBoundSetting("walking", kWalkingAnswerValues);
    case kSearchRidingRoute: return ValueBoundSetting("riding", kRidingAnswerValues);
    case kSearchRouteAddressList: return ValueBoundSetting("route_address", kRouteAddressAnswerValues);
    case kSearchDistrict: return ValueBoundSetting("district", kDistrictAnswerValues);
    default: return _zenmo_vi::cJSON_MaxValues;
  }
}

bool CSearchControl::AnswerWithinBound(const cJSON* tree, int resultType, int parseBound) {
  const int bound = AnswerValueBound(resultType);
  // The parse already held the tree to its own bound; the root is a value.
  if (bound >= parseBound) return true;
  long long left = bound;
  return CountValuesWithin(tree, left);
}

int CSearchControl::StripCtmParam(CVString& url) { return StripParam(url, "ctm"); }

// Requests that differ only in these two parameters share a key: "k=a&ctm=5&sign=x" becomes "k=a".
// Without this a repeated search would not find its stored answer.
CVString CSearchControl::AnswerCacheKey(const CVString& url) {
  CVString key = url;
  StripParam(key, "ctm");
  // The signature covers the time, so it changes with every request too.
  StripParam(key, "sign");
  return key;
}

// Removes the first matching parameter and returns 1, or returns 0 with the text unchanged. In
// "a=1&ctm=5&b=2" the name is found at 4 and the next "&" at 9; the cut runs from the "&" at 3 up
// to 9 and leaves "a=1&b=2".
int CSearchControl::StripParam(CVString& url, const char* name) {
  // Only a parameter with exactly this name: "wd=abcctmx" keeps its text.
  const int n = url.GetLength();
  const int len = static_cast<int>(std::strlen(name));
  for (int at = url.Find(name); at >= 0; at = url.Find(name, at + 1)) {
    const bool startsParam = at == 0 || url[at - 1] == '&' || url[at - 1] == '?';
    // The test for the end of the text comes first, so that url[at + len] is not read past the
    // last character.
    const bool endsName = at + len == n || url[at + len] == '=' || url[at + len] == '&';
    if (!startsParam || !endsName) continue;
    const int amp = url.Find("&", at);
    const int begin = at > 0 && url[at - 1] == '&' ? at - 1 : at;
    const int end = amp >= 0 ? amp : n;
    url.Delete(begin, end - begin);
    return 1;
  }
  return 0;
}

// ---- results ----

CVBundle* CSearchControl::GetResult(int type) {
  switch (type) {
    case 2: case 7: case 11: case 12: case 21: case 23: case 26: case 30:
      return m_poi != nullptr ? m_poi->GetResult(type) : nullptr;
    case 6: case 18:
      return m_detail != nullptr ? m_detail->GetResult(type) : nullptr;
    case 10: case 33: case 500: case 514:
      return m_common != nullptr ? m_common->GetResult(type) : nullptr;
    case 14: case 31: case 34: case 801:
      // The route component is asked without a type, so each of these types yields whatever route
      // result it holds now.
      return m_route != nullptr ? m_route->GetResult() : nullptr;
    case 35: case 44: case 506:
      return m_suggestion != nullptr ? m_suggestion->GetResult(type) : nullptr;
    default:
      return nullptr;
  }
}

std::optional<std::string> CSearchControl::GetResultText(int type) {
  if (type != kSearchPlaceDetail || m_detail == nullptr) return std::nullopt;
  return m_detail->GetResultText(type);
}

void CSearchControl::ClearResult(int type) {
  switch (type) {
    case 2: case 7: case 10: case 11: case 12: case 21: case 23: case 26: case 30:
      if (m_poi != nullptr) m_poi->ClearResult(type);
      break;
    case 4: case 44: case 506: case 510:
      if (m_suggestion != nullptr) m_suggestion->ClearResult(type);
      break;
    case 14: case 31: case 801:
      if (m_route != nullptr) m_route->ClearResult();
      break;
    default:
      break;
  }
}

// Stops the main client only; geocoding and suggestion requests go on. With -1 expected, an answer
// that still gets through is not status checked, and one without a type of its own ends as not
// found.
void CSearchControl::CancelSearch() {
  if (m_clients[kMain] != nullptr) m_clients[kMain]->CancelRequest();
  m_mainExpected = -1;
}

// The stores are shared, so this empties them for the other live controls too.
void CSearchControl::ClearCache() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  if (g_mainCache != nullptr) g_mainCache->Clear();
  if (g_suggestionCache != nullptr) g_suggestionCache->Clear();
}

// ---- requests ----

// Sends a request and keeps its URL as the key of the answer to come. An
// answer that arrived before the URL was copied is cached now if it is the
// answer to this request, never under another request's key.
template <class F, class G>
int CSearchControl::SendKeepingUrl(KeptUrl& kept, int which, F request, G requestUrl) {
  {
    std::lock_guard<std::mutex> g(m_urlLock);
    // An empty URL is the sign, read by CacheAnswer, that the request's URL is not known yet. It
    // must be set before the request goes out, or a quick answer would be stored under the
    // previous request's URL.
    kept.url.Empty();
    kept.early = false;
    kept.earlyBytes.clear();
  }
  // Runs without m_urlLock, because the answer can arrive during the call and CacheAnswer takes
  // that lock.
  const int result = request();
  CVString sent;
  // Only a result of 1 supplies a URL. For any other result the URL stays empty and whatever
  // arrived early is dropped below.
  if (result == 1) requestUrl(sent);
  std::lock_guard<std::mutex> g(m_urlLock);
  kept.url = sent;
  // Say request 7 was answered before its URL was copied: CacheAnswer left the bytes with earlyId
  // 7, and they are stored here if the client's id is still 7. If it has moved on to 8 they are
  // discarded, since this URL does not belong to the newer request.
  if (kept.early && kept.earlyId == m_ids[which].load() && !sent.IsEmpty()) {
    // The getters take g_cacheLock while m_urlLock is held here, so code that holds g_cacheLock
    // must not go on to take m_urlLock.
    IVDataStorageInterface* store = which == kSuggestion ? SuggestionAnswerCache() : MainAnswerCache();
    if (store != nullptr)
      store->Put(AnswerCacheKey(sent), kept.earlyBytes.data(), static_cast<int>(kept.earlyBytes.size()));
  }
  kept.early = false;
  kept.earlyBytes.clear();
  return result;
}

// Caches the answer to request requestId under its request's URL. While the
// URL is not yet copied the answer waits for the sender; the answer to an
// earlier request is not cached, as its request's URL is gone.
void CSearchControl::CacheAnswer(KeptUrl& kept, int which, uint32_t requestId, const char* data, size_t len) {
  IVDataStorageInterface* store = which == kSuggestion ? SuggestionAnswerCache() : MainAnswerCache();
  std::lock_guard<std::mutex> g(m_urlLock);
  // The id is compared under the same lock that guards the URL, so an answer overtaken by a newer
  // request is dropped and not filed under that request's key.
  if (store == nullptr || requestId != m_ids[which].load()) return;
  if (!kept.url.IsEmpty()) {
    store->Put(AnswerCacheKey(kept.url), data, static_cast<int>(len));
    return;
  }
  kept.early = true;
  kept.earlyId = requestId;
  // The bytes are copied because the caller's buffer is gone once the event has been handled.
  kept.earlyBytes.assign(data, len);
}

int CSearchControl::PoiSearchInCity(const CVBundle& r) {
  if (m_poi == nullptr) return 0;
  // The class and the expected type are set before sending, because the answer or a failure can
  // arrive before this call returns, and the handlers read both.
  m_requestClass = kSearchClassPoi;
  m_mainExpected = kSearchPoiList;
  return SendKeepingUrl(
      m_mainUrl, kMain, [&] { return m_poi->SearchInCity(&m_ids[kMain], r); },
      [&](CVString& url) { m_poi->GetRequestUrl(url); });
}

int CSearchControl::PoiSearchNearby(const CVBundle& r) {
  if (m_poi == nullptr) return 0;
  m_requestClass = kSearchClassPoi;
  m_mainExpected = kSearchPoiList;
  return SendKeepingUrl(
      m_mainUrl, kMain, [&] { return m_poi->SearchNearby(&m_ids[kMain], r); },
      [&](CVString& url) { m_poi->GetRequestUrl(url); });
}

int CSearchControl::PoiSearchMultiKey(const CVBundle& r) {
  if (m_poi == nullptr) return 0;
  m_requestClass = kSearchClassMultiKey;
  return SendKeepingUrl(
      m_mainUrl, kMain, [&] { return m_poi->SearchMultiKey(&m_ids[kMain], r); },
      [&](CVString& url) { m_poi->GetRequestUrl(url); });
}

int CSearchControl::PoiSearchInBounds(const CVBundle& r) { return PoiSearchNearby(r); }

// NAME is both the control's method and the component's, so the two must be spelled alike. MARK
// sets m_routeMark, which makes OnMainClientEvent read the text of a type-23 answer as UTF-8 and
// not in the code page. A running suggestion search is cancelled before the route request goes
// out.
#define ROUTE_OP(NAME, EXPECTED, MARK)                                                         \
  int CSearchControl::NAME(const CVBundle& r) {                                                \
    if (m_route == nullptr) return 0;                                                          \
    m_requestClass = kSearchClassRoute;                                                        \
    m_mainExpected = EXPECTED;                                                                 \
    if (MARK) m_routeMark = 1;                                                                 \
    if (m_suggestion != nullptr) m_suggestion->Cancel(kSearchSuggestion);                      \
    return SendKeepingUrl(                                                                     \
        m_mainUrl, kMain, [&] { return m_route->NAME(&m_ids[kMain], r); },                     \
        [&](CVString& url) { m_route->GetRequestUrl(url); });                                  \
  }

// The car plan expects 20, the value AnswerParseBound maps to the driving bound; with another
// number its answers would be parsed to the general limit. The bike plan leaves the route mark as
// it is.
ROUTE_OP(BusRoutePlan, kSearchTransitRoute, true)
ROUTE_OP(CarRoutePlan, 20, true)
ROUTE_OP(FootRoutePlan, kSearchWalkingRoute, true)
ROUTE_OP(BikeRoutePlan, kSearchRidingRoute, false)
#undef ROUTE_OP

int CSearchControl::PoiDetailSearch(const CVString& uid) {
  if (m_detail == nullptr) return 0;
  m_requestClass = kSearchClassPlaceDetail;
  // This expectation matters when the answer carries no type: OnMainClientEvent then takes the
  // expected one, which leads to the raw parser.
  m_mainExpected = kSearchPlaceDetail;
  return SendKeepingUrl(
      m_mainUrl, kMain, [&] { return m_detail->PlaceDetailSearch(&m_ids[kMain], uid); },
      [&](CVString& url) { m_detail->GetRequestUrl(url); });
}

int CSearchControl::PoiIndoorSearch(const CVBundle& r) {
  if (m_poi == nullptr) return 0;
  m_requestClass = kSearchClassIndoor;
  m_mainExpected = kSearchIndoor;
  return m_poi->SearchIndoor(&m_ids[kMain], r);
}

int CSearchControl::BusLineDetailSearch(const CVString& city, const CVString& uid) {
  if (m_detail == nullptr) return 0;
  m_requestClass = kSearchClassBusLine;
  m_mainExpected = kSearchBusLineDetail;
  return SendKeepingUrl(
      m_mainUrl, kMain, [&] { return m_detail->BusLineDetailSearch(&m_ids[kMain], city, uid, 0); },
      [&](CVString& url) { m_detail->GetRequestUrl(url); });
}

int CSearchControl::SuggestionSearch(const CVBundle& r) {
  if (m_suggestion == nullptr) return 0;
  m_requestClass = kSearchClassSuggestion;
  m_suggestionExpected = kSearchSuggestion;
  return SendKeepingUrl(
      m_suggestionUrl, kSuggestion, [&] { return m_suggestion->Suggestion(&m_ids[kSuggestion], r); },
      [&](CVString& url) { m_suggestion->GetRequestUrl(kSearchSuggestion, url); });
}

int CSearchControl::ReverseGeocode(const ZMPoint&, CVBundle& r) {
  if (m_suggestion == nullptr) return 0;
  m_requestClass = kSearchClassReverseGeocode;
  m_reverseGeocodeExpected = kSearchReverseGeocode;
  // The coordinates come from the bundle and not from the point argument, and they must be read
  // before Clear empties the caller's bundle.
  ZMPoint p{static_cast<double>(r.GetInt("x")), static_cast<double>(r.GetInt("y"))};
  r.Clear();
  return m_suggestion->ReverseGeocode(&m_ids[kReverseGeocode], p, r);
}

// Uses its own client and id, so it does not supersede a main search. No URL is kept, because
// OnGeocodeClientEvent caches nothing.
int CSearchControl::Geocode(const CVString& address, const CVString& city) {
  if (m_suggestion == nullptr) return 0;
  m_requestClass = kSearchClassGeocode;
  m_geocodeExpected = kSearchGeocode;
  return m_suggestion->Geocode(&m_ids[kGeocode], address, city);
}

int CSearchControl::PoiRgcShareUrlSearch(const ZMPoint& point, const CVString& name, const CVString& address) {
  if (m_common == nullptr) return 0;
  m_requestClass = kSearchClassShareUrl;
  m_mainExpected = kSearchShortUrl;
  return m_common->PoiRgcShareUrl(&m_ids[kMain], point, name, address);
}

int CSearchControl::PoiDetailShareUrlSearch(const CVString& uid) {
  if (m_common == nullptr) return 0;
  m_requestClass = kSearchClassShareUrl;
  m_mainExpected = kSearchShortUrl;
  return m_common->PoiDetailShareUrl(&m_ids[kMain], uid);
}

int CSearchControl::RoutePlanShareUrlSearch(const CVBundle& r) {
  if (m_common == nullptr) return 0;
  m_requestClass = kSearchClassShareUrl;
  m_mainExpected = kSearchRouteShareUrl;
  return m_common->RoutePlanShareUrl(&m_ids[kMain], r);
}

int CSearchControl::DistrictSearch(const CVBundle& r) {
  if (m_common == nullptr) return 0;
  m_requestClass = kSearchClassDistrict;
  // Expecting a district does two things: it selects the district bound for the parse, and it has
  // the answer read as a district one whatever type it states.
  m_mainExpected = kSearchDistrict;
  return m_common->District(&m_ids[kMain], r);
}

// ---- answers ----

void CSearchControl::Fail(int which, int error) {
  PostSearchMessage(m_requestClass, error, Self());
  m_answers[which].bytes.clear();
}

// Returns 1 for an event of this control's current request and 0 for one it does not own: another
// module, an unknown client, or a request id that has been superseded.
int CSearchControl::Update(CVHttpClient* client, int eventId, void* data, int len, void* extraPtr) {
  const auto* extra = static_cast<const tagHttpEventExtra*>(extraPtr);
  if (extra == nullptr || extra->moduleId != 0) return 0;
  int which = -1;
  for (int i = 0; i < kClientCount; ++i)
    if (client != nullptr && m_clients[i] == client) which = i;
  if (which < 0 || extra->requestId != m_ids[which].load()) return 0;
  Answer& a = m_answers[which];
  if (a.bytesId != extra->requestId) {
    // A new request starts empty: bytes of a cancelled or superseded one
    // would prefix its answer.
    a.bytes.clear();
    a.bytesId = extra->requestId;
  }
  // Pieces of a refused answer may still come in after the cancel. They are swallowed here, so the
  // failure is not posted again for each of them.
  if (a.dropped && a.droppedId == extra->requestId) return 1;  // outgrew the cap: ignored
  a.dropped = false;
  HandleEvent(which, eventId, static_cast<const char*>(data), len, extra->requestId);
  return 1;
}

// Handles one event of a client whose request id Update has already matched. The buffer grows
// across events until 1003 completes the answer; the failure events post one error each and empty
// it.
void CSearchControl::HandleEvent(int which, int eventId, const char* data, int len, uint32_t requestId) {
  Answer& a = m_answers[which];
  CVHttpClient* client = m_clients[which];
  auto append = [&]() {
    if (data == nullptr || len <= 0) return true;
    // Tested before the bytes are added, so the buffer does not pass the cap. At 16,777,216 a
    // buffer of 16,777,000 still takes 216 bytes and refuses 217.
    if (a.bytes.size() + static_cast<size_t>(len) > MaxAnswerBytes()) {
      // Cancelled before the message goes out: a caller that searches again
      // on it must not have its new request cancelled by this one.
      a.dropped = true;
      a.droppedId = requestId;
      client->CancelRequest();
      Fail(which, kSearchErrMemory);
      a.bytes.shrink_to_fit();
      return false;
    }
    a.bytes.append(data, static_cast<size_t>(len));
    return true;
  };
  // The client's own retry sends the same request again and its answer
  // starts from its first byte: what the cut attempt left must go.
  if (StartsAnswerAfresh(client, eventId)) {
    a.bytes.clear();
    return;
  }
  switch (eventId) {
    case 1002:
      // The pieces of a gzip response are not collected, so its text is what event 1003 delivers.
      if (!client->IsGzipResponse()) append();
      return;
    case 1003: {
      if (!append()) return;
      std::string raw;
      // Moves the bytes out, so the buffer is already empty while the answer is handled. They are
      // kept beside the converted text because the place detail is parsed and cached exactly as
      // received.
      raw.swap(a.bytes);
      a.bytes.reserve(raw.capacity());  // the capacity stays with the client
          // An empty answer, or one that is not valid UTF-8, is refused before the converter sees
          // it.
          if (raw.empty() || !plat::foundation::IsUtf8(raw)) {
        Fail(which, kSearchErrConvert);
        return;
      }
      unsigned textLen = 0;
      char* converted = CVCMMap::Utf8ToMultiByte(raw.data(), static_cast<int>(raw.size()), &textLen);
      if (converted == nullptr) {
        Fail(which, kSearchErrConvert);
        return;
      }
      // textLen counts the closing zero, so 5 means four characters. The text is copied and the
      // converter's buffer freed at once, which leaves the later returns nothing to release.
      std::string text(converted, textLen > 0 ? textLen - 1 : 0);
      _zenmo_vi::VDelete(converted);
      const int parseBound = which == kMain ? AnswerParseBound(m_mainExpected) : _zenmo_vi::cJSON_MaxValues;
      cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 0, parseBound);
      if (tree == nullptr) {
        Fail(which, kSearchErrParse);
        return;
      }
      // The tree lives only until this call returns, so a parser must copy whatever it keeps.
      OnAnswer(which, requestId, raw, tree, text, parseBound);
      _zenmo_vi::cJSON_Delete(tree);
      return;
    }
    case 1004: case 1005:
      Fail(which, kSearchErrNetwork);
      return;
    case 1006:
      // An answer past the cap ends as a data error; it is the same refusal
      // as the control's own cap.
      Fail(which, client->EndedPastCap() ? kSearchErrMemory : kSearchErrNetwork);
      return;
    case 1007:
      Fail(which, kSearchErrMemory);
      return;
    case 1011:
      Fail(which, kSearchErrTimeout);
      return;
    case 1100: case 1120:
      // Bounded: a service that redirects for ever must not loop for ever.
      if (a.reissueId != requestId) {
        a.reissueId = requestId;
        a.reissues = 0;
      }
      // The count belongs to one request id and starts again at 0 for the next. Exactly
      // kMaxReissues repeats go out, and the event after them fails the search.
      if (++a.reissues > kMaxReissues) {
        Fail(which, kSearchErrNetwork);
        return;
      }
      // The repeated request sends its answer from the start, so bytes left here would stand in
      // front of it.
      a.bytes.clear();
      client->RepeatRequest(false, false);
      return;
    default:
      return;
  }
}

void CSearchControl::OnAnswer(int which, uint32_t requestId, const std::string& raw, cJSON* tree,
                              const std::string& text, int parseBound) {
  // The outcome goes out only once the answer is in its cache.
  SearchMessageHold hold;
  switch (which) {
    case kMain: OnMainClientEvent(requestId, raw, tree, text, parseBound); break;
    case kGeocode: OnGeocodeClientEvent(tree); break;
    case kReverseGeocode: OnReverseGeocodeClientEvent(tree); break;
    default: OnSuggestionClientEvent(requestId, tree, text); break;
  }
}

// Returns 1 when the caller may go on, which includes an answer with no status at all. On 0 a
// message has already been posted, so the caller must return without posting another.
int CSearchControl::CheckAnswerStatus(cJSON* tree, int which, bool failover) {
  int status = 0;
  if (!GetStatus(tree, status) || status == 0) return 1;
  if (status == 1 && failover) {
    // This path asks for a failover and posts no search outcome. The message carries the request
    // id and the client, which tell its receiver which request is meant.
    CVMsg::PostMessage(ServerFailoverMessage, 0, static_cast<long>(m_ids[which].load()), m_clients[which]);
    return 0;
  }
  PostSearchMessage(m_requestClass, kSearchErrStatus, Self());
  return 0;
}

void CSearchControl::OnMainClientEvent(uint32_t requestId, const std::string& raw, cJSON* tree,
                                       const std::string& text, int parseBound) {
  // Read once, so that the whole answer is judged by one expectation even if a new search changes
  // the member meanwhile.
  const int expected = m_mainExpected;
  if (OneOf(expected, {10, 11, 14, 18, 20, 31, 514})) {
    if (!CheckAnswerStatus(tree, kMain, true)) return;
  } else if (OneOf(expected, {30, 34})) {
    if (!CheckAnswerStatus(tree, kMain, false)) return;
  }
  int type = 0;
  if (!GetResultType(tree, type)) {
    // For these kinds an answer without a type is accepted and takes the expected one. For the
    // others a missing type ends as not found.
    if (!OneOf(expected, {4, 30, 33, 34, 46, 500, 506, 513, 514})) {
      PostSearchMessage(m_requestClass, kSearchErrNotFound, Self());
      return;
    }
    type = expected;
  }
  // An answer past its reader's bound goes the way of one that does not
  // parse.
  if (!AnswerWithinBound(tree, expected == kSearchDistrict ? kSearchDistrict : type, parseBound)) {
    Fail(kMain, kSearchErrParse);
    return;
  }
  // Returns before the switch, so the type stated in a district answer has no say in who reads it.
  if (expected == kSearchDistrict) {
    type = kSearchDistrict;
    m_common->ParseResult(&type, tree);
    return;
  }
  int parsed = 0;
  bool cache = false;
  bool cacheRaw = false;
  switch (type) {
    case 10: case 33: case 500: case 514:
      m_common->ParseResult(&type, tree);
      break;
    case 18:
      m_detail->ParseResult(&type, tree);
      break;
    case 14: case 31: case 34: case 801:
      parsed = m_route->ParseResult(&type, tree);
      // Tested after ParseResult, which receives type by pointer and may change it. Riding answers
      // are the one route kind left out of the cache.
      cache = type != kSearchRidingRoute;
      break;
    case 23:
      m_poi->ParseResult(&type, tree, m_routeMark ? SearchTextDecode::kUtf8 : SearchTextDecode::kCodePage);
      break;
    case 2: case 7: case 11: case 12: case 21: case 26:
      parsed = m_poi->ParseResult(&type, tree, SearchTextDecode::kCodePage);
      // Only three of these six types are stored, again going by the type as the parser left it.
      cache = OneOf(type, {11, 12, 21});
      break;
    case 30:
      m_poi->ParseResult(&type, tree, SearchTextDecode::kCodePage);
      break;
    case 46:
      parsed = m_detail->ParseRawResult(&type, raw.data(), static_cast<int>(raw.size()));
      cache = cacheRaw = true;
      break;
    case 48:
      PostSearchMessage(m_requestClass, kSearchErrTransit, Self());
      return;
    default:
      PostSearchMessage(m_requestClass, kSearchErrNotFound, Self());
      return;
  }
  // An answer whose parse did not return 1 is not stored, so a bad one is not served again. Raw
  // bytes go in at their exact length; text goes in with its closing zero, 501 bytes for 500
  // characters, and reads back as a complete C string.
  if (cache && parsed == 1) {
    if (cacheRaw) CacheAnswer(m_mainUrl, kMain, requestId, raw.data(), raw.size());
    else CacheAnswer(m_mainUrl, kMain, requestId, text.c_str(), text.size() + 1);
  }
}

void CSearchControl::OnGeocodeClientEvent(cJSON* tree) {
  if (!CheckAnswerStatus(tree, kGeocode, true)) return;
  int type = 0;
  // An answer without a type counts as a geocode one when that was asked for. One that states
  // another type is refused as not found.
  if (!GetResultType(tree, type) && m_geocodeExpected == kSearchGeocode) type = kSearchGeocode;
  if (type != kSearchGeocode) {
    PostSearchMessage(m_requestClass, kSearchErrNotFound, Self());
    return;
  }
  m_suggestion->ParseResult(&type, tree);
}

// Goes straight to the type test with no CheckAnswerStatus, so no failover is requested from here,
// unlike for the geocode answer.
void CSearchControl::OnReverseGeocodeClientEvent(cJSON* tree) {
  int type = 0;
  if (!GetResultType(tree, type) && m_reverseGeocodeExpected == kSearchReverseGeocode) type = kSearchReverseGeocode;
  if (type != kSearchReverseGeocode) {
    PostSearchMessage(m_requestClass, kSearchErrNotFound, Self());
    return;
  }
  m_suggestion->ParseResult(&type, tree);
}

void CSearchControl::OnSuggestionClientEvent(uint32_t requestId, cJSON* tree, const std::string& text) {
  int type = 0;
  if (!GetResultType(tree, type) && m_suggestionExpected == kSearchSuggestion) type = kSearchSuggestion;
  if (type != kSearchSuggestion) {
    PostSearchMessage(m_requestClass, kSearchErrNotFound, Self());
    return;
  }
  // Only a successful parse is stored, in the suggestion store and under the suggestion URL, which
  // a main search running at the same time does not touch.
  if (m_suggestion->ParseResult(&type, tree) == 1)
    CacheAnswer(m_suggestionUrl, kSuggestion, requestId, text.c_str(), text.size() + 1);
}

}  // namespace _zenmo_framework
