/*
 * Builds the request URLs of the map engine from a host root, a query and the common parameters of
 * the shared cache. The constructor turns the host settings into roots and fetches the cache;
 * after that the builders only read this state. A builder assembles its query and passes it to one
 * of three endings: Plain adds the common parameters, Signed also adds a signature over the query,
 * and Proxied encodes a complete inner URL behind a prefix. Some write the result themselves
 * because they differ in a detail. A builder returns 1 with a URL in its output, or 0 when a root
 * or a required value is empty.
 */
#include "mapkit/engine/services/url/ZVDBUrl.h"

#include <cstdio>
#include <string>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVUrlUtility;

namespace {

// Written once at start, before any reader runs.
int g_zvdcPhoneType = 1;

// A host setting (scheme, host and port) followed by a fixed path; empty
// when the setting is empty.
CVString HostRoot(const char* setting, const char* fallback, const char* path) {
  std::string host = plat::settings::GetString(setting, fallback);
  while (!host.empty() && host.back() == '/') host.pop_back();
  // Without this test the path alone would be stored as a root. The empty result is what the
  // builders look for to answer 0.
  if (host.empty()) return CVString();
  host += path;
  return CVString(host.c_str());
}

// The format must hold exactly one %d. The longest one in use, "&offsfv=%d", needs at most 19
// characters with an 11 character number, well within the buffer; longer text would be cut off
// without notice.
void UrlAddInt(CVString& text, const char* format, int a) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, a);
  text += buf;
}

// As above with two %d. The heat map format reaches at most 41 characters, so 80 leave room.
void UrlAddInt2(CVString& text, const char* format, int a, int b) {
  char buf[80];
  std::snprintf(buf, sizeof buf, format, a, b);
  text += buf;
}

// The key carries its own "&" and "=", and an empty value drops both, so no bare "&v=" is sent.
// The value goes in as it is, without escaping.
void UrlAddOpt(CVString& text, const char* key, const CVString& value) {
  if (value.IsEmpty()) return;
  text += key;
  text += value;
}

// Zero and negative values mean that the parameter is left out, so a caller can pass 0 or -1 for
// none.
void UrlAddUdt(CVString& text, int udt) {
  if (udt > 0) UrlAddInt(text, "&udt=%d", udt);
}

// Shared by the version and update requests, which differ in their head alone. The parameters keep
// the order c, v, dt whichever of them are missing.
CVString UrlVersionQuery(const char* head, const CVString& c, const CVString& v, const CVString& dt) {
  CVString q(head);
  UrlAddOpt(q, "&c=", c);
  UrlAddOpt(q, "&v=", v);
  UrlAddOpt(q, "&dt=", dt);
  return q;
}

// One style file request: the mission type it is looked up by, the fixed start of the query, the
// fv number to send, and whether the indoor root replaces the vector file root.
struct UrlStyleEntry {
  int type;
  const char* head;
  int fv;
  bool indoor;
};

// Searched from the top, so a type must appear once; a second entry would not be reached. A type
// that is absent, such as 6 or 32, has no URL. Adding a style file takes just a new row here.
constexpr UrlStyleEntry kUrlStyles[] = {
    {4, "?qt=vSty&c=mapstyle", 200, false},
    {5, "?qt=vSty&c=trafficstyle", 200, false},
    {14, "?qt=vRes&c=mapres", 1, false},
    {30, "?qt=vSty&c=walkdaymstyle", 200, false},
    {31, "?qt=vSty&c=walkdaysstyle", 200, false},
    {33, "?qt=vFile&c=idrstyle", 200, true},
    {36, "?qt=vFile&c=rsc", 1, true},
    {38, "?qt=vSty&c=searchstyle", 200, false},
    {39, "?qt=vSty&c=routestyle", 200, false},
    {40, "?qt=vSty&c=trafficlightstyle", 200, false},
    {41, "?qt=vRes&c=searchres", 1, false},
    {42, "?qt=vRes&c=routeres", 1, false},
    {43, "?qt=vRes&c=intermapres", 1, false},
    {44, "?qt=vSty&c=intermapstyle", 200, false},
    {45, "?qt=vRes&c=interspecialmapres", 1, false},
    {46, "?qt=vSty&c=interspecialmapstyle", 200, false},
    {49, "?qt=vSty&c=busmapstyle", 200, false},
};

}  // namespace

// The return value is a constant 1 and does not report the previous type.
int CZVDCPhone::SetPhoneType(int type) {
  g_zvdcPhoneType = type;
  return 1;
}

int CZVDCPhone::GetPhoneType() { return g_zvdcPhoneType; }

// The settings are read here and not again, so a changed host takes effect only in objects
// constructed later. An empty setting disables the builders that use its root and leaves the rest
// working.
CZVDBUrl::CZVDBUrl() {
  const char* client = "mapkit.client_endpoint_root";
  const char* clientHost = "http://client.map.zenmo.com";
  m_strTrafficRoot = HostRoot("mapkit.host.traffic", "http://its.map.zenmo.com:8003", "/its.php");
  m_strSatelliteRoot = HostRoot("mapkit.host.satellite", "http://sat.map.zenmo.com", "/");
  m_strHeatMapRoot = HostRoot("mapkit.host.open", "http://open.map.zenmo.com", "/sdkws/heatmap?");
  m_strFootMapRoot = HostRoot(client, clientHost, "/footmap/image.php?");
  m_strServiceRoot = HostRoot("mapkit.host.service", "http://svc.map.zenmo.com", "/");
  m_strServiceDownloadRoot = HostRoot("mapkit.host.service_download", "http://svcdl.map.zenmo.com", "/");
  m_strOfflineSearchRoot = HostRoot(client, clientHost, "/offline-search/?");
  m_strOfflineSearchDownloadRoot =
      HostRoot("mapkit.host.offline_download", "http://offlinedl.map.zenmo.com", "/offline-search/?");
  m_strMapUnitRoot = HostRoot("mapkit.host.grid_vector", "http://gridvc.map.zenmo.com", "/grid_vc/");
  m_strVectorFileRoot = HostRoot("mapkit.host.vector_cdn", "http://vecdl.map.zenmo.com", "/vecdata/");
  m_strIndoorRoot = HostRoot("mapkit.host.vector", "http://vec.map.zenmo.com", "/indoorinside/");
  // Same setting and path as the map unit root, so both change together. They are kept as two
  // members because the builders address them separately.
  m_strOperationRoot = HostRoot("mapkit.host.grid_vector", "http://gridvc.map.zenmo.com", "/grid_vc/");
  m_strProxyPrefix = HostRoot(client, clientHost, "/?qt=rg&mmproxyver=1&url=");

  // A second registration is refused and does no harm.
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* out = nullptr;
  // Failure is accepted: the object then works without a cache, and its URLs simply lack the
  // common parameters.
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out) == VI_S_OK)
    m_pCache = static_cast<IVCommonMemCacheInterface*>(out);
}

// Gives back the reference that CreateInstance handed over in the constructor.
CZVDBUrl::~CZVDBUrl() {
  if (m_pCache != nullptr) m_pCache->Release();
}

// Every common parameter passes through here. With no cache, or when the cache reports failure,
// the text stays as it was and the request is still built. The heat map is the one caller that
// asks for the token.
void CZVDBUrl::AppendCommon(CVString& text, bool withToken) const {
  if (m_pCache == nullptr) return;
  CVString params;
  if (m_pCache->BuildUrlParams(params, true, false, withToken)) text += params;
}

// The usual ending. The URL grows in a local and is assigned last, so a 0 answer leaves the output
// untouched. When pMap is set, "&p=map" goes before the common parameters.
int CZVDBUrl::Plain(CVString& out, const CVString& root, const CVString& query, bool pMap) const {
  if (root.IsEmpty()) return 0;
  CVString url = root;
  url += query;
  if (pMap) url += "&p=map";
  AppendCommon(url, false);
  out = url;
  return 1;
}

// The query is taken by value because the common parameters are added to it before signing. It has
// no leading "?", since the roots used here end in one and the root is not part of the signed
// text.
int CZVDBUrl::Signed(CVString& out, const CVString& root, CVString query) const {
  if (root.IsEmpty()) return 0;
  // Must come before GetSign: the signature has to cover exactly the text that is sent, common
  // parameters included. Anything added to the query after signing would no longer match it.
  AppendCommon(query, false);
  CVString sign;
  // The empty key selects the configured signing key; without a signature
  // the service refuses the request, so no URL is given.
  if (!CVUrlUtility::GetSign(query, sign, CVString()) || sign.IsEmpty()) return 0;
  out = root;
  out += query;
  out += "&sign=";
  out += sign;
  return 1;
}

// The inner URL must be complete, common parameters included, because it is encoded as a single
// value. Its own "&" and "=" would otherwise be read as parameters of the outer request. It must
// not be the output string itself, which is overwritten first.
int CZVDBUrl::Proxied(CVString& out, const CVString& inner) const {
  if (m_strProxyPrefix.IsEmpty()) return 0;
  out = m_strProxyPrefix;
  out += CVCMMap::UrlEncode(inner);
  return 1;
}

// Common form of the unit requests. Both the id and the version are required here, whereas in the
// style and list requests an empty version is just left out.
int CZVDBUrl::UnitLike(CVString& out, const CVString& root, const char* head, const CVString& c,
                       const CVString& v, int fv) const {
  if (c.IsEmpty() || v.IsEmpty()) return 0;
  CVString q(head);
  q += "&c=";
  q += c;
  q += "&v=";
  q += v;
  UrlAddInt(q, "&fv=%d", fv);
  return Plain(out, root, q);
}

// ---- version and configuration files ----

int CZVDBUrl::GetVersionUrl(CVString& out, const CVString& c, const CVString& v, const CVString& dt) const {
  return Plain(out, m_strVectorFileRoot, UrlVersionQuery("?qt=vVer", c, v, dt), true);
}

int CZVDBUrl::GetUpdateUrl(CVString& out, const CVString& c, const CVString& v, const CVString& dt) const {
  return Plain(out, m_strVectorFileRoot, UrlVersionQuery("?qt=version", c, v, dt), true);
}

// Sends the same qt as GetVersionUrl; the indoor root is what sets the two apart.
int CZVDBUrl::GetFileVersionUrl(CVString& out) const { return Plain(out, m_strIndoorRoot, "?qt=vVer", true); }

int CZVDBUrl::GetCityIndexUrl(CVString& out, const CVString& v) const {
  CVString q("?qt=vFile&c=cityidx");
  UrlAddOpt(q, "&v=", v);
  UrlAddInt(q, "&fv=%d", 1);
  return Plain(out, m_strVectorFileRoot, q);
}

// The query starts without "?" because the signed root already ends in it.
int CZVDBUrl::GetOfflineSearchCityListUrl(CVString& out, const CVString& offsv) const {
  CVString q("action=citylist&qt=vOSList");
  UrlAddOpt(q, "&offsv=", offsv);
  UrlAddInt(q, "&offsfv=%d", 1);
  return Signed(out, m_strOfflineSearchRoot, q);
}

int CZVDBUrl::GetHotCityUrl(CVString& out, const CVString& v) const {
  CVString q("?qt=vFile&c=hotcity");
  UrlAddOpt(q, "&v=", v);
  UrlAddInt(q, "&fv=%d", 1);
  return Plain(out, m_strVectorFileRoot, q);
}

int CZVDBUrl::GetOperationCityListUrl(CVString& out, const CVString& v) const {
  CVString q("?qt=citylist");
  UrlAddOpt(q, "&v=", v);
  UrlAddInt(q, "&fv=%d", 1);
  return Plain(out, m_strOperationRoot, q);
}

// The version and serv values are optional, so with both empty the request for type 14 is
// "?qt=vRes&c=mapres&fv=1" plus the common parameters.
int CZVDBUrl::GetStyleUrl(int missionType, CVString& out, const CVString& v, const CVString& serv) const {
  for (const UrlStyleEntry& e : kUrlStyles) {
    if (e.type != missionType) continue;
    CVString q(e.head);
    UrlAddOpt(q, "&v=", v);
    UrlAddOpt(q, "&serv=", serv);
    UrlAddInt(q, "&fv=%d", e.fv);
    return Plain(out, e.indoor ? m_strIndoorRoot : m_strVectorFileRoot, q);
  }
  return 0;
}

// Has the form of a style table entry but no mission type, so it is built here and cannot be
// reached through GetStyleUrl.
int CZVDBUrl::GetSatelliteStyleUrl(CVString& out, const CVString& v, const CVString& serv) const {
  CVString q("?qt=vSty&c=sstyle");
  UrlAddOpt(q, "&v=", v);
  UrlAddOpt(q, "&serv=", serv);
  UrlAddInt(q, "&fv=%d", 200);
  return Plain(out, m_strVectorFileRoot, q);
}

int CZVDBUrl::GetIndoorConfigUrl(CVString& out, const CVString& v) const {
  CVString q("?qt=vFile&c=idrbb");
  UrlAddOpt(q, "&v=", v);
  UrlAddInt(q, "&fv=%d", 1000);
  return Plain(out, m_strIndoorRoot, q);
}

// ---- offline packages ----

int CZVDBUrl::GetOfflineMapUrl(CVString& out, const CVString& c, const CVString& v, const CVString& serv,
                               int dt) const {
  // All three values are mandatory for a package. They are checked before anything is built, so
  // the output keeps its text on a 0 answer.
  if (c.IsEmpty() || v.IsEmpty() || serv.IsEmpty()) return 0;
  CVString q("?qt=vCity&c=");
  q += c;
  q += "&v=";
  q += v;
  q += "&serv=";
  q += serv;
  UrlAddInt2(q, "&fv=%d&dt=%d", 2000, dt);
  return Plain(out, m_strVectorFileRoot, q);
}

int CZVDBUrl::GetOfflineSearchUrl(CVString& out, const CVString& c, const CVString& offsv) const {
  if (c.IsEmpty() || offsv.IsEmpty()) return 0;
  CVString q("action=download&qt=vOSFile&c=");
  q += c;
  q += "&offsv=";
  q += offsv;
  UrlAddInt(q, "&offsfv=%d", 1);
  return Signed(out, m_strOfflineSearchDownloadRoot, q);
}

// ---- data tiles and units ----

int CZVDBUrl::GetMapUnitUrl(CVString& out, const CVString& c, const CVString& v) const {
  return UnitLike(out, m_strMapUnitRoot, "?qt=vUnit", c, v, 2000);
}

int CZVDBUrl::GetIndoorUnitUrl(CVString& out, const CVString& c, const CVString& v) const {
  return UnitLike(out, m_strIndoorRoot, "?qt=vUnit", c, v, 1000);
}

int CZVDBUrl::GetIndoorDescUrl(CVString& out, const CVString& c, const CVString& v) const {
  return UnitLike(out, m_strIndoorRoot, "?qt=vDesc", c, v, 1000);
}

// City -1 stands for no city and gives no URL; other numbers, 0 included, are passed on.
int CZVDBUrl::GetTrafficEventUrl(CVString& out, int city, const CVString& time) const {
  if (city == -1) return 0;
  CVString q("?qt=etra");
  UrlAddInt(q, "&c=%d", city);
  UrlAddOpt(q, "&time=", time);
  return Plain(out, m_strTrafficRoot, q);
}

int CZVDBUrl::GetTrafficUrl(CVString& out, const CVString& idv, const CVString& fv) const {
  CVString q("?qt=vtra");
  UrlAddOpt(q, "&idv=", idv);
  UrlAddOpt(q, "&fv=", fv);
  q += "&stv=4";
  return Plain(out, m_strTrafficRoot, q);
}

// Adds its URL to the end of the output instead of replacing it: with "X" in it, the result is "X"
// followed by the URL. That is why it does not end in Plain, which assigns.
int CZVDBUrl::GetCityTrafficUrl(CVString& out, int city, int fv, int gv) const {
  if (m_strTrafficRoot.IsEmpty()) return 0;
  CVString q("?qt=geovtra");
  UrlAddInt(q, "&city=%d", city);
  UrlAddInt(q, "&fv=%d", fv);
  UrlAddInt(q, "&gv=%d", gv);
  q += "&stv=4";
  CVString url = m_strTrafficRoot;
  url += q;
  AppendCommon(url, false);
  out += url;
  return 1;
}

// The one request here that is sent without the common parameters, so it neither ends in Plain nor
// calls AppendCommon.
int CZVDBUrl::GetHistoryTrafficUrl(int week, int hour, CVString& out, const CVString& idv,
                                   const CVString& fv) const {
  if (m_strTrafficRoot.IsEmpty()) return 0;
  CVString url = m_strTrafficRoot;
  url += "?qt=hisvtra";
  UrlAddOpt(url, "&fv=", fv);
  UrlAddInt2(url, "&week=%d&hour=%d", week, hour);
  UrlAddOpt(url, "&idv=", idv);
  url += "&stv=4";
  out = url;
  return 1;
}

// Needs two roots: its own for the inner URL and the proxy prefix for the outer one. If either is
// empty the answer is 0.
int CZVDBUrl::GetSatelliteUrl(CVString& out, int level, const CVString& tile) const {
  if (m_strSatelliteRoot.IsEmpty()) return 0;
  CVString inner = m_strSatelliteRoot;
  inner += CZVDCPhone::GetPhoneType() == 1 ? "?type=rawsate" : "?type=rawsateH";
  // Only the upper end is limited: level 21 becomes 19, while -3 is sent as -3.
  UrlAddInt(inner, "&l=%d", level > 19 ? 19 : level);
  UrlAddOpt(inner, "&c=", tile);
  AppendCommon(inner, false);
  return Proxied(out, inner);
}

int CZVDBUrl::GetHeatMapUrl(CVString& out, int level, const CVString& tile, int type) const {
  if (m_strHeatMapRoot.IsEmpty()) return 0;
  CVString inner = m_strHeatMapRoot;
  // Level 18 is sent as 17, a lower limit than the 19 of the satellite and foot map requests. The
  // root ends in "?", so the query starts without one.
  UrlAddInt2(inner, "qt=heatmap&l=%d&type=%d", level > 17 ? 17 : level, type);
  UrlAddOpt(inner, "&c=", tile);
  AppendCommon(inner, true);
  return Proxied(out, inner);
}

// ---- further requests ----

int CZVDBUrl::GetOperationUnitUrl(CVString& out, const CVString& c, const CVString& v) const {
  return UnitLike(out, m_strOperationRoot, "?qt=vOpUnit", c, v, 2000);
}

// Differs from Signed in that the signed text is not the text sent. The signature is made over the
// sorted and escaped parameters, while the URL carries them in the order they were added. Both end
// in the same common parameters.
int CZVDBUrl::GetFootMapUrl(CVString& out, int level, const CVString& tile, int type) const {
  if (m_strFootMapRoot.IsEmpty()) return 0;
  CVString params;
  UrlAddInt2(params, "qt=footmap&l=%d&type=%d", level > 19 ? 19 : level, type);
  UrlAddOpt(params, "&c=", tile);
  CVString common;
  // Fetched once into its own string and used for both the signed text and the URL, so the two
  // cannot disagree.
  AppendCommon(common, false);
  CVString canonical;
  BuildSortedQuery(params, canonical);
  // The common parameters are added after the sorting and take no part in it. Sorting them in with
  // the rest would change the signed text and so the signature.
  canonical += common;
  CVString sign;
  if (!CVUrlUtility::GetSign(canonical, sign, CVString()) || sign.IsEmpty()) return 0;
  out = m_strFootMapRoot;
  out += params;
  out += common;
  out += "&sign=";
  out += sign;
  return 1;
}

int CZVDBUrl::GetPdataUrl(CVString& out, int z, const CVString& pos, const CVString& sid, int udt,
                          int kind) const {
  if (sid.IsEmpty() || m_strServiceDownloadRoot.IsEmpty()) return 0;
  // Text already in the output is taken over and ends up between the root and the query, so the
  // output is an input as well. With an empty string the query follows the root directly.
  CVString q = out;
  q += "?qt=pdata";
  UrlAddOpt(q, "&pos=", pos);
  UrlAddInt(q, "&z=%d", z);
  q += "&sid=";
  q += sid;
  UrlAddUdt(q, udt);
  // Kinds outside 0 to 2 add no fnc parameter; kind 3, for example, sends none.
  if (kind == 0) q += "&fnc=default";
  else if (kind == 1) q += "&fnc=walk";
  else if (kind == 2) q += "&fnc=inter";
  return Plain(out, m_strServiceDownloadRoot, q);
}

int CZVDBUrl::GetProadUrl(CVString& out, int level, const CVString& id, int kind, int udt) const {
  if (m_strServiceDownloadRoot.IsEmpty()) return 0;
  // Starts from the text in the output, as GetPdataUrl does.
  CVString q = out;
  q += "?qt=proad";
  UrlAddOpt(q, "&id=", id);
  UrlAddInt(q, "&l=%d", level);
  // Kind 0 and unknown kinds send no style parameter.
  if (kind == 1) q += "&style=pl";
  else if (kind == 2) q += "&style=ph";
  UrlAddUdt(q, udt);
  return Plain(out, m_strServiceDownloadRoot, q);
}

int CZVDBUrl::GetQmdataUrl(CVString& out, int bx, int by, int tx, int ty) const {
  if (m_strServiceRoot.IsEmpty()) return 0;
  // Here too the text in the output goes between root and query, so a string that is used again
  // must be emptied first.
  CVString q = out;
  q += "?qt=qmdata";
  UrlAddInt2(q, "&bx=%d&by=%d", bx, by);
  UrlAddInt2(q, "&tx=%d&ty=%d", tx, ty);
  UrlAddInt(q, "&action=%d", 2);
  return Plain(out, m_strServiceRoot, q);
}

int CZVDBUrl::GetVerUrl(CVString& out) const { return Plain(out, m_strServiceRoot, "?qt=ver"); }

int CZVDBUrl::GetVcfgUrl(CVString& out, const CVString& v) const {
  CVString q("?qt=vcfg");
  UrlAddOpt(q, "&v=", v);
  return Plain(out, m_strServiceRoot, q);
}

// The parameters are joined straight onto "?qt=qsdata", so they must start with "&", as in "&a=1".
// An empty string gives no URL.
int CZVDBUrl::GetQsdataUrl(const CVString& params, CVString& out) const {
  if (params.IsEmpty()) return 0;
  CVString q("?qt=qsdata");
  q += params;
  return Plain(out, m_strServiceRoot, q);
}

// Shared by the four requests that take one id and a udt. An empty id is not refused: its key is
// left out and the request is still built, as in "?qt=idata&udt=7".
int CZVDBUrl::IdWithUdt(CVString& out, const char* head, const char* key, const CVString& id, int udt) const {
  CVString q(head);
  UrlAddOpt(q, key, id);
  UrlAddUdt(q, udt);
  return Plain(out, m_strServiceDownloadRoot, q);
}

int CZVDBUrl::GetPoiUrl(const CVString& uid, CVString& out, int udt) const {
  return IdWithUdt(out, "?qt=poi", "&uid=", uid, udt);
}

int CZVDBUrl::GetIdataUrl(const CVString& iid, CVString& out, int udt) const {
  return IdWithUdt(out, "?qt=idata", "&iid=", iid, udt);
}

int CZVDBUrl::GetGuideUrl(const CVString& sid, CVString& out, int udt) const {
  return IdWithUdt(out, "?qt=guide", "&sid=", sid, udt);
}

int CZVDBUrl::GetSdataUrl(const CVString& sid, CVString& out, int udt) const {
  return IdWithUdt(out, "?qt=sdata", "&sid=", sid, udt);
}

// ---- canonical query ----

void CZVDBUrl::BuildSortedQuery(const CVString& query, CVString& out) {
  struct Pair {
    CVString key, value;
  };
  CVArray<Pair> pairs;
  int at = 0;
  const int n = query.GetLength();
  while (at < n) {
    // No further "=" ends the parsing, so a trailing part without one is dropped: "b=1&a" gives
    // "b=1", and "novalue" gives an empty result.
    const int eq = query.Find(u'=', at);
    if (eq < 0) break;
    Pair p;
    p.key = query.Mid(at, eq - at);
    // The value runs to the next "&", not to the next "=", so "y=2=3" has the value "2=3".
    const int amp = query.Find(u'&', eq + 1);
    if (amp < 0) {
      p.value = query.Mid(eq + 1);
      pairs.Add(p);
      break;
    }
    // For "b=1&a" the "=" is at 1 and the "&" at 3, so the value is the one character at 2, and
    // the search goes on at 4.
    p.value = query.Mid(eq + 1, amp - eq - 1);
    pairs.Add(p);
    at = amp + 1;
  }
  const int count = pairs.GetSize();
  // Exchange sort, enough for a handful of parameters. Keys qt, l, type, c become c, qt, type, l
  // after the first pass, then c, l, type, qt, and finally c, l, qt, type.
  for (int i = 0; i + 1 < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (pairs[j].key < pairs[i].key) {
        Pair t = pairs[i];
        pairs[i] = pairs[j];
        pairs[j] = t;
      }
    }
  }
  // Cleared only now, after the query has been read in full.
  out.Empty();
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += "&";
    out += pairs[i].key;
    out += "=";
    // Escaped after the splitting and sorting, so an "=" inside a value becomes %3D and cannot be
    // taken for a separator in the signed text.
    out += CVCMMap::UrlEncode(pairs[i].value);
  }
}

}  // namespace _zenmo_framework
