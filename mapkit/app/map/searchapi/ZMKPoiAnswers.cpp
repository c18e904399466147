// The three answers the POI search reads itself: the POI list and the indoor
// list (the engine's bundles as JSON text) and the raw place detail answer.
#include <string>

#include "mapkit/app/map/searchapi/ZMKPoiSearch.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/json.h"

namespace _zenmo_framework {

namespace {

using nlohmann::json;

// "geo" through the map point rule, then to degrees.
ZMKCoordinate PoiAnswerPoint(const CVBundle& b) {
  // The degree point carries longitude in x and latitude in y, while the coordinate takes latitude
  // first, so the two are swapped here.
  const ZMPoint ll = ZMSerail::DegreePoint(b, "geo");
  return ZMKCoordinate{ll.y, ll.x};
}

// The text starts as none and stays none unless StringIfPresent writes to it, so a caller can tell
// a missing key from an empty text.
ZMKText PoiAnswerText(const CVBundle& b, const char* key) {
  ZMKText out;
  ZMSerail::StringIfPresent(b, key, out);
  return out;
}

// The first non-empty piece of a ","-separated text.
ZMKText PoiAnswerFirstPhone(const std::string& text) {
  // Walks the pieces from left to right and skips empty ones. For ",,12,34" the start moves from 0
  // to 1 to 2, the next comma is at 4, and "12" is returned.
  size_t from = 0;
  while (from < text.size()) {
    size_t comma = text.find(',', from);
    // The last piece has no comma after it, so the end of the text closes it: "555" gives 3 here
    // and comes back whole.
    if (comma == std::string::npos) comma = text.size();
    if (comma > from) return text.substr(from, comma - from);
    from = comma + 1;
  }
  // Empty input and input of nothing but commas end here. None, not an empty text, lets the caller
  // leave the phone unset.
  return std::nullopt;
}

// A value that is not an object and a missing key both give null. The pointer looks into the
// caller's JSON tree, so it must not outlive that tree. A member holding JSON null is still found,
// and the readers below must check its kind.
const json* PoiAnswerMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// Only a JSON string is taken. A number under the same key leaves out as it was and is not turned
// into text.
void PoiAnswerIndoorText(const json& o, const char* key, ZMKText& out) {
  const json* v = PoiAnswerMember(o, key);
  if (v != nullptr && v->is_string()) out = v->get<std::string>();
}

// The converter returns an optional, and out changes only when the key exists and its value
// converts. Callers therefore load out with the current field value first and can write it back
// without checking.
template <class T, class Convert>
void PoiAnswerIndoorValue(const json& o, const char* key, Convert convert, T& out) {
  const json* v = PoiAnswerMember(o, key);
  if (v == nullptr) return;
  if (const auto converted = convert(*v)) out = static_cast<T>(*converted);
}

std::shared_ptr<ZMKPoiIndoorInfo> PoiAnswerIndoorEntry(const json& o) {
  using namespace plat::foundation;
  auto info = std::make_shared<ZMKPoiIndoorInfo>();
  // One buffer serves all the text fields, so it is reset before each key. Without the reset an
  // entry with no "uid" would take over the name read just before it.
  ZMKText t;
  auto text = [&](const char* key, void (ZMKPoiIndoorInfo::*set)(const ZMKText&)) {
    t.reset();
    PoiAnswerIndoorText(o, key, t);
    if (t) (info.get()->*set)(t);
  };
  text("name", &ZMKPoiIndoorInfo::setName);
  text("uid", &ZMKPoiIndoorInfo::setUid);
  text("bd_id", &ZMKPoiIndoorInfo::setIndoorId);
  text("floor", &ZMKPoiIndoorInfo::setFloor);
  text("address", &ZMKPoiIndoorInfo::setAddress);
  text("cid", &ZMKPoiIndoorInfo::setCity);
  text("phone", &ZMKPoiIndoorInfo::setPhone);
  const json* x = PoiAnswerMember(o, "pt_x");
  const json* y = PoiAnswerMember(o, "pt_y");
  if (x != nullptr && y != nullptr) {
    const auto dx = JsonNumberValue(*x);
    const auto dy = JsonNumberValue(*y);
    // Both halves must convert before the point is set. With one missing or unreadable, pt keeps
    // its default instead of mixing a real x with a made-up y.
    if (dx && dy) {
      const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(*dx, *dy);
      info->setPt(ZMKCoordinate{ll.y, ll.x});
    }
  }
  text("tag", &ZMKPoiIndoorInfo::setTag);
  // Starts from the field's default, so an entry without a usable "price" ends with the same value
  // it began with. The star level and the groupon count below follow the same pattern.
  double price = info->price();
  PoiAnswerIndoorValue(o, "price", JsonNumberValue, price);
  info->setPrice(price);
  int64_t star = info->starLevel();
  PoiAnswerIndoorValue(o, "star_level", JsonIntegerValue, star);
  info->setStarLevel(star);
  // Same rule as the texts: a flag that is missing or does not convert to a bool keeps its default
  // of false.
  auto flag = [&](const char* key, void (ZMKPoiIndoorInfo::*set)(const bool&)) {
    const json* v = PoiAnswerMember(o, key);
    if (v == nullptr) return;
    if (const auto b = JsonBoolValue(*v)) (info.get()->*set)(*b);
  };
  flag("t_flag", &ZMKPoiIndoorInfo::setGrouponFlag);
  flag("w_flag", &ZMKPoiIndoorInfo::setTakeoutFlag);
  flag("p_flag", &ZMKPoiIndoorInfo::setWaitedFlag);
  int64_t groupon = info->grouponNum();
  PoiAnswerIndoorValue(o, "tuan_nums", JsonIntegerValue, groupon);
  info->setGrouponNum(groupon);
  return info;
}

}  // namespace

// True means only that there was a text and a result to fill. An answer without entries also
// returns true, so onPOIListSearchResult looks at the list itself before it reports success.
bool ZMKPoiSearch::parsePoilistSearchResult(const OptText& text, const std::shared_ptr<ZMKPoiResult>& result) const {
  if (!text || !result) return false;
  CVBundle b;
  ZMSerail::ReadText(*text, b);
  result->setTotalPoiNum(b.GetInt("total"));
  result->setCurrPoiNum(b.GetInt("count"));
  // The page index is taken from the latest request, not from the answer, so TakePages must have
  // run for the request this answer belongs to.
  result->setPageIndex(m_curPageIndex);
  // Has to follow setTotalPoiNum, because the total is read back from the result. A total of 41 at
  // 10 per page gives 5 pages.
  result->setPageNum(getPageNum(result->totalPoiNum(), m_pageCapacity));
  // The answer names one city for the whole list, and it is copied into each entry below. Without
  // "current_city" the entries get an empty text, not none.
  std::string city;
  if (const CVBundle* current = b.GetBundle("current_city")) city = ZMSerail::StringOrEmpty(*current, "name");
  std::vector<std::shared_ptr<ZMKPoiInfo>> pois;
  if (const CVArray<CVBundle>* list = b.GetBundleArray("pois")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& p = (*list)[i];
      auto info = std::make_shared<ZMKPoiInfo>();
      // A missing uid stays none, while a missing name or address becomes an empty text through
      // StringOrEmpty. Readers of the entry have to expect both forms.
      if (ZMKText uid = PoiAnswerText(p, "uid")) info->setUid(uid);
      info->setName(ZMSerail::StringOrEmpty(p, "name"));
      info->setAddress(ZMSerail::StringOrEmpty(p, "addr"));
      info->setCity(city);
      if (ZMKText phone = PoiAnswerFirstPhone(ZMSerail::StringOrEmpty(p, "tel"))) info->setPhone(phone);
      info->setEpoitype(p.GetInt("type"));
      info->setPt(PoiAnswerPoint(p));
      info->setPanoFlag(p.GetInt("pano") == 1);
      pois.push_back(std::move(info));
    }
  }
  // Set even when there were no entries, so after a parse the list is present but possibly empty.
  result->setPoiInfoList(std::move(pois));
  std::vector<std::shared_ptr<ZMKPoiAddressInfo>> addrs;
  if (const CVArray<CVBundle>* list = b.GetBundleArray("addrs")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& a = (*list)[i];
      auto info = std::make_shared<ZMKPoiAddressInfo>();
      info->setName(ZMSerail::StringOrEmpty(a, "name"));
      info->setAddress(ZMSerail::StringOrEmpty(a, "addr"));
      info->setPt(PoiAnswerPoint(a));
      addrs.push_back(std::move(info));
    }
  }
  // The flag and the list are kept in step: the flag is true exactly when a non-empty list is
  // stored. Change both branches together.
  if (!addrs.empty()) {
    result->setPoiAddressInfoList(std::move(addrs));
    result->setIsHavePoiAddressInfoList(true);
  } else {
    // Cleared explicitly, so a result object that is filled a second time does not keep the
    // addresses of its first answer.
    result->setPoiAddressInfoList(std::nullopt);
    result->setIsHavePoiAddressInfoList(false);
  }
  return true;
}

// Fails on text that does not read as JSON. An answer that reads but has no entries returns true
// with an empty list, which onPoiIndoorSearchResult then reports as not found.
bool ZMKPoiSearch::parsePoiIndoorSearchResult(const OptText& text,
                                              const std::shared_ptr<ZMKPoiIndoorResult>& result) const {
  using namespace plat::foundation;
  if (!text || text->empty() || !result) return false;
  const auto root = JsonRead(*text);
  if (!root) return false;
  int64_t total = result->totalPoiNum();
  PoiAnswerIndoorValue(*root, "poi_num", JsonIntegerValue, total);
  result->setTotalPoiNum(total);
  // Here the page count is the answer's own "page_num", while the POI list works it out from total
  // and capacity.
  int64_t pages = result->pageNum();
  PoiAnswerIndoorValue(*root, "page_num", JsonIntegerValue, pages);
  result->setPageNum(pages);
  result->setPageIndex(m_curPageIndex);
  std::vector<std::shared_ptr<ZMKPoiIndoorInfo>> entries;
  const json* list = PoiAnswerMember(*root, "poi_list");
  if (list != nullptr && list->is_array())
    for (const json& e : *list) entries.push_back(PoiAnswerIndoorEntry(e));
  // Counted from the entries really built, and before the next line moves the vector away.
  result->setCurrPoiNum(static_cast<int64_t>(entries.size()));
  result->setPoiIndoorInfoList(std::move(entries));
  return true;
}

// Success needs three things: a numeric "status", its value 0, and a "result" bundle. Each refusal
// reports a null result, so the delegate hears about a bad answer too.
void ZMKPoiSearch::onPoiDetailPlaceSearchResult(const OptText& text) {
  if (!text || text->empty()) {
    ReportDetail(nullptr, ZMKSearchNotFound);
    return;
  }
  CVBundle b;
  ZMSerail::ReadText(*text, b);
  const CVBundle* r = b.GetBundle("result");
  // A "status" of another kind counts as absent.
  if (b.GetType("status") != _zenmo_vi::CVBundleValue::kNumber || b.GetInt("status") != 0 || r == nullptr) {
    ReportDetail(nullptr, ZMKSearchNotFound);
    return;
  }
  auto d = std::make_shared<ZMKPoiDetailResult>();
  // A key without a text leaves the field at its default empty text, so the result never needs a
  // check for none.
  auto setText = [](const CVBundle& from, const char* key, ZMKPoiDetailResult& to,
                 void (ZMKPoiDetailResult::*set)(const std::string&)) {
    if (const CVString* s = from.GetString(key)) (to.*set)(ZMSerail::FromBundleText(*s));
  };
  // The numbers are read from texts here. The text is wrapped as a JSON string so that
  // JsonNumberValue applies the same conversion as in the indoor list; a missing or unreadable one
  // gives none.
  auto number = [](const CVBundle& from, const char* key) -> std::optional<double> {
    const CVString* s = from.GetString(key);
    if (s == nullptr) return std::nullopt;
    return plat::foundation::JsonNumberValue(json(ZMSerail::FromBundleText(*s)));
  };
  auto integer = [](const CVBundle& from, const char* key) -> std::optional<int32_t> {
    const CVString* s = from.GetString(key);
    if (s == nullptr) return std::nullopt;
    return plat::foundation::JsonIntValue(json(ZMSerail::FromBundleText(*s)));
  };
  setText(*r, "name", *d, &ZMKPoiDetailResult::setName);
  if (const CVBundle* loc = r->GetBundle("location")) d->setPt(ZMKCoordinate{loc->GetDouble("lat"), loc->GetDouble("lng")});
  setText(*r, "address", *d, &ZMKPoiDetailResult::setAddress);
  setText(*r, "telephone", *d, &ZMKPoiDetailResult::setPhone);
  setText(*r, "uid", *d, &ZMKPoiDetailResult::setUid);
  // This block is optional. Without it the ratings and counts stay 0, and the answer is still
  // reported as a success.
  if (const CVBundle* info = r->GetBundle("detail_info")) {
    setText(*info, "tag", *d, &ZMKPoiDetailResult::setTag);
    setText(*info, "detail_url", *d, &ZMKPoiDetailResult::setDetailUrl);
    setText(*info, "type", *d, &ZMKPoiDetailResult::setType);
    // Pairs a key with its setter, so a new double field needs one more row and no change to the
    // loop.
    const struct {
      const char* key;
      void (ZMKPoiDetailResult::*set)(const double&);
    } doubles[] = {{"price", &ZMKPoiDetailResult::setPrice},
                   {"overall_rating", &ZMKPoiDetailResult::setOverallRating},
                   {"taste_rating", &ZMKPoiDetailResult::setTasteRating},
                   {"service_rating", &ZMKPoiDetailResult::setServiceRating},
                   {"environment_rating", &ZMKPoiDetailResult::setEnvironmentRating},
                   {"facility_rating", &ZMKPoiDetailResult::setFacilityRating},
                   {"hygiene_rating", &ZMKPoiDetailResult::setHygieneRating},
                   {"technology_rating", &ZMKPoiDetailResult::setTechnologyRating}};
    for (const auto& f : doubles)
      if (const auto v = number(*info, f.key)) (d.get()->*f.set)(*v);
    // A table of its own because these setters take int32_t, and a member pointer for double
    // setters cannot hold them.
    const struct {
      const char* key;
      void (ZMKPoiDetailResult::*set)(const int32_t&);
    } ints[] = {{"image_num", &ZMKPoiDetailResult::setImageNum},
                {"groupon_num", &ZMKPoiDetailResult::setGrouponNum},
                {"comment_num", &ZMKPoiDetailResult::setCommentNum},
                {"favorite_num", &ZMKPoiDetailResult::setFavoriteNum},
                {"checkin_num", &ZMKPoiDetailResult::setCheckInNum}};
    for (const auto& f : ints)
      if (const auto v = integer(*info, f.key)) (d.get()->*f.set)(*v);
    setText(*info, "shop_hours", *d, &ZMKPoiDetailResult::setShopHours);
  }
  ReportDetail(d, ZMKSearchNoError);
}

}  // namespace _zenmo_framework
