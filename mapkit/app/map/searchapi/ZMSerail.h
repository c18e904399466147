// The answer parser: reads the JSON text of a search result bundle into the
// search engine's internal models, and writes models back as JSON text. No
// state: every operation builds a bundle from the text, reads it and drops it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/search/SearchModels.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

class ZMSerail {
 public:
  ZMSerail() = delete;

  // Answers: false when the text or the result is missing (the area parser
  // also for empty text); text that is not a JSON object reads as empty.
  static bool parsePOIListSearchResult(const OptText& text, const std::shared_ptr<ZMPOIList>& result);
  static bool parseAreaSearchResult(const OptText& text, const std::shared_ptr<ZMAreaSearchResult>& result);
  static bool parseCityListSearchResult(const OptText& text, const std::shared_ptr<ZMCityList>& result);
  // Geocoding, reverse geocoding (both false for empty text too), especial
  // query and current city (false unless "result_type" is 4); ZMSerailGeo.cpp.
  static bool parseGeoCodeResult(const OptText& text, const std::shared_ptr<ZMGEOResult>& result);
  static bool parseReverseGEOSearchResult(const OptText& text, const std::shared_ptr<ZMReverseGEOResult>& result);
  static bool parseEspecialQuerySearchResult(const OptText& text, const std::shared_ptr<ZMEspecialQuery>& result);
  static bool parseUpdateCurrentCityResult(const OptText& text, const std::shared_ptr<ZMCityInfo>& result);

  // List answers: false when the text or the result is missing or the text
  // is empty (and for suggestion arrays of different lengths); the update
  // parser answers false in every case, its array tells what was read.
  static bool parseBusLineDetailResult(const OptText& text, const std::shared_ptr<ZMBusLine>& result);
  static bool parseSuggestionResult(const OptText& text, const std::shared_ptr<SuggestionResult>& result);
  static bool parsePoiBkgDataResult(const OptText& text, const std::shared_ptr<ZMPoiBkgData>& result);
  static bool parseOnlineResult(const OptText& text, std::vector<std::shared_ptr<ZMOnlineUpData>>* result);

  // Routes (ZMSerailRoutes.cpp): false when the text or result is missing or
  // the text is empty; a missing argument writes no text.
  static bool parseBusRouteResult(const OptText& text, const std::shared_ptr<ZMBusRoute>& result);
  static OptText getBusRouteSerailResult(const std::shared_ptr<ZMBusRoute>& route);
  static bool parseCarOrFootRouteResult(const OptText& text, const std::shared_ptr<ZMCarRoute>& result);
  static OptText getCarOrFootRouteSerailResult(const std::shared_ptr<ZMCarRoute>& route);
  static bool parseRouteAddrResult(const OptText& text, const std::shared_ptr<ZMAddressList>& result);

  // Place detail and the record writers (ZMSerailDetail.cpp).
  static bool parsePOIDetailSearchResult(const OptText& text, const std::shared_ptr<ZMPOIDetail>& result);
  static OptText getPlaceParameterSerailResult(const std::shared_ptr<ZMPlaceParameterInfo>& info);
  static OptText getCurrentCitySerailResult(const std::shared_ptr<ZMCityInfo>& city);
  static OptText getAddressInfoSerailResult(const std::shared_ptr<ZMAddressInfo>& address);

  // Record readers: nothing happens for a null bundle or result.
  static void parsingCurrentCityBundle(const CVBundle* bundle, const std::shared_ptr<ZMCityInfo>& result);
  static void parsingAddressInfoWithBundle(const CVBundle* bundle, const std::shared_ptr<ZMAddressInfo>& result);
  static void parsingPlaceParameterInfoWithBundle(const CVBundle* bundle,
                                                  const std::shared_ptr<ZMPlaceParameterInfo>& result);
  static void parsingPOIListWithBundle(const CVArray<CVBundle>* bundles,
                                       std::vector<std::shared_ptr<ZMPOIInfo>>* result);
  static void parsingPOIInfoWithJsonString(const std::string& json, const std::shared_ptr<ZMPOIInfo>& result);

  // ---- The frame every operation of the class shares ----

  // Step 2 of a parse: the text's UTF-8 converted and read into a fresh
  // bundle; the reading's result is not tested.
  static void ReadText(const std::string& text, CVBundle& out, int maxValues = _zenmo_vi::cJSON_MaxValues);
  // Strings between the models and bundles.
  static CVString ToBundleText(const std::string& text);
  static std::string FromBundleText(const CVString& text);

  // Reading rules (absent key or another kind: the rule's absent value).
  static int Integer(const CVBundle& b, const char* key);
  static bool Boolean(const CVBundle& b, const char* key);
  static bool NonZero(const CVBundle& b, const char* key);
  static double Double(const CVBundle& b, const char* key);
  static int64_t Truncated(const CVBundle& b, const char* key);
  static std::string StringOrEmpty(const CVBundle& b, const char* key);
  static void StringIfPresent(const CVBundle& b, const char* key, std::string& property);
  static void StringIfPresent(const CVBundle& b, const char* key, OptText& property);
  // Map units (the geometry / 100); (0, 0) for anything but one point.
  static ZMPoint MapPoint(const CVBundle& b, const char* key);
  // x longitude, y latitude, in degrees.
  static ZMPoint DegreePoint(const CVBundle& b, const char* key);
  static void TelephoneList(const CVBundle& b, const char* key, std::vector<std::string>& property);
  // Every string member; "flag" (an array of strings) by the flag rule when
  // withFlags is set.
  static void StringDictionary(const CVBundle& b, const char* key, nlohmann::json& property, bool withFlags);
  // "oril" 1 ... "premium" 6; 0 for any other text.
  static int PlaceFlag(const std::string& text);
  // The decimal number at the start of a text (C locale); 0 when none.
  static double LeadingNumber(const std::string& text);
  // A point's coordinate in the hundredths a geometry text stores: one that
  // lies within 1e-6 of a whole hundredth is that hundredth (a point read
  // from its text writes back the same text), others are truncated toward
  // zero; saturated at 32 bits, NaN 0.
  static int32_t Hundredths(double v);

  // The serialise frame: values into a bundle, then its JSON text.
  class Writer {
   public:
    void SetString(const char* key, const std::string& value);
    void SetInt(const char* key, int64_t value);  // as a 32-bit value
    void SetBool(const char* key, bool value);
    // One point, x and y in hundredths.
    void SetPoint(const char* key, const ZMPoint& point);
    void SetWriter(const char* key, const Writer& nested);
    // Nothing is written for an empty list.
    void SetWriterArray(const char* key, const std::vector<Writer>& list);
    void SetDoubleArray(const char* key, const std::vector<double>& values);
    std::string Text() const;

   private:
    CVBundle m_bundle;
  };
};

}  // namespace _zenmo_framework
