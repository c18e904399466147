/*
 * Checks how ZMSerail reads and writes route results: transit, car or walking, and the address
 * lists offered when a route's ends are unclear. Some answers first pass through the route answer
 * readers into a bundle, whose text is then parsed; others are JSON built in the test. The round
 * trips parse a text, write the result, parse that again and compare the two results as JSON made
 * by the Dump overloads. Before comparing, the expected side is edited at just the places where
 * the layout loses or changes something, so those edits list the known differences. Table tests
 * cover the composed step texts, the price rules and absent parts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/route_answers.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace serailroutestest {
namespace {

using Reader = int (*)(const _zenmo_vi::cJSON*, CVBundle&, SearchTextDecode);

// The bundle text the Searcher hands over for a peer answer read by a route
// answer reader (UTF-8 mode, as the route plan search reads them).
std::string BundleText(Reader reader, const json& answer, int resultType) {
  // The tables must be ready before the reader and the serialisation below handle any text.
  _zenmo_vi::CVCMMap::InitTables();
  searchtest::AnswerTree t(peer_mapdata::RouteAnswerText(answer));
  CVBundle b;
  // The reader gets a bundle that already holds the result type; the route data is added to it.
  b.SetInt("result_type", resultType);
  EXPECT_EQ(reader(t.root, b, SearchTextDecode::kUtf8), 1);
  CVString out;
  b.SerializeToString(out);
  return ZMSerail::FromBundleText(out);
}

// An unset text becomes JSON null, so a comparison can tell it from an empty one.
json Opt(const OptText& t) { return t ? json(*t) : json(); }
json Pt(const ZMPoint& p) { return {p.x, p.y}; }

// Leaves out the uid, so a difference in a city's uid does not show in the comparisons.
json Dump(const std::shared_ptr<ZMCityInfo>& c) {
  if (!c) return nullptr;
  return {{"type", c->iType}, {"code", c->iCityID}, {"name", Opt(c->cityName)}, {"level", c->level},
          {"bus", c->bSupBus}, {"subway", c->bSupSubway}, {"lukuang", c->bSupLuKuang}, {"pt", Pt(c->pt)}};
}
json Dump(const std::shared_ptr<ZMBusRouteNode>& n) {
  if (!n) return nullptr;
  return {{"name", Opt(n->name)}, {"uid", Opt(n->uid)}, {"pt", Pt(n->pt)}, {"stop", n->bBusStop}};
}
json Dump(const std::shared_ptr<ZMTaxiInfo>& t) {
  if (!t) return nullptr;
  return {{"desc", Opt(t->desc)}, {"distance", t->distance}, {"duration", t->duration},
          {"km", t->perKMPrice}, {"total", t->totalPrice}};
}
// "info" and "its" stay null when the step has no ride data or no reminder, which keeps a lost
// object apart from one full of zeros.
json Dump(const ZMBusRouteStep& s) {
  json j = {{"type", s.type}, {"path", Opt(s.linePath)}, {"startTip", Opt(s.startTip)}, {"endTip", Opt(s.endTip)},
            {"tip", Opt(s.stepFormatTip)}, {"distance", s.distance}, {"time", s.time},
            {"start", Pt(s.startPt)}, {"end", Pt(s.endPt)}, {"info", nullptr}};
  if (const auto& i = s.stepInfo) {
    j["info"] = {{"type", i->type}, {"line", Opt(i->lineName)}, {"uid", Opt(i->uid)}, {"onUid", Opt(i->getOnUid)},
                 {"offUid", Opt(i->getOffUid)}, {"on", Opt(i->getOnStationName)}, {"off", Opt(i->getOffStationName)},
                 {"stops", i->stationNum}, {"startTime", Opt(i->startTime)}, {"endTime", Opt(i->endTime)},
                 {"price", i->totalPrice}, {"zone", i->zonePrice}, {"its", nullptr}};
    if (const auto& its = i->busItsInfo) j["info"]["its"] = {its->remindTime, its->remindDis, its->remindStop};
  }
  return j;
}
// Turns a whole transit result into JSON, so that two results can be compared in one step and a
// failure prints both.
json Dump(const ZMBusRoute& r) {
  json j = {{"total", r.total}, {"sy", r.sy}, {"plan", r.planKind}, {"subway", r.bHaveSubWay}, {"price", r.price},
            {"city", Dump(r.curCity)}, {"st", Dump(r.st)}, {"en", Dump(r.en)}, {"taxi", Dump(r.taxiInfo)},
            {"routes", json::array()}};
  for (const auto& one : r.routeList) {
    // "sharesNodes" compares pointers, not contents: it is true when the route refers to the same
    // start and end objects as the result.
    json route = {{"distance", one->distance}, {"time", one->time}, {"sharesNodes", one->st == r.st && one->en == r.en},
                  {"steps", nullptr}};
    // Unset steps stay null, while a present but empty list becomes an empty array.
    if (one->busRouteSteps) {
      route["steps"] = json::array();
      for (const auto& inner : *one->busRouteSteps) {
        json group = json::array();
        for (const auto& s : inner) group.push_back(Dump(*s));
        route["steps"].push_back(group);
      }
    }
    j["routes"].push_back(route);
  }
  return j;
}

// Parses into a fresh result. A refused text is reported as a failure, and the caller then gets
// whatever was filled in.
std::shared_ptr<ZMBusRoute> ParseBus(const std::string& text) {
  auto r = std::make_shared<ZMBusRoute>();
  EXPECT_TRUE(ZMSerail::parseBusRouteResult(text, r));
  return r;
}

TEST(TransitSerail, RoundTripDiffersOnlyWhereDocumented) {
  json t0 = json::parse(BundleText(ParseBusRoutePlanResult, peer_mapdata::TransitRouteAnswerJson(), 14));
  // Makes sure the price is a string, so replacing it with another string below keeps the form the
  // reader produces.
  ASSERT_TRUE(t0["taxi"]["total_price"].is_string());  // as the transit reader writes it
  t0["taxi"]["total_price"] = "23.9";
  // A type-5 step after the rides, and a point off the hundredths grid.
  t0["routes"][0]["legs"]["steps"].push_back(
      {{"busline", {{{"type", 5}, {"instructions", "步行<font color=\"#ff0000\">50</font>米"},
                     {"start_location", peer_mapdata::GeoPointText(1295845600, 482500029)}}}}});
  // m1 is the first reading, t1 the text written from it, and m2 the reading of that text.
  const auto m1 = ParseBus(t0.dump());
  const auto t1 = ZMSerail::getBusRouteSerailResult(m1);
  ASSERT_TRUE(t1);
  const auto m2 = ParseBus(*t1);
  json want = Dump(*m1);
  json got = Dump(*m2);

  // What the layout does not carry.
  EXPECT_EQ(want["price"], 23);
  // Of the taxi data only the total price gets through the written text. The rest comes back unset
  // or zero.
  want["taxi"] = {{"desc", nullptr}, {"distance", 0}, {"duration", 0}, {"km", 0.0}, {"total", 23}};
  for (auto& route : want["routes"]) {
    for (auto& group : route["steps"]) {
      for (auto& step : group) {
        if (!step["info"].is_null()) step["info"]["uid"] = nullptr;
        // rfind with position 0 asks whether the tip begins with that character, which marks a
        // walk that already got its station prefix. The written text carries the composed tip, and
        // the second reading puts the prefix on again: "在东单下车,步行50米" becomes "在东单下车,在东单下车,步行50米".
        // The walk before the first ride has no prefix and comes back unchanged.
        if (step["type"] == 5 && step["tip"].get<std::string>().rfind("在", 0) == 0) {
          const std::string again = "在东单下车," + step["tip"].get<std::string>();
          step["tip"] = step["startTip"] = step["endTip"] = again;
        }
      }
    }
  }
  EXPECT_EQ(got, want);
  // The composed texts of the first reading.
  const auto& steps = *m1->routeList.at(0)->busRouteSteps;
  // The step appended above is the last of the four groups; the indexes below rely on this order.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0][0]->stepFormatTip, "步行300米");  // no station yet
  EXPECT_EQ(steps[1][0]->startTip, "在西单上车，乘坐1路经过4站");
  EXPECT_EQ(steps[1][0]->endTip, "在东单下车");
  // The colour tags around 50 are gone, and the name of the station where the last ride ended is
  // put in front.
  EXPECT_EQ(steps[3][0]->stepFormatTip, "在东单下车,步行50米");
  EXPECT_EQ(steps[3][0]->startTip, steps[3][0]->stepFormatTip);
  // Points come back to the hundredth, and stay there.
  EXPECT_DOUBLE_EQ(steps[3][0]->startPt.x, 12958456.0);
  // 482500029 hundredths is 4825000.29, so the odd 29 hundredths survive both writing and reading.
  EXPECT_DOUBLE_EQ(m2->routeList.at(0)->busRouteSteps->at(3)[0]->startPt.y, 4825000.29);
  ASSERT_TRUE(m2->routeList.at(0)->busRouteSteps->at(2)[0]->stepInfo->busItsInfo);
  EXPECT_EQ(m2->routeList.at(0)->busRouteSteps->at(2)[0]->stepInfo->busItsInfo->remindDis, 800);
}

// Reduces an answer to three texts per step, in the order start, end, tip. Steps of one route are
// put in a single list, so the borders between groups do not show; a route without steps gives an
// empty list.
json StepTexts(const json& answer) {
  const auto r = ParseBus(answer.dump());
  json out = json::array();
  for (const auto& route : r->routeList) {
    json steps = json::array();
    if (route->busRouteSteps)
      for (const auto& inner : *route->busRouteSteps)
        for (const auto& s : inner) steps.push_back({Opt(s->startTip), Opt(s->endTip), Opt(s->stepFormatTip)});
    out.push_back(steps);
  }
  return out;
}

// Small builders for the tables below: a ride step with its vehicle, a walking step with its text,
// and a route entry around a list of groups.
json Ride(const json& vehicle) { return {{"type", 3}, {"instructions", "ride"}, {"vehicle", vehicle}}; }
json Walk(const std::string& tip) { return {{"type", 5}, {"instructions", tip}}; }
json Entry(const json& groups) { return {{"legs", {{"steps", groups}}}}; }

TEST(TransitSerail, StepTexts) {
  // The first tag's colour occurs twice and the other colour once. Both copies of the first tag
  // and the three closing tags go, which leaves the middle tag standing before "cd".
  const std::string tagged = "a<font color=\"#00ff00\">b</font><font color=\"#112233\">c</font>"
                             "<font color=\"#00ff00\">d</font>";
  struct Case {
    const char* name;
    json routes;
    json want;
  };
  // A ride's start and end texts are composed even when names are missing, which gives "在上车" with
  // nothing between the characters. A walk puts the last known end station before its own text,
  // joined by an ASCII comma, and uses the result for all three texts. A ride without an end name
  // shows none in its own text but does not clear the remembered station, so the next walk still
  // says S. A new route entry starts without a station. Tags are removed from walks only: the last
  // row's ride keeps its tag.
  const std::vector<Case> cases = {
      {"a walk after a ride names its station",
       json::array({Entry({{{"busline", {Ride({{"end_name", "S"}})}}}, {{"busline", {Walk("go")}}}})}),
       {{{"在上车，乘坐经过0站", "在S下车", "ride"}, {"在S下车,go", "在S下车,go", "在S下车,go"}}}},
      {"the station stays in its entry",
       json::array({Entry({{{"busline", {Ride({{"end_name", "S"}})}}}}), Entry({{{"busline", {Walk("go")}}}})}),
       {{{"在上车，乘坐经过0站", "在S下车", "ride"}}, {{"go", "go", "go"}}}},
      {"a ride without end_name keeps the station",
       json::array({Entry({{{"busline", {Ride({{"end_name", "S"}}), Ride({{"name", "L"}, {"stop_num", 3}})}}},
                           {{"busline", {Walk("go")}}}})}),
       {{{"在上车，乘坐经过0站", "在S下车", "ride"}, {"在上车，乘坐L经过3站", "在下车", "ride"},
         {"在S下车,go", "在S下车,go", "在S下车,go"}}}},
      {"the first colour's tags go, the other's stay",
       json::array({Entry({{{"busline", {Walk(tagged)}}}})}),
       {{{"ab<font color=\"#112233\">cd", "ab<font color=\"#112233\">cd", "ab<font color=\"#112233\">cd"}}}},
      {"both prefix forms: only the # tag",
       json::array({Entry({{{"busline", {Walk("<font color=\"0x123456\">x<font color=\"#123456\">y")}}}})}),
       {{{"<font color=\"0x123456\">xy", "<font color=\"0x123456\">xy", "<font color=\"0x123456\">xy"}}}},
      {"a 0x tag alone",
       json::array({Entry({{{"busline", {Walk("<font color=\"0x123456\">x</font>")}}}})}),
       {{{"x", "x", "x"}}}},
      {"a prefix with 3 characters after it",
       json::array({Entry({{{"busline", {Walk("x<font color=\"#abc")}}}})}),
       {{{"x<font color=\"#abc", "x<font color=\"#abc", "x<font color=\"#abc"}}}},
      {"another type without vehicle",
       json::array({Entry({{{"busline", {{{"type", 3}, {"instructions", "<font color=\"#123456\">t"}}}}}})}),
       {{{"在上车，乘坐经过0站", "在下车", "<font color=\"#123456\">t"}}}},
  };
  // EXPECT lets the remaining rows run after a failure, and the name says which one failed.
  for (const auto& c : cases) EXPECT_EQ(StepTexts({{"routes", c.routes}}), c.want) << c.name;
}

// Walking texts made of plain pieces, copies of two opening tags of one
// prefix form and closing tags: the copies of the first tag in the text and
// every closing tag go, all else stays in order.
TEST(TransitSerail, StepTextsOnGeneratedTags) {
  // The pieces include characters that tags are made of, yet no sequence of them can spell a tag,
  // since the letters of "font" are not there. They must therefore come through untouched.
  const char* const kPlain[] = {"a", "b", "中", "<", ">", "/", "\"", "#", "1", " "};
  const char* const kHex = "0123456789abcdef";
  for (unsigned seed = 1; seed <= 120; ++seed) {
    // The engine's sequence is fixed by the standard and only the % operator is applied to it, so
    // a failing seed can be repeated.
    std::mt19937 rng(seed);
    // Every third seed uses the 0x form. Both tags of one text share a form, because a mix follows
    // another rule: the # tag is then the one removed, even if the 0x tag comes first.
    const std::string prefix = seed % 3 == 0 ? "<font color=\"0x" : "<font color=\"#";
    std::string colours[2];
    for (std::string& c : colours) {
      for (int i = 0; i < 6; ++i) c += kHex[rng() % 16];
      c += "\">";
    }
    // Every tenth seed builds a text of 20000 pieces; the others have 0 to 39, so an empty text
    // can occur too.
    const int tokens = seed % 10 == 0 ? 20000 : static_cast<int>(rng() % 40);
    std::vector<int> kinds;  // 0 plain, 1 and 2 the opening tags, 3 closing
    std::vector<std::string> texts;
    for (int i = 0; i < tokens; ++i) {
      // About half of the pieces are plain, and the other three kinds share the rest evenly.
      const int kind = static_cast<int>(rng() % 6) < 3 ? 0 : static_cast<int>(rng() % 3) + 1;
      kinds.push_back(kind);
      if (kind == 0) texts.push_back(kPlain[rng() % 10]);
      else if (kind == 3) texts.push_back("</font>");
      else texts.push_back(prefix + colours[kind - 1]);
    }
    // Finds the opening tag that comes first in the text, since that one decides which copies go.
    // It stays 0 if there is no opening tag, and then only closing tags are removed.
    int dropped = 0;
    for (int k : kinds) {
      if (k == 1 || k == 2) {
        dropped = colours[0] == colours[1] ? -1 : k;  // -1: both are one tag
        break;
      }
    }
    std::string text, want;
    for (size_t i = 0; i < kinds.size(); ++i) {
      text += texts[i];
      // For the kinds 2, 1, 3, 2 the dropped tag is 2, so only the tag of kind 1 remains in the
      // expected text.
      const bool gone = kinds[i] == 3 || (kinds[i] != 0 && (kinds[i] == dropped || dropped == -1));
      if (!gone) want += texts[i];
    }
    // The walk stands alone in its entry, so no station is put before it and the tip is the
    // stripped text itself.
    const json routes = json::array({Entry({{{"busline", {Walk(text)}}}})});
    const json got = StepTexts({{"routes", routes}});
    ASSERT_EQ(got.size(), 1u);
    // Index 2 below is the tip; both sizes are asserted first so that the indexing stays in range.
    ASSERT_EQ(got[0].size(), 1u);
    EXPECT_EQ(got[0][0][2], json(want)) << "seed " << seed;
  }
}

TEST(TransitSerail, ParseRows) {
  auto untouched = std::make_shared<ZMBusRoute>();
  // A value that must still be there after the three refused calls.
  untouched->total = 9;
  EXPECT_FALSE(ZMSerail::parseBusRouteResult(std::nullopt, untouched));
  EXPECT_FALSE(ZMSerail::parseBusRouteResult(std::string(), untouched));
  EXPECT_FALSE(ZMSerail::parseBusRouteResult(std::string("{}"), nullptr));
  EXPECT_EQ(untouched->total, 9);

  // The three entries differ in what they lack: the first has no legs, the second has legs without
  // steps, and the third has one group without "busline" before one that has it.
  const json answer = {
      {"total", 2},
      {"routes", json::array({{{"no_legs", 1}},
                              {{"legs", {{"distance", 5}, {"time", 6}}}},
                              Entry({{{"nobusline", 1}}, {{"busline", {Walk("w")}}}})})},
      {"taxi", {{"total_price", 17}, {"detail", json::array({{{"desc", "no km"}}})}}}};
  auto r = std::make_shared<ZMBusRoute>();
  r->taxiInfo = std::make_shared<ZMTaxiInfo>();
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(answer.dump(), r));
  ASSERT_EQ(r->routeList.size(), 2u);  // the entry without legs is left out
  EXPECT_EQ(r->routeList[0]->distance, 5);
  // Legs without steps leave the list unset, which is not the same as an empty list.
  EXPECT_FALSE(r->routeList[0]->busRouteSteps.has_value());
  ASSERT_TRUE(r->routeList[1]->busRouteSteps.has_value());
  EXPECT_EQ(r->routeList[1]->busRouteSteps->size(), 1u);  // the group without busline adds nothing
  // The total price is accepted as a number as well as in the string form used in the round trip.
  EXPECT_EQ(r->price, 17);
  // A taxi detail without a price per kilometre gives 0, and the total is still read.
  EXPECT_EQ(r->taxiInfo->perKMPrice, 0.0f);
  EXPECT_EQ(r->taxiInfo->totalPrice, 17);

  // Not JSON: YES with zeros, nothing else touched.
  auto z = std::make_shared<ZMBusRoute>();
  // Values other than the defaults, so that fields set to zero can be told from fields left alone.
  // The price keeps its 8, while the total and the subway flag are reset.
  z->total = 4;
  z->price = 8;
  z->bHaveSubWay = true;
  ASSERT_TRUE(ZMSerail::parseBusRouteResult(std::string("not json"), z));
  EXPECT_EQ(z->total, 0);
  EXPECT_FALSE(z->bHaveSubWay);
  EXPECT_EQ(z->price, 8);
  EXPECT_TRUE(z->routeList.empty());
}

TEST(TransitSerail, WriterRows) {
  EXPECT_FALSE(ZMSerail::getBusRouteSerailResult(nullptr).has_value());
  auto r = std::make_shared<ZMBusRoute>();
  auto one = std::make_shared<ZMBusOneRoute>();
  auto step = std::make_shared<ZMBusRouteStep>();
  step->stepInfo = std::make_shared<ZMRouteStepInfo>();
  // Only the end time is set, so the other vehicle texts must leave no key in the written object.
  step->stepInfo->endTime = "23:00";
  one->busRouteSteps = std::vector<std::vector<std::shared_ptr<ZMBusRouteStep>>>{{}, {step}};
  r->routeList = {one};
  const json text = json::parse(*ZMSerail::getBusRouteSerailResult(r));
  // The taxi object is written even for a result without taxi data, with the price as its only
  // member.
  EXPECT_EQ(text["taxi"], (json{{"total_price", 0}}));
  EXPECT_FALSE(text["current_city"].contains("name"));
  // A false flag is written out, whereas an unset text is left out.
  EXPECT_EQ(text["start_point"]["bus_stop"], false);
  const json& steps = text["routes"][0]["legs"]["steps"];
  ASSERT_EQ(steps.size(), 1u);  // the empty group is not written
  const json& vehicle = steps[0]["busline"][0]["vehicle"];
  EXPECT_EQ(vehicle["end_time"], "23:00");
  EXPECT_FALSE(vehicle.contains("start_time"));
  EXPECT_FALSE(vehicle.contains("remain_time"));
  EXPECT_FALSE(vehicle.contains("uid"));
  // No route: no "routes".
  EXPECT_FALSE(json::parse(*ZMSerail::getBusRouteSerailResult(std::make_shared<ZMBusRoute>())).contains("routes"));
}

// The car and walking counterpart of the transit Dump, built on the same overloads for cities,
// nodes and taxi.
json Dump(const ZMCarRoute& r) {
  json j = {{"total", r.total}, {"sy", r.sy}, {"plan", r.planKind}, {"jam", r.avoid_jam},
            {"cross", r.isMutilCityCarRoute}, {"city", Dump(r.currentCity)}, {"st", Dump(r.startPoint)},
            {"en", Dump(r.endPoint)}, {"startCity", Dump(r.startCity)}, {"endCity", Dump(r.endCity)},
            {"taxi", Dump(r.taxiInfo)}, {"ways", nullptr}, {"routes", nullptr}};
  // Way points, routes, steps and traffic are optional lists. Each stays null when unset, so the
  // comparison notices if an unset list turns into an empty one.
  if (r.wayPoints) {
    j["ways"] = json::array();
    for (const auto& w : *r.wayPoints) j["ways"].push_back({Opt(w->name), Pt(w->pt)});
  }
  if (r.carRoutes) {
    j["routes"] = json::array();
    for (const auto& one : *r.carRoutes) {
      // As for transit, "sharesNodes" tests for the same node objects and not for equal contents.
      json route = {{"distance", one->distance}, {"time", one->time}, {"price", one->price},
                    {"its", one->bHaveIts}, {"digest", Opt(one->strDigest)}, {"steps", nullptr}, {"traffic", nullptr},
                    {"sharesNodes", one->startPoint == r.startPoint && one->endPoint == r.endPoint}};
      if (one->stepList) {
        route["steps"] = json::array();
        for (const auto& s : *one->stepList)
          route["steps"].push_back({s->distance, s->time, s->type, s->iInCity, s->direction, s->turn, Opt(s->linePath),
                                    Opt(s->startTip), Opt(s->endTip), Opt(s->linkFormatTip), Pt(s->startPoint),
                                    Pt(s->endPoint)});
      }
      // Each traffic step becomes a pair: its end values first, then its status values.
      if (one->linkItsStepList) {
        route["traffic"] = json::array();
        for (const auto& t : *one->linkItsStepList) route["traffic"].push_back({t->endArray, t->statusArray});
      }
      j["routes"].push_back(route);
    }
  }
  return j;
}

// Parses into a fresh result and reports a refused text as a failure; used for car and walking
// texts alike.
std::shared_ptr<ZMCarRoute> ParseCar(const std::string& text) {
  auto r = std::make_shared<ZMCarRoute>();
  EXPECT_TRUE(ZMSerail::parseCarOrFootRouteResult(text, r));
  return r;
}

// Starts from a walking answer passed through its reader, then sets taxi and traffic data by hand,
// so that one text exercises those parts as well. The second traffic step has no "status".
json WalkingText() {
  json t0 = json::parse(BundleText(ParseFootRoutePlanResult, peer_mapdata::WalkingRouteAnswerJson(), 31));
  t0["taxi"] = {{"total_price", 31}, {"distance", 400}, {"remark", "r"},
                {"detail", json::array({{{"km_price", "2.5元"}}})}};
  t0["traffic"] = {{"digest", "d1"}, {"haveits", true},
                   {"legs", {{"steps", json::array({{{"end", {1, 2.5}}, {"status", {0, 3}}}, {{"end", {4}}}})}}}};
  return t0;
}

TEST(CarOrFootSerail, RoundTripDiffersOnlyWhereDocumented) {
  const json t0 = WalkingText();
  const auto m1 = ParseCar(t0.dump());
  const auto t1 = ZMSerail::getCarOrFootRouteSerailResult(m1);
  ASSERT_TRUE(t1);
  // m2 is read from the written text and not from t0, so anything the writer leaves out is missing
  // from it.
  const auto m2 = ParseCar(*t1);
  // Writing the second reading gives the same text.
  EXPECT_EQ(ZMSerail::getCarOrFootRouteSerailResult(m2), t1);

  json want = Dump(*m1);
  // The way points must have been read at first, or setting them to null below would hide that
  // they never arrived.
  ASSERT_FALSE(want["ways"].is_null());
  // The price per kilometre is a text with its unit, "2.5元", and is read as 2.5.
  EXPECT_EQ(want["taxi"]["km"], 2.5);
  // The taxi's total price also becomes the price of the route.
  EXPECT_EQ(want["routes"][0]["price"], 31);
  // The missing "status" gives an empty array, not a missing one.
  EXPECT_EQ(want["routes"][0]["traffic"], (json{{{1, 2.5}, {0, 3}}, {{4}, json::array()}}));
  EXPECT_TRUE(want["routes"][0]["sharesNodes"]);
  // From here the expected side is changed to what the written text carries: no way points, and of
  // the taxi only the total.
  want["ways"] = nullptr;
  want["taxi"] = {{"desc", nullptr}, {"distance", 0}, {"duration", 0}, {"km", 0.0}, {"total", 31}};
  EXPECT_EQ(Dump(*m2), want);
}

// A cross-city result without route legs, as a fuzzer cut one: the text
// written, read and written again is the same.
TEST(CarOrFootSerail, ACrossCityResultWithoutLegsWritesTheSameTextTwice) {
  // The two city names differ, which makes the result cross-city, and there is no "routes" at all.
  const json t0 = {{"total", 3},
                   {"start_point", {{"uid", "ws"}, {"name", "西单"}, {"bus_stop", true}}},
                   {"start_city", {{"code", 131}, {"name", "北京"}}},
                   {"end_city", {{"code", 289}, {"name", "上海"}}}};
  const auto t1 = ZMSerail::getCarOrFootRouteSerailResult(ParseCar(t0.dump()));
  ASSERT_TRUE(t1);
  // A cross-city result has the price -1, and the writer puts it into the taxi object. Reading
  // that -1 and writing it again gives the same text.
  EXPECT_EQ(json::parse(*t1)["taxi"]["total_price"], -1);
  EXPECT_EQ(ZMSerail::getCarOrFootRouteSerailResult(ParseCar(*t1)), t1);
}

TEST(CarOrFootSerail, ParseRows) {
  auto untouched = std::make_shared<ZMCarRoute>();
  EXPECT_FALSE(ZMSerail::parseCarOrFootRouteResult(std::string(), untouched));
  EXPECT_FALSE(ZMSerail::parseCarOrFootRouteResult(std::nullopt, untouched));
  // A refused text must not create the single route that an accepted one would.
  EXPECT_FALSE(untouched->carRoutes.has_value());

  // Builds a city object; a null name leaves the key out, which the row about the missing name
  // needs.
  auto city = [](const char* name, int code) {
    json c = {{"code", code}};
    if (name != nullptr) c["name"] = name;
    return c;
  };
  struct Case {
    const char* name;
    json answer;
    int price;
    bool cross;
  };
  // The two sides of the distance limit: 300000 still has a price, and one more gives -1.
  const json legs300 = {{"legs", {{"distance", 300000}}}};
  const json legs301 = {{"legs", {{"distance", 300001}}}};
  const json taxi = {{"total_price", 40}};
  // Names are compared first, and different names mean cross-city whatever the codes are. With
  // equal names the codes decide, but only if neither is 0: 7 and 8 are cross-city, 0 and 8 are
  // not. A name missing on one side counts as different, even with equal codes. One city alone
  // does not make a result cross-city. A cross-city result has the price -1 even when its distance
  // is within the limit.
  const std::vector<Case> cases = {
      {"300000 keeps the price", {{"routes", legs300}, {"taxi", taxi}}, 40, false},
      {"300001 has none", {{"routes", legs301}, {"taxi", taxi}}, -1, false},
      {"names differ",
       {{"routes", legs300}, {"taxi", taxi}, {"start_city", city("A", 1)}, {"end_city", city("B", 1)}}, -1, true},
      {"equal names, equal codes",
       {{"routes", legs300}, {"taxi", taxi}, {"start_city", city("A", 7)}, {"end_city", city("A", 7)}}, 40, false},
      {"equal names, codes differ",
       {{"routes", legs300}, {"taxi", taxi}, {"start_city", city("A", 7)}, {"end_city", city("A", 8)}}, -1, true},
      {"equal names, a code 0",
       {{"routes", legs300}, {"taxi", taxi}, {"start_city", city("A", 0)}, {"end_city", city("A", 8)}}, 40, false},
      {"a missing name", {{"routes", legs300}, {"taxi", taxi}, {"start_city", city(nullptr, 7)}, {"end_city", city("A", 7)}},
       -1, true},
      {"one city only", {{"routes", legs300}, {"taxi", taxi}, {"start_city", city("A", 7)}}, 40, false},
      {"cross-city without routes", {{"taxi", taxi}, {"start_city", city("A", 1)}, {"end_city", city("B", 2)}}, -1, true},
  };
  for (const auto& c : cases) {
    const auto r = ParseCar(c.answer.dump());
    // Each row must yield exactly one route, also the last one, which has no "routes". The
    // assertion also guards front() below.
    ASSERT_TRUE(r->carRoutes && r->carRoutes->size() == 1u) << c.name;
    EXPECT_EQ(r->carRoutes->front()->price, c.price) << c.name;
    EXPECT_EQ(r->isMutilCityCarRoute, c.cross) << c.name;
  }
  // Only one city: the flag keeps what it had.
  auto kept = std::make_shared<ZMCarRoute>();
  kept->isMutilCityCarRoute = true;
  ASSERT_TRUE(ZMSerail::parseCarOrFootRouteResult(json{{"end_city", city("A", 1)}}.dump(), kept));
  EXPECT_TRUE(kept->isMutilCityCarRoute);

  // No "routes": one route, with the traffic; no steps or traffic legs: unassigned.
  const auto bare = ParseCar(json{{"traffic", {{"digest", "x"}, {"haveits", true}}}}.dump());
  // The single route is there to carry the traffic digest and flag even though nothing describes
  // its legs.
  ASSERT_EQ(bare->carRoutes->size(), 1u);
  EXPECT_EQ(bare->carRoutes->front()->strDigest, "x");
  EXPECT_TRUE(bare->carRoutes->front()->bHaveIts);
  EXPECT_FALSE(bare->carRoutes->front()->linkItsStepList.has_value());
  EXPECT_FALSE(ParseCar(json{{"routes", {{"legs", {{"distance", 1}}}}}}.dump())->carRoutes->front()->stepList);
  // Valid JSON that is not an object is accepted too and still gives one route.
  const auto notJson = ParseCar("[1]");
  EXPECT_EQ(notJson->carRoutes->size(), 1u);
  EXPECT_FALSE(notJson->avoid_jam);
}

TEST(CarOrFootSerail, WriterRows) {
  EXPECT_FALSE(ZMSerail::getCarOrFootRouteSerailResult(nullptr).has_value());
  auto r = std::make_shared<ZMCarRoute>();
  // The flag is a bool in the result but is written as the number 1.
  r->avoid_jam = true;
  // Only the end city is set, and only its code: the start city must be absent from the text, and
  // the end city must have no name key.
  r->endCity = std::make_shared<ZMCityInfo>();
  r->endCity->iCityID = 289;
  json text = json::parse(*ZMSerail::getCarOrFootRouteSerailResult(r));
  EXPECT_EQ(text["routes"], json::object());
  EXPECT_FALSE(text.contains("taxi"));
  EXPECT_FALSE(text.contains("traffic"));
  EXPECT_FALSE(text.contains("start_city"));
  EXPECT_EQ(text["end_city"], (json{{"code", 289}}));
  EXPECT_EQ(text["avoid_jam"], 1);
  // An empty list is written like an unset one, as an empty "routes" object.
  r->carRoutes = std::vector<std::shared_ptr<ZMCarOneRoute>>{};
  EXPECT_EQ(json::parse(*ZMSerail::getCarOrFootRouteSerailResult(r))["routes"], json::object());
  auto one = std::make_shared<ZMCarOneRoute>();
  one->price = 12;
  // With two routes, the price and the legs come from the first, and "routes" is a single object,
  // not an array. The text therefore has no place for the second route.
  r->carRoutes = std::vector<std::shared_ptr<ZMCarOneRoute>>{one, std::make_shared<ZMCarOneRoute>()};
  text = json::parse(*ZMSerail::getCarOrFootRouteSerailResult(r));
  EXPECT_EQ(text["taxi"], (json{{"total_price", 12}}));
  EXPECT_EQ(text["traffic"], json::object());  // no traffic list
  EXPECT_EQ(text["routes"], (json{{"legs", {{"distance", 0}, {"duration", 0}}}}));
}

// ---- address lists ----

TEST(RouteAddrSerail, CandidatesAndWayPoints) {
  // Some lists are left out on purpose, such as "startcitys" and "endpoints", and the second way
  // point has no "waypointcitys".
  const json answer = {
      {"current_city", {{"code", 131}, {"name", "北京"}}},
      {"address_info", {{"have_stcitylist", true}, {"en_keyword", "to"}, {"en_count", 2}, {"st_citycode", 131}}},
      {"endcitys", json::array({{{"code", 1}, {"num", 3}, {"name", "c1"}}, {{"code", 2}}})},
      {"waypoints_result",
       json::array({{{"waypointcitys", json::array({{{"code", 5}, {"name", "w"}}})},
                     {"waypoints", json::array({{{"uid", "p1"}, {"name", "n1"}, {"addr", "a1"},
                                                 {"geo", peer_mapdata::GeoPointText(1200, 3400)}}})}},
                    {{"waypoints", json::array({{{"name", "n2"}}, {{"name", "n3"}}})}}})},
      {"startpoints", json::array({{{"name", "s"}}})}};
  auto r = std::make_shared<ZMAddressList>();
  ASSERT_TRUE(ZMSerail::parseRouteAddrResult(answer.dump(), r));
  ASSERT_TRUE(r->currentCity);
  EXPECT_EQ(r->currentCity->iCityID, 131);
  ASSERT_TRUE(r->resultInfo);
  EXPECT_TRUE(r->resultInfo->isStartCityList);
  EXPECT_EQ(r->resultInfo->endKeyWord, "to");
  // An absent keyword stays unset, while an absent count, as in the next check, is 0.
  EXPECT_FALSE(r->resultInfo->startKeyWord.has_value());
  EXPECT_EQ(r->resultInfo->startCount, 0);
  EXPECT_EQ(r->resultInfo->endCount, 2);
  EXPECT_EQ(r->resultInfo->routePlanKind, 3);  // not read
  // A list that is not in the answer stays unset, so callers have to test for it before use.
  EXPECT_FALSE(r->startCityList.has_value());
  ASSERT_TRUE(r->endCityList);
  ASSERT_EQ(r->endCityList->size(), 2u);
  EXPECT_EQ((*r->endCityList)[1]->cityId, 2);
  EXPECT_EQ((*r->endCityList)[1]->resultNumber, 0);
  EXPECT_FALSE((*r->endCityList)[1]->cityName.has_value());
  ASSERT_TRUE(r->waypointsCityList && r->waypointsAddressList);
  // Both outer lists have one inner list per way point. The second way point has no cities, but it
  // gets an empty inner list, so the same index means the same way point in both.
  ASSERT_EQ(r->waypointsCityList->size(), 2u);
  ASSERT_EQ(r->waypointsAddressList->size(), 2u);
  EXPECT_EQ((*r->waypointsCityList)[0].size(), 1u);
  EXPECT_TRUE((*r->waypointsCityList)[1].empty());
  ASSERT_EQ((*r->waypointsAddressList)[1].size(), 2u);
  EXPECT_EQ((*r->waypointsAddressList)[1][1]->name, "n3");
  const auto& p1 = (*r->waypointsAddressList)[0][0];
  EXPECT_EQ(p1->address, "a1");
  // 1200 and 3400 hundredths are 12 and 34 map units.
  EXPECT_DOUBLE_EQ(p1->point.x, 12);
  EXPECT_DOUBLE_EQ(p1->point.y, 34);
  // The answer gives no node type, and -1 stands for that.
  EXPECT_EQ(p1->nodeType, -1);
  ASSERT_TRUE(r->startAddressList);
  EXPECT_FALSE(r->endAddressList.has_value());

  auto untouched = std::make_shared<ZMAddressList>();
  EXPECT_FALSE(ZMSerail::parseRouteAddrResult(std::string(), untouched));
  EXPECT_FALSE(ZMSerail::parseRouteAddrResult(std::nullopt, untouched));
  EXPECT_FALSE(ZMSerail::parseRouteAddrResult(answer.dump(), nullptr));
  // Text that is not JSON counts as success but fills in nothing, so the return value alone does
  // not say that there is a result.
  EXPECT_TRUE(ZMSerail::parseRouteAddrResult(std::string("x"), untouched));
  EXPECT_FALSE(untouched->resultInfo);
}

TEST(RouteAddrSerail, ThePeersAddressListThroughItsReader) {
  // The expectations below are mostly taken from this bundle text, so they compare the parser with
  // its own input.
  const json bundle = json::parse(BundleText(ParseRouteAddressResult, peer_mapdata::RouteAddressAnswerJson(), 23));
  auto r = std::make_shared<ZMAddressList>();
  ASSERT_TRUE(ZMSerail::parseRouteAddrResult(bundle.dump(), r));
  ASSERT_TRUE(r->startAddressList);
  // Asserted before the loop, because the loop indexes both lists with one counter.
  ASSERT_EQ(r->startAddressList->size(), bundle["startpoints"].size());
  for (size_t i = 0; i < r->startAddressList->size(); ++i) {
    EXPECT_EQ((*r->startAddressList)[i]->uid, bundle["startpoints"][i]["uid"].get<std::string>());
    EXPECT_EQ((*r->startAddressList)[i]->name, bundle["startpoints"][i]["name"].get<std::string>());
  }
  ASSERT_TRUE(r->endCityList);
  ASSERT_EQ(r->endCityList->size(), 2u);
  EXPECT_EQ((*r->endCityList)[1]->cityId, 101);
  EXPECT_EQ((*r->endCityList)[1]->cityName, "城市101");
  // One inner list per way point, at equal indexes.
  const json& ways = bundle["waypoints_result"];
  ASSERT_EQ(ways.size(), 2u);
  ASSERT_TRUE(r->waypointsCityList && r->waypointsAddressList);
  ASSERT_EQ(r->waypointsCityList->size(), 2u);
  ASSERT_EQ(r->waypointsAddressList->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // value() supplies an empty array when a way point lacks the key, which matches the empty
    // inner list expected from the parser.
    EXPECT_EQ((*r->waypointsCityList)[i].size(), ways[i].value("waypointcitys", json::array()).size()) << i;
    EXPECT_EQ((*r->waypointsAddressList)[i].size(), ways[i].value("waypoints", json::array()).size()) << i;
  }
  // A fixed total for two of the inner lists, so the loop above cannot pass merely by comparing
  // empty lists with empty lists.
  EXPECT_EQ((*r->waypointsCityList)[0].size() + (*r->waypointsAddressList)[1].size(), 5u);
  ASSERT_TRUE(r->resultInfo);
  // An absent count or city code is expected to be 0, hence the defaults.
  EXPECT_EQ(r->resultInfo->startCount, bundle["address_info"].value("st_count", 0));
  EXPECT_EQ(r->resultInfo->endCityId, bundle["address_info"].value("en_citycode", 0));
  ASSERT_TRUE(r->currentCity);
  EXPECT_EQ(r->currentCity->iCityID, 131);
}

}  // namespace
}  // namespace serailroutestest
