/*
 * Checks how traffic event answers for a city are parsed, kept, looked up and asked for, with the
 * answers generated in process by the map data peer instead of being fetched. A case fills a
 * TrafficEventScript, turns it into JSON with Answer, and hands the text either straight to a
 * CZVIDDataEVTElement or through Receive to the store. The fixture's virtual clock makes receive
 * times exact, and its observer counts the messages the store posts for new events. FullId
 * rebuilds event ids independently of the store, so a lookup is compared with a second
 * computation.
 */
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/ZVIDEventStore.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/traffic/tests/traffic_test_util.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;
using peer_mapdata::TrafficEvent;
using peer_mapdata::TrafficEventScript;
using peer_mapdata::TrafficLiveService;
using Mode = TrafficEventScript::Mode;

namespace traffic_events {
namespace {

std::string Text(const CVString& s) { return cfgfix::U8(s); }

// The full id of an event as the service's client computes it: the city,
// "_" and the MD5 of the event's numbers, title and description in UTF-16LE.
std::string FullId(int city, const TrafficEvent& e) {
  // Seven ints of at most 11 characters and six commas need 83 characters, so 160 cannot be cut
  // short.
  char head[160];
  // Coordinates are rounded with lround, half away from zero, the same rounding the parsed labels
  // show. The digest changes with a single different digit.
  std::snprintf(head, sizeof head, "%d,%d,%d,%d,%d,%d,%d", static_cast<int>(std::lround(e.x)),
                static_cast<int>(std::lround(e.y)), 0, std::atoi(e.type.c_str()), e.style, e.start, e.end);
  // No separator stands between the last number and the title: event "b" at (3, 4) gives a text
  // that begins "3,4,0," and goes on ",10,20b" before its description.
  const CVString text = cfgfix::W(std::string(head) + e.title + e.des);
  std::string bytes;
  for (int i = 0; i < text.GetLength(); ++i) {
    bytes.push_back(static_cast<char>(text[i] & 0xFF));
    bytes.push_back(static_cast<char>(text[i] >> 8));
  }
  unsigned char d[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out = std::to_string(city) + "_";
  // Two digits and the terminator that snprintf writes.
  char hex[3];
  for (unsigned char c : d) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

// Start and end are the same for each event made here and the other fields keep the peer's
// defaults, so events differ in id only by position and title unless a case sets more.
TrafficEvent Event(double x, double y, const std::string& title) {
  TrafficEvent e;
  e.x = x;
  e.y = y;
  e.title = title;
  e.start = 10;
  e.end = 20;
  return e;
}

// `sent` is the time the client says it already holds. When it equals the script's time the peer
// answers "unchanged": time 77 with sent "77" parses to 1 instead of 0.
std::string Answer(int city, TrafficEventScript s, const std::optional<std::string>& sent = std::nullopt) {
  return TrafficLiveService::EventAnswer(s, city, sent);
}

using traffic_test::DataMessages;

// The store is given the addresses of cfg, buffer and cache, so it is declared after them and
// destroyed before them. Keep that order when adding members.
class TrafficEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    // An earlier case's posts would reach this case's counter.
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
    root = testsupport::FreshDir(std::string("its_evt_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    // Set before the store is made; MissionsAndInit expects its request URLs to begin with this
    // host.
    plat::settings::Set("mapkit.host.traffic", "http://t.test");
    store = std::make_unique<CZVIDEventStore>();
    // The fourth argument is the capacity. At 0 the store still keeps one city, as it holds
    // capacity plus one.
    ASSERT_EQ(store->Init(CVString(root.c_str()), &cfg, &buffer, 0, &cache), 1);
  }
  void TearDown() override {
    // The store goes first, while its observer is still attached and its folder still exists.
    store.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    std::filesystem::remove_all(root);
  }
  // Returns the store's own result: 0 for new events, -1 otherwise, even for a well-formed
  // "unchanged" answer. The local starts at 0, so a caller's `error` is overwritten on success
  // too.
  int Receive(int city, const std::string& text, int* error = nullptr) {
    int e = 0;
    const int r = store->ReceiveEvents(CVString(std::to_string(city).c_str()), text.c_str(),
                                       static_cast<int>(text.size()), &e);
    if (error) *error = e;
    return r;
  }
  // Virtual time in whole seconds, so it moves only as the test lets it.
  int32_t Now() { return static_cast<int32_t>(plat::Clock::NowMs() / 1000); }

  testsupport::VirtualTime vt;
  std::string root;
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  CZVIDCache cache;
  std::unique_ptr<CZVIDEventStore> store;
};

TEST_F(TrafficEvents, ElementParseTable) {
  TrafficEventScript good;
  good.time = 77;
  good.events = {Event(100, 200, "施工"), Event(-5.5, 7.5, "事故")};
  // Each call starts from a fresh good answer and breaks one key. A null value removes the key, so
  // this helper cannot produce a JSON null.
  auto with = [&](const char* key, const nlohmann::json& value) {
    auto j = nlohmann::json::parse(Answer(131, good));
    if (value.is_null()) j.erase(key); else j[key] = value;
    return j.dump();
  };
  // Damages only the second event. The first stays well formed, so the row shows that one bad
  // event fails the answer as a whole.
  auto event = [&](const char* drop) {
    auto j = nlohmann::json::parse(Answer(131, good));
    j["content"][1].erase(drop);
    return j.dump();
  };
  struct Row {
    const char* name;
    std::string text;
    int result;
    int error;
    int labels;
  };
  // Shared by the mode rows: each lambda sets the mode and returns a copy, and a braced list is
  // evaluated in order, so no row sees another's mode.
  TrafficEventScript s = good;
  const std::vector<Row> rows = {
      {"new events", Answer(131, good), 0, 0, 2},
      {"unchanged", Answer(131, good, std::string("77")), 1, 0, 0},
      {"error answer", Answer(131, [&] { s.mode = Mode::kError; return s; }()), -1, 3, 0},
      {"not JSON", Answer(131, [&] { s.mode = Mode::kNotJson; return s; }()), -1, 3, 0},
      {"empty content", Answer(131, [&] { s.mode = Mode::kEmptyContent; return s; }()), -1, 3, 0},
      {"not convertible", Answer(131, [&] { s.mode = Mode::kNotText; return s; }()), -1, 102, 0},
      {"result 2", with("result", "2"), -1, 3, 0},
      {"result a number", with("result", 0), -1, 3, 0},
      {"no time", with("time", nullptr), -1, 3, 0},
      {"time a string", with("time", "77"), -1, 3, 0},
      {"city a number", with("city_code", 131), -1, 3, 0},
      {"content an object", with("content", nlohmann::json::object()), -1, 3, 0},
      {"an event without geo", event("geo"), -1, 3, 0},
      {"an event with a bad geo", [&] {
         auto j = nlohmann::json::parse(Answer(131, good));
         j["content"][0]["geo"] = "1,2";
         return j.dump();
       }(), -1, 3, 0},
      {"a content item not an object", with("content", nlohmann::json::array({1})), -1, 3, 0},
      {"an array", "[]", -1, 3, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVIDDataEVTElement e;
    int error = 0;
    EXPECT_EQ(e.Parse(r.text.c_str(), static_cast<int>(r.text.size()), &error), r.result);
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(e.GetLabelCount(), r.labels);
    if (r.result == 0) {
      EXPECT_EQ(e.m_nCityCode, 131);
      EXPECT_EQ(e.m_nServerTime, 77);
      EXPECT_EQ(e.m_nReceiveTime, Now());
      EXPECT_EQ(e.m_nInterval, 0);
      EXPECT_EQ(e.GetLabel(1).m_nX, -6);  // half away from zero
      EXPECT_EQ(e.GetLabel(1).m_nY, 8);
      EXPECT_EQ(e.GetLabel(0).m_nCityCode, 131);
      EXPECT_EQ(e.GetLabel(0).m_nAnswerTime, 77);
      EXPECT_EQ(Text(e.GetLabel(0).m_strTitle), "施工");
      // A copy is deep.
      CZVIDDataEVTElement copy = e;
      // Clearing the source would empty the copy as well if the two shared their labels.
      e.Clear();
      EXPECT_EQ(e.m_nCityCode, -1);
      ASSERT_EQ(copy.GetLabelCount(), 2);
      EXPECT_EQ(Text(copy.GetLabel(1).m_strTitle), "事故");
    } else if (r.result == -1) {
      EXPECT_EQ(e.m_nCityCode, -1);
    }
  }
  CZVIDDataEVTElement e;
  // The error pointer may be null, also when parsing fails.
  EXPECT_EQ(e.Parse(nullptr, 5, nullptr), -1);
  EXPECT_EQ(e.Parse("{}", 0, nullptr), -1);
}

TEST_F(TrafficEvents, IntervalOnlyFromOneToTheLargestMinutesThatFit) {
  EXPECT_EQ(store->OnCommand(404, 0, 0), 300);
  struct Row {
    const char* interval;
    int element;
    int store;
  };
  // The rows run in order on one store, so the 600 left by "10" is what the refused values must
  // not disturb. The limit comes from 32-bit seconds: 35791394 * 60 = 2147483640 fits under
  // 2147483647, while 35791395 * 60 = 2147483700 does not.
  for (const Row& r : {Row{"10", 600, 600}, Row{"0", 0, 600}, Row{"-5", 0, 600}, Row{"abc", 0, 600},
                       Row{"35791395", 0, 600}, Row{"35791394", 2147483640, 2147483640}, Row{"1", 60, 60}}) {
    SCOPED_TRACE(r.interval);
    TrafficEventScript s;
    s.interval = r.interval;
    const std::string text = Answer(131, s);
    CZVIDDataEVTElement e;
    ASSERT_EQ(e.Parse(text.c_str(), static_cast<int>(text.size()), nullptr), 0);
    // An element reports 0 for an interval it cannot use, and the store then keeps the one it had.
    EXPECT_EQ(e.m_nInterval, r.element);
    ASSERT_EQ(Receive(131, text), 0);
    EXPECT_EQ(store->OnCommand(404, 0, 0), r.store);
    EXPECT_EQ(store->GetInterval(), r.store);
  }
  // Reset brings back 300.
  store->Reset();
  EXPECT_EQ(store->GetInterval(), 300);
}

TEST_F(TrafficEvents, CitiesKeptCapacityPlusOneNewestReplacing) {
  TrafficEventScript s;
  s.time = 5;
  // Capacity 0 keeps the last city.
  ASSERT_EQ(Receive(131, Answer(131, s)), 0);
  ASSERT_EQ(Receive(289, Answer(289, s)), 0);
  EXPECT_EQ(store->GetCities(), (std::vector<int>{289}));
  // "1" for a city without element changes nothing.
  EXPECT_EQ(Receive(131, Answer(131, s, std::string("5"))), -1);
  EXPECT_EQ(store->GetCities(), (std::vector<int>{289}));
  CZVIDDataEVTElement e;
  EXPECT_EQ(store->CopyCityEvents(131, e), 0);
  EXPECT_EQ(store->CopyCityEvents(-1, e), 0);
  // "1" renews the receive time of the city's element.
  const int32_t first = Now();
  // Milliseconds: 50 seconds on the virtual clock.
  vt.Advance(50000);
  EXPECT_EQ(Receive(289, Answer(289, s, std::string("5"))), -1);
  ASSERT_EQ(store->CopyCityEvents(289, e), 1);
  EXPECT_EQ(e.m_nReceiveTime, first + 50);
  EXPECT_EQ(e.m_nServerTime, 5);
  // Failures leave the element as it was.
  int error = 0;
  TrafficEventScript bad = s;
  bad.mode = Mode::kError;
  EXPECT_EQ(Receive(289, Answer(289, bad), &error), -1);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(store->CopyCityEvents(289, e), 1);
  EXPECT_EQ(e.GetLabelCount(), 1);

  // Capacity 1: two cities; a city's new events replace its old ones.
  ASSERT_EQ(store->Init(CVString(root.c_str()), &cfg, &buffer, 1, &cache), 1);
  // The second answer for 131 makes it the newest again, so 400 pushes out 289. Replacing in place
  // would have dropped 131 instead. These four answers and the two taken at capacity 0 make the
  // six posts counted below.
  for (int city : {131, 289, 131, 400}) {
    s.time = city;
    ASSERT_EQ(Receive(city, Answer(city, s)), 0);
  }
  EXPECT_EQ(store->GetCities(), (std::vector<int>{131, 400}));
  ASSERT_EQ(store->CopyCityEvents(131, e), 1);
  EXPECT_EQ(e.m_nServerTime, 131);
  // New events post once each; the rest nothing.
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.count.load() == 6; }, 20000));
  // Refusals.
  EXPECT_EQ(store->ReceiveEvents(CVString(), "{}", 2, nullptr), -1);
  EXPECT_EQ(store->ReceiveEvents(CVString("131"), nullptr, 2, nullptr), -1);
  EXPECT_EQ(store->ReceiveEvents(CVString("131"), "{}", 0, nullptr), -1);
}

TEST_F(TrafficEvents, FindLabelByIdText) {
  TrafficEventScript s;
  const TrafficEvent a = Event(1, 2, "a"), b = Event(3, 4, "b");
  s.events = {a, b};
  ASSERT_EQ(Receive(131, Answer(131, s)), 0);
  const std::string full = FullId(131, b);
  // "131", the underscore and 32 hex digits.
  ASSERT_EQ(full.size(), 36u);
  CZVDBGeoMEventLable* out = nullptr;
  struct Row {
    const char* name;
    std::string id;
    int found;
  };
  // A label keeps 31 characters of its id, here "131_" and 27 digits, so the full id and its
  // 31-character form both match and 30 characters are too few. substr(4) is the digest alone,
  // which lets the later rows vary just what precedes it.
  const std::vector<Row> rows = {
      {"full id", full, 1},
      {"as the label keeps it", full.substr(0, 31), 1},
      {"30 characters", full.substr(0, 30), 0},
      {"another event", FullId(131, Event(5, 6, "c")), 0},
      {"another city", FullId(289, b), 0},
      {"no underscore", "131" + full.substr(4), 0},
      {"underscore first", "_" + full.substr(4), 0},
      {"city -1", "-1_" + full.substr(4), 0},
      {"prefix over 31", std::string(32, '1') + "_" + full.substr(4), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, so a failed lookup must also leave the pointer null.
    out = nullptr;
    EXPECT_EQ(store->FindLabel(r.id.c_str(), &out), r.found);
    EXPECT_EQ(out != nullptr, r.found == 1);
    if (out) {
      EXPECT_EQ(Text(out->m_strTitle), "b");
      EXPECT_EQ(out->m_nX, 3);
    }
  }
  EXPECT_EQ(store->FindLabel(nullptr, &out), 0);
  EXPECT_EQ(store->FindLabel(full.c_str(), nullptr), 0);
  // Command 402: the text and where the pointer goes.
  out = nullptr;
  // Both pointers travel as integers, so the text and `out` must stay alive through the call.
  EXPECT_EQ(store->OnCommand(402, reinterpret_cast<intptr_t>(full.c_str()), reinterpret_cast<intptr_t>(&out)), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->m_nY, 4);
  EXPECT_EQ(store->OnCommand(403, 0, 0), 0);
}

TEST_F(TrafficEvents, MissionsAndInit) {
  CZVDBMission m;
  ASSERT_EQ(store->BuildEventMission(131, CVString(), m), 1);
  EXPECT_EQ(m.m_nType, 12);
  EXPECT_EQ(Text(m.m_strName), "131");
  const std::string url = Text(m.m_strUrl);
  EXPECT_EQ(url.rfind("http://t.test", 0), 0u) << url;
  EXPECT_NE(url.find("qt=etra&c=131"), std::string::npos) << url;
  EXPECT_EQ(url.find("&time="), std::string::npos) << url;
  // The same mission is filled again, so the second build has to replace the first URL. The time
  // is added only when one is given.
  ASSERT_EQ(store->BuildEventMission(131, CVString("77"), m), 1);
  EXPECT_NE(Text(m.m_strUrl).find("&time=77"), std::string::npos);
  EXPECT_EQ(store->BuildEventMission(-1, CVString(), m), 0);

  // One store is refused for each missing argument in turn and then accepts a complete Init, so a
  // failed Init does not spoil a later one.
  CZVIDEventStore other;
  const CVString f(root.c_str());
  EXPECT_EQ(other.Init(CVString(), &cfg, &buffer, 0, &cache), 0);
  EXPECT_EQ(other.Init(f, nullptr, &buffer, 0, &cache), 0);
  EXPECT_EQ(other.Init(f, &cfg, nullptr, 0, &cache), 0);
  EXPECT_EQ(other.Init(f, &cfg, &buffer, 0, nullptr), 0);
  EXPECT_EQ(other.Init(f, &cfg, &buffer, 0, &cache), 1);
}

// Answers of up to 9,000 events: the labels are the answer's events in
// their order, whatever the count; one item that is not an object fails the
// whole answer.
TEST_F(TrafficEvents, SeededAnswersGiveEveryEventInOrder) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rnd(seed);
    TrafficEventScript s;
    s.events.clear();
    // Seeds 4, 8 and 12 give 9,000 events, the others 1 to 40. Seed 12 is also a multiple of 3, so
    // a large answer is tested broken too.
    const int n = seed % 4 == 0 ? 9000 : 1 + static_cast<int>(rnd() % 40);
    for (int i = 0; i < n; ++i) {
      // The cast comes before the subtraction because the generator's values are unsigned and
      // would wrap below zero. The range is -100000 to 99999.
      TrafficEvent e = Event(static_cast<double>(rnd() % 200000) - 100000, static_cast<double>(rnd() % 200000),
                             "e" + std::to_string(rnd() % 1000));
      e.style = static_cast<int>(rnd() % 5);
      s.events.push_back(e);
    }
    std::string text = Answer(131, s);
    const bool broken = seed % 3 == 0;
    if (broken) {
      // The last item replaced by a number.
      const size_t last = text.rfind("{\"");
      // The first closing brace after the last opening one ends the last event only while events
      // hold no nested objects.
      const size_t end = text.find('}', last);
      ASSERT_NE(last, std::string::npos);
      text.replace(last, end - last + 1, "7");
    }
    CZVIDDataEVTElement e;
    int error = 0;
    const int r = e.Parse(text.c_str(), static_cast<int>(text.size()), &error);
    if (broken) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(error, 3);
      // The items before the broken one were well formed, yet none of them may remain as a label.
      EXPECT_EQ(e.GetLabelCount(), 0);
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(e.GetLabelCount(), n);
    for (int i = 0; i < n; ++i) {
      const TrafficEvent& w = s.events[static_cast<size_t>(i)];
      // ASSERT stops at the first difference, so a shifted list does not report thousands of
      // failures; the index shows where it began.
      ASSERT_EQ(e.GetLabel(i).m_nX, static_cast<int32_t>(std::lround(w.x))) << i;
      ASSERT_EQ(e.GetLabel(i).m_nY, static_cast<int32_t>(std::lround(w.y))) << i;
      ASSERT_EQ(Text(e.GetLabel(i).m_strTitle), w.title) << i;
      ASSERT_EQ(e.GetLabel(i).m_nStyle, w.style) << i;
    }
  }
}

}  // namespace
}  // namespace traffic_events
