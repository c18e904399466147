// The internal result and request models of the search engine: plain records
// held by std::shared_ptr (nested models are shared, not copied). Texts whose
// fresh value is nil are std::optional; texts that start empty are strings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/coord/ZMKGeometry.h"

namespace _zenmo_framework {

using OptText = std::optional<std::string>;

// ---- Place and city results ----

struct ZMCityInfo {
  // Starts at -1 because 0 is a city type of its own: ParseCityQueryResult gives type 0 the level
  // 4.
  int iType = -1;
  int iCityID = 0;
  ZMPoint pt;
  int level = -1;
  bool bSupBus = false;
  bool bSupSubway = false;
  bool bSupLuKuang = false;
  OptText uid;
  OptText cityName;
};

// The fields correspond to the keys type, sortkey and sortrule that ParsePoiListResult writes into
// the "placeparam" bundle.
struct ZMPlaceParameterInfo {
  std::string type;
  std::string sortKey;
  long sortRule = 0;
};

struct ZMAddressInfo {
  std::string address;
  std::string name;
  long precise = 0;
  ZMPoint GEO;
};

struct ZMPOIInfo {
  // Lists hold these records through base pointers, so the virtual destructor also lets a dynamic
  // cast tell a ZMPOIDetail from a plain record.
  virtual ~ZMPOIInfo() = default;
  ZMPoint GEO;
  std::string name;
  long type = 0;
  std::string UID;
  std::string address;
  std::vector<std::string> tel;
  // Unset means no value was given, which differs from a text that was given but is empty.
  OptText zip;
  bool isContainDeepDetail = false;
  bool accFlag = false;
  long distance = 0;
  // Starts as an empty object and not as JSON null, so value() with a default works on a fresh
  // record; on a null it would throw.
  nlohmann::json placeInfo = nlohmann::json::object();
  OptText rpdes;
};

struct ZMBusLineElement {
  std::string address;
  std::string name;
  std::string UID;
};

struct ZMSubwayLineInfo {
  std::string color, number, UID, firstTime, lastTime, name, terminal;
};

struct ZMAroundInfo {
  std::string bsInfo, exitName, exitRound;
};

// Adds to the place record, so a detail can stand wherever a ZMPOIInfo is expected,
// ZMPOIList::POIs included.
struct ZMPOIDetail : ZMPOIInfo {
  long resultType = 0;
  long cityID = 0;
  std::vector<std::shared_ptr<ZMBusLineElement>> busLines;
  int detailType = -2;
  nlohmann::json detailInfos = nlohmann::json::object();
  nlohmann::json detailTitleLinks = nlohmann::json::object();
  std::vector<std::string> detailPictureLinks;
  std::string detailPrice;
  std::vector<std::shared_ptr<ZMSubwayLineInfo>> detailLines;
  std::vector<std::shared_ptr<ZMAroundInfo>> detailAroundInfos;
  nlohmann::json detailHouseAros = nlohmann::json::object();
};

struct ZMPOIList {
  virtual ~ZMPOIList() = default;
  long resultType = 0;
  long totalCount = 0;
  long currentCount = 0;
  bool opgel = false;
  std::string keyword;
  std::string QID;
  // This record, the city and the address are created with the list, so a fresh list can be filled
  // without null tests. Copying the list copies only the pointers: a change made through one copy
  // shows in the other.
  std::shared_ptr<ZMPlaceParameterInfo> placeParameterInfo = std::make_shared<ZMPlaceParameterInfo>();
  std::shared_ptr<ZMCityInfo> currentCityInfo = std::make_shared<ZMCityInfo>();
  std::shared_ptr<ZMAddressInfo> addressInfo = std::make_shared<ZMAddressInfo>();
  bool opAddress = false;
  bool jumpToMapOrList = false;
  // The size of this vector is not tied to totalCount or currentCount; code that indexes it must
  // go by size().
  std::vector<std::shared_ptr<ZMPOIInfo>> POIs;
  long pyCorrectCount = 0;
  std::vector<std::string> pyCorrectResult;
  long suggestQueryCount = 0;
  std::vector<std::string> suggestQueryResult;
  long rpstrategy = 0;
};

// Keeps the centre places apart from POIs, as ParsePoiListWithCenters does with "center_points"
// and "pois".
struct ZMAreaSearchResult : ZMPOIList {
  std::vector<std::shared_ptr<ZMPOIInfo>> centerPoints;
  std::string strategy;
};

struct ZMCityElement {
  long count = 0;
  long code = 0;
  std::string name;
};

struct ZMCityList {
  long resultType = 0;
  long cityCount = 0;
  bool currentNull = false;
  // Present from the start, so being non-null does not show that a city was read.
  std::shared_ptr<ZMCityInfo> currentCityInfo = std::make_shared<ZMCityInfo>();
  std::vector<std::shared_ptr<ZMCityElement>> cities;
};

struct ZMEspecialQuery {
  long resultType = 0;
  double locationX = 0;
  double locationY = 0;
  long level = 0;
  std::shared_ptr<ZMCityInfo> currentCityInfo = std::make_shared<ZMCityInfo>();
};

struct ZMGEOResult {
  long resultType = 0;
  OptText address;
  ZMPoint point;
  OptText cityName;
  long error = 0;
};

struct ZMReverseGEOResult {
  long resultType = 0;
  OptText address;
  ZMPoint point;
  std::vector<std::shared_ptr<ZMPOIInfo>> surroundPOIList;
  OptText business;
  long cityId = 0;
  OptText cityName, province, district, streetName, streetNumber;
};

struct ZMPoiBkgDataElem {
  OptText uid, name;
  ZMPoint point;
  nlohmann::json placeInfo;  // null until set
  OptText tel, address;
};

struct ZMPoiBkgData {
  // Unset and empty are two states here: test the optional before reading the vector.
  std::optional<std::vector<std::shared_ptr<ZMPoiBkgDataElem>>> poiBkgDataList;
  OptText keyWord;
  // Stored on its own and not derived from the list, so whoever changes the list has to keep the
  // two in step.
  int poiBkgDataCount = 0;
};

struct SuggestionData {
  OptText poiName, poiAddr, cityName, districtName, roadName, cityID;
};

struct SuggestionResult {
  OptText suggestionKeyWord;
  std::vector<std::shared_ptr<SuggestionData>> suggestionDataArray;
  int type = 0;
  bool bPinYin = false;
};

struct ZMUpDataInfo {
  OptText compressName, contentMD5, rootDIR, modulVersion, upURL;
  int upMode = 0;
  OptText deleteFiles, alterFiles, modulFiles, fullpathFile;
};

struct ZMOnlineUpData {
  OptText moduleName;
  int resultCode = 0;
  // Created with the record; callers can write into it at once, but cannot take a non-null pointer
  // as a sign of an upgrade.
  std::shared_ptr<ZMUpDataInfo> upgradeInfo = std::make_shared<ZMUpDataInfo>();
};

struct ZMCheckUpData {
  OptText module_ver, module_ver_subway, net, os, sv;
};

// ---- Route and bus line models ----

class CRPNode {
 public:
  int cNodeKind = -1;
  ZMPoint pt;
  OptText name;
  OptText uid;
  // A negative id means none, and cityName() then falls back to the stored name. Zero is a real id
  // and gives the text "0".
  int cityId = -1;
  // The decimal city id when it is 0 or more, else the stored name, else "".
  std::string cityName() const;
  // Does not touch cityId, so the new name stays hidden from cityName() while the id is 0 or more.
  void setCityName(OptText name) { m_cityName = std::move(name); }

 private:
  // Private so that readers go through cityName() and its rule that the id comes before the name.
  OptText m_cityName;
};

struct ZMItsRouteInfo {
  int trafficeType = 0;
  int tickTime = 0;
};

struct ZMAddressResultInfo {
  int startTotal = 0, endTotal = 0, startCount = 0, endCount = 0;
  bool isStartCityList = false, isEndCityList = false, isEndPrio = false, isStartPrio = false;
  int startCityId = 0, endCityId = 0;
  bool isMutableCity = false;
  int routePlanKind = 3;
  OptText startCityName, endCityName, startKeyWord, endKeyWord;
};

struct ZMAddressInfoNode {
  OptText uid, name, address;
  ZMPoint point;
  int nodeType = -1;
  int nodeFlag = -1;
};

struct ZMCityInfoNode {
  OptText cityName;
  int cityId = -1;
  int resultNumber = -1;
};

struct ZMAddressList {
  // Null in a fresh list, as is currentCity, unlike the nested records of ZMPOIList: test before
  // use.
  std::shared_ptr<ZMAddressResultInfo> resultInfo;
  // An unset list was not supplied, while a set but empty one was supplied without candidates.
  // Start and end are independent, so one can be set without the other.
  std::optional<std::vector<std::shared_ptr<ZMAddressInfoNode>>> startAddressList, endAddressList;
  std::optional<std::vector<std::shared_ptr<ZMCityInfoNode>>> startCityList, endCityList;
  // One inner list per way point, at equal indexes in both.
  std::optional<std::vector<std::vector<std::shared_ptr<ZMAddressInfoNode>>>> waypointsAddressList;
  // A way point with no cities to choose from still needs an empty inner list here, or the later
  // ones shift. With three way points where only the third has cities, the sizes are 0, 0 and n.
  std::optional<std::vector<std::vector<std::shared_ptr<ZMCityInfoNode>>>> waypointsCityList;
  std::shared_ptr<ZMCityInfo> currentCity;
};

struct ZMBusStation {
  OptText name, uid;
  ZMPoint point;
};

struct ZMBusLineDetail {
  std::string company, linePath, busLineName, startTime, endTime, busLineUid;
  std::vector<std::shared_ptr<ZMBusStation>> busStations;
  bool isMonTicket = false;
  // Starts at -1, so a price of 0 stays distinct from one that was not given; basicPrice starts at
  // 0 and cannot show that difference.
  int maxPrice = -1;
  OptText busLineDirection;
  int basicPrice = 0;
};

struct ZMBusLine {
  std::shared_ptr<ZMCityInfo> cityInfo = std::make_shared<ZMCityInfo>();
  std::vector<std::shared_ptr<ZMBusLineDetail>> content;
  // Total and count start at -1, which tells a fresh record from an answer with no lines.
  int total = -1;
  int count = -1;
};

struct ZMBusItsInfo {
  int remindTime = 0, remindDis = 0, remindStop = 0;
};

struct ZMRouteStepInfo {
  int type = -1;
  OptText lineName, uid, getOnUid, getOffUid, getOnStationName, getOffStationName;
  int stationNum = 0;
  OptText startTime, endTime;
  // Null until someone attaches the record, so a ride without it has to be expected.
  std::shared_ptr<ZMBusItsInfo> busItsInfo;
  int totalPrice = 0;
  int zonePrice = 0;
};

struct ZMBusRouteStep {
  int type = -1;
  OptText linePath, startTip, endTip, stepFormatTip;
  std::shared_ptr<ZMRouteStepInfo> stepInfo;
  int distance = 0, time = 0;
  ZMPoint startPt, endPt;
};

struct ZMBusRouteNode {
  OptText name;
  ZMPoint pt;
  OptText uid;
  bool bBusStop = false;
};

struct ZMTaxiInfo {
  OptText desc;
  int distance = 0, duration = 0;
  float perKMPrice = 0;
  int totalPrice = 0;
};

struct ZMBusOneRoute {
  // One inner list per stage of the trip: its alternative rides.
  std::optional<std::vector<std::vector<std::shared_ptr<ZMBusRouteStep>>>> busRouteSteps;
  int distance = 0, time = 0;
  // The ends of this one route; ZMBusRoute has its own pair. Both pointers start null.
  std::shared_ptr<ZMBusRouteNode> st, en;
};

struct ZMBusRoute {
  OptText urlMd5;
  int planKind = 0;
  bool bHaveSubWay = false;
  // A plain vector, so a missing list and an empty one look alike here; ZMCarRoute::carRoutes
  // keeps them apart.
  std::vector<std::shared_ptr<ZMBusOneRoute>> routeList;
  int total = 0, sy = 0, price = 0;
  std::shared_ptr<ZMCityInfo> curCity;
  std::shared_ptr<ZMBusRouteNode> st, en;
  std::shared_ptr<ZMTaxiInfo> taxiInfo;
};

struct ZMCarRouteStep {
  int distance = 0, time = 0, type = 0, iInCity = 0, direction = 0, turn = 0;
  OptText linePath, startTip, endTip, linkFormatTip;
  // Since copyData leaves these alone, a step made by copyRouteData has default points and needs
  // them set separately.
  ZMPoint startPoint, endPoint;
  // Scalars and the texts the other step holds; points stay. Null does nothing.
  void copyData(const std::shared_ptr<const ZMCarRouteStep>& other);
};

struct ZMItsRouteStatus {
  // Nothing in the type ties the two lengths together, so code that walks both arrays must check
  // each size.
  std::vector<double> endArray;
  std::vector<double> statusArray;
};

struct ZMCarOneRoute {
  int distance = 0, time = 0, price = 0;
  // After copyRouteData this is set even when the source had no list: it then holds an empty
  // vector, and the difference between unset and empty is lost.
  std::optional<std::vector<std::shared_ptr<ZMCarRouteStep>>> stepList;
  std::shared_ptr<ZMBusRouteNode> startPoint, endPoint;
  bool bHaveIts = false;
  OptText strDigest;
  // Not carried over by copyRouteData, which also leaves the end points, bHaveIts and the digest
  // of the target as they were.
  std::optional<std::vector<std::shared_ptr<ZMItsRouteStatus>>> linkItsStepList;
  // Distance, time, price and fresh copies of every step. Null does nothing.
  void copyRouteData(const std::shared_ptr<const ZMCarOneRoute>& other);
};

struct ZMCarRoute {
  int total = 0, sy = 0, planKind = 0;
  // Routes are shared pointers, so a copy of this record refers to the same routes; copyRouteData
  // is the way to get steps that can be changed alone.
  std::optional<std::vector<std::shared_ptr<ZMCarOneRoute>>> carRoutes;
  std::shared_ptr<ZMCityInfo> currentCity;
  std::shared_ptr<ZMBusRouteNode> startPoint, endPoint;
  std::optional<std::vector<std::shared_ptr<CRPNode>>> wayPoints;
  std::shared_ptr<ZMCityInfo> startCity, endCity;
  OptText urlMd5;
  bool isMutilCityCarRoute = false;
  bool avoid_jam = false;
  std::shared_ptr<ZMTaxiInfo> taxiInfo;
};

}  // namespace _zenmo_framework
