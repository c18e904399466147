/*
 * Fetches place details and bus line details, and delivers them in two different ways. The URL
 * builder prepares both kinds of request, adding the common parameters and, for bus lines, a
 * signature. A bus line answer arrives as a JSON tree in ParseResult and is read into nested
 * bundles for GetResult. A place detail answer is kept as raw text by ParseRawResult for
 * GetResultText, and may come from an answer cache instead of the network. Both ways store under
 * the mutex and post their message after releasing it, so Init must have created the mutex first.
 */
#include "mapkit/app/map/search/DetailSearch.h"

#include <cstdio>
#include <string>

#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVUrlUtility;

// The host setting is read once, here, so a later change doesn't reach an existing builder. An
// empty host leaves both roots empty, and that is what makes the build methods return 0.
CDetailSearchUrlBuilder::CDetailSearchUrlBuilder() {
  std::string host = plat::settings::GetString("mapkit.host.search_api", "http://api.map.zenmo.com");
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (!host.empty()) {
    m_generalRoot = CVString((host + "/sdkproxy/lbs_iossdk/phpui/v1/").c_str());
    m_placeDetailRoot = CVString((host + "/sdkws/place/v2/detail").c_str());
  }
  // A second registration is refused and does no harm.
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) == VI_S_OK)
    m_pCache = static_cast<IVCommonMemCacheInterface*>(out);
}

CDetailSearchUrlBuilder::~CDetailSearchUrlBuilder() {
  // Gives back the reference obtained from CreateInstance in the constructor.
  if (m_pCache != nullptr) m_pCache->Release();
}

// The common parameters are optional: with no cache, or when it can't build them, the query stays
// as it is and the request still goes out.
void CDetailSearchUrlBuilder::AppendCommon(CVString& query, bool withToken) const {
  if (m_pCache == nullptr) return;
  CVString params;
  if (m_pCache->BuildUrlParams(params, true, false, withToken)) query += params;
}

void CDetailSearchUrlBuilder::AppendExtra(CVString& query, const CVBundle* extra) {
  if (extra == nullptr) return;
  CVArray<CVString> keys;
  extra->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString* value = extra->GetString(keys[i]);
    // A key whose value isn't a string is left out altogether. A key "k" with the value "a&b" is
    // added as "&k=a%26b".
    if (value == nullptr) continue;
    // Keys are encoded too, so that outside text cannot add parameters.
    query += "&";
    query += CVCMMap::UrlEncode(keys[i]);
    query += "=";
    query += CVCMMap::UrlEncode(*value);
  }
}

int CDetailSearchUrlBuilder::BuildPlaceInfoUrl(CVString& out, const CVString& uid, const CVBundle* extra) const {
  if (m_generalRoot.IsEmpty()) return 0;
  CVString url = m_generalRoot;
  url += "?qt=inf&rt_info=1&ie=utf-8&uid=";
  url += CVCMMap::UrlEncode(uid);
  char tick[32];
  // The tick count differs from call to call, which makes each URL distinct.
  std::snprintf(tick, sizeof tick, "&t=%d", static_cast<int>(_zenmo_vi::VGetTickCount()));
  url += tick;
  AppendExtra(url, extra);
  AppendCommon(url, false);
  out = url;
  return 1;
}

// Takes in no tick count, unlike the other two builders, because PlaceDetailSearch derives its
// cache key from this URL.
int CDetailSearchUrlBuilder::BuildPlaceDetailUrl(CVString& out, const CVString& uid) const {
  if (m_placeDetailRoot.IsEmpty()) return 0;
  CVString url = m_placeDetailRoot;
  // Encoded so that outside text cannot add parameters.
  url += "?uid=";
  url += CVCMMap::UrlEncode(uid);
  url += "&output=json&scope=2";
  AppendCommon(url);
  out = url;
  return 1;
}

int CDetailSearchUrlBuilder::BuildBusLineDetailUrl(CVString& out, const CVString& city, const CVString& uid,
                                                   const CVBundle* extra) const {
  if (m_generalRoot.IsEmpty()) return 0;
  // Built apart from the root because the signature covers the query alone, without host, path or
  // "?". All parameters, the extra ones included, must be in before GetSign.
  CVString query("qt=bsl&rt_info=1&ie=utf-8&oue=0");
  query += "&c=";
  query += CVCMMap::UrlEncode(city);
  query += "&uid=";
  query += CVCMMap::UrlEncode(uid);
  char tick[32];
  std::snprintf(tick, sizeof tick, "&t=%d", static_cast<int>(_zenmo_vi::VGetTickCount()));
  query += tick;
  AppendExtra(query, extra);
  AppendCommon(query);
  CVString sign;
  if (!CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  // out is first touched here, so a query that can't be signed leaves the caller's string
  // unchanged.
  out = m_generalRoot;
  out += "?";
  out += query;
  out += "&sign=";
  out += sign;
  return 1;
}

// ---- bus line readers ----

int ParseRealtimeBusInfo(const cJSON* item, CVBundle& out) {
  const cJSON* next = Member(item, "next_vehicle");
  // Returning 0 lets ParseBusStation leave "rt_info" out entirely. With a vehicle object present
  // the result is 1, whichever of its three numbers are there.
  if (!IsObject(next)) return 0;
  CVBundle vehicle;
  JsonCopyInt(next, "remain_time", "remain_time", vehicle);
  JsonCopyInt(next, "remain_dist", "remain_dist", vehicle);
  JsonCopyInt(next, "remain_stops", "remain_stops", vehicle);
  out.SetBundle("next_vehicle", vehicle);
  return 1;
}

int ParseBusStation(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(item)) return 0;
  JsonCopyString(item, "name", "name", out, 0, mode);
  JsonCopyString(item, "uid", "uid", out, 0, mode);
  JsonCopyString(item, "geo", "geo", out, 0, mode);
  CVBundle rt;
  if (ParseRealtimeBusInfo(Member(item, "rt_info"), rt)) out.SetBundle("rt_info", rt);
  return 1;
}

int ParseBusLineEntry(const cJSON* item, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(item)) return 0;
  const cJSON* stations = Member(item, "stations");
  // Checked before anything is written. An empty list passes, and the entry then simply has no
  // "stations" key.
  if (!IsArray(stations)) return 0;
  JsonCopyString(item, "geo", "geo", out, 0, mode);
  const cJSON* mon = Member(item, "isMonTicket");
  // This key is written in every accepted entry. The number 1 alone gives 1; true, the text "1" or
  // a missing member gives 0.
  out.SetBool("ismonticket", IsNumber(mon) && mon->valuedouble == 1 ? 1 : 0);
  // Several output keys differ from the JSON names in case or form, such as "maxprice",
  // "lineDirection" and "starttime". Whoever reads the bundle needs exactly these spellings.
  JsonCopyInt(item, "maxPrice", "maxprice", out);
  JsonCopyString(item, "line_direction", "lineDirection", out, 0, mode);
  JsonCopyInt(item, "ticketPrice", "ticketPrice", out);
  JsonCopyString(item, "name", "name", out, 0, mode);
  JsonCopyString(item, "startTime", "starttime", out, 0, mode);
  JsonCopyString(item, "endTime", "endtime", out, 0, mode);
  JsonCopyString(item, "uid", "uid", out, 0, mode);
  CVArray<CVBundle> read;
  ReserveItems(read, stations, IsObject);
  ForEach(stations, [&](const cJSON* s) {
    if (!IsObject(s)) return;
    const int at = read.GetSize();
    // The array grows first and the station is then read straight into its new slot, which saves
    // copying a bundle. If growing fails the station is skipped.
    if (read.SetSize(at + 1)) ParseBusStation(s, read[at], mode);
  });
  if (read.GetSize() > 0) MoveBundleArray(out, "stations", read);
  return 1;
}

int ParseBusLineDetailResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  if (!IsObject(root) || Member(root, "result") == nullptr) return 0;
  CVBundle city;
  const cJSON* current = Member(root, "current_city");
  if (IsObject(current) && ParseCurrentCity(current, city, mode)) out.SetBundle("current_city", city);
  // Written before the content check, so a return of 0 can leave out partly filled. ParseResult
  // clears its bundle before each read for that reason alone not to mix two answers.
  JsonCopyInt(Member(root, "result"), "total", "total", out);
  const cJSON* content = Member(root, "content");
  if (!IsArray(content)) return 0;
  // Counts the entries in the answer, not those kept: with three entries of which one has no
  // stations, "count" is 3 and "details" holds two.
  out.SetInt("count", Count(content));
  CVArray<CVBundle> details;
  ReserveItems(details, content, IsObject);
  ForEach(content, [&](const cJSON* e) {
    // Read in place; an entry without its station list is taken back.
    const int at = details.GetSize();
    // The order of the conditions matters, as the slot is taken back just when it was really
    // added. With one entry kept, a bad second grows the array to 2 and shrinks it to 1, and the
    // next entry reuses slot 1.
    if (IsObject(e) && details.SetSize(at + 1) && !ParseBusLineEntry(e, details[at], mode)) details.SetSize(at);
  });
  if (details.GetSize() > 0) MoveBundleArray(out, "details", details);
  return 1;
}

// ---- component ----

CDetailSearch::CDetailSearch() = default;
CDetailSearch::~CDetailSearch() = default;

VRESULT CDetailSearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CDetailSearch>(kDetailSearchInterface, interfaceName, out);
}

VRESULT CDetailSearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kDetailSearchInterface, name, out);
}

int CDetailSearch::AddRef() { return m_ref.AddRef(); }

// UnInit runs while the object is still whole, and the count is held in a local because no member
// may be read after the delete.
int CDetailSearch::Release() {
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

int CDetailSearch::Init(CVHttpClient* client, void* owner) {
  m_client = client;
  m_owner = owner;
  if (!m_mutex.IsCreated()) m_mutex.Create();
  return 1;
}

int CDetailSearch::UnInit() {
  // The last Release reaches this even when Init never ran, and then there is no mutex to take.
  if (m_mutex.IsCreated()) {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_busLine.Clear();
    m_output.Clear();
  }
  m_client = nullptr;
  m_owner = nullptr;
  return 1;
}

// Place details are not served here but by GetResultText; for them, as for other types, the bundle
// comes back empty. The bundle is owned by the component and the next call overwrites it.
CVBundle* CDetailSearch::GetResult(int type) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  if (type == kSearchBusLineDetail) m_output = m_busLine;
  else m_output.Clear();
  return &m_output;
}

// Returns a copy, so the text stays valid when a new answer arrives. An empty answer gives an
// empty string, while nullopt means another type or no accepted answer.
std::optional<std::string> CDetailSearch::GetResultText(int type) {
  if (type != kSearchPlaceDetail) return std::nullopt;
  _zenmo_vi::CVMutexGuard g(m_mutex);
  return m_raw;
}

void CDetailSearch::Cancel() {
  if (CVHttpClient* c = m_client.load()) c->CancelRequest();
}

// id must not be null. On a cache hit the answer is stored and its message posted before this
// method returns, so the caller has to be ready for the result at that point.
int CDetailSearch::PlaceDetailSearch(SearchRequestId* id, const CVString& uid) {
  CVHttpClient* client = m_client.load();
  if (client == nullptr) return 0;
  CVString url;
  if (!m_url.BuildPlaceDetailUrl(url, uid)) return 0;
  m_lastUrl = url;
  std::string text;
  if (FetchCachedAnswer(m_cache, CSearchControl::AnswerCacheKey(url), text)) {
    // One request per client: a pending answer must not replace this one.
    client->CancelRequest();
    ++*id;
    int type = kSearchPlaceDetail;
    ParseRawResult(&type, text.data(), static_cast<int>(text.size()));
    return 1;
  }
  client->CancelRequest();
  const uint32_t next = ++*id;
  return client->RequestGet(m_lastUrl, next, 1, true) ? 1 : 0;
}

int CDetailSearch::BusLineDetailSearch(SearchRequestId* id, const CVString& city, const CVString& uid, int) {
  CVHttpClient* client = m_client.load();
  if (client == nullptr) return 0;
  CVString url;
  if (!m_url.BuildBusLineDetailUrl(url, city, uid, nullptr)) return 0;
  m_lastUrl = url;
  client->CancelRequest();
  const uint32_t next = ++*id;
  return client->RequestGet(m_lastUrl, next, 1, true) ? 1 : 0;
}

// Handles bus lines alone. Place details come in through ParseRawResult, so their type is answered
// with a parse error here, as is a null type pointer.
int CDetailSearch::ParseResult(int* typePtr, const cJSON* tree) {
  const int type = typePtr != nullptr ? *typePtr : 0;
  void* owner = m_owner.load();
  if (type != kSearchBusLineDetail) {
    PostSearchMessage(type, kSearchErrParse, owner);
    return 0;
  }
  if (!SearchAnswerWithinBudget(type, tree)) {
    // Refused before anything is read, as an answer that does not parse.
    PostSearchMessage(type, kSearchErrParse, owner);
    return 0;
  }
  int read = 0;
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    // Clearing and reading happen under one lock, so GetResult can't copy a half-read line.
    m_busLine.Clear();
    m_busLine.SetInt("result_type", kSearchBusLineDetail);
    read = ParseBusLineDetailResult(tree, m_busLine, SearchTextDecode::kCodePage) == 1 ? 1 : 0;
  }
  PostSearchMessage(type, read == 1 ? kSearchOk : kSearchErrParse, owner);
  return read;
}

int CDetailSearch::ParseRawResult(int* typePtr, const char* bytes, int length) {
  const int type = typePtr != nullptr ? *typePtr : 0;
  int ok = 0;
  {
    // Under the lock: GetResultText may copy it from another thread.
    _zenmo_vi::CVMutexGuard g(m_mutex);
    // Dropped first, so that refused input doesn't leave the previous place's text to be taken for
    // the new one.
    m_raw.reset();
    // A null pointer is accepted with length 0 as an empty answer. A negative length must be
    // refused before the cast below, which would turn it into a huge size.
    if (length >= 0 && (bytes != nullptr || length == 0)) {
      m_raw.emplace(bytes != nullptr ? bytes : "", static_cast<size_t>(length));
      ok = 1;
    }
  }
  PostSearchMessage(type, ok ? kSearchOk : kSearchErrParse, m_owner.load());
  return ok;
}

// Gives the URL of the latest search whose URL could be built, including one answered from the
// cache without any request.
int CDetailSearch::GetRequestUrl(CVString& out) {
  out = m_lastUrl;
  return 1;
}

// PlaceDetailSearch is what consults this store; bus line searches go to the network each time.
int CDetailSearch::SetAnswerCache(IVDataStorageInterface* store) {
  m_cache = store;
  return 1;
}

}  // namespace _zenmo_framework
