/*
 * Checks the request URLs that CZVDBUrl builds, as whole strings, against a set of local host
 * names. The fixture gives the host settings short distinct values, starts the shared parameter
 * cache and keeps the expected common parameters in F, from which the expected URLs are put
 * together. One table drives the plain and proxied builders; the signed ones have their own test,
 * where the mapdata peer judges the signature. Hosts must be set before a CZVDBUrl is constructed,
 * because its constructor reads them once. The phone class is process-wide and outlives a test, so
 * the fixture puts it back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace urltest {
namespace {

using svcfixture::U8;
using svcfixture::W;

// Uses the same encoder as the builders, so the proxied rows show that the whole inner URL is
// encoded as one value, not that the escapes themselves are right. The escapes are spelled out in
// the sorted query test.
std::string Enc(const std::string& s) { return U8(_zenmo_vi::CVCMMap::UrlEncode(W(s))); }

// Order matters here: hosts and device settings first, then the cache, then F, since F has to
// match what the builders later get from that cache. The virtual clock is a member, so it exists
// before SetUp runs.
class UrlBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svcfixture::SetDeviceSettings();
    // Every host gets a different name, so a builder that picks the wrong root fails its
    // comparison instead of matching by chance.
    plat::settings::Set("mapkit.host.vector_cdn", "http://v.test");
    plat::settings::Set("mapkit.host.grid_vector", "http://g.test");
    plat::settings::Set("mapkit.host.satellite", "http://s.test/");  // a trailing "/" is dropped
    plat::settings::Set("mapkit.client_endpoint_root", "http://c.test");
    plat::settings::Set("mapkit.host.traffic", "http://t.test:8003");
    plat::settings::Set("mapkit.host.open", "http://o.test");
    plat::settings::Set("mapkit.host.service", "http://sv.test");
    plat::settings::Set("mapkit.host.service_download", "http://sd.test");
    plat::settings::Set("mapkit.host.offline_download", "http://od.test");
    plat::settings::Set("mapkit.host.vector", "http://i.test");
    cache = svcfixture::StartCommonMemCache();
    // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
    // checks the pointer before releasing it.
    ASSERT_NE(cache, nullptr);
    F = svcfixture::FullEncodedForm();
  }
  void TearDown() override {
    // The class lives in a global of the builder's source, so a value left by one test would
    // change the satellite URLs of the next and break the test of the starting value.
    CZVDCPhone::SetPhoneType(1);
    if (cache) cache->Release();
  }

  testsupport::VirtualTime time;
  IVCommonMemCacheInterface* cache = nullptr;
  std::string F;
};

// One table row. The build function takes the builder and an empty output string, and returns the
// builder's own 0 or 1 for comparison.
struct Case {
  const char* name;
  std::function<int(const CZVDBUrl&, CVString&)> build;
  std::string url;  // empty: the builder answers 0
};

TEST_F(UrlBuilderTest, EveryBuilderByteForByte) {
  // The token is in the cache for every row, yet only the heat map row expects it. The other rows
  // therefore also prove that the token is held back from their requests.
  cache->SetString("token", "tk");
  // The token belongs directly before the ctm parameter, so the expected form is made by replacing
  // text inside F rather than by adding to its end.
  const std::string Ft = svcfixture::Replace(F, "&ctm=", "&token=tk&ctm=");
  const std::string v = "http://v.test/vecdata/", g = "http://g.test/grid_vc/", i = "http://i.test/indoorinside/";
  const std::string t = "http://t.test:8003/its.php", sv = "http://sv.test/", sd = "http://sd.test/";
  const std::string proxy = "http://c.test/?qt=rg&mmproxyver=1&url=";
  const CVString e;
  const std::vector<Case> cases = {
      {"version, all empty", [&](auto& u, auto& o) { return u.GetVersionUrl(o, e, e, e); }, v + "?qt=vVer&p=map" + F},
      {"version", [&](auto& u, auto& o) { return u.GetVersionUrl(o, "131", "7", "3"); },
       v + "?qt=vVer&c=131&v=7&dt=3&p=map" + F},
      {"update", [&](auto& u, auto& o) { return u.GetUpdateUrl(o, e, "9", e); }, v + "?qt=version&v=9&p=map" + F},
      {"file version", [&](auto& u, auto& o) { return u.GetFileVersionUrl(o); }, i + "?qt=vVer&p=map" + F},
      {"city index", [&](auto& u, auto& o) { return u.GetCityIndexUrl(o, e); }, v + "?qt=vFile&c=cityidx&fv=1" + F},
      {"hot city", [&](auto& u, auto& o) { return u.GetHotCityUrl(o, "4"); }, v + "?qt=vFile&c=hotcity&v=4&fv=1" + F},
      {"operation list", [&](auto& u, auto& o) { return u.GetOperationCityListUrl(o, "2"); },
       g + "?qt=citylist&v=2&fv=1" + F},
      {"style 4", [&](auto& u, auto& o) { return u.GetStyleUrl(4, o, "3", "s1"); },
       v + "?qt=vSty&c=mapstyle&v=3&serv=s1&fv=200" + F},
      {"style 6", [&](auto& u, auto& o) { return u.GetStyleUrl(6, o, "3", e); }, ""},
      {"style 32", [&](auto& u, auto& o) { return u.GetStyleUrl(32, o, "3", e); }, ""},
      {"style 14", [&](auto& u, auto& o) { return u.GetStyleUrl(14, o, e, e); }, v + "?qt=vRes&c=mapres&fv=1" + F},
      {"style 33 indoor", [&](auto& u, auto& o) { return u.GetStyleUrl(33, o, e, e); },
       i + "?qt=vFile&c=idrstyle&fv=200" + F},
      {"style 49", [&](auto& u, auto& o) { return u.GetStyleUrl(49, o, "1", e); },
       v + "?qt=vSty&c=busmapstyle&v=1&fv=200" + F},
      {"satellite style", [&](auto& u, auto& o) { return u.GetSatelliteStyleUrl(o, "1", e); },
       v + "?qt=vSty&c=sstyle&v=1&fv=200" + F},
      {"indoor config", [&](auto& u, auto& o) { return u.GetIndoorConfigUrl(o, e); },
       i + "?qt=vFile&c=idrbb&fv=1000" + F},
      {"offline map, no serv", [&](auto& u, auto& o) { return u.GetOfflineMapUrl(o, "131", "5", e, 3); }, ""},
      {"offline map", [&](auto& u, auto& o) { return u.GetOfflineMapUrl(o, "131", "5", "2", 3); },
       v + "?qt=vCity&c=131&v=5&serv=2&fv=2000&dt=3" + F},
      {"map unit", [&](auto& u, auto& o) { return u.GetMapUnitUrl(o, "131", "5"); },
       g + "?qt=vUnit&c=131&v=5&fv=2000" + F},
      {"map unit, no version", [&](auto& u, auto& o) { return u.GetMapUnitUrl(o, "131", e); }, ""},
      {"indoor unit", [&](auto& u, auto& o) { return u.GetIndoorUnitUrl(o, "b", "2"); },
       i + "?qt=vUnit&c=b&v=2&fv=1000" + F},
      {"indoor description", [&](auto& u, auto& o) { return u.GetIndoorDescUrl(o, "b", "2"); },
       i + "?qt=vDesc&c=b&v=2&fv=1000" + F},
      {"traffic event, city -1", [&](auto& u, auto& o) { return u.GetTrafficEventUrl(o, -1, "5"); }, ""},
      {"traffic event", [&](auto& u, auto& o) { return u.GetTrafficEventUrl(o, 131, e); }, t + "?qt=etra&c=131" + F},
      {"traffic", [&](auto& u, auto& o) { return u.GetTrafficUrl(o, e, "3"); }, t + "?qt=vtra&fv=3&stv=4" + F},
      {"city traffic appends", [&](auto& u, auto& o) {
         // The other rows start with an empty output; this one puts text in it first, because this
         // builder adds its URL to what is there instead of replacing it.
         o = "X";
         return u.GetCityTrafficUrl(o, 131, 13, 2);
       }, "X" + t + "?qt=geovtra&city=131&fv=13&gv=2&stv=4" + F},
      {"history traffic, no common", [&](auto& u, auto& o) { return u.GetHistoryTrafficUrl(3, 14, o, "i1", "f"); },
       t + "?qt=hisvtra&fv=f&week=3&hour=14&idv=i1&stv=4"},
      {"satellite, class 1", [&](auto& u, auto& o) { return u.GetSatelliteUrl(o, 21, "12_34"); },
       proxy + Enc("http://s.test/?type=rawsate&l=19&c=12_34" + F)},
      {"satellite, class 2", [&](auto& u, auto& o) {
         // The class stays at 2 when this row ends. The next row sets its own value and then goes
         // back to 1, so keep the two together and in this order.
         CZVDCPhone::SetPhoneType(2);
         return u.GetSatelliteUrl(o, -3, e);
       }, proxy + Enc("http://s.test/?type=rawsateH&l=-3" + F)},
      {"satellite, class 0", [&](auto& u, auto& o) {
         // Any class other than 1 gives the rawsateH type, so 0 behaves like 2. Level 19 is the
         // upper limit and passes through unchanged, while the class 1 row shows 21 cut to 19.
         CZVDCPhone::SetPhoneType(0);
         // The answer is kept in a local so that the class can be put back before returning.
         const int r = u.GetSatelliteUrl(o, 19, "1");
         CZVDCPhone::SetPhoneType(1);
         return r;
       }, proxy + Enc("http://s.test/?type=rawsateH&l=19&c=1" + F)},
      {"heat map", [&](auto& u, auto& o) { return u.GetHeatMapUrl(o, 18, "t", 2); },
       proxy + Enc("http://o.test/sdkws/heatmap?qt=heatmap&l=17&type=2&c=t" + Ft)},
      {"operation unit", [&](auto& u, auto& o) { return u.GetOperationUnitUrl(o, "1", "2"); },
       g + "?qt=vOpUnit&c=1&v=2&fv=2000" + F},
      {"pdata, no sid", [&](auto& u, auto& o) { return u.GetPdataUrl(o, 3, "p", e, 0, 0); }, ""},
      {"pdata", [&](auto& u, auto& o) { return u.GetPdataUrl(o, 3, "p", "s", 5, 1); },
       sd + "?qt=pdata&pos=p&z=3&sid=s&udt=5&fnc=walk" + F},
      {"pdata, kind 3", [&](auto& u, auto& o) { return u.GetPdataUrl(o, 3, e, "s", 0, 3); },
       sd + "?qt=pdata&z=3&sid=s" + F},
      {"proad, kind 0", [&](auto& u, auto& o) { return u.GetProadUrl(o, 12, "r", 0, 0); },
       sd + "?qt=proad&id=r&l=12" + F},
      {"proad, kind 2", [&](auto& u, auto& o) { return u.GetProadUrl(o, 12, e, 2, 4); },
       sd + "?qt=proad&l=12&style=ph&udt=4" + F},
      {"ver", [&](auto& u, auto& o) { return u.GetVerUrl(o); }, sv + "?qt=ver" + F},
      {"vcfg", [&](auto& u, auto& o) { return u.GetVcfgUrl(o, "3"); }, sv + "?qt=vcfg&v=3" + F},
      {"qsdata", [&](auto& u, auto& o) { return u.GetQsdataUrl("&a=1", o); }, sv + "?qt=qsdata&a=1" + F},
      {"qsdata, none", [&](auto& u, auto& o) { return u.GetQsdataUrl(e, o); }, ""},
      {"poi, udt 0", [&](auto& u, auto& o) { return u.GetPoiUrl("u", o, 0); }, sd + "?qt=poi&uid=u" + F},
      {"idata", [&](auto& u, auto& o) { return u.GetIdataUrl(e, o, 7); }, sd + "?qt=idata&udt=7" + F},
      {"guide", [&](auto& u, auto& o) { return u.GetGuideUrl("g", o, 1); }, sd + "?qt=guide&sid=g&udt=1" + F},
      {"sdata", [&](auto& u, auto& o) { return u.GetSdataUrl("s", o, -1); }, sd + "?qt=sdata&sid=s" + F},
      {"qmdata", [&](auto& u, auto& o) { return u.GetQmdataUrl(o, 1, 2, 3, 4); },
       sv + "?qt=qmdata&bx=1&by=2&tx=3&ty=4&action=2" + F},
  };
  // Built after SetUp has stored the hosts. One object serves all rows, since the builders are
  // const and keep nothing from one call to the next.
  CZVDBUrl url;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh string for each row is required: some builders read what the output already holds,
    // so a reused one would carry the previous URL into the next.
    CVString out;
    const int answer = c.build(url, out);
    EXPECT_EQ(answer, c.url.empty() ? 0 : 1);
    // On a 0 answer the output is left unchecked; the return value is what tells the caller that
    // there is no URL.
    if (!c.url.empty()) { EXPECT_EQ(U8(out), c.url); }
  }
}

// Relies on the reset in TearDown when other tests ran before in the same process. The 1 that
// SetPhoneType returns is its fixed answer, not the previous class.
TEST_F(UrlBuilderTest, PhoneClassStartsAtOne) {
  EXPECT_EQ(CZVDCPhone::GetPhoneType(), 1);
  EXPECT_EQ(CZVDCPhone::SetPhoneType(2), 1);
  EXPECT_EQ(CZVDCPhone::GetPhoneType(), 2);
}

TEST_F(UrlBuilderTest, AnEmptyHostOrNoCacheLeavesItsPart) {
  // This one setting feeds both the map unit and the operation root, so clearing it switches off
  // both groups of requests.
  plat::settings::Set("mapkit.host.grid_vector", "");
  // This setting feeds the proxy prefix, the foot map root and the offline search list root. The
  // offline search package has a host setting of its own.
  plat::settings::Set("mapkit.client_endpoint_root", "");
  CZVDBUrl url;
  CVString out("kept");
  EXPECT_EQ(url.GetMapUnitUrl(out, "1", "2"), 0);
  // The satellite host is still set here. The 0 comes from the missing proxy prefix, because the
  // finished inner URL has nothing to be wrapped in.
  EXPECT_EQ(url.GetSatelliteUrl(out, 1, "1"), 0);
  EXPECT_EQ(url.GetOfflineSearchCityListUrl(out, "1"), 0);
  EXPECT_EQ(url.GetFootMapUrl(out, 1, "1", 1), 0);
  // The service host is untouched, so this builder still answers 1 and replaces the text "kept"
  // with its URL.
  EXPECT_EQ(url.GetVerUrl(out), 1);
  EXPECT_EQ(U8(out), "http://sv.test/?qt=ver" + F);

  // Without a registry the cache cannot be created: no common parameters.
  ASSERT_EQ(CVComRegistry::UnInit(), VI_S_OK);
  // A second object is needed: the first one got its cache pointer in its constructor and keeps it
  // after the registry is gone.
  CZVDBUrl bare;
  EXPECT_EQ(bare.GetVerUrl(out), 1);
  EXPECT_EQ(U8(out), "http://sv.test/?qt=ver");
}

TEST_F(UrlBuilderTest, SortedQueryOrdersKeysAndEscapesValues) {
  // The rows cover the parser's edges: a part without "=" ends the parsing, an empty value keeps
  // its key, and a second "=" belongs to the value and is escaped. The last row is one character
  // of three UTF-8 bytes, which gives three escapes.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"qt=footmap&l=19&type=1&c=a b", "c=a%20b&l=19&qt=footmap&type=1"},
      {"", ""},
      {"novalue", ""},
      {"b=1&a", "b=1"},
      {"x=&y=2=3", "x=&y=2%3D3"},
      {"k=\xe4\xb8\xad", "k=%E4%B8%AD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts with old text to show that the output is cleared, also when no pair is found and the
    // result is empty.
    CVString out("old");
    CZVDBUrl::BuildSortedQuery(W(c.in), out);
    EXPECT_EQ(U8(out), c.out);
  }
}

// The query between the root and "&sign=", and the signature.
void SplitSigned(const std::string& url, const std::string& root, std::string* query, std::string* sign) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. A failed ASSERT leaves just this function; the caller goes on with its strings
  // unchanged.
  ASSERT_EQ(url.rfind(root, 0), 0u) << url;
  // The last occurrence is taken, since the signature closes the URL. The 6 used below is the
  // length of "&sign=".
  const size_t at = url.rfind("&sign=");
  ASSERT_NE(at, std::string::npos);
  *query = url.substr(root.size(), at - root.size());
  *sign = url.substr(at + 6);
}

// Both conditions are needed: the length alone would accept other characters, and the character
// test alone would accept an empty string. Upper case digits are refused.
bool Hex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each row builds two URLs that differ in one parameter. Variant 0 is compared in full, and the
// two signatures must differ while both pass the peer's check, so a signature that ignored the
// parameter would be caught.
TEST_F(UrlBuilderTest, SignedUrlsPassTheServiceCheckAndFollowEveryParameter) {
  CZVDBUrl url;
  const struct {
    const char* name;
    std::function<int(CVString&, int variant)> build;
    std::string root;
    std::string query;  // of variant 0
  } cases[] = {
      {"city list", [&](CVString& o, int n) { return url.GetOfflineSearchCityListUrl(o, n ? "8" : "7"); },
       "http://c.test/offline-search/?", "action=citylist&qt=vOSList&offsv=7&offsfv=1" + F},
      {"search package", [&](CVString& o, int n) { return url.GetOfflineSearchUrl(o, n ? "132" : "131", "3"); },
       "http://od.test/offline-search/?", "action=download&qt=vOSFile&c=131&offsv=3&offsfv=1" + F},
      {"foot map", [&](CVString& o, int n) { return url.GetFootMapUrl(o, n ? 18 : 25, "a_b", 1); },
       "http://c.test/footmap/image.php?", "qt=footmap&l=19&type=1&c=a_b" + F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVString a, b;
    ASSERT_EQ(c.build(a, 0), 1);
    ASSERT_EQ(c.build(b, 1), 1);
    std::string qa, sa, qb, sb;
    SplitSigned(U8(a), c.root, &qa, &sa);
    SplitSigned(U8(b), c.root, &qb, &sb);
    EXPECT_EQ(qa, c.query);
    EXPECT_TRUE(Hex32(sa)) << sa;
    // For the foot map the variants are levels 25 and 18. The first is cut to 19, so the signed
    // texts still differ, with l=19 against l=18.
    EXPECT_NE(sa, sb);
    EXPECT_TRUE(peer_mapdata::CheckSignedQuery(qa + "&sign=" + sa));
    EXPECT_TRUE(peer_mapdata::CheckSignedQuery(qb + "&sign=" + sb));
  }
  // The foot map signs its sorted, escaped parameters and the common ones.
  CVString foot, sign;
  ASSERT_EQ(url.GetFootMapUrl(foot, 25, "a b", 1), 1);
  // Rebuilds the text to be signed by hand: keys in the order c, l, qt, type with the space
  // escaped as %20, then the common parameters as they are, outside the sorting.
  _zenmo_vi::CVUrlUtility::GetSign(W("c=a%20b&l=19&qt=footmap&type=1" + F), sign, CVString());
  // The URL itself keeps the order in which the parameters were added and the unescaped tile text;
  // the sorted form is used for the signature alone.
  EXPECT_EQ(U8(foot), "http://c.test/footmap/image.php?qt=footmap&l=19&type=1&c=a b" + F + "&sign=" + U8(sign));

  // Another key at the service: the signature no longer passes.
  CVString signedUrl;
  ASSERT_EQ(url.GetOfflineSearchCityListUrl(signedUrl, "7"), 1);
  std::string q, s;
  SplitSigned(U8(signedUrl), "http://c.test/offline-search/?", &q, &s);
  plat::settings::Set("mapkit.url_sign_key", "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(peer_mapdata::CheckSignedQuery(q + "&sign=" + s));
  CVString again;
  // The same object signs differently now, so the key is looked up at each signing, unlike the
  // hosts, which are fixed when the object is constructed.
  ASSERT_EQ(url.GetOfflineSearchCityListUrl(again, "7"), 1);
  EXPECT_NE(U8(again), U8(signedUrl));
  SplitSigned(U8(again), "http://c.test/offline-search/?", &q, &s);
  EXPECT_TRUE(peer_mapdata::CheckSignedQuery(q + "&sign=" + s));
  plat::settings::Set("mapkit.url_sign_key", nullptr);
}

}  // namespace
}  // namespace urltest
