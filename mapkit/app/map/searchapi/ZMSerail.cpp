/*
 * Turns answer text into the search models and supplies the reading and writing rules those
 * parsers share. Text is converted to the bundle's string form, read into a local bundle, and then
 * picked apart key by key into a result object the caller owns. The answer parsers at the top hand
 * nested parts to the record readers below them, and POIs make one more trip through text on the
 * way. Writer runs the opposite way, from values to a bundle to UTF-8 text. The reading rules
 * differ in what an absent key does: some assign an empty value, others leave the property as it
 * was.
 */
#include "mapkit/app/map/searchapi/ZMSerail.h"

#include <cmath>

#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/json.h"

namespace _zenmo_framework {

using _zenmo_vi::CVCMMap;

namespace {

// "py_correct" / "suggest_query": {"num", "result"}.
void SerailCorrection(const CVBundle& b, const char* key, long& count, std::vector<std::string>& list) {
  // Without the nested bundle both outputs keep their earlier values. With it the list is emptied
  // even if "result" is absent, and the count comes from "num", so it need not equal the list's
  // size.
  const CVBundle* nested = b.GetBundle(key);
  if (nested == nullptr) return;
  count = ZMSerail::Integer(*nested, "num");
  list.clear();
  if (const CVArray<CVString>* texts = nested->GetStringArray("result"))
    for (int i = 0; i < texts->GetSize(); ++i) list.push_back(ZMSerail::FromBundleText((*texts)[i]));
}

// The POI list keys shared by the list and area answers, after "keyword".
void SerailListTail(const CVBundle& b, ZMPOIList& list) {
  // The record is created before the reader runs, so the pointer is non-null even when the answer
  // has no "current_city"; the reader then leaves it at its defaults.
  list.currentCityInfo = std::make_shared<ZMCityInfo>();
  ZMSerail::parsingCurrentCityBundle(b.GetBundle("current_city"), list.currentCityInfo);
  list.opAddress = ZMSerail::Boolean(b, "op_addr");
  // With "op_addr" unset, addressInfo is not touched, so a list object that is filled twice keeps
  // the address of the first answer. Test opAddress before using it.
  if (list.opAddress) {
    list.addressInfo = std::make_shared<ZMAddressInfo>();
    ZMSerail::parsingAddressInfoWithBundle(b.GetBundle("addrinfo"), list.addressInfo);
  }
  // Collected in a local vector and then assigned, so POIs of an earlier parse are replaced, and a
  // missing "pois" array gives an empty list.
  std::vector<std::shared_ptr<ZMPOIInfo>> pois;
  ZMSerail::parsingPOIListWithBundle(b.GetBundleArray("pois"), &pois);
  list.POIs = std::move(pois);
  SerailCorrection(b, "py_correct", list.pyCorrectCount, list.pyCorrectResult);
  SerailCorrection(b, "suggest_query", list.suggestQueryCount, list.suggestQueryResult);
}

}  // namespace

// ---- frame ----

CVString ZMSerail::ToBundleText(const std::string& text) {
  return CVCMMap::Utf8ToUnicode(text.data(), static_cast<int>(text.size()));
}

std::string ZMSerail::FromBundleText(const CVString& text) {
  // The first call has no buffer and only measures. The second fills one that has a spare byte,
  // and its own count sets the final length; a count of zero or less from either call gives an
  // empty string.
  const int n = CVCMMap::UnicodeToUtf8(text, nullptr, 0);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  const int w = CVCMMap::UnicodeToUtf8(text, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(w > 0 ? w : 0));
  return out;
}

void ZMSerail::ReadText(const std::string& text, CVBundle& out, int maxValues) {
  // Cleared first, so that empty text leaves an empty bundle even when the caller reuses one.
  out.Clear();
  if (!text.empty()) out.InitWithString(ToBundleText(text), maxValues);
}

int ZMSerail::Integer(const CVBundle& b, const char* key) { return b.GetInt(key); }
bool ZMSerail::Boolean(const CVBundle& b, const char* key) { return b.GetBool(key) != 0; }
// For flags that answers carry as integers, such as "loc_attr" and "acc_flag"; Boolean reads
// through GetBool instead.
bool ZMSerail::NonZero(const CVBundle& b, const char* key) { return b.GetInt(key) != 0; }
double ZMSerail::Double(const CVBundle& b, const char* key) { return b.GetDouble(key); }
int64_t ZMSerail::Truncated(const CVBundle& b, const char* key) { return CoordTruncInt64(b.GetDouble(key)); }

std::string ZMSerail::StringOrEmpty(const CVBundle& b, const char* key) {
  const CVString* s = b.GetString(key);
  return s != nullptr ? FromBundleText(*s) : std::string();
}

void ZMSerail::StringIfPresent(const CVBundle& b, const char* key, std::string& property) {
  // An absent key keeps the property's value, unlike StringOrEmpty, which would overwrite it with
  // an empty string.
  if (const CVString* s = b.GetString(key)) property = FromBundleText(*s);
}

void ZMSerail::StringIfPresent(const CVBundle& b, const char* key, OptText& property) {
  if (const CVString* s = b.GetString(key)) property = FromBundleText(*s);
}

ZMPoint ZMSerail::MapPoint(const CVBundle& b, const char* key) {
  ZMPoint p{0, 0};
  const CVString* geo = b.GetString(key);
  // Anything but one point leaves (0, 0).
  if (geo == nullptr || !ZMAppTools::TransGeoToPoint(geo, &p)) p = ZMPoint{0, 0};
  return p;
}

ZMPoint ZMSerail::DegreePoint(const CVBundle& b, const char* key) {
  const ZMPoint mc = MapPoint(b, key);
  // The (0, 0) that MapPoint gives for an unusable geometry is converted like any other point, so
  // callers get no separate sign that the position was absent.
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
  return ZMPoint{ll.x, ll.y};
}

void ZMSerail::TelephoneList(const CVBundle& b, const char* key, std::vector<std::string>& property) {
  const CVString* s = b.GetString(key);
  // An absent or empty string keeps the old list, while a text of commas alone replaces it with an
  // empty one.
  if (s == nullptr || s->IsEmpty()) return;
  const std::string text = FromBundleText(*s);
  std::vector<std::string> pieces;
  size_t from = 0;
  // Empty pieces are dropped: "12,,34" gives "12" at 0, nothing at 3 and "34" at 4. After a
  // trailing comma from equals the size, which find accepts, and the next step moves past the end
  // and stops the loop.
  while (from <= text.size()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    if (comma > from) pieces.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  property = std::move(pieces);
}

int ZMSerail::PlaceFlag(const std::string& text) {
  // The position in this table plus one is the stored number, so "venue" at index 2 becomes 3.
  // Reordering or inserting changes the meaning of the numbers, and the loop bound must follow the
  // table's length.
  static const char* const kFlags[] = {"oril", "ktv", "venue", "rebate", "groupon", "premium"};
  for (int i = 0; i < 6; ++i)
    if (text == kFlags[i]) return i + 1;
  return 0;
}

void ZMSerail::StringDictionary(const CVBundle& b, const char* key, nlohmann::json& property, bool withFlags) {
  const CVBundle* nested = b.GetBundle(key);
  // Without the nested bundle the property is left alone; with it the whole dictionary is
  // replaced, not merged.
  if (nested == nullptr) return;
  nlohmann::json dict = nlohmann::json::object();
  CVArray<CVString> keys;
  nested->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const std::string name = FromBundleText(keys[i]);
    // Words PlaceFlag does not know are dropped: "ktv", "x", "premium" become [2, 6]. If none is
    // known the key is left out altogether. The continue also keeps "flag" away from the string
    // branch below, so it is never stored as text here.
    if (withFlags && name == "flag") {
      nlohmann::json numbers = nlohmann::json::array();
      if (const CVArray<CVString>* flags = nested->GetStringArray(keys[i])) {
        for (int f = 0; f < flags->GetSize(); ++f) {
          const int n = PlaceFlag(FromBundleText((*flags)[f]));
          if (n != 0) numbers.push_back(n);
        }
      }
      if (!numbers.empty()) dict[name] = std::move(numbers);
      continue;
    }
    // Members of other kinds are left out.
    if (const CVString* v = nested->GetString(keys[i])) dict[name] = FromBundleText(*v);
  }
  property = std::move(dict);
}

void ZMSerail::Writer::SetString(const char* key, const std::string& value) {
  m_bundle.SetString(key, ToBundleText(value));
}

void ZMSerail::Writer::SetInt(const char* key, int64_t value) {
  m_bundle.SetInt(key, static_cast<int32_t>(value));
}

void ZMSerail::Writer::SetBool(const char* key, bool value) { m_bundle.SetBool(key, value ? 1 : 0); }

double ZMSerail::LeadingNumber(const std::string& text) {
  // The text is wrapped as a JSON string so that the platform's JSON number reading does the
  // parsing.
  return plat::foundation::JsonNumberValue(nlohmann::json(text)).value_or(0.0);
}

int32_t ZMSerail::Hundredths(double v) {
  const double scaled = v * 100;
  // 4.56 * 100 comes out just under 456; it lies within 1e-6 of 456 and is stored as 456, where
  // plain truncation would give 455. 4.567 gives about 456.7, is not near a whole number and is
  // cut to 456. NaN fails the comparison and falls through to the last return.
  const double nearest = std::round(scaled);
  if (std::fabs(scaled - nearest) <= 1e-6) return CoordTruncInt32(nearest);
  return CoordTruncInt32(scaled);
}

void ZMSerail::Writer::SetPoint(const char* key, const ZMPoint& point) {
  // Not through the plain x * 100 truncation: 4.56 * 100 is 455.99999...
  _zenmo_vi::CComplexPt geometry(_zenmo_vi::_VPoint{Hundredths(point.x), Hundredths(point.y)});
  CVString geo;
  geometry.ToGeoString(&geo);
  m_bundle.SetString(key, geo);
}

void ZMSerail::Writer::SetWriter(const char* key, const Writer& nested) { m_bundle.SetBundle(key, nested.m_bundle); }

void ZMSerail::Writer::SetWriterArray(const char* key, const std::vector<Writer>& list) {
  if (list.empty()) return;
  CVArray<CVBundle> bundles;
  bundles.SetSize(0, static_cast<int>(list.size()));  // one growth, not one per 1,024
  for (const Writer& w : list) bundles.Add(w.m_bundle);
  m_bundle.SetBundleArray(key, bundles);
}

void ZMSerail::Writer::SetDoubleArray(const char* key, const std::vector<double>& values) {
  if (values.empty()) return;
  CVArray<double> numbers;
  // Size 0 with a growth step: the array starts empty, so the first Add lands at index 0.
  numbers.SetSize(0, static_cast<int>(values.size()));
  for (double v : values) numbers.Add(v);
  m_bundle.SetDoubleArray(key, numbers);
}

std::string ZMSerail::Writer::Text() const {
  CVString out;
  m_bundle.SerializeToString(out);
  return FromBundleText(out);
}

// ---- answers ----

bool ZMSerail::parsePOIListSearchResult(const OptText& text, const std::shared_ptr<ZMPOIList>& result) {
  if (!text || !result) return false;
  CVBundle b;
  ReadText(*text, b);
  // The reading is not tested, so text that is not a JSON object still returns true, with the
  // counts and strings below overwritten by their absent values.
  ZMPOIList& r = *result;
  r.resultType = Integer(b, "result_type");
  r.rpstrategy = Integer(b, "rp_strategy");
  r.totalCount = Integer(b, "total");
  r.jumpToMapOrList = NonZero(b, "loc_attr");
  r.currentCount = Integer(b, "count");
  r.opgel = Boolean(b, "op_gel");
  r.QID = StringOrEmpty(b, "qid");
  r.keyword = StringOrEmpty(b, "keyword");
  SerailListTail(b, r);
  return true;
}

bool ZMSerail::parseAreaSearchResult(const OptText& text, const std::shared_ptr<ZMAreaSearchResult>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMAreaSearchResult& r = *result;
  r.resultType = Integer(b, "result_type");
  r.strategy = StringOrEmpty(b, "strategy");
  r.rpstrategy = Integer(b, "rp_strategy");
  r.totalCount = Integer(b, "total");
  r.QID = StringOrEmpty(b, "qid");
  r.jumpToMapOrList = NonZero(b, "loc_attr");
  r.currentCount = Integer(b, "count");
  r.opgel = Boolean(b, "op_gel");
  r.keyword = StringOrEmpty(b, "keyword");
  // Created whether or not "placeparam" is there, so callers can read through the pointer after a
  // successful parse.
  r.placeParameterInfo = std::make_shared<ZMPlaceParameterInfo>();
  parsingPlaceParameterInfoWithBundle(b.GetBundle("placeparam"), r.placeParameterInfo);
  SerailListTail(b, r);
  std::vector<std::shared_ptr<ZMPOIInfo>> centers;
  // The same reader as for "pois", so the centres are full POI records with positions in degrees.
  parsingPOIListWithBundle(b.GetBundleArray("center_points"), &centers);
  r.centerPoints = std::move(centers);
  return true;
}

bool ZMSerail::parseCityListSearchResult(const OptText& text, const std::shared_ptr<ZMCityList>& result) {
  if (!text || !result) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMCityList& r = *result;
  r.resultType = Integer(b, "result_type");
  // The count the answer states; it is not derived from "citys", so loops should use the size of
  // cities.
  r.cityCount = Integer(b, "count");
  r.currentNull = Boolean(b, "current_null");
  r.currentCityInfo = std::make_shared<ZMCityInfo>();
  parsingCurrentCityBundle(b.GetBundle("current_city"), r.currentCityInfo);
  std::vector<std::shared_ptr<ZMCityElement>> cities;
  if (const CVArray<CVBundle>* list = b.GetBundleArray("citys")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      const CVBundle& c = (*list)[i];
      auto e = std::make_shared<ZMCityElement>();
      e->code = Integer(c, "code");
      e->count = Integer(c, "num");
      e->name = StringOrEmpty(c, "name");
      cities.push_back(std::move(e));
    }
  }
  r.cities = std::move(cities);
  return true;
}

// ---- records ----

void ZMSerail::parsingCurrentCityBundle(const CVBundle* b, const std::shared_ptr<ZMCityInfo>& r) {
  if (b == nullptr || !r) return;
  r->iType = Integer(*b, "type");
  r->iCityID = Integer(*b, "code");
  r->cityName = StringOrEmpty(*b, "name");
  r->level = Integer(*b, "level");
  r->bSupBus = Boolean(*b, "sup_bus");
  r->bSupSubway = Boolean(*b, "sup_subway");
  r->bSupLuKuang = Boolean(*b, "sup_lukuang");
  // Stays in map units, which is what getCurrentCitySerailResult writes back; a POI's GEO from
  // parsingPOIInfoWithJsonString is in degrees.
  r->pt = MapPoint(*b, "geo");
}

void ZMSerail::parsingAddressInfoWithBundle(const CVBundle* b, const std::shared_ptr<ZMAddressInfo>& r) {
  if (b == nullptr || !r) return;
  r->name = StringOrEmpty(*b, "name");
  r->address = StringOrEmpty(*b, "address");
  r->precise = Integer(*b, "precise");
  r->GEO = MapPoint(*b, "geo");
}

void ZMSerail::parsingPlaceParameterInfoWithBundle(const CVBundle* b,
                                                   const std::shared_ptr<ZMPlaceParameterInfo>& r) {
  if (b == nullptr || !r) return;
  r->type = StringOrEmpty(*b, "type");
  r->sortKey = StringOrEmpty(*b, "sortkey");
  r->sortRule = Integer(*b, "sortrule");
}

void ZMSerail::parsingPOIListWithBundle(const CVArray<CVBundle>* bundles,
                                        std::vector<std::shared_ptr<ZMPOIInfo>>* result) {
  if (bundles == nullptr || result == nullptr || bundles->GetSize() == 0) return;
  // Records are appended, so a caller that wants only the new ones passes an empty vector. Each
  // bundle is serialised and parsed again because the single-record reader takes JSON text; that
  // keeps one set of POI rules for both entries, at the cost of a second parse per record.
  for (int i = 0; i < bundles->GetSize(); ++i) {
    CVString json;
    (*bundles)[i].SerializeToString(json);
    auto poi = std::make_shared<ZMPOIInfo>();
    parsingPOIInfoWithJsonString(FromBundleText(json), poi);
    result->push_back(std::move(poi));
  }
}

void ZMSerail::parsingPOIInfoWithJsonString(const std::string& json, const std::shared_ptr<ZMPOIInfo>& r) {
  if (!r) return;
  CVBundle b;
  ReadText(json, b);
  r->GEO = DegreePoint(b, "geo");
  r->name = StringOrEmpty(b, "name");
  r->accFlag = NonZero(b, "acc_flag");
  r->type = Integer(b, "type");
  r->UID = StringOrEmpty(b, "uid");
  r->address = StringOrEmpty(b, "addr");
  r->rpdes = StringOrEmpty(b, "rp_des");
  TelephoneList(b, "tel", r->tel);
  r->isContainDeepDetail = Boolean(b, "detail");
  r->distance = Truncated(b, "distance");
  // The true turns the "flag" words into numbers; the place detail parser passes false and reads
  // "place" as plain strings.
  StringDictionary(b, "place", r->placeInfo, true);
}

}  // namespace _zenmo_framework
