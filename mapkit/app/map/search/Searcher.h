// The bridge between the public search objects and the engine's search
// control: request methods that check their arguments and call the control,
// and delivery of the control's results and failures to the observers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "platform/foundation/notification_center.h"

namespace _zenmo_framework {

// Result callbacks are optional: each is called only when its responds...
// query answers true.
class SearcherDelegate {
 public:
  virtual ~SearcherDelegate() = default;
  // The one method a delegate must implement. It receives the engine's own error code, or
  // kSearchErrRouteKind when a route result is missing or of another kind.
  virtual void onGetExceptionInfo(long error) = 0;
// Makes a query that answers false and a callback that does nothing. A delegate has to override
// both: with the callback alone the query still says false and the callback is never reached.
#define HJ_SEARCHER_CALLBACK(name, Name)                  \
  virtual bool respondsTo##Name() const { return false; } \
  virtual void name(const OptText& text) { (void)text; }
  // The two spellings differ only in the first letter: the first names the callback, the second is
  // joined to respondsTo. A new entry also needs a case in onAppDataOK before anything calls it.
  HJ_SEARCHER_CALLBACK(onCityQuerySearchResult, OnCityQuerySearchResult)
  HJ_SEARCHER_CALLBACK(onGetUpdateCurrentCityResult, OnGetUpdateCurrentCityResult)
  HJ_SEARCHER_CALLBACK(onPOIDetailSearchResult, OnPOIDetailSearchResult)
  HJ_SEARCHER_CALLBACK(onCityListSearchResult, OnCityListSearchResult)
  HJ_SEARCHER_CALLBACK(onDistrictSearchResult, OnDistrictSearchResult)
  HJ_SEARCHER_CALLBACK(onPOIListSearchResult, OnPOIListSearchResult)
  HJ_SEARCHER_CALLBACK(onGetBusRouteResult, OnGetBusRouteResult)
  HJ_SEARCHER_CALLBACK(onGetBusLineDetail, OnGetBusLineDetail)
  HJ_SEARCHER_CALLBACK(onAreaSearchResult, OnAreaSearchResult)
  HJ_SEARCHER_CALLBACK(onGetAddrList, OnGetAddrList)
  HJ_SEARCHER_CALLBACK(onEspecialQuerySearchResult, OnEspecialQuerySearchResult)
  HJ_SEARCHER_CALLBACK(onPoiIndoorSearchResult, OnPoiIndoorSearchResult)
  HJ_SEARCHER_CALLBACK(onGetFootRouteResult, OnGetFootRouteResult)
  HJ_SEARCHER_CALLBACK(onGetBikeRouteResult, OnGetBikeRouteResult)
  HJ_SEARCHER_CALLBACK(onGeocodeSearchResult, OnGeocodeSearchResult)
  HJ_SEARCHER_CALLBACK(onReverseGEOSearchResult, OnReverseGEOSearchResult)
  HJ_SEARCHER_CALLBACK(onPoiDetailPlaceSearchResult, OnPoiDetailPlaceSearchResult)
  HJ_SEARCHER_CALLBACK(onGetShortUrlResult, OnGetShortUrlResult)
  HJ_SEARCHER_CALLBACK(onGetSuggestionSearchResult, OnGetSuggestionSearchResult)
  HJ_SEARCHER_CALLBACK(onGetPoiBkgDataSearchResult, OnGetPoiBkgDataSearchResult)
  HJ_SEARCHER_CALLBACK(onGetCarRouteResult, OnGetCarRouteResult)
#undef HJ_SEARCHER_CALLBACK
};

// Holds one search control and the observers of its results. Call init before anything else; the
// object must then stay at its address until unInitSearch, because the notification handlers keep
// a pointer to it.
class Searcher {
 public:
  Searcher();
  ~Searcher();
  // A copy would release the same control and give back the same engine reference a second time.
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Returns this object, whether or not the control could be created; search() is null when it
  // couldn't.
  Searcher* init();
  // Also drops the observer list, so observers have to be added again after a new init.
  void unInitSearch();

  // Entries are weak: an observer nobody else holds is skipped.
  bool addObserver(const std::shared_ptr<SearcherDelegate>& observer);
  // False means there is no list, before init or after unInitSearch. An observer that was not in
  // the list still gives true.
  bool removeObserver(const std::shared_ptr<SearcherDelegate>& observer);
  void cancelSearch();

  CSearchInterface* search() const { return m_search; }
  // Neither releases the control held before nor adds a reference to the new one. unInitSearch
  // releases whatever is set here, so the caller hands over a reference of its own.
  void setSearch(CSearchInterface* s) { m_search = s; }
  std::weak_ptr<SearcherDelegate> delegate;
  int curReqPriority = 0;

  // The bound may be null. It is copied during the call and needn't outlive it.
  bool forceSearchWithKey(const OptText& keyword, long cityId, const OptText& cityName, long pageNumber,
                          long pageItemCount, const ZMRect* bound, double level,
                          const std::optional<SearchParams>& placeParameter);
  // The item count comes before the page index here, while forceSearchWithKey takes the page
  // number first.
  bool areaSearchWithKey(const OptText& keyword, long cityId, long pageItemCount, long pageIndex,
                         const ZMRect& bound, const std::optional<SearchParams>& placeParameter, long sortType);
  // The level stands between item count and page index, and being a double it converts silently
  // from an integer argument in the wrong place.
  bool mapBoundSearchWithKey(const OptText& keyword, long cityId, long pageItemCount, double level,
                             long pageIndex, const ZMRect& bound, const std::optional<SearchParams>& placeParameter);
  bool poiIndoorSearchWithKey(const OptText& keyword, long pageNumber, long pageItemCount,
                              const OptText& indoorId, const OptText& floor,
                              const std::optional<SearchParams>& placeParameter);
  bool poiDetailSearch(const OptText& uid);
  bool geocode(const OptText& address, const OptText& city);
  bool reverseGEOCodingSearch(const ZMPoint& point);
  // Needs a city id of 0 or more, or else a city name.
  bool routePlanByBus(int cityId, const OptText& cityName, const std::shared_ptr<CRPNode>& stPoint,
                      const std::shared_ptr<CRPNode>& endPoint, int routeKind, int mapLevel, const ZMRect& mapBound,
                      const std::optional<SearchParams>& exParameter);
  // Way points may be an empty vector, but start and end must not be null.
  bool routePlanByCar(int sign, const std::shared_ptr<CRPNode>& stPoint, const std::shared_ptr<CRPNode>& endPoint,
                      const std::vector<std::shared_ptr<CRPNode>>& wayPoints, int carPlanKind, int mapLevel,
                      const ZMRect& mapBound, const std::shared_ptr<ZMItsRouteInfo>& itsRoute,
                      const std::optional<SearchParams>& exParameter);
  bool routePlanByFoot(int cityId, const std::shared_ptr<CRPNode>& stPoint, const std::shared_ptr<CRPNode>& endPoint,
                       int mapLevel, const ZMRect& mapBound, const std::optional<SearchParams>& exParameter);
  bool routePlanByBikeStPoint(const std::shared_ptr<CRPNode>& stPoint, const std::shared_ptr<CRPNode>& endPoint);
  bool districtSearch(const OptText& city, const OptText& district);
  bool busLineDetailSearch(const OptText& city, const OptText& busLine);
  bool poiRGCShareUrlSearch(const ZMPoint& point, const OptText& poiName, const OptText& poiAddress);
  bool poiDetailShareUrlSearch(const OptText& uid);
  bool routePlanShareUrlSearch(int cityCode, const std::shared_ptr<CRPNode>& stPoint,
                               const std::shared_ptr<CRPNode>& endPoint, int routeType, int routeIndex);
  // Map bound and location may each be null. Levels 3 to 20 are accepted, one more than for bus
  // and foot routes.
  bool suggestionSearch(const OptText& keyword, int searchType, const OptText& currentCity,
                        const ZMRect* mapBound, int mapLevel, const ZMPoint* loc);

  // Delivery (main thread).
  void onEngineMessage(const plat::foundation::Notification& notification);
  // Ignores messages other than SearchEngineMessage, then splits the rest into failures and
  // results.
  void onMsgProc(long msg, long resultType, long errorType);
  // Reads the result from the control by type, so the control must still hold it when this runs.
  // The second argument has no effect.
  int onAppDataOK(long resultType, long errorType);
  void onUpdateCityInfoMessage(const plat::foundation::Notification& notification);
  // -1 for an empty text, else the "result_type" of the text (0 when absent).
  static int checkJson(const OptText& text);
  // Needs no Searcher state and may be called without init.
  static std::vector<std::string> calculatePOIBkgURLArray(const ZMRect& rect, int mapLevel);

 private:
  using Responds = bool (SearcherDelegate::*)() const;
  using Callback = void (SearcherDelegate::*)(const OptText&);
  // The two member pointers must belong to the same callback, as the type system can't tell one
  // pair from another.
  void sendMessageToObserver(const OptText& text, Responds responds, Callback callback);
  void sendExceptionMessageToObserverWithIntMessage(long error);
  OptText ResultText(int type);
  // fetchType selects the stored result and expected is the "result_type" it must carry; the two
  // differ for foot routes.
  void RouteResult(int fetchType, int expected, Responds responds, Callback callback);

  // Absent before init and after unInitSearch, which is not the same as empty: an absent list
  // refuses new observers, an empty one accepts them.
  std::optional<std::vector<std::weak_ptr<SearcherDelegate>>> m_delegateList;
  // Holds one reference, given back in unInitSearch. Null makes the request methods return false.
  CSearchInterface* m_search = nullptr;
  // True while this object counts as a user of the shared ZMSearchEngine.
  bool m_observerReference = false;
  // Engine messages first, city changes second; 0 marks a place with no registration.
  plat::foundation::NotificationCenter::Token m_tokens[2] = {};
};

}  // namespace _zenmo_framework
