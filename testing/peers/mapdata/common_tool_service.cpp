/*
 * Answers share, short URL and district requests on the map data peer from a fixed table and a few
 * settable values. Install registers handlers that check the request, build a JSON value and hand
 * it to Finish, which adds the optional status and writes the body; the 400 and 404 refusals
 * bypass Finish and are plain text. Setters and handlers share the settable values and the share
 * counter under mu_. Finish locks mu_ itself, so a handler must release it before calling.
 */
#include "testing/peers/mapdata/common_tool_service.h"

#include <algorithm>

#include "testing/peers/mapdata/search_answers.h"

namespace peer_mapdata {

namespace {

using nlohmann::json;

constexpr char kCtBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes all 32 bits as six digits, low bits first: 100 gives 36 and then 1, so "kBAAAA". Negative
// values go out as their unsigned bit pattern, and the sixth digit carries just the top two bits.
void CtPutAbs(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 6; ++i, u >>= 6) out += kCtBase64[u & 63u];
}

// Four digits, low bits first; a negative difference above the sign bit.
void CtPutDiff(std::string& out, int64_t d) {
  // Four digits hold 24 bits and bit 23 marks a negative, so the magnitude must stay below
  // 0x800000 (8388608). For d = -1 the value is 0x800001, written "BAAg".
  uint32_t u = static_cast<uint32_t>(d >= 0 ? d : 0x800000 - d);
  for (int i = 0; i < 4; ++i, u >>= 6) out += kCtBase64[u & 63u];
}

// The -1 for a character that is no hex digit lets CtFormDecode keep a malformed escape as text.
int CtPercentDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b+c" becomes "a b c", while a percent sign without two hex digits after it, as in "%4", is
// copied unchanged.
std::string CtFormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && CtPercentDigit(s[i + 1]) >= 0 && CtPercentDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(CtPercentDigit(s[i + 1]) * 16 + CtPercentDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// Splits at "&" and "=" before decoding, so an encoded separator stays inside its name or value.
// Empty pairs are skipped and a repeated name keeps its last value: "a=1&&b" gives a = "1" and b =
// "".
std::map<std::string, std::string> PostFields(const ServiceRequest& request) {
  std::map<std::string, std::string> fields;
  const std::string& body = request.http.body;
  size_t from = 0;
  while (from < body.size()) {
    size_t amp = body.find('&', from);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(from, amp - from);
    // The first "=" splits the pair, so "k=a=b" has the value "a=b".
    const size_t eq = pair.find('=');
    if (!pair.empty())
      fields[CtFormDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : CtFormDecode(pair.substr(eq + 1));
    from = amp + 1;
  }
  return fields;
}

// Needs at least one point in parts: the box starts inverted, and without points those start
// values would be written as its corners.
std::string GeoShapeText(const std::vector<std::vector<std::pair<int32_t, int32_t>>>& parts) {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (const auto& part : parts)
    for (const auto& p : part) {
      minX = std::min(minX, p.first), minY = std::min(minY, p.second);
      maxX = std::max(maxX, p.first), maxY = std::max(maxY, p.second);
    }
  std::string out = ".=";
  CtPutAbs(out, minX);
  CtPutAbs(out, minY);
  out += ";|.=";
  CtPutAbs(out, maxX);
  CtPutAbs(out, maxY);
  out += ";|*";
  for (const auto& part : parts) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (i == 0) {
        out += '=';
        CtPutAbs(out, part[i].first);
        CtPutAbs(out, part[i].second);
      } else {
        // Widened to 64 bits first, since the difference of two int32_t values can overflow. From
        // x = 1294000000 to 1296000000 the digits carry 2000000.
        CtPutDiff(out, static_cast<int64_t>(part[i].first) - part[i - 1].first);
        CtPutDiff(out, static_cast<int64_t>(part[i].second) - part[i - 1].second);
      }
    }
    out += ';';
  }
  return out;
}

// Built once, on first use, and constant afterwards, so handlers can hold pointers into it without
// a lock.
const std::vector<PeerDistrict>& PeerDistricts() {
  static const std::vector<PeerDistrict> table = [] {
    std::vector<PeerDistrict> t;
    PeerDistrict bj;
    bj.wd = "北京";
    bj.cname = "北京市";
    bj.code = 131;
    bj.cityType = 2;
    bj.uid = "c&131 x";
    bj.center = {1295000000, 483000000};
    bj.geometry = GeoShapeText({{{1294000000, 482000000}, {1296000000, 482000000}, {1296000000, 484000000}},
                                {{1300000000, 490000000}, {1299000000, 489000000}}});
    t.push_back(bj);
    PeerDistrict hd;
    hd.wd = "海淀";
    hd.cname = "海淀区";
    hd.code = 1310;
    hd.cityType = 3;
    hd.uid = "hd";
    hd.center = {1294500000, 483500000};
    // Lists of different lengths, one with a text among its numbers, which is why points holds
    // JSON values and not integers.
    hd.points = {{100, 200, 5, -3, 2, 2}, {1, 2, 3}, {12950000, 4830000, 100, "x", 100, -50}};
    t.push_back(hd);
    PeerDistrict none;
    none.wd = "无界";
    none.cname = "无界市";
    none.code = 9;
    t.push_back(none);
    PeerDistrict fj;
    fj.wd = "福建";
    fj.cname = "福建省";
    fj.code = 16;
    fj.uid = "fj";
    fj.center = {1330000000, 300000000};
    fj.geometry = "13300000,3000000|13310000,3010000|13300000,3000000,13305000,3005000;13310000,3010000,13311000,3011000";
    t.push_back(fj);
    PeerDistrict zj;
    zj.wd = "浙江";
    zj.cname = "浙江省杭州市";
    zj.code = 179;
    zj.uid = "zj";
    zj.center = {1338000000, 350000000};
    zj.geometry = GeoShapeText({{{1338000000, 350000000}, {1339000000, 351000000}}});
    t.push_back(zj);
    PeerDistrict again;
    // With a uid but no geometry, this entry is found by "ext" and then takes the fallback in
    // DistrictGeometryAnswerJson.
    again.wd = "重复";
    again.cname = "重复市";
    again.code = 7;
    again.uid = "rep";
    t.push_back(again);
    return t;
  }();
  return table;
}

// An empty uid or points list leaves its key out of the content altogether.
json DistrictAnswerJson(const PeerDistrict& d) {
  json content = {{"city_type", d.cityType}, {"code", d.code}, {"cname", d.cname},
                  {"geo", GeoPointText(d.center.first, d.center.second)}};
  if (!d.uid.empty()) content["uid"] = d.uid;
  if (!d.points.empty()) {
    json elements = json::array();
    for (const auto& p : d.points) elements.push_back({{"point", p}});
    content["sgeo"] = {{"geo_elements", elements}};
  }
  return {{"result", {{"type", 2}, {"error", 0}}}, {"city_result", {{"content", content}}}};
}

// Without a geometry the answer has the district search's shape, with result type 2 and
// "city_result". Otherwise it has type 10 and "content" at the top level.
json DistrictGeometryAnswerJson(const PeerDistrict& d) {
  if (d.geometry.empty()) return DistrictAnswerJson(d);
  return {{"result", {{"type", 10}, {"error", 0}}}, {"content", {{"geo", d.geometry}, {"uid", d.uid}}}};
}

// Share answers count from 1, so the 0 used for the route share's default never equals one of
// theirs.
std::string PeerShortUrl(int n) { return "http://t.test/s/" + std::to_string(n); }

// Keeps a reference to the peer, which must therefore outlive this object.
CommonToolService::CommonToolService(MapDataPeer& peer, std::string shortUrlPath)
    : peer_(peer), shortUrlPath_(std::move(shortUrlPath)) {}

void CommonToolService::SetShareState(const std::string& state) {
  std::lock_guard<std::mutex> g(mu_);
  shareState_ = state;
}

void CommonToolService::SetRouteShortUrl(const std::string& shortUrl) {
  std::lock_guard<std::mutex> g(mu_);
  routeShortUrl_ = shortUrl;
}

void CommonToolService::SetExtraStatus(int status) {
  std::lock_guard<std::mutex> g(mu_);
  extraStatus_ = status;
}

void CommonToolService::Finish(json answer, peer_http::Answer& a, bool escaped) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (extraStatus_ != 0) answer["status"] = extraStatus_;
  }
  // The -1 gives compact output on one line. dump throws on invalid UTF-8, so texts given to the
  // setters must be valid.
  a.body = answer.dump(-1, ' ', escaped);
}

// The handlers capture this, so the object must live as long as the peer can still call them.
void CommonToolService::Install() {
  auto share = [this](const ServiceRequest&, peer_http::Answer& a) {
    json answer;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Counting under the lock gives concurrent shares different URLs; both share routes draw on
      // the same counter.
      answer = {{"state", shareState_}, {"url", PeerShortUrl(++shares_)}};
    }
    Finish(answer, a, false);
  };
  peer_.Route("cs", share);
  peer_.RoutePath(shortUrlPath_, [share](const ServiceRequest& r, peer_http::Answer& a) {
    // Refused before share runs, so a bad request uses up no share number.
    if (r.http.method != "POST" || PostFields(r).count("url") == 0) {
      a.status = 400;
      a.body = "no url";
      return;
    }
    share(r, a);
  });
  peer_.RoutePath("/sdkproxy/lbs_iossdk/apimap/v1/s", [this](const ServiceRequest& r, peer_http::Answer& a) {
    json answer;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A missing "url" parameter changes the status to 1, but the short URL is sent all the same.
      answer = {{"status_sdk", r.params.count("url") ? 0 : 1}, {"shorturl", routeShortUrl_}};
    }
    Finish(answer, a, false);
  });
  // Returns the first match in table order, or null. The pointer stays valid because the table is
  // static.
  auto find = [](const std::string& key, const std::string& value) -> const PeerDistrict* {
    for (const PeerDistrict& d : PeerDistricts())
      if ((key == "wd" ? d.wd : d.uid) == value) return &d;
    return nullptr;
  };
  peer_.Route("con", [this, find](const ServiceRequest& r, peer_http::Answer& a) {
    const auto area = r.params.find("area_res");
    const auto wd = r.params.find("wd");
    const PeerDistrict* d = wd != r.params.end() ? find("wd", wd->second) : nullptr;
    // Checked before the lookup result, so a search without area_res=true gets 404 even for a
    // known district. An unknown district still gets a JSON answer, with error 3.
    if (area == r.params.end() || area->second != "true") {
      a.status = 404;
      a.body = "not a district search";
    } else if (d == nullptr) {
      Finish({{"result", {{"type", 2}, {"error", 3}}}}, a, true);
    } else {
      Finish(DistrictAnswerJson(*d), a, true);
    }
  });
  peer_.Route("ext", [this, find](const ServiceRequest& r, peer_http::Answer& a) {
    const auto uid = r.params.find("uid");
    const PeerDistrict* d = uid != r.params.end() ? find("uid", uid->second) : nullptr;
    if (d == nullptr) Finish({{"result", {{"type", 10}, {"error", 3}}}}, a, true);
    else Finish(DistrictGeometryAnswerJson(*d), a, true);
  });
}

}  // namespace peer_mapdata
