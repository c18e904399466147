/*
 * Turns search calls into requests on the engine's search control and passes the answers back to
 * weakly held observers. A request method checks its arguments, lets a builder make the bundle and
 * returns whether the control took it; the answer itself arrives later as a notification.
 * ZMSearchEngine posts that notification, onEngineMessage picks out the messages of its own
 * control, and onAppDataOK fetches the stored result by type and hands its text to the observers.
 * Both directions depend on m_search and m_delegateList, which exist only between init and
 * unInitSearch. Outside that span requests return false and nothing is delivered.
 */
#include "mapkit/app/map/search/Searcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/ZMSearchEngine.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

namespace {

// An absent text and an empty one count as the same, so callers may dereference the optional once
// this is false.
bool Empty(const OptText& t) { return !t || t->empty(); }

// Converts in two passes: the call with a null buffer gives the size, the second one fills the
// buffer. A size of 0 or less gives an empty string.
std::string Utf8(const CVString& s) {
  const int n = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  if (n <= 0) return std::string();
  // One byte more than the measured size leaves room for a terminator; the resize below cuts the
  // string to the count the second pass reports.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  const int w = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

std::string BundleText(const CVBundle& b) {
  CVString text;
  b.SerializeToString(text);
  return Utf8(text);
}

}  // namespace

Searcher::Searcher() = default;

// The observers registered in init capture this, so they have to be removed before the object
// goes.
Searcher::~Searcher() { unInitSearch(); }

// Sets up the delegate list, the two notification observers and the search control, in that order.
// If the control can't be created, m_search stays null and the requests return false, but
// observers can still be added. Call it once for each unInitSearch: a second run would overwrite
// the tokens and the control pointer without giving them back.
Searcher* Searcher::init() {
  m_delegateList.emplace();
  curReqPriority = 0;
  auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  m_tokens[0] = center.AddObserver(kZMKNotificationSearchEngine, nullptr,
                                   [this](const plat::foundation::Notification& n) { onEngineMessage(n); });
  m_tokens[1] = center.AddObserver(kZMKCurrectCityChanged, nullptr,
                                   [this](const plat::foundation::Notification& n) { onUpdateCityInfoMessage(n); });
  // The control's factory has to be registered under its library name before CreateInstance can
  // look it up by that name.
  CVComRegistry::Register(CVString(kSearchControlLibName), CSearchControl::CreateInstance);
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(CVString(kSearchControlLibName), CVString(kSearchControlInterface), &out) ==
          VI_S_OK &&
      out != nullptr) {
    m_search = static_cast<CSearchInterface*>(out);
    ZMSearchEngine* engine = ZMSearchEngine::GetInstance();
    // Set even when GetInstance gives null, because the reference count has gone up in that case
    // too and must come down in unInitSearch.
    m_observerReference = true;
    if (engine != nullptr) _zenmo_vi::CVMsg::AttachAllMsgsObserver(engine);
  }
  return this;
}

// Gives back what init took. Each step tests its own state and resets it, so a second call, such
// as the destructor's after an explicit one, finds nothing left to do.
void Searcher::unInitSearch() {
  if (m_search != nullptr) {
    m_search->Release();
    m_search = nullptr;
  }
  m_delegateList.reset();
  auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  for (auto& t : m_tokens) {
    if (t != 0) center.RemoveObserver(t);
    t = 0;
  }
  // The shared engine is released last, and only if this object took a reference. Without the flag
  // a Searcher that never ran init would take away a reference belonging to another one.
  if (m_observerReference) {
    m_observerReference = false;
    ZMSearchEngine::ReleaseInstance();
  }
}

bool Searcher::addObserver(const std::shared_ptr<SearcherDelegate>& observer) {
  if (!m_delegateList) return false;
  // Duplicates are not filtered: an observer added twice is called twice for each result, until
  // removeObserver takes out both entries.
  m_delegateList->push_back(observer);
  return true;
}

bool Searcher::removeObserver(const std::shared_ptr<SearcherDelegate>& observer) {
  if (!m_delegateList) return false;
  auto& list = *m_delegateList;
  for (auto it = list.begin(); it != list.end();) {
    // Compares the locked pointers, so all entries of this observer go. An expired entry locks to
    // null and therefore stays, unless the argument itself is null.
    if (it->lock() == observer) it = list.erase(it);
    else ++it;
  }
  return true;
}

void Searcher::cancelSearch() {
  if (m_search != nullptr) m_search->CancelSearch();
}

// ---- requests ----

bool Searcher::forceSearchWithKey(const OptText& keyword, long cityId, const OptText& cityName, long pageNumber,
                                  long pageItemCount, const ZMRect* bound, double level,
                                  const std::optional<SearchParams>& placeParameter) {
  // The keyword is tested before it is dereferenced below; the same guard opens the other keyword
  // searches.
  if (Empty(keyword) || m_search == nullptr) return false;
  const CVBundle r = PoiSearchInCityRequest(*keyword, cityId, cityName, static_cast<int>(pageNumber),
                                            static_cast<int>(pageItemCount), level,
                                            bound ? std::optional<ZMRect>(*bound) : std::nullopt, placeParameter);
  // The control's integer becomes a bool here. True says only that the request was taken; the
  // outcome comes through onMsgProc.
  return m_search->PoiSearchInCity(r) != 0;
}

bool Searcher::areaSearchWithKey(const OptText& keyword, long cityId, long pageItemCount, long pageIndex,
                                 const ZMRect& bound, const std::optional<SearchParams>& placeParameter,
                                 long sortType) {
  if (Empty(keyword) || m_search == nullptr) return false;
  // The request builder takes the page index before the item count, the reverse of this method's
  // own parameters. Both are integers, so the compiler would not notice a swap.
  return m_search->PoiSearchNearby(PoiSearchNearbyRequest(*keyword, static_cast<int>(cityId),
                                                          static_cast<int>(pageIndex), static_cast<int>(pageItemCount),
                                                          bound, static_cast<int>(sortType), placeParameter)) != 0;
}

bool Searcher::mapBoundSearchWithKey(const OptText& keyword, long cityId, long pageItemCount, double level,
                                     long pageIndex, const ZMRect& bound,
                                     const std::optional<SearchParams>& placeParameter) {
  if (Empty(keyword) || m_search == nullptr) return false;
  return m_search->PoiSearchInBounds(PoiSearchInBoundsRequest(*keyword, static_cast<int>(cityId),
                                                              static_cast<int>(pageIndex),
                                                              static_cast<int>(pageItemCount), level, bound,
                                                              placeParameter)) != 0;
}

bool Searcher::poiIndoorSearchWithKey(const OptText& keyword, long pageNumber, long pageItemCount,
                                      const OptText& indoorId, const OptText& floor,
                                      const std::optional<SearchParams>&) {
  if (m_search == nullptr) return false;
  // The keyword goes on as an optional, so unlike the other keyword searches an absent or empty
  // one is not refused here.
  return m_search->PoiIndoorSearch(PoiIndoorSearchRequest(keyword, static_cast<int>(pageNumber),
                                                          static_cast<int>(pageItemCount), indoorId, floor)) != 0;
}

bool Searcher::poiDetailSearch(const OptText& uid) {
  if (Empty(uid) || m_search == nullptr) return false;
  return m_search->PoiDetailSearch(SearchText(*uid)) != 0;
}

bool Searcher::geocode(const OptText& address, const OptText& city) {
  if (Empty(address) || m_search == nullptr) return false;
  // Only the address is required. An absent city is sent as an empty text.
  return m_search->Geocode(SearchText(*address), SearchText(city.value_or(""))) != 0;
}

bool Searcher::reverseGEOCodingSearch(const ZMPoint& point) {
  if (m_search == nullptr) return false;
  // The builder returns both the coordinates and the bundle to send; the control gets the
  // builder's x and y, not the caller's point.
  ReverseGeocodeRequest r = ReverseGeocodeRequestFor(point);
  return m_search->ReverseGeocode(ZMPoint{static_cast<double>(r.x), static_cast<double>(r.y)}, r.bundle) != 0;
}

bool Searcher::routePlanByBus(int cityId, const OptText& cityName, const std::shared_ptr<CRPNode>& stPoint,
                              const std::shared_ptr<CRPNode>& endPoint, int routeKind, int mapLevel,
                              const ZMRect& mapBound, const std::optional<SearchParams>& exParameter) {
  // A negative city id is accepted when a city name is present: id -1 with a name passes, id -1
  // without one is refused. Presence is all that is tested, so an empty name passes too. Map
  // levels run from 3 to 19.
  if (!stPoint || !endPoint || (cityId < 0 && !cityName) || mapLevel < 3 || mapLevel > 19 || m_search == nullptr)
    return false;
  return m_search->BusRoutePlan(BusRoutePlanRequest(cityId, cityName, *stPoint, *endPoint, routeKind, mapLevel,
                                                    mapBound, exParameter)) != 0;
}

bool Searcher::routePlanByCar(int sign, const std::shared_ptr<CRPNode>& stPoint,
                              const std::shared_ptr<CRPNode>& endPoint,
                              const std::vector<std::shared_ptr<CRPNode>>& wayPoints, int carPlanKind, int mapLevel,
                              const ZMRect& mapBound, const std::shared_ptr<ZMItsRouteInfo>& itsRoute,
                              const std::optional<SearchParams>& exParameter) {
  // Limits differ from the bus and foot plans: levels 0 to 20 are accepted, and -1 is the lowest
  // plan kind. The sign is checked here but is not part of the request.
  if (mapLevel < 0 || mapLevel > 20 || sign < 0 || !stPoint || !endPoint || carPlanKind < -1 || m_search == nullptr)
    return false;
  const auto r = CarRoutePlanRequest(*stPoint, *endPoint, wayPoints, carPlanKind, mapLevel, mapBound, itsRoute,
                                     exParameter);
  // The builder may give no request at all; the call then returns false and the control is not
  // reached.
  return r && m_search->CarRoutePlan(*r) != 0;
}

bool Searcher::routePlanByFoot(int cityId, const std::shared_ptr<CRPNode>& stPoint,
                               const std::shared_ptr<CRPNode>& endPoint, int mapLevel, const ZMRect& mapBound,
                               const std::optional<SearchParams>& exParameter) {
  // A city name can't stand in for the id here, so a negative id is refused outright.
  if (mapLevel < 3 || mapLevel > 19 || cityId < 0 || !stPoint || !endPoint || m_search == nullptr) return false;
  return m_search->FootRoutePlan(
             FootRoutePlanRequest(cityId, *stPoint, *endPoint, mapLevel, mapBound, exParameter)) != 0;
}

bool Searcher::routePlanByBikeStPoint(const std::shared_ptr<CRPNode>& stPoint,
                                      const std::shared_ptr<CRPNode>& endPoint) {
  if (!stPoint || !endPoint || m_search == nullptr) return false;
  return m_search->BikeRoutePlan(BikeRoutePlanRequest(*stPoint, *endPoint)) != 0;
}

bool Searcher::districtSearch(const OptText& city, const OptText& district) {
  if (Empty(city) || m_search == nullptr) return false;
  return m_search->DistrictSearch(DistrictSearchRequest(*city, district)) != 0;
}

bool Searcher::busLineDetailSearch(const OptText& city, const OptText& busLine) {
  // The city must be present but may be empty, while the bus line must hold text.
  if (!city || Empty(busLine) || m_search == nullptr) return false;
  return m_search->BusLineDetailSearch(SearchText(*city), SearchText(*busLine)) != 0;
}

bool Searcher::poiRGCShareUrlSearch(const ZMPoint& point, const OptText& poiName, const OptText& poiAddress) {
  // Name and address may be empty texts; only absent ones are refused.
  if (!poiName || !poiAddress || m_search == nullptr) return false;
  return m_search->PoiRgcShareUrlSearch(point, SearchText(*poiName), SearchText(*poiAddress)) != 0;
}

bool Searcher::poiDetailShareUrlSearch(const OptText& uid) {
  if (Empty(uid) || m_search == nullptr) return false;
  return m_search->PoiDetailShareUrlSearch(SearchText(*uid)) != 0;
}

bool Searcher::routePlanShareUrlSearch(int cityCode, const std::shared_ptr<CRPNode>& stPoint,
                                       const std::shared_ptr<CRPNode>& endPoint, int routeType, int routeIndex) {
  if (!stPoint || !endPoint || m_search == nullptr) return false;
  return m_search->RoutePlanShareUrlSearch(
             RoutePlanShareUrlRequest(routeType, cityCode, routeIndex, *stPoint, *endPoint)) != 0;
}

bool Searcher::suggestionSearch(const OptText& keyword, int searchType, const OptText& currentCity,
                                const ZMRect* mapBound, int mapLevel, const ZMPoint* loc) {
  if (!keyword || searchType < 0 || mapLevel < 3 || mapLevel > 20) return false;
  // Looks only for something other than a space. A keyword of three spaces is refused, while " a"
  // passes and is sent with its leading space.
  const size_t first = keyword->find_first_not_of(' ');
  if (first == std::string::npos || m_search == nullptr) return false;
  // Rectangle and location are copied into optionals, so a null pointer becomes an absent value
  // and the request doesn't depend on the caller's memory.
  return m_search->SuggestionSearch(SuggestionSearchRequest(
             *keyword, searchType, currentCity, mapLevel, mapBound ? std::optional<ZMRect>(*mapBound) : std::nullopt,
             loc ? std::optional<ZMPoint>(*loc) : std::nullopt)) != 0;
}

// ---- delivery ----

void Searcher::onEngineMessage(const plat::foundation::Notification& notification) {
  // The notification's sender field holds the boxed message, and the box's own sender is the
  // control that raised it. Searchers share one engine, so each compares that control with its
  // own; otherwise it would deliver another one's results.
  const auto* p = static_cast<const _MsgParam_t*>(notification.sender);
  if (p == nullptr || m_search == nullptr || p->sender != static_cast<void*>(m_search)) return;
  // In a search message wParam is the result type and lParam the error code.
  onMsgProc(p->msgId, p->wParam, static_cast<long>(p->lParam));
}

void Searcher::onMsgProc(long msg, long resultType, long errorType) {
  if (msg != SearchEngineMessage) return;
  // Any error code other than 0 goes to the observers as it is, and the result type is then not
  // looked at.
  if (errorType != 0) {
    sendExceptionMessageToObserverWithIntMessage(errorType);
    return;
  }
  onAppDataOK(resultType, 0);
}

void Searcher::onUpdateCityInfoMessage(const plat::foundation::Notification&) {}

// An absent text means the control has no bundle of this type; a bundle that exists is serialised
// whole.
OptText Searcher::ResultText(int type) {
  CVBundle* b = m_search != nullptr ? m_search->GetResult(type) : nullptr;
  if (b == nullptr) return std::nullopt;
  return BundleText(*b);
}

// A text that can't be parsed, for instance because it exceeds the bound, gives 0 and so can't
// match a route type that RouteResult expects.
int Searcher::checkJson(const OptText& text) {
  if (Empty(text)) return -1;
  CVBundle b;
  if (!b.InitWithString(SearchText(*text), CSearchControl::RouteResultTextBound())) return 0;
  return b.GetInt("result_type");
}

// Route answers don't fail silently: a missing result, or one whose "result_type" differs from the
// expected value, reaches the observers as kSearchErrRouteKind. An expected value of 0 turns the
// comparison off.
void Searcher::RouteResult(int fetchType, int expected, Responds responds, Callback callback) {
  const OptText text = ResultText(fetchType);
  if (!text) {
    sendExceptionMessageToObserverWithIntMessage(kSearchErrRouteKind);
    return;
  }
  if (expected != 0 && checkJson(text) != expected) {
    sendExceptionMessageToObserverWithIntMessage(kSearchErrRouteKind);
    return;
  }
  sendMessageToObserver(text, responds, callback);
}

// Maps a result type to the pair of delegate methods that take it. Returns 1 for a known type,
// even if nothing was delivered, and 0 for an unknown one.
int Searcher::onAppDataOK(long resultType, long) {
  using D = SearcherDelegate;
  // A missing result is dropped here and no observer hears of it.
  auto plain = [&](int type, Responds r, Callback c) {
    const OptText text = ResultText(type);
    if (text) sendMessageToObserver(text, r, c);
  };
  // Here observers are called even without a result and must expect an absent text.
  auto orNil = [&](int type, Responds r, Callback c) { sendMessageToObserver(ResultText(type), r, c); };
  switch (resultType) {
    case 2: plain(2, &D::respondsToOnCityQuerySearchResult, &D::onCityQuerySearchResult); break;
    case 4: plain(4, &D::respondsToOnGetUpdateCurrentCityResult, &D::onGetUpdateCurrentCityResult); break;
    case 6: plain(6, &D::respondsToOnPOIDetailSearchResult, &D::onPOIDetailSearchResult); break;
    case 7: plain(7, &D::respondsToOnCityListSearchResult, &D::onCityListSearchResult); break;
    case 10: plain(10, &D::respondsToOnDistrictSearchResult, &D::onDistrictSearchResult); break;
    case 11: plain(11, &D::respondsToOnPOIListSearchResult, &D::onPOIListSearchResult); break;
    case 14: RouteResult(14, 14, &D::respondsToOnGetBusRouteResult, &D::onGetBusRouteResult); break;
    case 18: orNil(18, &D::respondsToOnGetBusLineDetail, &D::onGetBusLineDetail); break;
    case 21: plain(21, &D::respondsToOnAreaSearchResult, &D::onAreaSearchResult); break;
    case 23: orNil(23, &D::respondsToOnGetAddrList, &D::onGetAddrList); break;
    case 26: plain(26, &D::respondsToOnEspecialQuerySearchResult, &D::onEspecialQuerySearchResult); break;
    case 30: plain(30, &D::respondsToOnPoiIndoorSearchResult, &D::onPoiIndoorSearchResult); break;
    // Foot and car answers are both read from slot 801, and the "result_type" inside the text
    // tells them apart. If type 31 arrives while the slot holds a text marked 801, checkJson
    // returns 801, not 31, and the observers get the error.
    case 31: RouteResult(801, 31, &D::respondsToOnGetFootRouteResult, &D::onGetFootRouteResult); break;
    // Expected type 0: a bike result is passed on without a look at its "result_type".
    case 34: RouteResult(34, 0, &D::respondsToOnGetBikeRouteResult, &D::onGetBikeRouteResult); break;
    case 35: plain(35, &D::respondsToOnGeocodeSearchResult, &D::onGeocodeSearchResult); break;
    case 44: plain(44, &D::respondsToOnReverseGEOSearchResult, &D::onReverseGEOSearchResult); break;
    case 46: {
      // This type is taken as text directly from the control, with no bundle to serialise.
      sendMessageToObserver(m_search != nullptr ? m_search->GetResultText(46) : std::nullopt, &D::respondsToOnPoiDetailPlaceSearchResult,
                            &D::onPoiDetailPlaceSearchResult);
      break;
    }
    case 500:
    case 514: {
      CVBundle* b = m_search != nullptr ? m_search->GetResult(static_cast<int>(resultType)) : nullptr;
      OptText url;
      if (b != nullptr) {
        if (CVString* u = b->GetString("url")) url = Utf8(*u);
        else if (resultType == 514) url = std::string();
      }
      sendMessageToObserver(url, &D::respondsToOnGetShortUrlResult, &D::onGetShortUrlResult);
      break;
    }
    case 506: orNil(506, &D::respondsToOnGetSuggestionSearchResult, &D::onGetSuggestionSearchResult); break;
    case 510: orNil(510, &D::respondsToOnGetPoiBkgDataSearchResult, &D::onGetPoiBkgDataSearchResult); break;
    case 801: RouteResult(801, 801, &D::respondsToOnGetCarRouteResult, &D::onGetCarRouteResult); break;
    default: return 0;
  }
  return 1;
}

void Searcher::sendMessageToObserver(const OptText& text, Responds responds, Callback callback) {
  if (!m_delegateList) return;
  const auto list = *m_delegateList;  // a callback may change the list
  for (const auto& weak : list) {
    // The locked pointer keeps the observer alive during its callback, even if its last other
    // owner lets go meanwhile.
    const auto observer = weak.lock();
    if (observer && ((*observer).*responds)()) ((*observer).*callback)(text);
  }
}

// No responds query is asked here, since each delegate has to implement onGetExceptionInfo.
void Searcher::sendExceptionMessageToObserverWithIntMessage(long error) {
  if (!m_delegateList) return;
  const auto list = *m_delegateList;
  for (const auto& weak : list)
    if (const auto observer = weak.lock()) observer->onGetExceptionInfo(error);
}

// Lists the tiles a rectangle covers as "column_row", column by column. With left 0, right 1000,
// top 0, bottom 600 at level 18 a tile is 256 wide, the columns run from 0 to 3 and the rows from
// 0 to 2, which gives 12 names from "0_0" to "3_2".
std::vector<std::string> Searcher::calculatePOIBkgURLArray(const ZMRect& r, int mapLevel) {
  std::vector<std::string> out;
  // The tile size doubles with each level down: 256 at level 18, 512 at 17. Above level 26 it
  // falls below 1 and becomes 0, and the return below avoids dividing by it.
  const int c = static_cast<int>(std::pow(2.0f, static_cast<float>(18 - mapLevel)) * 256);
  if (c == 0) return out;
  // Each edge is halved before the addition so that the sum can't overflow.
  const int64_t cx = r.left / 2 + r.right / 2;
  const int64_t cy = r.top / 2 + r.bottom / 2;
  // The absolute difference makes the result the same when left and right, or top and bottom, are
  // swapped.
  const int32_t hw = static_cast<int32_t>(std::llabs(r.right - r.left) / 2);
  const int32_t hh = static_cast<int32_t>(std::llabs(r.bottom - r.top) / 2);
  const int64_t x0 = cx - hw;
  // Division rounds toward zero, so a negative coordinate is moved one tile down: -1 / 256 is 0
  // and becomes column -1. The other three limits do the same, two of them in floating point.
  const int64_t firstCol = x0 / c - (x0 < 0 ? 1 : 0);
  double x1 = static_cast<double>(cx + hw) / c;
  if (cx + hw < 0) x1 -= 1;
  const int64_t lastCol = static_cast<int64_t>(x1);
  double y0 = static_cast<double>(cy - hh) / c;
  if (cy - hh < 0) y0 -= 1;
  const int64_t firstRow = static_cast<int64_t>(y0);
  const int64_t yEnd = cy + hh;
  const int64_t lastRow = yEnd / c - (yEnd < 0 ? 1 : 0);
  for (int64_t col = firstCol; col <= lastCol; ++col) {
    for (int64_t row = firstRow; row <= lastRow; ++row) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%d_%d", static_cast<int>(col), static_cast<int>(row));
      out.push_back(buf);
    }
  }
  return out;
}

}  // namespace _zenmo_framework
