/*
 * Builds the URLs for short share links and district boundaries, sends them through one HTTP
 * client, and reads the parsed JSON answers into bundles that callers fetch by type. A public
 * request call builds its URL, records it, cancels what the client still runs, raises the caller's
 * id and sends. The answer comes back through ParseResult, which stores what it read under the
 * mutex and posts a message once the lock is free; GetResult then hands out a copy. A district can
 * take two rounds: when the first answer has no boundary, a second request goes out under the same
 * id and its answer is merged into the first result. Init has to run before any request, since it
 * creates the mutex and supplies the client.
 */
#include "mapkit/app/map/search/CommonToolSearch.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

namespace {

constexpr char kCtDistrictPath[] = "/sdkproxy/lbs_iossdk/phpui2/v1/";
constexpr char kCtGeometryPath[] = "/sdkproxy/lbs_iossdk/apimap/v1/";
constexpr char kCtRouteSharePath[] = "/sdkproxy/lbs_iossdk/apimap/v1/s";

CVString CtEnc(const CVString& s) { return CVCMMap::UrlEncode(s); }

CVString CtUtf8Text(const char* text) { return CVCMMap::Utf8ToUnicode(text, static_cast<int>(std::strlen(text))); }

CVString CtHost(const char* setting, const char* fallback, bool stripSlash) {
  std::string host = plat::settings::GetString(setting, fallback);
  if (stripSlash)
    while (!host.empty() && host.back() == '/') host.pop_back();
  return CVString(host.c_str());
}

CVString CtApiHost() { return CtHost("mapkit.host.search_api", "http://api.map.zenmo.com", true); }

// The common URL parameters (encoded, full form) or nothing.
CVString CtCommon(IVCommonMemCacheInterface* cache, bool withToken) {
  CVString params;
  // Without a cache, or when it can't build the parameters, the result is empty and the URL simply
  // goes out without them. Callers append this text with no separator of their own, so it has to
  // begin with "&".
  if (cache == nullptr || !cache->BuildUrlParams(params, true, false, withToken)) return CVString();
  return params;
}

// host + path + "?" + query + "&sign=" + signature; 0 without a signature.
int CtSignedUrl(const CVString& path, const CVString& query, CVString& out) {
  const CVString host = CtApiHost();
  CVString sign;
  // The signature covers the query alone, not host or path, so a caller must have the whole query
  // ready before coming here. Anything added to it afterwards would not be signed.
  if (host.IsEmpty() || !_zenmo_vi::CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  CVString url = host;
  url += path;
  url += "?";
  url += query;
  url += "&sign=";
  url += sign;
  // Assigned last, so a failed call leaves the caller's string as it was.
  out = url;
  return 1;
}

// "1$$$$x,y$$" or "2$$$$$$", the name and "$$0$$$$".
CVString CtRoutePart(int x, int y, const CVString& name) {
  char buf[64];
  // A point counts as given when both coordinates are nonzero. For 5,7 and the name A the part is
  // "1$$$$5,7$$A$$0$$$$"; for 5,0 it is "2$$$$$$A$$0$$$$", so the server has just the name to go
  // by.
  if (x != 0 && y != 0) std::snprintf(buf, sizeof buf, "%d$$$$%d,%d$$", 1, x, y);
  else std::snprintf(buf, sizeof buf, "%d$$$$$$", 2);
  CVString part(buf);
  part += name;
  part += "$$0$$$$";
  return part;
}

// The caller owns the reference it gets and must Release it; the component does so in its
// destructor. Null means the cache could not be created, and CtCommon copes with that.
IVCommonMemCacheInterface* CtTakeCommonMemCache() {
  // A second registration is refused and does no harm.
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) != VI_S_OK) return nullptr;
  return static_cast<IVCommonMemCacheInterface*>(out);
}

}  // namespace

// ---- URL functions ----

int BuildLocationShareUrl(IVCommonMemCacheInterface* cache, double x, double y, const CVString& name,
                          const CVString& address, CVString& out) {
  const CVString host = CtHost("mapkit.host.search_share", "http://s.map.zenmo.com", true);
  if (host.IsEmpty()) return 0;
  char buf[64];
  // The coordinates lose their fraction here: 12.9 and -3.7 go out as "geo=12|-3".
  std::snprintf(buf, sizeof buf, "?qt=cs&geo=%d|%d", CoordTruncInt32(x), CoordTruncInt32(y));
  CVString url = host;
  url += "/ps";
  url += buf;
  url += "&t=";
  url += CtEnc(name);
  url += "&cnt=";
  url += CtEnc(address);
  url += CtCommon(cache, false);
  out = url;
  return 1;
}

// Yields the three pieces of a POST: the target, the field name and the field value. The target
// and the name are written before the uid is checked, so they are filled in even when 0 comes
// back, while fieldValue is then untouched.
int BuildPoiDetailShareUrl(IVCommonMemCacheInterface* cache, CVString& url, CVString& fieldName,
                           CVString& fieldValue, const CVString& uid) {
  url = CtHost("mapkit.host.search_short_url", "http://t.map.zenmo.com/create?", false);
  url += CtCommon(cache, false);
  fieldName = CVString("url");
  if (uid.IsEmpty()) return 0;
  CVString value = CtHost("mapkit.host.search_mobile_web", "http://m.map.zenmo.com", true);
  value += "/s?tn=Detail&pid=";
  value += CtEnc(uid);  // a uid with "&" must not add parameters to the link
  value += "&smsf=3";
  value += CtCommon(cache, false);
  fieldName = CtEnc(fieldName);
  // The uid is now encoded twice, once as a parameter of the link and once as part of the form
  // value. A uid "a&b" is "a%26b" inside the link and "a%2526b" in the value, so one decoding
  // gives back a working link.
  fieldValue = CtEnc(value);
  return 1;
}

// Nests three layers: the route parameters are encoded into the "s" value of a web map link, that
// link is encoded into the "url" value of a query, and the query is signed. Each layer must be
// complete before it is encoded into the next one.
int BuildRoutePlanShareUrl(IVCommonMemCacheInterface* cache, int startX, int startY, int endX, int endY,
                           const CVString& startName, const CVString& endName, int startCode, int endCode,
                           int cityCode, int tn, int pn, CVString& out) {
  // An empty name is replaced by a fixed label, and that label then goes into both the route part
  // and the "&start=" or "&end=" parameter.
  const CVString start = startName.IsEmpty() ? CtUtf8Text("起点") : startName;
  const CVString end = endName.IsEmpty() ? CtUtf8Text("终点") : endName;
  CVString startPart = CtRoutePart(startX, startY, start);
  CVString endPart = CtRoutePart(endX, endY, end);
  CVString mode, tail, params;
  char buf[96];
  // tn indexes both tables, so the range check guards the array access. With tn 1 the mode is
  // "walk" and the tail "&sharecallbackflag=footRoute". A tn outside 0 to 3 leaves mode and tail
  // empty and still builds a link.
  if (tn >= 0 && tn <= 2) {
    static const char* const kModes[] = {"nav", "walk", "cycle"};
    static const char* const kTails[] = {"&sharecallbackflag=carRoute", "&sharecallbackflag=footRoute",
                                         "&sharecallbackflag=cycleRoute"};
    mode = kModes[tn];
    tail = kTails[tn];
    std::snprintf(buf, sizeof buf, "&sc=%d&ec=%d", startCode, endCode);
    params = buf;
    // These parts get one encoding more than in the branch for tn 3, on top of the one that covers
    // all of params below.
    startPart = CtEnc(startPart);
    endPart = CtEnc(endPart);
  } else if (tn == 3) {
    std::snprintf(buf, sizeof buf, "&c=%d", cityCode);
    params = buf;
    mode = "bt";
    // buf is used a second time here, so params has to take its text first. A pn of 2 gives
    // "&i=2,1,1&sharecallbackflag=busRoute".
    std::snprintf(buf, sizeof buf, "&i=%d,1,1&sharecallbackflag=busRoute", pn);
    tail = buf;
  }
  params += "&sn=";
  params += startPart;
  params += "&en=";
  params += endPart;
  params += "&start=";
  params += start;
  params += "&end=";
  params += end;
  CVString link = CtHost("mapkit.host.search_web_map", "http://map.zenmo.com/", false);
  link += "?newmap=1&s=";
  link += mode;
  // Encoding params as a whole turns its "&" and "=" into data, which keeps everything from the
  // mode onward inside the one "s" value. The tail is appended plain after it and so stays a
  // parameter of the link itself.
  link += CtEnc(params);
  link += tail;
  CVString query("url=");
  query += CtEnc(link);
  query += CtCommon(cache, true);
  // Must come before CtSignedUrl, which signs the query exactly as it stands.
  query += "&from=ios_map_sdk";
  return CtSignedUrl(CVString(kCtRouteSharePath), query, out);
}

// Without a city "c=" stays in the query with an empty value. A missing or empty district falls
// back to the city as the search word: city "A" and district "" give "c=A" and "wd=A".
int BuildDistrictUrl(IVCommonMemCacheInterface* cache, CVString& out, const CVBundle& request) {
  CVString query("qt=con&rp_format=json&rp_filter=mobile&area_res=true&addr_identify=1&ie=utf-8&pn=0&rn=10&c=");
  const CVString* city = request.GetString("city");
  if (city != nullptr) query += CtEnc(*city);
  query += "&wd=";
  const CVString* district = request.GetString("district");
  if (district != nullptr && !district->IsEmpty()) query += CtEnc(*district);
  else if (city != nullptr) query += CtEnc(*city);
  query += CtCommon(cache, true);
  return CtSignedUrl(CVString(kCtDistrictPath), query, out);
}

// The second round for a district, used when the first answer named a uid but carried no outline.
// "uid=" closes the fixed text, so the encoded uid must be appended straight after it.
int BuildDistrictGeometryUrl(IVCommonMemCacheInterface* cache, CVString& out, const CVString& uid) {
  CVString query("qt=ext&num=1000&l=10&ie=utf-8&oue=1&res=api&uid=");
  query += CtEnc(uid);  // the answer's uid must not add parameters to a signed query
  query += "&fromproduct=ios_map_sdk";
  query += CtCommon(cache, true);
  return CtSignedUrl(CVString(kCtGeometryPath), query, out);
}

// ---- readers ----

int ParseShortUrlResult(const cJSON* root, CVString& out, SearchTextDecode mode) {
  const cJSON* state = Member(root, "state");
  // The match is exact and case-sensitive; "Success", a number or a missing member is a failure,
  // and out is not touched.
  if (!IsString(state) || std::strcmp(state->valuestring, "success") != 0) return 0;
  return JsonGetText(root, "url", out, mode);
}

int ParseRoutePlanShortUrlResult(const cJSON* root, CVString& out, SearchTextDecode mode) {
  const cJSON* status = Member(root, "status_sdk");
  // Compared as a double, so 0.5 is not cut down to 0 and taken for success. The text "0" is
  // refused as well.
  if (!IsNumber(status) || status->valuedouble != 0) return 0;
  return JsonGetText(root, "shorturl", out, mode);
}

namespace {

// "result" an object whose "error" is 0 or not a number.
bool CtResultWithoutError(const cJSON* root) {
  const cJSON* result = Member(root, "result");
  if (!IsObject(result)) return false;
  const cJSON* error = Member(result, "error");
  // A missing "error", or one that isn't a number, counts as no error; a missing "result" object
  // does not.
  return !IsNumber(error) || JsonIntValue(error) == 0;
}

// One "geo_elements" entry's "point" as "x,y,x,y" (running sums); empty when
// the element is skipped.
std::string CtOutlineText(const cJSON* element) {
  const cJSON* point = Member(element, "point");
  const int n = Count(point);
  // The array is a flat list of x and y in turn, so an odd count means a broken pair and the
  // element is dropped whole.
  if (n == 0 || n % 2 != 0) return std::string();
  // 64-bit sums, printed in full: 32-bit sums of many deltas overflow.
  int64_t x = 0, y = 0;
  // Each number is a step from the point before, and the first pair starts from 0,0. For
  // [100,200,5,-3] the text grows to "100,200," and then "100,200,105,197,".
  std::string text;
  text.reserve(static_cast<size_t>(n) * 9);
  int index = 0;
  char buf[48];
  for (const cJSON* c = point->child; c != nullptr; c = c->next, ++index) {
    // The loop header still advances index on this continue, so a bad value doesn't swap x and y
    // for the rest. A bad x adds nothing; a bad y drops its point but keeps the x step, so
    // [1,"a",2,3] gives "3,3".
    if (!IsNumber(c)) continue;
    if (index % 2 == 0) {
      x += JsonIntValue(c);
    } else {
      y += JsonIntValue(c);
      // Two 64-bit numbers of up to 20 characters, two commas and the terminator need 43 bytes, so
      // buf can't cut the text and len is the real length.
      const int len = std::snprintf(buf, sizeof buf, "%" PRId64 ",%" PRId64 ",", x, y);
      text.append(buf, static_cast<size_t>(len));
    }
  }
  if (text.size() < 2) return std::string();
  // Each point is written with a comma after it, so the last one has to go.
  text.pop_back();
  return text;
}

}  // namespace

namespace common_tool_reader {

// On 0 nothing has been written to out. On 2 the city fields, including the uid, are already
// there, and ParseDistrict relies on that uid to ask for the boundary separately.
int ParseDistrictResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* cityResult = Member(root, "city_result");
  const cJSON* content = Member(cityResult, "content");
  if (!CtResultWithoutError(root) || !IsObject(cityResult) || !IsObject(content)) return 0;
  JsonCopyInt(content, "city_type", "city_type", out);
  JsonCopyInt(content, "code", "city_code", out);
  JsonCopyString(content, "cname", "city_name", out, 0, mode);
  JsonCopyString(content, "uid", "uid", out, 0, mode);
  JsonCopyString(content, "geo", "center", out, 0, mode);
  const cJSON* elements = Member(Member(content, "sgeo"), "geo_elements");
  if (!IsArray(elements) || elements->child == nullptr) return 2;
  CVArray<CVString> lines;
  ReserveItems(lines, elements, IsObject);
  ForEach(elements, [&](const cJSON* e) {
    const std::string text = CtOutlineText(e);
    if (!text.empty()) lines.Add(CVString(text.c_str()));
  });
  // Elements that are all skipped by CtOutlineText count as no boundary, just like an absent list.
  if (lines.GetSize() == 0) return 2;
  // Tells readers the form of "polylines": 0 for an array of "x,y,x,y" strings, 1 for the single
  // geo text that ParseDistrictGeometryResult stores.
  out.SetInt("polylines_isgeo", 0);
  out.SetStringArray("polylines", lines);
  return 1;
}

}  // namespace common_tool_reader

// Adds to out without clearing it, so the name, code and center read from the first district
// answer stay beside the boundary.
int ParseDistrictGeometryResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* content = Member(root, "content");
  if (!CtResultWithoutError(root) || !IsObject(content)) return 0;
  out.SetInt("polylines_isgeo", 1);
  JsonCopyString(content, "geo", "polylines", out, 0, mode);
  return 1;
}

int ParseLocationShareResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  const cJSON* content = Member(root, "content");
  const cJSON* point = Member(content, "point");
  if (!IsObject(content) || !IsString(point)) return 0;
  const char* bar = std::strchr(point->valuestring, '|');
  // The point is text of the form "x|y". Without the bar, or with 20 or more characters before it,
  // it is refused before anything is written. "12.7|-3.2" is stored as x 12 and y -3.
  if (bar == nullptr || bar - point->valuestring >= 20) return 0;
  const std::string xText(point->valuestring, static_cast<size_t>(bar - point->valuestring));
  out.SetInt("x", CoordTruncInt32(std::strtod(xText.c_str(), nullptr)));
  out.SetInt("y", CoordTruncInt32(std::strtod(bar + 1, nullptr)));
  char buf[100];
  const struct {
    const char* member;
    const char* key;
  } texts[] = {{"title", "name"}, {"content", "address"}};
  for (const auto& t : texts) {
    if (!JsonGetTextBuffer(content, t.member, buf, sizeof buf, 0)) continue;
    // A cut through a character drops its leading bytes.
    size_t n = std::strlen(buf);
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(buf[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0 && static_cast<unsigned char>(buf[lead - 1]) >= 0xC0) {
      const unsigned char c = static_cast<unsigned char>(buf[lead - 1]);
      // The lead byte tells how long its character should be. If the buffer ends in E4 BD, two
      // bytes are there but three are needed, so n moves back to before E4; with the third byte
      // present nothing is cut.
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (n - (lead - 1) < need) n = lead - 1;
    }
    buf[n] = '\0';
    out.SetString(t.key, JsonDecodeText(buf, mode));
  }
  return 1;
}

// ---- component ----

CCommonToolSearch::CCommonToolSearch() : m_cache(CtTakeCommonMemCache()) {}

CCommonToolSearch::~CCommonToolSearch() {
  if (m_cache != nullptr) m_cache->Release();
}

VRESULT CCommonToolSearch::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CCommonToolSearch>(kCommonToolSearchInterface, interfaceName, out);
}

VRESULT CCommonToolSearch::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kCommonToolSearchInterface, name, out);
}

int CCommonToolSearch::AddRef() { return m_ref.AddRef(); }

// The count is kept in a local because the object is gone after the delete and no member may be
// read then.
int CCommonToolSearch::Release() {
  const int n = m_ref.Release();
  if (n == 0) {
    UnInit();
    delete this;
  }
  return n;
}

// May be called again to change client or owner, since the mutex is created once. The client is
// borrowed: the component cancels and uses it but does not free it.
int CCommonToolSearch::Init(CVHttpClient* client, void* owner) {
  if (!m_mutex.IsCreated()) m_mutex.Create();
  m_client = client;
  m_owner = owner;
  return 1;
}

int CCommonToolSearch::UnInit() {
  // The last Release comes through here even if Init never ran, and then there is no mutex to
  // lock.
  if (m_mutex.IsCreated()) {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_shortUrlResult.Clear();
    m_output.Clear();
  }
  m_client = nullptr;
  m_owner = nullptr;
  return 1;
}

// The result is copied under the lock, so a later answer doesn't change what the caller is
// reading. The bundle belongs to the component and is overwritten by the next GetResult, whatever
// the type. Both kinds of short URL share one stored result, and other types get an empty bundle.
CVBundle* CCommonToolSearch::GetResult(int type) {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  if (type == kSearchDistrict) m_output = m_districtResult;
  else if (type == kSearchShortUrl || type == kSearchRouteShareUrl) m_output = m_shortUrlResult;
  else m_output.Clear();
  return &m_output;
}

void CCommonToolSearch::Cancel() {
  // Loaded once into a local so that the null check and the call see the same pointer even if
  // UnInit clears the member in between.
  if (CVHttpClient* c = m_client.load()) c->CancelRequest();
}

CVString CCommonToolSearch::LastRequestUrl() {
  _zenmo_vi::CVMutexGuard g(m_mutex);
  return m_lastUrl;
}

// The caller must have checked id and the client for null. The request running before is cancelled
// before the id moves on, and the raised id is what the new request carries.
int CCommonToolSearch::SendGet(SearchRequestId* id, const CVString& url) {
  CVHttpClient* client = m_client.load();
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_lastUrl = url;
  }
  client->CancelRequest();
  const uint32_t next = ++*id;
  return client->RequestGet(url, next, 1, true) ? 1 : 0;
}

int CCommonToolSearch::PoiRgcShareUrl(SearchRequestId* id, const ZMPoint& point, const CVString& name,
                                      const CVString& address) {
  CVString url;
  if (m_client.load() == nullptr || id == nullptr ||
      !BuildLocationShareUrl(m_cache, point.x, point.y, name, address, url))
    return 0;
  SendGet(id, url);
  return 1;
}

int CCommonToolSearch::PoiDetailShareUrl(SearchRequestId* id, const CVString& uid) {
  CVHttpClient* client = m_client.load();
  CVString url, name, value;
  if (client == nullptr || id == nullptr || !BuildPoiDetailShareUrl(m_cache, url, name, value, uid)) return 0;
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_lastUrl = url;
  }
  // A GET still running (or stalled) on the client must not hold the POST
  // back, nor answer for it.
  client->CancelRequest();
  // Fields left from an earlier POST would otherwise be sent along. Name and value come from the
  // builder already encoded.
  client->ClearPostParams();
  client->AddPostParam(name, value);
  const uint32_t next = ++*id;
  client->RequestPost(url, next, true);
  return 1;
}

int CCommonToolSearch::RoutePlanShareUrl(SearchRequestId* id, const CVBundle& r) {
  const CVString* startName = r.GetString("startName");
  const CVString* endName = r.GetString("endName");
  const int tn = r.GetInt("tn");
  // City code and page matter to the builder for tn 3 alone, so they are passed as 0 for the other
  // modes.
  const int cityCode = tn == 3 ? r.GetInt("cityCode") : 0;
  const int pn = tn == 3 ? r.GetInt("pn") : 0;
  CVString url;
  if (m_client.load() == nullptr || id == nullptr ||
      !BuildRoutePlanShareUrl(m_cache, r.GetInt("startX"), r.GetInt("startY"), r.GetInt("endX"), r.GetInt("endY"),
                              startName != nullptr ? *startName : CVString(), endName != nullptr ? *endName : CVString(),
                              r.GetInt("startCode"), r.GetInt("endCode"), cityCode, tn, pn, url))
    return 0;
  SendGet(id, url);
  return 1;
}

int CCommonToolSearch::District(SearchRequestId* id, const CVBundle& r) {
  CVHttpClient* client = m_client.load();
  CVString url;
  if (client == nullptr || id == nullptr || !BuildDistrictUrl(m_cache, url, r)) return 0;
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_lastUrl = url;
  }
  client->CancelRequest();
  const uint32_t next = ++*id;
  // Stored before the request is sent, because the answer is handled on another thread and
  // ParseDistrict reads this id to decide on the follow-up.
  m_districtRequestId = next;
  return client->RequestGet(url, next, 1, true) ? 1 : 0;
}

void CCommonToolSearch::RequestDistrictGeometry(const CVString& uid) {
  CVHttpClient* client = m_client.load();
  CVString url;
  if (client == nullptr || !BuildDistrictGeometryUrl(m_cache, url, uid)) return;
  m_lastUrl = url;  // under the lock: ParseResult holds it
  client->CancelRequest();
  // The same id: the control takes the answer as the current request's.
  client->RequestGet(url, m_districtRequestId.load(), 1, true);
}

int CCommonToolSearch::ParseDistrict(const cJSON* tree) {
  int resultType = 0;
  // The type in the answer itself tells the two rounds apart: kSearchCityQuery is the first answer
  // with the city fields, kSearchDistrict the geometry asked for by the follow-up.
  if (!GetResultType(tree, resultType) || (resultType != kSearchDistrict && resultType != kSearchCityQuery)) {
    Post(kSearchDistrict, kSearchErrParse);
    return 0;
  }
  m_mutex.Lock();
  if (resultType == kSearchDistrict) {
    const int read = ParseDistrictGeometryResult(tree, m_districtResult, SearchTextDecode::kUtf8);
    // Each path unlocks before it posts, because the receiver's natural next step is GetResult,
    // which takes this same mutex.
    m_mutex.Unlock();
    Post(kSearchDistrict, read == 1 ? kSearchOk : kSearchErrParse);
    return read == 1 ? 1 : 0;
  }
  // A first answer starts a fresh result. The geometry branch above must not clear, or the city
  // fields would be lost.
  m_districtResult.Clear();
  m_districtResult.SetInt("result_type", kSearchDistrict);
  const int read = common_tool_reader::ParseDistrictResult(tree, m_districtResult, SearchTextDecode::kUtf8);
  if (read == 1) {
    m_mutex.Unlock();
    Post(kSearchDistrict, kSearchOk);
    return 1;
  }
  if (read == 2) {
    // Points into m_districtResult, so that bundle must stay unchanged until
    // RequestDistrictGeometry has used the uid.
    const CVString* uid = m_districtResult.GetString("uid");
    const uint32_t id = m_districtRequestId.load();
    // One follow-up per district request: an answer that again has no
    // boundary ends the request instead of asking once more.
    const bool first = !(m_followUpSent.load() && m_followUpFor.load() == id);
    if (uid != nullptr && !uid->IsEmpty() && first) {
      m_followUpFor = id;
      m_followUpSent = true;
      RequestDistrictGeometry(*uid);
      m_mutex.Unlock();
      return 0;
    }
  }
  m_mutex.Unlock();
  Post(kSearchDistrict, kSearchErrParse);
  return 0;
}

int CCommonToolSearch::ParseResult(int* typePtr, const cJSON* tree) {
  const int type = typePtr != nullptr ? *typePtr : 0;
  if (type == kSearchDistrict) return ParseDistrict(tree);
  if (type != kSearchShortUrl && type != kSearchRouteShareUrl) {
    Post(type, kSearchErrParse);
    return 0;
  }
  // Read into a local first, so an answer that fails leaves the last good short URL in place and
  // the lock is held just for the store.
  CVString url;
  const int read = type == kSearchShortUrl ? ParseShortUrlResult(tree, url, SearchTextDecode::kCodePage)
                                           : ParseRoutePlanShortUrlResult(tree, url, SearchTextDecode::kCodePage);
  if (read != 1) {
    Post(type, kSearchErrParse);
    return 0;
  }
  {
    _zenmo_vi::CVMutexGuard g(m_mutex);
    m_shortUrlResult.Clear();
    m_shortUrlResult.SetInt("result_type", kSearchShortUrl);
    m_shortUrlResult.SetString("url", url);
  }
  Post(type, kSearchOk);
  return 1;
}

}  // namespace _zenmo_framework
