// Route results between their JSON text and the search models: transit,
// driving or walking, and the route address lists.
#include <string>

#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"

namespace _zenmo_framework {

namespace {

using Writer = ZMSerail::Writer;

// A point key read only when present (as text); another kind counts as absent.
void SerailPointIfPresent(const CVBundle& b, const char* key, ZMPoint& property) {
  if (b.GetString(key) != nullptr) property = ZMSerail::MapPoint(b, key);
}

// An unset value writes no key, so the reader finds it absent again. A value that is set but empty
// is still written, which keeps the two cases apart.
void SerailSetIfPresent(Writer& w, const char* key, const OptText& value) {
  if (value) w.SetString(key, *value);
}

// Uses the same keys as SerailWriteCity. A key renamed or added in one must change in the other,
// or the field is lost when a route is written and read back.
std::shared_ptr<ZMCityInfo> SerailReadCity(const CVBundle& b) {
  auto city = std::make_shared<ZMCityInfo>();
  city->iType = ZMSerail::Integer(b, "type");
  city->iCityID = ZMSerail::Integer(b, "code");
  ZMSerail::StringIfPresent(b, "name", city->cityName);
  city->level = ZMSerail::Integer(b, "level");
  city->bSupBus = ZMSerail::Boolean(b, "sup_bus");
  city->bSupSubway = ZMSerail::Boolean(b, "sup_subway");
  city->bSupLuKuang = ZMSerail::Boolean(b, "sup_lukuang");
  SerailPointIfPresent(b, "geo", city->pt);
  return city;
}

Writer SerailWriteCity(const std::shared_ptr<ZMCityInfo>& city) {
  // A missing city is written as one with zero numbers and a zero point instead of being left out.
  // A route with no city therefore reads back with a city object, not with a null pointer.
  const ZMCityInfo c = city ? *city : ZMCityInfo{0, 0, ZMPoint{0, 0}, 0};
  Writer w;
  w.SetInt("type", c.iType);
  w.SetInt("code", c.iCityID);
  SerailSetIfPresent(w, "name", c.cityName);
  w.SetInt("level", c.level);
  w.SetBool("sup_bus", c.bSupBus);
  w.SetBool("sup_subway", c.bSupSubway);
  w.SetBool("sup_lukuang", c.bSupLuKuang);
  w.SetPoint("geo", c.pt);
  return w;
}

// "total_price" is a number, or the text the transit reader writes.
int SerailTaxiPrice(const CVBundle& taxi) {
  // The text form is tried first and cut to a 32-bit integer after its leading number is parsed.
  // Any other kind falls through to the integer read.
  if (const CVString* text = taxi.GetString("total_price"))
    return CoordTruncInt32(ZMSerail::LeadingNumber(ZMSerail::FromBundleText(*text)));
  return ZMSerail::Integer(taxi, "total_price");
}

std::shared_ptr<ZMTaxiInfo> SerailReadTaxi(const CVBundle& b) {
  auto taxi = std::make_shared<ZMTaxiInfo>();
  taxi->distance = ZMSerail::Integer(b, "distance");
  taxi->duration = ZMSerail::Integer(b, "duration");
  taxi->totalPrice = SerailTaxiPrice(b);
  ZMSerail::StringIfPresent(b, "remark", taxi->desc);
  const CVArray<CVBundle>* detail = b.GetBundleArray("detail");
  // The size test protects the access to element 0. Only the first "detail" entry supplies the
  // price per kilometre; later entries are ignored.
  if (detail != nullptr && detail->GetSize() > 0) {
    if (const CVString* km = (*detail)[0].GetString("km_price"))
      taxi->perKMPrice = static_cast<float>(ZMSerail::LeadingNumber(ZMSerail::FromBundleText(*km)));
  }
  return taxi;
}

// Shared by the transit and driving readers for their start and end points, and by the driving
// reader for waypoints.
std::shared_ptr<ZMBusRouteNode> SerailReadNode(const CVBundle& b) {
  auto node = std::make_shared<ZMBusRouteNode>();
  node->bBusStop = ZMSerail::Boolean(b, "bus_stop");
  SerailPointIfPresent(b, "geo", node->pt);
  ZMSerail::StringIfPresent(b, "uid", node->uid);
  ZMSerail::StringIfPresent(b, "name", node->name);
  return node;
}

// A null node still produces an object, with "bus_stop" false and a zero point but no "uid" or
// "name". After reading back, the point is an object rather than null.
Writer SerailWriteNode(const std::shared_ptr<ZMBusRouteNode>& node) {
  Writer w;
  w.SetBool("bus_stop", node && node->bBusStop);
  w.SetPoint("geo", node ? node->pt : ZMPoint{0, 0});
  if (node) {
    SerailSetIfPresent(w, "uid", node->uid);
    SerailSetIfPresent(w, "name", node->name);
  }
  return w;
}

// ---- transit ----

// The text without every copy of what, taken from the left.
std::u16string SerailWithout(const std::u16string& text, const std::u16string& what) {
  std::u16string kept;
  kept.reserve(text.size());
  // Marks the first character not yet copied or skipped. Each round copies the stretch before a
  // match and jumps past it, so text joined by a removal is not searched again.
  size_t from = 0;
  // The searched text must not be empty, because find would then match at the same place without
  // end. Both callers pass at least seven characters.
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, from)) {
    kept.append(text, from, at - from);
    from = at + what.size();
  }
  // Copies what follows the last match, or the whole text when there was none. A match at the very
  // end leaves from equal to the size, which append accepts as an empty tail.
  kept.append(text, from, std::u16string::npos);
  return kept;
}

// Every copy of the first opening tag of one form, then every closing tag.
// A prefix without 8 characters after it counts as not found. Built in one
// buffer: appending each piece to a CVString copies all kept so far.
CVString SerailStripFontTags(const CVString& text) {
  static const char16_t* const kPrefixes[] = {u"<font color=\"#", u"<font color=\"0x"};
  const auto* units = reinterpret_cast<const char16_t*>(text.GetString());
  std::u16string out;
  // A null buffer leaves the working text empty, and the searches below then find nothing.
  if (units != nullptr) out.assign(units, static_cast<size_t>(text.GetLength()));
  for (const char16_t* prefix : kPrefixes) {
    const size_t p = out.find(prefix);
    // The 8 characters after the prefix cover six colour digits, the closing quote and the closing
    // bracket. The first prefix has 14 characters, giving a span of 22; the second has 15, giving
    // 23.
    const size_t span = std::char_traits<char16_t>::length(prefix) + 8;
    // Tests the position for npos first, as adding the span to it would wrap around. The second
    // test makes sure substr returns a full span and not a shortened piece.
    if (p == std::u16string::npos || p + span > out.size()) continue;
    // The piece searched for includes the colour digits found at the first match, so it is copies
    // of that exact tag that are removed.
    out = SerailWithout(out, out.substr(p, span));
    // Once one form has matched, the other is not tried.
    break;
  }
  // Runs whether or not an opening tag was found.
  out = SerailWithout(out, u"</font>");
  return CVString(reinterpret_cast<const unsigned short*>(out.c_str()));
}

// Reads the ride of one step. The remembered name is both input and output: it belongs to the
// caller, lives across the steps of one route, and is later used by SerailComposeTips.
std::shared_ptr<ZMRouteStepInfo> SerailReadVehicle(const CVBundle& v, std::string& remembered) {
  auto info = std::make_shared<ZMRouteStepInfo>();
  ZMSerail::StringIfPresent(v, "name", info->lineName);
  ZMSerail::StringIfPresent(v, "uid", info->uid);
  ZMSerail::StringIfPresent(v, "start_time", info->startTime);
  ZMSerail::StringIfPresent(v, "end_time", info->endTime);
  ZMSerail::StringIfPresent(v, "start_name", info->getOnStationName);
  ZMSerail::StringIfPresent(v, "start_uid", info->getOnUid);
  ZMSerail::StringIfPresent(v, "end_name", info->getOffStationName);
  ZMSerail::StringIfPresent(v, "end_uid", info->getOffUid);
  // Changes only when the vehicle names its last station. A vehicle without "end_name" leaves the
  // name from an earlier step in place.
  if (v.GetString("end_name") != nullptr) remembered = info->getOffStationName.value_or("");
  info->type = ZMSerail::Integer(v, "type");
  info->stationNum = ZMSerail::Integer(v, "stop_num");
  info->totalPrice = ZMSerail::Integer(v, "total_price");
  info->zonePrice = ZMSerail::Integer(v, "zone_price");
  // Made for each vehicle, even when none of the three remaining-time, distance and stop keys is
  // there, so users of a vehicle read from text find it set.
  info->busItsInfo = std::make_shared<ZMBusItsInfo>();
  info->busItsInfo->remindTime = ZMSerail::Integer(v, "remain_time");
  info->busItsInfo->remindDis = ZMSerail::Integer(v, "remain_dis");
  info->busItsInfo->remindStop = ZMSerail::Integer(v, "remain_stops");
  return info;
}

// Builds the display texts from fields already read. Type 5 steps reuse the service's instruction,
// cleaned of font tags; other types get sentences composed from the ride's stations.
void SerailComposeTips(ZMBusRouteStep& step, const std::string& remembered) {
  if (step.type == 5) {
    const std::string cleaned =
        ZMSerail::FromBundleText(SerailStripFontTags(ZMSerail::ToBundleText(step.stepFormatTip.value_or(""))));
    // The remembered station is put in front, as in 在A下车, followed by the cleaned instruction. At
    // the start of a route, before any ride has named a station, the instruction stands alone.
    step.stepFormatTip = remembered.empty() ? cleaned : "在" + remembered + "下车," + cleaned;
    // All three tips of a type 5 step hold the same text, so both copies must follow the
    // assignment to stepFormatTip.
    step.endTip = step.stepFormatTip;
    step.startTip = step.stepFormatTip;
    return;
  }
  const ZMRouteStepInfo none;
  // A step without a vehicle uses the empty local object, so the sentences below are built with
  // empty names instead of dereferencing null.
  const ZMRouteStepInfo& info = step.stepInfo ? *step.stepInfo : none;
  step.startTip = "在" + info.getOnStationName.value_or("") + "上车，乘坐" + info.lineName.value_or("") + "经过" +
                  std::to_string(info.stationNum) + "站";
  step.endTip = "在" + info.getOffStationName.value_or("") + "下车";
}

std::shared_ptr<ZMBusRouteStep> SerailReadBusStep(const CVBundle& b, std::string& remembered) {
  auto step = std::make_shared<ZMBusRouteStep>();
  ZMSerail::StringIfPresent(b, "path_geo", step->linePath);
  step->type = ZMSerail::Integer(b, "type");
  ZMSerail::StringIfPresent(b, "instructions", step->stepFormatTip);
  SerailPointIfPresent(b, "start_location", step->startPt);
  SerailPointIfPresent(b, "end_location", step->endPt);
  step->distance = ZMSerail::Integer(b, "distance");
  step->time = ZMSerail::Integer(b, "duration");
  // Must run before the tips are composed, since it fills stepInfo and may move the remembered
  // station on to this step's own last stop.
  if (const CVBundle* vehicle = b.GetBundle("vehicle")) step->stepInfo = SerailReadVehicle(*vehicle, remembered);
  // Depends on the type, the instruction, the vehicle and the remembered name, so it stays last.
  SerailComposeTips(*step, remembered);
  return step;
}

// The start and end tips are not written, because SerailReadBusStep composes them again from the
// other fields.
Writer SerailWriteBusStep(const ZMBusRouteStep& step) {
  Writer w;
  SerailSetIfPresent(w, "path_geo", step.linePath);
  w.SetInt("type", step.type);
  SerailSetIfPresent(w, "instructions", step.stepFormatTip);
  w.SetPoint("start_location", step.startPt);
  w.SetPoint("end_location", step.endPt);
  w.SetInt("distance", step.distance);
  w.SetInt("duration", step.time);
  // No "vehicle" key is written without ride data, so stepInfo stays unset on reading back.
  if (const auto& info = step.stepInfo) {
    Writer v;
    SerailSetIfPresent(v, "name", info->lineName);
    SerailSetIfPresent(v, "start_time", info->startTime);
    SerailSetIfPresent(v, "end_time", info->endTime);
    SerailSetIfPresent(v, "start_name", info->getOnStationName);
    SerailSetIfPresent(v, "start_uid", info->getOnUid);
    SerailSetIfPresent(v, "end_name", info->getOffStationName);
    SerailSetIfPresent(v, "end_uid", info->getOffUid);
    v.SetInt("type", info->type);
    v.SetInt("stop_num", info->stationNum);
    v.SetInt("total_price", info->totalPrice);
    v.SetInt("zone_price", info->zonePrice);
    if (const auto& its = info->busItsInfo) {
      v.SetInt("remain_time", its->remindTime);
      v.SetInt("remain_dis", its->remindDis);
      v.SetInt("remain_stops", its->remindStop);
    }
    w.SetWriter("vehicle", v);
  }
  return w;
}

// ---- driving and walking ----

std::shared_ptr<ZMCityInfo> SerailReadCityReference(const CVBundle& b) {
  auto city = std::make_shared<ZMCityInfo>();
  city->iCityID = ZMSerail::Integer(b, "code");
  ZMSerail::StringIfPresent(b, "name", city->cityName);
  return city;
}

// Names decide first: a missing or different name counts as crossing. With equal names the codes
// count only when both are nonzero, so codes 1 and 2 cross, while 1 and 0 do not, as zero is
// treated as unknown.
bool SerailCrossesCities(const ZMCityInfo& start, const ZMCityInfo& end) {
  if (!start.cityName || !end.cityName || *start.cityName != *end.cityName) return true;
  return start.iCityID != 0 && end.iCityID != 0 && start.iCityID != end.iCityID;
}

// Reads one driving or walking step with the same keys that SerailWriteCarStep writes, so the two
// must be changed together.
std::shared_ptr<ZMCarRouteStep> SerailReadCarStep(const CVBundle& b) {
  auto step = std::make_shared<ZMCarRouteStep>();
  step->distance = ZMSerail::Integer(b, "distance");
  step->time = ZMSerail::Integer(b, "duration");
  step->type = ZMSerail::Integer(b, "type");
  step->direction = ZMSerail::Integer(b, "direction");
  step->turn = ZMSerail::Integer(b, "turn");
  step->iInCity = ZMSerail::Integer(b, "area");
  SerailPointIfPresent(b, "start_loc", step->startPoint);
  SerailPointIfPresent(b, "end_loc", step->endPoint);
  ZMSerail::StringIfPresent(b, "path", step->linePath);
  ZMSerail::StringIfPresent(b, "start_desc", step->startTip);
  ZMSerail::StringIfPresent(b, "end_desc", step->endTip);
  ZMSerail::StringIfPresent(b, "description", step->linkFormatTip);
  return step;
}

Writer SerailWriteCarStep(const ZMCarRouteStep& step) {
  Writer w;
  w.SetInt("distance", step.distance);
  w.SetInt("duration", step.time);
  w.SetInt("type", step.type);
  w.SetInt("direction", step.direction);
  w.SetInt("turn", step.turn);
  w.SetInt("area", step.iInCity);
  w.SetPoint("start_loc", step.startPoint);
  w.SetPoint("end_loc", step.endPoint);
  SerailSetIfPresent(w, "path", step.linePath);
  SerailSetIfPresent(w, "start_desc", step.startTip);
  SerailSetIfPresent(w, "end_desc", step.endTip);
  SerailSetIfPresent(w, "description", step.linkFormatTip);
  return w;
}

// An absent array gives an empty vector, the same as an array with no elements.
std::vector<double> SerailNumbers(const CVBundle& b, const char* key) {
  std::vector<double> out;
  if (const CVArray<double>* numbers = b.GetDoubleArray(key))
    for (int i = 0; i < numbers->GetSize(); ++i) out.push_back((*numbers)[i]);
  return out;
}

// The digest and the flag are taken even when the steps are absent. linkItsStepList is assigned
// only when "legs" holds a "steps" array, and that decides whether the traffic can be written out
// again.
void SerailReadTraffic(const CVBundle& traffic, ZMCarOneRoute& route) {
  ZMSerail::StringIfPresent(traffic, "digest", route.strDigest);
  route.bHaveIts = ZMSerail::Boolean(traffic, "haveits");
  const CVBundle* legs = traffic.GetBundle("legs");
  const CVArray<CVBundle>* steps = legs != nullptr ? legs->GetBundleArray("steps") : nullptr;
  if (steps == nullptr) return;
  std::vector<std::shared_ptr<ZMItsRouteStatus>> list;
  // One status is stored for each entry, including entries without numbers, so positions in the
  // list match positions in "steps".
  for (int i = 0; i < steps->GetSize(); ++i) {
    auto status = std::make_shared<ZMItsRouteStatus>();
    status->endArray = SerailNumbers((*steps)[i], "end");
    status->statusArray = SerailNumbers((*steps)[i], "status");
    list.push_back(std::move(status));
  }
  route.linkItsStepList = std::move(list);
}

Writer SerailWriteTraffic(const ZMCarOneRoute& route) {
  Writer w;
  // Without a step list the result is an empty object, and the digest and the flag are left out as
  // well.
  if (!route.linkItsStepList) return w;
  SerailSetIfPresent(w, "digest", route.strDigest);
  w.SetBool("haveits", route.bHaveIts);
  std::vector<Writer> steps;
  for (const auto& s : *route.linkItsStepList) {
    Writer step;
    // A null entry is written as an empty step rather than skipped, which keeps later entries at
    // their positions.
    if (s) {
      step.SetDoubleArray("end", s->endArray);
      step.SetDoubleArray("status", s->statusArray);
    }
    steps.push_back(std::move(step));
  }
  Writer legs;
  legs.SetWriterArray("steps", steps);
  w.SetWriter("legs", legs);
  return w;
}

// ---- address lists ----

std::vector<std::shared_ptr<ZMCityInfoNode>> SerailCityCandidates(const CVArray<CVBundle>* list) {
  std::vector<std::shared_ptr<ZMCityInfoNode>> out;
  // The null test comes before GetSize on every round, so a missing array gives an empty list. The
  // waypoint loop relies on this, passing the pointer on without checking it.
  for (int i = 0; list != nullptr && i < list->GetSize(); ++i) {
    const CVBundle& c = (*list)[i];
    auto node = std::make_shared<ZMCityInfoNode>();
    node->cityId = ZMSerail::Integer(c, "code");
    node->resultNumber = ZMSerail::Integer(c, "num");
    ZMSerail::StringIfPresent(c, "name", node->cityName);
    out.push_back(std::move(node));
  }
  return out;
}

// Used for start, end and waypoint places alike. As with the city candidates, a null list yields
// an empty vector.
std::vector<std::shared_ptr<ZMAddressInfoNode>> SerailPlaceCandidates(const CVArray<CVBundle>* list) {
  std::vector<std::shared_ptr<ZMAddressInfoNode>> out;
  for (int i = 0; list != nullptr && i < list->GetSize(); ++i) {
    const CVBundle& c = (*list)[i];
    auto node = std::make_shared<ZMAddressInfoNode>();
    ZMSerail::StringIfPresent(c, "uid", node->uid);
    ZMSerail::StringIfPresent(c, "name", node->name);
    ZMSerail::StringIfPresent(c, "addr", node->address);
    SerailPointIfPresent(c, "geo", node->point);
    out.push_back(std::move(node));
  }
  return out;
}

// Collects the flags, keywords, city names and counts that go with the candidate lists. The counts
// come from their own keys and are not checked against those lists.
std::shared_ptr<ZMAddressResultInfo> SerailReadAddressSummary(const CVBundle& b) {
  auto info = std::make_shared<ZMAddressResultInfo>();
  info->isStartCityList = ZMSerail::Boolean(b, "have_stcitylist");
  info->isEndCityList = ZMSerail::Boolean(b, "have_encitylist");
  info->isStartPrio = ZMSerail::Boolean(b, "have_stprio");
  info->isEndPrio = ZMSerail::Boolean(b, "have_enprio");
  ZMSerail::StringIfPresent(b, "st_keyword", info->startKeyWord);
  ZMSerail::StringIfPresent(b, "en_keyword", info->endKeyWord);
  info->isMutableCity = ZMSerail::Boolean(b, "is_incity");
  ZMSerail::StringIfPresent(b, "st_cityname", info->startCityName);
  ZMSerail::StringIfPresent(b, "en_cityname", info->endCityName);
  info->startCityId = ZMSerail::Integer(b, "st_citycode");
  info->endCityId = ZMSerail::Integer(b, "en_citycode");
  info->startCount = ZMSerail::Integer(b, "st_count");
  info->endCount = ZMSerail::Integer(b, "en_count");
  return info;
}

}  // namespace

// Objects such as the current city and the taxi are replaced only when their key is present, while
// the top-level numbers are read each time. A result that is reused can therefore keep parts of an
// earlier answer.
bool ZMSerail::parseBusRouteResult(const OptText& text, const std::shared_ptr<ZMBusRoute>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b, CSearchControl::RouteResultTextBound());
  ZMBusRoute& r = *result;
  r.total = Integer(b, "total");
  r.sy = Integer(b, "strategy");
  r.planKind = Integer(b, "plankind");
  r.bHaveSubWay = Boolean(b, "have_subway");
  if (const CVBundle* city = b.GetBundle("current_city")) r.curCity = SerailReadCity(*city);
  const CVBundle* taxi = b.GetBundle("taxi");
  if (taxi != nullptr) r.taxiInfo = SerailReadTaxi(*taxi);
  if (const CVBundle* st = b.GetBundle("start_point")) r.st = SerailReadNode(*st);
  if (const CVBundle* en = b.GetBundle("end_point")) r.en = SerailReadNode(*en);
  // The same price is stored twice, here and in taxiInfo. The writer takes the one in price, so a
  // change made only to taxiInfo is not written.
  if (taxi != nullptr) r.price = SerailTaxiPrice(*taxi);
  const CVArray<CVBundle>* routes = b.GetBundleArray("routes");
  // An answer without "routes" still succeeds, and routeList is left as it was.
  if (routes == nullptr) return true;
  std::vector<std::shared_ptr<ZMBusOneRoute>> list;
  for (int i = 0; i < routes->GetSize(); ++i) {
    const CVBundle* legs = (*routes)[i].GetBundle("legs");
    // An entry without "legs" is dropped, so a position in routeList may be lower than in
    // "routes".
    if (legs == nullptr) continue;
    auto route = std::make_shared<ZMBusOneRoute>();
    route->distance = Integer(*legs, "distance");
    route->time = Integer(*legs, "time");
    // Each route shares the result's own start and end nodes instead of copying them. The nodes
    // must be read before this loop, and a change made through one route shows in all of them.
    route->st = r.st;
    route->en = r.en;
    // The last alighting station named, carried across the entry's steps.
    std::string remembered;
    if (const CVArray<CVBundle>* groups = legs->GetBundleArray("steps")) {
      std::vector<std::vector<std::shared_ptr<ZMBusRouteStep>>> outer;
      for (int g = 0; g < groups->GetSize(); ++g) {
        const CVArray<CVBundle>* rides = (*groups)[g].GetBundleArray("busline");
        // A group without "busline" is dropped, so the outer list can be shorter than "steps".
        if (rides == nullptr) continue;
        std::vector<std::shared_ptr<ZMBusRouteStep>> inner;
        // The order matters, because the remembered name passes from ride to ride and from group
        // to group. If a ride ends at A and the next group holds a type 5 step with no vehicle,
        // its tip begins with A. Of several rides in one group, the last one to name a station
        // wins.
        for (int s = 0; s < rides->GetSize(); ++s) inner.push_back(SerailReadBusStep((*rides)[s], remembered));
        outer.push_back(std::move(inner));
      }
      route->busRouteSteps = std::move(outer);
    }
    list.push_back(std::move(route));
  }
  r.routeList = std::move(list);
  return true;
}

// Produces text with the keys parseBusRouteResult reads. A null route gives no text at all, while
// null parts inside a route are replaced by defaults or skipped.
OptText ZMSerail::getBusRouteSerailResult(const std::shared_ptr<ZMBusRoute>& route) {
  if (!route) return std::nullopt;
  const ZMBusRoute& r = *route;
  Writer w;
  w.SetInt("total", r.total);
  w.SetInt("strategy", r.sy);
  w.SetInt("plankind", r.planKind);
  w.SetBool("have_subway", r.bHaveSubWay);
  Writer taxi;
  // Only the price is written for the taxi, taken from the result and not from taxiInfo. The
  // reader puts it back into both places.
  taxi.SetInt("total_price", r.price);
  w.SetWriter("taxi", taxi);
  w.SetWriter("current_city", SerailWriteCity(r.curCity));
  w.SetWriter("start_point", SerailWriteNode(r.st));
  w.SetWriter("end_point", SerailWriteNode(r.en));
  std::vector<Writer> entries;
  for (const auto& one : r.routeList) {
    if (!one) continue;
    Writer legs;
    legs.SetInt("distance", one->distance);
    legs.SetInt("time", one->time);
    // "steps" is written only when the list is set, so a route that never had steps reads back
    // without them.
    if (one->busRouteSteps) {
      std::vector<Writer> groups;
      for (const auto& inner : *one->busRouteSteps) {
        std::vector<Writer> rides;
        for (const auto& step : inner)
          if (step) rides.push_back(SerailWriteBusStep(*step));
        // A group left with no rides, for example because its entries were null, is skipped
        // instead of being written as an empty "busline".
        if (rides.empty()) continue;
        Writer group;
        group.SetWriterArray("busline", rides);
        groups.push_back(std::move(group));
      }
      legs.SetWriterArray("steps", groups);
    }
    Writer entry;
    entry.SetWriter("legs", legs);
    entries.push_back(std::move(entry));
  }
  w.SetWriterArray("routes", entries);
  return w.Text();
}

// Unlike the transit reader, this one always builds exactly one route, and it works out whether
// the trip crosses cities, which in turn affects the price.
bool ZMSerail::parseCarOrFootRouteResult(const OptText& text, const std::shared_ptr<ZMCarRoute>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b, CSearchControl::RouteResultTextBound());
  ZMCarRoute& r = *result;
  r.total = Integer(b, "total");
  r.avoid_jam = NonZero(b, "avoid_jam");
  r.sy = Integer(b, "strategy");
  r.planKind = Integer(b, "plankind");
  if (const CVBundle* city = b.GetBundle("current_city")) r.currentCity = SerailReadCity(*city);
  const CVBundle* taxi = b.GetBundle("taxi");
  if (taxi != nullptr) r.taxiInfo = SerailReadTaxi(*taxi);
  if (const CVBundle* st = b.GetBundle("start_point")) r.startPoint = SerailReadNode(*st);
  if (const CVBundle* en = b.GetBundle("end_point")) r.endPoint = SerailReadNode(*en);
  if (const CVArray<CVBundle>* ways = b.GetBundleArray("waypoints")) {
    std::vector<std::shared_ptr<CRPNode>> nodes;
    for (int i = 0; i < ways->GetSize(); ++i) {
      // A waypoint is read as an ordinary node, then the point, name and uid are copied to a
      // CRPNode. The bus stop flag is not carried over.
      const auto read = SerailReadNode((*ways)[i]);
      auto node = std::make_shared<CRPNode>();
      node->pt = read->pt;
      node->name = read->name;
      node->uid = read->uid;
      nodes.push_back(std::move(node));
    }
    r.wayPoints = std::move(nodes);
  }
  if (const CVBundle* c = b.GetBundle("start_city")) r.startCity = SerailReadCityReference(*c);
  if (const CVBundle* c = b.GetBundle("end_city")) r.endCity = SerailReadCityReference(*c);
  // Needs both cities; if either is unset the flag is not touched. It is only ever raised here, so
  // a flag already true on the result stays true.
  if (r.startCity && r.endCity && SerailCrossesCities(*r.startCity, *r.endCity)) r.isMutilCityCarRoute = true;

  // Created before the legs are looked for, so carRoutes receives an entry even when the answer
  // has no legs, and the price and traffic steps below have an object to write to.
  auto route = std::make_shared<ZMCarOneRoute>();
  const CVBundle* routes = b.GetBundle("routes");
  if (const CVBundle* legs = routes != nullptr ? routes->GetBundle("legs") : nullptr) {
    route->distance = Integer(*legs, "distance");
    route->time = Integer(*legs, "duration");
    // Uses the taxi price of the whole answer, the same value that is stored in taxiInfo.
    if (taxi != nullptr) route->price = SerailTaxiPrice(*taxi);
    route->startPoint = r.startPoint;
    route->endPoint = r.endPoint;
    // Overrides the taxi price and so must follow it. A distance of 300,000 keeps the price;
    // 300,001 turns it into -1.
    if (route->distance > 300000) route->price = -1;
    if (const CVArray<CVBundle>* steps = legs->GetBundleArray("steps")) {
      std::vector<std::shared_ptr<ZMCarRouteStep>> list;
      for (int i = 0; i < steps->GetSize(); ++i) list.push_back(SerailReadCarStep((*steps)[i]));
      // stepList is set only when "steps" exists, and the writer uses that to decide whether to
      // write the key.
      route->stepList = std::move(list);
    }
  }
  // A cross-city trip has no taxi price, also when the text has no route
  // legs: the writer always writes legs, and the text read back must say the same.
  if (r.isMutilCityCarRoute) route->price = -1;
  if (const CVBundle* traffic = b.GetBundle("traffic")) SerailReadTraffic(*traffic, *route);
  // Replaces an earlier list with this single route.
  r.carRoutes = std::vector<std::shared_ptr<ZMCarOneRoute>>{route};
  return true;
}

// Writes the first route only. The cross-city flag has no key of its own: the reader works it out
// again from the two cities.
OptText ZMSerail::getCarOrFootRouteSerailResult(const std::shared_ptr<ZMCarRoute>& route) {
  if (!route) return std::nullopt;
  const ZMCarRoute& r = *route;
  Writer w;
  w.SetInt("total", r.total);
  // Written as the number 1 or 0, which suits the NonZero read on the other side.
  w.SetInt("avoid_jam", r.avoid_jam ? 1 : 0);
  w.SetInt("strategy", r.sy);
  w.SetInt("plankind", r.planKind);
  w.SetWriter("current_city", SerailWriteCity(r.currentCity));
  w.SetWriter("start_point", SerailWriteNode(r.startPoint));
  w.SetWriter("end_point", SerailWriteNode(r.endPoint));
  // Holds addresses of the route's own pointers, so it is valid only while the route is alive,
  // which covers the loop below.
  const std::pair<const char*, const std::shared_ptr<ZMCityInfo>*> cities[] = {{"start_city", &r.startCity},
                                                                               {"end_city", &r.endCity}};
  for (const auto& [key, city] : cities) {
    // A missing city writes no key. Writing a blank one would make the reader see a city without a
    // name, and SerailCrossesCities counts that as crossing.
    if (!*city) continue;
    Writer c;
    c.SetInt("code", (*city)->iCityID);
    SerailSetIfPresent(c, "name", (*city)->cityName);
    w.SetWriter(key, c);
  }
  // Null when the list is unset, empty, or begins with a null entry, so one test below covers the
  // three cases.
  const ZMCarOneRoute* first = r.carRoutes && !r.carRoutes->empty() ? r.carRoutes->front().get() : nullptr;
  if (first == nullptr) {
    // Writes "routes" without "legs" and leaves out the taxi and traffic. The reader turns this
    // into one route without distance or steps.
    w.SetWriter("routes", Writer());
    return w.Text();
  }
  Writer legs;
  legs.SetInt("distance", first->distance);
  legs.SetInt("duration", first->time);
  if (first->stepList) {
    std::vector<Writer> steps;
    for (const auto& s : *first->stepList)
      if (s) steps.push_back(SerailWriteCarStep(*s));
    legs.SetWriterArray("steps", steps);
  }
  Writer routes;
  routes.SetWriter("legs", legs);
  w.SetWriter("routes", routes);
  Writer taxi;
  // The price comes from the route, not from taxiInfo, so the -1 of a long or cross-city trip is
  // written as it stands. Reading it back puts -1 in the route and in taxiInfo as well.
  taxi.SetInt("total_price", first->price);
  w.SetWriter("taxi", taxi);
  // The key is written even without traffic data, in which case it holds an empty object and the
  // reader leaves linkItsStepList unset.
  w.SetWriter("traffic", SerailWriteTraffic(*first));
  return w.Text();
}

// Reads the candidate cities and places offered for the start, the end and the waypoints. Each
// part depends on its own key, and a missing key leaves the matching member unchanged.
bool ZMSerail::parseRouteAddrResult(const OptText& text, const std::shared_ptr<ZMAddressList>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b, CSearchControl::RouteResultTextBound());
  ZMAddressList& r = *result;
  if (const CVBundle* city = b.GetBundle("current_city")) r.currentCity = SerailReadCity(*city);
  if (const CVBundle* info = b.GetBundle("address_info")) r.resultInfo = SerailReadAddressSummary(*info);
  if (const CVArray<CVBundle>* list = b.GetBundleArray("startcitys")) r.startCityList = SerailCityCandidates(list);
  if (const CVArray<CVBundle>* list = b.GetBundleArray("endcitys")) r.endCityList = SerailCityCandidates(list);
  if (const CVArray<CVBundle>* ways = b.GetBundleArray("waypoints_result")) {
    std::vector<std::vector<std::shared_ptr<ZMCityInfoNode>>> cities;
    std::vector<std::vector<std::shared_ptr<ZMAddressInfoNode>>> places;
    for (int i = 0; i < ways->GetSize(); ++i) {
      // Both lists grow by one for each waypoint, so index i means the same waypoint in both. If
      // the second of three waypoints has only cities, its places are an empty list at index 1 and
      // the third stays at index 2.
      cities.push_back(SerailCityCandidates((*ways)[i].GetBundleArray("waypointcitys")));
      places.push_back(SerailPlaceCandidates((*ways)[i].GetBundleArray("waypoints")));
    }
    // Both lists are replaced together, which keeps their lengths equal.
    r.waypointsCityList = std::move(cities);
    r.waypointsAddressList = std::move(places);
  }
  if (const CVArray<CVBundle>* list = b.GetBundleArray("startpoints")) r.startAddressList = SerailPlaceCandidates(list);
  if (const CVArray<CVBundle>* list = b.GetBundleArray("endpoints")) r.endAddressList = SerailPlaceCandidates(list);
  return true;
}

}  // namespace _zenmo_framework
