/*
 * Checks the options of a POI search, sends the request to the engine and hands the engine's
 * answer to the delegate. A search method returns false before sending when a check fails;
 * otherwise it gives Request a kind number and a lambda that makes the engine call. The paged
 * searches first store their page fields through TakePages, because the list answers read them
 * back when the text arrives. Answers end in ReportList, ReportIndoor or ReportDetail, which ask
 * the delegate whether it responds before calling it.
 */
#include "mapkit/app/map/searchapi/ZMKPoiSearch.h"

#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace _zenmo_framework {

namespace {

// Length in UTF-16 units of UTF-8 text: one per character, two above U+FFFF.
size_t PoiSearchUtf16Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes look like 10xxxxxx and are skipped, so a character is counted once, at
    // its lead byte.
    if ((c & 0xC0) == 0x80) continue;
    // A lead byte from 0xF0 up starts a four-byte character, which takes two UTF-16 units. One
    // ASCII letter, one three-byte character and one four-byte character give 1 + 1 + 2 = 4.
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

// A keyword of 99 units passes and one of 100 does not. A missing keyword is not too long; methods
// that need one test for it separately.
bool PoiSearchKeywordTooLong(const ZMKText& keyword) {
  return keyword && PoiSearchUtf16Length(*keyword) >= 100;
}

bool PoiSearchMissingOrEmpty(const ZMKText& text) { return !text || text->empty(); }

ZMPoint PoiSearchToMercator(const ZMKCoordinate& c) {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
  return ZMPoint{p.x, p.y};
}

}  // namespace

ZMKPoiSearch::~ZMKPoiSearch() = default;

int32_t ZMKPoiSearch::getPageNum(int32_t count, int32_t capacity) {
  // A capacity below 1 would divide by zero.
  if (capacity < 1) return 0;
  // Rounds up: 41 entries at 10 per page give 4 + 1 = 5 pages, and 40 give 4.
  return count / capacity + (count % capacity > 0 ? 1 : 0);
}

// Called once the option checks have passed, so refused options leave the paging of the earlier
// request in place.
void ZMKPoiSearch::TakePages(const ZMKBasePoiSearchOption& option) {
  m_curPageIndex = option.pageIndex();
  m_pageCapacity = option.pageCapacity();
}

bool ZMKPoiSearch::poiSearchInCity(const std::shared_ptr<ZMKCitySearchOption>& o) {
  if (!o || !o->keyword() || o->pageIndex() < 0) return false;
  // Sixteen units are still accepted. A missing or empty city is allowed and handled below.
  if (o->city() && PoiSearchUtf16Length(*o->city()) > 16) return false;
  if (PoiSearchKeywordTooLong(o->keyword())) return false;
  TakePages(*o);
  // An empty city counts as no city: the engine then gets 0 and no name instead of -1 and the
  // name.
  const bool named = !PoiSearchMissingOrEmpty(o->city());
  // The lambda holds references to this method's locals, so it is valid only while the method
  // runs. Kind 1 is shared by the three keyword searches, and ReportError and
  // onCityListSearchResult test for it.
  return Request(1, [&](Searcher& s) {
    return s.forceSearchWithKey(o->keyword(), named ? -1 : 0, named ? o->city() : std::nullopt, o->pageIndex(),
                                o->pageCapacity(), nullptr, 12.0, std::nullopt);
  });
}

bool ZMKPoiSearch::poiSearchInbounds(const std::shared_ptr<ZMKBoundSearchOption>& o) {
  if (!o || !o->keyword() || o->pageIndex() < 0 || PoiSearchKeywordTooLong(o->keyword())) return false;
  const ZMPoint lb = PoiSearchToMercator(o->leftBottom());
  const ZMPoint rt = PoiSearchToMercator(o->rightTop());
  TakePages(*o);
  // The order is left, right, top, bottom, so the right top corner supplies the two middle values.
  const ZMRect rect = ZMRectMake(CoordTruncInt64(lb.x), CoordTruncInt64(rt.x), CoordTruncInt64(rt.y),
                                 CoordTruncInt64(lb.y));
  return Request(1, [&](Searcher& s) {
    return s.mapBoundSearchWithKey(o->keyword(), 0, o->pageCapacity(), 12.0, o->pageIndex(), rect, std::nullopt);
  });
}

bool ZMKPoiSearch::poiSearchNearBy(const std::shared_ptr<ZMKNearbySearchOption>& o) {
  // The option's setter accepts a radius of 0, but the search does not: 1 is the smallest that
  // passes.
  if (!o || !o->keyword() || o->pageIndex() < 0 || o->radius() < 1 || PoiSearchKeywordTooLong(o->keyword()))
    return false;
  const ZMPoint c = PoiSearchToMercator(o->location());
  // Integers carry no locale.
  const SearchParams params = {{"distance", std::to_string(o->radius())}, {"center_rank", "1"}};
  TakePages(*o);
  const double r = o->radius();
  // A square around the centre, with the radius added in map units. A centre x of 1000 and a
  // radius of 500 span 500 to 1500. The radius itself also goes along as "distance".
  const ZMRect rect = ZMRectMake(CoordTruncInt64(c.x - r), CoordTruncInt64(c.x + r), CoordTruncInt64(c.y + r),
                                 CoordTruncInt64(c.y - r));
  return Request(1, [&](Searcher& s) {
    return s.areaSearchWithKey(o->keyword(), 1, o->pageCapacity(), o->pageIndex(), rect, params, o->sortType());
  });
}

// Does not page, so the page fields of an earlier list request stay as they were.
bool ZMKPoiSearch::poiDetailSearch(const std::shared_ptr<ZMKPoiDetailSearchOption>& o) {
  if (!o || PoiSearchMissingOrEmpty(o->poiUid())) return false;
  return Request(11, [&](Searcher& s) { return s.poiDetailSearch(o->poiUid()); });
}

bool ZMKPoiSearch::poiIndoorSearch(const std::shared_ptr<ZMKPoiIndoorSearchOption>& o) {
  // Unlike the other keyword searches this one accepts a missing keyword, but it cannot do without
  // the indoor id.
  if (!o || PoiSearchKeywordTooLong(o->keyword()) || PoiSearchMissingOrEmpty(o->indoorId())) return false;
  TakePages(*o);
  return Request(14, [&](Searcher& s) {
    return s.poiIndoorSearchWithKey(o->keyword(), o->pageIndex(), o->pageCapacity(), o->indoorId(), o->floor(),
                                    std::nullopt);
  });
}

// ---- answers ----

void ZMKPoiSearch::ReportList(const std::shared_ptr<ZMKPoiResult>& result, ZMKSearchResultCode code) {
  auto d = delegate();
  // shared_from_this needs the search to be owned by a shared_ptr, which is how create() hands it
  // out.
  if (d && d->respondsToOnGetPoiResult()) d->onGetPoiResult(shared_from_this(), result, code);
}

void ZMKPoiSearch::ReportIndoor(const std::shared_ptr<ZMKPoiIndoorResult>& result, ZMKSearchResultCode code) {
  auto d = delegate();
  if (d && d->respondsToOnGetPoiIndoorResult()) d->onGetPoiIndoorResult(shared_from_this(), result, code);
}

void ZMKPoiSearch::ReportDetail(const std::shared_ptr<ZMKPoiDetailResult>& result, ZMKSearchResultCode code) {
  auto d = delegate();
  if (d && d->respondsToOnGetPoiDetailResult()) d->onGetPoiDetailResult(shared_from_this(), result, code);
}

// The kinds are the numbers given to Request: 1 for the keyword searches and 14 for the indoor
// search. Other kinds cause no call here.
void ZMKPoiSearch::ReportError(int kind, ZMKSearchResultCode code) {
  if (kind == 1) ReportList(nullptr, code);
  else if (kind == 14) ReportIndoor(nullptr, code);
}

void ZMKPoiSearch::onPOIListSearchResult(const OptText& text) {
  auto result = std::make_shared<ZMKPoiResult>();
  // The parser returns true for an answer without places, so the list is tested as well.
  if (parsePoilistSearchResult(text, result) && result->poiInfoList() && !result->poiInfoList()->empty())
    ReportList(result, ZMKSearchNoError);
  else
    ReportList(nullptr, ZMKSearchNotFound);
}

void ZMKPoiSearch::onAreaSearchResult(const OptText& text) {
  auto list = std::make_shared<ZMPOIList>();
  if (!ZMSerail::parsePOIListSearchResult(text, list) || list->POIs.empty()) {
    ReportList(nullptr, ZMKSearchNotFound);
    return;
  }
  std::vector<std::shared_ptr<ZMKPoiInfo>> entries;
  for (const auto& poi : list->POIs) {
    auto info = std::make_shared<ZMKPoiInfo>();
    info->setUid(poi->UID);
    info->setName(poi->name);
    info->setAddress(poi->address);
    // The city belongs to the whole answer, so all entries get the same one, or none if the answer
    // names no city.
    info->setCity(list->currentCityInfo ? list->currentCityInfo->cityName : std::nullopt);
    if (!poi->tel.empty()) info->setPhone(poi->tel.front());
    info->setPostcode(poi->zip);
    info->setEpoitype(static_cast<int32_t>(poi->type));
    info->setPt(ZMKCoordinate{poi->GEO.y, poi->GEO.x});
    entries.push_back(std::move(info));
  }
  auto result = std::make_shared<ZMKPoiResult>();
  result->setTotalPoiNum(static_cast<int32_t>(list->totalCount));
  result->setCurrPoiNum(static_cast<int32_t>(list->currentCount));
  result->setPageIndex(m_curPageIndex);
  result->setPageNum(getPageNum(result->totalPoiNum(), m_pageCapacity));
  result->setPoiInfoList(std::move(entries));
  ReportList(result, ZMKSearchNoError);
}

void ZMKPoiSearch::onCityListSearchResult(const OptText& text) {
  // Only a keyword search can be answered with cities; for another kind the text is dropped
  // without a delegate call.
  if (searchType() != 1) return;
  auto list = std::make_shared<ZMCityList>();
  if (!ZMSerail::parseCityListSearchResult(text, list) || list->cities.empty()) {
    ReportList(nullptr, ZMKSearchNotFound);
    return;
  }
  std::vector<std::shared_ptr<ZMKCityListInfo>> cities;
  for (const auto& c : list->cities) {
    auto info = std::make_shared<ZMKCityListInfo>();
    info->setCity(c->name);
    info->setNum(static_cast<int32_t>(c->count));
    cities.push_back(std::move(info));
  }
  auto result = std::make_shared<ZMKPoiResult>();
  result->setCityList(std::move(cities));
  ReportList(result, ZMKSearchNoError);
}

void ZMKPoiSearch::onPoiIndoorSearchResult(const OptText& text) {
  auto d = delegate();
  // Asked before the parse, so no result is built that nobody would receive.
  if (!d || !d->respondsToOnGetPoiIndoorResult()) return;
  auto result = std::make_shared<ZMKPoiIndoorResult>();
  if (parsePoiIndoorSearchResult(text, result) && result->poiIndoorInfoList() &&
      !result->poiIndoorInfoList()->empty())
    ReportIndoor(result, ZMKSearchNoError);
  else
    ReportIndoor(nullptr, ZMKSearchNotFound);
}

}  // namespace _zenmo_framework
