/*
 * Produces search and place answers from a small table of places. Poi turns a table row into a
 * JSON record, PoiList and SearchAnswerJson put such records into the envelope of the requested
 * kind, and SearchAnswerText writes the result with the escaping that kind uses.
 * PlaceInfoAnswerJson works apart from the table and varies its content by source and place type.
 * Coordinates go through GeoPointText, which packs them into text. The table is constant, so equal
 * arguments give equal answers.
 */
#include "testing/peers/mapdata/search_answers.h"

#include <array>

namespace peer_mapdata {

namespace {

using nlohmann::json;

struct PeerPoi {
  const char* name;
  const char* uid;
  const char* addr;
  const char* tel;
  // A negative value means the record is written without "poiType".
  int poiType;
  int32_t x, y;  // stored units
};

// The rows hold awkward texts on purpose of coverage: a repeated address part, a phone number with
// an extension, and a quote and a backslash that must be escaped in JSON. Poi ties extra fields to
// rows 0 and 1 by position, so reordering the rows moves them.
constexpr std::array<PeerPoi, 4> kPois = {{
    {"咖啡一号", "u1", "东大街;东大街;西路", "(010)5555-0101", 2, 1295000000, 483000000},
    {"Blue Cafe", "u2", "South Road 9", "(010)5555-0102 转 8", 7, 1295010000, 483010000},
    {"茶馆", "u3", "北门", "0105550103", 4, 1295020000, 483020000},
    {"Library \"Annex\"", "u4", "West 3\\4", "5550104", -1, 1295030000, 483030000},
}};

json CurrentCity() {
  return {{"code", 131}, {"geo", GeoPointText(1295000000, 483000000)}, {"level", 12}, {"name", "北京市"},
          {"sup_bus", 1},  {"sup_subway", 1}, {"sup_lukuang", 0},   {"type", 2}};
}

// Indexes past the table wrap around, but the distance keeps growing: i = 5 gives row 1 (uid u2)
// with "dis" 600. Repeated records therefore share a uid and differ in distance.
json Poi(size_t i) {
  const PeerPoi& p = kPois[i % kPois.size()];
  json poi = {{"geo", GeoPointText(p.x, p.y)}, {"name", p.name}, {"uid", p.uid}, {"acc_flag", 1}, {"addr", p.addr},
              {"detail", 1}, {"tel", p.tel}, {"pano", 0}, {"dis", static_cast<int>(100 * (i + 1))},
              {"show", {{"address", 1}, {"phone_button", 0}, {"book_info", 1}}}};
  if (p.poiType >= 0) poi["poiType"] = p.poiType;
  if (i % kPois.size() == 0) {
    // Several lists and fields mix types here: a number among the strings of "flag", a bare 5
    // beside the object in "oril_detail", and a number for "book_info".
    poi["ext"] = {{"src_name", "dianping"},
                  {"detail_info",
                   {{"flag", {"a", 3, "b"}},
                    {"overall_rating", "4.5"},
                    {"price", ""},
                    {"premium_flag", 1},
                    {"premium_info", {{"name", "会员"}}},
                    {"movie_film_count", "x"},
                    {"oril_info", {{"oril_detail", {{{"oril_price", "12"}, {"oril_type", "a"}}, 5}}}},
                    {"book_info", 7}}}};
    poi["rec_reason"] = {"近", 1};
  }
  if (i % kPois.size() == 1) poi["ext"] = {{"src_name", "ctrip_hotel"}, {"detail_info", {{"groupon_flag", 2}}}};
  return poi;
}

// The kind only sets the result type. "total" stays 120 whatever the count, and a count of 0 or
// less gives an empty "contents" array.
json PoiList(int count, int kind) {
  json contents = json::array();
  for (int i = 0; i < count; ++i) contents.push_back(Poi(static_cast<size_t>(i)));
  return {{"result", {{"type", kind}, {"error", 0}}},
          {"poi_result",
           {{"option", {{"total", 120}, {"loc_attr", 1}, {"op_gel", true}, {"qid", "q-1"}, {"rp_strategy", 2}}},
            {"place_info", {{"d_data_type", "cater"}, {"d_sort_type", "default"}, {"d_sort_rule", 1}}},
            {"current_city", CurrentCity()},
            {"contents", contents},
            {"addrs", {{{"addr", "东大街"}, {"name", "咖啡"}, {"geo", GeoPointText(1, 2)}}, "junk"}},
            {"suggest_query", {{{"query", "咖啡馆"}}, {{"query", 3}}}}}}};
}

}  // namespace

// Each 32-bit value as six characters of the base-64 alphabet, low bits first.
std::string GeoPointText(int32_t x, int32_t y) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = ".=";
  for (int32_t v : {x, y}) {
    // The unsigned type makes the shift bring in zeros, so a negative value is written as its
    // 32-bit two's complement: -3 becomes "9////D".
    uint32_t u = static_cast<uint32_t>(v);
    // Six characters carry 36 bits, so the last one holds just the top two bits and is A to D. For
    // example, GeoPointText(1, 2) gives ".=BAAAAACAAAAA;".
    for (int i = 0; i < 6; ++i) {
      out += kAlphabet[u & 63u];
      u >>= 6;
    }
  }
  out += ';';
  return out;
}

// poiCount matters for kind 11 alone; kind 21 always has two records. Kinds 2, 26 and 30 have no
// "result" object, so their kind cannot be read from the answer.
json SearchAnswerJson(int kind, int poiCount) {
  switch (kind) {
    case 2:
      return {{"content",
               {{"city_type", 1}, {"code", 131}, {"cname", "北京市"}, {"geo", GeoPointText(1295000000, 483000000)},
                {"uid", "c131"}, {"pccode", 1}, {"pcname", "北京"}, {"sup_bus", 1}, {"sup_business_area", 0},
                {"sup_subway", 2}, {"sup_lukuang", 1}}},
              {"current_city", CurrentCity()}};
    case 7:
      return {{"result", {{"type", 7}, {"error", 0}}},
              {"traffic_citys",
               {{"current_city", CurrentCity()},
                {"contents",
                 {{{"code", 131}, {"num", 40}, {"name", "北京市"}}, {{"code", 289}, {"num", 12}, {"name", "上海市"}},
                  "junk"}}}}};
    case 10:
      return {{"result", {{"type", 10}}},
              {"current_city", CurrentCity()},
              {"content", {{{"geo", GeoPointText(1295012345, 483054321)}, {"name", "海淀区"}}}}};
    case 11:
      return PoiList(poiCount, 11);
    case 21:
      return PoiList(2, 21);
    // Here "op_gel" is a number, while PoiList writes a boolean. The content takes rows 0 and 2
    // and the center row 1, so the two never share a record.
    case 12:
      return {{"result", {{"type", 12}, {"total", 2}, {"op_gel", 1}, {"op_addr", 0}}},
              {"current_city", CurrentCity()},
              {"psrs", {{"SENum", 1}, {"SEResult", {"kafei"}}}},
              {"content", {Poi(0), Poi(2)}},
              {"center", {{"poi", {Poi(1)}}}}};
    // Two plain strings do not form a key and value pair at this level, so "content" is an array.
    case 26:
      return {{"content", {"12958000.5,4825000.25", "14"}}};
    // "twp" is text in the first shop and a number in the second, which also lacks "bd_id" and
    // "floor".
    case 30:
      return {{"errNo", 0},
              {"data",
               {{"page_num", 1},
                {"poi_num", 2},
                {"poi_list",
                 {{{"name", "星巴克"}, {"uid", "i1"}, {"bd_id", "b1"}, {"floor", "F1"}, {"twp", "5"}},
                  {{"name", "书店"}, {"uid", "i2"}, {"twp", 3}}}}}}};
    case 18:
      return {{"result", {{"type", 18}, {"total", 1}}},
              {"current_city", CurrentCity()},
              {"content",
               {{{"name", "1路(西单-东单)"}, {"uid", "l1"}, {"geo", "g1"}, {"isMonTicket", 1}, {"maxPrice", 4},
                 {"line_direction", "东单方向"}, {"ticketPrice", 2}, {"startTime", "05:00"}, {"endTime", "23:00"},
                 {"stations",
                  {{{"name", "西单"}, {"uid", "s1"}, {"geo", "gs1"}},
                   {{"name", "东单"},
                    {"uid", "s2"},
                    {"geo", "gs2"},
                    {"rt_info",
                     {{"next_vehicle", {{"remain_time", 60}, {"remain_dist", 800}, {"remain_stops", 2}}}}}}}}}}}};
    // "content" holds one array of records per entry of "result_array", with sizes 2 and 1 as in
    // "count", but a string stands between them. Pairing the two lists by plain index would go
    // wrong after the first group.
    case 45:
      return {{"result",
               {{"type", 45},
                {"result_array",
                 {{{"count", 2}, {"catalogID", 1}, {"total", 8}, {"wd", "咖啡"}},
                  {{"count", 1}, {"catalogID", 2}, {"total", 3}, {"wd", "茶"}}}}}},
              {"content", {{Poi(0), Poi(1)}, "junk", {Poi(2)}}}};
    // The null pointer becomes a JSON null, which SearchAnswerText writes as the text null.
    default:
      return nullptr;
  }
}

std::string SearchAnswerText(int kind, const json& answer) {
  const bool escaped = kind == 7 || kind == 11 || kind == 21;
  return answer.dump(-1, ' ', escaped);
}

json PlaceInfoAnswerJson(const std::string& source, int poiType) {
  // "addr" repeats a line name both next to itself and further on, so dropping only adjacent
  // repeats would still leave 1号线 twice.
  json content = {{"poiType", poiType},
                  {"city_id", 131},
                  {"uid", "pi1"},
                  {"name", "西单站"},
                  {"addr", "1号线;1号线;4号线;1号线"},
                  {"tel", "(010)66012345,(010)66012346"},
                  {"zip", "100032"},
                  {"geo", GeoPointText(1295800000, 482500000)},
                  {"aoi", "西单商圈"},
                  {"indoor_pano", "ip1"},
                  {"pano", 1},
                  {"street_id", "st1"}};
  if (poiType == 1 || poiType == 3) {
    content["blinfo"] = {{{"addr", "西单;西单;复兴门"}, {"name", "1路"}, {"uid", "l1"},
                          {"rt_info", {{"next_vehicle", {{"remain_time", 60}, {"remain_dist", 800},
                                                         {"remain_stops", 2}}}}}},
                         {{"addr", "西单"}, {"name", "4路"}, {"uid", "l4"}}};
  }
  json ext = {{"src_name", source},
              {"title_link", {{{"title", "官网"}, {"link", "http://example.test/p"}}}},
              {"pic", {"http://example.test/1.jpg", "http://example.test/2.jpg"}},
              {"price", "25"}};
  // A "dt_stop" source takes the else branch here and so gets the array form of "detail_info" in
  // addition to its lines and exits below.
  if (source == "dianping") {
    ext["detail_info"] = {{"overall_rating", "4.5"}, {"price", "88"}, {"tag", "美食"}, {"image", ""},
                          {"comment_num", "120"}, {"premium_flag", 1}};
  } else {
    ext["detail_info"] = {{{"title", "营业时间"}, {"info", "10:00-22:00"}}, {{"title", "停车"}, {"info", "有"}}};
  }
  if (source == "dt_stop") {
    ext["line_info"] = {{{"line_name", "地铁1号线"}, {"terminals", "四惠东"}, {"first_time", "05:10"},
                         {"last_time", "23:15"}, {"uid", "m1"}, {"abb", "1"}, {"clr", "c23a30"}}};
    // Exits nest to three depths: A口 is in the outer array, B口 in an array inside it, and C口 one
    // array deeper, beside an entry without "exit_name".
    ext["around_info"] = {{{"exit_name", "A口"}, {"exit_round", "西单商场"}, {"bs_info", "1路"}},
                          {{{"exit_name", "B口"}, {"exit_round", "君太"}},
                           {{{"exit_name", "C口"}, {"bs_info", "4路"}}, {{"exit_round", "no name"}}}}};
  } else {
    ext["around_info"] = {{{"title", "小区"}, {"info", "西单小区"}}};
  }
  // This stores a copy, so it has to come after the last change to ext.
  content["ext"] = ext;
  return {{"result", {{"type", 42}, {"error", 0}}}, {"content", content}};
}

}  // namespace peer_mapdata
