// Hot cities, the city list, city queries and city facts from a city
// directory the tests write; the statistics request against a loopback
// peer; every operation without a data facade.
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"

namespace mapframe_test {
namespace {

using mapframe::RecordingFacade;

std::string U8(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetAt(i)));
  return out;
}

struct City {
  int id;
  const char* name;
  const char* pinyin;
  const char* head;
  int cls;
  int l, t, r, b;
  int its, dom;
  int gs = 0;  // the second data kind's size; 0 leaves "gs" out
  std::string children = "";

  std::string Json() const {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "{\"i\":%d,\"n\":\"%s\",\"p\":\"%s\",\"h\":\"%s\",\"l\":%d,\"x\":%d,\"y\":%d,\"v\":3,\"s\":%d,"
                  "\"bl\":%d,\"bt\":%d,\"br\":%d,\"bb\":%d,\"its\":%d,\"dom\":%d,\"cl\":%d",
                  id, name, pinyin, head, 10 + cls, (l + r) / 2, (t + b) / 2, 1000 + id, l, t, r, b, its, dom, cls);
    std::string s = buf;
    if (gs) s += ",\"gs\":" + std::to_string(gs) + ",\"gv\":2";
    if (!children.empty()) s += ",\"c\":[" + children + "]";
    return s + "}";
  }
};

std::string CityList(const std::string& cities) { return "{\"fver\":1,\"dver\":5,\"cities\":[" + cities + "]}"; }

// A province (class 1) with two cities: Shenzhen (second data kind,
// satellite, no traffic) before Guangzhou (traffic), and Beijing far away
// without an offline-search entry.
const City kShenzhen{12, "shenzhen", "shenzhen", "sz", 2, 3000, 8000, 8000, 3000, 0, 1, 777};
const City kGuangzhou{11, "guangzhou", "guangzhou", "gz", 2, 0, 4000, 4000, 0, 3, 0};
const City kBeijing{3, "beijing", "beijing", "bj", 2, 20000, 24000, 24000, 20000, 1, 1};

void WriteDirectory(const std::string& folder) {
  City province{1, "guangdong", "guangdong", "gd", 1, 0, 10000, 10000, 0, 0, 0};
  province.children = kShenzhen.Json() + "," + kGuangzhou.Json();
  std::ofstream(folder + "DVDirectory.cfg") << CityList(province.Json() + "," + kBeijing.Json());
  std::ofstream(folder + "DVSDirectory.cfg")
      << "{\"fver\":1,\"dver\":2,\"cities\":[{\"i\":1,\"s\":50},{\"i\":11,\"s\":30},{\"i\":12,\"s\":40}]}";
  std::ofstream(folder + "DVHotcity.cfg") << CityList(kGuangzhou.Json() + "," + kBeijing.Json());
}

class OfflineCitiesTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    const std::string folder = testsupport::FreshDir("city-directory") + "/";
    WriteDirectory(folder);
    ASSERT_TRUE(RecordingFacade::LoadDirectory(folder));
    RecordingFacade::Instance()->calls.clear();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(RecordingFacade::Instance()->calls);
    return out;
  }
  static int Num(const CVBundle& b, const char* key) { return b.GetInt(CVString(key)); }
  static std::string Text(const CVBundle& b, const char* key) {
    const CVString* s = b.GetString(CVString(key));
    return s ? U8(*s) : "<none>";
  }
};

// "id name mapsize searchsize cty datatype", "-" for a missing search size.
std::string Summary(const CVBundle& b) {
  auto n = [&](const char* k) { return std::to_string(b.GetInt(CVString(k))); };
  const CVString* name = b.GetString(CVString("name"));
  return n("id") + " " + (name ? U8(*name) : "?") + " " + n("mapsize") + " " +
         (b.ContainsKey(CVString("searchsize")) ? n("searchsize") : "-") + " " + n("cty") + " " + n("datatype");
}

std::vector<std::string> Summaries(const CVArray<CVBundle>* items) {
  std::vector<std::string> out;
  for (int i = 0; items && i < items->GetSize(); ++i) out.push_back(Summary((*items)[i]));
  return out;
}

TEST_F(OfflineCitiesTest, HotCitiesWithTheirSearchSizes) {
  CVBundle out;
  ASSERT_TRUE(control->GetOfflineHotCities(out));
  const auto* items = out.GetBundleArray(CVString("dataset"));
  EXPECT_EQ(Summaries(items), (std::vector<std::string>{"11 guangzhou 1011 30 2 0", "3 beijing 1003 - 2 0"}));
  EXPECT_EQ(Take(), (std::vector<std::string>{"101", "1000 11", "1000 3"}));
  ASSERT_TRUE(items && items->GetSize() == 2);
  EXPECT_FALSE((*items)[0].ContainsKey(CVString("pinyin")));
}

TEST_F(OfflineCitiesTest, CityListWithProvinceChildren) {
  CVBundle all;
  ASSERT_TRUE(control->GetOfflineCityList(nullptr, all));
  EXPECT_EQ(Take()[0], "100 ");
  const auto* items = all.GetBundleArray(CVString("dataset"));
  ASSERT_EQ(Summaries(items), (std::vector<std::string>{"1 guangdong 1001 50 1 0", "3 beijing 1003 - 2 0"}));
  const CVBundle& province = (*items)[0];
  EXPECT_EQ(Text(province, "pinyin"), "guangdong");
  // A child of the second data kind: its map size is "gs", its search size
  // 0 beside its parent's own.
  EXPECT_EQ(Summaries(province.GetBundleArray(CVString("child"))),
            (std::vector<std::string>{"12 shenzhen 777 0 2 1", "11 guangzhou 1011 30 2 0"}));
  EXPECT_EQ(Text((*province.GetBundleArray(CVString("child")))[0], "pinyin"), "shenzhen");
  EXPECT_FALSE((*items)[1].ContainsKey(CVString("child")));

  // A key finds by pinyin prefix; a city found alone has no "child".
  const CVString key("shen");
  CVBundle some;
  ASSERT_TRUE(control->GetOfflineCityList(&key, some));
  EXPECT_EQ(Take()[0], "100 shen");
  EXPECT_EQ(Summaries(some.GetBundleArray(CVString("dataset"))), std::vector<std::string>{"12 shenzhen 777 0 2 1"});

  // Nothing found: false, the bundle as it was.
  const CVString none("zzz");
  CVBundle kept;
  kept.SetInt(CVString("keep"), 1);
  EXPECT_FALSE(control->GetOfflineCityList(&none, kept));
  EXPECT_FALSE(kept.ContainsKey(CVString("dataset")));
}

// Query rows at level 20 around a point, or around the map status.
TEST_F(OfflineCitiesTest, QueryCityByKindAndPlace) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    const char* type;  // null: no "querytype"
    double x, y;
    bool result;
    int rst;
    std::string found;  // "code name level" per city, or of the bundle itself
  };
  const Row rows[] = {
      {"map, both cities", "map", 3500, 3500, true, 1, "12 shenzhen 12,11 guangzhou 12"},
      {"map, one city", "map", 1000, 1000, true, 1, "11 guangzhou 12"},
      {"map, nowhere", "map", 50000, 50000, true, -1, ""},
      {"its, the traffic city", "its", 3500, 3500, true, 1, "11 guangzhou"},
      {"its, none with traffic", "its", 6000, 6000, true, 0, ""},
      {"sat, the satellite city", "sat", 3500, 3500, true, 1, "12 shenzhen"},
      {"sat, none with satellite", "sat", 1000, 1000, true, 0, ""},
      {"bus", "bus", 1000, 1000, false, -1, ""},
      {"no type", nullptr, 1000, 1000, false, -1, ""},
      {"NaN", "map", nan, 1000, false, -1, ""},
      {"infinity", "sat", 1000, inf, false, -1, ""},
      {"minus infinity", "its", -inf, 1000, false, -1, ""},
      {"past 32 bits", "map", 3e9, 1000, false, -1, ""},
      {"right edge past 32 bits", "map", 2147483647.0 - 100, 1000, false, -1, ""},
      {"bottom edge past 32 bits", "map", 1000, -2147483648.0 + 100, false, -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CVBundle b;
    if (r.type) b.SetString(CVString("querytype"), CVString(r.type));
    b.SetDouble(CVString("x"), r.x);
    b.SetDouble(CVString("y"), r.y);
    EXPECT_EQ(control->QueryCity(b), r.result);
    EXPECT_EQ(Num(b, "rst"), r.rst);
    std::string found;
    if (const auto* cities = b.GetBundleArray(CVString("cities"))) {
      for (int i = 0; i < cities->GetSize(); ++i) {
        const CVBundle& c = (*cities)[i];
        found += (i ? "," : "") + std::to_string(Num(c, "code")) + " " + Text(c, "name") + " " +
                 std::to_string(Num(c, "level"));
      }
    } else if (b.ContainsKey(CVString("code"))) {
      found = std::to_string(Num(b, "code")) + " " + Text(b, "name");
      if (b.ContainsKey(CVString("level"))) found += " " + std::to_string(Num(b, "level"));
    }
    EXPECT_EQ(found, r.found);
  }
}

TEST_F(OfflineCitiesTest, QueryCityAroundTheMapStatus) {
  // Level 15 at Shenzhen only; a text "x" is not a point.
  Show(15.7f, 0, 0, 7000, 7000);
  CVBundle b;
  b.SetString(CVString("querytype"), CVString("map"));
  b.SetString(CVString("x"), CVString("1000"));
  b.SetDouble(CVString("y"), 1000);
  EXPECT_TRUE(control->QueryCity(b));
  EXPECT_EQ(Num(b, "rst"), 1);
  EXPECT_EQ(Num(b, "code"), 12);
  EXPECT_EQ(Text(b, "name"), "shenzhen");
  EXPECT_EQ(Num(b, "level"), 12);
  EXPECT_FALSE(b.ContainsKey(CVString("cities")));

  // Level 9 asks for cities of class 0: none in this directory.
  Show(9.9f, 0, 0, 7000, 7000);
  CVBundle low;
  low.SetString(CVString("querytype"), CVString("map"));
  EXPECT_TRUE(control->QueryCity(low));
  EXPECT_EQ(Num(low, "rst"), -1);
  EXPECT_FALSE(low.ContainsKey(CVString("code")));
}

TEST_F(OfflineCitiesTest, CityInfoFromTheDirectoryTree) {
  CVBundle b;
  b.SetInt(CVString("cityid"), 11);
  ASSERT_TRUE(control->GetCityInfo(b));
  EXPECT_EQ(Text(b, "name"), "guangzhou");
  EXPECT_EQ(Num(b, "level"), 12);
  EXPECT_EQ(Num(b, "cx"), 2000);
  EXPECT_EQ(Num(b, "cy"), 2000);
  EXPECT_EQ(Num(b, "its"), 1);  // bit 0 of 3
  const CVBundle* bound = b.GetBundle(CVString("bound"));
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(Num(*bound, "l"), 0);
  EXPECT_EQ(Num(*bound, "t"), 4000);
  EXPECT_EQ(Num(*bound, "r"), 4000);
  EXPECT_EQ(Num(*bound, "b"), 0);

  CVBundle sz;
  sz.SetInt(CVString("cityid"), 12);
  ASSERT_TRUE(control->GetCityInfo(sz));
  EXPECT_EQ(Num(sz, "its"), 0);
  EXPECT_EQ(Num(*sz.GetBundle(CVString("bound")), "l"), 3000);

  // Missing, not a number, not in the directory: false, nothing written.
  CVBundle none, text, absent;
  text.SetString(CVString("cityid"), CVString("11"));
  absent.SetInt(CVString("cityid"), 99);
  for (CVBundle* c : {&none, &text, &absent}) {
    EXPECT_FALSE(control->GetCityInfo(*c));
    EXPECT_FALSE(c->ContainsKey(CVString("name")));
  }
}

// A control made without a data facade answers 0 or false and writes
// nothing, but a bad "querytype" still gets "rst" -1.
TEST(OfflineNoFacadeTest, EveryOperationAnswersZero) {
  ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(CVString(kVMapDataLibName),
                                    [](const CVString&, IVInterface**) -> VRESULT { return VI_E_NOTIMPL; }),
            VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance), VI_S_OK);
  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out),
            VI_S_OK);
  auto* c = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
  ASSERT_EQ(CVMapControl::GetDataEngine(), nullptr);

  const std::vector<std::pair<const char*, std::function<int()>>> ints = {
      {"add", [&] { return c->OfflineAdd(1); }},
      {"option", [&] { return c->SetOfflineOption(1) ? 1 : 0; }},
      {"start", [&] { return c->OfflineStart(1, 0, 1) + c->OfflineStart(1, 1, 1); }},
      {"pause", [&] { return c->OfflinePause(1, 0, 1) + c->OfflinePause(1, 1, 1); }},
      {"update", [&] { return c->OfflineUpdate(1, 0) + c->OfflineUpdate(1, 1); }},
      {"remove", [&] { return c->OfflineRemove(1, 0) + c->OfflineRemove(1, 1); }},
      {"import", [&] { return c->OfflineImport(1, 1); }},
      {"traffic", [&] { return c->StartOfflineTraffic(1); }},
      {"clear", [&] { return c->ClearDataCache(1) + c->ClearDataCache(7) + c->ClearDataCache(5); }},
      {"size", [&] { return c->GetDataCacheSize(1) + c->GetDataCacheSize(7); }},
      {"commit", [&] { return c->CommitDataCaches(); }},
      {"close", [&] { return c->CloseDataTempStores(); }},
      {"reopen", [&] { return c->ReopenDataTempStores(); }},
  };
  for (const auto& [name, call] : ints) EXPECT_EQ(call(), 0) << name;

  const CVString key("bei");
  const std::vector<std::pair<const char*, std::function<bool(CVBundle&)>>> lists = {
      {"download list", [&](CVBundle& b) { return c->GetOfflineDownloadList(b); }},
      {"city info", [&](CVBundle& b) { return c->GetOfflineCityInfo(1, b); }},
      {"hot cities", [&](CVBundle& b) { return c->GetOfflineHotCities(b); }},
      {"city list", [&](CVBundle& b) { return c->GetOfflineCityList(&key, b); }},
      {"query map", [&](CVBundle& b) {
         b.SetString(CVString("querytype"), CVString("map"));
         return c->QueryCity(b);
       }},
      {"city facts", [&](CVBundle& b) {
         b.SetInt(CVString("cityid"), 1);
         return c->GetCityInfo(b);
       }},
  };
  for (const auto& [name, call] : lists) {
    CVBundle b;
    EXPECT_FALSE(call(b)) << name;
    CVArray<CVString> keys;
    b.GetKeys(keys);
    EXPECT_LE(keys.GetSize(), 1) << name;  // only what the call itself set
    for (const char* k : {"dataset", "rst", "name", "id", "code"}) EXPECT_FALSE(b.ContainsKey(CVString(k))) << name;
  }
  CVBundle bad;
  bad.SetString(CVString("querytype"), CVString("bus"));
  EXPECT_FALSE(c->QueryCity(bad));
  EXPECT_EQ(bad.GetInt(CVString("rst")), -1);
  c->Release();
  _zenmo_vi::CVMsg::GlobalUnInit();
}

// The statistics request: a second control made once the HTTP client pool
// and the common memory cache exist has both; the first has neither.
class StatisticsTest : public MapFrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.client_endpoint_root", peer.Url("/"));
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    MapFrameTest::SetUp();
    // The first control was made before either existed.
    ASSERT_EQ(control->GetCommonMemCache(), nullptr);
    ASSERT_EQ(control->GetHttpClient(), nullptr);
    CVComRegistry::Register(CVString(kHttpClientPoolLibName), CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(CVString(kCommonMemCacheLibName), CVCommonMemCacheEngine::CreateFunc);
    SecondControl();
    second = m_extraControls.back();
    ASSERT_NE(second->GetHttpClient(), nullptr);
    ASSERT_NE(second->GetCommonMemCache(), nullptr);
  }
  void TearDown() override {
    MapFrameTest::TearDown();
    peer.Stop();
  }
  // The target the request must carry: the path and exactly the cache's
  // parameters at this moment.
  std::string Expected() {
    CVString params;
    EXPECT_TRUE(static_cast<IVCommonMemCacheInterface*>(second->GetCommonMemCache())
                    ->BuildUrlParams(params, true, false, false));
    return "/imap/sdk/tj?qt=vmap" + U8(params);
  }
  size_t Count(const std::string& target) {
    size_t n = 0;
    for (const auto& r : peer.Requests()) n += r.method == "GET" && r.target == target;
    return n;
  }
  // Waits for a request with the target; the clock moves a little.
  bool Arrives(const std::string& target) {
    int moved = 0;
    return testsupport::Eventually([&] {
      if (moved++ < 1000) m_time->Advance(1);
      return Count(target) > 0;
    }, 30000);
  }

  peer_http::HttpPeer peer;
  CVMapControl* second = nullptr;
};

TEST_F(StatisticsTest, OneGetWithTheCacheParameters) {
  peer_http::Answer ok;
  ok.body = "ignored";
  peer.Set("/imap/sdk/tj", ok);
  const std::string target = Expected();
  ASSERT_NE(target.find("&ctm="), std::string::npos);
  second->SendStatistics();
  ASSERT_TRUE(Arrives(target));
  EXPECT_EQ(peer.RequestCount(), 1u);

  // The control without a cache sends nothing; the next one of the second
  // control is its own GET.
  control->SendStatistics();
  m_time->Advance(2000);
  const std::string next = Expected();
  ASSERT_NE(next, target);
  second->SendStatistics();
  ASSERT_TRUE(Arrives(next));
  EXPECT_EQ(peer.RequestCount(), 2u);
}

TEST_F(StatisticsTest, FailedAnswersChangeNothing) {
  peer_http::Answer error;
  error.status = 500;
  error.reason = "Internal Server Error";
  peer.Set("/imap/sdk/tj", error);
  const std::string first = Expected();
  const CMapStatus before = second->GetMapStatus();
  second->SendStatistics();
  ASSERT_TRUE(Arrives(first));

  // A connection closed before the body: the client gives up on it.
  peer_http::Answer dropped;
  dropped.body = "answer";
  dropped.dropAfter = 0;
  dropped.dropTimes = 1000;
  peer.Set("/imap/sdk/tj", dropped);
  m_time->Advance(2000);
  const std::string closed = Expected();
  second->SendStatistics();
  ASSERT_TRUE(Arrives(closed));

  // The control goes on as before: the next request is sent and served.
  peer.Set("/imap/sdk/tj", peer_http::Answer{});
  m_time->Advance(60000);
  const std::string after = Expected();
  second->SendStatistics();
  ASSERT_TRUE(Arrives(after));
  EXPECT_TRUE(second->GetMapStatus() == before);
  FrameDriver::Step(Drivers(), 16);
}

}  // namespace
}  // namespace mapframe_test
