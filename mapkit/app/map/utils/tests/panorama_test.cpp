// The panorama launcher against the search service peer.
#include <nlohmann/json.hpp>

#include "mapkit/app/map/cloud/tests/cloud_fixture.h"
#include "mapkit/app/map/utils/ZMKOpenPanorama.h"
#include "mapkit/app/map/utils/tests/launcher_fixture.h"

namespace launchtest {
namespace {

using namespace _zenmo_framework;

// Keeps every status in order instead of the last one, so that a doubled report becomes visible.
class Reports : public ZMKOpenPanoramaDelegate {
 public:
  void onGetOpenPanoramaStatus(ZMKOpenStatus s) override { statuses.push_back(s); }
  std::vector<ZMKOpenStatus> statuses;
};

class Panorama : public cloudtest::KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    plat::settings::Set("device.bundle_id", "com.example.host");
    Answer(true);
    reports = std::make_shared<Reports>();
    launcher = ZMKOpenPanorama::create();
    launcher->setDelegate(reports);
  }
  // The open handler points at this fixture, so it is taken out here along with the launcher.
  void Release() override {
    launcher.reset();
    plat::app::SetUrlHandler({});
  }
  void Answer(bool companion) {
    opened.clear();
    // Anything outside the application's scheme is refused, so these tests have no web page to
    // fall back to.
    plat::app::SetUrlHandler({[companion](const std::string& url) {
                                return url.rfind("zenmomap://", 0) == 0 ? companion : false;
                              },
                              [this](const std::string& url) {
                                opened.push_back(url);
                                return true;
                              }});
  }
  // Takes an optional so that a missing uid and an empty one can be tested apart.
  std::shared_ptr<ZMKOpenPanoramaOption> Option(std::optional<std::string> uid) {
    auto o = std::make_shared<ZMKOpenPanoramaOption>();
    o->setPoiUid(uid);
    o->setAppScheme(std::string("demo"));
    return o;
  }
  // One request for uid and exactly one report.
  std::vector<ZMKOpenStatus> Run(const std::string& uid) {
    reports->statuses.clear();
    launcher->openZenmoMapPanorama(Option(uid));
    // This has to be EXPECT: the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(Await([&] { return !reports->statuses.empty(); }));
    // Nothing more arrives.
    for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
    return reports->statuses;
  }
  static peer_mapdata::SearchScript Body(const std::string& text) {
    peer_mapdata::SearchScript s;
    s.text = text;
    return s;
  }
  // Builds a good answer with two entries, "A" and "B", whose hasstreet values are the arguments.
  // Items(1, 0) offers a panorama for "A" only, and Items(0, 0) for neither.
  static std::string Items(int street1, int street2) {
    return R"({"result":{"error":0},"content":[{"poiinfo":{"hasstreet":)" + std::to_string(street1) +
           R"(,"PID":"A"}},{"poiinfo":{"hasstreet":)" + std::to_string(street2) + R"(,"PID":"B"}}]})";
  }

  std::shared_ptr<Reports> reports;
  std::shared_ptr<ZMKOpenPanorama> launcher;
  std::vector<std::string> opened;
};

TEST_F(Panorama, OpensThePageWithTheFoundPanorama) {
  service.Script("poi", Body(Items(1, 0)));
  EXPECT_EQ(Run("uid&1"), std::vector<ZMKOpenStatus>{ZMK_OPEN_NO_ERROR});
  auto log = service.Log("poi");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/sdkproxy/lbs_iossdk/pano/v1/");
  EXPECT_TRUE(log[0].signatureValid);
  // The ampersand in the uid must reach the service as part of the value, which shows that the
  // request encodes its parameters.
  EXPECT_EQ(log[0].params["uid"], "uid&1");
  EXPECT_EQ(log[0].params["action"], "0");
  ASSERT_EQ(opened.size(), 1u);
  const std::string head = "zenmomap://map/component?target=street_scape_page&comName=streetscape&param=";
  ASSERT_EQ(opened[0].rfind(head, 0), 0u) << opened[0];
  const std::string tail = "&src_showalert=1&src=iosmapsdk.com.example.host&src_backurl=demo";
  // Guards the length computed below: if the URL were shorter than head and tail together, the
  // unsigned subtraction would wrap around.
  ASSERT_GT(opened[0].size(), head.size() + tail.size());
  EXPECT_EQ(opened[0].substr(opened[0].size() - tail.size()), tail);
  const std::string param = opened[0].substr(head.size(), opened[0].size() - head.size() - tail.size());
  // The JSON sits inside a query string, so none of these characters may appear unescaped in it.
  EXPECT_EQ(param.find_first_of("&=#+? \"{}\n"), std::string::npos) << param;
  // Both sides are parsed before they are compared, so the order of the keys and the spacing do
  // not matter. The ids are "A", from the entry with hasstreet 1.
  EXPECT_EQ(nlohmann::json::parse(PercentDecode(param)),
            nlohmann::json::parse(R"({"panotype":"street","panoid":"A","pid":"A",)"
                                  R"("from_source":"iosmapsdk.com.example.host"})"));

  // Changes only the handler: with the application refused, the status reports that and nothing is
  // opened.
  Answer(false);
  EXPECT_EQ(Run("u2"), std::vector<ZMKOpenStatus>{ZMK_OPEN_NOT_SUPPORT});
  EXPECT_TRUE(opened.empty());
}

// Maps service answers to statuses. Of the result errors, 404 blames the uid and 500 the network,
// while another number such as 7 counts as no panorama. A non-zero top-level status outranks a
// good result beside it, and a body that cannot be parsed counts as a network error.
TEST_F(Panorama, EveryAnswerEndsInOneReport) {
  struct Row {
    const char* what;
    std::string body;
    ZMKOpenStatus status;
  } rows[] = {
      {"no street", Items(0, 0), ZMK_OPEN_PANORAMA_ABSENT},
      {"error 404", R"({"result":{"error":404}})", ZMK_OPEN_PANORAMA_UID_ERROR},
      {"error 500", R"({"result":{"error":500}})", ZMK_OPEN_NETWOKR_ERROR},
      {"error 7", R"({"result":{"error":7}})", ZMK_OPEN_PANORAMA_ABSENT},
      {"status 1 beside a good result", R"({"status":1,"result":{"error":0},"content":[{"poiinfo":{"hasstreet":1,"PID":"A"}}]})",
       ZMK_OPEN_NETWOKR_ERROR},
      {"status 0", R"({"status":0})", ZMK_OPEN_PANORAMA_ABSENT},
      {"no result", R"({"content":[]})", ZMK_OPEN_PANORAMA_ABSENT},
      {"empty id", R"({"result":{"error":0},"content":[{"poiinfo":{"hasstreet":1,"PID":""}}]})",
       ZMK_OPEN_PANORAMA_ABSENT},
      {"not JSON", "<html>oops</html>", ZMK_OPEN_NETWOKR_ERROR},
      {"empty body", "", ZMK_OPEN_NETWOKR_ERROR},
  };
  // All rows share one launcher, so this also shows that a failed request leaves it ready for the
  // next one.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    service.Script("poi", Body(r.body));
    EXPECT_EQ(Run("u"), std::vector<ZMKOpenStatus>{r.status});
    EXPECT_TRUE(opened.empty());
  }
}

TEST_F(Panorama, ClosedPortReportsTwelve) {
  // Nothing is expected to listen on this local port, so the connection itself fails and no answer
  // body exists.
  plat::settings::Set("mapkit.host.search_api", "http://127.0.0.1:1");
  EXPECT_EQ(Run("u"), std::vector<ZMKOpenStatus>{ZMK_OPEN_NETWOKR_ERROR});
}

// The reports are read straight after each call, before any queued work runs, so they must be made
// synchronously. Draining the queue at the end shows that no request was sent later either.
TEST_F(Panorama, MissingOptionOrUidReportsAtOnceWithoutARequest) {
  launcher->openZenmoMapPanorama(nullptr);
  EXPECT_EQ(reports->statuses, std::vector<ZMKOpenStatus>{ZMK_OPEN_OPTION_NULL});
  reports->statuses.clear();
  launcher->openZenmoMapPanorama(Option(std::string("")));
  EXPECT_EQ(reports->statuses, std::vector<ZMKOpenStatus>{ZMK_OPEN_PANORAMA_UID_ERROR});
  reports->statuses.clear();
  launcher->openZenmoMapPanorama(Option(std::nullopt));
  EXPECT_EQ(reports->statuses, std::vector<ZMKOpenStatus>{ZMK_OPEN_PANORAMA_UID_ERROR});
  for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(service.Log("poi").empty());
}

TEST_F(Panorama, AGoneDelegateHearsNothingAndTheRequestKeepsTheLauncher) {
  service.Script("poi", Body(Items(1, 1)));
  // Weak pointers let the test watch both lifetimes without prolonging them.
  std::weak_ptr<Reports> gone = reports;
  std::weak_ptr<ZMKOpenPanorama> held = launcher;
  launcher->openZenmoMapPanorama(Option(std::string("u")));
  reports.reset();
  launcher.reset();
  // The delegate dies although the launcher is still alive, so the launcher holds it weakly and
  // must check it before each report.
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(held.expired());  // the request holds it
  // The opened URL is the sign that the completion ran, since there is no delegate left to wait
  // for.
  EXPECT_TRUE(Await([&] { return !opened.empty(); }));  // its completion ran, reporting to nobody
  // The launcher must go once the request is done; a reference kept any longer would be a leak.
  EXPECT_TRUE(Await([&] { return held.expired(); }));
}

}  // namespace
}  // namespace launchtest
