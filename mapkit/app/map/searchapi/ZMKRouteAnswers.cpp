// The route search's answers: the five result callbacks and the parsers that
// turn the result bundles (JSON text) into route results, with the decoding
// rules they share.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchNumbers.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/codec.h"
#include "platform/foundation/json.h"

namespace _zenmo_framework {

namespace {

using nlohmann::json;

// ---- shared decoding rules ----

// The answer text as a bundle; false when there is no text or it is not
// UTF-8. A text that is not JSON leaves the bundle empty. These are route
// results as the engine wrote them, held to the route result bound.
bool RouteAnswerBundle(const OptText& text, CVBundle& out) {
  // The encoding is checked before the read, so badly encoded text stops the parser instead of
  // ending up in titles and instructions.
  if (!text || !plat::foundation::IsUtf8(*text)) return false;
  ZMSerail::ReadText(*text, out, CSearchControl::RouteResultTextBound());
  return true;
}

// None when StringIfPresent writes nothing. Callers test it before they call a setter, which keeps
// the field's own default for a missing key.
ZMKText RouteAnswerText(const CVBundle& b, const char* key) {
  ZMKText out;
  ZMSerail::StringIfPresent(b, key, out);
  return out;
}

// Takes a map point in the engine's projection. The converted point has longitude in x, so y goes
// first into the coordinate.
ZMKCoordinate RouteAnswerCoordinate(double x, double y) {
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
  return ZMKCoordinate{ll.y, ll.x};
}

// A location text: an undecodable one gives the coordinate of (0, 0).
ZMKCoordinate RouteAnswerLocation(const CVString* geo) {
  // Set before the decode, so a null text and an undecodable one end in the same defined value.
  ZMPoint p{0, 0};
  if (geo != nullptr) ZMAppTools::TransGeoToPoint(geo, &p);
  return RouteAnswerCoordinate(p.x, p.y);
}

// For layouts that write a point as two integers, "loc_x" and "loc_y", instead of one geometry
// text.
ZMKCoordinate RouteAnswerIntPoint(const CVBundle& b) {
  return RouteAnswerCoordinate(b.GetInt("loc_x"), b.GetInt("loc_y"));
}

// Every point of a geometry text as a map point; the step owns the array.
void RouteAnswerSetPoints(ZMKRouteStep& step, const CVString* geo) {
  std::vector<ZMPoint> decoded;
  ZMAppTools::TransGeoToPoints(geo, &decoded);
  // Sized from the decoded points, so a geometry text without points gives a zero-length array and
  // a count of 0, and the loop does not run.
  std::unique_ptr<ZMKMapPoint[]> points(new ZMKMapPoint[decoded.size()]);
  for (size_t i = 0; i < decoded.size(); ++i)
    points[i] = ZMKMapPointFromCoordinate(RouteAnswerCoordinate(decoded[i].x, decoded[i].y));
  // Moves the array into the step. The count must be passed with it, since the bare array does not
  // know its length.
  step.setPoints(std::move(points), decoded.size());
}

// Splits seconds into parts that add up again. For 93784: 93784 / 86400 = 1 day, the remaining
// 7384 / 3600 = 2 hours, 93784 % 3600 = 184 gives 3 minutes, and 4 seconds are left.
std::shared_ptr<ZMKTime> RouteAnswerTime(int32_t s) {
  auto t = std::make_shared<ZMKTime>();
  t->setDates(s / 86400);
  t->setHours((s % 86400) / 3600);
  t->setMinutes((s % 3600) / 60);
  t->setSeconds(s % 60);
  return t;
}

// The "taxi" block; transit answers hold "total_price" as a text.
std::shared_ptr<ZMKTaxiInfo> RouteAnswerTaxi(const CVBundle& taxi, bool textPrice) {
  auto t = std::make_shared<ZMKTaxiInfo>();
  t->setDistance(taxi.GetInt("distance"));
  t->setDuration(taxi.GetInt("duration"));
  // The caller states which form the price has, because the walking and single-route driving
  // layouts hold a number. A transit answer without the text gets 0.
  if (textPrice) {
    const CVString* price = taxi.GetString("total_price");
    t->setTotalPrice(price != nullptr ? CoordTruncInt32(ZMSerail::LeadingNumber(ZMSerail::FromBundleText(*price))) : 0);
  } else {
    t->setTotalPrice(taxi.GetInt("total_price"));
  }
  if (const CVString* remark = taxi.GetString("remark")) t->setDesc(ZMSerail::FromBundleText(*remark));
  const CVArray<CVBundle>* detail = taxi.GetBundleArray("detail");
  // The price per kilometre comes from the first "detail" row; further rows are not read.
  if (detail != nullptr && detail->GetSize() >= 1) {
    if (const CVString* km = (*detail)[0].GetString("km_price"))
      t->setPerKMPrice(static_cast<float>(ZMSerail::LeadingNumber(ZMSerail::FromBundleText(*km))));
  }
  return t;
}

// A node of a "geo" location text with "uid" and "name", each when present.
std::shared_ptr<ZMKRouteNode> RouteAnswerGeoNode(const CVBundle& b) {
  // With no "geo" the node keeps its default location, while a "geo" that cannot be decoded still
  // sets the location of map point (0, 0).
  auto n = std::make_shared<ZMKRouteNode>();
  if (const CVString* geo = b.GetString("geo")) n->setLocation(RouteAnswerLocation(geo));
  if (auto uid = RouteAnswerText(b, "uid")) n->setUid(uid);
  if (auto name = RouteAnswerText(b, "name")) n->setTitle(name);
  return n;
}

// Sets the location alone. The transit parser adds uid and title afterwards, from another part of
// the answer.
std::shared_ptr<ZMKRouteNode> RouteAnswerNodeAt(const ZMKCoordinate& c) {
  auto n = std::make_shared<ZMKRouteNode>();
  n->setLocation(c);
  return n;
}

// Step 5 of the walking parser (and of the single-route driving one): the
// steps of "routes"."legs". Step is ZMKWalkingStep or ZMKDrivingStep.
template <class Step, class Line>
void RouteAnswerWalkLegs(const CVBundle& b, Line& line, bool withTurns) {
  // In this layout "routes" is a single bundle, whereas parseCarsRouteResult reads an array under
  // the same key. The two layouts cannot share this function.
  const CVBundle* routes = b.GetBundle("routes");
  const CVBundle* legs = routes != nullptr ? routes->GetBundle("legs") : nullptr;
  // Leaves the line without duration, distance and steps. The caller still puts that line in its
  // result.
  if (legs == nullptr) return;
  line.setDuration(RouteAnswerTime(legs->GetInt("duration")));
  line.setDistance(legs->GetInt("distance"));
  const CVArray<CVBundle>* steps = legs->GetBundleArray("steps");
  if (steps == nullptr) return;
  std::vector<std::shared_ptr<ZMKRouteStep>> out;
  // Remembers the latest end description across steps. If step 0 ends with "A" and step 1 has no
  // "end_desc", steps 1 and 2 both get "A" as their entrance text.
  ZMKText lastExit;
  for (int j = 0; j < steps->GetSize(); ++j) {
    const CVBundle& s = (*steps)[j];
    auto step = std::make_shared<Step>();
    step->setDistance(s.GetInt("distance"));
    step->setDuration(s.GetInt("duration"));
    step->setDirection(s.GetInt("direction"));
    // Decided at compile time, so the call to setNumTurns exists only for driving steps and the
    // walking step type need not have that method. withTurns is then a run-time choice for
    // driving.
    if constexpr (std::is_same_v<Step, ZMKDrivingStep>) {
      if (withTurns) step->setNumTurns(s.GetInt("turn"));
    }
    if (const CVString* loc = s.GetString("start_loc")) step->setEntrace(RouteAnswerNodeAt(RouteAnswerLocation(loc)));
    if (const CVString* loc = s.GetString("end_loc")) step->setExit(RouteAnswerNodeAt(RouteAnswerLocation(loc)));
    if (const CVString* path = s.GetString("path")) RouteAnswerSetPoints(*step, path);
    if (j == 0) {
      // The first step has no step before it, so it is the one that reads its own "start_desc".
      if (auto start = RouteAnswerText(s, "start_desc")) step->setEntraceInstruction(start);
    } else {
      // Chained from the latest end description read so far.
      step->setEntraceInstruction(lastExit.value_or(std::string()));
    }
    // Comes after the entrance text is set. Updating lastExit earlier would make a step begin with
    // its own end description.
    if (auto end = RouteAnswerText(s, "end_desc")) {
      step->setExitInstruction(end);
      lastExit = end;
    }
    if (auto d = RouteAnswerText(s, "description")) step->setInstruction(d);
    out.push_back(std::move(step));
  }
  // An empty "steps" array stores an empty list, while a missing one returned above and left the
  // steps unset.
  line.setSteps(std::move(out));
}

// "start_point" and "end_point" of the walking layout.
template <class Line>
void RouteAnswerWalkEnds(const CVBundle& b, Line& line) {
  // An end missing from the answer leaves that node of the line unset; no blank node is made up
  // for it.
  if (const CVBundle* start = b.GetBundle("start_point")) line.setStarting(RouteAnswerGeoNode(*start));
  if (const CVBundle* end = b.GetBundle("end_point")) line.setTerminal(RouteAnswerGeoNode(*end));
}

// A driving end node of "uid", "name" and the integers "loc_x", "loc_y".
std::shared_ptr<ZMKRouteNode> RouteAnswerCarNode(const CVBundle* b) {
  // Without a bundle the caller gets a blank node and not null, so driving lines have both end
  // nodes even when the answer names neither.
  auto n = std::make_shared<ZMKRouteNode>();
  if (b == nullptr) return n;
  if (auto uid = RouteAnswerText(*b, "uid")) n->setUid(uid);
  if (auto name = RouteAnswerText(*b, "name")) n->setTitle(name);
  n->setLocation(RouteAnswerIntPoint(*b));
  return n;
}

// One driving step; false when it has fewer than two path points.
bool RouteAnswerCarStep(const CVBundle& s, bool lastOfLine, ZMKDrivingStep& step) {
  step.setDistance(s.GetInt("distance"));
  step.setDirection(s.GetInt("direction"));
  step.setNumTurns(s.GetInt("turn"));
  if (auto v = RouteAnswerText(s, "start_desc")) step.setEntraceInstruction(v);
  if (auto v = RouteAnswerText(s, "end_desc")) step.setExitInstruction(v);
  if (auto v = RouteAnswerText(s, "description")) step.setInstruction(v);
  const CVArray<CVBundle>* paths = s.GetBundleArray("paths");
  // A step needs a first and a last point for its entrance and exit. False makes
  // parseCarsRouteResult reject the whole answer, so the fields already written to this step are
  // discarded with it.
  if (paths == nullptr || paths->GetSize() < 2) return false;
  const int m = paths->GetSize();
  // The point two steps share is stored once: by the later step.
  const int stored = lastOfLine ? m : m - 1;
  std::unique_ptr<ZMKMapPoint[]> points(new ZMKMapPoint[static_cast<size_t>(stored)]);
  int k = 0;
  for (int i = 0; i < m; ++i) {
    const ZMKCoordinate c = RouteAnswerIntPoint((*paths)[i]);
    // Entrance and exit come from the full path, so the exit is right even when its point is left
    // for the next step to store.
    if (i == 0) step.setEntrace(RouteAnswerNodeAt(c));
    if (i == m - 1) {
      step.setExit(RouteAnswerNodeAt(c));
      // Skips the store for the shared end point. Only this keeps k within the array, which has
      // one slot less than the path here.
      if (!lastOfLine) continue;
    }
    points[static_cast<size_t>(k++)] = ZMKMapPointFromCoordinate(c);
  }
  step.setPoints(std::move(points), static_cast<size_t>(stored));
  step.setHasTrafficsInfo(s.GetBool("isSupportTraffics") != 0);
  // The traffic list is set only when the step says it has traffic. It may then still be empty, if
  // the "traffics" texts are missing.
  if (step.hasTrafficsInfo()) {
    std::vector<int32_t> traffics;
    if (const CVArray<CVString>* texts = s.GetStringArray("traffics")) {
      // The values arrive as texts, and their order is kept.
      for (int i = 0; i < texts->GetSize(); ++i) traffics.push_back(LeadingInt32(ZMSerail::FromBundleText((*texts)[i])));
    }
    step.setTraffics(std::move(traffics));
  }
  return true;
}

// ---- riding (platform JSON values) ----

const json* RouteAnswerMember(const json* object, const char* key) {
  // A null object is accepted, so the result of one lookup can be passed straight into the next
  // without a check between them.
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it != object->end() ? &*it : nullptr;
}

// A value of another kind counts as absent. The text is copied, so it stays valid after the JSON
// tree is gone.
ZMKText RouteAnswerString(const json* object, const char* key) {
  const json* v = RouteAnswerMember(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> RouteAnswerInteger(const json* object, const char* key) {
  const json* v = RouteAnswerMember(object, key);
  return v != nullptr ? plat::foundation::JsonIntegerValue(*v) : std::nullopt;
}

// The 32-bit partner of RouteAnswerInteger, for distances, durations and counts whose setters take
// that width.
std::optional<int32_t> RouteAnswerInt(const json* object, const char* key) {
  const json* v = RouteAnswerMember(object, key);
  return v != nullptr ? plat::foundation::JsonIntValue(*v) : std::nullopt;
}

// A "path" text of "lng,lat" items joined by ";"; items of another shape
// are skipped.
void RouteAnswerRidingPath(const std::string& path, ZMKRouteStep& step) {
  // The items are split off first, so the array can be sized before any item is judged. A trailing
  // ";" gives one empty item, which has no comma and is skipped below.
  std::vector<std::string> items;
  size_t from = 0;
  while (true) {
    const size_t semi = path.find(';', from);
    items.push_back(path.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  std::unique_ptr<ZMKMapPoint[]> points(new ZMKMapPoint[items.size()]);
  size_t stored = 0;
  for (const std::string& item : items) {
    const size_t comma = item.find(',');
    // Exactly one comma is required: "1,2" passes, while "1" and "1,2,3" do not.
    if (comma == std::string::npos || item.find(',', comma + 1) != std::string::npos) continue;
    // The text has longitude first and the coordinate has latitude first, so "116.3,39.9" becomes
    // {39.9, 116.3}. The values are degrees already and need no map point conversion.
    const ZMKCoordinate c{ZMSerail::LeadingNumber(item.substr(comma + 1)), ZMSerail::LeadingNumber(item.substr(0, comma))};
    points[stored++] = ZMKMapPointFromCoordinate(c);
  }
  // The array has room for all items, but the filled part may be shorter. Three items with one
  // skipped leave an array of 3, and the next call sets the count to 2 so that the unused slot is
  // not read as a point.
  step.setPoints(std::move(points), items.size());
  step.setPointsCount(static_cast<int32_t>(stored));
}

std::shared_ptr<ZMKRouteNode> RouteAnswerRidingEnd(const json* end) {
  auto n = std::make_shared<ZMKRouteNode>();
  if (auto uid = RouteAnswerString(end, "uid")) n->setUid(uid);
  if (auto wd = RouteAnswerString(end, "wd")) n->setTitle(wd);
  // The position is read from "lat" and "lng" of the end object itself. If they are missing the
  // node still gets a location, with zeros.
  n->setLocation(ZMKRouteSearch::getCoordinateWithLatLngDic(end));
  return n;
}

// ---- address lists ----

std::vector<std::shared_ptr<ZMKCityListInfo>> RouteAnswerCities(const CVArray<CVBundle>* list) {
  std::vector<std::shared_ptr<ZMKCityListInfo>> out;
  // A missing list gives an empty vector. parseAddrListResult relies on this to keep the way point
  // lists aligned.
  if (list == nullptr) return out;
  for (int i = 0; i < list->GetSize(); ++i) {
    auto c = std::make_shared<ZMKCityListInfo>();
    c->setNum((*list)[i].GetInt("num"));
    if (auto name = RouteAnswerText((*list)[i], "name")) c->setCity(name);
    out.push_back(std::move(c));
  }
  return out;
}

// Uses the same null rule as RouteAnswerCities. The city of a place is not in these entries, so it
// stays none.
std::vector<std::shared_ptr<ZMKPoiInfo>> RouteAnswerPlaces(const CVArray<CVBundle>* list) {
  std::vector<std::shared_ptr<ZMKPoiInfo>> out;
  if (list == nullptr) return out;
  for (int i = 0; i < list->GetSize(); ++i) {
    const CVBundle& e = (*list)[i];
    auto p = std::make_shared<ZMKPoiInfo>();
    if (auto v = RouteAnswerText(e, "uid")) p->setUid(v);
    if (auto v = RouteAnswerText(e, "name")) p->setName(v);
    if (auto v = RouteAnswerText(e, "addr")) p->setAddress(v);
    if (const CVString* geo = e.GetString("geo")) p->setPt(RouteAnswerLocation(geo));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

// ---- driving and walking ----

bool ZMKRouteSearch::parseCarsRouteResult(const OptText& text, const std::shared_ptr<ZMKDrivingRouteResult>& result) {
  // Works on local values throughout and touches the result only at the end, so a false return
  // leaves the result as it was passed in.
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  if (!RouteAnswerBundle(text, b)) return false;
  // One start node and one end node are built for the whole answer and shared by all its lines. A
  // change made through one line shows in the others; the way point nodes are shared in the same
  // way.
  const auto start = RouteAnswerCarNode(b.GetBundle("start_point"));
  const auto end = RouteAnswerCarNode(b.GetBundle("end_point"));
  std::vector<std::shared_ptr<ZMKRouteNode>> ways;
  if (const CVArray<CVBundle>* list = b.GetBundleArray("waypoints")) {
    for (int i = 0; i < list->GetSize(); ++i) {
      // A way point as a node: its point as the location, its name as title.
      auto n = std::make_shared<ZMKRouteNode>();
      n->setLocation(RouteAnswerIntPoint((*list)[i]));
      if (auto name = RouteAnswerText((*list)[i], "name")) n->setTitle(name);
      ways.push_back(std::move(n));
    }
  }
  // Fares are matched to routes by position, not by a key, so a taxi without a price still has to
  // take its place in the list.
  std::vector<std::string> fares;
  if (const CVArray<CVBundle>* taxis = b.GetBundleArray("taxis")) {
    for (int i = 0; i < taxis->GetSize(); ++i) {
      const CVString* price = (*taxis)[i].GetString("total_price");
      // Holds the place of a missing price and reads back as -1, the same value a route beyond the
      // end of the list gets.
      fares.push_back(price != nullptr ? ZMSerail::FromBundleText(*price) : std::string("-1"));
    }
  }
  const CVArray<CVBundle>* routes = b.GetBundleArray("routes");
  if (routes == nullptr || routes->GetSize() == 0) return false;
  std::vector<std::shared_ptr<ZMKDrivingRouteLine>> lines;
  for (int i = 0; i < routes->GetSize(); ++i) {
    const CVBundle* legs = (*routes)[i].GetBundle("legs");
    // A route without "legs" is skipped, but i still counts it. That keeps the remaining routes
    // lined up with their fares.
    if (legs == nullptr) continue;
    auto line = std::make_shared<ZMKDrivingRouteLine>();
    line->setStarting(start);
    line->setTerminal(end);
    line->setWayPoints(ways);
    line->setDistance(legs->GetInt("distance"));
    line->setLightNum(legs->GetInt("light_num"));
    line->setCongestionMetres(legs->GetInt("congestion_length"));
    // With three routes and two taxis, routes 0 and 1 get their own fares and route 2 gets -1.
    line->setTaxiFares(static_cast<size_t>(i) < fares.size() ? LeadingInt32(fares[static_cast<size_t>(i)]) : -1);
    line->setDuration(RouteAnswerTime(legs->GetInt("duration")));
    const CVArray<CVBundle>* steps = legs->GetBundleArray("steps");
    // Stricter than the test for "legs": a route that has legs but no steps makes the whole answer
    // fail.
    if (steps == nullptr || steps->GetSize() == 0) return false;
    std::vector<std::shared_ptr<ZMKRouteStep>> built;
    const int n = steps->GetSize();
    for (int j = 0; j < n; ++j) {
      auto step = std::make_shared<ZMKDrivingStep>();
      // The third argument tells the step whether another step follows it, and so whether its end
      // point is stored here or by that next step. One unusable step fails the answer, because a
      // line with a gap could not be drawn through.
      if (!RouteAnswerCarStep((*steps)[j], j == n - 1, *step)) return false;
      built.push_back(std::move(step));
    }
    line->setSteps(std::move(built));
    lines.push_back(std::move(line));
  }
  // The list can be empty if no route had "legs". The return value is true even so, and
  // RouteAnswerLines turns it into not found.
  result->setRoutes(std::move(lines));
  return true;
}

// Gives exactly one line for a readable text. Parts missing from the answer leave the matching
// fields of that line unset and do not cause a false return.
bool ZMKRouteSearch::parseFootRouteResult(const OptText& text, const std::shared_ptr<ZMKWalkingRouteResult>& result) {
  if (!result) return false;
  CVBundle b;
  if (!RouteAnswerBundle(text, b)) return false;
  if (const CVBundle* taxi = b.GetBundle("taxi")) result->setTaxiInfo(RouteAnswerTaxi(*taxi, false));
  auto line = std::make_shared<ZMKWalkingRouteLine>();
  RouteAnswerWalkEnds(b, *line);
  // The false concerns turns, which the helper handles for driving steps only.
  RouteAnswerWalkLegs<ZMKWalkingStep>(b, *line, false);
  result->setRoutes(std::vector<std::shared_ptr<ZMKWalkingRouteLine>>{line});
  return true;
}

// Reads the layout of the walking answer, with one route and "geo" texts, and adds way points,
// turns and the traffic flag. Answers with several routes go through parseCarsRouteResult.
bool ZMKRouteSearch::parseCarRouteResult(const OptText& text, const std::shared_ptr<ZMKDrivingRouteResult>& result) {
  if (!result) return false;
  CVBundle b;
  if (!RouteAnswerBundle(text, b)) return false;
  if (const CVBundle* taxi = b.GetBundle("taxi")) result->setTaxiInfo(RouteAnswerTaxi(*taxi, false));
  auto line = std::make_shared<ZMKDrivingRouteLine>();
  RouteAnswerWalkEnds(b, *line);
  const CVArray<CVBundle>* ways = b.GetBundleArray("waypoints");
  // The way points stay unset when there are none, so an empty list is not stored. Their points
  // are "geo" texts here, not integer pairs.
  if (ways != nullptr && ways->GetSize() >= 1) {
    std::vector<std::shared_ptr<ZMKRouteNode>> nodes;
    for (int i = 0; i < ways->GetSize(); ++i) nodes.push_back(RouteAnswerGeoNode((*ways)[i]));
    line->setWayPoints(std::move(nodes));
  }
  line->setIsSupportTraffic(b.GetInt("avoid_jam") != 0);
  RouteAnswerWalkLegs<ZMKDrivingStep>(b, *line, true);
  result->setRoutes(std::vector<std::shared_ptr<ZMKDrivingRouteLine>>{line});
  return true;
}

// ---- transit ----

int32_t ZMKRouteSearch::getStepType(int32_t type) {
  // Index 1 gives 1, index 5 gives 2, and the other entries give 0. The range test keeps a type
  // from the answer from reading outside the table.
  static const int32_t kTypes[] = {0, 1, 0, 0, 0, 2};
  return type >= 0 && type <= 5 ? kTypes[type] : 0;
}

bool ZMKRouteSearch::parseBusRouteResult(const OptText& text, const std::shared_ptr<ZMKTransitRouteResult>& result) {
  if (!text || text->empty() || !result) return false;
  CVBundle b;
  if (!RouteAnswerBundle(text, b)) return false;
  if (const CVBundle* taxi = b.GetBundle("taxi")) result->setTaxiInfo(RouteAnswerTaxi(*taxi, true));
  const CVArray<CVBundle>* routes = b.GetBundleArray("routes");
  // A readable answer without routes counts as parsed, and the taxi block read above stays in the
  // result. RouteAnswerLines sees that no routes are set and reports not found.
  if (routes == nullptr) return true;
  const CVBundle* startPoint = b.GetBundle("start_point");
  const CVBundle* endPoint = b.GetBundle("end_point");
  std::vector<std::shared_ptr<ZMKTransitRouteLine>> lines;
  for (int i = 0; i < routes->GetSize(); ++i) {
    auto line = std::make_shared<ZMKTransitRouteLine>();
    // Nodes of its own for every line.
    if (startPoint != nullptr) line->setStarting(RouteAnswerGeoNode(*startPoint));
    if (endPoint != nullptr) line->setTerminal(RouteAnswerGeoNode(*endPoint));
    const CVBundle* legs = (*routes)[i].GetBundle("legs");
    // The line built so far is dropped, since it is added to the list only at the end of the loop
    // body.
    if (legs == nullptr) continue;
    line->setDistance(legs->GetInt("distance"));
    // The key is "time" in the transit layout; the driving and walking layouts use "duration".
    line->setDuration(RouteAnswerTime(legs->GetInt("time")));
    if (const CVArray<CVBundle>* steps = legs->GetBundleArray("steps")) {
      std::vector<std::shared_ptr<ZMKRouteStep>> built;
      for (int j = 0; j < steps->GetSize(); ++j) {
        const CVArray<CVBundle>* alternatives = (*steps)[j].GetBundleArray("busline");
        // A step with nothing to choose from is left out, so the line can have fewer steps than
        // the answer.
        if (alternatives == nullptr || alternatives->GetSize() == 0) continue;
        // Of several alternatives for a step the first one is used and the rest are ignored.
        const CVBundle& a = (*alternatives)[0];
        auto step = std::make_shared<ZMKTransitStep>();
        if (const CVString* path = a.GetString("path_geo")) RouteAnswerSetPoints(*step, path);
        // Only a first value: a vehicle with its own "type" replaces it below, so it must not be
        // converted yet.
        int32_t t = a.GetInt("type");
        // The stop names sit in the vehicle block while the positions sit in the step, so the
        // names are kept here until the nodes are built. Without a vehicle they stay none, and so
        // do the uid and title of both nodes.
        ZMKText startUid, startName, endUid, endName;
        if (const CVBundle* v = a.GetBundle("vehicle")) {
          auto vehicle = std::make_shared<ZMKVehicleInfo>();
          if (auto name = RouteAnswerText(*v, "name")) vehicle->setTitle(name);
          if (auto uid = RouteAnswerText(*v, "uid")) vehicle->setUid(uid);
          vehicle->setPassStationNum(v->GetInt("stop_num"));
          vehicle->setTotalPrice(v->GetInt("total_price"));
          vehicle->setZonePrice(v->GetInt("zone_price"));
          step->setVehicleInfo(vehicle);
          startName = RouteAnswerText(*v, "start_name");
          startUid = RouteAnswerText(*v, "start_uid");
          endName = RouteAnswerText(*v, "end_name");
          endUid = RouteAnswerText(*v, "end_uid");
          // Tests for the key and not for a value, so a vehicle type of 0 also replaces the step's
          // own.
          if (v->ContainsKey("type")) t = v->GetInt("type");
        }
        // Must come after the vehicle block, which supplies startUid and startName. Without a
        // location text no entrance node is made, and the two texts go unused.
        if (const CVString* loc = a.GetString("start_location")) {
          auto n = RouteAnswerNodeAt(RouteAnswerLocation(loc));
          n->setUid(startUid);
          n->setTitle(startName);
          step->setEntrace(n);
        }
        if (const CVString* loc = a.GetString("end_location")) {
          auto n = RouteAnswerNodeAt(RouteAnswerLocation(loc));
          n->setUid(endUid);
          n->setTitle(endName);
          step->setExit(n);
        }
        step->setDistance(a.GetInt("distance"));
        step->setDuration(a.GetInt("duration"));
        if (auto v = RouteAnswerText(a, "instructions")) step->setInstruction(v);
        // Last in the order, when t holds its final value. A vehicle type of 5 over a step type of
        // 0 gives 2.
        step->setStepType(getStepType(t));
        built.push_back(std::move(step));
      }
      line->setSteps(std::move(built));
    }
    lines.push_back(std::move(line));
  }
  result->setRoutes(std::move(lines));
  return true;
}

// ---- riding ----

ZMKCoordinate ZMKRouteSearch::getCoordinateWithLatLngDic(const json* dict) {
  // The two halves are read independently, and a missing or unreadable one becomes 0. An object
  // with only "lat" therefore keeps its latitude and gets longitude 0, and a null object gives (0,
  // 0).
  auto value = [&](const char* key) {
    const json* v = RouteAnswerMember(dict, key);
    return v != nullptr ? plat::foundation::JsonNumberValue(*v).value_or(0.0) : 0.0;
  };
  return ZMKCoordinate{value("lat"), value("lng")};
}

// Returns the kind of content found: 2 for routes, 1 for address suggestions, 0 for nothing
// usable. onGetBikeRouteResult switches on these numbers to pick the result code.
int ZMKRouteSearch::parseRidingRouteResult(const OptText& text, const std::shared_ptr<ZMKRidingRouteResult>& result) {
  if (!text || text->empty()) return 0;
  if (!plat::foundation::IsUtf8(*text)) return 0;
  // Owns the JSON tree. The parsers below get pointers into it and copy what they keep, so nothing
  // in the result refers to it after this method returns.
  const auto answer = plat::foundation::JsonRead(*text);
  if (!answer || !answer->is_object()) return 0;
  const auto type = RouteAnswerInteger(&*answer, "type");
  if (!type) return 0;
  // A known type with a failed parse also becomes 0, so the caller has a single failure case to
  // handle.
  if (*type == 2) return parseRidingRoutes(&*answer, result) ? 2 : 0;
  if (*type == 1) return parseRidingSug(&*answer, result) ? 1 : 0;
  return 0;
}

bool ZMKRouteSearch::parseRidingRoutes(const json* answer, const std::shared_ptr<ZMKRidingRouteResult>& result) {
  if (answer == nullptr || !result) return false;
  auto line = std::make_shared<ZMKRidingRouteLine>();
  if (const json* start = RouteAnswerMember(answer, "start")) line->setStarting(RouteAnswerRidingEnd(start));
  if (const json* end = RouteAnswerMember(answer, "end")) line->setTerminal(RouteAnswerRidingEnd(end));
  const json* routes = RouteAnswerMember(answer, "routes");
  if (routes != nullptr && routes->is_array() && !routes->empty()) {
    // One riding line is built, from the first route; further routes in the answer are not read.
    const json* r = &(*routes)[0];
    if (auto d = RouteAnswerInt(r, "distance")) line->setDistance(*d);
    if (auto d = RouteAnswerInt(r, "duration")) line->setDuration(RouteAnswerTime(*d));
    std::vector<std::shared_ptr<ZMKRouteStep>> built;
    const json* steps = RouteAnswerMember(r, "steps");
    if (steps != nullptr && steps->is_array()) {
      for (const json& s : *steps) {
        auto step = std::make_shared<ZMKRidingStep>();
        if (auto v = RouteAnswerInt(&s, "distance")) step->setDistance(*v);
        if (auto v = RouteAnswerInt(&s, "duration")) step->setDuration(*v);
        if (auto v = RouteAnswerInteger(&s, "direction")) step->setDirection(*v);
        // The three instruction texts are passed on as they are, so a missing one is stored as
        // none.
        step->setInstruction(RouteAnswerString(&s, "instructions"));
        step->setEntraceInstruction(RouteAnswerString(&s, "start_instructions"));
        step->setExitInstruction(RouteAnswerString(&s, "end_instructions"));
        // Entrance and exit nodes are made for each step, even without "start_pt" or "end_pt"; the
        // coordinate is then (0, 0).
        step->setEntrace(RouteAnswerNodeAt(getCoordinateWithLatLngDic(RouteAnswerMember(&s, "start_pt"))));
        step->setExit(RouteAnswerNodeAt(getCoordinateWithLatLngDic(RouteAnswerMember(&s, "end_pt"))));
        const ZMKText path = RouteAnswerString(&s, "path");
        // Without a path text the step's points are left untouched.
        if (path && !path->empty()) RouteAnswerRidingPath(*path, *step);
        built.push_back(std::move(step));
      }
    }
    line->setSteps(std::move(built));
  }
  result->setRoutes(std::vector<std::shared_ptr<ZMKRidingRouteLine>>{line});
  return true;
}

bool ZMKRouteSearch::parseRidingSug(const json* answer, const std::shared_ptr<ZMKRidingRouteResult>& result) {
  if (answer == nullptr || !result) return false;
  auto info = std::make_shared<ZMKSuggestAddrInfo>();
  // Runs the same code for both ends; start selects the key to read and the setter to call. A
  // missing block for one end does not stop the other.
  for (const bool start : {true, false}) {
    const json* sug = RouteAnswerMember(answer, start ? "start_sug" : "end_sug");
    if (sug == nullptr) continue;
    const ZMKText cityName = RouteAnswerString(sug, "cityName");
    const json* list = RouteAnswerMember(sug, "list");
    if (list == nullptr || !list->is_array()) continue;
    // The kind decides how the entries are read: 1 means cities, 0 or no kind means places. With
    // another value neither list is set for this end.
    const auto listType = RouteAnswerInteger(sug, "listType");
    if (listType && *listType == 1) {
      std::vector<std::shared_ptr<ZMKCityListInfo>> cities;
      for (const json& e : *list) {
        if (!e.is_object()) continue;
        auto c = std::make_shared<ZMKCityListInfo>();
        c->setCity(RouteAnswerString(&e, "name"));
        if (auto n = RouteAnswerInt(&e, "number")) c->setNum(*n);
        cities.push_back(std::move(c));
      }
      // An empty list is not stored, so a list that is set has at least one entry to offer. The
      // places below follow the same rule.
      if (!cities.empty()) start ? info->setStartCityList(cities) : info->setEndCityList(cities);
    } else if (!listType || *listType == 0) {
      std::vector<std::shared_ptr<ZMKPoiInfo>> places;
      for (const json& e : *list) {
        if (!e.is_object()) continue;
        auto p = std::make_shared<ZMKPoiInfo>();
        // The city is named once for the whole suggestion block and copied into each place.
        p->setCity(cityName);
        p->setAddress(RouteAnswerString(&e, "address"));
        p->setName(RouteAnswerString(&e, "name"));
        p->setUid(RouteAnswerString(&e, "uid"));
        // Here the entry itself holds "lat" and "lng", so it is passed directly.
        p->setPt(getCoordinateWithLatLngDic(&e));
        places.push_back(std::move(p));
      }
      if (!places.empty()) start ? info->setStartPoiList(places) : info->setEndPoiList(places);
    }
  }
  result->setSuggestAddrResult(info);
  return true;
}

// ---- address lists ----

bool ZMKRouteSearch::parseAddrListResult(const OptText& text, const std::shared_ptr<ZMKSuggestAddrInfo>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  if (!RouteAnswerBundle(text, b)) return false;
  // The answer states whether it has address lists. Without that flag nothing is read, even if
  // list keys are present.
  if (b.GetBool("hasAddrList") == 0) return false;
  // A list key that is present but empty stores an empty list; a missing key leaves the field
  // unset.
  if (const CVArray<CVBundle>* list = b.GetBundleArray("startcitys")) result->setStartCityList(RouteAnswerCities(list));
  if (const CVArray<CVBundle>* list = b.GetBundleArray("endcitys")) result->setEndCityList(RouteAnswerCities(list));
  // Two outer lists run in parallel, and position i in both belongs to way point i. A way point
  // with cities but no places adds its cities to one and an empty vector to the other, so later
  // way points stay in step.
  if (const CVArray<CVBundle>* ways = b.GetBundleArray("waypoints_result")) {
    std::vector<std::vector<std::shared_ptr<ZMKCityListInfo>>> cities;
    std::vector<std::vector<std::shared_ptr<ZMKPoiInfo>>> places;
    for (int i = 0; i < ways->GetSize(); ++i) {
      cities.push_back(RouteAnswerCities((*ways)[i].GetBundleArray("waypointcitys")));
      places.push_back(RouteAnswerPlaces((*ways)[i].GetBundleArray("waypoints")));
    }
    result->setWayPointCityList(std::move(cities));
    result->setWayPointPoiList(std::move(places));
  }
  if (const CVArray<CVBundle>* list = b.GetBundleArray("startpoints")) result->setStartPoiList(RouteAnswerPlaces(list));
  if (const CVArray<CVBundle>* list = b.GetBundleArray("endpoints")) result->setEndPoiList(RouteAnswerPlaces(list));
  return true;
}

// ---- callbacks ----

namespace {

// Lets the helpers below take the delegate method as an argument. The result type in its signature
// ties each method to its own kind of route result.
template <class Result>
using RouteAnswerMethod = void (ZMKRouteSearchDelegate::*)(ZMKRouteSearch*, const std::shared_ptr<Result>&,
                                                            ZMKSearchResultCode);
using RouteAnswerResponds = bool (ZMKRouteSearchDelegate::*)() const;

template <class Result>
void RouteAnswerCall(ZMKRouteSearch* self, RouteAnswerResponds responds, RouteAnswerMethod<Result> method,
                     const std::shared_ptr<Result>& result, ZMKSearchResultCode code) {
  auto d = self->delegate();
  // The delegate is asked first, so a method it does not offer is not called. It receives a plain
  // pointer, which does not keep the search alive.
  if (d && ((*d).*responds)()) ((*d).*method)(self, result, code);
}

// A transit, driving or walking answer: code 0 only with at least one line.
template <class Result>
void RouteAnswerLines(ZMKRouteSearch* self, const OptText& text,
                      bool (*parse)(const OptText&, const std::shared_ptr<Result>&), RouteAnswerResponds responds,
                      RouteAnswerMethod<Result> method) {
  auto result = std::make_shared<Result>();
  // The order matters: routes are read only after the parse has filled the result, and the list is
  // tested for none before it is tested for empty.
  const bool ok = parse(text, result) && result->routes() && !result->routes()->empty();
  // On failure the filled result is dropped and null is passed, so a taxi block without any route
  // does not reach the delegate.
  RouteAnswerCall<Result>(self, responds, method, ok ? result : nullptr, ok ? ZMKSearchNoError : ZMKSearchNotFound);
}

// An address list: a result holding only the lists (code 2), or none (5).
template <class Result>
void RouteAnswerAddresses(ZMKRouteSearch* self, bool ok, const std::shared_ptr<ZMKSuggestAddrInfo>& info,
                          RouteAnswerResponds responds, RouteAnswerMethod<Result> method) {
  // Stays null when the address list could not be parsed.
  std::shared_ptr<Result> result;
  if (ok) {
    // A fresh result, so its routes are not filled. The delegate must go by the code to know that
    // it has suggestions in hand and no lines.
    result = std::make_shared<Result>();
    result->setSuggestAddrResult(info);
  }
  RouteAnswerCall<Result>(self, responds, method, result, ok ? ZMKSearchAmbiguousRouteAddress : ZMKSearchNotFound);
}

}  // namespace

void ZMKRouteSearch::onGetBusRouteResult(const OptText& text) {
  RouteAnswerLines<ZMKTransitRouteResult>(this, text, parseBusRouteResult,
                                          &ZMKRouteSearchDelegate::respondsToOnGetTransitRouteResult,
                                          &ZMKRouteSearchDelegate::onGetTransitRouteResult);
}

void ZMKRouteSearch::onGetCarRouteResult(const OptText& text) {
  // Uses the parser for several routes, whose integer point layout differs from the single-route
  // one.
  RouteAnswerLines<ZMKDrivingRouteResult>(this, text, parseCarsRouteResult,
                                          &ZMKRouteSearchDelegate::respondsToOnGetDrivingRouteResult,
                                          &ZMKRouteSearchDelegate::onGetDrivingRouteResult);
}

void ZMKRouteSearch::onGetFootRouteResult(const OptText& text) {
  RouteAnswerLines<ZMKWalkingRouteResult>(this, text, parseFootRouteResult,
                                          &ZMKRouteSearchDelegate::respondsToOnGetWalkingRouteResult,
                                          &ZMKRouteSearchDelegate::onGetWalkingRouteResult);
}

void ZMKRouteSearch::onGetAddrList(const OptText& text) {
  auto info = std::make_shared<ZMKSuggestAddrInfo>();
  const bool ok = parseAddrListResult(text, info);
  // The address text does not say which kind of route it belongs to, so the type of the current
  // search picks the delegate method. A failed parse takes the same path and is reported there as
  // not found.
  switch (searchType()) {
    case kDriving:
      RouteAnswerAddresses<ZMKDrivingRouteResult>(this, ok, info,
                                                  &ZMKRouteSearchDelegate::respondsToOnGetDrivingRouteResult,
                                                  &ZMKRouteSearchDelegate::onGetDrivingRouteResult);
      break;
    case kWalking:
      RouteAnswerAddresses<ZMKWalkingRouteResult>(this, ok, info,
                                                  &ZMKRouteSearchDelegate::respondsToOnGetWalkingRouteResult,
                                                  &ZMKRouteSearchDelegate::onGetWalkingRouteResult);
      break;
    case kTransit:
      RouteAnswerAddresses<ZMKTransitRouteResult>(this, ok, info,
                                                  &ZMKRouteSearchDelegate::respondsToOnGetTransitRouteResult,
                                                  &ZMKRouteSearchDelegate::onGetTransitRouteResult);
      break;
    default:
      break;  // riding and other kinds: dropped
  }
}

void ZMKRouteSearch::onGetBikeRouteResult(const OptText& text) {
  auto d = delegate();
  // Checked before the parse, which would be wasted without a listener. The calls below rely on
  // this test and do not repeat it.
  if (!d || !d->respondsToOnGetRidingRouteResult()) return;
  auto result = std::make_shared<ZMKRidingRouteResult>();
  switch (parseRidingRouteResult(text, result)) {
    case 1:
      // The result has suggestions and no routes here, in line with the address lists of the other
      // route kinds.
      d->onGetRidingRouteResult(this, result, ZMKSearchAmbiguousRouteAddress);
      break;
    case 2:
      d->onGetRidingRouteResult(this, result, ZMKSearchNoError);
      break;
    default:
      // The result object made above is not passed on, so the delegate never sees one that a
      // failed parse left incomplete.
      d->onGetRidingRouteResult(this, nullptr, ZMKSearchNotFound);
      break;
  }
}

}  // namespace _zenmo_framework
