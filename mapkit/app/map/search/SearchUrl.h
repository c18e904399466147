// Request URLs of the route plan and POI searches. Each builder writes the URL
// and answers 1, or 0 with out unchanged. The API host is the setting
// "mapkit.host.search_api"; the paths are fixed here.
#pragma once

#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

class IVCommonMemCacheInterface;

// "&l=<level>&b=" and the encoded "(x,y;x,y)" of a map bound bundle; each
// coordinate x100, saturated to 32 bits, /100.
CVString MapBoundParam(const CVBundle& mapBound);
inline CVString MapBoundParams(const CVBundle& mapBound) { return MapBoundParam(mapBound); }
// "&loc=" and the encoded "(x,y)" of "loc_x", "loc_y".
CVString LocationParam(const CVBundle& location);
// An answer's "sy" back to the request strategy: kind 0 driving, 1 transit.
int StrategyFromServer(int kind, int code);
inline int MapRoutePlanKind(int mode, int strategy) { return StrategyFromServer(mode, strategy); }

class CSearchUrl {
 public:
  CSearchUrl();
  ~CSearchUrl();
  CSearchUrl(const CSearchUrl&) = delete;
  CSearchUrl& operator=(const CSearchUrl&) = delete;

  // Node texts; 1 or 0 (see RouteNodeToJson for the JSON form).
  static int BuildRouteNode(const CVBundle& node, CVString& out);
  static int BuildRidingNode(const CVBundle& node, CVString& out);

  // Optional inputs are null when not given.
  int BuildBusUrl(CVString& out, int strategy, const CVBundle& start, const CVBundle& end, const CVString* cityId,
                  const CVBundle* mapBound, const CVBundle* ext) const;
  int BuildCarUrl(CVString& out, int strategy, const CVBundle& start, const CVBundle& end, const CVString* cityId,
                  const CVString* startCityId, const CVString* endCityId, const CVBundle* mapBound,
                  const CVArray<CVBundle>* wayPoints, const CVBundle* traffic, const CVBundle* ext) const;
  int BuildFootUrl(CVString& out, const CVBundle& start, const CVBundle& end, const CVString* cityId,
                   const CVString* startCityId, const CVString* endCityId, const CVBundle* mapBound,
                   const CVBundle* ext) const;
  int BuildBikeUrl(CVString& out, const CVBundle& start, const CVBundle& end, const CVString* startCity,
                   const CVString* endCity) const;
  int BuildCitySearchUrl(CVString& out, const CVString& keyword, const CVString* cityId, const CVBundle* mapBound,
                         int pageNum, int count, const CVBundle* ext) const;
  int BuildNearbySearchUrl(CVString& out, const CVString& keyword, const ZMPoint& ll, const ZMPoint& ru,
                           const CVBundle* mapBound, const CVBundle* location, int pageNum, int count, int sortType,
                           const CVBundle* ext) const;
  int BuildMultiKeySearchUrl(CVString& out, const CVString& keyword, int keyCount, const ZMPoint& ll,
                             const ZMPoint& ru, int pageNum, int count) const;
  int BuildBoundsSearchUrl(CVString& out, const CVString& keyword, const ZMPoint& ll, const ZMPoint& ru,
                           const CVBundle* mapBound, const CVBundle* location, int pageNum, int count,
                           const CVBundle* ext) const;
  int BuildIndoorSearchUrl(CVString& out, const CVString* bid, const CVString* wd, int page, int pageSize,
                           const CVString* floor) const;

 private:
  CVString Root(const char* path) const;
  int Signed(CVString& out, const CVString& root, CVString query) const;
  int Unsigned(CVString& out, const CVString& root, CVString query) const;
  void AppendCommon(CVString& query, bool withToken) const;

  CVString m_strRoot;
  CVString m_strHost;
  IVCommonMemCacheInterface* m_pCache = nullptr;
};

}  // namespace _zenmo_framework
